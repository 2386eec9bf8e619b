// The nozzle check and the cleanings against the emulator: the page that shows the clogged nozzles,
// the cleaning that clears them, the counter that makes a cleaning strong, the forms of the result
// dialog, the roller and cutter cleanings, the gap adjustment dialogs and the cleaning value.
#include "cleaning_dialog.h"
#include "cleaning_flow.h"
#include "gap_adjust_choice_dialog.h"
#include "gap_adjust_pattern_dialog.h"
#include "gap_adjust_value_dialog.h"
#include "gap_align_flow.h"
#include "cutter_align_flow.h"
#include "nozzle_check_flow.h"
#include "spooler_job.h"
#include "status_check_dialog.h"
#include "ut_context.h"
#include "ut_dispatch.h"

#include "carekit_loaded.h"
#include "sim_server.h"
#include "vkr/robot.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

namespace {

using vkr::robot::item;
namespace robot = vkr::robot;

HWND dialog(int templateId, uint64_t wait = robot::kDefaultWait) {
    HWND d = robot::waitForDialog(templateId, wait);
    EXPECT_NE(d, nullptr) << "dialog " << templateId;
    return d;
}
void press(int templateId, int id, uint64_t wait = robot::kDefaultWait) {
    if (HWND d = dialog(templateId, wait))
        robot::click(item(d, id));
}
std::u16string textOf(int templateId, int control) {
    HWND d = dialog(templateId);
    return d ? robot::text(item(d, control)) : u"";
}

class CleaningFlows : public CarekitLoaded {
protected:
    void TearDown() override {
        CarekitLoaded::TearDown();
        sim.reset();
    }
    // An emulated printer in the given state file text, on a queue of the given driver.
    void serve(const std::string& state = "preset = ready\n", const std::string& driver = "VK-R2200") {
        stateFile_ = m.root() / "cleaning-state.ini";
        std::ofstream(stateFile_) << state;
        const std::string name = "clean" + std::to_string(++served_);
        sim = std::make_unique<vkctltest::SimServer>(m, name, std::vector<std::string>{"--state", stateFile_.string()});
        printerName_ = "Clean" + std::to_string(served_);
        printer_ = vkr::toUtf16(printerName_);
        ASSERT_EQ(vkctl("add-printer " + printerName_ + " --driver " + driver + " --port SIM:" + name), 0);
    }
    // The state file rewritten while the emulator runs.
    void restate(const std::string& state) {
        std::ofstream(stateFile_) << state;
    }
    CUtContext& context(int operation) {
        CUtContext& c = UtContext();
        c.Release();
        EXPECT_EQ(c.Setup(self, printer_.c_str(), nullptr, nullptr, nullptr, operation, nullptr, 0), 0);
        return c;
    }
    // Runs `flow` on the operation's context while `user` plays the dialogs on another thread.
    WORD run(int operation, const std::function<WORD(CUtContext&)>& flow, const std::function<void()>& user) {
        CUtContext& c = context(operation);
        std::thread player(user);
        const WORD result = flow(c);
        player.join();
        EXPECT_EQ(c.resultWord, result);
        return result;
    }
    // The maintenance commands of the next job the emulator announces ("" when none comes).
    std::string nextJob(std::filesystem::path* folder = nullptr) {
        const std::string announced = sim->line();
        if (announced.empty())
            return "";
        if (folder)
            *folder = sim->jobFolder(announced);
        return sim->summary(announced);
    }
    std::string state() { return vkctltest::slurp(sim->out() / "printer-state.json"); }
    // A head cleaning watched to its end, with k - 1 cleanings counted before it in this process.
    void clean(int k) {
        serve();
        g_utCleaningCount = k - 1;
        const std::u16string normal = u"The print head will be cleaned. This uses some ink. Click Start to begin.";
        const std::u16string strong = u"The nozzles have been cleaned several times. A strong cleaning will be run, "
                                      u"which uses more ink. Click Start to begin.";
        std::u16string asked;
        const WORD result = run(2,
                                [](CUtContext& c) {
                                    CCleaningFlow flow(c);
                                    flow.watchPollMs = 50;
                                    return flow.Run();
                                },
                                [&] {
                                    asked = textOf(220, 525);
                                    press(220, 500);
                                    press(224, 500, 30000);
                                });
        EXPECT_EQ(result, 1) << k;
        EXPECT_EQ(asked, k < 4 ? normal : strong) << k;
        EXPECT_NE(nextJob().find("\"command\": \"CH\""), std::string::npos) << k;
        EXPECT_EQ(g_utCleaningCount, k);
    }
    std::unique_ptr<vkctltest::SimServer> sim;
    std::filesystem::path stateFile_;
    std::string printerName_;
    std::u16string printer_;
    int served_ = 0;
};

std::string shell(const std::string& command) {
    std::string out;
    if (FILE* f = popen((command + " 2>&1").c_str(), "r")) {
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof b, f)) > 0)
            out.append(b, n);
        pclose(f);
    }
    return out;
}

