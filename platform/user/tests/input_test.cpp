// The robot's pointer and keyboard: hit testing, routing to capture, mouse-leave tracking, key state as
// of the message, accelerators, help and context menus.
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include "usertest.h"

#include "vkr/robot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Seen {
    HWND hwnd;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    bool shift, control;
    HELPINFO help;
};
std::mutex gSeenLock;
std::vector<Seen> gSeen;

std::vector<Seen> seen(UINT msg) {
    std::lock_guard g(gSeenLock);
    std::vector<Seen> out;
    for (auto& s : gSeen)
        if (s.msg == msg)
            out.push_back(s);
    return out;
}
void clearSeen() {
    std::lock_guard g(gSeenLock);
    gSeen.clear();
}

bool gTrackLeave = false;

LRESULT CALLBACK recordProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    bool interesting = (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) || msg == WM_MOUSELEAVE ||
                       msg == WM_CAPTURECHANGED || msg == WM_COMMAND || msg == WM_HELP ||
                       msg == WM_CONTEXTMENU || msg == WM_KEYDOWN;
    if (interesting) {
        Seen s{h, msg, wp, lp, (GetKeyState(VK_SHIFT) & 0x8000) != 0, (GetKeyState(VK_CONTROL) & 0x8000) != 0,
               {}};
        if (msg == WM_HELP)
            s.help = *(HELPINFO*)lp;
        std::lock_guard g(gSeenLock);
        gSeen.push_back(s);
    }
    if (msg == WM_MOUSEMOVE && gTrackLeave) {
        TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, h, 0};
        TrackMouseEvent(&t);
    }
    if (msg == WM_HELP || msg == WM_CONTEXTMENU)
        return TRUE; // handled here: it climbs no further
    return DefWindowProcW(h, msg, wp, lp);
}

// A child that lets WM_HELP and WM_CONTEXTMENU pass to its parent.
LRESULT CALLBACK passProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_HELP || msg == WM_CONTEXTMENU)
        return DefWindowProcW(h, msg, wp, lp);
    return recordProc(h, msg, wp, lp);
}

void registerClasses() {
    static bool done = false;
    if (done)
        return;
    done = true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = recordProc;
    wc.lpszClassName = u"InputRecord";
    wc.style = CS_DBLCLKS;
    ASSERT_NE(RegisterClassExW(&wc), 0);
    wc.lpfnWndProc = passProc;
    wc.lpszClassName = u"InputPass";
    ASSERT_NE(RegisterClassExW(&wc), 0);
}

HWND make(LPCWSTR cls, HWND parent, int x, int y, int w, int h, DWORD style = WS_VISIBLE, int id = 0) {
    return CreateWindowExW(0, cls, u"", style | (parent ? WS_CHILD : WS_POPUP), x, y, w, h, parent,
                           (HMENU)(INT_PTR)id, nullptr, nullptr);
}

