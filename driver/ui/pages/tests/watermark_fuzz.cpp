// Watermark bitmap files and thumbnail caches of any content through the loader's checks: nothing may
// be read past the input, and what the checks accept must decode.
#include "pages/watermark_picture.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    vkr::bmp::Image image;
    if (ParseWatermarkBitmap(input, image) == 0 && (image.width <= 0 || image.height <= 0))
        __builtin_trap();
    std::vector<uint8_t> dib;
    if (ParseWatermarkCache(input, dib) && dib.size() + 14 > size)
        __builtin_trap();
    return 0;
}
