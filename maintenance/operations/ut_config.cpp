/*
 * Finds a printer's driver data file, reads module names and versions from it, and keeps the
 * results in numbered slots. The getters of CUtPrinterConfig go through fromReader, which opens a
 * short-lived CDriverIniReader, so the system folder, Carekit folder and data file slots must be
 * filled first. For the two language keys the reader may ask the LMW library before the file
 * itself; the other keys come straight from the file. The last part loads a helper module from the
 * driver's folder, binds its functions by ordinal and installs five of them as the registry calls,
 * with its shared state under one lock.
 */
#include "ut_config.h"

#include "ut_system.h"

#include <winspool.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr const WCHAR* kUtility = u"UTILITY";
constexpr const WCHAR* kUmpdi = u"User Mode Printer Driver Information";

// Maps each key number to its section and key name. FindDriverIniKey takes the first match, so a
// number must appear only once.
constexpr DriverIniKey kKeys[] = {
    {kKeyBdapiName, kUtility, u"BDAPINAME"},     {kKeyStatusInfo, kUtility, u"CHECKWLN3"},
    {kKeyResource, kUtility, u"RESOURCE"},       {kKeyLanguage, kUtility, u"RESNAME"},
    {kKeyLanguage2, kUtility, u"RESNAME2"},      {kKeyInkReplace, kUtility, u"INKREPLACE"},
    {kKeyUtilModule, kUmpdi, u"UtilModuleI"},    {kKeyStrongClean, kUtility, u"STRONGCLEAN"},
    {kKeyDeviceLibrary, kUtility, u"BDAPINAME64"}, {kKeyUiModule, kUmpdi, u"UIModuleI"},
    {kKeyPtrModule, kUmpdi, u"PTRModuleI"},      {kKeyRccModule, kUmpdi, u"RCCModuleI"},
    {kKeyRomVersion, kUtility, u"ROMVERSION"},   {kKeyRomVersion2, kUtility, u"ROMVERSION2"},
};

// Values are read into this many characters, terminator included, so a longer one arrives cut to
// 255.
constexpr DWORD kProfileBuffer = 256;
// ReadKeyAlloc tries this size first and allocates again only when ReadKey reports a longer value.
constexpr DWORD kFirstRead = 64;
constexpr DWORD kModuleKeyLength = 64;

DWORD systemProfileReader(LPCWSTR section, LPCWSTR key, LPCWSTR fallback, LPWSTR buffer, DWORD size, LPCWSTR file) {
    return GetPrivateProfileStringW(section, key, fallback, buffer, size, file);
}
// The function behind the profile reads in this code, replaceable through SetProfileReader. It is
// atomic so that a swap and a read on another thread do not collide.
std::atomic<CDriverIniReader::ProfileReader> gProfileReader{&systemProfileReader};

