// The question before a head cleaning; its OK sends the cleaning command (except in the form that
// only asks).
#pragma once
#include "ut_dialog.h"

class CCleaningConfirmDialog : public CUtDialog {
public:
    enum Form { kNormal, kConfirmOnly, kExtended };
    // 1 confirmed (and sent), IDCANCEL, 399 a failed send.
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;

    Form form = kNormal;
    // The normal form's text: the strong cleaning's, else the one for a printer whose state was read.
    bool strong = false;
    bool channelOpen = false;
};
