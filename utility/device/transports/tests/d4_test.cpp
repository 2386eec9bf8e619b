// The IEEE 1284.4 layer and the spooler-port transport against the emulator's printer-class node in
// packet mode. What went out is read back from the transport log's dumps of every packet sent.
#include "cbt_opt.h"
#include "discovery.h"
#include "prn_transport.h"
#include "process.h"
#include "write_log.h"

#include <gtest/gtest.h>
#include <vkr/clock.h>
#include <vkr/testing/fake_usb_device.h>
#include <vkr/testing/machine.h>
#include <vkr/unicode.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

using namespace simtest;

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kStatusCommand{'s', 't', 0x01, 0x00, 0x01};

// The first six bytes (the header) of every packet sent, as the log's dumps show them.
std::vector<Bytes> sentHeaders(const std::string& log) {
    std::vector<Bytes> out;
    std::istringstream in(log);
    bool next = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("<<< CPortIO::Send >>>") != std::string::npos) {
            next = true;
            continue;
        }
        if (next && line.rfind("00000000 : ", 0) == 0) {
            Bytes h;
            for (int i = 0; i < 6; ++i)
                h.push_back(static_cast<uint8_t>(std::stoul(line.substr(11 + 3 * i, 2), nullptr, 16)));
            out.push_back(h);
            next = false;
        }
    }
    return out;
}

// Data packets only: length and control.
std::vector<std::pair<int, int>> dataPackets(const std::string& log) {
    std::vector<std::pair<int, int>> out;
    for (const auto& h : sentHeaders(log))
        if (h[0] == 0x40 && h[1] == 0x40)
            out.push_back({h[2] << 8 | h[3], h[5]});
    return out;
}

class D4 : public ::testing::Test {
protected:
    void SetUp() override {
        state = m.root() / "state.ini";
        setState("");
        vkr::testing::writeUsbTopology("[HCD0]\nRootPorts=4\n");
        vkccc::testing::ForgetRootHubTable();
        m.setSetting("ROMWRITER_LOG", "yes");
    }
    void TearDown() override {
        if (port != INVALID_HANDLE_VALUE)
            CloseHandle(port);
        vkccc::testing::ForgetRootHubTable();
    }
    void setState(const std::string& faults) {
        std::filesystem::path tmp = m.root() / "state.tmp";
        std::ofstream(tmp) << "[status]\nstatus = 4\n" << (faults.empty() ? "" : "[faults]\n" + faults + "\n");
        std::filesystem::rename(tmp, state);
    }
    void start() {
        sim = std::make_unique<Emulator>(std::vector<std::string>{"--model", "VK-R2200", "--machine", m.root().string(),
                                                                  "--name", "vk1", "--out", (m.root() / "out").string(),
                                                                  "--state", state.string(), "--usb"},
                                         m.root() / "sim.err");
        ASSERT_EQ(sim->line(), "listening on " + (m.root() / "run" / "sim-vk1.sock").string())
            << slurp(m.root() / "sim.err");
    }
    HANDLE openPort() {
        port = CreateFileA("\\\\.\\USB001", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        COMMTIMEOUTS t{MAXDWORD, 0, 50, 0, 2000};
        SetCommTimeouts(port, &t);
        return port;
    }
    std::filesystem::path logPath() { return m.path(vkr::toUtf16(vkccc::CWriteLog::GetLog().Path().GetBuffer())); }
    std::string log() { return slurp(logPath()); }
    void clearLog() {
        std::error_code ec;
        std::filesystem::remove(logPath(), ec);
    }
    // A layer in packet mode on the emulator's port.
    void ready(vkccc::CCBTOpt& d4) {
        vkccc::D4Param p = quick();
        ASSERT_EQ(d4.SetD4Param(&p), 1);
        ASSERT_EQ(d4.D4Initialize(port), 1) << log();
    }
    // The spooler-port transport's parameters: threaded (0) or not (1).
    static PortDescriptor prnPort(int32_t syncMode) {
        PortDescriptor d{};
        d.kind = kPortPrn;
        d.syncMode = syncMode;
        d.readTotalConstant = 50;
        d.writeTotalConstant = 2000;
        return d;
    }
    vkccc::D4Param quick() {
        vkccc::D4Param p;
        p.readWait = 10;
        p.readRetries = 200;
        return p;
    }
    vkr::testing::Machine m;
    std::filesystem::path state;
    std::unique_ptr<Emulator> sim;
    HANDLE port = INVALID_HANDLE_VALUE;
};

} // namespace

