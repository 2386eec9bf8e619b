// The preview frame's small dialogs: the close question and the go-to-page dialog.
#pragma once

#include <afxwin.h>

#include <cstdint>

// "Yes" (IDOK) prints, "No", Escape and the close box (IDCANCEL) do not.
class CCloseDialog : public CDialog {
public:
    CCloseDialog();
};

// Answers IDOK with a page number between 1 and the page count; anything else keeps it open.
class CGotoDialog : public CDialog {
public:
    explicit CGotoDialog(int32_t pageCount, CWnd* parent = nullptr);
    int32_t m_page = 0;

protected:
    DECLARE_MESSAGE_MAP()
    BOOL OnInitDialog() override;
    void OnGoTo();

private:
    int32_t pageCount_;
};