// A desk of nested children: the cases of hit testing.
struct Desk {
    HWND top, panel, inner, disabled, hidden, label, group, below;
    Desk() {
        registerClasses();
        top = make(u"InputRecord", nullptr, 100, 100, 400, 300);
        panel = make(u"InputPass", top, 10, 10, 200, 150, WS_VISIBLE, 10);
        inner = make(u"InputRecord", panel, 20, 20, 60, 40, WS_VISIBLE, 11);
        disabled = make(u"InputRecord", top, 250, 10, 50, 50, WS_VISIBLE | WS_DISABLED, 12);
        hidden = make(u"InputRecord", top, 250, 100, 50, 50, 0, 13);
        below = make(u"InputRecord", top, 250, 200, 100, 80, WS_VISIBLE, 15);
        // A label above part of `below`: statics let the pointer through.
        label = CreateWindowExW(0, u"Static", u"Label", WS_CHILD | WS_VISIBLE, 250, 200, 50, 20, top,
                                (HMENU)14, nullptr, nullptr);
        SetWindowPos(label, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        group = CreateWindowExW(0, u"Button", u"Group", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 10, 200, 100, 80,
                                top, (HMENU)16, nullptr, nullptr);
    }
    ~Desk() { DestroyWindow(top); }
};

POINT screen(HWND h, int x, int y) {
    POINT p{x, y};
    ClientToScreen(h, &p);
    return p;
}

TEST(Input, HitTestingFromATable) {
    Desk d;
    struct Case {
        const char* what;
        POINT at; // client of top
        HWND Desk::*fromPoint;
        HWND Desk::*clicked; // null: the click goes nowhere
    } cases[] = {
        {"top itself", {5, 5}, &Desk::top, &Desk::top},
        {"panel", {15, 15}, &Desk::panel, &Desk::panel},
        {"nested child", {35, 35}, &Desk::inner, &Desk::inner},
        {"disabled child", {260, 20}, &Desk::top, nullptr},
        {"hidden child", {260, 110}, &Desk::top, &Desk::top},
        {"static passes through", {255, 205}, &Desk::below, &Desk::below},
        {"group box passes through", {20, 210}, &Desk::top, &Desk::top},
        {"outside every window", {-50, -50}, nullptr, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        HWND want = c.fromPoint ? d.*c.fromPoint : nullptr;
        EXPECT_EQ(WindowFromPoint(screen(d.top, c.at.x, c.at.y)), want);
        clearSeen();
        vkr::robot::click(d.top, c.at);
        auto downs = seen(WM_LBUTTONDOWN);
        if (!c.clicked) {
            EXPECT_TRUE(downs.empty());
            continue;
        }
        ASSERT_EQ(downs.size(), 1u);
        EXPECT_EQ(downs[0].hwnd, d.*c.clicked);
        // Client coordinates of the window that got it.
        POINT s = screen(d.top, c.at.x, c.at.y);
        ScreenToClient(d.*c.clicked, &s);
        EXPECT_EQ(GET_X_LPARAM(downs[0].lp), s.x);
        EXPECT_EQ(GET_Y_LPARAM(downs[0].lp), s.y);
        EXPECT_EQ(downs[0].wp & MK_LBUTTON, (WPARAM)MK_LBUTTON);
    }
    // The direct-child variants.
    EXPECT_EQ(ChildWindowFromPoint(d.top, POINT{35, 35}), d.panel);
    EXPECT_EQ(ChildWindowFromPoint(d.top, POINT{260, 110}), d.hidden);
    EXPECT_EQ(ChildWindowFromPointEx(d.top, POINT{260, 110}, CWP_SKIPINVISIBLE), d.top);
    EXPECT_EQ(ChildWindowFromPointEx(d.top, POINT{260, 20}, CWP_SKIPDISABLED), d.top);
    EXPECT_EQ(ChildWindowFromPoint(d.top, POINT{20, 210}), d.group);
    EXPECT_EQ(RealChildWindowFromPoint(d.top, POINT{20, 210}), d.top);
    EXPECT_EQ(RealChildWindowFromPoint(d.top, POINT{260, 110}), d.top);
    EXPECT_EQ(ChildWindowFromPoint(d.top, POINT{-5, 5}), nullptr);
}

TEST(Input, CaptureTakesEveryMouseMessage) {
    Desk d;
    SetCapture(d.inner);
    EXPECT_EQ(GetCapture(), d.inner);
    EXPECT_EQ(vkr::robot::pointer().capture, d.inner);
    clearSeen();
    vkr::robot::moveTo(d.top, POINT{300, 250});
    auto moves = seen(WM_MOUSEMOVE);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].hwnd, d.inner);
    POINT s = screen(d.top, 300, 250);
    EXPECT_EQ(vkr::robot::pointer().position.x, s.x);
    ScreenToClient(d.inner, &s);
    EXPECT_EQ(GET_X_LPARAM(moves[0].lp), s.x);
    // Taking the capture away tells the old window who took it; releasing tells it null.
    SetCapture(d.below);
    auto changed = seen(WM_CAPTURECHANGED);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].hwnd, d.inner);
    EXPECT_EQ((HWND)changed[0].lp, d.below);
    ReleaseCapture();
    EXPECT_EQ(GetCapture(), nullptr);
    changed = seen(WM_CAPTURECHANGED);
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[1].hwnd, d.below);
    // A destroyed capture window leaves no capture behind.
    SetCapture(d.inner);
    DestroyWindow(d.panel);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST(Input, OneMouseLeavePerLeave) {
    Desk d;
    gTrackLeave = true;
    clearSeen();
    vkr::robot::moveTo(d.top, POINT{35, 35});
    vkr::robot::moveTo(d.top, POINT{40, 40});
    vkr::robot::moveTo(d.top, POINT{45, 45});
    EXPECT_TRUE(seen(WM_MOUSELEAVE).empty());
    vkr::robot::moveTo(d.top, POINT{5, 5}); // out of inner, onto top (which tracks in turn)
    vkr::robot::moveTo(d.top, POINT{6, 6});
    auto leaves = seen(WM_MOUSELEAVE);
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(leaves[0].hwnd, d.inner);
    vkr::robot::moveTo(d.top, POINT{35, 35});
    leaves = seen(WM_MOUSELEAVE);
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(leaves[1].hwnd, d.top);
    gTrackLeave = false;
    TRACKMOUSEEVENT t{sizeof t, TME_CANCEL | TME_LEAVE, d.inner, 0};
    TrackMouseEvent(&t);
}