bool configEmpty(const WCHAR* s) { return !s || !*s; }
bool hasBackslash(const WCHAR* s) {
    for (; s && *s; ++s)
        if (*s == u'\\')
            return true;
    return false;
}
// An ordinal comparison does not depend on the user's language, so a DLL name matches the same way
// on every system.
bool configSameIgnoringCase(const WCHAR* a, const WCHAR* b) {
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

// "%s\%s" when the name is bare, else the name.
void placeIn(const WCHAR* folder, const WCHAR* name, CUtResString& out) {
    // An empty name clears the result. One backslash anywhere is enough to keep a name as it is:
    // "a.dll" gets the folder in front, "sub\a.dll" does not.
    if (configEmpty(name))
        out.Assign(nullptr);
    else if (hasBackslash(name))
        out.Assign(name);
    else
        out.Format(u"%s\\%s", folder, name);
}

// The printer's level-3 driver information, into 80 bytes first.
bool driverInfo3(const WCHAR* printerName, std::vector<BYTE>& buf) {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    HANDLE printer = nullptr;
    if (configEmpty(printerName) || !OpenPrinterW(const_cast<LPWSTR>(printerName), &printer, &defaults))
        return false;
    // The strings that DRIVER_INFO_3W points to lie in this same buffer, so a caller may use them
    // only while the vector lives unchanged.
    buf.assign(80, 0);
    DWORD needed = 0;
    BOOL ok = GetPrinterDriverW(printer, nullptr, 3, buf.data(), DWORD(buf.size()), &needed);
    // Only a buffer that was too small is worth a second try. For other failures the needed size
    // does not exceed the buffer, and the function answers false.
    if (!ok && needed > buf.size()) {
        buf.assign(needed, 0);
        ok = GetPrinterDriverW(printer, nullptr, 3, buf.data(), DWORD(buf.size()), &needed);
    }
    ClosePrinter(printer);
    return ok;
}

// The printer's driver name (level 2).
bool printerDriverName(const WCHAR* printerName, CUtResString& out) {
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (configEmpty(printerName) || !OpenPrinterW(const_cast<LPWSTR>(printerName), &printer, &defaults))
        return false;
    DWORD needed = 0;
    // Asks for the size only. If the call reports none, the second call is skipped and the caller
    // gets false.
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> buf(needed ? needed : 1);
    bool ok = needed && GetPrinterW(printer, 2, buf.data(), needed, &needed);
    ClosePrinter(printer);
    if (ok)
        out.Assign(reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->pDriverName);
    return ok;
}

// A module's file name cut at the last backslash; the buffer grows by 64 characters up to 1024.
bool moduleFolder(HMODULE module, CUtResString& out) {
    for (DWORD size = 64; size <= 1024; size += 64) {
        std::vector<WCHAR> buf(size, 0);
        DWORD n = GetModuleFileNameW(module, buf.data(), size);
        if (n == 0)
            return false;
        // GetModuleFileNameW cuts a long path to the buffer, so a result that fills it may be
        // incomplete and is read again. A path of 70 characters fails at 64 and fits at 128. A
        // null module gives the folder of the running program.
        if (n < size - 1) {
            std::u16string path(buf.data(), n);
            size_t cut = path.rfind(u'\\');
            if (cut == std::u16string::npos)
                return false;
            path.resize(cut);
            return out.Assign(path.c_str());
        }
    }
    return false;
}

// The LMW library, bound for one read.
class CLmwLibrary {
public:
    using Init = int (*)(DWORD, const WCHAR* const*, void**);
    using Uninit = int (*)(void*);
    using GetPath = int (*)(void*, const WCHAR*, const WCHAR*, WCHAR*, DWORD*);
    using GetInfo = int (*)(void*, DWORD, void*, DWORD*);

    CLmwLibrary(const WCHAR* printer, const WCHAR* driver, const WCHAR* dataFile, const WCHAR* folder) {
        printer_.Assign(printer);
        driver_.Assign(driver);
        dataFile_.Assign(dataFile);
        folder_.Assign(folder);
    }
    ~CLmwLibrary() {
        if (module_)
            FreeLibrary(module_);
    }
    // A copy would free the same module a second time.
    CLmwLibrary(const CLmwLibrary&) = delete;
    CLmwLibrary& operator=(const CLmwLibrary&) = delete;

    bool Load();
    // These four pointers may be used only after Load has returned true and while this object
    // lives, since the destructor unloads the module they point into.
    Init init = nullptr;
    Uninit uninit = nullptr;
    GetPath getPath = nullptr;
    GetInfo getInfo = nullptr;
    const WCHAR* Driver() const { return driver_.Get(); }
    const WCHAR* DataFile() const { return dataFile_.Get(); }

private:
    CUtResString printer_, driver_, dataFile_, path_, folder_;
    HMODULE module_ = nullptr;
    bool tried_ = false, loaded_ = false;
};

// Fills in what the caller left empty, first the driver name and then the data file, reads the
// library's name from that file and loads it from the folder. Without a data file or a LMWModuleI
// entry it answers false, and the reader goes on to the file.
bool CLmwLibrary::Load() {
    // A failure is remembered as well, so a second call does not search or load again.
    if (tried_)
        return loaded_;
    tried_ = true;
    // The result is not checked: a missing driver name does not stop the load, and readThroughLmw
    // passes an empty text in its place.
    if (configEmpty(driver_.Get()))
        printerDriverName(printer_.Get(), driver_);
    if (configEmpty(dataFile_.Get())) {
        std::vector<BYTE> buf;
        if (driverInfo3(printer_.Get(), buf))
            dataFile_.Assign(reinterpret_cast<DRIVER_INFO_3W*>(buf.data())->pDataFile);
    }
    if (configEmpty(dataFile_.Get()))
        return false;
    WCHAR name[kModuleKeyLength + 1] = {};
    if (gProfileReader.load()(kUmpdi, u"LMWModuleI", u"", name, kModuleKeyLength + 1, dataFile_.Get()) == 0)
        return false;
    if (configEmpty(folder_.Get()) && !moduleFolder(nullptr, folder_))
        return false;
    path_.Format(u"%s\\%s", folder_.Get(), name);
    module_ = path_.Get() ? LoadLibraryW(path_.Get()) : nullptr;
    if (!module_)
        return false;
    init = reinterpret_cast<Init>(GetProcAddress(module_, "LMWInitialize"));
    uninit = reinterpret_cast<Uninit>(GetProcAddress(module_, "LMWUnInitialize"));
    getPath = reinterpret_cast<GetPath>(GetProcAddress(module_, "LMWGetLibraryPath"));
    getInfo = reinterpret_cast<GetInfo>(GetProcAddress(module_, "LMWGetInformation"));
    // The library is used with all four functions or not at all, so a partial one is unloaded at
    // once.
    if (!init || !uninit || !getPath || !getInfo) {
        FreeLibrary(module_);
        module_ = nullptr;
        return false;
    }
    loaded_ = true;
    return true;
}

} // namespace

