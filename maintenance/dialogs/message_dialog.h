// The message dialog of the maintenance operations, filled from a small message descriptor.
#pragma once
#include "ut_dialog.h"

struct UtMessageDescriptor {
    int kind = 0;
    WORD templateId = 0, alternateTemplate = 0, messageId = 0, secondMessageId = 0;
};

class CUtMessageDialog : public CUtDialog {
public:
    INT_PTR DoModal(CUtContext* context, HWND owner, UINT templateId) override;
    BOOL OnInitDialog(HWND window, WPARAM wParam, LPARAM lParam) override;
    void OnDrawItem(HWND window, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND window, WPARAM wParam, LPARAM lParam) override;
    virtual INT_PTR DoModalDescriptor(CUtContext* context, HWND owner);

    int Setup(CUtContext* context, const UtMessageDescriptor& descriptor);
    int SetupWithNumber(const UtMessageDescriptor& descriptor, int number);

    int messageText = 0, secondMessageText = 0;
    int okText = 0, cancelText = 0, inkText = 0, monitorText = 0, repeatText = 0;
    int templateId = 0;
    int number = 0;

private:
    void clear();
};

// Whether the ink-replacement window is offered from a message: the context names the module, and the
// resource module has string 5000, or 5001 with the printer's packet channel seen by the status check.
int UtInkReplacementOffered(const CUtContext* context);
