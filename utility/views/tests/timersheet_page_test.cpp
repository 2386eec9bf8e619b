// The timer page through the test host with a recording manager: the stored values shown, the input
// checks while typing, when Apply is offered, what is sent or saved, and the texts against the English file.
#include "adjustment_page_fixture.h"

#include "../timersheet/timersheet_view.h"

#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace robot = vkr::robot;

namespace {

class TimersheetPage : public vkr::views::testing::AdjustmentPage {
protected:
    TimersheetPage() : AdjustmentPage(TIMERSHEET_PLUGIN) {}

    // The cast is unchecked: it holds because the loaded plug-in creates a CTimersheetView. Tests
    // use it to read stored values the window does not show.
    CTimersheetView* View() const { return static_cast<CTimersheetView*>(host->plugin.proc.m_getActiveView()); }
    // The state last sent to the host counts, as the page sends it again after each change. At
    // least one message must have arrived, since back() needs a non-empty list.
    WPARAM ApplyEnabled() const { return host->Messages(UWM_APPLY_ENABLE).back().wParam; }
    std::u16string Text(int id) const { return robot::text(host->Control(id)); }
};

} // namespace

TEST_F(TimersheetPage, AStoredTimeShowsInTheEnabledEditsAndTwelveHoursIsSent) {
    // 3661 seconds is 1 hour, 1 minute and 1 second, which is why the loop below expects "1" in
    // all three edits.
    host->Recording().values = {{523, 3661}, {525, 7}};
    LoadAndEnter();
    EXPECT_EQ(host->Messages(UWM_SET_VIEW_CONTEXT).back().wParam, 20u);
    EXPECT_EQ(host->Messages(UWM_APPLY_SHOW).back().wParam, 1u);
    EXPECT_EQ(robot::items(host->Control(IDC_PAUSE_LIST)),
              (std::vector<std::u16string>{u"No Pause", u"Return to Default (0.5 sec)", u"Set the Time (1 sec - 12 hour)"}));
    EXPECT_EQ(robot::selection(host->Control(IDC_PAUSE_LIST)), 2);
    for (int id : {IDC_HOURS_EDIT, IDC_MINUTES_EDIT, IDC_SECONDS_EDIT}) {
        EXPECT_EQ(Text(id), u"1") << id;
        EXPECT_TRUE(robot::enabled(host->Control(id))) << id;
        EXPECT_TRUE(robot::enabled(host->Control(id + 1))) << id; // its up-down control
    }
    EXPECT_EQ(Text(IDC_STANDBY_EDIT), u"7");
    EXPECT_EQ(ApplyEnabled(), 1u);
    EXPECT_EQ(View()->IsModified(), 0);

    // The edits are checked one by one, so 12, 59 and 59 are all accepted here; the limit on their
    // sum shows in the Apply state alone.
    ASSERT_TRUE(robot::type(host->Control(IDC_HOURS_EDIT), u"12"));
    ASSERT_TRUE(robot::type(host->Control(IDC_MINUTES_EDIT), u"59"));
    ASSERT_TRUE(robot::type(host->Control(IDC_SECONDS_EDIT), u"59"));
    EXPECT_EQ(ApplyEnabled(), 0u); // 46799 seconds is past twelve hours
    // 12:00:00 is 43200 seconds, exactly the longest pause allowed, so Apply is offered again.
    ASSERT_TRUE(robot::type(host->Control(IDC_MINUTES_EDIT), u"0"));
    ASSERT_TRUE(robot::type(host->Control(IDC_SECONDS_EDIT), u"0"));
    ASSERT_TRUE(robot::type(host->Control(IDC_STANDBY_EDIT), u"15"));
    EXPECT_EQ(ApplyEnabled(), 1u);
    EXPECT_EQ(View()->IsModified(), 1);
    host->Recording().calls.clear();
    EXPECT_EQ(host->Apply(), 0);
    // The list is cleared before anything is added, and the pause goes in before the standby time.
    EXPECT_EQ(Changes(), (std::vector<std::string>{"ClearUpdateList", "SetUpdateList 523 43200",
                                                   "SetUpdateList 525 15", "UpdateCalibrix"}));
    EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"Configuration completed successfully. \nTo change the "
                                                      u"printer settings, turn the printer off and then back on."});
    // A successful apply makes the sent values the stored ones, so the page counts as unmodified
    // without reading the printer again.
    EXPECT_EQ(View()->m_storedPause, 43200);
    EXPECT_EQ(View()->IsModified(), 0);
}

