// The paper page in the test host, with the recording manager table and against the installed manager
// and the emulator: the two lists and their pictures, the detection that follows the feeder, the notices
// and the information dialog of an apply, and the large-diameter roll paper the option page allows.
#include "page_fixtures.h"

#include "../papersheet_view.h"
#include "../../backupsheet/resource.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

using namespace pagetest;

namespace {

// A 24-bit bitmap as the pictures generator wrote it.
struct Bitmap24 {
    int width = 0, height = 0;
    std::string bytes;
    uint32_t at(int x, int y) const {
        const size_t stride = ((size_t)width * 3 + 3) / 4 * 4;
        const size_t p = 54 + (size_t)(height - 1 - y) * stride + (size_t)x * 3;
        return (uint8_t)bytes[p + 2] << 16 | (uint8_t)bytes[p + 1] << 8 | (uint8_t)bytes[p];
    }
};

Bitmap24 ReadPicture(const std::string& name) {
    Bitmap24 b;
    std::ifstream in(std::string(VKR_UTILITY_PICTURES_DIR) + "/" + name, std::ios::binary);
    b.bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (b.bytes.size() > 54) {
        b.width = *reinterpret_cast<const int32_t*>(b.bytes.data() + 18);
        b.height = *reinterpret_cast<const int32_t*>(b.bytes.data() + 22);
    }
    return b;
}

// Whether the page shows the picture with its top-left corner at the placeholder's.
::testing::AssertionResult ShowsPictureAt(HWND page, int placeholder, const std::string& name) {
    Bitmap24 expected = ReadPicture(name);
    if (expected.width != 170 || expected.height != 90)
        return ::testing::AssertionFailure() << name << " is " << expected.width << " x " << expected.height;
    RECT at{};
    GetWindowRect(GetDlgItem(page, placeholder), &at);
    MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&at), 2);
    robot::Image shown = robot::picture(page);
    int differ = 0;
    for (int y = 2; y < 90; y += 4)
        for (int x = 2; x < 170; x += 4)
            if (shown.at(at.left + x, at.top + y) != expected.at(x, y))
                ++differ;
    if (differ)
        return ::testing::AssertionFailure() << differ << " sample points of " << name << " differ";
    return ::testing::AssertionSuccess();
}

const std::u16string kRoll = u"Roll paper", kFanfold = u"Fanfold paper",
                     kLargeRoll = u"Large-diameter roll paper (Use the Rear Feed Slot)",
                     kGap = u"Die-cut label (Gap), Transparent die-cut label", kBlackMarkLabel = u"Die-cut label (BM)",
                     kBlackMarkPaper = u"Black mark continuous paper";
const std::u16string kRestartDone =
    u"Configuration completed successfully. \nTo change the printer settings, turn the printer off and then back on.";

struct InfoSeen {
    std::u16string caption, text;
    bool picture = false;
    bool shown = false;
};

// Runs the call while a robot waits for the information dialog, reads it and presses OK. The wait runs
// on the printer tests' fast clock, where the default ten seconds are two real ones: a loaded machine can
// take longer to reach the dialog, which then stayed open with no one to press OK.
template <class Call> auto WithInfoDialog(InfoSeen& seen, Call call) {
    std::thread user([&] {
        HWND dialog = robot::waitForDialog(IDD_INFO_DIALOG, 600000);
        if (!dialog)
            return;
        seen.shown = true;
        seen.caption = robot::text(dialog);
        seen.text = Lines(robot::text(robot::item(dialog, -1)));
        seen.picture = SendMessageW(robot::item(dialog, IDC_INFO_PICTURE), STM_GETIMAGE, IMAGE_BITMAP, 0) != 0;
        robot::click(robot::item(dialog, IDOK));
    });
    auto result = call();
    user.join();
    return result;
}

class PapersheetPage : public RecordedPage {
protected:
    PapersheetPage() : RecordedPage(PAPERSHEET_PLUGIN) {}
};

class PapersheetPrinter : public PrinterPage {};

} // namespace

