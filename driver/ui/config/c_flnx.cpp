/*
 * Finds the driver's companion files for one printer: modules, model files and per-user-set data
 * files, named by keys in the printer's data file. Attach must come first, since the lookups work
 * from the names, handle and registry accessor it stores. The path of the data file is fetched on
 * first need and kept. Module lookups go through GetModuleName, which reads a key by id and puts
 * the data file's folder in front, while files kept outside the driver folder go through
 * GetPrinterCommonFolder. The last functions expand placeholders in a utility path and guard
 * shared work with a named mutex.
 */
#include "c_flnx.h"

#include "module_keys.h"
#include "ox_file.h"
#include "safe_string.h"

#include "../entry/debug_hook.h"

#include <winspool.h>

#include <cstring>
#include <string_view>
#include <vector>

using namespace modkeys;

namespace {

// Passed to the profile call as its default, so getting this text back means the key is absent. A
// key whose stored value is this very word reads as missing too.
constexpr const WCHAR* kMissingValue = u"Error";

// Drive and folder of a path, with the trailing backslash; empty when it holds none.
void folderOf(const WCHAR* path, WCHAR* out, size_t size) {
    SafeStrCopyW(out, size, path);
    WCHAR* slash = nullptr;
    for (WCHAR* p = out; *p; ++p)
        if (*p == u'\\')
            slash = p;
    if (slash)
        slash[1] = 0;
    else
        out[0] = 0;
}

// The file name and extension of a path.
const WCHAR* flnxFileNameOf(const WCHAR* path) {
    const WCHAR* name = path;
    for (const WCHAR* p = path; *p; ++p)
        if (*p == u'\\' || *p == u'/')
            name = p + 1;
    return name;
}

// The empty test comes first because n - 1 would wrap around on an empty string. A path that
// already ends in a backslash, such as a drive root, is left as it is.
void addBackslash(WCHAR* out, DWORD size) {
    size_t n = std::u16string_view(out).size();
    if (n == 0 || out[n - 1] != u'\\')
        if (SafeStrCatW(out, size, u"\\") < 0)
            DebugHook();
}

// After a failed read the buffer holds the default text, not an empty string, so callers must go
// by the result and not by the buffer.
bool readDataKey(const WCHAR* section, const WCHAR* key, WCHAR* out, DWORD size, const WCHAR* dataFile) {
    GetPrivateProfileStringW(section, key, kMissingValue, out, size, dataFile);
    return std::u16string_view(out) != kMissingValue;
}

} // namespace

// Maps the id to a section and key through the module key table, then reads the value as stored,
// without a folder. Returns 1 when the key is present; whether the named file exists is not
// tested.
int ReadModuleMapKey(WORD id, WCHAR* out, DWORD size, const WCHAR* dataFilePath) {
    if (!dataFilePath || !out || size == 0)
        return 0;
    const ModuleKey* row = findModuleKey(id);
    WCHAR key[257] = {};
    const WCHAR* section = kModuleSection;
    if (row) {
        SafeStrCopyW(key, 257, row->key);
        section = row->section;
    }
    if (!key[0]) {
        // An id without a key reads as missing; an empty key name would make the profile call list keys.
        out[0] = 0;
        return 0;
    }
#ifdef VKR_PRINTFACE32
    // The 32-bit build names its own companions: the keys without the 64 suffix.
    const size_t length = SafeStrLenW(key, 257);
    // For example, a key "Name64" is read as "Name". The length test keeps a key that is nothing
    // but "64" from becoming empty.
    if (length > 2 && key[length - 2] == u'6' && key[length - 1] == u'4')
        key[length - 2] = 0;
#endif
    return readDataKey(section, key, out, size, dataFilePath) ? 1 : 0;
}

// Puts the data file's folder in front of the name, in place. With flag 0 the name stays
// untouched, and without a data file the folder is empty, so the name comes back unchanged.
int MakePathInDriverFolder(WCHAR* name, DWORD size, const WCHAR* dataFilePath, int flag) {
    if (flag == 0)
        return 1;
    // The name is both input and output, so the path is put together in a local buffer before it
    // is copied back.
    WCHAR full[260];
    folderOf(dataFilePath ? dataFilePath : u"", full, 260);
    if (SafeStrCatW(full, 260, name) < 0)
        DebugHook();
    SafeStrCopyW(name, size, full);
    return 1;
}

