// The serial and parallel transports against the printer emulator's pseudo-terminal and parallel node.
#include "process.h"
#include "tvkcom.h"
#include "tvklpt.h"
#include "vkccc.h"

#include <gtest/gtest.h>
#include <vkr/testing/machine.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

using namespace simtest;

namespace {

// The serial and parallel transports talk to a running printer emulator, and the results are
// checked from both ends of the line. The fixture builds a machine directory, starts the emulator
// on COM3 and LPT1 and waits for its listening line before a test opens a port. The dialogue tests
// then send kEnterRcc, follow it with ten-byte frames from rccFrame and collect the answer with
// replyOf. One test goes through the rcc-probe program instead and checks its output and exit
// status.
const std::string kEnterRcc = "\x1B\x01@OJL ENTER LANGUAGE = RCC\r\n";

// The command byte is followed by its complement and by itself rotated right one bit: 0x70 gives
// 0x8F and 0x38, 0x71 gives 0x8E and 0xB8. The brace list keeps the zero bytes, which a string
// literal read as C text would lose.
std::string rccFrame(uint8_t c) {
    return {'\x1b', '|', '\0', '\x05', '\0', '\0', '\0', static_cast<char>(c), static_cast<char>(~c),
            static_cast<char>((c >> 1) | (c << 7))};
}

// Reads a reply up to its form feed, byte by byte, each read bounded by the port's time-outs.
std::string replyOf(TVKCCC& t) {
    std::string out;
    // Bytes and empty reads share the 400 passes, so a silent printer ends the loop and the caller
    // compares whatever text has come so far.
    for (int i = 0; i < 400 && out.size() < 256; ++i) {
        char b = 0;
        // Reset on each pass, since the count alone, not Read's result, decides whether a byte
        // came.
        int32_t got = 0;
        t.Read(&b, 1, &got);
        if (got == 1) {
            out += b;
            if (b == '\x0C')
                break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return out;
}

bool send(TVKCCC& t, const std::string& s) {
    int32_t written = 0;
    // A short write counts as a failure even when Write returns 1.
    return t.Write(0, s.data(), static_cast<int32_t>(s.size()), &written) == 1 &&
           written == static_cast<int32_t>(s.size());
}

class OnEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        // Written before the emulator starts, because its path goes on the command line below.
        std::ofstream(m.root() / "state.ini") << "[status]\nstatus = 4\n";
        sim = std::make_unique<Emulator>(
            std::vector<std::string>{"--model", VKR_SOURCE_DIR "/tools/printer-sim/models/test/rcc-level1.ini", "--machine", m.root().string(), "--name", "vk1",
                                     "--out", (m.root() / "sim-out").string(), "--state",
                                     (m.root() / "state.ini").string(), "--com", "COM3", "--lpt", "LPT1"},
            m.root() / "sim.err");
        ASSERT_EQ(sim->line(), "listening on " + (m.root() / "run" / "sim-vk1.sock").string())
            << slurp(m.root() / "sim.err");
    }
    std::string stty() {
        Result r = runPath(m, "/bin/stty", {"-F", (m.root() / "dev" / "COM3").string(), "speed"});
        // stty ends its answer with a newline, which would spoil the comparison with a bare speed.
        while (!r.out.empty() && r.out.back() == '\n')
            r.out.pop_back();
        return r.out;
    }
    PortDescriptor com(int32_t syncMode, int32_t baudIndex = 3) {
        PortDescriptor d{};
        d.kind = kPortCom;
        d.syncMode = syncMode;
        // The index counts from zero, so 2 is the emulator's COM3.
        d.comIndex = 2;
        d.baudIndex = baudIndex;
        d.dataBits = 8;
        d.readTotalConstant = 200;
        d.writeTotalConstant = 2000;
        return d;
    }
    vkr::testing::Machine m;
    // Declared after the machine and so destroyed before it, while the directory the emulator
    // works in still exists.
    std::unique_ptr<Emulator> sim;
};

TEST_F(OnEmulator, BaudIndexesReachTheLine) {
    vkccc::TVKCOM port(0);
    PortDescriptor d = com(1, 4);
    ASSERT_EQ(port.SetParameters(&d), 1);
    ASSERT_EQ(port.Open(), 1);
    EXPECT_EQ(stty(), "19200");
    for (auto [index, speed] : {std::pair{8, "19200"}, {-2, "300"}, {3, "9600"}}) {
        d.baudIndex = index;
        // The port stays open here, so SetParameters itself must bring the new speed to the line.
        // Indexes 4 and 8 both end at 19200, and -2 gives 300.
        ASSERT_EQ(port.SetParameters(&d), 1);
        EXPECT_EQ(stty(), speed) << index;
    }
    d.flowControl = 7;
    ASSERT_EQ(port.SetParameters(&d), 1);
    // Flow control 7 must set both directions in the DCB: output that waits for DSR, and DTR used
    // as a handshake for input.
    EXPECT_EQ(port.dcb().fOutxDsrFlow, 1u);
    EXPECT_EQ(port.dcb().fDtrControl, static_cast<DWORD>(DTR_CONTROL_HANDSHAKE));
}

// The parameter is the descriptor's syncMode, so each dialogue runs once per mode with the same
// expectations.
class EmulatorModes : public OnEmulator, public ::testing::WithParamInterface<int32_t> {};

TEST_P(EmulatorModes, AnRccFrameAndItsReplyCrossTheSerialLine) {
    vkccc::TVKCOM port(0);
    PortDescriptor d = com(GetParam());
    ASSERT_EQ(port.SetParameters(&d), 1);
    ASSERT_EQ(port.Open(), 1);
    ASSERT_TRUE(send(port, kEnterRcc));
    ASSERT_TRUE(send(port, rccFrame(0x70)));
    EXPECT_EQ(replyOf(port), "RCC:1;\x0C") << slurp(m.root() / "sim.err");
    // No second kEnterRcc is sent: the language entered once must hold for later frames.
    ASSERT_TRUE(send(port, rccFrame(0x71)));
    EXPECT_EQ(replyOf(port), "SN:T00000100A;\x0C");
    EXPECT_EQ(port.Close(), 1);
}

TEST_P(EmulatorModes, TheParallelPortCarriesTheDialogueAndTheDeviceId) {
    vkccc::TVKLPT port(0);
    PortDescriptor d{};
    d.kind = kPortLpt;
    d.syncMode = GetParam();
    d.readTotalConstant = 100;
    d.writeTotalConstant = 2000;
    ASSERT_EQ(port.SetParameters(&d), 1);
    ASSERT_EQ(port.Open(), 1);
    char id[512] = {};
    // Success is 0 here, unlike the 1 of Open and SetParameters.
    EXPECT_EQ(port.GetDeviceID(sizeof id, id), 0);
    EXPECT_NE(std::string(id).find("MDL:VK-T100;"), std::string::npos) << id;
    ASSERT_TRUE(send(port, kEnterRcc));
    ASSERT_TRUE(send(port, rccFrame(0x70)));
    EXPECT_EQ(replyOf(port), "RCC:1;\x0C");
    EXPECT_EQ(port.Close(), 1);
}

// 1 is the synchronous mode and 0 the threaded one.
INSTANTIATE_TEST_SUITE_P(SyncAndThreaded, EmulatorModes, ::testing::Values(1, 0));

TEST_F(OnEmulator, ASpoolerPipeInFrontOfTheLineLeadsToTheAlias) {
    // The new definition goes in front of the existing COM3 one, so the plain name now leads to
    // the spooler's pipe.
    ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"COM3", u"\\Device\\NamedPipe\\Spooler\\COM3"));
    vkccc::TVKCOM port(0);
    PortDescriptor d = com(1);
    ASSERT_EQ(port.SetParameters(&d), 1);
    ASSERT_EQ(port.Open(), 1);
    // The path shows that Open left the plain name, and the dialogue below shows that the alias
    // still reaches the printer.
    EXPECT_EQ(port.devicePath(), "\\\\.\\ComPortName");
    ASSERT_TRUE(send(port, kEnterRcc));
    ASSERT_TRUE(send(port, rccFrame(0x70)));
    EXPECT_EQ(replyOf(port), "RCC:1;\x0C");
}

TEST_F(OnEmulator, RccProbePrintsTheReply) {
    Result r = run(m, "rcc-probe", {"--com", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Without --command the probe gets the answer that frame 0x70 gets above. It prints a newline
    // where the reply has its form feed.
    EXPECT_EQ(r.out, "RCC:1;\n");
    // The command is read as hexadecimal: 71 brings the answer to frame 0x71.
    r = run(m, "rcc-probe", {"--com", "3", "--command", "71"});
    EXPECT_EQ(r.out, "SN:T00000100A;\n") << r.err;
    r = run(m, "rcc-probe", {"--com", "9"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("COM9 cannot be opened"), std::string::npos) << r.err;
}

} // namespace
