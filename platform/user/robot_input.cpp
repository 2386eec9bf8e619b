// The robot's pointer and keyboard: it moves the pointer, presses buttons and keys, routes each message
// as the system would and waits until the window's thread has handled it.
#include "input_state.h"
#include "internal.h"
#include "robot.h"
#include "surface.h"

#include "robot_wire.h"
#include "vkr/clock.h"
#include "vkr/win/shellapi.h"

#include <cstring>

namespace vkr::robot {
using namespace vkr::user;
using wire::Words;

namespace {

// Bit 0x80 of an entry means the key is held and bit 1 is its toggle. From 0 a press gives 0x81,
// the release 0x01, the next press 0x80 and its release 0.
void setKey(UINT vk, bool down) {
    std::lock_guard g(input().lock);
    uint8_t& k = input().keys[vk & 0xFF];
    // A second press without a release between leaves the toggle as it is, as an auto-repeated key
    // would.
    if (down && !(k & 0x80))
        k ^= 1; // toggled on each press
    if (down)
        input().lastPressed = vk;
    k = (uint8_t)(down ? (k | 0x80) : (k & ~0x80));
}

bool keyDownNow(UINT vk) {
    std::lock_guard g(input().lock);
    return (input().keys[vk & 0xFF] & 0x80) != 0;
}

// Builds the key flags of a mouse message from the key table, so callers set the button's state
// first: a left press then carries MK_LBUTTON and its release does not.
WPARAM mouseKeys() {
    WPARAM mk = 0;
    if (keyDownNow(VK_LBUTTON))
        mk |= MK_LBUTTON;
    if (keyDownNow(VK_RBUTTON))
        mk |= MK_RBUTTON;
    if (keyDownNow(VK_MBUTTON))
        mk |= MK_MBUTTON;
    if (keyDownNow(VK_SHIFT))
        mk |= MK_SHIFT;
    if (keyDownNow(VK_CONTROL))
        mk |= MK_CONTROL;
    return mk;
}

// The shared pointer keeps the queue object alive after the lock is released, even if the window
// goes. Its fields still need lock() for reading. Null means the window is unknown or has no
// queue.
std::shared_ptr<Queue> queueOf(HWND h) {
    auto w = find(h);
    if (!w)
        return nullptr;
    std::lock_guard g(lock());
    return w->queue;
}

// Posts input as the system queues it, with the keys as they stand now.
bool postInput(HWND target, UINT msg, WPARAM wp, LPARAM lp) {
    InputSnapshot snap;
    snap.hwnd = target;
    snap.msg = msg;
    // Keys and pointer are read before lock() is taken, so the snapshot shows the state that the
    // caller has just set up.
    snapshotKeys(snap.keys);
    GetCursorPos(&snap.pt);
    std::lock_guard g(lock());
    auto w = findLocked(target);
    if (!w || !w->queue || !w->queue->alive)
        return false;
    auto& q = *w->queue;
    // The message and its snapshot go in under one hold of the lock, so the window's thread cannot
    // see one without the other. settle() later waits for the input list to run empty.
    q.posted.push_back(MSG{target, msg, wp, lp, (DWORD)clock::nowMs(), snap.pt});
    q.input.push_back(snap);
    q.cv.notify_all();
    return true;
}

// The root window's own pump, for input to windows of the robot's thread.
void pumpHere() {
    // With a null window filter this takes every message waiting for the thread, not just the one
    // the robot posted.
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        HWND root = m.hwnd ? GetAncestor(m.hwnd, GA_ROOT) : nullptr;
        auto w = root ? find(root) : nullptr;
        // Dialog keys such as Tab and Enter are offered to the dialog first. What it handles must
        // not be dispatched a second time.
        if (w && w->dialog && IsDialogMessageW(root, &m))
            continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

// Waits until the target's thread has taken every input message and come back for more.
void settle(HWND target) {
    auto q = queueOf(target);
    if (!q)
        return;
    // The robot's own thread would wait here for itself, so it handles the messages instead.
    if (q->threadId == currentThread()) {
        pumpHere();
        return;
    }
    std::unique_lock lk(lock());
    // An empty input list shows that the last message was taken, not that it was handled. The idle
    // tick must pass the tick of that taking, which happens once the thread comes back for more. A
    // queue that ends stops the wait, and so does the deadline, which callers are not told about.
    clock::waitUntil(lk, changed(), clock::deadlineAfter(kDefaultWait),
                     [&] { return !q->alive || (q->input.empty() && q->idleTicks > q->takenAtTick); });
}

// Changes the key table alone and posts no key messages, unlike modifierKeys(). Letting go clears
// each key named in mods, even one that was already held before the call.
void holdModifiers(HWND target, unsigned mods, bool down) {
    const std::pair<unsigned, UINT> keys[] = {{kShift, VK_SHIFT}, {kControl, VK_CONTROL}, {kAlt, VK_MENU}};
    for (auto [flag, vk] : keys)
        if (mods & flag)
            setKey(vk, down);
    (void)target;
}

UINT buttonKey(Button b) {
    return b == Button::Left ? VK_LBUTTON : b == Button::Right ? VK_RBUTTON : VK_MBUTTON;
}

UINT buttonMessage(Button b, int kind) { // kind 0 down, 1 up, 2 double click
    UINT base = b == Button::Left ? WM_LBUTTONDOWN : b == Button::Right ? WM_RBUTTONDOWN : WM_MBUTTONDOWN;
    // Relies on the system numbering the three messages of a button in a row: WM_LBUTTONDOWN is
    // 0x201, its up 0x202 and its double click 0x203.
    return base + kind;
}

// One mouse message at a screen point: leave tracking, WM_SETCURSOR, routing, then the message.
bool mouseAt(POINT screen, UINT msg) {
    // The pointer moves first because postInput() stamps each message with the current cursor
    // position.
    SetCursorPos(screen.x, screen.y);
    int code = HTNOWHERE;
    bool swallowed = false;
    HWND hit = routeTarget(screen, &code, &swallowed);
    HWND capture, leaving = nullptr;
    {
        std::lock_guard g(input().lock);
        capture = input().capture;
        // A leave message goes out when the window that asked for tracking is the one the pointer
        // was over until now. Clearing the request here makes one request yield one message.
        if (input().under != hit && input().leaveTrack && input().leaveTrack == input().under) {
            leaving = input().leaveTrack;
            input().leaveTrack = nullptr;
        }
        input().under = hit;
    }
    // Posted after the input lock is released, and waited for, so the old window has finished with
    // the leave before the new one hears of the pointer.
    if (leaving && postInput(leaving, WM_MOUSELEAVE, 0, 0))
        settle(leaving);
    HWND target = capture ? capture : hit;
    if (!target)
        return false;
    // Captured input skips both the cursor message and the hit test, so it arrives wherever the
    // pointer is. Without capture, a hit outside the client area ends with false after
    // WM_SETCURSOR, and no mouse message is posted.
    if (!capture) {
        if (swallowed)
            return false;
        SendMessageW(target, WM_SETCURSOR, (WPARAM)target, MAKELPARAM(code, msg));
        if (code != HTCLIENT)
            return false;
    }
    POINT c = screen;
    ScreenToClient(target, &c);
    // With capture the point may lie left of or above the client area. The cast to short keeps the
    // sign in 16 bits: -5 travels as 0xFFFB.
    if (!postInput(target, msg, mouseKeys(), MAKELPARAM((short)c.x, (short)c.y)))
        return false;
    settle(target);
    return true;
}

POINT toScreen(HWND window, POINT client) {
    ClientToScreen(window, &client);
    return client;
}

// The kinds are those of buttonMessage(), and both 0 and 2 count as a press. The key table changes
// before the message is posted, since the message flags and the snapshot are taken from it.
bool button(HWND window, POINT client, Button b, unsigned mods, int kind) {
    if (!IsWindow(window))
        return false;
    holdModifiers(window, mods, true);
    if (kind != 1)
        setKey(buttonKey(b), true);
    else
        setKey(buttonKey(b), false);
    bool ok = mouseAt(toScreen(window, client), buttonMessage(b, kind));
    holdModifiers(window, mods, false);
    return ok;
}

// Keys go to the focus window of the thread that owns the window, which may be a child or another
// window of that thread. If there is no focus, or its window is gone, they go to the window
// itself.
HWND keyTarget(HWND window) {
    auto q = queueOf(window);
    if (!q)
        return nullptr;
    std::lock_guard g(lock());
    return q->focus && findLocked(q->focus) ? q->focus : window;
}

bool keyMessage(HWND window, UINT vk, bool down) {
    HWND target = keyTarget(window);
    if (!target)
        return false;
    setKey(vk, down);
    // Read after setKey(), so pressing Alt already counts as Alt held, while releasing it does
    // not. The test on VK_MENU below still makes that release a system key message.
    bool alt = keyDownNow(VK_MENU);
    bool sys = alt || vk == VK_F10 || vk == VK_MENU;
    UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    // Repeat count 1, bit 29 for Alt, bits 30 and 31 on release. A key pressed with Alt held gives
    // 0x20000001, a plain release 0xC0000001.
    LPARAM lp = 1 | (alt ? (1 << 29) : 0) | (down ? 0 : (3u << 30));
    if (!postInput(target, msg, vk, lp))
        return false;
    settle(target);
    return true;
}

// Sends real key messages and waits for each, looking up the focus anew every time. It stops at
// the first failure and leaves the keys already changed as they are.
bool modifierKeys(HWND window, unsigned mods, bool down) {
    const std::pair<unsigned, UINT> keys[] = {{kShift, VK_SHIFT}, {kControl, VK_CONTROL}, {kAlt, VK_MENU}};
    for (auto [flag, vk] : keys)
        if ((mods & flag) && !keyMessage(window, vk, down))
            return false;
    return true;
}

} // namespace

bool moveTo(HWND window, POINT client, unsigned mods) {
    if (!IsWindow(window))
        return false;
    holdModifiers(window, mods, true);
    bool ok = mouseAt(toScreen(window, client), WM_MOUSEMOVE);
    holdModifiers(window, mods, false);
    return ok;
}

bool press(HWND window, POINT client, Button b, unsigned mods) {
    return button(window, client, b, mods, 0);
}

bool release(HWND window, POINT client, Button b, unsigned mods) {
    return button(window, client, b, mods, 1);
}

// The release is tried even when the press reports failure, so the button does not stay down in
// the key table. If the press closes the window, the result is false.
bool click(HWND window, POINT client, unsigned mods) {
    bool down = press(window, client, Button::Left, mods);
    bool up = IsWindow(window) ? release(window, client, Button::Left, mods) : false;
    return down && up;
}

bool doubleClick(HWND window, POINT client, unsigned mods) {
    if (!click(window, client, mods))
        return false;
    POINT s = toScreen(window, client);
    // The style is read from the window the point routes to, often a child, because that one gets
    // the message. Without CS_DBLCLKS the second press is a plain button down.
    HWND hit = routeTarget(s, nullptr, nullptr);
    bool dbl = hit && (GetClassLongPtrW(hit, GCL_STYLE) & CS_DBLCLKS);
    // A window closed by the second press counts as success, as there is nothing left to release
    // on.
    return button(window, client, Button::Left, mods, dbl ? 2 : 0) &&
           (!IsWindow(window) || release(window, client, Button::Left, mods));
}

bool rightClick(HWND window, POINT client, unsigned mods) {
    bool down = press(window, client, Button::Right, mods);
    bool up = IsWindow(window) ? release(window, client, Button::Right, mods) : false;
    return down && up;
}

bool drag(HWND window, POINT from, POINT to, int steps, Button b, unsigned mods) {
    if (!IsWindow(window))
        return false;
    // Both ends become screen points once, before the press, so the path stays put even if the
    // window moves during the drag.
    POINT a = toScreen(window, from), z = toScreen(window, to);
    holdModifiers(window, mods, true);
    setKey(buttonKey(b), true);
    bool ok = mouseAt(a, buttonMessage(b, 0));
    // At least one move is made, so the pointer reaches the end point before the release.
    steps = std::max(steps, 1);
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing keeps the rounding from adding up, and the last step lands
        // exactly on the end. From 10 to 20 in 4 steps x runs 12, 15, 17, 20.
        POINT p{a.x + (z.x - a.x) * i / steps, a.y + (z.y - a.y) * i / steps};
        mouseAt(p, WM_MOUSEMOVE);
    }
    setKey(buttonKey(b), false);
    mouseAt(z, buttonMessage(b, 1));
    holdModifiers(window, mods, false);
    // The result tells of the press alone; moves and release are not counted.
    return ok;
}

// The wheel message goes to the focus window, not to the one under the pointer, and carries the
// point in screen coordinates. The delta is signed: -120 becomes 0xFF88 in the high word.
bool wheel(HWND window, int delta, unsigned mods) {
    HWND target = keyTarget(window);
    if (!target)
        return false;
    holdModifiers(window, mods, true);
    POINT p;
    GetCursorPos(&p);
    bool ok = postInput(target, WM_MOUSEWHEEL, MAKEWPARAM((WORD)mouseKeys(), (WORD)(short)delta),
                        MAKELPARAM((short)p.x, (short)p.y));
    if (ok)
        settle(target);
    holdModifiers(window, mods, false);
    return ok;
}

// Modifiers go down before the key and keyUp() lets them go after it, so both messages of the key
// arrive with the modifiers held.
bool keyDown(HWND window, UINT vk, unsigned mods) {
    return modifierKeys(window, mods, true) && keyMessage(window, vk, true);
}

bool keyUp(HWND window, UINT vk, unsigned mods) {
    return keyMessage(window, vk, false) && modifierKeys(window, mods, false);
}

bool key(HWND window, UINT vk, unsigned mods) {
    if (!IsWindow(window))
        return false;
    bool down = keyDown(window, vk, mods);
    bool up = keyUp(window, vk, mods);
    return down && up;
}

bool help(HWND window) {
    return key(window, VK_F1);
}

bool playButton(HWND window, POINT client, Button b, int kind) {
    if (!IsWindow(window))
        return false;
    // A double click falls back to a plain press where the window hit has no CS_DBLCLKS. Passing
    // kNone leaves modifiers as earlier playKey() calls set them.
    if (kind == 2) {
        HWND hit = routeTarget(toScreen(window, client), nullptr, nullptr);
        if (!hit || !(GetClassLongPtrW(hit, GCL_STYLE) & CS_DBLCLKS))
            kind = 0;
    }
    return button(window, client, b, kNone, kind);
}

bool playKey(HWND window, UINT vk, UINT scan, bool down, const std::u16string& text) {
    HWND target = keyTarget(window);
    if (!target)
        return false;
    // Without a virtual key the text is sent alone, one WM_CHAR for each UTF-16 unit, so a
    // surrogate pair makes two messages. Every unit is tried even if one before it failed.
    if (!vk) {
        bool ok = true;
        for (char16_t ch : text)
            ok = postInput(target, WM_CHAR, ch, 1) && ok;
        settle(target);
        return ok;
    }
    setKey(vk, down);
    bool alt = keyDownNow(VK_MENU);
    bool sys = alt || vk == VK_F10 || vk == VK_MENU;
    UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    // Laid out as in keyMessage(), with the scan code in bits 16 to 23: scan 0x1E pressed without
    // Alt gives 0x001E0001.
    LPARAM lp = 1 | ((LPARAM)(scan & 0xFF) << 16) | (alt ? (1 << 29) : 0) | (down ? 0 : (3u << 30));
    // The text is stored before the post, since the window's thread may take the message as soon
    // as it is queued. A release leaves it alone.
    if (down) {
        std::lock_guard g(input().lock);
        input().pendingChars = {target, vk, scan & 0xFF, text, true};
    }
    if (!postInput(target, msg, vk, lp))
        return false;
    settle(target);
    return true;
}

bool contextMenu(HWND window, POINT client) {
    return rightClick(window, client);
}

Pointer pointer() {
    std::lock_guard g(input().lock);
    return Pointer{input().cursor, input().capture};
}

// Reading does not empty the list; clearHelpRequests() does that, and sets the beep count back to
// zero too.
std::vector<HelpRequest> helpRequests() {
    std::lock_guard g(input().lock);
    std::vector<HelpRequest> out;
    for (auto& c : input().helpCalls)
        out.push_back(HelpRequest{c.file, c.command, c.data});
    return out;
}

int beeps() {
    std::lock_guard g(input().lock);
    return input().beeps;
}

TrayClickResult clickTrayIcon(HWND window, UINT id, const TrayClick& how) {
    TrayClickResult res;
    if (remote::isForeign(window)) {
        // Every field travels as text, with the held keys at the end because their number varies.
        // The handle's bits above the low 24 tell robotCall whom to ask.
        Words w{"trayClick", wire::handle(window), std::to_string(id), std::to_string((int)how.kind),
                std::to_string(how.menuCommand)};
        for (UINT k : how.heldKeys)
            w.push_back(std::to_string(k));
        std::string reply;
        if (!remote::robotCall((DWORD)((uintptr_t)window >> 24), wire::encode(w), reply)) {
            // A call that fails because the window is gone counts as delivered, as when the click
            // ended its owner. If the window still exists, both stay false.
            res.ownerEnded = res.delivered = !IsWindow(window);
            return res;
        }
        auto r = wire::decode(reply);
        if (!r || r->size() < 2)
            return res;
        res.delivered = (*r)[0] == "1";
        res.menuShown = (*r)[1] == "1";
        // The first two fields are the flags, so the menu's own fields start at index 2.
        if (res.menuShown)
            res.menu = remote::popupOf(*r, 2);
        return res;
    }
    TrayIcon icon;
    if (!trayIconOf(window, id, icon) || !icon.callbackMessage || icon.hidden)
        return res;
    std::vector<UINT> events;
    switch (how.kind) {
    case TrayClick::Left:
        events = {WM_LBUTTONDOWN, WM_LBUTTONUP};
        if (icon.version >= NOTIFYICON_VERSION_4)
            events.push_back(NIN_SELECT);
        break;
    case TrayClick::Right:
        events = {WM_RBUTTONDOWN, WM_RBUTTONUP};
        if (icon.version >= NOTIFYICON_VERSION_4)
            events.push_back(WM_CONTEXTMENU);
        break;
    case TrayClick::Double:
        // A double click brings no NIN_SELECT here, whatever the icon's version.
        events = {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP};
        break;
    }
    // The serial and the prepared answer must be in place before the first event, since the menu
    // can open while the window handles one of them.
    unsigned before = lastPopupMenu().serial;
    if (how.menuCommand)
        answerNextPopupMenu(how.menuCommand);
    for (UINT k : how.heldKeys)
        setKey(k, true);
    POINT at;
    GetCursorPos(&at);
    res.delivered = true;
    for (UINT e : events) {
        // Version 4 icons carry the event in the low word and the icon id in the high word, the point in
        // wParam; older ones the id in wParam.
        bool v4 = icon.version >= NOTIFYICON_VERSION_4;
        WPARAM wp = v4 ? MAKEWPARAM(at.x, at.y) : id;
        // For icon 7 and WM_RBUTTONUP (0x0205), version 4 gives 0x00070205 in lParam; an older
        // icon gets 7 in wParam and 0x0205 in lParam.
        LPARAM lp = v4 ? MAKELPARAM(e, id) : (LPARAM)e;
        if (!postInput(window, icon.callbackMessage, wp, lp)) {
            res.delivered = false;
            break;
        }
        settle(window);
    }
    // Reached also when a post failed, so the held keys do not stay down.
    for (UINT k : how.heldKeys)
        setKey(k, false);
    PopupMenu shown = lastPopupMenu();
    res.menuShown = shown.serial != before;
    if (res.menuShown)
        res.menu = shown;
    else if (how.menuCommand) {
        // No menu came: the answer must not wait for a later one.
        std::lock_guard g(gBoxLock);
        if (!gPopupAnswers.empty() && gPopupAnswers.back() == how.menuCommand)
            gPopupAnswers.pop_back();
    }
    return res;
}

Image surface(HWND window) {
    Image img;
    if (!IsWindow(window))
        return img;
    // A paint pass the window's own thread is in the middle of ends first (a send waits for its
    // thread to come back for messages).
    SendMessageW(window, WM_NULL, 0, 0);
    UpdateWindow(window);
    // Another round trip, so the pixels are read after the window's thread has answered once more
    // since the update.
    SendMessageW(window, WM_NULL, 0, 0);
    readSurface(window, img.width, img.height, img.pixels);
    return img;
}

void clearHelpRequests() {
    std::lock_guard g(input().lock);
    input().helpCalls.clear();
    input().beeps = 0;
}

} // namespace vkr::robot
