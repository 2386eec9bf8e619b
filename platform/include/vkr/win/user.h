// Windows, messages, dialogs and the standard controls. Nothing is drawn: a window is state that the
// program and the UI robot read and drive.
#pragma once
// A guard as well: GCC can lose a header's "once" inside a precompiled header and read it again.
#ifndef VKR_INCLUDE_VKR_WIN_USER_H
#define VKR_INCLUDE_VKR_WIN_USER_H

#include "vkr/win/types.h"

// Callbacks that a window class, window or dialog stores and that are called back with the
// message's own four values. The result is pointer-sized, so a procedure that returns a handle or
// pointer must not pass it through a 32-bit type.
typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
// A dialog procedure answers "handled or not" rather than the message's result. A result that the
// sender has to see goes into the DWLP_MSGRESULT slot first, followed by a nonzero return; a few
// messages, such as the WM_CTLCOLOR family, return their value directly.
typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);
// Returning zero stops the enumeration early, so a callback that wants to see further windows has
// to return nonzero.
typedef BOOL (*WNDENUMPROC)(HWND, LPARAM);
typedef LRESULT (*HOOKPROC)(int, WPARAM, LPARAM);
typedef void (*SENDASYNCPROC)(HWND, UINT, ULONG_PTR, LRESULT);

// One queue entry. A null hwnd marks a message posted to the thread, as PostThreadMessageW does;
// DispatchMessageW has no window procedure to give it to, so the loop has to handle it itself
// before dispatching.
typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *PMSG, *LPMSG;

// The caller sets cbSize to sizeof(WNDCLASSEXW) before passing the structure in either direction.
// lpszClassName may hold an atom in its low bits instead of a string pointer, so code that reads
// it must tell the two apart before following it.
typedef struct tagWNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
} WNDCLASSEXW, *PWNDCLASSEXW, *LPWNDCLASSEXW;

// The shorter form has neither cbSize at the front nor hIconSm at the end. Its members therefore
// sit at other offsets than those of WNDCLASSEXW, and a pointer to one cannot be cast to the
// other; copy member by member.
typedef struct tagWNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
} WNDCLASSW, *PWNDCLASSW, *LPWNDCLASSW;

// The members run in exactly the reverse order of CreateWindowExW's parameters, from lpParam back
// to dwExStyle. Filling this by position in the call's order would put values in the wrong
// members. WM_NCCREATE and WM_CREATE carry a pointer to it in lParam, and lpCreateParams is how a
// creator hands its own object to the window procedure.
typedef struct tagCREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTW, *LPCREATESTRUCTW;

// cbData counts bytes, not characters, so a string's length must be multiplied by its character
// size, terminator included if the receiver expects one. The receiver may use lpData just while it
// handles WM_COPYDATA and must copy what it wants to keep; for the same reason the message is
// sent, not posted.
typedef struct tagCOPYDATASTRUCT {
    ULONG_PTR dwData;
    DWORD cbData;
    PVOID lpData;
} COPYDATASTRUCT, *PCOPYDATASTRUCT;

// The common head of the structures that WM_NOTIFY passes in lParam. A handler reads code through
// this type first and then casts to the larger structure that the code implies, which works
// because the header is that structure's first member.
typedef struct tagNMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
} NMHDR, *LPNMHDR;

// flags takes the SWP_ bits. During WM_WINDOWPOSCHANGING the receiver may edit the members to
// alter the change before it happens; by WM_WINDOWPOSCHANGED they describe what was done.
typedef struct tagWINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x;
    int y;
    int cx;
    int cy;
    UINT flags;
} WINDOWPOS, *LPWINDOWPOS;

// cbSize must be set by the caller. dwFlags takes the FLASHW_ values, and a dwTimeout of zero asks
// for the default rate, not for flashing without a pause.
typedef struct tagFLASHWINFO {
    UINT cbSize;
    HWND hwnd;
    DWORD dwFlags;
    UINT uCount;
    DWORD dwTimeout;
} FLASHWINFO, *PFLASHWINFO;

// BeginPaint fills this, and the same structure goes back to EndPaint for the same window. The hdc
// belongs to that pair: it is not released with ReleaseDC and is not kept after EndPaint.
typedef struct tagPAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;

// Travels with WM_DRAWITEM. itemAction says what changed (ODA_ bits) and itemState how the item
// looks now (ODS_ bits). For an empty list that gets the focus, itemID is -1, which reads as
// 0xFFFFFFFF in this unsigned member, so check it before using it as an index.
typedef struct tagDRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    ULONG_PTR itemData;
} DRAWITEMSTRUCT, *LPDRAWITEMSTRUCT;

// Unlike DRAWITEMSTRUCT this has no window handle: the receiver tells controls apart by CtlID. A
// fixed-height control in a dialog asks while it is being created, before WM_INITDIALOG, so the
// handler cannot rely on state that WM_INITDIALOG sets up.
typedef struct tagMEASUREITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemWidth;
    UINT itemHeight;
    ULONG_PTR itemData;
} MEASUREITEMSTRUCT, *LPMEASUREITEMSTRUCT;

// Dialog templates in memory (CreateDialogIndirectParamW); DLGTEMPLATEEX is read from its bytes.
#pragma pack(push, 2)
typedef struct {
    // Two-byte packing gives the layout used in resources: 4 + 4 + 2 + 4 * 2 = 18 bytes. With
    // normal four-byte alignment the compiler would pad the size to 20, and the data that follows
    // the header would be read two bytes too late.
    DWORD style;
    DWORD dwExtendedStyle;
    // Number of DLGITEMTEMPLATE entries that follow. The menu, class, title and optional font data
    // come between this header and the first entry and vary in length, so the entries cannot be
    // indexed as an array.
    WORD cdit;
    short x;
    short y;
    short cx;
    short cy;
} DLGTEMPLATE, *LPDLGTEMPLATEW;
// A pointer of this type may really lead to a DLGTEMPLATEEX, whose first two WORDs are 1 and
// 0xFFFF. Check those bytes before reading style or cdit, since the extended form puts its members
// elsewhere.
typedef const DLGTEMPLATE* LPCDLGTEMPLATEW;
typedef struct {
    // An entry starts on a four-byte boundary even though its size is 18. Round the end of the
    // previous entry up: one that ends at offset 46 is followed by one at (46 + 3) & ~3 = 48.
    // After these 18 bytes come the entry's class, title and creation data.
    DWORD style;
    DWORD dwExtendedStyle;
    short x;
    short y;
    short cx;
    short cy;
    WORD id;
} DLGITEMTEMPLATE;
#pragma pack(pop)
static_assert(sizeof(DLGTEMPLATE) == 18 && sizeof(DLGITEMTEMPLATE) == 18);

