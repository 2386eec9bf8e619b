// Registry values, spooler printer data and module-map paths of the settings object: thin forwarders
// where the value id, size and default are all there is, and the region, support key and printer keys.
#include "c_data.h"

#include "config/safe_string.h"
#include "entry/debug_hook.h"

#include <winspool.h>

#include <cstring>
#include <vector>

namespace {

constexpr DWORD kBothViews = 4;

// A value of the registry table: its id and the size the read passes.
struct RegValue {
    int id;
    DWORD size;
};
constexpr RegValue kHjfkOption{104, 4}, kTempFilePath{114, 0}, kMessageDialog{120, 4}, kPlatenInfo{121, 2},
    kSilent{127, 4}, kIwfInfo{146, 8}, kHtInfo{147, 8}, kRtInfo{150, 4}, kDialogPosition{184, 16},
    kUtilityButton{192, 4}, kRearFan{193, 4}, kDuplexInfo{265, 4};

// The module-map forwarders: (operation, key), each answering the full path of its module.
#define VKR_DATA_MODULE_KEYS(X)                                                                              \
    X(GetCommandModuleName, 12)                                                                              \
    X(GetMwModuleName, 13)                                                                                   \
    X(GetHalftoneModuleName, 14)                                                                             \
    X(GetOutputResourceName, 0)                                                                              \
    X(GetWatermarkDialogModule, 16)                                                                          \
    X(GetInkDisplayModule, 17)                                                                               \
    X(GetPreviewHostPath, 18)                                                                                \
    X(GetUtilityExePath, 50)

struct RegionCode {
    const char16_t* text;
    int code;
};
constexpr RegionCode kRegions[] = {{u"A", 1}, {u"W", 2}, {u"J", 3}, {u"P", 4}, {u"L", 5}};

bool isPrintableFirst(WCHAR c) {
    return c >= u' ' && c <= u'~';
}

} // namespace

// ---- Module map and folders ---------------------------------------------------------------------------

int CData::GetDriverIniString(const WCHAR* section, const WCHAR* key, WCHAR* out, DWORD size,
                              const WCHAR* fallback, const WCHAR* file) {
    WCHAR dataFile[260] = {};
    if (file == nullptr && GetDataFilePath(dataFile, 260))
        file = dataFile;
    return static_cast<int>(GetPrivateProfileStringW(
        section, key, fallback != nullptr ? fallback : u"ERROR_DEFAULT", out, size, file));
}

int CData::GetDriverIniInt(const WCHAR* section, const WCHAR* key, int fallback, const WCHAR* file) {
    WCHAR dataFile[260] = {};
    if (file == nullptr && GetDataFilePath(dataFile, 260))
        file = dataFile;
    return static_cast<int>(GetPrivateProfileIntW(section, key, fallback, file));
}

int CData::GetUiModuleName(WCHAR* out, DWORD size, int full) {
    return Flnx().GetUiModuleName(out, size, full);
}
int CData::GetOutputModuleName(WCHAR* out, DWORD size) {
    return Flnx().GetOutputModuleName(out, size);
}
int CData::GetUtilityModuleName(WCHAR* out, DWORD size) {
    return Flnx().GetUtilityModuleName(out, size);
}
void CData::GetSystemFolder(WCHAR* out, DWORD size) {
    Flnx().GetSystemFolder(out, size);
}
void CData::GetWindowsFolder(WCHAR* out, DWORD size) {
    Flnx().GetWindowsFolder(out, size);
}
int CData::GetPreviewModuleName(WCHAR* out, DWORD size) {
    return Flnx().GetPreviewModuleName(out, size);
}
int CData::GetCommonPrinterUtilityPath(WCHAR* out, DWORD size) {
    return Flnx().GetCommonPrinterUtilityPath(out, size);
}

#define VKR_DATA_DEFINE_MODULE_KEY(Name, key)                                                                \
    int CData::Name(WCHAR* out, DWORD size) {                                                                \
        return Flnx().GetModuleName(printer_, out, size, key);                                               \
    }
VKR_DATA_MODULE_KEYS(VKR_DATA_DEFINE_MODULE_KEY)
#undef VKR_DATA_DEFINE_MODULE_KEY

