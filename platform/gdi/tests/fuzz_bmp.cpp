// libFuzzer entry for the BMP reader: any bytes must be refused or decoded within bounds.
#include "vkr/bmp.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vkr::bmp::Image img;
    std::span<const uint8_t> bytes(data, size);
    if (vkr::bmp::read(bytes, img)) {
        // Touch every pixel so that a short buffer would show.
        uint32_t acc = 0;
        for (int32_t y = 0; y < img.height; ++y)
            for (int32_t x = 0; x < img.width; ++x)
                acc ^= img.argb(x, y);
        (void)acc;
    }
    vkr::bmp::readPacked(bytes, img);
    return 0;
}
