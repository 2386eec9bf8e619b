// Dialogs from a resource module driven by the robot, and message boxes.
#include <windows.h>

#include "usertest.h"
#include "vkr/robot.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct FormLog {
    std::vector<std::pair<int, int>> commands; // control id, notification
    std::u16string name;
    UINT agreed = 0;
    int kind = -2;
};

INT_PTR CALLBACK formProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* log = (FormLog*)GetWindowLongPtrW(h, DWLP_USER);
    switch (msg) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(h, DWLP_USER, lp);
        for (auto s : {u"Paper", u"Film", u"Foil"})
            SendDlgItemMessageW(h, IDC_KIND, CB_ADDSTRING, 0, (LPARAM)s);
        return TRUE;
    case WM_COMMAND:
        log->commands.emplace_back(LOWORD(wp), HIWORD(wp));
        if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
            WCHAR buf[64];
            GetDlgItemTextW(h, IDC_NAME, buf, 64);
            log->name = buf;
            log->agreed = IsDlgButtonChecked(h, IDC_AGREE);
            log->kind = (int)SendDlgItemMessageW(h, IDC_KIND, CB_GETCURSEL, 0, 0);
            EndDialog(h, LOWORD(wp));
        }
        return TRUE;
    }
    return FALSE;
}

HMODULE module() {
    static HMODULE m = LoadLibraryW(u"vkrusertest.dll");
    return m;
}

TEST(Dialogs, TheTemplateFontReachesTheDialogAndItsControls) {
    ASSERT_NE(module(), nullptr);
    HFONT seenAtInit = nullptr;
    HWND dlg = CreateDialogParamW(
        module(), MAKEINTRESOURCEW(IDD_FORM), nullptr,
        [](HWND h, UINT msg, WPARAM, LPARAM lp) -> INT_PTR {
            if (msg == WM_INITDIALOG)
                *reinterpret_cast<HFONT*>(lp) = (HFONT)SendMessageW(h, WM_GETFONT, 0, 0);
            return msg == WM_INITDIALOG;
        },
        (LPARAM)&seenAtInit);
    ASSERT_NE(dlg, nullptr);
    HFONT font = (HFONT)SendMessageW(dlg, WM_GETFONT, 0, 0);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(seenAtInit, font) << "set before WM_INITDIALOG";
    EXPECT_EQ((HFONT)SendDlgItemMessageW(dlg, IDC_NAME, WM_GETFONT, 0, 0), font);
    LOGFONTW lf{};
    ASSERT_TRUE(GetObjectW(font, sizeof lf, &lf));
    EXPECT_EQ(std::u16string(lf.lfFaceName), u"MS Shell Dlg");
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(lf.lfHeight, -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72));
    ReleaseDC(nullptr, screen);
    DestroyWindow(dlg);
}

TEST(Dialogs, RobotFillsAModalDialogFromAResourceModule) {
    ASSERT_NE(module(), nullptr);
    FormLog log;
    std::string tree;
    std::thread robot([&] {
        HWND dlg = vkr::robot::waitForDialog(IDD_FORM);
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(vkr::robot::text(dlg), u"Label Form");
        EXPECT_TRUE(vkr::robot::type(vkr::robot::item(dlg, IDC_NAME), u"Alice"));
        EXPECT_TRUE(vkr::robot::click(vkr::robot::item(dlg, IDC_AGREE)));
        EXPECT_TRUE(vkr::robot::select(vkr::robot::item(dlg, IDC_KIND), 1));
        EXPECT_FALSE(vkr::robot::select(vkr::robot::item(dlg, IDC_KIND), 7)) << "no such item";
        tree = vkr::robot::dump(dlg);
        EXPECT_TRUE(vkr::robot::click(vkr::robot::item(dlg, IDOK)));
        EXPECT_TRUE(vkr::robot::waitGone(dlg));
    });
    INT_PTR r = DialogBoxParamW(module(), MAKEINTRESOURCEW(IDD_FORM), nullptr, formProc, (LPARAM)&log);
    robot.join();
    EXPECT_EQ(r, IDOK);
    std::vector<std::pair<int, int>> expected = {
        {IDC_NAME, EN_SETFOCUS},   {IDC_NAME, EN_UPDATE},     {IDC_NAME, EN_CHANGE},
        {IDC_NAME, EN_KILLFOCUS},  {IDC_AGREE, BN_CLICKED},   {IDC_KIND, CBN_SETFOCUS},
        {IDC_KIND, CBN_DROPDOWN},  {IDC_KIND, CBN_SELENDOK},  {IDC_KIND, CBN_CLOSEUP},
        {IDC_KIND, CBN_SELCHANGE}, {IDC_KIND, CBN_KILLFOCUS}, {IDOK, BN_CLICKED}};
    EXPECT_EQ(log.commands, expected);
    EXPECT_EQ(log.name, u"Alice");
    EXPECT_EQ(log.agreed, (UINT)BST_CHECKED);
    EXPECT_EQ(log.kind, 1);
    EXPECT_EQ(tree, "#32770 dialog=100 \"Label Form\"\n"
                    "  Edit id=1001 \"Alice\"\n"
                    "  Button id=1002 \"&Agree\" check=1\n"
                    "  ComboBox id=1003 \"Film\" sel=1 items=[Paper|Film|Foil]\n"
                    "  Button id=1 \"OK\" default\n"
                    "  Button id=2 \"Cancel\"\n");
}

