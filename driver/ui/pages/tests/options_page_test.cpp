// The Options page driven in the document sheet as a user does.
#include "pages/c_prop_layout.h"
#include "ui_fixture.h"

#include "dev_mode_record.h"
#include "vkr/robot.h"

#include <winddiui.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using vkr::robot::item;

// Plays a user on the Options page of an open document sheet and checks the controls, the live
// settings and the record the sheet gives back. Each test copies the defaults, may change the
// copy, and passes runOptions a lambda; runOptions opens the sheet, turns to the page and calls
// it, and the lambda ends by clicking OK or Cancel to close the sheet. Tests that write to the
// settings directly send WM_USER so that the page refreshes from them. What must be compared
// afterwards is copied into locals, since the page is gone once the sheet closes.
class OptionsPage : public DocumentSheet {
protected:
    static CPropPageLayout* pageObject(HWND page) { return DialogObject<CPropPageLayout>(page); }
    // Goes from the window to the page object and its state, so the page must exist. It gives the
    // settings being edited, not the output record, which is checked after the sheet has closed.
    static CData* settingsOf(HWND page) { return pageObject(page)->pageState->settings; }
    // Leaves an edit as the user does: the focus moves to the layout picture.
    static void leave(HWND page) { vkr::robot::click(item(page, 2530)); }
    static HWND showOptions(HWND sheet) {
        // Page indexes count from 0, so 1 is the second tab. A property sheet creates a page when
        // it is first shown, so the window can only be asked for after the selection.
        SendMessageW(sheet, PSM_SETCURSEL, 1, 0);
        return reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
    }
    // The sheet opened on `in`, turned to the Options page while `user` plays.
    LONG runOptions(std::vector<BYTE>& in, const std::function<void(HWND sheet, HWND page)>& user,
                    DWORD extra = 0) {
        return run(
            in,
            [&](HWND sheet, HWND) {
                HWND page = showOptions(sheet);
                // This stops before the user part runs if the selected window is not an Options
                // page, as the helpers would otherwise go through a null object.
                ASSERT_NE(pageObject(page), nullptr);
                user(sheet, page);
            },
            extra);
    }
};

TEST_F(OptionsPage, CopiesAreClampedAndTheArrowsStayInRange) {
    struct Step {
        const char16_t* typed; // null: the arrows; "=" prefix: the text put in whole, as a paste does
        int spin;
        int expected;
    };
    // Each step starts from the value the last one left. Empty text and "abc" keep 25. Typed
    // "10000" ends as 1000 because the edit does not take a fifth digit, while the whole text put
    // in at once gets past that and is clamped to 9999. The arrows then stay at 9999, and later go
    // from 3 down to 1 and up to 3.
    const Step steps[] = {{u"0", 0, 1},        {u"25", 0, 25},       {u"", 0, 25},       {u"abc", 0, 25},
                          {u"10000", 0, 1000}, {u"=10000", 0, 9999}, {nullptr, 3, 9999}, {u"3", 0, 3},
                          {nullptr, -5, 1},    {nullptr, 2, 3}};
    std::vector<int> seen;
    std::vector<BYTE> in = defaults;
    EXPECT_EQ(runOptions(in,
                         [&](HWND sheet, HWND page) {
                             for (const Step& step : steps) {
                                 if (step.typed && step.typed[0] == u'=') {
                                     // Typing gives the edit the focus; the whole text then arrives at once.
                                     SetWindowTextW(item(page, 2509), u"");
                                     vkr::robot::type(item(page, 2509), u"1");
                                     // The + 1 skips the "=" marker. Setting the text from the
                                     // program is not bound by an edit control's typing limit, so
                                     // all five digits arrive.
                                     SetWindowTextW(item(page, 2509), step.typed + 1);
                                     leave(page);
                                 } else if (step.typed) {
                                     SetWindowTextW(item(page, 2509), u"");
                                     vkr::robot::type(item(page, 2509), step.typed);
                                     // The edit is committed by the focus leaving it, so without
                                     // this click the setting read below could still be the old
                                     // one.
                                     leave(page);
                                 } else {
                                     // The arrows need no change of focus: the setting is read
                                     // straight after.
                                     vkr::robot::spin(item(page, 2510), step.spin);
                                 }
                                 seen.push_back(int(settingsOf(page)->GetCopies()));
                                 // The edit must show the accepted value as well, so after "abc"
                                 // it reads 25 again.
                                 EXPECT_EQ(vkr::robot::text(item(page, 2509)),
                                           vkr::toUtf16(std::to_string(step.expected)));
                             }
                             vkr::robot::click(item(sheet, IDOK));
                         }),
              IDOK);
    EXPECT_EQ(seen, (std::vector<int>{1, 25, 25, 25, 1000, 9999, 9999, 3, 1, 3}));
    EXPECT_EQ(pv(out)->dmPublic.dmCopies, 3);
}

