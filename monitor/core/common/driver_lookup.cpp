#include "driver_lookup.h"

#include "bounded_format.h"
#include "c_printer_handle.h"
#include "c_ref_string.h"
#include "c_setup_script.h"

#include <strsafe.h>
#include <winspool.h>

#include <string>
#include <vector>

namespace {

constexpr int kPathChars = MAX_PATH;
constexpr int kLanguageBytes = 260;
constexpr const WCHAR* kProfileKey = u"Software\\Orvex\\WLN3\\Profile";

bool empty(const WCHAR* text) {
    return !text || !*text;
}

int copyOut(WCHAR* out, int size, const CRefString& value) {
    if (value.IsEmpty() || size <= 0 || value.GetLength() >= size)
        return 0;
    return SUCCEEDED(StringCchCopyW(out, size_t(size), value)) ? 1 : 0;
}

CRefString setupValue(const WCHAR* keyPath, const WCHAR* name, const WCHAR* driver, const WCHAR* printer) {
    return empty(printer) ? GetPrivateRegStringByDriver(driver, keyPath, name)
                          : GetPrivateRegString(printer, keyPath, name);
}

// The profile's name of a module ("PrnDll", "BmpDll") in the model's section.
int moduleFromProfile(WCHAR* out, const WCHAR* key, const WCHAR* driver, const WCHAR* modelId,
                      const WCHAR* printer) {
    if (out)
        out[0] = 0;
    WCHAR profile[kPathChars] = {};
    if (!out || !GetModelProfilePath(profile, kPathChars, driver, modelId, printer) || !profile[0])
        return 0;
    WCHAR name[kPathChars] = {};
    DWORD n = GetPrivateProfileStringW(modelId, key, u"", name, kPathChars, profile);
    // 259 characters fill the buffer: the name may have been cut.
    if (n == 0 || n >= kPathChars - 1)
        return 0;
    WCHAR folder[kPathChars] = {};
    if (!GetInstallPath(folder, driver, modelId, printer))
        return 0;
    if (FAILED(FormatToBuffer(out, kPathChars, u"%s%s", folder, name))) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

std::u16string besideProfile(const WCHAR* library, const WCHAR* profile) {
    std::u16string path(profile ? profile : u"");
    size_t slash = path.rfind(u'\\');
    path = slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
    return path + (library ? library : u"");
}

CRefString resDllOf(const WCHAR* section, const WCHAR* profile) {
    WCHAR name[kPathChars] = {};
    GetPrivateProfileStringW(section, u"ResDll", u"", name, kPathChars, profile);
    return CRefString(name[0] ? name : nullptr);
}

// [Language] read once into 260 bytes and cut into entries (two empty ones when it is missing).
struct LanguageList {
    explicit LanguageList(const WCHAR* profile) {
        int count = 0;
        if (ReadLanguageSection(buffer, kLanguageBytes, &count, profile) < 0 || count == 0) {
            entries.assign(2, LanguageEntry{blank, nullptr, nullptr});
            return;
        }
        entries.resize(size_t(count));
        SplitLanguageEntries(entries.data(), buffer, count);
    }
    WCHAR buffer[kLanguageBytes / 2] = {};
    WCHAR blank[1] = {};
    std::vector<LanguageEntry> entries;
};

int copySection(WCHAR* out, int* size, const WCHAR* name) {
    const int needed = (lstrlenW(name) + 1) * int(sizeof(WCHAR));
    if (*size < needed) {
        *size = needed;
        return -4;
    }
    return SUCCEEDED(StringCbCopyW(out, size_t(*size), name)) ? 0 : -1;
}

} // namespace

int GetDriverSetupString(WCHAR* out, int size, const WCHAR* valueName, const WCHAR* driver,
                         const WCHAR* modelId, const WCHAR* printer) {
    if (!out || size <= 0)
        return 0;
    out[0] = 0;
    if (empty(driver) || empty(modelId) || empty(valueName))
        return 0;
    WCHAR key[kPathChars];
    if (FAILED(FormatToBuffer(key, kPathChars, u"Software\\Orvex\\WLN3\\Driver\\%s", driver)))
        return 0;
    return copyOut(out, size, setupValue(key, valueName, driver, printer));
}

int GetInstallPath(WCHAR* out, const WCHAR* driver, const WCHAR* modelId, const WCHAR* printer) {
    if (!out)
        return 0;
    WCHAR folder[kPathChars] = {};
    out[0] = 0;
    if (!GetDriverSetupString(folder, kPathChars, u"InstallPath", driver, modelId, printer))
        return 0;
    int n = lstrlenW(folder);
    if (n > 0 && folder[n - 1] == u'\\')
        folder[--n] = 0;
    if (n == 0 || !FileExists(folder) || FAILED(AppendToBuffer(folder, kPathChars, u"\\")))
        return 0;
    return SUCCEEDED(StringCchCopyW(out, kPathChars, folder)) ? 1 : 0;
}

int GetModelProfilePath(WCHAR* out, int size, const WCHAR* driver, const WCHAR* modelId,
                        const WCHAR* printer) {
    if (!out || size <= 0)
        return 0;
    out[0] = 0;
    if (empty(driver) || empty(modelId))
        return 0;
    if (GetDriverSetupString(out, size, u"Profile", driver, modelId, printer) && FileExists(out))
        return 1;
    out[0] = 0;
    return copyOut(out, size, setupValue(kProfileKey, modelId, driver, printer));
}

// A program named by its Windows name "X.exe" is installed as X, which is what starting "X.exe" runs.
static bool programExists(const WCHAR* path) {
    if (FileExists(path))
        return true;
    const size_t length = size_t(lstrlenW(path));
    if (length <= 4 || _wcsicmp(path + length - 4, u".exe") != 0)
        return false;
    WCHAR bare[kPathChars];
    return length - 4 < kPathChars && SUCCEEDED(StringCchCopyNW(bare, kPathChars, path, length - 4)) &&
           FileExists(bare);
}

int GetDriverExePath(WCHAR* out, int size, const WCHAR* valueName, const WCHAR* defaultFile,
                     const WCHAR* driver, const WCHAR* modelId, const WCHAR* printer) {
    if (!out || size <= 0)
        return 0;
    if (GetDriverSetupString(out, size, valueName, driver, modelId, printer) && programExists(out))
        return 1;
    out[0] = 0;
    WCHAR folder[kPathChars] = {};
    if (empty(defaultFile) || !GetInstallPath(folder, driver, modelId, printer))
        return 0;
    WCHAR path[kPathChars];
    if (FAILED(FormatToBuffer(path, kPathChars, u"%s%s", folder, defaultFile)) || !programExists(path))
        return 0;
    return copyOut(out, size, CRefString(path));
}

int GetPrnDllPath(WCHAR* out, const WCHAR* driver, const WCHAR* modelId, const WCHAR* printer) {
    return moduleFromProfile(out, u"PrnDll", driver, modelId, printer);
}

int GetBmpDllPath(WCHAR* out, const WCHAR* driver, const WCHAR* modelId, const WCHAR* printer) {
    return moduleFromProfile(out, u"BmpDll", driver, modelId, printer);
}

int GetResDllPath(WCHAR* out, const WCHAR* driver, const WCHAR* modelId, const WCHAR* printer) {
    if (!out)
        return 0;
    out[0] = 0;
    WCHAR profile[kPathChars] = {};
    if (!GetModelProfilePath(profile, kPathChars, driver, modelId, printer) || !profile[0])
        return 0;
    WCHAR name[kPathChars] = {};
    int size = int(sizeof name);
    WCHAR folder[kPathChars] = {};
    if (GetResDllName(name, &size, profile) != 0 || !GetInstallPath(folder, driver, modelId, printer))
        return 0;
    if (FAILED(FormatToBuffer(out, kPathChars, u"%s%s", folder, name))) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

int GetStatusServerPath(WCHAR* out, const WCHAR* driver, const WCHAR* modelId, const WCHAR* printer) {
    if (!out)
        return 0;
    out[0] = 0;
    WCHAR folder[kPathChars] = {};
    if (!GetInstallPath(folder, driver, modelId, printer))
        return 0;
    WCHAR name[kPathChars] = {};
    if (!GetDriverSetupString(name, kPathChars, u"WLNSRV_NAME", driver, modelId, printer))
        StringCchCopyW(name, kPathChars, u"Watchserver.EXE");
    if (FAILED(FormatToBuffer(out, kPathChars, u"%s%s", folder, name))) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

int GetBdApiVersionSetting(const WCHAR* driver, const WCHAR* printer) {
    WCHAR name[kPathChars] = {};
    if (!empty(driver))
        StringCchCopyW(name, kPathChars, driver);
    else if (!GetPrinterDriverName(printer, name))
        return 0;
    if (!name[0])
        return 0;
    WCHAR key[kPathChars];
    if (FAILED(FormatToBuffer(key, kPathChars, u"Software\\Orvex\\WLN3\\Driver\\%s", name)))
        return 0;
    int64_t version = empty(printer) ? GetPrivateRegDwordByDriver(name, key, u"BDAPI_VERSION")
                                     : GetPrivateRegDword(printer, key, u"BDAPI_VERSION");
    return version == -1 ? 0 : int(version);
}

BOOL OpenPrinterForUse(const WCHAR* printer, HANDLE* out) {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    return OpenPrinterW(const_cast<LPWSTR>(printer), out, &defaults);
}

int GetPrinterDriverName(const WCHAR* printer, WCHAR* out) {
    if (!out)
        return 0;
    out[0] = 0;
    CPrinterHandle holder;
    HANDLE handle = nullptr;
    if (empty(printer) || !holder.Open(printer, &handle))
        return 0;
    DWORD needed = 0;
    GetPrinterW(handle, 2, nullptr, 0, &needed);
    if (needed == 0)
        return 0;
    std::vector<BYTE> info(needed);
    if (!GetPrinterW(handle, 2, info.data(), needed, &needed))
        return 0;
    const WCHAR* name = reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pDriverName;
    if (empty(name))
        return 0;
    StringCchCopyNW(out, kPathChars, name, kPathChars - 1);
    return 1;
}

BOOL FileExists(const WCHAR* path) {
    if (empty(path))
        return FALSE;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path, &found);
    if (search == INVALID_HANDLE_VALUE)
        return FALSE;
    FindClose(search);
    return TRUE;
}

// --- Language sections ---

int ReadLanguageSection(WCHAR* buffer, int bytes, int* count, const WCHAR* profile) {
    if (!buffer || bytes < 4 || !count || empty(profile))
        return -1;
    *count = 0;
    DWORD n = GetPrivateProfileSectionW(u"Language", buffer, DWORD(bytes / 2), profile);
    if (n == 0)
        return -1;
    for (DWORD i = 0; i < n; i += DWORD(lstrlenW(buffer + i)) + 1)
        if (buffer[i])
            ++*count;
    return int(n);
}

void SplitLanguageEntries(LanguageEntry* entries, WCHAR* buffer, int count) {
    WCHAR* p = buffer;
    for (int i = 0; i < count; ++i) {
        WCHAR* end = p + lstrlenW(p);
        entries[i] = {p, nullptr, nullptr};
        if (WCHAR* equals = wcschr(p, u'=')) {
            *equals = 0;
            entries[i].primary = equals + 1;
            if (WCHAR* comma = wcschr(entries[i].primary, u',')) {
                *comma = 0;
                entries[i].sub = comma + 1;
                if (WCHAR* more = wcschr(entries[i].sub, u','))
                    *more = 0;
            }
        }
        p = end + 1;
    }
}

WORD HexTextToShort(const WCHAR* text) {
    WORD value = 0;
    for (const WCHAR* p = text; p && *p; ++p) {
        WCHAR c = *p;
        if (c >= u'0' && c <= u'9')
            value = WORD(value * 16 + (c - u'0'));
        else if (c >= u'A' && c <= u'F')
            value = WORD(value * 16 + (c - u'A' + 10));
        else if (c >= u'a' && c <= u'f')
            value = WORD(value * 16 + (c - u'a' + 10));
    }
    return value;
}

const WCHAR* SelectLanguageEntry(const LanguageEntry* entries, LANGID language, int count) {
    if (!entries || count <= 0)
        return u"";
    const WORD primary = language & 0x3FF, sub = language >> 10;
    for (int i = 0; i < count; ++i) {
        WORD p = HexTextToShort(entries[i].primary), s = HexTextToShort(entries[i].sub);
        if (p == primary && (s == sub || s == 0))
            return entries[i].name;
    }
    for (int i = 0; i < count; ++i)
        if (HexTextToShort(entries[i].primary) == 9)
            return entries[i].name;
    return entries[0].name;
}

int FindLanguageSection(WCHAR* out, int* size, const WCHAR* profile, LANGID language) {
    if (!out || !size || empty(profile))
        return -1;
    LanguageList list(profile);
    return copySection(out, size,
                       SelectLanguageEntry(list.entries.data(), language, int(list.entries.size())));
}

BOOL ResDllExistsBeside(const WCHAR* library, const WCHAR* profile) {
    if (empty(library) || empty(profile))
        return FALSE;
    return FileExists(besideProfile(library, profile).c_str());
}

int FindAnyResDllSection(WCHAR* out, int* size, const WCHAR* profile) {
    if (!out || !size || empty(profile))
        return -1;
    LanguageList list(profile);
    for (const LanguageEntry& entry : list.entries)
        if (entry.name && entry.name[0] && ResDllExistsBeside(resDllOf(entry.name, profile), profile))
            return copySection(out, size, entry.name);
    return copySection(out, size, u"");
}

WORD GetFileLanguage(const WCHAR* path) {
    DWORD handle = 0;
    DWORD bytes = GetFileVersionInfoSizeW(path, &handle);
    if (bytes == 0)
        return 1033;
    std::vector<BYTE> block(bytes);
    void* value = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(path, 0, bytes, block.data()) ||
        !VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length) || length < 2)
        return 1033;
    return *static_cast<const WORD*>(value);
}

