// Code 128 and EAN-13 at 600 dpi, a QR Code of version 40 at level H, a large PDF417 (29 columns, level 5,
// about 770 codewords) and a MaxiCode of mode 4 at 360 dpi: MakeBarcode (BMP nibble text included) against
// libzint encoding the same symbols into its raster buffer.
#include "barcode_records.h"
#include "vkr/win/memory.h"
#include "exports.h"

#include <benchmark/benchmark.h>
#include <zint.h>

#include <cstring>
#include <functional>
#include <string>

using namespace barcode;

namespace {

constexpr int kDpi = 600;
constexpr int kModuleDots = 4; // 0.17 mm
constexpr int kBarDots = 600;  // one inch of bars

BarcodeRequest request(int moduleWidth, const std::string& data, int dpi, BarcodeLinearOptions* linear,
                       Barcode2DOptions* twoD) {
    return BarcodeRequest{moduleWidth,
                          static_cast<int32_t>(data.size()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          dpi,
                          dpi,
                          dpi,
                          dpi,
                          dpi,
                          1,
                          0,
                          linear,
                          twoD};
}

// MakeBarcode into a target of width x height dots; a symbol that outgrows it (-10) still counts.
void runOurs(benchmark::State& state, int type, BarcodeRequest q, int width, int height) {
    int margins[4];
    for (auto _ : state) {
        int w = width, h = height;
        BSTR image = nullptr;
        const int r = MakeBarcode(type, &q, &w, &h, margins, &image, 0);
        if (r != 0 && r != -10) {
            state.SkipWithError("MakeBarcode failed");
            break;
        }
        benchmark::DoNotOptimize(image);
        SysFreeString(image);
    }
}

// libzint encoding the data into its raster buffer with the symbol set up by configure.
void runZint(benchmark::State& state, const std::string& data,
             const std::function<void(zint_symbol*)>& configure) {
    for (auto _ : state) {
        zint_symbol* z = ZBarcode_Create();
        configure(z);
        const int r = ZBarcode_Encode_and_Buffer(z, reinterpret_cast<const unsigned char*>(data.data()),
                                                 static_cast<int>(data.size()), 0);
        if (r >= ZINT_ERROR) {
            ZBarcode_Delete(z);
            state.SkipWithError("zint failed");
            break;
        }
        benchmark::DoNotOptimize(z->bitmap);
        ZBarcode_Delete(z);
    }
}

struct Symbol {
    int type;
    const char* data; // ours, escape form
    int zintType;
    const char* zintData; // the same content for zint
};
const Symbol kCode128{BarcodeType::Code128, "{BVKR-R2200 label 0042{C\\x0c\\x22\\x38\\x4e", BARCODE_CODE128,
                      "VKR-R2200 label 004212345678"};
const Symbol kEan13{BarcodeType::Ean13, "400638133393", BARCODE_EANX, "400638133393"};

void ours(benchmark::State& state, const Symbol& s) {
    BarcodeLinearOptions linear{0, 10.0f, 0, 0, 0, 0, nullptr, 0};
    const std::string data = s.data;
    runOurs(state, s.type, request(kModuleDots, data, kDpi, &linear, nullptr), 100, kBarDots);
}

void zint(benchmark::State& state, const Symbol& s) {
    runZint(state, s.zintData, [&](zint_symbol* z) {
        z->symbology = s.zintType;
        z->scale = kModuleDots / 2.0f; // zint's raster draws two pixels per module at scale 1
        z->height = static_cast<float>(kBarDots) / kModuleDots;
        z->show_hrt = 0;
    });
}

const std::string kQrData = [] {
    std::string s;
    for (int i = 0; i < 1270; ++i)
        s.push_back(static_cast<char>('a' + i * 7 % 26));
    return s;
}();

void oursQr(benchmark::State& state) {
    Barcode2DOptions twoD{0, 0, 3, 0, 2, 0, 2, 40, 3, 2};
    runOurs(state, BarcodeType::QrCode, request(kModuleDots, kQrData, kDpi, nullptr, &twoD),
            177 * kModuleDots, 177 * kModuleDots);
}

void zintQr(benchmark::State& state) {
    runZint(state, kQrData, [](zint_symbol* z) {
        z->symbology = BARCODE_QRCODE;
        z->option_1 = 4; // level H
        z->option_2 = 40;
        z->scale = kModuleDots / 2.0f;
    });
}

// 1400 lower-case letters: text compaction, 701 data codewords, 64 check codewords, 27 rows of 29.
const std::string kPdfData = [] {
    std::string s;
    for (int i = 0; i < 1400; ++i)
        s.push_back(static_cast<char>('a' + i * 11 % 26));
    return s;
}();
constexpr int kPdfColumns = 29, kPdfLevel = 5;

void oursPdf417(benchmark::State& state) {
    Barcode2DOptions twoD{kPdfColumns, 0, 3, 0, kPdfLevel, 0, 2, 0, 0, 2};
    runOurs(state, BarcodeType::Pdf417, request(kModuleDots, kPdfData, kDpi, nullptr, &twoD),
            ((kPdfColumns + 4) * 17 + 1) * kModuleDots, 27 * 3 * kModuleDots);
}

void zintPdf417(benchmark::State& state) {
    runZint(state, kPdfData, [](zint_symbol* z) {
        z->symbology = BARCODE_PDF417;
        z->option_1 = kPdfLevel;
        z->option_2 = kPdfColumns;
        z->scale = kModuleDots / 2.0f;
    });
}

// Mixed code sets and a numeric run; no backslash, so both sides encode the same bytes.
const std::string kMaxiData =
    "MaxiCode label 0042, VKR-R2200: 123456789 \xe9t\xe9 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghij";

void oursMaxi(benchmark::State& state) {
    Barcode2DOptions twoD{0, 0, 3, 0, 2, 0, 2, 0, 0, 4};
    runOurs(state, BarcodeType::MaxiCode, request(1, kMaxiData, 360, nullptr, &twoD), 360, 366);
}

void zintMaxi(benchmark::State& state) {
    runZint(state, kMaxiData, [](zint_symbol* z) {
        z->symbology = BARCODE_MAXICODE;
        z->option_1 = 4;
        z->scale = 1.2f; // about 360 dots wide, as ours at 360 dpi
    });
}

} // namespace

BENCHMARK(oursQr);
BENCHMARK(zintQr);
BENCHMARK(oursPdf417);
BENCHMARK(zintPdf417);
BENCHMARK(oursMaxi);
BENCHMARK(zintMaxi);
BENCHMARK_CAPTURE(ours, code128, kCode128);
BENCHMARK_CAPTURE(zint, code128, kCode128);
BENCHMARK_CAPTURE(ours, ean13, kEan13);
BENCHMARK_CAPTURE(zint, ean13, kEan13);
