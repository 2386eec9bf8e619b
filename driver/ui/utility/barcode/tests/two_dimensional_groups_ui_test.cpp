// The two-dimensional and stacked symbol groups of the barcode dialog, driven as a user does through the
// runner: one table of edge cases a group, and an entry of each family stored and chosen again.
#include "barcode_dialog_fixture.h"

#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::u16string>;

struct Step {
    const char* what;
    std::function<void(HWND, const BarcodeWorkRecord&)> play;
};

bool choose2dType(HWND d, int type) { return selectData(d, 7508, type); }
std::u16string text2dOf(HWND d, int id) { return vkr::robot::text(item(d, id)); }
void type2dAndLeave(HWND d, int id, std::u16string_view text) {
    vkr::robot::type(item(d, id), text);
    leave(d, id);
}
std::pair<int, int> rangeOf(HWND d, int upDown) {
    int low = 0, high = 0;
    SendMessageW(item(d, upDown), UDM_GETRANGE32, WPARAM(&low), LPARAM(&high));
    return {low, high};
}
int32_t at(const BarcodeFontEntry& entry, size_t offset) {
    int32_t value = 0;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&entry) + offset, sizeof value);
    return value;
}
int16_t at16(const BarcodeFontEntry& entry, size_t offset) {
    int16_t value = 0;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&entry) + offset, sizeof value);
    return value;
}

} // namespace

