// The panel button page through the host's binder and the test host: the controller's states, the
// leave question, the language fallback, the result messages and the page's look, with a recording
// manager table.
#include "host_harness.h"

#include "../buttonsheet/buttonsheet_view.h"
#include "../common/tests/lang_fixture.h"

#include "vkr/robot.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

using vkr::views::testing::HostHarness;
namespace robot = vkr::robot;

namespace {

// The language file's line breaks are CR LF, the built-in English ones LF.
std::u16string Lines(std::u16string text) {
    // Only the CR of a pair is erased, so the LF stays and a lone CR is left as it is. Each pass
    // searches from the start again, so "\r\r\n" also ends as "\n".
    for (size_t at; (at = text.find(u"\r\n")) != std::u16string::npos;)
        text.erase(at, 1);
    return text;
}


// Every test begins with the plugin installed on its own machine and a host whose manager table
// records its calls, but with nothing loaded yet. The tests either call LoadAndEnter or drive the
// plugin's entry points one by one.
class ButtonsheetPage : public ::testing::Test {
protected:
    // Languages() is asked here and not in a constructor, because a virtual call from the base
    // constructor would not reach the derived fixture's override. The plugin has to be installed
    // before a test loads it through kPlugin.
    void SetUp() override {
        robot::clearMessageBoxes();
        kPlugin = vkr::views::testing::InstallPlugin(machine, BUTTONSHEET_PLUGIN, Languages());
        host = std::make_unique<HostHarness>();
        host->BindRecordingManager();
        // 520 is the feed button, 521 the cut button and 522 the cleaning button. The values are
        // chosen so that the lists do not all stand on the same row: they select rows 0, 1 and 0.
        host->Recording().values = {{520, 1}, {521, 0}, {522, 2}};
    }
    // The host goes first, while the machine it runs on still exists.
    void TearDown() override { host.reset(); }

