// The driver preferences dialog driven as a user does through the runner of the utility dialogs.
#include "utility_dialogs.h"

#include "entry/monitor_launch.h"
#include "pages/tests/ui_fixture.h"
#include "utility/tests/runner_dialog_fixture.h"
#include "vkr/robot.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

using vkr::robot::item;

namespace {

// Clicks through the driver preferences dialog and checks which choices reach the settings, the
// printer data and the page state. The callback of run() acts on the open dialog, and the outcome
// is checked after it closes. Several tests repeat a scenario with Cancel (6167) and OK (6166),
// putting the start values back before each round. The status monitor differs from the other
// choices, as its click writes printer data at once and Cancel has to reverse it. The last test
// opens the dialogs through the vkctl program instead.
constexpr int kPreferences = 6150;

class DriverPreferences : public RunnerDialogTest<kPreferences> {
protected:
    // The page state keeps only a pointer to the control object, which is a member of the fixture
    // and so outlives each run of the dialog.
    void SetUp() override {
        RunnerDialogTest::SetUp();
        state.currentSettings = &currentSettings;
    }
    // A read that fails without writing returns 99, a value that no test expects, so it cannot
    // pass for a real setting.
    DWORD printerDword(const char16_t* name) {
        DWORD value = 99, type = 0, needed = 0;
        GetPrinterDataW(printer, const_cast<LPWSTR>(name), &type, reinterpret_cast<BYTE*>(&value), 4,
                        &needed);
        return value;
    }
    // Brings the printer data and the page state into agreement before a dialog opens. The two are
    // inverse: value 0 is the monitor switched on and makes statusMonitorUsable 1, any other value
    // makes it 0.
    void monitor(DWORD value) {
        ASSERT_TRUE(SetStatusMonitorSetting(printer, settings, value));
        ASSERT_TRUE(SetStatusMonitorMode(printer, settings, value));
        state.statusMonitorUsable = value == 0 ? 1 : 0;
    }
    CDlgControl currentSettings{nullptr, 0};
};

} // namespace

TEST_F(DriverPreferences, CheckBoxesReachTheSettingsOnOkOnly) {
    struct Case {
        int control;
        // Each row pairs a check box with the settings flag that it must set.
        DWORD flag;
    } cases[] = {{6151, 0x10}, {6154, 0x20}, {6158, 0x10000}, {6179, 0x20000}, {6197, 0x200000}};
    for (const Case& c : cases) {
        for (const int button : {6167, 6166}) {
            // The flag is cleared before each round, so one click checks the box: Cancel must
            // leave 0 and OK must give 1.
            settings->SetFlag(c.flag, 0);
            const INT_PTR result = run([&](HWND d) {
                vkr::robot::click(item(d, c.control));
                vkr::robot::click(item(d, button));
            });
            EXPECT_EQ(result, button == 6166 ? IDOK : IDCANCEL) << c.control;
            EXPECT_EQ(settings->TestFlag(c.flag), button == 6166 ? 1 : 0) << c.control << " by " << button;
        }
    }
    // Units and folder: inch, the default folder, and what the page state holds after OK.
    settings->SetMetric(1);
    // Starts at 1 so that the 0 expected after OK can only come from choosing the default folder
    // in this run.
    state.utilityUpdate = 1;
    EXPECT_EQ(run([](HWND d) {
                  vkr::robot::click(item(d, 6178));
                  vkr::robot::click(item(d, 6174));
                  vkr::robot::click(item(d, 6166));
              }),
              IDOK);
    EXPECT_EQ(settings->IsMetric(), 0);
    EXPECT_EQ(state.utilityUpdate, 0);
}