// The steps build on each other: a refused text brings back what the same edit accepted last, so
// their order matters. The stored pause of 3661 selects the own time, which enables the time
// edits.
TEST_F(TimersheetPage, TheEditsKeepANumberTheyAcceptWhileTyping) {
    host->Recording().values = {{523, 3661}, {525, 7}};
    LoadAndEnter();
    struct Step {
        int edit;
        const char16_t* typed;
        const char16_t* shown;
    } steps[] = {
        {IDC_HOURS_EDIT, u"1", u"1"},      {IDC_HOURS_EDIT, u"13", u"1"},  // past 12: the last accepted text
        {IDC_MINUTES_EDIT, u"5", u"5"},    {IDC_MINUTES_EDIT, u"60", u"5"},
        {IDC_MINUTES_EDIT, u"05", u"5"},   // leading zero dropped
        {IDC_SECONDS_EDIT, u"9", u"9"},    {IDC_SECONDS_EDIT, u"00", u"9"}, // several zeros refused
        {IDC_SECONDS_EDIT, u"0", u"0"},    {IDC_SECONDS_EDIT, u"", u""},
        {IDC_STANDBY_EDIT, u"1", u"1"},    // kept so that 10 to 15 can be typed
        {IDC_STANDBY_EDIT, u"2", u"1"},    {IDC_STANDBY_EDIT, u"0", u"1"},
        {IDC_STANDBY_EDIT, u"16", u"1"},   {IDC_STANDBY_EDIT, u"12", u"12"},
        {IDC_STANDBY_EDIT, u"012", u"12"},
    };
    // Typing replaces the edit's text as a whole, and the shown text is read after the page's own
    // corrections have run.
    for (const Step& s : steps) {
        SCOPED_TRACE(vkr::toUtf8(std::u16string(s.typed)) + " in " + std::to_string(s.edit));
        ASSERT_TRUE(robot::type(host->Control(s.edit), s.typed));
        EXPECT_EQ(Text(s.edit), s.shown);
    }
    // "1" in the standby edit is kept but not a value Apply takes.
    ASSERT_TRUE(robot::type(host->Control(IDC_STANDBY_EDIT), u"1"));
    // Being kept while typing and being valid are separate rules: 1 lies below the shortest
    // standby of 3.
    EXPECT_EQ(ApplyEnabled(), 0u);
}

TEST_F(TimersheetPage, TheListDecidesTheEditsAndAnOwnTimeOfNothingIsNoValue) {
    // A stored pause of 0 is the "Return to Default" row, index 1. A stored standby of 0 is
    // outside 3 to 15 but is shown as 3.
    host->Recording().values = {{523, 0}, {525, 0}};
    LoadAndEnter();
    EXPECT_TRUE(robot::messageBoxes().empty()); // a stored standby of 0 is no warning
    EXPECT_EQ(robot::selection(host->Control(IDC_PAUSE_LIST)), 1);
    for (int id : {IDC_HOURS_EDIT, IDC_MINUTES_EDIT, IDC_SECONDS_EDIT}) {
        EXPECT_EQ(Text(id), u"");
        EXPECT_FALSE(robot::enabled(host->Control(id)));
    }
    EXPECT_EQ(Text(IDC_STANDBY_EDIT), u"3");
    EXPECT_EQ(View()->IsModified(), 1); // 3 shown for a stored 0

    // Choosing the own time with empty edits gives 0 seconds, which must not pass for the 0 of
    // "Return to Default".
    ASSERT_TRUE(robot::select(host->Control(IDC_PAUSE_LIST), 2));
    EXPECT_TRUE(robot::enabled(host->Control(IDC_SECONDS_EDIT)));
    EXPECT_EQ(ApplyEnabled(), 0u); // no time entered
    ASSERT_TRUE(robot::type(host->Control(IDC_SECONDS_EDIT), u"30"));
    EXPECT_EQ(ApplyEnabled(), 1u);
    ASSERT_TRUE(robot::select(host->Control(IDC_PAUSE_LIST), 0));
    EXPECT_FALSE(robot::enabled(host->Control(IDC_SECONDS_EDIT)));
    EXPECT_EQ(Text(IDC_SECONDS_EDIT), u"30"); // kept for a return to the own time
    host->Recording().calls.clear();
    host->SetQuiet(true);
    EXPECT_EQ(host->Apply(), 0);
    // 65535 is sent although 30 is still in the seconds edit, because the chosen row decides. The
    // standby goes out as the 3 shown, not the 0 stored.
    EXPECT_EQ(Changes(), (std::vector<std::string>{"ClearUpdateList", "SetUpdateList 523 65535",
                                                   "SetUpdateList 525 3", "UpdateCalibrix"}));
    EXPECT_TRUE(robot::messageBoxes().empty());
}