    // ASSERT macros need a function returning void, so the helper has no result. A failure leaves
    // this helper only; the test body after the call still runs.
    void LoadAndEnter() {
        ASSERT_EQ(host->Load(kPlugin.c_str()), 1);
        ASSERT_EQ(host->Enter(), 1);
    }
    // rfind with position 0 can match only at the start of the call text, so this is a prefix
    // test. "GetSettingValue" counts the call with any arguments, while "SetUpdateList 521 1"
    // narrows it to one item and value.
    int Count(const std::string& prefix) const {
        const auto& calls = host->Recording().calls;
        return (int)std::count_if(calls.begin(), calls.end(),
                                  [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    }
    // Keeps the calls in the order they were made, so a comparison checks the sequence as well as
    // the values. An empty result means that no update list was begun.
    std::vector<std::string> Updates() const {
        std::vector<std::string> out;
        for (const auto& c : host->Recording().calls)
            if (c.rfind("SetUpdateList", 0) == 0 || c == "ClearUpdateList")
                out.push_back(c);
        return out;
    }
    // The texts pass through Lines so that one expected string fits both the language file's text
    // and the built-in English.
    static std::vector<std::u16string> BoxTexts() {
        std::vector<std::u16string> out;
        for (const auto& b : robot::messageBoxes())
            out.push_back(Lines(b.text));
        return out;
    }

    // Read by SetUp when it installs the plugin; a derived fixture changes the installation by
    // overriding it.
    virtual bool Languages() const { return true; }

    vkr::testing::Machine machine;
    std::u16string kPlugin;
    std::unique_ptr<HostHarness> host;
};

// A utility folder without language files.
class ButtonsheetWithoutLanguages : public ButtonsheetPage {
protected:
    bool Languages() const override { return false; }
};

} // namespace

// Most steps call the plugin's entry points directly instead of LoadAndEnter, so that the answers
// before, between and after the states can be checked.
TEST_F(ButtonsheetPage, ControllerStatesAndTheInitialUpdateRunOnce) {
    ASSERT_EQ(host->plugin.proc.Bind(kPlugin.c_str()), 0);
    EXPECT_EQ(host->plugin.proc.m_getActiveView(), nullptr);
    PluginInfo info{};
    EXPECT_EQ(host->plugin.proc.m_getPluginInfo(&info), 0);
    EXPECT_EQ(info.id, 0x00010007u);
    EXPECT_EQ(info.secondValue, 0x00010000u);
    EXPECT_EQ(info.dataSize, 0u);
    int32_t count = 7;
    EXPECT_EQ(host->plugin.proc.m_getDependPluginData(nullptr, &count), 1);
    EXPECT_EQ(count, 7); // the page controller leaves the host's count alone
    ASSERT_EQ(host->plugin.proc.m_initialize(host->frame, host->pageArea, &host->block), 0);
    // A second initialise is refused with -3 and the page made by the first one stays, as the
    // checks on Page() below need.
    EXPECT_EQ(host->plugin.proc.m_initialize(host->frame, host->pageArea, &host->block), -3);
    HWND page = host->Page();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(GetParent(page), host->pageArea);
    EXPECT_EQ(GetDlgCtrlID(page), 7);
    // Initialise only creates the page, as a child of the page area. It stays hidden until the
    // first entry shows it.
    EXPECT_FALSE(IsWindowVisible(page));
    EXPECT_EQ(GetWindowLongW(page, GWL_STYLE) & (WS_CHILD | DS_CONTROL), WS_CHILD | DS_CONTROL);
    for (int state : {0, 3, -1})
        EXPECT_EQ(host->plugin.proc.m_changeMenuState(state), -1) << state;

    EXPECT_EQ(host->Enter(), 1);
    // Entered again without a leave in between: this is allowed and answers 1 like the first
    // entry.
    EXPECT_EQ(host->Enter(), 1);
    // One read for each of the three settings. Had the second entry read them again, the count
    // would be 6.
    EXPECT_EQ(Count("GetSettingValue"), 3); // read once, on the first entry
    auto contexts = host->Messages(UWM_SET_VIEW_CONTEXT);
    ASSERT_EQ(contexts.size(), 2u); // refreshed on both
    EXPECT_EQ(contexts[0].wParam, 19u);
    EXPECT_TRUE(IsWindowVisible(page));
    RECT area{}, mine{};
    GetClientRect(host->pageArea, &area);
    // The page has been fitted to the client area of its parent, so both sizes must agree.
    GetClientRect(page, &mine);
    EXPECT_EQ(mine.right, area.right);
    EXPECT_EQ(mine.bottom, area.bottom);
    // back() takes the last message sent, which is the state the host's Apply button is left in:
    // shown and enabled.
    EXPECT_EQ(host->Messages(UWM_APPLY_SHOW).back().wParam, 1u);
    EXPECT_EQ(host->Messages(UWM_APPLY_ENABLE).back().wParam, 1u);
    EXPECT_TRUE(robot::messageBoxes().empty());
}

TEST_F(ButtonsheetPage, ListsShowTheOptionTablesAndTheStoredValues) {
    LoadAndEnter();
    EXPECT_EQ(robot::items(host->Control(IDC_FEED_LIST)), (std::vector<std::u16string>{u"Enable", u"Disable"}));
    EXPECT_EQ(robot::items(host->Control(IDC_CUT_LIST)), (std::vector<std::u16string>{u"Enable", u"Disable"}));
    // The rows do not follow the numeric values: the stored 2 belongs to row 0 here, and in the
    // two lists above 1 is row 0 and 0 is row 1. A row index must therefore never be taken for a
    // setting value.
    EXPECT_EQ(robot::items(host->Control(IDC_CLEANING_LIST)),
              (std::vector<std::u16string>{u"Enable (Also Enabled During Printing)", u"Enable (Disabled During Printing)",
                                           u"Disable"}));
    EXPECT_EQ(robot::selection(host->Control(IDC_FEED_LIST)), 0);     // 1: Enable
    EXPECT_EQ(robot::selection(host->Control(IDC_CUT_LIST)), 1);      // 0: Disable
    EXPECT_EQ(robot::selection(host->Control(IDC_CLEANING_LIST)), 0); // 2
    EXPECT_EQ(robot::text(host->Control(IDC_PANEL_GROUP)), u"Panel Button Settings");
    EXPECT_EQ(robot::text(host->Control(IDC_FEED_LABEL)), u"Enable/Disable the Feed Button:");
    // The help button exists on the page but is neither shown nor enabled, so tests that need it
    // must show it themselves or send its command directly.
    EXPECT_FALSE(robot::visible(host->Control(IDC_HELP_BUTTON)));
    EXPECT_FALSE(robot::enabled(host->Control(IDC_HELP_BUTTON)));
}

TEST_F(ButtonsheetPage, LeavingAChangedPageAsksAndTheAnswerDecides) {
    LoadAndEnter();
    HWND page = host->Page();
    EXPECT_EQ(host->Leave(), 0); // unchanged: no question
    EXPECT_TRUE(robot::messageBoxes().empty());
    EXPECT_FALSE(IsWindowVisible(page));

    ASSERT_EQ(host->Enter(), 1);
    ASSERT_TRUE(robot::select(host->Control(IDC_FEED_LIST), 1)); // Disable
    // The answer has to be queued before Leave, because the box is opened and closed inside that
    // call.
    robot::answerNextMessageBox(IDCANCEL);
    // Cancel makes Leave answer -5 and keeps the page open with the changed selection. That is why
    // the next Leave asks again although nothing new was selected.
    EXPECT_EQ(host->Leave(), -5);
    EXPECT_TRUE(IsWindowVisible(page));
    auto boxes = robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Do you want to save the modified settings to the printer?");
    // With Yes, No and Cancel, the third button is the default, so pressing Enter without reading
    // keeps the user on the page and loses nothing.
    EXPECT_EQ(boxes[0].type & (MB_TYPEMASK | MB_ICONMASK | MB_DEFMASK), UINT(MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON3));
    EXPECT_TRUE(Updates().empty());

    robot::answerNextMessageBox(IDNO);
    EXPECT_EQ(host->Leave(), 0);
    EXPECT_FALSE(IsWindowVisible(page));
    EXPECT_TRUE(Updates().empty());

    // The next entry shows the stored values again; Yes applies.
    ASSERT_EQ(host->Enter(), 1);
    // The No above discarded the choice of row 1, so the list is back on row 0 for the stored 1.
    EXPECT_EQ(robot::selection(host->Control(IDC_FEED_LIST)), 0);
    ASSERT_TRUE(robot::select(host->Control(IDC_FEED_LIST), 1));
    robot::clearMessageBoxes();
    robot::answerNextMessageBox(IDYES);
    EXPECT_EQ(host->Leave(), 0);
    // The list is cleared first and then filled with all three settings, not just the changed one:
    // 520 goes from 1 to 0, while 521 and 522 are sent with their stored 0 and 2.
    EXPECT_EQ(Updates(), (std::vector<std::string>{"ClearUpdateList", "SetUpdateList 520 0", "SetUpdateList 521 0",
                                                   "SetUpdateList 522 2"}));
    EXPECT_EQ(Count("UpdateCalibrix"), 1);
    EXPECT_EQ(BoxTexts().back(), u"Configuration completed successfully.");
}

TEST_F(ButtonsheetPage, QuietModeAppliesWithoutABoxAndSaveToFileAsksOfTheFile) {
    host->SetQuiet(true);
    LoadAndEnter();
    // Row 0 is Enable, so the stored 0 of the cut button becomes 1. Quiet mode takes the leave
    // question as Yes, and the new value shows up as "SetUpdateList 521 1".
    ASSERT_TRUE(robot::select(host->Control(IDC_CUT_LIST), 0));
    EXPECT_EQ(host->Leave(), 0);
    EXPECT_EQ(Count("SetUpdateList 521 1"), 1);
    EXPECT_TRUE(robot::messageBoxes().empty());
    // The first host is destroyed before the second is created, so that the two never share the
    // machine.
    host.reset();

    host = std::make_unique<HostHarness>();
    host->BindRecordingManager();
    host->SetSaveToFile(u"C:\\Users\\Public\\panel.ini");
    LoadAndEnter();
    // No printer values: the defaults, already in the backup set.
    EXPECT_EQ(Count("UpdateBackupValue"), 3);
    EXPECT_EQ(host->Recording().calls.size() >= 6, true);
    std::vector<std::string> backups;
    for (const auto& c : host->Recording().calls)
        if (c.rfind("UpdateBackupValue", 0) == 0)
            backups.push_back(c);
    // The defaults are 1, 1 and 2, which are row 0 in each of the lists checked below.
    EXPECT_EQ(backups, (std::vector<std::string>{"UpdateBackupValue 520 1", "UpdateBackupValue 521 1",
                                                 "UpdateBackupValue 522 2"}));
    EXPECT_EQ(robot::selection(host->Control(IDC_FEED_LIST)), 0);
    EXPECT_EQ(robot::selection(host->Control(IDC_CUT_LIST)), 0);
    EXPECT_EQ(robot::selection(host->Control(IDC_CLEANING_LIST)), 0);
    ASSERT_TRUE(robot::select(host->Control(IDC_FEED_LIST), 1));
    robot::answerNextMessageBox(IDNO);
    EXPECT_EQ(host->Leave(), 0);
    EXPECT_EQ(BoxTexts().back(), u"Do you want to save the modified settings to the file?");

    // The apply of save-to-file mode writes the backup through the host.
    ASSERT_EQ(host->Enter(), 1);
    // Emptied so that the comparison below sees only what the apply itself calls, without the
    // backup values written on entry.
    host->Recording().calls.clear();
    EXPECT_EQ(host->Apply(), 0);
    // 520 is 1 although Disable was selected earlier: the No dropped that choice and the new entry
    // went back to the default. The values go into the backup set before the file is written from
    // it.
    EXPECT_EQ(host->Recording().calls,
              (std::vector<std::string>{"UpdateBackupValue 520 1", "UpdateBackupValue 521 1", "UpdateBackupValue 522 2",
                                        "Backup C:\\Users\\Public\\panel.ini 0"}));
    ASSERT_EQ(host->Messages(UWM_BACKUP_FLOW).size(), 1u);
    EXPECT_EQ(host->Messages(UWM_BACKUP_FLOW)[0].wParam, 0u);
}

TEST_F(ButtonsheetPage, UnsupportedValueIsBlankWarnedOnceAndSkippedByTheApply) {
    // The feed list knows only 1 and 0, so 3 matches no row and the selection stays at -1.
    host->Recording().values[520] = 3;
    LoadAndEnter();
    EXPECT_EQ(robot::selection(host->Control(IDC_FEED_LIST)), -1);
    auto texts = BoxTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind(u"The printer to be set contains settings that cannot be displayed", 0), 0u);
    ASSERT_EQ(host->Enter(), 1);
    EXPECT_EQ(BoxTexts().size(), 1u); // once
    // 1 means that the apply went through but left something out. Item 520 is missing from the
    // list sent below, so the printer's unknown value is not overwritten.
    EXPECT_EQ(host->Apply(), 1);
    EXPECT_EQ(Updates(), (std::vector<std::string>{"ClearUpdateList", "SetUpdateList 521 0", "SetUpdateList 522 2"}));
    EXPECT_EQ(BoxTexts().back().rfind(u"Configuration completed successfully. \nSome items could not be set", 0), 0u);
}

TEST_F(ButtonsheetPage, ResultMessagesByCode) {
    // The code is what the recording table returns for the update. Apply must pass it on
    // unchanged, and the box must begin with the given text and carry the given icon.
    struct Case {
        int32_t code;
        const char16_t* start;
        UINT icon;
    };
    const Case cases[] = {
        {1, u"Configuration completed successfully. \nSome items", MB_ICONINFORMATION},
        {-5, u"An unexpected error occurred. (Error code: -5)", MB_ICONERROR},
        {-7, u"An unexpected error occurred. (Error code: -7)", MB_ICONERROR},
        {-24, u"Unable to communicate with the specified printer. (Error code: -24)", MB_ICONEXCLAMATION},
        {-45, u"Printer error. (Error code: -45)", MB_ICONEXCLAMATION},
        {-82, u"Unable to communicate with the specified printer. (Error code: -82)", MB_ICONEXCLAMATION},
    };
    LoadAndEnter();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Boxes accumulate across applies, so they are cleared for each code; otherwise the check
        // for exactly one box would fail from the second case on.
        robot::clearMessageBoxes();
        host->Recording().updateResult = c.code;
        EXPECT_EQ(host->Apply(), c.code);
        auto boxes = robot::messageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(Lines(boxes[0].text).rfind(c.start, 0), 0u) << vkr::toUtf8(boxes[0].text);
        EXPECT_EQ(boxes[0].type & MB_ICONMASK, c.icon);
        EXPECT_EQ(boxes[0].caption, u"VK-R2210 Calibrix");
    }
    // 0 shows the page's own success text; -81 with No shows nothing and sends nothing.
    host->Recording().updateResult = 0;
    robot::clearMessageBoxes();
    EXPECT_EQ(host->Apply(), 0);
    EXPECT_EQ(BoxTexts(), (std::vector<std::u16string>{u"Configuration completed successfully."}));
    // This answer makes the apply ask about a different printer before it sends anything. It stays
    // set until the end of the test, so the quiet apply below meets it too.
    host->operation5Answer = -81;
    host->Recording().calls.clear();
    robot::clearMessageBoxes();
    robot::answerNextMessageBox(IDNO);
    EXPECT_EQ(host->Apply(), -81);
    auto boxes = robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind(u"The connected printer may differ", 0), 0u);
    // The default button is the second one, No, so sending to a printer that may be the wrong one
    // needs a deliberate Yes.
    EXPECT_EQ(boxes[0].type & (MB_TYPEMASK | MB_DEFMASK), UINT(MB_YESNO | MB_DEFBUTTON2));
    EXPECT_EQ(Count("UpdateCalibrix"), 0);
    // Quiet: no box at all, and the -81 question is taken as Yes.
    host->SetQuiet(true);
    robot::clearMessageBoxes();
    // A result of -45 instead of -81 proves that the apply got past the question and reached the
    // update. The count below is 1 because the calls were cleared earlier and the No sent none.
    host->Recording().updateResult = -45;
    EXPECT_EQ(host->Apply(), -45);
    EXPECT_EQ(Count("UpdateCalibrix"), 1);
    EXPECT_TRUE(robot::messageBoxes().empty());
}

