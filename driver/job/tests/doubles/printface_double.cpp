// Printface double: the four record entries by ordinal. Every record is a block of its own so that a
// record released twice or never shows; kind 20 names the file in VKR_DOUBLE_BANDWRITER (none when
// unset). Each kind fails when VKR_DOUBLE_FAIL names it ("CreateStruct1", "CreateMirelInfo").
#include "double_log.h"

#include <windows.h>

#include <set>

namespace {

std::set<void*>& records() {
    static std::set<void*> live;
    return live;
}

struct Presence {
    Presence() { jobdouble::log("UiLoaded"); }
    ~Presence() { jobdouble::log("UiUnloaded outstanding=" + std::to_string(records().size())); }
} g_presence;

size_t sizeOf(int32_t kind) {
    switch (kind) {
    case 0:
        return 256;
    case 1:
        return 1024;
    case 2:
        return 48;
    case 30:
        return 64;
    default:
        return 0;
    }
}

} // namespace

extern "C" {

VKR_API void* CreateStruct(int32_t kind, void* info) {
    jobdouble::log("CreateStruct " + std::to_string(kind));
    if (!info || jobdouble::fails("CreateStruct" + std::to_string(kind)))
        return nullptr;
    if (kind == 10)
        return reinterpret_cast<void*>(uintptr_t(0x00120034));
    if (kind == 20) {
        const char* name = std::getenv("VKR_DOUBLE_BANDWRITER");
        if (!name)
            return nullptr;
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 520);
        auto* text = static_cast<WCHAR*>(GlobalLock(block));
        for (size_t i = 0; name[i] && i < 259; ++i)
            text[i] = WCHAR(name[i]);
        records().insert(text);
        return text;
    }
    size_t n = sizeOf(kind);
    if (!n)
        return nullptr;
    void* r = std::calloc(1, n);
    if (kind == 30)
        *static_cast<uint32_t*>(r) = 1; // the option record's first word is its version
    records().insert(r);
    return r;
}

VKR_API int32_t DestroyStruct(int32_t kind, void* record, void*) {
    jobdouble::log("DestroyStruct " + std::to_string(kind));
    if (!records().erase(record)) {
        jobdouble::log("DestroyStruct of an unknown record");
        return 0;
    }
    if (kind == 20) {
        HGLOBAL block = GlobalHandle(record);
        GlobalUnlock(block);
        GlobalFree(block);
    } else {
        std::free(record);
    }
    return 1;
}

VKR_API void* CreateMirelInfo(const void* request) {
    jobdouble::log("CreateMirelInfo");
    if (!request || jobdouble::fails("CreateMirelInfo"))
        return nullptr;
    void* info = std::calloc(1, 40);
    records().insert(info);
    return info;
}

VKR_API int32_t DestroyMirelInfo(void* info) {
    jobdouble::log("DestroyMirelInfo");
    if (records().erase(info))
        std::free(info);
    return 1;
}

} // extern "C"
