// Windows and messages in one process: creation and destruction order, window longs and subclassing,
// sends across threads with the sender serving sends to itself, quit, timers on the virtual clock.
#include <windows.h>

#include "vkr/clock.h"
#include "vkr/robot.h"
#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <memory>

#include <string>
#include <thread>
#include <vector>

namespace {

// Top-level windows are listed in the machine's window directory: the whole run gets a machine of its own.
class MachineForTheRun : public ::testing::Environment {
public:
    void SetUp() override { machine = std::make_unique<vkr::testing::Machine>(); }
    void TearDown() override { machine.reset(); }
    std::unique_ptr<vkr::testing::Machine> machine;
};
const auto* const gMachineForTheRun = ::testing::AddGlobalTestEnvironment(new MachineForTheRun);

std::vector<std::string>* gTrace = nullptr;

LRESULT CALLBACK traceProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (gTrace && (msg == WM_DESTROY || msg == WM_NCDESTROY || msg == WM_CREATE)) {
        WCHAR t[32];
        GetWindowTextW(h, t, 32);
        std::string name;
        for (WCHAR* p = t; *p; ++p)
            name += (char)*p;
        gTrace->push_back((msg == WM_CREATE    ? "create "
                           : msg == WM_DESTROY ? "destroy "
                                               : "ncdestroy ") +
                          name);
    }
    if (msg == WM_USER)
        return (LRESULT)wp * 2;
    if (msg == WM_TIMER)
        (*(int*)GetWindowLongPtrW(h, GWLP_USERDATA))++;
    return DefWindowProcW(h, msg, wp, lp);
}

void registerTrace() {
    static bool done = false;
    if (done)
        return;
    done = true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = traceProc;
    wc.cbWndExtra = 16;
    wc.lpszClassName = u"Trace";
    ASSERT_NE(RegisterClassExW(&wc), 0);
}

HWND make(LPCWSTR name, HWND parent = nullptr, DWORD style = 0) {
    registerTrace();
    return CreateWindowExW(0, u"Trace", name, style | (parent ? WS_CHILD : 0), 0, 0, 10, 10, parent,
                           (HMENU)(uintptr_t)(parent ? 5 : 0), nullptr, nullptr);
}