// 20 is past the longest standby of 15, so the page warns on opening and leaves the edit blank.
// The pause of 0xFFFF is valid and selects "No Pause".
TEST_F(TimersheetPage, AnUnsupportedStandbyIsWarnedBlankAndNeverSent) {
    host->Recording().values = {{523, 0xFFFF}, {525, 20}};
    LoadAndEnter();
    auto texts = BoxTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind(u"The printer to be set contains settings that cannot be displayed", 0), 0u);
    // The mask takes the icon out of the box type, so the buttons do not matter here.
    EXPECT_EQ(robot::messageBoxes()[0].type & MB_ICONMASK, (UINT)MB_ICONWARNING);
    EXPECT_EQ(Text(IDC_STANDBY_EDIT), u"");
    EXPECT_EQ(robot::selection(host->Control(IDC_PAUSE_LIST)), 0);
    EXPECT_EQ(ApplyEnabled(), 0u);
    // Another valid pause does not help: Apply needs both values to be valid.
    ASSERT_TRUE(robot::select(host->Control(IDC_PAUSE_LIST), 1));
    EXPECT_EQ(ApplyEnabled(), 0u);
    // An apply started another way sends the valid value only and reports the partial success.
    host->Recording().calls.clear();
    robot::clearMessageBoxes();
    // The answer 1 means applied with a value left out. The pause 0 is the row selected above, and
    // the blank standby adds no call.
    EXPECT_EQ(host->Apply(), 1);
    EXPECT_EQ(Changes(), (std::vector<std::string>{"ClearUpdateList", "SetUpdateList 523 0", "UpdateCalibrix"}));
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts()[0].rfind(u"Configuration completed successfully. \nSome items", 0), 0u);
}

// The recording manager answers -26 for ids it does not hold, so both settings count as not read.
// In save mode the page then fills in 65535 and 3 while it opens.
TEST_F(TimersheetPage, SaveToFileWithoutPrinterValuesHoldsTheDefaultsBeforeAnyApply) {
    host->SetSaveToFile(u"C:\\backup.dat");
    LoadAndEnter();
    EXPECT_EQ(Changes(), (std::vector<std::string>{"UpdateBackupValue 523 65535", "UpdateBackupValue 525 3"}));
    EXPECT_EQ(robot::selection(host->Control(IDC_PAUSE_LIST)), 0);
    EXPECT_EQ(Text(IDC_STANDBY_EDIT), u"3");
    EXPECT_EQ(ApplyEnabled(), 1u);
    host->Recording().calls.clear();
    ASSERT_TRUE(robot::type(host->Control(IDC_STANDBY_EDIT), u"9"));
    EXPECT_EQ(host->Apply(), 0);
    auto changes = Changes();
    // Saving writes both valid values, the unchanged pause included, and uses UpdateBackupValue
    // without touching the update list.
    EXPECT_EQ(changes, (std::vector<std::string>{"UpdateBackupValue 523 65535", "UpdateBackupValue 525 9"}));
    EXPECT_EQ(View()->m_storedStandby, 9);
}

// The page's texts come from two tables, the control and message texts and the rows of the pause
// list; both are needed for the complete set of keys.
TEST(TimersheetTexts, EveryKeyIsListedAndTheEnglishDefaultsAreTheEnglishFile) {
    std::vector<std::pair<LPCWSTR, LPCWSTR>> rows;
    for (const auto& t : kTimersheetTexts)
        rows.emplace_back(t.key, t.english);
    for (const auto& o : PauseTimeOptions)
        rows.emplace_back(o.key, o.english);
    vkr::views::testing::ExpectEnglishDefaults(TIMERSHEET_PLUGIN, u"Timersheet_DLL", rows);
}

// The exports are checked first, then the library is bound by its path without entering the page.
TEST_F(TimersheetPage, TheLibraryExportsWhatTheBinderBindsAndLoadsBesideTheOthers) {
    EXPECT_EQ(MissingExports(), std::vector<std::string>{});
    ASSERT_EQ(host->plugin.proc.Bind(path.c_str()), 0);
    PluginInfo info{};
    EXPECT_EQ(host->plugin.proc.m_getPluginInfo(&info), 0);
    EXPECT_EQ(info.id, 0x00010007u);
}
