// The UI robot's side: finds windows through the window table and acts through messages to each
// window's own thread.
#include "robot.h"

#include "internal.h"

#include "vkr/clock.h"
#include "vkr/unicode.h"

#include <cstdio>
#include <deque>
#include <functional>

namespace vkr::robot {
using namespace vkr::user;

namespace {

bool matches(const Window& w, const Query& q) {
    if (q.visibleOnly && !(w.style & WS_VISIBLE))
        return false;
    if (w.dialog && w.ended)
        return false;
    if (q.messageBox && !w.messageBox)
        return false;
    if (q.templateId && w.templateName != u"#" + toUtf16(std::to_string(q.templateId)))
        return false;
    if (!q.className.empty() && !equalsNoCase(w.cls->name, q.className))
        return false;
    if (!q.title.empty() && w.text != q.title)
        return false;
    return true;
}

bool isClass(HWND h, std::u16string_view name) {
    auto w = find(h);
    return w && equalsNoCase(w->cls->name, name);
}

} // namespace

HWND waitFor(const Query& query, uint64_t timeoutMs) {
    HWND found = nullptr;
    std::unique_lock lk(lock());
    clock::waitUntil(lk, changed(), clock::deadlineAfter(timeoutMs), [&] {
        for (auto& w : allWindowsLocked())
            if (matches(*w, query)) {
                found = w->handle;
                return true;
            }
        return false;
    });
    return found;
}

HWND waitForDialog(int templateId, uint64_t timeoutMs) {
    Query q;
    q.templateId = templateId;
    return waitFor(q, timeoutMs);
}

HWND waitForTitle(std::u16string_view title, uint64_t timeoutMs) {
    Query q;
    q.title = title;
    return waitFor(q, timeoutMs);
}

HWND waitForMessageBox(uint64_t timeoutMs) {
    Query q;
    q.messageBox = true;
    return waitFor(q, timeoutMs);
}

bool waitGone(HWND window, uint64_t timeoutMs) {
    std::unique_lock lk(lock());
    return clock::waitUntil(lk, changed(), clock::deadlineAfter(timeoutMs), [&] {
        auto w = findLocked(window);
        return !w || !(w->style & WS_VISIBLE);
    });
}

HWND item(HWND dialog, int id) {
    return GetDlgItem(dialog, id);
}

HWND child(HWND parent, std::u16string_view cls, std::u16string_view txt) {
    std::lock_guard g(lock());
    std::function<HWND(HWND)> walk = [&](HWND h) -> HWND {
        auto w = findLocked(h);
        if (!w)
            return nullptr;
        for (HWND c : w->children) {
            auto cw = findLocked(c);
            if (cw && equalsNoCase(cw->cls->name, cls) && (txt.empty() || cw->text == txt))
                return c;
            if (HWND r = walk(c))
                return r;
        }
        return nullptr;
    };
    return walk(parent);
}

std::u16string text(HWND window) {
    auto w = find(window);
    if (!w)
        return {};
    std::lock_guard g(lock());
    return w->text;
}

std::u16string className(HWND window) {
    auto w = find(window);
    return w ? w->cls->name : std::u16string();
}

UINT checkState(HWND button) {
    return (UINT)SendMessageW(button, BM_GETCHECK, 0, 0);
}

int selection(HWND control) {
    if (isClass(control, u"ListBox"))
        return (int)SendMessageW(control, LB_GETCURSEL, 0, 0);
    if (isClass(control, u"ComboBox"))
        return (int)SendMessageW(control, CB_GETCURSEL, 0, 0);
    if (isClass(control, u"SysTabControl32"))
        return (int)SendMessageW(control, 0x130B /* TCM_GETCURSEL */, 0, 0);
    if (isClass(control, u"SysListView32"))
        return (int)SendMessageW(control, 0x100C /* LVM_GETNEXTITEM */, (WPARAM)-1,
                                 0x0002 /* LVNI_SELECTED */);
    return -1;
}

std::vector<std::u16string> items(HWND control) {
    std::vector<std::u16string> out;
    bool list = isClass(control, u"ListBox");
    if (!list && !isClass(control, u"ComboBox"))
        return out;
    int n = (int)SendMessageW(control, list ? LB_GETCOUNT : CB_GETCOUNT, 0, 0);
    for (int i = 0; i < n; ++i) {
        int len = (int)SendMessageW(control, list ? LB_GETTEXTLEN : CB_GETLBTEXTLEN, i, 0);
        std::u16string s(len < 0 ? 0 : len + 1, u'\0');
        if (len >= 0)
            SendMessageW(control, list ? LB_GETTEXT : CB_GETLBTEXT, i, (LPARAM)s.data());
        s.resize(len < 0 ? 0 : len);
        out.push_back(s);
    }
    return out;
}

bool enabled(HWND window) {
    return IsWindowEnabled(window);
}
bool visible(HWND window) {
    return IsWindowVisible(window);
}

bool type(HWND edit, std::u16string_view txt) {
    if (!IsWindow(edit) || !IsWindowEnabled(edit))
        return false;
    std::u16string s(txt);
    return SendMessageW(edit, kRobotType, 0, (LPARAM)&s) != 0;
}

bool click(HWND control) {
    if (!IsWindow(control) || !IsWindowEnabled(control))
        return false;
    SendMessageW(control, kRobotClick, 0, 0);
    return true;
}

bool select(HWND control, int index) {
    if (!IsWindow(control) || !IsWindowEnabled(control))
        return false;
    return SendMessageW(control, kRobotSelect, (WPARAM)index, 1) != 0;
}

bool spin(HWND upDown, int steps) {
    if (!IsWindow(upDown) || !IsWindowEnabled(upDown))
        return false;
    // Each step is one press of an arrow: UDN_DELTAPOS, then WM_VSCROLL (or WM_HSCROLL) with the new position.
    for (int i = 0; i < (steps < 0 ? -steps : steps); ++i)
        SendMessageW(upDown, kRobotSelect, steps > 0 ? 1 : 0, 1);
    return true;
}

bool slide(HWND trackBar, int position) {
    if (!IsWindow(trackBar) || !IsWindowEnabled(trackBar))
        return false;
    return SendMessageW(trackBar, kRobotSelect, WPARAM(position), 1) != 0;
}

bool selectText(HWND control, std::u16string_view itemText) {
    auto list = items(control);
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == itemText)
            return select(control, (int)i);
    return false;
}

