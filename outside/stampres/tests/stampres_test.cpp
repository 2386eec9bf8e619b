// The stamp resource modules: one bitmap file per create-info string of their language, readable by
// ImageMagick and by the preview's readers, drawn at the strings' angle; the generator refuses a face
// without the glyphs.
#include "vkr/bmp.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Compares each language build of the stamp module with the text module of the same language, then
// reads one build through the preview's own export, and last runs the generator as a separate
// command. Module holds a library for the length of a scope and gives access to its strings and
// its type-16000 resources, while a row of the table supplies the file names and the expected
// count. The first test reads the raw header bytes, decodes the picture with vkr::bmp::read, and
// passes a saved copy to ImageMagick; inkAxis then measures the drawn angle.
struct Build {
    const char* stamps;
    const char* strings;
    WORD language;
    int count;
};
constexpr Build kBuilds[] = {{"Stampres.so", "UitextE.so", 0x0409, 12},
                             {"StampresJ.so", "UitextJ.so", 0x0411, 13},
                             {"StampresC.so", "UitextC.so", 0x0804, 12},
                             {"StampresT.so", "UitextT.so", 0x0404, 12}};

struct Module {
    HMODULE h;
    // The default flag maps the file for its resources only. The preview test passes 0 because it
    // calls an export of the module. A failed load leaves h null, which the tests assert on and
    // the destructor skips.
    explicit Module(const char* file, DWORD flags = LOAD_LIBRARY_AS_DATAFILE) {
        const std::u16string path = vkr::toUtf16((vkr::testing::outDir() / file).string());
        h = LoadLibraryExW(path.c_str(), nullptr, flags);
    }
    ~Module() {
        if (h)
            FreeLibrary(h);
    }
    std::u16string string(UINT id) const {
        WCHAR buf[260] = {};
        const int n = LoadStringW(h, id, buf, 260);
        return n > 0 ? std::u16string(buf, size_t(n)) : std::u16string();
    }
    // Each step runs only if the one before it succeeded, so an id without a resource gives an
    // empty span. The span points into the loaded module and must not outlive it.
    std::span<const uint8_t> stamp(UINT id) const {
        HRSRC r = FindResourceW(h, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(16000));
        HGLOBAL g = r ? LoadResource(h, r) : nullptr;
        const void* p = g ? LockResource(g) : nullptr;
        return p ? std::span<const uint8_t>(static_cast<const uint8_t*>(p), SizeofResource(h, r))
                 : std::span<const uint8_t>();
    }
};

// Only standard output is collected, so a caller who wants the error text adds 2>&1. A non-zero
// exit appends "[failed]", which lets one string comparison cover both output and success.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        if (pclose(p) != 0)
            out += "[failed]";
    }
    return out;
}

uint32_t u32(std::span<const uint8_t> b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Direction of the ink's long axis in degrees, counter-clockwise as seen (y runs down).
double inkAxis(const vkr::bmp::Image& img) {
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int32_t y = 0; y < img.height; ++y)
        for (int32_t x = 0; x < img.width; ++x)
            if (img.raw(x, y) == 0) {
                // Negating y makes rising text a positive angle; without it a rise of 30 degrees
                // would measure as -30.
                const double u = x, v = -double(y);
                n += 1, sx += u, sy += v, sxx += u * u, syy += v * v, sxy += u * v;
            }
    const double cxx = sxx / n - (sx / n) * (sx / n), cyy = syy / n - (sy / n) * (sy / n);
    const double cxy = sxy / n - (sx / n) * (sy / n);
    // This is the principal axis of the covariance matrix. Ink along a line rising 30 degrees with
    // variance 1 has cxx 0.75, cyy 0.25 and cxy 0.433, so atan2(0.866, 0.5) is 60 degrees and half
    // of that is 30.
    return 0.5 * std::atan2(2 * cxy, cxx - cyy) * 180 / M_PI;
}

