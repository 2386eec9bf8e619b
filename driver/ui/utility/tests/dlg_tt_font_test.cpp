// The font replacement dialog through the runner, over the barcode fonts and replacements of the user
// data file, the TrueType fonts as the machine's fonts enumerate.
#include "utility_dialogs.h"

#include "config/c_ucf.h"
#include "utility/tests/runner_dialog_fixture.h"
#include "vkr/robot.h"

#include <commctrl.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

using vkr::robot::item;

namespace {

// Drives the font replacement dialog from a callback passed to run() and compares what its
// controls showed with what the settings object holds. Each test first adds barcode fonts, and
// where needed replacements, through the settings. The callback then chooses list rows and
// targets, storing what it reads in locals, and the expectations follow after run() returns. Row
// numbers in the dialog are matched to names by a separate enumeration of the machine's TrueType
// faces.
constexpr int kFontReplacement = 7800;
constexpr int kList = 7802, kSource = 7804, kTargets = 7807, kFontOk = 7808, kFontCancel = 7809;

// One group of helpers works on the settings and needs no window. The static ones take the
// dialog's handle and so serve only inside the callback of run().
class FontReplacement : public RunnerDialogTest<kFontReplacement> {
protected:
    // A barcode (kind 1) or 2D-symbol (kind 2) font of the user data file; its id.
    int addBarcodeFont(const char16_t* name, int16_t kind) {
        // copy() writes no terminator, so the zeroed entry supplies the one that ends the name.
        BarcodeFontEntry entry{};
        entry.kind = kind;
        std::u16string(name).copy(entry.name, 31);
        EXPECT_EQ(settings->AddBarcodeFont(&entry, 0), 1) << vkr::toUtf8(name);
        // The new font is taken to be the last one: after the third font the total is 3 and the id
        // is read at index 2.
        int total = 0, id = 0;
        settings->GetBarcodeFontTotal(&total);
        settings->GetBarcodeFontId(WORD(total - 1), &id);
        return id;
    }
    // ASSERT_EQ leaves only this helper, not the test that called it, and needs the void return
    // type.
    void addReplacement(const char16_t* trueType, const char16_t* target, int16_t kind, int targetId) {
        FontReplacementEntry entry{};
        entry.kind = kind;
        std::u16string(trueType).copy(entry.trueType, 31);
        std::u16string(target).copy(entry.replacement, 31);
        // The id is narrowed to 16 bits; the largest made-up id used here, 5029, fits.
        entry.barcodeFontId = int16_t(targetId);
        ASSERT_EQ(settings->AddFontReplacement(&entry, 0), 1) << vkr::toUtf8(trueType);
    }
    // The file's entries, as the user data object reads them back.
    std::vector<std::vector<uint8_t>> entries() {
        // Whole records are kept as raw bytes, so comparing two results covers every field as well
        // as the number and order of entries.
        std::vector<std::vector<uint8_t>> out;
        int count = 0;
        settings->GetFontReplacementCount(&count);
        for (int i = 0; i < count; ++i) {
            std::vector<uint8_t> bytes(sizeof(FontReplacementEntry));
            settings->GetFontReplacement(WORD(i), bytes.data(), DWORD(bytes.size()));
            out.push_back(bytes);
        }
        return out;
    }
    // The target that the file maps `trueType` to, or "".
    std::u16string fileTarget(const std::u16string& trueType) {
        // The first entry whose source equals the name decides. An empty result means that no
        // entry names this font.
        int count = 0;
        settings->GetFontReplacementCount(&count);
        for (int i = 0; i < count; ++i) {
            WCHAR source[32] = {}, target[32] = {};
            settings->GetFontReplacementSource(WORD(i), source, 32);
            settings->GetFontReplacementTarget(WORD(i), target, 32);
            if (trueType == source)
                return target;
        }
        return {};
    }
    // The row travels in the message's first parameter and the column in iSubItem. The buffer
    // holds 63 characters and a terminator, so a longer cell text comes back cut.
    static std::u16string cell(HWND d, int row, int column) {
        WCHAR text[64] = {};
        LVITEMW it{};
        it.iSubItem = column;
        it.pszText = text;
        it.cchTextMax = 64;
        SendMessageW(item(d, kList), LVM_GETITEMTEXTW, WPARAM(row), LPARAM(&it));
        return text;
    }
    static std::vector<std::u16string> column(HWND d, int c) {
        std::vector<std::u16string> out;
        const int n = int(SendMessageW(item(d, kList), LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; ++i)
            out.push_back(cell(d, i, c));
        return out;
    }
    // The targets box depends on the selected row, so a test chooses a row before it reads or sets
    // a target.
    static void choose(HWND d, int row) { vkr::robot::select(item(d, kList), row); }
    static bool target(HWND d, const char16_t* text) {
        return vkr::robot::selectText(item(d, kTargets), text);
    }
    static std::u16string shownTarget(HWND d) {
        HWND box = item(d, kTargets);
        // Without a selection the box answers -1, so the sign is tested before the cast to size_t,
        // which would turn it into a huge index.
        const LRESULT at = SendMessageW(box, CB_GETCURSEL, 0, 0);
        const std::vector<std::u16string> all = vkr::robot::items(box);
        return at >= 0 && size_t(at) < all.size() ? all[size_t(at)] : u"";
    }

};

// The TrueType faces of the machine, each once, in the order the fonts enumerate; and how many
// enumerations there were.
std::vector<std::u16string> trueTypeFaces(size_t* enumerated) {
    // The callback captures nothing, as it must convert to a plain function pointer; its results
    // travel through a pointer to this structure.
    struct Seen {
        std::vector<std::u16string> faces;
        size_t all = 0;
    } seen;
    HDC dc = GetDC(nullptr);
    // The query names no face and accepts any character set, so one face can be reported several
    // times, which is why duplicates are dropped below.
    LOGFONTW query{};
    query.lfCharSet = DEFAULT_CHARSET;
    EnumFontFamiliesExW(
        dc, &query,
        [](const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM p) -> int {
            auto* s = reinterpret_cast<Seen*>(p);
            // Returning 1 goes on with the enumeration, so fonts of other kinds are passed over
            // without ending it.
            if ((type & TRUETYPE_FONTTYPE) == 0)
                return 1;
            // Counted before the duplicate check, so the total is never smaller than the number of
            // distinct faces.
            ++s->all;
            std::u16string face(font->lfFaceName);
            // Names are cut to the 31 characters that addReplacement also copies, and this happens
            // before the comparison so that equal cut names count once.
            face = face.substr(0, 31);
            for (const auto& f : s->faces)
                if (f == face)
                    return 1;
            s->faces.push_back(face);
            return 1;
        },
        LPARAM(&seen), 0);
    ReleaseDC(nullptr, dc);
    *enumerated = seen.all;
    return seen.faces;
}

// Row 0 takes "EAN Shelf", which must then be missing from the targets of row 1. Once row 0 is
// back at "None", row 1 must be offered all targets again.
TEST_F(FontReplacement, ATargetIsOfferedToOneFontUntilItIsSetBackToNone) {
    addBarcodeFont(u"Code 39 Label", 1);
    addBarcodeFont(u"EAN Shelf", 1);
    addBarcodeFont(u"QR Box", 2);
    size_t enumerated = 0;
    const std::vector<std::u16string> faces = trueTypeFaces(&enumerated);
    // One row takes the target while another shows whether it is still offered, so two faces are
    // needed.
    ASSERT_GE(faces.size(), 2u) << "the machine has too few TrueType fonts for this test";
    std::vector<std::u16string> listed, targetsAtStart, offeredFirst, offeredSecond, offeredAgain, headers;
    // The start values here and below are the opposite of what is expected, or an impossible 99,
    // so a value the callback never stored fails its check.
    bool comboEnabledAtStart = true;
    size_t targetsWithoutFont = 99;
    std::u16string sourceShown, firstRowTarget, secondAfterNone;
    size_t entriesAfterNone = 99, entriesAfterNoChange = 99;
    int columnWidth = 0, listWidth = 0;
    const INT_PTR result = run([&](HWND d) {
        listed = column(d, 0);
        targetsAtStart = column(d, 1);
        comboEnabledAtStart = vkr::robot::enabled(item(d, kTargets));
        // Read before any row is chosen, as the box is expected to be empty only until then.
        targetsWithoutFont = vkr::robot::items(item(d, kTargets)).size();
        // Only the first two rows are compared; the minimum keeps resize from adding empty texts
        // to a shorter list.
        targetsAtStart.resize(std::min<size_t>(targetsAtStart.size(), 2));
        RECT client{};
        GetClientRect(item(d, kList), &client);
        listWidth = client.right - client.left;
        columnWidth = int(SendMessageW(item(d, kList), LVM_GETCOLUMNWIDTH, 1, 0));
        for (int c = 0; c < 2; ++c) {
            WCHAR text[64] = {};
            LVCOLUMNW col{};
            col.mask = LVCF_TEXT;
            col.pszText = text;
            col.cchTextMax = 64;
            SendMessageW(item(d, kList), LVM_GETCOLUMNW, WPARAM(c), LPARAM(&col));
            headers.push_back(text);
        }
        // "None" for a font without a mapping changes nothing.
        choose(d, 1);
        target(d, u"None");
        // The entries are counted while the dialog is still open, so this looks at the effect of
        // the choice itself and not of OK.
        entriesAfterNoChange = entries().size();
        choose(d, 0);
        sourceShown = vkr::robot::text(item(d, kSource));
        offeredFirst = vkr::robot::items(item(d, kTargets));
        target(d, u"EAN Shelf");
        firstRowTarget = cell(d, 0, 1);
        choose(d, 1);
        offeredSecond = vkr::robot::items(item(d, kTargets));
        choose(d, 0);
        target(d, u"None");
        entriesAfterNone = entries().size();
        choose(d, 1);
        offeredAgain = vkr::robot::items(item(d, kTargets));
        secondAfterNone = cell(d, 0, 1);
        vkr::robot::click(item(d, kFontOk));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(listed, faces) << "each face once, in the order of enumeration";
    EXPECT_GE(enumerated, faces.size());
    EXPECT_EQ(targetsAtStart, (std::vector<std::u16string>{u"None", u"None"}));
    EXPECT_FALSE(comboEnabledAtStart) << "no font selected: no targets";
    EXPECT_EQ(targetsWithoutFont, 0u);
    EXPECT_EQ(headers, (std::vector<std::u16string>{u"True Type Font Name", u"Replacement Font Name"}));
    // With a list 400 wide, the second column must be 400 / 2 - 8 = 192 wide.
    EXPECT_EQ(columnWidth, listWidth / 2 - 8);
    EXPECT_EQ(entriesAfterNoChange, 0u);
    EXPECT_EQ(sourceShown, faces[0]);
    // "None" leads, followed by the fonts in the order they were added, barcode and 2D symbol
    // alike.
    const std::vector<std::u16string> all = {u"None", u"Code 39 Label", u"EAN Shelf", u"QR Box"};
    EXPECT_EQ(offeredFirst, all);
    EXPECT_EQ(firstRowTarget, u"EAN Shelf");
    EXPECT_EQ(offeredSecond, (std::vector<std::u16string>{u"None", u"Code 39 Label", u"QR Box"}));
    EXPECT_EQ(entriesAfterNone, 0u);
    EXPECT_EQ(offeredAgain, all);
    EXPECT_EQ(secondAfterNone, u"None");
}

// The callback changes one mapping, adds one and removes one, so Cancel has to undo all three
// kinds of edit.
TEST_F(FontReplacement, CancelPutsBackTheEntriesOfTheOpening) {
    const int code39 = addBarcodeFont(u"Code 39 Label", 1);
    addBarcodeFont(u"EAN Shelf", 1);
    const int qr = addBarcodeFont(u"QR Box", 2);
    size_t enumerated = 0;
    const std::vector<std::u16string> faces = trueTypeFaces(&enumerated);
    // Rows 0 and 2 start with a mapping and row 1 without, which takes three faces.
    ASSERT_GE(faces.size(), 3u);
    addReplacement(faces[0].c_str(), u"Code 39 Label", 1, code39);
    addReplacement(faces[2].c_str(), u"QR Box", 2, qr);
    const auto before = entries();
    std::u16string shownFirst;
    std::vector<std::u16string> targetsShown;
    const INT_PTR result = run([&](HWND d) {
        targetsShown = column(d, 1);
        targetsShown.resize(3);
        choose(d, 0);
        shownFirst = shownTarget(d);
        target(d, u"EAN Shelf");
        choose(d, 1);
        // This target is free for row 1 only because row 0 moved to "EAN Shelf" just before; the
        // order of the edits matters.
        target(d, u"Code 39 Label");
        choose(d, 2);
        target(d, u"None");
        vkr::robot::click(item(d, kFontCancel));
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(targetsShown, (std::vector<std::u16string>{u"Code 39 Label", u"None", u"QR Box"}));
    EXPECT_EQ(shownFirst, u"Code 39 Label");
    // Equal bytes in equal order are required, so restoring just the names would not be enough.
    EXPECT_EQ(entries(), before);
}

TEST_F(FontReplacement, ARefusedEntryLeavesWhatTheFileHolds) {
    addBarcodeFont(u"Code 39 Label", 1);
    addBarcodeFont(u"QR Box", 2);
    // Thirty barcode mappings of fonts this machine does not have, to a font the dialog does not list.
    for (int i = 0; i < 30; ++i)
        addReplacement((u"Gone Face " + vkr::toUtf16(std::to_string(i))).c_str(), u"Retired Code", 1,
                       5000 + i);
    size_t enumerated = 0;
    const std::vector<std::u16string> faces = trueTypeFaces(&enumerated);
    ASSERT_FALSE(faces.empty());
    std::u16string combo, cellText, symbolCell;
    std::vector<std::u16string> offeredAfter;
    const INT_PTR result = run([&](HWND d) {
        // With thirty barcode mappings present, this one is refused, and both the box and the cell
        // are expected to show "None" afterwards.
        choose(d, 0);
        target(d, u"Code 39 Label");
        combo = shownTarget(d);
        cellText = cell(d, 0, 1);
        offeredAfter = vkr::robot::items(item(d, kTargets));
        // A 2D symbol still has room.
        target(d, u"QR Box");
        symbolCell = cell(d, 0, 1);
        vkr::robot::click(item(d, kFontOk));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(combo, u"None");
    EXPECT_EQ(cellText, u"None");
    EXPECT_EQ(offeredAfter, (std::vector<std::u16string>{u"None", u"Code 39 Label", u"QR Box"}))
        << "the refused target is still nobody's";
    EXPECT_EQ(symbolCell, u"QR Box");
    EXPECT_EQ(fileTarget(faces[0]), u"QR Box");
    // The 30 prepared entries plus the one 2D symbol make 31; the refused barcode adds none.
    EXPECT_EQ(entries().size(), 31u);
}

} // namespace
