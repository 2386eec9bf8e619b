// The animation control: clips are recorded, never shown.
#include "commctrl_internal.h"
#include "internal.h"

namespace vkr::user::commctrl {
namespace {

struct AnimateState : ControlState {
    bool open = false, playing = false;
};

} // namespace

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

} // namespace vkr::user::commctrl
