// The printer-setting flows against the emulator: each option of each setting reaches the printer's
// setting item and is shown again by the next run; the range checks, the special dialogs, the
// completion dialog's kinds and the ends of a flow.
#include "aid_auto_check_dialog.h"
#include "aid_flow.h"
#include "aid_void_dialog.h"
#include "send_settings_dialog.h"
#include "setting_dialogs.h"
#include "setting_flows.h"
#include "spooler_job.h"
#include "ut_context.h"
#include "ut_dispatch.h"

#include "carekit_loaded.h"
#include "sim_server.h"
#include "void_image_print.h"
#include "vkr/robot.h"

#include <winspool.h>

#include <filesystem>
#include <functional>
#include <thread>

namespace {

using vkr::robot::item;
namespace robot = vkr::robot;

class SettingFlows : public CarekitLoaded {
protected:
    void TearDown() override {
        CarekitLoaded::TearDown();
        sim.reset();
    }
    // An emulated printer in the given state file text (after "preset = ready").
    void serve(const std::string& settings = "", const std::vector<std::string>& extra = {}) {
        const std::filesystem::path state = m.root() / "settings-state.ini";
        std::ofstream(state) << "preset = ready\n" << settings;
        const std::string name = "set" + std::to_string(++served_);
        std::vector<std::string> args{"--state", state.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        sim = std::make_unique<vkctltest::SimServer>(m, name, args);
        printer_ = vkr::toUtf16("Set" + std::to_string(served_));
        ASSERT_EQ(vkctl("add-printer Set" + std::to_string(served_) + " --driver VK-R2200 --port SIM:" + name), 0);
    }
    CUtContext& context(int operation) {
        CUtContext& c = UtContext();
        c.Release();
        EXPECT_EQ(c.Setup(self, printer_.c_str(), nullptr, nullptr, nullptr, operation, nullptr, 0), 0);
        WithoutForcedCartridgeCheck(c);
        return c;
    }
    // Runs the operation's flow while `user` plays the dialogs on another thread.
    WORD run(int operation, const std::function<void()>& user) {
        CUtContext& c = context(operation);
        std::thread player(user);
        COperationFlow flow(c);
        WORD result = 10;
        switch (operation) {
        case 17: result = flow.RunPrintStartPosition(); break;
        case 18: result = flow.RunPaperFeedOperation(); break;
        case 19: result = flow.RunNotification(); break;
        case 21: result = flow.RunPaperDetectionMode(); break;
        case 22: result = flow.RunAutoCutterPosition(); break;
        case 23: result = flow.RunPanelSwitch(); break;
        case 24: result = flow.RunOperatingTime(); break;
        case 20: result = CAidFlow(c).RunAidOperation(); break;
        default: break;
        }
        player.join();
        EXPECT_EQ(c.resultWord, result);
        EXPECT_EQ(c.operation, 0);
        return result;
    }
    // The setting item as printer-state.json holds it after the last job.
    int setting(int n) {
        const std::string state = vkctltest::slurp(sim->out() / "printer-state.json");
        const std::string key = "\"" + std::to_string(n) + "\": ";
        const size_t at = state.find(key);
        return at == std::string::npos ? -1000 : std::atoi(state.c_str() + at + key.size());
    }
    bool jobSent() { return std::filesystem::exists(sim->out() / "printer-state.json"); }
    // The queue's "WLNSetting": 0 the status monitor on, 1 off, -1 no value (a new queue has 1).
    void monitorSetting(int value) {
        HANDLE admin = nullptr;
        PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(printer_.c_str()), &admin, &access));
        DWORD v = DWORD(value);
        if (value < 0)
            DeletePrinterDataW(admin, const_cast<LPWSTR>(u"WLNSetting"));
        else
            SetPrinterDataW(admin, const_cast<LPWSTR>(u"WLNSetting"), REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
        ClosePrinter(admin);
    }
    // The void image's set-up on a served printer: the stored DEVMODE (its file's host path), the
    // converter stand-in and the recording Romwriter in the driver folder, C:\\Images for the images.
    std::filesystem::path prepareVoidImage() {
        serve();
        UtInstallAidFlow();
        std::string stored;
        EXPECT_EQ(vkctl("maintenance " + vkr::toUtf8(printer_) + " store-devmode", &stored), 0) << stored;
        const auto copy = std::filesystem::copy_options::overwrite_existing;
        // Over the installed files of the same names, which the driver folder's data file names.
        std::filesystem::copy_file(PRNTORCX_LIBRARY, drivers() / "Prntorcx.dll", copy);
        std::filesystem::copy_file(ROMWRITER_DOUBLE, drivers() / "Romwriter.dll", copy);
        std::filesystem::create_directories(m.path(u"C:\\Images"));
        return m.path(vkr::toUtf16(stored.substr(0, stored.rfind(": "))));
    }
    std::filesystem::path drivers() const { return m.root() / "c/Windows/System32/spool/drivers/x64/3"; }
    std::unique_ptr<vkctltest::SimServer> sim;
    int served_ = 0;
    std::u16string printer_;
};

HWND dialog(int templateId) {
    HWND d = robot::waitForDialog(templateId);
    EXPECT_NE(d, nullptr) << "dialog " << templateId;
    return d;
}

// Checks the radio `id` of the dialog and presses OK.
void chooseRadio(int templateId, int id) {
    if (HWND d = dialog(templateId)) {
        EXPECT_TRUE(robot::click(item(d, id))) << templateId << "/" << id;
        robot::click(item(d, IDOK));
    }
}
void chooseEntry(int templateId, int list, int index) {
    if (HWND d = dialog(templateId)) {
        EXPECT_TRUE(robot::select(item(d, list), index)) << templateId << "/" << list;
        robot::click(item(d, IDOK));
    }
}
void press(int templateId, int id) {
    if (HWND d = dialog(templateId))
        robot::click(item(d, id));
}
int checkedRadio(HWND d) {
    for (int id = 800; id <= 805; ++id)
        if (item(d, id) && robot::checkState(item(d, id)) == BST_CHECKED)
            return id;
    return 0;
}

// One option of one setting: the choice (a radio of the choice dialog, 0 for none), the value dialog
// and its option (a radio, or a list entry), the item and the value the printer keeps.
struct Option {
    int operation;
    int choiceTemplate, choiceRadio;
    int valueTemplate, radio, list, entry;
    int item, value;
    int completion;
};

constexpr Option kOptions[] = {
    // print start position: the chosen mark number
    {17, 400, 800, 402, 0, 620, 0, 10, 1, 428},
    {17, 400, 802, 402, 0, 620, 12, 12, 13, 428},
    {17, 400, 803, 402, 0, 620, 0, 13, 1, 428},
    {17, 400, 804, 402, 0, 620, 6, 14, 7, 428},
    // paper feed: to the cutter 2, to the tear-off edge 1, none 0
    {18, 404, 800, 405, 802, 0, 0, 34, 0, 427},
    {18, 404, 800, 405, 801, 0, 0, 34, 1, 427},
    {18, 404, 800, 405, 800, 0, 0, 34, 2, 427},
    {18, 404, 801, 405, 801, 0, 0, 35, 1, 427},
    {18, 404, 801, 405, 800, 0, 0, 35, 2, 427},
    // notifications: item 32 is 16-bit (FFFF on)
    {19, 407, 800, 408, 801, 0, 0, 32, 0, 426},
    {19, 407, 800, 408, 800, 0, 0, 32, 0xFFFF, 426},
    {19, 407, 801, 408, 801, 0, 0, 39, 0, 426},
    {19, 407, 801, 408, 800, 0, 0, 39, 1, 426},
    {19, 407, 802, 408, 801, 0, 0, 37, 0, 426},
    {19, 407, 802, 408, 800, 0, 0, 38, 1, 426},
    // paper detection: 800 gap 0, 801 none 3, 802 black mark 1, 803 label edge 2
    {21, 0, 0, 414, 801, 0, 0, 33, 3, 427},
    {21, 0, 0, 414, 802, 0, 0, 33, 1, 427},
    {21, 0, 0, 414, 803, 0, 0, 33, 2, 427},
    {21, 0, 0, 414, 800, 0, 0, 33, 0, 427},
    // cutter position: entry i is (i - 14) x 4 positions, kept as a byte
    {22, 415, 800, 416, 0, 810, 0, 0, 0xC8, 428},
    {22, 415, 800, 416, 0, 810, 28, 0, 56, 428},
    {22, 415, 801, 416, 0, 810, 13, 1, 0xFC, 428},
    {22, 415, 801, 416, 0, 810, 14, 1, 0, 428},
    // panel switches: 800 enabled 1, 801 disabled 0; choices 801 and 802 both set item 41
    {23, 424, 800, 425, 801, 0, 0, 40, 0, 426},
    {23, 424, 800, 425, 800, 0, 0, 40, 1, 426},
    {23, 424, 801, 425, 801, 0, 0, 41, 0, 426},
    {23, 424, 802, 425, 800, 0, 0, 41, 1, 426},
    // operating time: 800 never (FFFF), 801 after each job (0); sleep minutes 3 to 15
    {24, 450, 800, 451, 801, 0, 0, 42, 0, 427},
    {24, 450, 800, 451, 800, 0, 0, 42, 0xFFFF, 427},
    {24, 450, 801, 452, 0, 620, 0, 43, 3, 427},
    {24, 450, 801, 452, 0, 620, 12, 43, 15, 427},
};

// One operation a test, its options in order (a later one may be shown as an earlier one left it).
class EveryOption : public SettingFlows, public ::testing::WithParamInterface<int> {};

TEST_P(EveryOption, ReachesThePrinterAndIsShownAgain) {
    serve();
    for (const Option& o : kOptions) {
        if (o.operation != GetParam())
            continue;
        const std::string what = std::to_string(o.operation) + " " + std::to_string(o.choiceRadio) + " " +
                                 std::to_string(o.radio) + "/" + std::to_string(o.entry);
        EXPECT_EQ(run(o.operation,
                      [&] {
                          if (o.choiceTemplate)
                              chooseRadio(o.choiceTemplate, o.choiceRadio);
                          if (o.operation == 17)
                              press(401, IDOK); // the pattern is a job of its own
                          if (o.list)
                              chooseEntry(o.valueTemplate, o.list, o.entry);
                          else
                              chooseRadio(o.valueTemplate, o.radio);
                          press(o.completion, IDOK);
                      }),
                  0)
            << what;
        sim->line();
        if (o.operation == 17)
            sim->line();
        EXPECT_EQ(setting(o.item), o.value) << what;
        if (o.operation == 17)
            continue; // the printer's start positions are not read back
        // The next run opens the value dialog with the option chosen.
        int shownRadio = 0, shownEntry = -1;
        EXPECT_EQ(run(o.operation,
                      [&] {
                          if (o.choiceTemplate)
                              chooseRadio(o.choiceTemplate, o.choiceRadio);
                          if (HWND d = dialog(o.valueTemplate)) {
                              shownRadio = checkedRadio(d);
                              if (o.list)
                                  shownEntry = robot::selection(item(d, o.list));
                              robot::click(item(d, IDCANCEL));
                          }
                      }),
                  1)
            << what;
        if (o.list) {
            EXPECT_EQ(shownEntry, o.entry) << what;
        } else if (!(o.operation == 19 && o.choiceRadio == 802)) { // shown on only when both are on
            EXPECT_EQ(shownRadio, o.radio) << what;
        }
    }
}

constexpr int kOptionOperations[] = {17, 18, 19, 21, 22, 23, 24};
constexpr bool everyOptionHasItsOperation() {
    for (const Option& o : kOptions) {
        bool listed = false;
        for (int op : kOptionOperations)
            listed = listed || op == o.operation;
        if (!listed)
            return false;
    }
    return true;
}
static_assert(everyOptionHasItsOperation(), "an option whose operation no test runs");

INSTANTIATE_TEST_SUITE_P(SettingFlows, EveryOption, ::testing::ValuesIn(kOptionOperations),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Operation" + std::to_string(info.param);
                         });

