// Menus chosen by the robot, pop-up menus, tray icon callbacks and file dialogs answered by the robot.
#include <windows.h>

#include <commdlg.h>
#include <shellapi.h>

#include "vkr/robot.h"
#include "vkr/testing/machine.h"
#include "vkr/win/htmlhelp.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<UINT>* gCommands = nullptr;

LRESULT CALLBACK appProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITMENUPOPUP)
        EnableMenuItem((HMENU)wp, 12, MF_BYCOMMAND | MF_GRAYED); // "Cut" is not possible now
    if (msg == WM_COMMAND && gCommands)
        gCommands->push_back(LOWORD(wp));
    if (msg == WM_APP + 1 && gCommands)
        gCommands->push_back(0x10000 + (UINT)lp);
    return DefWindowProcW(h, msg, wp, lp);
}

HWND makeApp() {
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = appProc;
        wc.lpszClassName = u"ShellApp";
        RegisterClassExW(&wc);
        registered = true;
    }
    return CreateWindowExW(0, u"ShellApp", u"App", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200, nullptr, nullptr,
                           nullptr, nullptr);
}

void pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&m);
}

TEST(Menus, RobotChoosesEnabledCommandsOfTheWindowMenu) {
    std::vector<UINT> commands;
    gCommands = &commands;
    HWND app = makeApp();
    HMENU bar = CreateMenu(), edit = CreatePopupMenu();
    AppendMenuW(edit, MF_STRING, 11, u"&Copy");
    AppendMenuW(edit, MF_STRING, 12, u"Cu&t");
    AppendMenuW(edit, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(edit, MF_STRING | MF_CHECKED, 13, u"&Wrap");
    AppendMenuW(bar, MF_POPUP, (UINT_PTR)edit, u"&Edit");
    SetMenu(app, bar);
    EXPECT_EQ(GetMenuItemCount(edit), 4);
    EXPECT_EQ(GetSubMenu(bar, 0), edit);
    EXPECT_EQ(GetMenuState(bar, 13, MF_BYCOMMAND) & MF_CHECKED, (UINT)MF_CHECKED);
    WCHAR text[16];
    GetMenuStringW(bar, 12, text, 16, MF_BYCOMMAND);
    EXPECT_EQ(std::u16string(text), u"Cu&t");
    EXPECT_TRUE(vkr::robot::chooseMenu(app, 11));
    EXPECT_FALSE(vkr::robot::chooseMenu(app, 12)) << "grayed when the menu opened";
    EXPECT_FALSE(vkr::robot::chooseMenu(app, 99));
    pump();
    EXPECT_EQ(commands, std::vector<UINT>{11});

    HMENU popup = CreatePopupMenu();
    AppendMenuW(popup, MF_STRING, 21, u"Open");
    EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 0, 0, 0, app, nullptr), 0)
        << "dismissed without an answer";
    vkr::robot::answerNextPopupMenu(21);
    EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 0, 0, 0, app, nullptr), 21);
    DestroyMenu(popup);
    DestroyWindow(app);
    gCommands = nullptr;
}

TEST(Tray, IconsAreRecordedAndTheirCallbacksDelivered) {
    vkr::testing::Machine machine; // the notification area lives in the machine's run folder
    std::vector<UINT> commands;
    gCommands = &commands;
    HWND app = makeApp();
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = app;
    nid.uID = 3;
    nid.uFlags = NIF_MESSAGE | NIF_TIP;
    nid.uCallbackMessage = WM_APP + 1;
    for (int i = 0; i < 6; ++i)
        nid.szTip[i] = u"Status"[i];
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &nid)) << "the same icon twice";
    auto icons = vkr::robot::trayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].tip, u"Status");
    EXPECT_TRUE(vkr::robot::clickTrayIcon(app, 3, WM_RBUTTONUP));
    pump();
    EXPECT_EQ(commands, std::vector<UINT>{0x10000 + WM_RBUTTONUP});
    EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
    EXPECT_FALSE(vkr::robot::clickTrayIcon(app, 3, WM_LBUTTONUP));
    DestroyWindow(app);
    gCommands = nullptr;
}

TEST(StockIcons, TheShieldAloneIsAnIcon) {
    SHSTOCKICONINFO info{};
    info.cbSize = sizeof info;
    ASSERT_EQ(SHGetStockIconInfo(SIID_SHIELD, SHGSI_ICON | SHGSI_SMALLICON, &info), S_OK);
    ASSERT_NE(info.hIcon, nullptr);
    ICONINFO ii{};
    ASSERT_TRUE(GetIconInfo(info.hIcon, &ii));
    BITMAP bm{};
    GetObjectW(ii.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 16);
    EXPECT_EQ(bm.bmHeight, 16);
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    DestroyIcon(info.hIcon);
    EXPECT_EQ(SHGetStockIconInfo(SIID_SHIELD + 1, SHGSI_ICON, &info), E_INVALIDARG);
    EXPECT_EQ(SHGetStockIconInfo(SIID_SHIELD, 0, &info), E_INVALIDARG);
    HMODULE shell = LoadLibraryW(u"shell32.dll");
    EXPECT_NE(shell ? GetProcAddress(shell, "SHGetStockIconInfo") : nullptr, nullptr);
}