// Reads one of three keys, chosen by kind as an index into kKeys and not as a module id. With kind
// 1 and suffix "X" it tries "CfgFileIX" first and falls back to "CfgFileI", so a variant without
// its own entry gets the common file.
int ReadModuleMapKeyWithSuffix(int kind, WCHAR* out, DWORD size, const WCHAR* dataFilePath, int full,
                               const WCHAR* suffix) {
    if (!out || size == 0)
        return 0;
    out[0] = 0;
    static constexpr const WCHAR* kKeys[] = {u"OutPutResource", u"CfgFileI", u"UcfFileI"};
    if (kind < 0 || kind > 2 || !dataFilePath)
        return 0;
    WCHAR key[257], value[260];
    SafeStrCopyW(key, 257, kKeys[kind]);
    if (suffix && SafeStrCatW(key, 257, suffix) < 0)
        DebugHook();
    if (!readDataKey(kModuleSection, key, value, 260, dataFilePath) &&
        !readDataKey(kModuleSection, kKeys[kind], value, 260, dataFilePath))
        return 0;
    // Without this the caller gets the bare value, as GetUcfFilePath needs, because it puts a
    // different folder in front.
    if (full)
        MakePathInDriverFolder(value, 260, dataFilePath, 1);
    SafeStrCopyW(out, size, value);
    return 1;
}

// Gives the file name without folder and last extension: "a.b.dll" becomes "a.b". The output
// buffer must hold 257 characters, as no size is passed.
int GetModuleMapFileTitle(WORD id, WCHAR* out, const WCHAR* dataFilePath) {
    WCHAR value[260];
    if (!ReadModuleMapKey(id, value, 260, dataFilePath))
        return 0;
    MakePathInDriverFolder(value, 260, dataFilePath, 1);
    WCHAR title[257];
    SafeStrCopyW(title, 257, flnxFileNameOf(value));
    WCHAR* dot = nullptr;
    for (WCHAR* p = title; *p; ++p)
        if (*p == u'.')
            dot = p;
    if (dot)
        *dot = 0;
    SafeStrCopyW(out, 257, title);
    return 1;
}

// Returns the first language listed in the file's version resource. A null path, a file without
// version data or a missing translation entry all give 1033.
WORD GetModuleLanguage(const WCHAR* path) {
    constexpr WORD kEnglish = 1033;
    if (!path)
        return kEnglish;
    // Each query reads the module's resources: a block that fits a first guess is read once. A block
    // shorter than the buffer is whole (a cut copy says the buffer's length); anything else is sized first.
    constexpr DWORD kFirstGuess = 4096;
    std::vector<BYTE> data(kFirstGuess);
    WORD length = 0;
    if (!GetFileVersionInfoW(path, 0, kFirstGuess, data.data()))
        return kEnglish;
    // A version block begins with a 16-bit field that holds its full length, which shows whether
    // the first guess was large enough.
    std::memcpy(&length, data.data(), sizeof length);
    if (length >= kFirstGuess) {
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeW(path, &handle);
        if (size == 0)
            return kEnglish;
        data.assign(size, 0);
        if (!GetFileVersionInfoW(path, 0, size, data.data()))
            return kEnglish;
    }
    void* entry = nullptr;
    UINT entryLength = 0;
    if (!VerQueryValueW(data.data(), u"\\VarFileInfo\\Translation", &entry, &entryLength) ||
        entryLength < sizeof(WORD))
        return kEnglish;
    // A translation entry is a language word followed by a code page word; only the first is
    // taken. It is copied because the entry is reached through an untyped pointer.
    WORD language;
    std::memcpy(&language, entry, sizeof(language));
    return language;
}

CFlnx::CFlnx() : printer_(nullptr) {
    printerName_[0] = deviceName_[0] = cfgFilePath_[0] = dataFilePath_[0] = 0;
}

int CFlnx::Attach(const WCHAR* printerName, const WCHAR* deviceName, HANDLE printer) {
    if (!printerName || !deviceName)
        return 0;
    SafeStrCopyW(printerName_, 260, printerName);
    SafeStrCopyW(deviceName_, 260, deviceName);
    reg_.Attach(printerName, deviceName, printer);
    printer_ = printer;
    return 1;
}