TEST_F(OptionsPage, OrientationRotateCollateAndReverseOrderGoIntoTheSettings) {
    std::vector<BYTE> in = defaults;
    int portraitPicture = 0, turnedPicture = 0, copiesPicture = 0;
    runOptions(in, [&](HWND sheet, HWND page) {
        CLayoutPicturesCtrl* pictures = pageObject(page)->pictures;
        ASSERT_NE(pictures, nullptr);
        // Portrait is chosen first so that the picture is known before the turn, whatever the
        // defaults hold.
        vkr::robot::click(item(page, 2502));
        portraitPicture = pictures->OrientationBitmap();
        vkr::robot::click(item(page, 2503));
        EXPECT_EQ(settingsOf(page)->GetOrientation(), 2);
        // Rotate, collate and reverse order may be disabled under the defaults, so they are
        // clicked only when enabled. The expected pictures are worked out from the output record
        // for the same reason.
        if (vkr::robot::enabled(item(page, 2504)))
            vkr::robot::click(item(page, 2504));
        turnedPicture = pictures->OrientationBitmap();
        if (vkr::robot::enabled(item(page, 2511)))
            vkr::robot::click(item(page, 2511));
        if (vkr::robot::enabled(item(page, 2512)))
            vkr::robot::click(item(page, 2512));
        copiesPicture = pictures->CopiesBitmap();
        vkr::robot::click(item(sheet, IDOK));
    });
    EXPECT_EQ(portraitPicture, 2630);
    EXPECT_EQ(pv(out)->dmPublic.dmOrientation, 2);
    const bool turned = (pv(out)->pvLayoutFlags & 0x100) != 0;
    EXPECT_EQ(turnedPicture, turned ? 2633 : 2632);
    const bool collate = pv(out)->dmPublic.dmCollate == 1, reverse = (pv(out)->pvLayoutFlags & 0x80) != 0;
    const int base = pv(out)->dmPublic.dmColor == 2 ? 2646 : 2650;
    // The picture number is a colour or monochrome base plus an offset for the order. Colour with
    // collate and reverse gives 2646 + 2 = 2648, colour with neither gives 2647, and monochrome
    // with collate alone gives 2650 + 3 = 2653.
    EXPECT_EQ(copiesPicture, base + (collate ? (reverse ? 2 : 3) : (reverse ? 0 : 1)));
    EXPECT_EQ(pv(out)->pvSettingSource, 5) << "the user changed the settings";
}

TEST_F(OptionsPage, BannerModeTurnsRotateAndTheWatermarkOffAndLocksThePrintOrder) {
    std::vector<BYTE> in = defaults;
    // Each flag starts as the opposite of what is expected, so the test fails if the lambda never
    // gets to set it.
    bool rotateOn = true, collateOn = true, reverseOn = true, stillRotated = true, watermarkOn = true;
    runOptions(in, [&](HWND sheet, HWND page) {
        CData* settings = settingsOf(page);
        settings->SetLayoutFlags(0x100, 1);
        settings->SetWatermarkOn(1);
        // The same bit 0x100 means different things in the two words: rotate in the layout flags
        // above, banner mode in the media flags here. Both are set before the refresh so that the
        // page has a conflict to resolve.
        settings->SetMediaFlagsBits(0x100, 1);
        SendMessageW(page, WM_USER, 0, 0);
        rotateOn = vkr::robot::enabled(item(page, 2504));
        collateOn = vkr::robot::enabled(item(page, 2511));
        reverseOn = vkr::robot::enabled(item(page, 2512));
        stillRotated = settings->TestLayoutFlags(0x100) != 0;
        watermarkOn = settings->IsWatermarkOn() != 0;
        vkr::robot::click(item(sheet, IDCANCEL));
    });
    EXPECT_FALSE(rotateOn);
    EXPECT_FALSE(collateOn);
    EXPECT_FALSE(reverseOn);
    EXPECT_FALSE(stillRotated);
    EXPECT_FALSE(watermarkOn);
}

