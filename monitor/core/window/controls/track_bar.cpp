#include "track_bar.h"

#include "ink_meter.h"

#include <algorithm>

namespace {

struct SizeVariant {
    int narrowing, topOffset, bottomOffset, channelEnd, rightMargin, leftMargin;
};
constexpr SizeVariant kTall{0, 0, 0, 14, 10, 12}; // client height above 22
constexpr SizeVariant kSmall{2, 3, 4, 8, 6, 7};

constexpr int kClassicNotification = 0;

// The first period of a remainder r over range positions: range / r, raised until range / period <= r.
int periodFor(int range, int r) {
    int period = std::max(1, range / r);
    while (range / period > r)
        ++period;
    return period;
}

int extra(const TrackBarData& d, int n) {
    int e = 0;
    for (int period : d.periods)
        if (period > 0)
            e += n / period;
    return e;
}

void invalidateUnder(HWND window, const RECT* part) {
    HWND parent = GetParent(window);
    RECT r{};
    if (part)
        r = *part;
    else
        GetClientRect(window, &r);
    RECT inParent = r;
    MapWindowPoints(window, parent, reinterpret_cast<POINT*>(&inParent), 2);
    InvalidateRect(parent, &inParent, TRUE);
    // Children keep surfaces of their own here: the control is invalidated with its parent's area.
    InvalidateRect(window, &r, FALSE);
}

void notify(HWND window, const TrackBarData& d) {
    const int value = d.offset + d.position;
    HWND parent = GetParent(window);
    if (d.notificationStyle == kClassicNotification)
        SendMessageA(parent, WM_HSCROLL, 0,
                     MAKELPARAM(LOWORD(value), LOWORD(reinterpret_cast<UINT_PTR>(window))));
    else
        SendMessageA(parent, WM_HSCROLL, MAKEWPARAM(LOWORD(value), 8), reinterpret_cast<LPARAM>(window));
}

void moveTo(HWND window, TrackBarData& d, int position, bool withNotification) {
    const int oldX = d.thumbX;
    d.previousPosition = d.position;
    d.position = position;
    d.thumbX = TrackBarX(d, position);
    if (d.position == d.previousPosition)
        return;
    RECT area{std::min(oldX, d.thumbX) - d.channelEnd / 2 - 1, d.centreY + d.topOffset - 9,
              std::max(oldX, d.thumbX) + d.channelEnd / 2 + 1, d.centreY - d.bottomOffset + 13};
    invalidateUnder(window, &area);
    UpdateWindow(window);
    if (withNotification)
        notify(window, d);
}

void stopRepeat(HWND window, TrackBarData& d) {
    KillTimer(window, kTrackBarRepeatTimer);
    d.keyState = 0;
    d.keyInProgress = 0;
}

void releaseDrag(TrackBarData& d) {
    if (d.dragging)
        ReleaseCapture();
    d.dragging = 0;
}

bool towardMaximum(int key) {
    return key == VK_RIGHT || key == VK_DOWN;
}

void step(HWND window, TrackBarData& d, bool up) {
    if (up ? d.position < d.maximum : d.position > d.minimum)
        moveTo(window, d, d.position + (up ? 1 : -1), true);
}

void page(HWND window, TrackBarData& d, bool up) {
    if (up ? d.position >= d.maximum : d.position <= d.minimum)
        return;
    int target = d.dragging ? TrackBarNearest(d, d.thumbX + (up ? 1 : -1))
                            : std::clamp(d.position + (up ? d.pageSize : -d.pageSize), d.minimum, d.maximum);
    moveTo(window, d, target, true);
}

void onKeyDown(HWND window, TrackBarData& d, int key, LPARAM flags) {
    switch (key) {
    case VK_PRIOR:
        page(window, d, false);
        return;
    case VK_NEXT:
        page(window, d, true);
        return;
    case VK_END:
    case VK_HOME: {
        const bool up = key == VK_END;
        if (up ? d.position >= d.maximum : d.position <= d.minimum)
            return;
        moveTo(window, d,
               d.dragging ? TrackBarNearest(d, d.thumbX + (up ? 1 : -1)) : (up ? d.maximum : d.minimum),
               true);
        return;
    }
    }
    // The arrows: one step, then auto-repeat while held.
    const bool repeat = (flags & (1 << 30)) != 0;
    d.keyInProgress = 1;
    switch (d.keyState) {
    case 0:
        if (!repeat) {
            step(window, d, towardMaximum(key));
            // The parent may have destroyed the control in its notice, and freed d with it.
            if (!IsWindow(window))
                return;
            d.keyState = 1, d.key = key;
        }
        break;
    case 1:
        if (repeat && key == d.key) {
            d.keyState = 2;
            SetTimer(window, kTrackBarRepeatTimer, 100, nullptr);
        }
        break;
    case 2:
        if (key != d.key)
            d.keyState = 3, d.secondKey = d.key, d.key = key;
        break;
    }
    if (d.keyState == 0)
        d.keyInProgress = 0;
}

void onKeyUp(HWND window, TrackBarData& d, int key) {
    switch (d.keyState) {
    case 1:
        d.keyState = 0;
        break;
    case 2:
        if (key == d.key) {
            KillTimer(window, kTrackBarRepeatTimer);
            d.keyState = 0;
        }
        break;
    case 3:
        // Letting go of the second arrow goes back to the first one still held.
        if (key == d.key)
            d.key = d.secondKey;
        d.keyState = 2;
        break;
    }
    if (d.keyState == 0)
        d.keyInProgress = 0;
}

void onButtonDown(HWND window, TrackBarData& d, int x, int y) {
    const bool inThumb = x >= d.thumbX + d.narrowing - 5 && x <= d.thumbX - d.narrowing + 5 &&
                         y >= d.centreY + d.topOffset - 8 && y <= d.centreY - d.bottomOffset + 12;
    if (inThumb) {
        SetCapture(window);
        d.dragging = 1;
        RECT thumb{d.thumbX - 6, d.centreY + d.topOffset - 9, d.thumbX + 7, d.centreY - d.bottomOffset + 13};
        invalidateUnder(window, &thumb);
    } else if (x != d.thumbX) {
        const bool up = x > d.thumbX;
        if (up ? d.position < d.maximum : d.position > d.minimum)
            moveTo(window, d,
                   d.dragging
                       ? TrackBarNearest(d, x)
                       : std::clamp(d.position + (up ? d.pageSize : -d.pageSize), d.minimum, d.maximum),
                   true);
    }
    if (GetFocus() != window)
        SetFocus(window);
}

LRESULT runCommand(HWND window, TrackBarData& d, int command, LPARAM argument) {
    const int value = int(argument);
    switch (command) {
    case 0:
    case 8: {
        int low = command == 0 ? LOWORD(argument) : d.offset;
        int high = command == 0 ? HIWORD(argument) : value;
        if (low == high)
            low = 0, high = 1;
        d.offset = low, d.maximum = high - low, d.minimum = 0;
        LayoutTrackBar(d);
        d.thumbX = TrackBarX(d, d.position);
        invalidateUnder(window, nullptr);
        return 0;
    }
    case 1:
        d.pageSize = value;
        return 0;
    case 2: {
        const bool inside = value >= d.offset + d.minimum && value <= d.offset + d.maximum;
        moveTo(window, d, inside ? value - d.offset : d.minimum, false);
        invalidateUnder(window, nullptr);
        return 0;
    }
    case 3:
        return d.offset + d.position;
    case 4:
        d.ticksOn = value;
        invalidateUnder(window, nullptr);
        return 0;
    case 5: {
        const bool inside = value >= d.offset + d.minimum && value <= d.offset + d.maximum;
        d.mark = inside ? value - d.offset : -1;
        invalidateUnder(window, nullptr);
        return inside ? 1 : 0;
    }
    case 6:
        d.tickFrequency = value;
        invalidateUnder(window, nullptr);
        return 0;
    case 7:
        if (value == 0 || value == 1)
            step(window, d, value == 1);
        return 0;
    case 9:
        return d.offset + d.maximum;
    case 11:
        d.notificationStyle = 1;
        return 0;
    }
    return 0;
}

void line(HDC dc, int x0, int y0, int x1, int y1, COLORREF colour) {
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
    SelectObject(dc, old);
    DeleteObject(pen);
}

void paint(HDC dc, const TrackBarData& d, bool focused) {
    const int W = d.client.right - d.client.left, H = d.client.bottom - d.client.top;
    RECT all{0, 0, W, H};
    HBRUSH back = CreateSolidBrush(kMeterTransparent);
    FillRect(dc, &all, back);
    DeleteObject(back);
    const int y = d.centreY;
    const int left = d.client.left + d.channelEnd / 2, right = d.client.right - d.channelEnd / 2 - d.unspread;
    RECT inside{left, y - 1, right, y + 3};
    FillRect(dc, &inside, GetSysColorBrush(COLOR_BTNFACE));
    line(dc, left, y - 1, right, y - 1, GetSysColor(COLOR_BTNSHADOW));
    line(dc, left, y - 1, left, y + 3, GetSysColor(COLOR_BTNSHADOW));
    line(dc, left, y + 2, right, y + 2, GetSysColor(COLOR_BTNHIGHLIGHT));
    line(dc, right - 1, y - 1, right - 1, y + 3, GetSysColor(COLOR_BTNHIGHLIGHT));
    line(dc, left + 1, y, right - 1, y, GetSysColor(COLOR_WINDOWTEXT));
    const COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
    const int tickTop = y - d.bottomOffset + 14;
    if (d.ticksOn && d.tickFrequency > 0)
        for (int n = d.minimum; n < d.maximum; ++n)
            if (n % d.tickFrequency == 0)
                line(dc, TrackBarX(d, n), tickTop, TrackBarX(d, n), tickTop + 4, text);
    if (d.ticksOn) {
        for (int n : {d.minimum, d.maximum})
            line(dc, TrackBarX(d, n), tickTop, TrackBarX(d, n), tickTop + 5, text);
        if (d.mark > 0)
            line(dc, TrackBarX(d, d.mark), tickTop, TrackBarX(d, d.mark), tickTop + 5, text);
    }
    // The thumb: a pointer with its tip down.
    const int x = d.thumbX, w = 5 - d.narrowing;
    const int top = y + d.topOffset - 8, bottom = y - d.bottomOffset + 12;
    POINT outline[5] = {{x - w, top}, {x + w, top}, {x + w, bottom - w}, {x, bottom}, {x - w, bottom - w}};
    HRGN region = CreatePolygonRgn(outline, 5, ALTERNATE);
    if (d.enabled && !d.dragging) {
        FillRgn(dc, region, GetSysColorBrush(COLOR_BTNFACE));
    } else {
        FillRgn(dc, region, GetSysColorBrush(COLOR_BTNFACE));
        for (int py = top; py <= bottom; ++py)
            for (int px = x - w; px <= x + w; ++px)
                if ((px + py) % 2 == 0 && PtInRegion(region, px, py))
                    SetPixel(dc, px, py, GetSysColor(COLOR_BTNHIGHLIGHT));
    }
    DeleteObject(region);
    line(dc, x - w, top, x + w, top, GetSysColor(COLOR_BTNHIGHLIGHT));
    line(dc, x - w, top, x - w, bottom - w, GetSysColor(COLOR_BTNHIGHLIGHT));
    line(dc, x - w, bottom - w, x, bottom, GetSysColor(COLOR_BTNHIGHLIGHT));
    line(dc, x + w - 1, top + 1, x + w - 1, bottom - w, GetSysColor(COLOR_BTNSHADOW));
    line(dc, x + w, top, x + w, bottom - w, text);
    line(dc, x + w, bottom - w, x, bottom, text);
    if (focused) {
        RECT r{0, 0, W, H};
        DrawFocusRect(dc, &r);
    }
}

LRESULT CALLBACK filterHook(int code, WPARAM wParam, LPARAM lParam) {
    auto message = reinterpret_cast<MSG*>(lParam);
    if (code >= 0 && message && message->message == WM_KEYDOWN && message->wParam >= VK_LEFT &&
        message->wParam <= VK_DOWN && TrackBarOf(message->hwnd)) {
        SendMessageW(message->hwnd, WM_KEYDOWN, message->wParam, message->lParam);
        if (message->wParam == VK_LEFT || message->wParam == VK_UP)
            return CallNextHookEx(nullptr, -1, wParam, lParam);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace

TrackBarData* TrackBarOf(HWND window) {
    WCHAR name[32] = {};
    if (!window || !GetClassNameW(window, name, 32) || lstrcmpiW(name, kTrackBarClass) != 0)
        return nullptr;
    return reinterpret_cast<TrackBarData*>(GetWindowLongPtrA(window, 0));
}

void LayoutTrackBar(TrackBarData& d) {
    const int L = d.client.left, R = d.client.right;
    const int range = std::max(1, d.maximum);
    // A control too narrow for a channel still gets one pixel of it.
    d.channelLength = std::max(1, R - d.rightMargin - d.channelEnd - L);
    const int C = d.channelLength;
    int r;
    if (C < range) {
        d.compressed = 1;
        int s = std::max(1, range / C);
        while (range / s > C)
            ++s;
        d.perStep = s;
        r = C - range / s;
    } else {
        d.compressed = 0;
        d.perStep = C / range;
        r = C % range;
    }
    for (int& period : d.periods)
        period = 0;
    for (int i = 0; i < 3 && r > 1; ++i) {
        d.periods[i] = periodFor(range, r);
        r -= range / d.periods[i];
    }
    d.unspread = std::max(0, r);
}

int TrackBarX(const TrackBarData& d, int n) {
    const int base = d.leftMargin + d.client.left + extra(d, n);
    if (!d.compressed)
        return n * d.perStep + base;
    const int s = std::max(1, d.perStep);
    return (n - n % s) / s + base;
}

int TrackBarNearest(const TrackBarData& d, int x) {
    if (x >= TrackBarX(d, d.maximum))
        return d.maximum;
    if (x < TrackBarX(d, d.minimum))
        return d.minimum;
    for (int i = d.minimum; i <= d.maximum; ++i) {
        const int xi = TrackBarX(d, i);
        if (xi >= x) {
            if (i > d.minimum && x - TrackBarX(d, i - 1) < xi - x)
                return i - 1;
            return i;
        }
    }
    return d.maximum;
}

void PaintTrackBar(HWND window, HDC target) {
    TrackBarData* d = TrackBarOf(window);
    if (!d)
        return;
    const int W = d->client.right - d->client.left, H = d->client.bottom - d->client.top;
    if (W <= 0 || H <= 0)
        return;
    HDC dc = CreateCompatibleDC(target);
    HBITMAP bitmap = CreateCompatibleBitmap(target, W, H);
    HGDIOBJ old = SelectObject(dc, bitmap);
    paint(dc, *d, d->focused != 0);
    CopyMeterPicture(window, target, dc, W, H, false);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

LRESULT CALLBACK TrackBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    TrackBarData* d = reinterpret_cast<TrackBarData*>(GetWindowLongPtrA(window, 0));
    switch (message) {
    case WM_CREATE: {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(TrackBarData));
        d = block ? static_cast<TrackBarData*>(GlobalLock(block)) : nullptr;
        if (!d)
            return -1;
        GetClientRect(window, &d->client);
        const SizeVariant& v = d->client.bottom - d->client.top > 22 ? kTall : kSmall;
        d->narrowing = v.narrowing, d->topOffset = v.topOffset, d->bottomOffset = v.bottomOffset;
        d->channelEnd = v.channelEnd, d->rightMargin = v.rightMargin, d->leftMargin = v.leftMargin;
        d->centreY = 10 - d->topOffset;
        d->maximum = 1, d->pageSize = 1, d->tickFrequency = 1, d->enabled = 1;
        LayoutTrackBar(*d);
        d->thumbX = TrackBarX(*d, 0);
        auto create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        d->hook = SetWindowsHookExW(WH_MSGFILTER, filterHook, create ? create->hInstance : nullptr,
                                    GetCurrentThreadId());
        SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(d));
        break;
    }
    case WM_DESTROY:
        if (d) {
            KillTimer(window, kTrackBarRepeatTimer);
            releaseDrag(*d);
            if (d->hook)
                UnhookWindowsHookEx(d->hook);
            SetWindowLongPtrA(window, 0, 0);
            HGLOBAL block = GlobalHandle(d);
            GlobalUnlock(block);
            GlobalFree(block);
        }
        return 0;
    }
    if (!d)
        return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
    case WM_SETFOCUS:
        if (!d->keyInProgress) {
            d->focused = 1;
            invalidateUnder(window, nullptr);
        } else {
            d->keyInProgress = 0;
        }
        return 0;
    case WM_KILLFOCUS:
        if (d->keyInProgress) {
            SetFocus(window);
            d->focused = 1;
        } else {
            stopRepeat(window, *d);
            releaseDrag(*d);
            d->focused = 0;
            invalidateUnder(window, nullptr);
        }
        return 0;
    case WM_ENABLE:
        d->enabled = int(wParam);
        invalidateUnder(window, nullptr);
        return 0;
    case WM_PAINT:
        PaintMeterWindow(window);
        return 0;
    case WM_KEYDOWN:
        if (wParam >= VK_PRIOR && wParam <= VK_DOWN)
            onKeyDown(window, *d, int(wParam), lParam);
        return 0;
    case WM_KEYUP:
        if (wParam >= VK_LEFT && wParam <= VK_DOWN)
            onKeyUp(window, *d, int(wParam));
        return 0;
    case WM_TIMER:
        if (wParam == kTrackBarRepeatTimer && d->keyState >= 2)
            step(window, *d, towardMaximum(d->key));
        return 0;
    case WM_MOUSEMOVE:
        if ((wParam & MK_LBUTTON) && d->dragging) {
            const int x = short(LOWORD(lParam));
            const bool up = x > d->thumbX;
            if (x != d->thumbX && (up ? d->position < d->maximum : d->position > d->minimum))
                moveTo(window, *d, TrackBarNearest(*d, x), true);
        }
        return 0;
    case WM_LBUTTONDOWN:
        onButtonDown(window, *d, short(LOWORD(lParam)), short(HIWORD(lParam)));
        return 0;
    case WM_LBUTTONUP:
        if (d->dragging) {
            releaseDrag(*d);
            invalidateUnder(window, nullptr);
        }
        return 0;
    case WM_USER:
        return runCommand(window, *d, int(wParam), lParam);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