// The folder group starts from the page state's folder; the default radio hides the list and the drives
// and shows the system's temporary folder, from which the select radio starts again.
TEST_F(DriverPreferences, TheFolderAndUnitsReachThePageStateAndSettingsOnOkOnly) {
    namespace fs = std::filesystem;
    // The subfolder gives the list an entry below the opened folder, next to the folders that lead
    // to it.
    fs::create_directories(machine.path(u"C:\\spool\\jobs"));
    WCHAR temp[260] = {}, longer[260] = {};
    GetTempPathW(260, temp);
    // The temporary path may be in short form, so it is expanded before the comparison; a result
    // of 0 means that the expansion failed.
    ASSERT_GT(GetLongPathNameW(temp, longer, 260), 0u);
    std::u16string fallback(longer);
    // A trailing backslash is dropped, so "C:\Temp\" becomes "C:\Temp". A drive root such as "C:\"
    // has just three characters and keeps its own.
    if (fallback.size() > 3 && fallback.back() == u'\\')
        fallback.pop_back();
    for (const int button : {6167, 6166}) {
        SCOPED_TRACE(button);
        settings->SetMetric(1);
        state.utilityUpdate = 1;
        // copy() adds no terminator, so clearing the whole buffer ends the new path and also
        // removes the one left by the round before.
        std::fill(std::begin(state.text), std::end(state.text), u'\0');
        std::u16string(u"C:\\spool").copy(state.text, 259);
        std::u16string opened, shownDefault, restarted;
        std::vector<std::u16string> listed;
        bool hiddenList = false, hiddenDrives = false, shownAgain = false;
        const INT_PTR result = run([&](HWND d) {
            // The folder and its list are read before any click, as the default radio replaces the
            // one and hides the other.
            opened = vkr::robot::text(item(d, 6162));
            listed = vkr::robot::items(item(d, 6163));
            vkr::robot::click(item(d, 6178));
            vkr::robot::click(item(d, 6174));
            hiddenList = !vkr::robot::visible(item(d, 6163));
            hiddenDrives = !vkr::robot::visible(item(d, 6164));
            shownDefault = vkr::robot::text(item(d, 6162));
            // Going back to the select radio must show both lists again but keep the temporary
            // folder, not return to the spool folder.
            vkr::robot::click(item(d, 6175));
            shownAgain = vkr::robot::visible(item(d, 6163)) && vkr::robot::visible(item(d, 6164));
            restarted = vkr::robot::text(item(d, 6162));
            vkr::robot::click(item(d, button));
        });
        EXPECT_EQ(opened, u"c:\\spool");
        // The list runs from the drive root through the opened folder to its subfolder.
        EXPECT_EQ(listed, (std::vector<std::u16string>{u"c:\\", u"spool", u"jobs"}));
        EXPECT_TRUE(hiddenList);
        EXPECT_TRUE(hiddenDrives);
        // Letter case is ignored, since the dialog may show a path in other case than the system
        // returns it, as with "c:" above.
        EXPECT_EQ(lstrcmpiW(shownDefault.c_str(), fallback.c_str()), 0) << vkr::toUtf8(shownDefault);
        EXPECT_TRUE(shownAgain);
        EXPECT_EQ(lstrcmpiW(restarted.c_str(), fallback.c_str()), 0) << "not from the folder chosen before";
        if (button == 6166) {
            EXPECT_EQ(result, IDOK);
            EXPECT_EQ(settings->IsMetric(), 0);
            // The select radio was the last one chosen, so the value stays 1 even though the
            // folder is now the temporary one.
            EXPECT_EQ(state.utilityUpdate, 1);
            EXPECT_EQ(lstrcmpiW(state.text, fallback.c_str()), 0) << vkr::toUtf8(state.text);
        } else {
            EXPECT_EQ(result, IDCANCEL);
            EXPECT_EQ(settings->IsMetric(), 1);
            EXPECT_EQ(state.utilityUpdate, 1);
            // An exact comparison: after Cancel even the capital drive letter must be as it was,
            // although the dialog showed a small one.
            EXPECT_EQ(std::u16string(state.text), u"C:\\spool");
        }
    }
}

