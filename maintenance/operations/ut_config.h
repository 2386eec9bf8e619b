// Where Carekit finds what it needs for a printer: the driver data file and the modules it names, the
// system folder and Carekit's own folder; the data file reader, with the LMW library before the profile
// functions for the language modules; and the driver helper that serves Carekit's registry functions.
#pragma once

#include "ut_string.h"

#include <windows.h>

// The numbered keys of the driver data file (there is no key 11).
enum : int {
    kKeyBdapiName = 1,
    kKeyStatusInfo = 2,
    kKeyResource = 3,
    kKeyLanguage = 4,
    kKeyLanguage2 = 5,
    kKeyInkReplace = 6,
    kKeyUtilModule = 7,
    kKeyStrongClean = 8,
    kKeyDeviceLibrary = 9,
    kKeyUiModule = 10,
    kKeyPtrModule = 12,
    kKeyRccModule = 13,
    kKeyRomVersion = 14,
    kKeyRomVersion2 = 15,
};

struct DriverIniKey {
    int number;
    const WCHAR* section;
    const WCHAR* key;
};
// The key table, by number.
const DriverIniKey* FindDriverIniKey(int number);

class CDriverIniReader {
public:
    CDriverIniReader() = default;
    ~CDriverIniReader() = default;
    CDriverIniReader(const CDriverIniReader&) = delete;
    CDriverIniReader& operator=(const CDriverIniReader&) = delete;

    // 1 when all three are non-empty.
    int Open(const WCHAR* systemFolder, const WCHAR* carekitFolder, const WCHAR* dataFile);
    // The printer and its driver, for the LMW library; either may be missing.
    void SetPrinter(const WCHAR* printerName, const WCHAR* driverName);

    // The value's length, or 0; *size is the buffer's capacity in characters on entry, the needed size
    // when the value does not fit, 0 when there is none.
    int ReadKey(int number, WCHAR* buffer, DWORD* size);
    // The value as a new heap string (length in *length), or null.
    WCHAR* ReadKeyAlloc(int number, DWORD* length);

    // Module paths: bare names lie in Carekit's folder.
    const WCHAR* GetStatusInfoModule() { return readPath(kKeyStatusInfo, statusInfo_); }
    const WCHAR* GetResourceModule() { return readPath(kKeyResource, resource_); }
    const WCHAR* GetLanguageModule(int number) { return readPath(number, number == kKeyLanguage ? language_ : language2_); }
    const WCHAR* GetInkReplaceModule() { return readPath(kKeyInkReplace, inkReplace_); }
    const WCHAR* GetUiModule();
    const WCHAR* GetPtrModule() { return readPath(kKeyPtrModule, ptr_); }
    const WCHAR* GetRccModule() { return readPath(kKeyRccModule, rcc_); }
    // Raw values.
    const WCHAR* GetDeviceLibraryName() { return readRaw(kKeyDeviceLibrary, deviceLibrary_); }
    const WCHAR* GetRomVersion() { return readRaw(kKeyRomVersion, rom_); }
    const WCHAR* GetRomVersion2() { return readRaw(kKeyRomVersion2, rom2_); }

    // The profile function the reader calls; tests count its calls. Null restores the system's.
    using ProfileReader = DWORD (*)(LPCWSTR, LPCWSTR, LPCWSTR, LPWSTR, DWORD, LPCWSTR);
    static void SetProfileReader(ProfileReader reader);

private:
    const WCHAR* readPath(int number, CUtResString& cache);
    const WCHAR* readRaw(int number, CUtResString& cache);
    int readThroughLmw(const DriverIniKey& key, const WCHAR* dataFile, WCHAR* buffer, DWORD* size, bool& done);

    CUtResString carekitFolder_, systemFolder_, dataFile_;
    CUtResString printer_, driver_;
    CUtResString statusInfo_, resource_, language_, language2_, inkReplace_, ui_, ptr_, rcc_;
    CUtResString deviceLibrary_, rom_, rom2_;
};

class CUtPrinterConfig {
public:
    CUtPrinterConfig() = default;
    virtual ~CUtPrinterConfig() = default;
    CUtPrinterConfig(const CUtPrinterConfig&) = delete;
    CUtPrinterConfig& operator=(const CUtPrinterConfig&) = delete;

    enum Slot {
        kPrinter = 0,
        kSystemFolder = 1,
        kCarekitFolder = 2,
        kDataFile = 3,
        kDriver = 4,
        kScratch = 6,
        kStatusInfo = 7,
        kInkReplace = 8,
        kResource = 9,
        kLanguage = 10,
        kUiModule = 11,
        kPtrModule = 12,
        kRccModule = 13,
        kRomVersion = 14,
        kRomVersion2 = 15,
        kSlots = 16
    };
    const WCHAR* Slot(int slot) const { return slot >= 0 && slot < kSlots ? slots_[slot].Get() : nullptr; }

    void SetPrinterName(const WCHAR* name) { slots_[kPrinter].Assign(name); }
    // The folders as an operation's context already found them.
    void SetFolders(const WCHAR* system, const WCHAR* carekit) {
        slots_[kSystemFolder].Assign(system);
        slots_[kCarekitFolder].Assign(carekit);
    }
    // The name when non-empty, else the printer's driver.
    const WCHAR* SetDriverName(const WCHAR* name);
    // Slot 3 from the printer's driver: its data file when the name holds ".VIF".
    const WCHAR* ResolveIniPath(const WCHAR* printerName);
    // Slot 3 from a data file name: upper case, kept only with ".VIF", bare names in Carekit's folder.
    const WCHAR* KeepDataFile(const WCHAR* dataFile);
    const WCHAR* GetSystemFolder();
    const WCHAR* GetModuleFolder(HMODULE module);

    const WCHAR* GetDeviceLibraryFromIni();
    const WCHAR* ResolveModuleName(const WCHAR* name);
    const WCHAR* GetStatusInfoModulePath();
    const WCHAR* GetInkReplaceModulePath();
    const WCHAR* GetResourceModulePath();
    // Key 4, or key 5 with *fallback = 1 when key 4 is missing or of another language than the user's.
    const WCHAR* GetLanguageModulePath(DWORD* fallback);
    const WCHAR* GetUiModulePath();
    const WCHAR* GetPtrModulePath();
    const WCHAR* GetRccModulePath();
    const WCHAR* GetRomVersion();
    const WCHAR* GetRomVersion2();

    // The first language of the file's version resource; 1033 without one.
    static WORD GetFileLanguage(const WCHAR* file);

private:
    template <class Getter> const WCHAR* fromReader(int slot, Getter get);
    CUtResString slots_[kSlots];
};

// Binds the printer driver's helper Drvaid (both ordinal tables) once per process and hands its registry
// functions to Carekit's; 1 when usable.
int LoadDriverHelper(const WCHAR* printerName);
// Unbinds the helper and unloads it; the registry functions answer 12 again.
void UnloadDriverHelper();