// Returns null for a number that is not in the table; ReadKey turns that into the answer 0.
const DriverIniKey* FindDriverIniKey(int number) {
    for (const DriverIniKey& k : kKeys)
        if (k.number == number)
            return &k;
    return nullptr;
}

// A null reader puts the system's own function back.
void CDriverIniReader::SetProfileReader(ProfileReader reader) {
    gProfileReader = reader ? reader : &systemProfileReader;
}

// Answers 1 only if all three texts are non-empty, since an empty text is held as null. ReadKey
// checks the Carekit folder and the data file again itself.
int CDriverIniReader::Open(const WCHAR* systemFolder, const WCHAR* carekitFolder, const WCHAR* dataFile) {
    systemFolder_.Assign(systemFolder);
    carekitFolder_.Assign(carekitFolder);
    dataFile_.Assign(dataFile);
    return systemFolder_.Get() && carekitFolder_.Get() && dataFile_.Get();
}

void CDriverIniReader::SetPrinter(const WCHAR* printerName, const WCHAR* driverName) {
    printer_.Assign(printerName);
    driver_.Assign(driverName);
}

// Step 2 of a read: 'done' says whether the LMW answer stands.
int CDriverIniReader::readThroughLmw(const DriverIniKey& key, const WCHAR* dataFile, WCHAR* buffer, DWORD* size,
                                     bool& done) {
    done = false;
    CLmwLibrary lmw(printer_.Get(), driver_.Get(), dataFile, carekitFolder_.Get());
    if (!lmw.Load())
        return 0;
    const WCHAR* names[2] = {lmw.Driver() ? lmw.Driver() : u"", lmw.DataFile()};
    void* handle = nullptr;
    if (lmw.init(1, names, &handle) != 1)
        return 0;
    DWORD got = *size;
    int result = lmw.getPath(handle, key.section, key.key, buffer, &got);
    int answer = 0;
    // An answer stands if it fits and the file exists. A failure that reports a length also
    // stands: it returns 0 with that length in *size, so the caller can retry with more room. In
    // the remaining cases 'done' stays false and ReadKey reads the file instead.
    if (result == 1 && got < *size && UtFileExists(buffer)) {
        done = true;
        answer = int(got);
    } else if (result != 1 && got != 0) {
        done = true;
        *size = got;
    }
    // The handle must be given back while the library is still loaded; lmw unloads it on leaving
    // this function.
    lmw.uninit(handle);
    return answer;
}

