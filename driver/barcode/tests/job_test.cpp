// The exports: argument checks, the job's reading steps, sizes, margins and the BMP handed back.
#include "barcode_fixture.h"
#include "barcode_job.h"

#include "vkr/testing/machine.h"
#include "vkr/win/memory.h"
#include "vkr/win/modules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace barcode;
using namespace barcode::testing;

TEST(Exports, VersionIs100) {
    int version = 0;
    EXPECT_EQ(GetDllVersion(&version), 0);
    EXPECT_EQ(version, 100);
}

TEST(Exports, BinaryToNibbleWritesTwoCharactersPerByte) {
    const unsigned char bytes[] = {0x00, 0x9F, 0xFA};
    BSTR text = nullptr;
    ASSERT_EQ(BinaryToNibble(bytes, 3, &text), 1);
    ASSERT_EQ(SysStringByteLen(text), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), 6), "009??:");
    SysFreeString(text);
    EXPECT_EQ(BinaryToNibble(bytes, 1, nullptr), 0);
}

TEST(Exports, NullPointersAndUnknownTypesAreRefused) {
    BarcodeLinearOptions linear{};
    Barcode2DOptions twoD{};
    const unsigned char data[] = "{B12";
    BarcodeRequest q{2, 4, data, 203, 203, 203, 203, 203, 0, 0, &linear, &twoD};
    int w = 400, h = 100, margins[4];
    BSTR image = nullptr;
    EXPECT_EQ(MakeBarcode(8, nullptr, &w, &h, margins, &image, 0), -1);
    EXPECT_EQ(MakeBarcode(8, &q, nullptr, &h, margins, &image, 0), -1);
    EXPECT_EQ(MakeBarcode(8, &q, &w, nullptr, margins, &image, 0), -1);
    EXPECT_EQ(MakeBarcode(8, &q, &w, &h, margins, nullptr, 0), -1);
    for (int type : {-1, 16, 256, 263, 1000})
        EXPECT_EQ(MakeBarcode(type, &q, &w, &h, margins, &image, 0), -1) << type;
    q.quietZones = 1;
    EXPECT_EQ(MakeBarcode(8, &q, &w, &h, nullptr, &image, 0), -1);
    q.quietZones = 0;
    q.linear = nullptr;
    for (int type : {0, 8, 14, 15, 260, 262})
        EXPECT_EQ(MakeBarcode(type, &q, &w, &h, margins, &image, 0), -1) << type;
    q.linear = &linear;
    q.twoD = nullptr;
    for (int type : {257, 258, 259})
        EXPECT_EQ(MakeBarcode(type, &q, &w, &h, margins, &image, 0), -1) << type;
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 100);
}