// Differs from the other overload only in the registry accessor, which is attached sharing that of
// the owner. In both, a null name returns 0 before anything is stored.
int CFlnx::Attach(const WCHAR* printerName, const WCHAR* deviceName, HANDLE printer, const CReg& owner) {
    if (!printerName || !deviceName)
        return 0;
    SafeStrCopyW(printerName_, 260, printerName);
    SafeStrCopyW(deviceName_, 260, deviceName);
    reg_.AttachSharing(printerName, deviceName, printer, owner);
    printer_ = printer;
    return 1;
}

// Gives the cached path of the data file, filling it on the first call, or null when it can't be
// fetched. A failure leaves the cache empty, so the next call tries again.
const WCHAR* CFlnx::dataFile() {
    if (!dataFilePath_[0]) {
        // The accessor's binding of the driver module read the same printer's data file already.
        if (printer_ != nullptr && reg_.BoundPrinter() == printer_ && reg_.DataFile()[0])
            SafeStrCopyW(dataFilePath_, 260, reg_.DataFile());
        else if (!FetchDriverDataFile(printer_, dataFilePath_))
            return nullptr;
    }
    return dataFilePath_;
}

const WCHAR* CFlnx::GetPrinterName() {
    return printerName_;
}
const WCHAR* CFlnx::GetDeviceName() {
    return deviceName_;
}

// Gives the full path for a module id. A different printer handle matters only while no data file
// is cached: its file is then cached and serves the later calls too. Once the cache is filled, the
// handle has no effect.
int CFlnx::GetModuleName(HANDLE printer, WCHAR* out, DWORD size, WORD id) {
    if (printer && printer != printer_ && !dataFilePath_[0])
        FetchDriverDataFile(printer, dataFilePath_);
    const WCHAR* file = dataFile();
    if (!file || !ReadModuleMapKey(id, out, size, file))
        return 0;
    return MakePathInDriverFolder(out, size, file, 1);
}

// Falls back to the second id when the first has no key value. It does not look for the file on
// disk, so a named but absent file still counts as present.
int CFlnx::firstPresent(WORD first, WORD second, WCHAR* out, DWORD size) {
    return GetModuleName(printer_, out, size, first) || GetModuleName(printer_, out, size, second);
}

// Compares the user's language with that of module 51. The mask keeps the low 10 bits, the primary
// language, so regional variants match: 0x0409 and 0x0809 both give 9. Without a module 51 entry
// the answer is 0, which makes the callers try the other id first.
int CFlnx::IsUiLanguageMatch(HANDLE printer) {
    WCHAR path[260];
    if (!GetModuleName(printer, path, 260, 51))
        return 0;
    return (GetUserDefaultLangID() & 0x3FF) == (GetModuleLanguage(path) & 0x3FF) ? 1 : 0;
}

// The language match only sets the order of the two ids; the other one is still tried, so a
// printer with a single entry gets it in either case. The help and preview lookups follow the same
// pattern.
int CFlnx::GetUiResourceModuleName(WCHAR* out, DWORD size) {
    bool match = IsUiLanguageMatch(printer_);
    return match ? firstPresent(51, 52, out, size) : firstPresent(52, 51, out, size);
}

int CFlnx::GetHelpFileName(WCHAR* out, DWORD size) {
    bool match = IsUiLanguageMatch(printer_);
    return match ? firstPresent(7, 8, out, size) : firstPresent(8, 7, out, size);
}

int CFlnx::HasHelpFile(WCHAR* out, DWORD size) {
    return GetHelpFileName(out, size) ? 1 : 0;
}

int CFlnx::GetPreviewModuleName(WCHAR* out, DWORD size) {
    bool match = IsUiLanguageMatch(printer_);
    return match ? firstPresent(19, 20, out, size) : firstPresent(20, 19, out, size);
}

int CFlnx::GetModelName(WCHAR* out, DWORD size) {
    const WCHAR* file = dataFile();
    return file ? ReadModuleMapKey(32, out, size, file) : 0;
}

int CFlnx::GetDataFilePath(WCHAR* out, DWORD size) {
    const WCHAR* file = dataFile();
    return file ? SafeStrCopyW(out, size, file) : 0;
}

