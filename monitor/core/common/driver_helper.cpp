#include "driver_helper.h"

#include "c_setup_script.h"
#include "driver_lookup.h"
#include "system_helpers.h"

#include <winspool.h>

#include <vector>

namespace {

typedef LONG (*OpenKeyFn)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY);
typedef LONG (*QueryValueFn)(HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
typedef LONG (*CloseKeyFn)(HKEY);

// The ordinals of the two sets, in binding order. A set is bound whole or not at all.
constexpr WORD kSetA[] = {2, 4, 6, 9, 11, 13, 15, 17, 19};
constexpr WORD kSetB[] = {1, 3, 5, 8, 10, 12, 14, 16, 18, 7, 20};
constexpr size_t kOpenKey = 1;    // ordinal 4 in set A
constexpr size_t kQueryValue = 4; // ordinal 11 in set A
constexpr size_t kCloseKey = 9;   // ordinal 7 in set B

#ifdef VKR_BUILD32
constexpr const WCHAR* kHelperKey = u"OXAUDF01";
#else
constexpr const WCHAR* kHelperKey = u"OXAUDF0164";
#endif

struct HelperState {
    HMODULE module = nullptr;
    BOOL inUse = FALSE;
    CRefString path;
    BOOL loaded = FALSE;
    FARPROC setA[std::size(kSetA)] = {};
    FARPROC setB[std::size(kSetB)] = {};
    ~HelperState() {
        if (module)
            FreeLibrary(module);
    }
};

HelperState& state() {
    static HelperState s;
    return s;
}

template <size_t N> bool bind(HMODULE module, const WORD (&ordinals)[N], FARPROC (&set)[N]) {
    for (size_t i = 0; i < N; ++i) {
        set[i] = module ? GetProcAddress(module, MAKEINTRESOURCEA(ordinals[i])) : nullptr;
        if (!set[i]) {
            for (FARPROC& f : set)
                f = nullptr;
            return false;
        }
    }
    return true;
}

CRefString helperPath(const CRefString& folder, const CRefString& dataFile) {
    WCHAR name[64] = {};
    if (!dataFile.IsEmpty())
        GetPrivateProfileStringW(u"User Mode Printer Driver Information", kHelperKey, u"", name, 64,
                                 dataFile);
    CRefString file(name[0] ? name : u"Drvaid.DLL");
    return folder.IsEmpty() ? file : folder + u"\\" + file;
}

CRefString folderOf(const WCHAR* driverPath) {
    CRefString path(driverPath && *driverPath ? driverPath : nullptr);
    int64_t slash = path.ReverseFindBackslash();
    return slash < 0 ? CRefString() : path.Left(uint64_t(slash));
}

CRefString dataFileIn(const CRefString& folder, const WCHAR* dataFile) {
    CRefString file(dataFile && *dataFile ? dataFile : nullptr);
    if (file.IsEmpty() || file.ReverseFindBackslash() >= 0 || folder.IsEmpty())
        return file;
    return folder + u"\\" + file;
}

} // namespace

CRefString GetHelperModulePath(const WCHAR* printer) {
    CRefString folder, dataFile;
    HANDLE handle = nullptr;
    if (printer && *printer && OpenPrinterForUse(printer, &handle)) {
        DWORD needed = 0;
        // Level 2 holds the files read here, without the driver's list of dependent files.
        GetPrinterDriverW(handle, nullptr, 2, nullptr, 0, &needed);
        std::vector<BYTE> info(needed);
        if (needed && GetPrinterDriverW(handle, nullptr, 2, info.data(), needed, &needed)) {
            auto* driver = reinterpret_cast<DRIVER_INFO_2W*>(info.data());
            folder = folderOf(driver->pDriverPath);
            dataFile = dataFileIn(folder, driver->pDataFile);
        }
        ClosePrinter(handle);
    }
    return helperPath(folder, dataFile);
}

CRefString GetHelperModulePathByDriver(const WCHAR* driver) {
    CRefString folder, dataFile;
    DWORD count = 0;
    const std::vector<BYTE> buffer = driver ? InstalledDrivers(count) : std::vector<BYTE>();
    if (count) {
        auto* drivers = reinterpret_cast<const DRIVER_INFO_2W*>(buffer.data());
        for (DWORD i = 0; i < count; ++i)
            if (drivers[i].pName && lstrcmpiW(drivers[i].pName, driver) == 0) {
                folder = folderOf(drivers[i].pDriverPath);
                dataFile = dataFileIn(folder, drivers[i].pDataFile);
                break;
            }
    }
    return helperPath(folder, dataFile);
}

