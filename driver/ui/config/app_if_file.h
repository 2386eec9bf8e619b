// The install-data files: small INI files in the folder "Orvex" under the common application data
// folder. They are read, and the pre-install default printer written, but never created here.
#pragma once

#include "safe_string.h"

class COXAppIFFile {
public:
    explicit COXAppIFFile(const WCHAR* driverName);
    virtual ~COXAppIFFile() = default;
    COXAppIFFile(const COXAppIFFile&) = delete;
    COXAppIFFile& operator=(const COXAppIFFile&) = delete;

    // 0 when made; 8 without memory, 1 without the common application data folder.
    DWORD Error() const { return error_; }

    int ReadIniString(const WCHAR* section, const WCHAR* key, const WCHAR* path, WCHAR* out);
    int WritePreInstallValue(const WCHAR* path, const WCHAR* text);

    // Results: 0, 1 (no folder or driver name), 2 (missing), 87 (missing argument), 234 (buffer too small).
    DWORD ReadCcmFlag(const WCHAR* ccmName, int* out);
    DWORD GetCcmFilePath(const WCHAR* ccmName, WCHAR* out, DWORD* size);
    DWORD ReadKeyFileEntry(int region, WCHAR* out, DWORD* size);
    DWORD ReadPreInstallDefaultPrinter(int* out);
    DWORD WritePreInstallDefaultPrinter(int value);
    DWORD ReadCalibrationFlag(const WCHAR* first, const WCHAR* second, int* out);
    DWORD ReadCalibrationFileName(const WCHAR* first, const WCHAR* second, WCHAR* out, DWORD* size);
    DWORD ReadRemoteConsoleValue(DWORD id, WCHAR* out, DWORD* size);

private:
    bool driverFilePath(const WCHAR* fileName, WCHAR* path);
    DWORD readInteger(const WCHAR* section, const WCHAR* key, const WCHAR* path, int* out);
    DWORD readText(const WCHAR* section, const WCHAR* key, const WCHAR* path, WCHAR* out, DWORD* size);

    CWideBuffer folder_;
    CWideBuffer driverName_;
    DWORD error_ = 0;
};

// Hands a text out under the size protocol: *size receives its length plus one; 234 without copying
// when out is missing or too small.
DWORD CopyOutSized(const WCHAR* text, WCHAR* out, DWORD* size);
