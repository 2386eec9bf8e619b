// The list view: items, subitems and columns, their states and the notifications of their changes (its
// pointer and keyboard handling is in listview_input.cpp).
#include "commctrl_internal.h"
#include "internal.h"

#include "vkr/unicode.h"
#include "vkr/win/gdi.h"
#include "vkr/win/listview.h"

#include <algorithm>

namespace vkr::user::commctrl {
namespace {

struct LvItem {
    std::vector<std::u16string> texts; // item and sub-items
    UINT state = 0;
    int image = -1;
    LPARAM param = 0;
    int indent = 0;
};
struct LvColumn {
    std::u16string text;
    int fmt = 0, cx = 0, subItem = 0;
};
struct ListViewState : ControlState {
    std::vector<LvItem> items;
    std::vector<LvColumn> columns;
    DWORD exStyle = 0;
    HIMAGELIST images[3] = {};
    int mark = -1;
};

// Changes an item's state with LVN_ITEMCHANGING (which may refuse) and LVN_ITEMCHANGED.
bool setItemState(HWND h, ListViewState& s, int i, UINT state, UINT mask) {
    UINT old = s.items[i].state, now = (old & ~mask) | (state & mask);
    if (now == old)
        return true;
    NMLISTVIEW n{};
    n.iItem = i;
    n.uOldState = old;
    n.uNewState = now;
    n.uChanged = LVIF_STATE;
    n.lParam = s.items[i].param;
    if (sendNotify(h, LVN_ITEMCHANGING, &n.hdr))
        return false;
    if (i >= (int)s.items.size())
        return false;
    s.items[i].state = now;
    if ((now & LVIS_SELECTED) && (styleOf(h) & LVS_SINGLESEL))
        for (int k = 0; k < (int)s.items.size(); ++k)
            if (k != i && (s.items[k].state & LVIS_SELECTED))
                setItemState(h, s, k, 0, LVIS_SELECTED);
    if (now & LVIS_FOCUSED)
        for (int k = 0; k < (int)s.items.size(); ++k)
            if (k != i)
                s.items[k].state &= ~LVIS_FOCUSED;
    sendNotify(h, LVN_ITEMCHANGED, &n.hdr);
    notifyChanged();
    return true;
}

std::u16string lvText(const LvItem& it, int sub) {
    return sub >= 0 && sub < (int)it.texts.size() ? it.texts[sub] : u"";
}

void lvSetText(LvItem& it, int sub, LPCWSTR text) {
    if (sub < 0)
        return;
    if ((int)it.texts.size() <= sub)
        it.texts.resize(sub + 1);
    it.texts[sub] = textIn(text);
}

// A check box as the state image shows it: 1 unchecked, 2 checked.
void drawCheck(HDC dc, int x, int y, bool checked) {
    RECT box{x, y, x + 13, y + 13};
    FillRect(dc, &box, GetSysColorBrush(COLOR_WINDOW));
    DrawEdge(dc, &box, EDGE_SUNKEN, BF_RECT);
    if (checked) {
        RECT mark{box.left + 3, box.top + 3, box.right - 3, box.bottom - 3};
        FillRect(dc, &mark, GetSysColorBrush(COLOR_WINDOWTEXT));
    }
}

// The list view's picture at the DC's origin (WM_PRINTCLIENT): the report view's header and rows, or the
// items in their grid, each with its image, check box and selection.
void paint(HWND h, ListViewState& s, HDC dc) {
    RECT c{};
    GetClientRect(h, &c);
    DWORD style = styleOf(h);
    UINT view = style & LVS_TYPEMASK;
    FillRect(dc, &c, GetSysColorBrush(COLOR_WINDOW));
    const bool focused = GetFocus() == h, enabled = IsWindowEnabled(h);
    const bool showSel = focused || (style & LVS_SHOWSELALWAYS);
    SetBkMode(dc, TRANSPARENT);
    auto textColour = [&](bool chosen) {
        SetTextColor(dc, GetSysColor(!enabled            ? COLOR_GRAYTEXT
                                     : chosen && focused ? COLOR_HIGHLIGHTTEXT
                                                         : COLOR_WINDOWTEXT));
    };
    auto selFill = [&](RECT r) {
        FillRect(dc, &r, GetSysColorBrush(focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
    };
    HIMAGELIST small = s.images[LVSIL_SMALL], big = s.images[LVSIL_NORMAL], states = s.images[LVSIL_STATE];
    int smallW = 0, smallH = 0;
    if (small)
        ImageList_GetIconSize(small, &smallW, &smallH);
    const bool checks = (s.exStyle & LVS_EX_CHECKBOXES) != 0;
    // The lead of a row: its check box, then its small image.
    auto lead = [&](const LvItem& it, int x, int top, int height) {
        UINT stateImage = (it.state & LVIS_STATEIMAGEMASK) >> 12;
        if (checks) {
            drawCheck(dc, x + 2, top + (height - 13) / 2, stateImage == 2);
            x += 16;
        } else if (states && stateImage) {
            int w = 0, ht = 0;
            ImageList_GetIconSize(states, &w, &ht);
            ImageList_Draw(states, (int)stateImage - 1, dc, x, top + (height - ht) / 2, ILD_TRANSPARENT);
            x += w;
        }
        if (small) {
            ImageList_Draw(small, it.image, dc, x + 1, top + (height - smallH) / 2, ILD_TRANSPARENT);
            x += smallW + 2;
        }
        return x;
    };
    const int n = (int)s.items.size();
    if (view == LVS_REPORT) {
        int header = (style & LVS_NOCOLUMNHEADER) ? 0 : VKR_LV_HEADER_HEIGHT;
        if (header) {
            int x = 0;
            for (const auto& col : s.columns) {
                RECT cell{x, 0, x + col.cx, header};
                FillRect(dc, &cell, GetSysColorBrush(COLOR_BTNFACE));
                DrawEdge(dc, &cell, EDGE_RAISED, BF_RECT);
                SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
                RECT label{cell.left + 6, 0, cell.right - 6, header};
                UINT align = (col.fmt & 3) == LVCFMT_RIGHT    ? DT_RIGHT
                             : (col.fmt & 3) == LVCFMT_CENTER ? DT_CENTER
                                                              : DT_LEFT;
                DrawTextW(dc, col.text.c_str(), (int)col.text.size(), &label,
                          align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
                x += col.cx;
            }
            RECT rest{x, 0, c.right, header};
            FillRect(dc, &rest, GetSysColorBrush(COLOR_BTNFACE));
            DrawEdge(dc, &rest, EDGE_RAISED, BF_RECT);
        }
        HWND parent = GetParent(h);
        for (int i = 0; i < n; ++i) {
            RECT row{};
            SendMessageW(h, LVM_GETITEMRECT, (WPARAM)i, (LPARAM)&row);
            if (row.top >= c.bottom)
                break;
            const LvItem& it = s.items[i];
            const bool chosen = (it.state & LVIS_SELECTED) && showSel;
            if (style & LVS_OWNERDRAWFIXED) {
                DRAWITEMSTRUCT d{};
                d.CtlType = ODT_LISTVIEW;
                d.CtlID = (UINT)GetDlgCtrlID(h);
                d.itemID = (UINT)i;
                d.itemAction = ODA_DRAWENTIRE;
                d.itemState = (it.state & LVIS_SELECTED ? ODS_SELECTED : 0) |
                              (it.state & LVIS_FOCUSED ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED);
                d.hwndItem = h;
                d.hDC = dc;
                d.rcItem = row;
                d.itemData = (ULONG_PTR)it.param;
                if (parent)
                    SendMessageW(parent, WM_DRAWITEM, d.CtlID, (LPARAM)&d);
                continue;
            }
            int x = 0;
            for (size_t k = 0; k < std::max<size_t>(s.columns.size(), 1); ++k) {
                int width = s.columns.empty() ? c.right : s.columns[k].cx;
                int sub = s.columns.empty() ? 0 : s.columns[k].subItem;
                RECT cell{x, row.top, x + width, row.bottom};
                int textLeft = cell.left + 2;
                if (k == 0)
                    textLeft = lead(it, cell.left, row.top, row.bottom - row.top) + 2;
                std::u16string t = lvText(it, sub);
                if (chosen && (k == 0 || (s.exStyle & LVS_EX_FULLROWSELECT))) {
                    SIZE sz{};
                    GetTextExtentPoint32W(dc, t.c_str(), (int)t.size(), &sz);
                    RECT band{textLeft - 2, row.top, cell.right, row.bottom};
                    if (!(s.exStyle & LVS_EX_FULLROWSELECT))
                        band.right = std::min<LONG>(cell.right, textLeft + sz.cx + 4);
                    selFill(band);
                }
                textColour(chosen && (k == 0 || (s.exStyle & LVS_EX_FULLROWSELECT)));
                RECT label{textLeft, row.top, cell.right - 4, row.bottom};
                int fmt = s.columns.empty() ? 0 : s.columns[k].fmt & 3;
                UINT align = fmt == LVCFMT_RIGHT ? DT_RIGHT : fmt == LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
                DrawTextW(dc, t.c_str(), (int)t.size(), &label,
                          align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
                if (s.exStyle & LVS_EX_GRIDLINES) {
                    RECT v{cell.right - 1, row.top, cell.right, row.bottom},
                        b{cell.left, row.bottom - 1, cell.right, row.bottom};
                    FillRect(dc, &v, GetSysColorBrush(COLOR_BTNFACE));
                    FillRect(dc, &b, GetSysColorBrush(COLOR_BTNFACE));
                }
                x += width;
            }
            if (focused && (it.state & LVIS_FOCUSED)) {
                RECT f{0, row.top, std::max<LONG>(x, 1), row.bottom};
                DrawFocusRect(dc, &f);
            }
        }
        return;
    }
    // The other views lay the items out in a grid: big images with the label below, or rows of small
    // images with the label beside, filled down the columns in the list view.
    int bigW = 32, bigH = 32;
    if (big)
        ImageList_GetIconSize(big, &bigW, &bigH);
    int cellW = 0, cellH = 0;
    if (view == LVS_ICON) {
        cellW = std::max(bigW + 8, 76);
        cellH = bigH + 4 + 2 * 13 + 4;
    } else {
        for (const auto& it : s.items) {
            std::u16string t = lvText(it, 0);
            SIZE sz{};
            GetTextExtentPoint32W(dc, t.c_str(), (int)t.size(), &sz);
            cellW = std::max<int>(cellW, sz.cx);
        }
        cellW += (small ? smallW + 2 : 0) + (checks ? 16 : 0) + 12;
        cellH = std::max(VKR_LV_ROW_HEIGHT, smallH + 1);
    }
    int perLine = std::max(1, (int)(c.right / cellW)), perColumn = std::max(1, (int)(c.bottom / cellH));
    for (int i = 0; i < n; ++i) {
        int col = view == LVS_LIST ? i / perColumn : i % perLine;
        int line = view == LVS_LIST ? i % perColumn : i / perLine;
        RECT cell{col * cellW, line * cellH, (col + 1) * cellW, (line + 1) * cellH};
        if (cell.top >= c.bottom || cell.left >= c.right)
            continue;
        const LvItem& it = s.items[i];
        const bool chosen = (it.state & LVIS_SELECTED) && showSel;
        std::u16string t = lvText(it, 0);
        RECT label;
        UINT format;
        if (view == LVS_ICON) {
            if (big)
                ImageList_Draw(big, it.image, dc, cell.left + (cellW - bigW) / 2, cell.top + 2,
                               ILD_TRANSPARENT);
            label = RECT{cell.left + 2, cell.top + bigH + 4, cell.right - 2, cell.bottom};
            format = DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS;
        } else {
            int left = lead(it, cell.left, cell.top, cellH);
            label = RECT{left + 2, cell.top, cell.right, cell.bottom};
            format = DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS;
        }
        if (chosen) {
            RECT band = label;
            DrawTextW(dc, t.c_str(), (int)t.size(), &band, format | DT_CALCRECT);
            band.left -= 2;
            band.right += 2;
            if (view != LVS_ICON) {
                band.top = cell.top;
                band.bottom = cell.bottom;
            } else if (format & DT_CENTER) {
                int w = band.right - band.left, mid = (label.left + label.right) / 2;
                band.left = mid - w / 2;
                band.right = mid + (w + 1) / 2;
            }
            selFill(band);
        }
        textColour(chosen);
        DrawTextW(dc, t.c_str(), (int)t.size(), &label, format);
    }
}

} // namespace

LRESULT CALLBACK listViewProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = controlState<ListViewState>(h);
    int n = (int)s->items.size();
    auto valid = [&](int i) { return i >= 0 && i < n; };
    switch (msg) {
    case LVM_INSERTCOLUMNW: {
        auto* c = (const LVCOLUMNW*)lp;
        if (!c)
            return -1;
        LvColumn col;
        if (c->mask & LVCF_TEXT)
            col.text = textIn(c->pszText);
        if (c->mask & LVCF_FMT)
            col.fmt = c->fmt;
        if (c->mask & LVCF_WIDTH)
            col.cx = c->cx;
        col.subItem = (c->mask & LVCF_SUBITEM) ? c->iSubItem : (int)wp;
        int at = std::clamp((int)wp, 0, (int)s->columns.size());
        s->columns.insert(s->columns.begin() + at, col);
        return at;
    }
    case LVM_DELETECOLUMN:
        if ((int)wp < 0 || (int)wp >= (int)s->columns.size())
            return FALSE;
        s->columns.erase(s->columns.begin() + wp);
        return TRUE;
    case LVM_GETCOLUMNW: {
        auto* c = (LVCOLUMNW*)lp;
        if (!c || (int)wp < 0 || (int)wp >= (int)s->columns.size())
            return FALSE;
        auto& col = s->columns[wp];
        if (c->mask & LVCF_TEXT)
            copyOut(col.text, c->pszText, c->cchTextMax);
        if (c->mask & LVCF_WIDTH)
            c->cx = col.cx;
        if (c->mask & LVCF_FMT)
            c->fmt = col.fmt;
        if (c->mask & LVCF_SUBITEM)
            c->iSubItem = col.subItem;
        return TRUE;
    }
    case LVM_SETCOLUMNW: {
        auto* c = (const LVCOLUMNW*)lp;
        if (!c || (int)wp < 0 || (int)wp >= (int)s->columns.size())
            return FALSE;
        auto& col = s->columns[wp];
        if (c->mask & LVCF_TEXT)
            col.text = textIn(c->pszText);
        if (c->mask & LVCF_WIDTH)
            col.cx = c->cx;
        if (c->mask & LVCF_FMT)
            col.fmt = c->fmt;
        return TRUE;
    }
    case LVM_SETCOLUMNWIDTH:
        if ((int)wp < 0 || (int)wp >= (int)s->columns.size())
            return FALSE;
        s->columns[wp].cx = (SHORT)LOWORD(lp) < 0 ? 100 : (SHORT)LOWORD(lp);
        return TRUE;
    case LVM_GETCOLUMNWIDTH:
        return (int)wp >= 0 && (int)wp < (int)s->columns.size() ? s->columns[wp].cx : 0;
    case LVM_INSERTITEMW: {
        auto* it = (const LVITEMW*)lp;
        if (!it || it->iSubItem != 0)
            return -1;
        LvItem item;
        if (it->mask & LVIF_TEXT)
            lvSetText(item, 0, it->pszText);
        if (it->mask & LVIF_PARAM)
            item.param = it->lParam;
        if (it->mask & LVIF_IMAGE)
            item.image = it->iImage;
        if (it->mask & LVIF_STATE)
            item.state = it->state & it->stateMask;
        int at = std::clamp(it->iItem, 0, n);
        if (styleOf(h) & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
            bool up = styleOf(h) & LVS_SORTASCENDING;
            at = 0;
            while (at < n && (up ? compareNoCase(s->items[at].texts.empty() ? u"" : s->items[at].texts[0],
                                                 lvText(item, 0)) <= 0
                                 : compareNoCase(lvText(s->items[at], 0), lvText(item, 0)) >= 0))
                ++at;
        }
        s->items.insert(s->items.begin() + at, item);
        NMLISTVIEW nm{};
        nm.iItem = at;
        sendNotify(h, LVN_INSERTITEM, &nm.hdr);
        notifyChanged();
        return at;
    }
    case LVM_SETITEMW:
    case LVM_GETITEMW: {
        auto* it = (LVITEMW*)lp;
        if (!it || !valid(it->iItem))
            return FALSE;
        auto& item = s->items[it->iItem];
        if (msg == LVM_GETITEMW) {
            if (it->mask & LVIF_TEXT)
                copyOut(lvText(item, it->iSubItem), it->pszText, it->cchTextMax);
            if (it->mask & LVIF_PARAM)
                it->lParam = item.param;
            if (it->mask & LVIF_IMAGE)
                it->iImage = item.image;
            if (it->mask & LVIF_STATE)
                it->state = item.state & it->stateMask;
            if (it->mask & LVIF_INDENT)
                it->iIndent = item.indent;
            return TRUE;
        }
        if (it->mask & LVIF_TEXT)
            lvSetText(item, it->iSubItem, it->pszText);
        if (it->iSubItem == 0) {
            if (it->mask & LVIF_PARAM)
                item.param = it->lParam;
            if (it->mask & LVIF_IMAGE)
                item.image = it->iImage;
            if (it->mask & LVIF_INDENT)
                item.indent = it->iIndent;
            if (it->mask & LVIF_STATE)
                setItemState(h, *s, it->iItem, it->state, it->stateMask);
        }
        notifyChanged();
        return TRUE;
    }
    case LVM_SETITEMTEXTW: {
        auto* it = (const LVITEMW*)lp;
        if (!it || !valid((int)wp))
            return FALSE;
        lvSetText(s->items[wp], it->iSubItem, it->pszText);
        notifyChanged();
        return TRUE;
    }
    case LVM_GETITEMTEXTW: {
        auto* it = (LVITEMW*)lp;
        if (!it || !valid((int)wp))
            return 0;
        auto t = lvText(s->items[wp], it->iSubItem);
        copyOut(t, it->pszText, it->cchTextMax);
        return (LRESULT)std::min<size_t>(t.size(), it->cchTextMax > 0 ? it->cchTextMax - 1 : 0);
    }
    case LVM_SETITEMSTATE: {
        auto* it = (const LVITEMW*)lp;
        if (!it)
            return FALSE;
        if ((int)(LONG)wp == -1) {
            for (int i = 0; i < n; ++i)
                setItemState(h, *s, i, it->state, it->stateMask);
            return TRUE;
        }
        return valid((int)wp) && setItemState(h, *s, (int)wp, it->state, it->stateMask);
    }
    case LVM_GETITEMSTATE:
        return valid((int)wp) ? (s->items[wp].state & (UINT)lp) : 0;
    case LVM_GETITEMCOUNT:
        return n;
    case LVM_GETSELECTEDCOUNT:
        return std::count_if(s->items.begin(), s->items.end(),
                             [](const LvItem& i) { return i.state & LVIS_SELECTED; });
    case LVM_DELETEITEM: {
        if (!valid((int)wp))
            return FALSE;
        NMLISTVIEW nm{};
        nm.iItem = (int)wp;
        nm.lParam = s->items[wp].param;
        sendNotify(h, LVN_DELETEITEM, &nm.hdr);
        s->items.erase(s->items.begin() + wp);
        notifyChanged();
        return TRUE;
    }
    case LVM_DELETEALLITEMS: {
        NMLISTVIEW nm{};
        nm.iItem = -1;
        // A parent that answers TRUE to LVN_DELETEALLITEMS does not want one LVN_DELETEITEM each.
        bool quiet = sendNotify(h, LVN_DELETEALLITEMS, &nm.hdr) != 0;
        for (int i = 0; !quiet && i < (int)s->items.size(); ++i) {
            NMLISTVIEW d{};
            d.iItem = i;
            d.lParam = s->items[i].param;
            sendNotify(h, LVN_DELETEITEM, &d.hdr);
        }
        s->items.clear();
        notifyChanged();
        return TRUE;
    }
    case LVM_GETNEXTITEM: {
        UINT flags = LOWORD(lp);
        for (int i = (int)(LONG)wp + 1; i < n; ++i) {
            UINT st = s->items[i].state;
            if ((!(flags & LVNI_SELECTED) || (st & LVIS_SELECTED)) &&
                (!(flags & LVNI_FOCUSED) || (st & LVIS_FOCUSED)))
                return i;
        }
        return -1;
    }
    case LVM_FINDITEMW: {
        auto* f = (const LVFINDINFOW*)lp;
        if (!f)
            return -1;
        for (int i = (int)(LONG)wp + 1; i < n; ++i) {
            if ((f->flags & LVFI_PARAM) && s->items[i].param == f->lParam)
                return i;
            if ((f->flags & LVFI_STRING) && f->psz) {
                auto t = lvText(s->items[i], 0);
                std::u16string_view want(f->psz);
                if ((f->flags & LVFI_PARTIAL)
                        ? (t.size() >= want.size() &&
                           equalsNoCase(std::u16string_view(t).substr(0, want.size()), want))
                        : equalsNoCase(t, want))
                    return i;
            }
        }
        return -1;
    }
    case LVM_SORTITEMS: {
        auto cmp = (PFNLVCOMPARE)lp;
        if (!cmp)
            return FALSE;
        std::stable_sort(s->items.begin(), s->items.end(), [&](const LvItem& a, const LvItem& b) {
            return cmp(a.param, b.param, (LPARAM)wp) < 0;
        });
        notifyChanged();
        return TRUE;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        DWORD old = s->exStyle;
        DWORD mask = wp ? (DWORD)wp : 0xFFFFFFFF;
        s->exStyle = (s->exStyle & ~mask) | ((DWORD)lp & mask);
        if ((s->exStyle & LVS_EX_CHECKBOXES) && !(old & LVS_EX_CHECKBOXES))
            for (auto& i : s->items)
                if (!(i.state & LVIS_STATEIMAGEMASK))
                    i.state |= INDEXTOSTATEIMAGEMASK(1);
        return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
        return s->exStyle;
    case LVM_SETIMAGELIST: {
        if (wp > 2)
            return 0;
        HIMAGELIST old = s->images[wp];
        s->images[wp] = (HIMAGELIST)lp;
        return (LRESULT)old;
    }
    case LVM_SETSELECTIONMARK:
        return replace(s->mark, (int)lp);
    case LVM_GETSELECTIONMARK:
        return s->mark;
    case LVM_SETITEMCOUNT:
    case LVM_ENSUREVISIBLE:
    case LVM_REDRAWITEMS:
    case LVM_UPDATE:
    case LVM_SETBKCOLOR:
    case LVM_SETTEXTCOLOR:
    case LVM_SETTEXTBKCOLOR:
        return TRUE;
    case LVM_GETHEADER:
        return 0;
    case WM_PRINTCLIENT:
        paint(h, *s, (HDC)wp);
        return 0;
    case kRobotSelect: {
        // A click on the item: it alone becomes selected and focused.
        int i = (int)(LONG)wp;
        if (!valid(i) && i != -1)
            return FALSE;
        SetFocus(h);
        for (int k = 0; k < n; ++k)
            if (k != i && (s->items[k].state & LVIS_SELECTED))
                setItemState(h, *s, k, 0, LVIS_SELECTED);
        if (i >= 0)
            setItemState(h, *s, i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        s->mark = i;
        NMHDR click{};
        sendNotify(h, NM_CLICK, &click);
        return TRUE;
    }
    case kRobotClick: {
        // A click on the check box of the item in wParam.
        int i = (int)(LONG)wp;
        if (!valid(i) || !(s->exStyle & LVS_EX_CHECKBOXES))
            return FALSE;
        UINT now = ((s->items[i].state & LVIS_STATEIMAGEMASK) >> 12) == 2 ? 1 : 2;
        return setItemState(h, *s, i, INDEXTOSTATEIMAGEMASK(now), LVIS_STATEIMAGEMASK);
    }
    }
    if (LRESULT r = 0; listViewInput(h, msg, wp, lp, &r))
        return r;
    return DefWindowProcW(h, msg, wp, lp);
}

} // namespace vkr::user::commctrl
