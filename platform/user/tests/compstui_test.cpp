// The common property sheet host: nested callbacks add pages, the sheet runs, every callback ends.
#include <windows.h>

#include <compstui.h>

#include "usertest.h"
#include "vkr/robot.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> gReasons;
HMODULE gModule = nullptr;

INT_PTR CALLBACK quietPage(HWND, UINT msg, WPARAM, LPARAM) {
    return msg == WM_INITDIALOG;
}

LONG driverSheets(PPROPSHEETUI_INFO info, LPARAM) {
    gReasons.push_back("driver " + std::to_string(info->Reason));
    if (info->Reason == PROPSHEETUI_REASON_INIT) {
        PROPSHEETPAGEW page{};
        page.dwSize = sizeof page;
        page.hInstance = gModule;
        page.pszTemplate = MAKEINTRESOURCEW(IDD_PAGE2);
        page.pfnDlgProc = quietPage;
        if (info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW, (LPARAM)&page, 0) <= 0)
            return -1;
        info->Result = 1;
    }
    return 1;
}

LONG hostSheets(PPROPSHEETUI_INFO info, LPARAM lp) {
    gReasons.push_back("host " + std::to_string(info->Reason));
    if (info->Reason == PROPSHEETUI_REASON_INIT) {
        PROPSHEETPAGEW page{};
        page.dwSize = sizeof page;
        page.hInstance = gModule;
        page.pszTemplate = MAKEINTRESOURCEW(IDD_PAGE1);
        page.pfnDlgProc = quietPage;
        info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW, (LPARAM)&page, 0);
        info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_PFNPROPSHEETUIW, (LPARAM)driverSheets, 0);
        EXPECT_EQ(info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_GET_PAGECOUNT, 0, 0), 2);
    }
    if (info->Reason == PROPSHEETUI_REASON_GET_INFO_HEADER) {
        auto* h = (PPROPSHEETUI_INFO_HEADER)lp;
        h->pTitle = (LPWSTR)u"VK-R2200 Properties";
    }
    return 1;
}

TEST(CommonPropertySheets, NestedCallbacksFillOneSheet) {
    gModule = LoadLibraryW(u"vkrusertest.dll");
    ASSERT_NE(gModule, nullptr);
    gReasons.clear();
    int pages = -1;
    std::thread robot([&] {
        HWND sheet = vkr::robot::waitForTitle(u"VK-R2200 Properties");
        ASSERT_NE(sheet, nullptr);
        EXPECT_TRUE(vkr::robot::select(sheet, 1)) << "the driver's page";
        pages = 0;
        for (int i = 0; SendMessageW(sheet, PSM_INDEXTOPAGE, i, 0); ++i)
            ++pages;
        EXPECT_TRUE(vkr::robot::click(vkr::robot::item(sheet, IDOK)));
    });
    DWORD result = 99;
    EXPECT_EQ(CommonPropertySheetUIW(nullptr, hostSheets, 0, &result), CPSUI_OK);
    robot.join();
    EXPECT_EQ(result, (DWORD)CPSUI_OK);
    EXPECT_EQ(pages, 2);
    std::vector<std::string> expected = {"host 0", "driver 0", "host 1", "driver 2", "host 2"};
    EXPECT_EQ(gReasons, expected);
}

} // namespace
