// The option page in the test host: the large-diameter roll paper switch in Option.ini, written the
// moment the box is clicked, and the paper page that reads it.
#include "page_fixtures.h"

#include "../option_view.h"

#include <filesystem>
#include <fstream>

using namespace pagetest;

namespace {

// The file used while Setting.ini names no other working folder.
const char16_t kDefaultOptionFile[] = u"C:\\ProgramData\\ORVEX\\VK-R2210Ver2Calibrix\\Option.ini";

// Runs the plug-in against a simulated machine. The page reads the file once, on its first update,
// so WriteOption and changes to Setting.ini must come before LoadAndEnter. The file is written
// through its host path but read back through the Windows profile call, with the Windows path.
class OptionPage : public RecordedPage {
protected:
    OptionPage() : RecordedPage(BACKUPSHEET_PLUGIN) {}
    std::filesystem::path OptionFile() const { return machine.path(kDefaultOptionFile); }
    void WriteOption(const std::string& value) const {
        // An output stream creates no folders, so they have to exist first.
        std::filesystem::create_directories(OptionFile().parent_path());
        std::ofstream(OptionFile()) << "[MediaSourceSettingsOption]\r\nEnableLargeRollPaper=" << value << "\r\n";
    }
    std::u16string StoredOption() const {
        char16_t value[16] = {};
        // The default "none" tells a missing key or file apart from a stored 0.
        GetPrivateProfileStringW(u"MediaSourceSettingsOption", u"EnableLargeRollPaper", u"none", value, 16,
                                 kDefaultOptionFile);
        return value;
    }
    HWND Box() const { return Control(IDC_LARGE_ROLL_CHECK); }
};

} // namespace

TEST_F(OptionPage, CheckingOnAFreshMachineMakesTheFoldersAndTheFile) {
    ASSERT_FALSE(std::filesystem::exists(machine.path(u"C:\\ProgramData\\ORVEX")));
    LoadAndEnter();
    EXPECT_EQ(robot::checkState(Box()), UINT(BST_UNCHECKED));
    EXPECT_EQ(robot::text(Box()), u"Enable Selection of Large Diameter Roll Media (Use the Rear Feed Slot)");
    EXPECT_EQ(robot::text(Control(IDC_OPTION_GROUP)), u"Media Source Settings Option");
    // 49 is the page's kHelpContext, sent by RefreshView.
    EXPECT_EQ(host->Messages(UWM_SET_VIEW_CONTEXT).back().wParam, 49u);
    EXPECT_EQ(host->Messages(UWM_APPLY_SHOW).back().wParam, 0u);
    EXPECT_FALSE(robot::visible(Control(IDC_HELP_BUTTON)));

    // The answer is set before the click because the box opens and closes while the click is being
    // handled.
    robot::answerNextMessageBox(IDOK);
    ASSERT_TRUE(robot::click(Box()));
    auto boxes = robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(StartsWith(boxes[0].text, u"To prevent problems such as paper jams"));
    EXPECT_EQ(boxes[0].type & (MB_TYPEMASK | MB_ICONMASK), UINT(MB_OKCANCEL | MB_ICONINFORMATION));
    EXPECT_EQ(robot::checkState(Box()), UINT(BST_CHECKED));
    EXPECT_EQ(StoredOption(), u"1");

    // Unchecking writes 0 without a question; the page is never modified and never talks to the manager.
    ASSERT_TRUE(robot::click(Box()));
    EXPECT_EQ(StoredOption(), u"0");
    // The list of message boxes keeps growing, so a size still at 1 means that unchecking opened
    // none.
    EXPECT_EQ(robot::messageBoxes().size(), 1u);
    EXPECT_EQ(host->Leave(), 0);
    EXPECT_EQ(host->Apply(), 1);
    EXPECT_EQ(robot::messageBoxes().size(), 1u);
    EXPECT_TRUE(host->Recording().calls.empty());
}

TEST_F(OptionPage, CancelKeepsTheBoxUncheckedAndWritesNothing) {
    LoadAndEnter();
    robot::answerNextMessageBox(IDCANCEL);
    ASSERT_TRUE(robot::click(Box()));
    EXPECT_EQ(robot::checkState(Box()), UINT(BST_UNCHECKED));
    // Cancel returns before WriteLargeRollPaperOption is called, so not even an empty file is
    // made.
    EXPECT_FALSE(std::filesystem::exists(OptionFile()));
}

