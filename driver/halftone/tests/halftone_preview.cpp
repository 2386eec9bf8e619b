// Halftones a PNG through a mode row of the built Modetables and writes each ink plane and a composited
// preview as PNG, for a person to look at. Each dot shows as the coverage of its dot size (relative to
// the mode's largest dot), and lines repeat so that the pixels of a 720 x 360 mode come out square.
//   halftone_preview IN.png OUT-PREFIX [media [hRes [docType [outBits [inkConfig [vRes]]]]]]
// Defaults: media 46 ("NEW_SF"), 720 x 360 dpi, docType 0 ("PHOTO"), 2 bits per dot, ink configuration 1.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ht_band.h"
#include "ht_engine.h"
#include "vkr/png.h"
#include "vkr/unicode.h"
#include "vkr/win/modules.h"

using namespace halftone;

VKR_API int32_t OxhtInit(HalftoneHandle** handleOut, int32_t version, const HalftoneInitRecord* record);
VKR_API int32_t OxhtEnd(HalftoneHandle* handle);
VKR_API int32_t Halftone(HalftoneHandle* handle, const uint8_t* const* sourceLines,
                         uint8_t* const* outputLines, uint64_t outputStride, int32_t firstPixel,
                         int32_t pixelCount, int32_t xPosition, int32_t lineCount, int32_t lineNumber,
                         int32_t, int32_t);

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: halftone_preview IN.png OUT-PREFIX [media [hRes [docType [outBits "
                             "[inkConfig [vRes]]]]]]\n");
        return 2;
    }
    int w = 0, h = 0;
    std::vector<uint32_t> argb;
    if (!vkr::png::read(argv[1], w, h, argb)) {
        std::fprintf(stderr, "halftone_preview: cannot read %s\n", argv[1]);
        return 1;
    }
    std::u16string path = vkr::toUtf16(std::string(VKR_OUT_DIR) + "/Modetables.so");
    HMODULE module =
        LoadLibraryExW(reinterpret_cast<LPCWSTR>(path.c_str()), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        std::fprintf(stderr, "halftone_preview: cannot load Modetables\n");
        return 1;
    }
    HalftoneSourceDesc source{};
    source.media = argc > 3 ? std::atoi(argv[3]) : 46;
    source.docType = argc > 5 ? std::atoi(argv[5]) : 0;
    HalftoneOutputDesc output{};
    output.method = 3;
    output.inkConfig = argc > 7 ? std::atoi(argv[7]) : 1;
    output.hRes = argc > 4 ? std::atoi(argv[4]) : 720;
    output.vRes = argc > 8 ? std::atoi(argv[8]) : 360;
    output.outBits = argc > 6 ? std::atoi(argv[6]) : 2;
    output.maxPixels = (w + 7) / 8 * 8;
    HalftoneInitRecord record{};
    record.primary = &source;
    record.output = &output;
    record.dataModule = module;
    HalftoneHandle* handle = nullptr;
    if (int32_t rc = OxhtInit(&handle, 2, &record)) {
        std::fprintf(stderr, "halftone_preview: OxhtInit gives %d\n", rc);
        return 1;
    }
    PlaneList order;
    HtPlaneListFor(output.inkConfig, 0, true, order);
    const int planes = order.count, bits = output.outBits;
    const uint64_t stride = uint64_t(w) * bits / 8 + 8;
    std::vector<std::vector<uint8_t>> out(h + 1, std::vector<uint8_t>(stride * planes, 0));
    std::vector<std::vector<uint8_t>> src(h + 1, std::vector<uint8_t>(size_t(w) * 4 + 16, 255));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t p = argb[size_t(y) * w + x];
            src[y][4 * x] = (p >> 16) & 255;
            src[y][4 * x + 1] = (p >> 8) & 255;
            src[y][4 * x + 2] = p & 255;
        }
    for (int y = 0; y < h; y += 2) {
        const uint8_t* lines[4] = {src[y].data(), src[y + 1].data(), nullptr, nullptr};
        uint8_t* outs[4] = {out[y].data(), out[y + 1].data(), out[y].data(), out[y + 1].data()};
        if (int32_t rc = Halftone(handle, lines, outs, stride, 0, w, 0, 2, y, 0, 0)) {
            std::fprintf(stderr, "halftone_preview: Halftone gives %d at line %d\n", rc, y);
            return 1;
        }
    }
    // Coverage of each dot code of a plane: its dot size against the largest dot of the mode's tables.
    const HtEngine& e = **handle->engineCell;
    const ScreeningSetup& s = *e.screening;
    double coverage[kMaxPlanes][4] = {};
    for (int p = 0; p < planes; ++p) {
        if (s.plan[p].blank)
            continue;
        const DotTable& t = e.inkTables->tables[e.inkTables->planes[s.plan[p].slot].table];
        int largest = 1;
        for (int d = 0; d < kMaxDots; ++d)
            largest = std::max(largest, t.dotSizes[d]);
        for (int c = 1; c < (1 << bits); ++c) {
            // One bit per dot prints the largest dot only.
            const int size = bits == 1 ? largest : t.dotSizes[std::min(c - 1, kMaxDots - 1)];
            coverage[p][c] = std::min(1.0, double(size) / largest);
        }
    }
    auto cover = [&](int y, int p, int x) {
        uint8_t byte = out[y][p * stride + x * bits / 8];
        return coverage[p][(byte >> (8 - bits - (x * bits) % 8)) & ((1 << bits) - 1)];
    };
    // What an ink of each colour code takes from red, green and blue; codes not named here show as grey.
    auto absorbs = [](int code, int channel) {
        static const double known[6][3] = {{1, 1, 1},      {1, 0.1, 0},    {0.05, 1, 0.1},
                                           {0, 0.1, 0.95}, {0.5, 0.05, 0}, {0.03, 0.5, 0.05}};
        return code >= 0 && code < 6 ? known[code][channel] : 0.6;
    };
    const int repeat =
        std::max(1, output.hRes / std::max(1, output.vRes)); // lines per line for square pixels
    const int ph = h * repeat;
    std::vector<uint32_t> preview(size_t(w) * ph);
    for (int p = 0; p < planes; ++p) {
        std::vector<uint32_t> plane(size_t(w) * ph);
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t v = uint32_t(std::lround(255 * (1 - cover(y / repeat, p, x))));
                plane[size_t(y) * w + x] = 0xFF000000u | v << 16 | v << 8 | v;
            }
        vkr::png::write(std::string(argv[2]) + "_plane" + std::to_string(p) + "_code" +
                            std::to_string(order.codes[p]) + ".png",
                        w, ph, plane);
    }
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < w; ++x) {
            double rgb[3] = {1, 1, 1};
            for (int p = 0; p < planes; ++p)
                for (int c = 0; c < 3; ++c)
                    rgb[c] *= 1 - cover(y / repeat, p, x) * absorbs(order.codes[p], c);
            auto channel = [&](int c) { return uint32_t(std::lround(255 * rgb[c])); };
            preview[size_t(y) * w + x] = 0xFF000000u | channel(0) << 16 | channel(1) << 8 | channel(2);
        }
    vkr::png::write(std::string(argv[2]) + "_preview.png", w, ph, preview);
    OxhtEnd(handle);
    FreeLibrary(module);
    std::printf("wrote %s_plane*.png and %s_preview.png\n", argv[2], argv[2]);
    return 0;
}