TEST_F(ButtonsheetWithoutLanguages, EnglishFallbackTellsOncePerViewAndSwitchesTheSharedLanguage) {
    vkr::views::testing::LangFolder folder(machine);
    // Opened in binary mode so that the copy keeps the file's bytes, its CR LF line breaks
    // included.
    std::ifstream english(std::string(VKR_UTILITY_LANG_DIR) + "/0409.DAT", std::ios::binary);
    std::stringstream bytes;
    bytes << english.rdbuf();
    folder.Write(u"0409.DAT", bytes.str());
    // The host asks for 0x0411 while the folder holds only 0409.DAT, which forces the fallback.
    host->SetLanguage(vkr::views::testing::kUtilityLangFolder, 0x0411);
    LoadAndEnter();
    EXPECT_EQ(BoxTexts(), (std::vector<std::u16string>{u"Could not find the required files.\nDisplaying the screen in English."}));
    // 1033 is 0x0409 in decimal. The block belongs to the host, so the change of language reaches
    // beyond this page.
    EXPECT_EQ(host->block.LanguageId, 1033);
    EXPECT_EQ(std::u16string(host->block.LanguageCode), u"0409");
    EXPECT_EQ(robot::text(host->Control(IDC_FEED_LABEL)), u"Enable/Disable the Feed Button:");
}

