// The IP address control: four fields of a dotted address.

#include "commctrl_internal.h"
#include "internal.h"

#include "vkr/unicode.h"
#include "vkr/win/commctrl.h"

#include <algorithm>

namespace vkr::user::commctrl {
namespace {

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

} // namespace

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

} // namespace vkr::user::commctrl