TEST_F(PapersheetPage, TheStoredValuesAndTheirPicturesAtThePlaceholders) {
    host->Recording().values = {{512, 0}, {513, 2}};
    LoadAndEnter();
    EXPECT_EQ(robot::items(Control(IDC_FEEDER_LIST)), (std::vector<std::u16string>{kRoll, kFanfold}));
    EXPECT_EQ(robot::items(Control(IDC_DETECTION_LIST)),
              (std::vector<std::u16string>{u"Full-page label, Continuous paper, Transparent full-page label",
                                           kBlackMarkLabel, kBlackMarkPaper, kGap}));
    EXPECT_EQ(Selected(Control(IDC_FEEDER_LIST)), kRoll);
    EXPECT_EQ(Selected(Control(IDC_DETECTION_LIST)), kGap);
    EXPECT_EQ(host->Messages(UWM_SET_VIEW_CONTEXT).back().wParam, 16u);
    EXPECT_FALSE(robot::visible(Control(IDC_HELP_BUTTON)));
    EXPECT_FALSE(robot::enabled(Control(IDC_HELP_BUTTON)));
    EXPECT_FALSE(robot::visible(Control(IDC_FEEDER_PLACEHOLDER)));
    host->Pump();
    EXPECT_TRUE(ShowsPictureAt(host->Page(), IDC_FEEDER_PLACEHOLDER, "paper_roll_13012.bmp"));
    EXPECT_TRUE(ShowsPictureAt(host->Page(), IDC_DETECTION_PLACEHOLDER, "paper_gap_label_13017.bmp"));
    EXPECT_TRUE(robot::messageBoxes().empty());

    // Each detection value has its own picture.
    const std::pair<std::u16string, const char*> pictures[] = {
        {u"Full-page label, Continuous paper, Transparent full-page label", "paper_continuous_13016.bmp"},
        {kBlackMarkLabel, "paper_bm_label_13018.bmp"},
        {kBlackMarkPaper, "paper_bm_continuous_13019.bmp"}};
    for (const auto& [item, picture] : pictures) {
        ASSERT_TRUE(robot::selectText(Control(IDC_DETECTION_LIST), item));
        EXPECT_TRUE(ShowsPictureAt(host->Page(), IDC_DETECTION_PLACEHOLDER, picture));
    }
    ASSERT_TRUE(robot::selectText(Control(IDC_FEEDER_LIST), kFanfold));
    EXPECT_TRUE(ShowsPictureAt(host->Page(), IDC_FEEDER_PLACEHOLDER, "paper_fanfold_13013.bmp"));
}

TEST_F(PapersheetPage, TheDetectionFollowsTheFeeder) {
    host->Recording().values = {{512, 0}, {513, 2}};
    LoadAndEnter();
    ASSERT_TRUE(robot::selectText(Control(IDC_FEEDER_LIST), kFanfold));
    EXPECT_EQ(robot::items(Control(IDC_DETECTION_LIST)),
              (std::vector<std::u16string>{kBlackMarkLabel, kBlackMarkPaper, kGap}));
    EXPECT_EQ(Selected(Control(IDC_DETECTION_LIST)), kBlackMarkLabel); // gap became black-mark labels
    ASSERT_TRUE(robot::selectText(Control(IDC_DETECTION_LIST), kBlackMarkPaper));
    ASSERT_TRUE(robot::selectText(Control(IDC_FEEDER_LIST), kRoll));
    EXPECT_EQ(Selected(Control(IDC_DETECTION_LIST)), kBlackMarkPaper);
    ASSERT_TRUE(robot::selectText(Control(IDC_FEEDER_LIST), kFanfold));
    EXPECT_EQ(Selected(Control(IDC_DETECTION_LIST)), kBlackMarkPaper); // black marks stay
    EXPECT_EQ(LastApplyEnable(), 1u);
}

TEST_F(PapersheetPage, FanfoldWithAStoredContinuousDetectionShowsItBlankAndApplyEnabled) {
    host->Recording().values = {{512, 1}, {513, 0}};
    LoadAndEnter();
    EXPECT_EQ(Selected(Control(IDC_FEEDER_LIST)), kFanfold);
    EXPECT_EQ(robot::selection(Control(IDC_DETECTION_LIST)), -1);
    EXPECT_EQ(LastApplyEnable(), 1u);
    EXPECT_TRUE(robot::messageBoxes().empty());
}

