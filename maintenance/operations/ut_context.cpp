/*
 * Holds the state a maintenance operation runs in: module handles, path texts, owner window and
 * the per-printer run mutex. Setup refuses or takes the mutex first, then builds a temporary
 * configuration object, lets prepare copy what it finds into paths_ and load the resource and
 * language modules, and drops the object again. Release gives the mutex back at once but keeps the
 * modules and the rest of the state while a reentry counter is still non-zero, so that nested
 * calls share them. String resources in the resource module act as switches: whether one loads
 * decides optional steps here and the answers about supported features.
 */
#include "ut_context.h"

#include "resource_ids.h"
#include "ut_system.h"

#include <atomic>
#include <iterator>
#include <new>
#include <vector>

namespace {

constexpr int kCounters = 28;
// Operation n counts at index n - 1. The code here just reads these; callers change them through
// the pointer from UtReentryCounter.
LONG gCounters[kCounters] = {};
std::atomic<HWND> gDefaultOwner{nullptr};
std::atomic<HWND> gTavinWindow{nullptr};

// For these operations Setup checks the reentry counter and takes the printer's mutex; the others
// skip both steps.
constexpr int kRunMutexOperations[] = {1, 2, 3, 9, 10, 11, 12, 14, 15, 17, 18, 19, 20, 21, 22, 23, 24, 28, 29, 32};

// An icon of 0, as for 9 and 10, reads the same as an operation without a row, such as 14, so
// callers of GetIconId cannot tell the two apart.
constexpr struct {
    int operation;
    UINT title;
    UINT icon;
} kTitles[] = {
    {1, 1102, 1003},  {2, 1101, 1002},  {3, 1100, 1001},  {32, 1100, 1001}, {9, 1107, 0},     {10, 1108, 0},
    {11, 1110, 1004}, {12, 1110, 1004}, {29, 1110, 1004}, {15, 1114, 1005}, {17, 1114, 1008}, {18, 1115, 1007},
    {19, 1116, 1009}, {20, 1117, 1010}, {21, 1118, 1011}, {22, 1119, 1012}, {23, 1120, 1013}, {24, 1121, 1014},
    {28, 1122, 1015},
};

// Feature bits and the strings that switch them on; support types by bit.
constexpr struct {
    int bit;
    UINT string;
} kFeatureStrings[] = {{0, carekit::kSwitchInkReplaceUtility}, {1, carekit::kSwitchInkReplaceWindow},
                       {2, carekit::kSwitchTankWindow},        {3, carekit::kSwitchPaperJamWindow},
                       {8, carekit::kSwitchAbsorberUtility}};
// The type a caller passes is not the bit number: type 3 asks for bit 2, and type 10 for bit 8.
constexpr struct {
    int type;
    int bit;
} kSupportTypes[] = {{0, 0}, {1, 1}, {3, 2}, {4, 3}, {10, 8}};

constexpr WORD kRefused = 6;

// The text itself does not matter; a load result of 0 counts as switched off, and so does a null
// module.
bool exists(HMODULE module, UINT id) {
    CUtResString s;
    return module && s.LoadString(module, id) > 0;
}

// The folder-relative names of the status-information module's answer.
void placeInFolder(const WCHAR* folder, const WCHAR* name, CUtResString& out) {
    if (!name || !*name) {
        out.Assign(nullptr);
        return;
    }
    // A name that already holds a backslash is taken as it stands; "mon.exe" with the folder
    // "C:\CK" becomes "C:\CK\mon.exe".
    CUtResString n;
    n.Assign(name);
    if (n.FindBackslash() >= 0)
        out.Assign(name);
    else
        out.Format(u"%s\\%s", folder ? folder : u"", name);
}

using GetInfoW = LONG (*)(LPCWSTR, LPCWSTR, WORD, BYTE*, DWORD, DWORD*);
using GetInfoA = LONG (*)(LPCSTR, LPCSTR, WORD, BYTE*, DWORD, DWORD*);

// Request 3 of the status-information module: the monitor program, the bidirectional library and the
// status library, as wide texts.
bool askRequest3(const WCHAR* modulePath, const WCHAR* printer, const WCHAR* driver, CUtResString& monitor,
                 CUtResString& library, CUtResString& statusLibrary) {
    // A null path is a plain failure, so callers may pass an empty slot. On failure the three
    // outputs keep what they held.
    HMODULE m = modulePath ? LoadLibraryW(modulePath) : nullptr;
    if (!m)
        return false;
    bool ok = false;
    auto wide = reinterpret_cast<GetInfoW>(GetProcAddress(m, "WLX_GetInfoW"));
    auto narrow = reinterpret_cast<GetInfoA>(GetProcAddress(m, "WLX_GetInfo"));
    // Addresses are stored as 8 bytes whatever the pointer size, and offsets such as 52 are not
    // multiples of 8, hence the byte copy instead of a direct read.
    auto read = [](const BYTE* at) {
        UINT64 address;
        CopyMemory(&address, at, sizeof address);
        return reinterpret_cast<const void*>(UINT_PTR(address));
    };
    DWORD needed = 0;
    if (wide) {
        // The first call, without a buffer, just asks for the size; its result is not looked at,
        // because needed stays 0 if nothing is reported.
        wide(printer, driver, 3, nullptr, 0, &needed);
        // The last address read starts at 60 and takes 8 bytes, so fewer than 68 leaves buf empty
        // and skips the second call. The narrow layout ends at 64 + 8 = 72.
        std::vector<BYTE> buf(needed >= 68 ? needed : 0);
        if (!buf.empty() && wide(printer, driver, 3, buf.data(), needed, &needed) == 1) {
            // The texts are taken before buf goes and before FreeLibrary, since the addresses may
            // lead into either.
            monitor.Assign(static_cast<const WCHAR*>(read(&buf[8])));
            library.Assign(static_cast<const WCHAR*>(read(&buf[52])));
            statusLibrary.Assign(static_cast<const WCHAR*>(read(&buf[60])));
            ok = true;
        }
    } else if (narrow) {
        char* p = UtWideToAnsi(printer);
        char* d = UtWideToAnsi(driver);
        narrow(p, d, 3, nullptr, 0, &needed);
        std::vector<BYTE> buf(needed >= 72 ? needed : 0);
        if (!buf.empty() && narrow(p, d, 3, buf.data(), needed, &needed) == 1) {
            auto take = [&](size_t offset, CUtResString& out) {
                WCHAR* w = UtAnsiToWide(static_cast<const char*>(read(&buf[offset])));
                out.Assign(w);
                UtFree(w);
            };
            take(8, monitor);
            take(56, library);
            take(64, statusLibrary);
            ok = true;
        }
        UtFree(p);
        UtFree(d);
    }
    FreeLibrary(m);
    return ok;
}

} // namespace

