// libFuzzer target: profiles from memory through every read the driver makes of them.
#include "vkr/win/icm.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    PROFILE p{PROFILE_MEMBUFFER, bytes.data(), DWORD(bytes.size())};
    HPROFILE h = OpenColorProfileW(&p, PROFILE_READ, 1, 3);
    if (!h)
        return 0;
    BOOL valid = FALSE;
    IsColorProfileValid(h, &valid);
    PROFILEHEADER header;
    GetColorProfileHeader(h, &header);
    DWORD count = 0;
    if (GetCountColorProfileElements(h, &count)) {
        for (DWORD i = 1; i <= count && i < 64; ++i) {
            TAGTYPE tag = 0;
            if (!GetColorProfileElementTag(h, i, &tag))
                continue;
            DWORD n = 0;
            if (GetColorProfileElement(h, tag, 0, &n, nullptr, nullptr)) {
                std::vector<uint8_t> buf(n);
                GetColorProfileElement(h, tag, 0, &n, buf.data(), nullptr);
            }
        }
    }
    if (valid) {
        DWORD intent = INTENT_PERCEPTUAL;
        HPROFILE pair[2] = {h, h};
        if (HTRANSFORM t = CreateMultiProfileTransform(pair, 2, &intent, 1, BEST_MODE, INDEX_DONT_CARE))
            DeleteColorTransform(t);
    }
    CloseColorProfile(h);
    return 0;
}
