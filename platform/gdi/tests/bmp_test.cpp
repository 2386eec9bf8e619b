// BMP files: round trips at every depth and compression, ImageMagick as outside judge, crafted files.
#include "vkr/bmp.h"
#include "vkr/png.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
using vkr::bmp::Compression;
using vkr::bmp::Image;

// A test picture with long runs (for RLE) and noisy stretches (for absolute runs).
Image picture(int w, int h, uint16_t bpp, bool topDown = false) {
    Image img;
    if (bpp <= 8) {
        uint32_t n = 1u << bpp;
        for (uint32_t i = 0; i < n; ++i)
            img.palette.push_back((i * 37 % 256) << 16 | (i * 91 % 256) << 8 | (255 - i * 13 % 256));
    }
    img.allocate(w, h, bpp, topDown);
    std::mt19937 rng(bpp * 1000 + w);
    uint32_t maxv = bpp == 32 ? 0xFFFFFFu : bpp == 16 ? 0x7FFFu : bpp == 24 ? 0xFFFFFFu : (1u << bpp) - 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t v = (x < w / 3) ? (y % 3) : (x < 2 * w / 3 ? rng() : (x / 7 + y));
            img.setRaw(x, y, v & maxv);
        }
    return img;
}

fs::path tempDir() {
    fs::path d = fs::temp_directory_path() / ("vkr-bmp-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
}

struct Case {
    uint16_t bpp;
    Compression compression;
    bool topDown;
    const char* name;
};
const Case kCases[] = {
    {1, Compression::None, false, "bpp1"},        {4, Compression::None, false, "bpp4"},
    {8, Compression::None, true, "bpp8_topdown"}, {16, Compression::None, false, "bpp16"},
    {24, Compression::None, false, "bpp24"},      {32, Compression::None, false, "bpp32"},
    {4, Compression::Rle4, false, "rle4"},        {8, Compression::Rle8, false, "rle8"},
};

TEST(Bmp, RoundTripAndImageMagickAgree) {
    fs::path dir = tempDir();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (int w : {1, 2, 3, 31, 67}) {
            Image img = picture(w, 9, c.bpp, c.topDown);
            std::vector<uint8_t> file = vkr::bmp::write(img, c.compression);
            ASSERT_FALSE(file.empty());
            Image back;
            std::string err;
            ASSERT_TRUE(vkr::bmp::read(file, back, &err)) << err;
            ASSERT_EQ(back.width, w);
            ASSERT_EQ(back.height, 9);
            ASSERT_EQ(back.bpp, c.bpp);
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(back.argb(x, y), img.argb(x, y)) << x << "," << y;

            if (w != 67)
                continue;
            fs::path bmpPath = dir / (std::string(c.name) + ".bmp");
            fs::path pngPath = dir / (std::string(c.name) + ".png");
            ASSERT_TRUE(vkr::bmp::writeFile(bmpPath, img, c.compression));
            std::string identify = "identify -quiet '" + bmpPath.string() + "' >/dev/null 2>&1";
            EXPECT_EQ(std::system(identify.c_str()), 0);
            std::string convert =
                "convert -quiet '" + bmpPath.string() + "' '" + pngPath.string() + "' 2>/dev/null";
            ASSERT_EQ(std::system(convert.c_str()), 0);
            int pw = 0, ph = 0;
            std::vector<uint32_t> px;
            ASSERT_TRUE(vkr::png::read(pngPath, pw, ph, px));
            ASSERT_EQ(pw, w);
            ASSERT_EQ(ph, 9);
            for (int y = 0; y < ph; ++y)
                for (int x = 0; x < pw; ++x)
                    ASSERT_EQ(px[y * pw + x] & 0xFFFFFF, img.argb(x, y) & 0xFFFFFF) << x << "," << y;
        }
    }
    fs::remove_all(dir);
}

TEST(Bmp, BitFieldsAndV5HeadersRead) {
    Image img = picture(5, 4, 16);
    img.redMask = 0xF800;
    img.greenMask = 0x07E0;
    img.blueMask = 0x001F;
    std::vector<uint8_t> file = vkr::bmp::write(img, Compression::BitFields);
    Image back;
    ASSERT_TRUE(vkr::bmp::read(file, back));
    EXPECT_EQ(back.greenMask, 0x07E0u);
    EXPECT_EQ(back.argb(4, 3), img.argb(4, 3));
    EXPECT_EQ(img.argb(0, 0) | 0, back.argb(0, 0));
    // Full scale stays full scale when channels are widened.
    back.setRaw(0, 0, 0xFFFF);
    EXPECT_EQ(back.argb(0, 0), 0xFFFFFFFFu);

    // The same pixels behind a 124-byte header with the masks inside it.
    std::vector<uint8_t> dib = vkr::bmp::writePacked(img, Compression::BitFields);
    std::vector<uint8_t> v5(124, 0);
    std::memcpy(v5.data(), dib.data(), 40);
    v5[0] = 124;
    std::memcpy(v5.data() + 40, dib.data() + 40, 12);
    v5.insert(v5.end(), dib.begin() + 52, dib.end());
    Image fromV5;
    std::string err;
    ASSERT_TRUE(vkr::bmp::readPacked(v5, fromV5, &err)) << err;
    EXPECT_EQ(fromV5.argb(2, 1), img.argb(2, 1));

    // A core header with RGB triples.
    std::vector<uint8_t> core = {12, 0, 0, 0, 2, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 255, 255, 0, 0x40, 0, 0, 0};
    Image c;
    ASSERT_TRUE(vkr::bmp::readPacked(core, c, &err)) << err;
    EXPECT_EQ(c.argb(0, 0), 0xFF000000u);
    EXPECT_EQ(c.argb(1, 0), 0xFF00FFFFu); // B 255, G 255, R 0
}