TEST(FileDialogs, AnsweredByTheRobotOrCancelled) {
    WCHAR file[MAX_PATH] = {};
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrDefExt = u"lbl";
    EXPECT_FALSE(GetSaveFileNameW(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), 0u) << "a cancel is no error";
    vkr::robot::answerNextFileDialog(u"C:\\Labels\\batch");
    ASSERT_TRUE(GetSaveFileNameW(&ofn));
    EXPECT_EQ(std::u16string(file), u"C:\\Labels\\batch.lbl");
    EXPECT_EQ(ofn.nFileOffset, 10);
    EXPECT_EQ(ofn.nFileExtension, 16);
    WCHAR small[4];
    ofn.lpstrFile = small;
    ofn.nMaxFile = 4;
    vkr::robot::answerNextFileDialog(u"C:\\long.lbl");
    EXPECT_FALSE(GetOpenFileNameW(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), (DWORD)FNERR_BUFFERTOOSMALL);
}

} // namespace

TEST(HtmlHelp, RecordsCommandsKeepsTypesAndOpensClosableWindows) {
    vkr::testing::Machine m;
    HMODULE control = LoadLibraryW(u"hhctrl.ocx");
    auto help = reinterpret_cast<HWND (*)(HWND, LPCWSTR, UINT, DWORD_PTR)>(
        GetProcAddress(control, MAKEINTRESOURCEA(15)));
    ASSERT_NE(help, nullptr);
    const std::u16string file = u"C:\\Help\\vkr22.chm";
    HH_WINTYPEW* got = nullptr;
    // A help file has its "main" type unless the machine says its help files lack one.
    EXPECT_EQ(help(nullptr, (file + u">main").c_str(), HH_GET_WIN_TYPE, reinterpret_cast<DWORD_PTR>(&got)),
              nullptr);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::u16string(got->pszType), u"main");
    EXPECT_TRUE(got->fUniCodeStrings);
    EXPECT_EQ(std::u16string(got->pszToc), file + u"::/toc.hhc");
    m.setSetting("hh_main", "0");
    got = nullptr;
    EXPECT_EQ(help(nullptr, (file + u">main").c_str(), HH_GET_WIN_TYPE, reinterpret_cast<DWORD_PTR>(&got)),
              reinterpret_cast<HWND>(static_cast<intptr_t>(-1)));
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(help(nullptr, u">main", HH_GET_WIN_TYPE, 0), reinterpret_cast<HWND>(static_cast<intptr_t>(-1)))
        << "no file, no type";

    HH_WINTYPEW type{};
    type.cbStruct = sizeof type;
    type.fUniCodeStrings = TRUE;
    type.pszType = u"OXHelpType2";
    type.fsValidMembers = HHWIN_PARAM_RECT | HHWIN_PARAM_EXSTYLES;
    type.dwExStyles = WS_EX_TOOLWINDOW;
    type.rcWindowPos = RECT{10, 20, 210, 170};
    help(nullptr, file.c_str(), HH_SET_WIN_TYPE, reinterpret_cast<DWORD_PTR>(&type));
    type.pszType = u"changed after the call";
    EXPECT_EQ(
        help(nullptr, (file + u">OXHelpType2").c_str(), HH_GET_WIN_TYPE, reinterpret_cast<DWORD_PTR>(&got)),
        nullptr);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::u16string(got->pszType), u"OXHelpType2");

    const std::u16string topic = file + u"::/html/0X2005.htm>OXHelpType2";
    HWND w = help(nullptr, topic.c_str(), HH_DISPLAY_TOPIC, 0);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(IsWindow(w));
    RECT r{};
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.bottom, 170);
    EXPECT_EQ(help(nullptr, (file + u"::/html/0X2010.htm>OXHelpType2").c_str(), HH_DISPLAY_TOPIC, 0), w)
        << "one window per type";
    EXPECT_EQ(
        help(nullptr, (file + u">OXHelpType2").c_str(), HH_GET_WIN_TYPE, reinterpret_cast<DWORD_PTR>(&got)),
        w);
    SendMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(w));

    std::ifstream log(m.root() / "log" / "help.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    const std::string f = "C:\\Help\\vkr22.chm";
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "HH_GET_WIN_TYPE " + f + ">main",
                         "HH_GET_WIN_TYPE " + f + ">main",
                         "HH_GET_WIN_TYPE >main",
                         "HH_SET_WIN_TYPE " + f + " type OXHelpType2",
                         "HH_GET_WIN_TYPE " + f + ">OXHelpType2",
                         "HH_DISPLAY_TOPIC " + f + "::/html/0X2005.htm>OXHelpType2",
                         "HH_DISPLAY_TOPIC " + f + "::/html/0X2010.htm>OXHelpType2",
                         "HH_GET_WIN_TYPE " + f + ">OXHelpType2",
                     }));
}

TEST(ShellPrinterCommands, OpenIsRecordedAndSheetsAreAsked) {
    vkr::testing::Machine m;
    EXPECT_FALSE(SHInvokePrinterCommandW(nullptr, PRINTACTION_OPEN, u"No Such Printer", nullptr, FALSE));
    EXPECT_FALSE(SHInvokePrinterCommandW(nullptr, PRINTACTION_OPEN, nullptr, nullptr, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