TEST_F(SettingFlows, RangeChecksReplaceTheValueAndSayWhichItWas) {
    serve("[settings]\n35 = 0\n37 = 5\n38 = 1\n0 = 253\n1 = 57\n43 = 0\n42 = 50000\n");
    // Paper feed of the tear-off roll with 0: the message shows 0, the dialog offers two options with
    // the replacement 1 checked.
    std::u16string message;
    bool thirdShown = true;
    int shown = 0;
    EXPECT_EQ(run(18,
                  [&] {
                      chooseRadio(404, 801);
                      if (HWND d = dialog(297)) {
                          message = robot::text(item(d, 525));
                          robot::click(item(d, IDOK));
                      }
                      if (HWND d = dialog(405)) {
                          thirdShown = robot::visible(item(d, 802));
                          shown = checkedRadio(d);
                          robot::click(item(d, IDCANCEL));
                      }
                  }),
              1);
    EXPECT_EQ(message, u"The printer's value 0 is not valid. It is replaced by the standard value.");
    EXPECT_FALSE(thirdShown);
    EXPECT_EQ(shown, 801);
    EXPECT_FALSE(jobSent()) << "a cancelled value dialog sends nothing";

    // Paper end warnings 5 and 1 pass (one of them is valid) and show off.
    EXPECT_EQ(run(19,
                  [&] {
                      chooseRadio(407, 802);
                      if (HWND d = dialog(408)) {
                          shown = checkedRadio(d);
                          robot::click(item(d, IDCANCEL));
                      }
                  }),
              1);
    EXPECT_EQ(shown, 801);

    // Cutter positions: -3 is entry 14 (the number 0); 57 is replaced by 0 after the message, and its
    // Cancel ends the flow.
    int entry = -1;
    EXPECT_EQ(run(22,
                  [&] {
                      chooseRadio(415, 800);
                      if (HWND d = dialog(416)) {
                          entry = robot::selection(item(d, 810));
                          EXPECT_EQ(robot::items(item(d, 810)).at(size_t(entry)), u"  0 ");
                          robot::click(item(d, IDCANCEL));
                      }
                  }),
              1);
    EXPECT_EQ(entry, 14);
    EXPECT_EQ(run(22,
                  [&] {
                      chooseRadio(415, 801);
                      if (HWND d = dialog(297)) {
                          message = robot::text(item(d, 525));
                          robot::click(item(d, IDCANCEL));
                      }
                  }),
              1);
    EXPECT_EQ(message, u"The printer's value 57 is not valid. It is replaced by the standard value.");

    // Sleep minutes 0 become 3 without a message; an operating time above 12 hours becomes 0 (801).
    EXPECT_EQ(run(24,
                  [&] {
                      chooseRadio(450, 801);
                      if (HWND d = dialog(452)) {
                          entry = robot::selection(item(d, 620));
                          robot::click(item(d, IDCANCEL));
                      }
                  }),
              1);
    EXPECT_EQ(entry, 0);
    EXPECT_EQ(run(24,
                  [&] {
                      chooseRadio(450, 800);
                      press(297, IDOK);
                      if (HWND d = dialog(451)) {
                          shown = checkedRadio(d);
                          robot::click(item(d, IDCANCEL));
                      }
                  }),
              1);
    EXPECT_EQ(shown, 801);
    EXPECT_FALSE(jobSent());
}

