// The registry and printer-data accessor: every registry value of the driver interface by value id,
// with keys under HKEY_LOCAL_MACHINE\SOFTWARE\Orvex reached through the outside driver module Drvaid.
#pragma once

#include <windows.h>

#include <vector>

class CReg {
public:
    CReg();
    virtual ~CReg();
    CReg(const CReg&) = delete;
    CReg& operator=(const CReg&) = delete;

    virtual int Attach(const WCHAR* printerName, const WCHAR* driverName, HANDLE printer);
    // Attach, taking the driver module that `owner`, attached to the same printer, already bound instead
    // of finding and loading it again; `owner` must outlive this accessor.
    int AttachSharing(const WCHAR* printerName, const WCHAR* driverName, HANDLE printer, const CReg& owner);
    virtual LONG Get(const WCHAR* keyPath, const WCHAR* valueName, int id, void* data, DWORD* size,
                     DWORD viewFlags);
    virtual LONG Set(const WCHAR* keyPath, const WCHAR* valueName, int id, DWORD type, const void* data,
                     DWORD size, DWORD viewSelector);
    virtual LONG DeleteValue(const WCHAR* keyPath, const WCHAR* valueName, int id, DWORD viewSelector);
    virtual HKEY OpenKey(const WCHAR* keyPath, int id, DWORD viewFlags);
    virtual int EnumSubKey(HKEY key, DWORD index, WCHAR* name, DWORD* nameSize, WCHAR* className,
                           DWORD* classSize, FILETIME* lastWrite);
    virtual int CloseKey(HKEY key);
    virtual LONG GetByTable(const WCHAR* suffix, const WCHAR* valueName, int id, void* data, DWORD* size,
                            DWORD viewFlags);
    virtual LONG SetByTable(const WCHAR* suffix, const WCHAR* valueName, int id, DWORD type, const void* data,
                            DWORD size, DWORD viewSelector);
    virtual LONG GetById(int id, void* data, DWORD* size, DWORD viewFlags);
    // Reads `count` four-byte values by id as GetById(ids[i], &values[i], &four, 0) one after another
    // would, each result in results[i]; ids of one key are read through one opening of it.
    void GetDwordsById(const int* ids, DWORD* values, LONG* results, size_t count);
    virtual LONG SetById(int id, const void* data, DWORD size, DWORD viewSelector);
    virtual LONG GetNative(const WCHAR* suffix, const WCHAR* valueName, int id, void* data, DWORD* size,
                           DWORD viewFlags);
    virtual LONG SetNative(const WCHAR* suffix, const WCHAR* valueName, int id, DWORD type, const void* data,
                           DWORD size, DWORD viewFlags);
    virtual DWORD GetCcmFlag(const WCHAR* name, int* out);
    virtual DWORD GetCcmFilePath(const WCHAR* name, WCHAR* out, DWORD* size);
    virtual DWORD GetKeyFileEntry(int region, WCHAR* out, DWORD* size);
    virtual DWORD GetPreInstallDefaultPrinter(int* out);
    virtual DWORD SetPreInstallDefaultPrinter(int value);
    virtual DWORD GetCalibrationFlag(const WCHAR* first, const WCHAR* second, int* out);
    virtual DWORD GetCalibrationFileName(const WCHAR* first, const WCHAR* second, WCHAR* out, DWORD* size);
    virtual DWORD GetRemoteConsoleValue(DWORD id, WCHAR* out, DWORD* size);

