// Input state: the pointer in screen coordinates, the keys, the capture, hit testing, mouse-leave
// tracking, accelerators and help. The robot (robot_input.cpp) is the only source of input.
#include "input_state.h"
#include "internal.h"
#include "surface.h"

#include "vkr/log.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/gdi.h"
#include "vkr/win/resources.h"

#include <cstring>
#include <map>
#include <optional>

namespace vkr::user {

// Keeps the pointer, the keys, the capture and mouse-leave tracking in one InputState behind its
// lock, finds the window under a point and supplies default answers to input messages. Hit testing
// runs from routeTarget through walk, which sends WM_NCHITTEST to one window after another, from
// the top level inwards. When a queued input message is taken, inputTaken stores its key snapshot
// for the thread, and GetKeyState, and through it TranslateAcceleratorW, reads that rather than
// the live keys. The input lock is released before a message is sent, so window procedures may
// call back in.
InputState& input() {
    static InputState& s = *new InputState; // never destroyed, as the window state (window.cpp)
    return s;
}

namespace {

// GetKeyState answers from the snapshot of the message being handled, once one was taken.
thread_local std::optional<InputSnapshot> tMessageState;

struct AccelTable {
    std::vector<ACCEL> entries;
};
// Outlives the static destructors, as the window state does.
std::mutex& gAccelLock = *new std::mutex;
std::map<HACCEL, AccelTable>& gAccels = *new std::map<HACCEL, AccelTable>;
// Handles go up by 4 and are not reused, so a destroyed one does not come to name a newer table.
uintptr_t gNextAccel = 0x7A000;

std::u16string className(HWND h) {
    auto w = find(h);
    return w ? w->cls->name : std::u16string();
}

} // namespace

// Must run on the thread that takes the message, because the snapshot is thread-local. The first
// entry with the same message and window counts; without a match the earlier snapshot stays in
// force.
void inputTaken(Queue& q, const MSG& m) {
    // Besides keys and the mouse, the robot posts the shell's tray callbacks with the keys held.
    if (q.input.empty())
        return;
    for (auto it = q.input.begin(); it != q.input.end(); ++it)
        if (it->msg == m.message && it->hwnd == m.hwnd) {
            tMessageState = *it;
            q.input.erase(it);
            q.takenAtTick = q.idleTicks;
            return;
        }
}

void inputIdle(Queue& q) {
    // An input taken at tick 7 sets takenAtTick to 7; the next idle makes the tick 8 and notifies,
    // as 7 + 1 == 8, and the one at 9 does so only if input is still queued. The count must
    // therefore rise before the test.
    ++q.idleTicks;
    if (!q.input.empty() || q.takenAtTick + 1 == q.idleTicks)
        changed().notify_all();
}

// Drops each reference to the window, so that the capture, the tracking and `under` do not name a
// dead handle.
void inputWindowGone(HWND hwnd) {
    surfaceGone(hwnd);
    std::lock_guard g(input().lock);
    if (input().capture == hwnd)
        input().capture = nullptr;
    if (input().leaveTrack == hwnd)
        input().leaveTrack = nullptr;
    if (input().under == hwnd)
        input().under = nullptr;
}

void snapshotKeys(uint8_t out[256]) {
    std::lock_guard g(input().lock);
    std::memcpy(out, input().keys, 256);
}

// The hit test of one window: WM_NCHITTEST with the standard controls' answers.
int hitTest(HWND h, POINT screen) {
    // The casts keep the low 16 bits of each coordinate; GET_X_LPARAM extends the sign again, so
    // -5 travels as 0xFFFB and comes back as -5.
    return (int)(LRESULT)SendMessageW(h, WM_NCHITTEST, 0, MAKELPARAM((short)screen.x, (short)screen.y));
}

namespace {

struct Candidate {
    HWND h;
    DWORD style;
    RECT rect; // screen
};

// Collects the handles under the lock and asks for the rectangles after it; a window destroyed in
// between fails GetWindowRect and drops out.
std::vector<Candidate> candidates(HWND parent) {
    std::vector<HWND> list;
    {
        std::lock_guard g(lock());
        if (parent) {
            auto p = findLocked(parent);
            if (p)
                list = p->children;
        } else
            for (auto& w : allWindowsLocked())
                list.push_back(w->handle);
    }
    std::vector<Candidate> out;
    for (HWND h : list) {
        if (remote::isForeign(h))
            continue;
        Candidate c{h, (DWORD)GetWindowLongW(h, GWL_STYLE), {}};
        if (GetWindowRect(h, &c.rect))
            out.push_back(c);
    }
    return out;
}

bool contains(const RECT& r, POINT p) {
    // Right and bottom are outside: {0, 0, 10, 10} holds (9, 9) but not (10, 10), so two windows
    // side by side do not share a point.
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// The deepest window under the point, through the children of parent (top-level windows when null).
// `disabled` tells whether the walk met a disabled window: routing drops the input then, while
// WindowFromPoint answers the window above the disabled one.
HWND walk(HWND parent, POINT screen, int* code, bool* disabled) {
    // The first candidate that takes the point ends the search at this level, so the order of the
    // list decides between overlapping windows.
    for (auto& c : candidates(parent)) {
        if (!(c.style & WS_VISIBLE) || !contains(c.rect, screen))
            continue;
        if (c.style & WS_DISABLED) {
            *disabled = true;
            *code = HTERROR;
            return parent ? parent : c.h;
        }
        int ht = hitTest(c.h, screen);
        // The next sibling gets its chance; if none takes the point, the null result leaves it to
        // the parent.
        if (ht == HTTRANSPARENT)
            continue;
        if (ht == HTCLIENT) {
            bool innerDisabled = false;
            int innerCode = 0;
            // Null from inside means that no child took the point, and this window answers with
            // its own code.
            if (HWND inner = walk(c.h, screen, &innerCode, &innerDisabled)) {
                *disabled = innerDisabled;
                *code = innerCode;
                return inner;
            }
        }
        *code = ht;
        return c.h;
    }
    return nullptr;
}

} // namespace

HWND routeTarget(POINT screen, int* code, bool* swallowed) {
    bool disabled = false;
    int ht = HTNOWHERE;
    HWND h = walk(nullptr, screen, &ht, &disabled);
    if (code)
        *code = ht;
    if (swallowed)
        *swallowed = disabled;
    return h;
}

// True means the message was answered and *result is set; false leaves *result untouched.
bool defaultInputProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
    switch (msg) {
    case WM_NCHITTEST: {
        // Statics without SS_NOTIFY and group boxes let the pointer through to what lies beneath.
        auto cls = className(hwnd);
        DWORD style = (DWORD)GetWindowLongW(hwnd, GWL_STYLE);
        if ((equalsNoCase(cls, u"Static") && !(style & SS_NOTIFY)) ||
            (equalsNoCase(cls, u"Button") && (style & BS_TYPEMASK) == BS_GROUPBOX)) {
            *result = HTTRANSPARENT;
            return true;
        }
        POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        RECT r{};
        GetClientRect(hwnd, &r);
        ScreenToClient(hwnd, &p);
        *result = contains(r, p) ? HTCLIENT : HTNOWHERE;
        // A closed drop-down combo box is as tall as its field; its template height is the list's, and
        // below the field the pointer reaches the controls the list would cover when open.
        if (*result == HTCLIENT && equalsNoCase(cls, u"ComboBox") && (style & 3) != CBS_SIMPLE &&
            !SendMessageW(hwnd, CB_GETDROPPEDSTATE, 0, 0)) {
            const int field = (int)SendMessageW(hwnd, CB_GETITEMHEIGHT, (WPARAM)-1, 0);
            // With a field 20 high, a point at y 25 falls through. CB_ERR, being negative, leaves
            // the whole rectangle solid.
            if (field > 0 && p.y >= field)
                *result = HTTRANSPARENT;
        }
        return true;
    }
    case WM_SETCURSOR: {
        // The parent may set the cursor for its children; else the class cursor in the client area.
        HWND parent = (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) ? GetParent(hwnd) : nullptr;
        if (parent && SendMessageW(parent, WM_SETCURSOR, wp, lp)) {
            *result = TRUE;
            return true;
        }
        if (LOWORD(lp) == HTCLIENT) {
            if (HCURSOR c = (HCURSOR)GetClassLongPtrW(hwnd, GCLP_HCURSOR)) {
                SetCursor(c);
                *result = TRUE;
                return true;
            }
        }
        *result = FALSE;
        return true;
    }
    case WM_RBUTTONUP: {
        // The button message has client coordinates, WM_CONTEXTMENU screen ones: (5, 5) in a
        // window at (100, 100) becomes (105, 105).
        POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        ClientToScreen(hwnd, &p);
        SendMessageW(hwnd, WM_CONTEXTMENU, (WPARAM)hwnd, MAKELPARAM((short)p.x, (short)p.y));
        *result = 0;
        return true;
    }
    case WM_CONTEXTMENU:
    case WM_HELP:
    case WM_MOUSEWHEEL: {
        // Unhandled, these climb to the parent.
        HWND parent = (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) ? GetParent(hwnd) : nullptr;
        *result = parent ? SendMessageW(parent, msg, msg == WM_CONTEXTMENU ? (WPARAM)hwnd : wp, lp) : 0;
        if (msg == WM_HELP && !parent)
            *result = TRUE;
        return true;
    }
    case WM_KEYDOWN:
        if (wp == VK_F1 && !(GetKeyState(VK_CONTROL) & 0x8000) && !(GetKeyState(VK_SHIFT) & 0x8000)) {
            HELPINFO hi{sizeof hi, HELPINFO_WINDOW, GetDlgCtrlID(hwnd), hwnd, GetWindowContextHelpId(hwnd),
                        {}};
            GetCursorPos(&hi.MousePos);
            SendMessageW(hwnd, WM_HELP, 0, (LPARAM)&hi);
            *result = 0;
            return true;
        }
        return false;
    case WM_SYSKEYDOWN:
        // Bit 29 is set while Alt is down. The close is posted, so it happens after this key has
        // been handled, and it goes to the root because the key may arrive at a child.
        if (wp == VK_F4 && (lp & (1 << 29))) {
            // Alt+F4: the window's Close, as its system menu or the window manager's close box gives it.
            PostMessageW(GetAncestor(hwnd, GA_ROOT), WM_SYSCOMMAND, SC_CLOSE, 0);
            *result = 0;
            return true;
        }
        if (wp == VK_F10 && (GetKeyState(VK_SHIFT) & 0x8000)) {
            // Shift+F10 asks for the context menu at the keyboard's place (-1, -1).
            SendMessageW(hwnd, WM_CONTEXTMENU, (WPARAM)hwnd, MAKELPARAM(-1, -1));
            *result = 0;
            return true;
        }
        return false;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        *result = 0;
        return true;
    }
    case WM_ERASEBKGND: {
        // The class brush, if any, fills the client.
        auto brush = (HBRUSH)GetClassLongPtrW(hwnd, GCLP_HBRBACKGROUND);
        // BeginPaint turns this 0 into fErase TRUE, which tells the painter that the background is
        // still undone.
        if (!brush) {
            *result = 0;
            return true;
        }
        // Small values are system colour indexes plus one rather than handles: COLOR_WINDOW + 1 is
        // 6 and gives index 5.
        if ((uintptr_t)brush <= 31)
            brush = GetSysColorBrush((int)(uintptr_t)brush - 1);
        RECT r{};
        GetClientRect(hwnd, &r);
        FillRect((HDC)wp, &r, brush);
        *result = 1;
        return true;
    }
    case WM_MOVING:
    case WM_SIZING:
        *result = TRUE;
        return true;
    }
    return false;
}

} // namespace vkr::user