TEST(Input, KeyStateIsThatOfTheMessage) {
    Desk d;
    clearSeen();
    vkr::robot::click(d.top, POINT{35, 35}, vkr::robot::kShift | vkr::robot::kControl);
    auto downs = seen(WM_LBUTTONDOWN);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_TRUE(downs[0].shift);
    EXPECT_TRUE(downs[0].control);
    EXPECT_EQ(downs[0].wp, (WPARAM)(MK_LBUTTON | MK_SHIFT | MK_CONTROL));
    auto ups = seen(WM_LBUTTONUP);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].wp, (WPARAM)(MK_SHIFT | MK_CONTROL));
    EXPECT_EQ(GetAsyncKeyState(VK_SHIFT), 0);
    EXPECT_EQ(GetAsyncKeyState(VK_LBUTTON), 0);
    // A double click on a class with CS_DBLCLKS.
    clearSeen();
    vkr::robot::doubleClick(d.top, POINT{35, 35});
    EXPECT_EQ(seen(WM_LBUTTONDBLCLK).size(), 1u);
    EXPECT_EQ(seen(WM_LBUTTONDOWN).size(), 1u);
}

TEST(Input, RightClickBringsContextMenuInScreenCoordinates) {
    Desk d;
    clearSeen();
    vkr::robot::contextMenu(d.top, POINT{15, 15}); // on the panel, which passes it up
    auto menus = seen(WM_CONTEXTMENU);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].hwnd, d.top);
    EXPECT_EQ((HWND)menus[0].wp, d.panel);
    POINT s = screen(d.top, 15, 15);
    EXPECT_EQ(GET_X_LPARAM(menus[0].lp), s.x);
    EXPECT_EQ(GET_Y_LPARAM(menus[0].lp), s.y);
}

