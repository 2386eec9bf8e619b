// The monitoring exports in the background monitor's calling order and the status channel threads,
// against printer emulators through the library stand-in that vkctl installs.
#include "base_info.h"
#include "c_setup_script.h"
#include "monitoring_exports.h"
#include "monitoring_target.h"
#include "printer_status.h"
#include "process.h"
#include "resource_modules.h"
#include "status_info.h"
#include "stat_channel.h"
#include "target_values.h"
#include "test_support.h"

#include "vkr/clock.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <winspool.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace simtest;
using namespace watchcore;

namespace {

using statustest::count;

// Reads the value in two calls, first with a null buffer to learn its size, then with a vector of
// that size. A printer without a target key or without a Status value gives an empty vector, so
// callers can tell "nothing kept" from a reply without a further code.
std::vector<BYTE> TargetStatus(const char16_t* printer) {
    WCHAR key[kTargetPathSize] = {};
    if (FindMonitoringTargetKey(printer, 0, key, kTargetPathSize) != 0)
        return {};
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key, u"Status", RRF_RT_REG_BINARY, nullptr, nullptr, &size) != 0)
        return {};
    std::vector<BYTE> data(size);
    RegGetValueW(HKEY_CURRENT_USER, key, u"Status", RRF_RT_REG_BINARY, nullptr, data.data(), &size);
    return data;
}

// The sub key is appended to the target's path as it stands, so it has to bring its own leading
// backslash, as in "\\Notify"; null writes to the target key itself. A failed ASSERT here leaves
// only this helper: the failure is recorded and the calling test goes on.
void SetTargetDword(const char16_t* printer, const char16_t* sub, const char16_t* name, DWORD value) {
    WCHAR key[kTargetPathSize] = {};
    ASSERT_EQ(FindMonitoringTargetKey(printer, 0, key, kTargetPathSize), 0);
    std::u16string path = std::u16string(key) + (sub ? sub : u"");
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), 0);
    RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(h);
}

// Reads the whole level 2 record, changes the one attribute bit and writes the record back, so the
// queue's other settings survive. The first GetPrinterW only asks for the size, and its failure is
// expected.
void SetOffline(const char16_t* printer, bool offline) {
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(printer), &h, &all));
    DWORD needed = 0;
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(GetPrinterW(h, 2, buffer.data(), needed, &needed));
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
    info->Attributes = offline ? info->Attributes | PRINTER_ATTRIBUTE_WORK_OFFLINE
                               : info->Attributes & ~DWORD(PRINTER_ATTRIBUTE_WORK_OFFLINE);
    // At level 2 a null descriptor tells SetPrinterW to leave the queue's security as it is.
    info->pSecurityDescriptor = nullptr;
    EXPECT_TRUE(SetPrinterW(h, 2, buffer.data(), 0));
    ClosePrinter(h);
}

// A queue "Sim" on the emulator vk1 and, for the network cases, "Net" on vk2.
class Monitoring : public ::testing::Test {
protected:
    // The device ID cache, the base info and the model profile live outside the fixture, so values
    // from an earlier test in the same process would carry over if they were not put back here.
    // The queue is set up first; without it nothing else is worth running.
    void SetUp() override {
        Result r = run(m, "vkctl", {"setup", "--printer", "Sim", "--port", "SIM:vk1"});
        ASSERT_EQ(r.status, 0) << r.err;
        BdApiBase().m_deviceIdCache.clear();
        BaseInfo().Reset();
        GetModelProfile() = DefaultModelProfile();
    }
    // Runs after the test body, so the emulators held in its local variables are already gone.
    // Ending the monitoring here covers tests that stop at a failed ASSERT, and emptying the two
    // settings keeps a forced answer from reaching the next test.
    void TearDown() override {
        PrMonitoringEnd();
        BaseInfo().Reset();
        for (const char* s : {"bdapi_answer_BDGetStatus", "bdapi_buffer_answer_BDGetStatus"})
            vkr::machine::setSetting(s, "");
    }
    // The state file is written before the emulator starts, because its path is passed as --state.
    // Two non-empty lines are expected from the program before the caller gets it. The caller owns
    // the emulator and has to hold the pointer for as long as the printer should answer.
    std::unique_ptr<Emulator> start(const std::string& name, const std::string& connection, const std::string& state) {
        std::ofstream(m.root() / (name + ".ini")) << state;
        auto sim = std::make_unique<Emulator>(std::vector<std::string>{
            "--model", "VK-R2200", "--machine", m.root().string(), "--name", name, "--out",
            (m.root() / ("out-" + name)).string(), "--state", (m.root() / (name + ".ini")).string(), "--snmp", "0",
            "--connection", connection});
        EXPECT_NE(sim->line(), "");
        EXPECT_NE(sim->line(), "");
        return sim;
    }
    // Replaces the whole file, so a [faults] or [device] section of the state before is dropped
    // unless the new text repeats it. Tests call this while the emulator runs and expect the next
    // read to show the new state.
    void setState(const std::string& name, const std::string& state) { std::ofstream(m.root() / (name + ".ini")) << state; }
    void addNet() { ASSERT_EQ(run(m, "vkctl", {"add-printer", "Net", "--driver", "VK-R2200", "--port", "SIM:vk2"}).status, 0); }
    // The port follows from the printer name: "Net" is on vk2, and every other name gets vk1. The
    // driver is fixed, so a test that passes another model changes only what the device ID is
    // compared with.
    int startMonitoring(const char16_t* printer = u"Sim", const char16_t* model = u"VK-R2200",
                        const void* block = nullptr, DWORD size = 0, const char16_t* resources = nullptr) {
        const char16_t* port = std::u16string(printer) == u"Net" ? u"SIM:vk2" : u"SIM:vk1";
        return PrMonitoringStart(nullptr, printer, u"VK-R2200", port, model, u"", resources, block, size);
    }
    // Rewrites a timer value of the installed setup script; null removes it.
    void setTimer(const char* name, const char* value) {
        CRefString script;
        ASSERT_TRUE(GetSetupScriptPathByDriver(u"VK-R2200", script));
        const fs::path file = m.path(std::u16string(script.GetString()));
        std::string text = slurp(file);
        // The group keeps everything up to the comma before the value; the value and the line end
        // lie outside it. With "45,10" the line ends in "LocalMonitoringTimer","45,10" and a fresh
        // CR LF; with null the match is replaced by nothing and the whole line goes.
        const std::regex line(std::string("(REGENTER=[^,\\r\\n]*,\"") + name + "\",)\"[^\"]*\"\\r?\\n");
        // A replacement without a match would leave the script as it was and let the test measure
        // the old value, so a missing line fails here. It also means that a timer once removed
        // cannot be set again through this helper.
        ASSERT_TRUE(std::regex_search(text, line)) << name;
        // The quote after $1 also ends the group number; a value such as 45 directly behind it
        // would be read as part of the reference.
        text = std::regex_replace(text, line, value ? std::string("$1\"") + value + "\"\r\n" : std::string());
        std::ofstream(file, std::ios::binary) << text;
    }
    // The emulator's reply through a channel of our own.
    std::vector<BYTE> emulatorReply() {
        // Asks for the size first, then for the data. A negative answer in size becomes an empty
        // vector instead of a huge allocation. This is a second handle on "Sim", opened and closed
        // here, so it can be used while the monitor holds its own.
        CBdApiChannel own(1, u"Sim", kChannelLocalCommand, 4);
        const int handle = own.OpenChannel();
        int32_t size = 0;
        own.BDGetStatus(handle, nullptr, &size);
        std::vector<BYTE> reply(size_t(size > 0 ? size : 0));
        own.BDGetStatus(handle, reply.data(), &size);
        own.CloseChannel();
        return reply;
    }
    std::string log() { return slurp(m.root() / "log" / "outside" / "BDAPI.log"); }