int CData::GetOutputResourceNumber(int* out) {
    WCHAR path[260] = {};
    if (out == nullptr || !Flnx().GetModuleName(printer_, path, 260, 15))
        return 0;
    const WCHAR* name = path;
    for (const WCHAR* p = path; *p != 0; ++p)
        if (*p == u'\\' || *p == u'/')
            name = p + 1;
    int value = 0;
    for (; *name >= u'0' && *name <= u'9'; ++name)
        value = value * 10 + (*name - u'0');
    *out = value;
    return 1;
}

int CData::ReadModuleKeyPath(WORD key, WCHAR* out, DWORD size, int full) {
    WCHAR dataFile[260] = {};
    if (!GetDataFilePath(dataFile, 260) || !ReadModuleMapKey(key, out, size, dataFile))
        return 0;
    return MakePathInDriverFolder(out, size, dataFile, full);
}

int CData::CreateCommonDataFolder(WCHAR* out, DWORD size) {
    return Flnx().CreateCommonDataFolder(m_pDevMode->pvModelName, out, size);
}

// ---- Per-printer switches -----------------------------------------------------------------------------

namespace {
template <typename T> bool readValue(CReg& reg, const RegValue& v, T* out) {
    DWORD size = v.size;
    return reg.GetById(v.id, out, &size, 0) == ERROR_SUCCESS;
}
bool writeValue(CReg& reg, const RegValue& v, const void* data) {
    return reg.SetById(v.id, data, v.size, kBothViews) == ERROR_SUCCESS;
}
} // namespace

int CData::GetSilentFlagA() {
    DWORD value = 0;
    if (readValue(Reg(), kSilent, &value))
        return static_cast<int>(value);
    return TestHeaderFlagsA(0x2000000) ? 1 : 0;
}
int CData::GetSilentFlagB() {
    DWORD value = 0;
    if (readValue(Reg(), kSilent, &value))
        return static_cast<int>(value);
    return TestHeaderFlagsD(0x400) ? 1 : 0;
}
int CData::SetSilentFlag(DWORD value) {
    return writeValue(Reg(), kSilent, &value) ? 1 : 0;
}
int CData::ResetSilentFlagA() {
    return SetSilentFlag(TestHeaderFlagsA(0x2000000) ? 1 : 0);
}
int CData::ResetSilentFlagB() {
    return SetSilentFlag(TestHeaderFlagsD(0x400) ? 1 : 0);
}

int CData::IsDuplexInfoOne() {
    DWORD value = 0;
    return readValue(Reg(), kDuplexInfo, &value) && value == 1 ? 1 : 0;
}

namespace {
// A switch value mirrored in an option bit; a missing value is created as 0.
int loadSwitch(CReg& reg, const RegValue& v, uint32_t& flags, uint32_t bit) {
    DWORD value = 0;
    int result = 1;
    if (!readValue(reg, v, &value)) {
        value = 0;
        writeValue(reg, v, &value);
        result = 0;
    }
    flags = value != 0 ? (flags | bit) : (flags & ~bit);
    return result;
}
} // namespace

int CData::LoadPrinterUtilityButtonEnable() {
    return loadSwitch(Reg(), kUtilityButton, m_pDevMode->pvOptionFlags, 0x40000);
}
int CData::SavePrinterUtilityButtonEnable() {
    const DWORD value = (m_pDevMode->pvOptionFlags & 0x40000) ? 1 : 0;
    return writeValue(Reg(), kUtilityButton, &value) ? 1 : 0;
}
int CData::LoadRearFanTypeEnable() {
    return loadSwitch(Reg(), kRearFan, m_pDevMode->pvOptionFlags, 0x100000);
}
int CData::SaveRearFanTypeEnable() {
    const DWORD value = (m_pDevMode->pvOptionFlags & 0x100000) ? 1 : 0;
    return writeValue(Reg(), kRearFan, &value) ? 1 : 0;
}

int CData::IsHjfkOptionOne() {
    DWORD value = 0;
    return readValue(Reg(), kHjfkOption, &value) && value == 1 ? 1 : 0;
}
int CData::SetHjfkOption(DWORD value) {
    return writeValue(Reg(), kHjfkOption, &value) ? 1 : 0;
}

