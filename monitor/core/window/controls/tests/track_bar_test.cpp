#include "controls_fixture.h"
#include "ink_meter.h"
#include "track_bar.h"

#include <thread>

namespace {

class TrackBarTest : public ControlsTest {
protected:
    void SetUp() override {
        ControlsTest::SetUp();
        ASSERT_EQ(RegisterMeterClasses(tests), 1);
    }
    void TearDown() override {
        if (bar)
            DestroyWindow(bar);
        UnregisterMeterClasses(tests);
        ControlsTest::TearDown();
    }
    HWND make(int w, int h = 20) {
        bar = child(kTrackBarClass, 10, 10, w, h);
        return bar;
    }
    LRESULT command(int c, LPARAM argument = 0) { return SendMessageW(bar, WM_USER, WPARAM(c), argument); }
    void key(UINT message, UINT vk, bool repeat = false) {
        SendMessageW(bar, message, vk, repeat ? LPARAM(1) << 30 : 0);
    }
    int position() { return int(command(3)); }
    size_t scrolls() {
        size_t n = 0;
        for (const HostMessage& m : hostMessages())
            n += m.message == WM_HSCROLL;
        return n;
    }
    HWND bar = nullptr;
};

TEST_F(TrackBarTest, RangeAndPositionCommands) {
    make(150);
    command(0, MAKELPARAM(0, 0));
    EXPECT_EQ(command(9), 1); // 0..0 becomes 0..1
    EXPECT_EQ(position(), 0);
    command(0, MAKELPARAM(10, 20));
    EXPECT_EQ(command(9), 20);
    command(2, 15);
    EXPECT_EQ(position(), 15);
    command(2, 99); // outside: the minimum
    EXPECT_EQ(position(), 10);
    EXPECT_EQ(command(5, 12), 1);
    EXPECT_EQ(command(5, 21), 0);
    EXPECT_EQ(TrackBarOf(bar)->mark, -1);
    command(8, 30);
    EXPECT_EQ(command(9), 30);
    command(8, 10); // equal to the lowest value: 0..1
    EXPECT_EQ(command(9), 1);
    EXPECT_TRUE(scrolls() == 0) << "commands 0 to 9 do not notify";
}

TEST_F(TrackBarTest, LayoutSpreadsOrCompressesTheRange) {
    // The small variant: 14 pixels of margins and channel ends, so 114 pixels give a channel of 100.
    make(114);
    command(0, MAKELPARAM(0, 500));
    const TrackBarData* d = TrackBarOf(bar);
    ASSERT_EQ(d->channelLength, 100);
    EXPECT_EQ(d->compressed, 1);
    EXPECT_EQ(d->perStep, 5);
    EXPECT_EQ(TrackBarX(*d, 4), TrackBarX(*d, 0));
    EXPECT_EQ(TrackBarX(*d, 5), TrackBarX(*d, 0) + 1);
    EXPECT_EQ(TrackBarX(*d, 500), TrackBarX(*d, 0) + 100);
    // A range of 30 on 100 pixels: 3 pixels a step and 10 to spread.
    command(0, MAKELPARAM(0, 30));
    EXPECT_EQ(d->compressed, 0);
    EXPECT_EQ(d->perStep, 3);
    EXPECT_EQ(TrackBarX(*d, 30) - TrackBarX(*d, 0) + d->unspread, 100);
    for (int n = 1; n <= 30; ++n)
        EXPECT_GE(TrackBarX(*d, n) - TrackBarX(*d, n - 1), 3);
    // Nearest position, a tie taking the higher one.
    const int x3 = TrackBarX(*d, 3), x4 = TrackBarX(*d, 4);
    EXPECT_EQ(TrackBarNearest(*d, x3), 3);
    EXPECT_EQ(TrackBarNearest(*d, x3 + 1), (x3 + 1 - x3 < x4 - (x3 + 1)) ? 3 : 4);
    EXPECT_EQ(TrackBarNearest(*d, -50), 0);
    EXPECT_EQ(TrackBarNearest(*d, 5000), 30);
}

TEST_F(TrackBarTest, NarrowControlsAreMadeWithoutHanging) {
    for (int height : {20, 30}) {
        make(20, height);
        command(0, MAKELPARAM(0, 100));
        EXPECT_GE(TrackBarOf(bar)->channelLength, 1);
        EXPECT_EQ(command(9), 100);
        DestroyWindow(bar);
        bar = nullptr;
    }
}

TEST_F(TrackBarTest, PagingNotifiesInBothStyles) {
    make(150);
    command(0, MAKELPARAM(0, 10));
    command(1, 3);
    key(WM_KEYDOWN, VK_NEXT);
    EXPECT_EQ(position(), 3);
    ASSERT_EQ(scrolls(), 1u);
    const HostMessage classic = hostMessages().back();
    EXPECT_EQ(classic.wParam, 0u);
    EXPECT_EQ(LOWORD(classic.lParam), 3);
    EXPECT_EQ(HIWORD(classic.lParam), LOWORD(reinterpret_cast<UINT_PTR>(bar)));
    command(11);
    key(WM_KEYDOWN, VK_END);
    ASSERT_EQ(scrolls(), 2u);
    const HostMessage fresh = hostMessages().back();
    EXPECT_EQ(LOWORD(fresh.wParam), 10);
    EXPECT_EQ(HIWORD(fresh.wParam), 8);
    EXPECT_EQ(fresh.lParam, reinterpret_cast<LPARAM>(bar));
    // At the maximum, Page Down and End move nothing and say nothing.
    key(WM_KEYDOWN, VK_NEXT);
    key(WM_KEYDOWN, VK_END);
    EXPECT_EQ(scrolls(), 2u);
    key(WM_KEYDOWN, VK_HOME);
    EXPECT_EQ(position(), 0);
    // Command 7 steps with notification; other values do nothing.
    command(7, 1);
    command(7, 5);
    EXPECT_EQ(position(), 1);
    EXPECT_EQ(scrolls(), 4u);
}

// The parent may destroy the control while it handles the control's notice: the arrow key's handling
// ends there and leaves the freed state alone; a control made in its place starts clean.
HWND gDoomedBar = nullptr, gReplacement = nullptr;
HMODULE gBarModule = nullptr;
WNDPROC gHostProc = nullptr;
LRESULT CALLBACK destroyingHost(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_HSCROLL && gDoomedBar) {
        HWND doomed = std::exchange(gDoomedBar, nullptr);
        DestroyWindow(doomed);
        gReplacement = CreateWindowExW(0, kTrackBarClass, u"", WS_CHILD | WS_VISIBLE, 10, 10, 150, 20, window,
                                       nullptr, gBarModule, nullptr);
    }
    return CallWindowProcW(gHostProc, window, message, wParam, lParam);
}

