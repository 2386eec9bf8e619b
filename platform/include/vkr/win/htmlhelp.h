// The HTML Help control. No help file is shown here: each call is recorded in <machine>/log/help.log,
// window types are kept per process, and displaying a topic gives a real (empty) window that can be
// closed like the help window.
#pragma once
#ifndef VKR_INCLUDE_VKR_WIN_HTMLHELP_H
#define VKR_INCLUDE_VKR_WIN_HTMLHELP_H

#include "vkr/win/user.h"

#define HH_DISPLAY_TOPIC 0x0000
#define HH_DISPLAY_TOC 0x0001
#define HH_DISPLAY_INDEX 0x0002
#define HH_DISPLAY_SEARCH 0x0003
#define HH_SET_WIN_TYPE 0x0004
#define HH_GET_WIN_TYPE 0x0005
#define HH_GET_WIN_HANDLE 0x0006
#define HH_HELP_CONTEXT 0x000F
#define HH_TP_HELP_CONTEXTMENU 0x0010
#define HH_TP_HELP_WM_HELP 0x0011
#define HH_CLOSE_ALL 0x0012
#define HH_INITIALIZE 0x001C
#define HH_UNINITIALIZE 0x001D

#define HH_MAX_TABS 19

#define HHWIN_PROP_TAB_AUTOHIDESHOW 0x00000001
#define HHWIN_PROP_CHANGE_TITLE 0x00002000
#define HHWIN_PROP_TRI_PANE 0x00000020
#define HHWIN_PROP_AUTO_SYNC 0x00000100
#define HHWIN_PROP_TAB_SEARCH 0x00000400
#define HHWIN_PROP_TAB_FAVORITES 0x00001000

#define HHWIN_PARAM_PROPERTIES 0x00000002
#define HHWIN_PARAM_STYLES 0x00000004
#define HHWIN_PARAM_EXSTYLES 0x00000008
#define HHWIN_PARAM_RECT 0x00000010
#define HHWIN_PARAM_NAV_WIDTH 0x00000020
#define HHWIN_PARAM_SHOWSTATE 0x00000040
#define HHWIN_PARAM_INFOTYPES 0x00000080
#define HHWIN_PARAM_TB_FLAGS 0x00000100
#define HHWIN_PARAM_EXPANSION 0x00000200
#define HHWIN_PARAM_TABPOS 0x00000400
#define HHWIN_PARAM_TABORDER 0x00000800

typedef DWORD HH_INFOTYPE;

typedef struct tagHH_WINTYPE {
    int cbStruct;
    BOOL fUniCodeStrings;
    LPCWSTR pszType;
    DWORD fsValidMembers;
    DWORD fsWinProperties;
    LPCWSTR pszCaption;
    DWORD dwStyles;
    DWORD dwExStyles;
    RECT rcWindowPos;
    int nShowState;
    HWND hwndHelp;
    HWND hwndCaller;
    HH_INFOTYPE* paInfoTypes;
    HWND hwndToolBar;
    HWND hwndNavigation;
    HWND hwndHTML;
    int iNavWidth;
    RECT rcHTML;
    LPCWSTR pszToc;
    LPCWSTR pszIndex;
    LPCWSTR pszFile;
    LPCWSTR pszHome;
    DWORD fsToolBarFlags;
    BOOL fNotExpanded;
    int curNavType;
    int tabpos;
    int idNotify;
    BYTE tabOrder[HH_MAX_TABS + 1];
    int cHistory;
    LPCWSTR pszJump1;
    LPCWSTR pszJump2;
    LPCWSTR pszUrlJump1;
    LPCWSTR pszUrlJump2;
    RECT rcMinSize;
    int cbInfoTypes;
    LPCWSTR pszCustomTabs;
} HH_WINTYPEW, *PHH_WINTYPEW;
static_assert(sizeof(HH_WINTYPEW) == 280);
static_assert(offsetof(HH_WINTYPEW, pszToc) == 136);
typedef HH_WINTYPEW HH_WINTYPE;

// pszFile is "file", "file::/topic" or either followed by ">window type". HH_GET_WIN_TYPE answers the
// type's window (null when it has none) and points *dwData at the kept type, or (HWND)-1 for an
// unknown type (a help file's own types cannot be read here).
VKR_API HWND HtmlHelpW(HWND hwndCaller, LPCWSTR pszFile, UINT uCommand, DWORD_PTR dwData);
#define HtmlHelp HtmlHelpW
#endif // VKR_INCLUDE_VKR_WIN_HTMLHELP_H
