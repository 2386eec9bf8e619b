// The barcode and symbol settings dialog on an installed printer, driven as a user does.
#include "utility/barcode/dlg_barcode_setting.h"

#include "pages/tests/ui_fixture.h"
#include "pages/utility/util_common.h"
#include "vkr/robot.h"

#include <cstring>
#include <functional>
#include <string>
#include <thread>

using vkr::robot::item;
using namespace barcode;

namespace {

constexpr int kBarcodeDialog = 7500;

class BarcodeDialogTest : public UiSettings {
protected:
    void SetUp() override {
        UiSettings::SetUp();
        bindEnglish();
        res = std::make_unique<UtilCommon::CUtilRes>(resources);
    }
    void TearDown() override {
        res.reset();
        UiSettings::TearDown();
    }
    INT_PTR run(const std::function<void(HWND)>& user) {
        std::thread robot([&] {
            HWND dialog = vkr::robot::waitForDialog(kBarcodeDialog);
            ASSERT_NE(dialog, nullptr);
            user(dialog);
        });
        const INT_PTR result =
            res->RunDialog(kBarcodeDialog, nullptr, CDlgBarcodeSetting::DialogProc, LPARAM(&state));
        robot.join();
        return result;
    }
    void addFont(const char16_t* name, int32_t type) {
        BarcodeWorkRecord work{};
        work.SymbolType = type;
        work.ModuleWidth = 3;
        BarcodeFontEntry entry{};
        ASSERT_EQ(BuildEntryFromRecord(work, SymbolHeights{{180, 0, 240}}, &entry, type), 1);
        std::memcpy(entry.name, name, std::char_traits<char16_t>::length(name) * sizeof(WCHAR));
        ASSERT_EQ(settings->AddBarcodeFont(&entry, 0), 1);
    }
    std::vector<uint8_t> fontBytes() {
        std::vector<uint8_t> bytes;
        int total = 0;
        settings->GetBarcodeFontTotal(&total);
        for (int i = 0; i < total; ++i) {
            BarcodeFontEntry entry{};
            settings->GetBarcodeFontAt(WORD(i), &entry);
            const auto* p = reinterpret_cast<const uint8_t*>(&entry);
            bytes.insert(bytes.end(), p, p + sizeof entry);
        }
        return bytes;
    }
    std::unique_ptr<UtilCommon::CUtilRes> res;
};

bool checked(HWND d, int id) { return IsDlgButtonChecked(d, id) == BST_CHECKED; }
bool enabled(HWND d, int id) { return IsWindowEnabled(item(d, id)) != FALSE; }

} // namespace

TEST_F(BarcodeDialogTest, OpensOnTheModelDefaultsAndRecomposesTheTestText) {
    std::vector<std::u16string> rotations;
    std::u16string sample, hexSample, addText;
    bool compositeEnabled = true, quietChecked = false, addEnabled = true, modifiedAfterHex = false;
    const INT_PTR result = run([&](HWND d) {
        rotations = vkr::robot::items(item(d, 7517));
        sample = vkr::robot::text(item(d, 7513));
        compositeEnabled = enabled(d, 7519);
        quietChecked = checked(d, 7520) && enabled(d, 7520);
        addEnabled = enabled(d, 7630);
        addText = vkr::robot::text(item(d, 7630));
        vkr::robot::click(item(d, 7518));
        hexSample = vkr::robot::text(item(d, 7513));
        modifiedAfterHex = enabled(d, 7630);
        vkr::robot::click(item(d, 7632));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(rotations, (std::vector<std::u16string>{u"Normal", u"Rotate 90 Degrees", u"Rotate 180 Degrees",
                                                      u"Rotate 270 Degrees"}));
    // The test text is composed when its group is made, from the work record as the settings object
    // made it (type 0), before the reset; the model's default symbology is Code128: no composite, the
    // quiet zone on, and its sample once the text is recomposed.
    EXPECT_EQ(sample, u"012345678905");
    EXPECT_FALSE(compositeEnabled);
    EXPECT_TRUE(quietChecked);
    EXPECT_FALSE(addEnabled);
    EXPECT_EQ(addText, u"&Add");
    EXPECT_EQ(hexSample, u"7B417B3141427B426162");
    EXPECT_TRUE(modifiedAfterHex);
    const auto* work = WorkRecordOf(settings);
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(work->HexInput, 0) << "OK resets the work record to the model's defaults";
}

TEST_F(BarcodeDialogTest, CancelBringsDeletedFontsBackWithTheirIds) {
    addFont(u"EAN", 2);
    addFont(u"QR", 258);
    addFont(u"C39", 4);
    const std::vector<uint8_t> before = fontBytes();
    const INT_PTR result = run([&](HWND d) {
        // Entries deleted through the user data while the dialog is open.
        settings->DeleteBarcodeFont(1024);
        settings->DeleteBarcodeFont(1026);
        vkr::robot::click(item(d, 7633));
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(fontBytes(), before);
}

TEST_F(BarcodeDialogTest, OkKeepsTheChangesMadeWhileOpen) {
    addFont(u"EAN", 2);
    addFont(u"QR", 258);
    const INT_PTR result = run([&](HWND d) {
        settings->DeleteBarcodeFont(1024);
        vkr::robot::click(item(d, 7632));
    });
    EXPECT_EQ(result, IDOK);
    int total = 0;
    settings->GetBarcodeFontTotal(&total);
    EXPECT_EQ(total, 1);
}

