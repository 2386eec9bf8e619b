// The up-down control: a position within a range, kept in step with its buddy window.
#include "commctrl_internal.h"
#include "internal.h"

#include "vkr/unicode.h"

#include <algorithm>
#include <cmath>

namespace vkr::user::commctrl {
namespace {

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

// Reads the buddy's number back, as the control does before it answers its position. A buddy whose
// text the control does not write is read too: its text still is or is not a position.
bool readBuddy(HWND, UpDownState& s) {
    if (!s.buddy)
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

// The control's two arrows as they show: a raised button each, up above down (left of right when
// horizontal), with its arrow in the middle, grey while the control is disabled.
void paintArrows(HWND h, HDC dc) {
    RECT all{};
    GetClientRect(h, &all);
    const bool across = (styleOf(h) & UDS_HORZ) != 0, on = !(styleOf(h) & WS_DISABLED);
    RECT first = all, second = all;
    if (across)
        first.right = second.left = (all.left + all.right) / 2;
    else
        first.bottom = second.top = (all.top + all.bottom) / 2;
    const HBRUSH ink = GetSysColorBrush(on ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
    for (int k = 0; k < 2; ++k) {
        RECT b = k ? second : first;
        FillRect(dc, &b, GetSysColorBrush(COLOR_BTNFACE));
        DrawEdge(dc, &b, EDGE_RAISED, BF_RECT);
        // A triangle of three rows: up or left on the first button, down or right on the second.
        const int cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2;
        for (int r = 0; r < 3; ++r) {
            const int half = k ? 2 - r : r; // narrow at the arrow's point
            const RECT line = across ? RECT{cx - 1 + r, cy - half, cx + r, cy + half + 1}
                                     : RECT{cx - half, cy - 1 + r, cx + half + 1, cy + r};
            FillRect(dc, &line, ink);
        }
    }
}

// A step up (or down), as a press of an arrow makes it: UDN_DELTAPOS may refuse it.
BOOL step(HWND h, UpDownState& s, bool up) {
    readBuddy(h, s);
    int delta = up ? 1 : -1;
    if (s.lo > s.hi)
        delta = -delta;
    NMUPDOWN n{{}, s.pos, delta};
    if (sendNotify(h, UDN_DELTAPOS, &n.hdr))
        return FALSE;
    int lo = std::min(s.lo, s.hi), hi = std::max(s.lo, s.hi);
    int v = s.pos + n.iDelta;
    if (v > hi || v < lo)
        v = (styleOf(h) & UDS_WRAP) ? (v > hi ? lo : hi) : std::clamp(v, lo, hi);
    s.pos = v;
    updateBuddy(h, s);
    if (HWND p = GetParent(h))
        SendMessageW(p, (styleOf(h) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, v),
                     (LPARAM)h);
    notifyChanged();
    return TRUE;
}

} // namespace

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
    case kRobotSelect:
        // The user presses the up arrow (wParam 1) or the down arrow (0).
        return step(h, *s, msg == kRobotClick || wp);
    case WM_PRINTCLIENT:
        paintArrows(h, (HDC)wp);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        // A click on the upper (right) arrow steps up, on the lower (left) one down.
        RECT all{};
        GetClientRect(h, &all);
        const bool up = (styleOf(h) & UDS_HORZ) ? GET_X_LPARAM(lp) >= (all.left + all.right) / 2
                                                : GET_Y_LPARAM(lp) < (all.top + all.bottom) / 2;
        if (IsWindowEnabled(h))
            step(h, *s, up);
        return 0;
    }
    }
    return DefWindowProcW(h, msg, wp, lp);
}

} // namespace vkr::user::commctrl
