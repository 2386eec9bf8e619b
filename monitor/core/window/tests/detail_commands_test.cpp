// The status window's commands: what each button queues on which channel, how the replies re-enable
// the buttons or repeat the job reset, the spooler deletions, the troubleshooting exports, the tip help
// and the queue window's launcher with its parameter file.
#include "command_param.h"
#include "detail_commands.h"
#include "detail_fixture.h"

#include <sys/wait.h>
#include <winspool.h>
#include <unistd.h>

using namespace detailtest;

namespace {

TEST(DetailCommandTables, TipTopicsRepliesAndTheResetTable) {
    // A bad hex digit makes the whole topic 0: "0x12G4" does not give 0x12. Hex needs its 0x or
    // 0X, decimal may carry a sign, and empty text gives 0.
    const struct {
        const char16_t* text;
        long topic;
    } topics[] = {{u"515", 515}, {u"0x0201", 0x201}, {u"0X1f", 0x1F}, {u"0xG", 0}, {u"0x12G4", 0}, {u"-5", -5}, {u"", 0}};
    for (const auto& t : topics)
        EXPECT_EQ(ParseTipTopic(t.text), t.topic) << vkr::toUtf8(t.text);

    // The comparison ignores case on both sides, as the first two expectations show. A reply
    // shorter than its prefix does not match: "pe:0" has 4 characters, the prefix "pe:01:" 6.
    auto begins = [](const char* reply, const char* prefix) {
        return ReplyBeginsWith(reinterpret_cast<const BYTE*>(reply), int(std::strlen(reply)), prefix);
    };
    EXPECT_TRUE(begins("PE:01:00", "pe:01:"));
    EXPECT_TRUE(begins("rj:busy;", "rj:BUSY;"));
    EXPECT_FALSE(begins("pe:02:", "pe:01:"));
    EXPECT_FALSE(begins("pe:0", "pe:01:"));

    // The length byte comes from the printer's side: the table never outgrows its 32 bytes.
    const struct {
        BYTE length;
        int size;
    } sizes[] = {{0, 0}, {1, 1}, {32, 32}, {33, 32}, {200, 32}, {255, 32}};
    for (const auto& s : sizes)
        EXPECT_EQ(ResetTableSize(s.length), s.size) << int(s.length);
}

// The number after each of /P, /D and /M is the length of the quoted name: "Label Queue" has 11
// characters, "VK-R2200" 8. The handle 0x1234567890 needs 37 bits; cut to 32 it would be written
// as 878082192 instead of 78187493520.
TEST(DetailCommandTables, TheQueueParameterTextCarriesTheWholeHandle) {
    WCHAR text[kQueueParamChars];
    const uint64_t handle = 0x1234567890ull;
    ASSERT_TRUE(FormatQueueParamText(text, kQueueParamChars, u"Label Queue", u"VK-R2200", u"VK-R2200", handle));
    EXPECT_EQ(std::u16string(text),
              u"/P11 \"Label Queue\"\n/D8 \"VK-R2200\"\n/M8 \"VK-R2200\"\n/HWND \"78187493520\"\n/SPL");
    // The launcher's reader takes the handle back unchanged.
    CCommandParam params;
    params.m_argument = text;
    ASSERT_TRUE(params.Parse());
    EXPECT_EQ(uint64_t(params.m_window), handle);
    EXPECT_EQ(std::u16string(params.m_printer.GetString()), u"Label Queue");
    EXPECT_EQ(params.m_spl, 1);
    // A name that would add switches of its own, or a text that does not fit, starts nothing.
    for (const char16_t* name : {u"A\" /R \"B", u"A\nB", u"A\rB"})
        EXPECT_FALSE(FormatQueueParamText(text, kQueueParamChars, name, u"VK-R2200", u"VK-R2200", handle));
    // The test relies on kQueueParamChars being too small for a name of 500 characters; if the
    // buffer grows, this name has to grow with it.
    const std::u16string longName(500, u'x');
    EXPECT_FALSE(FormatQueueParamText(text, kQueueParamChars, longName.c_str(), u"VK-R2200", u"VK-R2200", handle));
}

// Lets a test play the part of the channel workers. openStill stops them, sent and clear work on a
// channel's send queue, and reply puts an answer into its reply queue and reports it to the window
// procedure, so queue contents change at known moments.
class DetailCommands : public DetailWindow {
protected:
    // A window whose status thread and channel workers are stopped: the test alone fills and reads
    // the channels' queues.
    Running& openStill(int viewType) {
        Running& w = openQuiet(viewType);
        if (w.window)
            onWindow(w, [](TestDetail& d) {
                for (CBdCmdChnl* c : {d.m_commandChannel, d.m_resetChannel})
                    c->EndBlockingThread(1);
                // The two numbers differ because WM_BDSENDREV carries the open channel in wParam,
                // and reply passes it to say which channel answered. Neither is -1, which the
                // reset test uses for a channel that is not open.
                d.m_commandChannel->m_openChannel = 11;
                d.m_resetChannel->m_openChannel = 12;
                MSG queued;
                // Reports posted before the workers stopped would otherwise be handled later,
                // mixed with those the test makes.
                while (PeekMessageW(&queued, d.window(), WM_BDSENDREV, WM_BDSENDREV, PM_REMOVE)) {
                }
            });
        return w;
    }
    static std::vector<std::vector<BYTE>> sent(CBdCmdChnl* channel) {
        std::vector<std::vector<BYTE>> out;
        CLockHolder hold(channel->m_sendLock);
        channel->m_sendQueue.ForEach([&](const CBdCommand& c) { out.emplace_back(c.m_command, c.m_command + c.m_commandLength); });
        return out;
    }
    static void clear(CBdCmdChnl* channel) {
        CLockHolder hold(channel->m_sendLock);
        while (channel->m_sendQueue.GetHead())
            channel->m_sendQueue.RemoveHead();
    }
    // A reply as the worker leaves it, then its report.
    static void reply(TestDetail& d, CBdCmdChnl* channel, const char* text, int result) {
        // The command "x" is a filler: what counts here is the reply text and the result, which is
        // negative for a failed send.
        CBdCommand record(reinterpret_cast<const BYTE*>("x"), 1);
        record.SetReply(reinterpret_cast<const BYTE*>(text), int(std::strlen(text)));
        record.m_result = result;
        {
            // The inner block ends the lock before DialogProc runs, because the handler takes
            // replies from this same queue.
            CLockHolder hold(channel->m_replyLock);
            channel->m_replyQueue.AddTail(record);
        }
        d.DialogProc(d.window(), WM_BDSENDREV, WPARAM(channel->m_openChannel), result);
    }
    static bool buttonsEnabled(TestDetail& d) { return IsWindowEnabled(GetDlgItem(d.window(), IDOK)); }
    // A job record with host information whose length byte is given.
    static void hostJob(TestDetail& d, DWORD job, BYTE length) {
        // hostInfo holds the length, a second byte that goes into the reset command, then the
        // table. The 32 table bytes run from 0x40 to 0x5F whatever length is claimed, so a length
        // of 200 can be tested without a larger record.
        JobProgressRecord record{};
        record.windowsJobId = job, record.option = 1;
        record.hostInfo[0] = length, record.hostInfo[1] = 2;
        for (int i = 0; i < 32; ++i)
            record.hostInfo[2 + i] = BYTE(0x40 + i);
        record.hostInfoResult = 1;
        d.m_progress.info.SetProgressData(record);
    }
    std::vector<std::string> logLines(const char* file) {
        std::ifstream in(m.root() / "log" / file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // The log's lines once it has at least n, waiting at most ten seconds.
    std::vector<std::string> waitLines(const char* file, size_t n) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<std::string> lines = logLines(file);
        // On a timeout the lines found so far come back, so the caller has to check the count.
        while (lines.size() < n && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            lines = logLines(file);
        }
        return lines;
    }
    std::filesystem::path scriptPath() { return m.path(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\Bdagent.dat"); }
    // The driver's setup data as an installer of other files would have written it.
    void replaceInScript(const std::string& from, const std::string& to) {
        std::ifstream in(scriptPath(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        // The search goes on behind the inserted text, so a replacement that contains the searched
        // text is not replaced again. Text that is not found leaves the script as it was, without
        // an error.
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        std::ofstream(scriptPath(), std::ios::binary | std::ios::trunc) << text;
    }
};

// Every case goes the same way: press, exact bytes on one channel, nothing on the other, buttons
// off, wrong reply, right reply, buttons on. IDOK acts by m_mainButtonId and IDC_SUB_BTN by
// m_subButtonId, so both ids are set before the command is sent.
TEST_F(DetailCommands, EachButtonQueuesItsCommandAndOnlyItsReplyEnablesTheButtons) {
    Running& w = openStill(WLN_DLGTYPE_DETAIL);
    ASSERT_NE(w.window, nullptr);
    // The first two bytes of the panel commands are ASCII letters that come back in the reply:
    // 0x70 0x6A is "pj", answered by "PJ:01:" in upper case here.
    const struct {
        int main, sub;
        WPARAM command;
        std::vector<BYTE> bytes;
        bool reset; // on the reset channel
        const char* enabling;
    } cases[] = {
        {IDS_DISCHARGE_PAPER, 0, IDOK, {0x70, 0x6A, 0x01, 0x00, 0x01}, false, "PJ:01:"},
        {IDS_PPACK_RETURN, 0, IDOK, {0x70, 0x72, 0x01, 0x00, 0x01}, false, "pr:01:"},
        {IDS_CLOSE, IDS_INK_RETURN, IDC_SUB_BTN, {0x70, 0x65, 0x01, 0x00, 0x01}, false, "pe:01:"},
        {IDS_CLOSE, IDS_PPACK_RETURN, IDC_SUB_BTN, {0x70, 0x72, 0x01, 0x00, 0x01}, false, "pr:01:"},
        {IDS_RESTART, 0, IDOK, {bdcmd::kTpOn, bdcmd::kTpOn + sizeof bdcmd::kTpOn}, true, "tp:0007:OK;"},
        {IDS_CLOSE, IDS_REPRINT, IDC_SUB_BTN, {bdcmd::kTpOff, bdcmd::kTpOff + sizeof bdcmd::kTpOff}, true, "tp:0007:NA;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.main * 10000 + c.sub);
        onWindow(w, [&](TestDetail& d) {
            d.m_view.m_mainButtonId = c.main, d.m_view.m_subButtonId = c.sub;
            // Enabled first, so that the disabled state checked below has to come from the
            // command.
            d.m_view.EnableButtons(TRUE);
            d.OnCommand(c.command, 0);
            CBdCmdChnl* on = c.reset ? d.m_resetChannel : d.m_commandChannel;
            CBdCmdChnl* off = c.reset ? d.m_commandChannel : d.m_resetChannel;
            EXPECT_EQ(sent(on), std::vector<std::vector<BYTE>>{c.bytes});
            EXPECT_TRUE(sent(off).empty());
            EXPECT_FALSE(buttonsEnabled(d));
            // Another reply leaves them disabled until the right one comes.
            reply(d, on, c.reset ? "tp:0007:XX;" : "pe:02:", 6);
            EXPECT_FALSE(buttonsEnabled(d));
            reply(d, on, c.enabling, 11);
            EXPECT_TRUE(buttonsEnabled(d));
            EXPECT_EQ(on->ReplyQueueCount(), 0);
            // The cases share the two channels, and the next one expects exactly one command in
            // the queue.
            clear(on);
        });
    }
    // The second sub button acts only as "reprint".
    onWindow(w, [&](TestDetail& d) {
        d.m_view.m_subButton2Id = IDS_INK_RETURN;
        d.OnCommand(IDC_SUB_BTN2, 0);
        EXPECT_TRUE(sent(d.m_resetChannel).empty());
        d.m_view.m_subButton2Id = IDS_REPRINT;
        d.OnCommand(IDC_SUB_BTN2, 0);
        EXPECT_EQ(sent(d.m_resetChannel).size(), 1u);
    });
}

// Walks one window through the reset's limits in an order that matters: the job record, the queue,
// m_resetRetries and the channel's selection carry over from one part to the next, so a new part
// has to clear or set what it counts on.
TEST_F(DetailCommands, TheResetTakesAtMost32HostBytesAndRepeatsOnlyBehindAPrintServer) {
    Running& w = openStill(WLN_DLGTYPE_POPUP);
    ASSERT_NE(w.window, nullptr);
    onWindow(w, [&](TestDetail& d) {
        CBdCmdChnl* reset = d.m_resetChannel;
        // Host information whose length byte claims 200 bytes: the table is the 32 that are there.
        hostJob(d, 41, 200);
        ASSERT_TRUE(d.SendResetCommand());
        JobProgressRecord record{};
        d.m_progress.info.GetProgressData(&record, TRUE);
        // The expected command is built from 41, the job, 2, the second hostInfo byte, and 32
        // table bytes, not the 200 claimed.
        EXPECT_EQ(sent(reset), std::vector<std::vector<BYTE>>{reset->BuildLocalRJcommand(41, 2, record.hostInfo + 2, 32)});
        clear(reset);
        // A length of 0 names nothing: nothing is sent.
        hostJob(d, 41, 0);
        EXPECT_FALSE(d.SendResetCommand());
        EXPECT_TRUE(sent(reset).empty());

        // A local printer: "busy" is not repeated and the count starts again.
        hostJob(d, 41, 8);
        d.m_resetRetries = 0;
        ASSERT_TRUE(d.SendResetCommand());
        clear(reset);
        reply(d, reset, "rj:BUSY;", 8);
        EXPECT_TRUE(sent(reset).empty());
        EXPECT_EQ(d.m_resetRetries, 0);

        // Behind an answering print server: every "busy" or "not available" sends it again until three
        // resets went out.
        reset->m_selected = 1;
        // Selected, on kChannelNetwork and with server type 1: these are the same three conditions
        // CDetail::GetStatus tests before it passes on a job reset, and the repetition checked
        // here depends on them.
        reset->m_selectedChannel = kChannelNetwork;
        reset->m_printServerType = 1;
        // Three resets go out: this call, then one for the "busy" and one for the "not available"
        // reply. m_resetRetries stands at 3 by then, so the next "busy" adds nothing to the queue.
        ASSERT_TRUE(d.SendResetCommand());
        ASSERT_EQ(sent(reset).size(), 1u) << "the reset goes out inside an SNMP request";
        reply(d, reset, "rj:BUSY;", 8);
        reply(d, reset, "RJ:NA;", 8);
        EXPECT_EQ(sent(reset).size(), 3u);
        EXPECT_EQ(d.m_resetRetries, 3);
        reply(d, reset, "rj:BUSY;", 8);
        EXPECT_EQ(sent(reset).size(), 3u);
        reply(d, reset, "rj:OK;", 6);
        EXPECT_EQ(d.m_resetRetries, 0);
        // A failed send ends the repetition as well.
        d.m_resetRetries = 1;
        // The negative result outweighs the text: with a good result "rj:BUSY;" would have led to
        // another reset at a count of 1.
        reply(d, reset, "rj:BUSY;", -3);
        EXPECT_EQ(d.m_resetRetries, 0);
        // Without an open reset channel nothing is sent.
        clear(reset);
        reset->m_openChannel = -1;
        EXPECT_FALSE(d.SendResetCommand());
        EXPECT_TRUE(sent(reset).empty());
        reset->m_openChannel = 12;
    });
}

// Three jobs sit in the queue, the middle one of another user. Deleting takes the first and third
// from the spooler and the meter, 3 - 2 = 1, and that one job then decides what the close button
// does: hide with it, end without it.
TEST_F(DetailCommands, DeletingAllJobsSkipsAnotherUsersAndTheCloseButtonThenHides) {
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Sim"), &h, &admin));
    // A paused queue holds its jobs; otherwise they could be printed and gone before they are
    // counted.
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
    auto ownJob = [&] {
        DOC_INFO_1W doc{const_cast<LPWSTR>(u"mine"), nullptr, const_cast<LPWSTR>(u"RAW")};
        const DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
        EndDocPrinter(h);
        return job;
    };
    const DWORD first = ownJob();
    // The second job is printed by another user's process.
    const std::filesystem::path data = m.root() / "theirs.bin";
    std::ofstream(data) << "label";
    // The other user has to be another process, since VKR_USER is set in the child's environment
    // alone. _exit(127) is reached if execl fails; it skips the exit handlers the child inherited
    // through fork, and the exit status then fails the check below.
    pid_t pid = fork();
    if (pid == 0) {
        setenv("VKR_USER", "someone-else", 1);
        execl(VKCTL_PROGRAM, "vkctl", "print", data.c_str(), "--printer", "Sim", "--raw", nullptr);
        _exit(127);
    }
    int status = 0;
    // Waiting here puts the foreign job between the two own ones, where before[1] expects it.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const DWORD third = ownJob();
    ClosePrinter(h);
    ASSERT_NE(first, 0u);
    ASSERT_NE(third, 0u);

    Running& w = openStill(WLN_DLGTYPE_DETAIL);
    ASSERT_NE(w.window, nullptr);
    auto queue = [] {
        HANDLE read = nullptr;
        std::vector<std::pair<DWORD, std::u16string>> jobs;
        if (!OpenPrinterW(const_cast<LPWSTR>(u"Sim"), &read, nullptr))
            return jobs;
        DWORD needed = 0, returned = 0;
        // The first call has no buffer and reports the size needed, the second fills it. The
        // vector gets at least one byte, so that data() points to something even for an empty
        // queue.
        EnumJobsW(read, 0, 10, 1, nullptr, 0, &needed, &returned);
        std::vector<BYTE> buffer(needed ? needed : 1);
        if (EnumJobsW(read, 0, 10, 1, buffer.data(), DWORD(buffer.size()), &needed, &returned))
            for (DWORD i = 0; i < returned; ++i) {
                const auto& job = reinterpret_cast<const JOB_INFO_1W*>(buffer.data())[i];
                jobs.emplace_back(job.JobId, job.pUserName ? job.pUserName : u"");
            }
        ClosePrinter(read);
        return jobs;
    };
    const auto before = queue();
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[1].second, u"someone-else");
    for (const auto& job : before)
        SendMessageW(w.window, WM_USERADDJOB, job.first, 0);
    int count = -1, type = 0;
    bool enabled = false;
    onWindow(w, [&](TestDetail& d) {
        d.m_view.m_subButtonId = IDS_DELETE_JOBS;
        d.OnCommand(IDC_SUB_BTN, 0);
        count = d.m_meter.GetJobCount();
        enabled = buttonsEnabled(d);
    });
    const auto left = queue();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].first, before[1].first);
    EXPECT_EQ(count, 1) << "both deleted jobs left the meter";
    EXPECT_TRUE(enabled);
    // The close button with a job left hides the window and keeps following.
    onWindow(w, [&](TestDetail& d) {
        d.m_view.m_mainButtonId = IDS_CLOSE;
        d.OnCommand(IDOK, 0);
        type = d.m_view.m_dialogType;
    });
    EXPECT_EQ(type, WLN_DLGTYPE_HIDEPROGRESS);
    EXPECT_TRUE(IsWindow(w.window));
    // Without jobs it ends the window with quit code 1.
    onWindow(w, [&](TestDetail& d) {
        d.m_meter.RemoveJob(left[0].first);
        d.OnCommand(IDOK, 0);
    });
    EXPECT_EQ(ended(w), 1);
}

// Each trouble type in the table calls a different export of the utility library, here a fake one
// that logs its call with the names joined by bars. Type 4 also gets m_troubleParameter, 0x1234,
// logged in decimal as 4660.
TEST_F(DetailCommands, TroubleshootingCallsTheMaintenanceWindowsAndReadsTheStatusAgain) {
    Running& w = openStill(WLN_DLGTYPE_DETAIL);
    ASSERT_NE(w.window, nullptr);
    const std::string names = std::string("Sim|") + vkr::toUtf8(driver) + "|" + vkr::toUtf8(port) + "|" + vkr::toUtf8(model);
    const struct {
        int type;
        std::string line;
    } cases[] = {{3, "UtInkReplacementW " + names},
                 {4, "WndInkReplacementW " + names + "|4660"},
                 {5, "UtSetupfromWlnW " + names},
                 {6, "WndMethodPaperJamW " + names}};
    size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        bool again = false;
        BOOL autoClose = FALSE;
        onWindow(w, [&](TestDetail& d) {
            BaseInfo().m_utilityPath = vkr::toUtf16((vkr::testing::outDir() / "FakeCarekit.so").string()).c_str();
            d.m_status->m_troubleType = c.type;
            d.m_status->m_troubleParameter = 0x1234;
            d.m_autoClose = TRUE;
            d.OnCommand(IDC_TROUBLE_SHOOT_BTN, 0);
            autoClose = d.m_autoClose;
            // The message is looked for in the same onWindow call, before the window's loop can
            // dispatch it. Its wParam of 1 matches the result with which CDetail::GetStatus reads
            // the reply from the registry.
            MSG posted{};
            again = PeekMessageW(&posted, d.window(), WM_RESULT_BDSTATUS, WM_RESULT_BDSTATUS, PM_REMOVE) &&
                    posted.wParam == 1;
        });
        EXPECT_TRUE(again);
        EXPECT_TRUE(autoClose);
        auto lines = logLines("fake_carekit.log");
        ASSERT_EQ(lines.size(), ++n);
        EXPECT_NE(lines.back().find(c.line), std::string::npos) << lines.back();
    }
    // A library without the export calls nothing, and the status is still read again.
    bool again = false;
    onWindow(w, [&](TestDetail& d) {
        BaseInfo().m_utilityPath = vkr::toUtf16((vkr::testing::outDir() / "FakeCarekitWindows.so").string()).c_str();
        d.m_status->m_troubleType = 5;
        d.OnCommand(IDC_TROUBLE_SHOOT_BTN, 0);
        MSG posted{};
        again = PeekMessageW(&posted, d.window(), WM_RESULT_BDSTATUS, WM_RESULT_BDSTATUS, PM_REMOVE);
    });
    EXPECT_TRUE(again);
    EXPECT_EQ(logLines("fake_carekit.log").size(), n);
}

// The second tip is asked for first and the first one after it, so a handler that ignored
// m_iNowIndex could not produce topic 515 followed by 513.
TEST_F(DetailCommands, TheTipHelpOpensTheTopicOfTheTipOnShow) {
    Running& w = openStill(WLN_DLGTYPE_DETAIL);
    ASSERT_NE(w.window, nullptr);
    std::filesystem::remove(m.root() / "log" / "help.log");
    HWND help = nullptr;
    onWindow(w, [&](TestDetail& d) {
        CTipView& tips = d.m_view.m_tipView;
        tips.m_tips = {{2300, 2400}, {2302, 2402}};
        tips.m_iNowIndex = 1;
        d.OnCommand(IDC_TIP_HELP_BTN, 0);
        tips.m_iNowIndex = 0;
        d.OnCommand(IDC_TIP_HELP_BTN, 0);
        help = d.m_helpWindow;
    });
    EXPECT_NE(help, nullptr);
    auto lines = logLines("help.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("HH_HELP_CONTEXT ") && lines[0].ends_with(".CHM topic 515")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" topic 513")) << lines[1];
}

// The window writes its parameters to a file and starts the launcher with /FU and that file's
// path. The launcher logs two lines, the command line and the file's contents, and the blank in
// the folder shows whether the program path is quoted.
TEST_F(DetailCommands, TheQueueWindowStartsTheLauncherWithItsParameterFile) {
    // The launcher in a folder with a blank, named by the driver's setup data.
    const std::filesystem::path folder = m.path(u"C:\\Program Files\\Orvex Rec");
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(vkr::testing::outDir() / "queue_launch_rec", folder / "QueueLaunch");
    replaceInScript("\"O_SRUN\",DRIVERDIR+\"\\Watchlaunch.EXE\"",
                    "\"O_SRUN\",\"C:\\Program Files\\Orvex Rec\\QueueLaunch.exe\"");
    Running& w = openStill(WLN_DLGTYPE_DETAIL);
    ASSERT_NE(w.window, nullptr);
    // A name that could add switches starts nothing.
    onWindow(w, [&](TestDetail& d) {
        BaseInfo().m_printerName = u"Si\"m";
        d.OnCommand(IDC_QUEUE_MESSAGE, 0);
        BaseInfo().m_printerName = u"Sim";
    });
    onWindow(w, [&](TestDetail& d) {
        d.OnCommand(IDC_QUEUE_PROGRESS, 0);
    });
    // The launcher is a process of its own, so its lines may come late. Exactly two are accepted:
    // a start with the refused name would have added more.
    auto lines = waitLines("queue_launch.log", 2);
    ASSERT_EQ(lines.size(), 2u);
    const std::string command = lines[0].substr(lines[0].find("command ") + 8);
    EXPECT_TRUE(command.starts_with("\"C:\\Program Files\\Orvex Rec\\QueueLaunch.exe\" /FU \"")) << command;
    const std::string hwnd = std::to_string(uint64_t(uintptr_t(w.window)));
    const std::string d8 = vkr::toUtf8(driver), m8 = vkr::toUtf8(model);
    // The log writes a line break as a backslash and an n, hence the doubled backslashes. The
    // lengths are those of the UTF-8 text and agree with the character counts as long as the names
    // are ASCII.
    EXPECT_EQ(lines[1].substr(lines[1].find("file ") + 5),
              "/P3 \"Sim\"\\n/D" + std::to_string(d8.size()) + " \"" + d8 + "\"\\n/M" + std::to_string(m8.size()) +
                  " \"" + m8 + "\"\\n/HWND \"" + hwnd + "\"\\n/SPL");
    // The launcher deleted the file it was given.
    const std::string file = command.substr(command.find("/FU \"") + 5, command.size() - command.find("/FU \"") - 6);
    // The path in file is what stands between the two quotes after /FU: 5 characters are skipped
    // at the front, and the length is 6 less than the rest, for those 5 and the closing quote.
    EXPECT_FALSE(std::filesystem::exists(m.path(vkr::toUtf16(file))));
}

// --- a job that waits for the cartridge check ----------------------------------------------------

class DetailWait : public DetailCommands {
protected:
    // The emulator goes last, so that the printer is still there while the base fixture tears
    // down.
    void TearDown() override {
        DetailCommands::TearDown();
        sim.reset();
    }
    // The state file has to exist before the emulator starts, since its path is passed with
    // --state. Two lines are then read from the started emulator, and an empty one fails the test.
    void start(const std::string& state) {
        std::ofstream(m.root() / "vk1.ini") << state;
        sim = std::make_unique<Emulator>(std::vector<std::string>{
            "--model", "VK-R2200", "--machine", m.root().string(), "--name", "vk1", "--out", (m.root() / "out-vk1").string(),
            "--state", (m.root() / "vk1.ini").string(), "--snmp", "0", "--connection", "usb"});
        ASSERT_NE(sim->line(), "");
        ASSERT_NE(sim->line(), "");
    }
    // A job of the paused queue that the progress library reports as waiting for the check.
    DWORD waitingJob() {
        // The queue is paused so that the job stays in it. The job's id is known once
        // StartDocPrinterW has returned, and it names the section whose wait=0x1 marks the job as
        // waiting.
        HANDLE h = nullptr;
        PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
        EXPECT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Sim"), &h, &admin));
        SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE);
        DOC_INFO_1W doc{const_cast<LPWSTR>(u"labels"), nullptr, const_cast<LPWSTR>(u"RAW")};
        const DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
        EndDocPrinter(h);
        ClosePrinter(h);
        std::ofstream(m.root() / "run" / "oxipgi-Sim.ini") << "[job " << job << "]\nwait=0x1\n";
        return job;
    }
    std::string commands() { return slurp(m.root() / "out-vk1" / "commands.log"); }
    bool eventually(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    DWORD waitReason(Running& w) {
        DWORD reason = 0;
        onWindow(w, [&](TestDetail& d) {
            if (!d.m_meter.GetWaitReason(&reason))
                reason = 0;
        });
        return reason;
    }
    std::unique_ptr<Emulator> sim;
};

// Uses open, not openStill, because the command must really travel to the emulator. 65 78 is ASCII
// "ex" in the emulator's command log. The wait reason is read after the command was seen.
TEST_F(DetailWait, AGenuineSetLetsTheJobGoOnWithTheExCommand) {
    start("preset = ready\n[status]\ncartridge-flags = 0x0F\nlogo-check = 0x0000\n");
    const DWORD job = waitingJob();
    Running& w = open(WLN_DLGTYPE_DETAIL);
    ASSERT_NE(w.window, nullptr);
    SendMessageW(w.window, WM_USERADDJOB, job, 1);
    EXPECT_TRUE(eventually([&] { return commands().find("65 78 06 00") != std::string::npos; })) << commands();
    EXPECT_EQ(waitReason(w), 0u) << "the reason is cleared";
}

TEST_F(DetailWait, CancellingTheWarningStopsTheJobAtTheMeter) {
    start("preset = non-genuine\n[status]\ncartridge-flags = 0x0F\n");
    ASSERT_TRUE(WritePrivateProfileStringW(u"CSIC", u"MKIWT", u"1", BaseInfo().m_profilePath));
    CRegistryKey debug(HKEY_CURRENT_USER, u"Software\\Orvex\\WLN3\\Debug", TRUE, KEY_ALL_ACCESS);
    debug.SetString(u"Debug_Nation", u"244");
    CRegistryKey(HKEY_LOCAL_MACHINE, u"Software\\Orvex\\WLN3\\Debug", TRUE, KEY_ALL_ACCESS)
        .SetString(u"DebugSysTimeStr", u"2017,3,10");
    const DWORD job = waitingJob();
    Running& w = open(WLN_DLGTYPE_DETAIL);
    ASSERT_NE(w.window, nullptr);
    SendMessageW(w.window, WM_USERADDJOB, job, 1);
    HWND warning = robot::waitForDialog(133, 15000);
    ASSERT_NE(warning, nullptr);
    // Closing the warning without choosing anything counts as cancelling.
    robot::close(warning);
    const std::string cancel = "code=202 value=" + std::to_string(0x10000);
    EXPECT_TRUE(eventually([&] { return slurp(m.root() / "log" / "outside" / "oxipgi10.log").find(cancel) != std::string::npos; }))
        << slurp(m.root() / "log" / "outside" / "oxipgi10.log");
    // Asked after the cancel is in the log; earlier, a missing "ex" would prove nothing.
    EXPECT_EQ(commands().find("65 78 06 00"), std::string::npos) << "no \"ex\" for a cancelled job";
}

// The same bytes as in the first row of the button table, this time with running workers and read
// back from the emulator's log instead of from the queue.
TEST_F(DetailWait, APanelCommandReachesThePrinterOnTheCommandChannel) {
    start("preset = ready\n");
    Running& w = open(WLN_DLGTYPE_DETAIL);
    ASSERT_NE(w.window, nullptr);
    onWindow(w, [](TestDetail& d) {
        d.m_view.m_mainButtonId = IDS_DISCHARGE_PAPER;
        d.OnCommand(IDOK, 0);
    });
    EXPECT_TRUE(eventually([&] { return commands().find("70 6A 01 00 01") != std::string::npos; })) << commands();
}

TEST_F(DetailCommands, TipsServiceCallAndTheirSettings) {
    Running& w = openStill(WLN_DLGTYPE_DETAIL);
    ASSERT_NE(w.window, nullptr);
    BOOL shown = TRUE;
    onWindow(w, [&](TestDetail& d) {
        d.OnCommand(IDC_TIP_BTN, 0);
        shown = d.m_view.m_tipView.m_displayTips;
    });
    EXPECT_FALSE(shown);
    // The default 7 is neither state, so a value that was not written fails the test instead of
    // passing as off or on.
    EXPECT_EQ(target->QueryDword(u"DisplayTips", 7), 0u);
    onWindow(w, [&](TestDetail& d) { d.OnCommand(IDC_TIP_BTN, 0); });
    EXPECT_EQ(target->QueryDword(u"DisplayTips", 7), 1u);
    RECT r{};
    GetWindowRect(w.window, &r);
    EXPECT_LE(r.bottom, GetSystemMetrics(SM_CYFULLSCREEN) + GetSystemMetrics(SM_CYCAPTION)) << "kept on the screen";

    // The service call error: the printer's text from the monitoring data, nothing without one.
    robot::clearMessageBoxes();
    onWindow(w, [](TestDetail& d) { d.OnCommand(IDC_SERVICE_CALL, 0); });
    EXPECT_TRUE(robot::messageBoxes().empty());
    CRegistryKey(HKEY_CURRENT_USER, u"Software\\Orvex\\WLN3\\WLNData", TRUE, KEY_ALL_ACCESS)
        .SetString(u"Sim", u"Service call 0x61: call the service desk.");
    onWindow(w, [](TestDetail& d) { d.OnCommand(IDC_SERVICE_CALL, 0); });
    auto boxes = robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Service Call Error!");
    EXPECT_EQ(boxes[0].text, u"Service call 0x61: call the service desk.");
}

TEST_F(DetailCommands, BuyInkOpensThePurchasePageWhenTheDriverHasOne) {
    Running& w = openStill(WLN_DLGTYPE_DETAIL);
    ASSERT_NE(w.window, nullptr);
    // Both start as TRUE, so the first check can succeed only if links has run and found no
    // address.
    BOOL available[2] = {TRUE, TRUE};
    auto links = [&](TestDetail& d) {
        d.SetBuyInkLinks();
        available[0] = d.m_view.m_messageView.m_linkAvailable, available[1] = d.m_view.m_progressView.m_linkAvailable;
    };
    onWindow(w, links);
    EXPECT_FALSE(available[0] || available[1]);
    // The purchase address as the driver's installation writes it.
    CRegistryKey(HKEY_LOCAL_MACHINE, CRefString(u"software\\Orvex\\") + driver + u" IO_URL", TRUE, KEY_ALL_ACCESS)
        .SetString(u"INK_OrderURL", u"https://ink.example.com/order?m=VK-R2200");
    onWindow(w, links);
    EXPECT_TRUE(available[0] && available[1]);
    // The answer is set up beforehand because the message box opens inside the command, and
    // onWindow would wait for it.
    robot::answerNextMessageBox(IDOK);
    onWindow(w, [](TestDetail& d) { d.OnCommand(IDC_BUY_INK_PROGRESS, 0); });
    std::ifstream in(m.root() / "log" / "shell.log");
    const std::string shell((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(shell.find("open https://ink.example.com/order?m=VK-R2200"), std::string::npos) << shell;
}

TEST_F(DetailCommands, TheGuideOpensForTroubleType2) {
    Running& w = openStill(WLN_DLGTYPE_DETAIL);
    ASSERT_NE(w.window, nullptr);
    onWindow(w, [this](TestDetail& d) {
        d.m_status->m_troubleType = 2;
        d.m_status->m_troubleResource = FindResourceW(res, MAKEINTRESOURCEW(11010), RT_RCDATA);
        ASSERT_NE(d.m_status->m_troubleResource, nullptr);
    });
    // Posted rather than sent: the command runs the guide's own dialog loop, and a call that
    // waited for it would not return in time to click the guide.
    PostMessageW(w.window, WM_COMMAND, IDC_TROUBLE_SHOOT_BTN, 0);
    HWND guide = robot::waitForDialog(103);
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(robot::text(guide), u"Printer Trouble Guide");
    EXPECT_TRUE(robot::click(robot::item(guide, IDOK)));
    EXPECT_TRUE(robot::waitGone(guide));
    // The command returns after its dialog's loop; then the status is read again.
    bool held = true, again = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (held && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        onWindow(w, [&](TestDetail& d) {
            held = d.m_troubleshooting;
            MSG posted{};
            // The request to read the status again may still be queued or may already have been
            // handled, which statusReads counts. PM_REMOVE takes the message once, so again keeps
            // its value over later rounds.
            again = again || d.statusReads > 0 ||
                    PeekMessageW(&posted, d.window(), WM_RESULT_BDSTATUS, WM_RESULT_BDSTATUS, PM_REMOVE);
        });
    }
    EXPECT_FALSE(held);
    EXPECT_TRUE(again);
}

} // namespace
