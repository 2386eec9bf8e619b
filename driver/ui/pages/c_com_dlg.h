// The base of every dialog and property page of the driver UI: the page state it works on, the DEVMODE
// snapshot that Cancel puts back, context help and themes, and the static dialog procedure that makes,
// binds and frees the object of each class.
#pragma once

#include "entry/page_state.h"

#include <windows.h>
#include <commctrl.h>

#include <new>

inline constexpr size_t kSnapshotSize = 18848;

class CComDlg {
public:
    CComDlg() = default;
    CComDlg(const CComDlg&) = delete;
    CComDlg& operator=(const CComDlg&) = delete;

    virtual void OnInitDialog(HWND window, PageState* state);
    virtual void OnMove() {}
    virtual void OnThemeChanged();
    virtual void OnNotify(NMHDR*, int) {}
    virtual void OnNcHitTest(LPARAM) {}
    virtual void OnActivate(WPARAM, LPARAM) {}
    virtual void OnHelp(int variant);
    virtual void End(INT_PTR result);
    virtual void OnOK();
    virtual void EndAndRestore(INT_PTR result);
    virtual void OnCancel();

    // The common handling every procedure falls back on; its answer is the procedure's.
    INT_PTR HandleMessage(UINT message, WPARAM wp, LPARAM lp);
    // Puts the snapshot back into the settings object: the only way a dialog undoes its changes.
    void RestoreDevMode();
    // What a class adds to ComDialogProc: its own commands and messages (true: handled).
    bool Command(WPARAM, LPARAM) { return false; }
    bool Message(UINT, WPARAM, LPARAM, INT_PTR*) { return false; }

    BYTE* snapshot = nullptr;
    PageState* pageState = nullptr;
    int dialogId = 0;
    HWND window = nullptr;

protected:
    // Each class is destroyed as itself by its procedure.
    ~CComDlg();
};

// The object bound to a dialog window, null when there is none.
template <class T> T* DialogObject(HWND window) {
    return reinterpret_cast<T*>(GetWindowLongPtrW(window, DWLP_USER));
}

// The object of a dialog class: made on WM_INITDIALOG with its dialog id and bound to the window, fetched
// for every other message; null when there is none.
template <class T> T* DialogObjectFor(HWND window, UINT message, int dialogId) {
    if (message != WM_INITDIALOG)
        return DialogObject<T>(window);
    T* self = new (std::nothrow) T();
    if (self)
        self->dialogId = dialogId;
    SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    return self;
}

// The procedure of a dialog class T: T(), T::Command(WPARAM, LPARAM) -> bool handled and, optionally, its own
// messages through T::Message(UINT, WPARAM, LPARAM, INT_PTR* answer) -> bool handled.
template <class T, int TemplateId> INT_PTR CALLBACK ComDialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    T* self = DialogObjectFor<T>(window, message, TemplateId);
    if (!self)
        return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        self->OnInitDialog(window, reinterpret_cast<PageState*>(lp));
        return TRUE;
    case WM_COMMAND:
        if (!self->Command(wp, lp)) {
            if (LOWORD(wp) == IDCANCEL)
                self->OnCancel();
            else if (LOWORD(wp) == IDOK)
                self->OnOK();
            else if (LOWORD(wp) == IDHELP)
                self->OnHelp(0);
        }
        return TRUE;
    case WM_DESTROY:
        SetWindowLongPtrW(window, DWLP_USER, 0);
        delete self;
        return TRUE;
    }
    INT_PTR answer = FALSE;
    if (self->Message(message, wp, lp, &answer))
        return answer;
    return self->HandleMessage(message, wp, lp);
}