bool UtAskStatusInfoModule(const WCHAR* modulePath, const WCHAR* printer, const WCHAR* driver, CUtResString& monitor,
                           CUtResString& library, CUtResString& statusLibrary) {
    return askRequest3(modulePath, printer, driver, monitor, library, statusLibrary);
}

CUtContext& UtContext() {
    // Built on the first call and destroyed when the module's statics are, which runs the
    // destructor's clean-up if Release did not.
    static CUtContext context;
    return context;
}
void UtSetDefaultOwner(HWND window) { gDefaultOwner = window; }
HWND UtDefaultOwner() { return gDefaultOwner; }
void UtSetTavinWindow(HWND window) { gTavinWindow = window; }
HWND UtTavinWindow() { return gTavinWindow; }

// 32 shares the counter of 3, at index 2. 29 lies past the 28 counters and gets null, so the
// result must be tested before use, as Setup does.
LONG* UtReentryCounter(int operation) {
    if (operation == 32)
        operation = 3;
    return operation >= 1 && operation <= kCounters ? &gCounters[operation - 1] : nullptr;
}

int UtTakesRunMutex(int operation) {
    for (int op : kRunMutexOperations)
        if (op == operation)
            return 1;
    return 0;
}

// "Local\Mutex_<printer>"; a "\" in the printer name (a network queue) would name a namespace the
// kernel refuses, so it becomes "/".
void UtRunMutexName(const WCHAR* printer, CUtResString& out) {
    // Works on a copy and before the prefix is added, so the backslash in "Local\" survives:
    // "\\srv\Q1" gives "Local\Mutex_//srv/Q1".
    std::u16string name = printer ? printer : u"";
    for (auto& c : name)
        if (c == u'\\')
            c = u'/';
    out.Format(UtIsWindowsNt5() ? u"Local\\Mutex_%s" : u"Mutex_%s", name.c_str());
}

