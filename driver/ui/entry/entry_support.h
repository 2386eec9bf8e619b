// Small services the driver interface exports share: spooler records read with the two-call protocol,
// the module handle and a scope that releases a settings object on every path.
#pragma once

#include <windows.h>
#include <winspool.h>

#include <vector>

class CData;

// The module handle stored at process attach (the resource instance of the sheet headers).
HINSTANCE GetPrintfaceModule();
void SetPrintfaceModule(HINSTANCE module);

// PRINTER_INFO_n / DRIVER_INFO_n of a printer; empty when the spooler refuses.
std::vector<BYTE> ReadPrinterInfo(HANDLE printer, DWORD level);
std::vector<BYTE> ReadDriverInfo(HANDLE printer, DWORD level);
// The driver's name (DRIVER_INFO_2 pName) cut to `count` characters; false when it cannot be read.
bool ReadDriverName(HANDLE printer, WCHAR* out, DWORD count);
// The printer's name (PRINTER_INFO_2 pPrinterName) cut to `count` characters.
bool ReadPrinterName(HANDLE printer, WCHAR* out, DWORD count);
// The driver folder: DRIVER_INFO_2 pDriverPath up to and including its last backslash.
bool ReadDriverFolder(HANDLE printer, WCHAR* out, DWORD count);

// Releases the settings object when it goes out of scope.
class SettingsScope {
public:
    explicit SettingsScope(CData* settings) : settings_(settings) {}
    ~SettingsScope();
    SettingsScope(const SettingsScope&) = delete;
    SettingsScope& operator=(const SettingsScope&) = delete;
    CData* get() const { return settings_; }
    CData* operator->() const { return settings_; }
    explicit operator bool() const { return settings_ != nullptr; }

private:
    CData* settings_;
};