// Messages.
#define WM_NULL 0x0000
// Creation sends WM_NCCREATE before this one, and destruction sends WM_NCDESTROY after WM_DESTROY.
// Per-window data is therefore best attached at WM_NCCREATE and freed at WM_NCDESTROY, or a late
// message will find it missing. Returning -1 here makes the creation fail.
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETREDRAW 0x000B
#define WM_SETTEXT 0x000C
// wParam is the buffer size in characters with the terminator, while WM_GETTEXTLENGTH answers
// without it. For "Save" the length is 4 and the buffer needs 5.
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUERYENDSESSION 0x0011
// Ends a message loop and does not reach a window procedure: GetMessageW returns zero when it
// takes this from the queue. Use PostQuitMessage to raise it.
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_PRINT 0x0317
#define WM_PRINTCLIENT 0x0318
// What WM_PRINT draws into the surface it is given.
#define PRF_CHECKVISIBLE 0x00000001L
#define PRF_NONCLIENT 0x00000002L
#define PRF_CLIENT 0x00000004L
#define PRF_ERASEBKGND 0x00000008L
#define PRF_CHILDREN 0x00000010L
#define PRF_OWNED 0x00000020L
#define WM_SYSCOLORCHANGE 0x0015
#define WM_ENDSESSION 0x0016
#define WM_SHOWWINDOW 0x0018
// WM_WININICHANGE below is a second name for the same number, so a switch can have a case for one
// of them but not for both.
#define WM_SETTINGCHANGE 0x001A
#define WM_WININICHANGE 0x001A
#define WM_DEVMODECHANGE 0x001B
#define WM_ACTIVATEAPP 0x001C
#define WM_FONTCHANGE 0x001D
#define WM_TIMECHANGE 0x001E
#define WM_SETCURSOR 0x0020
#define WM_MOUSEACTIVATE 0x0021
#define WM_GETMINMAXINFO 0x0024
#define WM_NEXTDLGCTL 0x0028
#define WM_DRAWITEM 0x002B
#define WM_MEASUREITEM 0x002C
#define WM_DELETEITEM 0x002D
#define WM_VKEYTOITEM 0x002E
#define WM_CHARTOITEM 0x002F
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_QUERYDRAGICON 0x0037
#define WM_COMPAREITEM 0x0039
#define WM_WINDOWPOSCHANGING 0x0046
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_POWER 0x0048
#define WM_COPYDATA 0x004A
#define WM_NOTIFY 0x004E
#define WM_HELP 0x0053
#define WM_NOTIFYFORMAT 0x0055
#define WM_CONTEXTMENU 0x007B
#define WM_GETICON 0x007F
#define WM_SETICON 0x0080
#define ICON_SMALL 0
#define ICON_BIG 1
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_GETDLGCODE 0x0087
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_INITDIALOG 0x0110
// wParam holds the control or command id in its low word and the notification code in its high
// word; lParam is the control's window, or null when a menu sent it. A menu choice has code 0, the
// same as BN_CLICKED and STN_CLICKED, so lParam is what tells them apart.
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_INITMENU 0x0116
#define WM_INITMENUPOPUP 0x0117
#define WM_MENUSELECT 0x011F
#define WM_ENTERIDLE 0x0121
#define WM_CTLCOLORMSGBOX 0x0132
#define WM_CTLCOLOREDIT 0x0133
#define WM_CTLCOLORLISTBOX 0x0134
#define WM_CTLCOLORBTN 0x0135
#define WM_CTLCOLORDLG 0x0136
#define WM_CTLCOLORSCROLLBAR 0x0137
#define WM_CTLCOLORSTATIC 0x0138
// The colour request as the framework reflects it to the control, with the kinds below in lParam.
#define WM_CTLCOLOR 0x0019
// The kinds follow the order of the WM_CTLCOLORMSGBOX to WM_CTLCOLORSTATIC messages, so a kind is
// the message minus WM_CTLCOLORMSGBOX: for WM_CTLCOLORSTATIC, 0x0138 - 0x0132 = 6. Renumbering
// either list would break that relation.
#define CTLCOLOR_MSGBOX 0
#define CTLCOLOR_EDIT 1
#define CTLCOLOR_LISTBOX 2
#define CTLCOLOR_BTN 3
#define CTLCOLOR_DLG 4
#define CTLCOLOR_SCROLLBAR 5
#define CTLCOLOR_STATIC 6
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_MOUSEWHEEL 0x020A
#define WM_PARENTNOTIFY 0x0210
#define WM_POWERBROADCAST 0x0218
#define WM_DEVICECHANGE 0x0219
#define WM_DROPFILES 0x0233
#define WM_CUT 0x0300
#define WM_COPY 0x0301
#define WM_PASTE 0x0302
#define WM_CLEAR 0x0303
#define WM_UNDO 0x0304
// Numbers from here to 0xBFFF are for messages private to the application. Those from WM_USER to
// 0x7FFF belong to a window class, so the same number can mean different things to two classes.
#define WM_APP 0x8000
#define WM_USER 0x0400

// The PBT_ values arrive in wParam of WM_POWERBROADCAST.
#define PBT_APMQUERYSUSPEND 0x0000
#define PBT_APMSUSPEND 0x0004
#define PBT_APMRESUMESUSPEND 0x0007
#define PBT_APMPOWERSTATUSCHANGE 0x000A
#define PBT_APMRESUMEAUTOMATIC 0x0012
// A bit in lParam of WM_QUERYENDSESSION and WM_ENDSESSION. Test it with &, because lParam can
// carry other bits beside it.
#define ENDSESSION_LOGOFF 0x80000000

// Window styles.
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
// Both bits of WS_BORDER and WS_DLGFRAME. A window with just a border gives a nonzero result for
// style & WS_CAPTION, so a test for a title bar has to compare: (style & WS_CAPTION) ==
// WS_CAPTION.
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
// WS_GROUP and WS_TABSTOP share their bits with WS_MINIMIZEBOX and WS_MAXIMIZEBOX below. Controls
// read them as the first pair and framed windows as the second, so look at WS_CHILD before
// deciding what a set bit means.
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
// Comes to 0x00CF0000. WS_OVERLAPPED adds nothing because it is zero, so it cannot be tested for
// with &; a window is overlapped when neither WS_POPUP nor WS_CHILD is set.
#define WS_OVERLAPPEDWINDOW                                                                                  \
    (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)
#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_NOPARENTNOTIFY 0x00000004L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_ACCEPTFILES 0x00000010L
#define WS_EX_TRANSPARENT 0x00000020L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_WINDOWEDGE 0x00000100L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_CONTEXTHELP 0x00000400L
#define WS_EX_CONTROLPARENT 0x00010000L
#define WS_EX_STATICEDGE 0x00020000L
#define WS_EX_APPWINDOW 0x00040000L
#define WS_EX_LAYERED 0x00080000
#define WS_EX_NOACTIVATE 0x08000000L
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_OWNDC 0x0020
#define CS_GLOBALCLASS 0x4000
// The smallest int, -2147483648. The cast gives it the type of CreateWindowExW's position and size
// parameters; the bare literal would be unsigned.
#define CW_USEDEFAULT ((int)0x80000000)
// The HWND_ values are markers, not windows, and their meaning depends on the parameter that takes
// them. HWND_DESKTOP and HWND_TOP are both null: one is a parent or a coordinate space, the other
// a place in the z-order for SetWindowPos.
#define HWND_DESKTOP ((HWND)0)
#define HWND_MESSAGE ((HWND)(LONG_PTR)-3)
#define HWND_BROADCAST ((HWND)(LONG_PTR)0xffff)
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)(LONG_PTR)-1)
#define HWND_NOTOPMOST ((HWND)(LONG_PTR)-2)

#define DS_ABSALIGN 0x01L
#define DS_SYSMODAL 0x02L
#define DS_3DLOOK 0x0004L
#define DS_FIXEDSYS 0x0008L
#define DS_NOFAILCREATE 0x0010L
#define DS_LOCALEDIT 0x20L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_NOIDLEMSG 0x100L
#define DS_SETFOREGROUND 0x200L
#define DS_CONTROL 0x0400L
#define DS_CENTER 0x0800L
#define DS_CENTERMOUSE 0x1000L
#define DS_CONTEXTHELP 0x2000L
// Equals 0x48. Both bits have to be present, so a test for a shell font compares with the whole
// value; DS_SETFONT alone just says that font data follows in the template.
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)

