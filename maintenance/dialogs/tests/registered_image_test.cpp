// The void image's checks of the chosen BMP, its place on the paper, and the stored DEVMODEW.
#include "registered_image.h"
#include "ut_string.h"

#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

void put32(std::vector<BYTE>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = BYTE(v >> (8 * i));
}
void put16(std::vector<BYTE>& b, size_t at, uint16_t v) {
    b[at] = BYTE(v);
    b[at + 1] = BYTE(v >> 8);
}

// A BMP with an info header of `header` bytes, `entries` colours in its table and all its bits.
std::vector<BYTE> bmp(int32_t w, int32_t h, uint16_t bpp, uint32_t header = 40, uint32_t entries = 0,
                      uint32_t colorsUsed = 0) {
    const size_t stride = ((size_t(w < 0 ? -w : w) * bpp + 31) / 32) * 4;
    const size_t rows = size_t(h < 0 ? -h : h);
    std::vector<BYTE> b(14 + header + entries * (header == 12 ? 3 : 4) + stride * rows);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, uint32_t(b.size()));
    put32(b, 14, header);
    if (header == 12) {
        put16(b, 18, uint16_t(w));
        put16(b, 20, uint16_t(h));
        put16(b, 22, 1);
        put16(b, 24, bpp);
    } else {
        put32(b, 18, uint32_t(w));
        put32(b, 22, uint32_t(h));
        put16(b, 26, 1);
        put16(b, 28, bpp);
        put32(b, 46, colorsUsed);
    }
    return b;
}

UINT check(const std::vector<BYTE>& b, VoidImageBits* out = nullptr) {
    return CheckVoidImage(b.data(), b.size(), out);
}