// The nozzles of a row whose line the plane shows, as ImageMagick reads the page: the row's block
// squeezed to one line of pixels, inked columns light after the negation. The layout is the model
// file's nozzle-check = 40 40 2 10 8 120 (nozzle n at x = 40 + 2n, block b from y = 40 + 120 b).
std::set<int> printedNozzles(const std::filesystem::path& png, int block, int scale = 1) {
    const int left = 40 * scale, top = (40 + 120 * block) * scale, width = 360 * scale, height = 100 * scale;
    const std::string text = shell("convert '" + png.string() + "' -crop " + std::to_string(width) + "x" +
                                 std::to_string(height) + "+" + std::to_string(left) + "+" + std::to_string(top) +
                                 " +repage -colorspace gray -negate -scale " + std::to_string(width) +
                                 "x1! -threshold 0 -depth 8 txt:-");
    std::set<int> printed;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const int x = std::atoi(line.c_str());
        if (line.find("#FFFFFF") != std::string::npos || line.find("(255") != std::string::npos)
            printed.insert(x / (2 * scale));
    }
    return printed;
}

std::set<int> allBut(std::initializer_list<int> missing) {
    std::set<int> s;
    for (int n = 0; n < 180; ++n)
        s.insert(n);
    for (int n : missing)
        s.erase(n);
    return s;
}

WORD nozzleCheck(CUtContext& c) { return COperationFlow(c).RunNozzleCheck(); }

// What a person does: a nozzle check that shows the clogged nozzle 12 of the black ink, the head
// cleaning chosen from its result, watched to its end, and the nozzle check again from the cleaning's
// result, whose page shows every nozzle. One export call answers the last flow's status. The printer's
// status carries the cartridges' verdict: the chips' reads of the three forced checks would double the
// run, which the player cannot shorten.
TEST_F(CleaningFlows, ANozzleCheckCleaningAndCheckAgainThroughThePlayer) {
    serve("preset = ready\n[status]\nlogo-check = 0x0000\n[nozzles]\nK = 12\n");
    if (shell("convert -version").find("ImageMagick") == std::string::npos)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    g_utCleaningCount = 0;
    const std::filesystem::path script = m.root() / "nozzle.play";
    std::ofstream(script) << "wait dialog 210\nclick 501\nwait dialog 211\nclick 501\n"
                             "wait dialog 220\nclick 500\nwait dialog 223\n"
                             "wait dialog 224 60000\nexpect 525 The head cleaning has finished. Print a nozzle check "
                             "pattern to see whether every nozzle prints.\nclick 503\n"
                             "wait dialog 210\nclick 501\nwait dialog 211\nclick 500\n";
    // The watch reads the status every 150 ms instead of every 2 s: the cleaning lasts a number of
    // reads, and its dialog still stays up for the player to see.
    m.setSetting("carekit_watch_poll_ms", "150");
    std::string out;
    EXPECT_EQ(vkctl("maintenance " + printerName_ + " nozzle-check --play " + script.string(), &out), 0) << out;
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), "status 0 (0x0000)\n") << out;

    std::filesystem::path first, second;
    const std::string check = nextJob(&first);
    EXPECT_NE(check.find("\"missing\": [12]"), std::string::npos) << check;
    EXPECT_EQ(printedNozzles(first / "page-001-black.png", 0), allBut({12}));
    EXPECT_EQ(printedNozzles(first / "page-001-black.png", 1), allBut({})) << "the second row is clean";
    EXPECT_NE(nextJob().find("\"command\": \"CH\""), std::string::npos);
    const std::string again = nextJob(&second);
    EXPECT_EQ(again.find("\"missing\": [1"), std::string::npos) << again;
    EXPECT_EQ(printedNozzles(second / "page-001-black.png", 0), allBut({}));
    EXPECT_NE(state().find("\"clogged\": {}"), std::string::npos) << state();
}

