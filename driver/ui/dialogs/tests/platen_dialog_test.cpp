// The platen vacuum dialog driven as a user does.
#include "dialogs/c_dlg_suc.h"
#include "entry/c_ox_res.h"
#include "pages/tests/ui_fixture.h"
#include "vkr/robot.h"

#include <functional>
#include <thread>

namespace {

using vkr::robot::item;

class PlatenDialog : public UiSettings {
protected:
    void SetUp() override {
        UiSettings::SetUp();
        machine.setSetting("langid", "0x0409");
        bind();
    }
    // The dialog is modal, so the robot thread has to be waiting before it opens, and the user
    // function must close it. The dialog works on the state of the fixture, which is how a test
    // sees its changes.
    INT_PTR run(const std::function<void(HWND)>& user) {
        std::thread robot([&] {
            HWND dialog = vkr::robot::waitForDialog(kPlatenDialogTemplate);
            ASSERT_NE(dialog, nullptr);
            user(dialog);
        });
        const INT_PTR result =
            resources->DialogBoxParamW(kPlatenDialogTemplate, nullptr, CDlgSuc::DialogProc, LPARAM(&state));
        robot.join();
        return result;
    }
};

TEST_F(PlatenDialog, TheTrackBarShowsAndStoresTheScale) {
    struct Case {
        int stored;
        int shown;
        int slideTo;
        // IDCANCEL stands for closing the window itself; the other values are buttons to click.
        int button;
        int kept;
    };
    // The positions map to uneven steps: 0 is 30, 1 is 40, 4 is 65, 7 is 80 and 9 is 90. A stored
    // 55 has no position and shows at 9, yet stays 55 if the dialog is cancelled.
    const Case cases[] = {
        {55, 9, 4, 4606, 65}, // a value off the scale shows at the end
        {30, 0, 9, 4606, 90},
        {65, 4, 1, 4606, 40},
        {55, 9, 4, 4607, 55}, // Cancel restores the stored value
        {80, 7, 0, IDCANCEL, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stored " << c.stored << " to " << c.slideTo);
        settings->SetPlatenVacuum2(DWORD(c.stored));
        int shown = -1;
        DWORD whileOpen = 0;
        const INT_PTR result = run([&](HWND d) {
            shown = int(SendMessageW(item(d, 4602), TBM_GETPOS, 0, 0));
            vkr::robot::slide(item(d, 4602), c.slideTo);
            // The setting already follows the slider while the dialog is open, so Cancel has to
            // put the old value back: in the last case it goes from 80 to 30 and returns to 80.
            whileOpen = settings->GetPlatenVacuum2();
            if (c.button == IDCANCEL)
                vkr::robot::close(d);
            else
                vkr::robot::click(item(d, c.button));
        });
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(whileOpen, DWORD(CDlgSuc::ValueAt(c.slideTo)));
        EXPECT_EQ(result, c.button == 4606 ? IDOK : IDCANCEL);
        EXPECT_EQ(settings->GetPlatenVacuum2(), DWORD(c.kept));
    }
    // Positions outside the scale, on either side, give the value of its upper end.
    EXPECT_EQ(CDlgSuc::ValueAt(12), 90);
    EXPECT_EQ(CDlgSuc::ValueAt(-1), 90);
}

} // namespace
