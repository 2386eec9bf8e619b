// Visual styles for the watermark dialogs' owner-drawn controls: UxTheme bound by name on first use (a
// missing library or function means no theming), the subclassing that keeps the controls' theme state,
// and the themed drawing of the rotate button and the angle sign.
#pragma once

#include <windows.h>

namespace watermark {

struct ThemeLibrary {
    FARPROC functions[10]{};
    HMODULE module = nullptr;
    int owned = 0;
};

// With a null module the system's UxTheme.dll is loaded (and freed on release).
ThemeLibrary* CreateThemeLibrary(HMODULE module);
void ReleaseThemeLibrary(ThemeLibrary* library);
int LibraryThemeActive(ThemeLibrary* library);

void ThemeButton(HWND button, ThemeLibrary* library);
void ThemeEditPair(HWND edit, HWND sign, ThemeLibrary* library);
void UnthemeControl(HWND window);
void UnthemeEditPair(HWND edit, HWND sign);
// Push-button state kept for a subclassed control: 1 normal, 2 hot, 4 disabled; 0 when not subclassed.
int ThemedControlState(HWND window);

int DrawThemedPushButton(const DRAWITEMSTRUCT* item, int pressed);
int DrawThemedSign(const DRAWITEMSTRUCT* item, const WCHAR* text, int enabled);

} // namespace watermark