TEST_F(BarcodeDialogTest, TwoDimensionalGroupsFollowTheirRules) {
    const std::vector<Step> steps = {
        {"PDF417 rows skip 1 and 2",
         [](HWND d, const BarcodeWorkRecord& w) {
             ASSERT_TRUE(choose2dType(d, 257));
             EXPECT_TRUE(vkr::robot::visible(item(d, 7550)));
             EXPECT_FALSE(vkr::robot::visible(item(d, 7521)));
             type2dAndLeave(d, 7556, u"0");
             vkr::robot::spin(item(d, 7557), 1);
             EXPECT_EQ(w.PdfRows, 3);
             EXPECT_EQ(text2dOf(d, 7556), u"3");
             vkr::robot::spin(item(d, 7557), -1);
             EXPECT_EQ(w.PdfRows, 0);
             type2dAndLeave(d, 7556, u"5");
             type2dAndLeave(d, 7556, u"2");
             EXPECT_EQ(w.PdfRows, 5);
             EXPECT_EQ(text2dOf(d, 7556), u"5");
             type2dAndLeave(d, 7556, u"95");
             EXPECT_EQ(w.PdfRows, 90);
             EXPECT_EQ(vkr::robot::items(item(d, 7560)).size(), 9u);
         }},
        {"QR model 2 version 30 switched to model 1",
         [](HWND d, const BarcodeWorkRecord& w) {
             ASSERT_TRUE(choose2dType(d, 258));
             ASSERT_TRUE(selectData(d, 7572, 2));
             EXPECT_EQ(text2dOf(d, 7585), u"[1-40]");
             type2dAndLeave(d, 7583, u"30");
             ASSERT_EQ(w.QrVersion, 30);
             ASSERT_TRUE(selectData(d, 7572, 1));
             EXPECT_EQ(w.QrVersion, 14);
             EXPECT_EQ(text2dOf(d, 7583), u"14");
             EXPECT_EQ(text2dOf(d, 7585), u"[1-14]");
             EXPECT_EQ(rangeOf(d, 7584), (std::pair{1, 14}));
         }},
        {"QR characters for model 2, version 1, level M",
         [](HWND d, const BarcodeWorkRecord& w) {
             ASSERT_TRUE(selectData(d, 7572, 2));
             type2dAndLeave(d, 7583, u"1");
             ASSERT_TRUE(selectData(d, 7574, 1));
             EXPECT_EQ(text2dOf(d, 7587), u"20");
             EXPECT_EQ(vkr::robot::items(item(d, 7574)),
                       (Texts{u"Level L", u"Level M", u"Level Q", u"Level H"}));
             // A text that is no number takes the stored value back, and the dialog refreshes.
             frameOf(d)->selection->EntryJustLoaded = 1;
             type2dAndLeave(d, 7576, u"");
             EXPECT_EQ(text2dOf(d, 7576), std::u16string(1, char16_t(u'0' + w.QrModule)));
             EXPECT_EQ(frameOf(d)->selection->EntryJustLoaded, 0);
         }},
        {"Aztec compact, full range, minimize",
         [](HWND d, const BarcodeWorkRecord& w) {
             ASSERT_TRUE(choose2dType(d, 263));
             vkr::robot::click(item(d, 7610));
             ASSERT_EQ(w.AztecLayersMinimize, 0);
             ASSERT_TRUE(selectData(d, 7603, 1));
             EXPECT_EQ(selectedText(d, 7603), u"Compact Mode");
             EXPECT_EQ(w.AztecLayers, 4);
             EXPECT_EQ(text2dOf(d, 7611), u"4");
             EXPECT_EQ(rangeOf(d, 7612), (std::pair{1, 4}));
             type2dAndLeave(d, 7611, u"9");
             EXPECT_EQ(w.AztecLayers, 4) << "the compact range";
             ASSERT_TRUE(selectData(d, 7603, 0));
             EXPECT_EQ(w.AztecLayers, 32);
             EXPECT_EQ(rangeOf(d, 7612), (std::pair{4, 32}));
             vkr::robot::click(item(d, 7609));
             EXPECT_EQ(w.AztecLayersMinimize, 1);
             EXPECT_FALSE(enabled(d, 7611));
             EXPECT_EQ(text2dOf(d, 7611), u"");
             vkr::robot::click(item(d, 7615));
             EXPECT_TRUE(enabled(d, 7616));
         }},
        {"MaxiCode mode 2 and the hexadecimal input",
         [](HWND d, const BarcodeWorkRecord& w) {
             ASSERT_TRUE(choose2dType(d, 259));
             EXPECT_EQ(vkr::robot::items(item(d, 7591)), (Texts{u"Mode 4", u"Mode 5", u"Mode 6"}));
             vkr::robot::click(item(d, 7518));
             ASSERT_EQ(w.HexInput, 1);
             ASSERT_TRUE(selectData(d, 7591, 2));
             vkr::robot::clearMessageBoxes();
             vkr::robot::click(item(d, 7518));
             const auto boxes = vkr::robot::messageBoxes();
             ASSERT_EQ(boxes.size(), 1u);
             EXPECT_EQ(boxes[0].text, u"Hex entry mode is OFF. MaxiCode mode 2 and mode 3 are not available.");
             EXPECT_EQ(boxes[0].caption, u"Barcode and 2D Symbol Settings");
             EXPECT_EQ(w.MaxiCodeMode, 4);
             EXPECT_EQ(selectedText(d, 7591), u"Mode 4");
             vkr::robot::click(item(d, 7518));
             EXPECT_EQ(vkr::robot::messageBoxes().size(), 1u) << "on again: no message";
             vkr::robot::click(item(d, 7518));
         }},
        {"DataMatrix rectangle rows and their columns",
         [](HWND d, const BarcodeWorkRecord& w) {
             ASSERT_TRUE(choose2dType(d, 265));
             vkr::robot::click(item(d, 7647));
             EXPECT_EQ(vkr::robot::items(item(d, 7648)), (Texts{u"18", u"32"}));
             ASSERT_TRUE(selectData(d, 7648, 32));
             ASSERT_TRUE(selectData(d, 7644, 12));
             EXPECT_EQ(vkr::robot::items(item(d, 7648)), (Texts{u"26", u"36"}));
             EXPECT_EQ(w.DmRectHorizontal, 26) << "the model's default for 12 rows";
             EXPECT_EQ(selectedText(d, 7648), u"26");
             vkr::robot::click(item(d, 7646));
             EXPECT_FALSE(enabled(d, 7648));
             EXPECT_TRUE(vkr::robot::items(item(d, 7648)).empty());
         }},
        {"DataMatrix square minimized",
         [](HWND d, const BarcodeWorkRecord&) {
             ASSERT_TRUE(choose2dType(d, 264));
             vkr::robot::click(item(d, 7625));
             EXPECT_FALSE(enabled(d, 7627));
             EXPECT_TRUE(vkr::robot::items(item(d, 7627)).empty());
             EXPECT_TRUE(enabled(d, 7621));
             EXPECT_FALSE(vkr::robot::visible(item(d, 7644)));
             vkr::robot::click(item(d, 7626));
             EXPECT_EQ(vkr::robot::items(item(d, 7627)).size(), 24u);
         }},
        {"GS1 DataBar segments only for the expanded stacked symbol",
         [](HWND d, const BarcodeWorkRecord&) {
             ASSERT_TRUE(choose2dType(d, 260));
             EXPECT_FALSE(enabled(d, 7598));
             EXPECT_TRUE(vkr::robot::items(item(d, 7598)).empty());
             EXPECT_TRUE(enabled(d, 7594));
             ASSERT_TRUE(choose2dType(d, 262));
             EXPECT_TRUE(enabled(d, 7598));
             EXPECT_EQ(vkr::robot::items(item(d, 7598)).size(), 10u);
             EXPECT_EQ(selectedText(d, 7598), u"4");
         }},
    };
    const INT_PTR result = run([&](HWND d) {
        const BarcodeWorkRecord& work = *WorkRecordOf(settings);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            step.play(d, work);
        }
        vkr::robot::click(item(d, 7633));
    });
    EXPECT_EQ(result, IDCANCEL);
}

