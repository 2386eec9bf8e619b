// The document and device sheets as the spooler and applications open them: pages, start page, the result
// copied back, permissions, the version page and context help, played by the robot.
#include "entry/psui_session.h"
#include "pages/c_com_prop_sheet.h"
#include "pages/utility/utility_commands.h"
#include "pages/utility/utility_tabs.h"
#include "ui_fixture.h"

#include "config/c_reg.h"
#include "dev_mode_record.h"
#include "entry/entry_support.h"
#include "sim_server.h"
#include "vkr/robot.h"

#include <winddiui.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

extern "C" LONG DrvDocumentPropertySheets(PPROPSHEETUI_INFO info, LPARAM parameter);

namespace {

using vkr::robot::item;

// The robot asks from another thread. WM_NULL does nothing, but SendMessageW returns only after
// the sheet's thread has handled it, so the page is queried from a sheet that is taking messages.
HWND currentPage(HWND sheet) {
    SendMessageW(sheet, WM_NULL, 0, 0);
    return reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
}

// The page object the driver keeps with a page window (the first two pages).
CComPropSheet* pageOf(HWND page) {
    // Utility pages must not be read this way: their window data is a WinObj::CFormObj, which
    // formOf returns.
    return DialogObject<CComPropSheet>(page);
}

// A page's template, told by its caption.
int pageId(HWND page) {
    // The captions are the English ones, so the language module in use has to be English. With
    // another caption the answer is 0, which equals no template here and makes the comparison in
    // the test fail.
    const std::u16string caption = vkr::robot::text(page);
    const struct {
        const char16_t* caption;
        int id;
    } pages[] = {{u"General", 900}, {u"Options", 901}, {u"Driver Utilities", 903}, {u"Printer Utilities", 902}};
    for (const auto& p : pages)
        if (caption == p.caption)
            return p.id;
    return 0;
}

class Sheets : public UiModules {
protected:
    // DM_OUT_BUFFER alone asks the driver for its default settings without a dialog. Most tests
    // pass this block as their input, and a failure here stops the test before a sheet is opened.
    void SetUp() override {
        UiModules::SetUp();
        defaults.resize(kDevModeSize);
        ASSERT_EQ(DocumentPropertiesW(nullptr, printer, printerName.data(), devModeOf(defaults), nullptr,
                                      DM_OUT_BUFFER),
                  IDOK);
    }
    // The pointer looks into the vector's own storage: the block must already have its full size
    // and must not be resized while the pointer is in use.
    static DEVMODEW* devModeOf(std::vector<BYTE>& block) { return reinterpret_cast<DEVMODEW*>(block.data()); }
    // Opens the document sheet through the spooler while `user` plays the robot; the answer of
    // DocumentPropertiesW.
    LONG prompt(std::vector<BYTE>& out, std::vector<BYTE>* in, DWORD mode, const std::function<void(HWND)>& user) {
        // DocumentPropertiesW does not return while the sheet is open, so `user` has to close the
        // sheet with OK or Cancel; otherwise the test hangs. The ASSERT leaves only this lambda,
        // not the test.
        std::thread robot([&] {
            HWND sheet = waitForSheet();
            ASSERT_NE(sheet, nullptr);
            user(sheet);
        });
        LONG answer = DocumentPropertiesW(nullptr, printer, printerName.data(), devModeOf(out),
                                          in ? devModeOf(*in) : nullptr, mode);
        // Joining before the return finishes all writes of `user` to the caller's captured locals,
        // so the caller can read them without a lock.
        robot.join();
        return answer;
    }
    // A log that does not exist yet gives an empty list, so its size can serve as the starting
    // mark for helpCalls even before the first help call.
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
            // Keeps the first word and what follows ".CHM", dropping the path between them, which
            // differs from machine to machine. What follows may itself start with a space, hence
            // the two spaces in the expected "HH_SET_WIN_TYPE  type OXHelpType2". A line without
            // ".CHM" stays whole.
            std::string line = lines[i];
            const size_t chm = line.find(".CHM");
            if (chm != std::string::npos)
                line = line.substr(0, line.find(' ')) + " " + line.substr(chm + 4);
            calls.push_back(line);
        }
        return calls;
    }
    std::vector<BYTE> defaults;
    // DM_IN_PROMPT is the flag that brings up the sheet; without it the robot would wait for a
    // window that never comes. Tests for a read-only sheet add DM_NOPERMISSION.
    const DWORD prompting = DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER;
};

