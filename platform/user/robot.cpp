// The UI robot's side: finds windows through the window table and acts through messages to each
// window's own thread. A window of another process is handed to that process (robot_remote.cpp).
#include "robot.h"

#include "internal.h"
#include "robot_wire.h"

#include "vkr/clock.h"
#include "vkr/unicode.h"
#include "vkr/win/process.h"

#include <cstdio>
#include <deque>
#include <functional>

namespace vkr::robot {
using namespace vkr::user;
using wire::Words;

namespace {

// How often a wait looks again at the windows of other processes, which do not wake it.
constexpr uint64_t kPollMs = 20;

DWORD processOfHandle(HWND h) {
    return (DWORD)((uintptr_t)h >> 24);
}

std::optional<Words> callIn(DWORD pid, const Words& words) {
    std::string reply;
    if (!remote::robotCall(pid, wire::encode(words), reply))
        return std::nullopt;
    return wire::decode(reply);
}

// The verb carried out on the window by its own process; the first word of the reply, empty when the
// process cannot be reached.
std::string on(HWND h, const char* verb, Words more = {}) {
    Words w{verb, wire::handle(h)};
    w.insert(w.end(), more.begin(), more.end());
    auto r = callIn(processOfHandle(h), w);
    return r && !r->empty() ? (*r)[0] : std::string();
}

std::optional<Words> onAll(HWND h, const char* verb, Words more = {}) {
    Words w{verb, wire::handle(h)};
    w.insert(w.end(), more.begin(), more.end());
    return callIn(processOfHandle(h), w);
}

bool yes(const std::string& s) {
    return s == "1";
}

// An action that may end its window's process (OK of a program's only dialog, a menu's Exit): a
// window that existed and is gone once the process stopped answering took the action.
bool act(HWND h, const char* verb, Words more = {}) {
    if (!IsWindow(h))
        return false;
    auto r = onAll(h, verb, std::move(more));
    if (!r)
        return !IsWindow(h);
    return !r->empty() && yes((*r)[0]);
}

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

// A dialog inside the window (a property sheet's page) made from the template.
HWND innerDialogLocked(const Window& w, const Query& q) {
    for (HWND c : w.children) {
        auto cw = findLocked(c);
        if (!cw)
            continue;
        if (cw->dialog && matches(*cw, q) && (!q.visibleOnly || (w.style & WS_VISIBLE)))
            return c;
        if (HWND r = innerDialogLocked(*cw, q))
            return r;
    }
    return nullptr;
}

HWND firstMatchLocked(const Query& query) {
    auto tops = allWindowsLocked();
    for (auto& w : tops)
        if (matches(*w, query))
            return w->handle;
    if (query.templateId)
        for (auto& w : tops)
            if (HWND h = innerDialogLocked(*w, query))
                return h;
    return nullptr;
}

HWND findForeign(const Query& q) {
    for (DWORD pid : remote::processes()) {
        auto r = callIn(pid, {"find", std::to_string(q.templateId), toUtf8(q.className), toUtf8(q.title),
                              q.messageBox ? "1" : "0", q.visibleOnly ? "1" : "0"});
        // A process without a match answers a null handle; the next one may have it.
        if (HWND h = r && !r->empty() ? wire::window((*r)[0]) : nullptr)
            return h;
    }
    return nullptr;
}

// Waits on this process's windows, looking at the other processes' between slices.
bool pollUntil(uint64_t timeoutMs, const std::function<bool()>& local, const std::function<bool()>& foreign) {
    uint64_t deadline = clock::deadlineAfter(timeoutMs);
    for (;;) {
        {
            std::unique_lock lk(lock());
            if (local())
                return true;
        }
        if (foreign && foreign())
            return true;
        if (clock::nowMs() >= deadline)
            return false;
        std::unique_lock lk(lock());
        if (clock::waitUntil(lk, changed(), std::min(deadline, clock::deadlineAfter(kPollMs)), local))
            return true;
    }
}

} // namespace

HWND waitFor(const Query& query, uint64_t timeoutMs) {
    HWND found = nullptr;
    pollUntil(
        timeoutMs, [&] { return (found = firstMatchLocked(query)) != nullptr; },
        [&] { return (found = findForeign(query)) != nullptr; });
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
    if (remote::isForeign(window))
        return pollUntil(timeoutMs, [] { return false; }, [&] { return on(window, "gone") != "0"; });
    std::unique_lock lk(lock());
    return clock::waitUntil(lk, changed(), clock::deadlineAfter(timeoutMs), [&] {
        auto w = findLocked(window);
        return !w || !(w->style & WS_VISIBLE);
    });
}

WindowInfo info(HWND window) {
    WindowInfo i;
    if (remote::isForeign(window)) {
        auto r = onAll(window, "info");
        if (!r || r->size() < 9 || (*r)[0].empty())
            return i;
        i.handle = wire::window((*r)[0]);
        i.processId = (DWORD)wire::number((*r)[1]);
        i.className = toUtf16((*r)[2]);
        i.title = toUtf16((*r)[3]);
        i.templateId = (int)wire::number((*r)[4]);
        i.visible = yes((*r)[5]);
        i.enabled = yes((*r)[6]);
        i.dialog = yes((*r)[7]);
        i.messageBox = yes((*r)[8]);
        i.foreground = r->size() > 9 && yes((*r)[9]);
        return i;
    }
    auto w = find(window);
    if (!w)
        return i;
    const HWND foreground = GetForegroundWindow();
    std::lock_guard g(lock());
    i.handle = window;
    i.processId = GetCurrentProcessId();
    i.className = w->cls->name;
    i.title = w->text;
    if (w->templateName.size() > 1 && w->templateName[0] == u'#')
        i.templateId = (int)std::strtol(toUtf8(w->templateName.substr(1)).c_str(), nullptr, 10);
    i.visible = (w->style & WS_VISIBLE) != 0;
    i.enabled = !(w->style & WS_DISABLED);
    i.dialog = w->dialog;
    i.messageBox = w->messageBox;
    i.foreground = foreground == window;
    return i;
}

std::vector<WindowInfo> windows() {
    std::vector<HWND> tops;
    {
        std::lock_guard g(lock());
        for (auto& w : allWindowsLocked())
            tops.push_back(w->handle);
    }
    remote::enumerate(tops);
    std::vector<WindowInfo> out;
    for (HWND h : tops)
        if (auto i = info(h); i.handle)
            out.push_back(std::move(i));
    return out;
}

HWND dialogOf(HWND window) {
    if (remote::isForeign(window))
        return wire::window(on(window, "dialogOf"));
    std::lock_guard g(lock());
    for (auto w = findLocked(window); w; w = findLocked(w->parent))
        if (w->dialog)
            return w->handle;
    return nullptr;
}

HWND topLevel(HWND window) {
    if (remote::isForeign(window))
        return wire::window(on(window, "topLevel"));
    return GetAncestor(window, GA_ROOT);
}

HWND item(HWND dialog, int id) {
    if (remote::isForeign(dialog))
        return wire::window(on(dialog, "item", {std::to_string(id)}));
    return GetDlgItem(dialog, id);
}

HWND control(HWND dialog, int id) {
    if (remote::isForeign(dialog))
        return wire::window(on(dialog, "control", {std::to_string(id)}));
    for (HWND h = dialog; h; h = GetParent(h))
        if (HWND c = GetDlgItem(h, id))
            return c;
    return nullptr;
}

HWND child(HWND parent, std::u16string_view cls, std::u16string_view txt) {
    if (remote::isForeign(parent))
        return wire::window(on(parent, "child", {toUtf8(cls), toUtf8(txt)}));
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

namespace {
// A tree's items depth first, as its robot selection counts them.
std::vector<HTREEITEM> treeOrder(HWND tree) {
    std::vector<HTREEITEM> out;
    std::vector<HTREEITEM> stack;
    for (HTREEITEM i = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0); i;
         i = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)i))
        stack.push_back(i);
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty() && out.size() < 100000) {
        HTREEITEM i = stack.back();
        stack.pop_back();
        out.push_back(i);
        std::vector<HTREEITEM> kids;
        for (HTREEITEM c = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, (LPARAM)i); c;
             c = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)c))
            kids.push_back(c);
        stack.insert(stack.end(), kids.rbegin(), kids.rend());
    }
    return out;
}
} // namespace

