// The monitoring preferences dialog as a user meets it: defaults from the model profile, what OK and
// Cancel store, one dialog per printer, the help topics and the tray icon list's look.
#include "env_dlg.h"
#include "prefs_fixture.h"
#include "tray_icon_list_ctrl.h"

using namespace prefstest;

namespace {

class EnvDlg : public PrefsMachine {};

TEST_F(EnvDlg, AFreshTargetTakesTheProfileAndOkStoresAndStartsTheTray) {
    profileValue(model, u"TrayIconSelected", u"2");
    ASSERT_TRUE(WritePrivateProfileStringW(model, u"ITEM009", nullptr, profile));
    auto result = open();
    HWND dialog = robot::waitForDialog(CWlnEnvDlg::kTemplate);
    ASSERT_TRUE(dialog);
    // Written back at once, before OK.
    EXPECT_EQ(value(u"", u"TrayIconSelected"), 2);
    EXPECT_EQ(value(u"", u"TrayIconEnable"), 1);
    EXPECT_EQ(value(u"", u"SoundNotifyEnable"), 1);
    EXPECT_EQ(value(u"\\Notify", u"012"), 1);
    EXPECT_EQ(value(u"\\Notify", u"009"), 0) << "no ITEM009 in the profile";
    EXPECT_EQ(robot::text(dialog), u"Monitoring Preferences");
    HWND list = robot::item(dialog, CWlnEnvDlg::kNotifyList);
    EXPECT_EQ(column(list, 1).size(), 6u);
    EXPECT_EQ(ListView_GetNextItem(robot::item(dialog, CWlnEnvDlg::kTrayList), -1, LVNI_SELECTED), 2);
    EXPECT_EQ(robot::checkState(robot::item(dialog, CWlnEnvDlg::kSoundBox)), UINT(BST_CHECKED));
    EXPECT_FALSE(robot::visible(robot::item(dialog, CWlnEnvDlg::kSharedBox))) << "hidden from Windows XP on";
    ASSERT_TRUE(robot::click(robot::item(dialog, CWlnEnvDlg::kSoundBox)));
    ASSERT_TRUE(robot::click(robot::item(dialog, IDOK)));
    EXPECT_EQ(answer(result), 0);
    EXPECT_EQ(value(u"", u"SoundNotifyEnable"), 0);
    CRegistryKey run(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Run", FALSE, KEY_READ);
    EXPECT_FALSE(run.QueryString(u"Sim", u"", 1040).IsEmpty()) << "the tray's logon entry";
    EXPECT_NE(logWith("launch_host.log", "Sim").find("Watchtray"), std::string::npos);
}

TEST_F(EnvDlg, StoredValuesAreNormalisedAndCancelWritesNothing) {
    const std::u16string target = makeTarget();
    ASSERT_FALSE(target.empty());
    setValue(u"", u"TrayIconSelected", 4);
    setValue(u"", u"TrayIconEnable", 7);
    setValue(u"", u"SoundNotifyEnable", 1);
    auto result = open();
    HWND dialog = robot::waitForDialog(CWlnEnvDlg::kTemplate);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(robot::checkState(robot::item(dialog, CWlnEnvDlg::kTrayBox)), UINT(BST_UNCHECKED)) << "7 reads as 0";
    ASSERT_TRUE(robot::click(robot::item(dialog, CWlnEnvDlg::kSoundBox)));
    ASSERT_TRUE(robot::click(robot::item(dialog, IDCANCEL)));
    EXPECT_EQ(answer(result), 1);
    EXPECT_EQ(value(u"", u"TrayIconSelected"), 4);
    EXPECT_EQ(value(u"", u"TrayIconEnable"), 7);
    EXPECT_EQ(value(u"", u"SoundNotifyEnable"), 1);

    // OK stores the normalised values: 4 as 0, and a kept 3 that no icon stands for.
    result = open();
    dialog = robot::waitForDialog(CWlnEnvDlg::kTemplate);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(robot::click(robot::item(dialog, IDOK)));
    EXPECT_EQ(answer(result), 0);
    EXPECT_EQ(value(u"", u"TrayIconSelected"), 0);
    EXPECT_EQ(value(u"", u"TrayIconEnable"), 0);
    setValue(u"", u"TrayIconSelected", 3);
    setValue(u"", u"TrayIconEnable", 1);
    result = open();
    dialog = robot::waitForDialog(CWlnEnvDlg::kTemplate);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(ListView_GetNextItem(robot::item(dialog, CWlnEnvDlg::kTrayList), -1, LVNI_SELECTED), -1);
    ASSERT_TRUE(robot::click(robot::item(dialog, IDOK)));
    EXPECT_EQ(answer(result), 0);
    EXPECT_EQ(value(u"", u"TrayIconSelected"), 3);
}

TEST_F(EnvDlg, WithoutSoundTheSoundControlsHideAndZeroIsStored) {
    profileValue(u"English", u"SOUND", u"0");
    auto result = open();
    HWND dialog = robot::waitForDialog(CWlnEnvDlg::kTemplate);
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(robot::visible(robot::item(dialog, CWlnEnvDlg::kSoundBox)));
    EXPECT_FALSE(robot::visible(robot::item(dialog, CWlnEnvDlg::kSoundIcon)));
    ASSERT_TRUE(robot::click(robot::item(dialog, IDOK)));
    EXPECT_EQ(answer(result), 0);
    EXPECT_EQ(value(u"", u"SoundNotifyEnable"), 0);
}

TEST_F(EnvDlg, DefaultsResetSoundAndListOnlyAndSpaceTogglesTheSelection) {
    makeTarget();
    setValue(u"", u"SoundNotifyEnable", 0);
    setValue(u"", u"TrayIconEnable", 0);
    setValue(u"", u"TrayIconSelected", 1);
    for (const char16_t* item : {u"012", u"011", u"009", u"501"})
        setValue(u"\\Notify", item, 0);
    auto result = open();
    HWND dialog = robot::waitForDialog(CWlnEnvDlg::kTemplate);
    ASSERT_TRUE(dialog);
    HWND list = robot::item(dialog, CWlnEnvDlg::kNotifyList);
    const auto before = column(list, 1);
    ASSERT_TRUE(robot::click(robot::item(dialog, CWlnEnvDlg::kDefaults)));
    EXPECT_EQ(robot::checkState(robot::item(dialog, CWlnEnvDlg::kSoundBox)), UINT(BST_CHECKED));
    EXPECT_EQ(robot::checkState(robot::item(dialog, CWlnEnvDlg::kTrayBox)), UINT(BST_UNCHECKED));
    const auto after = column(list, 1);
    EXPECT_NE(before, after);
    EXPECT_EQ(value(u"", u"SoundNotifyEnable"), 0) << "nothing written before OK";
    EXPECT_EQ(value(u"\\Notify", u"012"), 0);
    // Space turns every selected item and no other.
    ASSERT_TRUE(robot::click(list, POINT{200, 2}));
    ListView_SetItemState(list, 0, LVIS_SELECTED, LVIS_SELECTED);
    ListView_SetItemState(list, 2, LVIS_SELECTED, LVIS_SELECTED);
    std::vector<bool> selected;
    for (int i = 0; i < ListView_GetItemCount(list); ++i)
        selected.push_back(ListView_GetItemState(list, i, LVIS_SELECTED) & LVIS_SELECTED);
    ASSERT_TRUE(robot::key(list, VK_SPACE));
    const auto toggled = column(list, 1);
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(toggled[i] != after[i], bool(selected[i])) << i;
    EXPECT_NE(toggled, after);
    ASSERT_TRUE(robot::click(robot::item(dialog, IDOK)));
    EXPECT_EQ(answer(result), 0);
    EXPECT_EQ(value(u"", u"SoundNotifyEnable"), 1);
    EXPECT_EQ(value(u"", u"TrayIconSelected"), 1) << "the tray values are not reset";
    EXPECT_EQ(value(u"", u"TrayIconEnable"), 0);
}

TEST_F(EnvDlg, ASecondDialogForThePrinterFrontsTheFirstAndCloses) {
    auto first = open();
    HWND dialog = robot::waitForDialog(CWlnEnvDlg::kTemplate);
    ASSERT_TRUE(dialog);
    auto second = open();
    EXPECT_EQ(answer(second), 1);
    EXPECT_TRUE(IsWindow(dialog));
    ASSERT_TRUE(robot::click(robot::item(dialog, IDCANCEL)));
    EXPECT_EQ(answer(first), 1);
    // The slot is free again.
    HWND existing = nullptr;
    HANDLE map = nullptr;
    EXPECT_EQ(MultiExecuteCheck(u"Sim", port, 0, HWND(uintptr_t(0x1234)), &existing, &map), 0);
    ClearMapPrinter(map, u"Sim", port, 0);
    if (map)
        CloseHandle(map);
}

TEST_F(EnvDlg, NoResourceModuleAndOtherEndings) {
    robot::clearMessageBoxes();
    auto result = open(u"C:\\nowhere\\WatchresX.dll");
    EXPECT_EQ(answer(result), -1);
    const auto boxes = robot::messageBoxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, u"Cannot link Resource Dll");
    EXPECT_EQ(boxes.back().caption, u"Orvex Watchline 3");

    result = open();
    HWND dialog = robot::waitForDialog(CWlnEnvDlg::kTemplate);
    ASSERT_TRUE(dialog);
    EndDialog(dialog, 7);
    EXPECT_EQ(answer(result), -3);
}

TEST_F(EnvDlg, HelpTopicsGoToTheContextWindowOrToWinHelp) {
    WCHAR folder[MAX_PATH] = {};
    ASSERT_TRUE(GetInstallPath(folder, driver, model, u"Sim"));
    profileValue(u"English", u"HelpFile", u"monitor.chm");
    const std::u16string chm = std::u16string(folder) + u"monitor.chm";
    auto result = open();
    HWND dialog = robot::waitForDialog(CWlnEnvDlg::kTemplate);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(robot::click(robot::item(dialog, CWlnEnvDlg::kTrayList), POINT{2, 2}));
    ASSERT_TRUE(robot::help(robot::item(dialog, CWlnEnvDlg::kTrayList)));
    std::string help = logWith("help.log", "0X3010");
    EXPECT_NE(help.find(vkr::toUtf8(chm) + "::HTML\\0X3010.htm>WlnHH_Context"), std::string::npos) << help;
    EXPECT_NE(help.find("type WlnHH_Context"), std::string::npos) << help;
    ASSERT_TRUE(robot::click(robot::item(dialog, 9)));
    help = logWith("help.log", "topic 12288");
    EXPECT_NE(help.find("topic 12288"), std::string::npos) << help;
    // Inside the notices' frame the one-item menu offers the frame's topic.
    robot::answerNextPopupMenu(CPrefsHelp::kCmdHelpItem);
    RECT frame{};
    GetWindowRect(robot::item(dialog, CWlnEnvDlg::kNoticeFrame), &frame);
    POINT at{frame.left + 3, frame.bottom - 3};
    ScreenToClient(dialog, &at);
    ASSERT_TRUE(robot::contextMenu(dialog, at));
    help = logWith("help.log", "0X3005");
    EXPECT_NE(help.find("0X3005.htm>WlnHH_Context"), std::string::npos) << help;
    EXPECT_EQ(robot::lastPopupMenu().items.size(), 1u);
    ASSERT_TRUE(robot::click(robot::item(dialog, IDCANCEL)));
    EXPECT_EQ(answer(result), 1);

    // Another kind of help file goes to WinHelp.
    profileValue(u"English", u"HelpFile", u"monitor.hlp");
    robot::clearHelpRequests();
    result = open();
    dialog = robot::waitForDialog(CWlnEnvDlg::kTemplate);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(robot::click(robot::item(dialog, 9)));
    const auto requests = robot::helpRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().command, UINT(HELP_CONTEXT));
    EXPECT_EQ(requests.back().data, 0x3000u);
    ASSERT_TRUE(robot::click(robot::item(dialog, IDCANCEL)));
    EXPECT_EQ(answer(result), 1);
}