TEST_F(D4, ASessionLogsWhatTheGoldenSessionLogs) {
    start();
    ASSERT_NE(openPort(), INVALID_HANDLE_VALUE);
    clearLog();
    {
        vkccc::CCBTOpt d4;
        vkccc::D4Param p = quick();
        ASSERT_EQ(d4.SetD4Param(&p), 1);
        ASSERT_EQ(d4.D4Initialize(port), 1) << log();
        uint8_t reply[600] = {};
        int32_t n = 0;
        ASSERT_EQ(d4.SendReceiveControlChannel(kStatusCommand.data(), 5, reply, sizeof reply, &n), 1) << log();
        EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 7), "@BDC ST");
        int32_t written = 0;
        ASSERT_EQ(d4.SendDataChannel("\x1B@", 2, &written), 1);
        EXPECT_EQ(written, 2);
        ASSERT_EQ(d4.D4Termination(), 1);
        size_t sends = sentHeaders(log()).size();
        EXPECT_EQ(d4.D4Termination(), 1);
        EXPECT_EQ(sentHeaders(log()).size(), sends) << "the second termination sends nothing";
    }
    // Tick prefixes are masked.
    std::string text = std::regex_replace(log(), std::regex("(^|\n)[0-9]{8}: "), "$1TTTTTTTT: ");
    std::ifstream golden(VKR_TEST_DIR "/golden/d4_session.log");
    std::stringstream want;
    want << golden.rdbuf();
    EXPECT_EQ(text, want.str());
}

TEST_F(D4, DataGoesInPacketsOfTheGrantedSize) {
    start();
    ASSERT_NE(openPort(), INVALID_HANDLE_VALUE);
    vkccc::CCBTOpt d4;
    ready(d4);
    struct Case {
        int32_t length;
        std::vector<std::pair<int, int>> packets;
    } cases[] = {
        {4089, {{4095, 0x01}}},
        {4090, {{4096, 0x00}}},
        {4091, {{4096, 0x00}, {7, 0x01}}},
        {0, {}},
    };
    for (const auto& c : cases) {
        clearLog();
        Bytes data(static_cast<size_t>(c.length), 'x');
        int32_t written = -1;
        EXPECT_EQ(d4.SendDataChannel(data.data(), c.length, &written), 1) << c.length;
        EXPECT_EQ(written, c.length);
        EXPECT_EQ(dataPackets(log()), c.packets) << c.length;
        std::string l = log();
        EXPECT_NE(l.find("CCBTCtrl::CBT_OpenChannel : DATA CHANNEL(request size) = PS:4096, SP:512."), std::string::npos);
        EXPECT_NE(l.find("CCBTCtrl::CBT_CloseChannel - 0x00000000"), std::string::npos) << "opened and closed";
    }
    EXPECT_EQ(d4.D4Termination(), 1);
}

// A printer that grants a large packet (asked for by a host with the buffer for it) or a small one: the
// data goes in packets of the grant, the last carrying the end.
TEST_F(D4, LargeAndSmallGrantsSetThePacketSize) {
    struct Case {
        int16_t asked;
        int grant;
        int32_t length;
        std::vector<std::pair<int, int>> packets;
    } cases[] = {
        {8192, 8192, 8186 + 10, {{8192, 0x00}, {16, 0x01}}},
        {4096, 128, 300, {{128, 0x00}, {128, 0x00}, {62, 0x01}}},
    };
    start();
    ASSERT_NE(openPort(), INVALID_HANDLE_VALUE);
    for (const auto& c : cases) {
        setState("d4-grant = " + std::to_string(c.grant));
        vkccc::CCBTOpt d4;
        vkccc::D4Param p = quick();
        p.dataPacketSize = c.asked;
        ASSERT_EQ(d4.SetD4Param(&p), 1);
        ASSERT_EQ(d4.D4Initialize(port), 1) << log();
        clearLog();
        Bytes data(static_cast<size_t>(c.length), 'x');
        int32_t written = -1;
        EXPECT_EQ(d4.SendDataChannel(data.data(), c.length, &written), 1) << c.grant << log();
        EXPECT_EQ(written, c.length);
        EXPECT_EQ(dataPackets(log()), c.packets) << c.grant;
        EXPECT_EQ(d4.D4Termination(), 1);
    }
}

