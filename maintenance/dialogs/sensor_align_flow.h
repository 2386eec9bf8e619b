// Operation 28, the sensor alignment: the method (460), the adjustment (461), the worker dialog (462)
// that starts the printer's own adjustment and polls setting item 80 until it reports an outcome, and
// the completion dialog with the sensor result.
#pragma once
#include "maintenance_worker.h"
#include "ut_dialog.h"

class CSensorMethodDialog : public CUtDialog {
public:
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;
    int method = 0;
};

class CSensorAdjustDialog : public CUtDialog {
public:
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;
    int method = 0;
    int kind = 0; // 1 to 4: the start command's last byte
};

class CSensorWorkerDialog : public CUtWorkerDialog {
public:
    CSensorWorkerDialog() : CUtWorkerDialog(u"SensorAlignmentEvent") {}
    DWORD WorkerMain() override;
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;
    LRESULT OnUser28(HWND w, WPARAM wParam, LPARAM lParam) override;

    int kind = 0;
    CMaintenanceWorker* worker = nullptr; // holds the result word
    DWORD pollMs = 1000;
    int maxPolls = 61;
};

class CSensorAlignFlow {
public:
    explicit CSensorAlignFlow(CUtContext& c) : context(&c), owner(c.owner) {}
    // IDOK with the method, or IDCANCEL (399 and negative answers count as IDCANCEL).
    int AskMethod(int* method);
    // 2 without context; 461's answer when it is not IDOK; else the completion dialog's answer.
    int Run(int method);

    CUtContext* context;
    HWND owner;
    DWORD pollMs = 1000;
    // The worker result of the last run (0 normal end, 1-2 no answer or no end, 3-6 the printer's failures).
    int workerResult = 0;
};

// Puts operation 28's status check, method and alignment into the dispatcher.
void UtInstallSensorFlow();