    // Each field starts at 7, a value the tests expect from none of these outputs, so a 7 after
    // the call shows that PrGetStatus left that field alone.
    struct Out {
        BOOL popup = 7, sound = 7;
        int printing = 7, real = 7, simple = 7;
    };
    int status(Out& o, int enableErr = 0) {
        return PrGetStatus(enableErr, &o.popup, &o.sound, &o.printing, &o.real, &o.simple);
    }
    vkr::testing::Machine m;
};

TEST_F(Monitoring, TheCallingOrderReadsDecidesAndKeepsTheReply) {
    auto sim = start("vk1", "usb", "preset = ready\n");
    Out before;
    EXPECT_EQ(status(before), 1) << "before the start";
    // Five fields of 7 add up to 35.
    EXPECT_EQ(before.popup + before.sound + before.printing + before.real + before.simple, 35) << "outputs untouched";
    ASSERT_EQ(startMonitoring(), 0);
    ASSERT_NE(GetMonitorBuffer(), nullptr);
    EXPECT_EQ(PrCheckModelID(), 1);
    // Starts at a value that is no channel, so the check below proves that PrGetChannel wrote it.
    // The call also opens the channel: the mode and the handle in the buffer are looked at only
    // after it.
    uint32_t channel = 1;
    ASSERT_EQ(PrGetChannel(&channel), 0);
    EXPECT_EQ(channel, kChannelLocalCommand);
    EXPECT_EQ(GetMonitorBuffer()->mode, 7);
    EXPECT_GT(GetMonitorBuffer()->handle, 0);

    Out o;
    ASSERT_EQ(status(o), 1);
    EXPECT_EQ(o.simple, 1);
    EXPECT_EQ(o.real, 1);
    EXPECT_EQ(o.printing, 1);
    // The printer is asked again through a channel of the test's own while the state is still
    // "ready", so both replies have to be equal. A change of state before this line would make the
    // comparison meaningless.
    EXPECT_EQ(TargetStatus(u"Sim"), emulatorReply()) << "the reply kept byte for byte";
    EXPECT_EQ(ReadComStatus(u"Sim", nullptr), 1u);
    EXPECT_FALSE(PrChkFatalErr(o.real));

    setState("vk1", "preset = printing\n");
    ASSERT_EQ(status(o), 1);
    EXPECT_EQ(o.printing, 2);

    // A warning of simple status 13 whose notice is on: announced once while idle, again after a change.
    SetTargetDword(u"Sim", nullptr, u"SoundNotifyEnable", 1);
    SetTargetDword(u"Sim", u"\\Notify", u"009", 1);
    struct Step {
        const char* state;
        int simple, printing;
        BOOL popup;
    } steps[] = {
        {"preset = tank-near-full\n", 13, 1, TRUE}, {"preset = tank-near-full\n", 13, 1, FALSE},
        {"preset = ready\n", 1, 1, FALSE},          {"preset = tank-near-full\n", 13, 1, TRUE},
    };
    // The rows depend on their order, as each popup is decided against the reading before it: the
    // first warning is new, the second is the same one, "ready" clears it, and the last counts as
    // new again. A fresh Out for each step keeps an unwritten output at 7, where it cannot pass
    // for TRUE or FALSE.
    for (const Step& s : steps) {
        setState("vk1", s.state);
        Out r;
        ASSERT_EQ(status(r), 1);
        EXPECT_EQ(r.simple, s.simple) << s.state;
        EXPECT_EQ(r.printing, s.printing) << s.state;
        EXPECT_EQ(r.popup, s.popup) << s.state;
        EXPECT_EQ(r.sound, s.popup) << s.state;
    }
    EXPECT_EQ(PrMonitoringEnd(), 0);
    EXPECT_EQ(GetMonitorBuffer(), nullptr);
    const std::string l = log();
    const size_t close = l.rfind("BDCloseChannel"), release = l.rfind("BDRelease");
    EXPECT_EQ(count(l, "BDRelease answer=0"), 1u) << l;
    ASSERT_NE(close, std::string::npos);
    // If BDRelease were not in the log at all, release would be npos and still compare greater;
    // the count of one above rules that out.
    EXPECT_GT(release, close) << "released after the last handle";
}

