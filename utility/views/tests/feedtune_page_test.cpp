// The paper feed adjustment page and its value dialog through the test host with a recording manager:
// the printer values decoded, the dialog's filter, what is sent or saved, and what Cancel leaves alone.
#include "adjustment_page_fixture.h"

#include "../feedtune/feedtune_dialog.h"
#include "../feedtune/feedtune_view.h"

#include "vkr/unicode.h"

#include <gtest/gtest.h>

namespace robot = vkr::robot;

namespace {

// The base class gets this page's library and creates the host. Each test then loads the page
// itself, so it can still change the recorded values or the host's settings first.
class FeedtunePage : public vkr::views::testing::AdjustmentPage {
protected:
    FeedtunePage() : AdjustmentPage(FEEDTUNE_PLUGIN) {}
    void SetUp() override {
        AdjustmentPage::SetUp();
        // Set before any test loads the page, which reads them then. 0xFFFC is -4 in 16 bits and
        // shows as -1, 0xFF04 is -252 and shows as -63, and 0xE0 is -32 in 8 bits and shows as -4.
        host->Recording().values = {{526, 0xFFFC}, {527, 0xFF04}, {528, 0xE0}};
    }
    // The cast is unchecked, so call this only while the feed page is loaded and active.
    CFeedtuneView* View() const { return static_cast<CFeedtuneView*>(host->plugin.proc.m_getActiveView()); }
};

std::u16string Field(HWND dialog) {
    return robot::text(robot::item(dialog, IDC_VALUE_EDIT));
}
bool OkEnabled(HWND dialog) {
    return robot::enabled(robot::item(dialog, IDOK));
}

} // namespace

// One dialog step is 4 printer units for the cut position and 8 for the horizontal start. A
// negative cut value is stored in 16 bits, so -63 gives -252, which is 0xFF04. A negative
// horizontal value is stored in 8 bits, so -1 gives -8, which is 0xF8.
TEST(FeedAdjustKinds, PrinterValuesBothWays) {
    struct Case {
        int32_t kind, dialog, printer;
    } cases[] = {{kCutPosition, -1, 0xFFFC}, {kCutPosition, -63, 0xFF04}, {kCutPosition, 63, 252},
                 {kVerticalStart, 0, 0},     {kHorizontalStart, -4, 0xE0}, {kHorizontalStart, -1, 0xF8},
                 {kHorizontalStart, 4, 32}};
    // Each row is checked in both directions, so its printer value has to be a whole number of
    // steps. Values between steps survive only the way to the dialog and are checked apart below.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.dialog));
        EXPECT_EQ(FeedPrinterValue(c.kind, c.dialog), c.printer);
        EXPECT_EQ(FeedDialogValue(c.kind, c.printer), c.dialog);
    }
    // Values between steps round toward zero.
    EXPECT_EQ(FeedDialogValue(kCutPosition, 0xFFFE), 0);
    // 7 / 4 is 1.75 and becomes 1; 0xFFFE above is -2, and -2 / 4 becomes 0, not -1.
    EXPECT_EQ(FeedDialogValue(kCutPosition, 7), 1);
}

