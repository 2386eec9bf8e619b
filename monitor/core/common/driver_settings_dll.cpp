/*
 * Loads the driver's settings library for one printer, resolves its entry points by name, and
 * releases what is held on destruction. The constructor loads and binds in one step, and m_bound
 * becomes 1 only when every name was found. The help file lookup needs no loaded library: it goes
 * through the profile and the printer's data file, then falls back to the spooler's driver
 * information.
 */
#include "driver_settings_dll.h"

#include "driver_lookup.h"
#include "printer_model_info.h"

#include <winspool.h>

#include <vector>

// Must keep the order of the Entry enum, because BindFunctions stores the address of name i in
// m_entries[i] and callers index by enum value: Close_ is 11, so "OXDM_Close" stands twelfth.
const char* const CDriverSettingsDll::kEntryNames[kEntryCount] = {
    "OXDM_OpenW",  "OXDM_GetDriverInfo", "OXDM_GetCommandLevel", "OXDM_GetRange",
    "OXDM_GetData", "OXDM_SetData",      "OXDM_CreateDC",        "OXDM_ResetDC",
    "OXDM_DeleteDC", "OXDM_GetDevMode",  "OXDM_UpdateDevMode",   "OXDM_Close"};

namespace {

constexpr const WCHAR* kLibrary = u"oxset64.dll";
constexpr const WCHAR* kModuleMap = u"User Mode Printer Driver Information";

const WCHAR* orEmpty(const WCHAR* text) {
    return text ? text : u"";
}

// The help file of the printer's driver, or an empty text.
CRefString driverHelpFile(const WCHAR* printer) {
    CRefString result;
    HANDLE handle = nullptr;
    if (!printer || !*printer || !OpenPrinterForUse(printer, &handle))
        return result;
    DWORD needed = 0;
    // This call has no buffer and only reports the bytes needed; the second one fills info.
    // pHelpFile points into that buffer, so it is read before info goes away.
    GetPrinterDriverW(handle, nullptr, 3, nullptr, 0, &needed);
    std::vector<BYTE> info(needed);
    if (needed && GetPrinterDriverW(handle, nullptr, 3, info.data(), needed, &needed)) {
        const auto* driver = reinterpret_cast<const DRIVER_INFO_3W*>(info.data());
        result = orEmpty(driver->pHelpFile);
    }
    ClosePrinter(handle);
    return result;
}

} // namespace

CDriverSettingsDll::CDriverSettingsDll(const WCHAR* driver, const WCHAR* modelId, const WCHAR* printer,
                                       const WCHAR* port)
    : m_driver(orEmpty(driver)), m_modelId(orEmpty(modelId)), m_printer(orEmpty(printer)), m_port(orEmpty(port)) {
    WCHAR folder[MAX_PATH] = {};
    CRefString path;
    // Without an install folder the bare name: the system's search order never looks in the current
    // folder, so no stray file there is picked up.
    if (GetInstallPath(folder, driver, modelId, printer))
        path = CRefString(folder) + kLibrary;
    else
        path = kLibrary;
    m_module = LoadLibraryW(path);
    if (m_module && BindFunctions())
        m_bound = 1;
}

CDriverSettingsDll::~CDriverSettingsDll() {
    // The order matters: deleting the device context needs the open handle, and both calls run
    // code inside the module, so FreeLibrary comes last.
    if (m_dc) {
        if (m_entries[DeleteDC] && m_handle)
            reinterpret_cast<DeleteDcFn>(m_entries[DeleteDC])(m_handle, m_dc);
        m_dc = nullptr;
    }
    if (m_handle)
        Close();
    if (m_module)
        FreeLibrary(m_module);
    m_module = nullptr;
}

int CDriverSettingsDll::BindFunctions() {
    for (int i = 0; i < kEntryCount; ++i) {
        m_entries[i] = GetProcAddress(m_module, kEntryNames[i]);
        // Stops at the first missing name and leaves the later entries null, which is why Close
        // and the destructor test their own entry before calling it.
        if (!m_entries[i])
            return 0;
    }
    return 1;
}

int CDriverSettingsDll::Close() {
    if (!m_entries[Close_])
        return 0;
    if (!m_handle)
        return 1;
    const int result = reinterpret_cast<CloseFn>(m_entries[Close_])(m_handle);
    // Cleared whatever the library answered, so a second Close returns 1 without calling it again.
    m_handle = 0;
    return result;
}

CRefString CDriverSettingsDll::GetHelpFilePath(const WCHAR* profile) const {
    if (profile) {
        WCHAR key[260] = {};
        int size = int(sizeof key);
        // The profile gives a key, not a path; the data file's module map section turns that key
        // into the file name.
        if (GetLanguageString(u"VifHelpFile", key, &size, profile) >= 0 && key[0]) {
            const CPrinterModelInfo model(m_printer);
            const CRefString dataFile = model.GetDataFile();
            WCHAR file[MAX_PATH] = {};
            if (!dataFile.IsEmpty())
                GetPrivateProfileStringW(kModuleMap, key, u"", file, MAX_PATH, dataFile);
            if (file[0]) {
                WCHAR folder[MAX_PATH] = {};
                // Without an install folder the result is the bare file name.
                if (!GetInstallPath(folder, m_driver, m_modelId, m_printer))
                    folder[0] = 0;
                return CRefString(folder) + file;
            }
        }
    }
    return driverHelpFile(m_printer);
}