// Window longs.
#define GWL_WNDPROC (-4)
// Negative indexes name the window's own values and those from zero up address its extra bytes.
// Pointers and handles go through GetWindowLongPtrW and SetWindowLongPtrW, because the plain
// versions return and take a 32-bit LONG and would cut off the upper half of a 64-bit pointer.
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)
#define GWLP_USERDATA (-21)
#define GWL_ID (-12)
#define GWLP_ID (-12)
// Byte offsets into a dialog's extra bytes, spaced for eight-byte pointers: the result at 0, the
// procedure at 8, the user value at 16 up to 24. A class that uses DefDlgProcW must reserve
// DLGWINDOWEXTRA (30) bytes in cbWndExtra and put its own data after them.
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 8
#define DWLP_USER 16
#define DWL_MSGRESULT 0
#define DWL_USER 16
#define DLGWINDOWEXTRA 30
// Class indexes are for GetClassLongPtrW and SetClassLongPtrW and overlap the window ones: -16 is
// GCLP_HINSTANCE here but GWL_STYLE for a window, and -20 is GCL_CBCLSEXTRA here but GWL_EXSTYLE
// there. The wrong function would quietly use another value.
#define GCLP_WNDPROC (-24)
#define GCL_STYLE (-26)
#define GCLP_HICON (-14)
#define GCLP_HINSTANCE (-16)
#define GCL_CBWNDEXTRA (-18)
#define GCL_CBCLSEXTRA (-20)

// Showing, placing and relations.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10
// Most of these switch a part of the change off, so flags of 0 move, resize, reorder and activate
// the window. A call that should just resize needs SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE.
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define SWP_NOOWNERZORDER 0x0200
#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5
#define GA_PARENT 1
#define GA_ROOT 2
#define GA_ROOTOWNER 3
#define FLASHW_STOP 0
#define FLASHW_CAPTION 0x00000001
#define FLASHW_TRAY 0x00000002
#define FLASHW_ALL (FLASHW_CAPTION | FLASHW_TRAY)
#define FLASHW_TIMER 0x00000004
// 0x0C contains the FLASHW_TIMER bit (0x04) as well as its own 0x08. Code that decides between
// them must look for the full value first.
#define FLASHW_TIMERNOFG 0x0000000C

// Queue functions.
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002
#define QS_KEY 0x0001
#define QS_MOUSEMOVE 0x0002
#define QS_MOUSEBUTTON 0x0004
#define QS_POSTMESSAGE 0x0008
#define QS_TIMER 0x0010
#define QS_PAINT 0x0020
#define QS_SENDMESSAGE 0x0040
#define QS_HOTKEY 0x0080
#define QS_ALLPOSTMESSAGE 0x0100
#define QS_RAWINPUT 0x0400
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
// The masks build on one another: QS_MOUSE is 0x0006, QS_INPUT 0x0407, QS_ALLEVENTS 0x04BF and
// QS_ALLINPUT 0x04FF. The last two differ by QS_SENDMESSAGE; a wait that uses QS_ALLEVENTS does
// not report messages sent from other threads. QS_ALLPOSTMESSAGE is in none of them.
#define QS_INPUT (QS_MOUSE | QS_KEY | QS_RAWINPUT)
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY)
#define QS_ALLINPUT (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY | QS_SENDMESSAGE)
#define MWMO_WAITALL 0x0001
#define MWMO_ALERTABLE 0x0002
#define MWMO_INPUTAVAILABLE 0x0004
#define SMTO_NORMAL 0x0000
#define SMTO_BLOCK 0x0001
#define SMTO_ABORTIFHUNG 0x0002
#define SMTO_NOTIMEOUTIFNOTHUNG 0x0008
#define SMTO_ERRORONEXIT 0x0020

// Hooks.
#define WH_MSGFILTER (-1)
#define WH_GETMESSAGE 3
#define WH_CALLWNDPROC 4
#define HC_ACTION 0
#define MSGF_DIALOGBOX 0
// Passed in lParam to a WH_CALLWNDPROC hook. The members are in the reverse order of a window
// procedure's parameters, so assign them by name.
typedef struct tagCWPSTRUCT {
    LPARAM lParam;
    WPARAM wParam;
    UINT message;
    HWND hwnd;
} CWPSTRUCT, *PCWPSTRUCT;

// Dialog boxes and their buttons.
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDCLOSE 8
#define IDHELP 9
#define IDTRYAGAIN 10
#define IDCONTINUE 11
// The shared id of controls that the program does not address. Several controls in a dialog can
// have it, so GetDlgItem cannot pick out a certain one by it. Despite the prefix it has nothing to
// do with the IDC_ cursors further down.
#define IDC_STATIC (-1)
// Built on WM_USER, so the number means this to dialogs alone; sent to another class of window it
// would trigger that class's own message.
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DM_REPOSITION (WM_USER + 2)
// Stands in the high word of the DM_GETDEFID answer when there is a default button, with the id in
// the low word: for IDOK the answer is 0x534B0001. An answer of zero means that there is none.
#define DC_HASDEFID 0x534B
#define DLGC_WANTARROWS 0x0001
#define DLGC_WANTTAB 0x0002
#define DLGC_WANTALLKEYS 0x0004
#define DLGC_WANTMESSAGE 0x0004
#define DLGC_HASSETSEL 0x0008
#define DLGC_DEFPUSHBUTTON 0x0010
#define DLGC_UNDEFPUSHBUTTON 0x0020
#define DLGC_RADIOBUTTON 0x0040
#define DLGC_WANTCHARS 0x0080
#define DLGC_STATIC 0x0100
#define DLGC_BUTTON 0x2000

// Message boxes.
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_CANCELTRYCONTINUE 0x00000006L
#define MB_ICONHAND 0x00000010L
#define MB_ICONERROR 0x00000010L
#define MB_ICONSTOP 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONWARNING 0x00000030L
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONINFORMATION 0x00000040L
#define MB_DEFBUTTON1 0x00000000L
#define MB_DEFBUTTON2 0x00000100L
#define MB_DEFBUTTON3 0x00000200L
#define MB_DEFBUTTON4 0x00000300L
#define MB_APPLMODAL 0x00000000L
#define MB_SYSTEMMODAL 0x00001000L
#define MB_TASKMODAL 0x00002000L
#define MB_HELP 0x00004000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_TOPMOST 0x00040000L
#define MB_RIGHT 0x00080000L
#define MB_SERVICE_NOTIFICATION 0x00200000L
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONMASK 0x000000F0L
// Masking with this and shifting right by 8 gives the zero-based position of the default button:
// MB_DEFBUTTON2 gives 1, which is No in an MB_YESNO box.
#define MB_DEFMASK 0x00000F00L

