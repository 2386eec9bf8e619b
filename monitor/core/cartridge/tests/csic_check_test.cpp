// The cartridge status checks against the printer emulator: the printer's own logo verdict, and the
// chips' origin texts asked slot by slot, with and without a window.
#include "csic_status_check.h"
#include "process.h"
#include "resource_modules.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace simtest;
using statustest::count;

namespace {

HMODULE LoadOut(const char* file) {
    std::u16string path;
    for (char c : (vkr::testing::outDir() / file).string())
        path += char16_t(c);
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

std::vector<int> Flags(const int32_t f[4]) { return {f[0], f[1], f[2], f[3]}; }

class CsicCheck : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = run(m, "vkctl", {"setup", "--printer", "Sim", "--port", "SIM:vk1"});
        ASSERT_EQ(r.status, 0) << r.err;
        BdApiBase().m_deviceIdCache.clear();
        BdApiBase().m_channelCache.clear();
        res = LoadOut("WatchresE.so");
        ASSERT_NE(res, nullptr);
        SetCurrentResourceModule(res);
        SetCurrentStringModule(res);
    }
    void TearDown() override {
        sim.reset();
        SetCurrentResourceModule(nullptr);
        SetCurrentStringModule(nullptr);
        FreeLibrary(res);
    }
    void start(const std::string& state, const std::string& connection = "usb") {
        const fs::path file = m.root() / "vk1.ini";
        std::ofstream(file) << state;
        sim = std::make_unique<Emulator>(std::vector<std::string>{
            "--model", "VK-R2200", "--machine", m.root().string(), "--name", "vk1", "--out",
            (m.root() / "out-vk1").string(), "--state", file.string(), "--snmp", "0", "--connection", connection});
        ASSERT_NE(sim->line(), "");
        ASSERT_NE(sim->line(), "");
    }
    std::string commands() { return slurp(m.root() / "out-vk1" / "commands.log"); }
    vkr::testing::Machine m;
    std::unique_ptr<Emulator> sim;
    HMODULE res = nullptr;
};

TEST(CsicLogoFlags, TheTwoLowBytesWithinTheMask) {
    struct Case {
        int32_t logo, mask;
        std::vector<int> flags;
    } cases[] = {{0x0102, 15, {1, 1, 0, 0}}, {0x0102, 2, {0, 1, 0, 0}}, {0x0800, 15, {0, 0, 0, 1}},
                 {0x10F0, 15, {0, 0, 0, 0}}, {-1, 0, {0, 0, 0, 0}}, {0x0F, 0x1F, {1, 1, 1, 1}}};
    for (const Case& c : cases) {
        int32_t flags[4] = {7, 7, 7, 7};
        CsicWrDlg::CheckLOGOflagErr(c.logo, c.mask, flags);
        EXPECT_EQ(Flags(flags), c.flags) << std::hex << c.logo << " " << c.mask;
    }
}

TEST_F(CsicCheck, ThePrintersVerdictWithAndWithoutAWindow) {
    struct Case {
        const char* state;
        int mode;
        int32_t rcMask;
        int logoPresent;
        std::vector<int> flags;
    } cases[] = {
        {"preset = ready\n[status]\nlogo-check = none\n", 0, -1, 0, {0, 0, 0, 0}},
        {"preset = non-genuine\n", 0, -1, 1, {1, 1, 0, 0}},
        {"preset = non-genuine\n[status]\ncartridge-flags = 0x00\n", 1, 15, 1, {1, 1, 0, 0}},
        {"preset = non-genuine\n[status]\ncartridge-flags = 0x10\n", 1, 0, 1, {0, 0, 0, 0}},
        {"preset = non-genuine\n[status]\ncartridge-flags = 0x02\n", 1, 2, 1, {0, 1, 0, 0}},
    };
    start("preset = ready\n");
    for (const Case& c : cases) {
        std::ofstream(m.root() / "vk1.ini") << c.state;
        for (int window : {1, 0}) {
            CsicStatusCheck check;
            check.m_createWindow = window;
            EXPECT_EQ(check.CheckPrnStatus(u"Sim", c.mode), 0) << c.state << window;
            EXPECT_EQ(check.m_logoPresent, c.logoPresent) << c.state << window;
            EXPECT_EQ(check.m_rcMask, c.rcMask) << c.state << window;
            EXPECT_EQ(Flags(check.m_slotFlags), c.flags) << c.state << window;
        }
    }
}

TEST_F(CsicCheck, UnusableRepliesAndNames) {
    start("preset = ready\n[faults]\ntruncate = 10\n");
    CsicStatusCheck shortReply;
    EXPECT_EQ(shortReply.CheckPrnStatus(u"Sim", 0), kCsicNoStatus);
    CsicStatusCheck windowless;
    windowless.m_createWindow = 0;
    EXPECT_EQ(windowless.CheckPrnStatus(u"Sim", 0), kCsicNoStatus);
    CsicStatusCheck unnamed;
    EXPECT_EQ(unnamed.CheckPrnStatus(u"", 0), kCsicNoPrinter);
    CsicStatusCheck unknown;
    EXPECT_EQ(unknown.CheckPrnStatus(u"No Such Queue", 0), kCsicNoChannel);
}

