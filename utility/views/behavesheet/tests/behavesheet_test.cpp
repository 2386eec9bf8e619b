// The printer behaviour page in the test host, with the recording manager table and against the
// installed manager and the emulator.
#include "page_fixtures.h"

#include "../behavesheet_view.h"

using namespace pagetest;

namespace {

// Runs the page against a manager table that records its calls as text. Recording().values is what
// the page reads, so a test fills it before LoadAndEnter; a setting left out answers -26.
class BehavesheetPage : public RecordedPage {
protected:
    BehavesheetPage() : RecordedPage(BEHAVESHEET_PLUGIN) {}
};

// Gives these tests a suite name of their own. The host exists only after Start, or after the test
// has made one itself, so either must come before LoadAndEnter.
class BehavesheetPrinter : public PrinterPage {};

// Has to match the English text of the row with value 0, because the tests pick and compare list
// entries by their shown text.
const std::u16string kNoDetection = u"No missing dot detection mode";

} // namespace

// Stored 5 must select the first row, which shows that selection goes by item data. The two
// loading settings both hold 1 yet must show different texts.
TEST_F(BehavesheetPage, ListsInDisplayOrderWithTheOppositeMeaningsOfOneAndTwo) {
    host->Recording().values = {{514, 5}, {515, 1}, {516, 1}};
    LoadAndEnter();
    EXPECT_EQ(robot::items(Control(IDC_NOZZLE_LIST)),
              (std::vector<std::u16string>{u"Anti-missing dot mode", u"Anti-missing read mode",
                                           u"Anti-missing color mode", kNoDetection}));
    EXPECT_EQ(Selected(Control(IDC_NOZZLE_LIST)), u"Anti-missing dot mode");
    EXPECT_EQ(Selected(Control(IDC_STARTUP_LIST)), u"Paper feed for positioning (Without cutting)");
    EXPECT_EQ(Selected(Control(IDC_COVER_LIST)), u"Paper feed for positioning (With cutting)");
    EXPECT_EQ(robot::text(Control(IDC_COVER_LABEL)), u"Paper loading aroll paper cover close:");
    EXPECT_FALSE(robot::visible(Control(IDC_HELP_BUTTON)));
    EXPECT_FALSE(robot::enabled(Control(IDC_HELP_BUTTON)));
    ASSERT_FALSE(host->Messages(UWM_SET_VIEW_CONTEXT).empty());
    EXPECT_EQ(host->Messages(UWM_SET_VIEW_CONTEXT).back().wParam, 17u);
    EXPECT_EQ(host->Messages(UWM_APPLY_SHOW).back().wParam, 1u);
    EXPECT_EQ(LastApplyEnable(), 1u);
    EXPECT_TRUE(robot::messageBoxes().empty());
    // Nothing was changed, yet all three values are sent: ApplyToPrinter takes the current value
    // of each list and does not compare it with the stored one. The clear comes first so that
    // entries of an earlier apply are not sent again.
    EXPECT_EQ(host->Apply(), 0);
    EXPECT_EQ(Updates(), (std::vector<std::string>{"ClearUpdateList", "SetUpdateList 514 5", "SetUpdateList 515 1",
                                                   "SetUpdateList 516 1"}));
    EXPECT_EQ(BoxTexts().back(), u"Configuration completed successfully.");
}

// Follows a choice from the list to the manager: the message at selection, the question on
// leaving, the value sent, and the state after entering again.
TEST_F(BehavesheetPage, TheModeWithoutDetectionWarnsAndIsSentAsZero) {
    host->Recording().values = {{514, 2}, {515, 0}, {516, 0}};
    LoadAndEnter();
    ASSERT_TRUE(robot::selectText(Control(IDC_NOZZLE_LIST), kNoDetection));
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts()[0], u"The mode without missing dot prevention has been selected.\nMissing dots may occur.");
    // The type holds button and icon bits together, so the mask leaves the icon alone for the
    // comparison.
    EXPECT_EQ(robot::messageBoxes()[0].type & MB_ICONMASK, UINT(MB_ICONINFORMATION));
    // Leaving asks; Yes sends the choice.
    robot::answerNextMessageBox(IDYES);
    EXPECT_EQ(host->Leave(), 0);
    // Exactly one call for 514 is expected, so picking the row sends nothing by itself; only the
    // Yes on leaving does.
    EXPECT_EQ(Calls("SetUpdateList 514"), (std::vector<std::string>{"SetUpdateList 514 0"}));
    // The successful apply kept 0 as the stored value, so the second entry selects it again.
    ASSERT_EQ(host->Enter(), 1);
    EXPECT_EQ(Selected(Control(IDC_NOZZLE_LIST)), kNoDetection);
    EXPECT_EQ(host->Leave(), 0); // nothing modified after the apply: no question
}