TEST_F(SettingFlows, RestrictedPaperDetectionAndTheOperatingTimesLimits) {
    serve("[settings]\n33 = 0\n46 = 1\n42 = 3661\n");
    robot::clearMessageBoxes();
    bool okBefore = true, okAfter = false, firstShown = true;
    int checked = -1;
    EXPECT_EQ(run(21,
                  [&] {
                      if (HWND d = dialog(414)) {
                          checked = checkedRadio(d);
                          okBefore = robot::enabled(item(d, IDOK));
                          firstShown = robot::visible(item(d, 800));
                          robot::click(item(d, 803));
                          okAfter = robot::enabled(item(d, IDOK));
                          robot::click(item(d, IDOK));
                      }
                      press(427, IDOK);
                  }),
              0);
    EXPECT_EQ(checked, 0);
    EXPECT_FALSE(okBefore);
    EXPECT_FALSE(firstShown);
    EXPECT_TRUE(okAfter);
    sim->line();
    EXPECT_EQ(setting(33), 2);
    const auto boxes = robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"The label edge detection needs the transmissive sensor. Check that the sensor is "
                             u"fitted before you print.");

    // 3661 seconds are 1:01:01; 12:00:00 is the longest time, 0:00:00 none.
    std::vector<int> lists;
    std::vector<bool> ok;
    EXPECT_EQ(run(24,
                  [&] {
                      chooseRadio(450, 800);
                      if (HWND d = dialog(451)) {
                          for (int id : {620, 621, 622})
                              lists.push_back(robot::selection(item(d, id)));
                          robot::select(item(d, 620), 12);
                          robot::select(item(d, 621), 0);
                          robot::select(item(d, 622), 0);
                          ok.push_back(robot::enabled(item(d, IDOK)));
                          robot::select(item(d, 622), 1);
                          ok.push_back(robot::enabled(item(d, IDOK)));
                          robot::select(item(d, 620), 0);
                          robot::select(item(d, 622), 0);
                          ok.push_back(robot::enabled(item(d, IDOK)));
                          robot::click(item(d, 800));
                          ok.push_back(robot::enabled(item(d, IDOK)) && !robot::enabled(item(d, 620)));
                          robot::click(item(d, 802));
                          robot::select(item(d, 620), 1);
                          robot::select(item(d, 621), 1);
                          robot::select(item(d, 622), 1);
                          robot::click(item(d, IDOK));
                      }
                      press(427, IDOK);
                  }),
              0);
    EXPECT_EQ(lists, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(ok, (std::vector<bool>{true, false, false, true}));
    const std::string announced = sim->line();
    EXPECT_EQ(setting(42), 3661);
    // The two value bytes as the job carried them: low byte first.
    EXPECT_NE(sim->summary(announced).find("\"parameters\": [0, 158, 123, 42, 77, 14]"), std::string::npos)
        << sim->summary(announced);
}

