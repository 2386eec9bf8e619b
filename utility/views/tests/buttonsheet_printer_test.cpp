// The panel button page against the real settings manager and the emulator on the USB bus: what the page
// shows of the printer, and what the host's Apply sends, judged by the printer's own printer-state.json.
#include "host_harness.h"

#include "../buttonsheet/resource.h"
#include "sim_fixture.h"

#include "vkr/robot.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace robot = vkr::robot;
using vkr::views::testing::HostHarness;

namespace {

// Written into the emulator's state by Start. Its MDL field names the same model as the driver
// that SetUp installs.
const std::string kUsbDeviceId = "MFG:Orvex;MDL:VK-R2200;CMD:BDC,ESCPR,D4;CLS:PRINTER;BSFU:1,1,1.00,VKR2200.BSF;";
const char16_t kUtility[] = u"C:\\Program Files\\Orvex\\Calibrix\\VK-R2200\\";

class ButtonsheetPrinter : public simtest::SimMachine {
protected:
    // The base sets up the machine that vkctl then runs on, so it has to come first. The printer
    // setup gives the installed driver and port that the tests use.
    void SetUp() override {
        SimMachine::SetUp();
        robot::clearMessageBoxes();
        simtest::Result r =
            simtest::run(m, "vkctl", {"setup", "--printer", "Sim", "--port", "USB001", "--driver", "VK-R2200"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The host is released before the base takes down the machine under it.
    void TearDown() override {
        host.reset();
        SimMachine::TearDown();
    }
    // The emulator with the panel button items (0x28 Feed, 0x29 Cut) as given, then the host with the
    // installed manager bound and its printer searched on USB001.
    void Start(const std::string& settings) {
        // The state must be written before the emulator starts, since it is the printer's initial
        // content. Item numbers are decimal in this text: 40 is 0x28 and 41 is 0x29.
        setState("[device]\nid = " + kUsbDeviceId + "\n[settings]\n" + settings);
        start(model("vk-r2200"), {"--usb"});
        host = std::make_unique<HostHarness>();
        ASSERT_TRUE(host->BindRealManager((std::u16string(kUtility) + u"CalibrixManager.dll").c_str()));
        host->SetLanguage((std::u16string(kUtility) + u"LANG").c_str(), 0x0409);
        host->SetTargetPort(u"USB001");
        // The port search has to find the printer before LoadSetting can read its values.
        ASSERT_EQ(host->table.SearchPort(u"USB001", nullptr, 1), 0);
        simtest::FastClock clock;
        ASSERT_EQ(host->table.LoadSetting(), 0);
    }
    void LoadAndEnter() {
        ASSERT_EQ(host->Load((std::u16string(kUtility) + u"Buttonsheet.dll").c_str()), 1);
        ASSERT_EQ(host->Enter(), 1);
    }
    // The fast clock lasts only for this call, so the waits inside the apply are shortened and the
    // rest of the test is unaffected.
    int32_t Apply() {
        simtest::FastClock clock;
        return host->Apply();
    }
    // Reads the flat "settings" object without a JSON parser. The 13 is the length of the searched
    // text up to and including the brace. From "40": 0, "41": 1 it makes {40: 0, 41: 1}; after the
    // last pair no comma is found, so the search gives npos and the loop ends. Without the object
    // the map is empty.
    std::map<int, int> PrinterState() {
        const std::string j = simtest::slurp(out / "printer-state.json");
        std::map<int, int> items;
        const size_t at = j.find("\"settings\": {");
        if (at == std::string::npos)
            return items;
        const std::string body = j.substr(at + 13, j.find('}', at) - at - 13);
        for (size_t p = body.find('"'); p != std::string::npos; p = body.find('"', body.find(',', p)))
            items[std::stoi(body.substr(p + 1))] = std::stoi(body.substr(body.find(':', p) + 1));
        return items;
    }
    // Gives an empty string when no row is selected, so a blank list fails a text comparison
    // instead of reading outside the items.
    static std::u16string Selected(HWND list) {
        int at = robot::selection(list);
        auto items = robot::items(list);
        return at >= 0 && at < (int)items.size() ? items[(size_t)at] : std::u16string();
    }
    std::unique_ptr<HostHarness> host;
};

} // namespace

TEST_F(ButtonsheetPrinter, ShowsThePrintersValuesAndTheHostsApplySendsTheChoice) {
    Start("40 = 1\n41 = 0\n");
    LoadAndEnter();
    EXPECT_EQ(Selected(host->Control(IDC_FEED_LIST)), u"Enable");
    EXPECT_EQ(Selected(host->Control(IDC_CUT_LIST)), u"Disable");
    EXPECT_EQ(Selected(host->Control(IDC_CLEANING_LIST)), u"Enable (Also Enabled During Printing)");
    ASSERT_TRUE(robot::selectText(host->Control(IDC_FEED_LIST), u"Disable"));
    EXPECT_EQ(Apply(), 0);
    // 0x28 is the item 40 that was started with 1, so the Disable chosen on the page has reached
    // the printer.
    EXPECT_EQ(PrinterState()[0x28], 0);
    auto boxes = robot::messageBoxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, u"Configuration completed successfully.");
}

TEST_F(ButtonsheetPrinter, AValueBeyondTheListIsBlankAndAnApplySkipsIt) {
    Start("40 = 3\n41 = 0\n");
    LoadAndEnter();
    EXPECT_EQ(robot::selection(host->Control(IDC_FEED_LIST)), -1);
    auto boxes = robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind(u"The printer to be set contains settings that cannot be displayed", 0), 0u);
    ASSERT_TRUE(robot::selectText(host->Control(IDC_CUT_LIST), u"Enable"));
    EXPECT_EQ(Apply(), 1);
    auto state = PrinterState();
    // The unknown 3 survives the apply, while the cut button in the same apply goes from 0 to 1.
    EXPECT_EQ(state[0x28], 3);
    EXPECT_EQ(state[0x29], 1);
    // The text is compared as it comes from the language file, so the line break is CR LF here.
    EXPECT_EQ(robot::messageBoxes().back().text.rfind(u"Configuration completed successfully. \r\nSome items", 0), 0u);
}

TEST_F(ButtonsheetPrinter, ADifferentPrinterAnsweredNoSendsNothing) {
    Start("40 = 1\n41 = 0\n");
    LoadAndEnter();
    host->operation5Answer = -81;
    ASSERT_TRUE(robot::selectText(host->Control(IDC_FEED_LIST), u"Disable"));
    robot::answerNextMessageBox(IDNO);
    EXPECT_EQ(Apply(), -81);
    auto state = PrinterState(); // the printer writes its state file when something changes
    // count is asked first because operator[] would insert a 0 for a missing item, which would
    // look like a sent Disable.
    EXPECT_TRUE(state.count(0x28) == 0 || state[0x28] == 1);
    auto boxes = robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind(u"The connected printer may differ", 0), 0u);
}

