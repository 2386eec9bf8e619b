// The export shim: argument checks, then the job; no exception leaves.
#include "exports.h"

#include "barcode_job.h"
#include "nibble_text.h"

#include <new>

using namespace barcode;

VKR_API int GetDllVersion(int* version) {
    if (version)
        *version = 100;
    return 0;
}

VKR_API int MakeBarcode(int type, BarcodeRequest* request, int* width, int* height, int* margins, BSTR* image,
                        int mode) {
    if (!request || !width || !height || !image)
        return Result::Parameter;
    if (request->quietZones && !margins)
        return Result::Parameter;
    if (!isKnownType(type))
        return Result::Parameter;
    if (needsLinearOptions(type) && !request->linear)
        return Result::Parameter;
    if (isTwoDType(type) && !request->twoD)
        return Result::Parameter;
    try {
        BSTR text = nullptr;
        const int r = MakeBarcodeImage(
            type, request, width, height, margins,
            [&](const uint8_t* fileHeader, size_t headerLength, const uint8_t* dib, size_t dibLength) {
                text = EncodeNibbleText(fileHeader, headerLength, dib, dibLength);
                return text != nullptr;
            },
            mode);
        if (text)
            *image = text;
        return r;
    } catch (const std::bad_alloc&) {
        return Result::Memory;
    } catch (...) {
        return Result::Bitmap;
    }
}

VKR_API int BinaryToNibble(const unsigned char* data, int length, BSTR* text) {
    if (!text || length < 0 || (length > 0 && !data))
        return 0;
    BSTR s = EncodeNibbleText(data, static_cast<size_t>(length));
    if (!s)
        return 0;
    *text = s;
    return 1;
}
