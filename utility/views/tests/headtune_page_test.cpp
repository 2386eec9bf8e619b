// The print head adjustment page and its pattern dialog through the test host with a recording manager:
// the numbers offered, the values of 531, 532 and 533, the sheets printed first, and a sheet that did
// not print stopping the flow before anything is sent.
#include "adjustment_page_fixture.h"

#include "../headtune/headtune_dialog.h"
#include "../headtune/headtune_view.h"

#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace robot = vkr::robot;

namespace {

// Both are globals because a manager entry is a plain function pointer and can't carry a test
// object. SetUp resets them, or one test's sheets and result would leak into the next.
std::vector<std::u16string> gSheets;
int32_t gSheetResult = 0;

// Stands in for the manager's print entry: it keeps the path and returns whatever result the test
// has chosen, so a failed print needs no printer.
int32_t SheetPrinter(LPCWSTR path) {
    gSheets.emplace_back(path);
    return gSheetResult;
}

class HeadtunePage : public vkr::views::testing::AdjustmentPage {
protected:
    HeadtunePage() : AdjustmentPage(HEADTUNE_PLUGIN) {}
    void SetUp() override {
        AdjustmentPage::SetUp();
        gSheets.clear();
        gSheetResult = 0;
        // This has to follow the base SetUp, since binding the recording manager assigns the whole
        // table and would drop an entry put in earlier. Sheets therefore show up in gSheets and
        // not in the recorded calls.
        host->table.SendPrnFile = SheetPrinter;
    }
    // Queues one answer per box, in the order the boxes will appear. They must be queued before
    // the click that starts the flow.
    static void Answers(std::initializer_list<int> answers) {
        for (int a : answers)
            robot::answerNextMessageBox(a);
    }
};

// Picks the number in the dialog's list and confirms.
std::function<void(HWND)> Pick(std::vector<std::u16string> offered, std::u16string preselected, std::u16string number) {
    // The lambda copies its arguments, because it runs only when the dialog opens, after the
    // temporaries passed to Pick may be gone.
    return [=](HWND dialog) {
        HWND list = robot::item(dialog, IDC_PATTERN_LIST);
        auto items = robot::items(list);
        EXPECT_EQ(items, offered);
        ASSERT_GE(robot::selection(list), 0);
        EXPECT_EQ(items[(size_t)robot::selection(list)], preselected);
        auto at = std::find(items.begin(), items.end(), number);
        ASSERT_NE(at, items.end());
        // The list is selected by position, so the number is first looked up among the items: in
        // the direct list -2 is at 0, in the sheet list 5 is at 4.
        ASSERT_TRUE(robot::select(list, (int)(at - items.begin())));
        EXPECT_TRUE(robot::click(robot::item(dialog, IDOK)));
    };
}

const std::vector<std::u16string> kNine = {u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9"};

// The program's folder and the separator its path uses.
std::u16string ProgramFolder() {
    WCHAR program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::u16string path(program);
    const size_t at = path.find_last_of(u"\\/");
    // The cut falls after the last separator of either kind, which keeps the separator so a file
    // name can be appended. Without any separator npos + 1 wraps to 0 and the result is empty.
    return path.substr(0, at + 1);
}

} // namespace

// Direct mode is the default and prints no sheet. The chosen number changes sign on its way out,
// so -2 is sent as 2.
TEST_F(HeadtunePage, DirectModeSendsMinusTheNumber) {
    LoadAndEnter();
    EXPECT_EQ(host->Messages(UWM_SET_VIEW_CONTEXT).back().wParam, 34u);
    EXPECT_EQ(host->Messages(UWM_APPLY_SHOW).back().wParam, 0u);
    EXPECT_EQ(robot::checkState(host->Control(IDC_DIRECT_RADIO)), (UINT)BST_CHECKED);
    EXPECT_EQ(robot::checkState(host->Control(IDC_SHEET_RADIO)), (UINT)BST_UNCHECKED);
    host->Recording().calls.clear();
    Answers({IDYES});
    ClickWithDialogs(IDC_FEED_START, IDD_HEADTUNE_DIALOG,
                     {Pick({u"-2", u"-1", u"0", u"1", u"2"}, u"0", u"-2")});
    EXPECT_EQ(Changes(), (std::vector<std::string>{"ClearUpdateList", "SetUpdateList 531 2", "UpdateCalibrix"}));
    EXPECT_TRUE(gSheets.empty());
    EXPECT_EQ(BoxTexts(), (std::vector<std::u16string>{u"Adjustment will begin. Are you sure?",
                                                       u"Configuration completed successfully."}));
}

// The middle pattern, 3, means no correction: pattern 5 gives 3 - 5 = -2, and pattern 3 gives 0,
// which is still sent.
TEST_F(HeadtunePage, SheetModePrintsTheFeedSheetBesideTheProgramAndSendsThreeMinusThePattern) {
    LoadAndEnter();
    ASSERT_TRUE(robot::click(host->Control(IDC_SHEET_RADIO)));
    for (auto [pattern, sent] : {std::pair<const char16_t*, const char*>{u"5", "SetUpdateList 531 -2"},
                                 {u"3", "SetUpdateList 531 0"}}) {
        host->Recording().calls.clear();
        gSheets.clear();
        // The boxes are indexed from 0 in each pass, so those of the previous pass must go.
        robot::clearMessageBoxes();
        // OK answers the sheet question and Yes the start question. The third box, the closing
        // message, has no answer of its own.
        Answers({IDOK, IDYES});
        ClickWithDialogs(IDC_FEED_START, IDD_HEADTUNE_DIALOG, {Pick({u"1", u"2", u"3", u"4", u"5"}, u"3", pattern)});
        EXPECT_EQ(Changes(), (std::vector<std::string>{"ClearUpdateList", sent, "UpdateCalibrix"}));
        EXPECT_EQ(gSheets, std::vector<std::u16string>{ProgramFolder() + u"PF.prn"});
        auto boxes = robot::messageBoxes();
        ASSERT_EQ(boxes.size(), 3u);
        EXPECT_EQ(boxes[0].text.rfind(u"The feed adjustment sheet will be printed.", 0), 0u);
        EXPECT_EQ(boxes[0].type, (UINT)(MB_OKCANCEL | MB_ICONINFORMATION | MB_DEFBUTTON2));
    }
    // Cancel at the sheet question prints nothing and opens no dialog.
    host->Recording().calls.clear();
    gSheets.clear();
    Answers({IDCANCEL});
    // The empty list means no dialog is expected to open.
    ClickWithDialogs(IDC_FEED_START, IDD_HEADTUNE_DIALOG, {});
    EXPECT_TRUE(gSheets.empty());
    EXPECT_TRUE(Changes().empty());
}

// Each round prints its sheet, asks for a pattern and sends one value, 532 first and then 533.
// Pattern 5 is the neutral middle and the scale is not linear: 4 gives -1 and 7 gives 2, but 1 and
// 9 give -6 and 6, not -4 and 4.
TEST_F(HeadtunePage, BidirectionalRoundsSendTheirPatternsValues) {
    LoadAndEnter();
    host->Recording().calls.clear();
    // Three answers a round: the sheet question, the start question and the closing message. The
    // second round's sheet question is therefore box 3.
    Answers({IDOK, IDYES, IDOK, IDOK, IDYES, IDOK});
    ClickWithDialogs(IDC_BIDIRECTIONAL_START, IDD_HEADTUNE_DIALOG,
                     {Pick(kNine, u"5", u"1"), Pick(kNine, u"5", u"9")});
    EXPECT_EQ(Changes(), (std::vector<std::string>{"ClearUpdateList", "SetUpdateList 532 -6", "UpdateCalibrix",
                                                   "ClearUpdateList", "SetUpdateList 533 6", "UpdateCalibrix"}));
    EXPECT_EQ(gSheets, (std::vector<std::u16string>{ProgramFolder() + u"BID1.prn", ProgramFolder() + u"BID4.prn"}));
    auto texts = BoxTexts();
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[0].rfind(u"A sheet for bidirectional (360 x 360) adjustment will be printed.", 0), 0u);
    EXPECT_EQ(texts[3].rfind(u"Next, a sheet for bidirectional (720 x 360) adjustment will be printed.", 0), 0u);