// A window of another thread with its own message loop and accelerators, as an application runs.
struct AppThread {
    std::thread thread;
    std::atomic<HWND> top{nullptr}, edit{nullptr};
    std::atomic<DWORD> id{0};
    AppThread() {
        registerClasses();
        thread = std::thread([this] {
            HWND t = make(u"InputRecord", nullptr, 600, 100, 300, 200);
            HWND e = CreateWindowExW(0, u"InputPass", u"", WS_CHILD | WS_VISIBLE, 10, 10, 100, 20, t,
                                     (HMENU)77, nullptr, nullptr);
            SetWindowContextHelpId(e, 5077);
            SetFocus(e);
            ACCEL a[] = {{FVIRTKEY | FCONTROL, 'O', 900}, {FVIRTKEY | FSHIFT | FCONTROL, 'S', 901}};
            HACCEL acc = CreateAcceleratorTableW(a, 2);
            id = GetCurrentThreadId();
            edit = e;
            top = t;
            MSG m;
            while (GetMessageW(&m, nullptr, 0, 0)) {
                if (TranslateAcceleratorW(t, acc, &m))
                    continue;
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
            DestroyAcceleratorTable(acc);
            DestroyWindow(t);
        });
        while (!top)
            std::this_thread::yield();
    }
    ~AppThread() {
        PostThreadMessageW(id, WM_QUIT, 0, 0);
        thread.join();
    }
};

TEST(Input, AcceleratorsAndHelpOnAnotherThread) {
    AppThread app;
    clearSeen();
    ASSERT_TRUE(vkr::robot::key(app.top, 'O', vkr::robot::kControl));
    ASSERT_TRUE(vkr::robot::key(app.top, 'S', vkr::robot::kControl)); // Shift missing: no command
    ASSERT_TRUE(vkr::robot::key(app.top, 'S', vkr::robot::kControl | vkr::robot::kShift));
    auto cmds = seen(WM_COMMAND);
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].wp, MAKEWPARAM(900, 1));
    EXPECT_EQ(cmds[1].wp, MAKEWPARAM(901, 1));
    // The plain S went to the focus as a key.
    bool sawS = false;
    for (auto& k : seen(WM_KEYDOWN))
        sawS |= k.hwnd == app.edit && k.wp == 'S' && k.control && !k.shift;
    EXPECT_TRUE(sawS);

    clearSeen();
    ASSERT_TRUE(vkr::robot::help(app.top));
    auto helps = seen(WM_HELP);
    ASSERT_EQ(helps.size(), 1u);
    EXPECT_EQ(helps[0].hwnd, app.top); // passed up by the control
    EXPECT_EQ(helps[0].help.iContextType, HELPINFO_WINDOW);
    EXPECT_EQ(helps[0].help.iCtrlId, 77);
    EXPECT_EQ(helps[0].help.hItemHandle, (HANDLE)app.edit.load());
    EXPECT_EQ(helps[0].help.dwContextId, 5077u);

    // Each step of a drag is handled before the next: the window sees them in order, with the button.
    clearSeen();
    ASSERT_TRUE(vkr::robot::drag(app.top, POINT{150, 100}, POINT{190, 140}, 4));
    auto moves = seen(WM_MOUSEMOVE);
    ASSERT_EQ(moves.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(GET_X_LPARAM(moves[i].lp), 150 + 10 * (i + 1));
        EXPECT_EQ(moves[i].wp, (WPARAM)MK_LBUTTON);
    }
    EXPECT_EQ(seen(WM_LBUTTONUP).size(), 1u);
}

TEST(Input, WinHelpAndBeepAreRecorded) {
    vkr::robot::clearHelpRequests();
    WinHelpW(nullptr, u"C:\\help\\vk.hlp", HELP_CONTEXT, 42);
    Beep(750, 300);
    auto calls = vkr::robot::helpRequests();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].file, u"C:\\help\\vk.hlp");
    EXPECT_EQ(calls[0].command, (UINT)HELP_CONTEXT);
    EXPECT_EQ(calls[0].data, 42u);
    EXPECT_EQ(vkr::robot::beeps(), 1);
}

} // namespace

namespace {

struct ListSeen {
    std::vector<NMITEMACTIVATE> clicks; // NM_CLICK, NM_DBLCLK, NM_RCLICK by hdr.code
    std::vector<WORD> keys;
    std::vector<DRAWITEMSTRUCT> draws;
    int menus = 0;
} gList;

LRESULT CALLBACK listParentProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_MEASUREITEM:
        ((MEASUREITEMSTRUCT*)lp)->itemHeight = 12;
        return TRUE;
    case WM_DRAWITEM:
        gList.draws.push_back(*(DRAWITEMSTRUCT*)lp);
        return TRUE;
    case WM_CONTEXTMENU:
        ++gList.menus;
        return 0;
    case WM_NOTIFY: {
        auto* n = (NMHDR*)lp;
        if (n->code == NM_CLICK || n->code == NM_DBLCLK || n->code == NM_RCLICK)
            gList.clicks.push_back(*(NMITEMACTIVATE*)lp);
        if (n->code == LVN_KEYDOWN)
            gList.keys.push_back(((NMLVKEYDOWN*)lp)->wVKey);
        return 0;
    }
    }
    return DefWindowProcW(h, msg, wp, lp);
}