TEST_F(FeedtunePage, TheCutValueIsReadSentAtOnceAndOpensTheNextDialog) {
    LoadAndEnter();
    EXPECT_EQ(host->Messages(UWM_SET_VIEW_CONTEXT).back().wParam, 32u);
    EXPECT_EQ(host->Messages(UWM_APPLY_SHOW).back().wParam, 0u);
    EXPECT_EQ(View()->m_values[0], -1);
    EXPECT_EQ(View()->m_values[1], -63);
    EXPECT_EQ(View()->m_values[2], -4);
    EXPECT_EQ(View()->IsModified(), 0);
    // Loading has already logged its reads, so the record is emptied to leave only what the button
    // causes.
    host->Recording().calls.clear();
    ClickWithDialogs(IDC_CUT_START, IDD_FEEDTUNE_DIALOG, {[](HWND dialog) {
                         EXPECT_EQ(robot::text(dialog), u"Cut Position Adjustment");
                         EXPECT_EQ(Field(dialog), u"-1");
                         // 7 is in range and 70 is not: the field pulls it back to the limit of 63
                         // and leaves OK enabled, so the user can send the limited value.
                         ASSERT_TRUE(robot::type(robot::item(dialog, IDC_VALUE_EDIT), u"7"));
                         ASSERT_TRUE(robot::type(robot::item(dialog, IDC_VALUE_EDIT), u"70"));
                         EXPECT_EQ(Field(dialog), u"63");
                         EXPECT_TRUE(OkEnabled(dialog));
                         // The answer has to be queued before the click, because the question box
                         // is modal and comes up while the click is still being handled.
                         robot::answerNextMessageBox(IDYES);
                         EXPECT_TRUE(robot::click(robot::item(dialog, IDOK)));
                     }});
    // 63 steps of 4 units make 252. The list is cleared first, so nothing left from an earlier
    // adjustment goes out with this value.
    EXPECT_EQ(Changes(), (std::vector<std::string>{"ClearUpdateList", "SetUpdateList 526 252", "UpdateCalibrix"}));
    auto texts = BoxTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], u"Adjustment will begin. Are you sure?");
    // MB_DEFBUTTON2 makes No the default, so pressing Enter by reflex doesn't start an adjustment.
    EXPECT_EQ(robot::messageBoxes()[0].type, (UINT)(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
    EXPECT_EQ(texts[1], u"The process completed successfully.");

    // The next dialog starts from the value sent; Cancel sends nothing and keeps it.
    host->Recording().calls.clear();
    ClickWithDialogs(IDC_CUT_START, IDD_FEEDTUNE_DIALOG, {[](HWND dialog) {
                         EXPECT_EQ(Field(dialog), u"63");
                         ASSERT_TRUE(robot::type(robot::item(dialog, IDC_VALUE_EDIT), u"-9"));
                         EXPECT_TRUE(robot::click(robot::item(dialog, IDCANCEL)));
                     }});
    // The whole record is checked here, not just Changes(), so a cancelled dialog may not even
    // read a value from the manager.
    EXPECT_TRUE(host->Recording().calls.empty());
    EXPECT_EQ(View()->m_values[0], 63);
}

// The value goes out untouched: -4 steps of 8 units are -32, whose low byte is 0xE0, or 224.
// Confirming without an edit still sends, and the No before it adds nothing to the list of
// changes.
TEST_F(FeedtunePage, HorizontalMinusFourIsSentAsE0AndNoKeepsTheDialogOpen) {
    LoadAndEnter();
    host->Recording().calls.clear();
    ClickWithDialogs(IDC_HORIZONTAL_START, IDD_FEEDTUNE_DIALOG, {[](HWND dialog) {
                         EXPECT_EQ(Field(dialog), u"-4");
                         robot::answerNextMessageBox(IDNO);
                         EXPECT_TRUE(robot::click(robot::item(dialog, IDOK)));
                         EXPECT_TRUE(robot::visible(dialog)); // No: the dialog stays
                         robot::answerNextMessageBox(IDYES);
                         EXPECT_TRUE(robot::click(robot::item(dialog, IDOK)));
                     }});
    EXPECT_EQ(Changes(), (std::vector<std::string>{"ClearUpdateList", "SetUpdateList 528 224", "UpdateCalibrix"}));
}

// The dialog is kept open while a table of inputs goes through one field, each row replacing the
// text of the row before. OK is enabled only when the field holds a number, so an empty field and
// a lone minus are allowed but can't be confirmed.
TEST_F(FeedtunePage, TheFieldHoldsANumberInRangeALoneMinusOrNothing) {
    host->Recording().values.erase(526); // not read: the dialog opens empty
    LoadAndEnter();
    ClickWithDialogs(IDC_CUT_START, IDD_FEEDTUNE_DIALOG, {[](HWND dialog) {
                         EXPECT_EQ(Field(dialog), u"");
                         EXPECT_FALSE(OkEnabled(dialog));
                         // A valid entry is left as typed, so 07 keeps its leading zero, while 07x
                         // has to be rewritten and comes back as 7. A number beyond the range ends
                         // at the nearer limit, -70 at -63, and this holds even for 99999999999,
                         // which doesn't fit in 32 bits.
                         struct Step {
                             const char16_t* typed;
                             const char16_t* shown;
                             bool ok;
                         } steps[] = {
                             {u"-", u"-", false},   {u"-5", u"-5", true},   {u"5", u"5", true},
                             {u"5-", u"5", true},
                             {u"07", u"07", true},  {u"07x", u"7", true},   {u"00", u"0", true},
                             {u"-0", u"0", true},   {u"-70", u"-63", true}, {u"99999999999", u"63", true},
                             {u"", u"", false},     {u"x", u"", false},     {u"--", u"-", false},
                         };
                         for (const Step& s : steps) {
                             SCOPED_TRACE(vkr::toUtf8(std::u16string(s.typed)));
                             ASSERT_TRUE(robot::type(robot::item(dialog, IDC_VALUE_EDIT), s.typed));
                             EXPECT_EQ(Field(dialog), s.shown);
                             EXPECT_EQ(OkEnabled(dialog), s.ok);
                         }
                         EXPECT_TRUE(robot::click(robot::item(dialog, IDCANCEL)));
                     }});
    // Opening and cancelling the dialog must not turn an unread value into a real one such as 0.
    EXPECT_EQ(View()->m_values[0], kFeedValueNotRead);
}

TEST_F(FeedtunePage, QuietModeShowsNoBoxAndSaveToFileWritesTheBackup) {
    LoadAndEnter();
    // No answers are queued in this test, since quiet mode drops both the question and the closing
    // message. The vertical start also uses 4 units a step, so 2 is sent as 8.
    host->SetQuiet(true);
    host->Recording().calls.clear();
    ClickWithDialogs(IDC_VERTICAL_START, IDD_FEEDTUNE_DIALOG, {[](HWND dialog) {
                         EXPECT_EQ(Field(dialog), u"-63");
                         ASSERT_TRUE(robot::type(robot::item(dialog, IDC_VALUE_EDIT), u"2"));
                         EXPECT_TRUE(robot::click(robot::item(dialog, IDOK)));
                     }});
    EXPECT_EQ(Changes(), (std::vector<std::string>{"ClearUpdateList", "SetUpdateList 527 8", "UpdateCalibrix"}));
    EXPECT_TRUE(robot::messageBoxes().empty());
}

// In this mode the page writes to the backup, not to the printer's update list. Loading alone
// records a 0 for each value the manager doesn't have, and the dialog then opens with 0, unlike
// the empty field shown for an unread value outside this mode.
TEST_F(FeedtunePage, SaveToFileRecordsZeroForUnreadValuesAndBacksUpTheChoice) {
    host->Recording().values.clear();
    // This must come before loading, because the zeros are recorded while the page loads.
    host->SetSaveToFile(u"C:\\backup.dat");
    LoadAndEnter();
    EXPECT_EQ(Changes(), (std::vector<std::string>{"UpdateBackupValue 526 0", "UpdateBackupValue 527 0",
                                                   "UpdateBackupValue 528 0"}));
    host->Recording().calls.clear();
    ClickWithDialogs(IDC_HORIZONTAL_START, IDD_FEEDTUNE_DIALOG, {[](HWND dialog) {
                         EXPECT_EQ(Field(dialog), u"0");
                         ASSERT_TRUE(robot::type(robot::item(dialog, IDC_VALUE_EDIT), u"-1"));
                         robot::answerNextMessageBox(IDYES);
                         EXPECT_TRUE(robot::click(robot::item(dialog, IDOK)));
                     }});
    const auto& calls = host->Recording().calls;
    ASSERT_GE(calls.size(), 2u);
    // -1 step of 8 units is 0xF8, or 248. The value has to be recorded before the backup is
    // written, or the file would miss it.
    EXPECT_EQ(calls[0], "UpdateBackupValue 528 248");
    // rfind with position 0 tests for a prefix, so the reload argument logged after the path is
    // left open.
    EXPECT_EQ(calls[1].rfind("Backup C:\\backup.dat", 0), 0u);
    auto texts = BoxTexts();
    ASSERT_EQ(texts.size(), 1u); // the host reports the backup; the page shows nothing of its own
    EXPECT_EQ(texts[0], u"The printer settings will be saved. Are you sure?");
    EXPECT_EQ(View()->m_values[2], -1);
}

TEST_F(FeedtunePage, WithoutAManagerTableTheChoiceEndsInMinusFive) {
    LoadAndEnter();
    // The table is removed only after loading, so the page has its values and the dialog opens as
    // usual. The lack is noticed after the question is answered, which makes the error the second
    // box.
    host->block.ManagerTable = nullptr;
    ClickWithDialogs(IDC_CUT_START, IDD_FEEDTUNE_DIALOG, {[](HWND dialog) {
                         robot::answerNextMessageBox(IDYES);
                         EXPECT_TRUE(robot::click(robot::item(dialog, IDOK)));
                     }});
    auto texts = BoxTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[1].find(u"(Error code: -5)"), std::u16string::npos);
}

