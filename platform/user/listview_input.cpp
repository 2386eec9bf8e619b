// The list view under the pointer and the keyboard: rows of one height below the header, hit tests,
// owner-drawn rows on WM_PAINT, and the notifications a click, double click, right click or key brings.
// It works through the list view's own messages, so the item store stays the control's.
#include "internal.h"

#include "vkr/win/commctrl.h"

namespace vkr::user {

namespace {

DWORD styleOf(HWND h) {
    return (DWORD)GetWindowLongW(h, GWL_STYLE);
}

// The height is kept as a window property, and while that property is there neither the style nor
// the parent is asked again. A stored value of 0 would read as no property at all, and itemAt
// divides by this height, so a parent's answer counts only from 1 to 4095.
int rowHeight(HWND h) {
    if (HANDLE v = GetPropW(h, u"vkr.lvrow"))
        return (int)(uintptr_t)v;
    int height = VKR_LV_ROW_HEIGHT;
    if (styleOf(h) & LVS_OWNERDRAWFIXED) {
        // An owner-drawn list asks its parent once, as the rows are of one height.
        MEASUREITEMSTRUCT m{ODT_LISTVIEW, (UINT)GetDlgCtrlID(h), 0, 0, (UINT)height, 0};
        // The struct goes out holding the default height, so a parent that leaves it untouched
        // keeps the default.
        if (HWND p = GetParent(h))
            SendMessageW(p, WM_MEASUREITEM, m.CtlID, (LPARAM)&m);
        if (m.itemHeight > 0 && m.itemHeight < 4096)
            height = (int)m.itemHeight;
    }
    SetPropW(h, u"vkr.lvrow", (HANDLE)(uintptr_t)height);
    return height;
}

int headerHeight(HWND h) {
    DWORD s = styleOf(h);
    return (s & LVS_TYPEMASK) == LVS_REPORT && !(s & LVS_NOCOLUMNHEADER) ? VKR_LV_HEADER_HEIGHT : 0;
}

int count(HWND h) {
    return (int)SendMessageW(h, LVM_GETITEMCOUNT, 0, 0);
}

// The column widths are summed up to the first that is not positive, over at most 64 columns, and
// the row is never narrower than the client area: columns of 100 and 150 give 250 in a client 200
// wide, but 400 in one 400 wide.
int rowWidth(HWND h) {
    RECT c{};
    GetClientRect(h, &c);
    int w = 0;
    for (int i = 0; i < 64; ++i) {
        int cw = (int)SendMessageW(h, LVM_GETCOLUMNWIDTH, (WPARAM)i, 0);
        if (cw <= 0)
            break;
        w += cw;
    }
    return std::max<int>(w, c.right);
}

// With a header of 20 and rows of 18, item 3 spans 74 to 92. itemAt inverts this sum, so the two
// must change together.
RECT itemRect(HWND h, int i) {
    int top = headerHeight(h) + i * rowHeight(h);
    return RECT{0, top, rowWidth(h), top + rowHeight(h)};
}

int itemAt(HWND h, POINT p, UINT* flags) {
    RECT c{};
    GetClientRect(h, &c);
    UINT f = 0;
    if (p.y < headerHeight(h))
        f = p.y < 0 ? LVHT_ABOVE : LVHT_NOWHERE;
    else if (p.y >= c.bottom)
        f = LVHT_BELOW;
    if (p.x < 0)
        f |= LVHT_TOLEFT;
    else if (p.x >= c.right)
        f |= LVHT_TORIGHT;
    int i = -1;
    // Only a point inside the client area and below the header gets here, so the subtraction
    // cannot go negative. With a header of 20 and rows of 18, y = 75 gives 55 / 18, row 3.
    if (!f) {
        int row = (p.y - headerHeight(h)) / rowHeight(h);
        if (row < count(h) && p.x < rowWidth(h))
            i = row;
        f = i >= 0 ? LVHT_ONITEMLABEL : LVHT_NOWHERE;
    }
    if (flags)
        *flags = f;
    return i;
}

void setState(HWND h, int i, UINT state, UINT mask) {
    LVITEMW it{};
    it.stateMask = mask;
    it.state = state;
    SendMessageW(h, LVM_SETITEMSTATE, (WPARAM)i, (LPARAM)&it);
}

// The item alone selected and focused (-1: nothing selected).
void selectOnly(HWND h, int i) {
    // Item i is skipped so that it does not lose its selection only to regain it. With -1 the
    // selection is cleared, but the focused item and the selection mark stay.
    for (int k = 0, n = count(h); k < n; ++k)
        if (k != i && (SendMessageW(h, LVM_GETITEMSTATE, k, LVIS_SELECTED) & LVIS_SELECTED))
            setState(h, k, 0, LVIS_SELECTED);
    if (i >= 0) {
        setState(h, i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        SendMessageW(h, LVM_SETSELECTIONMARK, 0, i);
    }
}

LPARAM itemParam(HWND h, int i) {
    LVITEMW it{};
    it.mask = LVIF_PARAM;
    it.iItem = i;
    return SendMessageW(h, LVM_GETITEMW, 0, (LPARAM)&it) ? it.lParam : 0;
}

// The parent gets the address of the header and reads the larger struct through it, so n must be
// the first member of whatever the code calls for. The send is synchronous, which lets callers
// keep that struct on the stack.
LRESULT notify(HWND h, NMHDR* n, UINT code) {
    n->hwndFrom = h;
    n->idFrom = (UINT_PTR)GetDlgCtrlID(h);
    n->code = code;
    HWND p = GetParent(h);
    return p ? SendMessageW(p, WM_NOTIFY, n->idFrom, (LPARAM)n) : 0;
}

// The parent is told even when the point hits no row; iItem is then -1 and lParam 0.
LRESULT activate(HWND h, UINT code, LPARAM lp, WPARAM keys) {
    POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
    NMITEMACTIVATE n{};
    n.iItem = itemAt(h, p, nullptr);
    n.ptAction = p;
    n.lParam = n.iItem >= 0 ? itemParam(h, n.iItem) : 0;
    n.uKeyFlags = (keys & MK_SHIFT ? 0x0004 : 0) | (keys & MK_CONTROL ? 0x0002 : 0);
    return notify(h, &n.hdr, code);
}

} // namespace

// True means the message is dealt with and *result is its answer; false leaves it to the caller,
// with *result already set to 0.
bool listViewInput(HWND h, UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
    *result = 0;
    switch (msg) {
    case LVM_GETITEMRECT: {
        auto* r = (RECT*)lp;
        if (!r || (int)wp < 0 || (int)wp >= count(h)) {
            *result = FALSE;
            return true;
        }
        *r = itemRect(h, (int)wp);
        *result = TRUE;
        return true;
    }
    case LVM_HITTEST: {
        auto* hi = (LVHITTESTINFO*)lp;
        if (!hi) {
            *result = -1;
            return true;
        }
        hi->iItem = itemAt(h, hi->pt, &hi->flags);
        hi->iSubItem = 0;
        *result = hi->iItem;
        return true;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
        SetFocus(h);
        POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        int i = itemAt(h, p, nullptr);
        // A right click on a selected item keeps the selection; any other click selects what it hit.
        if (msg == WM_LBUTTONDOWN || i < 0 ||
            !(SendMessageW(h, LVM_GETITEMSTATE, i, LVIS_SELECTED) & LVIS_SELECTED))
            selectOnly(h, i);
        // The selection is changed first, so a parent that asks for it while handling the click
        // sees the new one.
        activate(h, msg == WM_LBUTTONDOWN ? NM_CLICK : NM_RCLICK, lp, wp);
        return true;
    }
    case WM_LBUTTONDBLCLK:
        activate(h, NM_DBLCLK, lp, wp);
        return true;
    case WM_KEYDOWN: {
        NMLVKEYDOWN k{};
        k.wVKey = (WORD)wp;
        // The parent hears of the key before the count and the focused item are read, so changes
        // its handler makes to the list are taken into account.
        notify(h, &k.hdr, LVN_KEYDOWN);
        int n = count(h);
        int cur = (int)SendMessageW(h, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_FOCUSED);
        int next = cur;
        if (wp == VK_DOWN)
            next = std::min(cur + 1, n - 1);
        else if (wp == VK_UP)
            next = std::max(cur - 1, 0);
        else if (wp == VK_HOME)
            next = 0;
        else if (wp == VK_END)
            next = n - 1;
        // With five items and the focus on item 4, Down gives min(5, 4) = 4 and the selection is
        // left alone. With no focused item cur is -1, so Down goes to item 0.
        if (next != cur && next >= 0)
            selectOnly(h, next);
        return wp == VK_DOWN || wp == VK_UP || wp == VK_HOME || wp == VK_END;
    }
    case WM_PAINT: {
        // This test comes before BeginPaint, so the update region is still intact for whoever
        // paints the other lists.
        if (!(styleOf(h) & LVS_OWNERDRAWFIXED) || (styleOf(h) & LVS_TYPEMASK) != LVS_REPORT)
            return false;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT c{};
        GetClientRect(h, &c);
        HWND parent = GetParent(h);
        for (int i = 0, n = count(h); i < n && parent; ++i) {
            RECT r = itemRect(h, i);
            // Rows run downwards in item order, so the first one below the client area ends the
            // loop.
            if (r.top >= c.bottom)
                break;
            DRAWITEMSTRUCT d{};
            d.CtlType = ODT_LISTVIEW;
            d.CtlID = (UINT)GetDlgCtrlID(h);
            d.itemID = (UINT)i;
            d.itemAction = ODA_DRAWENTIRE;
            UINT st = (UINT)SendMessageW(h, LVM_GETITEMSTATE, i, LVIS_SELECTED | LVIS_FOCUSED);
            d.itemState = (st & LVIS_SELECTED ? ODS_SELECTED : 0) | (st & LVIS_FOCUSED ? ODS_FOCUS : 0) |
                          (IsWindowEnabled(h) ? 0 : ODS_DISABLED);
            d.hwndItem = h;
            d.hDC = dc;
            d.rcItem = r;
            d.itemData = (ULONG_PTR)itemParam(h, i);
            SendMessageW(parent, WM_DRAWITEM, d.CtlID, (LPARAM)&d);
        }
        EndPaint(h, &ps);
        return true;
    }
    }
    return false;
}

} // namespace vkr::user
