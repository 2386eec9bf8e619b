// The media size reduction dialog driven as a user does.
#include "dialogs/c_dlg_zoom.h"
#include "entry/c_ox_res.h"
#include "pages/c_prop_main.h"
#include "pages/tests/ui_fixture.h"
#include "vkr/robot.h"

#include "model_data.h"
#include "model_image_settings.h"

#include <algorithm>
#include <functional>
#include <thread>

namespace {

using vkr::robot::item;

class ReductionDialog : public UiSettings {
protected:
    void SetUp() override {
        UiSettings::SetUp();
        bindEnglish();
    }
    // Opens the dialog with the given layout kind (2 fit to page, 8 custom scale) and units.
    INT_PTR run(int layout, bool metric, const std::function<void(HWND)>& user, bool ok = true) {
        settings->SetPaperFlags((settings->GetPaperFlags() & ~DWORD(2 | 8)) | DWORD(layout));
        settings->SetMetricUnits(metric ? 1 : 0);
        std::thread robot([&] {
            HWND dialog = vkr::robot::waitForDialog(kReductionDialogTemplate);
            ASSERT_NE(dialog, nullptr);
            user(dialog);
            if (ok)
                vkr::robot::click(item(dialog, 4819));
        });
        const INT_PTR result = resources->DialogBoxParamW(kReductionDialogTemplate, nullptr, CDlgZoom::DialogProc,
                                                          LPARAM(&state));
        robot.join();
        return result;
    }
    // Types into an edit and leaves it for the layout choice already made, which changes nothing.
    static void enter(HWND dialog, int edit, std::u16string_view text) {
        vkr::robot::type(item(dialog, edit), text);
        vkr::robot::click(item(dialog, vkr::robot::checkState(item(dialog, 4811)) == BST_CHECKED ? 4811 : 4812));
    }
    static size_t boxesWith(const std::u16string& text) {
        size_t n = 0;
        for (const auto& box : vkr::robot::messageBoxes())
            n += box.text == text;
        return n;
    }
};

const std::u16string kReductionNotice =
    u"Barcodes and 2D symbols created by barcode/2D symbol fonts are not reduced.\nA barcode "
    u"and 2D symbol may not be readable if it is printed as an image, since it will be reduced. ";
const std::u16string kScaleMessage = u"Specify the reduction rate in the range from 10 to 100%.";

TEST_F(ReductionDialog, TheBarcodeNoticeShowsAtEveryOpening) {
    for (int opening = 1; opening <= 2; ++opening)
        EXPECT_EQ(run(2, true, [](HWND) {}), IDOK);
    const auto boxes = vkr::robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    for (const auto& box : boxes) {
        EXPECT_EQ(box.text, kReductionNotice);
        EXPECT_EQ(box.caption, u"Reduce Document");
        EXPECT_EQ(box.type & MB_ICONMASK, UINT(MB_ICONINFORMATION));
    }
}

TEST_F(ReductionDialog, SizesAreClampedInTheUnitsAndStoredInTenthMillimetres) {
    struct Case {
        bool metric;
        int edit;
        const char16_t* typed;
        const char16_t* shown;
        int stored;
    };
    const Case cases[] = {
        {false, 4804, u"8.3", u"8.27", 2100}, {false, 4808, u"-5", u"0.31", 80}, {false, 4804, u"4", u"4.00", 1016},
        {true, 4804, u"50.5", u"50.5", 505},  {true, 4808, u"-5", u"8.0", 80},    {true, 4804, u"x", u"50.5", 505},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << vkr::toUtf8(c.typed) << (c.metric ? " mm" : " inch"));
        std::u16string shown, range;
        run(2, c.metric, [&](HWND d) {
            enter(d, c.edit, c.typed);
            shown = vkr::robot::text(item(d, c.edit));
            range = vkr::robot::text(item(d, c.edit == 4804 ? 4806 : 4810));
        });
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(c.edit == 4804 ? settings->GetCustomWidthMm() : settings->GetCustomLengthMm(), c.stored);
        const char16_t* ranges[2][2] = {{u"(1.18 - 8.27)", u"(0.31 - 44.00)"}, {u"(30.0 - 210.0)", u"(8.0 - 1117.6)"}};
        EXPECT_EQ(range, ranges[c.metric][c.edit == 4804 ? 0 : 1]);
    }
}

