// The end of a head cleaning: what became of it, and the way on to a nozzle check (503).
#pragma once
#include "ut_dialog.h"

class CMaintenanceWorker;

class CCleaningResultDialog : public CUtDialog {
public:
    enum Form { kNormal, kTable, kExtended };
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;

    Form form = kNormal;
    // The normal form's text: the finished cleaning's when the state could be read and watched.
    bool channelOpen = false;
    bool monitoringFailed = false;
    // The table form's row: the message and two buttons, each a text on a control (text 0: none);
    // and the automatic cleaning's worker, without which it does not open.
    struct TextPair {
        UINT text;
        int control;
    };
    TextPair pairs[3] = {};
    CMaintenanceWorker* worker = nullptr;
};