using namespace vkr::user;

BOOL GetCursorPos(LPPOINT p) {
    if (!p) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard g(input().lock);
    *p = input().cursor;
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    std::lock_guard g(input().lock);
    input().cursor = POINT{x, y};
    return TRUE;
}

HCURSOR SetCursor(HCURSOR c) {
    std::lock_guard g(input().lock);
    HCURSOR old = input().cursorShape;
    input().cursorShape = c;
    return old;
}

HCURSOR GetCursor(void) {
    std::lock_guard g(input().lock);
    return input().cursorShape;
}

SHORT GetKeyState(int vk) {
    if (vk < 0 || vk > 255)
        return 0;
    uint8_t k;
    if (tMessageState)
        k = tMessageState->keys[vk];
    else {
        std::lock_guard g(input().lock);
        k = input().keys[vk];
    }
    // A stored byte has 0x80 for down and 1 for toggled: 0x81 becomes 0x8001, which is negative as
    // a SHORT, so callers may test the sign.
    return (SHORT)((k & 0x80) ? 0x8000 : 0) | (k & 1);
}

// Reads the live keys even while a message is handled, unlike GetKeyState, and does not report the
// toggle bit.
SHORT GetAsyncKeyState(int vk) {
    if (vk < 0 || vk > 255)
        return 0;
    std::lock_guard g(input().lock);
    return (SHORT)((input().keys[vk] & 0x80) ? 0x8000 : 0);
}

