// The size dialog's pictures, drawn at build time: the sample symbol of each symbology (27710-27734) made
// by the in-tree Barcodemaker from its sample text (AztecCode and DataMatrix, which it lacks, by libzint
// as the barcode manager draws them), and the two rulers 27700 (horizontal) and 27701 (vertical).
//   symbol_pictures_gen OUTDIR
#include "barcode_records.h"
#include "exports.h"

#include "vkr/bmp.h"

#include <windows.h>

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 140;  // the pictures are square, so that a turned one fits the same control
constexpr int kMargin = 6;
constexpr int kRulerThickness = 12;

// Dark modules, top row first.
using Modules = std::vector<std::vector<bool>>;

struct Sample {
    int type, bitmap;
    const char* data;
};

// The symbology table's bitmaps with the dialog's sample texts.
constexpr Sample kSamples[] = {
    {0, 27710, "012345678905"},       {1, 27711, "012345000065"},
    {2, 27712, "4912345678904"},      {3, 27713, "49123456"},
    {4, 27714, "*ABC12*"},            {5, 27715, "1234567890"},
    {6, 27716, "A123456A"},           {7, 27717, "ABC12"},
    {8, 27718, "{A{1AB{Bab"},         {9, 27719, "(01)12345678901231"},
    {10, 27721, "1491234567890"},     {11, 27722, "1491234567890"},
    {12, 27725, "1491234567890"},     {13, 27724, "(01)12345678901231"},
    {14, 27720, "(01)12345678901231(17)991231(30)100{1(10)A12345"},
    {15, 27723, "(01)12345678901231(17)991231(30)100{1(10)A12345"},
    {257, 27726, "1234567890"},       {258, 27727, "1234567890"},
    {259, 27728, "1234567890"},       {260, 27729, "1491234567890"},
    {261, 27730, "1491234567890"},    {262, 27731, "(01)12345678901231"},
    {263, 27732, "1234567890"},       {264, 27733, "1234567890"},
    {265, 27734, "1234567890"},
};

// The symbol through Barcodemaker at 180 dpi, one dot a module; a retry with the size it asks for.
bool viaMaker(const Sample& s, Modules& out) {
    barcode::BarcodeLinearOptions linear{0, 10.0f, 0, 0, 0, 0, nullptr, 0};
    barcode::Barcode2DOptions twoD{0, 0, 3, 0, 2, 0, 2, 0, 1, 4};
    if (s.type == barcode::BarcodeType::DataBarExpandedStacked)
        linear.rowWidth = (4 / 2) * 49 + 4; // four segments a row, one dot a module
    barcode::BarcodeRequest q{};
    q.moduleWidth = 1;
    q.data = reinterpret_cast<const unsigned char*>(s.data);
    q.dataLength = int32_t(std::string(s.data).size());
    q.deviceResolutionX = q.deviceResolutionY = 180;
    q.moduleUnitResolution = q.textUnitResolution = q.resolution = 180;
    q.linear = &linear;
    q.twoD = &twoD;
    int width = 1, height = barcode::isTwoDType(s.type) ? 1 : 40;
    int margins[4] = {};
    BSTR image = nullptr;
    int r = MakeBarcode(s.type, &q, &width, &height, margins, &image, 0);
    if (r == barcode::Result::Enlarged) {
        SysFreeString(image);
        image = nullptr;
        r = MakeBarcode(s.type, &q, &width, &height, margins, &image, 0);
    }
    std::vector<uint8_t> file;
    if (image) {
        const std::string nibbles(reinterpret_cast<const char*>(image), SysStringByteLen(image));
        for (size_t i = 0; i + 1 < nibbles.size(); i += 2)
            file.push_back(uint8_t((nibbles[i] - '0') << 4 | (nibbles[i + 1] - '0')));
        SysFreeString(image);
    }
    vkr::bmp::Image bmp;
    if (r != 0 || !vkr::bmp::read(file, bmp))
        return false;
    out.assign(size_t(bmp.height), std::vector<bool>(size_t(bmp.width)));
    for (int y = 0; y < bmp.height; ++y)
        for (int x = 0; x < bmp.width; ++x)
            out[size_t(y)][size_t(x)] = (bmp.argb(x, y) & 0xFFFFFF) == 0;
    return true;
}