// Buttons.
#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L
#define BS_CHECKBOX 0x00000002L
#define BS_AUTOCHECKBOX 0x00000003L
#define BS_RADIOBUTTON 0x00000004L
#define BS_3STATE 0x00000005L
#define BS_AUTO3STATE 0x00000006L
#define BS_GROUPBOX 0x00000007L
#define BS_USERBUTTON 0x00000008L
#define BS_AUTORADIOBUTTON 0x00000009L
#define BS_PUSHBOX 0x0000000AL
#define BS_OWNERDRAW 0x0000000BL
// The kind of button is a number in the low four bits. Compare (style & BS_TYPEMASK) with a kind:
// style & BS_DEFPUSHBUTTON is also nonzero for BS_AUTOCHECKBOX (3), BS_GROUPBOX (7) and other odd
// kinds.
#define BS_TYPEMASK 0x0000000FL
#define BS_LEFTTEXT 0x00000020L
#define BS_ICON 0x00000040L
#define BS_BITMAP 0x00000080L
#define BS_PUSHLIKE 0x00001000L
#define BS_MULTILINE 0x00002000L
#define BS_NOTIFY 0x00004000L
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define BST_INDETERMINATE 0x0002
#define BST_PUSHED 0x0004
#define BST_FOCUS 0x0008
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
// Answers the check value in the low two bits together with BST_PUSHED and BST_FOCUS. A focused,
// checked box gives 0x0009, so mask with 3 before comparing with BST_CHECKED; BM_GETCHECK answers
// the check value alone.
#define BM_GETSTATE 0x00F2
#define BM_SETSTATE 0x00F3
#define BM_SETSTYLE 0x00F4
#define BM_CLICK 0x00F5
#define BM_GETIMAGE 0x00F6
#define BM_SETIMAGE 0x00F7
#define BN_CLICKED 0
#define BN_PAINT 1
#define BN_DISABLE 4
#define BN_DOUBLECLICKED 5
#define BN_SETFOCUS 6
#define BN_KILLFOCUS 7

// Edits.
#define ES_LEFT 0x0000L
#define ES_CENTER 0x0001L
#define ES_RIGHT 0x0002L
#define ES_MULTILINE 0x0004L
#define ES_UPPERCASE 0x0008L
#define ES_LOWERCASE 0x0010L
#define ES_PASSWORD 0x0020L
#define ES_AUTOVSCROLL 0x0040L
#define ES_AUTOHSCROLL 0x0080L
#define ES_NOHIDESEL 0x0100L
#define ES_READONLY 0x0800L
#define ES_WANTRETURN 0x1000L
#define ES_NUMBER 0x2000L
#define EM_GETSEL 0x00B0
#define EM_SETSEL 0x00B1
#define EM_GETRECT 0x00B2
#define EM_SCROLLCARET 0x00B7
#define EM_GETMODIFY 0x00B8
#define EM_SETMODIFY 0x00B9
#define EM_GETLINECOUNT 0x00BA
#define EM_LINEINDEX 0x00BB
#define EM_LINELENGTH 0x00C1
#define EM_REPLACESEL 0x00C2
// The first WORD of the caller's buffer has to hold its capacity in characters before the call,
// and the copied text gets no terminator. Leave room for one and add it at the returned length.
#define EM_GETLINE 0x00C4
#define EM_LIMITTEXT 0x00C5
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_CANUNDO 0x00C6
#define EM_UNDO 0x00C7
#define EM_LINEFROMCHAR 0x00C9
#define EM_SETPASSWORDCHAR 0x00CC
#define EM_EMPTYUNDOBUFFER 0x00CD
#define EM_SETREADONLY 0x00CF
#define EM_GETLIMITTEXT 0x00D5
#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400
#define EN_ERRSPACE 0x0500
#define EN_MAXTEXT 0x0501

// Statics.
#define SS_LEFT 0x00000000L
#define SS_CENTER 0x00000001L
#define SS_RIGHT 0x00000002L
#define SS_ICON 0x00000003L
#define SS_BLACKRECT 0x00000004L
#define SS_GRAYRECT 0x00000005L
#define SS_WHITERECT 0x00000006L
#define SS_BLACKFRAME 0x00000007L
#define SS_GRAYFRAME 0x00000008L
#define SS_WHITEFRAME 0x00000009L
#define SS_ETCHEDFRAME 0x00000012L
#define SS_SIMPLE 0x0000000BL
#define SS_LEFTNOWORDWRAP 0x0000000CL
#define SS_OWNERDRAW 0x0000000DL
#define SS_BITMAP 0x0000000EL
#define SS_ETCHEDHORZ 0x00000010L
#define SS_ETCHEDVERT 0x00000011L
// The kind takes five bits here, not four as for buttons, because the etched kinds go up to 0x12.
// With a four-bit mask SS_ETCHEDFRAME (0x12) would look like SS_RIGHT (0x02).
#define SS_TYPEMASK 0x0000001FL
#define SS_NOPREFIX 0x00000080L
#define SS_ENDELLIPSIS 0x00004000L
#define SS_PATHELLIPSIS 0x00008000L
#define SS_WORDELLIPSIS 0x0000C000L
// The ellipsis styles are a two-bit number: SS_WORDELLIPSIS is the end and path bits together.
// Mask with this and compare, or a word ellipsis is taken for one of the other two.
#define SS_ELLIPSISMASK 0x0000C000L
#define SS_NOTIFY 0x00000100L
#define SS_CENTERIMAGE 0x00000200L
#define SS_SUNKEN 0x00001000L
#define STM_SETICON 0x0170
#define STM_GETICON 0x0171
#define STM_SETIMAGE 0x0172
#define STM_GETIMAGE 0x0173
#define STN_CLICKED 0

// List boxes.
#define LBS_NOTIFY 0x0001L
#define LBS_SORT 0x0002L
#define LBS_NOREDRAW 0x0004L
#define LBS_MULTIPLESEL 0x0008L
#define LBS_OWNERDRAWFIXED 0x0010L
#define LBS_OWNERDRAWVARIABLE 0x0020L
#define LBS_HASSTRINGS 0x0040L
#define LBS_USETABSTOPS 0x0080L
#define LBS_NOINTEGRALHEIGHT 0x0100L
#define LBS_WANTKEYBOARDINPUT 0x0400L
#define LBS_EXTENDEDSEL 0x0800L
#define LBS_DISABLENOSCROLL 0x1000L
#define LBS_NOSEL 0x4000L
#define LBS_STANDARD (LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER)
#define LB_OKAY 0
// Doubles as "nothing selected" from LB_GETCURSEL, so check for it before using the answer as an
// index. LB_GETITEMDATA also gives it on failure, and an item whose stored data is -1 looks the
// same.
#define LB_ERR (-1)
#define LB_ERRSPACE (-2)
#define LB_ADDSTRING 0x0180
#define LB_INSERTSTRING 0x0181
#define LB_DELETESTRING 0x0182
#define LB_RESETCONTENT 0x0184
#define LB_SETSEL 0x0185
#define LB_SETCURSEL 0x0186
#define LB_GETSEL 0x0187
#define LB_GETCURSEL 0x0188
#define LB_GETTEXT 0x0189
#define LB_GETTEXTLEN 0x018A
#define LB_GETCOUNT 0x018B
#define LB_SELECTSTRING 0x018C
#define LB_DIR 0x018D
#define LB_GETTOPINDEX 0x018E
#define LB_FINDSTRING 0x018F
#define LB_GETSELCOUNT 0x0190
#define LB_GETSELITEMS 0x0191
#define LB_SETTABSTOPS 0x0192
#define LB_GETHORIZONTALEXTENT 0x0193
#define LB_SETHORIZONTALEXTENT 0x0194
#define LB_SETTOPINDEX 0x0197
#define LB_GETITEMRECT 0x0198
#define LB_GETITEMDATA 0x0199
#define LB_SETITEMDATA 0x019A
#define LB_SELITEMRANGE 0x019B
#define LB_SETCARETINDEX 0x019E
#define LB_GETCARETINDEX 0x019F
#define LB_SETITEMHEIGHT 0x01A0
#define LB_GETITEMHEIGHT 0x01A1
#define LB_FINDSTRINGEXACT 0x01A2
// WM_COMMAND carries the code in 16 bits, where -2 becomes 0xFFFE. Convert the high word to a
// signed short before comparing.
#define LBN_ERRSPACE (-2)
#define LBN_SELCHANGE 1
#define LBN_DBLCLK 2
#define LBN_SELCANCEL 3
#define LBN_SETFOCUS 4
#define LBN_KILLFOCUS 5
#define DDL_READWRITE 0x0000
#define DDL_READONLY 0x0001
#define DDL_HIDDEN 0x0002
#define DDL_SYSTEM 0x0004
#define DDL_DIRECTORY 0x0010
#define DDL_ARCHIVE 0x0020
#define DDL_DRIVES 0x4000
#define DDL_EXCLUSIVE 0x8000

