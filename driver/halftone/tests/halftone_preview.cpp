// Halftones a PNG through a mode row of the built Modetables and writes each ink plane and a composited
// preview as PNG, for a person to look at.
//   halftone_preview IN.png OUT-PREFIX [media [hRes [docType [outBits]]]]
// Defaults: media 46 ("NEW_SF"), 720 dpi, docType 0 ("PHOTO"), 2 bits per dot.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
        std::fprintf(stderr,
                     "usage: halftone_preview IN.png OUT-PREFIX [media [hRes [docType [outBits]]]]\n");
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
    output.inkConfig = 1;
    output.hRes = argc > 4 ? std::atoi(argv[4]) : 720;
    output.vRes = 360;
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
    const int planes = 4, bits = output.outBits;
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
    auto code = [&](int y, int p, int x) {
        uint8_t byte = out[y][p * stride + x * bits / 8];
        return (byte >> (8 - bits - (x * bits) % 8)) & ((1 << bits) - 1);
    };
    const int maxCode = (1 << bits) - 1;
    const char* names[planes] = {"cyan", "magenta", "yellow", "black"};
    std::vector<uint32_t> preview(size_t(w) * h);
    for (int p = 0; p < planes; ++p) {
        std::vector<uint32_t> plane(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t v = 255 - code(y, p, x) * 255 / maxCode;
                plane[size_t(y) * w + x] = 0xFF000000u | v << 16 | v << 8 | v;
            }
        vkr::png::write(std::string(argv[2]) + "_" + names[p] + ".png", w, h, plane);
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int c = code(y, 0, x), m = code(y, 1, x), ye = code(y, 2, x), k = code(y, 3, x);
            auto channel = [&](int ink) { return std::max(0, 255 - (ink + k) * 255 / maxCode); };
            preview[size_t(y) * w + x] =
                0xFF000000u | uint32_t(channel(c)) << 16 | uint32_t(channel(m)) << 8 | uint32_t(channel(ye));
        }
    vkr::png::write(std::string(argv[2]) + "_preview.png", w, h, preview);
    OxhtEnd(handle);
    FreeLibrary(module);
    std::printf("wrote %s_{cyan,magenta,yellow,black,preview}.png\n", argv[2]);
    return 0;
}