TEST(Exports, ParametersOutOfRangeAreRefused) {
    struct Change {
        const char* what;
        std::function<void(Request&)> apply;
    };
    const Change changes[] = {
        {"resolution 0", [](Request& r) { r.resolution = 0; }},
        {"text unit 0", [](Request& r) { r.textUnit = 0; }},
        {"module unit 0", [](Request& r) { r.moduleUnit = 0; }},
        {"module unit not dividing", [](Request& r) { r.moduleUnit = 300; }},
        {"text unit not dividing", [](Request& r) { r.textUnit = 100; }},
        {"device below resolution", [](Request& r) { r.deviceX = 180; }},
        {"device not a multiple", [](Request& r) { r.deviceY = 300; }},
        {"250 dpi kept for Code 39, 600 not a multiple",
         [](Request& r) {
             r.type = 4, r.data = "AB", r.resolution = r.moduleUnit = r.textUnit = 250,
             r.deviceX = r.deviceY = 600;
         }},
        {"width 0", [](Request& r) { r.width = 0; }},
        {"height 0", [](Request& r) { r.height = 0; }},
        {"width over 2400 at 203", [](Request& r) { r.width = 2401; }},
        {"height over 1000 at 203", [](Request& r) { r.height = 1001; }},
        {"text position 4", [](Request& r) { r.linear.textPosition = 4; }},
        {"text size below 1", [](Request& r) { r.linear.textPosition = 2, r.linear.textSize = 0.5f; }},
        {"text size above 72", [](Request& r) { r.linear.textPosition = 1, r.linear.textSize = 73; }},
        {"module width 0", [](Request& r) { r.moduleWidth = 0; }},
        {"module width 7 at 203", [](Request& r) { r.moduleWidth = 7; }},
        {"bar reduction 33", [](Request& r) { r.linear.barReduction = 33; }},
        {"bar reduction negative", [](Request& r) { r.linear.barReduction = -1; }},
        {"composite kind 5",
         [](Request& r) { r.type = 2, r.data = "123456789012", r.linear.compositeKind = 5; }},
        {"PDF417 columns 31", [](Request& r) { r.type = 257, r.twoD.pdfColumns = 31; }},
        {"PDF417 rows 2", [](Request& r) { r.type = 257, r.twoD.pdfRows = 2; }},
        {"PDF417 level 9", [](Request& r) { r.type = 257, r.twoD.pdfEccValue = 9; }},
        {"QR level 4", [](Request& r) { r.type = 258, r.twoD.qrLevel = 4; }},
        {"QR model 3", [](Request& r) { r.type = 258, r.twoD.qrModel = 3; }},
        {"QR version 41", [](Request& r) { r.type = 258, r.twoD.qrVersion = 41; }},
        {"MaxiCode mode 7", [](Request& r) { r.type = 259, r.twoD.maxiMode = 7; }},
        {"row width below 53",
         [](Request& r) { r.type = 262, r.data = "0112345678901231", r.linear.rowWidth = 52; }},
    };
    for (const Change& c : changes) {
        Request r;
        r.data = "{B12";
        c.apply(r);
        const Outcome o = make(r);
        EXPECT_EQ(o.result, -1) << c.what;
        EXPECT_TRUE(o.bmp.empty()) << c.what;
    }
    Request wide;
    wide.data = "{B12";
    wide.width = 2401;
    wide.deviceX = wide.deviceY = wide.resolution = wide.moduleUnit = wide.textUnit = 360;
    EXPECT_EQ(make(wide).result, 0) << "width 2401 at 360 dpi is within 4257";
}

TEST(Job, LimitsFollowTheResolution) {
    struct Row {
        int r, maxWidth, maxHeight, pdf, stacked, linear;
    };
    for (const Row& row :
         {Row{180, 2400, 1000, 10, 8, 6}, Row{203, 2400, 1000, 10, 8, 6}, Row{360, 4257, 1774, 18, 15, 11}}) {
        BarcodeJob job(0);
        job.type = 8;
        BarcodeRequest q{1, 0, nullptr, row.r, row.r, row.r, row.r, row.r, 0, 0, nullptr, nullptr};
        ASSERT_EQ(job.ReadResolution(q), 0);
        EXPECT_EQ(job.maxWidth, row.maxWidth) << row.r;
        EXPECT_EQ(job.maxHeight, row.maxHeight) << row.r;
        EXPECT_EQ(job.maxPdfModule, row.pdf) << row.r;
        EXPECT_EQ(job.maxStackedModule, row.stacked) << row.r;
        EXPECT_EQ(job.maxLinearModule, row.linear) << row.r;
    }
}

TEST(Job, SizesConvertFromDeviceDots) {
    BarcodeJob job(0);
    job.type = 8;
    // One device dot at three times the symbol resolution is still one dot.
    BarcodeRequest q{1, 0, nullptr, 609, 609, 203, 203, 203, 0, 0, nullptr, nullptr};
    ASSERT_EQ(job.ReadResolution(q), 0);
    ASSERT_EQ(job.ConvertSize(1, 1), 0);
    EXPECT_EQ(job.targetWidth, 1);
    ASSERT_EQ(job.ConvertSize(609, 300), 0);
    EXPECT_EQ(job.targetWidth, 203);
    EXPECT_EQ(job.targetHeight, 100);

    // A quarter turn swaps the device resolutions before the sizes are converted.
    BarcodeJob turned(0);
    turned.type = 8;
    BarcodeRequest r{1, 0, nullptr, 600, 300, 300, 300, 300, 0, 1, nullptr, nullptr};
    ASSERT_EQ(turned.ReadResolution(r), 0);
    EXPECT_EQ(turned.scaleX, 1);
    EXPECT_EQ(turned.scaleY, 2);
    ASSERT_EQ(turned.ConvertSize(300, 600), 0);
    EXPECT_EQ(turned.targetWidth, 300);
    EXPECT_EQ(turned.targetHeight, 300);
}

