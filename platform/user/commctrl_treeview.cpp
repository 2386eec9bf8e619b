// The tree view: items in a tree, their expansion and the selection.
#include "commctrl_internal.h"
#include "internal.h"

#include "vkr/unicode.h"

#include <algorithm>
#include <list>

namespace vkr::user::commctrl {
namespace {

// Keeps a tree of items whose addresses serve as the HTREEITEM handles, and draws, hit-tests and
// selects them. The list in TreeState owns the items, while the children vectors hold plain
// pointers that give the order. Painting, hit testing and item rectangles take their rows from
// tvShown, so they agree on where an item lies. Deleting goes through tvErase and selecting
// through tvSelect, which notify the parent and keep the caret in step with the tree.
struct TvItem {
    // Null for a top-level item, although it is listed in root.children. Walks up the tree
    // therefore end before the root.
    TvItem* parent = nullptr;
    std::vector<TvItem*> children;
    std::u16string text;
    LPARAM param = 0;
    UINT state = 0;
    // cChildren is the owner's own statement and counts while the item has no real children, as
    // when they are to be added later.
    int image = 0, selImage = 0, cChildren = 0;
};
struct TreeState : ControlState {
    // A list, because items must keep their addresses while others come and go. Its order is that
    // of creation, not of display.
    std::list<TvItem> storage;
    // Not part of storage, so tvItem does not find it and TVM_GETCOUNT leaves it out.
    TvItem root;
    TvItem* caret = nullptr;
    TvItem* hot = nullptr;
    HIMAGELIST images[3] = {};
    HFONT font = nullptr;
    int itemHeight = 16;
    // True while a request for WM_MOUSELEAVE is pending.
    bool tracking = false;
};

// Compares the handle with the address of each stored item and does not follow it, so an unknown
// handle gives null. TVI_ROOT gives null as well; callers that need to tell the two apart must
// look at the handle.
TvItem* tvItem(TreeState& s, HTREEITEM h) {
    if (h == TVI_ROOT || !h)
        return nullptr;
    for (auto& i : s.storage)
        if ((HTREEITEM)&i == h)
            return &i;
    return nullptr;
}

// Describes an item for a notification. No text is included; a handler that wants it can ask with
// TVM_GETITEMW. An item with real children reports 1, however many there are.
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

// Removes a whole branch, children before their parent. TVN_DELETEITEMW goes out for each item
// while it is still stored, so the handler can look it up and release what its param refers to.
// The item is destroyed at the end, so i must not be used after the call.
void tvErase(TreeState& s, TvItem* i, HWND h) {
    // Walks a copy, because each nested call takes its item out of i->children.
    for (TvItem* c : std::vector<TvItem*>(i->children))
        tvErase(s, c, h);
    NMTREEVIEWW n{};
    tvFill(*i, n.itemOld);
    sendNotify(h, TVN_DELETEITEMW, &n.hdr);
    TvItem* parent = i->parent ? i->parent : &s.root;
    std::erase(parent->children, i);
    // Cleared before the item is destroyed, as the caret and the hot item would otherwise point at
    // freed memory.
    if (s.caret == i)
        s.caret = nullptr;
    if (s.hot == i)
        s.hot = nullptr;
    s.storage.remove_if([&](const TvItem& x) { return &x == i; });
}

// Moves the selection, with null for none. Returns false just when the parent refuses; choosing
// the current item again succeeds without notifications.
bool tvSelect(HWND h, TreeState& s, TvItem* to, UINT action) {
    if (to == s.caret)
        return true;
    NMTREEVIEWW n{};
    n.action = action;
    if (s.caret)
        tvFill(*s.caret, n.itemOld);
    if (to)
        tvFill(*to, n.itemNew);
    // Asked before anything changes, so a refusal needs no undoing.
    if (sendNotify(h, TVN_SELCHANGINGW, &n.hdr))
        return false;
    if (s.caret)
        s.caret->state &= ~TVIS_SELECTED;
    s.caret = to;
    if (to) {
        to->state |= TVIS_SELECTED;
        // Opens the ancestors so that tvShown includes the new selection. This sends no expanding
        // notifications.
        for (TvItem* p = to->parent; p; p = p->parent)
            p->state |= TVIS_EXPANDED;
    }
    sendNotify(h, TVN_SELCHANGEDW, &n.hdr);
    notifyChanged();
    InvalidateRect(h, nullptr, TRUE);
    return true;
}

// Lists the items below i depth first, those in collapsed branches too, without i itself.
void tvPreorder(TvItem* i, std::vector<TvItem*>& out) {
    for (TvItem* c : i->children) {
        out.push_back(c);
        tvPreorder(c, out);
    }
}

// Counts the ancestors: 0 for a top-level item, 1 for its child.
int tvDepth(const TvItem* i) {
    int d = 0;
    for (const TvItem* p = i->parent; p; p = p->parent)
        ++d;
    return d;
}

// The rows as shown: depth first, the children of collapsed items left out.
void tvShown(const TvItem* i, std::vector<TvItem*>& out) {
    // The start item's own state is not tested, so the root needs no expanded bit. With A
    // collapsed over A1 and B open over B1, the rows are A, B, B1.
    for (TvItem* c : i->children) {
        out.push_back(c);
        if (c->state & TVIS_EXPANDED)
            tvShown(c, out);
    }
}

// Pixels per level, used by both the drawing and the item rectangle.
constexpr int kIndent = 19;

// Finds the row at a height, wherever in the row the pointer is. The first row starts at 0: with a
// height of 16, y 35 is row 2. Above the control or below the last row there is none.
TvItem* tvAt(TreeState& s, int y) {
    if (y < 0 || s.itemHeight <= 0)
        return nullptr;
    std::vector<TvItem*> rows;
    tvShown(&s.root, rows);
    size_t row = (size_t)(y / s.itemHeight);
    return row < rows.size() ? rows[row] : nullptr;
}

// The drawing of one row when its parent leaves it to the control.
void tvDrawRow(HDC dc, const TvItem& i, RECT row, bool focused) {
    // At depth 2 the text starts 42 pixels in from the row's left.
    RECT text{row.left + kIndent * tvDepth(&i) + 4, row.top, row.right, row.bottom};
    const bool selected = (i.state & TVIS_SELECTED) != 0;
    if (selected) {
        SIZE size{};
        GetTextExtentPoint32W(dc, i.text.c_str(), (int)i.text.size(), &size);
        // The band hugs the text with two pixels on either side and is cut at the row's right
        // edge. Without the focus it takes the face colour, and the text keeps its normal one.
        RECT band{text.left - 2, row.top, std::min<LONG>(row.right, text.left + size.cx + 2), row.bottom};
        FillRect(dc, &band, GetSysColorBrush(focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
    }
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(selected && focused ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    // DT_NOPREFIX draws an ampersand as it is instead of underlining the next letter.
    DrawTextW(dc, i.text.c_str(), (int)i.text.size(), &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

void tvPaint(HWND h, TreeState& s) {
    PAINTSTRUCT ps;
    // BeginPaint needs its EndPaint, so the function has no early return.
    HDC dc = BeginPaint(h, &ps);
    RECT client;
    GetClientRect(h, &client);
    if (ps.fErase)
        FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    HGDIOBJ oldFont = SelectObject(dc, s.font ? (HGDIOBJ)s.font : GetStockObject(DEFAULT_GUI_FONT));
    NMTVCUSTOMDRAW cd{};
    cd.nmcd.dwDrawStage = CDDS_PREPAINT;
    cd.nmcd.hdc = dc;
    cd.nmcd.rc = client;
    // The parent's answer steers the rest: CDRF_SKIPDEFAULT leaves out the rows, and
    // CDRF_NOTIFYITEMDRAW asks for a notification before each one.
    const LRESULT asked = sendNotify(h, NM_CUSTOMDRAW, &cd.nmcd.hdr);
    const bool focused = GetFocus() == h;
    if (!(asked & CDRF_SKIPDEFAULT)) {
        std::vector<TvItem*> rows;
        tvShown(&s.root, rows);
        int y = 0;
        for (TvItem* i : rows) {
            RECT row{0, y, client.right, y + s.itemHeight};
            y += s.itemHeight;
            // Rows from here on lie below the visible area. A client 40 high with rows of 16 draws
            // those at 0, 16 and 32.
            if (row.top >= client.bottom)
                break;
            LRESULT answer = CDRF_DODEFAULT;
            if (asked & CDRF_NOTIFYITEMDRAW) {
                NMTVCUSTOMDRAW item{};
                item.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
                item.nmcd.hdc = dc;
                item.nmcd.rc = row;
                // The item's handle, by which the parent can tell which row is meant.
                item.nmcd.dwItemSpec = (DWORD_PTR)i;
                item.nmcd.lItemlParam = i->param;
                item.nmcd.uItemState = ((i->state & TVIS_SELECTED) ? CDIS_SELECTED : 0) |
                                       ((i->state & TVIS_SELECTED) && focused ? CDIS_FOCUS : 0) |
                                       (i == s.hot ? CDIS_HOT : 0);
                item.clrText = GetSysColor(COLOR_WINDOWTEXT);
                item.clrTextBk = GetSysColor(COLOR_WINDOW);
                item.iLevel = tvDepth(i);
                answer = sendNotify(h, NM_CUSTOMDRAW, &item.nmcd.hdr);
            }
            if (!(answer & CDRF_SKIPDEFAULT))
                tvDrawRow(dc, *i, row, focused);
        }
    }
    // The earlier font goes back before the DC is given up.
    SelectObject(dc, oldFont);
    EndPaint(h, &ps);
}

} // namespace

LRESULT CALLBACK treeProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = controlState<TreeState>(h);
    switch (msg) {
    case TVM_INSERTITEMW: {
        auto* ins = (const TVINSERTSTRUCTW*)lp;
        if (!ins)
            return 0;
        TvItem* parent = tvItem(*s, ins->hParent);
        // A null parent is fine for a null handle or TVI_ROOT, which mean the top level; with
        // another handle it means an unknown item, and the insertion is refused before anything is
        // stored.
        if (!parent && ins->hParent && ins->hParent != TVI_ROOT)
            return 0;
        TvItem& item = s->storage.emplace_back();
        item.parent = parent;
        const TVITEMW& src = ins->item;
        if (src.mask & TVIF_TEXT)
            item.text = textIn(src.pszText);
        if (src.mask & TVIF_PARAM)
            item.param = src.lParam;
        // The selected bit is dropped because it goes together with s->caret, which an insertion
        // does not move.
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
            // Goes before the first sibling that sorts after it, so equal texts keep their order
            // of arrival: "Fig" lands between "apple" and "pear". The siblings must already be
            // sorted for this to hold.
            at = std::find_if(list.begin(), list.end(),
                              [&](TvItem* o) { return compareNoCase(o->text, item.text) > 0; });
        } else if (ins->hInsertAfter != TVI_LAST) {
            // An item that is unknown or has another parent is not found in this list, and the new
            // one goes last.
            auto it = std::find(list.begin(), list.end(), tvItem(*s, ins->hInsertAfter));
            at = it == list.end() ? list.end() : it + 1;
        }
        list.insert(at, &item);
        notifyChanged();
        InvalidateRect(h, nullptr, TRUE);
        return (LRESULT)&item;
    }
    case TVM_DELETEITEM: {
        if ((HTREEITEM)lp == TVI_ROOT || !lp) {
            // The root or null empties the tree. The copy is needed because tvErase removes
            // entries from root.children.
            for (TvItem* c : std::vector<TvItem*>(s->root.children))
                tvErase(*s, c, h);
            notifyChanged();
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        }
        TvItem* i = tvItem(*s, (HTREEITEM)lp);
        if (!i)
            return FALSE;
        tvErase(*s, i, h);
        notifyChanged();
        InvalidateRect(h, nullptr, TRUE);
        return TRUE;
    }
    case TVM_GETNEXTITEM: {
        TvItem* i = tvItem(*s, (HTREEITEM)lp);
        // The list an item stands in; for a top-level item that is the root's.
        auto siblings = [&](TvItem* x) -> std::vector<TvItem*>& {
            return (x->parent ? x->parent : &s->root)->children;
        };
        switch (wp) {
        case TVGN_ROOT:
            return s->root.children.empty() ? 0 : (LRESULT)s->root.children.front();
        case TVGN_CARET:
            return (LRESULT)s->caret;
        case TVGN_CHILD: {
            // Null, TVI_ROOT or an unknown handle gives the first top-level item.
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
            // An item is listed in its parent's children for as long as it is stored, so the
            // search finds it.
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
        // The first visible row and the drop target are accepted without effect.
        if (wp != TVGN_CARET)
            return TRUE;
        // A null or unknown handle becomes null here and clears the selection.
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
            // An empty mask returns the low 16 bits instead of nothing.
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
        // Bits outside the mask survive: state 0x20 with mask and value 0x02 becomes 0x22.
        if (it->mask & TVIF_STATE)
            i->state = (i->state & ~it->stateMask) | (it->state & it->stateMask);
        if (it->mask & TVIF_IMAGE)
            i->image = it->iImage;
        if (it->mask & TVIF_SELECTEDIMAGE)
            i->selImage = it->iSelectedImage;
        if (it->mask & TVIF_CHILDREN)
            i->cChildren = it->cChildren;
        notifyChanged();
        InvalidateRect(h, nullptr, TRUE);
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
        // The low two bits hold the action and the rest are flags, which are ignored. Toggling
        // opens a closed item; what is neither that nor TVE_EXPAND collapses.
        UINT code = wp & 3;
        bool open = code == TVE_EXPAND || (code == TVE_TOGGLE && !(i->state & TVIS_EXPANDED));
        NMTREEVIEWW n{};
        n.action = open ? TVE_EXPAND : TVE_COLLAPSE;
        tvFill(*i, n.itemNew);
        // A nonzero answer keeps the item as it is.
        if (sendNotify(h, TVN_ITEMEXPANDINGW, &n.hdr))
            return FALSE;
        i->state = open ? (i->state | TVIS_EXPANDED) : (i->state & ~TVIS_EXPANDED);
        sendNotify(h, TVN_ITEMEXPANDEDW, &n.hdr);
        notifyChanged();
        InvalidateRect(h, nullptr, TRUE);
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
        // The root, null or an unknown handle sorts the top level. Just the direct children move,
        // and equal texts keep their order.
        auto& list = (i ? i : &s->root)->children;
        std::stable_sort(list.begin(), list.end(),
                         [](TvItem* a, TvItem* b) { return compareNoCase(a->text, b->text) < 0; });
        return TRUE;
    }
    case TVM_ENSUREVISIBLE:
        return TRUE;
    case TVM_GETITEMRECT: {
        auto* r = (RECT*)lp;
        // The caller puts the handle into the start of the rectangle that receives the result, so
        // it must be read before the rectangle is written.
        TvItem* i = r ? tvItem(*s, *(HTREEITEM*)r) : nullptr;
        if (!i)
            return FALSE;
        std::vector<TvItem*> rows;
        tvShown(&s->root, rows);
        auto at = std::find(rows.begin(), rows.end(), i);
        // Inside a collapsed branch the item has no row and so no rectangle.
        if (at == rows.end())
            return FALSE;
        RECT client;
        GetClientRect(h, &client);
        // Row 3 at height 16 gives 48..64.
        const int top = (int)(at - rows.begin()) * s->itemHeight;
        *r = RECT{0, top, client.right, top + s->itemHeight};
        if (wp) {
            HDC dc = GetDC(h);
            // The text must be measured in the font that tvPaint uses, or the width would not fit
            // what is drawn.
            HGDIOBJ old = SelectObject(dc, s->font ? (HGDIOBJ)s->font : GetStockObject(DEFAULT_GUI_FONT));
            SIZE size{};
            GetTextExtentPoint32W(dc, i->text.c_str(), (int)i->text.size(), &size);
            SelectObject(dc, old);
            ReleaseDC(h, dc);
            // Matches the selection band in tvDrawRow: at depth 1 both start at 21 and end 25
            // pixels plus the text's width from the left.
            r->left = kIndent * tvDepth(i) + 2;
            r->right = r->left + size.cx + 4;
        }
        return TRUE;
    }
    case TVM_GETITEMHEIGHT:
        return s->itemHeight;
    case TVM_SETITEMHEIGHT: {
        int old = s->itemHeight;
        // Zero and negative heights are ignored, which keeps the division in tvAt valid. The old
        // height is returned either way.
        if ((int)(short)wp > 0)
            s->itemHeight = (int)(short)wp;
        InvalidateRect(h, nullptr, TRUE);
        return old;
    }
    case WM_SETFONT: {
        // The control keeps the handle without deleting it, so the font has to live as long as it
        // is in use here.
        s->font = (HFONT)wp;
        HDC dc = GetDC(h);
        HGDIOBJ old = SelectObject(dc, s->font ? (HGDIOBJ)s->font : GetStockObject(DEFAULT_GUI_FONT));
        TEXTMETRICW tm{};
        // Rows follow the font, replacing a height set earlier: a text height of 13 gives 16. If
        // the metrics cannot be read, the old height stays.
        if (GetTextMetricsW(dc, &tm))
            s->itemHeight = std::max<int>(1, (int)tm.tmHeight + 3);
        SelectObject(dc, old);
        ReleaseDC(h, dc);
        if (LOWORD(lp))
            InvalidateRect(h, nullptr, TRUE);
        return 0;
    }
    case WM_GETFONT:
        return (LRESULT)s->font;
    case WM_PAINT:
        tvPaint(h, *s);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
        NMHDR n{};
        sendNotify(h, msg == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS, &n);
        // The selection is coloured by focus, so it has to be redrawn.
        InvalidateRect(h, nullptr, FALSE);
        return 0;
    }
    case WM_MOUSEMOVE: {
        // Hot tracking: the row under the pointer, until it leaves the control.
        if (!(styleOf(h) & TVS_TRACKSELECT))
            return 0;
        // The height is read as signed, so a point above the control is negative and hits no row.
        TvItem* now = tvAt(*s, (short)HIWORD(lp));
        // One request yields one WM_MOUSELEAVE. That message clears the flag, and the next move
        // asks again.
        if (!s->tracking) {
            TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, h, 0};
            s->tracking = TrackMouseEvent(&t) != FALSE;
        }
        if (now != s->hot) {
            s->hot = now;
            InvalidateRect(h, nullptr, FALSE);
        }
        return 0;
    }
    case WM_MOUSELEAVE:
        s->tracking = false;
        if (s->hot) {
            s->hot = nullptr;
            InvalidateRect(h, nullptr, FALSE);
        }
        return 0;
    case WM_LBUTTONDOWN: {
        // The focus comes first, so the selection is painted in its focused colours.
        SetFocus(h);
        TvItem* i = tvAt(*s, (short)HIWORD(lp));
        if (!i)
            return 0;
        // The result is not used: an item with children is toggled even if the parent refused the
        // selection. The toggle goes through TVM_EXPAND, so the parent is asked about it too.
        tvSelect(h, *s, i, TVC_BYMOUSE);
        if (!i->children.empty() && tvItem(*s, (HTREEITEM)i))
            SendMessageW(h, TVM_EXPAND, TVE_TOGGLE, (LPARAM)i);
        return 0;
    }
    case kRobotSelect: {
        // Items count in the order they are shown with every branch open: depth first.
        std::vector<TvItem*> order;
        tvPreorder(&s->root, order);
        // With A collapsed over A1 and followed by B, index 1 is A1, and selecting it opens A.
        int i = (int)(LONG)wp;
        if (i < 0 || i >= (int)order.size())
            return FALSE;
        SetFocus(h);
        return tvSelect(h, *s, order[i], TVC_BYMOUSE);
    }
    }
    return DefWindowProcW(h, msg, wp, lp);
}

} // namespace vkr::user::commctrl