namespace {
// A value read into `out`, which is 0 when the read fails.
template <typename T> int readOrZero(CReg& reg, const RegValue& v, T* out) {
    if (out == nullptr)
        return 0;
    T value = 0;
    const bool read = readValue(reg, v, &value);
    *out = read ? value : 0;
    return read ? 1 : 0;
}
} // namespace

int CData::GetPlatenInfo(WORD* out) {
    return readOrZero(Reg(), kPlatenInfo, out);
}
int CData::SetPlatenInfo(WORD value) {
    return writeValue(Reg(), kPlatenInfo, &value) ? 1 : 0;
}
int CData::GetMessageDialogFlag(DWORD* out) {
    return readOrZero(Reg(), kMessageDialog, out);
}
int CData::SetMessageDialogFlag(DWORD value) {
    return writeValue(Reg(), kMessageDialog, &value) ? 1 : 0;
}

int CData::GetDialogPosition(void* out16) {
    if (out16 == nullptr)
        return 0;
    BYTE value[16] = {};
    const bool read = readValue(Reg(), kDialogPosition, value);
    std::memcpy(out16, value, sizeof value);
    return read ? 1 : 0;
}
int CData::SetDialogPosition(const void* in16) {
    return in16 != nullptr && writeValue(Reg(), kDialogPosition, in16) ? 1 : 0;
}

DWORD CData::GetRtInfo() {
    if (!TestHeaderFlagsB(0x4000))
        return 0;
    DWORD value = 0;
    return readValue(Reg(), kRtInfo, &value) ? value : 0;
}
int CData::SetRtInfo(DWORD value) {
    if (!TestHeaderFlagsB(0x4000))
        return 0;
    writeValue(Reg(), kRtInfo, &value);
    return 1;
}

namespace {
// Values 146 and 147: present only with the model's ink flag; the default's first byte is the model's
// count n, and for 146 the n bytes after it are 0x32.
int getInkOption(CReg& reg, CCfgDat& model, const RegValue& v, DWORD inkFlag, bool fill, BYTE* out8) {
    if (out8 == nullptr || !model.TestInkFlags(inkFlag))
        return 0;
    BYTE value[8] = {};
    if (readValue(reg, v, value)) {
        std::memcpy(out8, value, sizeof value);
        return 1;
    }
    int n = 0;
    if (v.id == kIwfInfo.id)
        model.GetDataHeaderByte129(&n);
    else
        model.GetDataHeaderByte130(&n);
    std::memset(out8, 0, 8);
    out8[0] = static_cast<BYTE>(n);
    if (fill)
        for (int i = 1; i <= n && i < 8; ++i)
            out8[i] = 0x32;
    return 0;
}
int setInkOption(CReg& reg, CCfgDat& model, const RegValue& v, DWORD inkFlag, const BYTE* in8) {
    if (in8 == nullptr || !model.TestInkFlags(inkFlag))
        return 0;
    writeValue(reg, v, in8);
    return 1;
}
} // namespace

int CData::GetIwfInfo(BYTE* out8) {
    return getInkOption(Reg(), *this, kIwfInfo, 0x1, true, out8);
}
int CData::SetIwfInfo(const BYTE* in8) {
    return setInkOption(Reg(), *this, kIwfInfo, 0x1, in8);
}
int CData::GetHtInfo(BYTE* out8) {
    return getInkOption(Reg(), *this, kHtInfo, 0x2, false, out8);
}
int CData::SetHtInfo(const BYTE* in8) {
    return setInkOption(Reg(), *this, kHtInfo, 0x2, in8);
}

// A missing value becomes the Windows folder, written back so the next read finds it.
int CData::GetUserTempFilePath(WCHAR* out, DWORD size) {
    if (out == nullptr || size == 0)
        return 1;
    WCHAR folder[260] = {};
    DWORD bytes = sizeof folder - sizeof(WCHAR);
    if (Reg().GetById(kTempFilePath.id, folder, &bytes, 0) == ERROR_SUCCESS && folder[0] != 0) {
        SafeStrCopyW(out, size, folder);
        return 1;
    }
    out[0] = 0;
    GetWindowsDirectoryW(out, size);
    const DWORD length = static_cast<DWORD>(SafeStrLenW(out, size));
    Reg().SetById(kTempFilePath.id, out, (length + 1) * sizeof(WCHAR), kBothViews);
    return 1;
}