std::u16string text(HWND window) {
    if (remote::isForeign(window))
        return toUtf16(on(window, "text"));
    auto w = find(window);
    if (!w)
        return {};
    std::lock_guard g(lock());
    return w->text;
}

std::u16string className(HWND window) {
    if (remote::isForeign(window))
        return toUtf16(on(window, "class"));
    auto w = find(window);
    return w ? w->cls->name : std::u16string();
}

UINT checkState(HWND button) {
    if (remote::isForeign(button))
        return (UINT)wire::number(on(button, "check"));
    return (UINT)SendMessageW(button, BM_GETCHECK, 0, 0);
}

int selection(HWND control) {
    if (remote::isForeign(control)) {
        std::string r = on(control, "selection");
        return r.empty() ? -1 : (int)wire::number(r);
    }
    if (isClass(control, u"ListBox"))
        return (int)SendMessageW(control, LB_GETCURSEL, 0, 0);
    if (isClass(control, u"ComboBox"))
        return (int)SendMessageW(control, CB_GETCURSEL, 0, 0);
    if (isClass(control, u"SysTabControl32"))
        return (int)SendMessageW(control, 0x130B /* TCM_GETCURSEL */, 0, 0);
    if (isClass(control, u"SysListView32"))
        return (int)SendMessageW(control, 0x100C /* LVM_GETNEXTITEM */, (WPARAM)-1,
                                 0x0002 /* LVNI_SELECTED */);
    if (isClass(control, u"SysTreeView32")) {
        HTREEITEM caret = (HTREEITEM)SendMessageW(control, TVM_GETNEXTITEM, TVGN_CARET, 0);
        std::vector<HTREEITEM> order = treeOrder(control);
        auto at = std::find(order.begin(), order.end(), caret);
        return caret && at != order.end() ? (int)(at - order.begin()) : -1;
    }
    return -1;
}

