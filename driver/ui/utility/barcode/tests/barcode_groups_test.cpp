// The common settings' check boxes and commands, and the height the point size shows.
#include "utility/barcode/barcode_ctrl.h"
#include "utility/barcode/barcode_groups.h"

#include <gtest/gtest.h>

#include <commctrl.h>

using namespace barcode;

namespace {

TEST(CommonSettings, CheckBoxesByTypeCompositeAndHri) {
    struct Case {
        int type, composite, quietZone, hri;
        CheckState composite_, quietZone_;
    } cases[] = {
        {0, 1, 1, 0, {true, true}, {true, true}},     {2, 0, 0, 1, {true, false}, {false, true}},
        {3, 1, 1, 1, {true, true}, {false, true}},    {2, 0, 1, 0, {true, false}, {true, true}},
        {4, 1, 1, 0, {false, false}, {true, true}},   {8, 0, 0, 0, {false, false}, {true, false}},
        {11, 0, 1, 0, {true, false}, {false, false}}, {12, 1, 1, 0, {true, true}, {true, true}},
        {15, 1, 1, 0, {false, false}, {false, false}}, {14, 1, 1, 0, {false, false}, {true, true}},
        {261, 0, 1, 0, {true, false}, {false, false}}, {262, 1, 0, 0, {true, true}, {true, false}},
        {263, 0, 1, 0, {false, false}, {false, false}}, {258, 1, 1, 0, {false, false}, {true, true}},
    };
    for (const Case& c : cases) {
        BarcodeWorkRecord work{};
        work.SymbolType = c.type;
        work.Composite = c.composite;
        work.QuietZone = c.quietZone;
        work.HriPosition = int16_t(c.hri);
        const CommonSettingsView view = ViewOfCommonSettings(work);
        EXPECT_EQ(view.composite.enabled, c.composite_.enabled) << c.type;
        EXPECT_EQ(view.composite.checked, c.composite_.checked) << c.type;
        EXPECT_EQ(view.quietZone.enabled, c.quietZone_.enabled) << c.type;
        EXPECT_EQ(view.quietZone.checked, c.quietZone_.checked) << c.type;
    }
}

TEST(CommonSettings, HexInputAndMinimizeWidthExcludeEachOther) {
    BarcodeWorkRecord work{};
    BarcodeSelection selection;
    work.SymbolType = 8;
    work.MinimizeWidth = 1;
    EXPECT_FALSE(ViewOfCommonSettings(work).hexInput.enabled);
    work.SymbolType = 4;
    EXPECT_TRUE(ViewOfCommonSettings(work).hexInput.enabled);
    ASSERT_EQ(ApplyCommonSettingsCommand(work, selection, 7518, BN_CLICKED, true, -1), 1);
    EXPECT_EQ(work.HexInput, 1);
    EXPECT_EQ(work.MinimizeWidth, 0);
    EXPECT_EQ(selection.Modified, 1);
    work.MinimizeWidth = 1;
    ASSERT_EQ(ApplyCommonSettingsCommand(work, selection, 7518, BN_CLICKED, false, -1), 1);
    EXPECT_EQ(work.HexInput, 0);
    EXPECT_EQ(work.MinimizeWidth, 1); // unchecking leaves it
    EXPECT_TRUE(ViewOfCommonSettings(work).hexInput.checked == false);
}

TEST(CommonSettings, CommandsChangeTheirFieldsOnly) {
    BarcodeWorkRecord work{};
    BarcodeSelection selection;
    EXPECT_EQ(ApplyCommonSettingsCommand(work, selection, 7519, BN_CLICKED, true, -1), 1);
    EXPECT_EQ(work.Composite, 1);
    EXPECT_EQ(ApplyCommonSettingsCommand(work, selection, 7520, BN_CLICKED, true, -1), 1);
    EXPECT_EQ(work.QuietZone, 1);
    EXPECT_EQ(ApplyCommonSettingsCommand(work, selection, 7517, CBN_SELCHANGE, false, 3), 1);
    EXPECT_EQ(work.Rotation, 3);
    selection.Modified = 0;
    EXPECT_EQ(ApplyCommonSettingsCommand(work, selection, 7517, CBN_SELCHANGE, false, 3), 0);
    EXPECT_EQ(ApplyCommonSettingsCommand(work, selection, 7517, CBN_SELCHANGE, false, -1), 0);
    EXPECT_EQ(ApplyCommonSettingsCommand(work, selection, 7519, 6, false, -1), 0); // focus only
    EXPECT_EQ(ApplyCommonSettingsCommand(work, selection, 7521, BN_CLICKED, false, -1), 0);
    EXPECT_EQ(selection.Modified, 0);
    EXPECT_EQ(work.Composite, 1);
}

TEST(PointSize, HeightByTypeAndComposite) {
    const SymbolHeights heights{{180, 0, 240}};
    struct Case {
        int type, composite, height;
    } cases[] = {{0, 0, 57}, {0, 1, 240}, {9, 1, 240}, {4, 1, 57}, {15, 1, 57}, {257, 1, 180},
                 {260, 1, 240}, {262, 0, 180}, {265, 1, 180}, {300, 0, -1}, {16, 0, -1}};
    for (const Case& c : cases) {
        BarcodeWorkRecord work{};
        work.SymbolType = c.type;
        work.Composite = c.composite;
        work.SymbolHeight = 57;
        EXPECT_EQ(PointSizeHeight(work, heights), c.height) << c.type;
    }
}

} // namespace