// Checking the monitor again checks the progress meter again, unless the driver cannot offer it.
TEST_F(DriverPreferences, CheckingTheMonitorAgainBringsTheProgressMeterBack) {
    for (const bool unavailable : {false, true}) {
        SCOPED_TRACE(unavailable);
        monitor(0);
        settings->SetFlag(0x40, 1);
        DriverDevMode& d = *settings->GetDevMode();
        // The bit is set or cleared explicitly in each round, so the result does not depend on the
        // default or on the round before.
        d.pvFlags480 = unavailable ? d.pvFlags480 | 0x200 : d.pvFlags480 & ~0x200u;
        // Both start as the opposite of the expected value, so they pass only if the callback
        // stored them.
        bool checkedAgain = !unavailable, enabledAgain = !unavailable;
        EXPECT_EQ(run([&](HWND dlg) {
                      // The first click switches the monitor off and the second on again, so only
                      // the state of the progress meter is in question.
                      vkr::robot::click(item(dlg, 6153));
                      vkr::robot::click(item(dlg, 6153));
                      checkedAgain = IsDlgButtonChecked(dlg, 6152) == BST_CHECKED;
                      enabledAgain = vkr::robot::enabled(item(dlg, 6152));
                      vkr::robot::click(item(dlg, 6166));
                  }),
                  IDOK);
        EXPECT_EQ(checkedAgain, !unavailable);
        EXPECT_EQ(enabledAgain, !unavailable);
        // The flag was set before the dialog opened, so when the meter is unavailable OK has to
        // clear it, not merely leave it alone.
        EXPECT_EQ(settings->TestFlag(0x40), unavailable ? 0 : 1);
        EXPECT_EQ(printerDword(u"WLNSetting"), 0u);
        EXPECT_EQ(state.statusMonitorUsable, 1);
    }
}

