/*
 * Gives dialogs their shared life cycle: initialising binds the page state and copies the DEVMODE
 * of the settings, OK keeps the edits, and Cancel copies the snapshot back. HandleMessage receives
 * what a class has not handled itself and routes help, theme and notification messages to the
 * virtual handlers or to the help object.
 */
#include "c_com_dlg.h"

#include "c_context_help.h"
#include "c_ux_theme.h"

#include "c_data.h"

#include <cstring>

CComDlg::~CComDlg() {
    delete[] snapshot;
}

void CComDlg::OnInitDialog(HWND dialog, PageState* state) {
    if (!state)
        return;
    pageState = state;
    window = dialog;
    // The allocation may fail without throwing; snapshot is then null and RestoreDevMode leaves
    // the settings as they are.
    snapshot = new (std::nothrow) BYTE[kSnapshotSize];
    if (snapshot && state->settings)
        std::memcpy(snapshot, state->settings->GetDevMode(), kSnapshotSize);
}

void CComDlg::OnThemeChanged() {
    if (!pageState || !pageState->theme)
        return;
    CUxTheme* theme = pageState->theme;
    theme->EnableThemeDialogTexture(window, theme->IsThemeActive() ? ETDT_ENABLE : ETDT_DISABLE);
}

void CComDlg::OnHelp(int variant) {
    CContextHelp* help = pageState ? pageState->help : nullptr;
    if (help && help->Enabled())
        help->ShowHelpTopic(nullptr, help->HelpFile(), CContextHelp::DialogTopic(dialogId, variant), nullptr);
}

void CComDlg::End(INT_PTR result) {
    EndDialog(window, result);
}

void CComDlg::OnOK() {
    EndDialog(window, IDOK);
}

// EndDialog only marks a modal dialog for closing, so this object still exists when the snapshot
// is put back.
void CComDlg::EndAndRestore(INT_PTR result) {
    EndDialog(window, result);
    RestoreDevMode();
}

void CComDlg::OnCancel() {
    EndDialog(window, IDCANCEL);
    RestoreDevMode();
}

void CComDlg::RestoreDevMode() {
    if (pageState && pageState->settings && snapshot)
        pageState->settings->SetDevMode(snapshot);
}

INT_PTR CComDlg::HandleMessage(UINT message, WPARAM wp, LPARAM lp) {
    CContextHelp* help = pageState ? pageState->help : nullptr;
    switch (message) {
    // FALSE lets the dialog manager go on with its own activation handling.
    case WM_ACTIVATE:
        OnActivate(wp, lp);
        return FALSE;
    case WM_NOTIFY:
        OnNotify(reinterpret_cast<NMHDR*>(lp), 0);
        return TRUE;
    case WM_HELP:
        // WM_HELP names the control in hItemHandle, while WM_CONTEXTMENU below passes the whole
        // dialog and leaves ShowContextHelp to look for the control under the cursor.
        if (help && help->Enabled() && lp)
            help->ShowContextHelp(nullptr, static_cast<HWND>(reinterpret_cast<HELPINFO*>(lp)->hItemHandle),
                                  help->HelpFile(), HELP_WM_HELP, CContextHelp::DialogHelpTable(dialogId));
        return TRUE;
    case WM_CONTEXTMENU:
        if (help && help->Enabled())
            help->ShowContextHelp(nullptr, window, help->HelpFile(), HELP_CONTEXTMENU,
                                  CContextHelp::DialogHelpTable(dialogId));
        return TRUE;
    case WM_NCHITTEST:
        OnNcHitTest(lp);
        return FALSE;
    case WM_THEMECHANGED:
        OnThemeChanged();
        return TRUE;
    }
    return FALSE;
}
