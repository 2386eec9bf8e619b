// The current-settings window beside the document sheet, and the hook slots that sheets' threads share.
#include "dialogs/c_dlg_current_setting.h"
#include "dialogs/c_setting_summary.h"
#include "pages/c_com_prop_sheet.h"
#include "pages/tests/ui_fixture.h"

#include "dev_mode_record.h"
#include "vkr/robot.h"

#include <winddiui.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

namespace {

using vkr::robot::item;

// Lets seventeen threads compete for the dialog hook slots, then tests the current-settings window
// that stands beside the document sheet. The CurrentSettings fixture opens a sheet, finds the
// window through the first page's object and hands the handles to the test, which must end the
// sheet itself with OK or Cancel. The tests follow the show bit between the document, the user's
// stored value and the check box, then cover page registration, placement, keys and painting.
// Values are copied out while the sheet is open and compared after it has closed.
TEST(DialogHookSlots, SixteenThreadsGetASlotEachAndNoSlotIsShared) {
    // One thread more than there are slots, so exactly one claim has to be refused.
    constexpr int kThreads = 17;
    // Counts to 17 when the threads are running and to 34 when each has claimed. The go flag makes
    // the claims collide; the done flag keeps the threads alive until the results are copied, so
    // no slot is released and handed out twice meanwhile.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false}, done{false};
    // The start value -2 differs from the refusal value -1, so an element no thread wrote would
    // not pass for a refusal.
    std::vector<int> slots(kThreads, -2);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (!go)
                std::this_thread::yield();
            // Each thread writes its own element, so no lock is needed. The second increment of
            // the counter comes after the write, and the test thread reads the list only once it
            // has seen all of them.
            slots[size_t(t)] = ClaimDialogHookSlot(GetCurrentThreadId());
            // A second claim of the same thread finds its own slot.
            EXPECT_EQ(ClaimDialogHookSlot(GetCurrentThreadId()), slots[size_t(t)]);
            ++ready;
            while (!done)
                std::this_thread::yield();
            ReleaseDialogHookSlot(GetCurrentThreadId());
        });
    while (ready < kThreads)
        std::this_thread::yield();
    go = true;
    while (ready < 2 * kThreads)
        std::this_thread::yield();
    // The set holds the refusal -1 next to the slot numbers, hence the one added to the slot count
    // below.
    const std::set<int> taken(slots.begin(), slots.end());
    done = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(std::count(slots.begin(), slots.end(), -1), 1);
    EXPECT_EQ(taken.size(), size_t(kDialogHookSlotCount + 1)) << "16 different slots and one refusal";
    // The test thread has claimed nothing so far, so the lookup must not find another thread's
    // slot for it.
    EXPECT_EQ(FindDialogHookSlot(GetCurrentThreadId()), -1);
    // Every slot is free again.
    const int mine = ClaimDialogHookSlot(GetCurrentThreadId());
    EXPECT_EQ(mine, 0);
    ReleaseDialogHookSlot(GetCurrentThreadId());
}

class CurrentSettings : public DocumentSheet {
protected:
    // The sheet, its first page and the current-settings window, while `user` plays.
    void run(std::vector<BYTE>& in, const std::function<void(HWND sheet, HWND page, HWND window)>& user) {
        // Qualified, because this run hides the one of the base class.
        DocumentSheet::run(in, [&](HWND sheet, HWND page) {
            auto* object = DialogObject<CComPropSheet>(page);
            ASSERT_NE(object, nullptr);
            // Stays null if the page state has no window object; the assertion below then leaves
            // the lambda before the user function sees a null handle.
            HWND window = object->pageState->currentSettings ? object->pageState->currentSettings->window : nullptr;
            ASSERT_NE(window, nullptr);
            user(sheet, page, window);
        });
    }
    // Reads the user's value through a settings object of its own, so it sees what has really been
    // stored and not what the open sheet holds in memory. The object is released before returning.
    DWORD storedFlags() {
        CData* settings = CData::Create(nullptr, printer, nullptr, nullptr, 0);
        DWORD value = 0;
        if (settings) {
            settings->GetMessageDialogFlag(&value);
            CData::Release(settings);
        }
        return value;
    }
    // The counterpart of storedFlags; it is called before a sheet opens to fix the value that
    // sheet starts from.
    void storeFlags(DWORD value) {
        CData* settings = CData::Create(nullptr, printer, nullptr, nullptr, 0);
        ASSERT_NE(settings, nullptr);
        settings->SetMessageDialogFlag(value);
        CData::Release(settings);
    }
};