int GetLanguageSection(WCHAR* out, int* size, const WCHAR* profile) {
    if (!out || !size || *size <= 0 || empty(profile))
        return -1;
    const int given = *size;
    const LANGID user = GetUserDefaultLangID();
    int r = FindLanguageSection(out, size, profile, user);
    if (r != 0)
        return r;
    CRefString library = resDllOf(out, profile);
    if (!library.IsEmpty() &&
        (GetFileLanguage(besideProfile(library, profile).c_str()) & 0x3FF) == (user & 0x3FF) &&
        ResDllExistsBeside(library, profile))
        return int(library.GetLength());

    *size = given;
    r = FindLanguageSection(out, size, profile, 0x409);
    if (r != 0)
        return r;
    library = resDllOf(out, profile);
    if (ResDllExistsBeside(library, profile))
        return int(library.GetLength());

    *size = given;
    r = FindAnyResDllSection(out, size, profile);
    if (r != 0)
        return r;
    return int(resDllOf(out, profile).GetLength());
}

int GetResDllName(WCHAR* out, int* size, const WCHAR* profile) {
    if (!out || !size || *size < 2)
        return -1;
    WCHAR section[kLanguageBytes / 2] = {};
    int sectionSize = int(sizeof section);
    if (GetLanguageSection(section, &sectionSize, profile) < 0 || !section[0])
        return -1;
    DWORD n = GetPrivateProfileStringW(section, u"ResDll", u"", out, DWORD(*size / 2), profile);
    return n > 0 ? 0 : -1;
}

int GetLanguageString(const WCHAR* key, WCHAR* out, int* size, const WCHAR* profile) {
    if (!key || !out || !size || *size < 2)
        return -1;
    WCHAR section[kLanguageBytes / 2] = {};
    int sectionSize = int(sizeof section);
    if (GetLanguageSection(section, &sectionSize, profile) < 0 || !section[0])
        return -1;
    DWORD n = GetPrivateProfileStringW(section, key, u"", out, DWORD(*size / 2), profile);
    return n > 0 ? 0 : -1;
}