// Combo boxes.
#define CBS_SIMPLE 0x0001L
#define CBS_DROPDOWN 0x0002L
// CBS_SIMPLE and CBS_DROPDOWN combined. The low two bits are one number, so style & CBS_DROPDOWN
// also matches a drop-down list; mask with 3 and compare.
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_OWNERDRAWFIXED 0x0010L
#define CBS_OWNERDRAWVARIABLE 0x0020L
#define CBS_AUTOHSCROLL 0x0040L
#define CBS_SORT 0x0100L
#define CBS_HASSTRINGS 0x0200L
#define CBS_NOINTEGRALHEIGHT 0x0400L
#define CBS_DISABLENOSCROLL 0x0800L
#define CB_OKAY 0
#define CB_ERR (-1)
#define CB_ERRSPACE (-2)
#define CB_GETEDITSEL 0x0140
#define CB_LIMITTEXT 0x0141
#define CB_SETEDITSEL 0x0142
#define CB_ADDSTRING 0x0143
#define CB_DELETESTRING 0x0144
#define CB_DIR 0x0145
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
#define CB_GETLBTEXTLEN 0x0149
#define CB_INSERTSTRING 0x014A
#define CB_RESETCONTENT 0x014B
#define CB_FINDSTRING 0x014C
#define CB_SELECTSTRING 0x014D
#define CB_SETCURSEL 0x014E
#define CB_SHOWDROPDOWN 0x014F
#define CB_GETITEMDATA 0x0150
#define CB_SETITEMDATA 0x0151
#define CB_GETDROPPEDCONTROLRECT 0x0152
#define CB_SETITEMHEIGHT 0x0153
#define CB_GETITEMHEIGHT 0x0154
#define CB_GETDROPPEDSTATE 0x0157
#define CB_FINDSTRINGEXACT 0x0158
#define CB_GETDROPPEDWIDTH 0x015F
#define CB_SETDROPPEDWIDTH 0x0160
#define CBN_ERRSPACE (-1)
#define CBN_SELCHANGE 1
#define CBN_DBLCLK 2
// The list box and combo box codes agree for 1 and 2 and then part: 3 is a focus change here but
// LBN_SELCANCEL for a list box. A handler cannot share cases beyond the first two.
#define CBN_SETFOCUS 3
#define CBN_KILLFOCUS 4
#define CBN_EDITCHANGE 5
#define CBN_EDITUPDATE 6
#define CBN_DROPDOWN 7
#define CBN_CLOSEUP 8
#define CBN_SELENDOK 9
#define CBN_SELENDCANCEL 10

// Scroll bars.
#define SB_HORZ 0
#define SB_VERT 1
#define SB_CTL 2
#define SB_BOTH 3
// The code in the low word of wParam of WM_HSCROLL and WM_VSCROLL. The up and left names share
// numbers, as do down and right, so the message itself gives the direction. SB_HORZ to SB_BOTH
// above are a separate set that chooses a bar in calls such as SetScrollInfo.
#define SB_LINEUP 0
#define SB_LINELEFT 0
#define SB_LINEDOWN 1
#define SB_LINERIGHT 1
#define SB_PAGEUP 2
#define SB_PAGELEFT 2
#define SB_PAGEDOWN 3
#define SB_PAGERIGHT 3
#define SB_THUMBPOSITION 4
#define SB_THUMBTRACK 5
#define SB_TOP 6
#define SB_LEFT 6
#define SB_BOTTOM 7
#define SB_RIGHT 7
#define SB_ENDSCROLL 8
#define SBS_HORZ 0x0000L
#define SBS_VERT 0x0001L
#define SBM_SETPOS 0x00E0
#define SBM_GETPOS 0x00E1
#define SBM_SETRANGE 0x00E2
#define SBM_GETRANGE 0x00E3
#define SIF_RANGE 0x0001
#define SIF_PAGE 0x0002
#define SIF_POS 0x0004
#define SIF_DISABLENOSCROLL 0x0008
#define SIF_TRACKPOS 0x0010
// Comes to 0x17. SIF_DISABLENOSCROLL (0x08) is left out because it is an instruction to
// SetScrollInfo, not a value to read or write; add it explicitly when it is wanted.
#define SIF_ALL (SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS)
// Set cbSize and fMask before the call; fMask chooses which members are read or filled, and the
// rest are left alone. With a page size the largest position is nMax - nPage + 1: a range of 0 to
// 99 and a page of 10 stops at 90. nPage is unsigned, so convert it before arithmetic that may go
// below zero.
typedef struct tagSCROLLINFO {
    UINT cbSize;
    UINT fMask;
    int nMin;
    int nMax;
    UINT nPage;
    int nPos;
    int nTrackPos;
} SCROLLINFO, *LPSCROLLINFO;
typedef const SCROLLINFO* LPCSCROLLINFO;

// Owner draw.
#define ODT_MENU 1
#define ODT_LISTBOX 2
#define ODT_COMBOBOX 3
#define ODT_BUTTON 4
#define ODT_STATIC 5
#define ODA_DRAWENTIRE 0x0001
#define ODA_SELECT 0x0002
#define ODA_FOCUS 0x0004
#define ODS_SELECTED 0x0001
#define ODS_GRAYED 0x0002
#define ODS_DISABLED 0x0004
#define ODS_CHECKED 0x0008
#define ODS_FOCUS 0x0010
#define ODS_DEFAULT 0x0020
#define ODS_COMBOBOXEDIT 0x1000

// Keys (the few that dialogs react to).
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_DELETE 0x2E
#define VK_F1 0x70

// System commands.
#define SC_SIZE 0xF000
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_CLOSE 0xF060
#define SC_RESTORE 0xF120
#define SC_MOUSEMENU 0xF090
#define SC_KEYMENU 0xF100

// Window classes and windows.
VKR_API ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx);
VKR_API ATOM RegisterClassW(const WNDCLASSW* lpWndClass);
VKR_API BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance);
VKR_API BOOL GetClassInfoExW(HINSTANCE hInstance, LPCWSTR lpszClass, LPWNDCLASSEXW lpwcx);
VKR_API int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount);
// Zero can be a stored value as well as a failure. A caller that must know which it was clears the
// last error before the call and reads it afterwards.
VKR_API ULONG_PTR GetClassLongPtrW(HWND hWnd, int nIndex);
VKR_API ULONG_PTR SetClassLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
// The class has to be registered first. Window messages arrive while this call is still running,
// so the window procedure cannot depend on a variable that receives the returned handle; pass such
// state through lpParam. For a child window hMenu is the control id, not a menu.
VKR_API HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X,
                             int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                             HINSTANCE hInstance, LPVOID lpParam);
