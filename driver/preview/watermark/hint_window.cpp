/*
 * Shows the hints for a dialog's controls in a window drawn here. The constructor registers the
 * dialog's child controls with a tooltip control, and the dialog passes the resulting
 * notifications to OnHintNotify. When the tooltip is about to show, ShowHint loads the text, has
 * MeasureHint size it, puts the hint window up and hides the tooltip. MeasureHint leaves the text
 * rectangle and DrawText format in the object, and paint uses them later. The shown_ flag is
 * shared by the routes that take the hint away: the mouse moving over it, the pointer leaving the
 * control, and the dialog losing activation.
 */
#include "hint_window.h"

#include "watermark_hints.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#ifndef WM_CTLCOLOR
#define WM_CTLCOLOR 0x0019
#endif

namespace watermark {

namespace {

constexpr int kHintTemplate = 16150;
constexpr int kIconBitmap = 16151;
constexpr int kTextUnits = 256;

// The block of the hint window (its user data).
struct HintState {
    // Stays null when WM_INITDIALOG came without a HintWindow, so painting and mouse handling test
    // it first.
    HintWindow* owner;
    int32_t zero;
    HWND window;
    HBRUSH background;
};

// Falls back to the primary screen's size when the desktop window gives an empty rectangle, so
// that ShowHint has edges to compare with.
RECT desktopRect() {
    RECT r{};
    GetWindowRect(GetDesktopWindow(), &r);
    if (r.right <= r.left || r.bottom <= r.top)
        r = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return r;
}

INT_PTR CALLBACK HintWindowProc(HWND w, UINT m, WPARAM, LPARAM lp) {
    auto* state = reinterpret_cast<HintState*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    switch (m) {
    case WM_INITDIALOG: {
        auto* s = new HintState{};
        SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
        if (lp != 0) {
            s->owner = reinterpret_cast<HintWindow*>(lp);
            s->window = w;
            s->background = CreateSolidBrush(GetSysColor(COLOR_INFOBK));
        }
        return TRUE;
    }
    case WM_CTLCOLOR:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
        // A dialog procedure returns the brush for a control colour message directly. The state
        // keeps ownership of the brush until WM_DESTROY.
        return reinterpret_cast<INT_PTR>(state != nullptr ? state->background : nullptr);
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        RECT client{};
        GetClientRect(w, &client);
        if (state != nullptr && state->owner != nullptr)
            state->owner->paint(dc, {client.right, client.bottom});
        EndPaint(w, &ps);
        return TRUE;
    }
    case WM_MOUSEMOVE:
        if (state != nullptr && state->owner != nullptr && state->owner->shown())
            state->owner->HideWhenInactive(WA_INACTIVE);
        return 0;
    case WM_DESTROY:
        if (state != nullptr) {
            if (state->background != nullptr)
                DeleteObject(state->background);
            delete state;
        }
        // Cleared after the block is freed, because later messages such as WM_NCDESTROY still
        // reach this procedure and would read the old pointer.
        SetWindowLongPtrW(w, GWLP_USERDATA, 0);
        return 0;
    default:
        return 0;
    }
}

} // namespace

HintWindow::HintWindow(HWND owner, int dialogTemplate, HINSTANCE module, int enable)
    : tooltipModule_(module), resourceModule_(module), owner_(owner), text_(new WCHAR[kTextUnits]()),
      dialogTemplate_(dialogTemplate), enable_(enable) {
    tooltip_ = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, owner, nullptr, tooltipModule_, nullptr);
    tools(true);
    // The hint window receives this object as its init parameter and keeps the pointer, so the
    // object has to outlive the window.
    hint_ = CreateDialogParamW(resourceModule_, MAKEINTRESOURCEW(kHintTemplate), owner, HintWindowProc,
                               reinterpret_cast<LPARAM>(this));
}

HintWindow::~HintWindow() {
    DestroyHint();
}

