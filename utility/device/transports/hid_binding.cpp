/*
 * Loads a DLL by name and looks up the HID functions in it, so a missing library or entry point
 * shows up as a failed call instead of stopping the program from starting. BindFunctions has to
 * run before the wrappers: it loads the module and fills the pointer table, which they test before
 * calling through it.
 */
#include "hid_binding.h"

#include <cstring>

namespace vkccc {

CTvkAldLibBaseIF::~CTvkAldLibBaseIF() {
    // No derived override runs from here. CTvkAldHidIF has already called its own FreeLib, which
    // leaves module_ null, so the library is released once.
    if (module_)
        FreeLibrary(module_);
}

HMODULE CTvkAldLibBaseIF::LoadLib() {
    lastError_ = 0;
    if (!module_ && fileName_[0])
        module_ = LoadLibraryA(fileName_);
    return module_;
}

void CTvkAldLibBaseIF::FreeLib() {
    if (module_)
        FreeLibrary(module_);
    module_ = nullptr;
    lastError_ = 0;
}

CTvkAldHidIF::CTvkAldHidIF() { std::strcpy(fileName_, "HID.DLL"); }

CTvkAldHidIF::~CTvkAldHidIF() { FreeLib(); }

void CTvkAldHidIF::FreeLib() {
    // The pointers lead into the library, so they are cleared before it is unloaded; a wrapper
    // called later finds null and reports failure.
    fn = Functions{};
    CTvkAldLibBaseIF::FreeLib();
}

int32_t CTvkAldHidIF::BindFunctions() {
    if (!LoadLib())
        return 1;
    void* slots[23];
    for (int i = 0; i < 23; ++i)
        slots[i] = reinterpret_cast<void*>(GetProcAddress(module_, kHidFunctionNames[i]));
    // Slot i lands in field i: slot 19, HidP_GetCaps, becomes getCaps. A name the DLL does not
    // export leaves its field null.
    std::memcpy(&fn, slots, sizeof fn);
    return 1;
}

BOOLEAN CTvkAldHidIF::HidD_GetHidGuid(LPGUID guid) {
    if (!fn.getHidGuid)
        return 0;
    fn.getHidGuid(guid);
    lastError_ = GetLastError();
    return 1;
}

BOOLEAN CTvkAldHidIF::HidD_SetFeature(HANDLE h, PVOID report, ULONG length) {
    if (!fn.setFeature)
        return 0;
    BOOLEAN r = fn.setFeature(h, report, length);
    lastError_ = GetLastError();
    return r;
}

BOOLEAN CTvkAldHidIF::HidD_GetFeature(HANDLE h, PVOID report, ULONG length) {
    if (!fn.getFeature)
        return 0;
    BOOLEAN r = fn.getFeature(h, report, length);
    lastError_ = GetLastError();
    return r;
}

BOOLEAN CTvkAldHidIF::HidD_GetPreparsedData(HANDLE h, PHIDP_PREPARSED_DATA* data) {
    if (!fn.getPreparsedData)
        return 0;
    BOOLEAN r = fn.getPreparsedData(h, data);
    lastError_ = GetLastError();
    return r;
}

BOOLEAN CTvkAldHidIF::HidD_FreePreparsedData(PHIDP_PREPARSED_DATA data) {
    if (!fn.freePreparsedData)
        return 0;
    BOOLEAN r = fn.freePreparsedData(data);
    lastError_ = GetLastError();
    return r;
}

NTSTATUS CTvkAldHidIF::HidP_GetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps) {
    return fn.getCaps ? fn.getCaps(data, caps) : HIDP_STATUS_INVALID_PREPARSED_DATA;
}

NTSTATUS CTvkAldHidIF::HidP_GetValueCaps(HIDP_REPORT_TYPE type, PHIDP_VALUE_CAPS caps, PUSHORT count,
                                         PHIDP_PREPARSED_DATA data) {
    if (fn.getValueCaps)
        return fn.getValueCaps(type, caps, count, data);
    // The three zeros leave usage page, link collection and usage unrestricted.
    if (fn.getSpecificValueCaps)
        return fn.getSpecificValueCaps(type, 0, 0, 0, caps, count, data);
    return HIDP_STATUS_INVALID_PREPARSED_DATA;
}

} // namespace vkccc