TEST_F(OptionsPage, TheWatermarkRuleActsOnlyInBannerModeOrWithSaveRollPaper) {
    std::vector<BYTE> in = defaults;
    // Both bits are cleared in the input, so the first refresh runs with neither banner mode nor
    // save roll paper, whatever the defaults hold.
    pv(in)->pvMediaFlags &= ~(0x100u | 0x20u);
    bool onAfter = false, onWithSaving = true;
    runOptions(in, [&](HWND sheet, HWND page) {
        CData* settings = settingsOf(page);
        settings->SetWatermarkOn(1);
        SendMessageW(page, WM_USER, 0, 0);
        onAfter = settings->IsWatermarkOn() != 0;
        // Only this bit changes between the two refreshes, so the loss of the watermark is due to
        // save roll paper alone.
        settings->SetMediaFlagsBits(0x20, 1);
        SendMessageW(page, WM_USER, 0, 0);
        onWithSaving = settings->IsWatermarkOn() != 0;
        vkr::robot::click(item(sheet, IDOK));
    });
    EXPECT_TRUE(onAfter) << "a refresh keeps it without banner mode or save roll paper";
    EXPECT_FALSE(onWithSaving);
    EXPECT_EQ(pv(out)->pvWatermarkFlags & 1, 0u);
}

TEST_F(OptionsPage, TheInchUnitRewritesTheLabelsAndPositionsAreClamped) {
    std::vector<BYTE> in = defaults;
    std::u16string mmTitle, mmRange, inchTitle, inchVertical, inchHorizontal, clampedText;
    int clamped = 0, stepped = 0, steppedDown = 0, negative = 0;
    runOptions(in, [&](HWND sheet, HWND page) {
        CData* settings = settingsOf(page);
        settings->SetMetricUnits(1);
        SendMessageW(page, WM_USER, 0, 0);
        mmTitle = vkr::robot::text(item(page, 4516));
        mmRange = vkr::robot::text(item(page, 4505));
        SetWindowTextW(item(page, 4503), u"");
        vkr::robot::type(item(page, 4503), u"99");
        leave(page);
        // Positions are stored in tenths of a millimetre: 99 typed would be 990 and is cut to 30,
        // and -1.5 typed below becomes -15.
        clamped = int(settings->GetPositionAdjustV());
        clampedText = vkr::robot::text(item(page, 4503));
        SetWindowTextW(item(page, 4507), u"");
        vkr::robot::type(item(page, 4507), u"-1.5");
        leave(page);
        negative = int(settings->GetPositionAdjustH());
        // Another page switches to inch; coming back rewrites the labels before the edits are read.
        SendMessageW(sheet, PSM_SETCURSEL, 0, 0);
        settings->SetMetricUnits(0);
        showOptions(sheet);
        inchTitle = vkr::robot::text(item(page, 4516));
        inchVertical = vkr::robot::text(item(page, 4505));
        inchHorizontal = vkr::robot::text(item(page, 4509));
        vkr::robot::spin(item(page, 4504), -3);
        stepped = int(settings->GetPositionAdjustV());
        // A hundred steps down from 0.09 inch would go far past the minimum, so this shows where
        // the arrows stop.
        vkr::robot::spin(item(page, 4504), -100);
        steppedDown = int(settings->GetPositionAdjustV());
        vkr::robot::click(item(sheet, IDOK));
    });
    EXPECT_EQ(mmTitle, u"Print Position Adjustment (mm)");
    // The same limit appears in both units, as 44.00 inch times 25.4 is 1117.6 mm. The label's
    // range is wider than the 3.0 mm at which the typed value is clamped.
    EXPECT_EQ(mmRange, u"(-1117.6 - 1117.6)");
    EXPECT_EQ(clamped, 30) << "the model's vertical maximum, 3.0 mm";
    EXPECT_EQ(clampedText, u"3.0");
    EXPECT_EQ(negative, -15);
    EXPECT_EQ(inchTitle, u"Print Position Adjustment (inch)");
    EXPECT_EQ(inchVertical, u"(-44.00 - 44.00)");
    EXPECT_EQ(inchHorizontal, u"(-4.09 - 4.09)");
    // 3.0 mm shows as 0.12 inch; three steps down give 0.09 inch, stored as 2.3 mm.
    EXPECT_EQ(stepped, 23);
    EXPECT_EQ(steppedDown, -30) << "the arrows stop at the minimum";
    EXPECT_EQ(pv(out)->pvPositionAdjustV, -30);
    EXPECT_NE(pv(out)->pvPositionAdjustVDots, 0) << "the positions are converted to dots";
}

TEST_F(OptionsPage, BorderlessShowsItsNoticeAndSetsThePrintAreaFlag) {
    std::vector<BYTE> in = defaults;
    // The bit is cleared first so that the click turns borderless on, which is what brings up the
    // notice.
    pv(in)->pvFlags952 &= ~2u;
    runOptions(in, [&](HWND sheet, HWND page) {
        vkr::robot::click(item(page, 4490));
        EXPECT_EQ(vkr::robot::checkState(item(page, 4490)), UINT(BST_CHECKED));
        vkr::robot::click(item(sheet, IDOK));
    });
    const auto boxes = vkr::robot::messageBoxes();
    // Exactly one box is expected, so a notice repeated by a later refresh or by OK would fail
    // here.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Borderless Printing");
    // The first 32 characters are exactly this sentence; the rest of the text is left unchecked.
    EXPECT_EQ(boxes[0].text.substr(0, 32), u"Borderless Printing is selected.");
    EXPECT_NE(pv(out)->pvFlags952 & 2, 0u);
}

