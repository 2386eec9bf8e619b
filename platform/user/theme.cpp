// Visual styles as the machine setting "uxtheme" chooses: the classic style, or an active theme that draws
// every part as a flat fill of its state's colour.
#include "vkr/machine.h"
#include "vkr/theme_fills.h"
#include "vkr/win/error.h"
#include "vkr/win/theme.h"
#include "vkr/win/user.h"

#include <mutex>
#include <set>

namespace {

struct ThemeData {
    int magic = 0x54484D45;
};

std::mutex& themeLock() {
    static auto* m = new std::mutex;
    return *m;
}

std::set<const ThemeData*>& liveThemes() {
    static auto* s = new std::set<const ThemeData*>;
    return *s;
}

bool active() {
    return vkr::machine::setting("uxtheme", "inactive") == "active";
}

bool live(HTHEME theme) {
    std::lock_guard g(themeLock());
    return theme && liveThemes().count(static_cast<const ThemeData*>(theme)) != 0;
}

} // namespace

BOOL IsThemeActive(void) {
    return active() ? TRUE : FALSE;
}

BOOL IsAppThemed(void) {
    return IsThemeActive();
}

HTHEME OpenThemeData(HWND, LPCWSTR pszClassList) {
    if (!pszClassList) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!active() || !*pszClassList) {
        SetLastError(ERROR_NOT_FOUND);
        return nullptr;
    }
    auto* data = new ThemeData;
    std::lock_guard g(themeLock());
    liveThemes().insert(data);
    return data;
}

HRESULT CloseThemeData(HTHEME hTheme) {
    if (!hTheme)
        return S_OK;
    std::lock_guard g(themeLock());
    auto* data = static_cast<const ThemeData*>(hTheme);
    if (!liveThemes().erase(data))
        return E_HANDLE;
    delete data;
    return S_OK;
}

HRESULT EnableThemeDialogTexture(HWND hwnd, DWORD) {
    return IsWindow(hwnd) ? S_OK : E_HANDLE;
}

// The flat fills cover their whole rectangle.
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

HRESULT DrawThemeBackground(HTHEME hTheme, HDC hdc, int, int iStateId, const RECT* pRect, const RECT* pClipRect) {
    if (!live(hTheme) || !hdc)
        return E_HANDLE;
    if (!pRect)
        return E_INVALIDARG;
    RECT area = *pRect;
    if (pClipRect && !IntersectRect(&area, pRect, pClipRect))
        return S_OK;
    HBRUSH brush = CreateSolidBrush(vkr::theme::stateFill(iStateId));
    const bool filled = brush && FillRect(hdc, &area, brush);
    if (brush)
        DeleteObject(brush);
    return filled ? S_OK : E_FAIL;
}

COLORREF GetThemeSysColor(HTHEME, int iColorId) {
    return GetSysColor(iColorId);
}

HRESULT DrawThemeText(HTHEME, HDC, int, int, LPCWSTR, int, DWORD, DWORD, const RECT*) {
    return E_HANDLE;
}