// Each row runs a full cycle of start, channel, one status read and end. In the table a result of
// 1 goes with a decided simple status (11, 12 or 14), while a result of 0 or -1 goes with 7,
// meaning that the output was not written.
TEST_F(Monitoring, ErrorPathsByCode) {
    auto sim = start("vk1", "usb", "preset = ready\n");
    struct Case {
        const char* what;
        const char* fault;   // the emulator's [faults] line, or none
        const char* answer;  // the stand-in's answer of the size query, or none
        int channel;         // 1 PrGetChannel before; 2 a channel without handle; 0 neither
        // The rows show 14 only with this flag on, but the offline status 12 with it on or off.
        int enableErr;
        bool offline;
        // The value put into ComStatus before the read, compared with comAfter. A failed read
        // turns 1 into 4 while the queue is online and into 5 while it is offline; a missing
        // handle leaves the 1 online and gives 5 offline, and with the wrong model the 3 stays.
        DWORD comBefore;
        int result, real, simple;
        DWORD comAfter;
    } cases[] = {
        {"no reply", "no-reply = yes", nullptr, 1, 1, false, 1, 0, 0, 7, 1},
        {"garbage", "garbage = yes", nullptr, 1, 0, false, 1, 1, 0, 11, 0},
        {"failed read, reported", nullptr, "-1", 1, 1, false, 1, 1, 0, 14, 4},
        {"failed read, offline", nullptr, "-1", 1, 1, true, 1, 1, 0, 12, 5},
        {"-17", nullptr, "-17", 1, 1, false, 1, -1, 0, 7, 1},
        {"size 0", nullptr, "0", 1, 1, false, 1, 0, 0, 7, 1},
        {"no handle", nullptr, nullptr, 2, 1, false, 1, 1, 0, 14, 1},
        {"no handle, offline", nullptr, nullptr, 2, 0, true, 1, 1, 0, 12, 5},
        {"no handle, wrong model", "wrong-model = yes", nullptr, 2, 1, true, 3, 1, 0, 12, 3},
        {"no channel: the default row", nullptr, nullptr, 0, 1, false, 1, 1, 0, 11, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setState("vk1", std::string("preset = ready\n") + (c.fault ? std::string("[faults]\n") + c.fault + "\n" : ""));
        ASSERT_EQ(startMonitoring(), 0);
        if (c.channel == 1) {
            ASSERT_EQ(PrGetChannel(nullptr), 0);
        } else if (c.channel == 2) {
            // Only the channel number is filled in and nothing is opened, so PrGetStatus meets a
            // chosen channel without a handle.
            GetMonitorBuffer()->channel = kChannelLocalCommand;
        }
        // The forced answer, ComStatus and the offline bit are set after the start and the channel
        // choice, so that they act on the status read alone and comBefore is what that read finds.
        vkr::machine::setSetting("bdapi_answer_BDGetStatus", c.answer ? c.answer : "");
        SetTargetDword(u"Sim", nullptr, u"ComStatus", c.comBefore);
        SetOffline(u"Sim", c.offline);
        Out o;
        o.simple = 7;
        EXPECT_EQ(status(o, c.enableErr), c.result);
        EXPECT_EQ(o.real, c.real);
        EXPECT_EQ(o.printing, 0);
        EXPECT_EQ(o.simple, c.simple);
        EXPECT_EQ(ReadComStatus(u"Sim", nullptr), c.comAfter);
        // Both conditions outlive the monitoring buffer, so they are undone by hand; otherwise the
        // next row would start with a failing read or an offline queue.
        vkr::machine::setSetting("bdapi_answer_BDGetStatus", "");
        SetOffline(u"Sim", false);
        PrMonitoringEnd();
    }
}

TEST_F(Monitoring, TimerValues) {
    addNet();
    auto sim = start("vk1", "usb", "preset = ready\n");
    auto net = start("vk2", "network", "preset = network\n");
    ASSERT_EQ(startMonitoring(), 0);
    BOOL network = 7;
    // No channel has been chosen yet and the argument is 0, and the answer is the local period
    // with the network flag off.
    EXPECT_EQ(PrGetTimerValue(0, &network), 10) << "the default setup value";
    EXPECT_FALSE(network);
    // The number before the comma counts, so "45,10" gives 45. Zero and text that does not begin
    // with a number give -1, the same answer as for a missing buffer.
    struct Case {
        const char* value;
        int period;
    } cases[] = {{"45,10", 45}, {"0", -1}, {"x5", -1}, {"7", 7}};
    // The monitoring is not restarted between the rows: each call has to pick up the script as it
    // is now.
    for (const Case& c : cases) {
        setTimer("LocalMonitoringTimer", c.value);
        EXPECT_EQ(PrGetTimerValue(kChannelLocalCommand, &network), c.period) << c.value;
    }
    PrMonitoringEnd();

    // No setup value: the resource module's period (here 20), tripled for a network channel the call
    // chose.
    setTimer("NetworkMonitoringTimer", nullptr);
    // The machine's drive C: is the folder "c" under its root, so the copy made here is what the
    // start below names as C:\res\Res20.dll.
    fs::create_directories(m.root() / "c" / "res");
    fs::copy_file(vkr::testing::outDir() / "FakeGuideRes.so", m.root() / "c" / "res" / "Res20.dll");
    ASSERT_EQ(startMonitoring(u"Net", u"VK-R2200", nullptr, 0, u"C:\\res\\Res20.dll"), 0);
    EXPECT_EQ(PrGetTimerValue(0x10000005, &network), -1) << "not a channel of this printer";
    // 3 x 20 = 60. The factor applies because the buffer has no channel yet and this call settles
    // on the network one from its argument.
    EXPECT_EQ(PrGetTimerValue(kChannelNetwork, &network), 60);
    EXPECT_TRUE(network);
    uint32_t channel = 0;
    ASSERT_EQ(PrGetChannel(&channel), 0);
    EXPECT_EQ(channel, kChannelNetwork);
    // Same argument as above, other result: PrGetChannel has stored the channel in the buffer
    // meanwhile, so the period of 20 comes back without the factor. The order of these calls is
    // what is being tested.
    EXPECT_EQ(PrGetTimerValue(kChannelNetwork, &network), 20) << "the buffer's channel: not chosen here";
    EXPECT_TRUE(network);
    PrMonitoringEnd();
    // The language module the profile names: the real period of 10.
    ASSERT_EQ(startMonitoring(u"Net"), 0);
    // 3 x 10 = 30. The new start brought a buffer without a channel, and PrGetChannel has not been
    // called since, so the factor applies again.
    EXPECT_EQ(PrGetTimerValue(kChannelNetwork, &network), 30);
}

TEST_F(Monitoring, ModelCheckByTheDeviceId) {
    auto sim = start("vk1", "usb", "preset = ready\n");
    EXPECT_EQ(PrCheckModelID(), 0) << "no buffer";
    // 1 means the same model, compared without case ("ABC" and "abc"), and 2 another model. 0
    // means that no decision was possible: there is no buffer, or the device ID lacks MDL or CMD.
    // The third row has the right model and still gives 0, because CMD is not there.
    struct Case {
        const char* state;
        const char16_t* model;
        int result;
    } cases[] = {
        {"[device]\nid = MFG:Orvex;MDL:ABC;CMD:BDC;\n", u"abc", 1},
        {"[device]\nid = MFG:Orvex;CMD:BDC;\n", u"VK-R2200", 0},
        {"[device]\nid = MFG:Orvex;MDL:VK-R2200\n", u"VK-R2200", 0},
        {"[faults]\nwrong-model = yes\n", u"VK-R2200", 2},
        {"", u"vk-r2200", 1},
    };
    for (const Case& c : cases) {
        setState("vk1", std::string("preset = ready\n") + c.state);
        // The printer's ID changes with every row, and an ID remembered from the row before could
        // answer in its place.
        BdApiBase().m_deviceIdCache.clear();
        ASSERT_EQ(startMonitoring(u"Sim", c.model), 0);
        MonitorBuffer* buffer = GetMonitorBuffer();
        ASSERT_EQ(startMonitoring(u"Sim", c.model), 0);
        EXPECT_EQ(GetMonitorBuffer(), buffer) << "a second start keeps the buffer";
        EXPECT_EQ(PrCheckModelID(), c.result) << c.state;
        // The buffer belongs to the model it was started with, so it has to be gone before the
        // next row starts with another one.
        PrMonitoringEnd();
        PrMonitoringEnd();
    }
}

// A start that is given a print-to-file job waits until that job has left the queue, then returns
// 1 and creates no buffer. The start therefore runs on a second thread while this one holds the
// job open and deletes it.
TEST_F(Monitoring, APrintToFileJobIsHandedOverAndAnUnsoundBlockIsNone) {
    auto sim = start("vk1", "usb", "preset = ready\n");
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Sim"), &printer, nullptr));
    // The output file name is what makes this a print-to-file document.
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"to file"), const_cast<LPWSTR>(u"C:\\out.prn"), nullptr};
    const DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<BYTE*>(&doc));
    ASSERT_GT(job, 0u);
    // Record 10 carries the job number as decimal text. Another record stands before it, so the
    // reader has to go by the record number and not by position.
    std::vector<BYTE> block = statustest::JobBlock({{11, u"x"}, {10, vkr::toUtf16(std::to_string(job))}}, {0, 7});
    std::atomic<bool> deleted{false};
    auto started = std::async(std::launch::async, [&] {
        const int result = startMonitoring(u"Sim", u"VK-R2200", block.data(), DWORD(block.size()));
        EXPECT_TRUE(deleted) << "returned while the job was still spooled";
        return result;
    });
    // Gives the start time to return too early, which the check inside the lambda would then
    // catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Set before the job is deleted, because the start may return the moment the job disappears.
    // The other way round, a correct return could still see false.
    deleted = true;
    SetJobW(printer, job, 0, nullptr, JOB_CONTROL_DELETE);
    EndDocPrinter(printer);
    ClosePrinter(printer);
    ASSERT_EQ(started.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(started.get(), 1);
    EXPECT_EQ(GetMonitorBuffer(), nullptr);

    // A 16-byte block whose header claims 4096 bytes, and a size of 0: no job; monitoring goes on.
    std::vector<BYTE> lying(16, 0);
    // The header's length is little-endian: the bytes 00 10 read as 0x1000, which is 4096.
    lying[1] = 0x10;
    EXPECT_EQ(startMonitoring(u"Sim", u"VK-R2200", lying.data(), DWORD(lying.size())), 0);
    PrMonitoringEnd();
    // The pointer still leads to a block with a job record, so only the size can say that there is
    // none.
    EXPECT_EQ(startMonitoring(u"Sim", u"VK-R2200", block.data(), 0), 0);
}