TEST(Job, TextHeightIsEvenAndInSymbolDots) {
    struct Row {
        int r, textUnit;
        float points;
        int height;
    };
    for (const Row& row :
         {Row{203, 203, 10, 28}, Row{406, 203, 10, 56}, Row{203, 406, 10, 0}, Row{203, 203, 1, 2}}) {
        BarcodeJob job(0);
        job.type = 8;
        BarcodeLinearOptions linear{2, row.points, 0, 0, 0, 0, nullptr, 0};
        BarcodeRequest q{1, 0, nullptr, 812, 812, row.r, row.textUnit, row.r, 0, 0, &linear, nullptr};
        ASSERT_EQ(job.ReadResolution(q), 0);
        ASSERT_EQ(job.ReadTextParameters(q), 0);
        EXPECT_EQ(job.textHeight, row.height) << row.r << "/" << row.textUnit;
    }
}

TEST(Job, QuietZonesByType) {
    struct Row {
        int type;
        const char* data;
        int moduleWidth, device;
        int text;
        int left, right;
    };
    const Row rows[] = {
        {4, "AB", 2, 203, 0, 20, 20},           // ten modules equal a tenth of an inch: the tenth
        {4, "AB", 3, 203, 0, 30, 30},           // ten modules wider than a tenth of an inch
        {8, "{B12", 1, 406, 0, 40, 40},         // at least a tenth of an inch at the device
        {8, "{B12", 3, 406, 0, 60, 60},         // ten modules of two device dots
        {0, "03600029145", 2, 406, 0, 44, 28},  // UPC-A: 11 and 7 modules
        {1, "123450", 2, 406, 2, 28, 28},       // UPC-E: 7 modules each
        {3, "9638507", 2, 203, 0, 14, 14},      // EAN-8 without text
        {2, "400638133393", 2, 203, 0, 22, 14}, // EAN-13 without text
        {2, "400638133393", 2, 203, 2, 0, 0},   // EAN-13 with digits: the margins are in the image
    };
    for (const Row& row : rows) {
        Request r;
        r.type = row.type;
        r.data = row.data;
        r.moduleWidth = row.moduleWidth;
        r.deviceX = r.deviceY = row.device;
        r.linear.textPosition = row.text;
        r.width = row.device * 5;
        r.height = 200;
        const Outcome o = make(r);
        ASSERT_TRUE(o.result == 0 || o.result == -10) << row.data << " " << o.result;
        EXPECT_EQ(o.margins[0], row.left) << row.type << " " << row.data;
        EXPECT_EQ(o.margins[2], row.right) << row.type << " " << row.data;
        EXPECT_EQ(o.margins[1], 0);
        EXPECT_EQ(o.margins[3], 0);
    }
}

TEST(Job, EanWithDigitsIncludesItsMarginsInTheImage) {
    Request r;
    r.type = 2;
    r.data = "400638133393";
    r.moduleWidth = 2;
    r.deviceX = r.deviceY = 406;
    r.linear.textPosition = 2;
    r.width = 2000;
    r.height = 200;
    const Outcome o = make(r);
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.bmpWidth(), (11 + 95 + 7) * 2 * 2);
    // The first bar of the left guard starts right after the 11-module margin.
    int first = 0;
    while (first < o.bmpWidth() && !o.dark(first, 0))
        ++first;
    EXPECT_EQ(first, 11 * 2 * 2);
}

TEST(Job, NarrowTargetIsEnlargedToTheSymbol) {
    Request r;
    r.data = "{BABC";
    r.moduleWidth = 1;
    r.quietZones = 0;
    r.width = 10;
    r.height = 50;
    const Outcome o = make(r);
    EXPECT_EQ(o.result, -10);
    EXPECT_EQ(o.width, 11 * 5 + 13); // start, three letters, check, stop
    EXPECT_EQ(o.height, 50);
}