    LONG CreateKey(const WCHAR* keyPath, int kind, DWORD options, REGSAM access,
                   const SECURITY_ATTRIBUTES* sa, DWORD* disposition);
    LONG CreateAgentKey(const WCHAR* keyPath, int id, DWORD options, REGSAM access,
                        const SECURITY_ATTRIBUTES* sa, DWORD* disposition);
    // Id 100 names its key by keyPath.
    LONG DeleteAgentValue(const WCHAR* name, int id, DWORD viewSelector, const WCHAR* keyPath = nullptr);
    LONG DeleteEmptyAgentKey(const WCHAR* keyPath, int id, DWORD viewSelector);
    LONG DeleteAgentKeyTree(const WCHAR* keyPath, int id, DWORD viewSelector);
    // 1 when the key exists (or was created) in every view of the selector; 0 otherwise.
    int CreateKeyForViews(const WCHAR* path, const WCHAR* subkey, DWORD viewSelector, bool viaSystem = false);
    LONG DeleteKeyTreeForViews(const WCHAR* path, DWORD viewSelector);
    LONG DeleteEmptyKeyForViews(const WCHAR* path, DWORD viewSelector);
    LONG DeleteEmptyKeyNative(const WCHAR* path, DWORD viewFlags);
    int RemoveElevationPolicy(const WCHAR* driverName, int which);

    // Finds Drvaid through the printer's driver data file and binds its ordinals; 1 when it loaded.
    int LoadDriverModule(HANDLE printer);
    bool HasDriverModule() const { return module_ != nullptr; }
    // The driver data file that binding the module read for the printer below; empty when none was read.
    const WCHAR* DataFile() const { return dataFile_; }
    HANDLE BoundPrinter() const { return dataFile_[0] ? boundPrinter_ : nullptr; }
    bool IsAttached() const { return attached_ != 0; }
    const WCHAR* PrinterKey() const { return printerKey_; }
    const WCHAR* DriverKey() const { return driverKey_; }
    const WCHAR* UserKey() const { return userKey_; }
    const WCHAR* SpoolerKey() const { return spoolerKey_; }
    const WCHAR* DriverName() const { return driverName_; }
    const WCHAR* PrinterName() const { return printerName_; }

    // Drvaid's function for notifications (ordinal 20), for the driver event handling; null when not bound.
    using NotifyFn = LONG (*)(DWORD code, DWORD* out1, DWORD* out2);
    NotifyFn DriverNotify() const { return fn_.notify; }

private:
    struct Key {
        HKEY handle = nullptr;
        bool viaDrvaid = false;
    };
    struct Resolved {
        HKEY root = nullptr;
        WCHAR path[520] = {};
        const WCHAR* name = nullptr; // null: test the key only
        DWORD type = 0;
        DWORD size = 0;
    };

    bool buildKindPath(int kind, const WCHAR* suffix, WCHAR* out, size_t size, HKEY* root) const;
    LONG openKey(HKEY root, const WCHAR* path, REGSAM access, bool viaSystem, Key& key);
    LONG createKey(HKEY root, const WCHAR* path, DWORD options, REGSAM access, const SECURITY_ATTRIBUTES* sa,
                   bool viaSystem, Key& key, DWORD* disposition);
    LONG queryValue(const Key& key, const WCHAR* name, DWORD* type, void* data, DWORD* size);
    LONG setValue(const Key& key, const WCHAR* name, DWORD type, const void* data, DWORD size);
    LONG deleteValue(const Key& key, const WCHAR* name);
    LONG queryInfo(const Key& key, DWORD* subkeys, DWORD* longestSubkey, DWORD* values);
    LONG enumKey(const Key& key, DWORD index, WCHAR* name, DWORD* nameSize, FILETIME* lastWrite);
    void closeKey(Key& key);
    LONG deleteKey(HKEY root, const WCHAR* path, REGSAM view, bool viaDrvaid);

