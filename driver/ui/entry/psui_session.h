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
void FreePsuiSession(PsuiSession* session);
LONG QueryDocumentProperties(DOCUMENTPROPERTYHEADER* header);
LONG RunDocumentProperties(HWND owner, HANDLE printer, WCHAR* deviceName, DEVMODEW* output, DEVMODEW* input,
                           DWORD mode);
LONG CallCommonPropertySheet(HWND owner, PFNPROPSHEETUI sheet, LPARAM parameter, DWORD* result,
                             HMODULE compstui);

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