    // Pattern 4 is -1; cancelling the second question leaves 533 alone.
    host->Recording().calls.clear();
    gSheets.clear();
    // The last answer cancels the second round's sheet question. The first round has already been
    // sent by then and is not undone.
    Answers({IDOK, IDYES, IDOK, IDCANCEL});
    ClickWithDialogs(IDC_BIDIRECTIONAL_START, IDD_HEADTUNE_DIALOG, {Pick(kNine, u"5", u"4")});
    EXPECT_EQ(Changes(), (std::vector<std::string>{"ClearUpdateList", "SetUpdateList 532 -1", "UpdateCalibrix"}));
    EXPECT_EQ(gSheets.size(), 1u);
}

// The print result is checked before the dialog opens, because a pattern can't be chosen from a
// sheet that never came out. The code returned by the print entry, -28, is shown to the user as it
// is. Both flows that print are tried: bidirectional, then feed in sheet mode.
TEST_F(HeadtunePage, ASheetThatDidNotPrintStopsBeforeTheDialogAndSendsNothing) {
    LoadAndEnter();
    gSheetResult = -28;
    host->Recording().calls.clear();
    Answers({IDOK});
    ClickWithDialogs(IDC_BIDIRECTIONAL_START, IDD_HEADTUNE_DIALOG, {});
    EXPECT_EQ(gSheets.size(), 1u);
    EXPECT_TRUE(Changes().empty());
    auto texts = BoxTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[1].find(u"(Error code: -28)"), std::u16string::npos);

    ASSERT_TRUE(robot::click(host->Control(IDC_SHEET_RADIO)));
    robot::clearMessageBoxes();
    Answers({IDOK});
    ClickWithDialogs(IDC_FEED_START, IDD_HEADTUNE_DIALOG, {});
    EXPECT_TRUE(Changes().empty());
    ASSERT_EQ(BoxTexts().size(), 2u);
}