// No emulator is started: these calls have to work on the registry and the missing buffer alone.
// An empty printer name is refused with 1 by both registry calls.
TEST_F(Monitoring, DefaultsAndTheContext) {
    EXPECT_EQ(PrReleaseRegistry(u"Sim", u"VK-R2200", u"SIM:vk1", u"VK-R2200"), 0);
    EXPECT_EQ(PrReleaseRegistry(u"", u"VK-R2200", u"SIM:vk1", u"VK-R2200"), 1);
    EXPECT_EQ(PrSetRegDefaultValue(u"Sim", u"VK-R2200", u"SIM:vk1", u"VK-R2200", u""), 0);
    WCHAR key[kTargetPathSize] = {};
    ASSERT_EQ(FindMonitoringTargetKey(u"Sim", 0, key, kTargetPathSize), 0);
    HKEY notify = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (std::u16string(key) + u"\\Notify").c_str(), 0, KEY_READ, &notify), 0);
    RegCloseKey(notify);
    EXPECT_EQ(PrSetRegDefaultValue(u"", u"VK-R2200", u"SIM:vk1", u"VK-R2200", nullptr), 1);
    EXPECT_EQ(PrGetTimerValue(0, nullptr), -1) << "no buffer";
    // Starts at 5 to show that a failing PrGetChannel still writes its output and leaves 0 there,
    // not the caller's old value.
    uint32_t channel = 5;
    EXPECT_EQ(PrGetChannel(&channel), 1);
    EXPECT_EQ(channel, 0u);
}

