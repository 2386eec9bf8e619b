// The colour settings dialog of the General page driven as a user does, and its opening from the page.
#include "dialogs/c_dlg_user_col_manage.h"
#include "entry/c_ox_res.h"
#include "pages/tests/ui_fixture.h"
#include "vkr/robot.h"

#include <commctrl.h>

#include <functional>
#include <thread>

namespace {

using vkr::robot::item;

// Plays a user on the colour settings dialog from a second thread while the modal call holds the
// test thread, then compares what the controls showed with what the settings object holds. The
// fixture starts each of its tests in colour, and its run method pairs the modal call with the
// robot and by default closes the dialog. The tests follow no correction, out-of-range values, the
// ink bars, Esc, the defaults button and monochrome. After them the list and density helpers are
// called directly, and the last test reaches the dialog from the document sheet.
constexpr int kControls = 5063, kNoCorrection = 5065, kGamma = 5067, kMode = 5080, kAdjustment = 5185,
              kBrightness = 5191, kColorInk = 5243, kBlackInk = 5247, kBidirectional = 5197, kBanding = 5198,
              kDefaults = 5196, kClose = 5128;
// Compared as a whole with the text of each message box, so it must agree with the English
// resource character for character.
const std::u16string kNotice = u"Changing the ink profile and brightness may affect the quality of barcode reading.";

// Tests that need no correction or monochrome change the starting state themselves before they
// call run, because the dialog reads the settings when it opens.
class ColourSettings : public UiSettings {
protected:
    void SetUp() override {
        UiSettings::SetUp();
        // The tests compare captions and messages with English literals.
        bindEnglish();
        settings->SetColorKind(1);
        settings->ChangeSetting(7, 0);
    }
    // Opens the dialog; `user` plays on it and, unless it ends the dialog itself, Close follows.
    INT_PTR run(const std::function<void(HWND)>& user, bool close = true) {
        // DialogBoxParamW returns only when the dialog has ended, so the clicks must come from
        // another thread. It is started first and waits for the dialog to appear.
        std::thread robot([&] {
            HWND dialog = vkr::robot::waitForDialog(kColorSettingsTemplate);
            // A fatal assertion returns from this lambda only, not from the test.
            ASSERT_NE(dialog, nullptr);
            user(dialog);
            if (close)
                vkr::robot::click(item(dialog, kClose));
        });
        const INT_PTR result =
            resources->DialogBoxParamW(kColorSettingsTemplate, nullptr, CDlgUserColManage::DialogProc, LPARAM(&state));
        // Joined before returning, so that everything the user function wrote into the test's
        // locals is complete when the expectations read it.
        robot.join();
        return result;
    }
    static int position(HWND dialog, int id) { return int(SendMessageW(item(dialog, id), TBM_GETPOS, 0, 0)); }
    static size_t boxesWith(const std::u16string& text) {
        size_t n = 0;
        for (const auto& box : vkr::robot::messageBoxes())
            n += box.text == text;
        return n;
    }
};

// The stored adjustment flag 1 and ink level 80 must not show through while no correction is
// chosen: the box reads unchecked and the ink bars rest at 7. Choosing colour controls brings both
// back, with the box checked and the colour ink bar at 3, the position of level 80.
TEST_F(ColourSettings, NoCorrectionEmptiesAndDisablesEverythingUntilColourControlsReturn) {
    settings->ChangeSetting(7, 4);
    settings->SetByte426(1);
    settings->SetDword18824(80);
    struct Seen {
        bool mode, gamma, adjustment, checked, inkBars;
        size_t modes, gammas;
        int brightness, colorInk, blackInk;
    } off{}, on{};
    // Copies plain values out of the controls while the dialog is alive; its windows are gone once
    // run returns.
    auto look = [](HWND d) {
        return Seen{vkr::robot::enabled(item(d, kMode)),       vkr::robot::enabled(item(d, kGamma)),
                    vkr::robot::enabled(item(d, kAdjustment)), vkr::robot::checkState(item(d, kAdjustment)) == BST_CHECKED,
                    vkr::robot::enabled(item(d, kColorInk)),   vkr::robot::items(item(d, kMode)).size(),
                    vkr::robot::items(item(d, kGamma)).size(), position(d, kBrightness),
                    position(d, kColorInk),                    position(d, kBlackInk)};
    };
    bool noCorrectionChecked = false;
    run([&](HWND d) {
        off = look(d);
        noCorrectionChecked = vkr::robot::checkState(item(d, kNoCorrection)) == BST_CHECKED;
        vkr::robot::click(item(d, kControls));
        on = look(d);
    });
    EXPECT_TRUE(noCorrectionChecked);
    // One expectation covers five flags, so it fails as soon as one of them is set.
    EXPECT_FALSE(off.mode || off.gamma || off.adjustment || off.checked || off.inkBars);
    EXPECT_EQ(off.modes, 0u);
    EXPECT_EQ(off.gammas, 0u);
    EXPECT_EQ(off.brightness, 0);
    EXPECT_EQ(off.colorInk, 7);
    EXPECT_EQ(off.blackInk, 7);
    EXPECT_TRUE(on.mode && on.gamma && on.adjustment && on.checked && on.inkBars);
    // The list holds the gamma values the print mode allows.
    int count = 0, states[8][2] = {};
    // The expected number is taken from the settings and not written as a constant, so it follows
    // the model and print mode. Column 1 of a row is non-zero when that gamma is allowed.
    settings->GetGammaListStates(&count, states);
    size_t allowed = 0;
    for (int i = 0; i < count; ++i)
        allowed += states[i][1] != 0;
    EXPECT_EQ(on.gammas, allowed);
    EXPECT_EQ(on.colorInk, 3);
    EXPECT_EQ(settings->GetColorPreset(), 0);
}

// The user moves nothing here: opening and closing alone turns the stored 3 into 2, the bar's
// upper end.
TEST_F(ColourSettings, AStoredBrightnessOutsideTheBarIsStoredBackAsTheBarShowsIt) {
    settings->SetBrightness(3);
    int shown = 0;
    run([&](HWND d) { shown = position(d, kBrightness); });
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(settings->GetBrightness(), 2);
}

// Level 72 matches no step of the bar and shows as position 7. The steps run from 70 at position 1
// by fives, so positions 3, 7 and 1 store 80, 100 and 70. Three clicks on the box check, uncheck
// and check it, which gives two notices and leaves the flag at 1.
TEST_F(ColourSettings, TheInkBarsStoreLevelsAndTheNoticeShowsOnEachCheckOnly) {
    settings->SetDword18824(72);
    int shownColorInk = 0;
    std::vector<int> blackLevels;
    run([&](HWND d) {
        shownColorInk = position(d, kColorInk);
        vkr::robot::click(item(d, kAdjustment));
        vkr::robot::click(item(d, kAdjustment));
        vkr::robot::click(item(d, kAdjustment));
        // The level is read back after each slide with the dialog still open, so the bar has to
        // store at once and not only on Close.
        for (int p : {3, 7, 1}) {
            vkr::robot::slide(item(d, kBlackInk), p);
            blackLevels.push_back(int(settings->GetDword18828()));
        }
    });
    EXPECT_EQ(shownColorInk, 7);
    EXPECT_EQ(blackLevels, (std::vector<int>{80, 100, 70}));
    EXPECT_EQ(boxesWith(kNotice), 2u);
    EXPECT_EQ(vkr::robot::messageBoxes().at(0).type & MB_ICONMASK, UINT(MB_ICONINFORMATION));
    EXPECT_EQ(settings->GetByte426(), 1);
}

TEST_F(ColourSettings, EscapeKeepsEveryChange) {
    settings->SetByte426(1);
    // Remembered so that the banding click can be shown to leave the bidirectional bit 0x4 alone.
    const bool bidirectional = settings->TestFlags444Bits(0x4) != 0;
    // The posted cancel command ends the dialog, so run must not click Close as well. The call
    // still returns IDOK, and the values set before it stay: position 2 of the colour ink bar is
    // level 75.
    const INT_PTR result = run([&](HWND d) {
        vkr::robot::slide(item(d, kBrightness), -1);
        vkr::robot::slide(item(d, kColorInk), 2);
        vkr::robot::click(item(d, kBanding));
        // What the dialog manager makes of Esc.
        PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
    }, false);
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(settings->GetBrightness(), -1);
    EXPECT_EQ(settings->GetDword18824(), 75u);
    EXPECT_EQ(settings->TestFlags444Bits(0x4) != 0, bidirectional);
    EXPECT_EQ(settings->GetSettingSource(), 5);
}

TEST_F(ColourSettings, DefaultSettingsAnsweredCancelOnlyRefreshesAndOkRestores) {
    settings->SetByte426(1);
    settings->SetDword18828(80);
    // Queued before the dialog opens, because the answer has to be waiting when the question
    // appears.
    vkr::robot::answerNextMessageBox(IDCANCEL);
    bool checkedAfterCancel = false;
    run([&](HWND d) {
        vkr::robot::click(item(d, kDefaults));
        checkedAfterCancel = vkr::robot::checkState(item(d, kAdjustment)) == BST_CHECKED;
    });
    EXPECT_TRUE(checkedAfterCancel);
    EXPECT_EQ(settings->GetDword18828(), 80u);
    EXPECT_EQ(boxesWith(u"Restore the default settings. "), 1u);
    EXPECT_EQ(vkr::robot::messageBoxes().at(0).caption, u"Advanced");
    // OK: the adjustment off, the levels back, and the print mode's switches at their defaults.
    settings->SetFlags444Bits(0x2 | 0x4, 0);
    // Each start value is the opposite of what is expected, so a user function that never ran
    // would fail the test. No answer is queued for this second question, which then counts as OK.
    bool checkedAfterOk = true, bidirectionalEnabled = true, bandingEnabled = false;
    run([&](HWND d) {
        bidirectionalEnabled = vkr::robot::enabled(item(d, kBidirectional));
        bandingEnabled = vkr::robot::enabled(item(d, kBanding));
        vkr::robot::click(item(d, kDefaults));
        checkedAfterOk = vkr::robot::checkState(item(d, kAdjustment)) == BST_CHECKED;
    });
    EXPECT_FALSE(checkedAfterOk);
    EXPECT_EQ(settings->GetByte426(), 0);
    EXPECT_EQ(settings->GetDword18828(), 100u);
    // The model's print modes: bidirectional code 1 (fixed on), banding code 0 (free, on by default).
    EXPECT_FALSE(bidirectionalEnabled);
    EXPECT_TRUE(bandingEnabled);
    EXPECT_TRUE(settings->TestFlags444Bits(0x4));
    EXPECT_TRUE(settings->TestFlags444Bits(0x2));
}

TEST_F(ColourSettings, MonochromeDisablesNoCorrectionAndLeavesTheModeListEmpty) {
    settings->SetColorKind(0);
    bool noCorrection = true;
    size_t modes = 9;
    run([&](HWND d) {
        noCorrection = vkr::robot::enabled(item(d, kNoCorrection));
        modes = vkr::robot::items(item(d, kMode)).size();
    });
    EXPECT_FALSE(noCorrection);
    EXPECT_EQ(modes, 0u);
}

// An entry's value is the number of its mask bit: 0x20 gives 5, 0x4000 gives 14, 0x1 gives 0 and
// 0x400 gives 10. Bit 3 (0x8) has no entry and is dropped. The order is the list's own, not that
// of the bits.
TEST(ColourDialogHelpers, TheModeListTakesTheMaskBitsInItsOwnOrder) {
    const auto entries = colour_dialog::ColorModeEntries(nullptr, 0x4000 | 0x20 | 0x1 | 0x400 | 0x8);
    std::vector<int> values;
    for (const auto& e : entries)
        values.push_back(e.value);
    EXPECT_EQ(values, (std::vector<int>{5, 14, 0, 10}));
    EXPECT_EQ(colour_dialog::GammaText(180), u"1.8");
    EXPECT_EQ(colour_dialog::GammaText(240), u"2.4");
    // Positions 1 to 7 must survive the way to a level and back. Outside the scale, level 72 falls
    // to position 7 and position 0 to level 100.
    for (int p = 1; p <= 7; ++p)
        EXPECT_EQ(colour_dialog::DensityPosition(colour_dialog::DensityLevel(p)), p);
    EXPECT_EQ(colour_dialog::DensityPosition(72), 7);
    EXPECT_EQ(colour_dialog::DensityLevel(0), 100);
}

// ---- Opening from the General page -----------------------------------------------------------------------

class ColourSettingsFromPage : public DocumentSheet {};

// The marker posts the Advanced button's command, so the button's own path opens the dialog as well.
TEST_F(ColourSettingsFromPage, TheStartMarkerOpensTheDialog) {
    std::vector<BYTE> in = defaults;
    pv(in)->pvStartPage = 0x4F584144; // "OXAD"
    bool opened = false;
    EXPECT_EQ(run(in, [&](HWND sheet, HWND) {
        HWND dialog = vkr::robot::waitForDialog(kColorSettingsTemplate);
        opened = dialog != nullptr;
        // The sheet's OK is clicked whether or not the dialog came, so a failed opening ends as a
        // failed expectation and not as a sheet that stays open. If it did come, it must be gone
        // first.
        if (dialog) {
            vkr::robot::click(item(dialog, kClose));
            vkr::robot::waitGone(dialog);
        }
        vkr::robot::click(item(sheet, IDOK));
    }), IDOK);
    EXPECT_TRUE(opened);
}

} // namespace