TEST_F(PapersheetPage, AChangedFeederShowsTheGuideDialogThenTheRestartText) {
    host->Recording().values = {{512, 0}, {513, 2}};
    LoadAndEnter();
    ASSERT_TRUE(robot::selectText(Control(IDC_FEEDER_LIST), kFanfold));
    InfoSeen seen;
    EXPECT_EQ(WithInfoDialog(seen, [&] { return host->Apply(); }), 0);
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.caption, u"VK-R2210 Calibrix");
    EXPECT_EQ(seen.text, u"The paper feeder setting has been changed to \"Fanfold paper.\" \nAttach the fanfold paper "
                         u"guide to the printer as shown in the diagram below.");
    EXPECT_TRUE(seen.picture);
    EXPECT_EQ(Updates(), (std::vector<std::string>{"ClearUpdateList", "SetUpdateList 512 1", "SetUpdateList 513 3"}));
    EXPECT_EQ(BoxTexts(), (std::vector<std::u16string>{kRestartDone}));

    // Back to roll paper: the dialog's other mode.
    ASSERT_TRUE(robot::selectText(Control(IDC_FEEDER_LIST), kRoll));
    InfoSeen back;
    EXPECT_EQ(WithInfoDialog(back, [&] { return host->Apply(); }), 0);
    EXPECT_TRUE(StartsWith(back.text, u"The paper feeder setting has been changed to \"Roll paper.\""));

    // Only the detection changed on an initialized printer: no dialog, the plain success text.
    robot::clearMessageBoxes();
    ASSERT_TRUE(robot::selectText(Control(IDC_DETECTION_LIST), kBlackMarkPaper));
    EXPECT_EQ(host->Apply(), 0);
    EXPECT_EQ(BoxTexts(), (std::vector<std::u16string>{u"Configuration completed successfully."}));
}

TEST_F(PapersheetPage, TheLargeRollFeederAsOptionIniAllowsItAndItsGuideDialog) {
    const std::filesystem::path option = machine.path(u"C:\\ProgramData\\ORVEX\\VK-R2210Ver2Calibrix\\Option.ini");
    std::filesystem::create_directories(option.parent_path());
    std::ofstream(option) << "[MediaSourceSettingsOption]\r\nEnableLargeRollPaper=1\r\n";
    host->Recording().values = {{512, 0}, {513, 0}};
    LoadAndEnter();
    EXPECT_EQ(robot::items(Control(IDC_FEEDER_LIST)), (std::vector<std::u16string>{kRoll, kFanfold, kLargeRoll}));
    ASSERT_TRUE(robot::selectText(Control(IDC_FEEDER_LIST), kLargeRoll));
    EXPECT_EQ(Selected(Control(IDC_DETECTION_LIST)), u"Full-page label, Continuous paper, Transparent full-page label");
    InfoSeen seen;
    EXPECT_EQ(WithInfoDialog(seen, [&] { return host->Apply(); }), 0);
    EXPECT_EQ(seen.text, u"The paper feeder setting has been changed to \"Large-diameter roll paper (Use the Rear Feed "
                         u"Slot)\". \nAttach the fanfold paper guide to the printer as shown in the diagram below.");
    EXPECT_EQ(Calls("SetUpdateList 512"), (std::vector<std::string>{"SetUpdateList 512 2"}));

    // Any other Option.ini value than 1 takes the row away again on the next entry.
    std::ofstream(option) << "[MediaSourceSettingsOption]\r\nEnableLargeRollPaper=2\r\n";
    ASSERT_EQ(host->Leave(), 0);
    ASSERT_EQ(host->Enter(), 1);
    EXPECT_EQ(robot::items(Control(IDC_FEEDER_LIST)), (std::vector<std::u16string>{kRoll, kFanfold}));
    EXPECT_EQ(robot::selection(Control(IDC_FEEDER_LIST)), -1);
}

// The form and the dialog at their sizes in dialog units, measured as the system lays them out.
TEST_F(PapersheetPage, TheTemplatesKeepTheirSizes) {
    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr);
    const struct {
        int id, width, height;
    } cases[] = {{IDD_PAPERSHEET_FORM, 339, 290}, {IDD_INFO_DIALOG, 346, 273}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        HWND made = CreateDialogParamW(module, MAKEINTRESOURCEW(c.id), host->frame,
                                       [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
        ASSERT_NE(made, nullptr);
        RECT client{}, units{0, 0, c.width, c.height};
        GetClientRect(made, &client);
        MapDialogRect(made, &units);
        EXPECT_EQ(client.right, units.right);
        EXPECT_EQ(client.bottom, units.bottom);
        DestroyWindow(made);
    }
    FreeLibrary(module);
}

TEST_F(PapersheetPage, FanfoldWithGapDetectionWarnsBeforeTheApplyAndOnLeavingWithYes) {
    host->Recording().values = {{512, 1}, {513, 3}};
    LoadAndEnter();
    ASSERT_TRUE(robot::selectText(Control(IDC_DETECTION_LIST), kGap));
    const std::u16string notice = u"Depending on the label being used, the gaps may not be detected.\nFor some labels, "
                                  u"using \"Adjust the Label Gap Detection Sensor\" may allow you to use the labels.";
    EXPECT_EQ(host->Apply(), 0);
    EXPECT_EQ(BoxTexts(), (std::vector<std::u16string>{notice, u"Configuration completed successfully."}));

    ASSERT_TRUE(robot::selectText(Control(IDC_DETECTION_LIST), kBlackMarkLabel));
    EXPECT_EQ(host->Apply(), 0);
    ASSERT_TRUE(robot::selectText(Control(IDC_DETECTION_LIST), kGap));
    robot::clearMessageBoxes();
    robot::answerNextMessageBox(IDYES);
    EXPECT_EQ(host->Leave(), 0);
    auto texts = BoxTexts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], u"Do you want to save the modified settings to the printer?");
    EXPECT_EQ(texts[1], notice);
    EXPECT_EQ(robot::messageBoxes()[1].type & MB_ICONMASK, UINT(MB_ICONINFORMATION));
}