TEST_F(ButtonsheetWithoutLanguages, NoLanguageFileClosesTheHost) {
    host->SetLanguage(vkr::views::testing::kUtilityLangFolder, 0x0411);
    LoadAndEnter();
    EXPECT_EQ(BoxTexts(), (std::vector<std::u16string>{u"Could not find the required files.\nClosing application."}));
    // The host's message queue has to run before the close request is counted.
    host->Pump();
    EXPECT_EQ(host->Messages(WM_CLOSE).size(), 1u);
}

TEST_F(ButtonsheetPage, JapaneseTextsComeFromTheLanguageFile) {
    host->SetLanguage(vkr::views::testing::kUtilityLangFolder, 0x0411);
    LoadAndEnter();
    EXPECT_TRUE(robot::messageBoxes().empty());
    CLangResMgr japanese;
    // A second manager reads the expected text from the same folder, so the test needs no Japanese
    // text of its own.
    ASSERT_EQ(japanese.SetLanguage(host->block.LanguageFolder, 0x0411), 2);
    ASSERT_EQ(japanese.LoadCommonSections(), 0);
    CString feed;
    japanese.GetString(u"STR_820_00", feed);
    ASSERT_FALSE(feed.IsEmpty());
    // Guards the comparison that follows: if the file held the English wording, a page that had
    // fallen back to English would pass as well.
    EXPECT_NE(feed.str(), u"Enable/Disable the Feed Button:");
    EXPECT_EQ(robot::text(host->Control(IDC_FEED_LABEL)), feed.str());
}

