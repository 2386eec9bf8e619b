// Visual styles, as the machine setting "uxtheme" says: "inactive" (the default) is the classic style, no
// theme is active and themed controls fall back to their own drawing; "active" gives theme data and draws
// every part as a flat fill of its state (vkr/theme_fills.h); "missing" removes the library.
#pragma once
#ifndef VKR_INCLUDE_VKR_WIN_THEME_H
#define VKR_INCLUDE_VKR_WIN_THEME_H

#include "vkr/win/gdi.h"

typedef HANDLE HTHEME;

#define ETDT_DISABLE 0x00000001
#define ETDT_ENABLE 0x00000002
#define ETDT_USETABTEXTURE 0x00000004
#define ETDT_ENABLETAB (ETDT_ENABLE | ETDT_USETABTEXTURE)

// TRUE only on a machine whose theme is active.
VKR_API BOOL IsThemeActive(void);
VKR_API BOOL IsAppThemed(void);
// Null with ERROR_NOT_FOUND (E_NOTFOUND style) without an active theme.
VKR_API HTHEME OpenThemeData(HWND hwnd, LPCWSTR pszClassList);
VKR_API HRESULT CloseThemeData(HTHEME hTheme);
VKR_API HRESULT EnableThemeDialogTexture(HWND hwnd, DWORD dwFlags);
VKR_API BOOL IsThemeBackgroundPartiallyTransparent(HTHEME hTheme, int iPartId, int iStateId);
// Fills the child's area with the parent's background (the dialog colour).
VKR_API HRESULT DrawThemeParentBackground(HWND hwnd, HDC hdc, const RECT* prc);
VKR_API HRESULT DrawThemeBackground(HTHEME hTheme, HDC hdc, int iPartId, int iStateId, const RECT* pRect,
                                    const RECT* pClipRect);
VKR_API COLORREF GetThemeSysColor(HTHEME hTheme, int iColorId);
VKR_API HRESULT DrawThemeText(HTHEME hTheme, HDC hdc, int iPartId, int iStateId, LPCWSTR pszText, int cchText,
                              DWORD dwTextFlags, DWORD dwTextFlags2, const RECT* pRect);
#endif // VKR_INCLUDE_VKR_WIN_THEME_H