// A stored rectangle keeps its column count when it is chosen, where another row count takes the default.
TEST_F(BarcodeDialogTest, ALoadedRectangleKeepsItsColumns) {
    BarcodeWorkRecord work{};
    work.DmRectVertical = 12;
    work.DmRectHorizontal = 36;
    work.DmCellSize = 4;
    BarcodeFontEntry entry{};
    ASSERT_EQ(BuildBarcodeFontEntry(work, SymbolHeights{}, &entry, 265), 1);
    std::memcpy(entry.name, u"R", 2 * sizeof(WCHAR));
    ASSERT_EQ(settings->AddBarcodeFont(&entry, 0), 1);
    run([&](HWND d) {
        vkr::robot::select(item(d, 7504), 0);
        EXPECT_EQ(selectedText(d, 7644), u"12");
        EXPECT_EQ(selectedText(d, 7648), u"36");
        EXPECT_EQ(WorkRecordOf(settings)->DmRectHorizontal, 36);
        vkr::robot::click(item(d, 7633));
    });
}

TEST_F(BarcodeDialogTest, EachFamilyIsStoredAtItsOffsetsAndShownAgain) {
    struct Family {
        const char16_t* name;
        int type;
        std::function<void(HWND)> set;
        std::function<void(const BarcodeFontEntry&)> stored;
        std::function<void(HWND)> shown;
    };
    const std::vector<Family> families = {
        {u"P", 257,
         [](HWND d) {
             type2dAndLeave(d, 7552, u"7");
             type2dAndLeave(d, 7556, u"5");
             type2dAndLeave(d, 7563, u"4");
             type2dAndLeave(d, 7567, u"3");
             ASSERT_TRUE(selectData(d, 7560, 6));
             vkr::robot::click(item(d, 7561));
         },
         [](const BarcodeFontEntry& e) {
             EXPECT_EQ((std::vector<int32_t>{at(e, 88), at(e, 92), at(e, 96), at(e, 100), at(e, 104), at(e, 108),
                                             at(e, 112)}),
                       (std::vector<int32_t>{7, 5, 6, 4, 3, 1, 1}));
         },
         [](HWND d) {
             EXPECT_EQ(text2dOf(d, 7552), u"7");
             EXPECT_EQ(text2dOf(d, 7556), u"5");
             EXPECT_EQ(selectedText(d, 7560), u"Level 6");
             EXPECT_TRUE(checked(d, 7561));
         }},
        {u"Q", 258,
         [](HWND d) {
             ASSERT_TRUE(selectData(d, 7572, 1));
             ASSERT_TRUE(selectData(d, 7574, 2));
             type2dAndLeave(d, 7576, u"5");
             type2dAndLeave(d, 7583, u"10");
         },
         [](const BarcodeFontEntry& e) {
             EXPECT_EQ(at(e, 88), 2);
             EXPECT_EQ(at16(e, 92), 1);
             EXPECT_EQ(at(e, 96), 10);
             EXPECT_EQ(at(e, 100), 5);
             EXPECT_EQ(at(e, 104), 1);
         },
         [](HWND d) {
             EXPECT_EQ(selectedText(d, 7572), u"Model 1");
             EXPECT_EQ(selectedText(d, 7574), u"Level Q");
             EXPECT_EQ(text2dOf(d, 7583), u"10");
         }},
        {u"M", 259, [](HWND d) { ASSERT_TRUE(selectData(d, 7591, 5)); },
         [](const BarcodeFontEntry& e) {
             EXPECT_EQ(at16(e, 88), 5);
             EXPECT_EQ(at(e, 92), 1);
         },
         [](HWND d) { EXPECT_EQ(selectedText(d, 7591), u"Mode 5"); }},
        {u"D", 262,
         [](HWND d) {
             type2dAndLeave(d, 7594, u"7");
             ASSERT_TRUE(selectData(d, 7598, 8));
         },
         [](const BarcodeFontEntry& e) {
             EXPECT_EQ((std::vector<int32_t>{at(e, 88), at(e, 92), at(e, 96), at(e, 100)}),
                       (std::vector<int32_t>{8, 7, 0, 0}));
         },
         [](HWND d) {
             EXPECT_EQ(text2dOf(d, 7594), u"7");
             EXPECT_EQ(selectedText(d, 7598), u"8");
         }},
        {u"A", 263,
         [](HWND d) {
             ASSERT_TRUE(selectData(d, 7603, 1));
             type2dAndLeave(d, 7605, u"6");
             vkr::robot::click(item(d, 7610));
             type2dAndLeave(d, 7611, u"3");
             vkr::robot::click(item(d, 7615));
             type2dAndLeave(d, 7616, u"40");
         },
         [](const BarcodeFontEntry& e) {
             EXPECT_EQ(at16(e, 88), 1);
             EXPECT_EQ((std::vector<int32_t>{at(e, 92), at(e, 96), at(e, 100), at(e, 104), at(e, 108)}),
                       (std::vector<int32_t>{0, 3, 0, 40, 6}));
         },
         [](HWND d) {
             EXPECT_EQ(selectedText(d, 7603), u"Compact Mode");
             EXPECT_EQ(text2dOf(d, 7611), u"3");
             EXPECT_EQ(text2dOf(d, 7616), u"40");
             EXPECT_TRUE(checked(d, 7610));
         }},
        {u"R", 265,
         [](HWND d) {
             type2dAndLeave(d, 7621, u"8");
             vkr::robot::click(item(d, 7647));
             ASSERT_TRUE(selectData(d, 7644, 16));
             ASSERT_TRUE(selectData(d, 7648, 48));
         },
         [](const BarcodeFontEntry& e) {
             EXPECT_EQ(at16(e, 104), 1);
             EXPECT_EQ((std::vector<int32_t>{at(e, 96), at(e, 100), at(e, 108), at(e, 112), at(e, 116)}),
                       (std::vector<int32_t>{8, 1, 0, 48, 16}));
         },
         [](HWND d) {
             EXPECT_EQ(text2dOf(d, 7621), u"8");
             EXPECT_EQ(selectedText(d, 7644), u"16");
             EXPECT_EQ(selectedText(d, 7648), u"48");
         }},
    };
    const INT_PTR result = run([&](HWND d) {
        for (const Family& f : families) {
            SCOPED_TRACE(std::string(1, char(f.name[0])));
            vkr::robot::type(item(d, 7506), f.name);
            ASSERT_TRUE(choose2dType(d, f.type));
            f.set(d);
            ASSERT_TRUE(vkr::robot::click(item(d, 7630)));
        }
        const std::vector<BarcodeFontEntry> stored = fileFonts();
        ASSERT_EQ(stored.size(), families.size());
        for (size_t i = 0; i < families.size(); ++i) {
            SCOPED_TRACE(std::string(1, char(families[i].name[0])));
            EXPECT_EQ(stored[i].kind, 2);
            EXPECT_EQ(stored[i].fontValue, uint32_t(families[i].type));
            families[i].stored(stored[i]);
            // Chosen again after another entry, the controls show what was stored.
            vkr::robot::select(item(d, 7504), int((i + 1) % families.size()));
            vkr::robot::select(item(d, 7504), int(i));
            families[i].shown(d);
        }
        vkr::robot::click(item(d, 7632));
    });
    EXPECT_EQ(result, IDOK);
}