TEST(Input, OwnerDrawnListViewUnderThePointer) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    if (!GetClassInfoExW(nullptr, u"ListParent", &wc)) {
        wc.lpfnWndProc = listParentProc;
        wc.lpszClassName = u"ListParent";
        ASSERT_NE(RegisterClassExW(&wc), 0);
    }
    gList = ListSeen{};
    HWND top = CreateWindowExW(0, u"ListParent", u"", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200, nullptr,
                               nullptr, nullptr, nullptr);
    HWND list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDRAWFIXED,
                                10, 10, 200, 100, top, (HMENU)40, nullptr, nullptr);
    LVCOLUMNW col{};
    col.mask = LVCF_WIDTH;
    col.cx = 80;
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, (LPARAM)&col);
    col.cx = 60;
    SendMessageW(list, LVM_INSERTCOLUMNW, 1, (LPARAM)&col);
    for (int i = 0; i < 8; ++i) {
        LVITEMW it{};
        it.mask = LVIF_TEXT | LVIF_PARAM;
        it.iItem = i;
        it.pszText = (LPWSTR)u"item";
        it.lParam = 100 + i;
        SendMessageW(list, LVM_INSERTITEMW, 0, (LPARAM)&it);
    }
    RECT r{};
    ASSERT_TRUE(SendMessageW(list, LVM_GETITEMRECT, 2, (LPARAM)&r));
    EXPECT_EQ(r.top, 20 + 24);
    EXPECT_EQ(r.bottom, 20 + 36);
    EXPECT_EQ(r.right, 200);
    EXPECT_FALSE(SendMessageW(list, LVM_GETITEMRECT, 8, (LPARAM)&r));

    struct Hit {
        POINT pt;
        int item;
        UINT flags;
    } hits[] = {
        {{5, 5}, -1, LVHT_NOWHERE},       // the header
        {{5, 20}, 0, LVHT_ONITEMLABEL},   // first row, first pixel
        {{150, 31}, 0, LVHT_ONITEMLABEL}, // last pixel of the first row, beyond the columns
        {{5, 32}, 1, LVHT_ONITEMLABEL},   {{5, 99}, 6, LVHT_ONITEMLABEL}, {{5, 150}, -1, LVHT_BELOW},
        {{-3, 30}, -1, LVHT_TOLEFT},      {{250, 30}, -1, LVHT_TORIGHT},
    };
    for (auto& c : hits) {
        LVHITTESTINFO hi{c.pt, 0, 0, 0, 0};
        EXPECT_EQ(SendMessageW(list, LVM_HITTEST, 0, (LPARAM)&hi), c.item) << c.pt.x << "," << c.pt.y;
        EXPECT_EQ(hi.flags, c.flags) << c.pt.x << "," << c.pt.y;
    }

    vkr::robot::click(list, POINT{20, 20 + 12 * 3 + 5});
    EXPECT_EQ(vkr::robot::selection(list), 3);
    ASSERT_EQ(gList.clicks.size(), 1u);
    EXPECT_EQ(gList.clicks[0].hdr.code, (UINT)NM_CLICK);
    EXPECT_EQ(gList.clicks[0].iItem, 3);
    EXPECT_EQ(gList.clicks[0].lParam, 103);
    vkr::robot::doubleClick(list, POINT{20, 20 + 12 * 4 + 5});
    ASSERT_FALSE(gList.clicks.empty());
    EXPECT_EQ(gList.clicks.back().hdr.code, (UINT)NM_DBLCLK);
    EXPECT_EQ(gList.clicks.back().iItem, 4);
    vkr::robot::rightClick(list, POINT{20, 20 + 12 * 5 + 5});
    EXPECT_EQ(gList.clicks.back().hdr.code, (UINT)NM_RCLICK);
    EXPECT_EQ(gList.clicks.back().iItem, 5);
    EXPECT_EQ(gList.menus, 1);
    vkr::robot::key(top, VK_DOWN);
    ASSERT_EQ(gList.keys.size(), 1u);
    EXPECT_EQ(gList.keys[0], VK_DOWN);
    EXPECT_EQ(vkr::robot::selection(list), 6);

    SendMessageW(list, WM_PAINT, 0, 0);
    ASSERT_EQ(gList.draws.size(), 7u); // the rows that show in 100 pixels
    EXPECT_EQ(gList.draws[1].rcItem.top, 32);
    EXPECT_EQ(gList.draws[1].rcItem.bottom, 44);
    EXPECT_EQ(gList.draws[1].itemData, 101u);
    EXPECT_EQ(gList.draws[1].CtlType, (UINT)ODT_LISTVIEW);
    EXPECT_TRUE(gList.draws[6].itemState & ODS_SELECTED);
    EXPECT_FALSE(gList.draws[5].itemState & ODS_SELECTED);
    DestroyWindow(top);
}