TEST_F(PapersheetPage, AnUnsupportedValueIsBlankAndMakesTheApplyPartial) {
    host->Recording().values = {{512, 0}, {513, 7}};
    LoadAndEnter();
    EXPECT_EQ(robot::selection(Control(IDC_DETECTION_LIST)), -1);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_TRUE(StartsWith(BoxTexts()[0], u"The printer to be set contains settings that cannot be displayed"));
    EXPECT_EQ(host->Apply(), 1);
    EXPECT_EQ(Updates(), (std::vector<std::string>{"ClearUpdateList", "SetUpdateList 512 0"}));
    EXPECT_TRUE(StartsWith(BoxTexts().back(), u"Configuration completed successfully. \nSome items could not be set"));
}

TEST_F(PapersheetPage, SaveToFileStartsFromZeroAndWritesThroughTheHost) {
    host->SetSaveToFile(u"C:\\Users\\Public\\paper.ini");
    LoadAndEnter();
    EXPECT_EQ(Calls("UpdateBackupValue"),
              (std::vector<std::string>{"UpdateBackupValue 512 0", "UpdateBackupValue 513 0"}));
    EXPECT_EQ(Selected(Control(IDC_FEEDER_LIST)), kRoll);
    EXPECT_EQ(Selected(Control(IDC_DETECTION_LIST)), u"Full-page label, Continuous paper, Transparent full-page label");
    ASSERT_TRUE(robot::selectText(Control(IDC_FEEDER_LIST), kFanfold));
    host->Recording().calls.clear();
    EXPECT_EQ(host->Apply(), 0);
    EXPECT_EQ(host->Recording().calls, (std::vector<std::string>{"UpdateBackupValue 512 1", "UpdateBackupValue 513 3",
                                                                 "Backup C:\\Users\\Public\\paper.ini 0"}));
    EXPECT_TRUE(robot::messageBoxes().empty());
}

TEST_F(PapersheetPage, QuietShowsNothingAndAMissingManagerGivesMinusFive) {
    host->SetQuiet(true);
    host->Recording().values = {{512, 0}, {513, 9}};
    LoadAndEnter();
    ASSERT_TRUE(robot::selectText(Control(IDC_FEEDER_LIST), kFanfold));
    ASSERT_TRUE(robot::selectText(Control(IDC_DETECTION_LIST), kGap));
    EXPECT_EQ(host->Apply(), 0); // no notice, no dialog (it would wait for OK), no success text
    EXPECT_TRUE(robot::messageBoxes().empty());
    host.reset();

    host = std::make_unique<HostHarness>();
    host->BindRecordingManager();
    host->block.ManagerTable = nullptr;
    LoadAndEnter();
    EXPECT_EQ(host->Apply(), -5);
    EXPECT_EQ(BoxTexts(), (std::vector<std::u16string>{
                              u"An unexpected error occurred. (Error code: -5) \nCheck the operating environment."}));
}

TEST(PapersheetTexts, TheDefaultsAreTheEnglishFile) {
    std::vector<std::pair<LPCWSTR, LPCWSTR>> rows;
    AddRows(rows, kPapersheetTexts);
    AddRows(rows, FeederOptionsLargeRoll);
    AddRows(rows, DetectionOptions);
    rows.emplace_back(kGapNoticeText.key, kGapNoticeText.english);
    rows.emplace_back(kCompletedRestartText.key, kCompletedRestartText.english);
    rows.emplace_back(u"STR_500_00", nullptr);
    rows.emplace_back(u"STR_501_00", nullptr);
    rows.emplace_back(u"STR_502_00", nullptr);
    ExpectEnglishTexts(PAPERSHEET_PLUGIN, u"Papersheet_DLL", rows);
}

