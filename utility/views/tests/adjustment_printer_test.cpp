// The timer and paper feed pages against the real settings manager and the emulator on the USB bus:
// the printer's values shown, and what a choice sends, judged by the printer's own printer-state.json.
#include "host_harness.h"

#include "../feedtune/feedtune_dialog.h"
#include "../feedtune/resource.h"
#include "sim_fixture.h"

#include "vkr/robot.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <functional>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

// The timer page's controls; its resource header shares names with the feed page's.
namespace timer {
constexpr int IDC_PAUSE_LIST = 13020, IDC_HOURS_EDIT = 13021, IDC_MINUTES_EDIT = 13023, IDC_SECONDS_EDIT = 13025,
              IDC_STANDBY_EDIT = 13028;
}

// The head page's controls and dialog.
namespace head {
constexpr int IDC_SHEET_RADIO = 13022, IDC_FEED_START = 13023, IDD_DIALOG = 13009, IDC_PATTERN_LIST = 13020;
}

namespace robot = vkr::robot;
using vkr::views::testing::HostHarness;

namespace {

const std::string kUsbDeviceId = "MFG:Orvex;MDL:VK-R2200;CMD:BDC,ESCPR,D4;CLS:PRINTER;BSFU:1,1,1.00,VKR2200.BSF;";
const char16_t kUtility[] = u"C:\\Program Files\\Orvex\\Calibrix\\VK-R2200\\";

class AdjustmentPrinter : public simtest::SimMachine {
protected:
    void SetUp() override {
        SimMachine::SetUp();
        robot::clearMessageBoxes();
        simtest::Result r =
            simtest::run(m, "vkctl", {"setup", "--printer", "Sim", "--port", "USB001", "--driver", "VK-R2200"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void TearDown() override {
        host.reset();
        SimMachine::TearDown();
    }
    // target: the port, or the queue name as the printer driver's pages give it.
    void Start(const std::string& settings, const std::u16string& plugin, const std::u16string& target = u"USB001") {
        setState("[device]\nid = " + kUsbDeviceId + "\n[settings]\n" + settings);
        start(model("vk-r2200"), {"--usb"});
        host = std::make_unique<HostHarness>();
        ASSERT_TRUE(host->BindRealManager((std::u16string(kUtility) + u"CalibrixManager.dll").c_str()));
        host->SetLanguage((std::u16string(kUtility) + u"LANG").c_str(), 0x0409);
        host->SetTargetPort(target.c_str());
        ASSERT_EQ(host->table.SearchPort(target.c_str(), nullptr, 1), 0);
        {
            simtest::FastClock clock;
            ASSERT_EQ(host->table.LoadSetting(), 0);
        }
        ASSERT_EQ(host->Load((std::u16string(kUtility) + plugin).c_str()), 1);
        ASSERT_EQ(host->Enter(), 1);
    }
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
    // Clicks the page's button while the robot plays the user in its one dialog.
    void ClickWithDialog(int button, int dialogTemplate, const std::function<void(HWND)>& user) {
        std::thread robotThread([&] {
            // The waits run on the fast clock, and a page may print a sheet before its dialog opens:
            // ten minutes of it are about two real ones.
            constexpr uint64_t kWaitMs = 10 * 60 * 1000;
            HWND dialog = robot::waitForDialog(dialogTemplate, kWaitMs);
            ASSERT_NE(dialog, nullptr);
            user(dialog);
            EXPECT_TRUE(robot::waitGone(dialog, kWaitMs));
        });
        simtest::FastClock clock;
        EXPECT_TRUE(robot::click(host->Control(button)));
        robotThread.join();
    }
    std::unique_ptr<HostHarness> host;
};

} // namespace

TEST_F(AdjustmentPrinter, TheTimerPageShowsAStoredTimeAndSendsTwelveHours) {
    Start("42 = 3661\n43 = 7\n", u"Timersheet.dll");
    EXPECT_EQ(robot::selection(host->Control(timer::IDC_PAUSE_LIST)), 2);
    for (int id : {timer::IDC_HOURS_EDIT, timer::IDC_MINUTES_EDIT, timer::IDC_SECONDS_EDIT})
        EXPECT_EQ(robot::text(host->Control(id)), u"1") << id;
    ASSERT_TRUE(robot::type(host->Control(timer::IDC_HOURS_EDIT), u"12"));
    ASSERT_TRUE(robot::type(host->Control(timer::IDC_MINUTES_EDIT), u"0"));
    ASSERT_TRUE(robot::type(host->Control(timer::IDC_SECONDS_EDIT), u"0"));
    ASSERT_TRUE(robot::type(host->Control(timer::IDC_STANDBY_EDIT), u"15"));
    {
        simtest::FastClock clock;
        EXPECT_EQ(host->Apply(), 0);
    }
    auto state = PrinterState();
    EXPECT_EQ(state[0x2A], 43200);
    EXPECT_EQ(state[0x2B], 15);
}

TEST_F(AdjustmentPrinter, TheCutPositionReadAsMinusOneIsSentAsSixtyThree) {
    Start("2 = 65532\n", u"Feedtune.dll");
    ClickWithDialog(IDC_CUT_START, IDD_FEEDTUNE_DIALOG, [](HWND dialog) {
        EXPECT_EQ(robot::text(robot::item(dialog, IDC_VALUE_EDIT)), u"-1");
        ASSERT_TRUE(robot::type(robot::item(dialog, IDC_VALUE_EDIT), u"70"));
        EXPECT_EQ(robot::text(robot::item(dialog, IDC_VALUE_EDIT)), u"63");
        robot::answerNextMessageBox(IDYES);
        EXPECT_TRUE(robot::click(robot::item(dialog, IDOK)));
    });
    EXPECT_EQ(PrinterState()[0x02], 252);
    ASSERT_FALSE(robot::messageBoxes().empty());
    EXPECT_EQ(robot::messageBoxes().back().text, u"The process completed successfully.");
    // The next dialog opens with the value sent.
    ClickWithDialog(IDC_CUT_START, IDD_FEEDTUNE_DIALOG, [](HWND dialog) {
        EXPECT_EQ(robot::text(robot::item(dialog, IDC_VALUE_EDIT)), u"63");
        EXPECT_TRUE(robot::click(robot::item(dialog, IDCANCEL)));
    });
}

TEST_F(AdjustmentPrinter, HorizontalMinusFourTravelsAsE0) {
    Start("0 = 224\n", u"Feedtune.dll");
    ClickWithDialog(IDC_HORIZONTAL_START, IDD_FEEDTUNE_DIALOG, [](HWND dialog) {
        EXPECT_EQ(robot::text(robot::item(dialog, IDC_VALUE_EDIT)), u"-4");
        ASSERT_TRUE(robot::type(robot::item(dialog, IDC_VALUE_EDIT), u"-3"));
        robot::answerNextMessageBox(IDYES);
        EXPECT_TRUE(robot::click(robot::item(dialog, IDOK)));
    });
    EXPECT_EQ(PrinterState()[0x00], 232); // -3 steps of 8
}

TEST_F(AdjustmentPrinter, TheFeedSheetPrintsOnePageAndPatternFiveSendsMinusTwo) {
    Start("", u"Headtune.dll");
    ASSERT_TRUE(robot::click(host->Control(head::IDC_SHEET_RADIO)));
    robot::answerNextMessageBox(IDOK);
    ClickWithDialog(head::IDC_FEED_START, head::IDD_DIALOG, [](HWND dialog) {
        ASSERT_TRUE(robot::select(robot::item(dialog, head::IDC_PATTERN_LIST), 4)); // pattern 5
        robot::answerNextMessageBox(IDYES);
        EXPECT_TRUE(robot::click(robot::item(dialog, IDOK)));
    });
    auto texts = robot::messageBoxes();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back().text, u"Configuration completed successfully.");
    EXPECT_NE(simtest::slurp(out / "printer-state.json").find("\"head-adjust-20\": -2"), std::string::npos);
    // The sheet reached the printer as one page of 140 mm with no problem.
    std::string summary;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         summary.empty() && std::chrono::steady_clock::now() < until;) {
        if (std::filesystem::exists(out / "job-0001" / "summary.json"))
            summary = simtest::slurp(out / "job-0001" / "summary.json");
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(summary.empty()) << "the feed sheet never reached the printer";
    EXPECT_NE(summary.find("\"problems\": []"), std::string::npos) << summary.substr(0, 2000);
    EXPECT_NE(summary.find("\"length\": 1984}"), std::string::npos) << summary.substr(0, 2000);
    EXPECT_EQ(summary.find("\"number\": 2"), std::string::npos);
}

TEST_F(AdjustmentPrinter, SetupInstallsThePagesAndTheSheetsInEachUtilityFolder) {
    for (const char16_t* model : {u"VK-R2200", u"VK-R2210", u"VK-R2220"})
        for (const char16_t* file : {u"Timersheet.dll", u"Feedtune.dll", u"Headtune.dll", u"Sensortune.dll",
                                     u"PF.prn", u"BID1.prn", u"BID4.prn"}) {
            const std::u16string path = std::u16string(u"C:\\Program Files\\Orvex\\Calibrix\\") + model + u"\\" + file;
            EXPECT_TRUE(std::filesystem::is_regular_file(m.path(path))) << vkr::toUtf8(path);
        }
}

TEST_F(AdjustmentPrinter, TheGapSensorAdjustmentGoesDirectAndWaitsForTheBusyPrinter) {
    Start("", u"Sensortune.dll");
    constexpr int kGapStart = 13021, kMarkDefault = 13029;
    for (auto [button, sensor] : {std::pair<int, const char*>{kGapStart, "\"sensor\": 3"}, {kMarkDefault, "\"sensor\": 2"}}) {
        robot::clearMessageBoxes();
        robot::answerNextMessageBox(IDYES);
        {
            simtest::FastClock clock;
            ASSERT_TRUE(robot::click(host->Control(button)));
        }
        auto boxes = robot::messageBoxes();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].text, u"The process completed successfully.");
        EXPECT_NE(simtest::slurp(out / "printer-state.json").find(sensor), std::string::npos) << sensor;
    }
}
