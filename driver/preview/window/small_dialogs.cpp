#include "small_dialogs.h"

#include "../../resources/preview_window.h"

#include <cwctype>
#include <string>

CCloseDialog::CCloseDialog() : CDialog(IDD_PREVIEW_CLOSE) {}

BEGIN_MESSAGE_MAP(CGotoDialog, CDialog)
ON_COMMAND(IDC_GOTO_BUTTON, OnGoTo)
END_MESSAGE_MAP()

CGotoDialog::CGotoDialog(int32_t pageCount, CWnd* parent)
    : CDialog(IDD_PREVIEW_GOTO, parent), pageCount_(pageCount) {}

BOOL CGotoDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    ::SetFocus(::GetDlgItem(m_hWnd, IDC_GOTO_PAGE));
    return TRUE;
}

void CGotoDialog::OnGoTo() {
    HWND edit = ::GetDlgItem(m_hWnd, IDC_GOTO_PAGE);
    WCHAR text[32] = {};
    ::GetWindowTextW(edit, text, 32);
    // An unsigned number only: digits, nothing else, no overflow past the page count.
    uint64_t number = 0;
    bool digits = text[0] != 0;
    for (const WCHAR* p = text; *p && digits; ++p) {
        if (*p < u'0' || *p > u'9')
            digits = false;
        else if ((number = number * 10 + uint64_t(*p - u'0')) > uint64_t(INT32_MAX))
            digits = false;
    }
    if (digits && number >= 1 && number <= uint64_t(pageCount_ < 0 ? 0 : pageCount_)) {
        m_page = int32_t(number);
        EndDialog(IDOK);
        return;
    }
    ::SendMessageW(edit, EM_SETSEL, 0, -1);
    ::SendMessageW(edit, EM_SCROLLCARET, 0, 0);
    ::SetFocus(edit);
}