TEST_F(ReductionDialog, TheScaleKeepsItsRangeWithTheMessage) {
    struct Case {
        const char16_t* typed;
        int stored;
        bool message;
    };
    const Case cases[] = {{u"0", 100, true}, {u"5", 10, true}, {u"150", 100, true}, {u"", 55, false}, {u"70", 70, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(vkr::toUtf8(c.typed));
        settings->SetZoom(55);
        vkr::robot::clearMessageBoxes();
        bool scaleEnabled = false;
        run(8, true, [&](HWND d) {
            scaleEnabled = vkr::robot::enabled(item(d, 4814));
            enter(d, 4814, c.typed);
        });
        EXPECT_TRUE(scaleEnabled);
        EXPECT_EQ(settings->GetZoom(), c.stored);
        EXPECT_EQ(boxesWith(kScaleMessage), c.message ? 1u : 0u);
    }
}

TEST_F(ReductionDialog, TheLayoutKindDecidesWhatCanBeChanged) {
    struct Case {
        int layout;
        bool fit, custom, sizes, scale;
    };
    const Case cases[] = {{2, true, false, true, false}, {8, false, true, true, true}, {0, false, false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        bool fit = false, custom = false, sizes = false, scale = false, output = false;
        std::u16string width;
        run(c.layout, true, [&](HWND d) {
            fit = vkr::robot::checkState(item(d, 4811)) == BST_CHECKED;
            custom = vkr::robot::checkState(item(d, 4812)) == BST_CHECKED;
            sizes = vkr::robot::enabled(item(d, 4804)) && vkr::robot::enabled(item(d, 4811));
            scale = vkr::robot::enabled(item(d, 4814));
            output = vkr::robot::enabled(item(d, 4818));
            width = vkr::robot::text(item(d, 4804));
        });
        EXPECT_EQ(fit, c.fit);
        EXPECT_EQ(custom, c.custom);
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(scale, c.scale);
        EXPECT_TRUE(output);
        EXPECT_EQ(width.empty(), !c.sizes);
    }
}

// The output media list: the same-as entry while the output is not reduced, then the model's sizes
// without the custom size; choosing one reduces the output onto it.
TEST_F(ReductionDialog, TheOutputMediaListStartsWithTheSameAsEntry) {
    std::vector<std::u16string> before, after;
    std::u16string chosen;
    run(0, true, [&](HWND d) {
        HWND list = item(d, 4818);
        before = vkr::robot::items(list);
        chosen = u"4 x 4 in Label";
        vkr::robot::selectText(list, chosen);
        after = vkr::robot::items(list);
    });
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before[0], u"Same as Paper Size");
    EXPECT_EQ(std::count(before.begin(), before.end(), u"Custom Size"), 0);
    EXPECT_EQ(settings->GetPaperFlags() & (2 | 8), 2u) << "fit to the output media";
    EXPECT_EQ(LoadUiText(resources, int(settings->GetOutputPaperSize())), chosen);
    ASSERT_FALSE(after.empty());
    EXPECT_NE(after[0], u"Same as Paper Size") << "a reduced output has no same-as entry";
}

TEST_F(ReductionDialog, ASourceThatCannotReduceDisablesTheSizesAndTheScale) {
    models::ModelData model = models::buildModel(models::vkR2200());
    for (models::Record& source : model.table(3))
        source.u32(8, uint32_t(source.s32(8)) | 0x2000u);
    // The queue's settings on the changed model.
    const auto* installedBlock = reinterpret_cast<const uint8_t*>(settings->GetDevMode());
    std::vector<uint8_t> block(installedBlock, installedBlock + kDevModeSize);
    ModelImageSettings flagged(block.data(), printer, models::layOut(model));
    ASSERT_TRUE(flagged.IsValid());
    CData* installed = settings;
    settings = &flagged;
    state.settings = &flagged;
    bool fit = true, sizes = true, scale = true, output = false;
    run(8, true, [&](HWND d) {
        fit = vkr::robot::enabled(item(d, 4811)) || vkr::robot::enabled(item(d, 4812));
        sizes = vkr::robot::enabled(item(d, 4804)) || vkr::robot::enabled(item(d, 4808));
        scale = vkr::robot::enabled(item(d, 4814));
        output = vkr::robot::enabled(item(d, 4818));
    });
    settings = installed;
    state.settings = installed;
    EXPECT_FALSE(fit);
    EXPECT_FALSE(sizes);
    EXPECT_FALSE(scale);
    EXPECT_TRUE(output);
}

TEST_F(ReductionDialog, CancelRestoresWidthLengthAndScale) {
    settings->SetCustomWidthMm(1000);
    settings->SetCustomLengthMm(2000);
    settings->SetZoom(60);
    const INT_PTR result = run(8, true, [](HWND d) {
        enter(d, 4804, u"150.0");
        enter(d, 4808, u"300.0");
        enter(d, 4814, u"80");
        vkr::robot::click(item(d, 4820));
    }, false);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(settings->GetCustomWidthMm(), 1000);
    EXPECT_EQ(settings->GetCustomLengthMm(), 2000);
    EXPECT_EQ(settings->GetZoom(), 60);
}

} // namespace
