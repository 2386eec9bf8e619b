// The message dialog as ShowNotice runs it with the installed English module: buttons by kind, the check
// box that suppresses a notice, Esc, and the size that follows the text.
#include "dialogs/c_dlg_message.h"
#include "pages/c_com_prop_sheet.h"
#include "pages/tests/ui_fixture.h"

#include "vkr/robot.h"

#include <functional>
#include <thread>

namespace {

using vkr::robot::item;

// ShowNotice blocks while its dialog is open, so a second thread plays the user. The group is
// bound to a small owner window and to the settings state, and the tests read the effects back
// from both the DevMode and the stored flags.
class MessageDialog : public UiSettings {
protected:
    void SetUp() override {
        UiSettings::SetUp();
        // 0x0409 is US English, which the expected captions OK and Cancel depend on. It is set
        // before bind().
        machine.setSetting("langid", "0x0409");
        bind();
        owner = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        group.Bind(owner, &state);
    }
    void TearDown() override {
        DestroyWindow(owner);
        UiSettings::TearDown();
    }
    // Starts the robot first, because ShowNotice returns only after the dialog has been answered.
    // The user function must therefore end by closing the dialog, or the call never returns.
    // Joining before the return keeps everything captured by reference alive while the robot runs.
    INT_PTR notice(const char16_t* text, int kind, const std::function<void(HWND)>& user) {
        std::thread robot([&] {
            HWND dialog = vkr::robot::waitForDialog(kMessageDialogTemplate);
            ASSERT_NE(dialog, nullptr);
            user(dialog);
        });
        std::u16string t(text);
        // The length passed on includes the terminating null.
        INT_PTR answer = group.ShowNotice(t.c_str(), t.size() + 1, u"Notice", 7, kind);
        robot.join();
        return answer;
    }
    // Builds the bare template with a procedure that handles nothing, so no code of the message
    // dialog can resize it. The result is the base size the measured dialogs are compared with.
    SIZE templateSize() {
        HWND plain = CreateDialogParamW(resources->LanguageModule(), MAKEINTRESOURCEW(kMessageDialogTemplate), nullptr,
                                        [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
        RECT r{};
        GetWindowRect(plain, &r);
        DestroyWindow(plain);
        return SIZE{r.right - r.left, r.bottom - r.top};
    }
    // Reads the flags from the settings rather than from the DevMode, so a test can check that
    // both were changed.
    DWORD storedFlags() {
        DWORD v = 0;
        settings->GetMessageDialogFlags(&v);
        return v;
    }
    HWND owner = nullptr;
    CCtrlGroup group;
};

TEST_F(MessageDialog, EachKindShowsItsButtons) {
    struct Case {
        int kind;
        bool checkBox;
        const char16_t* first;
        // For a hidden button the caption is not compared, since only its visibility matters.
        const char16_t* second; // null: hidden
        int press;
        INT_PTR answer;
    };
    // Of these kinds, 2 alone offers the check box, and 4 and 7 alone show a second button.
    // Pressing 6384 answers IDOK, pressing 6385 IDCANCEL.
    const Case cases[] = {
        {2, true, u"OK", nullptr, 6384, IDOK},        {3, false, u"OK", nullptr, 6384, IDOK},
        {4, false, u"OK", u"Cancel", 6385, IDCANCEL}, {5, false, u"OK", nullptr, 6384, IDOK},
        {7, false, u"OK", u"Cancel", 6384, IDOK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        bool check = false, secondShown = false;
        std::u16string first, second, text, caption;
        // The robot only gathers what it sees and then presses the button; the values are compared
        // after notice() has joined the thread.
        EXPECT_EQ(notice(u"The media changed.", c.kind, [&](HWND d) {
            check = vkr::robot::visible(item(d, 6383));
            first = vkr::robot::text(item(d, 6384));
            secondShown = vkr::robot::visible(item(d, 6385));
            second = vkr::robot::text(item(d, 6385));
            text = vkr::robot::text(item(d, 6382));
            caption = vkr::robot::text(d);
            vkr::robot::click(item(d, c.press));
        }), c.answer);
        EXPECT_EQ(check, c.checkBox);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(secondShown, c.second != nullptr);
        if (c.second) {
            EXPECT_EQ(second, c.second);
        }
        EXPECT_EQ(text, u"The media changed.");
        EXPECT_EQ(caption, u"Notice");
    }
}

TEST_F(MessageDialog, TheCheckBoxStoresTheSuppressBitAtOnceAndEscKeepsItOpen) {
    const DWORD before = storedFlags();
    // Each value starts as the opposite of what is expected, so a step that never ran cannot pass
    // for a success.
    DWORD checkedDevMode = 0, checkedStored = 0, clearedDevMode = 1, clearedStored = 1;
    bool openAfterEsc = false;
    EXPECT_EQ(notice(u"Insert the tray.", 2, [&](HWND d) {
        vkr::robot::click(item(d, 6383));
        // Read while the dialog is still open: the bit must reach the DevMode and the stored flags
        // with the click itself, not with OK.
        checkedDevMode = settings->GetDevMode()->pvMessageFlags & kSuppressNoticeBit;
        checkedStored = storedFlags() & kSuppressNoticeBit;
        vkr::robot::click(item(d, 6383));
        clearedDevMode = settings->GetDevMode()->pvMessageFlags & kSuppressNoticeBit;
        clearedStored = storedFlags() & kSuppressNoticeBit;
        vkr::robot::key(d, VK_ESCAPE);
        vkr::robot::close(d);
        // WM_NULL has no effect of its own, but the call returns only after the dialog's thread
        // has taken the message, so the window is not examined before that thread has run.
        SendMessageW(d, WM_NULL, 0, 0);
        openAfterEsc = IsWindow(d) && vkr::robot::visible(d);
        // Neither Esc nor the close request may end this dialog, so OK is needed to let notice()
        // return.
        vkr::robot::click(item(d, 6384));
    }), IDOK);
    EXPECT_EQ(checkedDevMode, kSuppressNoticeBit);
    EXPECT_EQ(checkedStored, kSuppressNoticeBit);
    EXPECT_EQ(clearedDevMode, 0u);
    EXPECT_EQ(clearedStored, 0u);
    // The suppress bit is masked out on both sides, since it is the one bit the clicks may change.
    EXPECT_EQ(storedFlags() & ~kSuppressNoticeBit, before & ~kSuppressNoticeBit) << "other bits kept";
    EXPECT_TRUE(openAfterEsc);
}

TEST_F(MessageDialog, TheDialogFollowsItsText) {
    const SIZE plain = templateSize();
    SIZE shortTwo{}, shortThree{}, longTwo{};
    // Makes a user function that records the outer size and presses OK. It keeps a reference to
    // the caller's SIZE, which is filled by the time notice() returns.
    auto measure = [](SIZE& into) {
        return [&into](HWND d) {
            RECT r{};
            GetWindowRect(d, &r);
            into = {r.right - r.left, r.bottom - r.top};
            vkr::robot::click(item(d, 6384));
        };
    };
    // The same text is shown with kinds 2 and 3, so a difference in size comes from the check box
    // row: it adds height but no width.
    notice(u"Hi", 2, measure(shortTwo));
    notice(u"Hi", 3, measure(shortThree));
    notice(u"A first line that is much longer than the text control of the notice is wide\nand a second line\n"
           u"and a third\nand a fourth",
           2, measure(longTwo));
    // The dialog shrinks below its template for a short text as well as growing beyond it for a
    // long one.
    EXPECT_LT(shortTwo.cx, plain.cx);
    EXPECT_LT(shortTwo.cy, plain.cy);
    EXPECT_LT(shortThree.cy, shortTwo.cy) << "without the check box row";
    EXPECT_EQ(shortThree.cx, shortTwo.cx);
    EXPECT_GT(longTwo.cx, plain.cx);
    EXPECT_GT(longTwo.cy, plain.cy);
}

} // namespace
