// The thumbnail list's rows, clicks, double clicks, keys and context menu: cells are selected and
// anchored through the rows' item data; only a double click changes the page shown.
#include "main_frame.h"
#include "page_views.h"
#include "preview_app.h"

#include <algorithm>

namespace {

constexpr UINT kLvKeyShift = 0x0004, kLvKeyControl = 0x0002;

} // namespace

int32_t CIconListView::PageOfCell(int row, bool second) const {
    return FirstPageOfRow(row) + (second ? 1 : 0);
}

// Scans from the top and stops at the first row carrying either anchor mark. When it returns -1
// the caller's bit is left as it was, so callers set it to 0 beforehand.
int CIconListView::FindAnchor(DWORD_PTR* bit) const {
    for (int i = 0, n = GetListCtrl().GetItemCount(); i < n; ++i)
        if (DWORD_PTR b = HasMark(i, kAnchorFirst | kAnchorSecond)) {
            if (bit)
                *bit = (b & kAnchorFirst) ? kAnchorFirst : kAnchorSecond;
            return i;
        }
    return -1;
}

// The column is worked out from x alone, so second may be set even when the result is -1 and the
// row has to be tested first. With a first column 120 wide, x 120 still counts as the first column
// and 121 as the second.
int CIconListView::hitCell(POINT p, bool* second) {
    LVHITTESTINFO hit{};
    hit.pt = p;
    const int row = int(SendMessage(LVM_HITTEST, 0, LPARAM(&hit)));
    *second = twoColumns() && p.x > int(SendMessage(LVM_GETCOLUMNWIDTH, 0, 0));
    return row;
}

// A plain click replaces the selection, while shift or control adds to what is there. A plain
// click on no row therefore ends after the clearing, before an anchor or focus page is set.
void CIconListView::ClickCell(int row, bool second, bool shift, bool control) {
    if (!control && !shift)
        ClearSelection();
    if (row < 0) {
        Invalidate(FALSE);
        return;
    }
    const DWORD_PTR sel = second ? kSelSecond : kSelFirst;
    DWORD_PTR anchorBit = 0;
    const int anchor = shift ? FindAnchor(&anchorBit) : -1;
    if (shift && anchor >= 0) {
        // The same column alone, or both cells of every row when the range crosses columns.
        const bool sameColumn = !twoColumns() || (anchorBit == kAnchorSecond) == second;
        // With the anchor in row 2, first column, a shift click on row 4, second column, selects
        // both cells of rows 2 to 4; on row 4, first column, it selects the first cells alone.
        const DWORD_PTR bits = !twoColumns() ? kSelFirst : sameColumn ? sel : (kSelFirst | kSelSecond);
        for (int i = std::min(anchor, row); i <= std::max(anchor, row); ++i)
            SetMark(i, bits, true);
    } else if (control && !shift) {
        SetMark(row, sel, !HasMark(row, sel));
    } else {
        // Also reached by a shift click when no row carries an anchor, which then selects just
        // this cell.
        SetMark(row, sel, true);
    }
    // The anchor moves even after a shift click, so a second shift click extends from the cell
    // clicked last and not from the start of the first range.
    SetAnchor(row, second ? kAnchorSecond : kAnchorFirst);
    focusPage_ = PageOfCell(row, second);
    Invalidate(FALSE);
}

void CIconListView::OpenCell(int row, bool second) {
    ClearSelection();
    if (row >= 0) {
        SetMark(row, second ? kSelSecond : kSelFirst, true);
        SetAnchor(row, second ? kAnchorSecond : kAnchorFirst);
        const int32_t e = PageOfCell(row, second);
        // A back cell of the last sheet may have no page yet.
        if (e != currentPage_ && e <= PreviewApp().GetPageCount()) {
            // SendMessage returns only after the frame has handled the page change, so
            // currentPage_ takes the new value afterwards.
            if (CMainFrame* frame = PreviewApp().frame())
                frame->SendMessage(WM_PREVIEW_GOTO, WPARAM(e), 0);
            currentPage_ = focusPage_ = e;
        }
    }
    Invalidate(FALSE);
}