// The trouble choice where the printer answers on its local command channel (direct access) or only
// over the network, and the help resource of the current language module.
TEST_F(Monitoring, TroubleChoiceByAccessAndModule) {
    addNet();
    auto sim = start("vk1", "usb", "preset = ready\n");
    auto net = start("vk2", "network", "preset = network\n");
    const fs::path folder = m.root() / "c" / "trouble";
    fs::create_directories(folder);
    std::ofstream(folder / "profile.ini") << "[Language]\r\nEnglish=09,01\r\n[English]\r\nResDll=WatchresE.dll\r\n"
                                             "TSS000=1\r\nTSS001=1\r\nTSS002=1\r\n";
    // Only TSS001 is switched off here, which is enough to take the guide of topic 1 away from the
    // row that uses this profile.
    std::ofstream(folder / "off.ini") << "[Language]\r\nEnglish=09,01\r\n[English]\r\nResDll=WatchresE.dll\r\nTSS001=0\r\n";
    fs::copy_file(vkr::testing::outDir() / "WatchresE.so", folder / "WatchresE.dll");
    for (const char* module : {"FakeCarekit", "FakeCarekitWindows"})
        fs::copy_file(vkr::testing::outDir() / (std::string(module) + ".so"), folder / (std::string(module) + ".dll"));
    // Loaded as a data file, so its resources can be read without running its code.
    HMODULE guide = LoadLibraryExW(vkr::toUtf16((vkr::testing::outDir() / "FakeGuideRes.so").string()).c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(guide, nullptr);
    struct Case {
        const char16_t* printer;
        const char16_t* module; // none: no utility module
        // A bit mask handed to the fake module through the environment. 0x1F sets bits 0 to 4;
        // 0x1E is the same without bit 0, so kind 0 is missing and the choice falls from the
        // utility (3) to the window (4).
        const char* support;
        int setupUtility;
        const char16_t* profile;
        // The expected choice: 0 nothing, 2 the guide, 3 the utility, 4 the window, 5 the setup
        // utility. With the same module and mask, status 19 gives 5 or 3 by the setupUtility
        // switch alone, and 4 over the network even with the switch on.
        int forced, type;
    } cases[] = {
        {u"Sim", u"FakeCarekit", "0x1F", 0, u"profile.ini", 2, 3},   // ink out, direct: the utility
        {u"Sim", u"FakeCarekit", "0x1E", 0, u"profile.ini", 2, 4},   // kind 0 not supported: the window
        {u"Sim", u"FakeCarekitWindows", "0", 0, u"profile.ini", 2, 4},
        {u"Sim", u"FakeCarekit", "0x1F", 1, u"profile.ini", 19, 5},  // the setup utility when switched on
        {u"Sim", u"FakeCarekit", "0x1F", 0, u"profile.ini", 19, 3},
        {u"Net", u"FakeCarekit", "0x1F", 1, u"profile.ini", 19, 4},  // no direct access over the network
        {u"Net", nullptr, "0", 0, u"profile.ini", 2, 2},             // no module: the guide of topic 1
        {u"Net", nullptr, "0", 0, u"off.ini", 2, 0},                 // topic 1 switched off
        {u"Net", nullptr, "0", 0, u"profile.ini", 6, 0},             // no guide for topic 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.forced) + " " + vkr::toUtf8(c.printer) + " " +
                     (c.module ? vkr::toUtf8(c.module) : std::string("none")) + " " + c.support);
        setenv("FAKE_CAREKIT_SUPPORT", c.support, 1);
        // The decision reads the printer, the driver and the utility path from shared state rather
        // than from parameters, so every row has to set all of them again.
        BaseInfo().m_printerName = c.printer;
        BaseInfo().m_driverName = u"VK-R2200";
        BaseInfo().m_utilityPath = c.module ? (u"C:\\trouble\\" + std::u16string(c.module) + u".dll").c_str() : u"";
        GetModelProfile().setupUtility = c.setupUtility;
        SetCurrentResourceModule(guide);
        CStatusInfo decoder;
        decoder.Initialize((u"C:\\trouble\\" + std::u16string(c.profile)).c_str());
        // No reply is passed, only the forced number, so the status does not depend on what the
        // emulators report. The caller owns the returned object.
        std::unique_ptr<CPrinterStatus> s(decoder.CreateStatusObject(4, nullptr, 0, c.forced, 0, 0));
        ASSERT_TRUE(s);
        CTroubleDialogInfo info;
        EXPECT_EQ(s->GetTroubleDialogInfo(&info), c.type);
        EXPECT_EQ(info.resource != nullptr, c.type == 2);
        EXPECT_EQ(info.parameter, 0) << "the ink parameter of these rows";
    }
    // The module is taken out of use before it is freed, so that the current resource module never
    // refers to an unloaded one.
    SetCurrentResourceModule(nullptr);
    FreeLibrary(guide);
    unsetenv("FAKE_CAREKIT_SUPPORT");
}