// The windowless form runs the callback on the worker: a check whose callback records its thread.
class ThreadRecordingCheck : public CsicStatusCheck {
public:
    int OnThreadResult(UINT message, WPARAM wParam, LPARAM lParam) override {
        thread = GetCurrentThreadId();
        return CsicStatusCheck::OnThreadResult(message, wParam, lParam);
    }
    DWORD thread = 0;
};

TEST_F(CsicCheck, TheWindowlessCallbackRunsOnTheWorker) {
    start("preset = non-genuine\n");
    ThreadRecordingCheck check;
    check.m_createWindow = 0;
    EXPECT_EQ(check.CheckPrnStatus(u"Sim", 0), 0);
    EXPECT_NE(check.thread, 0u);
    EXPECT_NE(check.thread, GetCurrentThreadId());
    EXPECT_EQ(Flags(check.m_slotFlags), (std::vector<int>{1, 1, 0, 0}));
}

const std::string kSlotRequest = "69 69 02 00 01 0";

TEST_F(CsicCheck, ChipCheckAsksThePendingSlotsOneAtATime) {
    start("preset = csic-other-origin\n[status]\nlogo-check = none\ncartridge-flags = 0x05\n");
    for (int window : {1, 0}) {
        CsicIIStatusCheck check(u"");
        check.m_createWindow = window;
        EXPECT_EQ(check.CheckComInkStatus(u"Sim", 0, 0), 0) << window;
        EXPECT_EQ(check.m_state, 2);
        EXPECT_EQ(Flags(check.m_slotFlags), (std::vector<int>{0, 0, 0, 0})) << "slots 0 and 2 are genuine";
        EXPECT_EQ(check.m_checkedCount, 2);
    }
    const std::string log = commands();
    EXPECT_EQ(count(log, kSlotRequest + "1"), 2u) << log;
    EXPECT_EQ(count(log, kSlotRequest + "3"), 2u) << log;
    EXPECT_EQ(count(log, kSlotRequest + "2"), 0u) << log;
    EXPECT_LT(log.find(kSlotRequest + "1"), log.find(kSlotRequest + "3")) << log;
}

TEST_F(CsicCheck, ChipCheckVerdicts) {
    struct Case {
        const char* state;
        int missingRc;
        int32_t result;
        std::vector<int> flags;
    } cases[] = {
        {"preset = csic-other-origin\n[status]\nlogo-check = none\ncartridge-flags = none\n", 0, kCsicNoSlot, {0, 0, 0, 0}},
        {"preset = csic-other-origin\n[status]\nlogo-check = none\ncartridge-flags = none\n", 1, 0, {0, 1, 0, 1}},
        {"preset = csic-genuine\n[status]\nlogo-check = none\ncartridge-flags = none\n", 1, 0, {0, 0, 0, 0}},
        {"preset = csic-format-0\n[status]\nlogo-check = none\ncartridge-flags = 0x00\n", 0, 0, {0, 0, 0, 0}},
        {"preset = csic-other-origin\n[status]\nlogo-check = none\ncartridge-flags = 0x00\n[slot2]\nraw = 41 42\n",
         0, 0, {0, 0, 0, 1}},
    };
    start("preset = ready\n");
    for (const Case& c : cases) {
        std::ofstream(m.root() / "vk1.ini") << c.state;
        CsicIIStatusCheck check(u"");
        check.m_createWindow = 0;
        EXPECT_EQ(check.CheckComInkStatus(u"Sim", 0, c.missingRc), c.result) << c.state;
        EXPECT_EQ(Flags(check.m_slotFlags), c.flags) << c.state;
    }
    // The unparsable slot 2 of the last case was asked once on the local channel.
    const std::string log = commands();
    EXPECT_EQ(count(log, kSlotRequest + "2"), 4u) << "once for each of the last four cases: " << log;
}

TEST_F(CsicCheck, OnADirectPrintServerAnUnparsableSlotIsAskedThreeTimes) {
    ASSERT_EQ(run(m, "vkctl", {"add-printer", "Net", "--driver", "VK-R2200", "--port", "SIM:vk1"}).status, 0);
    start("preset = ready\n[status]\nlogo-check = none\ncartridge-flags = 0x02\n[device]\nprint-server = d4\n"
          "[slot2]\nraw = 41 42\n",
          "network");
    CsicIIStatusCheck check(u"");
    check.m_createWindow = 0;
    EXPECT_EQ(check.CheckComInkStatus(u"Net", 0, 0), kCsicNotAnalysed);
    EXPECT_EQ(check.m_channel->m_selectedChannel, kChannelNetwork);
    EXPECT_EQ(check.m_sendCount, 3);
    EXPECT_EQ(check.m_analysis[1], -1);
}

} // namespace