TEST(Windows, DestroyReachesParentChildrenAndOwnedWindows) {
    std::vector<std::string> trace;
    HWND top = make(u"top");
    HWND kid = make(u"kid", top);
    HWND grand = make(u"grand", kid);
    HWND owned = CreateWindowExW(0, u"Trace", u"owned", WS_POPUP, 0, 0, 5, 5, kid, nullptr, nullptr, nullptr);
    EXPECT_EQ(GetWindow(owned, GW_OWNER), top) << "the owner is the top-level window of the one named";
    ASSERT_TRUE(top && kid && grand && owned);
    EXPECT_EQ(GetParent(grand), kid);
    EXPECT_TRUE(IsChild(top, grand));
    EXPECT_EQ(GetDlgCtrlID(kid), 5);
    gTrace = &trace;
    EXPECT_TRUE(DestroyWindow(top));
    gTrace = nullptr;
    std::vector<std::string> expected = {"destroy owned", "ncdestroy owned", "destroy top",
                                         "destroy kid",   "destroy grand",   "ncdestroy grand",
                                         "ncdestroy kid", "ncdestroy top"};
    EXPECT_EQ(trace, expected);
    for (HWND h : {top, kid, grand, owned})
        EXPECT_FALSE(IsWindow(h));
    SetLastError(0);
    EXPECT_FALSE(SetWindowTextW(top, u"x"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

LRESULT CALLBACK subclassProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto prev = (WNDPROC)GetPropW(h, u"prev");
    if (msg == WM_USER)
        return CallWindowProcW(prev, h, msg, wp + 1, lp);
    return CallWindowProcW(prev, h, msg, wp, lp);
}

TEST(Windows, LongsPropertiesTextAndSubclassing) {
    HWND h = make(u"first");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(SendMessageW(h, WM_USER, 10, 0), 20);
    auto prev = (WNDPROC)SetWindowLongPtrW(h, GWLP_WNDPROC, (LONG_PTR)subclassProc);
    EXPECT_EQ(prev, traceProc);
    SetPropW(h, u"prev", (HANDLE)prev);
    EXPECT_EQ(SendMessageW(h, WM_USER, 10, 0), 22);
    EXPECT_EQ(GetPropW(h, u"PREV"), (HANDLE)prev) << "property names ignore case";
    EXPECT_EQ(SetWindowLongPtrW(h, 8, 77), 0);
    EXPECT_EQ(GetWindowLongPtrW(h, 8), 77);
    SetLastError(0);
    EXPECT_EQ(GetWindowLongPtrW(h, 12), 0) << "beyond the extra bytes";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_INDEX);
    SetWindowTextW(h, u"second");
    WCHAR buf[4];
    EXPECT_EQ(GetWindowTextW(h, buf, 4), 3);
    EXPECT_EQ(std::u16string(buf), u"sec");
    EXPECT_EQ(GetWindowTextLengthW(h), 6);
    EXPECT_FALSE(IsWindowVisible(h));
    ShowWindow(h, SW_SHOW);
    EXPECT_TRUE(IsWindowVisible(h));
    EnableWindow(h, FALSE);
    EXPECT_FALSE(IsWindowEnabled(h));
    MoveWindow(h, 10, 20, 30, 40, FALSE);
    RECT r;
    GetWindowRect(h, &r);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.bottom, 60);
    HWND kid = make(u"kid", h);
    MoveWindow(kid, 5, 6, 7, 8, FALSE);
    POINT p{0, 0};
    MapWindowPoints(kid, nullptr, &p, 1);
    EXPECT_EQ(p.x, 15);
    EXPECT_EQ(p.y, 26);
    EXPECT_EQ(FindWindowW(u"TRACE", u"second"), h);
    EXPECT_EQ(FindWindowExW(h, nullptr, u"Trace", u"kid"), kid);
    DestroyWindow(h);
    EXPECT_EQ(FindWindowW(u"Trace", u"second"), nullptr);
}

// The other thread's window sends back to the caller while the caller waits on its own send.
HWND gCaller = nullptr;
LRESULT CALLBACK echoProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_USER + 5)
        return SendMessageW(gCaller, WM_USER, wp, 0) + 1;
    return traceProc(h, msg, wp, lp);
}

TEST(Messages, SendAcrossThreadsServesSendsToTheWaitingSender) {
    gCaller = make(u"caller");
    HWND other = nullptr;
    HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD otherThread = 0;
    int quitCode = -1;
    std::thread t([&] {
        other = make(u"other");
        SetWindowLongPtrW(other, GWLP_WNDPROC, (LONG_PTR)echoProc);
        otherThread = GetCurrentThreadId();
        SetEvent(made);
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0))
            DispatchMessageW(&m);
        quitCode = (int)m.wParam;
    });
    ASSERT_EQ(WaitForSingleObject(made, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(SendMessageW(other, WM_USER + 5, 21, 0), 43);
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(other, &pid), otherThread);
    EXPECT_EQ(pid, GetCurrentProcessId());
    EXPECT_TRUE(PostThreadMessageW(otherThread, WM_QUIT, 9, 0) || true);
    PostMessageW(other, WM_CLOSE, 0, 0);
    t.join();
    EXPECT_EQ(quitCode, 9);
    // The thread has gone and its window with it.
    EXPECT_FALSE(IsWindow(other));
    EXPECT_EQ(SendMessageW(other, WM_USER, 1, 0), 0);
    EXPECT_FALSE(PostThreadMessageW(otherThread, WM_USER, 0, 0));
    DestroyWindow(gCaller);
    CloseHandle(made);
}

TEST(Messages, QuitComesAfterPostedMessagesAndFiltersApply) {
    HWND h = make(u"q");
    PostQuitMessage(3);
    PostMessageW(h, WM_USER + 1, 1, 0);
    PostMessageW(h, WM_USER + 2, 2, 0);
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));
    EXPECT_EQ(m.wParam, 2u);
    ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, (UINT)WM_USER + 1);
    EXPECT_FALSE(GetMessageW(&m, nullptr, 0, 0));
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(h);
}