// Collects every key the page uses together with its built-in English text, then checks each
// against the key list and the English language file. A text added to one place but not to the
// others fails here.
TEST(ButtonsheetTexts, EveryKeyIsListedAndTheEnglishDefaultsAreTheEnglishFile) {
    std::ifstream keyFile(VKR_LANG_KEYS);
    std::vector<std::string> keys;
    // Trailing CRs and blanks are cut, so "STR_820_00\r" gives "STR_820_00". On an empty line
    // find_last_not_of returns npos, and npos + 1 wraps to 0, which gives an empty key.
    for (std::string line; std::getline(keyFile, line);)
        keys.push_back(line.substr(0, line.find_last_not_of("\r ") + 1));
    vkr::testing::Machine machine;
    vkr::views::testing::InstallPlugin(machine, BUTTONSHEET_PLUGIN);
    CLangResMgr english;
    ASSERT_EQ(english.SetLanguage(vkr::views::testing::kUtilityLangFolder, 0x0409), 2);
    ASSERT_EQ(english.LoadSection(u"Buttonsheet_DLL"), 0);
    ASSERT_EQ(english.LoadCommonSections(), 0);
    // Each row is a key and its English text. A null text means that only the presence of the key
    // in the key list is checked.
    std::vector<std::pair<LPCWSTR, LPCWSTR>> rows;
    for (const auto& t : kButtonsheetTexts)
        rows.emplace_back(t.key, t.english);
    // In this braced list the two arrays decay to pointers and lose their length, so the 2 is
    // written out. A third option in either table would go unchecked until that number is raised.
    for (const auto* table : {FeedButtonOptions, CutButtonOptions})
        for (size_t i = 0; i < 2; ++i)
            rows.emplace_back(table[i].key, table[i].english);
    for (const auto& o : CleaningButtonOptions)
        rows.emplace_back(o.key, o.english);
    rows.emplace_back(u"MSG_300_00", nullptr);
    rows.emplace_back(u"MSG_020_00", u"Do you want to save the modified settings to the printer?");
    rows.emplace_back(u"MSG_020_01", u"Do you want to save the modified settings to the file?");
    rows.emplace_back(u"STR_001_00", u"%s Calibrix");
    for (const auto& [key, text] : rows) {
        const std::string k = vkr::toUtf8(std::u16string(key));
        SCOPED_TRACE(k);
        EXPECT_NE(std::find(keys.begin(), keys.end(), k), keys.end());
        CString found;
        english.GetString(key, found);
        if (text)
            EXPECT_EQ(found.str(), std::u16string(text));
    }
}