TEST_F(Sheets, TheDocumentSheetHasItsFourPagesInOrder) {
    std::vector<BYTE> out(kDevModeSize);
    std::vector<int> pages;
    HWND helpButton = nullptr;
    bool mayChange = false;
    prompt(out, &defaults, prompting, [&](HWND sheet) {
        for (int i = 0; i < 4; ++i) {
            // Selecting each page in turn also creates its window, since a property sheet creates
            // a page only when it is first shown.
            vkr::robot::select(sheet, i);
            pages.push_back(pageId(currentPage(sheet)));
        }
        // PSM_INDEXTOHWND gives a window only for a page that has been created, so this comes
        // after the loop. Page 0 is asked for by index because the loop has left the last page
        // current.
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
        // mayChange is still true from the first sheet, so the check below passes only if this
        // robot has really run and changed it.
        CComPropSheet* page = pageOf(currentPage(sheet));
        mayChange = page && page->pageState->mayChangeSettings == 1;
        vkr::robot::click(item(sheet, IDCANCEL));
    });
    EXPECT_FALSE(mayChange);
}

TEST_F(Sheets, TheUtilitiesMarkerOpensTheLastPageOnce) {
    std::vector<BYTE> in = defaults, out(kDevModeSize);
    // The marker travels in the driver's private part of the input DEVMODE. The sheet then opens
    // on 902, the last of the four pages, instead of 900.
    reinterpret_cast<DriverDevMode*>(in.data())->pvStartPage = kStartPageUtilities;
    int first = 0, second = 0;
    EXPECT_EQ(prompt(out, &in, prompting, [&](HWND sheet) {
        first = pageId(currentPage(sheet));
        vkr::robot::click(item(sheet, IDOK));
    }), IDOK);
    EXPECT_EQ(first, 902);
    // The marker is gone from the result. An application that keeps this block and passes it in
    // again, as the next call does, therefore starts on the General page.
    EXPECT_EQ(reinterpret_cast<DriverDevMode*>(out.data())->pvStartPage, 0u);
    std::vector<BYTE> again(kDevModeSize);
    prompt(again, &out, prompting, [&](HWND sheet) {
        second = pageId(currentPage(sheet));
        vkr::robot::click(item(sheet, IDOK));
    });
    EXPECT_EQ(second, 900);
}

TEST_F(Sheets, OkCopiesTheResultAndCancelLeavesTheOutputAlone) {
    // Through the spooler the header has no size: the output's own sizes say how much, and stay.
    auto untouched = [](const std::vector<BYTE>& block, size_t from, size_t skipFrom, size_t skipTo) {
        // True when each byte from `from` on still holds the fill value 0xA5, except those in the
        // half-open range from skipFrom to skipTo. Equal bounds skip nothing.
        for (size_t i = from; i < block.size(); ++i)
            if ((i < skipFrom || i >= skipTo) && block[i] != 0xA5)
                return false;
        return true;
    };
    // dmSize and dmDriverExtra are neighbours of two bytes each. They start after 64 bytes of
    // device name and two 2-byte versions, so the skipped range is 68 to 72.
    constexpr size_t kSizeFields = offsetof(DEVMODEW, dmSize), kSizeFieldsEnd = kSizeFields + 4;
    std::vector<BYTE> out(kDevModeSize, 0xA5);
    // The caller states its room here: 220 public bytes and 18628 private ones, 18848 together,
    // the whole block. The test writes these two fields itself, which is why the fill check leaves
    // them out.
    devModeOf(out)->dmSize = 220;
    devModeOf(out)->dmDriverExtra = 18628;
    EXPECT_EQ(prompt(out, &defaults, prompting, [](HWND sheet) { vkr::robot::click(item(sheet, IDCANCEL)); }),
              IDCANCEL);
    EXPECT_TRUE(untouched(out, 0, kSizeFields, kSizeFieldsEnd));
    EXPECT_EQ(prompt(out, &defaults, prompting, [](HWND sheet) { vkr::robot::click(item(sheet, IDOK)); }), IDOK);
    EXPECT_EQ(devModeOf(out)->dmSize, 220);
    EXPECT_EQ(devModeOf(out)->dmDriverExtra, 18628);
    EXPECT_EQ(std::u16string(devModeOf(out)->dmDeviceName), std::u16string(devModeOf(defaults)->dmDeviceName));
    // The model name lies in the private part, so finding it shows that more than the public 220
    // bytes were copied.
    EXPECT_EQ(reinterpret_cast<DriverDevMode*>(out.data())->pvModelName, driverName);
    // The end of the block is the sample for a complete copy: had it stopped early, the last 64
    // bytes would still hold the fill value.
    EXPECT_FALSE(std::any_of(out.end() - 64, out.end(), [](BYTE b) { return b == 0xA5; })) << "all 18848 bytes";

    // A header that names its size gets exactly that many bytes.
    std::vector<BYTE> exact(kDevModeSize + 64, 0xA5);
    // This goes past DocumentPropertiesW and hands the driver's own sheet function a header made
    // by hand, the only way here to set cbOut. The sheet appears although fMode has no
    // DM_IN_PROMPT, so a robot has to close it.
    DOCUMENTPROPERTYHEADER header{};
    header.cbSize = sizeof header;
    header.hPrinter = printer;
    header.pszPrinterName = printerName.data();
    header.pdmIn = devModeOf(defaults);
    header.pdmOut = devModeOf(exact);
    // 1000 is less than the block, so the copy must stop in the middle: bytes 0 to 999 are written
    // and byte 1000 is the first to keep its fill.
    header.cbOut = 1000;
    header.fMode = DM_IN_BUFFER | DM_OUT_BUFFER;
    std::thread robot([] { vkr::robot::click(item(waitForSheet(), IDOK)); });
    DWORD result = 0;
    EXPECT_EQ(CommonPropertySheetUIW(nullptr, DrvDocumentPropertySheets, reinterpret_cast<LPARAM>(&header), &result),
              CPSUI_OK);
    robot.join();
    EXPECT_EQ(result, DWORD(CPSUI_OK));
    // Unlike the spooler case above, the size field is now taken from the result: `exact` held
    // only the fill value there before the call.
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
    // The first case reads the data file as the fixture installed it, and its null is not written.
    // The null of the third case is written and deletes the key set by the second, so 5.00 is what
    // the page shows without a key. The order of the cases matters.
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
        // PrinterProperties answers TRUE because the robot closes the sheet with OK; the robot of
        // the refusal test below presses Cancel and gets FALSE.
        EXPECT_TRUE(PrinterProperties(nullptr, printer));
        robot.join();
        EXPECT_EQ(shown, c.shown);
        EXPECT_TRUE(hintHidden);
    }
}