// The library is bound directly, without loading a page, so the plugin info has to be available
// before any view exists. The harness finalizes and unbinds it when it is destroyed.
TEST_F(FeedtunePage, TheLibraryExportsWhatTheBinderBindsAndLoadsBesideTheOthers) {
    EXPECT_EQ(MissingExports(), std::vector<std::string>{});
    ASSERT_EQ(host->plugin.proc.Bind(path.c_str()), 0);
    PluginInfo info{};
    EXPECT_EQ(host->plugin.proc.m_getPluginInfo(&info), 0);
    EXPECT_EQ(info.id, 0x00010007u);
}

// The rows are gathered from the tables the page uses, so a text added to one of them is checked
// without touching this test. A new table needs its own loop here.
TEST(FeedtuneTexts, EveryKeyIsListedAndTheEnglishDefaultsAreTheEnglishFile) {
    std::vector<std::pair<LPCWSTR, LPCWSTR>> rows;
    for (const auto& t : kFeedtuneTexts)
        rows.emplace_back(t.key, t.english);
    for (const auto& t : kFeedDialogTexts)
        rows.emplace_back(t.key, t.english);
    for (const auto& k : kFeedDialogKinds) {
        rows.emplace_back(k.captionKey, k.caption);
        rows.emplace_back(k.descriptionKey, k.description);
    }
    vkr::views::testing::ExpectEnglishDefaults(FEEDTUNE_PLUGIN, u"Feedtune_DLL", rows);
}
