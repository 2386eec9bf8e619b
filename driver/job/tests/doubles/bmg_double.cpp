// Barcode manager double: logs every call with the size it was handed and draws a solid black symbol of
// 24 x 16 dots (one-bit BMP, rows bottom up, as the real manager leaves them before the flip). Told by
// VKR_DOUBLE_FAIL: "Resize" answers -10 with the size 24 x 16 while the width is still the caller's 1,
// "ResizeAlways" answers -10 on every call, "MakeBarcodeEX" answers -5.
#include "barcode_request.h"
#include "double_log.h"

#include "vkr/bmp.h"

#include <windows.h>

#include <cstring>

namespace {

constexpr int kWidth = 24, kHeight = 16;

uint8_t* solidBmp() {
    vkr::bmp::Image image;
    image.allocate(kWidth, kHeight, 1);
    image.palette = {0x000000, 0xFFFFFF}; // every pixel index 0: black
    const std::vector<uint8_t> file = vkr::bmp::write(image);
    auto* p = static_cast<uint8_t*>(GlobalAlloc(GMEM_FIXED, file.size()));
    if (p)
        std::memcpy(p, file.data(), file.size());
    return p;
}

} // namespace

extern "C" {

VKR_API int MakeBarcodeEX(int type, BarcodeManagerRequest* q, int* width, int* height, void*, BSTR*, int,
                          const char16_t*, const char16_t*) {
    jobdouble::log("MakeBarcodeEX type=" + std::to_string(type) + " W=" + std::to_string(*width) +
                   " H=" + std::to_string(*height) + " Len=" + std::to_string(q->Len));
    if (jobdouble::fails("MakeBarcodeEX"))
        return -5;
    if (jobdouble::fails("ResizeAlways") || (jobdouble::fails("Resize") && *width == 1)) {
        *width = kWidth, *height = kHeight;
        return kBarcodeResized;
    }
    q->image = solidBmp();
    if (!q->image)
        return -2;
    *width = kWidth, *height = kHeight;
    return 0;
}

VKR_API int ChangeBMPHeightFormat(void* image) {
    jobdouble::log("ChangeBMPHeightFormat");
    return image ? 1 : 0;
}

} // extern "C"