bool chooseMenu(HWND window, UINT commandId) {
    if (!IsWindow(window) || !IsWindowEnabled(window))
        return false;
    // Opening the menu lets the program bring its items up to date first.
    HMENU menu = GetMenu(window);
    bool found = false, enabled = false;
    if (menu) {
        SendMessageW(window, WM_INITMENU, (WPARAM)menu, 0);
        for (int i = 0; i < GetMenuItemCount(menu); ++i)
            if (HMENU sub = GetSubMenu(menu, i))
                SendMessageW(window, WM_INITMENUPOPUP, (WPARAM)sub, MAKELPARAM(i, FALSE));
        enabled = menuCommandEnabled(menu, commandId, &found);
    }
    if (found)
        return enabled && PostMessageW(window, WM_COMMAND, MAKEWPARAM(commandId, 0), 0);
    if (HMENU sys = GetSystemMenu(window, FALSE)) {
        enabled = menuCommandEnabled(sys, commandId, &found);
        if (found)
            return enabled && PostMessageW(window, WM_SYSCOMMAND, commandId, 0);
    }
    return false;
}

void answerNextPopupMenu(UINT commandId) {
    std::lock_guard g(gBoxLock);
    gPopupAnswers.push_back(commandId);
}

bool close(HWND window) {
    if (!IsWindow(window))
        return false;
    return PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

bool broadcast(UINT message, WPARAM wParam, LPARAM lParam, uint64_t timeoutMs) {
    std::vector<HWND> list;
    EnumWindows(
        [](HWND h, LPARAM l) -> BOOL {
            ((std::vector<HWND>*)l)->push_back(h);
            return TRUE;
        },
        (LPARAM)&list);
    bool query =
        message == WM_QUERYENDSESSION || (message == WM_POWERBROADCAST && wParam == PBT_APMQUERYSUSPEND);
    bool all = true;
    for (HWND h : list) {
        DWORD_PTR r = 0;
        if (SendMessageTimeoutW(h, message, wParam, lParam, SMTO_NORMAL,
                                (UINT)std::min<uint64_t>(timeoutMs, 0x7FFFFFFF), &r) &&
            query && r == 0)
            all = false;
    }
    return all;
}

LRESULT drawItem(HWND control, int index, HDC dc) {
    auto w = find(control);
    HWND parent = GetParent(control);
    if (!w || !parent)
        return 0;
    DRAWITEMSTRUCT d{};
    bool list = isClass(control, u"ListBox"), combo = isClass(control, u"ComboBox");
    d.CtlType = list                          ? ODT_LISTBOX
                : combo                       ? ODT_COMBOBOX
                : isClass(control, u"Static") ? ODT_STATIC
                                              : ODT_BUTTON;
    d.CtlID = (UINT)GetDlgCtrlID(control);
    d.itemID = list || combo ? (UINT)index : 0;
    d.itemAction = ODA_DRAWENTIRE;
    d.hwndItem = control;
    d.hDC = dc;
    GetClientRect(control, &d.rcItem);
    if (!IsWindowEnabled(control))
        d.itemState |= ODS_DISABLED;
    if (list || combo) {
        d.itemData = (ULONG_PTR)SendMessageW(control, list ? LB_GETITEMDATA : CB_GETITEMDATA, index, 0);
        if (selection(control) == index)
            d.itemState |= ODS_SELECTED;
    } else if (d.CtlType == ODT_BUTTON && (SendMessageW(control, BM_GETSTATE, 0, 0) & BST_PUSHED))
        d.itemState |= ODS_SELECTED;
    return SendMessageW(parent, WM_DRAWITEM, d.CtlID, (LPARAM)&d);
}

HBRUSH controlColor(HWND control, HDC dc) {
    HWND parent = GetParent(control);
    if (!parent)
        return nullptr;
    UINT msg = WM_CTLCOLORSTATIC;
    if (isClass(control, u"Edit") || isClass(control, u"ComboBox"))
        msg = (IsWindowEnabled(control) && !(GetWindowLongPtrW(control, GWL_STYLE) & ES_READONLY))
                  ? WM_CTLCOLOREDIT
                  : WM_CTLCOLORSTATIC;
    else if (isClass(control, u"ListBox"))
        msg = WM_CTLCOLORLISTBOX;
    else if (isClass(control, u"Button"))
        msg = WM_CTLCOLORBTN;
    else if (isClass(control, u"ScrollBar"))
        msg = WM_CTLCOLORSCROLLBAR;
    return (HBRUSH)SendMessageW(parent, msg, (WPARAM)dc, (LPARAM)control);
}

std::string dump(HWND root) {
    std::string out;
    std::function<void(HWND, int)> walk = [&](HWND h, int depth) {
        std::shared_ptr<Window> w = find(h);
        if (!w)
            return;
        std::u16string txt;
        DWORD style;
        LONG_PTR id;
        std::vector<HWND> kids;
        {
            std::lock_guard g(lock());
            txt = w->text;
            style = w->style;
            id = w->id;
            kids = w->children;
        }
        out += std::string(depth * 2, ' ') + toUtf8(w->cls->name);
        if (style & WS_CHILD)
            out += " id=" + std::to_string((int)id);
        out += " \"" + toUtf8(txt) + "\"";
        if (!(style & WS_VISIBLE))
            out += " hidden";
        if (style & WS_DISABLED)
            out += " disabled";
        if (equalsNoCase(w->cls->name, u"Button")) {
            UINT kind = style & BS_TYPEMASK;
            if (kind != BS_PUSHBUTTON && kind != BS_DEFPUSHBUTTON && kind != BS_GROUPBOX &&
                kind != BS_OWNERDRAW)
                out += " check=" + std::to_string(checkState(h));
            if (kind == BS_DEFPUSHBUTTON)
                out += " default";
        }
        if (equalsNoCase(w->cls->name, u"ListBox") || equalsNoCase(w->cls->name, u"ComboBox")) {
            auto list = items(h);
            out += " sel=" + std::to_string(selection(h)) + " items=[";
            for (size_t i = 0; i < list.size(); ++i)
                out += (i ? "|" : "") + toUtf8(list[i]);
            out += "]";
        }
        out += "\n";
        for (HWND c : kids)
            walk(c, depth + 1);
    };
    if (root)
        walk(root, 0);
    else {
        std::vector<HWND> tops;
        {
            std::lock_guard g(lock());
            for (auto& w : allWindowsLocked())
                tops.push_back(w->handle);
        }
        for (HWND h : tops)
            walk(h, 0);
    }
    return out;
}

void answerNextMessageBox(int id) {
    std::lock_guard g(gBoxLock);
    gQueuedAnswers.push_back(id);
}

void holdMessageBoxes(bool hold) {
    std::lock_guard g(gBoxLock);
    gHoldBoxes = hold;
}

bool answer(HWND box, int id) {
    auto w = find(box);
    if (!w || !w->messageBox)
        return false;
    HWND b = GetDlgItem(box, id);
    return b ? click(b) : false;
}

std::vector<MessageBoxRecord> messageBoxes() {
    std::lock_guard g(gBoxLock);
    std::vector<MessageBoxRecord> out;
    for (auto& b : gBoxes)
        out.push_back(MessageBoxRecord{b.caption, b.text, b.type, b.answer});
    return out;
}

void clearMessageBoxes() {
    std::lock_guard g(gBoxLock);
    gBoxes.clear();
    gQueuedAnswers.clear();
    gHoldBoxes = false;
}

} // namespace vkr::robot