    LONG query(HKEY root, const WCHAR* path, const WCHAR* name, void* data, DWORD* size, REGSAM view,
               bool viaSystem);
    LONG write(HKEY root, const WCHAR* path, const WCHAR* name, DWORD type, const void* data, DWORD size,
               REGSAM view, bool viaSystem);
    LONG writeForViews(HKEY root, const WCHAR* path, const WCHAR* name, DWORD type, const void* data,
                       DWORD size, DWORD viewSelector, bool viaSystem);
    LONG deleteValueForViews(HKEY root, const WCHAR* path, const WCHAR* name, DWORD viewSelector,
                             bool viaSystem);
    int CreateKeyWithAccess(const WCHAR* path, const WCHAR* subkey, REGSAM view, bool viaSystem);
    LONG deleteKeyTree(const WCHAR* path, REGSAM view);
    LONG deleteTreeBelow(HKEY parent, const WCHAR* name, REGSAM view);
    LONG DeleteEmptyKey(const WCHAR* path, REGSAM view, bool gated);
    // false: the legacy agent key is not served on this system and the operation reports 0.
    bool LegacyAgentKeyGate(const WCHAR* path, bool* viaSystem) const;
    LONG resolveForGet(const WCHAR* keyPath, const WCHAR* valueName, int id, unsigned op, Resolved& r) const;
    LONG resolveForTable(const WCHAR* suffix, const WCHAR* valueName, int id, unsigned op, Resolved& r) const;
    void freeModule();
    void setKeys(const WCHAR* printerName, const WCHAR* driverName, HANDLE printer);

    WCHAR printerKey_[260];
    WCHAR driverKey_[260];
    WCHAR printerRoot_[260];
    WCHAR spoolerKey_[520];
    WCHAR agentRoot_[260];
    WCHAR providerLpt_[260];
    WCHAR saProfile_[260];
    WCHAR makerKey_[260];
    WCHAR provider_[260];
    WCHAR sa_[260];
    WCHAR colourBase_[260];
    WCHAR userKey_[260];
    WORD attached_;
    WCHAR printerName_[260];
    WCHAR driverName_[260];
    HANDLE printer_;
    HMODULE module_;
    // The module is another accessor's: it is not freed here.
    bool borrowed_ = false;
    WCHAR dataFile_[260] = {};
    HANDLE boundPrinter_ = nullptr;

    using CreateFn = LONG (*)(HKEY, LPCWSTR, DWORD, LPWSTR, DWORD, REGSAM, const SECURITY_ATTRIBUTES*, PHKEY,
                              LPDWORD);
    using OpenFn = LONG (*)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY);
    using DeleteKeyFn = LONG (*)(HKEY, LPCWSTR);
    using EnumKeyFn = LONG (*)(HKEY, DWORD, LPWSTR, LPDWORD, LPDWORD, LPWSTR, LPDWORD, PFILETIME);
    using QueryFn = LONG (*)(HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
    using DeleteValueFn = LONG (*)(HKEY, LPCWSTR);
    using SetFn = LONG (*)(HKEY, LPCWSTR, DWORD, DWORD, const BYTE*, DWORD);
    using EnumValueFn = LONG (*)(HKEY, DWORD, LPWSTR, LPDWORD, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
    using InfoFn = LONG (*)(HKEY, LPWSTR, LPDWORD, LPDWORD, LPDWORD, LPDWORD, LPDWORD, LPDWORD, LPDWORD,
                            LPDWORD, LPDWORD, PFILETIME);
    using CloseFn = LONG (*)(HKEY);

    // Drvaid's entries, bound together and shared together.
    struct Entries {
        CreateFn create = nullptr;
        OpenFn open = nullptr;
        DeleteKeyFn deleteKey = nullptr;
        EnumKeyFn enumKey = nullptr;
        QueryFn query = nullptr;
        DeleteValueFn deleteValue = nullptr;
        SetFn set = nullptr;
        EnumValueFn enumValue = nullptr;
        InfoFn info = nullptr;
        CloseFn close = nullptr;
        NotifyFn notify = nullptr;
    };
    Entries fn_;
};

// "SOFTWARE\Orvex\PRINTER\CCM\" + name + "\XXXXXXXXXXXXXXXXXX"; 1.
int BuildCcmKeyPath(WCHAR* out, size_t size, const WCHAR* name);
// Copies text with every backslash replaced by a comma, bounded by size.
void CommaName(WCHAR* out, size_t size, const WCHAR* text);
// The driver data file of the printer's driver (260 characters); 0 when the spooler cannot say.
int FetchDriverDataFile(HANDLE printer, WCHAR* out);
// The printer's DRIVER_INFO_2 into block: one call when it fits a first guess, else sized by a second.
bool ReadDriverInfo2(HANDLE printer, std::vector<BYTE>& block);
