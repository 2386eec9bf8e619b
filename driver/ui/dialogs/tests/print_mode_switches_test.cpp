// The bidirectional and banding reduction check boxes over a model whose print modes carry given codes.
#include "dialogs/c_print_mode_switches.h"
#include "entry/c_ox_res.h"
#include "pages/tests/ui_fixture.h"

#include "driver_dev_mode.h"
#include "model_data.h"
#include "model_image_settings.h"

#include <memory>

namespace {

constexpr int kBidirectionalBox = 5197, kBandingBox = 5198;

class PrintModeSwitches : public UiModules {
protected:
    // Every print mode gets the codes: bidirectional and banding in the colour block and in the second one.
    void load(int bidirColour, int bandingColour, int bidirOther, int bandingOther) {
        models::ModelData model = models::buildModel(models::vkR2200());
        for (models::Record& mode : model.table(8))
            mode.u16(64, uint16_t(bidirColour)).u16(68, uint16_t(bandingColour)).u16(152, uint16_t(bidirOther))
                .u16(156, uint16_t(bandingOther));
        block = driverDevMode();
        settings = std::make_unique<ModelImageSettings>(block.data(), printer, models::layOut(model));
        ASSERT_TRUE(settings->IsValid());
        state.settings = settings.get();
        if (!window) {
            window = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
            for (int id : {kBidirectionalBox, kBandingBox})
                CreateWindowExW(0, u"Button", u"", WS_CHILD | BS_AUTOCHECKBOX, 0, 0, 80, 12, window,
                                reinterpret_cast<HMENU>(intptr_t(id)), nullptr, nullptr);
        }
    }
    void TearDown() override {
        if (window)
            DestroyWindow(window);
        settings.reset();
        UiModules::TearDown();
    }
    bool enabled(int id) { return IsWindowEnabled(GetDlgItem(window, id)) != FALSE; }
    bool checked(int id) { return IsDlgButtonChecked(window, id) == BST_CHECKED; }

    std::vector<uint8_t> block;
    std::unique_ptr<ModelImageSettings> settings;
    PageState state{};
    HWND window = nullptr;
};

TEST(PrintModeSwitchRules, TheCodesGiveTheEnableStateAndTheDefault) {
    struct Case {
        int code;
        PrintModeSwitchRule bidirectional, banding;
    };
    const Case cases[] = {{0, {true, true}, {true, true}},
                          {1, {false, true}, {false, true}},
                          {2, {false, false}, {true, false}},
                          {3, {true, false}, {false, false}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const auto bidirectional = FindPrintModeSwitchRule(PrintModeSwitch::Bidirectional, c.code);
        const auto banding = FindPrintModeSwitchRule(PrintModeSwitch::BandingReduction, c.code);
        ASSERT_TRUE(bidirectional && banding);
        EXPECT_EQ(bidirectional->enabled, c.bidirectional.enabled);
        EXPECT_EQ(bidirectional->defaultOn, c.bidirectional.defaultOn);
        EXPECT_EQ(banding->enabled, c.banding.enabled);
        EXPECT_EQ(banding->defaultOn, c.banding.defaultOn);
    }
    for (int code : {-1, 4, 7, 0x7FFF}) {
        EXPECT_FALSE(FindPrintModeSwitchRule(PrintModeSwitch::Bidirectional, code));
        EXPECT_FALSE(FindPrintModeSwitchRule(PrintModeSwitch::BandingReduction, code));
    }
}

TEST_F(PrintModeSwitches, TheBlockOfTheColourKindDecidesAndTheDefaultsFollow) {
    // Colour block: bidirectional 2, banding 3; second block: bidirectional 3, banding 2.
    load(2, 3, 3, 2);
    CBidirectionalCtrl bidirectional(window, &state, kBidirectionalBox);
    CBandingReductionCtrl banding(window, &state, kBandingBox);
    struct Case {
        int colorKind;
        bool bidirEnabled, bandingEnabled;
    };
    for (const Case& c : {Case{1, false, false}, Case{0, true, true}, Case{2, true, true}}) {
        SCOPED_TRACE(c.colorKind);
        settings->SetColorKind(c.colorKind);
        settings->SetFlags444Bits(0x2 | 0x4, 1);
        bidirectional.Refresh();
        banding.Refresh();
        EXPECT_EQ(enabled(kBidirectionalBox), c.bidirEnabled);
        EXPECT_EQ(enabled(kBandingBox), c.bandingEnabled);
        EXPECT_TRUE(checked(kBidirectionalBox));
        EXPECT_TRUE(checked(kBandingBox));
        // Every one of these codes means off by default.
        bidirectional.ApplyDefault();
        banding.ApplyDefault();
        EXPECT_FALSE(settings->TestFlags444Bits(0x4));
        EXPECT_FALSE(settings->TestFlags444Bits(0x2));
        bidirectional.Refresh();
        banding.Refresh();
        EXPECT_FALSE(checked(kBidirectionalBox));
        EXPECT_FALSE(checked(kBandingBox));
    }
}

TEST_F(PrintModeSwitches, ACodeWithoutARuleLeavesTheCheckBoxAndTheSettingAlone) {
    load(4, 9, 4, 9);
    CBidirectionalCtrl bidirectional(window, &state, kBidirectionalBox);
    CBandingReductionCtrl banding(window, &state, kBandingBox);
    EnableWindow(GetDlgItem(window, kBidirectionalBox), FALSE);
    CheckDlgButton(window, kBandingBox, BST_CHECKED);
    settings->SetFlags444Bits(0x2 | 0x4, 0);
    for (int kind : {0, 1}) {
        settings->SetColorKind(kind);
        bidirectional.Refresh();
        banding.Refresh();
        bidirectional.ApplyDefault();
        banding.ApplyDefault();
        EXPECT_FALSE(enabled(kBidirectionalBox));
        EXPECT_TRUE(enabled(kBandingBox));
        EXPECT_TRUE(checked(kBandingBox));
        EXPECT_FALSE(settings->TestFlags444Bits(0x2 | 0x4));
    }
}

TEST_F(PrintModeSwitches, CodeZeroAndOneTurnTheSwitchesOn) {
    for (int code : {0, 1}) {
        SCOPED_TRACE(code);
        load(code, code, code, code);
        settings->SetColorKind(1);
        settings->SetFlags444Bits(0x2 | 0x4, 0);
        CBidirectionalCtrl bidirectional(window, &state, kBidirectionalBox);
        CBandingReductionCtrl banding(window, &state, kBandingBox);
        bidirectional.ApplyDefault();
        banding.ApplyDefault();
        EXPECT_TRUE(settings->TestFlags444Bits(0x4));
        EXPECT_TRUE(settings->TestFlags444Bits(0x2));
        bidirectional.Refresh();
        EXPECT_EQ(enabled(kBidirectionalBox), code == 0);
    }
}

} // namespace
