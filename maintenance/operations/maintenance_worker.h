// The worker thread's toolbox of the printer's long automatic runs (the automatic cleaning with its
// nozzle checks, the automatic bi-directional alignment): the printer opened on the device channel,
// its status polled once a second through the states a cleaning or a check passes, the command
// templates sent, and the notifications to the dialog, answered through the process-wide request word.
#pragma once

#include "device_channel.h"
#include "ut_context.h"

#include <windows.h>

class CUtWorkerDialog;

class CWorkerLock {
public:
    CWorkerLock();
    virtual ~CWorkerLock();
    CWorkerLock(const CWorkerLock&) = delete;
    CWorkerLock& operator=(const CWorkerLock&) = delete;
    // Both do nothing when the lock could not be set up.
    void Enter();
    void Leave();

    int initialised = 0;
    int entered = 0;

private:
    CRITICAL_SECTION section_{};
};

class CMaintenanceWorker {
public:
    // Notification codes, worker to dialog.
    enum Code {
        kUnreadable = 1,
        kWarning = 2,
        kCleaningError6 = 3,
        kCleaning = 4,
        kStopped = 5,
        kErrorState = 6,
        kCleaningError55 = 12,
        kEndOk = 200,
        kEndCancel = 201
    };
    // Request word values besides the codes.
    static constexpr int kStop = 100, kGoOn = 102, kDeclined = 5;

    CMaintenanceWorker();
    virtual ~CMaintenanceWorker();
    CMaintenanceWorker(const CMaintenanceWorker&) = delete;
    CMaintenanceWorker& operator=(const CMaintenanceWorker&) = delete;

    // The process-wide current worker (the last constructed that still lives).
    static CMaintenanceWorker* Current();

    int OpenDevice();
    void CloseDevice();
    void NotifyDialog(int code);
    static void EnableOk(HWND window, BOOL enable);
    void SetRequest(int value);
    int GetRequest();
    int IsReady();

    int ReadPollStatus(int* status, int* error, int* warning, int* result);
    int HasRelevantWarning(const BYTE* reply, int length);
    int CheckReady();
    int WaitForStart();
    int WaitForCleaning();
    int WaitForIdle();
    int WaitForResult(int type, int* success);

    WORD SendStartCommand();
    WORD SendEndCommand();
    WORD SendSelectedCommand(int kind);
    WORD SendResetCommand();
    WORD SendKindCommand(int kind);
    WORD SendOnOffCommand(int flag);
    int HasCommandTemplate(UINT id) const;
    int CanSelectKind() const;
    int CanSendKinds() const;

    // The dialog's side of a notification (table kind 11 or 3); the 16-bit answer.
    WORD HandleNotification(HWND dialog, int tableKind, int code);

    // The dialog's side before its worker runs, and after: the references set, the request word 0;
    // then cleared.
    void Attach(CUtContext* context, HWND dialog, HANDLE event, CUtWorkerDialog* owner);
    void Detach();

    // Set by the dialog before its worker runs, cleared after.
    CUtContext* context = nullptr;
    HWND dialogWindow = nullptr;
    HANDLE ackEvent = nullptr;
    CWorkerLock lock;
    CUtWorkerDialog* owner = nullptr;
    // The times in whole seconds, and the poll interval, of the loops.
    DWORD pollMs = 1000;
    int startLimit = 300, cleaningLimit = 300, idleLimit = 300, resultLimit = 180;

private:
    WORD send(UINT id);
    // Seconds since a tick.
    static DWORD since(DWORD tick) { return (GetTickCount() - tick) / 1000; }
    void acknowledge(int answer);
    WORD prompt(HWND dialog, UINT message);
    CUtDeviceChannel channel_;
    bool dialogGone() const;
};

// The request word as the current worker's lock guards it (0 without a worker).
int UtWorkerRequest();
