// The version dialog: the rules of the bidirectional library's line as a table, and the dialog opened
// from the status window's system menu with the library files an installation leaves.
#include "detail_fixture.h"
#include "version_dlg.h"

using namespace detailtest;

namespace {

TEST(BdApiVersionLineTest, FollowsTheSettingTheFileAndTheAgent) {
    const struct {
        int setting;
        const char16_t* file;
        DWORD agentType;
        const char16_t* network;
        const char16_t* version;
        bool shown;
        const char16_t* text;
    } cases[] = {
        {0, u"", 0, u"", u"1.0", true, u"1.0"},                        // the generic library
        {0, u"", 0, u"", u"", true, u""},                              // shown even without a version
        {3, u"", 0, u"", u"1.0", false, u""},                          // the third generation has none
        {0, u"bdapi3.dll", 0, u"", u"1.0", false, u""},                // file names without case
        {0, u"BDAPI4.DLL", 0, u"", u"1.0", true, u"4.0"},              // its own version
        {0, u"BDAPI4.DLL", 0, u"Net", u"1.0", true, u"4.0 / 1.0"},     // with the network name both
        {7, u"", 1, u"", u"1.0", false, u""},                          // an agent without network name
        {4, u"", 1, u"Net", u"", false, u""},                          // ... or without any version
        {4, u"", 1, u"Net", u"1.0", true, u"4.0 / 1.0"},
        {2, u"", 0, u"", u"1.0", true, u"2.0"},
        {0, u"BDAPI2.DLL", 0, u"Net", u"1.0", true, u"2.0 / 1.0"},
        {1, u"BDAPI4.DLL", 0, u"", u"1.0", true, u"1.0"},              // the setting wins over the file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(vkr::toUtf8(c.file) + " " + std::to_string(c.setting));
        CRefString text;
        EXPECT_EQ(bool(BdApiVersionLine({c.setting, c.file, c.agentType, c.network, c.version, u"4.0", u"2.0"}, text)),
                  c.shown);
        EXPECT_EQ(std::u16string(text.GetString()), c.text);
    }
    // Without a generation's own version the network name lets the generic one show.
    CRefString text;
    ASSERT_TRUE(BdApiVersionLine({4, u"", 0, u"Net", u"1.0", u"", u""}, text));
    EXPECT_EQ(std::u16string(text.GetString()), u"1.0");
    ASSERT_TRUE(BdApiVersionLine({4, u"", 0, u"", u"1.0", u"", u""}, text));
    EXPECT_EQ(std::u16string(text.GetString()), u"");
}

class VersionDialog : public DetailWindow {
protected:
    struct Seen {
        std::u16string driver, library;
        bool libraryShown = false, environmentShown = false;
    };
    // The dialog as the system menu opens it, read and closed with its OK button.
    Seen show(Running& w) {
        Seen seen;
        PostMessageW(w.window, WM_SYSCOMMAND, kVersionMenuItem, 0);
        HWND dialog = robot::waitForDialog(CVersionInfoDlg::kTemplate);
        if (!dialog) {
            ADD_FAILURE() << "no version dialog";
            return seen;
        }
        seen.driver = robot::text(robot::item(dialog, 289));
        seen.library = robot::text(robot::item(dialog, 292));
        seen.libraryShown = robot::visible(robot::item(dialog, 292)) && robot::visible(robot::item(dialog, 296));
        seen.environmentShown = robot::visible(robot::item(dialog, 294)) && robot::visible(robot::item(dialog, 295));
        EXPECT_EQ(robot::visible(robot::item(dialog, 294)), robot::visible(robot::item(dialog, 295)));
        EXPECT_TRUE(robot::click(robot::item(dialog, IDOK)));
        EXPECT_TRUE(robot::waitGone(dialog));
        return seen;
    }
    void libraryFile(const char16_t* file) {
        CRegistryKey key(HKEY_LOCAL_MACHINE, CRefString(u"Software\\Orvex\\WLN3\\Driver\\") + driver, TRUE, KEY_ALL_ACCESS);
        ASSERT_TRUE(key.IsOpen());
        key.SetString(u"BDAPI32", file);
    }
};

TEST_F(VersionDialog, ShowsTheVersionsAndTheEnvironmentLinesByTheLibraryFile) {
    Running& w = openQuiet(WLN_DLGTYPE_DETAIL);
    ASSERT_NE(w.window, nullptr);
    // No library file named: the generic library's version, no environment lines.
    Seen seen = show(w);
    EXPECT_EQ(seen.driver, u"Ver. 1.0.0.0");
    EXPECT_TRUE(seen.libraryShown);
    EXPECT_EQ(seen.library, u"Ver. 1.0.0.0");
    EXPECT_FALSE(seen.environmentShown);
    // The fourth generation that has its environment query.
    libraryFile(u"BDAPI4.DLL");
    seen = show(w);
    EXPECT_EQ(seen.library, u"Ver. 4.0.0.0");
    EXPECT_FALSE(seen.environmentShown);
    // A library under that name without the query: the environment lines show. (Named by its path: a
    // bare name would find the built fourth generation beside this test program first.)
    std::filesystem::copy_file(vkr::testing::outDir() / "BDAPI.so", m.path(u"C:\\Windows\\System32\\BDAPI4.dll"),
                               std::filesystem::copy_options::overwrite_existing);
    libraryFile(u"C:\\Windows\\System32\\BDAPI4.DLL");
    seen = show(w);
    EXPECT_TRUE(seen.environmentShown);
    EXPECT_TRUE(IsWindow(w.window));
}

} // namespace
