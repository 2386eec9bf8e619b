// Libraries bound by name at run time: the base with its module, file name and last error, and HID.DLL
// with its 23 functions. A binding serves one use: construct, BindFunctions, call, destroy.
#pragma once

#include <windows.h>
#include <hidsdi.h>
#include <hidpi.h>

namespace vkccc {

// Owns one module handle. LoadLib fills it from fileName_ and returns the same handle on later
// calls; after a failed load it stays null, so the next call tries again. FreeLib releases it and
// allows a fresh load.
class CTvkAldLibBaseIF {
public:
    CTvkAldLibBaseIF() = default;
    virtual ~CTvkAldLibBaseIF();
    // A copy would hold the same module handle, and both destructors would release it.
    CTvkAldLibBaseIF(const CTvkAldLibBaseIF&) = delete;
    CTvkAldLibBaseIF& operator=(const CTvkAldLibBaseIF&) = delete;

    virtual HMODULE LoadLib();
    virtual void FreeLib();
    // The base has no functions to look up and answers 0; a derived class loads its library and
    // fills its own table here.
    virtual int32_t BindFunctions() { return 0; }
    virtual void Close() { FreeLib(); }

    HMODULE module() const { return module_; }
    DWORD lastError() const { return lastError_; }

protected:
    HMODULE module_ = nullptr;
    // Set by the derived constructor. While it is empty, LoadLib loads nothing and returns null.
    char fileName_[260] = {};
    // Reset to 0 by LoadLib and FreeLib. The HidD_ wrappers store GetLastError after each call
    // they make, successful or not, so it means something only after a failed result. The HidP_
    // wrappers leave it alone, as their NTSTATUS carries the reason.
    DWORD lastError_ = 0;
};

class CTvkAldHidIF : public CTvkAldLibBaseIF {
public:
    CTvkAldHidIF();
    ~CTvkAldHidIF() override;

    void FreeLib() override;
    // 1 also when HID.DLL could not be loaded: every function then stays unbound.
    int32_t BindFunctions() override;

    BOOLEAN HidD_GetHidGuid(LPGUID guid);
    BOOLEAN HidD_SetFeature(HANDLE h, PVOID report, ULONG length);
    BOOLEAN HidD_GetFeature(HANDLE h, PVOID report, ULONG length);
    BOOLEAN HidD_GetPreparsedData(HANDLE h, PHIDP_PREPARSED_DATA* data);
    // Releases what HidD_GetPreparsedData handed out; each block obtained there needs one call
    // here, made while the library is still bound.
    BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA data);
    NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps);
    // HidP_GetValueCaps when bound, else HidP_GetSpecificValueCaps for every usage, else not bound.
    NTSTATUS HidP_GetValueCaps(HIDP_REPORT_TYPE type, PHIDP_VALUE_CAPS caps, PUSHORT count,
                               PHIDP_PREPARSED_DATA data);

    // The bound functions, in binding order; the transport calls the others through these.
    struct Functions {
        decltype(&::HidD_GetHidGuid) getHidGuid;
        decltype(&::HidD_GetAttributes) getAttributes;
        decltype(&::HidD_SetFeature) setFeature;
        decltype(&::HidD_GetFeature) getFeature;
        decltype(&::HidD_GetPreparsedData) getPreparsedData;
        decltype(&::HidD_FreePreparsedData) freePreparsedData;
        decltype(&::HidD_GetInputReport) getInputReport;
        decltype(&::HidD_SetOutputReport) setOutputReport;
        decltype(&::HidD_SetNumInputBuffers) setNumInputBuffers;
        decltype(&::HidD_GetNumInputBuffers) getNumInputBuffers;
        decltype(&::HidD_FlushQueue) flushQueue;
        decltype(&::HidD_SetConfiguration) setConfiguration;
        decltype(&::HidD_GetConfiguration) getConfiguration;
        decltype(&::HidD_GetPhysicalDescriptor) getPhysicalDescriptor;
        decltype(&::HidD_GetManufacturerString) getManufacturerString;
        decltype(&::HidD_GetProductString) getProductString;
        decltype(&::HidD_GetIndexedString) getIndexedString;
        decltype(&::HidD_GetSerialNumberString) getSerialNumberString;
        decltype(&::HidD_GetMsGenreDescriptor) getMsGenreDescriptor;
        decltype(&::HidP_GetCaps) getCaps;
        decltype(&::HidP_GetSpecificValueCaps) getSpecificValueCaps;
        decltype(&::HidP_GetValueCaps) getValueCaps;
        decltype(&::HidP_GetLinkCollectionNodes) getLinkCollectionNodes;
    };
    // All null until BindFunctions and again after FreeLib. Code that calls through a field
    // directly has to test it for null first, as the wrappers do.
    Functions fn{};
};

// The order must follow the fields of Functions, because the addresses are copied over as one
// block. Two swapped names would still compile and pass the size checks, but calls would reach the
// wrong function.
inline constexpr const char* kHidFunctionNames[] = {
    "HidD_GetHidGuid",          "HidD_GetAttributes",        "HidD_SetFeature",
    "HidD_GetFeature",          "HidD_GetPreparsedData",     "HidD_FreePreparsedData",
    "HidD_GetInputReport",      "HidD_SetOutputReport",      "HidD_SetNumInputBuffers",
    "HidD_GetNumInputBuffers",  "HidD_FlushQueue",           "HidD_SetConfiguration",
    "HidD_GetConfiguration",    "HidD_GetPhysicalDescriptor", "HidD_GetManufacturerString",
    "HidD_GetProductString",    "HidD_GetIndexedString",     "HidD_GetSerialNumberString",
    "HidD_GetMsGenreDescriptor", "HidP_GetCaps",             "HidP_GetSpecificValueCaps",
    "HidP_GetValueCaps",        "HidP_GetLinkCollectionNodes",
};
static_assert(sizeof(kHidFunctionNames) / sizeof(kHidFunctionNames[0]) == 23);
// The block copy in BindFunctions relies on the struct being exactly 23 pointers with no padding.
static_assert(sizeof(CTvkAldHidIF::Functions) == 23 * sizeof(void*));

} // namespace vkccc