// The test text printed in each two-dimensional symbology reads back off the emulator's page by ZXing
// (and the QR Code by zbarimg too).
TEST_F(BarcodeDialogTest, TestPrintOfEachTwoDimensionalSymbolReadsBack) {
    struct Symbol {
        int type;
        const char* zxing;
        const char16_t* text;
    } const symbols[] = {{257, "PDF417", u"VKR2200"},  {258, "QRCode", u"VKR2200"},
                         {259, "MaxiCode", u"VKR2200"}, {263, "Aztec", u"VKR2200"},
                         {264, "DataMatrix", u"VKR2200"}};
    const std::filesystem::path output = machine.root() / "out.prn";
    for (const Symbol& s : symbols) {
        SCOPED_TRACE(s.zxing);
        std::filesystem::remove(output);
        run([&](HWND d) {
            ASSERT_TRUE(choose2dType(d, s.type));
            vkr::robot::type(item(d, 7513), s.text);
            vkr::robot::click(item(d, 7514));
            vkr::robot::click(item(d, 7633));
        });
        const std::string page = printedPage("pages-" + std::to_string(s.type));
        if (page.empty())
            continue;
        // The symbol alone, in black and white: ZXing looks for a small matrix symbol at its own scale.
        const std::string symbol = page + ".symbol.png";
        ASSERT_EQ(OutputOf("convert " + page + " -threshold 50% -trim +repage -bordercolor white -border 40 " + symbol +
                           " && echo done"),
                  "done\n");
        EXPECT_EQ(OutputOf("ZXingReader -bytes -format " + std::string(s.zxing) + " " + symbol + " 2>/dev/null"),
                  vkr::toUtf8(s.text))
            << symbol;
        if (s.type == 258)
            EXPECT_EQ(OutputOf("zbarimg -q --raw -Sdisable -Sqrcode.enable " + page), "VKR2200\n") << page;
    }
}