// Being a macro with parameters, it expands just when a parenthesis follows the name, so there is
// no function whose address could be taken. The extended style is fixed at 0; a caller that needs
// one uses CreateWindowExW.
#define CreateWindowW(c, n, s, x, y, w, h, p, m, i, l) CreateWindowExW(0, c, n, s, x, y, w, h, p, m, i, l)
VKR_API BOOL DestroyWindow(HWND hWnd);
VKR_API BOOL IsWindow(HWND hWnd);
VKR_API BOOL IsChild(HWND hWndParent, HWND hWnd);
// For a pop-up window this gives the owner rather than a parent. GetAncestor with GA_PARENT leaves
// owners out.
VKR_API HWND GetParent(HWND hWnd);
VKR_API HWND SetParent(HWND hWndChild, HWND hWndNewParent);
VKR_API HWND GetAncestor(HWND hwnd, UINT gaFlags);
VKR_API HWND GetWindow(HWND hWnd, UINT uCmd);
VKR_API HWND GetTopWindow(HWND hWnd);
VKR_API HWND GetDesktopWindow(void);
VKR_API DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);
VKR_API LONG GetWindowLongW(HWND hWnd, int nIndex);
VKR_API LONG SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong);
VKR_API LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex);
VKR_API LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
VKR_API WORD GetWindowWord(HWND hWnd, int nIndex);
// For subclassing: SetWindowLongPtrW with GWLP_WNDPROC returns the previous procedure, and the new
// one forwards through this call what it does not handle. Forwarding to DefWindowProcW instead
// would skip the control's own behaviour.
VKR_API LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
VKR_API LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// The property holds a handle value, not ownership of what it stands for. Call RemovePropW before
// the window is gone and free the object it returns.
VKR_API BOOL SetPropW(HWND hWnd, LPCWSTR lpString, HANDLE hData);
VKR_API HANDLE GetPropW(HWND hWnd, LPCWSTR lpString);
VKR_API HANDLE RemovePropW(HWND hWnd, LPCWSTR lpString);
VKR_API BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString);
// nMaxCount includes the terminator, so allocate GetWindowTextLengthW plus one. A return of 0 can
// mean an empty title as well as a failure.
VKR_API int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
VKR_API int GetWindowTextLengthW(HWND hWnd);
VKR_API BOOL ShowWindow(HWND hWnd, int nCmdShow);
VKR_API BOOL IsWindowVisible(HWND hWnd);
// The return value is the former state, not success: nonzero means that the window was disabled
// before. ShowWindow likewise reports whether the window was visible before.
VKR_API BOOL EnableWindow(HWND hWnd, BOOL bEnable);
VKR_API BOOL IsWindowEnabled(HWND hWnd);
VKR_API BOOL IsIconic(HWND hWnd);
VKR_API BOOL IsZoomed(HWND hWnd);
VKR_API HWND SetFocus(HWND hWnd);
VKR_API HWND GetFocus(void);
VKR_API HWND GetActiveWindow(void);
VKR_API HWND SetActiveWindow(HWND hWnd);
VKR_API HWND GetForegroundWindow(void);
VKR_API BOOL SetForegroundWindow(HWND hWnd);
VKR_API BOOL BringWindowToTop(HWND hWnd);
VKR_API BOOL FlashWindowEx(PFLASHWINFO pfwi);
VKR_API BOOL FlashWindow(HWND hWnd, BOOL bInvert);
VKR_API BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
VKR_API BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
VKR_API BOOL GetWindowRect(HWND hWnd, LPRECT lpRect);
VKR_API BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
// A RECT can be converted as two points by passing its address with cPoints 2, since its four
// members lie in the order of two POINTs.
VKR_API int MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints);
VKR_API BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint);
VKR_API BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint);
VKR_API BOOL AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL bMenu, DWORD dwExStyle);
VKR_API BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase);
VKR_API BOOL UpdateWindow(HWND hWnd);
// While a window is locked its painting waits; unlocking (null) repaints it. One window at a time.
VKR_API BOOL LockWindowUpdate(HWND hWndLock);
// Pair this with ReleaseDC for the same window. A null window asks for the whole screen's context
// and is released with null too.
VKR_API HDC GetDC(HWND hWnd);
VKR_API int ReleaseDC(HWND hWnd, HDC hDC);
VKR_API HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint);
VKR_API BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint);
VKR_API HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName);
// To walk through matches, pass the window found last as hWndChildAfter; null starts from the
// first child. A null class or title matches whatever the window has.
VKR_API HWND FindWindowExW(HWND hWndParent, HWND hWndChildAfter, LPCWSTR lpszClass, LPCWSTR lpszWindow);
VKR_API BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam);
VKR_API BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam);
VKR_API BOOL EnumThreadWindows(DWORD dwThreadId, WNDENUMPROC lpfn, LPARAM lParam);

// Messages and queues.
VKR_API BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
VKR_API BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
VKR_API BOOL TranslateMessage(const MSG* lpMsg);
VKR_API LRESULT DispatchMessageW(const MSG* lpMsg);
VKR_API BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
VKR_API BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// The target thread needs a message queue, and the message has no window. A modal loop that merely
// dispatches will lose it.
VKR_API BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
VKR_API void PostQuitMessage(int nExitCode);
// Waits until the window procedure has answered, so pointers to local data can go in the
// parameters. PostMessageW returns at once, and such pointers could be dead by the time the
// message is handled.
VKR_API LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
VKR_API LRESULT SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags,
                                    UINT uTimeout, PDWORD_PTR lpdwResult);
VKR_API BOOL SendNotifyMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
VKR_API BOOL InSendMessage(void);
VKR_API BOOL ReplyMessage(LRESULT lResult);
// The same string gives the same number, in the range 0xC000 to 0xFFFF. It is known at run time,
// so it has to be compared in an if and cannot be a case label.
VKR_API UINT RegisterWindowMessageW(LPCWSTR lpString);
VKR_API DWORD GetQueueStatus(UINT flags);
VKR_API BOOL WaitMessage(void);
// Milliseconds in 32 bits that wrap around. Subtract two times as DWORDs: from 0xFFFFFFF0 to
// 0x00000010 the difference is 0x20, that is 32 ms, even across the wrap.
VKR_API DWORD GetMessageTime(void);
// Input that matches dwWakeMask is reported as WAIT_OBJECT_0 + nCount, one past the last handle:
// with two handles, 2 means that messages wait. The call does not take them out, so the caller has
// to empty the queue before it waits again.
VKR_API DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll,
                                        DWORD dwMilliseconds, DWORD dwWakeMask);
VKR_API DWORD MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds,
                                          DWORD dwWakeMask, DWORD dwFlags);
// With a null window nIDEvent does not choose the id of a new timer; the returned value is the id,
// and KillTimer needs that one. With a window, using an id again replaces its earlier timer.
VKR_API UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
VKR_API BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);
VKR_API HHOOK SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE hmod, DWORD dwThreadId);
VKR_API BOOL UnhookWindowsHookEx(HHOOK hhk);
VKR_API LRESULT CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam);

// Dialogs.
VKR_API INT_PTR DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                                DLGPROC lpDialogFunc, LPARAM dwInitParam);
#define DialogBoxW(i, t, p, f) DialogBoxParamW(i, t, p, f, 0)
VKR_API INT_PTR DialogBoxIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW hDialogTemplate, HWND hWndParent,
                                        DLGPROC lpDialogFunc, LPARAM dwInitParam);
// Returns at once with the dialog's window. The program's message loop must offer messages to
// IsDialogMessageW for keyboard navigation, and such a dialog is closed with DestroyWindow, not
// EndDialog.
VKR_API HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                                DLGPROC lpDialogFunc, LPARAM dwInitParam);
#define CreateDialogW(i, t, p, f) CreateDialogParamW(i, t, p, f, 0)
VKR_API HWND CreateDialogIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate, HWND hWndParent,
                                        DLGPROC lpDialogFunc, LPARAM dwInitParam);
