// The gap and cutter alignments of the installed printer's own modules against the emulator's
// misalignment: the pages print the candidates, the straight ones chosen reach the printer, and the
// next print shows them at the preselection.
#include "cleaning_flow.h"
#include "cutter_align_flow.h"
#include "gap_align_flow.h"
#include "sensor_align_flow.h"
#include "ut_context.h"

#include "carekit_loaded.h"
#include "sim_server.h"
#include "maintenance_worker.h"
#include "vkr/clock.h"
#include "vkr/robot.h"
#include "vkr/unicode.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

namespace {

using vkr::robot::item;
namespace robot = vkr::robot;

class AlignFlows : public CarekitLoaded {
protected:
    void TearDown() override {
        CarekitLoaded::TearDown();
        sim.reset();
    }
    void serve(const std::string& alignment, const char* driver = "VK-R2200") {
        sim.reset();
        const std::string name = "align" + std::to_string(++served_);
        const std::filesystem::path state = m.root() / (name + ".ini");
        std::ofstream(state) << "preset = ready\n[alignment]\n" << alignment;
        sim = std::make_unique<vkctltest::SimServer>(m, name, std::vector<std::string>{"--state", state.string()});
        printer_ = vkr::toUtf16(name);
        ASSERT_EQ(vkctl("add-printer " + name + " --driver " + driver + " --port SIM:" + name), 0);
    }
    CUtContext& context(int operation) {
        CUtContext& c = UtContext();
        c.Release();
        EXPECT_EQ(c.Setup(self, printer_.c_str(), nullptr, nullptr, nullptr, operation, nullptr, 0), 0);
        WithoutForcedCartridgeCheck(c);
        return c;
    }
    WORD runWith(int operation, const std::function<WORD(CUtContext&)>& flow, const std::function<void()>& user) {
        CUtContext& c = context(operation);
        std::thread player(user);
        const WORD result = flow(c);
        player.join();
        return result;
    }
    template <class Flow> WORD run(int operation, const std::function<void()>& user) {
        CUtContext& c = context(operation);
        std::thread player(user);
        Flow flow(c);
        const WORD result = flow.Run();
        player.join();
        return result;
    }
    // The next job with an alignment page: the straight candidate of each block it printed.
    std::vector<int> printed() {
        for (std::string line = sim->line(); !line.empty(); line = sim->line()) {
            const std::string summary = sim->summary(line);
            const size_t at = summary.find("\"alignment\": ");
            if (at == std::string::npos)
                continue;
            std::vector<int> straight;
            const std::string rest = summary.substr(at, summary.find('\n', at) - at);
            static const std::regex kStraight("\"(straight|cut-at)\": (\\d+)");
            for (std::sregex_iterator i(rest.begin(), rest.end(), kStraight), end; i != end; ++i)
                straight.push_back(std::stoi((*i)[2]));
            return straight;
        }
        ADD_FAILURE() << "no alignment page printed";
        return {};
    }
    // The jobs up to the next one that carries a command, with its summary.
    std::string jobWith(const std::string& command) {
        for (std::string line = sim->line(); !line.empty(); line = sim->line()) {
            const std::string summary = sim->summary(line);
            if (summary.find("\"" + command + "\"") != std::string::npos)
                return summary;
        }
        ADD_FAILURE() << "no job with " << command;
        return {};
    }
    std::string printerState() { return vkctltest::slurp(sim->out() / "printer-state.json"); }
    // The automatic cleaning confirmed and run to its result, which is closed: the result's message
    // (the flow ends with result 1, no follow-up).
    std::u16string cleanedMessage();
    // The sensor alignment's adjustment and completion confirmed (method 0): the worker result.
    static int sensorRun(CUtContext& c, DWORD pollMs);
    std::unique_ptr<vkctltest::SimServer> sim;
    std::u16string printer_;
    int served_ = 0;
};

constexpr uint64_t kLongWait = 60000;

// The flows with a worker that polls every 20 ms instead of every second.
CMaintenanceWorker* quickWorker() {
    auto* w = new CMaintenanceWorker;
    w->pollMs = 20;
    return w;
}
WORD automaticCleaning(CUtContext& c) {
    CCleaningFlow flow(c);
    flow.worker = quickWorker();
    return flow.RunAutomatic();
}
HWND page(int templateId, HWND& last, uint64_t wait = robot::kDefaultWait) {
    if (last)
        robot::waitGone(last, wait);
    last = robot::waitForDialog(templateId, wait);
    EXPECT_NE(last, nullptr) << "page " << templateId;
    return last;
}

// Chooses the straight candidates in the boxes from `first` on.
void choose(HWND d, int first, const std::vector<int>& straight) {
    for (size_t i = 0; i < straight.size(); ++i)
        EXPECT_TRUE(robot::select(item(d, first + int(i)), straight[i] - 1)) << first + i;
}

TEST_F(AlignFlows, TheStraightCandidatesReachThePrinterAndTheNextPrintShowsThemAtThePreselection) {
    serve("gap-1 = 2, -1, 0, 3, 0, -2, 1\ngap-2 = 1, 0, -1\ngap-3 = -2, 2\n");
    std::vector<int> first, checked, second, third;
    const WORD result = run<CGapAlignFlow>(3, [&] {
        HWND d = nullptr;
        if (!page(480, d))
            return;
        robot::click(item(d, IDOK));
        // Pattern 1: seven blocks at once, sent with the check print, then the check.
        if (!page(481, d))
            return;
        EXPECT_EQ(robot::text(item(d, 525)), u"The printer prints 7 rows of candidates. Load paper and click Print.");
        EXPECT_TRUE(robot::visible(item(d, 540))) << "the sample picture";
        robot::click(item(d, IDOK));
        first = printed();
        if (!page(482, d))
            return;
        EXPECT_EQ(robot::selection(item(d, 625)), 4) << "the middle candidate preselected";
        EXPECT_EQ(robot::text(item(d, 611)), u"#7");
        choose(d, 625, first);
        robot::click(item(d, 700));
        jobWith("BV");
        if (!page(481, d))
            return;
        robot::click(item(d, IDOK));
        checked = printed();
        if (!page(482, d))
            return;
        robot::click(item(d, IDOK)); // the preselection stands: the values kept
        jobWith("BS");
        // Pattern 2: one block a job.
        if (!page(481, d))
            return;
        EXPECT_EQ(robot::text(item(d, 525)), u"The printer prints 3 rows, one row a page. Load paper and click Print.");
        robot::click(item(d, IDOK));
        for (int block = 0; block < 3; ++block) {
            const std::vector<int> one = printed();
            EXPECT_EQ(one.size(), 1u);
            second.insert(second.end(), one.begin(), one.end());
        }
        if (!page(483, d))
            return;
        EXPECT_EQ(robot::items(item(d, 620)).size(), 5u) << "the item record's five entries";
        EXPECT_EQ(robot::selection(item(d, 620)), 2) << "preselection 0 of 5: entry 3";
        choose(d, 620, second);
        robot::click(item(d, IDOK));
        jobWith("BS");
        // Pattern 3: a group of two print pages, then its value page.
        for (int row = 1; row <= 2; ++row) {
            if (!page(481, d))
                return;
            EXPECT_EQ(robot::text(item(d, 525)), u"The printer prints row " + std::u16string(1, char16_t(u'0' + row)) +
                                                     u" of this pattern.");
            robot::click(item(d, IDOK));
            const std::vector<int> one = printed();
            third.insert(third.end(), one.begin(), one.end());
        }
        if (!page(483, d))
            return;
        choose(d, 620, third);
        robot::click(item(d, IDOK));
        jobWith("BS");
    });
    EXPECT_EQ(result, 0) << "a finished walk";
    // Straight candidate = middle + misalignment.
    EXPECT_EQ(first, (std::vector<int>{7, 4, 5, 8, 5, 3, 6}));
    EXPECT_EQ(checked, std::vector<int>(7, 5)) << "the next print shows every block straight in the middle";
    EXPECT_EQ(second, (std::vector<int>{4, 3, 2}));
    EXPECT_EQ(third, (std::vector<int>{1, 5}));
    const std::string state = printerState();
    EXPECT_NE(state.find("\"gap\": {\"1\": [2, -1, 0, 3, 0, -2, 1], \"2\": [1, 0, -1], \"3\": [-2, 2]}"),
              std::string::npos)
        << state;
    EXPECT_NE(state.find("\"closed\": [1, 2, 3]"), std::string::npos) << state;
}

// Cancelling after the check print's values (the closing held back) sends the job summary 1859.
TEST_F(AlignFlows, CancellingAfterAHeldClosingSendsTheJobSummary) {
    serve("gap-1 = 1\n");
    const WORD result = run<CGapAlignFlow>(3, [&] {
        HWND d = nullptr;
        if (!page(480, d))
            return;
        robot::click(item(d, IDOK));
        if (!page(481, d))
            return;
        robot::click(item(d, IDOK));
        const std::vector<int> straight = printed();
        if (!page(482, d))
            return;
        choose(d, 625, straight);
        robot::click(item(d, 700));
        jobWith("BV");
        if (!page(481, d))
            return;
        robot::click(item(d, IDCANCEL));
    });
    EXPECT_EQ(result, 1) << "cancelled";
    const std::string summary = jobWith("BS");
    EXPECT_NE(summary.find("\"command\": \"BS\", \"parameters\": [0, 0]"), std::string::npos) << summary;
    EXPECT_NE(printerState().find("\"closed\": [0]"), std::string::npos) << printerState();
}

// The cutter: the media the driver's preset interface offers, in the order of the media table; the
// chosen media's descriptor and spacing byte; the mark the paper was cut at kept for that media.
TEST_F(AlignFlows, TheCutterWalkListsTheDriversMediaAndKeepsTheValueOfTheChosenOne) {
    serve("cutter-3 = 2\n", "VK-R2210"); // the VK-R2200 has no cutter alignment
    int cutAt = 0;
    std::string marks;
    const WORD result = run<CCutterAlignFlow>(9, [&] {
        HWND d = nullptr;
        if (!page(486, d))
            return;
        EXPECT_EQ(robot::items(item(d, 670)),
                  (std::vector<std::u16string>{u"Plain Label", u"Matte Label", u"Glossy Label"}))
            << "media 2010 is not the driver's";
        EXPECT_EQ(robot::items(item(d, 671)), (std::vector<std::u16string>{u"Wide spacing", u"Narrow spacing"}));
        robot::select(item(d, 670), 1);
        robot::select(item(d, 671), 1);
        robot::click(item(d, IDOK));
        marks = jobWith("CP");
        const size_t at = marks.find("\"cut-at\": ");
        cutAt = at == std::string::npos ? 0 : std::atoi(marks.c_str() + at + 10);
        if (!page(484, d))
            return;
        EXPECT_TRUE(robot::select(item(d, 620), cutAt - 1));
        robot::click(item(d, IDOK));
        jobWith("SV");
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(cutAt, 7) << marks;
    EXPECT_NE(marks.find("\"media\": 3, \"step\": 15"), std::string::npos) << "matte label, narrow spacing: " << marks;
    EXPECT_NE(printerState().find("\"cutter\": {\"3\": 2}"), std::string::npos) << printerState();
}

// What a person does: the gap alignment played through vkctl, cancelled on its first print page.
TEST_F(AlignFlows, ThePlayerWalksTheGapAlignmentThroughVkctl) {
    serve("gap-1 = 0\n");
    const std::filesystem::path script = m.root() / "gap.play";
    std::ofstream(script) << "wait dialog 480\nclick 1\nwait dialog 481\n"
                             "expect 525 The printer prints 7 rows of candidates. Load paper and click Print.\nclick 2\n";
    std::string out;
    EXPECT_EQ(vkctl("maintenance " + vkr::toUtf8(printer_) + " gap --play " + script.string(), &out), 0) << out;
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), "status 0 (0x0000)\n") << out;
}


int AlignFlows::sensorRun(CUtContext& c, DWORD pollMs) {
    std::thread player([] {
        HWND d = nullptr;
        if (page(461, d))
            robot::click(item(d, IDOK));
        if (page(463, d, kLongWait))
            robot::click(item(d, IDOK));
    });
    CSensorAlignFlow flow(c);
    flow.pollMs = pollMs;
    EXPECT_EQ(flow.Run(0), IDOK);
    player.join();
    return flow.workerResult;
}

std::u16string AlignFlows::cleanedMessage() {
    std::u16string message;
    const WORD result = runWith(11, &automaticCleaning, [&] {
        HWND d = nullptr;
        if (!page(302, d, kLongWait))
            return;
        robot::click(item(d, IDOK));
        if (!page(304, d, kLongWait))
            return;
        message = robot::text(item(d, 525));
        robot::click(item(d, IDOK));
    });
    EXPECT_EQ(result, 1) << "ended without a follow-up";
    return message;
}

// The automatic cleaning of the VK-R2210 (sequence A, both checks): the first check fails, the reset
// cleans, then both checks pass; the printer is told the checks ran.
TEST_F(AlignFlows, TheAutomaticCleaningRetriesAFailedCheckAndEndsWhenBothPass) {
    serve("[auto-check]\nresults = 6, 5, 5\n", "VK-R2210");
    EXPECT_EQ(cleanedMessage(), u"The automatic cleaning has finished: every nozzle prints.");
    const std::string state = printerState();
    EXPECT_NE(state.find("\"automatic-checks\": 4"), std::string::npos) << "start, failed, two passed: " << state;
    EXPECT_NE(state.find("\"check-resets\": 1"), std::string::npos) << state;
    EXPECT_NE(state.find("\"head-cleanings\": 1"), std::string::npos) << state;
    EXPECT_NE(jobWith("AO").find("\"command\": \"AO\", \"parameters\": [0, 1]"), std::string::npos)
        << "template 1857: the checks ran";
}

// Without string 5025 "YES" (the VK-R2200 has none) the automatic cleaning ends at once with 1: no
// dialog, not even the status check's, and nothing reaches the printer.
TEST_F(AlignFlows, WithoutTheSwitchTheAutomaticCleaningEndsAndShowsNothing) {
    serve("", "VK-R2200");
    CUtContext& c = context(11);
    std::atomic<bool> done{false};
    std::vector<int> shown;
    // Closes whatever dialog would open, so a fault shows as a recorded template instead of a hang.
    std::thread watcher([&] {
        while (!done) {
            for (const robot::WindowInfo& w : robot::windows())
                if (w.processId == GetCurrentProcessId() && w.visible && (w.dialog || w.messageBox)) {
                    shown.push_back(w.templateId);
                    robot::close(w.handle);
                    robot::waitGone(w.handle);
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const WORD result = automaticCleaning(c);
    done = true;
    watcher.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(c.resultWord, 1);
    EXPECT_EQ(c.operation, 0);
    EXPECT_EQ(c.previousOperation, 11);
    EXPECT_TRUE(shown.empty()) << "first dialog shown: " << shown.front();
    EXPECT_EQ(vkctltest::slurp(sim->out() / "commands.log").find("74 70"), std::string::npos)
        << "no status read";
}

// Sequence A on a module with check 1853 and without 1854: one passing check ends the run with 0
// (template 304, text 1413); a second check would have failed and reset.
TEST_F(AlignFlows, SequenceAWithItsFirstCheckOnlyEndsAfterOnePassingCheck) {
    HMODULE once = LoadLibraryW(vkr::toUtf16(AUTO_CHECK_ONCE_MODULE).c_str());
    ASSERT_NE(once, nullptr);
    serve("[auto-check]\nresults = 5, 6, 6, 6, 6\n", "VK-R2210");
    CUtContext& c = context(11);
    HMODULE own = c.resourceModule;
    c.resourceModule = once;
    std::u16string message;
    int shown = 0;
    std::thread player([&] {
        HWND d = nullptr;
        if (page(302, d))
            robot::click(item(d, IDOK));
        // Whichever result comes (304 to 306), so that a wrong one fails instead of hanging.
        for (const uint64_t until = vkr::clock::nowMs() + kLongWait; !shown && vkr::clock::nowMs() < until;) {
            for (const robot::WindowInfo& w : robot::windows())
                if (w.processId == GetCurrentProcessId() && w.visible && w.templateId >= 304 && w.templateId <= 306) {
                    shown = w.templateId;
                    d = w.handle;
                }
            if (!shown)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!shown)
            return;
        message = robot::text(item(d, 525));
        if (shown == 304)
            robot::click(item(d, IDOK));
        else
            robot::close(d);
    });
    const WORD result = automaticCleaning(c);
    player.join();
    c.resourceModule = own;
    FreeLibrary(once);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(shown, 304);
    EXPECT_EQ(message, u"The automatic cleaning has finished: every nozzle prints.");
    const std::string state = printerState();
    EXPECT_NE(state.find("\"automatic-checks\": 2"), std::string::npos) << "the start and one check: " << state;
    EXPECT_EQ(state.find("\"check-resets\""), std::string::npos) << state;
    EXPECT_NE(jobWith("AO").find("\"command\": \"AO\", \"parameters\": [0, 1]"), std::string::npos)
        << "template 1857: the checks ran";
}

// The user's stop (OK on 303 once the cleaning runs) ends the dialog with notification 201; Escape on
// 303 ends it at once, and the worker's next notifications find no dialog and return with the stop
// instead of hanging the join. Either way: template 304 with text 1417.
TEST_F(AlignFlows, TheUsersStopAndEscapeEndTheAutomaticCleaningAsStopped) {
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "stop");
        serve("[auto-check]\nresults = 6, 6, 6, 6\n", "VK-R2210");
        std::u16string message;
        const WORD result = runWith(11, &automaticCleaning, [&] {
            HWND d = nullptr;
            if (!page(302, d))
                return;
            robot::click(item(d, IDOK));
            if (!page(303, d, kLongWait))
                return;
            if (escape) {
                PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
            } else {
                const uint64_t until = vkr::clock::nowMs() + kLongWait;
                while (!robot::enabled(item(d, IDOK)) && vkr::clock::nowMs() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                robot::click(item(d, IDOK));
            }
            if (!page(304, d, kLongWait))
                return;
            message = robot::text(item(d, 525));
            robot::click(item(d, IDOK));
        });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(message, u"The automatic cleaning has been stopped.");
    }
}

// The VK-R2220's sequence C: more than five checks since the pass start run the strong pass (1912,
// then 1911) before the checks go on.
TEST_F(AlignFlows, SequenceCRunsTheStrongPassAfterMoreThanFiveChecks) {
    serve("[auto-check]\nresults = 5, 5, 6, 5, 5, 6, 5, 5, 5\n", "VK-R2220");
    EXPECT_EQ(cleanedMessage(), u"The automatic cleaning has finished: every nozzle prints.");
    bool strong = false;
    for (std::string summary = jobWith("CH"); !summary.empty() && !strong; summary = strong ? "" : jobWith("CH"))
        strong = summary.find("\"command\": \"CH\", \"parameters\": [0, 1]") != std::string::npos;
    EXPECT_TRUE(strong) << "template 1912, the strong pass";
    EXPECT_NE(printerState().find("\"automatic-checks\": 11"), std::string::npos)
        << "two start checks and nine nozzle checks: " << printerState();
}

// The automatic bi-directional alignment of the VK-R2210: three measured patterns, each kept (1850).
TEST_F(AlignFlows, TheAutomaticAlignmentMeasuresEachPatternAndKeepsIt) {
    serve("", "VK-R2210");
    std::u16string message;
    const WORD result = runWith(3, [](CUtContext& c) {
        CGapAlignFlow flow(c);
        flow.worker = quickWorker();
        return flow.Run();
    }, [&] {
        HWND d = nullptr;
        if (!page(300, d, kLongWait))
            return;
        robot::click(item(d, IDOK)); // automatic, as preselected
        if (!page(307, d, kLongWait))
            return;
        robot::click(item(d, IDOK));
        if (!page(309, d, kLongWait))
            return;
        message = robot::text(item(d, 525));
        robot::click(item(d, IDOK));
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(message, u"The print head has been aligned.");
    EXPECT_NE(printerState().find("\"automatic-alignments\": 3"), std::string::npos) << printerState();
}

// Cancel in the confirmation 307 stores 1 and ends the operation.
TEST_F(AlignFlows, CancellingTheAutomaticAlignmentsConfirmationEndsIt) {
    serve("", "VK-R2210");
    CUtContext& c = context(3);
    std::thread player([] {
        HWND d = nullptr;
        if (page(300, d))
            robot::click(item(d, IDOK));
        if (page(307, d))
            robot::click(item(d, IDCANCEL));
    });
    CGapAlignFlow flow(c);
    EXPECT_EQ(flow.Run(), 1);
    player.join();
    EXPECT_EQ(c.operation, 0);
    EXPECT_EQ(printerState().find("\"automatic-checks\""), std::string::npos) << "nothing sent";
}

// A failed measurement offers the manual walk (521): operation 32 next, result 0.
TEST_F(AlignFlows, AFailedAutomaticAlignmentOffersTheManualWalk) {
    serve("[auto-check]\nresults-1 = 2\n", "VK-R2210");
    CUtContext& c = context(3);
    std::thread player([] {
        HWND d = nullptr;
        if (page(300, d, kLongWait))
            robot::click(item(d, IDOK));
        if (page(307, d, kLongWait))
            robot::click(item(d, IDOK));
        if (page(310, d, kLongWait))
            robot::click(item(d, 521));
    });
    CGapAlignFlow flow(c);
    flow.worker = quickWorker();
    const WORD result = flow.Run();
    player.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(c.operation, 32);
    EXPECT_EQ(c.previousOperation, 3);
}


// The sensor alignment: both dialogs' first radios, the start command's kind, the completion by the
// printer's outcome; a cancel sends nothing; a printer that never ends is read 61 times.
TEST_F(AlignFlows, TheSensorAlignmentStartsTheKindChosenAndReportsThePrintersOutcome) {
    struct Case {
        const char* state;
        int radio2;      // the adjustment dialog's radio: 800 or 801 (0: Cancel)
        int result;      // the flow's answer
        int worker;      // the worker result
        UINT message;    // the completion's text
        UINT detail;     // its second text (0: none)
        const char* sent; // the start command, or null for none
    } cases[] = {
        {"[sensor]\noutcome = 2\n", 800, IDOK, 0, 10459, 0, "74 70 05 00 00 9E 7B 50 03"},
        {"[sensor]\noutcome = 17\n", 800, IDOK, 4, 10462, 10474, "74 70 05 00 00 9E 7B 50 03"},
        {"[sensor]\noutcome = 16\n", 801, IDOK, 3, 10462, 10473, "74 70 05 00 00 9E 7B 50 01"},
        {"", 0, IDCANCEL, -1, 0, 0, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.state);
        serve(k.state);
        CUtContext& c = context(28);
        std::u16string message, detail;
        std::thread player([&] {
            HWND d = nullptr;
            if (page(460, d))
                robot::click(item(d, IDOK));
            if (!page(461, d))
                return;
            if (!k.radio2) {
                robot::click(item(d, IDCANCEL));
                return;
            }
            robot::click(item(d, k.radio2));
            robot::click(item(d, IDOK));
            if (page(463, d, kLongWait)) {
                message = robot::text(item(d, 525));
                detail = robot::text(item(d, 526));
                robot::click(item(d, IDOK));
            }
        });
        CSensorAlignFlow flow(c);
        flow.pollMs = 20;
        int method = -1;
        int answer = flow.AskMethod(&method);
        if (answer == IDOK)
            answer = flow.Run(method);
        player.join();
        EXPECT_EQ(method, 0);
        EXPECT_EQ(answer, k.result);
        const std::string log = vkctltest::slurp(sim->out() / "commands.log");
        if (!k.sent) {
            EXPECT_EQ(log.find("9E 7B 50"), std::string::npos) << "nothing sent";
            continue;
        }
        EXPECT_NE(log.find(k.sent), std::string::npos) << log;
        EXPECT_EQ(flow.workerResult, k.worker);
        CUtResString text, second;
        text.LoadString(c.languageModule, k.message);
        EXPECT_EQ(message, std::u16string(text.Get() ? text.Get() : u""));
        if (k.detail) {
            second.LoadString(c.languageModule, k.detail);
            EXPECT_EQ(detail, std::u16string(second.Get() ? second.Get() : u""));
        }
        c.Release();
    }
}

TEST_F(AlignFlows, ASensorThatNeverEndsIsReadSixtyOneTimes) {
    serve("[sensor]\nreads = 1000\n");
    EXPECT_EQ(sensorRun(context(28), 1), 2);
    const std::string log = vkctltest::slurp(sim->out() / "commands.log");
    int reads = 0;
    for (size_t at = 0; (at = log.find("74 70 04 00 01 9E 7B 50", at)) != std::string::npos; ++at)
        ++reads;
    EXPECT_EQ(reads, 61);
}


// Error 6 during the cleaning: prompt 1402 on template 301; its 510 lets the run go on to the end.
TEST_F(AlignFlows, ACleaningErrorAsksAndTheRunGoesOnWhenTheUserSaysSo) {
    serve("[auto-check]\ncleaning-error = 6\n", "VK-R2210");
    std::u16string prompt, message;
    const WORD result = runWith(11, &automaticCleaning, [&] {
        HWND d = nullptr;
        if (!page(302, d))
            return;
        robot::click(item(d, IDOK));
        if (!page(301, d, kLongWait))
            return;
        prompt = robot::text(item(d, 525));
        robot::click(item(d, 510));
        if (!page(304, d, kLongWait))
            return;
        message = robot::text(item(d, 525));
        robot::click(item(d, IDOK));
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(prompt, u"The printer reports an error while cleaning. Clear it on the printer, then click Continue to go on.");
    EXPECT_EQ(message, u"The automatic cleaning has finished: every nozzle prints.");
}

// The worker's own cases: a code without a row is acknowledged with request 0; a result byte left
// from an earlier check is not taken for the new check's; a reply without the binary header is idle.
TEST_F(AlignFlows, TheWorkerIgnoresALeftoverResultAndReadsAPlainReplyAsIdle) {
    serve("[auto-check]\nleftover = 1\nresults-1 = 2\n", "VK-R2210");
    CUtContext& c = context(11);
    CMaintenanceWorker w;
    w.pollMs = 20;
    w.context = &c;
    w.ackEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    w.SetRequest(5);
    EXPECT_EQ(w.HandleNotification(nullptr, 11, 7), 0);
    EXPECT_EQ(w.GetRequest(), 0);
    EXPECT_EQ(WaitForSingleObject(w.ackEvent, 0), WAIT_OBJECT_0) << "acknowledged";
    ASSERT_EQ(w.OpenDevice(), 1);
    ASSERT_EQ(w.SendStartCommand(), 0);
    int success = -1;
    EXPECT_EQ(w.WaitForResult(1, &success), 10) << "the leftover 1 is no success; the check's own 2 fails";
    EXPECT_EQ(success, 0);
    w.CloseDevice();
    CloseHandle(w.ackEvent);
    w.ackEvent = nullptr;
    serve("[status]\nreply = ascii\nstatus = 0\n", "VK-R2210");
    CUtContext& again = context(11);
    w.context = &again;
    ASSERT_EQ(w.OpenDevice(), 1);
    const uint64_t before = GetTickCount();
    EXPECT_EQ(w.WaitForIdle(), 0) << "no binary header: idle";
    EXPECT_LT(GetTickCount() - before, 5000u);
    w.CloseDevice();
}


// A worker dialog that cannot start (its event's name taken by a mutex) reports "no answer" (1) in the
// completion, not the result the run before it left.
TEST_F(AlignFlows, ASensorRunThatCannotStartReportsNoAnswer) {
    serve("");
    CUtContext& c = context(28);
    EXPECT_EQ(sensorRun(c, 20), 0);
    HANDLE taken = CreateMutexW(nullptr, FALSE, u"Local\\SensorAlignmentEvent");
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(sensorRun(c, 20), 1);
    CloseHandle(taken);
}


// A fourth failing check in sequence A ends with 11: template 306 offers the head cleaning (504), which
// the dispatcher runs next in the same call (next code 2, result 0).
TEST_F(AlignFlows, AFourthFailedCheckOffersTheHeadCleaning) {
    serve("[auto-check]\nresults = 6, 6, 6, 6\n", "VK-R2210");
    CUtContext& c = context(11);
    std::u16string message;
    std::thread player([&] {
        HWND d = nullptr;
        if (page(302, d))
            robot::click(item(d, IDOK));
        if (!page(306, d, kLongWait))
            return;
        message = robot::text(item(d, 525));
        robot::click(item(d, 504));
    });
    EXPECT_EQ(automaticCleaning(c), 0);
    player.join();
    EXPECT_EQ(message, u"The nozzles are still clogged after several cleanings. Clean the print head again.");
    EXPECT_EQ(c.operation, 2);
    EXPECT_EQ(c.previousOperation, 11);
    EXPECT_NE(printerState().find("\"check-resets\": 3"), std::string::npos) << printerState();
}


// The variants no model has, on a module of their own in place of the printer's: sequence B, whose
// checks 1855 and 1856 retry like sequence A's; an alignment whose first pair lacks its pattern (the
// pair is skipped, no 1850) and whose third pair is missing (the run ends with 0).
TEST_F(AlignFlows, SequenceBAndAnAlignmentWithMissingPairs) {
    HMODULE variants = LoadLibraryW(vkr::toUtf16(AUTO_RUNS_MODULE).c_str());
    ASSERT_NE(variants, nullptr);
    struct Case {
        const char* state;
        int operation;
        int shown;
        const char* counts;
    } cases[] = {{"[auto-check]\nresults = 6, 5, 5\n", 11, 304, "\"automatic-checks\": 4"},
                 {"", 3, 309, "\"automatic-alignments\": 1, \"automatic-checks\": 2"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.operation);
        serve(k.state, "VK-R2210");
        CUtContext& c = context(k.operation);
        HMODULE own = c.resourceModule;
        c.resourceModule = variants;
        std::u16string message;
        std::thread player([&] {
            HWND d = nullptr;
            if (k.operation == 3 && page(300, d))
                robot::click(item(d, IDOK));
            if (page(k.operation == 3 ? 307 : 302, d))
                robot::click(item(d, IDOK));
            if (!page(k.shown, d, kLongWait))
                return;
            message = robot::text(item(d, 525));
            robot::click(item(d, IDOK));
        });
        WORD result = 0;
        if (k.operation == 11) {
            result = automaticCleaning(c);
        } else {
            CGapAlignFlow flow(c);
            flow.worker = quickWorker();
            result = flow.Run();
        }
        player.join();
        c.resourceModule = own;
        EXPECT_EQ(result, 1);
        EXPECT_EQ(message, k.operation == 11 ? u"The automatic cleaning has finished: every nozzle prints."
                                             : u"The print head has been aligned.");
        EXPECT_NE(printerState().find(k.counts), std::string::npos) << printerState();
    }
    FreeLibrary(variants);
}

} // namespace
