// The fatal-error notices dialog: values written back on opening, what OK, Cancel and Escape answer
// and store, and one dialog per printer.
#include "fterr_env_dlg.h"
#include "prefs_fixture.h"

using namespace prefstest;

namespace {

class FtErrDlg : public PrefsMachine {
protected:
    std::future<int> openFatal(std::u16string printer = u"Sim", std::u16string resourcePath = {}) {
        if (resourcePath.empty())
            resourcePath = resources;
        return std::async(std::launch::async, [this, printer, resourcePath] {
            CWlnFtErrEnvDlg dialog;
            dialog.m_printerName = printer.c_str();
            dialog.m_driverName = driver;
            dialog.m_portName = port;
            dialog.m_modelId = model;
            dialog.m_profilePath = profile;
            dialog.m_resourcePath = resourcePath.c_str();
            if (!dialog.Initialize())
                return -100;
            return dialog.DoModal();
        });
    }
};

TEST_F(FtErrDlg, MissingValuesAreWrittenOnOpeningAndCancelKeepsThem) {
    makeTarget();
    {
        CRegistryKey list(HKEY_CURRENT_USER, targetKey().c_str(), FALSE, KEY_ALL_ACCESS);
        list.DeleteKeyTree(u"FtErrNtfy");
    }
    ASSERT_TRUE(WritePrivateProfileStringW(model, u"ITEM_FTERR702", u"0", profile));
    auto result = openFatal();
    HWND dialog = robot::waitForDialog(CWlnFtErrEnvDlg::kTemplate);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(robot::text(dialog), u"Fatal Error Notices");
    EXPECT_EQ(value(u"\\FtErrNtfy", u"701"), 1);
    EXPECT_EQ(value(u"\\FtErrNtfy", u"702"), 0);
    HWND list = robot::item(dialog, CWlnFtErrEnvDlg::kList);
    EXPECT_EQ(column(list, 1), (std::vector<std::u16string>{u"On", u"Off", u"On"}));
    ASSERT_TRUE(robot::click(robot::item(dialog, CWlnFtErrEnvDlg::kDefaults)));
    ASSERT_TRUE(robot::click(robot::item(dialog, IDCANCEL)));
    EXPECT_EQ(answer(result), 1);
    EXPECT_EQ(value(u"\\FtErrNtfy", u"702"), 0);

    // Escape answers as Cancel.
    result = openFatal();
    dialog = robot::waitForDialog(CWlnFtErrEnvDlg::kTemplate);
    ASSERT_TRUE(dialog);
    robot::key(dialog, VK_ESCAPE);
    EXPECT_EQ(answer(result), 1);
}

TEST_F(FtErrDlg, OkStoresTheListAndAVanishedTargetFailsTheSave) {
    auto result = openFatal();
    HWND dialog = robot::waitForDialog(CWlnFtErrEnvDlg::kTemplate);
    ASSERT_TRUE(dialog);
    HWND list = robot::item(dialog, CWlnFtErrEnvDlg::kList);
    ListView_SetItemState(list, 1, LVIS_SELECTED, LVIS_SELECTED);
    ASSERT_TRUE(robot::key(list, VK_SPACE));
    EXPECT_EQ(value(u"\\FtErrNtfy", u"702"), 1) << "nothing before OK";
    ASSERT_TRUE(robot::click(robot::item(dialog, IDOK)));
    EXPECT_EQ(answer(result), 0);
    EXPECT_EQ(value(u"\\FtErrNtfy", u"702"), 0);

    result = openFatal();
    dialog = robot::waitForDialog(CWlnFtErrEnvDlg::kTemplate);
    ASSERT_TRUE(dialog);
    ASSERT_EQ(DeleteRegistryTree(targetKey().c_str()), 0);
    ASSERT_TRUE(robot::click(robot::item(dialog, IDOK)));
    EXPECT_EQ(answer(result), CWlnFtErrEnvDlg::kSaveFailed);
}

TEST_F(FtErrDlg, ASecondDialogAnswersAnotherOpenAndTheSlotIsFreedAfterwards) {
    auto first = openFatal();
    HWND dialog = robot::waitForDialog(CWlnFtErrEnvDlg::kTemplate);
    ASSERT_TRUE(dialog);
    auto second = openFatal();
    EXPECT_EQ(answer(second), CWlnFtErrEnvDlg::kAnotherOpen);
    EXPECT_TRUE(IsWindow(dialog));
    ASSERT_TRUE(robot::click(robot::item(dialog, IDCANCEL)));
    EXPECT_EQ(answer(first), 1);
    HWND existing = nullptr;
    HANDLE map = nullptr;
    EXPECT_EQ(MultiExecuteCheck(u"Sim", port, 5, HWND(uintptr_t(0x1234)), &existing, &map), 0);
    ClearMapPrinter(map, u"Sim", port, 5);
    if (map)
        CloseHandle(map);
}

// The dialog's failures: a printer whose monitoring target cannot be had closes it with -13, and a
// language module without its template leaves it not created (-1), and one whose template lacks the list
// closes it with -15; none is shown.
TEST_F(FtErrDlg, NoTargetAndNoTemplateAreTheirOwnAnswers) {
    auto noTarget = openFatal(u"");
    EXPECT_EQ(answer(noTarget), CWlnFtErrEnvDlg::kNoTarget);
    const std::u16string other = vkr::toUtf16((vkr::testing::outDir() / "Wlninfo.so").string());
    auto noTemplate = openFatal(u"Sim", other);
    EXPECT_EQ(answer(noTemplate), CWlnFtErrEnvDlg::kNotCreated);
    // A template without the notices list closes the dialog with -15.
    const std::u16string noList = vkr::toUtf16((vkr::testing::outDir() / "WatchresNoList.so").string());
    auto withoutList = openFatal(u"Sim", noList);
    EXPECT_EQ(answer(withoutList), CWlnFtErrEnvDlg::kNoList);
    EXPECT_EQ(CWlnFtErrEnvDlg::kNoList, -15);
}

} // namespace