// Moves a one-cell selection starting from the anchor row, and does nothing while no row is
// anchored. Shift and control are not looked at, and the page shown stays the same because no
// WM_PREVIEW_GOTO is sent.
void CIconListView::PressKey(UINT vk) {
    DWORD_PTR anchorBit = 0;
    int r = FindAnchor(&anchorBit);
    if (r < 0)
        return;
    bool second = !HasMark(r, kSelFirst);
    const int rows = GetListCtrl().GetItemCount();
    const auto move = [&](int row, bool toSecond) {
        ClearSelection();
        SetMark(row, toSecond ? kSelSecond : kSelFirst, true);
        SetAnchor(row, toSecond ? kAnchorSecond : kAnchorFirst);
        Invalidate(FALSE);
    };
    if (vk == VK_LEFT && twoColumns()) {
        move(r, false);
        second = false;
    } else if (vk == VK_RIGHT && twoColumns()) {
        move(r, true);
        second = true;
    } else if (vk == VK_UP && r > 0) {
        // Up and down keep the anchor's column. Up on the first row or down on the last takes no
        // branch, so the selection stays.
        move(--r, anchorBit == kAnchorSecond);
    } else if (vk == VK_DOWN && r + 1 < rows) {
        move(++r, anchorBit == kAnchorSecond);
    }
    focusPage_ = PageOfCell(r, second);
}

void CIconListView::OnClick(NMHDR* header, LRESULT* result) {
    const auto* n = reinterpret_cast<const NMITEMACTIVATE*>(header);
    bool second = false;
    const int row = hitCell(n->ptAction, &second);
    ClickCell(row, second, (n->uKeyFlags & kLvKeyShift) != 0, (n->uKeyFlags & kLvKeyControl) != 0);
    *result = 0;
}

void CIconListView::OnDoubleClick(NMHDR* header, LRESULT* result) {
    const auto* n = reinterpret_cast<const NMITEMACTIVATE*>(header);
    bool second = false;
    const int row = hitCell(n->ptAction, &second);
    OpenCell(row, second);
    *result = 0;
}

void CIconListView::OnKeyDown(NMHDR* header, LRESULT* result) {
    PressKey(reinterpret_cast<const NMLVKEYDOWN*>(header)->wVKey);
    *result = 0;
}

void CIconListView::OnRightClick(NMHDR* header, LRESULT* result) {
    *result = 0;
    const auto* n = reinterpret_cast<const NMITEMACTIVATE*>(header);
    bool second = false;
    // A right click beside the rows opens no menu, and one on a row leaves the selection to
    // whatever it was.
    if (hitCell(n->ptAction, &second) < 0)
        return;
    // The popup is the first sub-menu of the loaded menu, so destroying the loaded menu frees
    // both.
    HMENU menu = ::LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_PREVIEW_CONTEXT));
    if (!menu)
        return;
    POINT at{};
    ::GetCursorPos(&at);
    ::TrackPopupMenu(::GetSubMenu(menu, 0), TPM_RIGHTBUTTON, at.x, at.y, 0, m_hWnd, nullptr);
    ::DestroyMenu(menu);
}

// ---- Drawing ----