TEST(StampModules, OneBitmapFilePerCreateInfoString) {
    vkr::testing::Machine machine;
    for (const Build& b : kBuilds) {
        SCOPED_TRACE(b.stamps);
        Module stamps(b.stamps), strings(b.strings);
        ASSERT_NE(stamps.h, nullptr);
        ASSERT_NE(strings.h, nullptr);
        // Asserted before the loop, which relies on the count to form its ids: 13 strings mean
        // 16020 to 16032.
        ASSERT_EQ(strings.string(16090), vkr::toUtf16(std::to_string(b.count)));
        EXPECT_EQ(stamps.string(16090), strings.string(16090));
        for (int i = 0; i < b.count; ++i) {
            const UINT id = 16020 + UINT(i);
            SCOPED_TRACE(id);
            const std::u16string createInfo = strings.string(id);
            ASSERT_FALSE(createInfo.empty());
            EXPECT_EQ(stamps.string(id), createInfo) << "the preview rebuilds from the module's own strings";
            EXPECT_EQ(stamps.string(UINT(i)), createInfo) << "also under the stamp's place in the list";
            const auto file = stamps.stamp(id);
            // A file header of 14 bytes, an info header of 40 and two palette entries of 4 make
            // 62. The check is fatal because the lines below index into the span.
            ASSERT_GE(file.size(), 62u);
            // A whole bitmap file: its header's size and offset agree with the resource.
            EXPECT_EQ(file[0], 'B');
            EXPECT_EQ(file[1], 'M');
            EXPECT_EQ(u32(file, 2), file.size());
            vkr::bmp::Image img;
            std::string why;
            ASSERT_TRUE(vkr::bmp::read(file, img, &why)) << why;
            EXPECT_EQ(img.bpp, 1);
            EXPECT_EQ(img.palette, (std::vector<uint32_t>{0x000000, 0xFFFFFF}));
            auto saved = machine.root() / ("stamp" + std::to_string(id) + ".bmp");
            // The temporary stream closes at the end of the statement, so the file is complete
            // before identify opens it.
            std::ofstream(saved, std::ios::binary)
                .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
            EXPECT_EQ(run("identify -format '%w %h %z' '" + saved.string() + "'"),
                      std::to_string(img.width) + " " + std::to_string(img.height) + " 1");
            // The create-info angle 330 turns the text to rise 30 degrees; one or two signs have no axis.
            const std::u16string text = createInfo.substr(0, createInfo.find(u','));
            ASSERT_NE(createInfo.find(u",,330,"), std::u16string::npos);
            if (text.size() >= 4) {
                EXPECT_NEAR(inkAxis(img), 30.0, 4.0) << vkr::toUtf8(text);
            }
        }
        EXPECT_TRUE(stamps.stamp(16020 + UINT(b.count)).empty()) << "no more stamps than strings";
    }
}

// What the preview does with the module it is handed: the type-16000 picture by its id, and a missing
// text picture rebuilt from the module's create-info string.
TEST(StampModules, ThePreviewReadsThem) {
    vkr::testing::Machine machine;
    Module preview("Previewpane.so", 0), stamps("Stampres.so");
    ASSERT_NE(preview.h, nullptr);
    ASSERT_NE(stamps.h, nullptr);
    using ReadFn = short (*)(const WCHAR*, void**, DWORD*, int, HINSTANCE, WORD);
    auto read = reinterpret_cast<ReadFn>(GetProcAddress(preview.h, "PreReadDib"));
    ASSERT_NE(read, nullptr);
    auto freeDib = [](void* dib) {
        // The picture arrives as a plain pointer, so its global handle has to be looked up before
        // it can be unlocked and freed.
        HGLOBAL g = GlobalHandle(dib);
        GlobalUnlock(g);
        GlobalFree(g);
    };
    for (WORD id = 16020; id < 16032; ++id) {
        void* dib = nullptr;
        DWORD size = 0;
        ASSERT_EQ(read(nullptr, &dib, &size, 1, stamps.h, id), 0) << id;
        const auto* head = static_cast<const BITMAPINFOHEADER*>(dib);
        vkr::bmp::Image img;
        ASSERT_TRUE(vkr::bmp::read(stamps.stamp(id), img));
        EXPECT_EQ(head->biBitCount, 1);
        EXPECT_EQ(head->biWidth, img.width);
        // A negative height marks a top-down bitmap, so only the magnitude is compared.
        EXPECT_EQ(std::abs(head->biHeight), img.height);
        freeDib(dib);
    }
    // Only the folder is made, so a file found at the path afterwards was written by the read.
    std::filesystem::create_directories(machine.path(u"C:\\WM"));
    const char16_t* wbf = u"C:\\WM\\OXISMJ00.WBF";
    void* dib = nullptr;
    DWORD size = 0;
    ASSERT_EQ(read(wbf, &dib, &size, 1, stamps.h, 16020), 0);
    EXPECT_TRUE(std::filesystem::exists(machine.path(wbf))) << "rebuilt from \"Top Secret,,330,\"";
    // Four bits a pixel tells the rebuilt picture from the one-bit resource with the same id.
    EXPECT_EQ(static_cast<const BITMAPINFOHEADER*>(dib)->biBitCount, 4);
    freeDib(dib);
}

TEST(StampGenerator, AFaceWithoutTheGlyphsFailsTheBuild) {
    vkr::testing::Machine machine;
    const std::string out = (machine.root() / "stamps").string();
    const std::string strings = (vkr::testing::outDir() / "UitextJ.so").string();
    const std::string command = "VKR_MACHINE='" + machine.root().string() +
                                "' '" STAMPRES_GEN "' --strings '" + strings + "' --language 0x0411 --out '" +
                                out + "' --face ";
    const std::string refused = run(command + "'DejaVu Sans' 2>&1");
    EXPECT_NE(refused.find("no glyph for U+6975"), std::string::npos) << refused; // 極
    EXPECT_NE(refused.find("[failed]"), std::string::npos);
    // This has to be checked before the second run, which writes to the same folder.
    EXPECT_FALSE(fs::exists(out + "/stampres.rc"));
    EXPECT_EQ(run(command + "'WenQuanYi Micro Hei' 2>&1"), "");
    EXPECT_TRUE(fs::exists(out + "/stampres.rc"));
}

} // namespace
