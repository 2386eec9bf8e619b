// A theme library with visual styles on, for the themed-control tests: every theme is a numbered
// handle, and the calls are counted.
#include <windows.h>

// No theme header: these are the definitions of the names it declares.
using HTHEME = HANDLE;

#include <cstring>

namespace {
int gActive = 1, gOpens = 0, gCloses = 0, gLastState = 0;
WCHAR gLastText[8] = {};
} // namespace

extern "C" {
__attribute__((visibility("default"))) BOOL IsThemeActive() {
    return gActive;
}
__attribute__((visibility("default"))) HTHEME OpenThemeData(HWND, LPCWSTR) {
    return reinterpret_cast<HTHEME>(static_cast<INT_PTR>(++gOpens));
}
__attribute__((visibility("default"))) HRESULT CloseThemeData(HTHEME) {
    ++gCloses;
    return S_OK;
}
__attribute__((visibility("default"))) BOOL IsThemeBackgroundPartiallyTransparent(HTHEME, int, int) {
    return FALSE;
}
__attribute__((visibility("default"))) HRESULT DrawThemeBackground(HTHEME, HDC, int, int state, const RECT*,
                                                                    const RECT*) {
    gLastState = state;
    return S_OK;
}
__attribute__((visibility("default"))) HRESULT DrawThemeText(HTHEME, HDC, int, int, LPCWSTR text, int, DWORD, DWORD,
                                                              const RECT*) {
    std::memset(gLastText, 0, sizeof gLastText);
    for (int i = 0; i < 7 && text[i]; ++i)
        gLastText[i] = text[i];
    return S_OK;
}
__attribute__((visibility("default"))) COLORREF GetThemeSysColor(HTHEME, int) {
    return RGB(1, 2, 3);
}
// Test access: the counters, and themes switched off when `active` is 0.
__attribute__((visibility("default"))) void WmthemeCounts(int active, int* opens, int* closes, int* lastState,
                                                          WCHAR* lastText) {
    gActive = active;
    *opens = gOpens;
    *closes = gCloses;
    *lastState = gLastState;
    std::memcpy(lastText, gLastText, sizeof gLastText);
}
}
