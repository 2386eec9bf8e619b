// The common controls. Each keeps its state beside its window, answers the messages of its class and
// tells its parent what the user did through WM_NOTIFY (or WM_HSCROLL/WM_VSCROLL for the bars).
#include "internal.h"

#include "vkr/unicode.h"
#include "vkr/win/codepage.h"
#include "vkr/win/commctrl.h"
#include "vkr/win/error.h"
#include "vkr/win/gdi.h"
#include "vkr/win/resources.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>

struct _IMAGELIST {
    int cx = 0, cy = 0;
    UINT flags = 0;
    int count = 0;
    COLORREF background = CLR_NONE;
};

namespace vkr::user {
namespace {

DWORD styleOf(HWND h) {
    return (DWORD)GetWindowLongPtrW(h, GWL_STYLE);
}

// Sets a field and answers its previous value, as the Set messages do.
template <class T> LRESULT replace(T& field, T value) {
    T old = field;
    field = value;
    return (LRESULT)old;
}

LRESULT sendNotify(HWND control, UINT code, NMHDR* hdr) {
    hdr->hwndFrom = control;
    hdr->idFrom = (UINT_PTR)GetDlgCtrlID(control);
    hdr->code = code;
    HWND parent = GetParent(control);
    return parent ? SendMessageW(parent, WM_NOTIFY, hdr->idFrom, (LPARAM)hdr) : 0;
}

void copyOut(const std::u16string& s, LPWSTR out, int max) {
    if (!out || max <= 0)
        return;
    size_t n = std::min<size_t>(s.size(), (size_t)max - 1);
    std::memcpy(out, s.data(), n * sizeof(WCHAR));
    out[n] = 0;
}

std::u16string textIn(LPCWSTR s) {
    return s && s != LPSTR_TEXTCALLBACKW ? std::u16string(s) : std::u16string();
}

// Up-down.

struct UpDownState : ControlState {
    int lo = 0, hi = 100; // as Windows starts it: 0 to 100 with up meaning down the numbers
    int pos = 0;
    HWND buddy = nullptr;
    int base = 10;
    std::vector<UDACCEL> accel;
};

void updateBuddy(HWND h, UpDownState& s) {
    if (s.buddy && (styleOf(h) & UDS_SETBUDDYINT)) {
        std::u16string t = toUtf16(std::to_string(s.pos));
        if (!(styleOf(h) & UDS_NOTHOUSANDS) && std::abs(s.pos) >= 1000) {
            std::string d = std::to_string(std::abs(s.pos)), out;
            for (size_t i = 0; i < d.size(); ++i) {
                if (i && (d.size() - i) % 3 == 0)
                    out += ',';
                out += d[i];
            }
            t = toUtf16((s.pos < 0 ? "-" : "") + out);
        }
        SetWindowTextW(s.buddy, t.c_str());
    }
}

// Reads the buddy's number back, as the control does before it answers its position.
bool readBuddy(HWND h, UpDownState& s) {
    if (!s.buddy || !(styleOf(h) & UDS_SETBUDDYINT))
        return true;
    WCHAR buf[64];
    GetWindowTextW(s.buddy, buf, 64);
    std::u16string t;
    for (WCHAR* p = buf; *p; ++p)
        if (*p != u',' && *p != u' ')
            t += *p;
    if (t.empty())
        return false;
    size_t i = t[0] == u'-' ? 1 : 0;
    if (i == t.size())
        return false;
    long long v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < u'0' || t[i] > u'9' || v > 0x7FFFFFFF)
            return false;
        v = v * 10 + (t[i] - u'0');
    }
    if (t[0] == u'-')
        v = -v;
    if (v < std::min(s.lo, s.hi) || v > std::max(s.lo, s.hi))
        return false;
    s.pos = (int)v;
    return true;
}