std::vector<std::u16string> items(HWND control) {
    std::vector<std::u16string> out;
    if (remote::isForeign(control)) {
        if (auto r = onAll(control, "items"))
            for (auto& s : *r)
                out.push_back(toUtf16(s));
        return out;
    }
    if (isClass(control, u"SysListView32")) {
        // A row is its columns' texts, separated by tabs.
        LVCOLUMNW c{};
        c.mask = LVCF_WIDTH;
        int columns = 0;
        while (columns < 64 && SendMessageW(control, LVM_GETCOLUMNW, columns, (LPARAM)&c))
            ++columns;
        const int n = (int)SendMessageW(control, LVM_GETITEMCOUNT, 0, 0);
        for (int i = 0; i < n; ++i) {
            std::u16string row;
            for (int col = 0; col < std::max(columns, 1); ++col) {
                WCHAR text[260] = {};
                LVITEMW it{};
                it.iSubItem = col;
                it.pszText = text;
                it.cchTextMax = 260;
                SendMessageW(control, LVM_GETITEMTEXTW, i, (LPARAM)&it);
                row += (col ? u"\t" : u"") + std::u16string(text);
            }
            out.push_back(row);
        }
        return out;
    }
    if (isClass(control, u"SysTreeView32")) {
        // Every item, branches open or not, in the order select counts them.
        for (HTREEITEM i : treeOrder(control)) {
            WCHAR text[260] = {};
            TVITEMW it{};
            it.mask = TVIF_TEXT;
            it.hItem = i;
            it.pszText = text;
            it.cchTextMax = 260;
            SendMessageW(control, TVM_GETITEMW, 0, (LPARAM)&it);
            out.push_back(text);
        }
        return out;
    }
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
    if (remote::isForeign(window))
        return yes(on(window, "enabled"));
    return IsWindowEnabled(window);
}
bool visible(HWND window) {
    if (remote::isForeign(window))
        return yes(on(window, "visible"));
    return IsWindowVisible(window);
}

bool type(HWND edit, std::u16string_view txt) {
    if (remote::isForeign(edit))
        return yes(on(edit, "type", {toUtf8(txt)}));
    if (!IsWindow(edit) || !IsWindowEnabled(edit))
        return false;
    std::u16string s(txt);
    return SendMessageW(edit, kRobotType, 0, (LPARAM)&s) != 0;
}

bool click(HWND control) {
    if (remote::isForeign(control))
        return act(control, "click");
    if (!IsWindow(control) || !IsWindowEnabled(control))
        return false;
    SendMessageW(control, kRobotClick, 0, 0);
    return true;
}