// The notice side's model check: without case, and every failure is -1 or the library's answer.
TEST_F(Monitoring, TheNoticeModelCheck) {
    auto sim = start("vk1", "usb", "preset = ready\n");
    struct Case {
        const char* state;
        const char16_t* printer;
        const char16_t* model;
        int result;
    } cases[] = {
        {"", u"Sim", u"vk-r2200", 1},
        {"", u"Sim", u"VK-R2210", -1},
        {"[faults]\nwrong-model = yes\n", u"Sim", u"VK-R2200", -1},
        {"[device]\nid = MFG:Orvex;CMD:BDC;\n", u"Sim", u"VK-R2200", -1},
        {"", u"", u"VK-R2200", -1},
        {"", nullptr, u"VK-R2200", -1},
    };
    CBdApi binding;
    for (const Case& c : cases) {
        setState("vk1", std::string("preset = ready\n") + c.state);
        BdApiBase().m_deviceIdCache.clear();
        EXPECT_EQ(CheckModelID(c.printer, c.model), c.result) << c.state;
    }
    // Only the sign is checked, since the number is the library's. The loop's last row left the
    // printer in plain "ready" state, so the unknown queue name is the only cause.
    EXPECT_LT(CheckModelID(u"Nobody", u"VK-R2200"), 0) << "the library's own error";
}

