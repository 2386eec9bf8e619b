/*
 * Runs a modal question with OK and Cancel, and separately reads a printer's EMF despooling
 * setting. WM_INITDIALOG fills the caption, message and button texts from string resources through
 * the handles that AttachControls stored, so those must be set before that message is handled. A
 * button click ends the dialog with IDOK or IDCANCEL, and a missing string ends it with IDCANCEL
 * too.
 */
#include "confirm.h"

#include "c_func_log.h"
#include "c_ref_string.h"

#include <winspool.h>

#include <cstring>
#include <vector>

INT_PTR CConfirm::DoModal() {
    CFuncLog log(u"CConfirm::DoModal");
    INT_PTR result = CDialogBox::DoModal();
    log.Write(u"nRet = %d", int(result));
    return result;
}

void CConfirm::AttachControls(HWND window) {
    m_ok.m_window = GetDlgItem(window, kOk);
    m_cancel.m_window = GetDlgItem(window, kCancel);
    m_message.m_window = GetDlgItem(window, kMessage);
}

void CConfirm::OnInitDialog() {
    CFuncLog log(u"CConfirm::OnInitDialog");
    struct Step {
        UINT stringId;
        HWND target;
        // Each row records its own source line, so the log shows which string failed to load.
        int line;
    };
    const Step steps[] = {{kCaption, m_window, __LINE__},
                          {kMessageText, m_message.m_window, __LINE__},
                          {kCancelText, m_cancel.m_window, __LINE__},
                          {kOkText, m_ok.m_window, __LINE__}};
    for (const Step& step : steps) {
        CRefString text;
        if (!text.LoadString(step.stringId)) {
            log.Write(u"line = %d", step.line);
            // To the code that opened the dialog, a failed load looks the same as a press of
            // Cancel.
            EndDialog(m_window, IDCANCEL);
            return;
        }
        SetWindowTextW(step.target, text);
    }
    ShowWindow(m_window, SW_SHOWNORMAL);
}

INT_PTR CConfirm::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        OnInitDialog();
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == kOk) {
        EndDialog(window, IDOK);
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == kCancel) {
        EndDialog(window, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

BOOL IsEmfDespoolingOn(const WCHAR* printerName) {
    OSVERSIONINFOW version{};
    // GetVersionExW requires the structure size to be filled in beforehand.
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionExW(&version) && version.dwMajorVersion < 6)
        return TRUE;
    // Tested after the version, so on systems before 6 even a null name gives TRUE.
    if (!printerName)
        return FALSE;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    HANDLE printer = nullptr;
    if (!OpenPrinterW(const_cast<WCHAR*>(printerName), &printer, &defaults))
        return FALSE;
    BOOL on = FALSE;
    DWORD type = 0, needed = 0;
    // The first call passes no buffer, so ERROR_MORE_DATA is the expected answer and brings the
    // size to allocate. A missing value gives another code and leaves the result FALSE.
    DWORD answer =
        GetPrinterDataW(printer, const_cast<WCHAR*>(u"EMFDespoolingSetting"), &type, nullptr, 0, &needed);
    if (answer == ERROR_MORE_DATA && needed > 0) {
        std::vector<BYTE> value(needed);
        // A value shorter than its first 32-bit word reads as off.
        if (GetPrinterDataW(printer, const_cast<WCHAR*>(u"EMFDespoolingSetting"), &type, value.data(), needed,
                            &needed) == ERROR_SUCCESS &&
            needed >= sizeof(DWORD)) {
            DWORD first;
            std::memcpy(&first, value.data(), sizeof first);
            on = first != 0;
        }
    }
    ClosePrinter(printer);
    return on;
}