bool select(HWND control, int index) {
    if (remote::isForeign(control))
        return act(control, "select", {std::to_string(index)});
    if (!IsWindow(control) || !IsWindowEnabled(control))
        return false;
    return SendMessageW(control, kRobotSelect, (WPARAM)index, 1) != 0;
}

bool spin(HWND upDown, int steps) {
    if (remote::isForeign(upDown))
        return yes(on(upDown, "spin", {std::to_string(steps)}));
    if (!IsWindow(upDown) || !IsWindowEnabled(upDown))
        return false;
    // Each step is one press of an arrow: UDN_DELTAPOS, then WM_VSCROLL (or WM_HSCROLL) with the new position.
    for (int i = 0; i < (steps < 0 ? -steps : steps); ++i)
        SendMessageW(upDown, kRobotSelect, steps > 0 ? 1 : 0, 1);
    return true;
}

bool slide(HWND trackBar, int position) {
    if (remote::isForeign(trackBar))
        return yes(on(trackBar, "slide", {std::to_string(position)}));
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
    if (remote::isForeign(window))
        return act(window, "menu", {std::to_string(commandId)});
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

void answerNextPopupMenu(HWND processWindow, UINT commandId) {
    if (remote::isForeign(processWindow))
        on(processWindow, "answerPopup", {std::to_string(commandId)});
    else
        answerNextPopupMenu(commandId);
}

PopupMenu lastPopupMenu(HWND processWindow) {
    if (processWindow && remote::isForeign(processWindow)) {
        auto r = onAll(processWindow, "lastPopup");
        return r ? remote::popupOf(*r, 0) : PopupMenu{};
    }
    std::lock_guard g(gBoxLock);
    return gLastPopup;
}

bool close(HWND window) {
    if (remote::isForeign(window))
        return act(window, "close");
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
    if (root && remote::isForeign(root))
        return on(root, "dump");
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
        if (int t = info(h).templateId; t && w->dialog)
            out += " dialog=" + std::to_string(t);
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
        std::vector<HWND> foreign;
        remote::enumerate(foreign);
        for (HWND h : foreign)
            out += dump(h);
    }
    return out;
}

void answerNextMessageBox(int id) {
    // A box that already waits takes the answer, as the next one would; only without one is it kept.
    std::vector<HWND> open;
    {
        std::lock_guard g(lock());
        for (auto& w : allWindowsLocked())
            if (w->messageBox && (w->style & WS_VISIBLE))
                open.push_back(w->handle);
    }
    for (HWND box : open)
        if (GetDlgItem(box, id) && answer(box, id))
            return;
    std::lock_guard g(gBoxLock);
    gQueuedAnswers.push_back(id);
}

void holdMessageBoxes(bool hold) {
    std::lock_guard g(gBoxLock);
    gHoldBoxes = hold;
}

void answerNextMessageBox(HWND processWindow, int id) {
    if (remote::isForeign(processWindow))
        on(processWindow, "answerBox", {std::to_string(id)});
    else
        answerNextMessageBox(id);
}

void holdMessageBoxes(HWND processWindow, bool hold) {
    if (remote::isForeign(processWindow))
        on(processWindow, "holdBoxes", {hold ? "1" : "0"});
    else
        holdMessageBoxes(hold);
}

bool answer(HWND box, int id) {
    if (remote::isForeign(box))
        return act(box, "answer", {std::to_string(id)});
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

std::vector<MessageBoxRecord> messageBoxes(HWND processWindow) {
    if (!remote::isForeign(processWindow))
        return messageBoxes();
    std::vector<MessageBoxRecord> out;
    auto r = onAll(processWindow, "boxes");
    for (size_t i = 0; r && i + 3 < r->size(); i += 4)
        out.push_back(MessageBoxRecord{toUtf16((*r)[i]), toUtf16((*r)[i + 1]), (UINT)wire::number((*r)[i + 2]),
                                       (int)wire::number((*r)[i + 3])});
    return out;
}

void clearMessageBoxes() {
    std::lock_guard g(gBoxLock);
    gBoxes.clear();
    gQueuedAnswers.clear();
    gHoldBoxes = false;
}

} // namespace vkr::robot

namespace vkr::user::remote {

HWND firstLocalWindow(const robot::Query& query) {
    std::lock_guard g(lock());
    return robot::firstMatchLocked(query);
}

} // namespace vkr::user::remote