TEST_F(ButtonsheetPage, PageAndLabelsPaintThePageColourAndATransparentLabelShowsThePage) {
    LoadAndEnter();
    host->Pump();
    auto* view = static_cast<CButtonsheetView*>(host->plugin.proc.m_getActiveView());
    ASSERT_NE(view, nullptr);
    HWND page = host->Page();
    HWND label = host->Control(IDC_CUT_LABEL);
    RECT at{};
    GetWindowRect(label, &at);
    // A RECT is laid out as two POINTs, so one call turns both corners from screen into page
    // coordinates, which are the ones the page's picture uses.
    MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&at), 2);
    // The label's right end holds no text.
    const POINT blank{at.right - 3, (at.top + at.bottom) / 2};
    auto image = robot::picture(page);
    // Makes sure the probed column lies inside the picture before it is read.
    ASSERT_GT(image.width, blank.x);
    EXPECT_EQ(image.at(2, 2), 0xF0F0F0u);
    EXPECT_EQ(image.at(blank.x, blank.y), 0xF0F0F0u);

    // The label answers its own colour request with its brush; a colour set later keeps that brush.
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_EQ(robot::controlColor(label, dc), (HBRUSH)view->m_cutLabel.m_brush.m_hObject);
    HGDIOBJ first = view->m_cutLabel.m_brush.m_hObject;
    // The brush is made once and kept, so a new colour alone changes nothing while a brush exists.
    view->m_cutLabel.SetBackColor(RGB(0x20, 0x20, 0x20));
    EXPECT_EQ(view->m_cutLabel.m_brush.m_hObject, first);

    // A label with a brush of its own colour paints it; made transparent it shows the page behind.
    view->m_cutLabel.m_brush.DeleteObject();
    // With the old brush deleted, the next colour request creates one in the new colour. Without
    // that deletion the label would go on painting 0xF0F0F0.
    view->m_cutLabel.SetBackColor(RGB(0x20, 0x20, 0x20));
    EXPECT_EQ(robot::picture(page).at(blank.x, blank.y), 0x202020u);
    view->m_cutLabel.SetTransparent(1);
    // The null brush paints nothing, so the same pixel that was 0x202020 shows the page colour
    // again.
    EXPECT_EQ(robot::controlColor(label, dc), (HBRUSH)GetStockObject(NULL_BRUSH));
    EXPECT_EQ(robot::picture(page).at(blank.x, blank.y), 0xF0F0F0u);
    // A push button keeps the system look: no brush for it.
    DeleteDC(dc);
}

