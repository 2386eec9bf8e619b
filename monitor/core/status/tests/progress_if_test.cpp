// The job-progress interface against the progress library stand-in, locally and through the progress
// service stand-in playing a server computer, over a paused queue whose jobs stay listed.
#include "paused_queue.h"
#include "process.h"
#include "progress_if.h"

#include "vkr/unicode.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace fs = std::filesystem;

namespace {

class ProgressInterface : public PausedQueue {
protected:
    void SetUp() override {
        PausedQueue::SetUp();
        first = spool(u"First label");
        second = spool(u"Second label");
        ASSERT_GT(first, 0u);
    }
    std::string log(const char* name) { return logOf(name); }
    DWORD first = 0, second = 0;
};

std::u16string textAt(const BYTE* b) {
    return std::u16string(reinterpret_cast<const char16_t*>(b));
}

// The calls the meter makes, in its order; the same answers through either road.
void followTheQueue(CProgressIf& p, DWORD first, DWORD second) {
    DWORD job = first;
    const ProgressHandle h = p.Open(u"Label Queue", u"FILE:", 1, &job);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(p.Test(h), 1);
    const DWORD current = p.GetCurrentJob(h);
    EXPECT_EQ(current, first + 0x10000) << "the first job the spooler lists";
    BYTE buffer[130] = {};
    DWORD returned = 0;
    ASSERT_EQ(p.GetJobInfo(h, current, 3, buffer, 4, &returned), 1);
    EXPECT_EQ(returned, 4u);
    DWORD windowsId = 0;
    std::memcpy(&windowsId, buffer, 4);
    EXPECT_EQ(windowsId, first);
    ASSERT_EQ(p.GetJobInfo(h, current, 23, buffer, 130, &returned), 1);
    EXPECT_EQ(textAt(buffer), u"First label");
    EXPECT_EQ(p.GetJobInfo(h, current, 23, buffer, 10, &returned), 0) << "a buffer too small";
    ASSERT_EQ(p.GetJobInfo(h, current, 203, buffer, 4, &returned), 1);
    DWORD wait = 0;
    std::memcpy(&wait, buffer, 4);
    EXPECT_EQ(wait, 0x2008u);
    const DWORD resolve = 0x8;
    EXPECT_EQ(p.SetJobInfo(h, current, 203, &resolve), 1);
    p.GetJobInfo(h, current, 203, buffer, 4, &returned);
    std::memcpy(&wait, buffer, 4);
    EXPECT_EQ(wait, 0x2000u) << "resolved bits leave the wait reason";
    EXPECT_EQ(p.StartProgress(h, current), 1);
    EXPECT_EQ(p.TestJob(h, current), 1);
    EXPECT_EQ(p.TestJob(h, second + 0x10000), 1);
    EXPECT_EQ(p.TestJob(h, 0x10000 + 999), 0);
    EXPECT_EQ(p.EndProgress(h, current), 1);
    EXPECT_EQ(p.Close(h), 1);
    EXPECT_EQ(p.m_open, 0u);
}

} // namespace

TEST_F(ProgressInterface, TheLocalLibraryComesFromTheProgramsFolder) {
    script("[job " + std::to_string(first) + "]\nwait=0x2008\n");
    CProgressIf p;
    DWORD job = first;
    EXPECT_EQ(p.Open(u"Label Queue", u"FILE:", 1, &job), 0u) << "nothing loaded: no mode";
    ASSERT_NE(p.Load(u"oxipgi10.dll", u"Label Queue", first, nullptr), 0u);
    EXPECT_EQ(p.m_mode, 0);
    EXPECT_EQ(p.Open(u"Label Queue", u"", 1, &job), 0u) << "no port";
    followTheQueue(p, first, second);
    EXPECT_NE(log("oxipgi10.log").find("SetJobInfo job=" + std::to_string(first) + " code=203 value=8"),
              std::string::npos);
    EXPECT_EQ(p.Free(p.m_handle), 1);
    EXPECT_EQ(p.m_handle, 0u);

    // A library without the ordinals answers nothing; a name that is no library loads nothing.
    CProgressIf other;
    ASSERT_NE(other.Load(u"Wlnstatus.dll", u"Label Queue", first, nullptr), 0u);
    EXPECT_EQ(other.Open(u"Label Queue", u"FILE:", 1, &job), 0u);
    EXPECT_EQ(other.Test(1), 0);
    other.Free(other.m_handle);
    CProgressIf none;
    EXPECT_EQ(none.Load(u"nothing.dll", u"Label Queue", first, nullptr), 0u);
}