TEST_F(SettingFlows, OperatingTimeBytesAndTheParameterFields) {
    WORD f[2];
    UtOperatingTimeFields(UtOperatingTimeValue(2, 1, 1, 1), f);
    EXPECT_EQ(BYTE(f[0] + 1), 0x4D);
    EXPECT_EQ(BYTE(f[1] + 1), 0x0E);
    UtOperatingTimeFields(UtOperatingTimeValue(0, 5, 5, 5), f);
    EXPECT_EQ(BYTE(f[0] + 1), 0xFF);
    EXPECT_EQ(BYTE(f[1] + 1), 0xFF);
    UtOperatingTimeFields(UtOperatingTimeValue(1, 5, 5, 5), f);
    EXPECT_EQ(BYTE(f[0] + 1), 0x00);
    EXPECT_EQ(BYTE(f[1] + 1), 0x00);
    // Blanks before a field are skipped.
    CUtResString fields;
    fields.Assign(u"07, 0A,1F");
    EXPECT_EQ(fields.GetHexByte(2), 0x1F);
    EXPECT_EQ(fields.GetHexByte(1), 0x0A);
}

TEST_F(SettingFlows, CompletionKindsAndSensorResults) {
    serve();
    CUtContext& c = context(18);
    const UINT messages[] = {10217, 10361, 10361, 10361, 10318, 10319, 10328, 10361, 10360, 10361, 10420, 10444};
    const UINT templates[] = {428, 427, 426, 428, 428, 428, 428, 427, 428, 426, 428, 427};
    for (int kind = 0; kind < 12; ++kind) {
        CSendSettingsDialog d;
        d.context = &c;
        ASSERT_EQ(d.SetKind(kind), 1) << kind;
        EXPECT_EQ(d.templateId, templates[kind]);
        CUtResString expected;
        expected.LoadString(c.languageModule, messages[kind]);
        std::u16string shown;
        std::thread user([&] {
            if (HWND w = dialog(int(templates[kind]))) {
                shown = robot::text(item(w, 525));
                robot::click(item(w, kind % 2 ? IDCANCEL : IDOK)); // Cancel is ignored
                if (kind % 2)
                    SendMessageW(w, WM_COMMAND, 812, 0);
            }
        });
        EXPECT_EQ(d.Run(&c, nullptr), kind % 2 ? 812 : 1) << kind;
        user.join();
        EXPECT_EQ(shown, std::u16string(expected.Get())) << kind;
    }
    CSendSettingsDialog unknown;
    unknown.context = &c;
    EXPECT_EQ(unknown.SetKind(12), 0);
    EXPECT_EQ(unknown.Run(&c, nullptr), 399);
    for (SHORT result = 0; result <= 5; ++result)
        for (SHORT detail = 0; detail <= 6; ++detail) {
            CSendSettingsDialog d;
            d.context = &c;
            ASSERT_EQ(d.SetSensorResult(result, detail), 1);
            EXPECT_EQ(d.templateId, 463u);
            EXPECT_EQ(d.messageText, 10458u + UINT(result));
            EXPECT_EQ(d.secondMessageText, detail ? 10470u + UINT(detail) : 0u);
        }
}

