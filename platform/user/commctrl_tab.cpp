// The tab control: its items and the selected tab.
#include "commctrl_internal.h"
#include "internal.h"

#include <algorithm>

namespace vkr::user::commctrl {
namespace {

// Keeps the tabs in a vector and the selected one as an index, -1 while there is none. Inserting
// and deleting adjust that index along with the vector. A selection by TCM_SETCURSEL sends the
// parent no notification, while kRobotSelect acts as a user would and goes through TCN_SELCHANGING
// and TCN_SELCHANGE.
struct TabItem {
    std::u16string text;
    int image = -1;
    LPARAM param = 0;
};
struct TabState : ControlState {
    std::vector<TabItem> items;
    int current = -1;
};

} // namespace

LRESULT CALLBACK tabProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = controlState<TabState>(h);
    // Counted before the message is handled, so inside a case it is the old number of tabs.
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
        // An index past the end appends: 9 with three tabs becomes 3.
        int at = std::min((int)wp, n);
        s->items.insert(s->items.begin() + at, t);
        // The first tab becomes the selected one. Later, a tab put at or before the selection
        // pushes the index up, so the same tab stays selected: current 1 and an insert at 0 give
        // 2.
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
        // Both directions touch just the fields named in the caller's mask.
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
        // With three tabs and the last one selected, deleting it selects index 1; deleting the
        // sole tab gives -1.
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
        // The tab is already selected: success, with no notifications.
        if (i == s->current)
            return TRUE;
        NMHDR hdr{};
        // A nonzero answer refuses the change. It is asked while current still names the old tab,
        // and TCN_SELCHANGE follows once current names the new one, so a handler that queries the
        // control sees the matching index.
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

} // namespace vkr::user::commctrl
