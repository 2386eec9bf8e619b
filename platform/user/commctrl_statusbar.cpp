// The status bar: its parts and their texts.
#include "commctrl_internal.h"
#include "internal.h"

#include <algorithm>
#include <cstring>

namespace vkr::user::commctrl {
namespace {

// Stores a status bar's parts as three parallel vectors, which SB_SETPARTS resizes together so
// that one part index fits them all. There is at least one part from the start, and a text set for
// part 0 or for the simple mode is also written to the window's own text.
struct StatusState : ControlState {
    std::vector<int> parts{-1};
    std::vector<std::u16string> texts{u""};
    std::vector<WORD> flags{0};
    std::u16string simpleText;
    bool simple = false;
};

} // namespace

LRESULT CALLBACK statusProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = controlState<StatusState>(h);
    switch (msg) {
    case SB_SETPARTS: {
        if (wp == 0 || wp > 256 || !lp)
            return FALSE;
        s->parts.assign((const int*)lp, (const int*)lp + wp);
        // Parts that remain keep their text and flags; added ones start empty with flags 0.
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
        // The low byte of wParam is the part and the high byte its drawing flags: 0x0102 means
        // part 2 with flags 0x0100. An owner-drawn part has no string in lParam, so its text is
        // stored empty.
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
            // The window record is looked up and written under the shared lock.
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
        // Copies the terminator too and gets no buffer size, so the caller must provide length + 1
        // characters.
        if (msg == SB_GETTEXTW && lp)
            std::memcpy((void*)lp, s->texts[part].c_str(), (s->texts[part].size() + 1) * sizeof(WCHAR));
        return MAKELONG((WORD)s->texts[part].size(), s->flags[part]);
    }
    // Breaks out rather than returning, so that DefWindowProcW handles the message as well.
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

} // namespace vkr::user::commctrl
