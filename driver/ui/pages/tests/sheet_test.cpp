// The document and device sheets as the spooler and applications open them: pages, start page, the result
// copied back, permissions, the version page and context help, played by the robot.
#include "entry/psui_session.h"
#include "pages/c_com_prop_sheet.h"
#include "ui_fixture.h"

#include "dev_mode_record.h"
#include "vkr/robot.h"

#include <winddiui.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

extern "C" LONG DrvDocumentPropertySheets(PPROPSHEETUI_INFO info, LPARAM parameter);

namespace {

using vkr::robot::item;

HWND currentPage(HWND sheet) {
    SendMessageW(sheet, WM_NULL, 0, 0);
    return reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
}

// The page object the driver keeps with a page window.
CComPropSheet* pageOf(HWND page) {
    return DialogObject<CComPropSheet>(page);
}

class Sheets : public UiModules {
protected:
    void SetUp() override {
        UiModules::SetUp();
        defaults.resize(kDevModeSize);
        ASSERT_EQ(DocumentPropertiesW(nullptr, printer, printerName.data(), devModeOf(defaults), nullptr,
                                      DM_OUT_BUFFER),
                  IDOK);
    }
    static DEVMODEW* devModeOf(std::vector<BYTE>& block) { return reinterpret_cast<DEVMODEW*>(block.data()); }
    // Opens the document sheet through the spooler while `user` plays the robot; the answer of
    // DocumentPropertiesW.
    LONG prompt(std::vector<BYTE>& out, std::vector<BYTE>* in, DWORD mode, const std::function<void(HWND)>& user) {
        std::thread robot([&] {
            HWND sheet = waitForSheet();
            ASSERT_NE(sheet, nullptr);
            user(sheet);
        });
        LONG answer = DocumentPropertiesW(nullptr, printer, printerName.data(), devModeOf(out),
                                          in ? devModeOf(*in) : nullptr, mode);
        robot.join();
        return answer;
    }
    std::vector<std::string> helpLog() {
        std::ifstream in(machine.root() / "log" / "help.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // The help calls since `from`, each cut after the help file's name.
    std::vector<std::string> helpCalls(size_t from) {
        std::vector<std::string> calls, lines = helpLog();
        for (size_t i = from; i < lines.size(); ++i) {
            std::string line = lines[i];
            const size_t chm = line.find(".CHM");
            if (chm != std::string::npos)
                line = line.substr(0, line.find(' ')) + " " + line.substr(chm + 4);
            calls.push_back(line);
        }
        return calls;
    }
    std::vector<BYTE> defaults;
    const DWORD prompting = DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER;
};

TEST_F(Sheets, TheDocumentSheetHasItsFourPagesInOrder) {
    std::vector<BYTE> out(kDevModeSize);
    std::vector<int> pages;
    HWND helpButton = nullptr;
    bool mayChange = false;
    prompt(out, &defaults, prompting, [&](HWND sheet) {
        for (int i = 0; i < 4; ++i) {
            vkr::robot::select(sheet, i);
            if (CComPropSheet* page = pageOf(currentPage(sheet)))
                pages.push_back(page->dialogId);
        }
        CComPropSheet* first = pageOf(reinterpret_cast<HWND>(SendMessageW(sheet, PSM_INDEXTOHWND, 0, 0)));
        mayChange = first && first->pageState->mayChangeSettings == 1;
        helpButton = item(sheet, IDHELP);
        vkr::robot::click(item(sheet, IDCANCEL));
    });
    EXPECT_EQ(pages, (std::vector<int>{900, 901, 903, 902}));
    EXPECT_TRUE(mayChange);
    EXPECT_NE(helpButton, nullptr) << "the pages have help";

    // A caller without the right to change settings gets a read-only sheet.
    prompt(out, &defaults, prompting | DM_NOPERMISSION, [&](HWND sheet) {
        CComPropSheet* page = pageOf(currentPage(sheet));
        mayChange = page && page->pageState->mayChangeSettings == 1;
        vkr::robot::click(item(sheet, IDCANCEL));
    });
    EXPECT_FALSE(mayChange);
}

TEST_F(Sheets, TheUtilitiesMarkerOpensTheLastPageOnce) {
    std::vector<BYTE> in = defaults, out(kDevModeSize);
    reinterpret_cast<DriverDevMode*>(in.data())->pvStartPage = kStartPageUtilities;
    int first = 0, second = 0;
    EXPECT_EQ(prompt(out, &in, prompting, [&](HWND sheet) {
        first = pageOf(currentPage(sheet))->dialogId;
        vkr::robot::click(item(sheet, IDOK));
    }), IDOK);
    EXPECT_EQ(first, 902);
    EXPECT_EQ(reinterpret_cast<DriverDevMode*>(out.data())->pvStartPage, 0u);
    std::vector<BYTE> again(kDevModeSize);
    prompt(again, &out, prompting, [&](HWND sheet) {
        second = pageOf(currentPage(sheet))->dialogId;
        vkr::robot::click(item(sheet, IDOK));
    });
    EXPECT_EQ(second, 900);
}

TEST_F(Sheets, OkCopiesTheResultAndCancelLeavesTheOutputAlone) {
    // Through the spooler the header has no size: the output's own sizes say how much, and stay.
    auto untouched = [](const std::vector<BYTE>& block, size_t from, size_t skipFrom, size_t skipTo) {
        for (size_t i = from; i < block.size(); ++i)
            if ((i < skipFrom || i >= skipTo) && block[i] != 0xA5)
                return false;
        return true;
    };
    constexpr size_t kSizeFields = offsetof(DEVMODEW, dmSize), kSizeFieldsEnd = kSizeFields + 4;
    std::vector<BYTE> out(kDevModeSize, 0xA5);
    devModeOf(out)->dmSize = 220;
    devModeOf(out)->dmDriverExtra = 18628;
    EXPECT_EQ(prompt(out, &defaults, prompting, [](HWND sheet) { vkr::robot::click(item(sheet, IDCANCEL)); }),
              IDCANCEL);
    EXPECT_TRUE(untouched(out, 0, kSizeFields, kSizeFieldsEnd));
    EXPECT_EQ(prompt(out, &defaults, prompting, [](HWND sheet) { vkr::robot::click(item(sheet, IDOK)); }), IDOK);
    EXPECT_EQ(devModeOf(out)->dmSize, 220);
    EXPECT_EQ(devModeOf(out)->dmDriverExtra, 18628);
    EXPECT_EQ(std::u16string(devModeOf(out)->dmDeviceName), std::u16string(devModeOf(defaults)->dmDeviceName));
    EXPECT_EQ(reinterpret_cast<DriverDevMode*>(out.data())->pvModelName, driverName);
    EXPECT_FALSE(std::any_of(out.end() - 64, out.end(), [](BYTE b) { return b == 0xA5; })) << "all 18848 bytes";

    // A header that names its size gets exactly that many bytes.
    std::vector<BYTE> exact(kDevModeSize + 64, 0xA5);
    DOCUMENTPROPERTYHEADER header{};
    header.cbSize = sizeof header;
    header.hPrinter = printer;
    header.pszPrinterName = printerName.data();
    header.pdmIn = devModeOf(defaults);
    header.pdmOut = devModeOf(exact);
    header.cbOut = 1000;
    header.fMode = DM_IN_BUFFER | DM_OUT_BUFFER;
    std::thread robot([] { vkr::robot::click(item(waitForSheet(), IDOK)); });
    DWORD result = 0;
    EXPECT_EQ(CommonPropertySheetUIW(nullptr, DrvDocumentPropertySheets, reinterpret_cast<LPARAM>(&header), &result),
              CPSUI_OK);
    robot.join();
    EXPECT_EQ(result, DWORD(CPSUI_OK));
    EXPECT_EQ(devModeOf(exact)->dmSize, devModeOf(defaults)->dmSize);
    EXPECT_EQ(std::u16string(devModeOf(exact)->dmDeviceName), std::u16string(devModeOf(defaults)->dmDeviceName));
    EXPECT_NE(exact[999], 0xA5);
    EXPECT_TRUE(untouched(exact, 1000, 0, 0));
}

TEST_F(Sheets, TheDeviceSheetShowsTheDriverVersion) {
    struct Case {
        const char16_t* version; // DriverVersion of the data file, null: no key
        std::u16string shown;
    };
    const Case cases[] = {{nullptr, u"Version 1.00"}, {u"3.10", u"Version 3.10"}, {nullptr, u"Version 5.00"}};
    bool first = true;
    for (const auto& c : cases) {
        if (!first)
            WritePrivateProfileStringW(u"VersionInformation", u"DriverVersion", c.version, dataFile.c_str());
        first = false;
        std::u16string shown;
        bool hintHidden = false;
        std::thread robot([&] {
            HWND sheet = waitForSheet();
            ASSERT_NE(sheet, nullptr);
            HWND page = currentPage(sheet);
            shown = vkr::robot::text(item(page, 31105));
            hintHidden = !vkr::robot::visible(item(page, 31101));
            vkr::robot::click(item(sheet, IDOK));
        });
        EXPECT_TRUE(PrinterProperties(nullptr, printer));
        robot.join();
        EXPECT_EQ(shown, c.shown);
        EXPECT_TRUE(hintHidden);
    }
}

TEST_F(Sheets, APrinterThatRefusesWritesGivesAReadOnlyDeviceSheet) {
    HANDLE admin = nullptr;
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(printerName.data(), &admin, &all));
    WCHAR name[260] = {};
    DEVICEPROPERTYHEADER header;
    PrepareDevicePropertyHeader(admin, &header, name, 260);
    EXPECT_EQ(header.Flags & DPS_NOPERMISSION, 0);
    EXPECT_EQ(std::u16string(header.pszPrinterName), printerName);
    EXPECT_EQ(header.cbSize, sizeof header);
    machine.setSetting("printer_data_write", "deny");
    PrepareDevicePropertyHeader(admin, &header, name, 260);
    EXPECT_EQ(header.Flags & DPS_NOPERMISSION, DPS_NOPERMISSION);
    // The sheet still opens, on its version page; Cancel answers FALSE.
    std::thread robot([] { vkr::robot::click(item(waitForSheet(), IDCANCEL)); });
    EXPECT_FALSE(PrinterProperties(nullptr, admin));
    robot.join();
    ClosePrinter(admin);
}

TEST_F(Sheets, ContextHelpOfAControlAndOfThePage) {
    useLanguageModule("Pagetest");
    std::vector<BYTE> out(kDevModeSize);
    size_t start = helpLog().size();
    std::vector<std::string> dismissed, chosen, twice, button;
    prompt(out, &defaults, prompting, [&](HWND sheet) {
        HWND page = currentPage(sheet);
        HWND notify = item(page, 2156);
        // A right click offers the one-item menu; dismissed, it shows nothing.
        vkr::robot::rightClick(notify, POINT{3, 3});
        dismissed = helpCalls(start);
        vkr::robot::answerNextPopupMenu(1);
        vkr::robot::rightClick(notify, POINT{3, 3});
        chosen = helpCalls(start);
        // F1 on the control again: the open pop-up window moves instead of a new type.
        start = helpLog().size();
        vkr::robot::click(notify);
        vkr::robot::help(notify);
        twice = helpCalls(start);
        // No help for a control without a topic.
        start = helpLog().size();
        vkr::robot::click(item(page, 2199));
        vkr::robot::help(item(page, 2199));
        EXPECT_EQ(helpCalls(start), std::vector<std::string>{});
        vkr::robot::click(item(sheet, IDHELP));
        button = helpCalls(start);
        vkr::robot::click(item(sheet, IDCANCEL));
    });
    EXPECT_EQ(dismissed, std::vector<std::string>{});
    EXPECT_EQ(chosen, (std::vector<std::string>{"HH_GET_WIN_TYPE >main", "HH_SET_WIN_TYPE  type OXHelpType2",
                                                "HH_DISPLAY_TOPIC ::/html/0X2090.htm>OXHelpType2"}));
    EXPECT_EQ(twice, (std::vector<std::string>{"HH_GET_WIN_TYPE >OXHelpType2",
                                               "HH_DISPLAY_TOPIC ::/html/0X2090.htm>OXHelpType2"}));
    EXPECT_EQ(button, (std::vector<std::string>{"HH_GET_WIN_TYPE >main", "HH_SET_WIN_TYPE  type OXHelpType1",
                                                "HH_DISPLAY_TOPIC ::/html/0X2000.htm>OXHelpType1"}));
}

TEST_F(Sheets, WithoutAMainTypeTheFirstTopicOpensTheFirstUseWindow) {
    useLanguageModule("Pagetest");
    machine.setSetting("hh_main", "0");
    std::vector<BYTE> out(kDevModeSize);
    const size_t start = helpLog().size();
    std::vector<std::string> calls;
    prompt(out, &defaults, prompting, [&](HWND sheet) {
        HWND notify = item(currentPage(sheet), 2156);
        vkr::robot::click(notify);
        vkr::robot::help(notify);
        calls = helpCalls(start);
        vkr::robot::click(item(sheet, IDCANCEL));
    });
    EXPECT_EQ(calls, (std::vector<std::string>{"HH_GET_WIN_TYPE >main", "HH_SET_WIN_TYPE  type OXDUMMY",
                                               "HH_DISPLAY_TOPIC ::/html/0X2090.htm>OXDUMMY", "HH_GET_WIN_TYPE >main",
                                               "HH_DISPLAY_TOPIC ::/html/0X2090.htm>OXHelpType2"}));
}

TEST_F(Sheets, WithoutTheHelpControlNothingIsShown) {
    useLanguageModule("Pagetest");
    ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}"), ERROR_SUCCESS);
    std::vector<BYTE> out(kDevModeSize);
    const size_t start = helpLog().size();
    prompt(out, &defaults, prompting, [&](HWND sheet) {
        HWND notify = item(currentPage(sheet), 2156);
        vkr::robot::click(notify);
        vkr::robot::help(notify);
        vkr::robot::answerNextPopupMenu(1);
        vkr::robot::rightClick(notify, POINT{3, 3});
        vkr::robot::click(item(sheet, IDHELP));
        vkr::robot::click(item(sheet, IDCANCEL));
    });
    EXPECT_EQ(helpCalls(start), std::vector<std::string>{});
}

} // namespace