// Value 3 has no row for setting 514. The list stays blank, the current value falls back to the
// stored 3, and the apply skips it while sending the other two.
TEST_F(BehavesheetPage, AnUnsupportedModeIsBlankWarnedOnceAndSkipped) {
    host->Recording().values = {{514, 3}, {515, 2}, {516, 0}};
    LoadAndEnter();
    EXPECT_EQ(robot::selection(Control(IDC_NOZZLE_LIST)), -1);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_TRUE(StartsWith(BoxTexts()[0], u"The printer to be set contains settings that cannot be displayed"));
    // A second entry must not repeat the warning, so the count of boxes stays at one.
    ASSERT_EQ(host->Enter(), 1);
    EXPECT_EQ(BoxTexts().size(), 1u);
    // 1 is the partial success: the printer took the valid values, but at least one setting was
    // skipped.
    EXPECT_EQ(host->Apply(), 1);
    EXPECT_EQ(Updates(),
              (std::vector<std::string>{"ClearUpdateList", "SetUpdateList 515 2", "SetUpdateList 516 0"}));
    EXPECT_TRUE(StartsWith(BoxTexts().back(), u"Configuration completed successfully. \nSome items could not be set"));
}

// A value never read is held as -1. It leaves the list blank like an unsupported one, but raises
// no warning.
TEST_F(BehavesheetPage, NoValuesLeaveApplyDisabledUntilAChoice) {
    LoadAndEnter(); // the recording manager knows none: -26 for each
    for (int id : {IDC_NOZZLE_LIST, IDC_STARTUP_LIST, IDC_COVER_LIST})
        EXPECT_EQ(robot::selection(Control(id)), -1) << id;
    // LastApplyEnable gives 99 when no message was sent, so 0 proves that the page really disabled
    // the button.
    EXPECT_EQ(LastApplyEnable(), 0u);
    EXPECT_TRUE(robot::messageBoxes().empty());
    ASSERT_TRUE(robot::select(Control(IDC_COVER_LIST), 2));
    EXPECT_EQ(LastApplyEnable(), 1u);
    // One valid choice is enough to enable the button, but the two blank lists are skipped, which
    // turns the 0 into 1.
    EXPECT_EQ(host->Apply(), 1);
    EXPECT_EQ(Updates(), (std::vector<std::string>{"ClearUpdateList", "SetUpdateList 516 2"}));
}

// In save-to-file mode, values never read are replaced by the defaults 2, 0 and 0, which enter the
// backup set during the first entry.
TEST_F(BehavesheetPage, SaveToFileStartsFromTheDefaultsAndWritesThroughTheHost) {
    host->SetSaveToFile(u"C:\\Users\\Public\\behaviour.ini");
    LoadAndEnter();
    EXPECT_EQ(Calls("UpdateBackupValue"), (std::vector<std::string>{"UpdateBackupValue 514 2", "UpdateBackupValue 515 0",
                                                                    "UpdateBackupValue 516 0"}));
    EXPECT_EQ(Selected(Control(IDC_NOZZLE_LIST)), u"Anti-missing read mode");
    EXPECT_EQ(Selected(Control(IDC_STARTUP_LIST)), u"No paper feed for positioning");
    EXPECT_EQ(Selected(Control(IDC_COVER_LIST)), u"No paper feed for positioning");
    ASSERT_TRUE(robot::select(Control(IDC_STARTUP_LIST), 2));
    // Drops the calls made on entry, so the comparison below sees only what the apply does.
    host->Recording().calls.clear();
    EXPECT_EQ(host->Apply(), 0);
    // All three values are written again, changed or not, and the backup must come last because
    // the file is made from the values set before it.
    EXPECT_EQ(host->Recording().calls,
              (std::vector<std::string>{"UpdateBackupValue 514 2", "UpdateBackupValue 515 2", "UpdateBackupValue 516 0",
                                        "Backup C:\\Users\\Public\\behaviour.ini 0"}));
    EXPECT_TRUE(Updates().empty());
}

// The first half would normally show three boxes: for the unsupported 3, for the mode without
// detection, and for completion. The apply gives 0, not 1, because the chosen 0 replaces the
// unsupported value and nothing is skipped.
TEST_F(BehavesheetPage, QuietShowsNoBoxAndAMissingManagerGivesMinusFive) {
    host->SetQuiet(true);
    host->Recording().values = {{514, 3}, {515, 0}, {516, 0}};
    LoadAndEnter();
    ASSERT_TRUE(robot::selectText(Control(IDC_NOZZLE_LIST), kNoDetection));
    EXPECT_EQ(host->Apply(), 0);
    EXPECT_TRUE(robot::messageBoxes().empty());
    // Frees the first host before the second is made; a plain assignment would construct the new
    // one while the old one still lives.
    host.reset();

    host = std::make_unique<HostHarness>();
    host->BindRecordingManager();
    host->block.ManagerTable = nullptr;
    LoadAndEnter();
    // ApplyToPrinter starts from -5 and changes it only when there is a manager table. This host
    // is not quiet, so the error box appears.
    EXPECT_EQ(host->Apply(), -5);
    EXPECT_EQ(BoxTexts(), (std::vector<std::u16string>{
                              u"An unexpected error occurred. (Error code: -5) \nCheck the operating environment."}));
}