TEST_F(Sheets, APrinterThatRefusesWritesGivesAReadOnlyDeviceSheet) {
    HANDLE admin = nullptr;
    // The handle has full access, so the refusal later in the test comes from the failing write of
    // printer data and not from the rights of the handle.
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(printerName.data(), &admin, &all));
    WCHAR name[260] = {};
    DEVICEPROPERTYHEADER header;
    PrepareDevicePropertyHeader(admin, &header, name, 260);
    EXPECT_EQ(header.Flags & DPS_NOPERMISSION, 0);
    EXPECT_EQ(std::u16string(header.pszPrinterName), printerName);
    EXPECT_EQ(header.cbSize, sizeof header);
    machine.setSetting("printer_data_write", "deny");
    // The same handle and header are used again: the flag follows what the printer allows at the
    // time of the call.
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
    // The log is only ever read from a mark onwards, so entries made before this point do not
    // disturb the comparison.
    size_t start = helpLog().size();
    std::vector<std::string> dismissed, chosen, twice, button;
    prompt(out, &defaults, prompting, [&](HWND sheet) {
        HWND page = currentPage(sheet);
        HWND notify = item(page, 2156);
        // A right click offers the one-item menu; dismissed, it shows nothing.
        vkr::robot::rightClick(notify, POINT{3, 3});
        dismissed = helpCalls(start);
        // The answer has to be queued before the right click that opens the menu. The right click
        // above had none queued and counts as dismissed.
        vkr::robot::answerNextPopupMenu(1);
        vkr::robot::rightClick(notify, POINT{3, 3});
        chosen = helpCalls(start);
        // F1 on the control again: the open pop-up window moves instead of a new type.
        start = helpLog().size();
        // The click puts the focus on the control before F1 is played. Now the query for
        // OXHelpType2 finds the type made by the menu command, so the expected list has no
        // HH_SET_WIN_TYPE.
        vkr::robot::click(notify);
        vkr::robot::help(notify);
        twice = helpCalls(start);
        // No help for a control without a topic.
        start = helpLog().size();
        vkr::robot::click(item(page, 2199));
        vkr::robot::help(item(page, 2199));
        EXPECT_EQ(helpCalls(start), std::vector<std::string>{});
        // `start` was last moved before the control without a topic, which logged nothing, so
        // `button` holds the calls of the Help button alone. It shows the page's topic in
        // OXHelpType1, a window type of its own.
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
    // Has the lookup of the "main" window type fail at first, the case in which the driver has no
    // type to copy from.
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
    // One F1 makes five calls: the lookup, a type OXDUMMY, the topic shown in it, the lookup
    // again, and the same topic in OXHelpType2. The topic has to be opened once before the second
    // lookup.
    EXPECT_EQ(calls, (std::vector<std::string>{"HH_GET_WIN_TYPE >main", "HH_SET_WIN_TYPE  type OXDUMMY",
                                               "HH_DISPLAY_TOPIC ::/html/0X2090.htm>OXDUMMY", "HH_GET_WIN_TYPE >main",
                                               "HH_DISPLAY_TOPIC ::/html/0X2090.htm>OXHelpType2"}));
}

TEST_F(Sheets, WithoutTheHelpControlNothingIsShown) {
    useLanguageModule("Pagetest");
    // This class is the registration of the HTML Help control. The ASSERT makes sure that it was
    // there, since otherwise the empty log would prove nothing about its removal.
    ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}"), ERROR_SUCCESS);
    std::vector<BYTE> out(kDevModeSize);
    const size_t start = helpLog().size();
    prompt(out, &defaults, prompting, [&](HWND sheet) {
        HWND notify = item(currentPage(sheet), 2156);
        // All three ways to help are tried in one sheet: F1, the menu command and the Help button.
        // None may reach the log, and the sheet must still close normally afterwards.
        vkr::robot::click(notify);
        vkr::robot::help(notify);
        vkr::robot::answerNextPopupMenu(1);
        vkr::robot::rightClick(notify, POINT{3, 3});
        vkr::robot::click(item(sheet, IDHELP));
        vkr::robot::click(item(sheet, IDCANCEL));
    });
    EXPECT_EQ(helpCalls(start), std::vector<std::string>{});
}

