/*
 * Asks one question in a dialog with a two-frame picture, and offers a named mutex per printer
 * that shows whether such a question is open. DoModal does not take the mutex itself: the caller
 * gets it from CreateMutex and has to keep the handle while the dialog runs.
 */
#include "entry_icon_dlg.h"

#include "c_func_log.h"
#include "c_ref_string.h"
#include "resource_modules.h"

CEntryIconDlg::CEntryIconDlg() : CDialogBox(kTemplate, nullptr, nullptr), m_frameCount(2), m_frames{501, 500} {}

INT_PTR CEntryIconDlg::DoModal() {
    CFuncLog log(u"CEntryIconDlg::DoModal");
    return CDialogBox::DoModal();
}

// For example, "\\srv\p1" gives "ENTRY_ICON_DLG_MUOBJNAME_//srv/p1"; a null printer gives the
// prefix alone.
std::u16string CEntryIconDlg::MutexName(const WCHAR* printer) {
    std::u16string name = u"ENTRY_ICON_DLG_MUOBJNAME_";
    for (const WCHAR* p = printer; p && *p; ++p)
        name += *p == u'\\' ? u'/' : *p;
    return name;
}

BOOL CEntryIconDlg::MultiEntryIconDlgCheck(const WCHAR* printer) {
    if (!printer)
        return FALSE;
    HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, MutexName(printer).c_str());
    if (!mutex)
        return FALSE;
    // The handle was only a probe; kept open, it would hold the mutex in existence after its
    // creator had gone.
    CloseHandle(mutex);
    return TRUE;
}

BOOL CEntryIconDlg::CreateMutex(const WCHAR* printer, HANDLE* out) {
    if (!out || MultiEntryIconDlgCheck(printer))
        return FALSE;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, MutexName(printer).c_str());
    if (!mutex)
        return FALSE;
    // Another process may create the mutex between the check above and this creation. The handle
    // then refers to the other's object, so it is closed and the caller gets FALSE.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return FALSE;
    }
    *out = mutex;
    return TRUE;
}

void CEntryIconDlg::AttachControls(HWND window) {
    if (HWND picture = GetDlgItem(window, kPicture)) {
        m_picture.m_module = GetBitmapModule() ? nullptr : GetCurrentResourceModule();
        m_picture.Subclass(picture, FALSE);
    }
    m_message = GetDlgItem(window, kMessage);
}

BOOL CEntryIconDlg::OnInitDialog() {
    m_picture.m_width = kPictureWidth;
    m_picture.m_height = kPictureHeight;
    m_picture.m_period = kPeriodMs;
    if (m_frameCount > 0 && m_picture.m_window)
        m_picture.SetFrames(m_frameCount, m_frames);
    CRefString text;
    if (m_message && text.LoadString(kStrMessage, m_module))
        SetWindowTextW(m_message, text);
    // When Windows refuses the foreground, going topmost and back lifts the dialog above the other
    // windows without activating it.
    if (!SetForegroundWindow(m_window)) {
        SetWindowPos(m_window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        SetWindowPos(m_window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    }
    // FALSE keeps the dialog manager from setting the default focus.
    return FALSE;
}

INT_PTR CEntryIconDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: return OnInitDialog();
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(window, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    default: return FALSE;
    }
}
