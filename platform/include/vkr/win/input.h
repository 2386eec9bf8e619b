// Pointer, capture, keyboard state, hit testing, accelerators and help: the input side of the window
// layer. The UI robot is the only source of input; these report and route what it plays.
#pragma once
#ifndef VKR_INCLUDE_VKR_WIN_INPUT_H
#define VKR_INCLUDE_VKR_WIN_INPUT_H

#include "vkr/win/types.h"

#define GCLP_HCURSOR (-12)
#define GCLP_HBRBACKGROUND (-10)

#define WM_NCHITTEST 0x0084
#define WM_NCLBUTTONDOWN 0x00A1
#define WM_SYSCHAR 0x0106
#define WM_KEYFIRST 0x0100
#define WM_KEYLAST 0x0109
#define WM_MOUSEFIRST 0x0200
#define WM_RBUTTONDBLCLK 0x0206
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MBUTTONDBLCLK 0x0209
#define WM_MOUSELAST 0x020A
#define WM_SIZING 0x0214
#define WM_CAPTURECHANGED 0x0215
// A letter typed in an open menu, for its owner to answer (LOWORD the item, HIWORD what to do).
#define WM_MENUCHAR 0x0120
#define MNC_IGNORE 0
#define MNC_CLOSE 1
#define MNC_EXECUTE 2
#define MNC_SELECT 3
#define WM_MOVING 0x0216
#define WM_MOUSEHOVER 0x02A1
#define WM_MOUSELEAVE 0x02A3
#define WM_THEMECHANGED 0x031A

// Hit-test codes.
#define HTERROR (-2)
#define HTTRANSPARENT (-1)
#define HTNOWHERE 0
#define HTCLIENT 1
#define HTCAPTION 2
#define HTMENU 5

// Mouse-message key flags.
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010
#define WHEEL_DELTA 120

#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_MBUTTON 0x04
#define VK_MENU 0x12
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_INSERT 0x2D
#define VK_APPS 0x5D
#define VK_NUMPAD0 0x60
#define VK_F2 0x71
#define VK_F3 0x72
#define VK_F4 0x73
#define VK_F5 0x74
#define VK_F6 0x75
#define VK_F9 0x78
#define VK_F4 0x73
#define VK_F10 0x79

// Mouse tracking.
#define TME_HOVER 0x00000001
#define TME_LEAVE 0x00000002
#define TME_QUERY 0x40000000
#define TME_CANCEL 0x80000000
#define HOVER_DEFAULT 0xFFFFFFFF
typedef struct tagTRACKMOUSEEVENT {
    DWORD cbSize;
    DWORD dwFlags;
    HWND hwndTrack;
    DWORD dwHoverTime;
} TRACKMOUSEEVENT, *LPTRACKMOUSEEVENT;

// ChildWindowFromPointEx flags.
#define CWP_ALL 0x0000
#define CWP_SKIPINVISIBLE 0x0001
#define CWP_SKIPDISABLED 0x0002
#define CWP_SKIPTRANSPARENT 0x0004

// Redrawing.
#define RDW_INVALIDATE 0x0001
#define RDW_INTERNALPAINT 0x0002
#define RDW_ERASE 0x0004
#define RDW_VALIDATE 0x0008
#define RDW_NOINTERNALPAINT 0x0010
#define RDW_NOERASE 0x0020
#define RDW_NOCHILDREN 0x0040
#define RDW_ALLCHILDREN 0x0080
#define RDW_UPDATENOW 0x0100
#define RDW_ERASENOW 0x0200
#define RDW_FRAME 0x0400
#define RDW_NOFRAME 0x0800

// Accelerators.
#define FVIRTKEY 0x01
#define FNOINVERT 0x02
#define FSHIFT 0x04
#define FCONTROL 0x08
#define FALT 0x10
typedef struct tagACCEL {
    BYTE fVirt;
    WORD key;
    WORD cmd;
} ACCEL, *LPACCEL;

