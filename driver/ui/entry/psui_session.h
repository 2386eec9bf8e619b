// The property-sheet session: the working DEVMODE of one sheet or one non-interactive call in a private
// heap; the non-prompting document-property paths; the new-queue settings file.
#pragma once

#include <windows.h>
#include <winddiui.h>

#include <cstdint>

class CData;
struct PageState;

inline constexpr DWORD kPrinterPropertyBytes = 88;
inline constexpr int kSessionDeviceSheet = 1;
inline constexpr int kSessionDocument = 2;

struct PsuiSession {
    HANDLE heap;
    BYTE printerProperty[kPrinterPropertyBytes];
    BYTE working[18848];
    HANDLE printer;
    PageState* pageState;
};

PsuiSession* CreatePsuiSession(HANDLE printer, const DEVMODEW* input, int kind);
// Frees the page state when there is one, then the session's heap (the session with it).
void FreePsuiSession(PsuiSession* session);
LONG QueryDocumentProperties(DOCUMENTPROPERTYHEADER* header);
LONG RunDocumentProperties(HWND owner, HANDLE printer, WCHAR* deviceName, DEVMODEW* output, DEVMODEW* input,
                           DWORD mode);
LONG CallCommonPropertySheet(HWND owner, PFNPROPSHEETUI sheet, LPARAM parameter, DWORD* result,
                             HMODULE compstui);

class COXRes;

// The four document pages, added in this order; 1 when compstui took every one.
int AddDocumentPages(COXRes* resources, HANDLE sheet, PFNCOMPROPSHEET callback, PageState* state, int hasHelp);
// The device sheet's version page.
int AddDevicePage(COXRes* resources, HANDLE sheet, PFNCOMPROPSHEET callback, PageState* state);
// The sheet functions' INIT: session and page state built and bound to info->UserData, pages added.
LONG InitDocumentSheet(PROPSHEETUI_INFO* info, DOCUMENTPROPERTYHEADER* header);
LONG InitDeviceSheet(PROPSHEETUI_INFO* info, DEVICEPROPERTYHEADER* header);
// The header PrinterProperties hands the device sheet: read-only (DPS_NOPERMISSION) when the permission
// probe, a write of the printer value "OXPermission", fails. `name` holds the printer's name.
void PrepareDevicePropertyHeader(HANDLE printer, DEVICEPROPERTYHEADER* header, WCHAR* name, DWORD count);

// The driver's " BSF" key under HKLM\SOFTWARE\Orvex, opened (never created) for reading, creating
// subkeys and setting values. Open answers null when the key does not exist.
class CCustomInstReg {
public:
    static CCustomInstReg* Open(const WCHAR* driverName);
    virtual ~CCustomInstReg();
    void Close();
    HKEY Key() const { return key_; }

private:
    explicit CCustomInstReg(HKEY key) : key_(key) {}
    HKEY key_;
};

// Imports the settings file that the installer left for a new queue, once.
void ApplyNewQueueSettingsFile(CData* settings);