TEST_F(SettingFlows, CancelAtEachStepAndAFailedSendEndTheOperation) {
    serve("[settings]\n34 = 9\n");
    // Through the dispatcher: each cancel answers status 0 to the caller, and no job is sent.
    UtInstallSettingFlows();
    const std::function<void()> steps[] = {
        [] { press(404, IDCANCEL); },
        [] { chooseRadio(404, 800); press(297, IDCANCEL); },
        [] { chooseRadio(404, 800); press(297, IDOK); press(405, IDCANCEL); },
    };
    for (const auto& user : steps) {
        context(18);
        std::thread player(user);
        EXPECT_EQ(RunOperationLoop(), 0);
        player.join();
    }
    EXPECT_FALSE(jobSent());

    // A send that fails (the printer's module lost the template) is told to the user and then ends the
    // run as a cancel: nothing changed on the printer.
    robot::clearMessageBoxes();
    CUtContext& c = context(18);
    HMODULE resources = c.resourceModule;
    std::thread player([&] {
        chooseRadio(404, 800);
        press(297, IDOK);
        if (HWND d = dialog(405)) {
            c.resourceModule = c.languageModule; // no command templates there
            robot::click(item(d, IDOK));
        }
    });
    COperationFlow flow(c);
    EXPECT_EQ(flow.RunPaperFeedOperation(), 1);
    EXPECT_EQ(c.resultWord, 1);
    player.join();
    c.resourceModule = resources;
    const auto boxes = robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"The command could not be sent to the printer. Check that the printer is on and "
                             u"connected, then try again.");
    EXPECT_FALSE(jobSent());
}

// The paper feed sent to a printer that takes it and to one that drops the connection before a byte
// counts: only the printer that kept the connection changes its setting. The other's job fails and
// stays in the queue with the port's reason, and the flow tells the user the command was not sent.
TEST_F(SettingFlows, APrinterDroppingTheCommandKeepsItsSetting) {
    serve();
    EXPECT_EQ(run(18,
                  [] {
                      chooseRadio(404, 801);
                      chooseRadio(405, 801);
                      press(427, IDOK);
                  }),
              0);
    EXPECT_NE(sim->line().find("complete"), std::string::npos);
    EXPECT_EQ(setting(35), 1);

    serve("", {"--drop-after", "0"});
    robot::clearMessageBoxes();
    EXPECT_EQ(run(18,
                  [] {
                      chooseRadio(404, 801);
                      chooseRadio(405, 801);
                  }),
              1);
    EXPECT_NE(sim->line().find("(dropped)"), std::string::npos);
    EXPECT_EQ(setting(35), 2);
    const auto boxes = robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              u"The command could not be sent to the printer. Check that the printer is on and "
              u"connected, then try again.");
    std::string jobs;
    EXPECT_EQ(vkctl("jobs " + vkr::toUtf8(printer_), &jobs), 0);
    EXPECT_NE(jobs.find("\terror\tSIM:set2: the printer ended the connection after "), std::string::npos)
        << jobs;
}

// The data loop's read of the mode, one printer state a test: each status read waits for the model's
// forced cartridge check.
TEST_F(SettingFlows, TheDataLoopReportsTheModeAsTheDialogsSelection) {
    serve("[settings]\n33 = 5\n");
    UtInstallSettingFlows();
    WORD value = 0;
    EXPECT_EQ(UtDataEntry(self, printer_.c_str(), nullptr, nullptr, nullptr, 26, 1, UINT_PTR(&value)), -9);
    EXPECT_EQ(value, 5);
}
TEST_F(SettingFlows, TheDataLoopReportsModeOneAsTheDialogsSecondSelection) {
    serve("[settings]\n33 = 1\n");
    UtInstallSettingFlows();
    WORD value = 0;
    EXPECT_EQ(UtDataEntry(self, printer_.c_str(), nullptr, nullptr, nullptr, 26, 1, UINT_PTR(&value)), 0);
    EXPECT_EQ(value, 2);
}

// What a person does with the dialog player: the operation's dialogs played from a script, the
// status word last.
TEST_F(SettingFlows, ThePlayerChangesThePaperFeedThroughVkctl) {
    serve();
    const std::filesystem::path script = m.root() / "paper-feed.play";
    std::ofstream(script) << "wait dialog 404\nclick 801\nclick 1\nwait dialog 405\nclick 801\nclick 1\n"
                             "wait dialog 427\nexpect 525 The setting has been sent to the printer.\nclick 1\n";
    std::string out;
    EXPECT_EQ(vkctl("maintenance Set1 paper-feed --play " + script.string(), &out), 0) << out;
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), "status 0 (0x0000)\n") << out;
    sim->line();
    EXPECT_EQ(setting(35), 1);
}

