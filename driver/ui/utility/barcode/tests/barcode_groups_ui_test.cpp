// The linear barcode group and the font list of the barcode dialog, driven as a user does through the
// runner; Add/Save and Delete read back from the user data file.
#include "barcode_dialog_fixture.h"

#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::u16string>;

bool chooseType(HWND d, int type) { return selectData(d, 7508, type); }
void typeAndLeave(HWND d, int id, std::u16string_view text) {
    vkr::robot::type(item(d, id), text);
    leave(d, id);
}
std::u16string textOf(HWND d, int id) { return vkr::robot::text(item(d, id)); }
Texts itemsOf(HWND d, int id) { return vkr::robot::items(item(d, id)); }

// Whether the dialog draws a dotted line along the bottom of an owner-drawn item.
bool dottedBottom(HWND control, int index) {
    RECT client{};
    GetClientRect(control, &client);
    HDC screen = GetDC(control);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
    HGDIOBJ previous = SelectObject(dc, bitmap);
    vkr::robot::drawItem(control, index, dc);
    int dots = 0, gaps = 0;
    for (int x = 0; x + 1 < client.right; x += 2) {
        dots += GetPixel(dc, x, client.bottom - 1) == RGB(0, 0, 0) ? 1 : 0;
        gaps += GetPixel(dc, x + 1, client.bottom - 1) != RGB(0, 0, 0) ? 1 : 0;
    }
    SelectObject(dc, previous);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(control, screen);
    return dots == client.right / 2 && gaps == dots;
}

int indexOfData(HWND combo, LPARAM data) {
    const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i)
        if (SendMessageW(combo, CB_GETITEMDATA, WPARAM(i), 0) == data)
            return int(i);
    return -1;
}

} // namespace