TEST_F(ButtonsheetPage, ComboSelectsByItemDataAndTheOwnerColouredButtonColoursOnlyStaticKinds) {
    LoadAndEnter();
    auto* view = static_cast<CButtonsheetView*>(host->plugin.proc.m_getActiveView());
    CCXComboBox& list = view->m_cleaningList;
    list.SetItemData(2, 1); // two items carry 1 now
    // The search runs from the top, so row 1 wins over row 2. The result is the row index, not the
    // item data; here both happen to be 1.
    EXPECT_EQ(list.SelectByItemData(1), 1);
    EXPECT_EQ(list.GetCurSel(), 1);
    // No item carries 9: the answer is -1, and the list is not cleared as a plain selection of -1
    // would do.
    EXPECT_EQ(list.SelectByItemData(9), -1);
    EXPECT_EQ(list.GetCurSel(), 1); // kept

    // The button is never attached to a window; its colour handler is called directly, first
    // without a device context.
    CCXButton button;
    EXPECT_EQ(button.OnCtlColor(nullptr, CTLCOLOR_STATIC), nullptr);
    EXPECT_NE(button.m_brush.m_hObject, nullptr); // made on the first request all the same
    HDC dc = CreateCompatibleDC(nullptr);
    CDC* cdc = CDC::FromHandle(dc);
    // For a push button the handler answers null, which leaves the colours to the system. Only the
    // static kind gets the brush and transparent text drawing.
    EXPECT_EQ(button.OnCtlColor(cdc, CTLCOLOR_BTN), nullptr);
    EXPECT_EQ(button.OnCtlColor(cdc, CTLCOLOR_STATIC), (HBRUSH)button.m_brush.m_hObject);
    EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
    // FromHandle only wraps the handle, so the device context still belongs to the test and is
    // deleted here.
    DeleteDC(dc);
}

// The plugin is bound but no page has been created, so there is nothing to finalise.
TEST_F(ButtonsheetPage, FinalizeBeforeInitialiseAnswersMinusTwo) {
    ASSERT_EQ(host->plugin.proc.Bind(kPlugin.c_str()), 0);
    EXPECT_EQ(host->plugin.proc.m_finalize(), -2);
    // The host unloads it then; one that stays loaded starts again with a fresh controller.
    EXPECT_EQ(host->plugin.proc.m_initialize(host->frame, host->pageArea, &host->block), 0);
}

