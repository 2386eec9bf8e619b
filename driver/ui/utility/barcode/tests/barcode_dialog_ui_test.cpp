// The barcode and symbol settings dialog on an installed printer, driven as a user does.
#include "utility/barcode/dlg_barcode_setting.h"

#include "pages/tests/ui_fixture.h"
#include "pages/utility/util_common.h"
#include "vkr/robot.h"

#include <cstring>
#include <functional>
#include <string>
#include <chrono>
#include <thread>
#include <winspool.h>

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


namespace {

std::string OutputOf(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            text += buffer;
        pclose(pipe);
    }
    return text;
}

} // namespace

// The test text printed in the model's default symbology (Code128) reads back as that text off the page
// the printer emulator decodes from the queue's output; list and DEVMODE are as before afterwards.
TEST_F(BarcodeDialogTest, TestPrintReadsBackAsTheTypedText) {
    const std::filesystem::path output = machine.root() / "out.prn";
    const std::vector<uint8_t> listBefore = fontBytes();
    std::vector<uint8_t> devModeBefore(kTableRecordCount * kTableRecordSize + 4);
    const INT_PTR result = run([&](HWND d) {
        // An empty text prints nothing.
        SetWindowTextW(item(d, 7513), u"");
        SendMessageW(d, WM_COMMAND, MAKEWPARAM(7513, EN_CHANGE), LPARAM(item(d, 7513)));
        SendMessageW(d, WM_COMMAND, MAKEWPARAM(7514, BN_CLICKED), LPARAM(item(d, 7514)));
        EXPECT_FALSE(std::filesystem::exists(output)) << "an empty text started a job";
        std::memcpy(devModeBefore.data(), &settings->GetDevMode()->pvDword1112, devModeBefore.size());
        // The bar height is the linear group's; it is given here.
        BarcodeWorkRecord* work = WorkRecordOf(settings);
        work->SymbolHeight = 200;
        work->BarHeight = 200;
        work->HriPosition = 0; // no text under the bars: the symbol is the bars alone
        // Code128 data names its code set first.
        SetWindowTextW(item(d, 7513), u"{BVKR2200");
        SendMessageW(d, WM_COMMAND, MAKEWPARAM(7513, EN_CHANGE), LPARAM(item(d, 7513)));
        SendMessageW(d, WM_COMMAND, MAKEWPARAM(7514, BN_CLICKED), LPARAM(item(d, 7514)));
        EXPECT_EQ(std::memcmp(devModeBefore.data(), &settings->GetDevMode()->pvDword1112, devModeBefore.size()), 0)
            << "the DEVMODE's barcode list is restored";
        vkr::robot::click(item(d, 7633));
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(fontBytes(), listBefore);
    // The spooler sends the job on its own time: wait, bounded, until the queue is empty.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        DWORD needed = 0, jobs = 0;
        EnumJobsW(printer, 0, 16, 1, nullptr, 0, &needed, &jobs);
        std::vector<BYTE> buffer(needed + 1);
        EnumJobsW(printer, 0, 16, 1, buffer.data(), needed, &needed, &jobs);
        if ((jobs == 0 && std::filesystem::exists(output)) || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(std::filesystem::exists(output)) << "no job";
    const std::filesystem::path pages = machine.root() / "pages";
    const std::string decode = (vkr::testing::outDir() / "printer-sim").string() + " decode " + output.string() +
                               " --out " + pages.string() + " 2>&1";
    const std::string decoded = OutputOf(decode);
    std::string page;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(pages))
        if (entry.path().extension() == ".png")
            page = entry.path().string();
    ASSERT_FALSE(page.empty()) << decoded;
    EXPECT_EQ(OutputOf("zbarimg -q --raw -Sdisable -Scode128.enable " + page), "VKR2200\n") << page;
}