CUtContext::CUtContext() = default;

// Frees the same handles as Release, but without looking at the counters.
CUtContext::~CUtContext() {
    if (runMutex.handle) {
        ReleaseMutex(runMutex.handle);
        CloseHandle(runMutex.handle);
    }
    destroyConfig();
    if (languageModule)
        FreeLibrary(languageModule);
    if (resourceModule)
        FreeLibrary(resourceModule);
}

void CUtContext::destroyConfig() {
    delete config;
    config = nullptr;
}

int CUtContext::AcquireRunMutex(const WCHAR* printer) {
    CUtResString name;
    UtRunMutexName(printer, name);
    if (!name.Get())
        return 0;
    // Nothing waits here: if the name exists, the printer counts as busy, even when this same
    // thread holds the mutex. GetLastError must be read straight after this call, before another
    // one overwrites it.
    HANDLE h = CreateMutexW(nullptr, TRUE, name.Get());
    if (!h)
        return 0;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h); // the operation that owns it keeps its own handle
        return 0;
    }
    runMutex.handle = h;
    runMutex.module = module;
    runMutex.printer.Assign(printer);
    return 1;
}

WORD CUtContext::Setup(HMODULE moduleHandle, const WCHAR* printer, const WCHAR* driver, const WCHAR* third,
                       const WCHAR* fourth, int code, HWND ownerWindow, WORD operationFlag) {
    (void)third;
    (void)fourth;
    if (!moduleHandle || !printer)
        return kRefused;
    // Set ahead of the checks, so that each early return below leaves the status at refused.
    setupStatus = kRefused;
    if (UtTakesRunMutex(code)) {
        LONG* counter = UtReentryCounter(code);
        if (counter && *counter > 0)
            return kRefused;
        // Once taken, the mutex stays with the context even if a later step refuses; Release or
        // the destructor gives it back.
        if (!AcquireRunMutex(printer)) {
            destroyConfig();
            return kRefused;
        }
    }
    destroyConfig();
    config = new (std::nothrow) CUtPrinterConfig;
    if (!config)
        return kRefused;
    setupStatus = 0;
    module = moduleHandle;
    owner = ownerWindow ? ownerWindow : UtDefaultOwner() ? UtDefaultOwner() : GetActiveWindow();
    flag = operationFlag;
    // Remembers the operation that a nested set-up replaces: 1 followed by 9 leaves 1 here and 9
    // in operation.
    if (operation != 0)
        previousOperation = operation;
    operation = code;
    const bool ok = prepare(printer, driver);
    destroyConfig();
    if (!ok) {
        alwaysCheckCartridges = 0;
        setupStatus = kRefused;
        return kRefused;
    }
    return 0;
}

