// List views under the pointer and the keyboard: item rectangles, hit tests, owner-drawn rows and the
// click, double-click, right-click and key notifications.
#pragma once
#ifndef VKR_INCLUDE_VKR_WIN_LISTVIEW_H
#define VKR_INCLUDE_VKR_WIN_LISTVIEW_H

#include "vkr/win/types.h"

#define LVS_OWNERDRAWFIXED 0x0400
#define ODT_LISTVIEW 102
#define LVM_GETITEMRECT (LVM_FIRST + 14)
#define LVM_HITTEST (LVM_FIRST + 18)
#define LVIR_BOUNDS 0
#define LVIR_ICON 1
#define LVIR_LABEL 2
#define LVIR_SELECTBOUNDS 3
#define LVHT_NOWHERE 0x0001
#define LVHT_ONITEMICON 0x0002
#define LVHT_ONITEMLABEL 0x0004
#define LVHT_ONITEMSTATEICON 0x0008
#define LVHT_ONITEM (LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON)
#define LVHT_ABOVE 0x0008
#define LVHT_BELOW 0x0010
#define LVHT_TORIGHT 0x0020
#define LVHT_TOLEFT 0x0040

typedef struct tagLVHITTESTINFO {
    POINT pt;
    UINT flags;
    int iItem;
    int iSubItem;
    int iGroup;
} LVHITTESTINFO, *LPLVHITTESTINFO;

typedef struct tagNMITEMACTIVATE {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
    UINT uKeyFlags;
} NMITEMACTIVATE, *LPNMITEMACTIVATE;

#pragma pack(push, 1)
typedef struct tagLVKEYDOWN {
    NMHDR hdr;
    WORD wVKey;
    UINT flags;
} NMLVKEYDOWN, *LPNMLVKEYDOWN;
#pragma pack(pop)

// Rows are of one height: 16 pixels, or what WM_MEASUREITEM answers for an owner-drawn list; the report
// view's header takes 20 pixels above them unless LVS_NOCOLUMNHEADER.
#define VKR_LV_ROW_HEIGHT 16
#define VKR_LV_HEADER_HEIGHT 20

// Tool tips with narrow texts: the wide store, the text converted from the ANSI code page.
typedef struct tagTOOLINFOA {
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;
    UINT_PTR uId;
    RECT rect;
    HINSTANCE hinst;
    LPSTR lpszText;
    LPARAM lParam;
    void* lpReserved;
} TTTOOLINFOA, TOOLINFOA, *LPTOOLINFOA;
#define TTM_ADDTOOLA (WM_USER + 4)
#define TTM_DELTOOLA (WM_USER + 5)
#endif // VKR_INCLUDE_VKR_WIN_LISTVIEW_H