int CData::GetNativeValue(int id, void* data, DWORD* size, DWORD view) {
    return Reg().GetNative(nullptr, nullptr, id, data, size, view) == ERROR_SUCCESS ? 1 : 0;
}

int CData::ReadRegistryString(const WCHAR* keyPath, const WCHAR* valueName, WCHAR* out, DWORD count,
                              DWORD view) {
    WCHAR value[130] = {};
    DWORD bytes = 260;
    if (Reg().GetNative(keyPath, valueName, 100, value, &bytes, view) != ERROR_SUCCESS || value[0] == 0)
        return 0;
    if (out != nullptr)
        SafeStrCopyW(out, count, value);
    return 1;
}

// ---- Region and the maker's support keys ---------------------------------------------------------------

int CData::GetRegion() {
    WCHAR text[32] = {};
    GetDriverIniString(u"Region Setting", u"Region", text, 32, u"", nullptr);
    if (text[0] == 0)
        return 0;
    for (const RegionCode& r : kRegions)
        if (SafeStrEqualW(text, r.text, 32))
            return r.code;
    return 0;
}
int CData::IsRegionGroupA() {
    const int code = GetRegion();
    return code == 2 || code == 3 || code == 4 ? 1 : 0;
}
int CData::IsRegionGroupB() {
    const int code = GetRegion();
    return code == 1 || code == 5 ? 1 : 0;
}

namespace {
// The maker key of the model with a suffix; the debug hook hears of a cut path.
void makerKey(const WCHAR* model, const WCHAR* suffix, WCHAR* out) {
    SafeStrCopyW(out, 260, u"SOFTWARE\\Orvex\\");
    if (SafeStrCatW(out, 260, model) < 0 || SafeStrCatW(out, 260, suffix) < 0)
        DebugHook();
}
} // namespace

int CData::ReadMakerKeyValue(const WCHAR* suffix, const WCHAR* valueName, WCHAR* out, DWORD count,
                             DWORD view) {
    WCHAR key[260];
    makerKey(m_pDevMode->pvModelName, suffix, key);
    WCHAR value[130] = {};
    DWORD bytes = 260;
    if (Reg().GetByTable(key, valueName, 100, value, &bytes, view) != ERROR_SUCCESS || value[0] == 0)
        return 0;
    if (out != nullptr)
        SafeStrCopyW(out, count, value);
    return 1;
}

int CData::ReadMakerKeyValueNative(const WCHAR* suffix, const WCHAR* valueName, WCHAR* out, DWORD count,
                                   DWORD view) {
    WCHAR key[260];
    makerKey(m_pDevMode->pvModelName, suffix, key);
    return ReadRegistryString(key, valueName, out, count, view);
}

namespace {
// The region subkey of a maker key holding a non-empty value: "E" at once (1), else the one with the
// smallest printable first character (2); 0 when none.
int regionSubkey(CData& data, CReg& reg, const WCHAR* key, const WCHAR* valueName, DWORD view,
                 WCHAR* chosen) {
    chosen[0] = 0;
    HKEY handle = reg.OpenKey(key, 100, view);
    if (handle == nullptr)
        return 0;
    int kind = 0;
    for (DWORD i = 0;; ++i) {
        WCHAR name[65] = {};
        DWORD nameSize = 65;
        if (!reg.EnumSubKey(handle, i, name, &nameSize, nullptr, nullptr, nullptr))
            break;
        WCHAR path[260];
        SafeStrCopyW(path, 260, key);
        if (SafeStrCatW(path, 260, u"\\") < 0 || SafeStrCatW(path, 260, name) < 0)
            DebugHook();
        if (!data.ReadRegistryString(path, valueName, nullptr, 0, view))
            continue;
        if (name[0] == u'E' && name[1] == 0) {
            SafeStrCopyW(chosen, 65, name);
            kind = 1;
            break;
        }
        if (isPrintableFirst(name[0]) && (kind == 0 || name[0] < chosen[0])) {
            SafeStrCopyW(chosen, 65, name);
            kind = 2;
        }
    }
    reg.CloseKey(handle);
    return kind;
}
} // namespace

