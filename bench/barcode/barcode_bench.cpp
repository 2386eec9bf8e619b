// Code 128 and EAN-13 at 600 dpi, a QR Code of version 40 at level H and a large PDF417 (29 columns, level
// 5, about 770 codewords): MakeBarcode (BMP nibble text included) against libzint encoding the same symbols
// into its raster buffer.
#include "barcode_records.h"
#include "vkr/win/memory.h"
#include "exports.h"

#include <benchmark/benchmark.h>
#include <zint.h>

#include <cstring>
#include <string>

using namespace barcode;

namespace {

constexpr int kDpi = 600;
constexpr int kModuleDots = 4; // 0.17 mm
constexpr int kBarDots = 600;  // one inch of bars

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
    BarcodeRequest q{kModuleDots,
                     static_cast<int32_t>(std::strlen(s.data)),
                     reinterpret_cast<const unsigned char*>(s.data),
                     kDpi,
                     kDpi,
                     kDpi,
                     kDpi,
                     kDpi,
                     1,
                     0,
                     &linear,
                     nullptr};
    int margins[4];
    for (auto _ : state) {
        int w = 100, h = kBarDots;
        BSTR image = nullptr;
        const int r = MakeBarcode(s.type, &q, &w, &h, margins, &image, 0);
        if (r != 0 && r != -10) {
            state.SkipWithError("MakeBarcode failed");
            break;
        }
        benchmark::DoNotOptimize(image);
        SysFreeString(image);
    }
}

void zint(benchmark::State& state, const Symbol& s) {
    for (auto _ : state) {
        zint_symbol* z = ZBarcode_Create();
        z->symbology = s.zintType;
        z->scale = kModuleDots / 2.0f; // zint's raster draws two pixels per module at scale 1
        z->height = static_cast<float>(kBarDots) / kModuleDots;
        z->show_hrt = 0;
        const int r = ZBarcode_Encode_and_Buffer(z, reinterpret_cast<const unsigned char*>(s.zintData),
                                                 static_cast<int>(std::strlen(s.zintData)), 0);
        if (r >= ZINT_ERROR) {
            ZBarcode_Delete(z);
            state.SkipWithError("zint failed");
            break;
        }
        benchmark::DoNotOptimize(z->bitmap);
        ZBarcode_Delete(z);
    }
}

const std::string kQrData = [] {
    std::string s;
    for (int i = 0; i < 1270; ++i)
        s.push_back(static_cast<char>('a' + i * 7 % 26));
    return s;
}();

void oursQr(benchmark::State& state) {
    Barcode2DOptions twoD{0, 0, 3, 0, 2, 0, 2, 40, 3, 2};
    BarcodeRequest q{kModuleDots,
                     static_cast<int32_t>(kQrData.size()),
                     reinterpret_cast<const unsigned char*>(kQrData.data()),
                     kDpi,
                     kDpi,
                     kDpi,
                     kDpi,
                     kDpi,
                     1,
                     0,
                     nullptr,
                     &twoD};
    int margins[4];
    for (auto _ : state) {
        int w = 177 * kModuleDots, h = w;
        BSTR image = nullptr;
        const int r = MakeBarcode(BarcodeType::QrCode, &q, &w, &h, margins, &image, 0);
        if (r != 0 && r != -10) {
            state.SkipWithError("MakeBarcode failed");
            break;
        }
        benchmark::DoNotOptimize(image);
        SysFreeString(image);
    }
}

void zintQr(benchmark::State& state) {
    for (auto _ : state) {
        zint_symbol* z = ZBarcode_Create();
        z->symbology = BARCODE_QRCODE;
        z->option_1 = 4; // level H
        z->option_2 = 40;
        z->scale = kModuleDots / 2.0f;
        const int r = ZBarcode_Encode_and_Buffer(z, reinterpret_cast<const unsigned char*>(kQrData.data()),
                                                 static_cast<int>(kQrData.size()), 0);
        if (r >= ZINT_ERROR) {
            ZBarcode_Delete(z);
            state.SkipWithError("zint failed");
            break;
        }
        benchmark::DoNotOptimize(z->bitmap);
        ZBarcode_Delete(z);
    }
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
    BarcodeRequest q{kModuleDots,
                     static_cast<int32_t>(kPdfData.size()),
                     reinterpret_cast<const unsigned char*>(kPdfData.data()),
                     kDpi,
                     kDpi,
                     kDpi,
                     kDpi,
                     kDpi,
                     1,
                     0,
                     nullptr,
                     &twoD};
    int margins[4];
    for (auto _ : state) {
        int w = ((kPdfColumns + 4) * 17 + 1) * kModuleDots, h = 27 * 3 * kModuleDots;
        BSTR image = nullptr;
        const int r = MakeBarcode(BarcodeType::Pdf417, &q, &w, &h, margins, &image, 0);
        if (r != 0 && r != -10) {
            state.SkipWithError("MakeBarcode failed");
            break;
        }
        benchmark::DoNotOptimize(image);
        SysFreeString(image);
    }
}

void zintPdf417(benchmark::State& state) {
    for (auto _ : state) {
        zint_symbol* z = ZBarcode_Create();
        z->symbology = BARCODE_PDF417;
        z->option_1 = kPdfLevel;
        z->option_2 = kPdfColumns;
        z->scale = kModuleDots / 2.0f;
        const int r = ZBarcode_Encode_and_Buffer(z, reinterpret_cast<const unsigned char*>(kPdfData.data()),
                                                 static_cast<int>(kPdfData.size()), 0);
        if (r >= ZINT_ERROR) {
            ZBarcode_Delete(z);
            state.SkipWithError("zint failed");
            break;
        }
        benchmark::DoNotOptimize(z->bitmap);
        ZBarcode_Delete(z);
    }
}

} // namespace

BENCHMARK(oursQr);
BENCHMARK(zintQr);
BENCHMARK(oursPdf417);
BENCHMARK(zintPdf417);
BENCHMARK_CAPTURE(ours, code128, kCode128);
BENCHMARK_CAPTURE(zint, code128, kCode128);
BENCHMARK_CAPTURE(ours, ean13, kEan13);
BENCHMARK_CAPTURE(zint, ean13, kEan13);