TEST_F(OptionsPage, PlatenVacuumAndShowSettingsFollowTheSettings) {
    std::vector<BYTE> in = defaults;
    bool buttonWithoutManual = true, buttonWithManual = false, showShownBefore = false, showShownAfter = true;
    runOptions(in, [&](HWND sheet, HWND page) {
        CData* settings = settingsOf(page);
        settings->SetJobFlags(0x200000, 1);
        settings->SetPlatenVacuum(0);
        SendMessageW(page, WM_USER, 0, 0);
        buttonWithoutManual = vkr::robot::enabled(item(page, 2565));
        // Clicking 2564 switches to manual, which enables the button 2565 and is stored as 1 in
        // pvPlatenVacuum.
        vkr::robot::click(item(page, 2564));
        buttonWithManual = vkr::robot::enabled(item(page, 2565));
        CDlgControl* window = pageObject(page)->pageState->currentSettings;
        // The window is marked as not shown directly in its object, and the refresh then brings
        // back the button that opens it.
        window->shown = 0;
        SendMessageW(page, WM_USER, 0, 0);
        showShownBefore = vkr::robot::visible(item(page, 2541));
        vkr::robot::click(item(page, 2541));
        showShownAfter = vkr::robot::visible(item(page, 2541));
        vkr::robot::click(item(sheet, IDOK));
    });
    EXPECT_FALSE(buttonWithoutManual);
    EXPECT_TRUE(buttonWithManual);
    EXPECT_TRUE(showShownBefore);
    EXPECT_FALSE(showShownAfter) << "the window is shown, its button goes";
    EXPECT_EQ(pv(out)->pvPlatenVacuum, 1u);
}

TEST_F(OptionsPage, AReadOnlySheetDisablesThePageAtItsFirstPaint) {
    const int listed[] = {2502, 2503, 2504, 2508, 2509, 2510, 2511, 2512, 2541, 2549, 2550, 2564,
                          2565, 4490, 4502, 4503, 4504, 4505, 4506, 4507, 4508, 4509, 4516};
    std::vector<int> stillEnabled;
    std::vector<BYTE> in = defaults;
    runOptions(
        in,
        [&](HWND sheet, HWND page) {
            // The page is disabled while it paints, so a paint is forced before the controls are
            // looked at.
            InvalidateRect(page, nullptr, TRUE);
            vkr::robot::surface(page);
            // The ids are collected rather than checked one by one, so a failure lists all the
            // controls that stayed enabled.
            for (int id : listed)
                if (vkr::robot::enabled(item(page, id)))
                    stillEnabled.push_back(id);
            vkr::robot::click(item(sheet, IDCANCEL));
        },
        DM_NOPERMISSION);
    EXPECT_EQ(stillEnabled, std::vector<int>{});
}

TEST_F(OptionsPage, ThePlatenDialogReportsBackToThePage) {
    std::vector<BYTE> in = defaults;
    DWORD whileOpen = 0;
    runOptions(in, [&](HWND sheet, HWND page) {
        settingsOf(page)->SetJobFlags(0x200000, 1);
        settingsOf(page)->SetPlatenVacuum(1);
        settingsOf(page)->SetPlatenVacuum2(55);
        SendMessageW(page, WM_USER, 0, 0);
        // The click on 2565 does not return until the dialog closes, so a second thread, started
        // before it, has to work the dialog.
        std::thread robot([&] {
            HWND dialog = vkr::robot::waitForDialog(4600);
            ASSERT_NE(dialog, nullptr);
            // The slider runs against the value: position 9 stands for 55 and position 4 for 65,
            // so five positions less give 10 more.
            EXPECT_EQ(SendMessageW(item(dialog, 4602), TBM_GETPOS, 0, 0), 9);
            vkr::robot::slide(item(dialog, 4602), 4);
            // The new value is in the live settings while the dialog is still open, so Cancel has
            // to put 55 back rather than just drop the change.
            whileOpen = settingsOf(page)->GetPlatenVacuum2();
            vkr::robot::click(item(dialog, 4607));
        });
        vkr::robot::click(item(page, 2565));
        // The thread writes to locals of this test, so it must have ended before they are read or
        // go out of scope.
        robot.join();
        vkr::robot::click(item(sheet, IDOK));
    });
    EXPECT_EQ(whileOpen, 65u);
    EXPECT_EQ(pv(out)->pvPlatenVacuum2, 55u) << "Cancel restores the stored value";
}

} // namespace