// What a person sees: the probe program in the machine loads Watchcore by the profile and follows the
// same order.
TEST_F(Monitoring, TheProbeProgramPrintsEachPeriod) {
    auto sim = start("vk1", "usb", "preset = ready\n");
    Result r = run(m, "vkctl", {"run", "watchprobe", "Sim", "2"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("library=C:\\"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PrMonitoringStart=0\n"), std::string::npos) << r.out;
    // The space after the digit keeps "period=1 " from matching a longer number. The whole line is
    // compared as one string, which also fixes the order of its fields.
    for (const char* period : {"period=1 ", "period=2 "})
        EXPECT_NE(r.out.find(std::string(period) + "model=1 channel=0x10000005 status=1 real=1 simple=1 printing=1 "
                                                    "popup=0 sound=0 fatal=0 comstatus=1 timer=10 network=0\n"),
                  std::string::npos)
            << r.out;
    EXPECT_NE(r.out.find("PrMonitoringEnd=0\n"), std::string::npos) << r.out;
    // One release for two periods: the library is kept between the reads. The log is read before
    // the run with the unknown printer, which could add lines of its own.
    EXPECT_EQ(count(log(), "BDRelease"), 1u);
    EXPECT_EQ(run(m, "vkctl", {"run", "watchprobe", "Nobody"}).status, 1);
}

// The status window's and the dialogs' channels. Virtual time runs fifty times faster than real time.
struct PostedExport {
    UINT message;
    WPARAM w;
    DWORD at; // when it was posted: the test takes it later, by as much as a loaded machine delays it
};
// Global because a window procedure receives no pointer to the fixture. Messages are dispatched on
// the thread that owns the window, which is the test's own, so no lock is needed although worker
// threads post them.
std::vector<PostedExport> g_postedExports;

LRESULT CALLBACK RecordProc(HWND h, UINT message, WPARAM w, LPARAM l) {
    // Relies on the result messages having consecutive numbers from the device ID to the status.
    if (message >= WM_RESULT_BDDEVICEID && message <= WM_RESULT_BDSTATUS)
        g_postedExports.push_back({message, w, GetMessageTime()});
    return DefWindowProcW(h, message, w, l);
}

class StatusThreads : public Monitoring {
protected:
    // The base set-up runs in real time, since it starts vkctl. Virtual time is switched on before
    // the ticker first advances it; each round adds 50 ms and sleeps at least one real
    // millisecond.
    void SetUp() override {
        Monitoring::SetUp();
        WNDCLASSW c{};
        c.lpfnWndProc = RecordProc;
        c.lpszClassName = u"StatChannelTestWindow";
        RegisterClassW(&c);
        window = CreateWindowExW(0, c.lpszClassName, u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        g_postedExports.clear();
        vkr::clock::setVirtual(true);
        ticker = std::thread([this] {
            while (ticking) {
                vkr::clock::advance(50);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    // The ticker is joined before virtual time is switched off, so it cannot advance the clock
    // afterwards. The joinable check covers a SetUp that stopped before the thread was created.
    void TearDown() override {
        ticking = false;
        if (ticker.joinable())
            ticker.join();
        vkr::clock::setVirtual(false);
        DestroyWindow(window);
        Monitoring::TearDown();
    }
    // Takes the window's messages until `n` of `message` arrived (bounded in real time); `each` runs
    // between the looks.
    bool waitFor(UINT message, size_t n, const std::function<void()>& each = {}) {
        // 20000 looks of at least 1 ms are 20 real seconds or more. Each look empties the queue
        // first and counts afterwards, so more than n messages may have arrived on return.
        for (int i = 0; i < 20000; ++i) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
            if (of(message).size() >= n)
                return true;
            if (each)
                each();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    std::vector<PostedExport> of(UINT message) const {
        std::vector<PostedExport> v;
        for (const PostedExport& p : g_postedExports)
            if (p.message == message)
                v.push_back(p);
        return v;
    }
    // Every gap between the messages lies in [low, high) of virtual milliseconds.
    void expectGaps(UINT message, uint64_t low, uint64_t high) {
        const std::vector<PostedExport> v = of(message);
        for (size_t i = 1; i < v.size(); ++i) {
            // The message time is a 32-bit tick count; the cast brings the difference back to 32
            // bits, so a wrap between two messages still gives the right gap.
            const uint64_t gap = DWORD(v[i].at - v[i - 1].at);
            // Allows 300 ms below the bound: with low at 5000 a gap of 4700 still passes. With
            // fewer than two messages nothing is compared, so callers wait for enough of them
            // first.
            EXPECT_GE(gap + 300, low) << i;
            EXPECT_LT(gap, high) << i;
        }
    }
    std::unique_ptr<CDetailBdStatus> detail(const char16_t* printer, const char16_t* port) {
        auto d = std::make_unique<CDetailBdStatus>(1, printer);
        EXPECT_EQ(d->Initialize(printer, port, u"VK-R2200", printer), 1);
        return d;
    }
    // The worker uses the channel, so it has to end before the channel is closed.
    void stop(CDetailBdStatus& d) {
        d.EndStatusThread(1);
        d.CloseChannel();
    }
    HWND window = nullptr;
    std::atomic<bool> ticking{true};
    std::thread ticker;
};

TEST_F(StatusThreads, WhileTheBackgroundMonitorRunsTheRegistryIsConfirmedEverySecond) {
    auto sim = start("vk1", "usb", "preset = ready\n");
    // Put into the registry beforehand, so the worker has a reply to report without asking the
    // printer. The checks on the log at the end depend on that.
    const BYTE reply[] = {'@', 'B', 'D', 'C', ' ', 'S', 'T', '2', '\r', '\n', 3, 0, 1, 1, 4};
    int network = 0;
    WCHAR key[kTargetPathSize] = {};
    ASSERT_EQ(GetMonitoringTarget(u"Sim", u"SIM:vk1", u"VK-R2200", &network, key, kTargetPathSize, nullptr), 0);
    ASSERT_EQ(WriteStatusToRegistry(u"Sim", nullptr, reply, sizeof reply, kChannelLocalCommand), 0);
    // Stands for the running background monitor: the name is O_WLNS_ and the printer's name, and
    // the 8 bytes hold a window handle. The next test creates no mapping, and there the worker
    // reads the printer itself.
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, u"O_WLNS_Sim");
    ASSERT_NE(mapping, nullptr);
    auto* view = static_cast<uint64_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 8));
    ASSERT_NE(view, nullptr);
    *view = reinterpret_cast<uint64_t>(window);
    auto d = detail(u"Sim", u"SIM:vk1");
    // The monitor writes ComStatus 1 with every read; the window's worker answers with 2.
    auto monitor = [] {
        if (ReadComStatus(u"Sim", nullptr) != 1)
            WriteComStatus(u"Sim", nullptr, 1);
    };
    monitor();
    ASSERT_EQ(d->StartStatusThread(window, nullptr, nullptr), 1);
    EXPECT_EQ(d->StartStatusThread(window, nullptr, nullptr), 0) << "already running";
    // The monitor's part is played between the looks, setting ComStatus back to 1 each time the
    // worker has changed it.
    EXPECT_TRUE(waitFor(WM_RESULT_BDSTATUS, 5, monitor));
    for (const PostedExport& p : of(WM_RESULT_BDSTATUS))
        EXPECT_EQ(int(p.w), 1);
    expectGaps(WM_RESULT_BDSTATUS, 1000, 3000);
    EXPECT_EQ(d->m_printing, 1);
    // The worker is stopped before the mapping goes, so it never sees the monitor vanish halfway.
    stop(*d);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    const std::string l = log();
    EXPECT_EQ(count(l, "BDGetStatus"), 0u) << l;
    EXPECT_EQ(count(l, "BDGetDeviceID"), 0u) << "no model check";
}

TEST_F(StatusThreads, WithoutTheMonitorThePrinterIsReadEveryFiveOrThirtySeconds) {
    addNet();
    auto sim = start("vk1", "usb", "preset = ready\n");
    auto net = start("vk2", "network", "preset = network\n");
    for (const auto& [printer, port, low] : {std::tuple{u"Sim", u"SIM:vk1", 5000}, {u"Net", u"SIM:vk2", 30000}}) {
        // Without this, the gap from the last message of "Sim" to the first of "Net" would be
        // measured as well.
        g_postedExports.clear();
        auto d = detail(printer, port);
        ASSERT_EQ(d->StartStatusThread(window, nullptr, nullptr), 1);
        EXPECT_TRUE(waitFor(WM_RESULT_BDSTATUS, 3));
        for (const PostedExport& p : of(WM_RESULT_BDSTATUS))
            EXPECT_EQ(int(p.w), 1);
        expectGaps(WM_RESULT_BDSTATUS, uint64_t(low), uint64_t(low) + 4000);
        stop(*d);
        EXPECT_FALSE(TargetStatus(printer).empty()) << "the target holds the reply";
    }
    // At least three reads for each of the two printers.
    EXPECT_GE(count(log(), "BDGetStatus"), 6u);
}

TEST_F(StatusThreads, AnotherModelOrARefusedReadIsReported) {
    auto sim = start("vk1", "usb", "preset = ready\n[faults]\nwrong-model = yes\n");
    {
        auto d = detail(u"Sim", u"SIM:vk1");
        ASSERT_EQ(d->StartStatusThread(window, nullptr, nullptr), 1);
        EXPECT_TRUE(waitFor(WM_RESULT_BDDEVICEID, 3));
        for (const PostedExport& p : of(WM_RESULT_BDDEVICEID))
            EXPECT_EQ(int(p.w), -2);
        expectGaps(WM_RESULT_BDDEVICEID, 5000, 9000);
        stop(*d);
        // The model check comes before the read, so with the wrong model the printer's status is
        // never asked for.
        EXPECT_EQ(count(log(), "BDGetStatus"), 0u);
    }
    setState("vk1", "preset = ready\n");
    // The printer now answers with its proper model, but the ID of the first part may still be
    // remembered.
    BdApiBase().m_deviceIdCache.clear();
    vkr::machine::setSetting("bdapi_answer_BDGetStatus", "-17");
    g_postedExports.clear();
    {
        auto d = detail(u"Sim", u"SIM:vk1");
        ASSERT_EQ(d->StartStatusThread(window, nullptr, nullptr), 1);
        EXPECT_TRUE(waitFor(WM_RESULT_BDSTATUS, 1));
        // The repeating worker reports -2 for the library's -17; the one-shot channel below passes
        // the -17 on unchanged.
        EXPECT_EQ(int(of(WM_RESULT_BDSTATUS)[0].w), -2);
        // Stopping takes effect within one sleep.
        const uint64_t before = vkr::clock::nowMs();
        d->EndStatusThread(1);
        EXPECT_LT(vkr::clock::nowMs() - before, 2000u);
        EXPECT_FALSE(d->IsRunning());
        d->CloseChannel();
    }
    struct Got {
        std::atomic<int> message{0}, w{0};
    } got;
    CBdStatChannel once(1, u"Sim");
    auto callback = [](void* user, UINT message, WPARAM w, LPARAM) {
        // The value is stored before the message number, because the test waits on the message and
        // then reads w. In the other order it could see the new message with the old value.
        static_cast<Got*>(user)->w = int(w);
        static_cast<Got*>(user)->message = int(message);
    };
    ASSERT_EQ(once.StartStatusThread(nullptr, callback, &got), 1);
    for (int i = 0; i < 20000 && !got.message; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(got.message, int(WM_RESULT_BDSTATUS));
    EXPECT_EQ(got.w, -17);
    once.EndStatusThread(1);
    // Read once more, now with a reply; the reply is kept for the owner.
    vkr::machine::setSetting("bdapi_answer_BDGetStatus", "");
    // Cleared before the second start; otherwise the wait below would end at once on the first
    // run's message.
    got.message = 0;
    ASSERT_EQ(once.StartStatusThread(nullptr, callback, &got), 1) << "the one-shot worker ended by itself";
    for (int i = 0; i < 20000 && !got.message; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(got.w, 1);
    EXPECT_EQ(std::vector<BYTE>(once.Reply(), once.Reply() + once.ReplySize()), emulatorReply());
    once.EndStatusThread(1);
    once.CloseChannel();
}

// A backslash separates namespaces in the names of Windows kernel objects, so a shared printer's
// name cannot be used unchanged: \\HOST2\P1 becomes //HOST2/P1 behind the prefix.
TEST(StatusChannelNames, TheMappingNameHasNoBackslash) {
    CDetailBdStatus d(1, u"\\\\HOST2\\P1");
    EXPECT_EQ(d.Initialize(u"\\\\HOST2\\P1", u"", u"VK-R2200", u"\\\\HOST2\\P1"), 1);
    EXPECT_EQ(std::u16string(d.m_mapName.GetString()), u"O_WLNS_//HOST2/P1");
    CBdStatChannel once(1, u"Sim");
    // Three channels in the order they are listed, then 0 for an index past the end. The detail
    // class shares the method but has a further channel at index 4, where this one already gives
    // 0.
    const uint32_t want[] = {4, 0x10000005, 0x10010003, 0, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(once.EnumChannel(i), want[i]) << i;
    EXPECT_EQ(d.EnumChannel(4), 0x02000001u);
}

} // namespace
