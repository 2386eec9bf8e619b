// The module map: module keys of the printer's driver data file turned into full paths, the per-driver
// common data folder, and the lock that serialises requests to the status-information module.
#pragma once

#include "c_reg.h"

class CFlnx {
public:
    CFlnx();
    virtual ~CFlnx() = default;
    CFlnx(const CFlnx&) = delete;
    CFlnx& operator=(const CFlnx&) = delete;

    int Attach(const WCHAR* printerName, const WCHAR* deviceName, HANDLE printer);
    // Attach with the driver module that `owner` (attached to the same printer, outliving this) bound.
    int Attach(const WCHAR* printerName, const WCHAR* deviceName, HANDLE printer, const CReg& owner);

    virtual const WCHAR* GetPrinterName();
    virtual const WCHAR* GetDeviceName();
    virtual int GetWatermarkFilePath(WCHAR* out, DWORD size, int flag);
    virtual int GetUiResourceModuleName(WCHAR* out, DWORD size);
    virtual int HasHelpFile(WCHAR* out, DWORD size);
    virtual int GetHelpFileName(WCHAR* out, DWORD size);
    virtual int GetModelName(WCHAR* out, DWORD size);
    virtual int GetDataFilePath(WCHAR* out, DWORD size);
    virtual int ZeroWord(WORD* out);
    virtual int GetUiModuleName(WCHAR* out, DWORD size, int full);
    virtual int GetStatusInfoModuleName(WCHAR* out, DWORD size);
    virtual void GetSystemFolder(WCHAR* out, DWORD size);
    virtual void GetWindowsFolder(WCHAR* out, DWORD size);
    virtual int GetUtilityModuleName(WCHAR* out, DWORD size);
    virtual int GetCompanionProgramName(WCHAR* out, DWORD size);
    virtual int GetOutputModuleName(WCHAR* out, DWORD size);

    int GetModuleName(HANDLE printer, WCHAR* out, DWORD size, WORD id);
    int GetPreviewModuleName(WCHAR* out, DWORD size);
    int GetCfgFilePath(WCHAR* out, DWORD size, const WCHAR* suffix);
    int GetUcfFilePath(WCHAR* out, const WCHAR* suffix);
    int GetDefaultDevModeFilePath(WCHAR* out);
    int BuildPathInFolder(const WCHAR* driverName, WCHAR* path, DWORD size);
    int GetPrinterCommonFolder(const WCHAR* driverName, WCHAR* out);
    int CreateCommonDataFolder(const WCHAR* driverName, WCHAR* out, DWORD size);
    int GetCommonPrinterUtilityPath(WCHAR* out, DWORD size);
    int GetDriverName(WCHAR* out);
    int GetDriverFolder(WCHAR* out);
    int IsUiLanguageMatch(HANDLE printer);

    CReg& Reg() { return reg_; }

private:
    const WCHAR* dataFile();
    int firstPresent(WORD first, WORD second, WCHAR* out, DWORD size);
    int commonFolderFile(WORD id, WCHAR* out);

    WCHAR printerName_[260];
    WCHAR deviceName_[260];
    HANDLE printer_;
    WCHAR cfgFilePath_[260];
    WCHAR dataFilePath_[260];
    CReg reg_;
};

int ReadModuleMapKey(WORD id, WCHAR* out, DWORD size, const WCHAR* dataFilePath);
int MakePathInDriverFolder(WCHAR* name, DWORD size, const WCHAR* dataFilePath, int flag);
int ReadModuleMapKeyWithSuffix(int kind, WCHAR* out, DWORD size, const WCHAR* dataFilePath, int full,
                               const WCHAR* suffix);
int GetModuleMapFileTitle(WORD id, WCHAR* out, const WCHAR* dataFilePath);
WORD GetModuleLanguage(const WCHAR* path);
// The "CommonPrnUtil" value with its folder placeholders replaced; 0 for an unknown placeholder or a
// result of 260 characters or more.
int ExpandUtilityPath(const WCHAR* value, WCHAR* out, DWORD size);

struct UiCoreMutex {
    WCHAR name[260];
    HANDLE mutex;
};
// The wait result (0 acquired, 128 abandoned, 258 timed out), or -1 without a mutex.
DWORD WaitUiCoreMutex(UiCoreMutex* record, const WCHAR* printerName);
void ReleaseUiCoreMutex(UiCoreMutex* record);