// The AID operation: each option of the setting reaches item 36 and is shown again; the first option
// asks first; the option that reports to the status monitor needs the monitor.
TEST_F(SettingFlows, TheAidSettingItsConfirmationAndTheStatusMonitor) {
    serve();
    UtInstallAidFlow();
    monitorSetting(-1);
    EXPECT_EQ(IsStatusMonitorEnabled(printer_.c_str()), 1) << "no WLNSetting: the monitor is on";
    struct Case {
        int radio, value;
    };
    for (const Case& k : {Case{801, 2}, Case{802, 4}, Case{803, 3}, Case{800, 1}}) {
        EXPECT_EQ(run(20,
                      [&] {
                          chooseRadio(417, 800);
                          if (HWND d = dialog(418)) {
                              robot::click(item(d, k.radio));
                              PostMessageW(d, WM_COMMAND, IDOK, 0);
                          }
                          if (k.radio == 800)
                              press(297, IDOK);
                          press(428, IDOK);
                      }),
                  0)
            << k.radio;
        sim->line();
        EXPECT_EQ(setting(36), k.value);
        int shown = 0;
        std::u16string asked;
        EXPECT_EQ(run(20,
                      [&] {
                          chooseRadio(417, 800);
                          if (HWND d = dialog(418)) {
                              shown = checkedRadio(d);
                              // The confirmation comes although the value stays; its Cancel keeps the dialog.
                              robot::click(item(d, 800));
                              PostMessageW(d, WM_COMMAND, IDOK, 0); // a click would wait out the question
                              if (HWND q = dialog(297)) {
                                  asked = robot::text(item(q, 525));
                                  robot::click(item(q, IDCANCEL));
                              }
                              EXPECT_TRUE(robot::visible(d));
                              robot::click(item(d, IDCANCEL));
                          }
                      }),
                  1);
        EXPECT_EQ(shown, k.radio);
        EXPECT_EQ(asked, u"Checking every label slows printing down. Do you want to continue?");
    }

    // The monitor switched off: the printer's 4 shows 802 checked, but it cannot be chosen.
    sim.reset();
    serve("[settings]\n36 = 4\n");
    monitorSetting(1);
    EXPECT_EQ(IsStatusMonitorEnabled(printer_.c_str()), 0);
    std::u16string told;
    bool enabled = true;
    int checked = 0;
    EXPECT_EQ(run(20,
                  [&] {
                      chooseRadio(417, 800);
                      if (HWND d = dialog(418)) {
                          checked = checkedRadio(d);
                          enabled = robot::enabled(item(d, 802));
                          PostMessageW(d, WM_COMMAND, IDOK, 0);
                          if (HWND t = dialog(296)) {
                              told = robot::text(item(t, 525));
                              robot::click(item(t, IDOK));
                          }
                          robot::click(item(d, 801));
                          robot::click(item(d, IDOK));
                      }
                      press(428, IDOK);
                  }),
              0);
    EXPECT_EQ(checked, 802);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(told, u"This setting needs the status monitor. Switch the status monitor on first.");
    sim->line();
    EXPECT_EQ(setting(36), 2);
    // The data operations: 5 needs the monitor, 4 goes through the second template.
    EXPECT_EQ(UtDataEntry(self, printer_.c_str(), nullptr, nullptr, nullptr, 27, 3, 5), -7);
    EXPECT_EQ(UtDataEntry(self, printer_.c_str(), nullptr, nullptr, nullptr, 27, 3, 7), -2);
}

// The AID data operations and the automatic check command. A few status reads a test: each waits for
// the model's forced cartridge check.
TEST_F(SettingFlows, TheAidDataOperationsAndTheAutomaticCheckCommand) {
    serve("[settings]\n36 = 255\n");
    monitorSetting(0);
    UtInstallAidFlow();
    WORD value = 7;
    EXPECT_EQ(UtDataEntry(self, printer_.c_str(), nullptr, nullptr, nullptr, 26, 3, UINT_PTR(&value)), -9);
    EXPECT_EQ(value, 0) << "the printer's -1";
}
TEST_F(SettingFlows, TheAidDataOperationsStoreAndReadTheSetting) {
    serve("[settings]\n36 = 255\n");
    monitorSetting(0);
    UtInstallAidFlow();
    struct Case {
        int data, stored;
    };
    for (const Case& k : {Case{3, 5}, Case{4, 6}, Case{5, 4}, Case{6, 3}, Case{1, 1}}) {
        EXPECT_EQ(UtDataEntry(self, printer_.c_str(), nullptr, nullptr, nullptr, 27, 3, UINT_PTR(k.data)), 0) << k.data;
        sim->line();
        EXPECT_EQ(setting(36), k.stored) << k.data;
    }
    WORD value = 7;
    EXPECT_EQ(UtDataEntry(self, printer_.c_str(), nullptr, nullptr, nullptr, 26, 3, UINT_PTR(&value)), 0);
    EXPECT_EQ(value, 1);
}
TEST_F(SettingFlows, TheAutomaticCheckCommandIsSent) {
    serve("[settings]\n36 = 1\n");
    monitorSetting(0);
    UtInstallAidFlow();
    std::u16string done;
    EXPECT_EQ(run(20,
                  [&] {
                      chooseRadio(417, 802);
                      press(420, IDOK);
                      if (HWND d = dialog(428)) {
                          done = robot::text(item(d, 525));
                          robot::click(item(d, IDOK));
                      }
                  }),
              0);
    EXPECT_EQ(done, u"The automatic nozzle check command has been sent to the printer.");
    sim->line();
    EXPECT_NE(vkctltest::slurp(sim->out() / "printer-state.json").find("\"aid-checks\": 1"), std::string::npos);
}
TEST_F(SettingFlows, TheAutomaticCheckCommandCancelledIsNoSuccess) {
    serve("[settings]\n36 = 1\n");
    monitorSetting(0);
    UtInstallAidFlow();
    EXPECT_EQ(run(20, [] { chooseRadio(417, 802); press(420, IDCANCEL); }), 10);
}

