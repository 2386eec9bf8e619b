// The completion dialog of the setting flows: tells the user that the setting has been sent.
#pragma once
#include "ut_dialog.h"

class CSendSettingsDialog : public CUtDialog {
public:
    BOOL OnInitDialog(HWND window, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND window, WPARAM id, LPARAM lParam) override;
    // 1 (OK), 812, or 399 without a context or a template.
    virtual INT_PTR Run(CUtContext* context, HWND owner);

    // 1 when template, message and OK text are all found (in the language module of `context`, set
    // before), else 0: the dialog cannot open then.
    int SetKind(int kind);
    // The sensor alignment's result (0 to 5) and detail (1 to 6; 0 has no second message).
    int SetSensorResult(SHORT result, SHORT detail);

    UINT templateId = 0;
    UINT messageText = 0;
    UINT okText = 0;
    UINT secondMessageText = 0;

private:
    // 1 when the language module of the dialog's context holds the string.
    int found(UINT id) const;
};