TEST(Job, BmpIsACompleteOneBitFile) {
    Request r;
    r.data = "{BVKR2200";
    r.rotation = 1;
    r.width = 600;
    const Outcome o = make(r);
    ASSERT_EQ(o.result, 0);
    ASSERT_GE(o.bmp.size(), 62u);
    EXPECT_EQ(o.nibbles.size(), 2 * o.bmp.size());
    EXPECT_EQ(o.bmp[0], 'B');
    EXPECT_EQ(o.bmp[1], 'M');
    EXPECT_EQ(o.read32(2), o.bmp.size());
    EXPECT_EQ(o.read32(10), 14u + 40 + 8);
    EXPECT_EQ(o.read32(14), 40u);
    EXPECT_EQ(o.read32(28) & 0xFFFF, 1u); // bits per pixel
    const uint32_t stride = ((o.bmpWidth() + 31) / 32) * 4;
    EXPECT_EQ(o.read32(34), stride * o.bmpHeight());
    EXPECT_EQ(o.read32(54), 0x000000u);
    EXPECT_EQ(o.read32(58) & 0xFFFFFF, 0xFFFFFFu);
    // A quarter turn: the BMP is the reported size turned.
    EXPECT_EQ(o.bmpWidth(), o.height);
    EXPECT_EQ(o.bmpHeight(), o.width);

    const auto path =
        std::filesystem::temp_directory_path() / ("vkr-barcode-" + std::to_string(getpid()) + ".bmp");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(o.bmp.data()), o.bmp.size());
    FILE* p = popen(("identify -format '%m %w %h %z' " + path.string() + " 2>&1").c_str(), "r");
    char line[256] = {};
    ASSERT_NE(p, nullptr);
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    EXPECT_EQ(pclose(p), 0) << line;
    std::filesystem::remove(path);
    char expected[128];
    std::snprintf(expected, sizeof expected, "BMP3 %d %d 1", o.bmpWidth(), o.bmpHeight());
    EXPECT_EQ(std::string(line).substr(0, std::strlen(expected)), expected) << line;
}

TEST(Job, ConcurrentCallsGiveTheSameImages) {
    std::vector<Request> requests;
    const char* data[] = {"{BHello", "{C\x0c\x22\x38", "CODE39", "400638133393"};
    const int types[] = {8, 8, 4, 2};
    for (int i = 0; i < 8; ++i) {
        Request r;
        r.type = types[i % 4];
        r.data = data[i % 4];
        r.rotation = i % 4;
        r.linear.textPosition = 2;
        r.linear.barReduction = i % 2;
        r.deviceX = r.deviceY = 406;
        requests.push_back(r);
    }
    std::vector<Outcome> alone;
    for (const Request& r : requests)
        alone.push_back(make(r));
    for (int round = 0; round < 5; ++round) {
        std::vector<Outcome> together(requests.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < requests.size(); ++i)
            threads.emplace_back([&, i] {
                for (int k = 0; k < 10; ++k)
                    together[i] = make(requests[i]);
            });
        for (auto& t : threads)
            t.join();
        for (size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(together[i].result, alone[i].result) << i;
            EXPECT_EQ(together[i].bmp, alone[i].bmp) << i;
        }
    }
}

TEST(Module, BothDeliverablesAnswerThroughTheirExports) {
    vkr::testing::Machine machine;
    for (const char* name : {"Barcodemaker.so", "Barcodemaker32.so"}) {
        const std::string path = (vkr::testing::outDir() / name).string();
        const std::u16string wide(path.begin(), path.end());
        HMODULE module = LoadLibraryW(reinterpret_cast<LPCWSTR>(wide.c_str()));
        ASSERT_NE(module, nullptr) << name;
        using Make = int (*)(int, BarcodeRequest*, int*, int*, int*, BSTR*, int);
        using Version = int (*)(int*);
        auto make = reinterpret_cast<Make>(GetProcAddress(module, "MakeBarcode"));
        auto version = reinterpret_cast<Version>(GetProcAddress(module, "GetDllVersion"));
        ASSERT_NE(make, nullptr) << name;
        ASSERT_NE(version, nullptr) << name;
        ASSERT_NE(GetProcAddress(module, "BinaryToNibble"), nullptr) << name;
        int v = 0;
        EXPECT_EQ(version(&v), 0);
        EXPECT_EQ(v, 100);
        // EAN-13 with its digits needs the module's own glyph resources.
        BarcodeLinearOptions linear{2, 10.0f, 0, 0, 0, 0, nullptr, 0};
        const unsigned char data[] = "400638133393";
        BarcodeRequest q{2, 12, data, 203, 203, 203, 203, 203, 1, 0, &linear, nullptr};
        int w = 1000, h = 100, margins[4];
        BSTR image = nullptr;
        EXPECT_EQ(make(2, &q, &w, &h, margins, &image, 0), 0) << name;
        EXPECT_NE(image, nullptr);
        SysFreeString(image);
        FreeLibrary(module);
    }
}