VKR_API BOOL EndDialog(HWND hDlg, INT_PTR nResult);
VKR_API LRESULT DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam);
// Call it before TranslateMessage and DispatchMessageW. When it returns nonzero the message has
// already been processed, and dispatching it as well would handle it twice.
VKR_API BOOL IsDialogMessageW(HWND hDlg, LPMSG lpMsg);
VKR_API HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
VKR_API int GetDlgCtrlID(HWND hWnd);
VKR_API UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax);
VKR_API BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString);
// Zero is returned both for the text "0" and for text that is no number; lpTranslated tells which.
// With bSigned set the result is still typed UINT, so cast it to int to get a negative value back.
VKR_API UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned);
VKR_API BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned);
VKR_API BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
VKR_API UINT IsDlgButtonChecked(HWND hDlg, int nIDButton);
// Checks one button and clears the others whose ids lie from first to last, both ends included.
// With 100, 102 and 101, button 101 is set while 100 and 102 are cleared, so a group needs
// consecutive ids.
VKR_API BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton);
VKR_API LRESULT SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
VKR_API HWND GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious);
VKR_API HWND GetNextDlgGroupItem(HWND hDlg, HWND hCtl, BOOL bPrevious);
// Fixed dialog base units: 4 horizontal and 8 vertical pixels... per template unit of 4 and 8 (6 x 13 font).
VKR_API BOOL MapDialogRect(HWND hDlg, LPRECT lpRect);
// Two numbers in one LONG: the horizontal unit in the low word and the vertical one in the high
// word.
VKR_API LONG GetDialogBaseUnits(void);

// Message boxes: with no answer given (see the UI robot) the default button answers; every box is logged.
VKR_API int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);
VKR_API int MessageBoxExW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType, WORD wLanguageId);
VKR_API int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
VKR_API BOOL MessageBeep(UINT uType);

// The clipboard, for text. With a display, the text it gives is the display's clipboard (the CLIPBOARD
// selection).
#define CF_TEXT 1
#define CF_UNICODETEXT 13
VKR_API BOOL OpenClipboard(HWND hWndNewOwner);
VKR_API BOOL CloseClipboard(void);
VKR_API BOOL EmptyClipboard(void);
// The order is OpenClipboard, EmptyClipboard, this call, CloseClipboard. After success the memory
// belongs to the clipboard and the caller must not free it; after failure it is still the
// caller's.
VKR_API HANDLE SetClipboardData(UINT uFormat, HANDLE hMem);
// The handle remains the clipboard's property. Copy the text out before CloseClipboard and do not
// free the handle.
VKR_API HANDLE GetClipboardData(UINT uFormat);
VKR_API BOOL IsClipboardFormatAvailable(UINT format);

// Scroll bars.
VKR_API int SetScrollInfo(HWND hwnd, int nBar, LPCSCROLLINFO lpsi, BOOL redraw);
VKR_API BOOL GetScrollInfo(HWND hwnd, int nBar, LPSCROLLINFO lpsi);
VKR_API int SetScrollPos(HWND hWnd, int nBar, int nPos, BOOL bRedraw);
VKR_API int GetScrollPos(HWND hWnd, int nBar);
VKR_API BOOL SetScrollRange(HWND hWnd, int nBar, int nMinPos, int nMaxPos, BOOL bRedraw);

// Cursors and keyboard state (there is no pointer or keyboard: these report a quiet desk).
VKR_API HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName);
VKR_API HCURSOR SetCursor(HCURSOR hCursor);
VKR_API BOOL GetCursorPos(LPPOINT lpPoint);
// The top bit means that the key is down, which makes the SHORT negative, and the lowest bit is
// the toggle state. Test with < 0 or a mask, not for equality with 1.
VKR_API SHORT GetKeyState(int nVirtKey);
VKR_API SHORT GetAsyncKeyState(int vKey);
VKR_API HWND SetCapture(HWND hWnd);
VKR_API BOOL ReleaseCapture(void);
// Numbers packed into a string pointer, to be passed to LoadCursorW with a null instance. They
// must not be read as text.
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_IBEAM MAKEINTRESOURCEW(32513)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
#define IDC_HAND MAKEINTRESOURCEW(32649)

// The plain names map to the wide functions whether or not UNICODE is defined. The preprocessor
// knows no scopes, so a class method called GetClassName or SendMessage is renamed too; its
// declaration and its callers must agree on having seen this header, or the link fails.
#define RegisterClassEx RegisterClassExW
#define RegisterClass RegisterClassW
#define WNDCLASSEX WNDCLASSEXW
#define WNDCLASS WNDCLASSW
#define CreateWindowEx CreateWindowExW
// Expands in two steps: CreateWindow(...) becomes CreateWindowW(...), and that in turn becomes
// CreateWindowExW(0, ...). DialogBox and CreateDialog work the same way.
#define CreateWindow CreateWindowW
#define DefWindowProc DefWindowProcW
#define CallWindowProc CallWindowProcW
#define GetWindowLongPtr GetWindowLongPtrW
#define SetWindowLongPtr SetWindowLongPtrW
#define GetWindowLong GetWindowLongW
#define SetWindowLong SetWindowLongW
#define SetWindowText SetWindowTextW
#define GetWindowText GetWindowTextW
#define GetWindowTextLength GetWindowTextLengthW
#define GetClassName GetClassNameW
#define FindWindow FindWindowW
#define FindWindowEx FindWindowExW
#define SetProp SetPropW
#define GetProp GetPropW
#define RemoveProp RemovePropW
#define GetMessage GetMessageW
#define PeekMessage PeekMessageW
#define DispatchMessage DispatchMessageW
#define PostMessage PostMessageW
#define PostThreadMessage PostThreadMessageW
#define SendMessage SendMessageW
#define SendMessageTimeout SendMessageTimeoutW
#define SendNotifyMessage SendNotifyMessageW
#define RegisterWindowMessage RegisterWindowMessageW
#define SetWindowsHookEx SetWindowsHookExW
#define DialogBoxParam DialogBoxParamW
#define DialogBox DialogBoxW
#define CreateDialogParam CreateDialogParamW
#define CreateDialog CreateDialogW
#define CreateDialogIndirectParam CreateDialogIndirectParamW
#define DialogBoxIndirectParam DialogBoxIndirectParamW
#define DefDlgProc DefDlgProcW
#define IsDialogMessage IsDialogMessageW
#define GetDlgItemText GetDlgItemTextW
#define SetDlgItemText SetDlgItemTextW
#define SendDlgItemMessage SendDlgItemMessageW
#define MessageBox MessageBoxW
#define MessageBoxEx MessageBoxExW
#define LoadCursor LoadCursorW