TEST_F(TrackBarTest, DestroyedDuringItsNoticeTheArrowTouchesNothingMore) {
    make(150);
    command(0, MAKELPARAM(0, 100));
    gHostProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(host, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&destroyingHost)));
    gDoomedBar = bar, gBarModule = tests;
    key(WM_KEYDOWN, VK_RIGHT);
    SetWindowLongPtrW(host, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(gHostProc));
    EXPECT_FALSE(IsWindow(bar));
    bar = gReplacement;
    ASSERT_NE(TrackBarOf(bar), nullptr);
    EXPECT_EQ(TrackBarOf(bar)->keyState, 0);
    EXPECT_EQ(TrackBarOf(bar)->keyInProgress, 0);
    key(WM_KEYDOWN, VK_RIGHT);
    EXPECT_EQ(position(), 1) << "the new control takes its first arrow";
}

TEST_F(TrackBarTest, HeldArrowsRepeatAndSwitchDirection) {
    make(150);
    command(0, MAKELPARAM(0, 100));
    command(2, 50);
    vkr::clock::setVirtual(true);
    auto tick = [&] {
        vkr::clock::advance(100);
        pump();
    };
    key(WM_KEYDOWN, VK_RIGHT);
    EXPECT_EQ(position(), 51);
    key(WM_KEYDOWN, VK_RIGHT, true); // held: the repeat starts
    tick();
    tick();
    EXPECT_EQ(position(), 53);
    key(WM_KEYDOWN, VK_LEFT); // a second arrow turns it round
    tick();
    EXPECT_EQ(position(), 52);
    key(WM_KEYUP, VK_LEFT); // letting it go returns to the first
    tick();
    EXPECT_EQ(position(), 53);
    key(WM_KEYUP, VK_RIGHT);
    tick();
    tick();
    EXPECT_EQ(position(), 53);
    EXPECT_EQ(TrackBarOf(bar)->keyInProgress, 0);
}

TEST_F(TrackBarTest, MouseGrabsTheThumbOrPages) {
    make(150, 30);
    command(0, MAKELPARAM(0, 20));
    command(1, 5);
    const TrackBarData* d = TrackBarOf(bar);
    // A click right of the thumb pages towards it.
    SendMessageW(bar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(140, d->centreY));
    EXPECT_EQ(position(), 5);
    EXPECT_EQ(GetFocus(), bar);
    SendMessageW(bar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(d->thumbX, d->centreY));
    EXPECT_EQ(d->dragging, 1);
    SendMessageW(bar, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(TrackBarX(*d, 12), d->centreY));
    EXPECT_EQ(position(), 12);
    SendMessageW(bar, WM_LBUTTONUP, 0, MAKELPARAM(TrackBarX(*d, 12), d->centreY));
    EXPECT_EQ(d->dragging, 0);
    auto image = vkr::robot::surface(bar);
    EXPECT_EQ(image.width, 150);
}

} // namespace

namespace {

INT_PTR CALLBACK plainDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
        EndDialog(dialog, IDOK);
        return TRUE;
    }
    return message == WM_INITDIALOG;
}

// The test template's meters and track bar come from the classes registered under its module, and the
// track bar's hook hands it the arrows the dialog manager would otherwise take.
TEST_F(TrackBarTest, TemplateControlsAndArrowsInADialog) {
    bool meters = false;
    LRESULT before = -1, after = -1;
    std::thread robot([&] {
        using namespace vkr::robot;
        HWND dialog = waitForDialog(500);
        if (!dialog)
            return;
        meters =
            className(item(dialog, 300)) == kInkMeterClass && className(item(dialog, 301)) == kInkMeterClass;
        HWND slider = item(dialog, 302);
        SendMessageW(slider, WM_USER, 0, MAKELPARAM(0, 10));
        click(slider, POINT{140, 10}); // pages once and takes the focus
        before = SendMessageW(slider, WM_USER, 3, 0);
        keyDown(slider, VK_RIGHT);
        keyUp(slider, VK_RIGHT);
        after = SendMessageW(slider, WM_USER, 3, 0);
        click(item(dialog, IDOK));
    });
    EXPECT_EQ(DialogBoxParamW(tests, MAKEINTRESOURCEW(500), host, plainDialog, 0), IDOK);
    robot.join();
    EXPECT_TRUE(meters);
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 2);
}

} // namespace