TEST_F(EnvDlg, TheTrayListFramesTheChoiceAndGreysWhenOff) {
    makeTarget();
    setValue(u"", u"TrayIconEnable", 1);
    setValue(u"", u"TrayIconSelected", 1);
    auto result = open();
    HWND dialog = robot::waitForDialog(CWlnEnvDlg::kTemplate);
    ASSERT_TRUE(dialog);
    HWND tray = robot::item(dialog, CWlnEnvDlg::kTrayList);
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT), window = GetSysColor(COLOR_WINDOW);
    auto rgb = [](COLORREF c) { return uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c); };
    RECT client{};
    GetClientRect(tray, &client);
    // The chosen icon (the second of three) sits in the middle cell, centred.
    const int cell = client.right / 3;
    const int left = cell + (cell - 32) / 2, top = (client.bottom - (32 + 14)) / 2 + 7;
    auto frames = [&](const robot::Image& image) {
        std::vector<uint32_t> f;
        for (int k = 5; k >= 1; --k)
            f.push_back(image.at(left - k, top + 16));
        return f;
    };
    ASSERT_TRUE(robot::click(robot::item(dialog, CWlnEnvDlg::kNotifyList), POINT{2, 2}));
    auto unfocused = frames(robot::surface(tray));
    EXPECT_EQ(unfocused, (std::vector<uint32_t>{rgb(highlight), rgb(highlight), rgb(window), rgb(window), rgb(window)}));
    ASSERT_TRUE(robot::click(tray, POINT{2, 2}));
    auto focused = frames(robot::surface(tray));
    EXPECT_EQ(focused, std::vector<uint32_t>(5, rgb(highlight)));
    // Switched off: no items, the average colour.
    ASSERT_TRUE(robot::click(robot::item(dialog, CWlnEnvDlg::kTrayBox)));
    EXPECT_EQ(ListView_GetItemCount(tray), 0);
    const auto off = robot::surface(tray);
    EXPECT_EQ(off.at(left + 16, top + 16), rgb(CTrayIconListCtrl::DisabledColour()));
    ASSERT_TRUE(robot::click(robot::item(dialog, IDCANCEL)));
    EXPECT_EQ(answer(result), 1);
}

} // namespace
