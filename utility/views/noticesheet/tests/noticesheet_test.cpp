// The notification page in the test host, with the recording manager table and against the installed
// manager and the emulator.
#include "page_fixtures.h"

#include "../noticesheet_view.h"

using namespace pagetest;

namespace {

// Each test starts with a recording manager, so the calls the page makes can be compared as plain
// strings.
class NoticesheetPage : public RecordedPage {
protected:
    NoticesheetPage() : RecordedPage(NOTICESHEET_PLUGIN) {}
};

class NoticesheetPrinter : public PrinterPage {};

} // namespace

// The beep setting knows only 0xFFFF and 0. The first half selects all three lists from valid
// values; the second stores 1 for the beep, which matches no row.
TEST_F(NoticesheetPage, BeepIsFFFFAndAStoredOneIsUnsupported) {
    host->Recording().values = {{517, 0xFFFF}, {518, 0}, {519, 1}};
    LoadAndEnter();
    EXPECT_EQ(robot::items(Control(IDC_BEEP_LIST)), (std::vector<std::u16string>{u"Beep", u"No Beep"}));
    EXPECT_EQ(Selected(Control(IDC_BEEP_LIST)), u"Beep");
    EXPECT_EQ(Selected(Control(IDC_LED_LIST)), u"No LED Notification");
    EXPECT_EQ(Selected(Control(IDC_MEDIA_LIST)), u"Notify an Error");
    EXPECT_EQ(host->Messages(UWM_SET_VIEW_CONTEXT).back().wParam, 18u);
    EXPECT_FALSE(robot::visible(Control(IDC_HELP_BUTTON)));
    EXPECT_TRUE(robot::messageBoxes().empty());
    // The first host is released before the next one is made, so the page starts again with fresh
    // stored values.
    host.reset();

    host = std::make_unique<HostHarness>();
    host->BindRecordingManager();
    host->Recording().values = {{517, 1}, {518, 1}, {519, 1}};
    LoadAndEnter();
    // No row carries the value 1, so the list stays without a selection and entering the page
    // shows exactly one warning.
    EXPECT_EQ(robot::selection(Control(IDC_BEEP_LIST)), -1);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_TRUE(StartsWith(BoxTexts()[0], u"The printer to be set contains settings that cannot be displayed"));
    EXPECT_EQ(host->Apply(), 1);
    // 517 is left out because its value is not valid, and the result 1 above reports that only
    // part was set.
    EXPECT_EQ(Updates(), (std::vector<std::string>{"ClearUpdateList", "SetUpdateList 518 1", "SetUpdateList 519 1"}));
}

// A setting that cannot be read stays blank and does not block the others: one valid value out of
// three is enough to enable Apply.
TEST_F(NoticesheetPage, OnlyTheValidSettingIsSentAndTheResultIsPartial) {
    host->Recording().values = {{519, 0}}; // 517 and 518 answer -26
    LoadAndEnter();
    EXPECT_EQ(LastApplyEnable(), 1u);
    EXPECT_EQ(host->Apply(), 1);
    EXPECT_EQ(Updates(), (std::vector<std::string>{"ClearUpdateList", "SetUpdateList 519 0"}));
    EXPECT_TRUE(StartsWith(BoxTexts().back(), u"Configuration completed successfully. \nSome items could not be set"));
}

// With no values recorded all three lists are blank and Apply is off; choosing one entry turns it
// on.
TEST_F(NoticesheetPage, AllBlankDisablesApplyAndNoBeepIsKeptAfterTheApply) {
    LoadAndEnter();
    EXPECT_EQ(LastApplyEnable(), 0u);
    ASSERT_TRUE(robot::selectText(Control(IDC_BEEP_LIST), u"No Beep"));
    EXPECT_EQ(LastApplyEnable(), 1u);
    // The calls made on entry are dropped, so the list below holds only what the apply did.
    host->Recording().calls.clear();
    EXPECT_EQ(host->Apply(), 1);
    EXPECT_EQ(Updates(), (std::vector<std::string>{"ClearUpdateList", "SetUpdateList 517 0"}));
    // The apply made 0 the stored beep value, so the page no longer counts as modified and can be
    // left at once.
    EXPECT_EQ(host->Leave(), 0);
    EXPECT_EQ(BoxTexts().size(), 1u); // the partial-success text only: nothing modified, no question
}