// The second pattern button prints the same page at double size; a stubborn clog stays after one
// normal cleaning.
TEST_F(CleaningFlows, TheSecondPatternIsTheSamePageAtDoubleSize) {
    serve("preset = ready\n[nozzles]\nK1 = 7:2\nC = 100\n");
    if (shell("convert -version").find("ImageMagick") == std::string::npos)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    EXPECT_EQ(run(1, &nozzleCheck, [] { press(210, 502); }), 0);
    std::filesystem::path folder;
    const std::string summary = nextJob(&folder);
    EXPECT_NE(summary.find("\"pattern\": 1"), std::string::npos) << summary;
    EXPECT_EQ(printedNozzles(folder / "page-001-black.png", 1, 2), allBut({7}));
    EXPECT_EQ(printedNozzles(folder / "page-001-cyan.png", 4, 2), allBut({100}));
    EXPECT_EQ(shell("identify -format '%w %h' '" + (folder / "page-001-black.png").string() + "'"), "880 2080");
    CUtContext& c = context(2);
    ASSERT_EQ(CSpoolerJob::SendMaintenanceCommand(&c, 2), 0);
    nextJob();
    EXPECT_NE(state().find("\"clogged\": {\"K1\": [7]}"), std::string::npos) << state();
    EXPECT_NE(state().find("\"cleaning-ink\": 1"), std::string::npos) << state();
}

// The ends of the nozzle check: Close, a failed send, Escape in the result dialog (a cleaning next).
// One end a test: each status read waits for the model's forced cartridge check.
TEST_F(CleaningFlows, TheNozzleCheckEnds) {
    serve();
    EXPECT_EQ(run(1, &nozzleCheck, [] { press(210, 500); }), 1);
    EXPECT_EQ(UtContext().operation, 0);
}
TEST_F(CleaningFlows, TheNozzleCheckEndsByEscapeInItsResult) {
    serve();
    EXPECT_EQ(run(1, &nozzleCheck,
                  [] {
                      press(210, 501);
                      if (HWND d = dialog(211))
                          PostMessageW(d, WM_COMMAND, IDCANCEL, 0); // what Escape sends
                  }),
              0);
    EXPECT_EQ(UtContext().operation, 2);
    EXPECT_EQ(UtContext().previousOperation, 1);
    nextJob();
}
TEST_F(CleaningFlows, TheNozzleCheckEndsByTheResultsButton) {
    serve();
    EXPECT_EQ(run(1, &nozzleCheck, [] { press(210, 501); press(211, 500); }), 1);
    nextJob();
}