// Adds the owner's child windows as tools, or removes them. adding_ carries the direction into the
// callback, whose single parameter is already taken by the object. Static controls and the hint
// window itself get no tool.
void HintWindow::tools(bool add) {
    if (tooltip_ == nullptr || owner_ == nullptr)
        return;
    adding_ = add ? 1 : 0;
    EnumChildWindows(
        owner_,
        [](HWND child, LPARAM lp) -> BOOL {
            auto* self = reinterpret_cast<HintWindow*>(lp);
            if (IsStaticControl(child) || child == self->hintWindow())
                return TRUE;
            TOOLINFOA tool{};
            tool.cbSize = sizeof tool;
            tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
            tool.hwnd = self->owner_;
            tool.uId = reinterpret_cast<UINT_PTR>(child);
            // With a text callback the tooltip stores no text and asks the owner window by
            // notification, which OnHintNotify answers.
            tool.lpszText = reinterpret_cast<LPSTR>(LPSTR_TEXTCALLBACKW);
            SendMessageW(self->tooltip(), self->adding_ ? TTM_ADDTOOLA : TTM_DELTOOLA, 0,
                         reinterpret_cast<LPARAM>(&tool));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(this));
}

// Hides the tooltip and shrinks it to one pixel; its position is kept.
void HintWindow::hideTooltip() {
    if (tooltip_ != nullptr)
        SetWindowPos(tooltip_, nullptr, 0, 0, 1, 1, SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE);
}

void HintWindow::hide() {
    if (!shown_)
        return;
    if (hint_ != nullptr)
        ShowWindow(hint_, SW_HIDE);
    shown_ = 0;
}

void HintWindow::OnHintNotify(NMHDR* header) {
    if (header == nullptr)
        return;
    hintsOn_ = enable_;
    // The tools are identified by window handle (TTF_IDISHWND), so idFrom is the control's HWND.
    const UINT s = HintStringOf(owner_, dialogTemplate_, reinterpret_cast<HWND>(header->idFrom));
    switch (header->code) {
    case TTN_NEEDTEXTW: {
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(header);
        // A string number together with hinst lets the tooltip load the text itself. With hints
        // off it gets an empty text, and a tooltip without text is not shown.
        if (hintsOn_) {
            info->lpszText = MAKEINTRESOURCEW(s);
            info->hinst = resourceModule_;
        } else {
            info->szText[0] = 0;
            info->lpszText = info->szText;
            info->hinst = nullptr;
        }
        hideTooltip();
        break;
    }
    case TTN_SHOW:
        if (hintsOn_)
            ShowHint(s, header);
        break;
    case PSN_KILLACTIVE:
        hide();
        break;
    default:
        break;
    }
}

void HintWindow::ShowHint(UINT string, NMHDR* header) {
    if (shown_) {
        hideTooltip();
        return;
    }
    shown_ = 1;
    shownControl_ = GetDlgCtrlID(reinterpret_cast<HWND>(header->idFrom));
    WCHAR buffer[260] = {};
    LoadStringW(resourceModule_, string, buffer, 260);
    std::memset(text_, 0, kTextUnits * sizeof(WCHAR));
    // Copies at most 255 units, so the last zeroed unit remains as the terminator.
    for (int i = 0; i < kTextUnits - 1 && buffer[i] != 0; ++i)
        text_[i] = buffer[i];
    SIZE size{};
    if (!MeasureHint(&size)) {
        hideTooltip();
        return;
    }
    POINT p{};
    GetCursorPos(&p);
    RECT tip{};
    GetWindowRect(tooltip_, &tip);
    const RECT desktop = desktopRect();
    // Keeps the hint on the desktop. With the pointer at 1900, a width of 200 and a right edge of
    // 1920, x becomes 1720. At the bottom the hint moves above the pointer: 1060 with a height of
    // 40 against 1080 gives 1015.
    const int x = p.x + size.cx > desktop.right ? desktop.right - size.cx : p.x;
    const int y = p.y + size.cy > desktop.bottom ? p.y - size.cy - 5 : tip.top + 1;
    // Without SWP_NOZORDER the null handle means HWND_TOP, so the hint comes to the front while
    // the focus stays where it was.
    SetWindowPos(hint_, nullptr, x, y, size.cx, size.cy, SWP_SHOWWINDOW | SWP_NOACTIVATE);
    RedrawWindow(hint_, nullptr, nullptr, RDW_UPDATENOW);
    hideTooltip();
}

// The point size is a string resource read up to its first non-digit, and one point is added: "8"
// at 96 dpi gives a height of -12. The caller deletes the font.
HFONT HintWindow::hintFont(HDC dc, int weight) const {
    WCHAR number[16] = {};
    LoadStringW(resourceModule_, 16152, number, 16);
    int size = 0;
    for (const WCHAR* c = number; *c >= u'0' && *c <= u'9'; ++c)
        size = size * 10 + (*c - u'0');
    LOGFONTW f{};
    f.lfHeight = -MulDiv(size + 1, GetDeviceCaps(dc, LOGPIXELSY), 72);
    f.lfWeight = weight;
    f.lfCharSet = DEFAULT_CHARSET;
    f.lfOutPrecision = OUT_DEFAULT_PRECIS;
    LoadStringW(resourceModule_, 16153, f.lfFaceName, 32);
    f.lfFaceName[31] = 0;
    return CreateFontIndirectW(&f);
}

// Refuses an empty text or a missing window. On success it also sets format_ and textRect_, which
// paint depends on.
bool HintWindow::MeasureHint(SIZE* size) {
    const size_t length = text_ != nullptr ? std::char_traits<char16_t>::length(text_) : 0;
    if (hint_ == nullptr || length < 1 || length > 255)
        return false;
    HDC dc = GetDC(hint_);
    HFONT font = hintFont(dc, FW_NORMAL);
    HGDIOBJ old = SelectObject(dc, font);
    SetTextAlign(dc, TA_LEFT);
    RECT r{};
    if (std::find(text_, text_ + length, u'\n') != text_ + length) {
        // Each line alone: the widest one is the width the text wraps in.
        LONG widest = 0;
        for (const WCHAR* line = text_; *line != 0;) {
            const WCHAR* end = line;
            while (*end != 0 && *end != u'\n')
                ++end;
            RECT lr{};
            DrawTextW(dc, line, int(end - line), &lr, DT_CALCRECT | DT_SINGLELINE);
            widest = std::max(widest, lr.right - lr.left);
            line = *end != 0 ? end + 1 : end;
        }
        format_ = DT_WORDBREAK;
        r.right = widest;
    } else {
        format_ = DT_SINGLELINE;
    }
    DrawTextW(dc, text_, -1, &r, format_ | DT_CALCRECT);
    const int th = r.bottom - r.top, tw = r.right - r.left;
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(hint_, dc);

    int bw = 0, bh = 0;
    if (HBITMAP icon = LoadBitmapW(resourceModule_, MAKEINTRESOURCEW(kIconBitmap))) {
        BITMAP b{};
        GetObjectW(icon, sizeof b, &b);
        bw = b.bmWidth;
        bh = b.bmHeight;
        DeleteObject(icon);
    }
    // For one line of text 100 by 13 and a 24 by 24 bitmap, the window is 144 wide and max(28, 29)
    // = 29 high, and the text runs from x 34 to 134, leaving 10 free on the right.
    size->cx = tw + bw + 20;
    size->cy = std::max(th + 15, format_ == DT_WORDBREAK ? bh + 10 : bh + 5);
    textRect_.left = bw + 10;
    textRect_.right = textRect_.left + tw;
    textRect_.top = format_ == DT_WORDBREAK ? (size->cy - th) / 2 : (size->cy - tm.tmHeight) / 2;
    textRect_.bottom = textRect_.top + th;
    return true;
}

void HintWindow::paint(HDC target, SIZE client) {
    if (client.cx <= 2 || client.cy <= 2)
        return;
    // Everything is drawn into a memory bitmap and copied once, which avoids flicker.
    HDC memory = CreateCompatibleDC(target);
    HBITMAP surface = CreateCompatibleBitmap(target, client.cx, client.cy);
    HGDIOBJ oldSurface = SelectObject(memory, surface);
    RECT all{0, 0, client.cx, client.cy};
    FillRect(memory, &all, GetSysColorBrush(COLOR_INFOBK));
    SetBkMode(memory, TRANSPARENT);
    SetTextColor(memory, GetSysColor(COLOR_INFOTEXT));

    // The icon on a square of its own, then scaled to 24 x 24.
    const int side = GetSystemMetrics(SM_CXICON) + 2;
    HDC iconDc = CreateCompatibleDC(target);
    HBITMAP iconBitmap = CreateCompatibleBitmap(target, side, side);
    HGDIOBJ oldIcon = SelectObject(iconDc, iconBitmap);
    RECT square{0, 0, side, side};
    FillRect(iconDc, &square, GetSysColorBrush(COLOR_INFOBK));
    DrawIcon(iconDc, 0, 2, LoadIconW(nullptr, IDI_INFORMATION));
    SetStretchBltMode(memory, HALFTONE);
    StretchBlt(memory, 5, iconTop(), 24, 24, iconDc, 0, 0, side, side, SRCCOPY);
    SelectObject(iconDc, oldIcon);
    DeleteObject(iconBitmap);
    DeleteDC(iconDc);

    HFONT font = hintFont(memory, FW_NORMAL);
    HGDIOBJ oldFont = SelectObject(memory, font);
    RECT r = textRect_;
    DrawTextW(memory, text_, -1, &r, format_);
    SelectObject(memory, oldFont);
    DeleteObject(font);

    // The outermost pixel on each side is left out of the copy.
    BitBlt(target, 1, 1, client.cx - 2, client.cy - 2, memory, 1, 1, SRCCOPY);
    SelectObject(memory, oldSurface);
    DeleteObject(surface);
    DeleteDC(memory);
}

void HintWindow::HideWhenInactive(WPARAM activate) {
    if (LOWORD(activate) == WA_INACTIVE)
        hide();
}

void HintWindow::HideWhenOutside(POINT screen) {
    if (!shown_)
        return;
    RECT r{};
    HWND control = GetDlgItem(owner_, shownControl_);
    if (control == nullptr || !GetWindowRect(control, &r) || !PtInRect(&r, screen))
        hide();
}

// Can run twice, as it does when the dialog calls it and the destructor follows: each pointer is
// null after the first pass. The tools are removed before the tooltip that holds them is
// destroyed.
void HintWindow::DestroyHint() {
    delete[] text_;
    text_ = nullptr;
    if (hint_ != nullptr)
        DestroyWindow(hint_);
    hint_ = nullptr;
    shown_ = 0;
    tools(false);
    if (tooltip_ != nullptr)
        DestroyWindow(tooltip_);
    tooltip_ = nullptr;
}

} // namespace watermark