TEST(Dialogs, ModelessDialogItemsAndKeys) {
    ASSERT_NE(module(), nullptr);
    FormLog log;
    HWND dlg = CreateDialogParamW(module(), MAKEINTRESOURCEW(IDD_FORM), nullptr, formProc, (LPARAM)&log);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), IDC_NAME)
        << "WM_INITDIALOG returned TRUE: focus on the first tab stop";
    SetDlgItemInt(dlg, IDC_NAME, (UINT)-42, TRUE);
    BOOL ok = FALSE;
    EXPECT_EQ((int)GetDlgItemInt(dlg, IDC_NAME, &ok, TRUE), -42);
    EXPECT_TRUE(ok);
    GetDlgItemInt(dlg, IDC_NAME, &ok, FALSE);
    EXPECT_FALSE(ok) << "a sign is not a digit of an unsigned number";
    SetDlgItemTextW(dlg, IDC_NAME, u"12x");
    GetDlgItemInt(dlg, IDC_NAME, &ok, TRUE);
    EXPECT_FALSE(ok);
    CheckDlgButton(dlg, IDC_AGREE, BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_AGREE), (UINT)BST_CHECKED);
    EXPECT_EQ(LOWORD(SendMessageW(dlg, DM_GETDEFID, 0, 0)), IDOK);
    EXPECT_EQ(GetNextDlgTabItem(dlg, GetDlgItem(dlg, IDC_NAME), FALSE), GetDlgItem(dlg, IDC_AGREE));
    EXPECT_EQ(GetNextDlgTabItem(dlg, GetDlgItem(dlg, IDC_NAME), TRUE), GetDlgItem(dlg, IDCANCEL));
    // Return presses the default button; Escape is Cancel.
    log.commands.clear();
    MSG m{GetDlgItem(dlg, IDC_NAME), WM_KEYDOWN, VK_RETURN, 0, 0, {}};
    EXPECT_TRUE(IsDialogMessageW(dlg, &m));
    ASSERT_FALSE(log.commands.empty());
    EXPECT_EQ(log.commands.back(), std::make_pair(IDOK, (int)BN_CLICKED));
    m.wParam = VK_ESCAPE;
    IsDialogMessageW(dlg, &m);
    EXPECT_EQ(log.commands.back(), std::make_pair(IDCANCEL, (int)BN_CLICKED));
    // WM_NEXTDLGCTL moves the focus to the control named, where Return presses that push button, or to
    // the next and previous tab stops (an edit field's text all selected).
    SendMessageW(dlg, WM_NEXTDLGCTL, (WPARAM)GetDlgItem(dlg, IDCANCEL), TRUE);
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, IDCANCEL));
    log.commands.clear();
    m.wParam = VK_RETURN;
    IsDialogMessageW(dlg, &m);
    ASSERT_FALSE(log.commands.empty());
    EXPECT_EQ(log.commands.back(), std::make_pair(IDCANCEL, (int)BN_CLICKED));
    SetDlgItemTextW(dlg, IDC_NAME, u"label");
    SendMessageW(dlg, WM_NEXTDLGCTL, 0, FALSE);
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, IDC_NAME));
    DWORD from = 1, to = 0;
    SendDlgItemMessageW(dlg, IDC_NAME, EM_GETSEL, (WPARAM)&from, (LPARAM)&to);
    EXPECT_EQ(std::make_pair(from, to), std::make_pair(DWORD(0), DWORD(5)));
    SendMessageW(dlg, WM_NEXTDLGCTL, 1, FALSE);
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, IDCANCEL));
    DestroyWindow(dlg);
    EXPECT_FALSE(IsWindow(dlg));
}