// The cleaning counter: the first cleanings ask with the normal text; the third too, but it counts as
// strong; the fourth asks with the strong cleaning's text. Cleanings watched to their end send one job.
// The counter is the process's: each cleaning is a test of its own that starts from the cleanings
// before it, since each status read waits for the model's forced cartridge check.
TEST_F(CleaningFlows, TheFirstCleaningAsksWithTheNormalText) { clean(1); }
TEST_F(CleaningFlows, TheSecondCleaningAsksWithTheNormalText) { clean(2); }
TEST_F(CleaningFlows, TheThirdCleaningIsStrongAndTheFourthSaysSo) { clean(3); }
TEST_F(CleaningFlows, TheFourthCleaningSaysItIsStrong) {
    clean(4);
    // Nothing more went out: the next job is the roller cleaning sent now.
    CUtContext& c = context(15);
    ASSERT_EQ(CSpoolerJob::SendMaintenanceCommand(&c, 15), 0);
    EXPECT_NE(nextJob().find("\"command\": \"RC\""), std::string::npos);
}

// The progress dialog against a cleaning: status 7 with the cleaning's 12 s for the model's reads, the
// bar started and full at the end; without a cleaning it gives up after sixteen polls.
TEST_F(CleaningFlows, TheProgressDialogFollowsTheCleaning) {
    serve();
    CUtContext& c = context(2);
    ASSERT_EQ(CSpoolerJob::SendMaintenanceCommand(&c, 2), 0);
    nextJob();
    CCleaningDialog watch;
    watch.pollMs = 20;
    EXPECT_EQ(watch.DoModal(&c, nullptr, 223), 500);
    EXPECT_EQ(watch.endCode, 0);
    EXPECT_TRUE(watch.EndedByItself());
    EXPECT_EQ(watch.duration, 12);
    EXPECT_EQ(watch.progressStarted, 1);
    EXPECT_EQ(watch.shownPercent, 100);

    CCleaningDialog idle;
    idle.pollMs = 5;
    EXPECT_EQ(idle.DoModal(&c, nullptr, 223), IDCANCEL);
    EXPECT_EQ(idle.endCode, -2);
    EXPECT_EQ(idle.jobNotSeen, 1);
}

// The dialogs of a template that came up, counted as they initialize: a watch dialog whose channel is
// refused closes at once, often before a waiting robot could see it.
std::atomic<int> g_initialized{0};
int g_countedTemplate = 0;
LRESULT CALLBACK countInit(int code, WPARAM wp, LPARAM lp) {
    const auto* m = reinterpret_cast<const CWPSTRUCT*>(lp);
    if (code == HC_ACTION && m && m->message == WM_INITDIALOG && robot::info(m->hwnd).templateId == g_countedTemplate)
        ++g_initialized;
    return CallNextHookEx(nullptr, code, wp, lp);
}
struct InitCount {
    HHOOK hook;
    explicit InitCount(int templateId) {
        g_countedTemplate = templateId;
        g_initialized = 0;
        hook = SetWindowsHookExW(WH_CALLWNDPROC, countInit, nullptr, 0);
    }
    ~InitCount() { UnhookWindowsHookEx(hook); }
    int count() const { return g_initialized; }
};

// A strong cleaning the worker cannot watch (the printer's channels refused) sends the cleaning once
// more; with string 5051 (the VK-R2210's module) nothing is watched and the result says so.
TEST_F(CleaningFlows, AnUnwatchedStrongCleaningIsSentTwice) {
    serve();
    g_utCleaningCount = 2;
    InitCount watches(223);
    EXPECT_EQ(run(2,
                  [](CUtContext& c) {
                      CCleaningFlow flow(c);
                      flow.watchPollMs = 50;
                      return flow.Run();
                  },
                  [&] {
                      if (HWND d = dialog(220)) {
                          restate("preset = no-bd\n");
                          robot::click(item(d, 500));
                      }
                      press(224, 503, 30000);
                  }),
              0);
    EXPECT_EQ(watches.count(), 1);
    EXPECT_EQ(UtContext().operation, 1) << "503 goes on with a nozzle check";
    EXPECT_NE(nextJob().find("\"command\": \"CH\""), std::string::npos);
    EXPECT_NE(nextJob().find("\"command\": \"CH\""), std::string::npos) << "the strong cleaning's second job";

    sim.reset();
    serve("preset = ready\n", "VK-R2210");
    g_utCleaningCount = 0;
    std::u16string told;
    EXPECT_EQ(run(2, [](CUtContext& c) { return CCleaningFlow(c).Run(); },
                  [&] {
                      press(220, 500);
                      told = textOf(227, 525);
                      press(227, 500);
                  }),
              1);
    EXPECT_EQ(told, u"The head cleaning command has been sent. Wait until the printer is ready, then print a "
                    u"nozzle check pattern.");
    EXPECT_EQ(watches.count(), 1) << "string 5051: no watch dialog";
}

