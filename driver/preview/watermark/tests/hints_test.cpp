// The hint table and the standard tooltips of the watermark dialogs.
#include "watermark/watermark_hints.h"

#include <commctrl.h>
#include <vkr/testing/machine.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <thread>
#include <vector>

using namespace watermark;

namespace {

// A dialog stand-in with the user dialog's Text radio button, text field and a label.
struct Dialog {
    // The ids given to the children matter: the hint table finds a string by control id, and the
    // text field's string depends on whether the radio button is checked.
    HWND window = nullptr, radio = nullptr, field = nullptr, label = nullptr;
    Dialog() {
        window = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
        auto child = [&](const WCHAR* cls, DWORD style, int id) {
            return CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE | style, 10, 10 + (id % 10) * 20, 100, 18,
                                   window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
        };
        radio = child(u"Button", BS_AUTORADIOBUTTON, 16362);
        field = child(u"Edit", 0, 16369);
        label = child(u"Static", 0, 16361);
    }
    // Destroying the parent destroys its children as well.
    ~Dialog() { DestroyWindow(window); }
};

// Asks for the text of a control as a tooltip would. An answer given as a string id comes back as
// "#", with the number in *id; real text is returned as it is and leaves *id untouched.
std::u16string textFor(HWND dialog, HWND control, int kind, UINT* id = nullptr) {
    NMTTDISPINFOW info{};
    info.hdr = {nullptr, reinterpret_cast<UINT_PTR>(control), TTN_NEEDTEXTW};
    HINSTANCE module = reinterpret_cast<HINSTANCE>(0x1234);
    TooltipText(dialog, &info.hdr, module, kind);
    EXPECT_EQ(info.hinst, module);
    if (IS_INTRESOURCE(info.lpszText)) {
        if (id)
            *id = UINT(reinterpret_cast<UINT_PTR>(info.lpszText));
        return u"#";
    }
    return info.lpszText;
}

} // namespace

// The same control id can mean different things: 16203 has a string in dialog 16200 and none in
// 16360. The text field 16369 has two strings, chosen by the Text button, and 0 stands for no
// hint.
TEST(Hints, TableGivesEachControlItsString) {
    struct Case {
        int dialog, control;
        bool textChecked;
        UINT string;
    } cases[] = {{16200, 16203, false, 16320}, {16200, 16220, false, 16326}, {16200, 16223, false, 16326},
                 {16200, 16235, false, 16330}, {16200, 16201, false, 0},     {16360, 16369, true, 16454},
                 {16360, 16369, false, 16455}, {16360, 16372, false, 16456}, {16360, 16203, false, 0},
                 {16360, 16361, false, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(HintStringId(c.dialog, c.control, c.textChecked), c.string) << c.dialog << "/" << c.control;
}

TEST(Hints, StandardTooltipsSkipLabelsAndFollowTheTextButton) {
    // The machine is declared before the dialog and so is destroyed after it, when the windows are
    // gone.
    vkr::testing::Machine machine;
    Dialog d;
    ASSERT_EQ(InstallDialogTooltips(d.window, nullptr, 1), 1);
    HWND tip = DialogTooltip(1);
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 2); // the radio button and the field
    UINT id = 0;
    EXPECT_EQ(textFor(d.window, d.field, 1, &id), u"#");
    EXPECT_EQ(id, 16455u);
    // The tooltip is not installed again here: the state of the button is read each time the text
    // is asked for, so the string changes from 16455 to 16454.
    SendMessageW(d.radio, BM_SETCHECK, BST_CHECKED, 0);
    textFor(d.window, d.field, 1, &id);
    EXPECT_EQ(id, 16454u);
    EXPECT_EQ(textFor(d.window, d.label, 1), u"");
    // A later dialog of the same thread reuses the slot.
    Dialog again;
    // The first dialog's tooltips have not been removed at this point, and the second install must
    // still succeed.
    EXPECT_EQ(InstallDialogTooltips(again.window, nullptr, 1), 1);
    RemoveDialogTooltips(1);
    EXPECT_EQ(DialogTooltip(1), nullptr);
}

TEST(Hints, NoMoreThanSixteenThreadsGetTooltips) {
    vkr::testing::Machine machine;
    // One thread more than there are slots, so at least one has to be refused.
    constexpr int kThreads = kTooltipSlots + 1;
    // The first latch waits until every thread has tried, and the second keeps them all from
    // giving up their slots before that. Without them an early thread could free its slot for a
    // late one and nobody would fail.
    std::latch installed(kThreads), done(1);
    std::atomic<int> ok{0}, failed{0};
    // Each thread writes only its own element, and the vector is read after the joins, so it needs
    // no lock.
    std::vector<HWND> tips(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            Dialog d;
            if (InstallDialogTooltips(d.window, nullptr, 0) == 1) {
                ++ok;
                tips[i] = DialogTooltip(0);
            } else {
                ++failed;
            }
            installed.count_down();
            done.wait();
            // This also runs in a thread that got no slot, so removal has to cope with nothing
            // being installed.
            RemoveDialogTooltips(0);
        });
    installed.wait();
    done.count_down();
    for (auto& t : threads)
        t.join();
    // The test thread may hold a slot of an earlier test of this process.
    EXPECT_GE(failed.load(), 1);
    // With one slot possibly taken beforehand, one less than the full number may succeed, which is
    // why these are lower bounds and not exact counts.
    EXPECT_GE(ok.load(), kTooltipSlots - 1);
    std::vector<HWND> claimed;
    for (HWND t : tips)
        if (t != nullptr) {
            // All the tooltips existed at the same time, so a handle seen twice would mean that
            // two threads shared one slot.
            EXPECT_EQ(std::count(claimed.begin(), claimed.end(), t), 0);
            claimed.push_back(t);
        }
}