// In file mode unread settings do not stay blank: 65535, 1 and 1 go into the backup values on
// entry, and the lists show them.
TEST_F(NoticesheetPage, SaveToFileHoldsTheDefaultsBeforeAnyApply) {
    host->SetSaveToFile(u"C:\\Users\\Public\\notice.ini");
    LoadAndEnter();
    EXPECT_EQ(Calls("UpdateBackupValue"), (std::vector<std::string>{"UpdateBackupValue 517 65535", "UpdateBackupValue 518 1",
                                                                    "UpdateBackupValue 519 1"}));
    EXPECT_EQ(Selected(Control(IDC_BEEP_LIST)), u"Beep");
    EXPECT_EQ(Selected(Control(IDC_LED_LIST)), u"LED On");
    EXPECT_EQ(Selected(Control(IDC_MEDIA_LIST)), u"Notify an Error");
    host->Recording().calls.clear();
    EXPECT_EQ(host->Apply(), 0);
    // Writing the file has to be the last manager call, after the values it contains have been
    // updated.
    EXPECT_EQ(host->Recording().calls.back(), "Backup C:\\Users\\Public\\notice.ini 0");
    ASSERT_EQ(host->Messages(UWM_BACKUP_FLOW).size(), 1u);
}

// Quiet mode suppresses both the warning for the unsupported 1 and the result texts, while the
// return codes stay the same.
TEST_F(NoticesheetPage, QuietShowsNoBoxAndAMissingManagerGivesMinusFive) {
    host->SetQuiet(true);
    host->Recording().values = {{517, 1}, {518, 1}, {519, 1}};
    LoadAndEnter();
    EXPECT_EQ(host->Apply(), 1);
    // An error from the update is handed through unchanged, not turned into the partial result 1.
    host->Recording().updateResult = -45;
    EXPECT_EQ(host->Apply(), -45);
    EXPECT_TRUE(robot::messageBoxes().empty());
    host.reset();

    host = std::make_unique<HostHarness>();
    host->BindRecordingManager();
    // Without a manager table the page must still load, and only the apply fails, with -5. This
    // host is not quiet, so the error box appears.
    host->block.ManagerTable = nullptr;
    LoadAndEnter();
    EXPECT_EQ(host->Apply(), -5);
    EXPECT_EQ(BoxTexts(), (std::vector<std::u16string>{
                              u"An unexpected error occurred. (Error code: -5) \nCheck the operating environment."}));
}

// Collects the key and English default of every row in the page's four tables; a new table has to
// be added here to be covered.
TEST(NoticesheetTexts, TheDefaultsAreTheEnglishFile) {
    std::vector<std::pair<LPCWSTR, LPCWSTR>> rows;
    AddRows(rows, kNoticesheetTexts);
    AddRows(rows, BeepOptions);
    AddRows(rows, InkLowLedOptions);
    AddRows(rows, MediaErrorOptions);
    ExpectEnglishTexts(NOTICESHEET_PLUGIN, u"Noticesheet_DLL", rows);
}

TEST_F(NoticesheetPrinter, BeepAndNoBeepReachThePrinter) {
    // Entry 32 is the 0x20 read back below: 65535 there must show as Beep, and No Beep must turn
    // it into 0.
    Start("32 = 65535\n39 = 1\n37 = 1\n");
    LoadAndEnter(u"Noticesheet.dll");
    EXPECT_EQ(Selected(Control(IDC_BEEP_LIST)), u"Beep");
    ASSERT_TRUE(robot::selectText(Control(IDC_BEEP_LIST), u"No Beep"));
    EXPECT_EQ(Apply(), 0);
    EXPECT_EQ(PrinterState()[0x20], 0);
    EXPECT_EQ(Lines(robot::messageBoxes().back().text), u"Configuration completed successfully.");
    ASSERT_TRUE(robot::selectText(Control(IDC_BEEP_LIST), u"Beep"));
    EXPECT_EQ(Apply(), 0);
    EXPECT_EQ(PrinterState()[0x20], 0xFFFF);
}