TEST_F(ButtonsheetPrinter, SaveToFileWithoutPrinterValuesWritesTheDefaultsThroughTheHost) {
    // Start is not called: no emulator runs and no settings are loaded, so the page has only its
    // defaults to show.
    host = std::make_unique<HostHarness>();
    ASSERT_TRUE(host->BindRealManager((std::u16string(kUtility) + u"CalibrixManager.dll").c_str()));
    host->SetLanguage((std::u16string(kUtility) + u"LANG").c_str(), 0x0409);
    host->SetSaveToFile(u"C:\\Users\\Public\\panel.ini");
    // The target folder is created on the machine before the apply writes the file into it.
    std::filesystem::create_directories(m.path(u"C:\\Users\\Public"));
    LoadAndEnter();
    EXPECT_EQ(Selected(host->Control(IDC_FEED_LIST)), u"Enable");
    EXPECT_EQ(Selected(host->Control(IDC_CUT_LIST)), u"Enable");
    EXPECT_EQ(Selected(host->Control(IDC_CLEANING_LIST)), u"Enable (Also Enabled During Printing)");
    EXPECT_EQ(Apply(), 0);
    const std::string backup = simtest::slurp(m.path(u"C:\\Users\\Public\\panel.ini"));
    // The file names the settings in hexadecimal with eight digits: 520 is 0x208, 521 is 0x209 and
    // 522 is 0x20a, with the defaults 1, 1 and 2.
    for (const char* line : {"Setting00000208=1", "Setting00000209=1", "Setting0000020a=2"})
        EXPECT_NE(backup.find(line), std::string::npos) << line << "\n" << backup;
    ASSERT_EQ(host->Messages(UWM_BACKUP_FLOW).size(), 1u);
    EXPECT_EQ(host->Messages(UWM_BACKUP_FLOW)[0].wParam, 0u);
}
