// A two-page property sheet driven by the robot: pages made on first view, Apply and Cancel.
#include <windows.h>

#include <prsht.h>

#include "usertest.h"
#include "vkr/robot.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

namespace {

using Log = std::vector<std::pair<int, int>>; // page, PSN_ code

INT_PTR CALLBACK pageProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(h, DWLP_USER, ((PROPSHEETPAGEW*)lp)->lParam);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wp) == IDC_LEVEL && HIWORD(wp) == EN_CHANGE)
            PropSheet_Changed(GetParent(h), h);
        return TRUE;
    case WM_NOTIFY: {
        auto* log = (Log*)GetWindowLongPtrW(h, DWLP_USER);
        int page = GetDlgItem(h, IDC_LEVEL) ? 1 : 2;
        log->emplace_back(page, (int)((NMHDR*)lp)->code);
        SetWindowLongPtrW(h, DWLP_MSGRESULT, PSNRET_NOERROR);
        return TRUE;
    }
    }
    return FALSE;
}

TEST(PropertySheets, ApplyReachesEveryPageAndCancelAfterAChangeResets) {
    HMODULE mod = LoadLibraryW(u"vkrusertest.dll");
    ASSERT_NE(mod, nullptr);
    Log log;
    PROPSHEETPAGEW pages[2] = {};
    for (int i = 0; i < 2; ++i) {
        pages[i].dwSize = sizeof(PROPSHEETPAGEW);
        pages[i].hInstance = mod;
        pages[i].pszTemplate = MAKEINTRESOURCEW(i == 0 ? IDD_PAGE1 : IDD_PAGE2);
        pages[i].pfnDlgProc = pageProc;
        pages[i].lParam = (LPARAM)&log;
    }
    PROPSHEETHEADERW hdr{};
    hdr.dwSize = sizeof hdr;
    hdr.dwFlags = PSH_PROPSHEETPAGE;
    hdr.pszCaption = u"Printer Settings";
    hdr.nPages = 2;
    hdr.ppsp = pages;
    bool applyAfterChange = false, applyAfterApply = true;
    std::thread robot([&] {
        HWND sheet = vkr::robot::waitForTitle(u"Printer Settings");
        ASSERT_NE(sheet, nullptr);
        EXPECT_TRUE(vkr::robot::select(sheet, 1));
        EXPECT_TRUE(vkr::robot::select(sheet, 0));
        HWND page1 = PropSheet_GetCurrentPageHwnd(sheet);
        ASSERT_NE(page1, nullptr);
        EXPECT_TRUE(vkr::robot::type(vkr::robot::item(page1, IDC_LEVEL), u"5"));
        HWND apply = vkr::robot::item(sheet, ID_APPLY_NOW);
        applyAfterChange = vkr::robot::enabled(apply);
        EXPECT_TRUE(vkr::robot::click(apply));
        applyAfterApply = vkr::robot::enabled(apply);
        EXPECT_TRUE(vkr::robot::type(vkr::robot::item(page1, IDC_LEVEL), u"7"));
        EXPECT_TRUE(vkr::robot::click(vkr::robot::item(sheet, IDCANCEL)));
        EXPECT_TRUE(vkr::robot::waitGone(sheet));
    });
    INT_PTR r = PropertySheetW(&hdr);
    robot.join();
    EXPECT_EQ(r, 1) << "changes were applied before the cancel";
    EXPECT_TRUE(applyAfterChange);
    EXPECT_FALSE(applyAfterApply);
    const int SA = (int)PSN_SETACTIVE, KA = (int)PSN_KILLACTIVE, AP = (int)PSN_APPLY, RS = (int)PSN_RESET,
              QC = (int)PSN_QUERYCANCEL;
    Log expected = {{1, SA}, {1, KA}, {2, SA}, {2, KA}, {1, SA}, {1, KA},
                    {1, AP}, {2, AP}, {1, QC}, {1, RS}, {2, RS}};
    EXPECT_EQ(log, expected);
}

} // namespace