// Returns the length of the value as read, or 0 on failure. With 0, a *size of 0 means that there
// is no value, and a larger *size is the length that did not fit.
int CDriverIniReader::ReadKey(int number, WCHAR* buffer, DWORD* size) {
    const DriverIniKey* key = FindDriverIniKey(number);
    if (!key || !buffer || !size || *size == 0 || !carekitFolder_.Get() || !dataFile_.Get())
        return 0;
    CUtResString path;
    placeIn(carekitFolder_.Get(), dataFile_.Get(), path);
    if ((number == kKeyLanguage || number == kKeyLanguage2) && UtIsWindowsNt5()) {
        bool done = false;
        int n = readThroughLmw(*key, path.Get(), buffer, size, done);
        if (done)
            return n;
    }
    WCHAR value[kProfileBuffer] = {};
    const DWORD length = gProfileReader.load()(key->section, key->key, u"", value, kProfileBuffer, path.Get());
    if (length == 0) {
        *size = 0;
        return 0;
    }
    // The length is compared before trimming. With a buffer of 64 and a value of 70 characters,
    // *size becomes 70, ReadKeyAlloc allocates 71 and the second read passes.
    if (length >= *size) {
        *size = length;
        return 0;
    }
    CUtResString trimmed;
    trimmed.Assign(value);
    trimmed.TrimValue();
    const int keep = trimmed.GetLength();
    // A value that holds nothing but a comment counts as missing.
    if (keep == 0) {
        *size = 0;
        return 0;
    }
    // The terminator comes from this clearing, because the copy below stops at *size - 1
    // characters at the latest.
    ZeroMemory(buffer, *size * sizeof(WCHAR));
    CopyMemory(buffer, trimmed.Get(), std::min<DWORD>(DWORD(keep), *size - 1) * sizeof(WCHAR));
    // This is the length before trimming: "Careres.dll  #comment" returns 21 although the buffer
    // holds 11 characters. ReadKeyAlloc measures the text again for that reason.
    return int(length);
}

// Returns a heap text that the caller frees with UtFree, or null when there is no value. The
// length it reports is that of the trimmed text.
WCHAR* CDriverIniReader::ReadKeyAlloc(int number, DWORD* length) {
    if (length)
        *length = 0;
    DWORD size = kFirstRead;
    auto* buffer = static_cast<WCHAR*>(UtAlloc(size * sizeof(WCHAR)));
    if (!buffer)
        return nullptr;
    int n = ReadKey(number, buffer, &size);
    if (n == 0 && size != 0) {
        UtFree(buffer);
        // ReadKey reports the length without the terminator, hence one more.
        DWORD second = size + 1;
        buffer = static_cast<WCHAR*>(UtAlloc(second * sizeof(WCHAR)));
        n = buffer ? ReadKey(number, buffer, &second) : 0;
    }
    if (n == 0) {
        UtFree(buffer);
        return nullptr;
    }
    if (length)
        *length = DWORD(UtTextLength(buffer));
    return buffer;
}

// For keys that name a module: a bare name gets the Carekit folder in front, and a missing key
// leaves the cache null. The returned pointer belongs to the cache, so the next read into it
// replaces the text.
const WCHAR* CDriverIniReader::readPath(int number, CUtResString& cache) {
    WCHAR* value = ReadKeyAlloc(number, nullptr);
    placeIn(carekitFolder_.Get(), value, cache);
    UtFree(value);
    return cache.Get();
}

// For values that are not placed in a folder.
const WCHAR* CDriverIniReader::readRaw(int number, CUtResString& cache) {
    WCHAR* value = ReadKeyAlloc(number, nullptr);
    cache.Assign(value);
    UtFree(value);
    return cache.Get();
}

// A missing key falls back to OXSET32.DLL in the system folder, so this getter has a path to offer
// even then.
const WCHAR* CDriverIniReader::GetUiModule() {
    if (!readPath(kKeyUiModule, ui_))
        ui_.Format(u"%s\\OXSET32.DLL", systemFolder_.Get());
    return ui_.Get();
}

// --- printer configuration ---

template <class Getter> const WCHAR* CUtPrinterConfig::fromReader(int slot, Getter get) {
    // If one of the three is missing, nothing is read and the slot is returned with whatever it
    // held before.
    if (slots_[kSystemFolder].Get() && slots_[kCarekitFolder].Get() && slots_[kDataFile].Get()) {
        CDriverIniReader reader;
        reader.Open(slots_[kSystemFolder].Get(), slots_[kCarekitFolder].Get(), slots_[kDataFile].Get());
        reader.SetPrinter(slots_[kPrinter].Get(), slots_[kDriver].Get());
        // The getter's pointer leads into the reader's own caches, so the slot has to be filled
        // before the reader goes out of scope at the end of this block.
        slots_[slot].Assign(get(reader));
    }
    return slots_[slot].Get();
}

