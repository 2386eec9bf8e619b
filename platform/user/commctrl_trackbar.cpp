// The track bar: a position on a scale with its ticks and selection range.
#include "commctrl_internal.h"
#include "internal.h"

#include <algorithm>

namespace vkr::user::commctrl {
namespace {

// Holds a thumb position within a range, along with ticks, selection, step sizes and buddy
// windows, which are stored without influencing the position. Each message that changes the
// position or a limit ends in clampPos. Programmatic changes send the parent nothing; kRobotSelect
// plays a user's drag and sends it scroll messages.
struct TrackState : ControlState {
    int lo = 0, hi = 100, pos = 0, page = 20, line = 1, freq = 1;
    std::vector<int> tics;
    int selStart = 0, selEnd = 0;
    HWND buddy[2] = {nullptr, nullptr};
};

} // namespace

LRESULT CALLBACK trackProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = controlState<TrackState>(h);
    // The upper bound is raised to lo if the limits are reversed, as std::clamp requires: lo 50
    // with hi 10 puts the position at 50.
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
        // Each word is read as signed, so 0xFFF6 means -10.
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
        // Ticks stay in order of arrival, unsorted and not checked against the range.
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
        // Nonzero wParam picks slot 0, zero slot 1; the window that was there is returned.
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
            // The order of a real drag: tracking, final position, end. The position travels in the
            // high word, so the parent gets its low 16 bits. It is read again for the second
            // message, which picks up a change made by the parent while handling the first.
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

} // namespace vkr::user::commctrl