// Needs no fixture, as ExpectEnglishTexts makes its own machine. A text table added to the page
// has to be added here too, or its keys and defaults go unchecked.
TEST(BehavesheetTexts, TheDefaultsAreTheEnglishFile) {
    std::vector<std::pair<LPCWSTR, LPCWSTR>> rows;
    AddRows(rows, kBehavesheetTexts);
    AddRows(rows, NozzleCheckModeOptions);
    AddRows(rows, StartupLoadingOptions);
    AddRows(rows, CoverCloseLoadingOptions);
    rows.emplace_back(kNoDetectionModeText.key, kNoDetectionModeText.english);
    rows.emplace_back(kUnsupportedValuesText.key, kUnsupportedValuesText.english);
    rows.emplace_back(kCompletedText.key, kCompletedText.english);
    ExpectEnglishTexts(BEHAVESHEET_PLUGIN, u"Behavesheet_DLL", rows);
}

TEST_F(BehavesheetPrinter, TheModeWithoutDetectionReachesThePrinter) {
    // The keys are the printer's read codes in decimal, not the setting numbers: 36 is 0x24 for
    // the nozzle mode, 34 is 0x22 for start-up and 35 is 0x23 for cover close.
    Start("36 = 2\n34 = 1\n35 = 1\n");
    LoadAndEnter(u"Behavesheet.dll");
    EXPECT_EQ(Selected(Control(IDC_STARTUP_LIST)), u"Paper feed for positioning (Without cutting)");
    EXPECT_EQ(Selected(Control(IDC_COVER_LIST)), u"Paper feed for positioning (With cutting)");
    ASSERT_TRUE(robot::selectText(Control(IDC_NOZZLE_LIST), kNoDetection));
    EXPECT_EQ(Apply(), 0);
    auto state = PrinterState();
    EXPECT_EQ(state[0x24], 0);
    EXPECT_EQ(state[0x22], 1);
    EXPECT_EQ(state[0x23], 1);
    EXPECT_EQ(Lines(robot::messageBoxes().back().text), u"Configuration completed successfully.");
}

// The printer starts with mode 3, which has no row. Applying another change must leave that 3 in
// the printer and report the partial result 1.
TEST_F(BehavesheetPrinter, AModeBeyondTheListIsNeverSent) {
    Start("36 = 3\n34 = 0\n35 = 2\n");
    LoadAndEnter(u"Behavesheet.dll");
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(robot::selection(Control(IDC_NOZZLE_LIST)), -1);
    ASSERT_TRUE(robot::selectText(Control(IDC_STARTUP_LIST), u"Paper feed for positioning (With cutting)"));
    EXPECT_EQ(Apply(), 1);
    auto state = PrinterState();
    EXPECT_EQ(state[0x24], 3);
    EXPECT_EQ(state[0x22], 2);
    EXPECT_TRUE(StartsWith(BoxTexts().back(), u"Configuration completed successfully. \nSome items"));
}

// Start is not used, so no printer settings are loaded and the real manager has no values to give;
// the defaults must fill the file.
TEST_F(BehavesheetPrinter, SaveToFileWithoutPrinterValuesWritesTheDefaults) {
    host = std::make_unique<HostHarness>();
    ASSERT_TRUE(host->BindRealManager((std::u16string(kInstalled) + u"CalibrixManager.dll").c_str()));
    host->SetLanguage((std::u16string(kInstalled) + u"LANG").c_str(), 0x0409);
    host->SetSaveToFile(u"C:\\Users\\Public\\behaviour.ini");
    std::filesystem::create_directories(m.path(u"C:\\Users\\Public"));
    LoadAndEnter(u"Behavesheet.dll");
    EXPECT_EQ(Selected(Control(IDC_NOZZLE_LIST)), u"Anti-missing read mode");
    EXPECT_EQ(Apply(), 0);
    const std::string backup = simtest::slurp(m.path(u"C:\\Users\\Public\\behaviour.ini"));
    // The file names settings in eight hexadecimal digits: 514 is 0x202, 515 is 0x203 and 516 is
    // 0x204.
    for (const char* line : {"Setting00000202=2", "Setting00000203=0", "Setting00000204=0"})
        EXPECT_NE(backup.find(line), std::string::npos) << line << "\n" << backup;
    EXPECT_TRUE(robot::messageBoxes().empty());
}