TEST_F(D4, ErrorPacketsAndFailuresStayUntilCleared) {
    start();
    ASSERT_NE(openPort(), INVALID_HANDLE_VALUE);
    vkccc::CCBTOpt d4;
    ready(d4);
    uint8_t reply[600];
    int32_t n = 0;
    for (int code : {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x90}) {
        char fault[32];
        std::snprintf(fault, sizeof fault, "d4-error = 0x%02X@1", code);
        setState(fault);
        clearLog();
        d4.ClearError();
        EXPECT_EQ(d4.SendReceiveControlChannel(kStatusCommand.data(), 5, reply, sizeof reply, &n), -2) << code;
        int expected = code <= 0x87 ? code : 255;
        EXPECT_EQ(d4.GetLastError(), 0x700 | expected) << "the OpenChannel's class on the packet's code " << code;
        std::string line = code <= 0x87 ? std::string(vkccc::kD4Lines[static_cast<int>(vkccc::D4Line::Error80) + code - 0x80])
                                        : "ErrorPacket!!! ERCD_UNKNOWN_ERROR.\n";
        EXPECT_NE(log().find(line), std::string::npos) << line;
        // Sticky: nothing starts until the error is cleared.
        EXPECT_EQ(d4.SendDataChannel("x", 1, &n), -3);
        EXPECT_NE(log().find("CBTER_LIB_ILLEGAL\n"), std::string::npos);
    }
    // A reply to another command than the one asked is a mismatch, and so is a reply cut short of its
    // command byte (the emptied buffer holds no stale one).
    for (const char* fault : {"d4-bad-reply = yes", "d4-short-reply = yes"}) {
        setState(fault);
        clearLog();
        d4.ClearError();
        EXPECT_EQ(d4.SendReceiveControlChannel(kStatusCommand.data(), 5, reply, sizeof reply, &n), -2) << fault;
        EXPECT_EQ(d4.GetLastError(), 0x790) << fault;
        EXPECT_NE(log().find(std::string("**** Packet Mismatch. [SD:0x") + (fault[3] == 'b' ? "82" : "00") +
                             ", RV:0x01] *****."),
                  std::string::npos)
            << fault;
    }
    setState("");
    d4.ClearError();
    // An exchange that failed in the middle leaves nothing that blocks the next.
    EXPECT_EQ(d4.SendReceiveControlChannel(kStatusCommand.data(), 5, reply, sizeof reply, &n), 1);

    // Parameters: a zero size is refused; a credit wait of 0 fails every credit request.
    vkccc::CCBTOpt other;
    vkccc::D4Param bad = quick();
    bad.dataPacketSize = 0;
    EXPECT_EQ(other.SetD4Param(&bad), -3);
    EXPECT_EQ(other.GetLastError(), 210);
    EXPECT_EQ(d4.D4Termination(), 1);
    vkccc::CCBTOpt noWait;
    vkccc::D4Param zero = quick();
    zero.creditTimeout = 0;
    ASSERT_EQ(noWait.SetD4Param(&zero), 1);
    ASSERT_EQ(noWait.D4Initialize(port), 1) << log();
    EXPECT_EQ(noWait.SendDataChannel("abc", 3, &n), -3);
    EXPECT_EQ(noWait.GetLastError(), 177 | 0x900);
    noWait.ClearError();
    EXPECT_EQ(noWait.D4Termination(), 1) << "closes the data channel left open and exits";
}

TEST_F(D4, CreditThatNeverComesEndsWhenTheWaitRunsOut) {
    setState("d4-zero-credit = 1000000");
    start();
    ASSERT_NE(openPort(), INVALID_HANDLE_VALUE);
    vkccc::CCBTOpt d4;
    ready(d4);
    // Time moves only when the test says so, a little at a time, past the 30 s of the wait; the port's
    // reads must not run out on that clock while the printer is answering.
    COMMTIMEOUTS patient{MAXDWORD, 0, 3600000, 0, 3600000};
    SetCommTimeouts(port, &patient);
    vkr::clock::setVirtual(true);
    std::atomic<bool> done{false};
    std::thread clock([&] {
        for (int i = 0; i < 6000 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            vkr::clock::advance(100);
        }
    });
    int32_t n = 0;
    int32_t r = d4.SendDataChannel("abc", 3, &n);
    done = true;
    clock.join();
    vkr::clock::setVirtual(false);
    EXPECT_EQ(r, -2);
    EXPECT_EQ(d4.GetLastError(), 0x9B2);
    d4.ClearError();
    d4.D4Termination();
}