TEST(Controls, EditLimitsNumbersAndListSelections) {
    HWND parent = CreateWindowExW(0, u"Static", u"p", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    HWND edit = CreateWindowExW(0, u"Edit", u"", WS_CHILD | ES_NUMBER, 0, 0, 50, 12, parent, (HMENU)1,
                                nullptr, nullptr);
    SendMessageW(edit, EM_LIMITTEXT, 3, 0);
    for (WCHAR c : std::u16string(u"1a2345"))
        SendMessageW(edit, WM_CHAR, c, 0);
    EXPECT_EQ(vkr::robot::text(edit), u"123") << "letters refused, the limit holds";
    EXPECT_TRUE(SendMessageW(edit, EM_GETMODIFY, 0, 0));
    SendMessageW(edit, EM_SETSEL, 1, 2);
    SendMessageW(edit, EM_REPLACESEL, TRUE, (LPARAM)u"9");
    EXPECT_EQ(vkr::robot::text(edit), u"193");
    EXPECT_FALSE(vkr::robot::type(edit, u"x1")) << "a number edit refuses letters from the robot as well";

    HWND list = CreateWindowExW(0, u"ListBox", u"", WS_CHILD | LBS_SORT | LBS_MULTIPLESEL, 0, 0, 50, 50,
                                parent, (HMENU)2, nullptr, nullptr);
    for (auto s : {u"pear", u"Apple", u"fig"})
        SendMessageW(list, LB_ADDSTRING, 0, (LPARAM)s);
    EXPECT_EQ(vkr::robot::items(list), (std::vector<std::u16string>{u"Apple", u"fig", u"pear"}));
    EXPECT_EQ(SendMessageW(list, LB_SETCURSEL, 0, 0), LB_ERR) << "not for a multiple-selection list";
    SendMessageW(list, LB_SETSEL, TRUE, 0);
    SendMessageW(list, LB_SETSEL, TRUE, 2);
    int sel[4] = {};
    EXPECT_EQ(SendMessageW(list, LB_GETSELITEMS, 4, (LPARAM)sel), 2);
    EXPECT_EQ(sel[1], 2);
    SendMessageW(list, LB_SETITEMDATA, 1, 1234);
    EXPECT_EQ(SendMessageW(list, LB_GETITEMDATA, 1, 0), 1234);
    EXPECT_EQ(SendMessageW(list, LB_FINDSTRING, (WPARAM)-1, (LPARAM)u"PE"), 2);
    EXPECT_EQ(SendMessageW(list, LB_DELETESTRING, 5, 0), LB_ERR);

    HWND combo = CreateWindowExW(0, u"ComboBox", u"", WS_CHILD | CBS_DROPDOWNLIST, 0, 0, 50, 50, parent,
                                 (HMENU)3, nullptr, nullptr);
    SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)u"one");
    SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)u"two");
    EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 1, 0), 1);
    EXPECT_EQ(vkr::robot::text(combo), u"two");
    EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 9, 0), CB_ERR);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
    DestroyWindow(parent);
}

TEST(MessageBoxes, UnansweredTakeTheDefaultButtonAndAreLogged) {
    vkr::testing::Machine machine;
    auto logPath = machine.root() / "log.txt";
    setenv("VKR_LOG", logPath.c_str(), 1);
    vkr::robot::clearMessageBoxes();
    EXPECT_EQ(MessageBoxW(nullptr, u"Replace the ink?", u"VK-R2200", MB_YESNOCANCEL | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(MessageBoxW(nullptr, u"Done", u"VK-R2200", MB_OK | MB_DEFBUTTON3), IDOK) << "no third button";
    vkr::robot::answerNextMessageBox(IDRETRY);
    EXPECT_EQ(MessageBoxW(nullptr, u"Printer offline", u"VK-R2200", MB_RETRYCANCEL), IDRETRY);

    // Held boxes wait as windows until the robot answers.
    vkr::robot::holdMessageBoxes(true);
    std::u16string seen;
    std::thread robot([&] {
        HWND box = vkr::robot::waitForMessageBox();
        ASSERT_NE(box, nullptr);
        seen = vkr::robot::text(vkr::robot::item(box, 0xFFFF));
        EXPECT_TRUE(vkr::robot::answer(box, IDCANCEL));
    });
    EXPECT_EQ(MessageBoxW(nullptr, u"Cut the label?", u"VK-R2200", MB_OKCANCEL), IDCANCEL);
    robot.join();
    EXPECT_EQ(seen, u"Cut the label?");
    unsetenv("VKR_LOG");

    auto boxes = vkr::robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].text, u"Replace the ink?");
    EXPECT_EQ(boxes[0].answer, IDNO);
    std::ifstream f(logPath);
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_NE(ss.str().find("MessageBox \"VK-R2200\": Replace the ink? -> IDNO (default)"), std::string::npos)
        << ss.str();
    EXPECT_NE(ss.str().find("Cut the label? -> IDCANCEL (robot)"), std::string::npos);
    vkr::robot::clearMessageBoxes();
}

} // namespace