TEST_F(CurrentSettings, CloseHidesTheWindowButKeepsItShownAtTheNextSheet) {
    std::vector<BYTE> in = defaults;
    pv(in)->pvMessageFlags |= kShowCurrentSettingsBit;
    bool shownAtStart = false, shownAfterClose = true, checkedAfterClose = false;
    std::u16string title;
    run(in, [&](HWND sheet, HWND, HWND window) {
        shownAtStart = vkr::robot::visible(window);
        title = vkr::robot::text(window);
        // 2963 is the Close button and 2962 the check box. Close only hides the window, so the box
        // can still be read afterwards and must still be checked.
        vkr::robot::click(item(window, 2963));
        shownAfterClose = vkr::robot::visible(window);
        checkedAfterClose = vkr::robot::checkState(item(window, 2962)) == BST_CHECKED;
        vkr::robot::click(item(sheet, IDOK));
    });
    EXPECT_TRUE(shownAtStart);
    EXPECT_EQ(title, u"Current settings");
    EXPECT_FALSE(shownAfterClose);
    EXPECT_TRUE(checkedAfterClose);
    EXPECT_NE(pv(out)->pvMessageFlags & kShowCurrentSettingsBit, 0u);
    in = out;
    // The document returned by the first sheet is the input of this one, as when a user opens the
    // sheet again.
    bool shownAgain = false;
    run(in, [&](HWND sheet, HWND, HWND window) {
        shownAgain = vkr::robot::visible(window);
        vkr::robot::click(item(sheet, IDCANCEL));
    });
    EXPECT_TRUE(shownAgain);

    // The sheet takes the flag from the user's value; without the bit the window starts hidden.
    storeFlags(0);
    bool shownWithout = true;
    run(in, [&](HWND sheet, HWND, HWND window) {
        shownWithout = vkr::robot::visible(window);
        vkr::robot::click(item(sheet, IDCANCEL));
    });
    EXPECT_FALSE(shownWithout);
}

TEST_F(CurrentSettings, TheCheckBoxSetsTheBitInTheSettingsAndTheUsersValue) {
    // 0x105 has the show bit clear and other bits set. The first click must store 0x125 and the
    // second 0x105 again, so only 0x20 changes.
    storeFlags(0x105);
    std::vector<BYTE> in = defaults;
    pv(in)->pvMessageFlags = (pv(in)->pvMessageFlags & ~kShowCurrentSettingsBit) | 0x4;
    std::vector<DWORD> stored;
    run(in, [&](HWND sheet, HWND, HWND window) {
        vkr::robot::click(item(window, 2962));
        // Read while the sheet is still open: the box writes the user's value at each click and
        // does not wait for OK.
        stored.push_back(storedFlags());
        vkr::robot::click(item(window, 2962));
        stored.push_back(storedFlags());
        vkr::robot::click(item(window, 2962));
        vkr::robot::click(item(sheet, IDOK));
    });
    // The third click leaves the bit on, so the document comes back with it set, and with the
    // unrelated bit 0x4 that it started with.
    EXPECT_EQ(stored, (std::vector<DWORD>{0x125, 0x105}));
    EXPECT_EQ(pv(out)->pvMessageFlags & (kShowCurrentSettingsBit | 0x4), kShowCurrentSettingsBit | 0x4);
}

TEST_F(CurrentSettings, PagesRegisterOnceAndTheWindowStaysWhereItStands) {
    std::vector<BYTE> in = defaults;
    pv(in)->pvMessageFlags |= kShowCurrentSettingsBit;
    size_t before = 0, after = 0;
    RECT proposed{}, own{};
    run(in, [&](HWND sheet, HWND page, HWND window) {
        auto* object = DialogObject<CDlgCurrentSetting>(window);
        before = object->pages.size();
        // The first page is already registered when the sheet opens. Sending it two more times
        // must not add a second entry.
        SendMessageW(window, WM_USER, 2, reinterpret_cast<LPARAM>(page));
        SendMessageW(window, WM_USER, 2, reinterpret_cast<LPARAM>(page));
        after = object->pages.size();
        GetWindowRect(window, &own);
        // WM_MOVING passes the proposed rectangle by pointer and lets the receiver change it. The
        // window has to write its own position over the shift of 50 and 30.
        proposed = RECT{own.left + 50, own.top + 30, own.right + 50, own.bottom + 30};
        SendMessageW(window, WM_MOVING, 0, reinterpret_cast<LPARAM>(&proposed));
        vkr::robot::click(item(sheet, IDCANCEL));
    });
    EXPECT_EQ(before, 1u);
    EXPECT_EQ(after, 1u);
    EXPECT_EQ(proposed.left, own.left);
    EXPECT_EQ(proposed.top, own.top);
}

