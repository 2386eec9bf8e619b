// The confirmation dialog (its template and module given by the caller) and the spooler's EMF
// despooling test.
#pragma once

#include "c_dialog_box.h"
#include "c_label_font.h"

#include <windows.h>

class CConfirm : public CDialogBox {
public:
    enum : int { kOk = 31151, kCancel = 31152, kMessage = 31153 };
    enum : UINT { kCaption = 31131, kMessageText = 31135, kCancelText = 31136, kOkText = 31137 };

    CConfirm(UINT templateId, HMODULE module) : CDialogBox(templateId, module, nullptr) {}
    INT_PTR DoModal() override;
    INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    void AttachControls(HWND window) override;

private:
    void OnInitDialog();

    CWindowText m_ok, m_cancel, m_message;
};

BOOL IsEmfDespoolingOn(const WCHAR* printerName);
