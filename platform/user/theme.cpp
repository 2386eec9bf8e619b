// Visual styles on a machine that always runs the classic style.
#include "vkr/win/error.h"
#include "vkr/win/theme.h"
#include "vkr/win/user.h"

BOOL IsThemeActive(void) {
    return FALSE;
}

BOOL IsAppThemed(void) {
    return FALSE;
}

HTHEME OpenThemeData(HWND, LPCWSTR pszClassList) {
    SetLastError(pszClassList ? ERROR_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return nullptr;
}

HRESULT CloseThemeData(HTHEME hTheme) {
    return hTheme ? E_HANDLE : S_OK;
}

HRESULT EnableThemeDialogTexture(HWND hwnd, DWORD) {
    return IsWindow(hwnd) ? S_OK : E_HANDLE;
}

BOOL IsThemeBackgroundPartiallyTransparent(HTHEME, int, int) {
    return FALSE;
}

HRESULT DrawThemeParentBackground(HWND hwnd, HDC hdc, const RECT* prc) {
    if (!IsWindow(hwnd) || !hdc)
        return E_HANDLE;
    RECT area{};
    if (prc)
        area = *prc;
    else if (!GetClientRect(hwnd, &area))
        return E_FAIL;
    return FillRect(hdc, &area, GetSysColorBrush(COLOR_BTNFACE)) ? S_OK : E_FAIL;
}

// No theme handle is ever valid here.
HRESULT DrawThemeBackground(HTHEME, HDC, int, int, const RECT*, const RECT*) {
    return E_HANDLE;
}

COLORREF GetThemeSysColor(HTHEME, int iColorId) {
    return GetSysColor(iColorId);
}

HRESULT DrawThemeText(HTHEME, HDC, int, int, LPCWSTR, int, DWORD, DWORD, const RECT*) {
    return E_HANDLE;
}
