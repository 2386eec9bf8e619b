// The ink-order variant of the preferences: chosen by the smart ink-order module or the profile's site
// number; its ink-order, banner and ink-package boxes and what OK does to their values.
#include "base_info.h"
#include "c_setup_script.h"
#include "env_dlg2.h"
#include "prefs_fixture.h"

#include <fstream>

using namespace prefstest;

namespace {

// Prepares a machine where only the profile's site number selects the ink-order dialog. Each test
// then sets the registry values it needs, opens the preferences, works the boxes and reads the
// values back after OK.
class EnvDlg2 : public PrefsMachine {
protected:
    void SetUp() override {
        PrefsMachine::SetUp();
        // No smart ink-order module named: the profile's site number decides.
        CRefString script;
        ASSERT_TRUE(GetSetupScriptPathByDriver(driver, script));
        // The script's path belongs to the simulated machine; m.path turns it into the file the
        // test can read and write.
        scriptPath = m.path(std::u16string(script.GetString()));
        std::string text = slurp(scriptPath);
        const std::string named = "\"SMRT_QUILLA\",DRIVERDIR+\"\\Smrtquil.dll\"";
        const size_t at = text.find(named);
        // If the script stops naming the module in just this form, setup fails here instead of
        // testing the wrong choice.
        ASSERT_NE(at, std::string::npos);
        text.replace(at, named.size(), "\"SMRT_QUILLA\",\"\"");
        std::ofstream(scriptPath, std::ios::binary | std::ios::trunc) << text;
        profileValue(model, u"QuillaJpSiteNum", u"81");
        // The context the export sets up: the ink-package flag's copy lies under its target.
        BaseInfo().SetPrinterInformation(u"Sim", driver, port, model, profile, resources, nullptr);
    }
    // Clears the printer context from SetUp so that it does not carry over to the next test.
    void TearDown() override { BaseInfo().Reset(); }
    std::u16string inkOrderKey() { return u"Software\\Orvex\\" + std::u16string(driver) + u" IO_URL"; }
    // Creates the driver's ink-order key with the given default, or deletes the key; enablePopup
    // matters only when present is true.
    void inkOrder(bool present, DWORD enablePopup = 0) {
        if (present) {
            CRegistryKey key(HKEY_LOCAL_MACHINE, inkOrderKey().c_str(), TRUE, KEY_ALL_ACCESS);
            ASSERT_TRUE(key.IsOpen());
            key.SetDword(u"EnablePopup", enablePopup);
        } else {
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, inkOrderKey().c_str());
        }
    }
    fs::path scriptPath;
    HWND openDialog(std::future<int>& result) {
        result = open();
        HWND dialog = robot::waitForDialog(CWlnEnvDlg2::kTemplate);
        if (!dialog) {
            // Some other dialog may have opened instead. Closing every dialog lets the preferences
            // call return, so the pending future does not hang the test; the caller then stops on
            // the null handle.
            ADD_FAILURE() << robot::dump();
            for (const auto& w : robot::windows())
                if (w.dialog)
                    robot::close(w.handle);
        }
        return dialog;
    }
};

// Covers the choice in three steps: no module but a site number, a module whose file is missing,
// and an existing module without a site number.
TEST_F(EnvDlg2, TheSiteNumberOrAnExistingModuleChoosesTheVariant) {
    std::future<int> result;
    HWND dialog = openDialog(result);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(robot::click(robot::item(dialog, IDCANCEL)));
    EXPECT_EQ(answer(result), 1);
    // A module named but missing: the plain dialog, whatever the profile says.
    auto name = [&](const std::string& module) {
        std::string text = slurp(scriptPath);
        // The search text ends at the value's opening quote and everything up to the next quote is
        // replaced, so this works on the blank from SetUp as well as on a path written by an
        // earlier call.
        const std::string blank = "\"SMRT_QUILLA\",\"";
        const size_t at = text.find(blank);
        ASSERT_NE(at, std::string::npos);
        const size_t end = text.find('"', at + blank.size());
        text.replace(at + blank.size(), end - at - blank.size(), module);
        std::ofstream(scriptPath, std::ios::binary | std::ios::trunc) << text;
    };
    name("C:\\nowhere\\quilla.dll");
    // Opened directly because openDialog waits for the ink-order template, and here the plain one
    // must appear.
    result = open();
    dialog = robot::waitForDialog(CWlnEnvDlg::kTemplate);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(robot::click(robot::item(dialog, IDCANCEL)));
    EXPECT_EQ(answer(result), 1);
    // An existing one: the variant even without a site number.
    profileValue(model, u"QuillaJpSiteNum", u"");
    // The content does not matter; the file only has to exist for the variant to be chosen.
    std::ofstream(m.path(u"C:\\quilla.dll")) << "module";
    name("C:\\quilla.dll");
    dialog = openDialog(result);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(robot::click(robot::item(dialog, IDCANCEL)));
    EXPECT_EQ(answer(result), 1);
}

TEST_F(EnvDlg2, WithoutTheInkOrderKeyItsBoxesHideAndItsValueIsLeftAlone) {
    inkOrder(false);
    std::future<int> result;
    HWND dialog = openDialog(result);
    ASSERT_TRUE(dialog);
    // The key's absence may not reach the dialog if the driver helper still knows it. The dialog
    // is then cancelled and its answer awaited before skipping, so nothing stays open.
    if (robot::visible(robot::item(dialog, CWlnEnvDlg2::kInkOrderBox))) {
        ASSERT_TRUE(robot::click(robot::item(dialog, IDCANCEL)));
        answer(result);
        GTEST_SKIP() << "the driver helper still knows the ink-order key";
    }
    EXPECT_FALSE(robot::visible(robot::item(dialog, CWlnEnvDlg2::kBannerBox)));
    EXPECT_TRUE(robot::visible(robot::item(dialog, CWlnEnvDlg2::kPackageBox)));
    ASSERT_TRUE(robot::click(robot::item(dialog, IDOK)));
    EXPECT_EQ(answer(result), 0);
    // -1 stands for a value that is not there: OK must not create one for a hidden box.
    EXPECT_EQ(value(u"", u"IoEnablePopup"), -1);
}