// The utility pages as the user meets them, with the maintenance module, the settings utility and the
// status monitor played by doubles.
class UtilityPages : public Sheets {
protected:
    // The double takes the place of Carekit.dll in the driver folder and the module key names it,
    // both before a sheet is opened. The language is set to English because the tests compare
    // captions and message texts.
    void SetUp() override {
        Sheets::SetUp();
        machine.setSetting("langid", "0x0409");
        std::filesystem::copy_file(vkr::testing::outDir() / "CarekitDouble.so", driverFolder() / "Carekit.dll",
                                   std::filesystem::copy_options::overwrite_existing);
        setKey(u"UtilModuleI64", u"Carekit.dll");
        ASSERT_EQ(reg.Attach(printerName.c_str(), driverName.c_str(), printer), 1);
        // `defaults` opens on the first page and its copy `utilities` on page 902; onPage picks
        // between the two.
        reinterpret_cast<DriverDevMode*>(defaults.data())->pvStartPage = 0;
        utilities = defaults;
        reinterpret_cast<DriverDevMode*>(utilities.data())->pvStartPage = kStartPageUtilities;
    }
    // The settings utility: the program fake at a path of the driver folder, named by "CommonPrnUtil".
    std::u16string installSettingsUtility() {
        // The file is copied through the host path but registered by its Windows path. That
        // Windows path is returned because the utility later receives it as its first parameter.
        std::filesystem::copy_file(vkr::testing::outDir() / "entry_fake_Prnutil", driverFolder() / "Prnutil.exe",
                                   std::filesystem::copy_options::overwrite_existing);
        const std::u16string path = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\Prnutil.exe";
        EXPECT_TRUE(WritePrivateProfileStringW(u"Utility", u"CommonPrnUtil", path.c_str(), dataFile.c_str()));
        return path;
    }
    std::vector<std::string> logLines(const std::filesystem::path& file, size_t count = 0) {
        std::vector<std::string> out;
        // A started program writes its log in its own time, so the file is read afresh up to 500
        // times, 10 ms apart, about 5 seconds. After that the lines found so far are returned, so
        // callers check the number. With count 0 the first reading is returned.
        for (int i = 0; i < 500; ++i) {
            out.clear();
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);)
                out.push_back(line);
            if (out.size() >= count)
                break;
            Sleep(10);
        }
        return out;
    }
    // Opens the sheet on a utility page (902 through the start marker, 903 as the third page) and plays
    // `user` on that page.
    void onPage(int page, DWORD mode, const std::function<void(HWND sheet, HWND page)>& user) {
        std::vector<BYTE> out(kDevModeSize);
        prompt(out, page == 902 ? &utilities : &defaults, mode, [&](HWND sheet) {
            // Page 903 is the third tab, index 2, and has no start marker of its own, so it is
            // reached by selecting it.
            if (page == 903)
                vkr::robot::select(sheet, 2);
            HWND current = currentPage(sheet);
            EXPECT_EQ(pageId(current), page);
            user(sheet, current);
            // `user` may already have closed the sheet; Cancel is pressed only if the window still
            // exists.
            if (IsWindow(sheet))
                vkr::robot::click(item(sheet, IDCANCEL));
        });
    }
    // The cast is unchecked and fits only the two utility pages; the General and Options pages are
    // read through pageOf.
    static WinObj::CFormObj* formOf(HWND page) {
        return reinterpret_cast<WinObj::CFormObj*>(GetWindowLongPtrW(page, DWLP_USER));
    }
    DWORD dwordValue(int id) {
        // A value that cannot be read comes back as 0xFFFFFFFF, so a missing setting never passes
        // for 0 or 1. The size is given in bytes.
        DWORD v = 0xFFFFFFFF, size = sizeof v;
        return reg.GetById(id, &v, &size, 0) == ERROR_SUCCESS ? v : 0xFFFFFFFF;
    }
    std::u16string textValue(int id) {
        WCHAR text[260] = {};
        DWORD size = sizeof text;
        return reg.GetById(id, text, &size, 0) == ERROR_SUCCESS ? std::u16string(text) : u"(none)";
    }
    // "WLNSetting": 0 the status monitor is in use, 1 it is switched off.
    void setMonitorSetting(DWORD value) {
        // Writing printer data needs administrative access to the printer, so the value goes
        // through a handle of its own. A failed open ends only this helper, not the calling test.
        HANDLE admin = nullptr;
        PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(printerName.data(), &admin, &access));
        SetPrinterDataW(admin, const_cast<LPWSTR>(u"WLNSetting"), REG_DWORD, reinterpret_cast<BYTE*>(&value), 4);
        ClosePrinter(admin);
    }
    std::vector<BYTE> utilities;
    CReg reg;
};

