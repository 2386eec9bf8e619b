// Carekit's small system helpers: resource data items, the printer handle, the Windows version, the
// registry through the driver helper, the work folder, the parameter file and the start of a helper
// program.
#pragma once

#include <windows.h>

#include <winspool.h>

class CUtRcDataItems {
public:
    CUtRcDataItems(HMODULE module, void* context) : module_(module), context_(context) {}
    virtual ~CUtRcDataItems() = default;
    // 1 when the items are there: the module's RT_RCDATA 1809, used in place; 0 without a context.
    int Load();
    const BYTE* Items() const { return items_; }
    DWORD Size() const { return size_; }

private:
    HMODULE module_;
    void* context_;
    DWORD flag_ = 1;
    const BYTE* items_ = nullptr;
    DWORD size_ = 0;
};

class CUtPrinterHandle {
public:
    CUtPrinterHandle() = default;
    // A handle someone else owns: it is not closed here.
    explicit CUtPrinterHandle(HANDLE borrowed) : handle_(borrowed), borrowed_(borrowed ? 1 : 0) {}
    ~CUtPrinterHandle();
    CUtPrinterHandle(const CUtPrinterHandle&) = delete;
    CUtPrinterHandle& operator=(const CUtPrinterHandle&) = delete;

    // Opens the printer for use, closing the previous handle; 0 (and a null handle) for no name.
    int Open(const WCHAR* printerName, HANDLE* out);
    HANDLE Get() const { return handle_; }

private:
    void close();
    HANDLE handle_ = nullptr;
    DWORD borrowed_ = 0;
};

int UtFileExists(const WCHAR* path);
int UtIsWindowsNt5();

// The driver helper's registry entry points, with the arguments of the Win32 functions of the same
// roles; the printer configuration reader sets them when it loads the helper.
struct UtRegistryEntries {
    LONG(WINAPI* create)(HKEY, LPCWSTR, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY, LPDWORD);
    LONG(WINAPI* open)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY);
    LONG(WINAPI* query)(HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
    LONG(WINAPI* set)(HKEY, LPCWSTR, DWORD, DWORD, const BYTE*, DWORD);
    LONG(WINAPI* close)(HKEY);
};
void UtSetRegistryEntries(const UtRegistryEntries* entries);

// Each answers the Win32 error code; a null name or subkey answers 0; 12 when the driver helper (on
// Windows NT 5 and later) is not loaded or lacks the entry.
LONG UtRegOpenKey(HKEY key, const WCHAR* subkey, HKEY* out);
LONG UtRegCreateKey(HKEY key, const WCHAR* subkey, HKEY* out, DWORD* disposition);
LONG UtRegQueryValue(HKEY key, const WCHAR* name, BYTE* data, DWORD* size);
LONG UtRegSetValue(HKEY key, const WCHAR* name, DWORD type, const BYTE* data, DWORD size);
LONG UtRegCloseKey(HKEY key);

// A new 261-character buffer with the work folder (the common application data folder, else the
// temporary folder), its capacity 260 in *capacity; null on a failure.
WCHAR* UtGetWorkFolder(DWORD* capacity);
// Writes the printer's parameter file ("O_H" in the work folder, one "/P" line); its name as a new heap
// string, or null.
WCHAR* UtWriteParamFile(const WCHAR* printerName);
// Starts the helper program for the printer, with the parameter file or the printer switch; 1 when it
// started.
int LaunchHelperProgram(const WCHAR* programPath, const WCHAR* printerName);
HMODULE LoadShell32();
// SHGetSpecialFolderPathW of shell32, bound by name; 0 when shell32 or the function is missing.
int GetSpecialFolderPath(HWND window, WCHAR* buffer, int folder);