void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    std::memcpy(f.data() + at, &v, 4);
}

TEST(Bmp, CraftedFilesAreRefused) {
    const std::vector<uint8_t> good8 = vkr::bmp::write(picture(16, 8, 8));
    const std::vector<uint8_t> rle8 = vkr::bmp::write(picture(16, 8, 8), Compression::Rle8);
    const std::vector<uint8_t> rle4 = vkr::bmp::write(picture(16, 8, 4), Compression::Rle4);
    const std::vector<uint8_t> bf = [] {
        Image i = picture(4, 4, 32);
        i.redMask = 0xFF0000;
        i.greenMask = 0xFF00;
        i.blueMask = 0xFF;
        return vkr::bmp::write(i, Compression::BitFields);
    }();
    struct Crafted {
        const char* what;
        const std::vector<uint8_t>* base;
        size_t at;
        uint32_t value;
    };
    const Crafted crafted[] = {
        {"offset past the end", &good8, 10, 0x7FFFFFFF},
        {"offset inside the header", &good8, 10, 20},
        {"header size lies", &good8, 14, 0x1000},
        {"width huge", &good8, 18, 0x7FFFFFFF},
        {"width negative", &good8, 18, 0xFFFFFFF0},
        {"height zero", &good8, 22, 0},
        {"height minimal int", &good8, 22, 0x80000000},
        {"height larger than the data", &good8, 22, 9},
        {"bit count 7", &good8, 28, 7},
        {"planes 2", &good8, 26, 2},
        {"colour count above the depth", &good8, 46, 257},
        {"unknown compression", &good8, 30, 9},
        {"RLE size beyond the data", &rle8, 34, 100000},
        {"RLE4 on 8 bpp", &good8, 30, 2},
        {"top-down RLE", &rle8, 22, static_cast<uint32_t>(-8)},
        {"bit field mask overlapping", &bf, 54, 0xFFFF00},
        {"bit field mask zero", &bf, 58, 0},
        {"bit field mask split", &bf, 62, 0x0F0F},
    };
    for (const Crafted& c : crafted) {
        std::vector<uint8_t> f = *c.base;
        put32(f, c.at, c.value);
        Image out;
        std::string err;
        EXPECT_FALSE(vkr::bmp::read(f, out, &err)) << c.what;
        EXPECT_FALSE(err.empty()) << c.what;
    }
    // Colour table pointed past the pixel offset: table and pixels would overlap.
    {
        std::vector<uint8_t> f = good8;
        put32(f, 10, 14 + 40 + 16);
        put32(f, 46, 200);
        Image out;
        EXPECT_FALSE(vkr::bmp::read(f, out));
    }
    // Every truncation of every form is refused or decodes within bounds; the sanitizer watches reads.
    for (const auto* base : {&good8, &rle8, &rle4, &bf}) {
        for (size_t n = 0; n < base->size(); ++n) {
            std::vector<uint8_t> f(base->begin(), base->begin() + static_cast<std::ptrdiff_t>(n));
            f.shrink_to_fit();
            Image out;
            bool ok = vkr::bmp::read(f, out);
            if (base != &rle8 && base != &rle4) {
                EXPECT_FALSE(ok) << n;
            } else if (ok) {
                EXPECT_EQ(out.bits.size(), static_cast<size_t>(out.stride()) * out.height);
            }
        }
    }
    // Random damage to the RLE codes: never a crash, never an out-of-bounds read or write.
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        std::vector<uint8_t> f = (i & 1) ? rle4 : rle8;
        size_t codes = (i & 1) ? 14 + 40 + 64 : 14 + 40 + 1024;
        for (int k = 0; k < 4; ++k)
            f[codes + rng() % (f.size() - codes)] = static_cast<uint8_t>(rng());
        Image out;
        if (vkr::bmp::read(f, out)) {
            EXPECT_EQ(out.bits.size(), static_cast<size_t>(out.stride()) * out.height);
        }
    }
}

TEST(Bmp, PixelIndexBeyondPaletteReadsBlack) {
    Image img;
    img.palette = {0xFFFFFF, 0x00FF00};
    img.allocate(4, 1, 8);
    img.setRaw(0, 0, 200);
    std::vector<uint8_t> f = vkr::bmp::write(img);
    Image back;
    ASSERT_TRUE(vkr::bmp::read(f, back));
    EXPECT_EQ(back.palette.size(), 2u);
    EXPECT_EQ(back.argb(0, 0), 0xFF000000u);
    EXPECT_EQ(back.argb(1, 0), 0xFFFFFFFFu);
}

TEST(Bmp, BmpToPng) {
    fs::path dir = tempDir();
    Image img = picture(10, 5, 1);
    img.palette = {0x000000, 0xFFFFFF};
    ASSERT_TRUE(vkr::bmp::writeFile(dir / "a.bmp", img));
    ASSERT_TRUE(vkr::png::bmpToPng(dir / "a.bmp", dir / "a.png"));
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    ASSERT_TRUE(vkr::png::read(dir / "a.png", w, h, px));
    ASSERT_EQ(w, 10);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(px[y * 10 + x], img.argb(x, y));
    std::string err;
    EXPECT_FALSE(vkr::png::bmpToPng(dir / "missing.bmp", dir / "b.png", &err));
    fs::remove_all(dir);
}

} // namespace