namespace {

// MakeBarcode in a child process; under the address-space limit, any large allocation fails there.
Outcome makeBounded(const Request& r, size_t limitBytes) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
#if !defined(__SANITIZE_ADDRESS__)
        const rlimit limit{limitBytes, limitBytes};
        setrlimit(RLIMIT_AS, &limit);
#endif
        const Outcome o = make(r);
        const int32_t out[3] = {o.result, o.width, o.height};
        (void)!write(fds[1], out, sizeof out);
        _exit(0);
    }
    close(fds[1]);
    int32_t in[3] = {1, 0, 0};
    const bool got = read(fds[0], in, sizeof in) == static_cast<ssize_t>(sizeof in);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome o;
    o.result = got ? in[0] : 1; // 1: the child died
    o.width = in[1], o.height = in[2];
    return o;
}

} // namespace

TEST(Job, OversizedRequestsAreAnsweredBeforeDrawing) {
    struct Case {
        const char* what;
        int type, resolution, moduleWidth, qrVersion;
        std::string data;
        int result;
        int64_t width, height; // for -6: the image that would have been drawn
        int target = 300;
    };
    const std::string pdfData(900, 'x');
    const Case cases[] = {
        // (4 x 40 + 17) x X with quiet zones of 4 X each side
        {"QR v40 X 100", BarcodeType::QrCode, 203, 100, 40, "A", -6, 185 * 100, 185 * 100},
        {"QR v40 X 300", BarcodeType::QrCode, 203, 300, 40, "A", -6, 185 * 300, 185 * 300},
        {"QR v40 X 1000", BarcodeType::QrCode, 203, 1000, 40, "A", -6, 185 * 1000, 185 * 1000},
        {"QR v40 X 2e9", BarcodeType::QrCode, 203, 2000000000, 40, "A", -6, INT32_MAX, INT32_MAX},
        // automatic version: the symbol follows the target, the quiet zones follow X
        {"QR quiet zones", BarcodeType::QrCode, 203, 100000, 0, "A", -6, 800000 + 21 * 10, 800000 + 21 * 10},
        // X above 255 at 20000 dpi: full width, so the row no longer fits (-3) instead of wrapping
        {"Code 128 X 300", BarcodeType::Code128, 20000, 300, 0, "{B1", -3, 0, 0},
        {"Code 128 X 600", BarcodeType::Code128, 20000, 600, 0, "{B1", -1, 0, 0},
        {"PDF417 X 10", BarcodeType::Pdf417, 203, 10, 0, pdfData, -6, 0, 0},
        // X above 255 reaches the encoder whole: one data column is 86 modules of 300 dots (the height
        // outgrows the target, so the size given back is the symbol's)
        {"PDF417 X 300", BarcodeType::Pdf417, 20000, 300, 0, "A", -10, 86 * 300, 0, 86 * 300},
        {"MaxiCode", BarcodeType::MaxiCode, 203, 0, 0, std::string(93, '9'), 0, 0, 0},
    };
    for (const Case& c : cases) {
        Request r;
        r.type = c.type;
        r.data = c.data;
        r.resolution = r.moduleUnit = r.textUnit = r.deviceX = r.deviceY = c.resolution;
        r.moduleWidth = c.moduleWidth;
        r.width = c.target, r.height = 300;
        r.twoD.qrVersion = c.qrVersion;
        r.twoD.pdfColumns = c.data.size() > 100 ? 30 : 1;
        r.twoD.maxiMode = 4;
        const Outcome o = makeBounded(r, size_t{256} << 20);
        EXPECT_EQ(o.result, c.result) << c.what;
        if (c.width) {
            EXPECT_EQ(o.width, c.width) << c.what;
        }
        if (c.height) {
            EXPECT_EQ(o.height, c.height) << c.what;
        }
    }
}
