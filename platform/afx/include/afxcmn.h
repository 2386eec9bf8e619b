// The common-control wrappers.
#pragma once

#include "afxwin.h"

#include <commctrl.h>

// Wraps the Windows common controls and image lists in thin classes. The window wrappers pack
// their arguments into a control message, send it to the window bound to the CWnd base and cast
// the reply back, so positions, items and selections live in the control and not in the object. A
// window must therefore be created or subclassed before those calls mean anything. CImageList
// differs: it is no window, owns its handle and frees it itself.
class CProgressCtrl : public CWnd {
public:
    void SetRange(short lo, short hi) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(lo, hi)); }
    int SetPos(int pos) { return (int)SendMessage(PBM_SETPOS, (WPARAM)pos); }
    int GetPos() const { return (int)SendMessage(PBM_GETPOS); }
};

class CSpinButtonCtrl : public CWnd {
public:
    // The up-down control expects the upper limit in the low word, the reverse of the progress
    // bar's order.
    void SetRange(short lo, short hi) { SendMessage(UDM_SETRANGE, 0, MAKELPARAM(hi, lo)); }
    int SetPos(int pos) { return (int)SendMessage(UDM_SETPOS, 0, MAKELPARAM(pos, 0)); }
    // The position is the low word, and the cast through short restores its sign: 0xFFFB reads as
    // -5. The high word, an error flag, is dropped.
    int GetPos() const { return (int)(short)LOWORD(SendMessage(UDM_GETPOS)); }
    CWnd* SetBuddy(CWnd* buddy) {
        // Returns the previous buddy, or null if there was none; it may be a temporary wrapper
        // that should not be kept.
        return CWnd::FromHandle((HWND)SendMessage(UDM_SETBUDDY, (WPARAM)buddy->GetSafeHwnd()));
    }
};

class CImageList : public CObject {
public:
    HIMAGELIST m_hImageList = nullptr;
    ~CImageList() override { DeleteImageList(); }
    BOOL Create(int cx, int cy, UINT flags, int initial, int grow) {
        // Frees the list already held, so calling Create again does not leak it.
        DeleteImageList();
        return (m_hImageList = ImageList_Create(cx, cy, flags, initial, grow)) != nullptr;
    }
    BOOL DeleteImageList() {
        HIMAGELIST h = m_hImageList;
        // Cleared so that a second call, or the destructor after an explicit delete, finds nothing
        // to destroy and returns FALSE.
        m_hImageList = nullptr;
        return h && ImageList_Destroy(h);
    }
    int Add(CBitmap* image, CBitmap* mask) {
        return ImageList_Add(m_hImageList, image ? (HBITMAP)*image : nullptr,
                             mask ? (HBITMAP)*mask : nullptr);
    }
    int Add(CBitmap* image, COLORREF mask) {
        return ImageList_AddMasked(m_hImageList, image ? (HBITMAP)*image : nullptr, mask);
    }
    // Index -1 appends the icon instead of replacing an image.
    int Add(HICON icon) { return ImageList_ReplaceIcon(m_hImageList, -1, icon); }
    int GetImageCount() const { return ImageList_GetImageCount(m_hImageList); }
    BOOL Remove(int i) { return ImageList_Remove(m_hImageList, i); }
    operator HIMAGELIST() const { return m_hImageList; }
};