int CData::GetSupportKeyFile(WCHAR* out, DWORD count, DWORD view) {
    DWORD size = count;
    if (out != nullptr && Reg().GetKeyFileEntry(GetRegion(), out, &size) == ERROR_SUCCESS)
        return 1;
    struct Lookup {
        const char16_t* suffix;
        const char16_t* value;
        int result;
    };
    static constexpr Lookup kLookups[] = {{u" PSOLVER", u"KeyFile", 1}, {u" TS_URL", u"TSupportURL", 2}};
    for (const Lookup& l : kLookups) {
        WCHAR key[260], region[65];
        makerKey(m_pDevMode->pvModelName, l.suffix, key);
        if (regionSubkey(*this, Reg(), key, l.value, view, region) == 0)
            continue;
        if (SafeStrCatW(key, 260, u"\\") < 0 || SafeStrCatW(key, 260, region) < 0)
            DebugHook();
        if (ReadRegistryString(key, l.value, out, count, view))
            return l.result;
    }
    return 0;
}

// ---- Printer keys, printer data and names --------------------------------------------------------------

namespace {
void printerKeyName(const WCHAR* printer, WCHAR* out) {
    SafeStrCopyW(out, 260, printer);
    for (WCHAR* p = out; *p != 0; ++p)
        if (*p == u'\\')
            *p = u',';
}
} // namespace

int CData::CreatePrinterKey(const WCHAR* keyPath, DWORD viewSelector) {
    WCHAR name[260];
    printerKeyName(printerName_, name);
    return Reg().CreateKeyForViews(keyPath, name, viewSelector);
}

int CData::EnsurePrinterKey(DWORD viewFlags) {
    WCHAR name[260];
    printerKeyName(printerName_, name);
    BYTE value[520] = {};
    DWORD bytes = sizeof value;
    if (Reg().GetById(3, value, &bytes, viewFlags) == ERROR_SUCCESS)
        return 1;
    return Reg().CreateKeyForViews(u"SOFTWARE\\Orvex\\PRINTER\\", name, kBothViews);
}

DWORD CData::GetPrinterData(HANDLE printer, const WCHAR* valueName, DWORD* type, BYTE* data, DWORD size,
                            DWORD* needed) {
    if (valueName == nullptr || type == nullptr || data == nullptr || needed == nullptr)
        return ERROR_FILE_NOT_FOUND;
    return GetPrinterDataW(printer, const_cast<WCHAR*>(valueName), type, data, size, needed);
}

DWORD CData::SetPrinterData(HANDLE printer, const WCHAR* valueName, DWORD type, const BYTE* data,
                            DWORD size) {
    if (type == REG_SZ && (valueName == nullptr || data == nullptr))
        return ERROR_FILE_NOT_FOUND;
    return SetPrinterDataW(printer, const_cast<WCHAR*>(valueName), type, const_cast<BYTE*>(data), size);
}

int CData::GetPrinterAndDriverName(WCHAR* printerName, DWORD printerSize, WCHAR* driverName,
                                   DWORD driverSize) {
    DWORD needed = 0;
    GetPrinterW(printer_, 2, nullptr, 0, &needed);
    if (needed == 0)
        return 0;
    std::vector<BYTE> block(needed, 0);
    if (!GetPrinterW(printer_, 2, block.data(), needed, &needed))
        return 0;
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(block.data());
    if (printerName != nullptr)
        SafeStrCopyW(printerName, printerSize, info->pPrinterName != nullptr ? info->pPrinterName : u"");
    if (driverName != nullptr)
        SafeStrCopyW(driverName, driverSize, info->pDriverName != nullptr ? info->pDriverName : u"");
    return 1;
}

int CData::SaveUserData() {
    return Save(1);
}

void CData::ResetAllToDefaults() {
    ResetToDefaultsKeepingOptions(0);
}