// Printer names that are not shared printers of an EMF job stay with the local library.
TEST_F(ProgressInterface, OnlyAnEmfJobOfASharedPrinterGoesRemote) {
    const std::u16string longServer = u"\\\\" + std::u16string(260, u'S') + u"\\P1";
    CProgressIf tooLong;
    EXPECT_EQ(tooLong.Load(u"oxipgi10.dll", longServer.c_str(), first, nullptr), 0u) << "server part over 259";
    for (const char16_t* printer : {u"\\\\\\P1", u"\\\\HOST2\\P1", u"Label Queue"}) {
        CProgressIf p;
        EXPECT_NE(p.Load(u"oxipgi10.dll", printer, first, nullptr), 0u) << vkr::toUtf8(printer);
        EXPECT_EQ(p.m_mode, 0) << vkr::toUtf8(printer);
        p.Free(p.m_handle);
    }
    EXPECT_EQ(RemoteJobInfoSize(103), 8);
    for (DWORD code : {104u, 200u, 201u, 202u, 203u})
        EXPECT_EQ(RemoteJobInfoSize(code), 4) << code;
    for (DWORD code : {5u, 23u, 204u})
        EXPECT_EQ(RemoteJobInfoSize(code), 0) << code;
}

// The service on "HOST2" (its computer name for this test), by named pipe; this computer's own name,
// "." and no name bind local RPC, which the same service serves.
TEST_F(ProgressInterface, TheServiceOfTheServerComputerAnswersTheSameCalls) {
    script("[job " + std::to_string(first) + "]\nwait=0x2008\n");
    const fs::path out = machine.root() / "watchserver.out";
    const pid_t service = startServiceAsHost2(out);
    ASSERT_GT(service, 0) << simtest::slurp(out);
    const fs::path socket = serviceSocket();
    // The service's binary folder is the build's: the library beside it is the stand-in.
    {
        CProgressIf p;
        ASSERT_NE(p.LoadRemote(u"HOST2", u"oxipgi10.dll", u"\\\\HOST2\\Label Queue", nullptr), 0u)
            << simtest::slurp(out) << log("Watchserver.log");
        EXPECT_EQ(p.m_mode, 1);
        EXPECT_FALSE(p.m_context.null());
        followTheQueue(p, first, second);
        DWORD job = first;
        const ProgressHandle h = p.Open(u"\\\\HOST2\\Label Queue", u"FILE:", 1, &job);
        const DWORD command = 1;
        EXPECT_EQ(p.SetJobInfo(h, first + 0x10000, 201, &command), 1);
        EXPECT_EQ(p.SetJobInfo(h, first + 0x10000, 5, &command), 0) << "the library takes no code 5";
        BYTE small[4] = {};
        DWORD returned = 7;
        // Size 0 sends the 15 dummy bytes in place of the buffer, which stays untouched.
        EXPECT_EQ(p.GetJobInfo(h, first + 0x10000, 3, small, 0, &returned), 1);
        EXPECT_EQ(small[0], 0);
        EXPECT_EQ(returned, 4u);
        EXPECT_EQ(p.Free(p.m_handle), 1);
        EXPECT_EQ(p.m_bindingHolder, nullptr) << "freed with the answer 1";
    }
    const std::string l = log("Watchserver.log");
    EXPECT_NE(l.find("SetJobInfo job=" + std::to_string(first + 0x10000) + " code=201 size=4 bytes=4"), std::string::npos) << l;
    EXPECT_NE(l.find("code=5 size=15 bytes=15 data=OXMA_DUMMY_DATA"), std::string::npos) << l;
    EXPECT_NE(l.find("Open printer=Label Queue"), std::string::npos) << "without the server part";
    EXPECT_NE(l.find("start pipe=ORVEX_PM_RPCV2_01 /IS"), std::string::npos);

    // Through a connection to the shared printer: an EMF job goes to the service, a RAW one stays local.
    connectToHost2();
    {
        HANDLE c = nullptr;
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kHost2Queue), &c, nullptr));
        DWORD jobs[2] = {};
        const char16_t* types[2] = {u"NT EMF 1.008", u"RAW"};
        for (int k = 0; k < 2; ++k) {
            DOC_INFO_1W doc{const_cast<LPWSTR>(u"shared"), nullptr, const_cast<LPWSTR>(types[k])};
            jobs[k] = StartDocPrinterW(c, 1, reinterpret_cast<LPBYTE>(&doc));
            EndDocPrinter(c);
        }
        ClosePrinter(c);
        CProgressIf emf, raw;
        EXPECT_NE(emf.Load(u"oxipgi10.dll", u"\\\\HOST2\\Label Queue", jobs[0], nullptr), 0u);
        EXPECT_EQ(emf.m_mode, 1);
        EXPECT_EQ(emf.Free(emf.m_handle), 1);
        EXPECT_NE(raw.Load(u"oxipgi10.dll", u"\\\\HOST2\\Label Queue", jobs[1], nullptr), 0u);
        EXPECT_EQ(raw.m_mode, 0);
        raw.Free(raw.m_handle);
    }

    WCHAR own[32] = {};
    DWORD size = 32;
    ASSERT_TRUE(GetComputerNameW(own, &size));
    for (const WCHAR* server : {static_cast<const WCHAR*>(own), u".", u""}) {
        CProgressIf p;
        EXPECT_NE(p.LoadRemote(server, u"oxipgi10.dll", u"\\\\X\\Label Queue", nullptr), 0u) << vkr::toUtf8(server);
        p.Free(p.m_handle);
    }

    // The service gone mid-run: every operation answers 0, nothing crashes.
    CProgressIf p;
    ASSERT_NE(p.LoadRemote(u"HOST2", u"oxipgi10.dll", u"\\\\HOST2\\Label Queue", nullptr), 0u);
    DWORD job = first;
    const ProgressHandle h = p.Open(u"\\\\HOST2\\Label Queue", u"FILE:", 1, &job);
    ASSERT_NE(h, 0u);
    kill(service, SIGTERM);
    simtest::waitExit(service);
    EXPECT_FALSE(fs::exists(socket));
    BYTE buffer[8] = {};
    DWORD returned = 0;
    EXPECT_EQ(p.Test(h), 0);
    EXPECT_EQ(p.GetCurrentJob(h), 0u);
    EXPECT_EQ(p.GetJobInfo(h, first + 0x10000, 3, buffer, 4, &returned), 0);
    EXPECT_EQ(GetLastError(), DWORD(RPC_S_SERVER_UNAVAILABLE));
    EXPECT_EQ(p.Close(h), 0);
    EXPECT_EQ(p.Free(p.m_handle), 0);
    EXPECT_NE(p.m_bindingHolder, nullptr) << "kept: the free was not answered";
}

