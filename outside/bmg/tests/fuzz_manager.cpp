// Random requests, BMP images and texts at the manager's entries: Aztec and DataMatrix drawn from random
// data and parameters, the row reorder over random images, and the two text conversions.
#include "barcode_request.h"

#include <windows.h>

#include <cstring>
#include <vector>

extern "C" {
int MakeBarcodeEX(int, BarcodeManagerRequest*, int*, int*, void*, BSTR*, int, const char16_t*,
                  const char16_t*);
int ChangeBMPHeightFormat(void*);
int ConvertInputText(char16_t*, int, int*);
int ConvertCode128Text(const char16_t*, int, char16_t**, int*);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One byte picks the entry and at least one more must remain, because the barcode branch reads
    // data[0] again after the selector is skipped.
    if (size < 2)
        return 0;
    const uint8_t what = data[0] % 4;
    data += 1, size -= 1;
    if (what == 0) {
        BarcodeManagerRequest q{};
        BarcodeMatrixParams m{};
        // Parameters come first and the rest becomes the barcode data. A short input leaves the
        // parameter tail zero and the body empty.
        const size_t head = std::min(size, sizeof m + 16);
        std::vector<uint8_t> params(sizeof m + 16, 0);
        std::memcpy(params.data(), data, head);
        std::memcpy(&m, params.data(), sizeof m);
        std::memcpy(&q.ModW, params.data() + sizeof m, 4);
        std::memcpy(&q.QtZone, params.data() + sizeof m + 4, 4);
        std::memcpy(&q.Rotate, params.data() + sizeof m + 8, 4);
        std::memcpy(&q.PrnResV, params.data() + sizeof m + 12, 4);
        // The remainder keeps both magnitudes below 8, whatever the input holds.
        q.ModW %= 8, q.QtZone %= 8;
        q.PrnResH = 360;
        q.matrix = &m;
        std::vector<uint8_t> body(data + head, data + size);
        q.data = body.data();
        q.Len = static_cast<int32_t>(body.size());
        int w = 1, h = 1;
        uint8_t out16[16] = {};
        BSTR text = nullptr;
        // This byte is also the first byte of m, so the symbology, 263 to 265, and that parameter
        // vary together.
        MakeBarcodeEX(263 + data[0] % 3, &q, &w, &h, out16, &text, 0, u"", u"");
        // The image pointer, not the return value, decides whether there is a picture to reorder
        // and free.
        if (q.image) {
            ChangeBMPHeightFormat(q.image);
            GlobalFree(q.image);
        }
    } else if (what == 1) {
        // With GMEM_FIXED the returned handle is itself the memory pointer, so it can be filled
        // directly and passed to GlobalFree.
        auto* image = static_cast<uint8_t*>(GlobalAlloc(GMEM_FIXED, size));
        std::memcpy(image, data, size);
        ChangeBMPHeightFormat(image);
        GlobalFree(image);
    } else {
        // The extra unit stays zero as a terminator outside count: 5 bytes give 3 units, count 2,
        // and the odd byte is dropped.
        std::vector<char16_t> text(size / 2 + 1, 0);
        std::memcpy(text.data(), data, size / 2 * 2);
        int count = static_cast<int>(size / 2);
        if (what == 2) {
            ConvertInputText(text.data(), 1, &count);
        } else {
            // Folds each unit into 7 bits, so 0x1234 becomes 0x34.
            for (auto& c : text)
                c &= 0x7F;
            char16_t* out = nullptr;
            int n = 0;
            if (ConvertCode128Text(text.data(), count, &out, &n) == 0 && out)
                GlobalFree(out);
        }
    }
    return 0;
}