TEST_F(UtilityPages, MaintenanceButtonsCallTheModuleAndTheUtilityStartsWithItsOwnPath) {
    const std::u16string utility = installSettingsUtility();
    machine.setSetting("carekit_status", "1"); // a failing operation changes nothing on the page
    bool shown = false;
    onPage(902, prompting, [&](HWND, HWND page) {
        shown = vkr::robot::visible(item(page, 4255)) && vkr::robot::visible(item(page, 4240));
        EXPECT_TRUE(vkr::robot::click(item(page, 4200)));
        EXPECT_TRUE(vkr::robot::click(item(page, 4204)));
        EXPECT_TRUE(vkr::robot::click(item(page, 4255)));
        EXPECT_TRUE(vkr::robot::enabled(item(page, 4200)));
    });
    EXPECT_TRUE(shown);
    WCHAR model[64] = {};
    SettingsScope settings(CData::Create(nullptr, printer, nullptr, nullptr, 0));
    ASSERT_TRUE(settings->GetModelName(model, 64));
    // The module logs each call with its arguments, so the first expected line is
    // "UtCleanHeadW|Labels|VK-R2200|(null)|" and the model name. The model is read from the
    // driver's settings rather than written out here.
    const std::string tail = "|Labels|VK-R2200|(null)|" + vkr::toUtf8(model);
    EXPECT_EQ(logLines(machine.root() / "log" / "carekit.log", 2),
              (std::vector<std::string>{"UtCleanHeadW" + tail, "UtPrintNozzleTestPatternW" + tail}));
    const auto started = logLines(machine.root() / "log" / "fakes" / "Prnutil.log", 1);
    ASSERT_EQ(started.size(), 1u);
    const std::string parameters = " " + vkr::toUtf8(utility) + " -mp -q\"Labels\"";
    // Compares only the end of the line, since what stands before the parameters is the program's
    // own affair. std::min keeps the start at 0 for a line shorter than the parameters, where the
    // unsigned subtraction would otherwise wrap and substr throw.
    EXPECT_EQ(started[0].substr(started[0].size() - std::min(started[0].size(), parameters.size())), parameters);
}

// The nozzle check button with the package's own Carekit in place of the double, on a queue moved to an
// emulated printer: Carekit's dialogs come up over the page and the emulator takes the check pattern.
TEST_F(UtilityPages, TheNozzleCheckButtonRunsTheRealCarekit) {
    // Replaces the double that SetUp has just copied to the same name; the module key stays as it
    // is.
    std::filesystem::copy_file(vkr::testing::outDir() / "Carekit.so", driverFolder() / "Carekit.dll",
                               std::filesystem::copy_options::overwrite_existing);
    vkctltest::SimServer sim(machine, "utility");
    {
        HANDLE admin = nullptr;
        PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(printerName.data(), &admin, &access));
        PRINTER_INFO_5W info{};
        info.pPrinterName = printerName.data();
        // The part after "SIM:" is the name given to the emulator above, which is how jobs of this
        // queue reach it.
        info.pPortName = const_cast<LPWSTR>(u"SIM:utility");
        EXPECT_TRUE(SetPrinterW(admin, 5, reinterpret_cast<BYTE*>(&info), 0));
        ClosePrinter(admin);
    }
    bool printed = false, closed = false;
    // The robot of onPage is busy with the button, so Carekit's two dialogs are answered by a
    // further thread: first 210, which starts the print, then 211, which asks about the result.
    std::thread user([&] {
        if (HWND print = vkr::robot::waitForDialog(210))
            printed = vkr::robot::click(item(print, 501));
        if (HWND result = vkr::robot::waitForDialog(211))
            closed = vkr::robot::click(item(result, 500));
    });
    onPage(902, prompting, [&](HWND, HWND page) { EXPECT_TRUE(vkr::robot::click(item(page, 4204))); });
    user.join();
    EXPECT_TRUE(printed && closed);
    const std::string announced = sim.line();
    EXPECT_NE(sim.summary(announced).find("\"command\": \"NC\""), std::string::npos) << announced;
    EXPECT_TRUE(std::filesystem::exists(sim.jobFolder(announced) / "page-001-black.png")) << announced;
}