void CIconListView::drawCell(HDC dc, const RECT& row, int index, int left, int right, int column, bool print,
                             bool selected, int32_t page) {
    const int h = row.bottom - row.top;
    if (HBITMAP icon = ::LoadBitmapW(AfxGetResourceHandle(),
                                     MAKEINTRESOURCEW(print ? IDB_PREVIEW_PRINTED : IDB_PREVIEW_SKIPPED))) {
        HDC source = ::CreateCompatibleDC(dc);
        HGDIOBJ old = ::SelectObject(source, icon);
        ::StretchBlt(dc, left, row.top, h, h, source, 0, 0, 16, 16, SRCCOPY);
        ::SelectObject(source, old);
        ::DeleteDC(source);
        ::DeleteObject(icon);
    }
    // The icon is a square as high as the row and the text starts one pixel after it: at left 0
    // and height 20 the icon covers 0 to 19 and the text starts at 21.
    RECT text{left + h + 1, row.top, right, row.bottom};
    if (selected) {
        HBRUSH highlight = ::CreateSolidBrush(::GetSysColor(COLOR_HIGHLIGHT));
        ::FillRect(dc, &text, highlight);
        ::DeleteObject(highlight);
    }
    ::SetTextColor(dc, ::GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    ::SetBkMode(dc, TRANSPARENT);
    // Room for 128 characters and the terminator; the control cuts longer item text at cchTextMax.
    WCHAR label[129] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = label;
    item.cchTextMax = 129;
    SendMessage(LVM_GETITEMTEXTW, WPARAM(index), LPARAM(&item));
    CString name = label;
    if (name.IsEmpty())
        name.LoadString(IDS_PREVIEW_PAGE);
    CString shown;
    shown.Format(u"%s %d", (LPCWSTR)name, page);
    ::ExtTextOutW(dc, text.left, text.top, ETO_CLIPPED, &text, shown, UINT(shown.GetLength()), nullptr);
    if (focusPage_ == page) {
        HPEN pen = ::CreatePen(PS_SOLID, 1, ::GetSysColor(COLOR_WINDOWTEXT));
        HGDIOBJ oldPen = ::SelectObject(dc, pen);
        // The stock null brush keeps Rectangle from filling over the text just drawn, so only the
        // outline appears.
        HGDIOBJ oldBrush = ::SelectObject(dc, ::GetStockObject(NULL_BRUSH));
        ::Rectangle(dc, text.left, text.top, text.right, text.bottom);
        ::SelectObject(dc, oldBrush);
        ::SelectObject(dc, oldPen);
        ::DeleteObject(pen);
    }
}

void CIconListView::DrawItem(LPDRAWITEMSTRUCT item) {
    const RECT row = item->rcItem;
    HBRUSH window = ::CreateSolidBrush(::GetSysColor(COLOR_WINDOW));
    ::FillRect(item->hDC, &row, window);
    ::DeleteObject(window);
    const int index = int(item->itemID);
    const DWORD_PTR data = GetListCtrl().GetItemData(index);
    const int w0 = int(SendMessage(LVM_GETCOLUMNWIDTH, 0, 0));
    const int32_t p = FirstPageOfRow(index);
    drawCell(item->hDC, row, index, row.left, row.left + w0, 0, data & kPrintFirst, data & kSelFirst, p);
    if (twoColumns()) {
        const int w1 = int(SendMessage(LVM_GETCOLUMNWIDTH, 1, 0));
        drawCell(item->hDC, row, index, row.left + w0, row.left + w0 + w1, 1, data & kPrintSecond, data & kSelSecond,
                 p + 1);
    }
}

LRESULT CIconListView::OnInitMenuPopup(WPARAM wp, LPARAM lp) {
    if (HIWORD(lp))
        return 0; // the system menu
    HMENU popup = reinterpret_cast<HMENU>(wp);
    CCmdUI ui;
    ui.m_pMenu = CMenu::FromHandle(popup);
    for (int i = 0, n = ::GetMenuItemCount(popup); i < n; ++i) {
        UINT id = ::GetMenuItemID(popup, i);
        if (id == UINT(-1)) {
            // A sub-menu is updated by its first item.
            HMENU sub = ::GetSubMenu(popup, i);
            id = sub ? ::GetMenuItemID(sub, 0) : 0;
        }
        // Separators have id 0, and a first item that is itself a sub-menu gives -1 again.
        if (id == 0 || id == UINT(-1))
            continue;
        ui.m_nID = id;
        ui.m_nIndex = UINT(i);
        // An item that no handler claims is greyed, except for ids from 0xF000 up, the range of
        // system commands.
        if (!ui.DoUpdate(this, FALSE) && id < 0xF000)
            ui.Enable(FALSE);
    }
    return 0;
}
