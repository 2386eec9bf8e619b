// The watermark bitmap reader over outside bytes: as a file (first byte even) and as a resource image.
#include "watermark/watermark_dib.h"

#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    void* dib = nullptr;
    DWORD bytes = 0;
    if (size > 0 && (data[0] & 1) == 0) {
        static const std::string path = "/tmp/fuzz_watermark_dib." + std::to_string(getpid()) + ".bmp";
        static const std::u16string name(path.begin(), path.end());
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(data + 1, 1, size - 1, f);
            std::fclose(f);
        }
        watermark::ReadWatermarkDib(name.c_str(), &dib, &bytes, 0, nullptr, 0);
    } else {
        watermark::ReadWatermarkDibImage(size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0, &dib, &bytes);
    }
    if (dib != nullptr) {
        // Everything the helpers locate must lie inside the block.
        const auto* h = static_cast<const BITMAPINFOHEADER*>(dib);
        if (watermark::DibBits(h) > static_cast<const uint8_t*>(dib) + bytes)
            __builtin_trap();
        volatile uint8_t last = static_cast<const uint8_t*>(dib)[bytes - 1];
        (void)last;
        watermark::FreeWatermarkDib(dib);
    }
    return 0;
}