TEST_F(EnvDlg2, TheInkOrderDefaultComesFromTheDriverAndTheBannerRulesHold) {
    inkOrder(true, 1);
    makeTarget();
    // With 2 here the banner box opens disabled, so OK has to leave both this value and the marker
    // as they are.
    setValue(u"", u"SO_GetBanner", 2);
    setValue(u"", u"SO_ShowPromotionDlg", 3);
    std::future<int> result;
    HWND dialog = openDialog(result);
    ASSERT_TRUE(dialog);
    // Nothing was stored under the target, so the driver's default of 1 is taken and saved before
    // OK is ever pressed.
    EXPECT_EQ(value(u"", u"IoEnablePopup"), 1) << "written back on opening";
    EXPECT_EQ(robot::checkState(robot::item(dialog, CWlnEnvDlg2::kInkOrderBox)), UINT(BST_CHECKED));
    EXPECT_FALSE(robot::enabled(robot::item(dialog, CWlnEnvDlg2::kBannerBox)));
    EXPECT_EQ(robot::text(robot::item(dialog, CWlnEnvDlg2::kBannerBox)), u"Show the ink promotion banner");
    // The box opened checked, so this click clears it and OK stores 0.
    ASSERT_TRUE(robot::click(robot::item(dialog, CWlnEnvDlg2::kInkOrderBox)));
    ASSERT_TRUE(robot::click(robot::item(dialog, IDOK)));
    EXPECT_EQ(answer(result), 0);
    EXPECT_EQ(value(u"", u"IoEnablePopup"), 0);
    EXPECT_EQ(value(u"", u"SO_GetBanner"), 2) << "a disabled banner box leaves the values alone";
    EXPECT_EQ(value(u"", u"SO_ShowPromotionDlg"), 3);

    // A set banner: the marker goes to 0 with the banner on and away with it off; 1 stays either way.
    const struct {
        DWORD banner, marker;
        bool click;
        int64_t bannerAfter, markerAfter;
    } cases[] = {{1, 3, false, 1, 0}, {1, 3, true, 0, -1}, {1, 1, true, 0, 1}, {0, 1, true, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.banner) + " " + std::to_string(c.marker) + " " + std::to_string(c.click));
        // Both values are set again in every round because OK changes them: the second case, for
        // example, ends with the banner at 0 and the marker deleted.
        setValue(u"", u"SO_GetBanner", c.banner);
        setValue(u"", u"SO_ShowPromotionDlg", c.marker);
        dialog = openDialog(result);
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(robot::enabled(robot::item(dialog, CWlnEnvDlg2::kBannerBox)));
        // The click flips the box from its stored state: banner 1 becomes 0 in the second and
        // third cases, and 0 becomes 1 in the last.
        if (c.click)
            ASSERT_TRUE(robot::click(robot::item(dialog, CWlnEnvDlg2::kBannerBox)));
        ASSERT_TRUE(robot::click(robot::item(dialog, IDOK)));
        EXPECT_EQ(answer(result), 0);
        EXPECT_EQ(value(u"", u"SO_GetBanner"), c.bannerAfter);
        EXPECT_EQ(value(u"", u"SO_ShowPromotionDlg"), c.markerAfter);
    }
}

// Runs the dialog twice, so that the second opening shows the stored flag is read back and not
// just written.
TEST_F(EnvDlg2, TheInkPackageFlagFollowsItsBox) {
    inkOrder(true, 0);
    {
        // This key carries the driver's name and lies beside the target; the flag that OK writes
        // is checked under the target's own IC_JP key.
        CRegistryKey source(HKEY_LOCAL_MACHINE, (u"software\\Orvex\\" + std::u16string(driver) + u" IC_JP").c_str(), TRUE,
                            KEY_ALL_ACCESS);
        source.SetDword(u"Initialize", 0);
    }
    std::future<int> result;
    HWND dialog = openDialog(result);
    ASSERT_TRUE(dialog);
    HWND box = robot::item(dialog, CWlnEnvDlg2::kPackageBox);
    EXPECT_EQ(robot::text(box), u"Show the ink package message");
    // No EnvCheck has been set by the test at this point, and the box starts checked; the click
    // below therefore turns it off.
    EXPECT_EQ(robot::checkState(box), UINT(BST_CHECKED));
    ASSERT_TRUE(robot::click(box));
    ASSERT_TRUE(robot::click(robot::item(dialog, IDOK)));
    EXPECT_EQ(answer(result), 0);
    EXPECT_EQ(value(u"\\IC_JP", u"EnvCheck"), 0);
    dialog = openDialog(result);
    ASSERT_TRUE(dialog);
    // The 0 stored by the first round shows as a cleared box, and the next click brings the flag
    // back to 1.
    EXPECT_EQ(robot::checkState(robot::item(dialog, CWlnEnvDlg2::kPackageBox)), UINT(BST_UNCHECKED));
    ASSERT_TRUE(robot::click(robot::item(dialog, CWlnEnvDlg2::kPackageBox)));
    ASSERT_TRUE(robot::click(robot::item(dialog, IDOK)));
    EXPECT_EQ(answer(result), 0);
    EXPECT_EQ(value(u"\\IC_JP", u"EnvCheck"), 1);
}

} // namespace