// The window stands left of the sheet while it fits there; at the screen's left edge it goes right, and
// after the sheet moved it changes sides at the next mouse move, which the thread's hook sees.
TEST_F(CurrentSettings, TheWindowStandsOnTheSideThatHasRoom) {
    std::vector<BYTE> in = defaults;
    pv(in)->pvMessageFlags |= kShowCurrentSettingsBit;
    RECT sheetAtLeft{}, atLeft{}, sheetAtRight{}, atRight{};
    run(in, [&](HWND sheet, HWND page, HWND window) {
        RECT desktop{}, s{};
        // Falls back to the screen metrics when the desktop window gives no rectangle or one
        // without width.
        if (!GetWindowRect(GetDesktopWindow(), &desktop) || desktop.right <= desktop.left)
            desktop = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        GetWindowRect(sheet, &s);
        const int width = s.right - s.left, height = s.bottom - s.top;
        // At the left edge no room is left beside the sheet, so the window has to stand on its
        // right.
        MoveWindow(sheet, desktop.left, desktop.top + 10, width, height, TRUE);
        SendMessageW(window, WM_USER, 1, 0);
        GetWindowRect(sheet, &sheetAtLeft);
        GetWindowRect(window, &atLeft);
        MoveWindow(sheet, desktop.right - width, desktop.top + 20, width, height, TRUE);
        // This time the window is not told to place itself; the mouse move over the page has to
        // bring it to the other side.
        vkr::robot::moveTo(page, POINT{5, 5});
        // WM_NULL does nothing, but the send returns only when the window's thread has answered
        // it.
        SendMessageW(window, WM_NULL, 0, 0);
        GetWindowRect(sheet, &sheetAtRight);
        GetWindowRect(window, &atRight);
        vkr::robot::click(item(sheet, IDCANCEL));
    });
    // Standing on the right, the window's left edge touches the sheet's right edge, and it takes
    // over the sheet's top and height. In the second position its right edge touches the sheet's
    // left edge.
    EXPECT_EQ(atLeft.left, sheetAtLeft.right);
    EXPECT_EQ(atLeft.top, sheetAtLeft.top);
    EXPECT_EQ(atLeft.bottom - atLeft.top, sheetAtLeft.bottom - sheetAtLeft.top);
    EXPECT_EQ(atRight.right, sheetAtRight.left);
    EXPECT_EQ(atRight.top, sheetAtRight.top);
}

// Keys go to the focused window through the sheet's loop; the thread's hook hands them to the window
// first, so Tab moves to Close and Enter presses it while the sheet stays open.
TEST_F(CurrentSettings, KeysReachTheWindowWhileTheSheetsLoopRuns) {
    std::vector<BYTE> in = defaults;
    bool shownBefore = false, shownAfter = true, sheetStillOpen = false;
    UINT check = 0;
    run(in, [&](HWND sheet, HWND, HWND window) {
        shownBefore = vkr::robot::visible(window);
        HWND box = item(window, 2962);
        // Two clicks leave the check box as it was, with the focus.
        vkr::robot::click(box);
        vkr::robot::click(box);
        check = vkr::robot::checkState(box);
        vkr::robot::key(box, VK_TAB);
        vkr::robot::key(box, VK_RETURN);
        shownAfter = vkr::robot::visible(window);
        // IsWindow is asked first, so visibility is only read from a sheet that still exists.
        sheetStillOpen = IsWindow(sheet) && vkr::robot::visible(sheet);
        vkr::robot::click(item(sheet, IDCANCEL));
    });
    EXPECT_TRUE(shownBefore);
    EXPECT_EQ(check, UINT(BST_CHECKED));
    EXPECT_FALSE(shownAfter) << "Enter pressed Close";
    EXPECT_TRUE(sheetStillOpen);
}

} // namespace

namespace {

// The window paints the settings summary into its frame: blue headings among the window's own colour.
TEST_F(CurrentSettings, TheWindowPaintsTheSummaryIntoItsFrame) {
    std::vector<BYTE> in = defaults;
    pv(in)->pvMessageFlags |= kShowCurrentSettingsBit;
    size_t rows = 0;
    int blue = 0;
    run(in, [&](HWND sheet, HWND, HWND window) {
        // Marks the whole window for painting, so the picture does not depend on what was drawn
        // before.
        InvalidateRect(window, nullptr, TRUE);
        vkr::robot::surface(window);
        const vkr::robot::Image frame = vkr::robot::surface(item(window, 2961));
        // The mask drops the top byte, and only pure blue counts; blended pixels at the edges of
        // letters do not.
        for (uint32_t p : frame.pixels)
            blue += (p & 0xFFFFFF) == 0x0000FF;
        auto* object = DialogObject<CDlgCurrentSetting>(window);
        // The row count is copied here because the summary belongs to the window's object, which
        // the test does not use after the sheet has closed.
        if (object && object->summary)
            rows = object->summary->Rows().size();
        vkr::robot::click(item(sheet, IDCANCEL));
    });
    // Only lower bounds are checked, so further settings in the summary do not break the test.
    EXPECT_GE(rows, 15u);
    EXPECT_GT(blue, 0) << "the headings are drawn in blue";
}

} // namespace