// The extended form (the VK-R2220's string 5054): the confirmation with its own text, the automatic
// nozzle check's wait, the result that leads to a nozzle check; the title of the automatic cleaning.
TEST_F(CleaningFlows, TheExtendedCleaningEndsWithTheAutomaticCheck) {
    serve("preset = ready\n", "VK-R2220");
    std::u16string title;
    CUtContext& c = context(2);
    {
        CCleaningFlow flow(c);
        EXPECT_EQ(flow.UseExtendedDialogs(), 1);
        flow.watchPollMs = 50;
        std::thread user([&] {
            if (HWND d = dialog(410)) {
                title = robot::text(d);
                robot::click(item(d, IDOK));
            }
            press(412, 503, 30000);
        });
        EXPECT_EQ(flow.RunExtended(), 0);
        user.join();
    }
    EXPECT_EQ(title, u"Automatic Cleaning");
    EXPECT_EQ(c.operation, 1);
    EXPECT_EQ(c.previousOperation, 2);
    EXPECT_NE(nextJob().find("\"command\": \"CH\""), std::string::npos);
}

// Roller cleaning: 0 once the job went out, 1 when cancelled. Cutter cleaning: 0 after the job, 1 and
// the next code left without string 5005, 399 (a failure) for the commands 500 to 502. A few reads a
// test: each status read waits for the model's forced cartridge check.
TEST_F(CleaningFlows, TheRollerAndCutterCleanings) {
    serve();
    EXPECT_EQ(run(15, [](CUtContext& c) { return COperationFlow(c).RunRollerCleaning(); }, [] { press(265, 500); }), 0);
    EXPECT_NE(nextJob().find("\"command\": \"RC\""), std::string::npos);
    EXPECT_NE(state().find("\"roller-cleanings\": 1"), std::string::npos) << state();
}
TEST_F(CleaningFlows, TheRollerCleaningCancelled) {
    serve();
    EXPECT_EQ(run(15, [](CUtContext& c) { return COperationFlow(c).RunRollerCleaning(); }, [] { press(265, 501); }), 1);
}
TEST_F(CleaningFlows, TheCutterCleaning) {
    serve();
    std::u16string lines[3];
    EXPECT_EQ(run(10, [](CUtContext& c) { return COperationFlow(c).RunCutterCleaning(); },
                  [&] {
                      if (HWND d = dialog(250)) {
                          for (int i = 0; i < 3; ++i)
                              lines[i] = robot::text(item(d, 525 + i));
                          robot::click(item(d, IDOK));
                      }
                  }),
              0);
    EXPECT_EQ(lines[2], u"Click Send to clean the cutter.");
    EXPECT_NE(nextJob().find("\"command\": \"CT\""), std::string::npos);
    EXPECT_NE(state().find("\"cutter-cleanings\": 1"), std::string::npos) << state();

    CUtContext& c = context(10);
    c.resourceModule = c.languageModule; // a module without string 5005
    COperationFlow flow(c);
    EXPECT_EQ(flow.RunCutterCleaning(), 1);
    EXPECT_EQ(c.resultWord, 1);
    EXPECT_EQ(c.operation, 10) << "the next code is left";
    c.resourceModule = nullptr;
}
class CutterCommands : public CleaningFlows, public ::testing::WithParamInterface<int> {};
TEST_P(CutterCommands, AreAFailure) {
    serve();
    const int command = GetParam();
    EXPECT_EQ(run(10, [](CUtContext& c) { return COperationFlow(c).RunCutterCleaning(); },
                  [command] {
                      if (HWND d = dialog(250))
                          PostMessageW(d, WM_COMMAND, WPARAM(command), 0);
                  }),
              10)
        << command;
}
INSTANTIATE_TEST_SUITE_P(CleaningFlows, CutterCommands, ::testing::Values(500, 501, 502));