// Help.
#define HELPINFO_WINDOW 0x0001
#define HELPINFO_MENUITEM 0x0002
typedef struct tagHELPINFO {
    UINT cbSize;
    int iContextType;
    int iCtrlId;
    HANDLE hItemHandle;
    DWORD_PTR dwContextId;
    POINT MousePos;
} HELPINFO, *LPHELPINFO;
#define HELP_CONTEXT 0x0001
#define HELP_QUIT 0x0002
#define HELP_INDEX 0x0003
#define HELP_CONTENTS 0x0003
#define HELP_HELPONHELP 0x0004
#define HELP_FINDER 0x000B
#define HELP_CONTEXTPOPUP 0x0008
#define HELP_WM_HELP 0x000C
#define HELP_CONTEXTMENU 0x000A

#define IDC_CROSS MAKEINTRESOURCEW(32515)
#define IDC_SIZENWSE MAKEINTRESOURCEW(32642)
#define IDC_SIZENESW MAKEINTRESOURCEW(32643)
#define IDC_SIZEWE MAKEINTRESOURCEW(32644)
#define IDC_SIZENS MAKEINTRESOURCEW(32645)
#define IDC_SIZEALL MAKEINTRESOURCEW(32646)
#define IDC_NO MAKEINTRESOURCEW(32648)
#define IDI_APPLICATION MAKEINTRESOURCEW(32512)
#define IDI_ERROR MAKEINTRESOURCEW(32513)
#define IDI_QUESTION MAKEINTRESOURCEW(32514)
#define IDI_WARNING MAKEINTRESOURCEW(32515)
#define IDI_INFORMATION MAKEINTRESOURCEW(32516)

VKR_API HWND GetCapture(void);
VKR_API HCURSOR GetCursor(void);
VKR_API BOOL SetCursorPos(int X, int Y);
VKR_API BOOL TrackMouseEvent(LPTRACKMOUSEEVENT lpEventTrack);
// The deepest visible, enabled window under a screen point whose WM_NCHITTEST is not HTTRANSPARENT.
VKR_API HWND WindowFromPoint(POINT Point);
// The direct child under a point in the parent's client coordinates, else the parent; null outside it.
VKR_API HWND ChildWindowFromPoint(HWND hWndParent, POINT Point);
VKR_API HWND ChildWindowFromPointEx(HWND hwnd, POINT pt, UINT flags);
// As ChildWindowFromPoint, passing over hidden children and group boxes.
VKR_API HWND RealChildWindowFromPoint(HWND hwndParent, POINT ptParentClientCoords);
VKR_API BOOL RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HANDLE hrgnUpdate, UINT flags);
VKR_API BOOL ValidateRect(HWND hWnd, const RECT* lpRect);
VKR_API HACCEL LoadAcceleratorsW(HINSTANCE hInstance, LPCWSTR lpTableName);
VKR_API HACCEL CreateAcceleratorTableW(LPACCEL paccel, int cAccel);
VKR_API BOOL DestroyAcceleratorTable(HACCEL hAccel);
VKR_API int TranslateAcceleratorW(HWND hWnd, HACCEL hAccTable, LPMSG lpMsg);
VKR_API BOOL SetWindowContextHelpId(HWND hwnd, DWORD id);
VKR_API DWORD GetWindowContextHelpId(HWND hwnd);
// Help is not shown: each call is recorded (see the UI robot) and logged.
VKR_API BOOL WinHelpW(HWND hWndMain, LPCWSTR lpszHelp, UINT uCommand, ULONG_PTR dwData);
VKR_API BOOL Beep(DWORD dwFreq, DWORD dwDuration);
#define LoadAccelerators LoadAcceleratorsW
#define TranslateAccelerator TranslateAcceleratorW
#define WinHelp WinHelpW
#include "vkr/win/compat.h"
#endif // VKR_INCLUDE_VKR_WIN_INPUT_H