// Steps 6 to 11 of the set-up; false on a failure.
bool CUtContext::prepare(const WCHAR* printer, const WCHAR* driver) {
    if (!*printer)
        return false;
    CUtPrinterConfig& c = *config;
    c.SetPrinterName(printer);
    paths_[kPrinter].Assign(printer);
    paths_[kDriver].Assign(c.SetDriverName(driver));
    paths_[kSystemFolder].Assign(c.GetSystemFolder());
    paths_[kCarekitFolder].Assign(c.GetModuleFolder(module));
    paths_[kDataFile].Assign(c.ResolveIniPath(printer));
    // These four are required. Of the later finds, just the resource and language modules can fail
    // the set-up; the other slots may stay empty.
    for (int slot : {kDriver, kSystemFolder, kCarekitFolder, kDataFile})
        if (!paths_[slot].Get())
            return false;
    const WCHAR* statusInfo = c.GetStatusInfoModulePath();
    // A path without a file is dropped here, which makes the later requests to this module fail
    // quietly. fillDeviceLibrary reads this slot and so must come after it.
    paths_[kStatusInfo].Assign(UtFileExists(statusInfo) ? statusInfo : nullptr);
    fillDeviceLibrary();
    paths_[kInkReplace].Assign(c.GetInkReplaceModulePath());

    // The modules stay loaded across nested calls; a new set-up loads them only when they are not.
    if (!resourceModule) {
        const WCHAR* resource = c.GetResourceModulePath();
        resourceModule = resource ? LoadLibraryW(resource) : nullptr;
        if (!resourceModule)
            return false;
    }
    if (!languageModule) {
        DWORD fallback = 0;
        const WCHAR* language = c.GetLanguageModulePath(&fallback);
        languageModule = language ? LoadLibraryW(language) : nullptr;
        // Changes only when the language module is loaded here; a nested set-up that finds it
        // loaded keeps the earlier value.
        languageFallback = fallback;
        if (!languageModule)
            return false;
    }
    if (exists(resourceModule, carekit::kSwitchRegistryDeviceLibrary) && !UtFileExists(paths_[kDeviceLibrary].Get())) {
        CUtResString key;
        key.Format(u"%s\\%s", u"SOFTWARE\\Orvex\\WLN3\\Driver", paths_[kDriver].Get());
        HKEY k = nullptr;
        if (key.Get() && RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.Get(), 0, KEY_READ, &k) == ERROR_SUCCESS) {
            // The size offered is 32 bytes, 16 characters, so the zeroed 17th always ends the text
            // even if the stored value has no terminator. A longer value makes the query fail and
            // is ignored.
            WCHAR value[17] = {};
            DWORD size = 32, type = 0;
            if (RegQueryValueExW(k, u"BDAPI32", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
                    ERROR_SUCCESS &&
                type == REG_SZ)
                paths_[kDeviceLibrary].Assign(c.ResolveModuleName(value));
            RegCloseKey(k);
        }
    }
    // Must follow the registry step, which may have replaced the path tested here. The call also
    // fills the monitor program and status library slots.
    deviceLibraryPresent = DWORD(CheckDeviceLibrary());
    paths_[kPtrModule].Assign(c.GetPtrModulePath());
    paths_[kRccModule].Assign(c.GetRccModulePath());
    if (exists(resourceModule, carekit::kSwitchRomVersions)) {
        paths_[kRomVersion].Assign(c.GetRomVersion());
        paths_[kRomVersion2].Assign(c.GetRomVersion2());
    }
    alwaysCheckCartridges = exists(resourceModule, carekit::kSwitchAlwaysCheckCartridges) ? 1 : 0;
    return true;
}

// Slot 5: key 9, else the library the status-information module names.
void CUtContext::fillDeviceLibrary() {
    paths_[kDeviceLibrary].Assign(config->GetDeviceLibraryFromIni());
    // A name from the data file wins without a look at the disk; prepare tests for the file
    // afterwards.
    if (paths_[kDeviceLibrary].Get() || !paths_[kStatusInfo].Get())
        return;
    CUtResString monitor, library, statusLibrary;
    if (askRequest3(paths_[kStatusInfo].Get(), paths_[kPrinter].Get(), paths_[kDriver].Get(), monitor, library,
                    statusLibrary) &&
        library.Get())
        paths_[kDeviceLibrary].Assign(config->ResolveModuleName(library.Get()));
}

