// The tree view: items in a tree, their expansion and the selection.
#include "commctrl_internal.h"
#include "internal.h"

#include "vkr/unicode.h"

#include <algorithm>
#include <list>

namespace vkr::user::commctrl {
namespace {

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

} // namespace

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

} // namespace vkr::user::commctrl