// The wait for the automatic nozzle check: it ends with 500 once the printer ran the check it was
// sent, and with Cancel when the printer never starts one.
TEST_F(SettingFlows, TheAutomaticCheckWaitFollowsThePrintersStatus) {
    serve();
    CUtContext& c = context(2);
    ASSERT_EQ(CSpoolerJob::SendMaintenanceCommand(&c, 20), 0);
    sim->line();
    CAidAutoCheckDialog check;
    check.pollMs = 20;
    bool countdown = false;
    std::thread watcher([&] {
        if (HWND d = dialog(411)) {
            EXPECT_EQ(robot::text(item(d, 525)),
                      u"The printer is checking its nozzles with the AID sensor. Wait until the check has finished.");
            for (int i = 0; i < 500 && IsWindow(d) && !countdown; ++i, Sleep(5))
                countdown = robot::visible(item(d, 520));
        }
    });
    EXPECT_EQ(check.DoModal(&c, nullptr, 411), 500);
    watcher.join();
    EXPECT_EQ(check.result, 0);
    EXPECT_EQ(check.tcSeconds, 20);
    EXPECT_TRUE(countdown) << "the countdown shows while the check runs";

    CAidAutoCheckDialog never;
    never.pollMs = 5;
    EXPECT_EQ(never.DoModal(&c, nullptr, 411), IDCANCEL);
    EXPECT_EQ(never.result, -2);
    CAidAutoCheckDialog closed;
    std::thread user([] { press(411, IDCANCEL); });
    EXPECT_EQ(closed.DoModal(&c, nullptr, 411), IDCANCEL);
    user.join();
    EXPECT_EQ(closed.result, -3);
    c.deviceLibraryPresent = 0;
    EXPECT_EQ(CAidAutoCheckDialog().DoModal(&c, nullptr, 411), 2);
}

// The print start pattern as the printer prints it: the mark of the stored position on the first
// printed line, the next one 40 dots further, the number beside each (read by ImageMagick).
TEST_F(SettingFlows, ThePrintStartPatternShowsTheStoredPositionFirst) {
    serve("[settings]\n10 = 3\n");
    EXPECT_EQ(run(17, [] { chooseRadio(400, 800); press(401, IDOK); press(402, IDCANCEL); }), 1);
    const std::string announced = sim->line();
    const std::string png = (sim->jobFolder(announced) / "page-001-black.png").string();
    auto pixel = [&](int x, int y) {
        const std::string command = "convert '" + png + "' -format '%[fx:int(255*p{" + std::to_string(x) + "," +
                                    std::to_string(y) + "})]' info: 2>&1";
        std::string out;
        if (FILE* f = popen(command.c_str(), "r")) {
            char b[128];
            while (fgets(b, sizeof b, f))
                out += b;
            pclose(f);
        }
        return out;
    };
    EXPECT_EQ(pixel(200, 9), "0") << "mark 3 on the first lines";
    EXPECT_EQ(pixel(200, 30), "255");
    EXPECT_EQ(pixel(200, 49), "0") << "mark 4";
    EXPECT_EQ(pixel(25, 1), "0") << "the top of the digit 3";
    EXPECT_EQ(pixel(29, 5), "255") << "the digit 3 is open on its left";
}

