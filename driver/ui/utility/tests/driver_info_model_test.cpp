// The driver preferences dialog over a model that offers blank-page skipping and the first platen
// option: the rows of the settings that only such a model shows or writes.
#include "model_dialog_fixture.h"

#include "vkr/robot.h"

#include <cstring>
#include <functional>
#include <thread>

using vkr::robot::item;

namespace {

class PreferencesModel : public ModelDialogFixture {
protected:
    void SetUp() override {
        ModelDialogFixture::SetUp();
        machine.setSetting("langid", "0x0409");
        models::ModelData model = models::buildModel(models::vkR2200());
        uint32_t flagsA = 0;
        std::memcpy(&flagsA, model.dataHeader.bytes.data() + cfgfmt::kDhFlagsA, 4);
        // Blank pages may be skipped; the first platen option.
        model.dataHeader.u32(cfgfmt::kDhFlagsA, flagsA | 0x400000 | 8);
        bindModel(model, printer, printerName.c_str());
        vkr::robot::clearMessageBoxes();
    }
    INT_PTR run(const std::function<void(HWND)>& user) {
        std::thread robot([&] {
            HWND dialog = vkr::robot::waitForDialog(6150);
            ASSERT_NE(dialog, nullptr);
            user(dialog);
        });
        const INT_PTR result = UtilCommon::RunUtilityDialog(6150, nullptr, res.get(), &state);
        robot.join();
        return result;
    }
};

} // namespace

// 6169 is shown, checked while blank pages are kept, and its inverse reaches the page flag on OK only.
// "PLATENINF" is written on OK even though the template holds no platen box: with no box, bit 0 is 0.
TEST_F(PreferencesModel, SkipBlankPageAndThePlatenValueReachTheSettingsOnOkOnly) {
    ASSERT_TRUE(settings->IsPlatenOptionASupported());
    ASSERT_FALSE(settings->IsPlatenOptionBSupported());
    for (const int button : {6167, 6166}) {
        SCOPED_TRACE(button);
        settings->SetPageFlag(0x10, 0);
        ASSERT_TRUE(settings->SetPlatenInfo(1));
        bool visible = false, checked = false;
        const INT_PTR result = run([&](HWND d) {
            visible = vkr::robot::visible(item(d, 6169));
            checked = IsDlgButtonChecked(d, 6169) == BST_CHECKED;
            vkr::robot::click(item(d, 6169));
            vkr::robot::click(item(d, button));
        });
        EXPECT_TRUE(visible);
        EXPECT_TRUE(checked) << "blank pages are skipped while the page flag is clear";
        WORD platen = 99;
        settings->GetPlatenInfo(&platen);
        if (button == 6166) {
            EXPECT_EQ(result, IDOK);
            EXPECT_EQ(settings->TestPageFlag(0x10), 1);
            EXPECT_EQ(platen, 0);
        } else {
            EXPECT_EQ(result, IDCANCEL);
            EXPECT_EQ(settings->TestPageFlag(0x10), 0);
            EXPECT_EQ(platen, 1);
        }
    }
}