// Two shared printers' progress services at once, each followed by a meter thread of its own: each
// interface keeps its own binding and context, so every call reaches its own server, and with one
// server gone the other still answers.
TEST_F(ProgressInterface, TwoServersAtOnceAnswerTheirOwnInterfaces) {
    script("[job " + std::to_string(first) + "]\nwait=0x2008\n");
    const fs::path out2 = machine.root() / "host2.out", out3 = machine.root() / "host3.out";
    const pid_t host2 = startServiceAs("HOST2", out2);
    ASSERT_GT(host2, 0) << simtest::slurp(out2);
    const pid_t host3 = startServiceAs("HOST3", out3);
    ASSERT_GT(host3, 0) << simtest::slurp(out3);
    CProgressIf two, three;
    ASSERT_NE(two.LoadRemote(u"HOST2", u"oxipgi10.dll", u"\\\\HOST2\\Label Queue", nullptr), 0u);
    ASSERT_NE(three.LoadRemote(u"HOST3", u"oxipgi10.dll", u"\\\\HOST3\\Label Queue", nullptr), 0u);
    auto meter = [&](CProgressIf& p, const char16_t* printer) {
        followTheQueue(p, first, second);
        DWORD job = first;
        const ProgressHandle h = p.Open(printer, u"FILE:", 1, &job);
        ASSERT_NE(h, 0u);
        for (int i = 0; i < 200; ++i) {
            ASSERT_EQ(p.Test(h), 1) << vkr::toUtf8(printer) << " call " << i;
            ASSERT_EQ(p.GetCurrentJob(h), first + 0x10000) << vkr::toUtf8(printer) << " call " << i;
        }
    };
    std::thread a([&] { meter(two, u"\\\\HOST2\\Label Queue"); });
    std::thread b([&] { meter(three, u"\\\\HOST3\\Label Queue"); });
    a.join();
    b.join();
    kill(host2, SIGTERM);
    simtest::waitExit(host2);
    EXPECT_EQ(two.Test(two.m_open), 0);
    EXPECT_EQ(GetLastError(), DWORD(RPC_S_SERVER_UNAVAILABLE));
    EXPECT_EQ(three.Test(three.m_open), 1) << "the other server's interface is its own";
    EXPECT_EQ(three.Close(three.m_open), 1);
    EXPECT_EQ(three.Free(three.m_handle), 1);
    kill(host3, SIGTERM);
    simtest::waitExit(host3);
}
