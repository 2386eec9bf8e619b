// A driver user interface module for the preset client's tests: the five entries Carekit binds. A
// machine's settings script it: preset_kind (the model kind the printer description names, 1 unless set) and
// preset_count (how many range values it reports, 45 unless set; value i is 100 + i, its text "Medium i").
#include <windows.h>
#include <vkr/machine.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Handle {
    int32_t state;
    int32_t reserved;
    void* instance;
};
int token;

int32_t settingInt(const char* key, const char* fallback) {
    return std::atoi(vkr::machine::setting(key, fallback).c_str());
}

} // namespace

extern "C" {

VKR_API int32_t PICPreset_CreateInstance(Handle* h, int32_t version) {
    if (!h || version != 100)
        return 5;
    h->state = 2;
    h->instance = &token;
    return 0;
}

VKR_API void PIC_DisposeInstance(Handle* h) {
    if (h)
        *h = {};
}

// Fills the whole 144-byte record, as the interface does.
VKR_API int32_t PIC_PrinterSpecifies(Handle* h, void* record, const char* printer) {
    if (!h || !h->instance || !record || !printer)
        return 5;
    auto* bytes = static_cast<uint8_t*>(record);
    std::memset(bytes, 0, 144);
    const int32_t kind = settingInt("preset_kind", "1");
    std::memcpy(bytes + 4, &kind, 4);
    bytes[143] = 1;
    return 0;
}

VKR_API int32_t PIC_GetRange(Handle* h, void* range) {
    if (!h || !h->instance || !range)
        return 5;
    auto* bytes = static_cast<uint8_t*>(range);
    const int32_t count = settingInt("preset_count", "45");
    std::memcpy(bytes + 7620, &count, 4);
    // Only the entries the 10336-byte narrow record holds.
    for (int32_t i = 0; i < count && 7644 + 28 * i + 28 <= 10336; ++i) {
        const int32_t value = 100 + i;
        std::memcpy(bytes + 7644 + 28 * i, &value, 4);
    }
    return 0;
}

VKR_API int32_t PIC_GetString(Handle* h, char* text, int32_t kind, int32_t value) {
    if (!h || !h->instance || !text || kind != 3)
        return 5;
    std::snprintf(text, 256, "Medium %d", int(value - 100));
    return 0;
}
}