// Menus. Nothing opens on a screen: window menus are chosen by the robot (vkr/robot.h chooseMenu) and
// pop-up menus answer what the robot queued, or nothing.
typedef struct tagMENUITEMINFOW {
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    HBITMAP hbmpChecked;
    HBITMAP hbmpUnchecked;
    ULONG_PTR dwItemData;
    LPWSTR dwTypeData;
    UINT cch;
    HBITMAP hbmpItem;
} MENUITEMINFOW, *LPMENUITEMINFOW;
typedef const MENUITEMINFOW* LPCMENUITEMINFOW;
typedef struct tagTPMPARAMS {
    UINT cbSize;
    RECT rcExclude;
} TPMPARAMS, *LPTPMPARAMS;
#define MIIM_STATE 0x00000001
#define MIIM_ID 0x00000002
#define MIIM_SUBMENU 0x00000004
#define MIIM_CHECKMARKS 0x00000008
#define MIIM_TYPE 0x00000010
#define MIIM_DATA 0x00000020
#define MIIM_STRING 0x00000040
#define MIIM_BITMAP 0x00000080
#define MIIM_FTYPE 0x00000100
// Some values repeat under other names: 0x80 is MF_CHANGE and MF_HILITE, 0x100 MF_APPEND and
// MF_OWNERDRAW, 0x200 MF_DELETE and MF_USECHECKBITMAPS, 0x1000 MF_REMOVE and MF_DEFAULT. What a
// bit means depends on the function that takes it.
#define MF_INSERT 0x00000000L
#define MF_CHANGE 0x00000080L
#define MF_APPEND 0x00000100L
#define MF_DELETE 0x00000200L
#define MF_REMOVE 0x00001000L
#define MF_BYCOMMAND 0x00000000L
#define MF_BYPOSITION 0x00000400L
#define MF_SEPARATOR 0x00000800L
// Zero, like MF_BYCOMMAND, MF_UNCHECKED and MF_STRING, so it cannot be found with &. An item is
// enabled when neither MF_GRAYED nor MF_DISABLED is set.
#define MF_ENABLED 0x00000000L
#define MF_GRAYED 0x00000001L
#define MF_DISABLED 0x00000002L
#define MF_UNCHECKED 0x00000000L
#define MF_CHECKED 0x00000008L
#define MF_USECHECKBITMAPS 0x00000200L
#define MF_STRING 0x00000000L
#define MF_BITMAP 0x00000004L
#define MF_OWNERDRAW 0x00000100L
#define MF_POPUP 0x00000010L
#define MF_MENUBARBREAK 0x00000020L
#define MF_MENUBREAK 0x00000040L
#define MF_UNHILITE 0x00000000L
#define MF_HILITE 0x00000080L
#define MF_DEFAULT 0x00001000L
#define MF_RIGHTJUSTIFY 0x00004000L
#define MFT_STRING MF_STRING
#define MFT_BITMAP MF_BITMAP
#define MFT_MENUBARBREAK MF_MENUBARBREAK
#define MFT_MENUBREAK MF_MENUBREAK
#define MFT_OWNERDRAW MF_OWNERDRAW
#define MFT_RADIOCHECK 0x00000200L
#define MFT_SEPARATOR MF_SEPARATOR
#define MFT_RIGHTJUSTIFY MF_RIGHTJUSTIFY
// MF_GRAYED and MF_DISABLED together, 1 | 2 = 3. MFS_DISABLED is the same value, so the MFS_ names
// do not distinguish the two states.
#define MFS_GRAYED 0x00000003L
#define MFS_DISABLED MFS_GRAYED
#define MFS_CHECKED MF_CHECKED
#define MFS_HILITE MF_HILITE
#define MFS_ENABLED MF_ENABLED
#define MFS_UNCHECKED MF_UNCHECKED
#define MFS_DEFAULT MF_DEFAULT
#define TPM_LEFTBUTTON 0x0000L
#define TPM_RIGHTBUTTON 0x0002L
#define TPM_LEFTALIGN 0x0000L
#define TPM_CENTERALIGN 0x0004L
#define TPM_RIGHTALIGN 0x0008L
#define TPM_TOPALIGN 0x0000L
#define TPM_VCENTERALIGN 0x0010L
#define TPM_BOTTOMALIGN 0x0020L
#define TPM_NONOTIFY 0x0080L
// Makes TrackPopupMenu return the chosen item's id in its BOOL result instead of sending
// WM_COMMAND. Zero then means that nothing was chosen, so no item should have the id 0.
#define TPM_RETURNCMD 0x0100L
VKR_API HMENU CreateMenu(void);
VKR_API HMENU CreatePopupMenu(void);
VKR_API HMENU LoadMenuW(HINSTANCE hInstance, LPCWSTR lpMenuName);
VKR_API BOOL DestroyMenu(HMENU hMenu);
VKR_API BOOL IsMenu(HMENU hMenu);
// With MF_POPUP, uIDNewItem is the submenu's handle rather than an id, which is why it is
// pointer-sized. The submenu then belongs to this menu and is destroyed along with it.
VKR_API BOOL AppendMenuW(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem);
VKR_API BOOL InsertMenuW(HMENU hMenu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem);
VKR_API BOOL ModifyMenuW(HMENU hMnu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem);
VKR_API BOOL InsertMenuItemW(HMENU hmenu, UINT item, BOOL fByPosition, LPCMENUITEMINFOW lpmi);
VKR_API BOOL GetMenuItemInfoW(HMENU hmenu, UINT item, BOOL fByPosition, LPMENUITEMINFOW lpmii);
VKR_API BOOL SetMenuItemInfoW(HMENU hmenu, UINT item, BOOL fByPositon, LPCMENUITEMINFOW lpmii);
// Also destroys a submenu that the item opens. RemoveMenu merely detaches it, and the caller must
// keep its handle to use it again or destroy it.
VKR_API BOOL DeleteMenu(HMENU hMenu, UINT uPosition, UINT uFlags);
VKR_API BOOL RemoveMenu(HMENU hMenu, UINT uPosition, UINT uFlags);
VKR_API int GetMenuItemCount(HMENU hMenu);
// An item that opens a submenu has no command id and gives -1, which is 0xFFFFFFFF in this
// unsigned result.
VKR_API UINT GetMenuItemID(HMENU hMenu, int nPos);
VKR_API HMENU GetSubMenu(HMENU hMenu, int nPos);
// 0xFFFFFFFF means that there is no such item. Check for it before testing bits, since with all
// bits set a missing item would look checked and grayed.
VKR_API UINT GetMenuState(HMENU hMenu, UINT uId, UINT uFlags);
VKR_API int GetMenuStringW(HMENU hMenu, UINT uIDItem, LPWSTR lpString, int cchMax, UINT flags);
VKR_API BOOL EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable);
VKR_API DWORD CheckMenuItem(HMENU hMenu, UINT uIDCheckItem, UINT uCheck);
VKR_API BOOL CheckMenuRadioItem(HMENU hmenu, UINT first, UINT last, UINT check, UINT flags);
VKR_API BOOL SetMenuDefaultItem(HMENU hMenu, UINT uItem, UINT fByPos);
VKR_API HMENU GetMenu(HWND hWnd);
// The menu that was there before is not destroyed. Fetch it with GetMenu first and destroy it if
// nothing else uses it; the menu still attached goes when the window is destroyed.
VKR_API BOOL SetMenu(HWND hWnd, HMENU hMenu);
VKR_API BOOL DrawMenuBar(HWND hWnd);
VKR_API HMENU GetSystemMenu(HWND hWnd, BOOL bRevert);
VKR_API BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd,
                            const RECT* prcRect);
VKR_API BOOL TrackPopupMenuEx(HMENU hMenu, UINT uFlags, int x, int y, HWND hwnd, LPTPMPARAMS lptpm);
#define LoadMenu LoadMenuW
#define AppendMenu AppendMenuW
#define InsertMenu InsertMenuW
#define ModifyMenu ModifyMenuW
#define InsertMenuItem InsertMenuItemW
#define GetMenuItemInfo GetMenuItemInfoW
#define SetMenuItemInfo SetMenuItemInfoW
#define GetMenuString GetMenuStringW
#define MENUITEMINFO MENUITEMINFOW

#include "vkr/win/prsht.h"
#include "vkr/win/input.h"
#include "vkr/win/user_ansi.h"
#endif // VKR_INCLUDE_VKR_WIN_USER_H
