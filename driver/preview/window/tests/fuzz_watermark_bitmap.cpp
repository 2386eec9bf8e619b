// libFuzzer entry for the preview's watermark picture loader: any bitmap file image is refused or loaded
// within its block, and widening and recolouring stay inside it.
#include "preview_watermark_bitmap.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // The first byte picks the recolouring; the rest is the file.
    const uint8_t mode = data[0];
    PreviewWatermarkBitmap picture(data + 1, size - 1);
    if (!picture.HasPicture())
        return 0;
    picture.Tint(uint16_t(mode % 101), 0x00FF0000u, mode & 1, (mode >> 1) & 1);
    picture.Palette();
    volatile uint8_t sink = picture.Bits() ? picture.Bits()[0] : 0;
    (void)sink;
    return 0;
}