// An owner-drawn button is drawn by its parent on each paint: the whole item, in the button's client area.
TEST(Input, OwnerDrawnButtonPaintsThroughItsParent) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    if (!GetClassInfoExW(nullptr, u"ListParent", &wc)) {
        wc.lpfnWndProc = listParentProc;
        wc.lpszClassName = u"ListParent";
        ASSERT_NE(RegisterClassExW(&wc), 0);
    }
    gList = ListSeen{};
    HWND top = CreateWindowExW(0, u"ListParent", u"", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200, nullptr,
                               nullptr, nullptr, nullptr);
    ASSERT_NE(top, nullptr);
    HWND button = CreateWindowExW(0, u"Button", u"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW | WS_DISABLED, 10, 10,
                                  60, 24, top, (HMENU)41, nullptr, nullptr);
    InvalidateRect(button, nullptr, TRUE);
    UpdateWindow(button);
    ASSERT_FALSE(gList.draws.empty());
    const DRAWITEMSTRUCT& d = gList.draws.back();
    EXPECT_EQ(d.CtlType, UINT(ODT_BUTTON));
    EXPECT_EQ(d.CtlID, 41u);
    EXPECT_EQ(d.itemAction, UINT(ODA_DRAWENTIRE));
    EXPECT_TRUE(d.itemState & ODS_DISABLED);
    EXPECT_EQ(d.hwndItem, button);
    EXPECT_EQ(d.rcItem.right, 60);
    EXPECT_EQ(d.rcItem.bottom, 24);
    DestroyWindow(top);
}

} // namespace

namespace {

int gPaints = 0;
RECT gLastPaint{};

LRESULT CALLBACK paintProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        ++gPaints;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        gLastPaint = ps.rcPaint;
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        RECT r{0, 0, 10, 10};
        FillRect(dc, &r, red);
        DeleteObject(red);
        EndPaint(h, &ps);
        return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

TEST(Input, PaintPassesDrawIntoTheWindowSurface) {
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = paintProc;
        wc.lpszClassName = u"PaintBox";
        ASSERT_NE(RegisterClassExW(&wc), 0);
        registered = true;
    }
    gPaints = 0;
    HWND h = CreateWindowExW(0, u"PaintBox", u"", WS_POPUP | WS_VISIBLE, 0, 0, 64, 48, nullptr, nullptr,
                             nullptr, nullptr);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&m);
    gPaints = 0;
    RECT part{2, 3, 20, 30};
    InvalidateRect(h, &part, TRUE);
    ASSERT_TRUE(UpdateWindow(h));
    EXPECT_EQ(gPaints, 1);
    EXPECT_EQ(gLastPaint.left, 2);
    EXPECT_EQ(gLastPaint.bottom, 30);
    UpdateWindow(h); // valid now: no second pass
    EXPECT_EQ(gPaints, 1);

    HDC dc = GetDC(h);
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    RECT b{30, 30, 40, 40};
    FillRect(dc, &b, blue);
    DeleteObject(blue);
    ReleaseDC(h, dc);

    auto img = vkr::robot::surface(h);
    ASSERT_EQ(img.width, 64);
    ASSERT_EQ(img.height, 48);
    EXPECT_EQ(img.at(5, 5), 0xFF0000u);
    EXPECT_EQ(img.at(35, 35), 0x0000FFu);
    EXPECT_EQ(img.at(20, 20), 0xFFFFFFu);

    // An invalid window paints when its queue is empty, once.
    InvalidateRect(h, nullptr, FALSE);
    int got = 0;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        got += m.message == WM_PAINT;
        DispatchMessageW(&m);
    }
    EXPECT_EQ(got, 1);
    EXPECT_EQ(gPaints, 2);
    EXPECT_TRUE(RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW));
    EXPECT_EQ(gPaints, 3);
    InvalidateRect(h, nullptr, FALSE);
    ValidateRect(h, nullptr);
    UpdateWindow(h);
    EXPECT_EQ(gPaints, 3); // validated: no pass
    DestroyWindow(h);
}

} // namespace

