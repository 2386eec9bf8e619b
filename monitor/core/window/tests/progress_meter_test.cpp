// The progress meter over the progress library stand-in and a paused queue whose jobs stay listed
// until a test deletes them; the meter's sleeps run on the virtual clock, which the tests advance while
// they wait, and its messages come to a window of the test's thread.
#include "paused_queue.h"
#include "progress_meter.h"

#include "vkr/clock.h"
#include "vkr/unicode.h"

#include <chrono>
#include <functional>
#include <atomic>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::vector<UINT> g_messages;

LRESULT CALLBACK recordProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message >= WM_PROGRESSIF_STATUS && message <= WM_PROGRESSIF_NOTICE)
        g_messages.push_back(message);
    return DefWindowProcW(window, message, w, l);
}

class Meter : public PausedQueue {
protected:
    void SetUp() override {
        PausedQueue::SetUp();
        WNDCLASSW c{};
        c.lpfnWndProc = recordProc;
        c.lpszClassName = u"MeterTestWindow";
        RegisterClassW(&c);
        window = CreateWindowExW(0, u"MeterTestWindow", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        g_messages.clear();
        vkr::clock::setVirtual(true);
        // Virtual time runs fifty times faster than real time for as long as the test runs, so that the
        // meters also end at the close of a failed test.
        ticker = std::thread([this] {
            while (ticking) {
                vkr::clock::advance(50);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void TearDown() override {
        ticking = false;
        if (ticker.joinable())
            ticker.join();
        vkr::clock::setVirtual(false);
        DestroyWindow(window);
    }
    std::string log() { return logOf("oxipgi10.log"); }
    // Waits (bounded in real time) for what the worker does, taking the window's messages meanwhile.
    bool waitFor(const std::function<bool()>& done, int realMs = 8000) {
        for (int i = 0; i < realMs; ++i) {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&m);
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Lets the worker run for a while of virtual time.
    void idle() { waitFor([] { return false; }, 200); }
    bool following(CProgressMeter& meter, DWORD job) {
        JobProgressRecord r{};
        return meter.GetJobStatus(&r) && r.windowsJobId == job;
    }
    size_t count(UINT message) { return size_t(std::count(g_messages.begin(), g_messages.end(), message)); }
    HWND window = nullptr;
    std::atomic<bool> ticking{true};
    std::thread ticker;
};

} // namespace

TEST(ProgressMeterTables, WaitReasonPriorityAndRecordLayout) {
    struct Case {
        DWORD bits, picked;
    } cases[] = {{0x2001, 0x1},  {0x2000 | 0x4000, 0x4000}, {0x2 | 0x4 | 0x400, 0x400}, {0x20 | 0x10, 0x20},
                 {0x1800, 0x800}, {0x10000, 0x10000},        {0x2004, 0x4},             {0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(PickWaitReason(c.bits), c.picked) << std::hex << c.bits;
    EXPECT_EQ(sizeof(JobProgressRecord), 596u);
    EXPECT_EQ(kJobInfoCodes[14].code, 203u);
    EXPECT_EQ(kJobCommands[5].code, 12u);
}

TEST_F(Meter, FollowsTwoJobsInTheLibrarysOrder) {
    const DWORD first = spool(u"First label");
    const DWORD second = spool(std::u16string(64, u'D'));
    script("[job " + std::to_string(first) + "]\nproperty=1,2,3\nsource=Roll\nmedia=Matte\nsize=4x6\nsheets=1,2\n"
           "progress=1,3\naux=9\nhost=WS01\n[job " + std::to_string(second) + "]\nwait=0x40\n");
    CProgressMeter meter;
    ASSERT_EQ(meter.Initialize(u"Label Queue", u"FILE:"), 1);
    EXPECT_EQ(meter.Initialize(u"Label Queue", u"FILE:"), 0) << "once only";
    EXPECT_EQ(meter.Level(), 1);
    EXPECT_EQ(text(meter.ModuleName()), u"oxipgi10.dll");
    meter.SetNotifyTarget(1, reinterpret_cast<uintptr_t>(window));
    meter.SetNotifyTarget(2, 0x40);
    ASSERT_TRUE(meter.AddPMJob(first, 7));
    EXPECT_FALSE(meter.AddPMJob(first, 7)) << "listed already";
    ASSERT_TRUE(meter.AddPMJob(second, 8));
    EXPECT_EQ(meter.GetJobCount(), 2);
    ASSERT_TRUE(waitFor([&] { return following(meter, first); }));
    JobProgressRecord r{};
    ASSERT_TRUE(waitFor([&] { return meter.GetJobStatus(&r) && r.progress[1] == 3; }));
    EXPECT_EQ(std::u16string(r.documentName), u"First label");
    EXPECT_EQ(r.option, 7u);
    EXPECT_EQ(r.propertyCodes[2], 3);
    EXPECT_EQ(std::u16string(r.paperSource), u"Roll");
    EXPECT_EQ(std::u16string(r.paperSize), u"4x6");
    EXPECT_EQ(r.sheets[1], 2u);
    EXPECT_EQ(r.auxiliaryValid, 1u);
    EXPECT_EQ(r.auxiliaryValue, 9u);
    BYTE host[40] = {};
    ASSERT_TRUE(meter.GetJobHostInfo(host));
    EXPECT_EQ(host[0], 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(host + 1), 4), "WS01");
    EXPECT_EQ(host[36], 1);
    EXPECT_FALSE(meter.GetJobHostInfo(nullptr));
    EXPECT_GT(count(WM_PROGRESSIF_STATUS), 0u);

    remove(first);
    ASSERT_TRUE(waitFor([&] { return following(meter, second); })) << log();
    EXPECT_EQ(meter.GetJobCount(), 1);
    ASSERT_TRUE(waitFor([&] { return meter.GetJobStatus(&r) && r.windowsJobId == second; }));
    EXPECT_EQ(std::u16string(r.documentName), std::u16string(63, u'D')) << "64 characters cut to 63";
    EXPECT_EQ(count(WM_PROGRESSIF_WAIT), 0u) << "only auto-cleared bits";
    EXPECT_NE(log().find("SetJobInfo job=" + std::to_string(second) + " code=203 value=64"), std::string::npos);
    remove(second);
    ASSERT_TRUE(waitFor([&] { return meter.GetJobCount() == 0; }));
    EXPECT_EQ(meter.Destroy(), 1);
}

TEST_F(Meter, WaitReasonsAndCommands) {
    const DWORD job = spool(u"Waiting");
    script("[job " + std::to_string(job) + "]\nwait=0x2100\nstatus=0x10\n");
    CProgressMeter meter;
    ASSERT_EQ(meter.Initialize(u"Label Queue", u"FILE:"), 1);
    meter.SetNotifyTarget(1, reinterpret_cast<uintptr_t>(window));
    ASSERT_TRUE(meter.AddPMJob(job, 0));
    DWORD reason = 0;
    ASSERT_TRUE(waitFor([&] { return meter.GetWaitReason(&reason); }));
    EXPECT_EQ(reason, 0x100u) << "0x100 before 0x2000";
    EXPECT_TRUE(waitFor([&] { return count(WM_PROGRESSIF_NOTICE) == 1 && count(WM_PROGRESSIF_WAIT) == 1; }));
    meter.ClearWaitReason(0x100);
    ASSERT_TRUE(waitFor([&] { return meter.GetWaitReason(&reason) && reason == 0x2000; }));
    ASSERT_TRUE(waitFor([&] { return log().find("code=203 value=256") != std::string::npos; }));
    meter.ClearWaitReason(0x2000);
    ASSERT_TRUE(waitFor([&] { return meter.GetJobStatus(nullptr); }));

    // Paused already: pause sends nothing; resume sends its command; another job's command is dropped.
    meter.PauseJob(job);
    meter.ResumeJob(job + 1);
    meter.PauseJob(job);
    idle();
    EXPECT_EQ(log().find("code=201"), std::string::npos) << log();
    meter.ResumeJob(job);
    ASSERT_TRUE(waitFor([&] { return log().find("code=201 value=2") != std::string::npos; }));
    // Status bit 0x08: neither is sent.
    script("[job " + std::to_string(job) + "]\nstatus=0x18\n");
    meter.ResumeJob(job);
    meter.CancelJob(job, 5);
    ASSERT_TRUE(waitFor([&] { return log().find("code=201 value=3") != std::string::npos; }));
    EXPECT_NE(log().find("code=202 value=5"), std::string::npos);
    EXPECT_EQ(log().find("code=201 value=2", log().find("code=201 value=2") + 1), std::string::npos);
    remove(job);
    ASSERT_TRUE(waitFor([&] { return meter.GetJobCount() == 0; }));
}

// One meter's end is not another's: each has its own stop.
TEST_F(Meter, DestroyingOneMeterLeavesTheOtherRunning) {
    const DWORD job = spool(u"Shared");
    CProgressMeter a, b;
    ASSERT_EQ(a.Initialize(u"Label Queue", u"FILE:"), 1);
    ASSERT_EQ(b.Initialize(u"Label Queue", u"FILE:"), 1);
    ASSERT_TRUE(a.AddPMJob(job, 0));
    ASSERT_TRUE(b.AddPMJob(job, 0));
    ASSERT_TRUE(waitFor([&] { return following(a, job) && following(b, job); }));
    EXPECT_EQ(a.Destroy(), 1);
    EXPECT_TRUE(a.StopRequested());
    EXPECT_FALSE(b.StopRequested());
    script("[job " + std::to_string(job) + "]\nprogress=2,5\n");
    JobProgressRecord r{};
    EXPECT_TRUE(waitFor([&] { return b.GetJobStatus(&r) && r.progress[1] == 5; })) << "still followed";
    remove(job);
    ASSERT_TRUE(waitFor([&] { return b.GetJobCount() == 0; }));
}

// With "EnableProgress" the spooler check removes nothing: the worker polls until the meter ends.
TEST_F(Meter, ForcedProgressKeepsPollingUntilDestroy) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Orvex\\WLN3\\Debug", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              0);
    DWORD on = 1;
    RegSetValueExW(key, u"EnableProgress", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
    RegCloseKey(key);
    const DWORD job = spool(u"Forced");
    CProgressMeter meter;
    ASSERT_EQ(meter.Initialize(u"Label Queue", u"FILE:"), 1);
    EXPECT_TRUE(meter.IsProgressForced());
    ASSERT_TRUE(meter.AddPMJob(job + 100, 0)) << "a job the spooler never knew";
    idle();
    EXPECT_EQ(meter.GetJobCount(), 1) << "kept listed";
    EXPECT_EQ(meter.Destroy(), 1);
}

// A module that the driver names but that does not load: the worker falls back to the default one.
TEST_F(Meter, AModuleThatDoesNotLoadFallsBackToTheDefault) {
    write(u"\\VKR22.DAT", "[User Mode Printer Driver Information]\r\nSADatI=Bdagent.dat\r\nProgressMeterI=missing.dll\r\n");
    const DWORD job = spool(u"Fallback");
    CProgressMeter meter;
    ASSERT_EQ(meter.Initialize(u"Label Queue", u"FILE:"), 1);
    EXPECT_EQ(meter.Level(), 2);
    EXPECT_EQ(text(meter.ModuleName()), u"missing.dll");
    ASSERT_TRUE(meter.AddPMJob(job, 0));
    EXPECT_TRUE(waitFor([&] { return following(meter, job); }));
    EXPECT_EQ(meter.Level(), 1);
    EXPECT_EQ(text(meter.ModuleName()), u"oxipgi10.dll");
    remove(job);
    ASSERT_TRUE(waitFor([&] { return meter.GetJobCount() == 0; }));
}

// Entries whose jobs the spooler no longer lists go in one check, also two in a row. The worker follows
// the job first, so that the two entries behind it are only checked once it is done, and then together.
TEST_F(Meter, TwoVanishedConsecutiveEntriesGoInOneCheck) {
    const DWORD job = spool(u"Stays");
    CProgressMeter meter;
    ASSERT_EQ(meter.Initialize(u"Label Queue", u"FILE:"), 1);
    ASSERT_TRUE(meter.AddPMJob(job, 0));
    ASSERT_TRUE(waitFor([&] { return following(meter, job); }));
    ASSERT_TRUE(meter.AddPMJob(job + 100, 0));
    ASSERT_TRUE(meter.AddPMJob(job + 101, 0));
    EXPECT_EQ(meter.GetJobCount(), 3);
    remove(job);
    bool sawOne = false;
    ASSERT_TRUE(waitFor([&] {
        const int n = meter.GetJobCount();
        sawOne = sawOne || n == 1;
        return n == 0;
    }));
    EXPECT_FALSE(sawOne) << "both removed by the same check";
}

// A shared printer of another computer: the meter follows an EMF job through the progress service,
// which the test runs as the computer "HOST2" and stops.
TEST_F(Meter, FollowsAJobOfASharedPrinterThroughTheService) {
    const fs::path out = machine.root() / "watchserver.out";
    const pid_t service = startServiceAsHost2(out);
    ASSERT_GT(service, 0) << simtest::slurp(out);
    connectToHost2();
    const DWORD job = spoolTo(kHost2Queue, std::u16string(64, u'R'), u"NT EMF 1.008");
    ASSERT_NE(job, 0u);
    // The service's library reads the script of the queue by its own name.
    script("[job " + std::to_string(job) + "]\nprogress=2,4\nhost=WS02\nwait=0x40\n");
    CProgressMeter meter;
    ASSERT_EQ(meter.Initialize(kHost2Queue, u"FILE:"), 1);
    meter.SetNotifyTarget(1, reinterpret_cast<uintptr_t>(window));
    meter.SetNotifyTarget(2, 0x40);
    ASSERT_TRUE(meter.AddPMJob(job, 5));
    EXPECT_FALSE(meter.AddPMJob(job, 5)) << "listed already";
    JobProgressRecord r{};
    ASSERT_TRUE(waitFor([&] { return meter.GetJobStatus(&r) && r.windowsJobId == job && r.progress[1] == 4; }))
        << logOf("Watchserver.log") << simtest::slurp(out) << logOf("oxipgi10.log");
    EXPECT_EQ(std::u16string(r.documentName), std::u16string(63, u'R')) << "64 characters cut to 63";
    EXPECT_EQ(r.option, 5u);
    BYTE host[40] = {};
    ASSERT_TRUE(meter.GetJobHostInfo(host));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(host + 1), 4), "WS02");
    EXPECT_EQ(count(WM_PROGRESSIF_WAIT), 0u) << "only auto-cleared bits";
    const std::string l = logOf("Watchserver.log");
    EXPECT_NE(l.find("Open printer=Label Queue"), std::string::npos) << l;
    remove(job, kHost2Queue);
    ASSERT_TRUE(waitFor([&] { return meter.GetJobCount() == 0; }));
    EXPECT_EQ(meter.Destroy(), 1);
    kill(service, SIGTERM);
    simtest::waitExit(service);
    EXPECT_FALSE(fs::exists(serviceSocket())) << "the service removed its pipe";
}
