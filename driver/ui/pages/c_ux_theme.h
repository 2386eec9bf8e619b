// The visual-styles library bound at run time, the combo-box wrappers, and buttons that take the hot and
// pressed looks of the running theme. Without UxTheme (or a function of it) every call answers 0 and the
// controls behave as unthemed ones.
#pragma once

#include <windows.h>
#include <uxtheme.h>

class CUxTheme {
public:
    // Null: loads UxTheme.dll from the system folder and frees it again; otherwise borrows the module.
    explicit CUxTheme(HMODULE module);
    ~CUxTheme();
    CUxTheme(const CUxTheme&) = delete;
    CUxTheme& operator=(const CUxTheme&) = delete;

    HMODULE Module() const { return module_; }
    int IsThemeActive();
    HTHEME OpenThemeData(HWND window, const WCHAR* classList);
    HRESULT CloseThemeData(HTHEME theme);
    HRESULT EnableThemeDialogTexture(HWND window, DWORD flags);
    BOOL IsThemeBackgroundPartiallyTransparent(HTHEME theme, int state);
    HRESULT DrawThemeParentBackground(HWND window, HDC dc, const RECT* rect);
    HRESULT DrawThemeBackground(HTHEME theme, HDC dc, int state, const RECT* rect, const RECT* clip);

private:
    template <class F> F bind(FARPROC& slot, const char* name);

    FARPROC isThemeActive_ = nullptr, openThemeData_ = nullptr, closeThemeData_ = nullptr,
            enableThemeDialogTexture_ = nullptr, isPartiallyTransparent_ = nullptr,
            drawThemeParentBackground_ = nullptr, drawThemeBackground_ = nullptr;
    HMODULE module_ = nullptr;
    int ownsModule_ = 0;
};

class COXWnd {
public:
    COXWnd() = default;
    virtual ~COXWnd() = default;
    void Show(BOOL show);
    HWND window = nullptr;
    int id = 0;
};

class COXComboBox : public COXWnd {
public:
    COXComboBox(HWND dialog, int controlId);
    // The CB_SETCURSEL answer for the first item holding the value; -1 (selection kept) when none does.
    LRESULT SelectByData(LPARAM value);
    LRESULT GetSelData();
    LRESULT GetSelText(WCHAR* buffer);
    LRESULT SetItemData(int index, LPARAM value);
    void DrawItem(const DRAWITEMSTRUCT* item, const WCHAR* text, int count);
};

// The PUSHBUTTONSTATES of the push-button part.
enum ThemedButtonState { kButtonNormal = 1, kButtonHot = 2, kButtonPressed = 3, kButtonDisabled = 4, kButtonDefaulted = 5 };

void SubclassThemedButton(HWND button, CUxTheme* sheetTheme);
void UnsubclassThemedButton(HWND button);
// 1 when the theme drew the owner-drawn button; 0 otherwise (no state, no theme).
int DrawThemedButton(const DRAWITEMSTRUCT* item, BOOL pressed);
// The stored drawing state of a subclassed button, 0 without one.
int ThemedButtonStoredState(HWND button);