int OpenDriverHelper(int kind, const WCHAR* name) {
    HelperState& s = state();
    if (s.inUse)
        return 1;
    OSVERSIONINFOW os{};
    os.dwOSVersionInfoSize = sizeof os;
    if (!GetVersionExW(&os) || os.dwPlatformId != VER_PLATFORM_WIN32_NT || os.dwMajorVersion < 5)
        return 0;
    if ((kind != 1 && kind != 2) || !name)
        return -1;
    if (!s.module) {
        CRefString path = kind == 1 ? GetHelperModulePath(name) : GetHelperModulePathByDriver(name);
        if (FileExists(path)) {
            s.path = path;
            s.module = LoadLibraryW(path);
            s.loaded = s.module != nullptr;
        }
    }
    if (!s.module) {
        bind(nullptr, kSetA, s.setA);
        return -1;
    }
    bind(s.module, kSetA, s.setA);
    bind(s.module, kSetB, s.setB);
    s.inUse = TRUE;
    return 1;
}

void CloseDriverHelper() {
    HelperState& s = state();
    if (!s.inUse)
        return;
    bind(nullptr, kSetB, s.setB);
    bind(nullptr, kSetA, s.setA);
    if (s.module)
        FreeLibrary(s.module);
    s.module = nullptr;
    s.loaded = FALSE;
    s.path.Empty();
    s.inUse = FALSE;
}

BOOL IsDriverHelperOpen() {
    return state().inUse;
}

BOOL IsHelperSetABound() {
    return state().setA[0] != nullptr;
}

BOOL IsHelperSetBBound() {
    return state().setB[0] != nullptr;
}

HMODULE GetDriverHelperModule() {
    return state().module;
}

LONG HelperRegOpenKey(HKEY, const WCHAR* path, DWORD, REGSAM access, HKEY* key) {
    auto open = reinterpret_cast<OpenKeyFn>(state().setA[kOpenKey]);
    if (!open)
        return 12;
    // The helper gets a copy of its own: it may keep or change what it is handed.
    WCHAR* copy = StrDup(path);
    LONG result = open(HKEY_LOCAL_MACHINE, copy ? copy : u"", 0, access, key);
    HeapFreeBlock(copy);
    return result;
}

LONG HelperRegQueryValue(HKEY key, const WCHAR* name, DWORD*, DWORD*, BYTE* data, DWORD* size) {
    auto query = reinterpret_cast<QueryValueFn>(state().setA[kQueryValue]);
    if (!query)
        return 12;
    return query(key, name, nullptr, nullptr, data, size);
}

CHelperRegistryKey::CHelperRegistryKey(const WCHAR* path, REGSAM access) {
    m_access = access ? access : kOpenAccess;
    LONG result = IsDriverHelperOpen() ? HelperRegOpenKey(HKEY_LOCAL_MACHINE, path, 0, m_access, &m_key)
                                       : RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, m_access, &m_key);
    m_open = result == ERROR_SUCCESS;
    if (!m_open)
        m_key = nullptr;
}

CHelperRegistryKey::~CHelperRegistryKey() {
    Close();
}

void CHelperRegistryKey::Close() {
    if (m_key) {
        if (IsDriverHelperOpen()) {
            if (auto close = reinterpret_cast<CloseKeyFn>(state().setB[kCloseKey]))
                close(m_key);
            else
                RegCloseKey(m_key);
        } else {
            RegCloseKey(m_key);
        }
    }
    m_key = nullptr;
    m_open = FALSE;
}

CRefString CHelperRegistryKey::QueryString(const WCHAR* name, const WCHAR* defaultText,
                                           DWORD byteSize) const {
    if (!IsDriverHelperOpen())
        return CRegistryKey::QueryString(name, defaultText, byteSize);
    CRefString result;
    result = defaultText;
    if (!m_open)
        return result;
    if (byteSize == 0 &&
        (HelperRegQueryValue(m_key, name, nullptr, nullptr, nullptr, &byteSize) != 0 || byteSize == 0))
        return result;
    std::vector<BYTE> buffer(size_t(byteSize) + 2, 0);
    DWORD size = byteSize;
    if (HelperRegQueryValue(m_key, name, nullptr, nullptr, buffer.data(), &size) == 0)
        result = reinterpret_cast<const WCHAR*>(buffer.data());
    return result;
}

DWORD CHelperRegistryKey::QueryDword(const WCHAR* name, DWORD defaultValue) const {
    if (!IsDriverHelperOpen())
        return m_open ? CRegistryKey::QueryDword(name, defaultValue) : defaultValue;
    if (!m_open)
        return defaultValue;
    DWORD value = 0, size = sizeof value;
    if (HelperRegQueryValue(m_key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != 0)
        return defaultValue;
    return value;
}