TEST_F(UtilityPages, BothPagesShowTheDriverVersion) {
    WritePrivateProfileStringW(u"VersionInformation", u"DriverVersion", u"2.34", dataFile.c_str());
    for (auto [page, label] : {std::pair{902, 4237}, std::pair{903, 4137}}) {
        std::u16string shown;
        onPage(page, prompting, [&](HWND, HWND current) { shown = vkr::robot::text(item(current, label)); });
        EXPECT_EQ(shown, u"Version 2.34") << page;
    }
}

TEST_F(UtilityPages, WithoutTheSettingsUtilityItsGroupIsHidden) {
    // Two ways to have no utility: the null deletes the key, and the second path names a program
    // that does not exist.
    for (const char16_t* path : {static_cast<const char16_t*>(nullptr), u"C:\\Missing\\Prnutil.exe"}) {
        WritePrivateProfileStringW(u"Utility", u"CommonPrnUtil", path, dataFile.c_str());
        std::vector<bool> visible;
        int buttons = -1;
        onPage(902, prompting, [&](HWND, HWND page) {
            for (int id : {4240, 4255, 4256, 4257, 4258, 4200})
                visible.push_back(vkr::robot::visible(item(page, id)));
            // The hidden group is also left out of the form's list of buttons, so two remain on
            // the page. The -1 would show that the robot never got here.
            buttons = formOf(page)->Elements()->GetCount();
        });
        EXPECT_EQ(visible, (std::vector<bool>{false, false, false, false, false, true}));
        EXPECT_EQ(buttons, 2);
    }
}

