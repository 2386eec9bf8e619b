// The maintenance dialogs on an installed printer: the framework with a test dialog, the message
// dialog, and the status check's table, classification and cartridge check.
#include "message_dialog.h"
#include "status_check_dialog.h"
#include "ut_context.h"

#include "carekit_loaded.h"
#include "sim_server.h"
#include "vkr/clock.h"
#include "vkr/robot.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using vkr::robot::item;

// A preset state of the emulator, the operation checked in it and the message that state deserves.
struct StatesMessageCase {
    const char* state;
    int operation;
    int templateId, message;
    const char16_t* text;
};
class Dialogs : public CarekitLoaded {
protected:
    CUtContext& context(int operation, const char16_t* printer = u"VK-R2200") {
        CUtContext& c = UtContext();
        c.Release();
        EXPECT_EQ(c.Setup(self, printer, nullptr, nullptr, nullptr, operation, nullptr, 0), 0);
        return c;
    }
    // Runs the dialog's modal loop with a user on another thread.
    template <class User> static INT_PTR play(UINT templateId, User user, const std::function<INT_PTR()>& modal) {
        std::thread robot([&] {
            HWND dialog = vkr::robot::waitForDialog(int(templateId));
            ASSERT_NE(dialog, nullptr);
            user(dialog);
        });
        const INT_PTR code = modal();
        robot.join();
        return code;
    }
    // The check before an operation against the emulator in the case's preset state.
    void checkStatesMessage(const StatesMessageCase& k) {
        const std::string name = std::string("chk-") + k.state;
        vkctltest::SimServer sim(m, name, {"--state", k.state});
        ASSERT_EQ(vkctl("add-printer " + name + " --driver VK-R2200 --port SIM:" + name), 0);
        CUtContext& c = UtContext();
        c.Release();
        const std::u16string printer = vkr::toUtf16(name);
        ASSERT_EQ(c.Setup(self, printer.c_str(), nullptr, nullptr, nullptr, k.operation, nullptr, 0), 0);
        CStatusCheckDialog check;
        check.context = &c;
        std::u16string shown;
        HWND during = nullptr;
        std::thread robot([&] {
            HWND d = vkr::robot::waitForDialog(k.templateId);
            ASSERT_NE(d, nullptr);
            shown = vkr::robot::text(item(d, 525));
            vkr::robot::click(item(d, IDOK));
        });
        std::thread watcher([&] {
            if (HWND wait = vkr::robot::waitForDialog(201, 2000)) {
                (void)wait;
                during = UtTavinWindow();
            }
        });
        EXPECT_EQ(check.Run(nullptr), 399) << k.state;
        robot.join();
        watcher.join();
        EXPECT_EQ(shown, k.text) << k.state;
        EXPECT_EQ(during, nullptr) << "the wait dialog is not the current dialog";
        EXPECT_EQ(c.operation, 0);
        EXPECT_EQ(c.previousOperation, k.operation);
        EXPECT_EQ(c.lastDeviceRead, 1u);
    }
};

// A plain framework dialog: the standard set-up, and OK or Cancel.
class TestDialog : public CUtDialog {
public:
    BOOL OnInitDialog(HWND w, WPARAM, LPARAM) override {
        if (!StandardSetup(w))
            return FALSE;
        ShowControl(IDOK, 1153);
        ShowControl(IDCANCEL, 1157);
        BringForward();
        return TRUE;
    }
    void OnCommand(HWND w, WPARAM id, LPARAM) override {
        if (id == IDOK || id == IDCANCEL)
            EndDialogHidden(w, INT_PTR(id));
    }
};

RECT rectOf(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    return r;
}