LRESULT CALLBACK upDownProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = controlState<UpDownState>(h);
    switch (msg) {
    case WM_CREATE:
        if (styleOf(h) & UDS_AUTOBUDDY)
            s->buddy = GetWindow(h, GW_HWNDPREV);
        return 0;
    case UDM_SETRANGE:
        s->lo = (SHORT)HIWORD(lp);
        s->hi = (SHORT)LOWORD(lp);
        return 0;
    case UDM_GETRANGE:
        return MAKELONG((WORD)s->hi, (WORD)s->lo);
    case UDM_SETRANGE32:
        s->lo = (int)wp;
        s->hi = (int)lp;
        return 0;
    case UDM_GETRANGE32:
        if (wp)
            *(int*)wp = s->lo;
        if (lp)
            *(int*)lp = s->hi;
        return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
        int old = s->pos;
        int v = msg == UDM_SETPOS ? (SHORT)LOWORD(lp) : (int)lp;
        s->pos = std::clamp(v, std::min(s->lo, s->hi), std::max(s->lo, s->hi));
        updateBuddy(h, *s);
        return old;
    }
    case UDM_GETPOS: {
        bool ok = readBuddy(h, *s);
        return MAKELONG((WORD)s->pos, ok ? 0 : 1);
    }
    case UDM_GETPOS32: {
        bool ok = readBuddy(h, *s);
        if (lp)
            *(BOOL*)lp = !ok;
        return s->pos;
    }
    case UDM_SETBUDDY: {
        HWND old = s->buddy;
        s->buddy = (HWND)wp;
        return (LRESULT)old;
    }
    case UDM_GETBUDDY:
        return (LRESULT)s->buddy;
    case UDM_SETBASE: {
        int old = s->base;
        if (wp != 10 && wp != 16)
            return 0;
        s->base = (int)wp;
        return old;
    }
    case UDM_GETBASE:
        return s->base;
    case UDM_SETACCEL:
        s->accel.assign((const UDACCEL*)lp, (const UDACCEL*)lp + wp);
        return TRUE;
    case kRobotClick:
    case kRobotSelect: {
        // The user presses the up arrow (wParam 1) or the down arrow (0): UDN_DELTAPOS may refuse.
        readBuddy(h, *s);
        int delta = (msg == kRobotClick || wp) ? 1 : -1;
        if (s->lo > s->hi)
            delta = -delta;
        NMUPDOWN n{{}, s->pos, delta};
        if (sendNotify(h, UDN_DELTAPOS, &n.hdr))
            return FALSE;
        int lo = std::min(s->lo, s->hi), hi = std::max(s->lo, s->hi);
        int v = s->pos + n.iDelta;
        if (v > hi || v < lo)
            v = (styleOf(h) & UDS_WRAP) ? (v > hi ? lo : hi) : std::clamp(v, lo, hi);
        s->pos = v;
        updateBuddy(h, *s);
        if (HWND p = GetParent(h))
            SendMessageW(p, (styleOf(h) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL,
                         MAKEWPARAM(SB_THUMBPOSITION, v), (LPARAM)h);
        notifyChanged();
        return TRUE;
    }
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// Track bar.

struct TrackState : ControlState {
    int lo = 0, hi = 100, pos = 0, page = 20, line = 1, freq = 1;
    std::vector<int> tics;
    int selStart = 0, selEnd = 0;
    HWND buddy[2] = {nullptr, nullptr};
};

LRESULT CALLBACK trackProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = controlState<TrackState>(h);
    auto clampPos = [&] { s->pos = std::clamp(s->pos, s->lo, std::max(s->lo, s->hi)); };
    switch (msg) {
    case TBM_GETPOS:
        return s->pos;
    case TBM_SETPOS:
        s->pos = (int)lp;
        clampPos();
        return 0;
    case TBM_GETRANGEMIN:
        return s->lo;
    case TBM_GETRANGEMAX:
        return s->hi;
    case TBM_SETRANGE:
        s->lo = (SHORT)LOWORD(lp);
        s->hi = (SHORT)HIWORD(lp);
        clampPos();
        return 0;
    case TBM_SETRANGEMIN:
        s->lo = (int)lp;
        clampPos();
        return 0;
    case TBM_SETRANGEMAX:
        s->hi = (int)lp;
        clampPos();
        return 0;
    case TBM_SETTIC:
        s->tics.push_back((int)lp);
        return TRUE;
    case TBM_GETTIC:
        return (int)wp < (int)s->tics.size() ? s->tics[wp] : -1;
    case TBM_CLEARTICS:
        s->tics.clear();
        return 0;
    case TBM_SETTICFREQ:
        s->freq = (int)wp;
        return 0;
    case TBM_SETPAGESIZE:
        return replace(s->page, (int)lp);
    case TBM_GETPAGESIZE:
        return s->page;
    case TBM_SETLINESIZE:
        return replace(s->line, (int)lp);
    case TBM_GETLINESIZE:
        return s->line;
    case TBM_SETSEL:
        s->selStart = LOWORD(lp);
        s->selEnd = HIWORD(lp);
        return 0;
    case TBM_SETBUDDY: {
        HWND old = s->buddy[wp ? 0 : 1];
        s->buddy[wp ? 0 : 1] = (HWND)lp;
        return (LRESULT)old;
    }
    case kRobotSelect: {
        // The user drags the thumb to the position and lets go.
        s->pos = (int)(LONG)wp;
        clampPos();
        UINT bar = (styleOf(h) & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
        if (HWND p = GetParent(h)) {
            SendMessageW(p, bar, MAKEWPARAM(TB_THUMBTRACK, s->pos), (LPARAM)h);
            SendMessageW(p, bar, MAKEWPARAM(TB_THUMBPOSITION, s->pos), (LPARAM)h);
            SendMessageW(p, bar, MAKEWPARAM(TB_ENDTRACK, 0), (LPARAM)h);
        }
        notifyChanged();
        return TRUE;
    }
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// Progress bar.

struct ProgressState : ControlState {
    int lo = 0, hi = 100, pos = 0, step = 10, state = PBST_NORMAL;
    COLORREF bar = CLR_DEFAULT, back = CLR_DEFAULT;
};

LRESULT CALLBACK progressProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = controlState<ProgressState>(h);
    auto set = [&](int v) {
        int old = s->pos;
        s->pos = std::clamp(v, std::min(s->lo, s->hi), std::max(s->lo, s->hi));
        notifyChanged();
        return old;
    };
    switch (msg) {
    case PBM_SETRANGE: {
        LRESULT old = MAKELONG((WORD)s->lo, (WORD)s->hi);
        s->lo = LOWORD(lp);
        s->hi = HIWORD(lp);
        set(s->pos);
        return old;
    }
    case PBM_SETRANGE32: {
        LRESULT old = MAKELONG((WORD)s->lo, (WORD)s->hi);
        s->lo = (int)wp;
        s->hi = (int)lp;
        set(s->pos);
        return old;
    }
    case PBM_GETRANGE:
        if (lp)
            *(PBRANGE*)lp = PBRANGE{s->lo, s->hi};
        return wp ? s->lo : s->hi;
    case PBM_SETPOS:
        return set((int)wp);
    case PBM_GETPOS:
        return s->pos;
    case PBM_DELTAPOS:
        return set(s->pos + (int)wp);
    case PBM_SETSTEP:
        return replace(s->step, (int)wp);
    case PBM_STEPIT: {
        int old = s->pos, v = s->pos + s->step;
        if (v > s->hi)
            v = s->lo + (v - s->hi);
        set(v);
        return old;
    }
    case PBM_SETSTATE:
        return replace(s->state, (int)wp);
    case PBM_GETSTATE:
        return s->state;
    case PBM_SETBARCOLOR:
        return replace(s->bar, (COLORREF)lp);
    case PBM_SETBKCOLOR:
        return replace(s->back, (COLORREF)lp);
    case PBM_SETMARQUEE:
        return TRUE;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// List view.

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

// Tree view. Items live in a list so that their handles (addresses) stay put.

struct TvItem {
    TvItem* parent = nullptr;
    std::vector<TvItem*> children;
    std::u16string text;
    LPARAM param = 0;
    UINT state = 0;
    int image = 0, selImage = 0, cChildren = 0;
};
struct TreeState : ControlState {
    std::list<TvItem> storage;
    TvItem root;
    TvItem* caret = nullptr;
    HIMAGELIST images[3] = {};
};

TvItem* tvItem(TreeState& s, HTREEITEM h) {
    if (h == TVI_ROOT || !h)
        return nullptr;
    for (auto& i : s.storage)
        if ((HTREEITEM)&i == h)
            return &i;
    return nullptr;
}

void tvFill(const TvItem& i, TVITEMW& out) {
    out.hItem = (HTREEITEM)&i;
    out.lParam = i.param;
    out.state = i.state;
    out.stateMask = 0xFFFF;
    out.iImage = i.image;
    out.iSelectedImage = i.selImage;
    out.cChildren = i.children.empty() ? i.cChildren : 1;
    out.pszText = nullptr;
    out.mask = TVIF_HANDLE | TVIF_PARAM | TVIF_STATE | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN;
}

void tvErase(TreeState& s, TvItem* i, HWND h) {
    for (TvItem* c : std::vector<TvItem*>(i->children))
        tvErase(s, c, h);
    NMTREEVIEWW n{};
    tvFill(*i, n.itemOld);
    sendNotify(h, TVN_DELETEITEMW, &n.hdr);
    TvItem* parent = i->parent ? i->parent : &s.root;
    std::erase(parent->children, i);
    if (s.caret == i)
        s.caret = nullptr;
    s.storage.remove_if([&](const TvItem& x) { return &x == i; });
}

bool tvSelect(HWND h, TreeState& s, TvItem* to, UINT action) {
    if (to == s.caret)
        return true;
    NMTREEVIEWW n{};
    n.action = action;
    if (s.caret)
        tvFill(*s.caret, n.itemOld);
    if (to)
        tvFill(*to, n.itemNew);
    if (sendNotify(h, TVN_SELCHANGINGW, &n.hdr))
        return false;
    if (s.caret)
        s.caret->state &= ~TVIS_SELECTED;
    s.caret = to;
    if (to) {
        to->state |= TVIS_SELECTED;
        for (TvItem* p = to->parent; p; p = p->parent)
            p->state |= TVIS_EXPANDED;
    }
    sendNotify(h, TVN_SELCHANGEDW, &n.hdr);
    notifyChanged();
    return true;
}

void tvPreorder(TvItem* i, std::vector<TvItem*>& out) {
    for (TvItem* c : i->children) {
        out.push_back(c);
        tvPreorder(c, out);
    }
}

LRESULT CALLBACK treeProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = controlState<TreeState>(h);
    switch (msg) {
    case TVM_INSERTITEMW: {
        auto* ins = (const TVINSERTSTRUCTW*)lp;
        if (!ins)
            return 0;
        TvItem* parent = tvItem(*s, ins->hParent);
        if (!parent && ins->hParent && ins->hParent != TVI_ROOT)
            return 0;
        TvItem& item = s->storage.emplace_back();
        item.parent = parent;
        const TVITEMW& src = ins->item;
        if (src.mask & TVIF_TEXT)
            item.text = textIn(src.pszText);
        if (src.mask & TVIF_PARAM)
            item.param = src.lParam;
        if (src.mask & TVIF_STATE)
            item.state = src.state & src.stateMask & ~TVIS_SELECTED;
        if (src.mask & TVIF_IMAGE)
            item.image = src.iImage;
        if (src.mask & TVIF_SELECTEDIMAGE)
            item.selImage = src.iSelectedImage;
        if (src.mask & TVIF_CHILDREN)
            item.cChildren = src.cChildren;
        auto& list = (parent ? parent : &s->root)->children;
        auto at = list.end();
        if (ins->hInsertAfter == TVI_FIRST)
            at = list.begin();
        else if (ins->hInsertAfter == TVI_SORT) {
            at = std::find_if(list.begin(), list.end(),
                              [&](TvItem* o) { return compareNoCase(o->text, item.text) > 0; });
        } else if (ins->hInsertAfter != TVI_LAST) {
            auto it = std::find(list.begin(), list.end(), tvItem(*s, ins->hInsertAfter));
            at = it == list.end() ? list.end() : it + 1;
        }
        list.insert(at, &item);
        notifyChanged();
        return (LRESULT)&item;
    }
    case TVM_DELETEITEM: {
        if ((HTREEITEM)lp == TVI_ROOT || !lp) {
            for (TvItem* c : std::vector<TvItem*>(s->root.children))
                tvErase(*s, c, h);
            notifyChanged();
            return TRUE;
        }
        TvItem* i = tvItem(*s, (HTREEITEM)lp);
        if (!i)
            return FALSE;
        tvErase(*s, i, h);
        notifyChanged();
        return TRUE;
    }
    case TVM_GETNEXTITEM: {
        TvItem* i = tvItem(*s, (HTREEITEM)lp);
        auto siblings = [&](TvItem* x) -> std::vector<TvItem*>& {
            return (x->parent ? x->parent : &s->root)->children;
        };
        switch (wp) {
        case TVGN_ROOT:
            return s->root.children.empty() ? 0 : (LRESULT)s->root.children.front();
        case TVGN_CARET:
            return (LRESULT)s->caret;
        case TVGN_CHILD: {
            auto& c = i ? i->children : s->root.children;
            return c.empty() ? 0 : (LRESULT)c.front();
        }
        case TVGN_PARENT:
            return i ? (LRESULT)i->parent : 0;
        case TVGN_NEXT:
        case TVGN_PREVIOUS: {
            if (!i)
                return 0;
            auto& list = siblings(i);
            auto it = std::find(list.begin(), list.end(), i);
            if (wp == TVGN_NEXT)
                return it + 1 == list.end() ? 0 : (LRESULT) * (it + 1);
            return it == list.begin() ? 0 : (LRESULT) * (it - 1);
        }
        }
        return 0;
    }
    case TVM_SELECTITEM:
        if (wp != TVGN_CARET && wp != TVGN_FIRSTVISIBLE && wp != TVGN_DROPHILITE)
            return FALSE;
        if (wp != TVGN_CARET)
            return TRUE;
        return tvSelect(h, *s, tvItem(*s, (HTREEITEM)lp), TVC_UNKNOWN);
    case TVM_GETITEMW:
    case TVM_SETITEMW: {
        auto* it = (TVITEMW*)lp;
        TvItem* i = it ? tvItem(*s, it->hItem) : nullptr;
        if (!i)
            return FALSE;
        if (msg == TVM_GETITEMW) {
            if (it->mask & TVIF_TEXT)
                copyOut(i->text, it->pszText, it->cchTextMax);
            if (it->mask & TVIF_PARAM)
                it->lParam = i->param;
            if (it->mask & TVIF_STATE)
                it->state = i->state & (it->stateMask ? it->stateMask : 0xFFFF);
            if (it->mask & TVIF_IMAGE)
                it->iImage = i->image;
            if (it->mask & TVIF_SELECTEDIMAGE)
                it->iSelectedImage = i->selImage;
            if (it->mask & TVIF_CHILDREN)
                it->cChildren = i->children.empty() ? i->cChildren : 1;
            return TRUE;
        }
        if (it->mask & TVIF_TEXT)
            i->text = textIn(it->pszText);
        if (it->mask & TVIF_PARAM)
            i->param = it->lParam;
        if (it->mask & TVIF_STATE)
            i->state = (i->state & ~it->stateMask) | (it->state & it->stateMask);
        if (it->mask & TVIF_IMAGE)
            i->image = it->iImage;
        if (it->mask & TVIF_SELECTEDIMAGE)
            i->selImage = it->iSelectedImage;
        if (it->mask & TVIF_CHILDREN)
            i->cChildren = it->cChildren;
        notifyChanged();
        return TRUE;
    }
    case TVM_GETITEMSTATE: {
        TvItem* i = tvItem(*s, (HTREEITEM)wp);
        return i ? (i->state & (UINT)lp) : 0;
    }
    case TVM_EXPAND: {
        TvItem* i = tvItem(*s, (HTREEITEM)lp);
        if (!i)
            return FALSE;
        UINT code = wp & 3;
        bool open = code == TVE_EXPAND || (code == TVE_TOGGLE && !(i->state & TVIS_EXPANDED));
        NMTREEVIEWW n{};
        n.action = open ? TVE_EXPAND : TVE_COLLAPSE;
        tvFill(*i, n.itemNew);
        if (sendNotify(h, TVN_ITEMEXPANDINGW, &n.hdr))
            return FALSE;
        i->state = open ? (i->state | TVIS_EXPANDED) : (i->state & ~TVIS_EXPANDED);
        sendNotify(h, TVN_ITEMEXPANDEDW, &n.hdr);
        notifyChanged();
        return TRUE;
    }
    case TVM_GETCOUNT:
        return (LRESULT)s->storage.size();
    case TVM_SETIMAGELIST: {
        if (wp > 2)
            return 0;
        HIMAGELIST old = s->images[wp];
        s->images[wp] = (HIMAGELIST)lp;
        return (LRESULT)old;
    }
    case TVM_SORTCHILDREN: {
        TvItem* i = tvItem(*s, (HTREEITEM)lp);
        auto& list = (i ? i : &s->root)->children;
        std::stable_sort(list.begin(), list.end(),
                         [](TvItem* a, TvItem* b) { return compareNoCase(a->text, b->text) < 0; });
        return TRUE;
    }
    case TVM_ENSUREVISIBLE:
        return TRUE;
    case kRobotSelect: {
        // Items count in the order they are shown with every branch open: depth first.
        std::vector<TvItem*> order;
        tvPreorder(&s->root, order);
        int i = (int)(LONG)wp;
        if (i < 0 || i >= (int)order.size())
            return FALSE;
        SetFocus(h);
        return tvSelect(h, *s, order[i], TVC_BYMOUSE);
    }
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// Tab control.

struct TabItem {
    std::u16string text;
    int image = -1;
    LPARAM param = 0;
};
struct TabState : ControlState {
    std::vector<TabItem> items;
    int current = -1;
};

LRESULT CALLBACK tabProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = controlState<TabState>(h);
    int n = (int)s->items.size();
    switch (msg) {
    case TCM_INSERTITEMW: {
        auto* it = (const TCITEMW*)lp;
        if (!it || (int)wp < 0)
            return -1;
        TabItem t;
        if (it->mask & TCIF_TEXT)
            t.text = textIn(it->pszText);
        if (it->mask & TCIF_IMAGE)
            t.image = it->iImage;
        if (it->mask & TCIF_PARAM)
            t.param = it->lParam;
        int at = std::min((int)wp, n);
        s->items.insert(s->items.begin() + at, t);
        if (s->current < 0)
            s->current = 0;
        else if (at <= s->current)
            s->current++;
        notifyChanged();
        return at;
    }
    case TCM_GETITEMW:
    case TCM_SETITEMW: {
        auto* it = (TCITEMW*)lp;
        if (!it || (int)wp < 0 || (int)wp >= n)
            return FALSE;
        auto& t = s->items[wp];
        if (msg == TCM_GETITEMW) {
            if (it->mask & TCIF_TEXT)
                copyOut(t.text, it->pszText, it->cchTextMax);
            if (it->mask & TCIF_IMAGE)
                it->iImage = t.image;
            if (it->mask & TCIF_PARAM)
                it->lParam = t.param;
            return TRUE;
        }
        if (it->mask & TCIF_TEXT)
            t.text = textIn(it->pszText);
        if (it->mask & TCIF_IMAGE)
            t.image = it->iImage;
        if (it->mask & TCIF_PARAM)
            t.param = it->lParam;
        return TRUE;
    }
    case TCM_GETITEMCOUNT:
        return n;
    case TCM_DELETEITEM:
        if ((int)wp < 0 || (int)wp >= n)
            return FALSE;
        s->items.erase(s->items.begin() + wp);
        if (s->current >= (int)s->items.size())
            s->current = (int)s->items.size() - 1;
        return TRUE;
    case TCM_DELETEALLITEMS:
        s->items.clear();
        s->current = -1;
        return TRUE;
    case TCM_GETCURSEL:
    case TCM_GETCURFOCUS:
        return s->current;
    case TCM_SETCURSEL:
    case TCM_SETCURFOCUS: {
        int old = s->current;
        if ((int)wp < 0 || (int)wp >= n)
            return -1;
        s->current = (int)wp;
        notifyChanged();
        return old;
    }
    case TCM_ADJUSTRECT:
        return 0;
    case kRobotSelect: {
        int i = (int)(LONG)wp;
        if (i < 0 || i >= n)
            return FALSE;
        if (i == s->current)
            return TRUE;
        NMHDR hdr{};
        if (sendNotify(h, TCN_SELCHANGING, &hdr))
            return FALSE;
        s->current = i;
        sendNotify(h, TCN_SELCHANGE, &hdr);
        notifyChanged();
        return TRUE;
    }
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// Tool bar.

struct ToolbarState : ControlState {
    std::vector<TBBUTTON> buttons;
    std::vector<std::u16string> texts;
    HIMAGELIST images = nullptr;
};

int tbIndex(ToolbarState& s, int id) {
    for (int i = 0; i < (int)s.buttons.size(); ++i)
        if (s.buttons[i].idCommand == id)
            return i;
    return -1;
}

LRESULT CALLBACK toolbarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = controlState<ToolbarState>(h);
    auto setBit = [&](int id, BYTE bit, bool on) -> LRESULT {
        int i = tbIndex(*s, id);
        if (i < 0)
            return FALSE;
        s->buttons[i].fsState = on ? (s->buttons[i].fsState | bit) : (s->buttons[i].fsState & ~bit);
        notifyChanged();
        return TRUE;
    };
    auto getBit = [&](int id, BYTE bit) -> LRESULT {
        int i = tbIndex(*s, id);
        return i < 0 ? -1 : (s->buttons[i].fsState & bit) != 0;
    };
    switch (msg) {
    case TB_BUTTONSTRUCTSIZE:
    case TB_SETBUTTONSIZE:
    case TB_SETBITMAPSIZE:
    case TB_AUTOSIZE:
    case TB_SETEXTENDEDSTYLE:
        return 0;
    case TB_ADDBITMAP:
        return 0;
    case TB_SETIMAGELIST:
        return replace(s->images, (HIMAGELIST)lp);
    case TB_ADDBUTTONSW:
    case TB_INSERTBUTTONW: {
        UINT count = msg == TB_ADDBUTTONSW ? (UINT)wp : 1;
        auto* b = (LPCTBBUTTON)lp;
        if (!b)
            return FALSE;
        int at =
            msg == TB_ADDBUTTONSW ? (int)s->buttons.size() : std::clamp((int)wp, 0, (int)s->buttons.size());
        for (UINT i = 0; i < count; ++i) {
            s->buttons.insert(s->buttons.begin() + at + i, b[i]);
            s->texts.insert(s->texts.begin() + at + i,
                            IS_INTRESOURCE(b[i].iString) || b[i].iString == -1 ? u"" : (LPCWSTR)b[i].iString);
        }
        notifyChanged();
        return TRUE;
    }
    case TB_DELETEBUTTON:
        if ((int)wp < 0 || (int)wp >= (int)s->buttons.size())
            return FALSE;
        s->buttons.erase(s->buttons.begin() + wp);
        s->texts.erase(s->texts.begin() + wp);
        return TRUE;
    case TB_GETBUTTON:
        if ((int)wp < 0 || (int)wp >= (int)s->buttons.size() || !lp)
            return FALSE;
        *(TBBUTTON*)lp = s->buttons[wp];
        return TRUE;
    case TB_BUTTONCOUNT:
        return (LRESULT)s->buttons.size();
    case TB_COMMANDTOINDEX:
        return tbIndex(*s, (int)wp);
    case TB_ENABLEBUTTON:
        return setBit((int)wp, TBSTATE_ENABLED, LOWORD(lp) != 0);
    case TB_CHECKBUTTON:
        return setBit((int)wp, TBSTATE_CHECKED, LOWORD(lp) != 0);
    case TB_PRESSBUTTON:
        return setBit((int)wp, TBSTATE_PRESSED, LOWORD(lp) != 0);
    case TB_HIDEBUTTON:
        return setBit((int)wp, TBSTATE_HIDDEN, LOWORD(lp) != 0);
    case TB_ISBUTTONENABLED:
        return getBit((int)wp, TBSTATE_ENABLED);
    case TB_ISBUTTONCHECKED:
        return getBit((int)wp, TBSTATE_CHECKED);
    case TB_SETSTATE: {
        int i = tbIndex(*s, (int)wp);
        if (i < 0)
            return FALSE;
        s->buttons[i].fsState = (BYTE)LOWORD(lp);
        return TRUE;
    }
    case TB_GETSTATE: {
        int i = tbIndex(*s, (int)wp);
        return i < 0 ? -1 : s->buttons[i].fsState;
    }
    case kRobotClick: {
        // A click on the button with the command id in wParam.
        int i = tbIndex(*s, (int)wp);
        if (i < 0 || !(s->buttons[i].fsState & TBSTATE_ENABLED) || (s->buttons[i].fsStyle & BTNS_SEP))
            return FALSE;
        auto& b = s->buttons[i];
        if (b.fsStyle & BTNS_CHECK) {
            if ((b.fsStyle & BTNS_GROUP) == BTNS_GROUP && (b.fsStyle & BTNS_CHECKGROUP) == BTNS_CHECKGROUP) {
                for (int k = i - 1; k >= 0 && (s->buttons[k].fsStyle & BTNS_CHECKGROUP) == BTNS_CHECKGROUP;
                     --k)
                    s->buttons[k].fsState &= ~TBSTATE_CHECKED;
                for (int k = i + 1; k < (int)s->buttons.size() &&
                                    (s->buttons[k].fsStyle & BTNS_CHECKGROUP) == BTNS_CHECKGROUP;
                     ++k)
                    s->buttons[k].fsState &= ~TBSTATE_CHECKED;
                b.fsState |= TBSTATE_CHECKED;
            } else
                b.fsState ^= TBSTATE_CHECKED;
        }
        notifyChanged();
        if (HWND p = GetParent(h))
            SendMessageW(p, WM_COMMAND, MAKEWPARAM(b.idCommand, BN_CLICKED), (LPARAM)h);
        return TRUE;
    }
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// Status bar.

struct StatusState : ControlState {
    std::vector<int> parts{-1};
    std::vector<std::u16string> texts{u""};
    std::vector<WORD> flags{0};
    std::u16string simpleText;
    bool simple = false;
};

LRESULT CALLBACK statusProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = controlState<StatusState>(h);
    switch (msg) {
    case SB_SETPARTS: {
        if (wp == 0 || wp > 256 || !lp)
            return FALSE;
        s->parts.assign((const int*)lp, (const int*)lp + wp);
        s->texts.resize(wp);
        s->flags.resize(wp);
        return TRUE;
    }
    case SB_GETPARTS: {
        if (lp)
            for (size_t i = 0; i < std::min<size_t>(wp, s->parts.size()); ++i)
                ((int*)lp)[i] = s->parts[i];
        return (LRESULT)s->parts.size();
    }
    case SB_SETTEXTW: {
        int part = LOBYTE(wp);
        std::u16string t = (wp & SBT_OWNERDRAW) ? u"" : textIn((LPCWSTR)lp);
        if (part == SB_SIMPLEID)
            s->simpleText = t;
        else if (part < (int)s->texts.size()) {
            s->texts[part] = t;
            s->flags[part] = (WORD)(wp & 0xFF00);
        } else
            return FALSE;
        if (part == 0 || part == SB_SIMPLEID) {
            std::lock_guard g(lock());
            if (auto w = findLocked(h))
                w->text = t;
        }
        notifyChanged();
        return TRUE;
    }
    case SB_GETTEXTW:
    case SB_GETTEXTLENGTHW: {
        int part = LOBYTE(wp);
        if (part >= (int)s->texts.size())
            return 0;
        if (msg == SB_GETTEXTW && lp)
            std::memcpy((void*)lp, s->texts[part].c_str(), (s->texts[part].size() + 1) * sizeof(WCHAR));
        return MAKELONG((WORD)s->texts[part].size(), s->flags[part]);
    }
    case WM_SETTEXT:
        s->texts[0] = textIn((LPCWSTR)lp);
        break;
    case SB_SIMPLE:
        s->simple = wp != 0;
        return 0;
    case SB_SETMINHEIGHT:
    case SB_SETICON:
    case SB_SETTIPTEXTW:
        return TRUE;
    case SB_GETRECT:
        if (lp)
            GetClientRect(h, (LPRECT)lp);
        return TRUE;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// Tool tips.

struct Tool {
    TOOLINFOW info{};
    std::u16string text;
    bool callback = false;
};
struct TipState : ControlState {
    std::vector<Tool> tools;
    bool active = true;
    int maxWidth = -1;
};

Tool* findTool(TipState& s, const TOOLINFOW* ti) {
    if (!ti)
        return nullptr;
    for (auto& t : s.tools)
        if (t.info.hwnd == ti->hwnd && t.info.uId == ti->uId)
            return &t;
    return nullptr;
}

LRESULT CALLBACK tipProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = controlState<TipState>(h);
    auto* ti = (TOOLINFOW*)lp;
    switch (msg) {
    case TTM_ADDTOOLW: {
        if (!ti || ti->cbSize < offsetof(TOOLINFOW, lParam))
            return FALSE;
        Tool t;
        std::memcpy(&t.info, ti, std::min<size_t>(ti->cbSize, sizeof(TOOLINFOW)));
        t.callback = ti->lpszText == LPSTR_TEXTCALLBACKW;
        if (!t.callback && ti->lpszText && !IS_INTRESOURCE(ti->lpszText))
            t.text = ti->lpszText;
        else if (!t.callback && ti->lpszText && IS_INTRESOURCE(ti->lpszText)) {
            WCHAR buf[512];
            if (LoadStringW(ti->hinst, (UINT)(ULONG_PTR)ti->lpszText, buf, 512) > 0)
                t.text = buf;
        }
        if (Tool* old = findTool(*s, ti))
            *old = t;
        else
            s->tools.push_back(t);
        return TRUE;
    }
    case TTM_ADDTOOLA:
    case TTM_DELTOOLA: {
        auto* a = (const TOOLINFOA*)lp;
        if (!a || a->cbSize < offsetof(TOOLINFOA, lParam))
            return FALSE;
        TOOLINFOW w{};
        std::memcpy(&w, a, std::min<size_t>(a->cbSize, sizeof w)); // the same layout but the text
        w.cbSize = sizeof w;
        std::u16string text;
        if (a->lpszText && !IS_INTRESOURCE(a->lpszText) && a->lpszText != (LPSTR)LPSTR_TEXTCALLBACKW) {
            int n = MultiByteToWideChar(CP_ACP, 0, a->lpszText, -1, nullptr, 0);
            text.resize(n > 0 ? (size_t)n : 1);
            MultiByteToWideChar(CP_ACP, 0, a->lpszText, -1, text.data(), n);
            w.lpszText = text.data();
        }
        return tipProc(h, msg == TTM_ADDTOOLA ? TTM_ADDTOOLW : TTM_DELTOOLW, wp, (LPARAM)&w);
    }
    case TTM_DELTOOLW:
        std::erase_if(s->tools,
                      [&](const Tool& t) { return ti && t.info.hwnd == ti->hwnd && t.info.uId == ti->uId; });
        return 0;
    case TTM_UPDATETIPTEXTW:
        if (Tool* t = findTool(*s, ti)) {
            t->callback = ti->lpszText == LPSTR_TEXTCALLBACKW;
            t->text = t->callback ? u"" : textIn(ti->lpszText);
        }
        return 0;
    case TTM_NEWTOOLRECTW:
        if (Tool* t = findTool(*s, ti))
            t->info.rect = ti->rect;
        return 0;
    case TTM_GETTOOLINFOW:
    case TTM_SETTOOLINFOW: {
        Tool* t = findTool(*s, ti);
        if (!t)
            return FALSE;
        if (msg == TTM_GETTOOLINFOW) {
            LPWSTR keep = ti->lpszText;
            std::memcpy(ti, &t->info, std::min<size_t>(ti->cbSize, sizeof(TOOLINFOW)));
            ti->lpszText = keep;
        } else
            std::memcpy(&t->info, ti, std::min<size_t>(ti->cbSize, sizeof(TOOLINFOW)));
        return TRUE;
    }
    case TTM_GETTEXTW: {
        // The text of a callback tool comes from its window through TTN_GETDISPINFOW.
        Tool* t = findTool(*s, ti);
        if (!t || !ti->lpszText)
            return 0;
        std::u16string text = t->text;
        if (t->callback) {
            NMTTDISPINFOW d{};
            d.hdr.hwndFrom = h;
            d.hdr.idFrom = t->info.uId;
            d.hdr.code = TTN_GETDISPINFOW;
            d.uFlags = t->info.uFlags;
            d.lParam = t->info.lParam;
            HWND to = t->info.hwnd ? t->info.hwnd : GetParent(h);
            SendMessageW(to, WM_NOTIFY, t->info.uId, (LPARAM)&d);
            if (d.lpszText && !IS_INTRESOURCE(d.lpszText))
                text = d.lpszText;
            else if (d.lpszText && IS_INTRESOURCE(d.lpszText)) {
                WCHAR buf[512];
                text = LoadStringW(d.hinst, (UINT)(ULONG_PTR)d.lpszText, buf, 512) > 0 ? buf : u"";
            } else
                text = d.szText;
        }
        copyOut(text, ti->lpszText, wp ? (int)wp : 80);
        return (LRESULT)text.size();
    }
    case TTM_GETTOOLCOUNT:
        return (LRESULT)s->tools.size();
    case TTM_ACTIVATE:
        s->active = wp != 0;
        return 0;
    case TTM_SETMAXTIPWIDTH:
        return replace(s->maxWidth, (int)lp);
    case TTM_RELAYEVENT:
    case TTM_SETDELAYTIME:
    case TTM_POP:
    case TTM_TRACKACTIVATE:
    case TTM_TRACKPOSITION:
    case TTM_SETTITLEW:
        return TRUE;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// IP address control.

struct IpState : ControlState {
    DWORD address = 0;
    bool blank = true;
    BYTE lo[4] = {0, 0, 0, 0}, hi[4] = {255, 255, 255, 255};
};

void ipShow(HWND h, IpState& s) {
    std::u16string t;
    if (!s.blank)
        t = toUtf16(std::to_string(FIRST_IPADDRESS(s.address)) + "." +
                    std::to_string(SECOND_IPADDRESS(s.address)) + "." +
                    std::to_string(THIRD_IPADDRESS(s.address)) + "." +
                    std::to_string(FOURTH_IPADDRESS(s.address)));
    std::lock_guard g(lock());
    if (auto w = findLocked(h))
        w->text = t;
}

LRESULT CALLBACK ipProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = controlState<IpState>(h);
    switch (msg) {
    case IPM_SETADDRESS:
        s->address = (DWORD)lp;
        s->blank = false;
        ipShow(h, *s);
        notifyChanged();
        return TRUE;
    case IPM_GETADDRESS:
        if (lp)
            *(DWORD*)lp = s->blank ? 0 : s->address;
        return s->blank ? 0 : 4;
    case IPM_CLEARADDRESS:
        s->blank = true;
        s->address = 0;
        ipShow(h, *s);
        return 0;
    case IPM_ISBLANK:
        return s->blank;
    case IPM_SETRANGE:
        if (wp > 3 || LOBYTE(lp) > HIBYTE(lp))
            return FALSE;
        s->lo[wp] = LOBYTE(lp);
        s->hi[wp] = HIBYTE(lp);
        return TRUE;
    case IPM_SETFOCUS:
        SetFocus(h);
        return 0;
    case kRobotType: {
        const auto& t = *(const std::u16string*)lp;
        DWORD v = 0;
        int field = 0, digits = 0, cur = 0;
        for (size_t i = 0; i <= t.size(); ++i) {
            if (i == t.size() || t[i] == u'.') {
                if (!digits || field > 3)
                    return FALSE;
                cur = std::clamp(cur, (int)s->lo[field], (int)s->hi[field]);
                v = (v << 8) | (DWORD)cur;
                ++field;
                cur = digits = 0;
            } else if (t[i] >= u'0' && t[i] <= u'9' && digits < 3) {
                cur = cur * 10 + (t[i] - u'0');
                ++digits;
            } else
                return FALSE;
        }
        if (field != 4)
            return FALSE;
        SetFocus(h);
        s->address = v;
        s->blank = false;
        ipShow(h, *s);
        notifyChanged();
        notifyParent(h, EN_CHANGE);
        return TRUE;
    }
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// Animation control: clips are recorded, never shown.

struct AnimateState : ControlState {
    bool open = false, playing = false;
};

LRESULT CALLBACK animateProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = controlState<AnimateState>(h);
    switch (msg) {
    case ACM_OPENW:
        s->open = lp != 0;
        s->playing = s->open && (styleOf(h) & ACS_AUTOPLAY);
        return s->open;
    case ACM_PLAY:
        if (!s->open)
            return FALSE;
        s->playing = true;
        notifyParent(h, ACN_START);
        return TRUE;
    case ACM_STOP:
        if (s->playing) {
            s->playing = false;
            notifyParent(h, ACN_STOP);
        }
        return TRUE;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

void addClass(LPCWSTR name, WNDPROC proc, UINT style = 0) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    wc.style = CS_GLOBALCLASS | style;
    registerClass(&wc, true);
}

} // namespace

void registerCommonControlClasses() {
    addClass(UPDOWN_CLASSW, upDownProc);
    addClass(TRACKBAR_CLASSW, trackProc);
    addClass(PROGRESS_CLASSW, progressProc);
    addClass(WC_LISTVIEWW, listViewProc, CS_DBLCLKS);
    addClass(WC_TREEVIEWW, treeProc, CS_DBLCLKS);
    addClass(WC_TABCONTROLW, tabProc);
    addClass(TOOLBARCLASSNAMEW, toolbarProc);
    addClass(STATUSCLASSNAMEW, statusProc);
    addClass(TOOLTIPS_CLASSW, tipProc);
    addClass(WC_IPADDRESSW, ipProc);
    addClass(ANIMATE_CLASSW, animateProc);
}

} // namespace vkr::user

using namespace vkr::user;

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc) {
    if (!icc || icc->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    registerSystemClasses();
    return TRUE;
}

void InitCommonControls(void) {
    registerSystemClasses();
}

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int, int) {
    if (cx <= 0 || cy <= 0)
        return nullptr;
    auto* l = new _IMAGELIST;
    l->cx = cx;
    l->cy = cy;
    l->flags = flags;
    return l;
}

BOOL ImageList_Destroy(HIMAGELIST l) {
    delete l;
    return l != nullptr;
}

// A strip bitmap holds as many images as its width has image widths.
int ImageList_Add(HIMAGELIST l, HBITMAP bm, HBITMAP) {
    if (!l || !bm)
        return -1;
    BITMAP info{};
    if (!GetObjectW(bm, sizeof info, &info) || info.bmWidth < l->cx)
        return -1;
    int first = l->count;
    l->count += info.bmWidth / l->cx;
    return first;
}

int ImageList_AddMasked(HIMAGELIST l, HBITMAP bm, COLORREF) {
    return ImageList_Add(l, bm, nullptr);
}

int ImageList_ReplaceIcon(HIMAGELIST l, int i, HICON icon) {
    if (!l || !icon || i >= l->count)
        return -1;
    if (i < 0)
        return l->count++;
    return i;
}

int ImageList_GetImageCount(HIMAGELIST l) {
    return l ? l->count : 0;
}

BOOL ImageList_Remove(HIMAGELIST l, int i) {
    if (!l || i >= l->count)
        return FALSE;
    l->count = i < 0 ? 0 : l->count - 1;
    return TRUE;
}

COLORREF ImageList_SetBkColor(HIMAGELIST l, COLORREF c) {
    if (!l)
        return CLR_NONE;
    std::swap(l->background, c);
    return c;
}

BOOL ImageList_GetIconSize(HIMAGELIST l, int* cx, int* cy) {
    if (!l)
        return FALSE;
    if (cx)
        *cx = l->cx;
    if (cy)
        *cy = l->cy;
    return TRUE;
}
