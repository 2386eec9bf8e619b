// The hint window of the watermark dialogs, driven by the notifications of its trigger tooltip.
#include "watermark/hint_window.h"
#include "wm_fixture.h"

#include <commctrl.h>
#include <vkr/robot.h>

using namespace watermark;
using namespace wmtest;

namespace {

// Every test gets an owner window with two radio buttons, a text field and a label, under the ids
// of dialog 16360 that the hint table knows. The tests then send the tooltip's notifications by
// hand, so no waiting for a real tooltip is needed.
class Hint : public Fixture {
protected:
    // The base fixture is set up first and torn down last, so the windows exist only while it is
    // in place.
    void SetUp() override {
        Fixture::SetUp();
        owner = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200, nullptr, nullptr,
                                nullptr, nullptr);
        radio = child(u"Button", BS_AUTORADIOBUTTON, 16362, 10);
        field = child(u"Edit", 0, 16369, 40);
        picture = child(u"Button", BS_AUTORADIOBUTTON, 16363, 70);
        child(u"Static", 0, 16361, 100);
    }
    void TearDown() override {
        DestroyWindow(owner);
        Fixture::TearDown();
    }
    HWND child(const WCHAR* cls, DWORD style, int id, int y) {
        return CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE | style, 10, y, 120, 20, owner,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    }
    // The control travels as its window handle in idFrom, and the sender is the hint's own
    // tooltip. Without an info from the caller a local one is used, for tests that do not look at
    // the answer.
    static void notify(HintWindow& h, HWND control, UINT code, NMTTDISPINFOW* info = nullptr) {
        NMTTDISPINFOW local{};
        NMTTDISPINFOW& i = info != nullptr ? *info : local;
        i.hdr = {h.tooltip(), reinterpret_cast<UINT_PTR>(control), code};
        h.OnHintNotify(&i.hdr);
    }
    HWND owner = nullptr, radio = nullptr, field = nullptr, picture = nullptr;
};

} // namespace

// With hints off the window and its tools are still made; only the text and the showing are held
// back. The text must be an empty string and not null, since its first character is read.
TEST_F(Hint, HintsOffShowNothingAndGiveTheTooltipNoText) {
    HintWindow h(owner, 16360, resources, 0);
    ASSERT_NE(h.hintWindow(), nullptr);
    EXPECT_EQ(SendMessageW(h.tooltip(), TTM_GETTOOLCOUNT, 0, 0), 3); // the label has none
    NMTTDISPINFOW info{};
    notify(h, picture, TTN_NEEDTEXTW, &info);
    EXPECT_EQ(info.hinst, nullptr);
    EXPECT_EQ(info.lpszText[0], 0);
    notify(h, picture, TTN_SHOW);
    EXPECT_FALSE(h.shown());
    EXPECT_FALSE(vkr::robot::visible(h.hintWindow()));
}

TEST_F(Hint, OneLineHintShowsBesideTheIconAndHidesWhenThePointerLeaves) {
    HintWindow h(owner, 16360, resources, 1);
    NMTTDISPINFOW info{};
    notify(h, picture, TTN_NEEDTEXTW, &info);
    EXPECT_EQ(info.hinst, resources);
    // The answer is a string id in place of a pointer, to be loaded from the module in hinst.
    EXPECT_EQ(reinterpret_cast<UINT_PTR>(info.lpszText), 16451u);
    // The picture button covers 70 to 90 down the owner, so this point lies on it.
    vkr::robot::moveTo(owner, {20, 75});
    notify(h, picture, TTN_SHOW);
    ASSERT_TRUE(h.shown());
    EXPECT_TRUE(vkr::robot::visible(h.hintWindow()));
    EXPECT_EQ(std::u16string(h.text()), u"Pick a picture.");
    EXPECT_EQ(h.textFormat(), UINT(DT_SINGLELINE));
    // The text starts to the right of the icon, 24 for the icon's room and 10 more.
    EXPECT_EQ(h.textRect().left, 24 + 10);
    EXPECT_EQ(h.iconTop(), 0);
    RECT r{};
    GetWindowRect(h.hintWindow(), &r);
    EXPECT_GE(r.bottom - r.top, 26 + 5);

    // No second hint while one is shown; inside its control it stays, outside it goes.
    notify(h, field, TTN_SHOW);
    EXPECT_EQ(std::u16string(h.text()), u"Pick a picture.");
    RECT control{};
    GetWindowRect(picture, &control);
    h.HideWhenOutside({control.left + 2, control.top + 2});
    EXPECT_TRUE(h.shown());
    // Only losing the activation hides the hint; becoming active leaves it.
    h.HideWhenInactive(WA_ACTIVE);
    EXPECT_TRUE(h.shown());
    h.HideWhenOutside({control.left + 2, control.bottom + 30});
    EXPECT_FALSE(h.shown());
    EXPECT_FALSE(vkr::robot::visible(h.hintWindow()));
}

TEST_F(Hint, LineFeedWrapsAndNearTheBottomTheHintOpensAbove) {
    const RECT desktop{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    ASSERT_GT(desktop.bottom, 100);
    // The owner starts 60 above the bottom edge and the pointer goes 45 below its top, which
    // leaves 15 for a hint that is at least 36 high.
    SetWindowPos(owner, nullptr, 100, desktop.bottom - 60, 300, 200, SWP_NOZORDER);
    HintWindow h(owner, 16360, resources, 1);
    vkr::robot::moveTo(owner, {20, 45});
    POINT p{};
    GetCursorPos(&p);
    notify(h, field, TTN_SHOW); // Text unchecked: string 16455
    ASSERT_TRUE(h.shown());
    EXPECT_EQ(h.textFormat(), UINT(DT_WORDBREAK));
    EXPECT_EQ(h.iconTop(), 5);
    RECT r{};
    GetWindowRect(h.hintWindow(), &r);
    EXPECT_GE(r.bottom - r.top, 26 + 10);
    // Opened above, the hint ends 5 above the pointer, and its left edge stays at the pointer.
    EXPECT_EQ(r.top, p.y - (r.bottom - r.top) - 5);
    EXPECT_EQ(r.left, p.x);
    h.HideWhenInactive(WA_INACTIVE);
    EXPECT_FALSE(h.shown());
}