// A given name wins; otherwise the spooler is asked for the driver of the printer slot, which must
// therefore be set earlier. If that fails the slot is cleared.
const WCHAR* CUtPrinterConfig::SetDriverName(const WCHAR* name) {
    if (!configEmpty(name))
        slots_[kDriver].Assign(name);
    else if (!printerDriverName(slots_[kPrinter].Get(), slots_[kDriver]))
        slots_[kDriver].Assign(nullptr);
    return slots_[kDriver].Get();
}

const WCHAR* CUtPrinterConfig::KeepDataFile(const WCHAR* dataFile) {
    // Cleared first, so a name that is refused below does not leave an earlier printer's file in
    // place.
    slots_[kDataFile].Assign(nullptr);
    CUtResString name;
    if (!name.Assign(dataFile))
        return nullptr;
    std::u16string upper(name.Get());
    // Upper case makes the search for ".VIF" ignore case, and the stored path keeps it: "abc.vif"
    // in the Carekit folder becomes folder\ABC.VIF. A bare name needs that folder's slot, or the
    // result stays null.
    CharUpperBuffW(upper.data(), DWORD(upper.size()));
    if (upper.find(u".VIF") == std::u16string::npos)
        return nullptr;
    if (hasBackslash(upper.c_str()))
        slots_[kDataFile].Assign(upper.c_str());
    else if (slots_[kCarekitFolder].Get())
        slots_[kDataFile].Format(u"%s\\%s", slots_[kCarekitFolder].Get(), upper.c_str());
    return slots_[kDataFile].Get();
}

const WCHAR* CUtPrinterConfig::ResolveIniPath(const WCHAR* printerName) {
    std::vector<BYTE> buf;
    if (!driverInfo3(printerName, buf)) {
        slots_[kDataFile].Assign(nullptr);
        return nullptr;
    }
    return KeepDataFile(reinterpret_cast<DRIVER_INFO_3W*>(buf.data())->pDataFile);
}

const WCHAR* CUtPrinterConfig::GetSystemFolder() {
    std::vector<WCHAR> buf(65, 0);
    UINT n = GetSystemDirectoryW(buf.data(), 65);
    // When the buffer is too small the call returns the size it needs, terminator included; on
    // success it returns the length without it. So 65 or more means that the path did not fit, and
    // the last check also catches a second call that fails.
    if (n >= 65) {
        buf.assign(n + 1, 0);
        n = GetSystemDirectoryW(buf.data(), n + 1);
    }
    slots_[kSystemFolder].Assign(n && n < buf.size() ? buf.data() : nullptr);
    return slots_[kSystemFolder].Get();
}

// A failure clears the slot, and the getters then read nothing until it is filled.
const WCHAR* CUtPrinterConfig::GetModuleFolder(HMODULE module) {
    if (!moduleFolder(module, slots_[kCarekitFolder]))
        slots_[kCarekitFolder].Assign(nullptr);
    return slots_[kCarekitFolder].Get();
}

const WCHAR* CUtPrinterConfig::ResolveModuleName(const WCHAR* name) {
    if (configEmpty(name)) {
        slots_[kScratch].Assign(nullptr);
        return nullptr;
    }
    bool system = true;
    // When UtIsWindowsNt5 answers 0, each name goes to the system folder. Otherwise only the three
    // BDAPI libraries do, in upper or lower case, and other names go to the Carekit folder.
    if (UtIsWindowsNt5())
        system = configSameIgnoringCase(name, u"BDAPI.DLL") || configSameIgnoringCase(name, u"BDAPI2.DLL") ||
                 configSameIgnoringCase(name, u"BDAPI3.DLL");
    const WCHAR* folder = slots_[system ? kSystemFolder : kCarekitFolder].Get();
    slots_[kScratch].Format(u"%s\\%s", folder ? folder : u"", name);
    return slots_[kScratch].Get();
}

const WCHAR* CUtPrinterConfig::GetDeviceLibraryFromIni() {
    CUtResString name;
    // The raw name is kept in a local because ResolveModuleName writes its path into the scratch
    // slot, which this read has just filled. Reading the name from there would use the text while
    // it is being replaced.
    fromReader(kScratch, [&](CDriverIniReader& r) { name.Assign(r.GetDeviceLibraryName()); return name.Get(); });
    return ResolveModuleName(name.Get());
}