TEST(VoidImage, SizesAndHeadersDecideTheMessage) {
    struct Case {
        const char* what;
        std::vector<BYTE> file;
        UINT message;
    };
    std::vector<BYTE> notBmp = bmp(400, 100, 24);
    notBmp[0] = 'P';
    std::vector<BYTE> badHeader = bmp(400, 100, 24);
    put32(badHeader, 14, 64);
    std::vector<BYTE> badBits = bmp(400, 100, 24);
    put16(badBits, 28, 7);
    std::vector<BYTE> cut = bmp(400, 100, 24);
    cut.pop_back();
    const Case cases[] = {
        {"largest", bmp(737, 78, 24), 0},
        {"tallest", bmp(1, 180, 1, 40, 2), 0},
        {"8 bits with a table", bmp(400, 100, 8, 40, 256), 0},
        {"v5 header, 32 bits", bmp(400, 100, 32, 124), 0},
        {"core header", bmp(400, 100, 8, 12, 256), 0},
        {"too wide", bmp(738, 78, 24), 10325},
        {"too low", bmp(400, 77, 24), 10325},
        {"too high", bmp(400, 181, 24), 10325},
        {"top-down", bmp(400, -100, 24), 10325},
        {"not a BMP", notBmp, 10324},
        {"unknown header size", badHeader, 10324},
        {"bit count 7", badBits, 10324},
        {"no width", bmp(0, 100, 24), 10324},
        {"negative width", bmp(-400, 100, 24), 10324},
        {"bits cut by a byte", cut, 10324},
        {"colours used beyond the file", bmp(400, 100, 8, 40, 256, 100000), 10324},
        {"24 bits with 100000 colours used", bmp(400, 100, 24, 40, 0, 100000), 10324},
        {"16 colours at 4 bits", bmp(400, 100, 4, 40, 16, 16), 0},
        {"17 colours at 4 bits", bmp(400, 100, 4, 40, 17, 17), 10324},
        {"more colours than 8 bits index", bmp(400, 100, 8, 40, 257, 257), 10324},
        {"a table the file does not hold", bmp(400, 100, 8, 40, 0), 10324},
        {"only the file header", std::vector<BYTE>{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 10324},
        {"empty", std::vector<BYTE>{}, 10324},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check(c.file), c.message) << c.what;
    EXPECT_EQ(CheckVoidImage(nullptr, 0, nullptr), 10324u);
}

TEST(VoidImage, BitsFollowTheTableTheHeaderNames) {
    VoidImageBits bits;
    const auto eight = bmp(400, 100, 8, 40, 16, 16);
    ASSERT_EQ(check(eight, &bits), 0u);
    EXPECT_EQ(bits.bits, eight.data() + 14 + 40 + 16 * 4);
    EXPECT_EQ(static_cast<const void*>(bits.info), eight.data() + 14);
    EXPECT_EQ(bits.width, 400);
    EXPECT_EQ(bits.height, 100);
    const auto core = bmp(400, 100, 4, 12, 16);
    ASSERT_EQ(check(core, &bits), 0u);
    EXPECT_EQ(bits.bits, core.data() + 14 + 12 + 16 * 3);
}

// ImageMagick's BMP files, and the reproduction of a lying colours-used field.
TEST(VoidImage, ImageMagickFiles) {
    vkr::testing::Machine machine;
    const auto make = [&](const char* size, const char* name) {
        const auto file = machine.root() / name;
        const std::string command = std::string("convert -size ") + size + " xc:white -type truecolor BMP3:" +
                                    file.string() + " 2>/dev/null";
        if (std::system(command.c_str()) != 0)
            return std::vector<BYTE>{};
        std::ifstream in(file, std::ios::binary);
        return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
    };
    const auto largest = make("737x78", "largest.bmp");
    if (largest.empty())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    EXPECT_EQ(check(largest), 0u);
    EXPECT_EQ(check(make("738x78", "wide.bmp")), 10325u);
    auto lying = make("400x100", "lying.bmp");
    ASSERT_EQ(check(lying), 0u);
    put32(lying, 46, 100000);
    EXPECT_EQ(check(lying), 10324u);
}

TEST(VoidImage, CentredAcrossThePaper) {
    struct Case {
        LONG width;
        int dpi;
        int x;
    };
    const Case cases[] = {{400, 300, 414}, {737, 600, 859}, {737, 150, 0}, {0, 300, 614}, {400, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(VoidImageLeftEdge(c.width, c.dpi), c.x) << c.width << " at " << c.dpi;
}

TEST(VoidImage, StoredDevModeMustHoldWhatItDeclares) {
    vkr::testing::Machine machine;
    WCHAR path[MAX_PATH];
    ASSERT_TRUE(StoredDevModePath(u"VK-R2200 Driver", path));
    const std::filesystem::path file = machine.path(path);
    std::filesystem::create_directories(file.parent_path());
    const auto write = [&](size_t size, WORD extra) {
        std::vector<BYTE> bytes(size);
        if (size >= sizeof(DEVMODEW)) {
            auto* mode = reinterpret_cast<DEVMODEW*>(bytes.data());
            mode->dmSize = sizeof(DEVMODEW);
            mode->dmDriverExtra = extra;
        }
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(size));
    };
    CUtString holder;
    EXPECT_EQ(ReadStoredDevMode(holder, u"VK-R2200 Driver"), nullptr) << "no file";
    write(20, 0);
    EXPECT_EQ(ReadStoredDevMode(holder, u"VK-R2200 Driver"), nullptr) << "20 bytes";
    write(sizeof(DEVMODEW) + 100, 200);
    EXPECT_EQ(ReadStoredDevMode(holder, u"VK-R2200 Driver"), nullptr) << "extra bytes cut";
    write(sizeof(DEVMODEW) + 200, 200);
    const DEVMODEW* mode = ReadStoredDevMode(holder, u"VK-R2200 Driver");
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->dmDriverExtra, 200);
    EXPECT_EQ(ReadStoredDevMode(holder, nullptr), nullptr);
    std::u16string longName(300, u'x');
    EXPECT_FALSE(StoredDevModePath(longName.c_str(), path));
}

TEST(VoidImage, PathNameAndLoad) {
    vkr::testing::Machine machine;
    CRegisteredImage image;
    EXPECT_EQ(image.Load(), 0) << "no path";
    image.SetPath(u"C:\\Images\\void.bmp");
    EXPECT_EQ(std::u16string(image.FileName()), u"void.bmp");
    EXPECT_EQ(image.Load(), 0) << "no file";
    const auto bytes = bmp(400, 100, 24);
    std::filesystem::create_directories(machine.path(u"C:\\Images"));
    std::ofstream(machine.path(u"C:\\Images\\void.bmp"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_EQ(image.Load(), 1);
    ASSERT_EQ(image.Size(), bytes.size());
    EXPECT_EQ(std::memcmp(image.Bytes(), bytes.data(), bytes.size()), 0);
    image.Clear();
    EXPECT_EQ(image.Bytes(), nullptr);
    std::u16string longPath(400, u'a');
    image.SetPath(longPath.c_str());
    EXPECT_EQ(std::u16string(image.Path()).size(), 259u);
    EXPECT_EQ(image.FileName()[0], 0);
}

} // namespace
