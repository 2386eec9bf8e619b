// The outside communication library bound by name, all or nothing: the module handle is set only when
// every one of the 43 names was found, and users test the handle, never single entries.
#pragma once

#include "vkcomm.h"

#include <windows.h>

#include <cstdint>

struct VKCommBinding {
    HMODULE module = nullptr;
#define VKCOMM_FIELD(name) void* name = nullptr;
    VKCOMM_ENTRIES(VKCOMM_FIELD)
#undef VKCOMM_FIELD

    bool bound() const {
        return module != nullptr;
    }
    int32_t Call(void* entry) const {
        return bound() && entry ? reinterpret_cast<PFN_VKC_Void>(entry)() : 0;
    }
};

inline constexpr uint32_t kVKCommBindFailed = 0x80000000u;

// 0, or kVKCommBindFailed with the library freed.
uint32_t BindVKComm(VKCommBinding& table);
void UnbindVKComm(VKCommBinding& table);