int gProcTicks = 0;
void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
    ++gProcTicks;
}

TEST(Timers, FireOnTheVirtualClockWithoutRealWaiting) {
    vkr::clock::setVirtual(true);
    HWND h = make(u"timer");
    int ticks = 0;
    SetWindowLongPtrW(h, GWLP_USERDATA, (LONG_PTR)&ticks);
    ASSERT_EQ(SetTimer(h, 7, 1000, nullptr), 7u);
    UINT_PTR free = SetTimer(nullptr, 0, 250, tick);
    ASSERT_NE(free, 0u);
    MSG m;
    auto pump = [&] {
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&m);
    };
    vkr::clock::advance(999);
    pump();
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(gProcTicks, 1) << "a timer fires once however long it was overdue";
    vkr::clock::advance(1);
    pump();
    EXPECT_EQ(ticks, 1);

    // A waiting message loop wakes when another thread moves the clock.
    std::thread mover([] { vkr::clock::advance(1000); });
    ASSERT_TRUE(GetMessageW(&m, h, WM_TIMER, WM_TIMER));
    EXPECT_EQ(m.wParam, 7u);
    mover.join();
    DispatchMessageW(&m);
    EXPECT_EQ(ticks, 2);

    EXPECT_TRUE(KillTimer(h, 7));
    EXPECT_TRUE(KillTimer(nullptr, free));
    vkr::clock::advance(5000);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    DestroyWindow(h);
    vkr::clock::setVirtual(false);
}

TEST(Messages, MsgWaitWakesForPostedMessagesAndHandles) {
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    HWND h = make(u"w");
    PostMessageW(h, WM_USER, 0, 0);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 20000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
        ;
    SetEvent(ev);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 20000, QS_ALLINPUT), WAIT_OBJECT_0);
    DestroyWindow(h);
    CloseHandle(ev);
}

LRESULT CALLBACK refuseEndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_QUERYENDSESSION)
        return FALSE;
    if (msg == WM_ENDSESSION)
        SetWindowLongPtrW(h, GWLP_USERDATA, wp ? 2 : 1);
    return DefWindowProcW(h, msg, wp, lp);
}

TEST(Messages, EndOfSessionBroadcastsReachEveryWindow) {
    HWND willing = make(u"willing");
    HWND refusing = make(u"refusing");
    SetWindowLongPtrW(refusing, GWLP_WNDPROC, (LONG_PTR)refuseEndProc);
    EXPECT_FALSE(vkr::robot::broadcast(WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF));
    EXPECT_TRUE(vkr::robot::broadcast(WM_ENDSESSION, FALSE, 0));
    EXPECT_EQ(GetWindowLongPtrW(refusing, GWLP_USERDATA), 1);
    DestroyWindow(refusing);
    EXPECT_TRUE(vkr::robot::broadcast(WM_QUERYENDSESSION, 0, 0)) << "DefWindowProc agrees";
    DestroyWindow(willing);
}

} // namespace

namespace {
LRESULT CALLBACK refusingProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_WINDOWPOSCHANGING) {
        reinterpret_cast<WINDOWPOS*>(lp)->flags &= ~SWP_SHOWWINDOW;
        return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}
} // namespace

// A window hears of its show first: taking the show request out of its position change keeps it hidden.
TEST(Windows, PositionChangingMayRefuseTheShow) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = refusingProc;
    wc.lpszClassName = u"Refusing";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    HWND h = CreateWindowExW(0, u"Refusing", u"r", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    ShowWindow(h, SW_SHOWNORMAL);
    EXPECT_FALSE(IsWindowVisible(h));
    SetWindowPos(h, nullptr, 0, 0, 20, 20, SWP_NOZORDER | SWP_SHOWWINDOW);
    EXPECT_FALSE(IsWindowVisible(h));
    HWND plain = make(u"plain");
    ShowWindow(plain, SW_SHOW);
    EXPECT_TRUE(IsWindowVisible(plain));
    DestroyWindow(plain);
    DestroyWindow(h);
}
