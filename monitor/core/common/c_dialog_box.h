// The dialog base: binds a template of the current resource module to an object, routes the dialog's
// messages to it, centres it on the screen and, on double-byte systems, puts the GUI font in place of
// "MS Sans Serif" and "Helv". CLoopDialogBox runs its own message loop instead of a modal one.
#pragma once

#include "c_base_object.h"

#include <windows.h>

class CDialogBox : public CBaseObject {
public:
    // module null: the current resource module, taken at DoModal.
    CDialogBox(UINT templateId, HMODULE module, HWND owner);
    ~CDialogBox() override;

    virtual INT_PTR DoModal();
    virtual INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // Runs at WM_INITDIALOG before the object is stored with the window.
    virtual void AttachControls(HWND window);
    // Only DoModalLoop asks it; TRUE consumes the message.
    virtual BOOL PreTranslateMessage(MSG* message);

    // -1 without template or module, or when the window cannot be created; else the WM_QUIT code.
    INT_PTR DoModalLoop();
    HFONT ApplyGuiFont(HWND dialog);

    static INT_PTR CALLBACK StaticDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR CALLBACK StaticDialogProc2(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND window() const { return m_window; }
    HMODULE module() const { return m_module; }
    HFONT guiFont() const { return m_guiFont; }

protected:
    HWND m_window = nullptr;
    HMODULE m_module = nullptr;
    HWND m_owner = nullptr;
    UINT m_template = 0;
    HFONT m_guiFont = nullptr;

private:
    bool TakeModule();
    static INT_PTR Route(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT placement);
};

class CLoopDialogBox : public CDialogBox {
public:
    using CDialogBox::CDialogBox;
    INT_PTR DoModal() override { return DoModalLoop(); }
};

// WM_SETFONT(font, redraw) to one child; always goes on.
BOOL CALLBACK SetFontEnumProc(HWND child, LPARAM font);
