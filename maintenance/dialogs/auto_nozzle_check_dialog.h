// The automatic cleaning's worker dialog (303): the printer cleans and checks its nozzles by itself
// while the maintenance worker drives the sequence; OK is the stop button once the cleaning runs.
#pragma once
#include "maintenance_worker.h"
#include "ut_dialog.h"

class CAutoNozzleCheckDialog : public CUtWorkerDialog {
public:
    CAutoNozzleCheckDialog() : CUtWorkerDialog(u"AutoNozzleAlignEvent") {}
    // 2 without context, device library or worker.
    INT_PTR DoModal(CUtContext* context, HWND owner, UINT templateId) override;
    DWORD WorkerMain() override;
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;
    void OnTimer(HWND w, WPARAM id, LPARAM lParam) override;
    void OnDrawItem(HWND w, WPARAM id, LPARAM lParam) override;
    void OnDestroy(HWND w, WPARAM wParam, LPARAM lParam) override;
    LRESULT OnUser25(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnUser26(HWND w, WPARAM wParam, LPARAM lParam) override;

    CMaintenanceWorker* worker = nullptr; // not owned
};

// The worker's run of dialog 303 (sequence A, B or C by the templates the module holds); the final
// result, also left in the request word.
int UtRunAutoCleaning(CMaintenanceWorker& worker);