const WCHAR* CUtPrinterConfig::GetStatusInfoModulePath() {
    return fromReader(kStatusInfo, [](CDriverIniReader& r) { return r.GetStatusInfoModule(); });
}
const WCHAR* CUtPrinterConfig::GetInkReplaceModulePath() {
    return fromReader(kInkReplace, [](CDriverIniReader& r) { return r.GetInkReplaceModule(); });
}
const WCHAR* CUtPrinterConfig::GetResourceModulePath() {
    return fromReader(kResource, [](CDriverIniReader& r) { return r.GetResourceModule(); });
}
const WCHAR* CUtPrinterConfig::GetPtrModulePath() {
    return fromReader(kPtrModule, [](CDriverIniReader& r) { return r.GetPtrModule(); });
}
const WCHAR* CUtPrinterConfig::GetRccModulePath() {
    return fromReader(kRccModule, [](CDriverIniReader& r) { return r.GetRccModule(); });
}
const WCHAR* CUtPrinterConfig::GetRomVersion() {
    return fromReader(kRomVersion, [](CDriverIniReader& r) { return r.GetRomVersion(); });
}
const WCHAR* CUtPrinterConfig::GetRomVersion2() {
    return fromReader(kRomVersion2, [](CDriverIniReader& r) { return r.GetRomVersion2(); });
}

const WCHAR* CUtPrinterConfig::GetUiModulePath() {
    // Resolves the data file itself if that has not been done, so it needs only the printer and
    // the two folder slots beforehand.
    if (!slots_[kDataFile].Get())
        ResolveIniPath(slots_[kPrinter].Get());
    return fromReader(kUiModule, [](CDriverIniReader& r) { return r.GetUiModule(); });
}

const WCHAR* CUtPrinterConfig::GetLanguageModulePath(DWORD* fallback) {
    if (fallback)
        *fallback = 0;
    const WCHAR* path = fromReader(kLanguage, [](CDriverIniReader& r) { return r.GetLanguageModule(kKeyLanguage); });
    // The low ten bits are the primary language, so regional variants match: 0x0409 and 0x0809
    // both give 9.
    const WORD user = GetUserDefaultLangID() & 0x3FF;
    if (path && (GetFileLanguage(path) & 0x3FF) == user)
        return path;
    // Reached when the first module is missing or is in another language. The flag is set even if
    // the second key turns out to be absent and the result is null. The read below reuses the
    // language slot, so 'path' must not be used after it.
    if (fallback)
        *fallback = 1;
    return fromReader(kLanguage, [](CDriverIniReader& r) { return r.GetLanguageModule(kKeyLanguage2); });
}

// A file without readable version information counts as English. 1033 masked with 0x3FF is 9, so
// an English user keeps such a module as the first choice.
WORD CUtPrinterConfig::GetFileLanguage(const WCHAR* file) {
    constexpr WORD kEnglish = 1033;
    DWORD ignored = 0;
    const DWORD size = file ? GetFileVersionInfoSizeW(file, &ignored) : 0;
    if (size == 0)
        return kEnglish;
    std::vector<BYTE> block(size);
    void* value = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(file, 0, size, block.data()) ||
        !VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length) || length < 2)
        return kEnglish;
    // The translation entry begins with the language word, and only the first entry is looked at.
    return *static_cast<const WORD*>(value);
}

// --- driver helper ---

namespace {

// Each ordinal shares its index with the pointer array bound from it, so the order here and in the
// arrays must agree.
constexpr int kTableA[] = {2, 4, 6, 9, 11, 13, 15, 17, 19, 7, 20};
constexpr int kTableB[] = {2, 4, 6, 9, 11, 13, 15, 17, 19};

class CUtDriverHelper {
public:
    FARPROC a[std::size(kTableA)] = {};
    FARPROC b[std::size(kTableB)] = {};
    bool boundA = false, boundB = false;

