// The printer's automatic bi-directional alignment (operation 3 with the automatic method): the
// confirmation 307, the worker dialog 308 beside the maintenance worker, and the result dialog 309/310
// whose button 521 hands over to the manual walk (operation 32).
#pragma once
#include "maintenance_worker.h"
#include "ut_dialog.h"

class CAutoAlignConfirmDialog : public CUtDialog {
public:
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;
};

class CAutoBidAlignDialog : public CUtWorkerDialog {
public:
    CAutoBidAlignDialog() : CUtWorkerDialog(u"AutoBidAlignEvent") {}
    // 2 without device library or worker.
    INT_PTR DoModal(CUtContext* context, HWND owner, UINT templateId) override;
    DWORD WorkerMain() override;
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;
    LRESULT OnUser25(HWND w, WPARAM wParam, LPARAM lParam) override;

    CMaintenanceWorker* worker = nullptr; // not owned
};

class CAutoAlignResultDialog : public CUtDialog {
public:
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;

    CMaintenanceWorker* worker = nullptr;
    UINT messageText = 0;
    bool offersManual = false;
};

// The worker's run of dialog 308: the alignment's commands and results; the final result word.
int UtRunAutoBidAlign(CMaintenanceWorker& worker);