TEST_F(Dialogs, AFrameworkDialogIsCentredFirstAndKeepsAMovedPlace) {
    CUtContext& c = context(2);
    TestDialog dialog;
    EXPECT_EQ(dialog.DoModal(nullptr, nullptr, 297), 399);
    EXPECT_EQ(dialog.DoModalMessage(nullptr, nullptr, 297), 2);
    std::atomic<HWND> seenDuring{nullptr};
    RECT first{};
    c.dialogX = c.dialogY = 0;
    EXPECT_EQ(UtTavinWindow(), nullptr);
    // Template 296 has no icon control 516, and opens all the same.
    EXPECT_EQ(play(296,
                   [&](HWND d) {
                       std::thread([&] { seenDuring = UtTavinWindow(); }).join();
                       EXPECT_EQ(seenDuring.load(), d);
                       first = rectOf(d);
                       EXPECT_EQ(vkr::robot::text(d), u"Head Cleaning");
                       EXPECT_FALSE(vkr::robot::visible(item(d, 520))) << "optional controls are hidden";
                       SetWindowPos(d, nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
                       vkr::robot::click(item(d, IDOK));
                   },
                   [&] { return dialog.DoModal(&c, nullptr, 296); }),
              IDOK);
    EXPECT_EQ(UtTavinWindow(), nullptr);
    const int w = first.right - first.left, h = first.bottom - first.top;
    EXPECT_EQ(first.left, (GetSystemMetrics(SM_CXSCREEN) - w) / 2);
    EXPECT_EQ(first.top, (GetSystemMetrics(SM_CYSCREEN) - h) / 2);
    EXPECT_EQ(c.dialogX, 40);
    EXPECT_EQ(c.dialogY, 30);

    // The next dialog opens where the last was moved; a message dialog puts the position back as it was.
    TestDialog next;
    play(297, [&](HWND d) { EXPECT_EQ(rectOf(d).left, 40); EXPECT_EQ(rectOf(d).top, 30); vkr::robot::click(item(d, IDCANCEL)); },
         [&] { return next.DoModal(&c, nullptr, 297); });
    CUtMessageDialog message;
    ASSERT_EQ(message.Setup(&c, {6, 271, 0, 1027, 0}), 1);
    play(271,
         [&](HWND d) {
             EXPECT_EQ(UtTavinWindow(), nullptr) << "a message does not become the current dialog";
             EXPECT_NE(rectOf(d).left, 40);
             vkr::robot::click(item(d, IDOK));
         },
         [&] { return message.DoModalDescriptor(&c, nullptr); });
    EXPECT_EQ(c.dialogX, 40);
    EXPECT_EQ(c.dialogY, 30);
}

TEST_F(Dialogs, MessageDialogKindsChooseTemplatesTextsAndEndCodes) {
    CUtContext& c = context(2);
    CUtMessageDialog m;
    // Kind 4: repeat or cancel; Enter (IDOK) also repeats, as there is no OK text.
    ASSERT_EQ(m.Setup(&c, {4, 301, 0, 1027, 1033}), 1);
    EXPECT_EQ(m.repeatText, 1162);
    EXPECT_EQ(m.cancelText, 1157);
    EXPECT_EQ(play(301,
                   [](HWND d) {
                       EXPECT_EQ(vkr::robot::text(item(d, 525)),
                                 u"The operation cannot be started because of a printer error.");
                       EXPECT_EQ(vkr::robot::text(item(d, 510)), u"Stop");
                       EXPECT_FALSE(vkr::robot::visible(item(d, IDOK)));
                       SendMessageW(d, WM_COMMAND, IDOK, 0);
                   },
                   [&] { return m.DoModalDescriptor(&c, nullptr); }),
              510);
    // Kind 1: the status program's button only with the program's path.
    ASSERT_EQ(m.Setup(&c, {1, 298, 271, 1027, 1033}), 1);
    EXPECT_EQ(m.templateId, 298);
    EXPECT_EQ(m.monitorText, 1169);
    EXPECT_EQ(m.secondMessageText, 1033);
    EXPECT_EQ(m.Setup(nullptr, {1, 298, 271, 1027, 1033}), 1);
    EXPECT_EQ(m.templateId, 271);
    EXPECT_EQ(m.monitorText, 0);
    // Kind 3: ink replacement is offered on this printer (module and string 5000).
    ASSERT_EQ(m.Setup(&c, {3, 271, 298, 1027, 1033}), 1);
    EXPECT_EQ(m.okText, 1170);
    EXPECT_EQ(m.inkText, 1171);
    EXPECT_EQ(play(271,
                   [](HWND d) {
                       EXPECT_TRUE(vkr::robot::visible(item(d, 509)));
                       EXPECT_EQ(vkr::robot::text(item(d, 509)), u"Details");
                       SendMessageW(d, WM_COMMAND, 509, 0);
                   },
                   [&] { return m.DoModalDescriptor(&c, nullptr); }),
              509);
    // Kind 8 is a printer waited for, not a dialog; no message no dialog.
    EXPECT_EQ(m.Setup(&c, {8, 0, 0, 0, 0}), 0);
    EXPECT_EQ(m.DoModalDescriptor(&c, nullptr), 399);
    EXPECT_EQ(m.Setup(&c, {2, 271, 0, 0, 0}), 0);
    ASSERT_EQ(m.SetupWithNumber({6, 271, 0, 1027, 0}, 3), 1);
    EXPECT_EQ(m.number, 3);
}

TEST_F(Dialogs, TheRegionOverrideFollowsTheDataFilesRegion) {
    CUtContext& c = context(2);
    const std::u16string file = dataFile();
    struct Case {
        const char16_t* region;
        std::u16string shown;
    };
    const Case cases[] = {
        {nullptr, u"The operation cannot be started because of a printer error."},
        {u"", u"The operation cannot be started because of a printer error."},
        {u"Japan", u"Printer error: the operation cannot be started. Call the service centre."},
        {u"Mars", u"The operation cannot be started because of a printer error. Ask your dealer for help."},
    };
    for (const Case& k : cases) {
        WritePrivateProfileStringW(u"Region Setting", u"Region", k.region, file.c_str());
        TestDialog d;
        d.context = &c;
        CUtResString text;
        EXPECT_EQ(d.LoadText(1027, text), 1);
        EXPECT_EQ(str(text.Get()), k.shown) << vkr::toUtf8(str(k.region));
        // Texts without an entry are never replaced.
        EXPECT_EQ(d.LoadText(1033, text), 1);
        EXPECT_EQ(str(text.Get()), u"Check the printer's state in the status monitor.");
    }
}

TEST_F(Dialogs, ProgressNeverGoesDownAndWaitsAt97) {
    TestDialog d;
    d.expectedMs = 1000;
    d.startTick = GetTickCount() - 5000;
    d.PaintProgressBar(nullptr, nullptr);
    EXPECT_EQ(d.percent, 97);
    d.startTick = GetTickCount();
    d.elapsedMs = 0;
    d.PaintProgressBar(nullptr, nullptr);
    EXPECT_EQ(d.percent, 97) << "a later start does not lower the bar";
    d.finished = 1;
    d.PaintProgressBar(nullptr, nullptr);
    EXPECT_EQ(d.percent, 100);
    TestDialog unknown;
    unknown.PaintProgressBar(nullptr, nullptr);
    EXPECT_EQ(unknown.percent, 0);
}

// A worker dialog whose worker notifies once the test lets it.
class NotifyingDialog : public CUtWorkerDialog {
public:
    NotifyingDialog() : CUtWorkerDialog(u"VkrTestWorker") {}
    BOOL OnInitDialog(HWND w, WPARAM, LPARAM) override {
        if (!StandardSetup(w))
            return FALSE;
        BringForward();
        SetEvent(workerEvent);
        return TRUE;
    }
    DWORD WorkerMain() override {
        WaitForSingleObject(workerEvent, INFINITE);
        ResetEvent(workerEvent);
        WaitForSingleObject(go, INFINITE);
        answers[0] = Notify(code);
        answers[1] = Notify(code);
        return 0;
    }
    void OnCommand(HWND w, WPARAM id, LPARAM) override {
        if (id == IDCANCEL)
            EndDialogHidden(w, IDCANCEL);
    }
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    int code = 0;
    std::atomic<int> answers[2] = {-1, -1};
};

TEST_F(Dialogs, WorkerNotificationsAreAnsweredAndReleasedWhenTheDialogIsGone) {
    CUtContext& c = context(2);
    // An unknown code is answered with request 0; code 201 ends the dialog and the worker is joined.
    NotifyingDialog d;
    d.code = 7;
    EXPECT_EQ(play(297,
                   [&](HWND w) {
                       SetEvent(d.go);
                       while (d.answers[1] == -1 && IsWindow(w))
                           Sleep(5);
                       vkr::robot::close(w);
                   },
                   [&] { return d.DoModal(&c, nullptr, 297); }),
              IDCANCEL);
    EXPECT_EQ(d.answers[0], 0);
    EXPECT_EQ(d.answers[1], 0);
    // The user cancels before the worker notifies: the join ends all the same.
    NotifyingDialog late;
    late.code = 7;
    EXPECT_EQ(play(297, [&](HWND w) { 
                       SendMessageW(w, WM_COMMAND, IDCANCEL, 0); // what Escape sends
                       while (IsWindow(w))
                           Sleep(5);
                       SetEvent(late.go);
                    },
                   [&] { return late.DoModal(&c, nullptr, 297); }),
              IDCANCEL);
    EXPECT_EQ(late.answers[0], kUtStopRequest);
    NotifyingDialog ends;
    ends.code = 201;
    EXPECT_EQ(play(297, [&](HWND) { SetEvent(ends.go); }, [&] { return ends.DoModal(&c, nullptr, 297); }), IDCANCEL);
    EXPECT_EQ(ends.answers[0], 0);
}

TEST_F(Dialogs, SessionEndClosesTheChannelAndCancelsAWorkerDialog) {
    CUtContext& c = context(2);
    NotifyingDialog d;
    EXPECT_EQ(play(297,
                   [&](HWND) {
                       vkr::robot::broadcast(WM_QUERYENDSESSION, 0, 0);
                       SetEvent(d.go);
                   },
                   [&] { return d.DoModal(&c, nullptr, 297); }),
              IDCANCEL);
    EXPECT_EQ(d.sessionEnding, 1);
}

TEST_F(Dialogs, StatusClassesAndTheirMessages) {
    struct Case {
        int status, error, tp, operation;
        bool error16;
        int cls;
    };
    const Case cases[] = {
        {0, 5, -1, 1, false, 6},  {0, 8, -1, 1, false, 4},  {0, 16, -1, 1, true, 6},  {0, 16, -1, 1, false, 1},
        {0, 23, -1, 21, false, 8}, {0, 2, -1, 1, false, 1}, {1, 0, -1, 1, false, 2},  {2, 0, 3, 1, false, 2},
        {7, 0, -1, 2, false, 3},  {4, 0, -1, 2, false, 12}, {4, 0, -1, 28, false, 12}, {2, 0, -1, 28, false, 11},
    };
    for (const Case& k : cases) {
        int status7 = 0;
        EXPECT_EQ(UtClassifyStatus(k.status, k.error, k.tp, k.operation, k.error16, &status7), k.cls)
            << k.status << "/" << k.error << "/" << k.tp << " op " << k.operation;
        EXPECT_EQ(status7, k.cls == 3 ? 1 : 0);
    }
    struct Message {
        int cls, operation, kind, templateId, message, second;
    };
    const Message messages[] = {
        {2, 1, 2, 271, 1024, 0},  {3, 2, 2, 271, 1031, 0},     {2, 32, 2, 271, 1026, 0}, {8, 21, 8, 0, 0, 0},
        {8, 28, 0, 0, 0, 0},      {10, 28, 7, 298, 1052, 1051}, {9, 24, 7, 298, 1050, 1051}, {1, 5, 0, 0, 0, 0},
        {12, 1, 0, 0, 0, 0},      {2, 20, 7 * 0 + 2, 271, 10105, 0}, {13, 1, 0, 0, 0, 0},
    };
    for (const Message& k : messages) {
        const UtMessageDescriptor d = UtStatusMessage(k.cls, k.operation);
        EXPECT_EQ(d.kind, k.kind) << k.cls << " op " << k.operation;
        EXPECT_EQ(d.templateId, k.templateId);
        EXPECT_EQ(d.messageId, k.message);
        EXPECT_EQ(d.secondMessageId, k.second);
    }
}

TEST_F(Dialogs, CheckSilentlyWithoutTheLibraryAndTheCartridgeCheckWithoutAStatusLibrary) {
    CUtContext& c = context(1);
    CStatusCheckDialog check;
    check.context = &c;
    c.deviceLibraryPresent = 0;
    EXPECT_EQ(check.CheckSilently(), -10);
    // No request, or no status library: the operation goes on.
    EXPECT_EQ(check.CheckCartridges(0), 1);
    EXPECT_EQ(check.CheckCartridges(1), 1);
}

TEST_F(Dialogs, TheCartridgeCheckStopsOnlyOnAFailedSlotTheUserStopped) {
    CUtContext& c = context(1);
    const std::filesystem::path installed = m.root() / "c/Windows/System32/spool/drivers/x64/3/Watchcore.dll";
    std::filesystem::copy_file(CARTCHECK_LIBRARY, installed, std::filesystem::copy_options::overwrite_existing);
    const std::string log = (m.root() / "cartcheck.log").string();
    setenv("VKR_TEST_CARTRIDGE_LOG", log.c_str(), 1);
    CStatusCheckDialog check;
    check.context = &c;
    struct Case {
        const char* values;
        int answer;
    };
    for (const Case& k : {Case{"1 0", 0}, Case{"1 1", 1}, Case{"0 0", 1}, Case{"2 0", 1}}) {
        setenv("VKR_TEST_CARTRIDGE", k.values, 1);
        EXPECT_EQ(check.CheckCartridges(1), k.answer) << k.values;
    }
    EXPECT_EQ(check.CheckCartridges(0), 1);
    unsetenv("VKR_TEST_CARTRIDGE");
    unsetenv("VKR_TEST_CARTRIDGE_LOG");
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 8u) << "two calls a check, none without a request";
    EXPECT_EQ(lines[0], "null 0");
    EXPECT_EQ(lines[1], "buffer 44");

    // String 5053 runs the check after a status read although a ready printer does not ask for it; a
    // stopped check cancels the operation without a message.
    vkctltest::SimServer sim(m, "cart", {"--state", "ready"});
    ASSERT_EQ(vkctl("add-printer cart --driver VK-R2200 --port SIM:cart"), 0);
    c.Release();
    ASSERT_EQ(c.Setup(self, u"cart", nullptr, nullptr, nullptr, 1, nullptr, 0), 0);
    setenv("VKR_TEST_CARTRIDGE", "1 0", 1);
    CStatusCheckDialog run;
    run.context = &c;
    EXPECT_EQ(run.Run(nullptr), 2);
    EXPECT_EQ(c.cartridgeCheckRequest, 1u);
    EXPECT_EQ(c.cartridgeCheckResult, 0u);
    setenv("VKR_TEST_CARTRIDGE", "1 1", 1);
    CStatusCheckDialog again;
    again.context = &c;
    EXPECT_EQ(again.Run(nullptr), 1) << "a ready printer with its cartridges accepted goes on";
    unsetenv("VKR_TEST_CARTRIDGE");
}