class CTreeCtrl : public CWnd {
public:
    HTREEITEM InsertItem(LPCWSTR text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST) {
        TVINSERTSTRUCTW is{};
        is.hParent = parent;
        is.hInsertAfter = after;
        is.item.mask = TVIF_TEXT;
        is.item.pszText = (LPWSTR)text;
        return (HTREEITEM)SendMessage(TVM_INSERTITEMW, 0, (LPARAM)&is);
    }
    BOOL DeleteItem(HTREEITEM item) { return (BOOL)SendMessage(TVM_DELETEITEM, 0, (LPARAM)item); }
    // Deleting TVI_ROOT makes the control remove all its items.
    BOOL DeleteAllItems() { return DeleteItem(TVI_ROOT); }
    BOOL SelectItem(HTREEITEM item) { return (BOOL)SendMessage(TVM_SELECTITEM, TVGN_CARET, (LPARAM)item); }
    HTREEITEM GetSelectedItem() const { return (HTREEITEM)SendMessage(TVM_GETNEXTITEM, TVGN_CARET, 0); }
    HTREEITEM GetNextItem(HTREEITEM item, UINT code) const {
        return (HTREEITEM)SendMessage(TVM_GETNEXTITEM, code, (LPARAM)item);
    }
    BOOL Expand(HTREEITEM item, UINT code) { return (BOOL)SendMessage(TVM_EXPAND, code, (LPARAM)item); }
    UINT GetCount() const { return (UINT)SendMessage(TVM_GETCOUNT); }
    BOOL SetItemData(HTREEITEM item, DWORD_PTR data) {
        TVITEMW it{};
        it.mask = TVIF_PARAM;
        it.hItem = item;
        it.lParam = (LPARAM)data;
        return (BOOL)SendMessage(TVM_SETITEMW, 0, (LPARAM)&it);
    }
    DWORD_PTR GetItemData(HTREEITEM item) const {
        TVITEMW it{};
        it.mask = TVIF_PARAM;
        it.hItem = item;
        // A failed query gives 0, which callers cannot tell from an item whose data is 0.
        return SendMessage(TVM_GETITEMW, 0, (LPARAM)&it) ? (DWORD_PTR)it.lParam : 0;
    }
    HTREEITEM InsertItem(const TVINSERTSTRUCTW* insert) {
        return (HTREEITEM)SendMessage(TVM_INSERTITEMW, 0, (LPARAM)insert);
    }
    HTREEITEM GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
    HTREEITEM GetChildItem(HTREEITEM item) const { return GetNextItem(item, TVGN_CHILD); }
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const { return GetNextItem(item, TVGN_NEXT); }
    HTREEITEM GetParentItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PARENT); }
    UINT GetItemState(HTREEITEM item, UINT mask) const {
        return (UINT)SendMessage(TVM_GETITEMSTATE, (WPARAM)item, mask);
    }
    CString GetItemText(HTREEITEM item) const {
        // Holds at most 259 characters and the terminator, so longer text is cut. Zeroed so that a
        // failed query yields an empty string.
        WCHAR text[260] = {};
        TVITEMW it{};
        it.mask = TVIF_TEXT;
        it.hItem = item;
        it.pszText = text;
        it.cchTextMax = 260;
        SendMessage(TVM_GETITEMW, 0, (LPARAM)&it);
        return CString(text);
    }
    // The message takes its item handle in the first bytes of the same rectangle it fills, so rect
    // is both input and output and its old contents are lost.
    BOOL GetItemRect(HTREEITEM item, LPRECT rect, BOOL textOnly) const {
        *(HTREEITEM*)rect = item;
        return (BOOL)SendMessage(TVM_GETITEMRECT, (WPARAM)textOnly, (LPARAM)rect);
    }
    int GetItemHeight() const { return (int)SendMessage(TVM_GETITEMHEIGHT); }
};


class CToolTipCtrl : public CWnd {
public:
    BOOL Create(CWnd* parent, DWORD style = 0) {
        return CWnd::CreateEx(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | style, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, parent ? parent->m_hWnd : nullptr, nullptr);
    }
    BOOL AddTool(CWnd* tool, LPCWSTR text, LPCRECT rect = nullptr, UINT_PTR id = 0) {
        TOOLINFOW ti{};
        ti.cbSize = sizeof ti;
        // Without a rectangle the whole window is the tool: it is identified by its own handle
        // under its parent, and TTF_SUBCLASS lets the tooltip watch its mouse messages. With one,
        // the tool is an area of the window identified by id, and the mouse messages must be
        // relayed to the tooltip.
        ti.uFlags = rect ? 0 : TTF_IDISHWND | TTF_SUBCLASS;
        ti.hwnd = rect ? tool->m_hWnd : ::GetParent(tool->m_hWnd);
        ti.uId = rect ? id : (UINT_PTR)tool->m_hWnd;
        if (rect)
            ti.rect = *rect;
        ti.lpszText = (LPWSTR)text;
        return (BOOL)SendMessage(TTM_ADDTOOLW, 0, (LPARAM)&ti);
    }
    void Activate(BOOL on) { SendMessage(TTM_ACTIVATE, on); }
    int GetToolCount() const { return (int)SendMessage(TTM_GETTOOLCOUNT); }
};

class CAnimateCtrl : public CWnd {
public:
    BOOL Open(UINT id) {
        return (BOOL)SendMessage(ACM_OPENW, (WPARAM)AfxGetResourceHandle(), (LPARAM)MAKEINTRESOURCEW(id));
    }
    BOOL Play(UINT from, UINT to, UINT repeat) {
        // The first frame goes in the low word and the last in the high word; -1 as to means the
        // final frame, and -1 as repeat plays without end.
        return (BOOL)SendMessage(ACM_PLAY, repeat, MAKELPARAM(from, to));
    }
    BOOL Stop() { return (BOOL)SendMessage(ACM_STOP); }
    // Opening a null clip makes the control close the current one.
    BOOL Close() { return (BOOL)SendMessage(ACM_OPENW, 0, 0); }
};