TEST_F(D4, TheSpoolerPortTransportInPacketMode) {
    // The printer comes up after the open began.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        start();
    });
    vkccc::TVKPRN prn(0);
    PortDescriptor d = prnPort(1);
    ASSERT_EQ(prn.SetParameters(&d), 1);
    int32_t opened = prn.Open();
    later.join();
    ASSERT_EQ(opened, 1);
    ASSERT_NE(prn.learnedLocationId()[0], 0);
    char id[512] = {};
    EXPECT_EQ(prn.GetDeviceID(sizeof id, id), 0);
    EXPECT_NE(std::string(id).find("MDL:VK-R2200;"), std::string::npos);
    char location[64] = {};
    int32_t n = 0;
    EXPECT_EQ(prn.GetLocationID(location, sizeof location, &n), 0);
    EXPECT_EQ(std::string(location), prn.learnedLocationId());

    ASSERT_EQ(prn.D4Initialize(), 0);
    EXPECT_EQ(prn.IsD4Initialized(), 1);
    int32_t done = 0;
    ASSERT_EQ(prn.SendReceiveControlChannel(0, kStatusCommand.data(), 5, &done), 1);
    EXPECT_EQ(done, 5);
    // The reply is handed out from its front.
    std::string reply;
    char part[10];
    ASSERT_EQ(prn.ReadReply(part, 10, &n), 1);
    EXPECT_EQ(n, 10);
    reply.append(part, 10);
    char rest[1024];
    ASSERT_EQ(prn.ReadReply(rest, sizeof rest, &n), 1);
    EXPECT_GT(n, 0);
    reply.append(rest, static_cast<size_t>(n));
    EXPECT_EQ(reply.rfind("@BDC ST", 0), 0u);
    EXPECT_EQ(prn.ReadReply(rest, sizeof rest, &n), 1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(prn.Read(rest, 10, &n), 0) << "nothing is read beside the channels";
    EXPECT_EQ(n, 0);

    // Progress in per mille of a packet-mode write.
    struct Seen {
        std::vector<int32_t> calls;
        static void record(int32_t perMille, intptr_t self) { reinterpret_cast<Seen*>(self)->calls.push_back(perMille); }
    } seen;
    prn.SetProgressFunction(&Seen::record, reinterpret_cast<intptr_t>(&seen));
    Bytes data(10000, 0);
    int32_t written = 0;
    EXPECT_EQ(prn.Write(0, data.data(), 10000, &written), 1);
    EXPECT_EQ(written, 10000);
    EXPECT_EQ(seen.calls, (std::vector<int32_t>{409, 818, 1000}));

    // An OpenChannel that keeps failing is tried six times in all.
    auto errorPackets = [&] {
        const std::string json = slurp(m.root() / "out" / "device.json");
        const std::string key = "\"error-packets\": ";
        const size_t at = json.find(key);
        return at == std::string::npos ? -1 : std::atoi(json.c_str() + at + key.size());
    };
    setState("d4-error = 0x84@1");
    EXPECT_EQ(prn.Write(0, data.data(), 100, &written), 0);
    for (int i = 0; i < 100 && errorPackets() < 6; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(errorPackets(), 6);
    // One that fails is tried again after its pause and the write goes through once the fault is gone.
    // The emulator counts on its tick, so the count can pass 7 before this thread sees it.
    std::thread once([&] {
        for (int i = 0; i < 200 && errorPackets() < 7; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        setState("");
    });
    EXPECT_EQ(prn.Write(0, data.data(), 100, &written), 1);
    once.join();
    EXPECT_EQ(written, 100);
    EXPECT_GE(errorPackets(), 7);
    EXPECT_EQ(prn.Close(), 1);
    EXPECT_EQ(prn.IsD4Initialized(), 0);
    EXPECT_EQ(prn.Open(), 1) << "at the learned location";
    EXPECT_EQ(prn.Close(), 1);
}

TEST_F(D4, TheSpoolerPortTransportsThreadsCarryPacketModeWrites) {
    start();
    vkccc::TVKPRN prn(0);
    PortDescriptor d = prnPort(0);
    ASSERT_EQ(prn.SetParameters(&d), 1);
    ASSERT_EQ(prn.Open(), 1);
    ASSERT_EQ(prn.D4Initialize(), 0);
    clearLog();
    Bytes data(10000, 'x');
    int32_t written = 0;
    EXPECT_EQ(prn.Write(0, data.data(), 10000, &written), 1) << "queued";
    // The send thread hands the queued bytes to the data channel, in packets of the granted size.
    int carried = 0;
    for (int i = 0; i < 300 && (carried < 10000 || prn.GetSendQueueLength() > 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        carried = 0;
        for (const auto& p : dataPackets(log()))
            carried += p.first - 6;
    }
    EXPECT_EQ(carried, 10000);
    EXPECT_EQ(prn.GetSendQueueLength(), 0);
    int32_t n = -1;
    char buffer[16];
    EXPECT_EQ(prn.Read(buffer, sizeof buffer, &n), 0);
    EXPECT_EQ(n, 0) << "the receive thread reads nothing beside the channels";
    EXPECT_EQ(prn.Close(), 1);
}
