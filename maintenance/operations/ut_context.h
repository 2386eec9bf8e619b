// The one operation context of the process: the printer's identity and module paths, the two resource
// modules, the current operation with its owner window, the per-printer run mutex and the re-entry
// counters. Each export call sets it up, runs one operation against it and releases it.
#pragma once

#include "ut_config.h"
#include "ut_string.h"

#include <windows.h>

// Holds the printer's run mutex while an operation that takes it runs.
struct CUtRunMutex {
    HMODULE module = nullptr;
    HANDLE handle = nullptr;
    CUtString printer;
};

// Filled by the device channel (later); kept in the field order of the context.
struct CUtDeviceChannelSlot {
    DWORD replyTimeout = 20000;
};
struct CUtStatusRecordSlot {
    BYTE bytes[256] = {};
    // The device variant byte the last status read stored (binary field 0x1D).
    BYTE deviceVariant = 0;
};

// The printer's values that the setting operations show, read by ReadDeviceSettings.
struct UtDeviceValues {
    int item34 = 0, item35 = 0;                         // operation 18
    int item32 = 0, item37 = 0, item38 = 0, item39 = 0; // 19 (item 32 signed 16-bit)
    int item36 = 0;                                     // 20 (low byte)
    int item46 = 0, item33 = 0;                         // 21
    int item0 = 0, item1 = 0;                           // 22 (signed bytes)
    int item40 = 0, item41 = 0, thirdPanel = 0;         // 23
    int item42 = 0, item43 = 0;                         // 24 (item 42 -1 for 0xFFFF)
    int item80 = 0, item80State = 0;                    // 28
};

class CUtContext {
public:
    CUtContext();
    virtual ~CUtContext();
    CUtContext(const CUtContext&) = delete;
    CUtContext& operator=(const CUtContext&) = delete;

    enum PathSlot {
        kPrinter = 0,
        kDriver = 1,
        kMonitorProgram = 3,
        kStatusInfo = 4,
        kDeviceLibrary = 5,
        kCarekitFolder = 6,
        kSystemFolder = 7,
        kDataFile = 8,
        kInkReplace = 9,
        kStatusLibrary = 10,
        kPtrModule = 11,
        kRccModule = 12,
        kRomVersion = 13,
        kRomVersion2 = 14,
        kPaths = 15
    };

    // 0, or 6 when the operation cannot be prepared. The third and fourth strings are not read.
    WORD Setup(HMODULE module, const WCHAR* printer, const WCHAR* driver, const WCHAR* third, const WCHAR* fourth,
               int operation, HWND owner, WORD flag);
    void Release();
    // 1 when this call created the printer's run mutex.
    int AcquireRunMutex(const WCHAR* printer);
    UINT GetTitleStringId() const;
    UINT GetIconId() const;
    // 1 when the resource module (or, without one, the given module) switches the support type on.
    int IsOperationSupported(HMODULE module, int supportType);
    // 1 when the bidirectional library of slot 5 exists; refreshes slots 3 and 10 from the
    // status-information module.
    int CheckDeviceLibrary();

    const WCHAR* Path(int slot) const { return slot >= 0 && slot < kPaths ? paths_[slot].Get() : nullptr; }

    // Fields in their order.
    CUtRunMutex runMutex;
    HMODULE resourceModule = nullptr;
    HMODULE languageModule = nullptr;
    int operation = 0;
    int previousOperation = 0;
    DWORD setupStatus = 0;
    DWORD deviceLibraryPresent = 0;
    WORD flag = 0;
    int dialogX = -1, dialogY = -1;
    HMODULE module = nullptr;
    HWND owner = nullptr;
    DWORD exCapability = 0;
    DWORD packetChannel = 0;
    DWORD featureBits = 0;

private:
    CUtResString paths_[kPaths];

public:
    CUtDeviceChannelSlot deviceChannel;
    CUtStatusRecordSlot statusRecord;
    CUtPrinterConfig* config = nullptr;
    WORD resultWord = 0;
    DWORD lastDeviceRead = 0;
    DWORD cartridgeCheckRequest = 0;
    DWORD alwaysCheckCartridges = 0;
    DWORD cartridgeCheckResult = 1;
    DWORD languageFallback = 0;
    DWORD status7 = 0;
    // The current values of the setting operations, as the status check last read them.
    UtDeviceValues settings;
    // 1 when the status check asks the gap alignment pages to show their note.
    DWORD gapNote = 0;

private:
    bool prepare(const WCHAR* printer, const WCHAR* driver);
    void fillDeviceLibrary();
    void destroyConfig();
};

// UtIsSupportType: the feature test on the printer's own resource module, loaded for this call; 0 for
// no printer name or when its data file or resource module cannot be found or loaded.
int UtIsFeatureSupported(HMODULE carekit, const WCHAR* printer, int supportType);

// The process's context and the values beside it.
CUtContext& UtContext();
void UtSetDefaultOwner(HWND window);
HWND UtDefaultOwner();
// The maintenance dialog shown now, set and cleared by the dialogs around each modal dialog.
void UtSetTavinWindow(HWND window);
HWND UtTavinWindow();
// Re-entry counters by operation code (32 counts as 3); null for codes without one.
LONG* UtReentryCounter(int operation);
// 1 for the operations that take the run mutex.
int UtTakesRunMutex(int operation);
// The run mutex's object name for a printer.
void UtRunMutexName(const WCHAR* printer, CUtResString& out);
// Request 3 of the status-information module: the monitor program, the bidirectional library and the
// status library it names; false without the module, its entry point or a result of 1.
bool UtAskStatusInfoModule(const WCHAR* modulePath, const WCHAR* printer, const WCHAR* driver, CUtResString& monitor,
                           CUtResString& library, CUtResString& statusLibrary);