// The void image: a size the printer cannot keep is refused in dialog 419, which stays open; a 400 x 100
// image is printed with the stored DEVMODE, wrapped by the converter stand-in and handed to the
// recording Romwriter, and both temporary files are gone afterwards.
TEST_F(SettingFlows, TheVoidImageRegistration) {
    prepareVoidImage();
    const std::string printer = vkr::toUtf8(printer_);
    for (const char* size : {"400x100", "738x100"}) {
        const std::string file = (m.path(u"C:\\Images") / (std::string(size) + ".bmp")).string();
        if (std::system(("convert -size " + std::string(size) + " xc:black -type truecolor BMP3:" + file).c_str()) != 0)
            GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    m.setSetting("prntorcx_record", "C:\\Images\\converter.txt");
    m.setSetting("romwriter_record", "C:\\Images\\romwriter.txt");
    m.setSetting("romwriter_keep", "C:\\Images\\package.rcx");
    std::u16string refusal, missingKept, browsed;
    EXPECT_EQ(run(20,
                  [&] {
                      chooseRadio(417, 801);
                      if (HWND d = dialog(419)) {
                          robot::type(item(d, 813), u"C:\\Images\\738x100.bmp");
                          PostMessageW(d, WM_COMMAND, IDOK, 0);
                          if (HWND message = dialog(296)) {
                              refusal = robot::text(item(message, 525));
                              robot::click(item(message, IDOK));
                          }
                          // Browse: a file that is not there is not taken; a name without its
                          // extension gets ".bmp".
                          robot::answerNextFileDialog(u"C:\\Images\\none.bmp");
                          robot::click(item(d, 814));
                          missingKept = robot::text(item(d, 813));
                          robot::answerNextFileDialog(u"C:\\Images\\400x100");
                          robot::click(item(d, 814));
                          for (int i = 0; i < 500 && browsed != u"C:\\Images\\400x100.bmp"; ++i, Sleep(10))
                              browsed = robot::text(item(d, 813));
                          PostMessageW(d, WM_COMMAND, IDOK, 0);
                      }
                      press(428, IDOK);
                  }),
              0);
    EXPECT_NE(refusal.find(u"737"), std::u16string::npos) << vkr::toUtf8(refusal);
    EXPECT_EQ(missingKept, u"C:\\Images\\738x100.bmp");
    EXPECT_EQ(browsed, u"C:\\Images\\400x100.bmp");
    EXPECT_EQ(UtVoidImageResult(), 4);
    const std::string converted = vkctltest::slurp(m.path(u"C:\\Images\\converter.txt"));
    const std::string sent = vkctltest::slurp(m.path(u"C:\\Images\\romwriter.txt"));
    ASSERT_EQ(converted.rfind("10 ", 0), 0u) << converted;
    const size_t prnEnd = converted.find(".prn ") + 4, rcxEnd = converted.find(".rcx ") + 4;
    const std::string prn = converted.substr(3, prnEnd - 3), rcx = converted.substr(prnEnd + 1, rcxEnd - prnEnd - 1);
    EXPECT_EQ(converted.substr(rcxEnd), " 400 100 0\n");
    EXPECT_EQ(sent, rcx + " 1 2 7 " + printer + "\n");
    EXPECT_FALSE(std::filesystem::exists(m.path(vkr::toUtf16(prn)))) << prn;
    EXPECT_FALSE(std::filesystem::exists(m.path(vkr::toUtf16(rcx)))) << rcx;

    // The package's image block is the print file behind the block's 32-byte header, up to the data
    // header: the black image centred across the paper at the top.
    const std::string package = vkctltest::slurp(m.path(u"C:\\Images\\package.rcx"));
    const size_t block = package.find('\x0c'), end = package.rfind("Tamlo Orvex OrvexNet Data");
    ASSERT_NE(block, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(package.find("1=\"Image\"\r\n"), std::string::npos);
    EXPECT_NE(package.find("5=\"" + std::to_string(end - block - 1) + "\"\r\n"), std::string::npos);
    const std::filesystem::path printFile = m.root() / "void.prn", decoded = m.root() / "decoded";
    std::ofstream(printFile, std::ios::binary) << package.substr(block + 1 + 32, end - block - 1 - 32);
    const std::string geometry = inkedArea(printFile, decoded);
    EXPECT_NE(vkctltest::slurp(decoded / "job-0001" / "summary.json").find("\"horizontal\": 360"), std::string::npos);
    // The inked area as ImageMagick trims it: the whole image, one dot per pixel, at the top. The
    // registration places it at (104 - 400 / 14.173) x 0.5 x 14.173 = 537 of the 360 dpi page's
    // drawing surface; the driver's page start tells the printer that this surface begins at the
    // printable area's left edge ("ESC ( l": half the unprintable width plus the driver's left offset,
    // 28 dots), so on the paper it lies at 565.
    const std::string summary = vkctltest::slurp(decoded / "job-0001" / "summary.json");
    EXPECT_NE(summary.find("\"command\": \"ESC ( l\", \"values\": {\"left\":28}"), std::string::npos) << summary;
    EXPECT_EQ(geometry, "400 100 +565 +0");
}

// Each failing step of the registration: nothing registered (kind 5), no temporary file left behind.
TEST_F(SettingFlows, TheVoidImageRegistrationsFailures) {
    const std::filesystem::path devmode = prepareVoidImage();
    ASSERT_TRUE(std::filesystem::exists(devmode)) << devmode;
    const std::filesystem::path drivers = this->drivers();
    const std::string file = (m.path(u"C:\\Images") / "void.bmp").string();
    if (std::system(("convert -size 400x100 xc:white -type truecolor BMP3:" + file).c_str()) != 0)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    WCHAR temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const std::filesystem::path tempFolder = m.path(temp);
    const auto pause = [&](DWORD command) {
        HANDLE admin = nullptr;
        PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(printer_.c_str()), &admin, &access));
        EXPECT_TRUE(SetPrinterW(admin, 0, nullptr, command));
        ClosePrinter(admin);
    };
    struct Case {
        const char* what;
        std::function<void()> before, after;
    };
    const std::string kept = (m.root() / "OXDEFDM.kept").string();
    const Case cases[] = {
        {"no stored DEVMODE", [&] { std::filesystem::rename(devmode, kept); }, [&] { std::filesystem::rename(kept, devmode); }},
        {"printer paused", [&] { pause(PRINTER_CONTROL_PAUSE); }, [&] { pause(PRINTER_CONTROL_RESUME); }},
        {"no converter",
         [&] {
             for (const char* name : {"Prntorcx.so", "Prntorcx.dll"})
                 std::filesystem::remove(drivers / name);
         },
         [] {}},
        {"Romwriter answers -3",
         [&] {
             std::filesystem::copy_file(PRNTORCX_LIBRARY, drivers / "Prntorcx.so", std::filesystem::copy_options::overwrite_existing);
             m.setSetting("romwriter_update_result", "-3");
         },
         [&] { m.setSetting("romwriter_update_result", "0"); }},
    };
    for (const Case& k : cases) {
        k.before();
        EXPECT_EQ(run(20,
                      [&] {
                          chooseRadio(417, 801);
                          if (HWND d = dialog(419)) {
                              robot::type(item(d, 813), u"C:\\Images\\void.bmp");
                              PostMessageW(d, WM_COMMAND, IDOK, 0);
                          }
                          press(428, IDOK);
                      }),
                  10)
            << k.what;
        EXPECT_EQ(UtVoidImageResult(), 5) << k.what;
        for (const auto& entry : std::filesystem::directory_iterator(tempFolder))
            EXPECT_NE(entry.path().filename().string().rfind("image", 0), 0u) << k.what << ": " << entry.path();
        k.after();
    }
}

} // namespace