TEST_F(OptionPage, AReadOnlyFileIsReportedAndTheBoxReturns) {
    WriteOption("1");
    ASSERT_TRUE(SetFileAttributesW(kDefaultOptionFile, FILE_ATTRIBUTE_READONLY));
    LoadAndEnter();
    ASSERT_EQ(robot::checkState(Box()), UINT(BST_CHECKED));
    // The file exists, so the step that creates it is skipped and the profile write itself fails.
    // Unchecking asks nothing, which leaves the warning as the only box.
    ASSERT_TRUE(robot::click(Box())); // a failed disable
    auto boxes = robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(StartsWith(boxes[0].text, u"Failed to update the file."));
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, UINT(MB_ICONWARNING));
    EXPECT_EQ(robot::checkState(Box()), UINT(BST_CHECKED));
    EXPECT_EQ(StoredOption(), u"1");

    ASSERT_TRUE(SetFileAttributesW(kDefaultOptionFile, FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(robot::click(Box())); // writable again: unchecked and written
    EXPECT_EQ(StoredOption(), u"0");
    ASSERT_TRUE(SetFileAttributesW(kDefaultOptionFile, FILE_ATTRIBUTE_READONLY));
    // Without this the warning from the first click would still be counted below, giving three
    // boxes in place of two.
    robot::clearMessageBoxes();
    ASSERT_TRUE(robot::click(Box())); // a failed enable after OK
    auto texts = BoxTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(StartsWith(texts[0], u"To prevent problems"));
    EXPECT_TRUE(StartsWith(texts[1], u"Failed to update the file."));
    EXPECT_EQ(robot::checkState(Box()), UINT(BST_UNCHECKED));
    EXPECT_EQ(StoredOption(), u"0");
}

TEST_F(OptionPage, NoPlaceForTheFolderIsReportedAndTheBoxReturns) {
    // A file where the "ORVEX" folder belongs.
    std::filesystem::create_directories(machine.path(u"C:\\ProgramData"));
    // CreateDirectoryW fails on this name and the attributes show no folder, so EnsureOptionFolder
    // returns an empty path and the write gives -1.
    std::ofstream(machine.path(u"C:\\ProgramData\\ORVEX")) << "not a folder";
    LoadAndEnter();
    ASSERT_TRUE(robot::click(Box()));
    auto texts = BoxTexts();
    // The question comes before any attempt to write, so the warning is the second box.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(StartsWith(texts[1], u"Failed to update the file."));
    EXPECT_EQ(robot::checkState(Box()), UINT(BST_UNCHECKED));
}

TEST_F(OptionPage, OnlyExactlyOneStartsChecked) {
    for (const auto& [value, state] : std::vector<std::pair<std::string, UINT>>{
             {"2", BST_UNCHECKED}, {"1", BST_CHECKED}, {"yes", BST_UNCHECKED}}) {
        SCOPED_TRACE(value);
        WriteOption(value);
        // Each value needs a new host, since a page that is already loaded would not read the file
        // again.
        host = std::make_unique<HostHarness>();
        LoadAndEnter();
        EXPECT_EQ(robot::checkState(Box()), state);
    }
}

TEST_F(OptionPage, QuietWritesWithoutTheNotice) {
    host->SetQuiet(true);
    LoadAndEnter();
    // Checking would normally ask first; with the quiet flag set the handler goes straight to the
    // write.
    ASSERT_TRUE(robot::click(Box()));
    EXPECT_EQ(StoredOption(), u"1");
    EXPECT_TRUE(robot::messageBoxes().empty());
}

TEST_F(OptionPage, TheFileLiesInTheWorkingFolderSettingIniNames) {
    // WorkDirName decides the folder under ORVEX, and ApplicationModel shows up in the caption of
    // the message boxes.
    std::ofstream(machine.path(u"C:\\Calibrix\\Setting.ini"))
        << "[Common]\r\nApplicationModel=VK-R2220\r\nWorkDirName=VK-R2220Calibrix\r\n";
    LoadAndEnter();
    ASSERT_TRUE(robot::click(Box()));
    EXPECT_TRUE(std::filesystem::exists(machine.path(u"C:\\ProgramData\\ORVEX\\VK-R2220Calibrix\\Option.ini")));
    // The default folder must stay unused, or the option would be kept in two places.
    EXPECT_FALSE(std::filesystem::exists(OptionFile()));
    EXPECT_EQ(robot::messageBoxes().at(0).caption, u"VK-R2220 Calibrix");
}

TEST(OptionTexts, TheDefaultsAreTheEnglishFile) {
    std::vector<std::pair<LPCWSTR, LPCWSTR>> rows;
    AddRows(rows, kOptionTexts);
    // Option_DLL is the section the page loads its texts from, so a changed default in
    // kOptionTexts has to be matched there.
    ExpectEnglishTexts(BACKUPSHEET_PLUGIN, u"Option_DLL", rows);
}