TEST_F(DriverPreferences, TheMonitorChoiceRulesTheProgressMeterAndCancelPutsItBack) {
    monitor(0);
    settings->SetFlag(0x40, 1);
    bool progressChecked = true, progressEnabled = true;
    DWORD during = 99;
    const INT_PTR result = run([&](HWND d) {
        EXPECT_EQ(IsDlgButtonChecked(d, 6153), UINT(BST_CHECKED));
        vkr::robot::click(item(d, 6153));
        progressChecked = IsDlgButtonChecked(d, 6152) == BST_CHECKED;
        progressEnabled = vkr::robot::enabled(item(d, 6152));
        // Read while the dialog is still open, to catch the value that Cancel later puts back.
        during = printerDword(u"WLNSetting");
        // Escape: as Cancel.
        SendMessageW(d, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_FALSE(progressChecked);
    EXPECT_FALSE(progressEnabled);
    EXPECT_EQ(during, 1u) << "the click writes the printer data at once";
    // Setting and mode are separate values of the printer data, and both must be 0 again as
    // monitor(0) left them.
    EXPECT_EQ(printerDword(u"WLNSetting"), 0u);
    EXPECT_EQ(printerDword(u"WLNMode"), 0u);
    EXPECT_EQ(state.statusMonitorUsable, 1);
}

TEST_F(DriverPreferences, OkWithTheMonitorOffPrintsOneSidedUnlessTheUnitNeedsNone) {
    // One round without either feature bit and one with each alone, which shows that either bit is
    // enough to keep two-sided printing.
    for (const DWORD feature : {0u, 0x4u, 0x20u}) {
        monitor(0);
        // OK can change this to 1, one-sided, so two-sided printing is set again for each round.
        settings->GetDevMode()->dmPublic.dmDuplex = 2;
        // The mask 0x24 covers both 0x4 and 0x20, so the bit of the last round is gone before the
        // next one is set.
        settings->GetDevMode()->pvFlags964 = (settings->GetDevMode()->pvFlags964 & ~0x24u) | feature;
        EXPECT_EQ(run([](HWND d) {
                      vkr::robot::click(item(d, 6153));
                      vkr::robot::click(item(d, 6166));
                  }),
                  IDOK);
        EXPECT_EQ(printerDword(u"WLNSetting"), 1u);
        // Two truth values are compared: with feature 0 the duplex value must be 1, with 0x4 or
        // 0x20 it must not be.
        EXPECT_EQ(settings->GetDevMode()->dmPublic.dmDuplex == 1, feature == 0)
            << "feature flags " << feature;
    }
}

TEST_F(DriverPreferences, SkipBlankPageIsOfferedByTheModelOnly) {
    const bool offered = settings->TestModelFlags(0x400000 | 0x200000);
    const DWORD before = settings->GetDevMode()->pvFlags288;
    // Starts as the opposite of the expected answer, so the check fails if the callback never
    // reads the control.
    bool visible = !offered;
    EXPECT_EQ(run([&](HWND d) {
                  visible = vkr::robot::visible(item(d, 6169));
                  vkr::robot::click(item(d, 6166));
              }),
              IDOK);
    EXPECT_EQ(visible, offered);
    // Where the box is hidden, OK must not write its state, so the whole flag word has to stay as
    // it was.
    if (!offered) {
        EXPECT_EQ(settings->GetDevMode()->pvFlags288, before);
    }
}

// A template without a row of the runner, or no resource holder, opens nothing (a dialog opened here would
// wait for a user); the wait box is opened by the import alone.
TEST_F(DriverPreferences, TheRunnerOpensOnlyTheDialogsOfItsRows) {
    for (const int templateId : {6172, 7950, 9999})
        EXPECT_EQ(UtilCommon::RunUtilityDialog(templateId, nullptr, res.get(), &state),
                  UtilCommon::kDialogMissing)
            << templateId;
    // The template is one the runner knows, so here the missing resource holder alone must lead to
    // the refusal.
    EXPECT_EQ(UtilCommon::RunUtilityDialog(kPreferences, nullptr, nullptr, &state),
              UtilCommon::kDialogMissing);
}

// A person sees each dialog without a display: vkctl opens it through the document properties and
// writes its picture, which ImageMagick reads with the dialog's size.
TEST_F(InstalledPrinter, VkctlWritesThePictureOfEachUtilityDialog) {
    for (const char* dialog : {"preferences", "log", "barcode", "import-export"}) {
        const std::filesystem::path png = machine.root() / (std::string(dialog) + ".png");
        const std::string vkctl = (vkr::testing::outDir() / "vkctl").string() + " --machine " +
                                  machine.root().string() + " utility Labels " + dialog + " --png " +
                                  png.string();
        FILE* out = popen(vkctl.c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string printed;
        // The output is read to its end before pclose, so the program is not cut off while it
        // still writes, and the text can explain a failure.
        for (char line[256]; std::fgets(line, sizeof line, out);)
            printed += line;
        ASSERT_EQ(pclose(out), 0) << dialog << ": " << printed;
        // The size follows the last ": " of the output. From "x: 640x480" and a line break, the
        // text from two places after the colon up to the break gives "640x480".
        const size_t colon = printed.rfind(": ");
        ASSERT_NE(colon, std::string::npos) << printed;
        const std::string size = printed.substr(colon + 2, printed.find('\n', colon) - colon - 2);
        // The single quotes keep the shell from touching the format and the path. The format has
        // no line break, so the answer can be compared as it is.
        const std::string identify = "identify -format '%wx%h' '" + png.string() + "'";
        FILE* id = popen(identify.c_str(), "r");
        ASSERT_NE(id, nullptr);
        char read[64] = {};
        std::fgets(read, sizeof read, id);
        // The exit status is checked before the text, so a failed or absent tool is reported with
        // its command and not as a wrong size.
        ASSERT_EQ(pclose(id), 0) << identify;
        EXPECT_EQ(std::string(read), size) << dialog;
    }
}