TEST_F(UtilityPages, AReadOnlySheetDisablesEveryButtonAfterTheFirstPaint) {
    // With the utility installed its group is on the page, so 4255 and 4258 are tested as shown
    // buttons that have been disabled.
    installSettingsUtility();
    for (int page : {902, 903}) {
        std::vector<bool> enabled;
        onPage(page, prompting | DM_NOPERMISSION, [&](HWND, HWND current) {
            // The disabling happens with the first paint. RDW_UPDATENOW forces that paint, and the
            // WM_NULL after it returns only when the page's thread has dealt with it, so the
            // states are read afterwards.
            RedrawWindow(current, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
            SendMessageW(current, WM_NULL, 0, 0);
            for (int id : page == 902 ? std::vector<int>{4200, 4201, 4204, 4255, 4258}
                                      : std::vector<int>{4116, 4117, 4124, 4128, 4144})
                enabled.push_back(vkr::robot::enabled(item(current, id)));
        });
        EXPECT_EQ(enabled, std::vector<bool>(5, false)) << page;
    }
}

TEST_F(UtilityPages, TheTemporaryFolderIsTheUsersUnlessAWritableOneWasAskedFor) {
    WCHAR temp[260] = {}, userTemp[260] = {};
    GetTempPathW(260, temp);
    // GetTempPathW may answer with short 8.3 names, while the pages show the long form, so the
    // expected path is converted first.
    GetLongPathNameW(temp, userTemp, 260);
    const std::u16string stored = u"C:\\Labels\\Temp";
    std::filesystem::create_directories(machine.path(stored));
    const DWORD zero = 0, one = 1;
    // The size is in bytes and includes the terminator: 14 characters give 14 * 2 + 2 = 30.
    reg.SetById(103, stored.c_str(), DWORD(stored.size() * 2 + 2), 4);

    // Applying before any utility page was shown writes nothing.
    reg.SetById(186, &one, sizeof one, 4);
    std::vector<BYTE> out(kDevModeSize);
    prompt(out, &defaults, prompting, [&](HWND sheet) { vkr::robot::click(item(sheet, IDOK)); });
    EXPECT_EQ(textValue(103), stored);
    EXPECT_EQ(dwordValue(186), 1u);

    const struct {
        DWORD userFlag;
        bool readOnly;
        std::u16string shown;
    } cases[] = {{1, false, stored}, {0, false, userTemp}, {1, true, userTemp}};
    for (const auto& c : cases) {
        // Both values are set again for each case because OK in the case before has overwritten
        // the folder and cleared the flag.
        reg.SetById(103, stored.c_str(), DWORD(stored.size() * 2 + 2), 4);
        reg.SetById(186, &c.userFlag, sizeof c.userFlag, 4);
        // The folder counts as writable or not by its read-only attribute, so the third case falls
        // back to the user's folder although the flag asks for the stored one.
        SetFileAttributesW(stored.c_str(), c.readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
        std::u16string shown;
        prompt(out, &utilities, prompting, [&](HWND sheet) {
            shown = formOf(currentPage(sheet))->Services()->GetPageState()->text;
            vkr::robot::click(item(sheet, IDOK));
        });
        EXPECT_EQ(shown, c.shown) << c.userFlag << c.readOnly;
        // OK stores the folder the pages settled on, and the update flag (0: nothing was changed).
        EXPECT_EQ(textValue(103), c.shown);
        EXPECT_EQ(dwordValue(186), zero);
    }
    // The last case leaves the folder read-only; the attribute is taken back so that the folder
    // can be removed.
    SetFileAttributesW(stored.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The driver utility dialogs as a test runs them: each run recorded, the answer scripted.
std::vector<int> ranDialogs;
// recordDialog is a plain function without a context, so its script and its record are globals.
// They outlive a test: clear the list and set the answer before use.
INT_PTR answerOfDialogs = IDOK;
INT_PTR recordDialog(int templateId, HWND, UtilCommon::IUtilRes*, PageState*) {
    ranDialogs.push_back(templateId);
    return answerOfDialogs;
}

TEST_F(UtilityPages, AUsableMonitorShowsItsButtonsAndStartsItsPrograms) {
    setMonitorSetting(0);
    std::filesystem::copy_file(vkr::testing::outDir() / "entry_fake_Watchlaunch", driverFolder() / "Watchlaunch",
                               std::filesystem::copy_options::overwrite_existing);
    vkr::robot::clearMessageBoxes();
    std::vector<bool> visible;
    onPage(903, prompting, [&](HWND, HWND page) {
        for (int id : {4100, 4104, 4144})
            visible.push_back(vkr::robot::visible(item(page, id)));
        vkr::robot::click(item(page, 4100));
        // The General page's ink levels started the monitor as their status helper too.
        logLines(machine.root() / "log" / "fakes" / "Watchlaunch.log", 2);
        // A program that cannot be started is reported.
        std::filesystem::remove(driverFolder() / "Watchlaunch");
        // The program was removed only after both starts had reached the log, so this click finds
        // nothing to run and has to end in the one message box checked below.
        vkr::robot::click(item(page, 4104));
    });
    EXPECT_EQ(visible, (std::vector<bool>{true, true, false}));
    const auto starts = logLines(machine.root() / "log" / "fakes" / "Watchlaunch.log", 2);
    // The button's start names the program; the status helper's command line is its parameters alone.
    EXPECT_EQ(std::count_if(starts.begin(), starts.end(),
                            [](const std::string& line) { return line.find("Watchlaunch.exe") != std::string::npos; }),
              1);
    const auto boxes = vkr::robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Orvex Watchline 3");
    EXPECT_EQ(boxes[0].text, u"Please check to make sure the Orvex Watchline 3 is installed correctly.");
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, UINT(MB_ICONERROR));
}

TEST_F(UtilityPages, TheMonitorSetShowsOnlyWhenTheMonitorIsUsable) {
    setMonitorSetting(1);
    std::vector<bool> visible;
    onPage(903, prompting, [&](HWND, HWND page) {
        // The first four controls belong to the monitor and the last two to the fatal-error set,
        // so the expected row changes over after the fourth.
        for (int id : {4100, 4103, 4104, 4107, 4144, 4147})
            visible.push_back(vkr::robot::visible(item(page, id)));
        EXPECT_TRUE(vkr::robot::enabled(item(page, 4144)));
    });
    // With the monitor switched off the fatal-error set takes the place of the monitor's.
    EXPECT_EQ(visible, (std::vector<bool>{false, false, false, false, true, true}));
}

TEST_F(UtilityPages, DriverDialogsMarkAChangeOnlyOnOkAndTheCurrentSettingsWindowHearsOfEachCommand) {
    ranDialogs.clear();
    std::vector<bool> changed;
    int refreshes = 0;
    onPage(903, prompting, [&](HWND, HWND page) {
        // A shown current-settings window of the test's own, counting WM_USER 0.
        WNDCLASSW plain{};
        plain.lpszClassName = u"CurrentSettingsDouble";
        // The window procedure must be a plain function, so the lambda cannot capture a counter;
        // the count is kept in the window's own user data.
        plain.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            if (m == WM_USER && wp == 0)
                SetWindowLongPtrW(w, GWLP_USERDATA, GetWindowLongPtrW(w, GWLP_USERDATA) + 1);
            return DefWindowProcW(w, m, wp, lp);
        };
        RegisterClassW(&plain);
        HWND counter = CreateWindowExW(0, u"CurrentSettingsDouble", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                       nullptr, nullptr);
        formOf(page)->Services()->SetDialogRunner(recordDialog);
        PageState* state = formOf(page)->Services()->GetPageState();
        // The page state belongs to the driver, so its own window and shown flag are kept and put
        // back before the counter is destroyed. Otherwise the page would close with a handle to a
        // window that no longer exists.
        HWND kept = state->currentSettings->window;
        const int keptShown = state->currentSettings->shown;
        state->currentSettings->window = counter;
        state->currentSettings->shown = 1;
        WinObj::CElement<WinObj::IButton>* buttons = formOf(page)->Elements();
        // Finds the command behind button 4116 by its id, passing over buttons without a command.
        // The cast gives null if the command is not a dialog command, which the ASSERT catches.
        auto* preferences = [&]() -> UtilImp::CUtilDlgImp* {
            for (int i = 0; i < buttons->GetCount(); ++i)
                if (buttons->GetAt(i)->Command() && buttons->GetAt(i)->Command()->GetButtonId() == 4116)
                    return dynamic_cast<UtilImp::CUtilDlgImp*>(buttons->GetAt(i)->Command());
            return nullptr;
        }();
        ASSERT_NE(preferences, nullptr);
        answerOfDialogs = IDOK;
        vkr::robot::click(item(page, 4116));
        // Read after each run because the flag tells of the latest dialog only: OK sets it, and
        // the Cancel that follows takes it back.
        changed.push_back(preferences->DialogChanged());
        answerOfDialogs = IDCANCEL;
        vkr::robot::click(item(page, 4116));
        changed.push_back(preferences->DialogChanged());
        for (int id : {4120, 4124, 4132, 4128})
            vkr::robot::click(item(page, id));
        refreshes = int(GetWindowLongPtrW(counter, GWLP_USERDATA));
        state->currentSettings->window = kept;
        state->currentSettings->shown = keptShown;
        // A window can be destroyed only by the thread that created it, so this has to stay inside
        // the robot's function.
        DestroyWindow(counter);
    });
    EXPECT_EQ(changed, (std::vector<bool>{true, false}));
    // 4116 runs its dialog 6150 twice, once for each answer; the other four clicks run 4700, 7500,
    // 7800 and 7900 in the order of the loop.
    EXPECT_EQ(ranDialogs, (std::vector<int>{6150, 6150, 4700, 7500, 7800, 7900}));
    // Two clicks on 4116 and four on the others make six: the cancelled dialog is reported to the
    // window as well.
    EXPECT_EQ(refreshes, 6);
}

TEST_F(UtilityPages, TheHiddenQueueButtonOpensTheQueueOnlyWhenShown) {
    bool hidden = false;
    onPage(903, prompting, [&](HWND, HWND page) {
        hidden = !vkr::robot::visible(item(page, 4112));
        vkr::robot::click(item(page, 4112)); // nothing: a hidden button cannot be pressed
        ShowWindow(item(page, 4112), SW_SHOW);
        vkr::robot::click(item(page, 4112));
    });
    EXPECT_TRUE(hidden);
    const auto lines = logLines(machine.root() / "log" / "shell.log", 1);
    // Exactly one line for two clicks shows that the one on the hidden button did nothing.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("open printer Labels"), std::string::npos);
}

TEST_F(UtilityPages, AUserWhoCannotRewriteTheMonitorSettingIsToldSo) {
    machine.setSetting("printer_data_write", "deny");
    vkr::robot::clearMessageBoxes();
    // The button stays usable without the right to write; the refusal appears as a message after
    // the click. This differs from DM_NOPERMISSION, which disables the buttons.
    onPage(903, prompting, [&](HWND, HWND page) { vkr::robot::click(item(page, 4144)); });
    const auto boxes = vkr::robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Notification Settings for Fatal Errors");
    EXPECT_EQ(boxes[0].text, u"Only the system administrator can make Notification Settings for a fatal error.");
}

TEST_F(UtilityPages, TheNoticeHidesInTheNationsThatForceTheMonitor) {
    // The user's nation is 122. It is missing from the list "94", so the notice stays, and it is
    // in "94,122", so the notice is hidden.
    machine.setSetting("geoid", "122");
    for (const char16_t* list : {u"94", u"94,122"}) {
        WritePrivateProfileStringW(u"Utility", u"ForceUse", list, dataFile.c_str());
        bool shown = false;
        onPage(903, prompting, [&](HWND, HWND page) { shown = vkr::robot::visible(item(page, 4136)); });
        EXPECT_EQ(shown, std::u16string(list) == u"94") << vkr::toUtf8(list);
    }
}

} // namespace