int CFlnx::ZeroWord(WORD* out) {
    *out = 0;
    return 1;
}

int CFlnx::GetUiModuleName(WCHAR* out, DWORD size, int full) {
    if (!GetModuleName(printer_, out, size, 4))
        return 0;
    if (!full) {
        // The file name is a pointer into the output buffer itself, so it goes through a local
        // copy to avoid copying between overlapping strings.
        WCHAR name[260];
        SafeStrCopyW(name, 260, flnxFileNameOf(out));
        SafeStrCopyW(out, size, name);
    }
    return 1;
}

int CFlnx::GetStatusInfoModuleName(WCHAR* out, DWORD size) {
    return GetModuleName(printer_, out, size, 53);
}
int CFlnx::GetUtilityModuleName(WCHAR* out, DWORD size) {
    return GetModuleName(printer_, out, size, 33);
}
int CFlnx::GetOutputModuleName(WCHAR* out, DWORD size) {
    return GetModuleName(printer_, out, size, 11);
}

void CFlnx::GetSystemFolder(WCHAR* out, DWORD size) {
    GetSystemDirectoryW(out, size);
    addBackslash(out, size);
}

void CFlnx::GetWindowsFolder(WCHAR* out, DWORD size) {
    GetWindowsDirectoryW(out, size);
    addBackslash(out, size);
}

// Unlike the module lookups, this returns a name without adding a folder. A missing key still
// succeeds with a built-in name; only a missing data file gives 0.
int CFlnx::GetCompanionProgramName(WCHAR* out, DWORD size) {
    const WCHAR* file = dataFile();
    if (!file)
        return 0;
    if (!ReadModuleMapKey(41, out, size, file))
        SafeStrCopyW(out, size, u"Pelmo30.EXE");
    return 1;
}

// The first path found is kept and returned from then on, whatever suffix a later call passes. A
// failed lookup is not kept.
int CFlnx::GetCfgFilePath(WCHAR* out, DWORD size, const WCHAR* suffix) {
    if (cfgFilePath_[0]) {
        SafeStrCopyW(out, size, cfgFilePath_);
        return 1;
    }
    int ok = 0;
    // A suffix selects the key by name, with fallback to the plain one. Without it, ids 1 and 263
    // are tried in the order set by the language match.
    if (suffix) {
        const WCHAR* file = dataFile();
        ok = file && ReadModuleMapKeyWithSuffix(1, out, size, file, 1, suffix);
    } else {
        bool match = IsUiLanguageMatch(printer_);
        ok = match ? firstPresent(1, 263, out, size) : firstPresent(263, 1, out, size);
    }
    if (ok)
        SafeStrCopyW(cfgFilePath_, 260, out);
    return ok ? 1 : 0;
}

// Joins the file name from the data file with the printer's common folder, not the driver folder.
// The output must hold 260 characters. The 2 is a kind in the call with a suffix and a module id
// in the other.
int CFlnx::GetUcfFilePath(WCHAR* out, const WCHAR* suffix) {
    const WCHAR* file = dataFile();
    if (!file)
        return 0;
    WCHAR name[260];
    int ok = suffix ? ReadModuleMapKeyWithSuffix(2, name, 260, file, 0, suffix)
                    : ReadModuleMapKey(2, name, 260, file);
    if (!ok || !GetPrinterCommonFolder(deviceName_, out))
        return 0;
    if (SafeStrCatW(out, 260, name) < 0)
        DebugHook();
    return 1;
}

int CFlnx::GetDriverName(WCHAR* out) {
    std::vector<BYTE> block;
    if (!ReadDriverInfo2(printer_, block))
        return 0;
    // The strings in the structure point into the block, so the name has to be copied out before
    // the vector goes away.
    const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(block.data());
    return info->pName ? SafeStrCopyW(out, 260, info->pName) : 0;
}

int CFlnx::GetDriverFolder(WCHAR* out) {
    std::vector<BYTE> block;
    if (!ReadDriverInfo2(printer_, block))
        return 0;
    const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(block.data());
    if (!info->pDriverPath)
        return 0;
    SafeStrCopyW(out, 260, info->pDriverPath);
    WCHAR* slash = nullptr;
    for (WCHAR* p = out; *p; ++p)
        if (*p == u'\\')
            slash = p;
    if (slash)
        slash[1] = 0;
    else
        DebugHook();
    return 1;
}