TEST_F(ButtonsheetPage, PanelPicturesAreBlendedOntoThePage) {
    LoadAndEnter();
    HWND page = host->Page();
    HWND picture = host->Control(IDC_FEED_PICTURE);
    ASSERT_NE(SendMessageW(picture, STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
    InvalidateRect(picture, nullptr, TRUE); // as showing the page does
    auto own = robot::surface(picture);
    // The width is checked first because pixels of the surface are read next.
    ASSERT_GT(own.width, 8);
    EXPECT_NE(own.at(own.width / 2, own.height / 2), 0xF0F0F0u);
    EXPECT_EQ(own.at(0, 0), 0xF0F0F0u); // the clear corner shows the page colour
    // The window's picture takes the control's own painting.
    RECT at{};
    GetWindowRect(picture, &at);
    // Moves the control's rectangle into page coordinates, so that the centre of the picture can
    // be looked up in the page's picture as its left and top plus half its size.
    MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&at), 2);
    EXPECT_EQ(robot::picture(page).at(at.left + own.width / 2, at.top + own.height / 2), own.at(own.width / 2, own.height / 2));
    // The page paints its own background.
    InvalidateRect(page, nullptr, TRUE);
    auto background = robot::surface(page);
    ASSERT_GT(background.width, 0);
    EXPECT_EQ(background.at(2, 2), 0xF0F0F0u);
    // The help button paints only its normal bitmap, at its own size: the blue of the help mark.
    HWND help = host->Control(IDC_HELP_BUTTON);
    // The page keeps this button hidden, so it is shown before its painting is read.
    ShowWindow(help, SW_SHOW);
    InvalidateRect(help, nullptr, TRUE);
    auto mark = robot::surface(help);
    ASSERT_GT(mark.width, 8);
    EXPECT_EQ(mark.at(3, 8), 0x2060C0u) << std::hex << mark.at(3, 8);
    // The bitmap the template named goes with its control.
    auto bitmap = (HGDIOBJ)SendMessageW(picture, STM_GETIMAGE, IMAGE_BITMAP, 0);
    BITMAP info{};
    // The handle is shown to be valid while the control lives; otherwise the failing query after
    // the finalise would prove nothing.
    ASSERT_NE(GetObjectW(bitmap, sizeof info, &info), 0);
    EXPECT_EQ(info.bmWidth, 32);
    // 32 bits per pixel leave room for an alpha channel, which the blending onto the page colour
    // needs.
    EXPECT_EQ(info.bmBitsPixel, 32);
    EXPECT_EQ(host->plugin.proc.m_finalize(), 0);
    EXPECT_FALSE(IsWindow(picture));
    // GetObjectW answers 0 for a handle that no longer exists, so the bitmap was deleted along
    // with the page.
    EXPECT_EQ(GetObjectW(bitmap, sizeof info, &info), 0);
    host->plugin.proc.Unbind();
}

TEST_F(ButtonsheetPage, APageSmallerThanTheAreaInOneDirectionIsStretchedOverIt) {
    LoadAndEnter();
    HWND page = host->Page();
    RECT area{};
    GetClientRect(host->pageArea, &area);
    // As wide as the area but 50 pixels lower. Being short in one direction is enough for the page
    // to stretch itself back to the full area.
    MoveWindow(page, 0, 0, area.right, area.bottom - 50, TRUE);
    RECT mine{};
    GetClientRect(page, &mine);
    EXPECT_EQ(mine.right, area.right);
    EXPECT_EQ(mine.bottom, area.bottom);
    // Larger than the area: it keeps its size at the area's corner.
    MoveWindow(page, 30, 40, area.right + 100, area.bottom + 100, TRUE);
    RECT placed{};
    GetWindowRect(page, &placed);
    MapWindowPoints(nullptr, host->pageArea, reinterpret_cast<POINT*>(&placed), 2);
    // The move asked for 30, 40, but the page puts itself at 0, 0 and keeps the extra 100 pixels
    // of width.
    EXPECT_EQ(placed.left, 0);
    EXPECT_EQ(placed.top, 0);
    EXPECT_EQ(placed.right - placed.left, area.right + 100);
}

TEST_F(ButtonsheetPage, TheHelpButtonAsksTheHostForItsHelp) {
    LoadAndEnter();
    HWND help = host->Control(IDC_HELP_BUTTON);
    // The command goes straight to the page, because the button is hidden and disabled and could
    // not be clicked.
    SendMessageW(host->Page(), WM_COMMAND, MAKEWPARAM(IDC_HELP_BUTTON, BN_CLICKED), (LPARAM)help);
    EXPECT_EQ(host->Messages(UWM_APPLY_VIEW_CONTEXT).size(), 1u);
    // 19 is the same context number that entering the page sends.
    EXPECT_EQ(host->Messages(UWM_SET_VIEW_CONTEXT).back().wParam, 19u);
}