TEST_F(BarcodeDialogTest, LinearGroupClampsFiltersAndEnablesItsControls) {
    struct Step {
        const char* what;
        std::function<void(HWND)> act;
        std::function<void(HWND, const BarcodeWorkRecord&)> check;
    };
    const Texts eanPositions{u"Do Not Print", u"Below Barcode"};
    const Texts itfPositions{u"Do Not Print", u"Above Barcode", u"Below Barcode"};
    const std::vector<Step> steps = {
        {"module below the range",
         [](HWND d) { typeAndLeave(d, 7523, u"1"); },
         [](HWND d, const BarcodeWorkRecord& w) {
             EXPECT_EQ(textOf(d, 7523), u"3");
             EXPECT_EQ(w.ModuleWidth, 3);
         }},
        {"bar height below and at the top of the range",
         [](HWND d) { typeAndLeave(d, 7527, u"5"); },
         [](HWND d, const BarcodeWorkRecord& w) {
             EXPECT_EQ(textOf(d, 7527), u"9");
             EXPECT_EQ(w.BarHeight, 9);
         }},
        {"bar height 999", [](HWND d) { typeAndLeave(d, 7527, u"999"); },
         [](HWND, const BarcodeWorkRecord& w) { EXPECT_EQ(w.BarHeight, 999); }},
        {"element ratio typed as 35",
         [](HWND d) {
             ASSERT_TRUE(chooseType(d, 4));
             typeAndLeave(d, 7537, u"35");
         },
         [](HWND d, const BarcodeWorkRecord& w) {
             EXPECT_EQ(textOf(d, 7537), u"3.0");
             EXPECT_FLOAT_EQ(w.ElementRatio, 3.0f);
         }},
        {"element ratio 3.0 and an arrow step up", [](HWND d) { vkr::robot::spin(item(d, 7538), 1); },
         [](HWND d, const BarcodeWorkRecord& w) {
             EXPECT_EQ(textOf(d, 7537), u"3.0");
             EXPECT_FLOAT_EQ(w.ElementRatio, 3.0f);
         }},
        {"element ratio 2.5 and an arrow step up",
         [](HWND d) {
             typeAndLeave(d, 7537, u"2.5");
             vkr::robot::spin(item(d, 7538), 1);
         },
         [](HWND d, const BarcodeWorkRecord& w) {
             EXPECT_EQ(textOf(d, 7537), u"2.6");
             EXPECT_FLOAT_EQ(w.ElementRatio, 2.6f);
         }},
        {"character spacing left empty", [](HWND d) { typeAndLeave(d, 7540, u""); },
         [](HWND d, const BarcodeWorkRecord& w) {
             EXPECT_EQ(textOf(d, 7540), u"1.0");
             EXPECT_FLOAT_EQ(w.CharacterSpacing, 1.0f);
         }},
        {"UPC-A above and below, then EAN-13",
         [](HWND d) {
             ASSERT_TRUE(chooseType(d, 0));
             ASSERT_TRUE(selectData(d, 7533, 3));
             ASSERT_TRUE(chooseType(d, 2));
         },
         [&](HWND d, const BarcodeWorkRecord& w) {
             EXPECT_EQ(itemsOf(d, 7533), eanPositions);
             EXPECT_EQ(selectedText(d, 7533), u"Below Barcode");
             EXPECT_EQ(w.HriPosition, 2);
         }},
        {"UPC-A above and below, then ITF",
         [](HWND d) {
             ASSERT_TRUE(chooseType(d, 0));
             ASSERT_TRUE(selectData(d, 7533, 3));
             ASSERT_TRUE(chooseType(d, 5));
         },
         [&](HWND d, const BarcodeWorkRecord& w) {
             EXPECT_EQ(itemsOf(d, 7533), itfPositions);
             EXPECT_EQ(w.HriPosition, 2);
         }},
        {"EAN-13: no HRI font", [](HWND d) { ASSERT_TRUE(chooseType(d, 2)); },
         [](HWND d, const BarcodeWorkRecord&) {
             EXPECT_FALSE(enabled(d, 7535));
             EXPECT_TRUE(itemsOf(d, 7535).empty());
         }},
        {"EAN-8: no HRI font", [](HWND d) { ASSERT_TRUE(chooseType(d, 3)); },
         [](HWND d, const BarcodeWorkRecord&) {
             EXPECT_FALSE(enabled(d, 7535));
             EXPECT_TRUE(itemsOf(d, 7535).empty());
         }},
        {"EAN-13 module 3, bar height 100, HRI below: the symbol height",
         [](HWND d) {
             ASSERT_TRUE(chooseType(d, 2));
             typeAndLeave(d, 7523, u"3");
             typeAndLeave(d, 7527, u"100");
             ASSERT_TRUE(selectData(d, 7533, 2));
         },
         [](HWND, const BarcodeWorkRecord& w) { EXPECT_EQ(w.SymbolHeight, 114); }},
        {"UPC-A with the composite on",
         [](HWND d) {
             ASSERT_TRUE(chooseType(d, 0));
             vkr::robot::click(item(d, 7519));
         },
         [](HWND d, const BarcodeWorkRecord& w) {
             EXPECT_EQ(w.Composite, 1);
             EXPECT_FALSE(enabled(d, 7527));
             EXPECT_EQ(textOf(d, 7527), u"");
             for (int type : {9, 10, 11, 12, 13}) {
                 ASSERT_TRUE(chooseType(d, type));
                 EXPECT_FALSE(enabled(d, 7527)) << type;
                 EXPECT_EQ(textOf(d, 7527), u"") << type;
             }
             ASSERT_TRUE(chooseType(d, 4));
             EXPECT_TRUE(enabled(d, 7527)) << "Code39 keeps its bar height";
             EXPECT_EQ(textOf(d, 7527), u"100");
             ASSERT_TRUE(chooseType(d, 0));
             vkr::robot::click(item(d, 7519));
         }},
        {"Code128: minimize width only without hexadecimal input",
         [](HWND d) { ASSERT_TRUE(chooseType(d, 8)); },
         [](HWND d, const BarcodeWorkRecord& w) {
             EXPECT_TRUE(enabled(d, 7649));
             vkr::robot::click(item(d, 7518));
             EXPECT_EQ(w.HexInput, 1);
             EXPECT_FALSE(enabled(d, 7649));
             vkr::robot::click(item(d, 7518));
             EXPECT_TRUE(enabled(d, 7649));
             vkr::robot::click(item(d, 7649));
             EXPECT_EQ(w.MinimizeWidth, 1);
             EXPECT_EQ(w.HexInput, 0);
             EXPECT_TRUE(checked(d, 7649));
             EXPECT_FALSE(enabled(d, 7518)) << "hexadecimal input is off while minimizing";
         }},
        {"typing while no entry is chosen, then leaving the edit unchanged",
         [](HWND d) {
             typeAndLeave(d, 7523, u"4");
             ASSERT_EQ(frameOf(d)->selection->Modified, 0) << "no name: the refresh clears it";
             vkr::robot::type(item(d, 7523), u"5x");
         },
         [](HWND d, const BarcodeWorkRecord& w) {
             EXPECT_EQ(textOf(d, 7523), u"5") << "cleaned, and no refresh took the stored value back";
             EXPECT_EQ(w.ModuleWidth, 4);
             vkr::robot::type(item(d, 7523), u"4");
             leave(d, 7523);
             EXPECT_EQ(frameOf(d)->selection->Modified, 1);
         }},
    };
    const INT_PTR result = run([&](HWND d) {
        const BarcodeWorkRecord& work = *WorkRecordOf(settings);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            step.act(d);
            step.check(d, work);
        }
        vkr::robot::click(item(d, 7633));
    });
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(BarcodeDialogTest, FontListShowsBarcodesFirstAndFollowsTheFilter) {
    addFont(u"B1", 0);
    addFont(u"Q1", 258);
    addFont(u"B2", 4);
    addFont(u"P1", 257);
    const INT_PTR result = run([&](HWND d) {
        HWND list = item(d, 7504), types = item(d, 7508);
        EXPECT_EQ(itemsOf(d, 7504), (Texts{u"B1", u"B2", u"Q1", u"P1"}));
        EXPECT_TRUE(dottedBottom(list, 1)) << "after the last barcode";
        EXPECT_FALSE(dottedBottom(list, 0));
        EXPECT_FALSE(dottedBottom(list, 3));
        EXPECT_TRUE(dottedBottom(types, indexOfData(types, 12))) << "after GS1 DataBar Limited";
        EXPECT_FALSE(dottedBottom(types, indexOfData(types, 13)));

        // "2D Symbols": PDF417, no name, no selection.
        vkr::robot::select(list, 0);
        ASSERT_EQ(textOf(d, 7506), u"B1");
        ASSERT_TRUE(selectData(d, 7502, 2));
        EXPECT_EQ(itemsOf(d, 7504), (Texts{u"Q1", u"P1"}));
        EXPECT_EQ(WorkRecordOf(settings)->SymbolType, 257);
        EXPECT_EQ(selectedText(d, 7508), u"PDF417");
        EXPECT_EQ(textOf(d, 7506), u"");
        EXPECT_EQ(vkr::robot::selection(list), -1);
        EXPECT_FALSE(dottedBottom(list, 1));
        EXPECT_EQ(vkr::robot::items(types).size(), 9u);

        ASSERT_TRUE(selectData(d, 7502, 1));
        EXPECT_EQ(itemsOf(d, 7504), (Texts{u"B1", u"B2"}));
        EXPECT_EQ(WorkRecordOf(settings)->SymbolType, 0);
        EXPECT_FALSE(dottedBottom(list, 1));
        EXPECT_FALSE(dottedBottom(types, indexOfData(types, 12)));
        EXPECT_EQ(vkr::robot::items(types).size(), 16u);

        ASSERT_TRUE(chooseType(d, 4));
        ASSERT_TRUE(selectData(d, 7502, 0));
        EXPECT_EQ(WorkRecordOf(settings)->SymbolType, 0);
        EXPECT_EQ(vkr::robot::items(types).size(), 25u);

        // Typing a stored name offers Save and Delete in the same refresh; one letter changed, Add.
        vkr::robot::type(item(d, 7506), u"Q1");
        EXPECT_EQ(textOf(d, 7630), u"S&ave");
        EXPECT_TRUE(enabled(d, 7630));
        EXPECT_TRUE(enabled(d, 7631));
        vkr::robot::type(item(d, 7506), u"Q2");
        EXPECT_EQ(textOf(d, 7630), u"&Add");
        EXPECT_TRUE(enabled(d, 7630));
        EXPECT_FALSE(enabled(d, 7631));
        vkr::robot::type(item(d, 7506), u"  ");
        EXPECT_FALSE(enabled(d, 7630)) << "a name of blanks";
        EXPECT_FALSE(enabled(d, 7631));
        vkr::robot::click(item(d, 7633));
    });
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(BarcodeDialogTest, AddKeepsHalfTheModelMaximumPerKind) {
    for (int i = 0; i < 30; ++i) {
        const std::u16string name = u"S" + std::u16string(1, char16_t(u'A' + i / 10)) + char16_t(u'0' + i % 10);
        addFont(name.c_str(), 258);
    }
    int maximum = 0;
    ASSERT_TRUE(settings->GetBarcodeFontMax(&maximum));
    ASSERT_EQ(maximum, 60);
    std::vector<vkr::robot::MessageBoxRecord> boxes;
    const INT_PTR result = run([&](HWND d) {
        vkr::robot::type(item(d, 7506), u"QR31");
        ASSERT_TRUE(chooseType(d, 258));
        ASSERT_TRUE(vkr::robot::click(item(d, 7630)));
        boxes = vkr::robot::messageBoxes();
        EXPECT_EQ(fileFonts().size(), 30u) << "no 31st two-dimensional entry";

        vkr::robot::type(item(d, 7506), u"UPC");
        ASSERT_TRUE(chooseType(d, 0));
        ASSERT_TRUE(vkr::robot::click(item(d, 7630)));
        const auto fonts = fileFonts();
        ASSERT_EQ(fonts.size(), 31u);
        EXPECT_EQ(std::u16string(fonts.back().name), u"UPC");
        EXPECT_EQ(fonts.back().kind, 1);
        EXPECT_EQ(textOf(d, 7630), u"S&ave");
        EXPECT_TRUE(enabled(d, 7631));

        // Replacing a two-dimensional entry by another two-dimensional symbol leaves the count at 30.
        vkr::robot::clearMessageBoxes();
        vkr::robot::type(item(d, 7506), u"SA5");
        ASSERT_TRUE(chooseType(d, 257));
        ASSERT_TRUE(vkr::robot::click(item(d, 7630)));
        const auto replaced = fileFonts();
        ASSERT_EQ(replaced.size(), 31u);
        EXPECT_EQ(replaced[5].fontValue, 257u);
        EXPECT_EQ(replaced[5].id, 1029);
        ASSERT_EQ(vkr::robot::messageBoxes().size(), 1u);
        EXPECT_EQ(vkr::robot::messageBoxes()[0].caption, u"Save As...");
        vkr::robot::click(item(d, 7632));
    });
    EXPECT_EQ(result, IDOK);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Save");
    EXPECT_EQ(boxes[0].text,
              u"The maximum number of settings is 30. Delete unnecessary settings before adding more. ");
}

TEST_F(BarcodeDialogTest, SavingABarcodeUnderATwoDimensionalNameMovesItIntoTheBarcodeBlock) {
    addFont(u"B1", 0);
    addFont(u"Q1", 258);
    addFont(u"B2", 4);
    std::vector<BarcodeFontEntry> declined, saved;
    Texts shown;
    const INT_PTR result = run([&](HWND d) {
        vkr::robot::type(item(d, 7506), u"Q1");
        ASSERT_TRUE(chooseType(d, 0));
        vkr::robot::answerNextMessageBox(IDCANCEL);
        ASSERT_TRUE(vkr::robot::click(item(d, 7630)));
        declined = fileFonts();
        ASSERT_TRUE(vkr::robot::click(item(d, 7630)));
        saved = fileFonts();
        shown = itemsOf(d, 7504);
        EXPECT_EQ(frameOf(d)->selection->ListIndex, 1);
        EXPECT_EQ(textOf(d, 7506), u"Q1");
        vkr::robot::click(item(d, 7632));
    });
    EXPECT_EQ(result, IDOK);
    ASSERT_EQ(declined.size(), 3u);
    EXPECT_EQ(declined[1].fontValue, 258u) << "a declined overwrite changes nothing";
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(namesOf(saved), (Texts{u"B1", u"Q1", u"B2"})) << "the entry keeps its place in the file";
    EXPECT_EQ(saved[1].kind, 1);
    EXPECT_EQ(saved[1].fontValue, 0u);
    EXPECT_EQ(saved[1].id, declined[1].id);
    EXPECT_EQ(shown, (Texts{u"B1", u"Q1", u"B2"}));
}

TEST_F(BarcodeDialogTest, DeleteSelectsTheNeighbourShown) {
    addFont(u"A", 0);
    addFont(u"B", 0);
    addFont(u"C", 0);
    addReplacement(u"B", 1025);
    const INT_PTR result = run([&](HWND d) {
        HWND list = item(d, 7504);
        vkr::robot::select(list, 1);
        ASSERT_EQ(textOf(d, 7506), u"B");
        vkr::robot::answerNextMessageBox(IDCANCEL);
        ASSERT_TRUE(vkr::robot::click(item(d, 7631)));
        EXPECT_EQ(namesOf(fileFonts()), (Texts{u"A", u"B", u"C"})) << "declined";
        ASSERT_TRUE(vkr::robot::click(item(d, 7631)));
        EXPECT_EQ(namesOf(fileFonts()), (Texts{u"A", u"C"}));
        EXPECT_EQ(settings->ReplacementCount(), 0) << "the replacement of the deleted font goes with it";
        EXPECT_EQ(textOf(d, 7506), u"C") << "the one after it";
        EXPECT_EQ(itemsOf(d, 7504), (Texts{u"A", u"C"}));
        vkr::robot::select(list, 1);
        ASSERT_TRUE(vkr::robot::click(item(d, 7631)));
        EXPECT_EQ(namesOf(fileFonts()), (Texts{u"A"}));
        EXPECT_EQ(textOf(d, 7506), u"A") << "the last shown: the one before it";
        EXPECT_EQ(frameOf(d)->selection->ListIndex, 0);
        vkr::robot::click(item(d, 7632));
    });
    EXPECT_EQ(result, IDOK);
}

TEST_F(BarcodeDialogTest, TheNameTakesSevenBitCharactersOnly) {
    const INT_PTR result = run([&](HWND d) {
        HWND name = item(d, 7506);
        vkr::robot::type(name, u"AB");
        CDlgBarcodeSetting* frame = frameOf(d);
        frame->selection->EntryJustLoaded = 1; // any refresh clears it
        SendMessageW(name, WM_CHAR, WPARAM(0xE9), 0);
        EXPECT_EQ(textOf(d, 7506), u"AB");
        EXPECT_EQ(std::u16string(frame->selection->Name), u"AB");
        EXPECT_EQ(frame->selection->EntryJustLoaded, 1) << "a refused keystroke does not refresh";
        // A paste keeps what the name can hold, and the name is what the edit shows.
        SetWindowTextW(name, u"A\u00e9\u00fcB");
        EXPECT_EQ(textOf(d, 7506), u"AB");
        EXPECT_EQ(std::u16string(frame->selection->Name), u"AB");
        EXPECT_EQ(frame->selection->EntryJustLoaded, 0);
        vkr::robot::click(item(d, 7633));
    });
    EXPECT_EQ(result, IDCANCEL);
}