HWND SetCapture(HWND hwnd) {
    if (!IsWindow(hwnd))
        return nullptr;
    HWND old;
    {
        std::lock_guard g(input().lock);
        old = input().capture;
        input().capture = hwnd;
    }
    // Sent once the new capture is in place and the lock is free, so the handler sees the new
    // state; a window that captures again is not told.
    if (old && old != hwnd)
        SendMessageW(old, WM_CAPTURECHANGED, 0, (LPARAM)hwnd);
    return old;
}

BOOL ReleaseCapture(void) {
    HWND old;
    {
        std::lock_guard g(input().lock);
        old = input().capture;
        input().capture = nullptr;
    }
    if (old)
        SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture(void) {
    HWND h;
    {
        std::lock_guard g(input().lock);
        h = input().capture;
    }
    // The capture is stored once for all threads, but a thread sees it only if a window of its own
    // holds it.
    return h && GetWindowThreadProcessId(h, nullptr) == currentThread() ? h : nullptr;
}

BOOL TrackMouseEvent(LPTRACKMOUSEEVENT t) {
    if (!t || t->cbSize != sizeof(TRACKMOUSEEVENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard g(input().lock);
    auto& s = input();
    if (t->dwFlags & TME_QUERY) {
        t->dwFlags = s.leaveTrack ? TME_LEAVE : 0;
        t->hwndTrack = s.leaveTrack;
        return TRUE;
    }
    if (!(t->dwFlags & TME_LEAVE))
        return TRUE;
    if (t->dwFlags & TME_CANCEL) {
        if (s.leaveTrack == t->hwndTrack)
            s.leaveTrack = nullptr;
        return TRUE;
    }
    if (!IsWindow(t->hwndTrack)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    s.leaveTrack = t->hwndTrack;
    // Tracking asked for a window the pointer is not over answers at once.
    if (s.under != t->hwndTrack) {
        s.leaveTrack = nullptr;
        // Posted because the input lock is held here; a handler run by a direct send could try to
        // take it again.
        PostMessageW(t->hwndTrack, WM_MOUSELEAVE, 0, 0);
    }
    return TRUE;
}

HWND WindowFromPoint(POINT p) {
    return routeTarget(p, nullptr, nullptr);
}

// Looks at direct children by rectangle and style, without hit tests. Null means pt is outside the
// parent's client area; inside it but over no child, the parent itself is the answer.
HWND ChildWindowFromPointEx(HWND parent, POINT pt, UINT flags) {
    RECT client{};
    if (!GetClientRect(parent, &client))
        return nullptr;
    if (!contains(client, pt))
        return nullptr;
    POINT screen = pt;
    ClientToScreen(parent, &screen);
    for (auto& c : candidates(parent)) {
        if (!contains(c.rect, screen))
            continue;
        if ((flags & CWP_SKIPINVISIBLE) && !(c.style & WS_VISIBLE))
            continue;
        if ((flags & CWP_SKIPDISABLED) && (c.style & WS_DISABLED))
            continue;
        if ((flags & CWP_SKIPTRANSPARENT) &&
            (GetWindowLongW(c.h, GWL_EXSTYLE) & 0x20 /* WS_EX_TRANSPARENT */))
            continue;
        return c.h;
    }
    return parent;
}

HWND ChildWindowFromPoint(HWND parent, POINT pt) {
    // CWP_ALL skips nothing, so hidden and disabled children count too.
    return ChildWindowFromPointEx(parent, pt, CWP_ALL);
}

HWND RealChildWindowFromPoint(HWND parent, POINT pt) {
    RECT client{};
    if (!GetClientRect(parent, &client) || !contains(client, pt))
        return nullptr;
    POINT screen = pt;
    ClientToScreen(parent, &screen);
    for (auto& c : candidates(parent)) {
        if (!(c.style & WS_VISIBLE) || !contains(c.rect, screen))
            continue;
        // A group box usually encloses controls that are its siblings, so it must not hide them.
        if (vkr::equalsNoCase(className(c.h), u"Button") && (c.style & BS_TYPEMASK) == BS_GROUPBOX)
            continue;
        return c.h;
    }
    return parent;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, HANDLE, UINT flags) {
    if (hwnd && !IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (flags & RDW_INVALIDATE)
        InvalidateRect(hwnd, rect, (flags & RDW_ERASE) != 0);
    if ((flags & RDW_VALIDATE) && hwnd)
        ValidateRect(hwnd, rect);
    if (flags & RDW_UPDATENOW)
        UpdateWindow(hwnd);
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT*) {
    // The invalid region is kept as one rectangle: validating any part of it validates it all.
    if (hwnd && IsWindow(hwnd))
        validate(hwnd);
    return hwnd == nullptr || IsWindow(hwnd);
}

HACCEL CreateAcceleratorTableW(LPACCEL entries, int count) {
    if (!entries || count <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard g(gAccelLock);
    HACCEL h = (HACCEL)(gNextAccel += 4);
    gAccels[h].entries.assign(entries, entries + count);
    return h;
}

HACCEL LoadAcceleratorsW(HINSTANCE inst, LPCWSTR name) {
    HRSRC r = FindResourceW(inst, name, RT_ACCELERATOR);
    if (!r)
        return nullptr;
    DWORD size = SizeofResource(inst, r);
    auto* p = (const uint8_t*)LockResource(LoadResource(inst, r));
    if (!p || size < 8) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // Entries of eight bytes: flags, key, command, padding; the last one's flags carry 0x80.
    std::vector<ACCEL> list;
    // A resource of 20 bytes is read at offsets 0 and 8; the 4 bytes left over are no entry.
    for (DWORD off = 0; off + 8 <= size; off += 8) {
        WORD flags, key, cmd;
        std::memcpy(&flags, p + off, 2);
        std::memcpy(&key, p + off + 2, 2);
        std::memcpy(&cmd, p + off + 4, 2);
        // The end marker 0x80 is masked off, so it does not reach fVirt; the marked entry itself
        // still counts.
        list.push_back(ACCEL{(BYTE)(flags & 0x7F), key, cmd});
        if (flags & 0x80)
            break;
    }
    return CreateAcceleratorTableW(list.data(), (int)list.size());
}

BOOL DestroyAcceleratorTable(HACCEL h) {
    std::lock_guard g(gAccelLock);
    return gAccels.erase(h) ? TRUE : FALSE;
}

// Returns 1 when the key is used up, so the message loop must not dispatch it, and 0 when it
// should go on. The first matching entry decides.
int TranslateAcceleratorW(HWND hwnd, HACCEL table, LPMSG m) {
    if (!m || !hwnd)
        return 0;
    bool sys = m->message == WM_SYSKEYDOWN;
    if (m->message != WM_KEYDOWN && !sys && m->message != WM_CHAR && m->message != WM_SYSCHAR)
        return 0;
    std::vector<ACCEL> entries;
    {
        std::lock_guard g(gAccelLock);
        auto it = gAccels.find(table);
        if (it == gAccels.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        // Copied because the SendMessageW below may run code that destroys the table.
        entries = it->second.entries;
    }
    bool shift = GetKeyState(VK_SHIFT) & 0x8000, ctrl = GetKeyState(VK_CONTROL) & 0x8000,
         alt = GetKeyState(VK_MENU) & 0x8000;
    bool isKey = m->message == WM_KEYDOWN || sys;
    for (auto& a : entries) {
        if (a.fVirt & FVIRTKEY) {
            if (!isKey || a.key != m->wParam)
                continue;
            // The modifiers must match exactly: an entry for Ctrl+S does not fire on Ctrl+Shift+S.
            if (((a.fVirt & FSHIFT) != 0) != shift || ((a.fVirt & FCONTROL) != 0) != ctrl ||
                ((a.fVirt & FALT) != 0) != alt)
                continue;
        } else {
            // Character entries go by the character itself, which already reflects Shift, so only
            // Alt is compared, by way of WM_SYSCHAR.
            if (isKey || a.key != m->wParam || ((a.fVirt & FALT) != 0) != (m->message == WM_SYSCHAR))
                continue;
        }
        // A grayed menu command is not sent, as the menu itself would refuse it.
        if (HMENU menu = GetMenu(hwnd)) {
            bool found = false;
            // The key is used up even though nothing is sent. A command that the menu does not
            // contain is sent as usual.
            if (!menuCommandEnabled(menu, a.cmd, &found) && found)
                return 1;
        }
        SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
        return 1;
    }
    return 0;
}

BOOL SetWindowContextHelpId(HWND hwnd, DWORD id) {
    return SetPropW(hwnd, u"vkr.helpid", (HANDLE)(uintptr_t)id);
}

DWORD GetWindowContextHelpId(HWND hwnd) {
    // Without the property this is 0, so an id of 0 and no id look the same.
    return (DWORD)(uintptr_t)GetPropW(hwnd, u"vkr.helpid");
}

// Opens no help: the call is recorded, with a null file as an empty name, then logged and reported
// as successful.
BOOL WinHelpW(HWND, LPCWSTR file, UINT command, ULONG_PTR data) {
    HelpCall c{file ? std::u16string(file) : std::u16string(), command, data};
    {
        std::lock_guard g(input().lock);
        input().helpCalls.push_back(c);
    }
    vkr::logLine("user", "WinHelp \"" + vkr::toUtf8(c.file) + "\" command " + std::to_string(command) +
                             " data " + std::to_string((unsigned long long)data));
    return TRUE;
}

// Makes no sound and does not wait out the duration; it counts and logs the call.
BOOL Beep(DWORD freq, DWORD duration) {
    {
        std::lock_guard g(input().lock);
        ++input().beeps;
    }
    vkr::logLine("user", "Beep " + std::to_string(freq) + " Hz " + std::to_string(duration) + " ms");
    return TRUE;
}
