// UI module double of the preview: a version-1 job data record with fixed printable offsets, extra
// margins and page width.
#include <windows.h>

#include <cstring>

extern "C" {

VKR_API int32_t DRVUIGetJobDataEx2(void*, void* record, LPCWSTR) {
    int32_t version = 0;
    std::memcpy(&version, record, 4);
    if (version != 1)
        return 1;
    auto* b = static_cast<char*>(record);
    const int32_t offsets[4] = {10, 20, 30, 40};
    const int32_t extra[4] = {1, 2, 3, 4};
    const int32_t width = 777;
    std::memcpy(b + 4, offsets, sizeof offsets);
    std::memcpy(b + 540, &width, 4);
    std::memcpy(b + 544, extra, sizeof extra);
    return 1;
}

} // extern "C"
