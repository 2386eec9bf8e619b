// The tool bar: its buttons, their states and the image list they draw from.
#include "commctrl_internal.h"
#include "internal.h"

#include <algorithm>

namespace vkr::user::commctrl {
namespace {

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

} // namespace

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

} // namespace vkr::user::commctrl
