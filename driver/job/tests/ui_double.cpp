// UI module double: fixed margins in 1/360 inch and a profile name for "QCFN" names.
#include <windows.h>

#include <cstring>

extern "C" {

VKR_API int32_t DRVUIGetUIData2(void*, void* out, LPCWSTR, LPCWSTR) {
    const int32_t margins[4] = {36, 72, 108, 144};
    std::memcpy(out, margins, sizeof margins);
    const uint16_t hasLabel = 1;
    std::memcpy(static_cast<char*>(out) + 16, &hasLabel, 2);
    const uint32_t label[2] = {360, 3600};
    std::memcpy(static_cast<char*>(out) + 20, label, sizeof label);
    return 1;
}

VKR_API int32_t DRVUIGetICCName(void*, uint64_t, LPWSTR out, uint32_t size, LPCWSTR) {
    const WCHAR name[] = u"VKR22MAT.icc";
    if (size < sizeof name / sizeof name[0])
        return 0;
    std::memcpy(out, name, sizeof name);
    return 1;
}

} // extern "C"
