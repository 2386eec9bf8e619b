// The check before a maintenance operation: a waiting dialog while a worker reads the printer's state,
// the message that state deserves for the operation, and the cartridge-origin check of the status library.
#pragma once
#include "message_dialog.h"

// The cleaning flow's process-wide values, first read here: the cleanings run in this process, the
// cartridge codes of resource string 5012 (ended by a zero byte) and the origin result (-1 none yet).
extern int g_utCleaningCount;
extern BYTE g_utCartridgeCodes[16];
extern int g_utCartridgeCodesLoaded;
extern int g_utOriginResult;

// The message descriptor of a class for an operation's group; kind 0 when there is none.
UtMessageDescriptor UtStatusMessage(int messageClass, int operation);
// The class of a read status for an operation (12: no message); sets *status7 for class 3.
int UtClassifyStatus(int status, int error, int tp, int operation, bool error16Known, int* status7);

class CStatusCheckDialog : public CUtDialog {
public:
    int Run(HWND owner);
    int CheckSilently();
    int CheckCartridges(int request);
    void SetMessageClass(int messageClass);

    DWORD WorkerMain() override;
    BOOL OnInitDialog(HWND window, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND window, WPARAM wParam, LPARAM lParam) override;

    UtMessageDescriptor descriptor;
    // Bounds of the settings read's "rs" re-reads.
    int rsRereads = 10;
    DWORD rsPauseMs = 1000;

private:
    bool hasResourceString(UINT id) const;
    int noDeviceCheck();
    int automaticCleaningCheck();
    int showNoDevice();
    void nozzlePreRead();
    void cleaningPreRead();
    // 1 when the status could be read.
    int statusRead();
    void settingsRead();
    bool forcedCartridgeCheck_ = false;
};