TEST_F(PapersheetPrinter, FanfoldTakesTheDirectRouteAndTheDetectionThePackage) {
    Start("46 = 0\n48 = 2\n");
    LoadAndEnter(u"Papersheet.dll");
    EXPECT_EQ(Selected(Control(IDC_FEEDER_LIST)), kRoll);
    EXPECT_EQ(Selected(Control(IDC_DETECTION_LIST)), kGap);
    host->Pump();
    EXPECT_TRUE(ShowsPictureAt(host->Page(), IDC_FEEDER_PLACEHOLDER, "paper_roll_13012.bmp"));
    EXPECT_TRUE(ShowsPictureAt(host->Page(), IDC_DETECTION_PLACEHOLDER, "paper_gap_label_13017.bmp"));
    ASSERT_TRUE(robot::selectText(Control(IDC_FEEDER_LIST), kFanfold));
    EXPECT_EQ(Selected(Control(IDC_DETECTION_LIST)), kBlackMarkLabel);
    InfoSeen seen;
    EXPECT_EQ(WithInfoDialog(seen, [&] { return Apply(); }), 0);
    EXPECT_TRUE(seen.shown);
    EXPECT_TRUE(StartsWith(seen.text, u"The paper feeder setting has been changed to \"Fanfold paper.\""));
    auto state = PrinterState();
    EXPECT_EQ(state[0x2E], 1);
    EXPECT_EQ(state[0x30], 3);
    EXPECT_NE(CommandsLog().find("74 70 05 00 00 9E 7B 2E 01"), std::string::npos) << "the direct packet";
    EXPECT_EQ(BoxTexts(), (std::vector<std::u16string>{kRestartDone}));
}

TEST_F(PapersheetPrinter, ANotInitializedPrinterTakesTheDetectionDirectly) {
    Start("46 = 0\n48 = 0\n", "[status]\nstatus = 8\n");
    LoadAndEnter(u"Papersheet.dll");
    ASSERT_TRUE(robot::selectText(Control(IDC_DETECTION_LIST), kBlackMarkLabel));
    EXPECT_EQ(Apply(), 0);
    EXPECT_NE(CommandsLog().find("74 70 05 00 00 9E 7B 30 03"), std::string::npos) << "the tp form";
    EXPECT_EQ(PrinterState()[0x30], 3);
    EXPECT_EQ(BoxTexts(), (std::vector<std::u16string>{kRestartDone})); // not initialized: restart
}

TEST_F(PapersheetPrinter, TheOptionPageOpensTheLargeRollFeeder) {
    Start("46 = 2\n48 = 0\n");
    LoadAndEnter(u"Papersheet.dll");
    EXPECT_EQ(robot::items(Control(IDC_FEEDER_LIST)).size(), 2u);
    EXPECT_EQ(robot::selection(Control(IDC_FEEDER_LIST)), -1); // 2 is valid, only not offered: no warning
    EXPECT_TRUE(robot::messageBoxes().empty());
    EXPECT_EQ(host->Leave(), 0);

    HostHarness options;
    ASSERT_EQ(options.Load((std::u16string(kInstalled) + u"Backupsheet.dll").c_str()), 1);
    ASSERT_EQ(options.Enter(), 1);
    robot::answerNextMessageBox(IDOK);
    ASSERT_TRUE(robot::click(GetDlgItem(options.Page(), IDC_LARGE_ROLL_CHECK)));
    char16_t value[8] = {};
    GetPrivateProfileStringW(u"MediaSourceSettingsOption", u"EnableLargeRollPaper", u"", value, 8,
                             u"C:\\ProgramData\\ORVEX\\VK-R2200Calibrix\\Option.ini");
    EXPECT_EQ(std::u16string(value), u"1");

    ASSERT_EQ(host->Enter(), 1);
    EXPECT_EQ(robot::items(Control(IDC_FEEDER_LIST)), (std::vector<std::u16string>{kRoll, kFanfold, kLargeRoll}));
    EXPECT_EQ(Selected(Control(IDC_FEEDER_LIST)), kLargeRoll);
    host->Pump();
    EXPECT_TRUE(ShowsPictureAt(host->Page(), IDC_FEEDER_PLACEHOLDER, "paper_large_roll_13015.bmp"));
}