// The check before an operation against the emulator in a preset state: the message the state
// deserves for the operation, and the operation ended after it. Each state is a test of its own: every
// status read waits for the model's forced cartridge check.
TEST_F(Dialogs, StatusCheckShowsTheStatesMessage) {
    checkStatesMessage({"busy", 1, 271, 1024, u"The nozzle check cannot be started because the printer is busy."});
}
TEST_F(Dialogs, StatusCheckShowsTheStatesMessageWhenTpBusy) {
    checkStatesMessage({"tp-busy", 1, 271, 1024, u"The nozzle check cannot be started because the printer is busy."});
}
TEST_F(Dialogs, StatusCheckShowsTheStatesMessageWhenCleaning) {
    checkStatesMessage({"cleaning", 2, 271, 1031, u"The head cleaning cannot be started because the printer is cleaning."});
}
TEST_F(Dialogs, StatusCheckShowsTheStatesMessageOnError8) {
    checkStatesMessage({"error-8", 1, 298, 1027, u"The operation cannot be started because of a printer error."});
}

// Error 23 during a setting change: "rs", then status reads until the error is gone; when it stays,
// the fault message after ten reads.
TEST_F(Dialogs, ErrorTwentyThreeSendsRsAndReadsAgain) {
    // With the model's forced cartridge check, eleven reads would outlast the robot's wait for the fault
    // message, which would then stay open with nobody to answer it.
    auto rsLines = [](const std::filesystem::path& log) {
        std::ifstream in(log);
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.size() >= 3 && line.compare(line.size() - 3, 3, "\trs") == 0;
        return n;
    };
    CStatusCheckDialog check;
    check.rsPauseMs = 20;
    {
        vkctltest::SimServer sim(m, "e23", {"--state", "error-23"});
        ASSERT_EQ(vkctl("add-printer e23 --driver VK-R2200 --port SIM:e23"), 0);
        CUtContext& c = context(21, u"e23");
        WithoutForcedCartridgeCheck(c);
        check.context = &c;
        EXPECT_EQ(check.Run(nullptr), 1) << "the error cleared after the rs";
        EXPECT_EQ(rsLines(sim.out() / "commands.log"), 1);
        EXPECT_EQ(c.operation, 21);
    }
    const std::filesystem::path state = m.root() / "stays-23.ini";
    std::ofstream(state) << "preset = ready\n[status]\nstatus = 0\nerror = 23\n";
    vkctltest::SimServer sim(m, "s23", {"--state", state.string()});
    ASSERT_EQ(vkctl("add-printer s23 --driver VK-R2200 --port SIM:s23"), 0);
    CUtContext& c = context(21, u"s23");
    WithoutForcedCartridgeCheck(c);
    check.context = &c;
    std::u16string shown;
    std::thread robot([&] {
        HWND d = vkr::robot::waitForDialog(298);
        ASSERT_NE(d, nullptr);
        shown = vkr::robot::text(item(d, 525));
        vkr::robot::click(item(d, IDOK));
    });
    EXPECT_EQ(check.Run(nullptr), 399);
    robot.join();
    EXPECT_EQ(shown, u"The operation cannot be started because of a printer error.");
    EXPECT_EQ(rsLines(sim.out() / "commands.log"), 1);
    EXPECT_EQ(c.operation, 0);
}