// Unlike the feed adjustment page, this one looks for the table before it asks anything, so the
// error is the only box and no dialog opens. No answers are queued for that reason.
TEST_F(HeadtunePage, WithoutAManagerTableBothButtonsReportMinusFive) {
    LoadAndEnter();
    host->block.ManagerTable = nullptr;
    for (int button : {IDC_FEED_START, IDC_BIDIRECTIONAL_START}) {
        robot::clearMessageBoxes();
        ClickWithDialogs(button, IDD_HEADTUNE_DIALOG, {});
        auto texts = BoxTexts();
        ASSERT_EQ(texts.size(), 1u) << button;
        EXPECT_NE(texts[0].find(u"(Error code: -5)"), std::u16string::npos);
    }
}

// Quiet mode removes the boxes but not the pattern dialogs, so both rounds still need a choice.
// Pattern 5 sends 0 and pattern 7 sends 2.
TEST_F(HeadtunePage, QuietModeAsksNothingAndStillPrintsTheSheets) {
    LoadAndEnter();
    host->SetQuiet(true);
    host->Recording().calls.clear();
    ClickWithDialogs(IDC_BIDIRECTIONAL_START, IDD_HEADTUNE_DIALOG,
                     {Pick(kNine, u"5", u"5"), Pick(kNine, u"5", u"7")});
    EXPECT_EQ(Changes(), (std::vector<std::string>{"ClearUpdateList", "SetUpdateList 532 0", "UpdateCalibrix",
                                                   "ClearUpdateList", "SetUpdateList 533 2", "UpdateCalibrix"}));
    EXPECT_EQ(gSheets.size(), 2u);
    EXPECT_TRUE(robot::messageBoxes().empty());
}

// Binding alone, with no page loaded, must be enough to read the plugin info.
TEST_F(HeadtunePage, TheLibraryExportsWhatTheBinderBindsAndLoadsBesideTheOthers) {
    EXPECT_EQ(MissingExports(), std::vector<std::string>{});
    ASSERT_EQ(host->plugin.proc.Bind(path.c_str()), 0);
    PluginInfo info{};
    EXPECT_EQ(host->plugin.proc.m_getPluginInfo(&info), 0);
    EXPECT_EQ(info.id, 0x00010007u);
}

// All the texts the page and its dialog can show are gathered into one list and compared with the
// English language file. The button and question texts are single constants, not a table, so a new
// one has to be added to the list by hand.
TEST(HeadtuneTexts, EveryKeyIsListedAndTheEnglishDefaultsAreTheEnglishFile) {
    std::vector<std::pair<LPCWSTR, LPCWSTR>> rows;
    for (const auto& t : kHeadtuneTexts)
        rows.emplace_back(t.key, t.english);
    for (const auto& t : {kHeadtuneOk, kHeadtuneCancel, kHeadtuneQuestion})
        rows.emplace_back(t.key, t.english);
    for (const auto& k : kHeadtuneDialogKinds) {
        rows.emplace_back(k.captionKey, k.caption);
        rows.emplace_back(k.descriptionKey, k.description);
    }
    vkr::views::testing::ExpectEnglishDefaults(HEADTUNE_PLUGIN, u"Headtune_DLL", rows);
}
