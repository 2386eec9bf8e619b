// The tool bar: its buttons, their states and the image list they draw from.
#include "commctrl_internal.h"
#include "internal.h"

#include <algorithm>

namespace vkr::user::commctrl {
namespace {

// Keeps the buttons and their texts in two vectors that share one index, and paints, hit-tests and
// clicks them. Painting and hit testing both take their places from buttonRect, so a button is hit
// where it is drawn. The mouse path starts with a press that records the index and captures the
// pointer, then moves that set or clear the pressed look, then a release that may end in
// pressButton. That function updates the check state and sends WM_COMMAND to the parent;
// kRobotClick reaches it directly.
struct ToolbarState : ControlState {
    std::vector<TBBUTTON> buttons;
    std::vector<std::u16string> texts;
    HIMAGELIST images = nullptr;
    // In pixels. TB_SETBUTTONSIZE and TB_SETBITMAPSIZE replace them if both halves of lParam are
    // nonzero.
    SIZE button{23, 22}, image{16, 15};
    // An index, -1 for none. Buttons can be deleted during the hold, so the handlers compare it
    // with the vector's size before using it.
    int pressed = -1; // the button the pointer went down on, while it is held
};

// Turns a command id into an index by a linear search. With duplicate ids the first button wins;
// -1 means there is none.
int tbIndex(ToolbarState& s, int id) {
    for (int i = 0; i < (int)s.buttons.size(); ++i)
        if (s.buttons[i].idCommand == id)
            return i;
    return -1;
}

// Where each button lies: in a row from the bar's border, a separator a narrow gap, hidden ones left out
// (as the frame's dock lays out the bar's width).
constexpr int kBorder = 2, kSeparator = 8;
// Adds up the widths of the visible buttons before the wanted one. At the default size a button, a
// separator and a button start at x 2, 25 and 33, and the last one covers 33..56 by 2..24. A
// hidden button or an index out of range yields an empty rectangle.
RECT buttonRect(const ToolbarState& s, int index) {
    int x = kBorder;
    for (int i = 0; i < (int)s.buttons.size(); ++i) {
        const TBBUTTON& b = s.buttons[i];
        if (b.fsState & TBSTATE_HIDDEN)
            continue;
        const int w = (b.fsStyle & BTNS_SEP) ? kSeparator : s.button.cx;
        if (i == index)
            return RECT{x, kBorder, x + w, kBorder + s.button.cy};
        x += w;
    }
    return RECT{};
}

// Disabled buttons are returned too, so callers test TBSTATE_ENABLED themselves. PtInRect leaves
// out the right and bottom edges, so x 25 on the border of two default buttons belongs to the
// second.
int buttonAt(const ToolbarState& s, POINT at) {
    for (int i = 0; i < (int)s.buttons.size(); ++i) {
        const TBBUTTON& b = s.buttons[i];
        const RECT r = buttonRect(s, i);
        if (!(b.fsStyle & BTNS_SEP) && !(b.fsState & TBSTATE_HIDDEN) && PtInRect(&r, at))
            return i;
    }
    return -1;
}

// A click on the button: a check button changes (a group's others let go), the parent hears the command.
void pressButton(HWND h, ToolbarState& s, int i) {
    auto& b = s.buttons[i];
    if (b.fsStyle & BTNS_CHECK) {
        // BTNS_CHECKGROUP is made of several bits, so the whole mask is compared; a plain test
        // would accept a button with just one of them.
        if ((b.fsStyle & BTNS_GROUP) == BTNS_GROUP && (b.fsStyle & BTNS_CHECKGROUP) == BTNS_CHECKGROUP) {
            // A group is an unbroken run of check-group neighbours, walked both ways from the
            // button. With a group at 0..2, a separator at 3 and another group at 4..5, a click on
            // 1 clears 0 and 2 and leaves 4 and 5 alone.
            for (int k = i - 1; k >= 0 && (s.buttons[k].fsStyle & BTNS_CHECKGROUP) == BTNS_CHECKGROUP; --k)
                s.buttons[k].fsState &= ~TBSTATE_CHECKED;
            for (int k = i + 1;
                 k < (int)s.buttons.size() && (s.buttons[k].fsStyle & BTNS_CHECKGROUP) == BTNS_CHECKGROUP;
                 ++k)
                s.buttons[k].fsState &= ~TBSTATE_CHECKED;
            // Set rather than toggled, so a second click cannot leave the group with nothing
            // checked. A check button outside a group toggles instead.
            b.fsState |= TBSTATE_CHECKED;
        } else
            b.fsState ^= TBSTATE_CHECKED;
    }
    notifyChanged();
    // The id is copied out before the send because the parent's handler may add or delete buttons,
    // which would invalidate the reference b. The check state is already updated, so a handler
    // that asks for it gets the new value.
    const int id = b.idCommand;
    if (HWND p = GetParent(h))
        SendMessageW(p, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)h);
}

// The bar as it shows: its face, and each button with its picture or its text, sunk while pressed or
// checked, its picture and text grey while it is disabled.
void paintBar(HWND h, ToolbarState& s, HDC dc) {
    RECT all{};
    GetClientRect(h, &all);
    FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
    for (int i = 0; i < (int)s.buttons.size(); ++i) {
        const TBBUTTON& b = s.buttons[i];
        if (b.fsState & TBSTATE_HIDDEN)
            continue;
        RECT r = buttonRect(s, i);
        if (b.fsStyle & BTNS_SEP) {
            // A two-pixel strip down the middle of the gap: a separator at 25..33 gives 28..30.
            // Just its left edge is drawn, as a vertical groove.
            RECT line{(r.left + r.right) / 2 - 1, r.top + 2, (r.left + r.right) / 2 + 1, r.bottom - 2};
            DrawEdge(dc, &line, EDGE_ETCHED, BF_LEFT);
            continue;
        }
        const bool on = (b.fsState & TBSTATE_ENABLED) != 0;
        // Tested before the flat style, so a flat bar still shows pressed and checked buttons as
        // sunken; TBSTYLE_FLAT takes away the raised edge alone.
        if (b.fsState & (TBSTATE_PRESSED | TBSTATE_CHECKED))
            DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
        else if (!(GetWindowLongPtrW(h, GWL_STYLE) & TBSTYLE_FLAT))
            DrawEdge(dc, &r, EDGE_RAISED, BF_RECT);
        const std::u16string& text = s.texts[i];
        // Text takes precedence: a button that has both shows no picture.
        if (!text.empty()) {
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, GetSysColor(on ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
            DrawTextW(dc, text.c_str(), (int)text.size(), &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        } else if (s.images && b.iBitmap >= 0) {
            // Centres the picture: in a button at 2..25 by 2..24, a 16 by 15 picture lands at x 5,
            // y 5.
            const int x = (r.left + r.right - s.image.cx) / 2, y = (r.top + r.bottom - s.image.cy) / 2;
            // Drawn before the disabled pattern, which is laid over it. Odd rows of that pattern
            // start one pixel further in, which makes a checkerboard.
            ImageList_Draw(s.images, b.iBitmap, dc, x, y, ILD_NORMAL);
            // Disabled: every other pixel of the picture in the face's colour.
            if (!on)
                for (int row = 0; row < s.image.cy; ++row)
                    for (int col = (row & 1); col < s.image.cx; col += 2)
                        SetPixel(dc, x + col, y + row, GetSysColor(COLOR_BTNFACE));
        }
    }
}

} // namespace

LRESULT CALLBACK toolbarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = controlState<ToolbarState>(h);
    // Changes one state bit and keeps the rest. An unknown id gives FALSE; a known one notifies
    // even when the bit already had that value.
    auto setBit = [&](int id, BYTE bit, bool on) -> LRESULT {
        int i = tbIndex(*s, id);
        if (i < 0)
            return FALSE;
        s->buttons[i].fsState = on ? (s->buttons[i].fsState | bit) : (s->buttons[i].fsState & ~bit);
        notifyChanged();
        return TRUE;
    };
    // Answers -1 for an unknown id, so the caller can tell it from a clear bit, which is 0.
    auto getBit = [&](int id, BYTE bit) -> LRESULT {
        int i = tbIndex(*s, id);
        return i < 0 ? -1 : (s->buttons[i].fsState & bit) != 0;
    };
    switch (msg) {
    case TB_SETBUTTONSIZE:
        if (LOWORD(lp) && HIWORD(lp))
            s->button = SIZE{LOWORD(lp), HIWORD(lp)};
        return TRUE;
    case TB_SETBITMAPSIZE:
        if (LOWORD(lp) && HIWORD(lp))
            s->image = SIZE{LOWORD(lp), HIWORD(lp)};
        return TRUE;
    case TB_BUTTONSTRUCTSIZE:
    case TB_AUTOSIZE:
    case TB_SETEXTENDEDSTYLE:
        return 0;
    case TB_ADDBITMAP:
        return 0;
    case TB_SETIMAGELIST:
        return replace(s->images, (HIMAGELIST)lp);
    case TB_ADDBUTTONSW:
    case TB_INSERTBUTTONW: {
        // TB_ADDBUTTONSW appends wParam buttons from the array in lParam; TB_INSERTBUTTONW reads
        // one, with its index clamped so that 9 in a bar of three appends.
        UINT count = msg == TB_ADDBUTTONSW ? (UINT)wp : 1;
        auto* b = (LPCTBBUTTON)lp;
        if (!b)
            return FALSE;
        int at =
            msg == TB_ADDBUTTONSW ? (int)s->buttons.size() : std::clamp((int)wp, 0, (int)s->buttons.size());
        for (UINT i = 0; i < count; ++i) {
            // Button and text go in at the same index to keep the vectors aligned; adding i keeps
            // the order of the caller's array.
            s->buttons.insert(s->buttons.begin() + at + i, b[i]);
            // iString is either a string pointer or a small number or -1. Just the pointer can be
            // read as text, so the others store an empty string.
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
        // Must go together with the button, or the later texts would belong to the wrong buttons.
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
        // Replaces the whole state byte, where TB_ENABLEBUTTON and its like change one bit.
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
        pressButton(h, *s, i);
        return TRUE;
    }
    case WM_PRINTCLIENT:
        paintBar(h, *s, (HDC)wp);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        // The pointer's button down on an enabled button presses it; released over it, the button is clicked.
        const int i = buttonAt(*s, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
        // A press on a disabled button, a separator or bare space captures nothing and is dropped.
        if (i >= 0 && (s->buttons[i].fsState & TBSTATE_ENABLED)) {
            s->pressed = i;
            s->buttons[i].fsState |= TBSTATE_PRESSED;
            // With the capture, moves and the release arrive here even when the pointer has left
            // the bar.
            SetCapture(h);
            notifyChanged();
        }
        return 0;
    }
    case WM_MOUSEMOVE:
        if (s->pressed >= 0 && s->pressed < (int)s->buttons.size()) {
            const bool over = buttonAt(*s, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}) == s->pressed;
            BYTE& state = s->buttons[s->pressed].fsState;
            // Acts just when the pointer crosses the button's edge, so moves within it cause no
            // notifications.
            if (over != ((state & TBSTATE_PRESSED) != 0)) {
                state = over ? (state | TBSTATE_PRESSED) : (state & ~TBSTATE_PRESSED);
                notifyChanged();
            }
        }
        return 0;
    case WM_LBUTTONUP: {
        // Taken and cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; that
        // handler then finds nothing pressed and does not cancel this click.
        const int i = s->pressed;
        s->pressed = -1;
        if (GetCapture() == h)
            ReleaseCapture();
        if (i < 0 || i >= (int)s->buttons.size())
            return 0;
        s->buttons[i].fsState &= ~TBSTATE_PRESSED;
        notifyChanged();
        // Letting go elsewhere abandons the click. The button must also still be enabled, since
        // its state can change during the hold.
        if (buttonAt(*s, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}) == i &&
            (s->buttons[i].fsState & TBSTATE_ENABLED))
            pressButton(h, *s, i);
        return 0;
    }
    case WM_CAPTURECHANGED:
        // Another window took the capture, so no release will come: the press is undone without a
        // command.
        if ((HWND)lp != h && s->pressed >= 0 && s->pressed < (int)s->buttons.size()) {
            s->buttons[s->pressed].fsState &= ~TBSTATE_PRESSED;
            s->pressed = -1;
            notifyChanged();
        }
        return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

} // namespace vkr::user::commctrl