// A status reply the printer holds 70 s, longer than any wait of the check, on the virtual clock run
// fast: the worker's read gives up at the library's bound, the check ends as after a read that failed
// (the printer cannot be reached; the operation is cancelled), and Run answers only once the worker
// has ended, so nothing of the worker reaches the context afterwards.
TEST_F(Dialogs, AStatusReplyHeldSeventySecondsEndsWithTheWorker) {
    const std::filesystem::path state = m.root() / "slow.ini";
    std::ofstream(state) << "preset = ready\n[faults]\nslow = 70000\n";
    vkctltest::SimServer sim(m, "slow", {"--state", state.string()});
    ASSERT_EQ(vkctl("add-printer slow --driver VK-R2200 --port SIM:slow"), 0);
    CUtContext& c = context(1, u"slow");
    c.lastDeviceRead = 1;
    CStatusCheckDialog check;
    check.context = &c;
    vkr::clock::setVirtual(true);
    std::atomic<bool> stop{false};
    std::thread hand([&] {
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            vkr::clock::advance(100);
        }
    });
    std::u16string shown;
    std::thread user([&] {
        // A wait of the virtual clock: a hundred minutes of it are a minute.
        HWND d = vkr::robot::waitForDialog(271, 6000000);
        ASSERT_NE(d, nullptr);
        shown = vkr::robot::text(item(d, 525));
        vkr::robot::click(item(d, IDOK));
    });
    const uint64_t start = vkr::clock::nowMs();
    const int answer = check.Run(nullptr);
    const uint64_t took = vkr::clock::nowMs() - start;
    user.join();
    const DWORD read = c.lastDeviceRead;
    const int operation = c.operation;
    // Long enough on this clock for a worker left running to have ended by now.
    const uint64_t after = vkr::clock::nowMs();
    while (vkr::clock::nowMs() - after < 120000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    hand.join();
    vkr::clock::setVirtual(false);
    EXPECT_EQ(answer, 2);
    EXPECT_EQ(shown, u"The printer cannot be reached. Check that it is on and connected.");
    EXPECT_GE(took, 10000u) << "Run answered before the worker's read had given up";
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(operation, 0);
    EXPECT_EQ(c.previousOperation, 1);
    EXPECT_EQ(c.lastDeviceRead, read) << "the worker wrote after Run";
    EXPECT_EQ(c.operation, operation) << "the worker wrote after Run";
}

} // namespace