// GetModuleName yields a path in the driver folder, of which BuildPathInFolder keeps just the file
// name: "C:\drv\a.dat" becomes "a.dat" below the common folder of the driver. The output must hold
// 260 characters.
int CFlnx::commonFolderFile(WORD id, WCHAR* out) {
    if (!GetModuleName(printer_, out, 260, id))
        return 0;
    WCHAR driver[260];
    if (!GetDriverName(driver))
        return 0;
    return BuildPathInFolder(driver, out, 260);
}

int CFlnx::GetDefaultDevModeFilePath(WCHAR* out) {
    return commonFolderFile(259, out);
}

int CFlnx::GetWatermarkFilePath(WCHAR* out, DWORD size, int flag) {
    (void)flag;
    WCHAR path[260];
    if (!commonFolderFile(9, path))
        return 0;
    return SafeStrCopyW(out, size, path) ? 1 : 0;
}

int CFlnx::BuildPathInFolder(const WCHAR* driverName, WCHAR* path, DWORD size) {
    WCHAR name[260];
    SafeStrCopyW(name, 260, flnxFileNameOf(path));
    WCHAR folder[260];
    if (!GetPrinterCommonFolder(driverName, folder))
        return 0;
    if (SafeStrCatW(folder, 260, name) < 0)
        DebugHook();
    SafeStrCopyW(path, size, folder);
    return 1;
}

// Gives the folder for the printer's shared files, ending in a backslash when made here, since
// callers append a name directly. A stored, non-empty folder wins, whatever driver name is passed.
// Otherwise the registry key is created if needed, the folder is made and its path is stored for
// later calls.
int CFlnx::GetPrinterCommonFolder(const WCHAR* driverName, WCHAR* out) {
    if (!driverName)
        return 0;
    // The stored folder's key lies below the maker's key tested next: when the folder is read, that key
    // is there, so the test is skipped (one registry opening of two each time).
    WCHAR stored[260] = {};
    DWORD storedSize = sizeof stored;
    if (reg_.GetById(105, stored, &storedSize, 0) == ERROR_SUCCESS && stored[0]) {
        SafeStrCopyW(out, 260, stored);
        return 1;
    }
    WCHAR key[260];
    SafeStrCopyW(key, 260, u"SOFTWARE\\Orvex\\PRINTER\\");
    if (SafeStrCatW(key, 260, driverName) < 0)
        DebugHook();
    if (reg_.GetById(17, nullptr, nullptr, 0) != ERROR_SUCCESS) {
        if (!reg_.CreateKeyForViews(key, nullptr, 4))
            return 0;
    } else {
        DWORD size = 520;
        if (reg_.GetById(105, out, &size, 0) == ERROR_SUCCESS && out[0])
            return 1;
    }
    if (!CreateCommonDataFolder(driverName, out, 260))
        return 0;
    addBackslash(out, 260);
    // The stored size is in bytes and includes the terminator: a path of 5 characters takes (5 +
    // 1) * 2 = 12. The result of the store is not checked, so the folder is returned in either
    // case.
    DWORD bytes = static_cast<DWORD>((std::u16string_view(out).size() + 1) * sizeof(WCHAR));
    reg_.SetById(105, out, bytes, 4);
    return 1;
}

// Builds the path one level at a time, because CreateDirectoryW makes only the last folder of a
// path. The result has no trailing backslash; the caller adds it. After a failure the output may
// hold a partial path.
int CFlnx::CreateCommonDataFolder(const WCHAR* driverName, WCHAR* out, DWORD size) {
    if (!driverName)
        return 0;
    // The folder gets the owner's default rights: a folder that Everyone may change would let any local
    // user replace the files the driver reads for every user.
    if (!SHGetSpecialFolderPathW(nullptr, out, CSIDL_COMMON_APPDATA, TRUE))
        return 0;
    auto ensure = [](const WCHAR* path) {
        if (CreateDirectoryW(path, nullptr))
            return true;
        // Creation also fails when the folder exists already, which is fine here. The attribute
        // test tells that from a real failure, or from a file of the same name.
        DWORD attributes = GetFileAttributesW(path);
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    };
    if (!ensure(out))
        return 0;
    if (SafeStrCatW(out, size, u"\\Orvex") < 0) {
        DebugHook();
        return 0;
    }
    if (!ensure(out))
        return 0;
    if (SafeStrCatW(out, size, u"\\") < 0 || SafeStrCatW(out, size, driverName) < 0) {
        DebugHook();
        return 0;
    }
    return ensure(out) ? 1 : 0;
}