    // Goes on after a missing ordinal, so each slot is written on every call and no pointer from
    // an earlier bind remains. The answer is true only if all were found.
    template <size_t N> static bool bind(HMODULE module, const int (&ordinals)[N], FARPROC (&out)[N]) {
        bool all = true;
        for (size_t i = 0; i < N; ++i) {
            out[i] = GetProcAddress(module, MAKEINTRESOURCEA(ordinals[i]));
            all &= out[i] != nullptr;
        }
        return all;
    }
    // Looks an entry up by its ordinal, not by its position: ordinal 7 stands at index 9 of the
    // first table. An ordinal outside the table gives null.
    template <size_t N> static FARPROC entry(const int (&ordinals)[N], const FARPROC (&in)[N], int ordinal) {
        for (size_t i = 0; i < N; ++i)
            if (ordinals[i] == ordinal)
                return in[i];
        return nullptr;
    }
};

// Held by LoadDriverHelper and UnloadDriverHelper for their whole run; it guards the two pointers
// below.
std::mutex gHelperLock;
CUtDriverHelper* gHelper = nullptr;
HMODULE gHelperModule = nullptr;

} // namespace

// Answers 1 only when both tables are fully bound and the registry entries are installed. After a
// failure the object and a loaded module may remain; a later call reuses them and
// UnloadDriverHelper frees them.
int LoadDriverHelper(const WCHAR* printerName) {
    std::lock_guard g(gHelperLock);
    if (!gHelper)
        gHelper = new (std::nothrow) CUtDriverHelper;
    if (!gHelper)
        return 0;
    if (configEmpty(printerName) || !UtIsWindowsNt5())
        return 0;
    // The module is loaded once. A later call for another printer binds the same module again and
    // does not look at that printer's driver.
    if (!gHelperModule) {
        std::vector<BYTE> buf;
        if (!driverInfo3(printerName, buf))
            return 0;
        const auto* info = reinterpret_cast<DRIVER_INFO_3W*>(buf.data());
        std::u16string folder = info->pDriverPath ? info->pDriverPath : u"";
        // Cuts "C:\d\drv.dll" to "C:\d". A path without a backslash gives an empty folder, because
        // npos as a length would throw.
        folder.resize(folder.rfind(u'\\') == std::u16string::npos ? 0 : folder.rfind(u'\\'));
        CUtResString dataFile, module;
        placeIn(folder.c_str(), info->pDataFile, dataFile);
        WCHAR name[kModuleKeyLength + 1] = {};
        // The data file may name the helper module; without that entry Drvaid.DLL beside the
        // driver is tried.
        if (dataFile.Get() &&
            gProfileReader.load()(kUmpdi, u"OXAUDF0164", u"", name, kModuleKeyLength + 1, dataFile.Get()) > 0)
            placeIn(folder.c_str(), name, module);
        else
            module.Format(u"%s\\Drvaid.DLL", folder.c_str());
        if (module.Get() && UtFileExists(module.Get()))
            gHelperModule = LoadLibraryW(module.Get());
        if (!gHelperModule)
            return 0;
    }
    gHelper->boundB = CUtDriverHelper::bind(gHelperModule, kTableB, gHelper->b);
    gHelper->boundA = CUtDriverHelper::bind(gHelperModule, kTableA, gHelper->a);
    // One missing ordinal is enough to fail, and the registry entries installed before, if any,
    // are then left as they were.
    if (!gHelper->boundA || !gHelper->boundB)
        return 0;
    UtRegistryEntries entries{};
    // The casts give the exports their types unchecked, so each ordinal must keep the signature of
    // the field it fills. Close comes from the first table, since ordinal 7 is not in the second.
    entries.create = reinterpret_cast<decltype(entries.create)>(CUtDriverHelper::entry(kTableB, gHelper->b, 2));
    entries.open = reinterpret_cast<decltype(entries.open)>(CUtDriverHelper::entry(kTableB, gHelper->b, 4));
    entries.query = reinterpret_cast<decltype(entries.query)>(CUtDriverHelper::entry(kTableB, gHelper->b, 11));
    entries.set = reinterpret_cast<decltype(entries.set)>(CUtDriverHelper::entry(kTableB, gHelper->b, 15));
    entries.close = reinterpret_cast<decltype(entries.close)>(CUtDriverHelper::entry(kTableA, gHelper->a, 7));
    UtSetRegistryEntries(&entries);
    return 1;
}

void UnloadDriverHelper() {
    std::lock_guard g(gHelperLock);
    // The entries point into the helper module, so they are withdrawn before it is unloaded;
    // otherwise a later registry call would jump into memory that is gone. With nothing loaded the
    // whole function does no harm.
    UtSetRegistryEntries(nullptr);
    delete gHelper;
    gHelper = nullptr;
    if (gHelperModule)
        FreeLibrary(gHelperModule);
    gHelperModule = nullptr;
}