namespace {

BarcodeWorkRecord Linear(int type, int module, int barHeight, int hri, int font = 0) {
    BarcodeWorkRecord work{};
    work.SymbolType = type;
    work.ModuleWidth = module;
    work.BarHeight = barHeight;
    work.HriPosition = int16_t(hri);
    work.HriFont = int16_t(font);
    return work;
}

} // namespace

TEST(LinearSymbolHeight, BarsPlusTheHriText) {
    struct Case {
        int type, module, barHeight, hri, font, height;
    } cases[] = {
        {2, 3, 100, 2, 0, 114}, {3, 9, 50, 2, 0, 90},   {2, 3, 100, 0, 0, 100}, {3, 9, 50, 0, 1, 50},
        {0, 3, 100, 3, 0, 214}, {4, 3, 80, 1, 2, 105},  {8, 3, 80, 2, 1, 122},  {5, 3, 80, 3, 0, 154},
        {7, 3, 80, 2, 3, 80},   {9, 3, 80, 4, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinearSymbolHeight(Linear(c.type, c.module, c.barHeight, c.hri, c.font)), c.height)
            << "type " << c.type << " hri " << c.hri << " font " << c.font;
    // The HRI text heights of the three fonts, for the general types and for Code39, ITF and Codabar.
    EXPECT_EQ(HriTextHeight(0, 0), 57);
    EXPECT_EQ(HriTextHeight(0, 1), 42);
    EXPECT_EQ(HriTextHeight(0, 2), 37);
    EXPECT_EQ(HriTextHeight(6, 0), 37);
    EXPECT_EQ(HriTextHeight(6, 1), 30);
    EXPECT_EQ(HriTextHeight(6, 2), 25);
}

TEST(LinearSymbolHeight, EanAdditionsPerModule) {
    const int ean13[] = {14, 19, 24, 28, 33, 38, 43}, ean8[] = {13, 18, 22, 27, 31, 36, 40};
    for (int m = 3; m <= 9; ++m) {
        EXPECT_EQ(LinearSymbolHeight(Linear(2, m, 100, 2)) - 100, ean13[m - 3]) << m;
        EXPECT_EQ(LinearSymbolHeight(Linear(3, m, 100, 1)) - 100, ean8[m - 3]) << m;
    }
}

TEST(HriPositions, KindsOfferedByType) {
    for (int type : {0, 1, 7, 8, 15})
        for (int kind = 0; kind < 4; ++kind)
            EXPECT_TRUE(HriKindSuitsType(type, kind)) << type;
    for (int type : {2, 3}) {
        EXPECT_TRUE(HriKindSuitsType(type, 0) && HriKindSuitsType(type, 2));
        EXPECT_FALSE(HriKindSuitsType(type, 1) || HriKindSuitsType(type, 3));
    }
    for (int type : {4, 5, 6})
        EXPECT_TRUE(HriKindSuitsType(type, 1) && !HriKindSuitsType(type, 3));
}
