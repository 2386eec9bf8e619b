// The barcode and symbol settings dialog on an installed printer, driven as a user does.
#include "barcode_dialog_fixture.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <winspool.h>


TEST_F(BarcodeDialogTest, OpensOnTheModelDefaultsAndRecomposesTheTestText) {
    std::vector<std::u16string> rotations;
    std::u16string sample, hexSample, addText;
    bool compositeEnabled = true, quietChecked = false, addEnabled = true, addAfterHex = true, modifiedAfterName = false;
    const INT_PTR result = run([&](HWND d) {
        rotations = vkr::robot::items(item(d, 7517));
        sample = vkr::robot::text(item(d, 7513));
        compositeEnabled = enabled(d, 7519);
        quietChecked = checked(d, 7520) && enabled(d, 7520);
        addEnabled = enabled(d, 7630);
        addText = vkr::robot::text(item(d, 7630));
        vkr::robot::click(item(d, 7518));
        hexSample = vkr::robot::text(item(d, 7513));
        // Without a name there is nothing to store under; a name enables Add.
        addAfterHex = enabled(d, 7630);
        vkr::robot::type(item(d, 7506), u"New");
        modifiedAfterName = enabled(d, 7630);
        vkr::robot::click(item(d, 7632));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(rotations, (std::vector<std::u16string>{u"Normal", u"Rotate 90 Degrees", u"Rotate 180 Degrees",
                                                      u"Rotate 270 Degrees"}));
    // The test text is composed when its group is made, from the work record as the settings object
    // made it (type 0), before the reset; the model's default symbology is UPC-A, type 0 too, so the text
    // the dialog opens with is its own: composite offered, the quiet zone on, and the hexadecimal sample
    // once the text is recomposed.
    EXPECT_EQ(sample, u"012345678905");
    EXPECT_TRUE(compositeEnabled);
    EXPECT_TRUE(quietChecked);
    EXPECT_FALSE(addEnabled);
    EXPECT_EQ(addText, u"&Add");
    EXPECT_EQ(hexSample, u"303132333435363738393035");
    EXPECT_FALSE(addAfterHex);
    EXPECT_TRUE(modifiedAfterName);
    const auto* work = WorkRecordOf(settings);
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(work->HexInput, 0) << "OK resets the work record to the model's defaults";
}

TEST_F(BarcodeDialogTest, CancelBringsDeletedFontsBackWithTheirIds) {
    vkctlAdd("EAN", "ean-13");
    vkctlAdd("QR", "qr");
    vkctlAdd("C39", "code39");
    rebind();
    // A font replacement that targets the QR font.
    addReplacement(u"QR", 1025);
    const std::vector<uint8_t> before = fontBytes();
    const std::vector<uint8_t> replacementsBefore = replacementBytes();
    const INT_PTR result = run([&](HWND d) {
        // Entries deleted through the user data while the dialog is open, with the replacement of one.
        settings->DeleteBarcodeFont(1024);
        settings->DeleteBarcodeFont(1025);
        settings->DeleteFontReplacement(1025, 1);
        vkr::robot::click(item(d, 7633));
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(settings->ReplacementCount(), 1);
    EXPECT_EQ(fontBytes(), before);
    EXPECT_EQ(replacementBytes(), replacementsBefore);
    EXPECT_EQ(namesOf(fileFonts()), (std::vector<std::u16string>{u"EAN", u"QR", u"C39"})) << "the file as well";
}

// Entries of older files keep a DataMatrix size index; choosing one in the font list loads its cells.
TEST_F(BarcodeDialogTest, OlderDataMatrixEntriesLoadTheirCells) {
    int16_t id = 1100;
    for (auto [name, index] : {std::pair{u"DM10", 10}, std::pair{u"DM0", 0}, std::pair{u"DM25", 25}}) {
        BarcodeFontEntry entry{};
        entry.kind = 2;
        entry.mark = 0;
        entry.fontValue = 264;
        entry.id = id++;
        std::memcpy(entry.name, name, std::char_traits<char16_t>::length(name) * sizeof(WCHAR));
        DataMatrixParams params{};
        params.cells = index;
        params.cellSize = 5;
        std::memcpy(entry.params, &params, sizeof params);
        ASSERT_EQ(settings->AddBarcodeFont(&entry, CUcf::kFlagKeepId), 1);
    }
    std::vector<int> cells;
    run([&](HWND d) {
        for (int row = 0; row < 3; ++row) {
            WorkRecordOf(settings)->DmCells = 14;
            vkr::robot::select(item(d, 7504), row);
            cells.push_back(WorkRecordOf(settings)->DmCells);
        }
        vkr::robot::click(item(d, 7633));
    });
    EXPECT_EQ(cells, (std::vector<int>{32, 14, 14}));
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



// The test text printed in Code128 reads back as that text off the page
// the printer emulator decodes from the queue's output; list and DEVMODE are as before afterwards.
TEST_F(BarcodeDialogTest, TestPrintReadsBackAsTheTypedText) {
    const std::filesystem::path output = machine.root() / "out.prn";
    std::filesystem::remove(output);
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
        work->SymbolType = 8;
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
    const std::string page = printedPage("pages");
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(OutputOf("zbarimg -q --raw -Sdisable -Scode128.enable " + page), "VKR2200\n") << page;
}