bool viaZint(const Sample& s, Modules& out) {
    zint_symbol* z = ZBarcode_Create();
    if (!z)
        return false;
    z->symbology = s.type == 263 ? BARCODE_AZTEC : BARCODE_DATAMATRIX;
    if (s.type == 264)
        z->option_3 = DM_SQUARE;
    if (s.type == 265)
        z->option_2 = 25; // the smallest rectangle that holds the sample
    const std::string data = s.data;
    const bool done = ZBarcode_Encode(z, reinterpret_cast<const unsigned char*>(data.data()), int(data.size())) <
                      ZINT_ERROR;
    if (done) {
        out.assign(size_t(z->rows), std::vector<bool>(size_t(z->width)));
        for (int y = 0; y < z->rows; ++y)
            for (int x = 0; x < z->width; ++x)
                out[size_t(y)][size_t(x)] = (z->encoded_data[y][x >> 3] >> (x & 7)) & 1;
    }
    ZBarcode_Delete(z);
    return done && !out.empty() && !out[0].empty();
}

vkr::bmp::Image whitePicture(int width, int height) {
    vkr::bmp::Image image;
    image.allocate(width, height, 24);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setRaw(x, y, 0xFFFFFF);
    return image;
}

// The symbol centred on a white square, as large as it fits.
vkr::bmp::Image symbolPicture(const Modules& m) {
    vkr::bmp::Image image = whitePicture(kSide, kSide);
    const int rows = int(m.size()), cols = int(m[0].size()), room = kSide - 2 * kMargin;
    // Whole pixels a module where the symbol fits, so that the bars keep their ratios.
    double scale = std::min(double(room) / cols, double(room) / rows);
    if (scale >= 1)
        scale = std::floor(scale);
    const int w = std::max(1, int(cols * scale)), h = std::max(1, int(rows * scale));
    const int left = (kSide - w) / 2, top = (kSide - h) / 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (m[size_t(std::min(rows - 1, int(y / scale)))][size_t(std::min(cols - 1, int(x / scale)))])
                image.setRaw(left + x, top + y, 0x000000);
    return image;
}

// A ruler along the picture's side: the base line, a tick every 10 pixels and a long one every 50.
vkr::bmp::Image ruler(bool horizontal) {
    vkr::bmp::Image image = horizontal ? whitePicture(kSide, kRulerThickness) : whitePicture(kRulerThickness, kSide);
    auto dot = [&](int along, int across) {
        if (horizontal)
            image.setRaw(along, across, 0x000000);
        else
            image.setRaw(across, along, 0x000000);
    };
    for (int a = kMargin; a < kSide - kMargin; ++a)
        dot(a, 0);
    for (int a = kMargin; a < kSide - kMargin + 1; a += 10) {
        const int length = (a - kMargin) % 50 == 0 ? kRulerThickness - 2 : kRulerThickness / 2;
        for (int c = 0; c < length; ++c)
            dot(std::min(a, kSide - kMargin - 1), c);
    }
    return image;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: symbol_pictures_gen OUTDIR\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    int failed = 0;
    for (const Sample& s : kSamples) {
        Modules m;
        if (!(s.type >= 263 ? viaZint(s, m) : viaMaker(s, m))) {
            std::fprintf(stderr, "symbol_pictures_gen: the sample of type %d (\"%s\") could not be made\n", s.type,
                         s.data);
            ++failed;
            continue;
        }
        const auto path = out / ("symbol_" + std::to_string(s.bitmap) + ".bmp");
        if (!vkr::bmp::writeFile(path, symbolPicture(m))) {
            std::fprintf(stderr, "symbol_pictures_gen: cannot write %s\n", path.c_str());
            ++failed;
        }
    }
    for (auto [horizontal, id] : {std::pair{true, 27700}, std::pair{false, 27701}}) {
        const auto path = out / ("ruler_" + std::to_string(id) + ".bmp");
        if (!vkr::bmp::writeFile(path, ruler(horizontal))) {
            std::fprintf(stderr, "symbol_pictures_gen: cannot write %s\n", path.c_str());
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