namespace {

std::vector<UINT> gPageNotes;

INT_PTR CALLBACK helpPageProc(HWND h, UINT msg, WPARAM, LPARAM lp) {
    if (msg == WM_NOTIFY) {
        gPageNotes.push_back(((NMHDR*)lp)->code);
        SetWindowLongPtrW(h, DWLP_MSGRESULT, PSNRET_NOERROR);
        return TRUE;
    }
    return msg == WM_INITDIALOG;
}

TEST(Input, HelpButtonOfAPropertySheetReachesThePage) {
    HMODULE mod = LoadLibraryW(u"vkrusertest.dll");
    ASSERT_NE(mod, nullptr);
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    page.dwFlags = PSP_HASHELP;
    page.hInstance = mod;
    page.pszTemplate = MAKEINTRESOURCEW(IDD_PAGE1);
    page.pfnDlgProc = helpPageProc;
    PROPSHEETHEADERW hdr{};
    hdr.dwSize = sizeof hdr;
    hdr.dwFlags = PSH_PROPSHEETPAGE | PSH_HASHELP;
    hdr.pszCaption = u"Help Sheet";
    hdr.nPages = 1;
    hdr.ppsp = &page;
    gPageNotes.clear();
    bool sawHelp = false;
    std::thread robot([&] {
        HWND sheet = vkr::robot::waitForTitle(u"Help Sheet");
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(vkr::robot::click(vkr::robot::item(sheet, IDHELP)));
        SendMessageW(sheet, WM_NULL, 0, 0);
        vkr::robot::click(vkr::robot::item(sheet, IDCANCEL));
    });
    PropertySheetW(&hdr);
    robot.join();
    for (UINT c : gPageNotes)
        sawHelp |= c == (UINT)PSN_HELP;
    EXPECT_TRUE(sawHelp);
}

TEST(Input, NarrowToolTips) {
    HWND owner =
        CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    HWND tip =
        CreateWindowExW(0, TOOLTIPS_CLASSW, u"", WS_POPUP, 0, 0, 0, 0, owner, nullptr, nullptr, nullptr);
    char text[] = "Print now";
    TOOLINFOA ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = owner;
    ti.uId = 7;
    ti.lpszText = text;
    EXPECT_TRUE(SendMessageW(tip, TTM_ADDTOOLA, 0, (LPARAM)&ti));
    EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
    WCHAR got[32] = {};
    TOOLINFOW tw{};
    tw.cbSize = sizeof tw;
    tw.hwnd = owner;
    tw.uId = 7;
    tw.lpszText = got;
    SendMessageW(tip, TTM_GETTEXTW, 32, (LPARAM)&tw);
    EXPECT_EQ(std::u16string(got), u"Print now");
    SendMessageW(tip, TTM_DELTOOLA, 0, (LPARAM)&ti);
    EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 0);
    DestroyWindow(tip);
    DestroyWindow(owner);
}

} // namespace

namespace {

int CALLBACK countFamily(const LOGFONTW* lf, const TEXTMETRICW*, DWORD, LPARAM p) {
    ((std::vector<std::u16string>*)p)->push_back(lf->lfFaceName);
    return 1;
}

TEST(Input, OlderFontCallsAndActivationContexts) {
    HDC dc = GetDC(nullptr);
    std::vector<std::u16string> families;
    EnumFontFamiliesW(dc, nullptr, countFamily, (LPARAM)&families);
    ASSERT_FALSE(families.empty());
    std::vector<std::u16string> sorted = families;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()); // each family once
    INT widths[3] = {};
    EXPECT_TRUE(GetCharWidthW(dc, 'A', 'C', widths));
    EXPECT_GT(widths[0], 0);
    ReleaseDC(nullptr, dc);

    ACTCTXW ctx{sizeof ctx, 0, u"C:\\x.manifest", 0, 0, nullptr, nullptr, nullptr, nullptr};
    HANDLE h = CreateActCtxW(&ctx);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ULONG_PTR cookie = 0;
    EXPECT_TRUE(ActivateActCtx(h, &cookie));
    EXPECT_TRUE(DeactivateActCtx(0, cookie));
    ReleaseActCtx(h);
}

} // namespace
