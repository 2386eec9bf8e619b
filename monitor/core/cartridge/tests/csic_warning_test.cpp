// The cartridge warnings of the English module, played by the robot: the failed cartridges' lines, the
// attribute strings, the help and purchase buttons, and the progress meter's closing of the warning.
#include "base_info.h"
#include "csic_warning_dlg.h"
#include "process.h"
#include "progress_meter.h"
#include "resource_modules.h"

#include "vkr/robot.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <string>

using namespace simtest;
namespace robot = vkr::robot;

namespace {

// Each test runs on its own machine with the printer Sim and the English module as the source of
// dialogs and strings. The current modules and BaseInfo outlive a test, so SetUp fills them and
// TearDown clears them for the next one.
class CsicWarning : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = run(m, "vkctl", {"setup", "--printer", "Sim", "--port", "SIM:vk1"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::u16string path;
        for (char c : (vkr::testing::outDir() / "WatchresE.so").string())
            path += char16_t(c);
        res = LoadLibraryW(path.c_str());
        ASSERT_NE(res, nullptr);
        SetCurrentResourceModule(res);
        SetCurrentStringModule(res);
        BaseInfo().Reset();
        BaseInfo().m_printerName = u"Sim";
    }
    void TearDown() override {
        // Both module settings are cleared before the library they refer to is freed.
        SetCurrentResourceModule(nullptr);
        SetCurrentStringModule(nullptr);
        BaseInfo().Reset();
        FreeLibrary(res);
    }
    // Runs the warning while `user` plays on its window; the dialog's answer.
    template <class User> INT_PTR Play(CCsicWarningDlg& dialog, User user) {
        // DoModal blocks the calling thread until the warning closes, so the user plays on a
        // second one. That thread reports whether the window came up.
        auto played = std::async(std::launch::async, [&] {
            HWND window = robot::waitForDialog(int(dialog.m_kind.templateId));
            if (window)
                user(window);
            return window != nullptr;
        });
        const INT_PTR answer = dialog.DoModal();
        // get() waits for the player to finish, so what it wrote to the test's locals can be read
        // after Play.
        EXPECT_TRUE(played.get());
        return answer;
    }
    std::string shellLog() { return slurp(m.root() / "log" / "shell.log"); }

    vkr::testing::Machine m;
    HMODULE res = nullptr;
};

TEST_F(CsicWarning, FailedSlotsStandTogetherFromTheFirstLine) {
    CCsicFY06WrDlg dialog;
    const int32_t flags[4] = {0, 1, 0, 1};
    std::copy(flags, flags + 4, dialog.m_slotFlags);
    std::u16string lines[4];
    // Starts as true, so the check below fails if the player never reads the button.
    bool helpShown = true;
    const INT_PTR answer = Play(dialog, [&](HWND window) {
        for (int i = 0; i < 4; ++i)
            lines[i] = robot::text(robot::item(window, kCsicFirstLine + i));
        helpShown = robot::visible(robot::item(window, kCsicHelpButton));
        robot::click(robot::item(window, kCsicOkButton));
    });
    EXPECT_EQ(answer, IDOK);
    EXPECT_EQ(lines[0].rfind(u"Cyan ", 0), 0u) << vkr::toUtf8(lines[0]);
    EXPECT_EQ(lines[1].rfind(u"Yellow ", 0), 0u) << vkr::toUtf8(lines[1]);
    EXPECT_EQ(lines[2], u"");
    EXPECT_EQ(lines[3], u"");
    // Help type 0: no help button, whatever files there are.
    EXPECT_FALSE(helpShown);
    // The icon position string "140020" of the default warning, its font block and background.
    EXPECT_EQ(dialog.m_iconX, 0x14);
    EXPECT_EQ(dialog.m_iconY, 0x20);
    EXPECT_EQ(dialog.m_header.m_weight, 700);
    EXPECT_EQ(dialog.m_header.m_pointSize, 10);
    // A COLORREF holds red in the low byte, so 0x0000C0 is a dark red.
    EXPECT_EQ(dialog.m_header.m_textColor, COLORREF(0x0000C0));
    EXPECT_EQ(dialog.m_texts[0].m_backColor, RGB(255, 255, 255));
    // This module has an icon of its own; the fake module in the last test has none and falls back
    // to kCsicBitmapIcon.
    EXPECT_EQ(dialog.m_iconId, kCsicResourceIcon);
    EXPECT_EQ(dialog.m_iconModule, res);
}

TEST_F(CsicWarning, CancelAndTheCloseBoxAnswerCancel) {
    for (bool closeBox : {false, true}) {
        CCsicFY06WrDlg3 dialog;
        dialog.m_slotFlags[0] = 1;
        const INT_PTR answer = Play(dialog, [&](HWND window) {
            if (closeBox)
                robot::close(window);
            else
                robot::click(robot::item(window, IDCANCEL));
        });
        EXPECT_EQ(answer, IDCANCEL);
    }
}

TEST_F(CsicWarning, PurchaseButtonOpensTheAddressAndKeepsTheDialog) {
    CCsicFY06WrDlg4 dialog;
    dialog.m_slotFlags[2] = 1;
    bool shown = false, stillOpen = false;
    const INT_PTR answer = Play(dialog, [&](HWND window) {
        HWND buy = robot::item(window, kCsicBuyButton);
        shown = robot::visible(buy);
        robot::click(buy);
        // waitGone gives up after 300 ms; a false result means that the click on the purchase
        // button did not end the dialog, and OK is still needed to close it.
        stillOpen = !robot::waitGone(window, 300);
        robot::click(robot::item(window, kCsicOkButton));
    });
    EXPECT_EQ(answer, IDOK);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(stillOpen);
    EXPECT_NE(shellLog().find("open https://support.orvex.example/cartridges"), std::string::npos) << shellLog();
}

TEST_F(CsicWarning, AMeterWithoutAWaitingJobEndsTheWarningAtOnce) {
    CProgressMeter meter;
    CCsicFY06WrDlg2 dialog;
    dialog.m_meter = &meter;
    // A made-up handle that is only stored and compared. Whatever notify target the meter had
    // before the warning must be in place again after it.
    HWND before = reinterpret_cast<HWND>(0x1234);
    meter.SetNotifyTarget(1, reinterpret_cast<uintptr_t>(before));
    // Called without Play: this meter has no waiting job, so the warning ends by itself and no
    // user is needed.
    EXPECT_EQ(dialog.DoModal(), kCsicClosedByMeter);
    HWND now = nullptr;
    meter.GetNotifyWindow(&now);
    EXPECT_EQ(now, before);
}

// A window procedure can't capture a test's locals, so the message is left in a global, which the
// test resets before use.
MSG g_forwarded{};
LRESULT CALLBACK statusWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PROGRESSIF_WAIT)
        g_forwarded = MSG{window, message, wParam, lParam, 0, {}};
    return DefWindowProcW(window, message, wParam, lParam);
}

