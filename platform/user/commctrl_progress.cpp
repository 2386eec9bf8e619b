// The progress bar: a position in a range and the step it moves by.
#include "commctrl_internal.h"
#include "internal.h"

#include <algorithm>

namespace vkr::user::commctrl {
namespace {

// Holds a position within a range and answers the PBM_ messages that read or move it. Messages
// that change the range or position end in one helper inside progressProc, which clamps against
// the stored limits and calls notifyChanged, so new limits must be stored first.
struct ProgressState : ControlState {
    int lo = 0, hi = 100, pos = 0, step = 10, state = PBST_NORMAL;
    COLORREF bar = CLR_DEFAULT, back = CLR_DEFAULT;
};

} // namespace

LRESULT CALLBACK progressProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = controlState<ProgressState>(h);
    // std::clamp needs ordered bounds, hence the min and max: limits 100 and 0 still hold the
    // position to 0..100. Returns the position before the move.
    auto set = [&](int v) {
        int old = s->pos;
        s->pos = std::clamp(v, std::min(s->lo, s->hi), std::max(s->lo, s->hi));
        notifyChanged();
        return old;
    };
    switch (msg) {
    case PBM_SETRANGE: {
        // Packed before the limits are overwritten; each keeps just its low 16 bits.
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
        // A step past the top wraps by the overshoot: 95 plus 10 in 0..100 gives 5, while landing
        // on 100 stays there.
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

} // namespace vkr::user::commctrl
