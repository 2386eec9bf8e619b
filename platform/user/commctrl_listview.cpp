// The list view: items, subitems and columns, their states and the notifications of their changes (its
// pointer and keyboard handling is in listview_input.cpp).
#include "commctrl_internal.h"
#include "internal.h"

#include "vkr/unicode.h"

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