// A new wait reported while the warning is open goes on to the status window, and the warning ends.
TEST_F(CsicWarning, ANewWaitGoesToTheStatusWindow) {
    WNDCLASSW c{};
    c.lpfnWndProc = statusWindowProc;
    c.lpszClassName = u"CsicStatusWindow";
    RegisterClassW(&c);
    // Created on the test's thread, so its messages arrive there, during DoModal or in the loop
    // after it.
    HWND status = CreateWindowExW(0, c.lpszClassName, u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(status, nullptr);
    g_forwarded = MSG{};
    CCsicFY06WrDlg2J dialog;
    dialog.m_statusWindow = status;
    dialog.m_slotFlags[0] = 1;
    EXPECT_EQ(Play(dialog, [](HWND window) { PostMessageW(window, WM_PROGRESSIF_WAIT, 5, 9); }), kCsicClosedByMeter);
    // The forwarded message may still be queued when DoModal returns; draining the queue delivers
    // it to statusWindowProc before the checks.
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&m);
    EXPECT_EQ(g_forwarded.hwnd, status);
    EXPECT_EQ(g_forwarded.wParam, 5u);
    EXPECT_EQ(g_forwarded.lParam, 9);
    DestroyWindow(status);
}

TEST_F(CsicWarning, TheNationsTemplateElseTheDefault) {
    const int32_t flags[4] = {1, 0, 0, 0};
    // Types 1 to 4 have templates of their own; 0 and -1 stand for types without one and get 132.
    struct Case {
        int type;
        int templateId;
    } cases[] = {{1, 133}, {2, 134}, {3, 135}, {4, 170}, {0, 132}, {-1, 132}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // ShowCsicWarning makes its dialog itself, so Play has no object to work on. The player
        // waits for the expected template only.
        auto user = std::async(std::launch::async, [&] {
            HWND window = robot::waitForDialog(c.templateId);
            if (window)
                robot::click(robot::item(window, IDCANCEL));
            return window != nullptr;
        });
        EXPECT_EQ(ShowCsicWarning(c.type, nullptr, 0, flags), IDCANCEL);
        EXPECT_TRUE(user.get());
    }
}

// A module without the nation's template and without a purchase address: the default warning, and no
// purchase button.
TEST_F(CsicWarning, AMissingTemplateOrAddress) {
    HMODULE fake = LoadLibraryW(vkr::toUtf16((vkr::testing::outDir() / "FakeCsicRes.so").string()).c_str());
    ASSERT_NE(fake, nullptr);
    SetCurrentResourceModule(fake);
    SetCurrentStringModule(fake);
    const int32_t flags[4] = {0, 0, 1, 0};
    // Two routes to the same default: type 1 in the plain call and type 6 with beforePrinting set.
    for (bool beforePrinting : {false, true}) {
        auto user = std::async(std::launch::async, [] {
            HWND window = robot::waitForDialog(132);
            if (window)
                robot::click(robot::item(window, kCsicOkButton));
            return window != nullptr;
        });
        EXPECT_EQ(ShowCsicWarning(beforePrinting ? 6 : 1, nullptr, 0, flags, nullptr, beforePrinting), IDOK);
        EXPECT_TRUE(user.get());
    }
    CCsicFY06WrDlg4 dialog;
    dialog.m_slotFlags[0] = 1;
    bool buyShown = true;
    EXPECT_EQ(Play(dialog,
                   [&](HWND window) {
                       buyShown = robot::visible(robot::item(window, kCsicBuyButton));
                       robot::click(robot::item(window, IDCANCEL));
                   }),
              IDCANCEL);
    EXPECT_FALSE(buyShown);
    // Without an icon of its own: the bitmap module's, or the language module's without one.
    EXPECT_EQ(dialog.m_iconId, kCsicBitmapIcon);
    EXPECT_EQ(dialog.m_iconModule, fake);
    // The fixture's module is set again before the fake one is freed, so that neither current
    // module refers to an unloaded library when TearDown runs.
    SetCurrentResourceModule(res);
    SetCurrentStringModule(res);
    FreeLibrary(fake);
}

} // namespace