int CFlnx::GetCommonPrinterUtilityPath(WCHAR* out, DWORD size) {
    const WCHAR* file = dataFile();
    if (!file)
        return 0;
    WCHAR value[260];
    if (!readDataKey(u"Utility", u"CommonPrnUtil", value, 260, file))
        return 0;
    return ExpandUtilityPath(value, out, size);
}

// Replaces the known placeholders and copies other characters as they are. A percent sign that
// starts none of them fails the whole call, so a literal one must be doubled: "50%%" gives "50%".
// Matching is case-sensitive, and inserted folder text is not scanned again.
int ExpandUtilityPath(const WCHAR* value, WCHAR* out, DWORD size) {
    if (!value || (SafeStrLenW(value, 260) == 0 && value[0]))
        return 0;
    struct Placeholder {
        const WCHAR* text;
        int folder; // -1: a percent sign
    };
    static constexpr Placeholder kPlaceholders[] = {
        {u"%PROGRAMFILESX86%", CSIDL_PROGRAM_FILESX86},
        {u"%PROGRAMFILES%", CSIDL_PROGRAM_FILES},
        {u"%%", -1},
    };
    std::u16string result;
    std::u16string_view rest(value);
    while (!rest.empty()) {
        if (rest[0] != u'%') {
            result += rest[0];
            rest.remove_prefix(1);
            continue;
        }
        const Placeholder* hit = nullptr;
        for (const auto& p : kPlaceholders)
            if (rest.starts_with(p.text)) {
                hit = &p;
                break;
            }
        if (!hit)
            return 0;
        if (hit->folder < 0) {
            result += u'%';
        } else {
            WCHAR folder[260];
            if (!SHGetSpecialFolderPathW(nullptr, folder, hit->folder, FALSE))
                return 0;
            // The text after the placeholder brings its own backslash, so one at the end of the
            // folder is dropped to avoid a double one.
            std::u16string_view f(folder);
            if (!f.empty() && f.back() == u'\\')
                f.remove_suffix(1);
            result += f;
        }
        rest.remove_prefix(std::u16string_view(hit->text).size());
    }
    // A result that would not fit in 260 characters with its terminator is refused instead of
    // being cut to a different path.
    if (result.size() >= 260)
        return 0;
    return SafeStrCopyW(out, size, result.c_str()) ? 1 : 0;
}
// Creates or opens the mutex named after the printer and waits up to 10 seconds for it. Returns
// the wait result, or -1, the same value as WAIT_FAILED, when there is no mutex. The handle stays
// in the record even after a timeout, so ReleaseUiCoreMutex is needed to close it in that case
// too.
DWORD WaitUiCoreMutex(UiCoreMutex* record, const WCHAR* printerName) {
    record->mutex = nullptr;
    WCHAR name[260];
    SafeStrCopyW(name, 260, u"OXUICORE_");
    if (SafeStrCatW(name, 260, printerName ? printerName : u"") < 0)
        DebugHook();
    CommaName(record->name, 260, name);

    EveryoneDescriptor everyone(0x1F01FF);
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), everyone.ok ? &everyone.descriptor : nullptr,
                                      FALSE};
    // Initial ownership is not asked for, since it would be ignored if the mutex existed already;
    // the wait below takes it in both cases.
    record->mutex = CreateMutexW(&attributes, FALSE, record->name);
    if (!record->mutex)
        return static_cast<DWORD>(-1);
    return WaitForSingleObject(record->mutex, 10000);
}

// Must run on the thread that waited, because a mutex belongs to a thread. Clearing the handle
// makes a second call do nothing.
void ReleaseUiCoreMutex(UiCoreMutex* record) {
    if (!record->mutex)
        return;
    ReleaseMutex(record->mutex);
    CloseHandle(record->mutex);
    record->mutex = nullptr;
}