int CUtContext::CheckDeviceLibrary() {
    if (!UtFileExists(paths_[kDeviceLibrary].Get()))
        return 0;
    CUtResString monitor, library, statusLibrary;
    if (askRequest3(paths_[kStatusInfo].Get(), paths_[kPrinter].Get(), paths_[kDriver].Get(), monitor, library,
                    statusLibrary)) {
        placeInFolder(paths_[kCarekitFolder].Get(), monitor.Get(), paths_[kMonitorProgram]);
        placeInFolder(paths_[kCarekitFolder].Get(), statusLibrary.Get(), paths_[kStatusLibrary]);
    }
    // The answer is about the library file alone; a failed request leaves the two slots as they
    // were and still gives 1.
    return 1;
}

void CUtContext::Release() {
    // Must run on the thread that called Setup, as ReleaseMutex fails on another. AcquireRunMutex
    // tests whether the name exists, so it is closing the last handle that lets the next operation
    // in.
    if (runMutex.handle) {
        ReleaseMutex(runMutex.handle);
        CloseHandle(runMutex.handle);
        runMutex.handle = nullptr;
        runMutex.printer.Assign(nullptr);
    }
    destroyConfig();
    // An operation has to lower its own counter before calling Release, or the modules stay loaded
    // and the state below is kept.
    for (LONG c : gCounters)
        if (c != 0)
            return;
    if (languageModule)
        FreeLibrary(languageModule);
    if (resourceModule)
        FreeLibrary(resourceModule);
    languageModule = resourceModule = nullptr;
    operation = previousOperation = 0;
    setupStatus = deviceLibraryPresent = 0;
    // A call that runs no flow must not answer the status the last call left.
    resultWord = 0;
    flag = 0;
    module = nullptr;
    owner = nullptr;
    dialogX = dialogY = -1;
    settings = {};
}

int UtIsFeatureSupported(HMODULE carekit, const WCHAR* printer, int supportType) {
    if (!printer || !*printer)
        return 0;
    // A local configuration keeps the paths of a running operation untouched; in the shared
    // context just featureBits changes.
    CUtPrinterConfig c;
    c.SetPrinterName(printer);
    c.SetDriverName(nullptr);
    c.GetSystemFolder();
    c.GetModuleFolder(carekit);
    c.ResolveIniPath(printer);
    const WCHAR* path = c.GetResourceModulePath();
    HMODULE resource = path ? LoadLibraryW(path) : nullptr;
    if (!resource)
        return 0;
    const int answer = UtContext().IsOperationSupported(resource, supportType);
    FreeLibrary(resource);
    return answer;
}

UINT CUtContext::GetTitleStringId() const {
    for (const auto& t : kTitles)
        if (t.operation == operation)
            return t.title;
    return 0;
}

UINT CUtContext::GetIconId() const {
    for (const auto& t : kTitles)
        if (t.operation == operation)
            return t.icon;
    return 0;
}

int CUtContext::IsOperationSupported(HMODULE given, int supportType) {
    // A module the context already holds takes precedence over the one passed in.
    HMODULE m = resourceModule ? resourceModule : given;
    featureBits = 0;
    for (const auto& f : kFeatureStrings)
        if (exists(m, f.string))
            featureBits |= 1u << f.bit;
    // With the strings for bits 0 and 8 present, featureBits is 0x101: type 10 gives 1, type 3
    // gives 0, and a type outside the table, such as 2, gives 0.
    for (const auto& s : kSupportTypes)
        if (s.type == supportType)
            return (featureBits >> s.bit) & 1;
    return 0;
}