// Untouched, the dialog's test print makes a job of the sample text it shows: in the default symbology
// as it opens, and in DataMatrix at the model's default square, which the ten-digit sample fits.
TEST_F(BarcodeDialogTest, TheSampleTextsPrintOnTheModelDefaults) {
    const std::filesystem::path output = machine.root() / "out.prn";
    for (const int type : {0, 264}) {
        SCOPED_TRACE(type);
        std::filesystem::remove(output);
        std::u16string sample;
        run([&](HWND d) {
            if (type != 0)
                ASSERT_TRUE(choose2dType(d, type));
            EXPECT_EQ(WorkRecordOf(settings)->SymbolType, type);
            sample = vkr::robot::text(item(d, 7513));
            vkr::robot::click(item(d, 7514));
            vkr::robot::click(item(d, 7633));
        });
        EXPECT_EQ(sample, type == 0 ? u"012345678905" : u"1234567890");
        const std::string page = printedPage("defaults-" + std::to_string(type));
        if (page.empty() || type == 0)
            continue;
        const std::string symbol = page + ".symbol.png";
        ASSERT_EQ(OutputOf("convert " + page + " -threshold 50% -trim +repage -bordercolor white -border 40 " + symbol +
                           " && echo done"),
                  "done\n");
        EXPECT_EQ(OutputOf("ZXingReader -bytes -format DataMatrix " + symbol + " 2>/dev/null"), "1234567890");
    }
}
