// The single-byte (ANSI) window functions. A window whose procedure came from an ANSI class or an ANSI
// subclassing is an ANSI window: the messages that carry text reach it in the machine's ANSI code page,
// whatever form its sender used, and the ANSI callers' text reaches wide procedures as UTF-16.
#pragma once
#ifndef VKR_INCLUDE_VKR_WIN_USER_ANSI_H
#define VKR_INCLUDE_VKR_WIN_USER_ANSI_H

#include "vkr/win/types.h"

typedef struct tagWNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
} WNDCLASSEXA, *PWNDCLASSEXA, *LPWNDCLASSEXA;

typedef struct tagWNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASSA, *PWNDCLASSA, *LPWNDCLASSA;

typedef struct tagCREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTA, *LPCREATESTRUCTA;

VKR_API ATOM RegisterClassExA(const WNDCLASSEXA* lpwcx);
VKR_API ATOM RegisterClassA(const WNDCLASSA* lpWndClass);
VKR_API BOOL UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance);
VKR_API int GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount);
VKR_API HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X,
                             int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                             HINSTANCE hInstance, LPVOID lpParam);
VKR_API LONG_PTR GetWindowLongPtrA(HWND hWnd, int nIndex);
VKR_API LONG_PTR SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
VKR_API LRESULT CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
VKR_API LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
VKR_API LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
VKR_API BOOL IsWindowUnicode(HWND hWnd);
#endif // VKR_INCLUDE_VKR_WIN_USER_ANSI_H