// The gap adjustment dialogs as the gap adjustment opens them: the lists of the choices, the indexes
// sent with their templates, then the keep command; the pattern of choice 1.
TEST_F(CleaningFlows, TheGapAdjustmentDialogsSendTheirTemplates) {
    serve();
    CUtContext& c = context(3);
    auto value = [&](int choice, const std::function<void(HWND)>& user) {
        CGapAdjustValueDialog d;
        d.choice = choice;
        std::thread t([&] {
            if (HWND w = dialog(442))
                user(w);
        });
        const INT_PTR code = d.DoModal(&c, nullptr, 442);
        t.join();
        return code;
    };
    struct Case {
        int choice, index;
        const char* sent;
    };
    for (const Case& k : {Case{0, 0, "[0, 16, 1, 254, 0]"}, Case{0, 4, "[0, 16, 1, 2, 0]"}, Case{1, 2, "[0, 16, 1, 3, 0]"},
                          Case{2, 8, "[0, 17, 1, 9, 0]"}}) {
        EXPECT_EQ(value(k.choice,
                        [&](HWND w) {
                            robot::select(item(w, 620), k.index);
                            robot::click(item(w, IDOK));
                        }),
                  IDOK);
        const std::string adjusted = nextJob();
        EXPECT_NE(adjusted.find("\"command\": \"DD\", \"parameters\": " + std::string(k.sent)), std::string::npos)
            << k.choice << "/" << k.index << adjusted;
        EXPECT_NE(nextJob().find("\"command\": \"SV\""), std::string::npos) << k.choice << "/" << k.index;
    }
    // The lists: -2..2 with 0 chosen; nine numbers with 5 chosen.
    std::vector<std::u16string> entries;
    int selected = -1;
    auto look = [&](HWND w) {
        entries.clear();
        HWND list = item(w, 620);
        const int n = int(SendMessageW(list, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            WCHAR t[32] = {};
            SendMessageW(list, CB_GETLBTEXT, WPARAM(i), LPARAM(t));
            entries.emplace_back(t);
        }
        selected = int(SendMessageW(list, CB_GETCURSEL, 0, 0));
        robot::click(item(w, IDCANCEL));
    };
    EXPECT_EQ(value(0, look), IDCANCEL);
    EXPECT_EQ(entries, (std::vector<std::u16string>{u"  -2 ", u"  -1 ", u"  0 ", u"  1 ", u"  2 "}));
    EXPECT_EQ(selected, 2);
    EXPECT_EQ(value(2, look), IDCANCEL);
    EXPECT_EQ(entries.size(), 9u);
    EXPECT_EQ(selected, 4);
    EXPECT_EQ(entries[size_t(selected)], u"  5 ");

    // A first send that fails sends nothing after it.
    robot::clearMessageBoxes();
    HMODULE resources = c.resourceModule;
    EXPECT_EQ(value(0,
                    [&](HWND w) {
                        c.resourceModule = c.languageModule; // no templates there
                        robot::click(item(w, IDOK));
                    }),
              399);
    c.resourceModule = resources;
    EXPECT_EQ(robot::messageBoxes().size(), 1u);

    // The choice, then the pattern of choice 1: current item 2.
    CGapAdjustChoiceDialog choose;
    std::thread t([] {
        if (HWND w = dialog(440)) {
            robot::click(item(w, 801));
            robot::click(item(w, IDOK));
        }
    });
    EXPECT_EQ(choose.Show(&c, nullptr), IDOK);
    t.join();
    EXPECT_EQ(choose.choice, 1);
    CGapAdjustPatternDialog pattern;
    pattern.choice = choose.choice;
    std::thread p([] { press(441, IDOK); });
    EXPECT_EQ(pattern.DoModal(&c, nullptr, 441), IDOK);
    p.join();
    const std::string printed = nextJob();
    EXPECT_NE(printed.find("\"command\": \"GP\", \"parameters\": [0, 2]"), std::string::npos) << printed;
}

// Operation 32 is the gap alignment again, as operation 3: the model's module has no walk tables, so the
// walk fails after the status check; the cutter alignment without string 5004 ends before it.
TEST_F(CleaningFlows, TheRerunOfTheGapAlignmentTurnsBackIntoOperationThree) {
    serve();
    EXPECT_EQ(run(32,
                  [](CUtContext& c) {
                      WithoutForcedCartridgeCheck(c);
                      CGapAlignFlow flow(c);
                      return flow.Run();
                  },
                  [] {
                      if (HWND w = dialog(480))
                          robot::click(item(w, IDCANCEL));
                  }),
              1)
        << "walked by hand and cancelled on its first page";
    EXPECT_EQ(UtContext().previousOperation, 3);
    EXPECT_EQ(UtContext().operation, 0);
    EXPECT_EQ(run(9,
                  [](CUtContext& c) {
                      c.resultWord = 10; // a failed operation before
                      CCutterAlignFlow flow(c);
                      return flow.Run();
                  },
                  [] {}),
              1);
}

// The simplified gap adjustment: the choice, its pattern, its value, then the completion of kind 10.
TEST_F(CleaningFlows, TheSimplifiedGapAdjustmentEndsWithItsCompletion) {
    serve();
    auto simplified = [](CUtContext& c) {
        CGapAlignFlow flow(c);
        return flow.RunSimplified();
    };
    EXPECT_EQ(run(3, simplified, [] {
                  if (HWND w = dialog(440)) {
                      robot::click(item(w, 801));
                      robot::click(item(w, IDOK));
                  }
                  press(441, IDOK);
                  if (HWND w = dialog(442)) {
                      robot::select(item(w, 620), 2);
                      robot::click(item(w, IDOK));
                  }
                  press(428, IDOK);
              }),
              0);
    EXPECT_NE(nextJob().find("\"command\": \"GP\", \"parameters\": [0, 2]"), std::string::npos);
    EXPECT_NE(nextJob().find("\"command\": \"DD\", \"parameters\": [0, 16, 1, 3, 0]"), std::string::npos);
    EXPECT_NE(nextJob().find("\"command\": \"SV\""), std::string::npos);
    EXPECT_EQ(UtContext().previousOperation, 3);
    EXPECT_EQ(run(3, simplified, [] { press(440, IDCANCEL); }), 1) << "cancelled at the choice";
}

// The cleaning value of the data export: 1 while the printer cleans, 0 when it is ready. A state a
// test: each status read waits for the model's forced cartridge check.
using Data = LONG (*)(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LONG, UINT_PTR);
TEST_F(CleaningFlows, TheCleaningValueIsTheCleaningStatus) {
    serve("preset = cleaning\n");
    const auto get = reinterpret_cast<Data>(GetProcAddress(self, "UtGetDataW"));
    ASSERT_NE(get, nullptr);
    WORD value = 7;
    EXPECT_EQ(get(printer_.c_str(), nullptr, nullptr, nullptr, 2, UINT_PTR(&value)), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(get(printer_.c_str(), nullptr, nullptr, nullptr, 2, 0), -2);
}
TEST_F(CleaningFlows, TheCleaningValueIsZeroOnceThePrinterIsReady) {
    serve("preset = cleaning\n");
    restate("preset = ready\n");
    const auto get = reinterpret_cast<Data>(GetProcAddress(self, "UtGetDataW"));
    ASSERT_NE(get, nullptr);
    WORD value = 7;
    EXPECT_EQ(get(printer_.c_str(), nullptr, nullptr, nullptr, 2, UINT_PTR(&value)), 0);
    EXPECT_EQ(value, 0);
}

} // namespace
