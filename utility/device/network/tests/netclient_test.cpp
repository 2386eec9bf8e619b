// The network protocol clients against the printer emulator at its simulated address: the sockets of
// the five services, the raw port 9100 and the UDP device protocol client.
#include "net_discovery.h"
#include "net_transport.h"
#include "port9100.h"
#include "process.h"
#include "rcx_file.h"
#include "romwriter.h"
#include "request_runners.h"
#include "routed_update.h"
#include "socket_proc.h"
#include "stream_writer.h"
#include "vkctl_run.h"
#include "udp_device.h"
#include "upi_onpc.h"
#include "upi_http.h"
#include "upi_snmp.h"

#include "vkr/clock.h"
#include "vkr/simnet.h"
#include "vkr/testing/machine.h"

#include <windows.h>
#include <winsock2.h>

#include <array>
#include <atomic>
#include <mutex>
#include <set>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;
using namespace romwriter;
using namespace simtest;

namespace {

const fs::path kFirmware = SIM_FIRMWARE_DIR;

ConnectionRecordHead recordFor(const std::string& address) {
    ConnectionRecordHead r;
    r.kind = 1;
    std::snprintf(r.address, sizeof r.address, "%s", address.c_str());
    std::snprintf(r.rawAddress, sizeof r.rawAddress, "%s", address.c_str());
    return r;
}

// The pause after each connect shortened for a test's scope: its calls open many connections.
struct ShortConnectPause {
    DWORD kept = CSocketProc::connectPauseMs;
    ShortConnectPause() { CSocketProc::connectPauseMs = 10; }
    ~ShortConnectPause() { CSocketProc::connectPauseMs = kept; }
};

// Runs a blocking call while virtual time runs fast; answers the virtual milliseconds it took.
// idleTicks: about the real milliseconds before idle time moves; calls whose answer is a time-out or
// that only sleep take fewer, as no answer they could still take is in flight. stepMs: each move; a
// long hold whose end is the point takes longer ones.
template <class Call> uint64_t virtualRun(Call call, int idleTicks = 20, uint64_t stepMs = 50) {
    vkr::clock::setVirtual(true);
    const uint64_t start = vkr::clock::nowMs();
    std::atomic<bool> done{false};
    std::thread t([&] {
        call();
        done = true;
    });
    // Time moves while the call waits on the network, or now and then while it only sleeps.
    for (int idle = 0; !done;) {
        if (vkr::simnet::blockedWaits() > 0 || ++idle > idleTicks) {
            vkr::clock::advance(stepMs);
            idle = 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    t.join();
    const uint64_t took = vkr::clock::nowMs() - start;
    vkr::clock::setVirtual(false);
    return took;
}

// As virtualRun, for calls that mostly sleep: idle time moves in half seconds.
template <class Call> void fastRun(Call call) {
    vkr::clock::setVirtual(true);
    std::atomic<bool> done{false};
    std::thread t([&] {
        call();
        done = true;
    });
    for (int idle = 0; !done;) {
        if (vkr::simnet::blockedWaits() > 0) {
            vkr::clock::advance(50);
            idle = 0;
        } else if (++idle > 5) {
            vkr::clock::advance(500);
            idle = 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    t.join();
    vkr::clock::setVirtual(false);
}

class NetClients : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        state = m.root() / "state.ini";
        setState("preset = network\n");
    }
    void TearDown() override {
        sims.clear();
        WSACleanup();
    }
    std::map<std::string, std::string> start(const std::string& name, int n, const fs::path& own = {}) {
        std::vector<std::string> args = {"--model", "VK-R2200", "--machine", m.root().string(), "--name", name,
                                         "--out", (m.root() / name).string(), "--state", (own.empty() ? state : own).string(),
                                         "--net", "192.0.2." + std::to_string(n), "--host-name", name,
                                         "--tcp", "0", "--udp-device", "0", "--http", "0", "--snmp", "0"};
        sims.push_back(std::make_unique<Emulator>(args, m.root() / (name + ".err")));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(sims.back()->line().rfind("listening on ", 0), 0u);
        return endpoints(m.root() / "run" / ("sim-" + name + ".endpoints"));
    }
    void setState(const std::string& body) {
        fs::path tmp = m.root() / "state.tmp";
        std::ofstream(tmp) << body;
        fs::rename(tmp, state);
    }
    std::string json(const std::string& name) { return slurp(m.root() / name / "device.json"); }
    bool waitForJson(const std::string& name, const std::string& text) {
        for (int i = 0; i < 500; ++i) {
            if (json(name).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    vkr::testing::Machine m;
    fs::path state;
    std::vector<std::unique_ptr<Emulator>> sims;
};

TEST(UdpPacket, ScrambleTableAndWordsAgreeWithTheEmulator) {
    EXPECT_EQ(kUdpScrambleRotations, sim::kScrambleRotations);
    // Five bytes are three words: the sixth byte appears, and both directions are inverse.
    for (uint16_t key : {0x0000, 0x005E, 0x1234, 0xFFFF}) {
        uint8_t p[6] = {1, 2, 3, 4, 5, 0xAA};
        udpScramble(p, 5, key, true);
        sim::Bytes mine(p, p + 6), theirs{1, 2, 3, 4, 5};
        sim::scramble(theirs, key, true);
        EXPECT_EQ(mine, theirs) << key;
        udpScramble(p, 6, key, false);
        EXPECT_EQ(sim::Bytes(p, p + 6), (sim::Bytes{1, 2, 3, 4, 5, 0})) << key;
    }
    // One header, two readings of bytes 6-9.
    uint8_t h[kUdpHeaderSize];
    udpWriteHeader(h, 'Q', 3, 0, 0x0020, 1);
    UdpHeaderView v{h};
    EXPECT_EQ(v.code32(), 0x03000020u);
    EXPECT_EQ(v.cls(), 3);
    EXPECT_EQ(v.code16(), 0x20);
    EXPECT_EQ(v.length(), 1);
}

TEST_F(NetClients, EveryPlayedServiceOpensAndTheUdpServiceAnswers) {
    start("vkn", 7);
    auto r = recordFor("192.0.2.7");
    for (int32_t service : {11, 12, 22, 32, 42}) {
        CSocketProc s;
        EXPECT_EQ(s.Open(&r, service), 0) << service;
        EXPECT_EQ(s.GetAddress(), inet_addr("192.0.2.7"));
        EXPECT_EQ(s.Close(), 0);
    }
    // The host name resolves as well; an unknown service does not open.
    auto byName = recordFor("vkn");
    CSocketProc s;
    EXPECT_EQ(s.Open(&byName, 12), 0);
    EXPECT_EQ(s.GetAddress(), inet_addr("192.0.2.7"));
    EXPECT_EQ(s.Open(&byName, 13), 0xFFFF);
    // A stream connect on its own thread.
    CSocketProc kept;
    kept.SetKeepConnect(1);
    EXPECT_EQ(kept.Open(&r, 11), 0);
    EXPECT_NE(kept.GetSocket(), INVALID_SOCKET);
    int32_t sent = -1;
    EXPECT_EQ(kept.Send("x", 0, &sent), 0) << "a zero length sends nothing and succeeds";
    EXPECT_EQ(sent, 0);
}

TEST_F(NetClients, ReceiveWaitTimesOutOnTheVirtualClock) {
    start("vkn", 7);
    auto r = recordFor("192.0.2.7");
    CSocketProc s;
    ASSERT_EQ(s.Open(&r, 12), 0);
    char b[64];
    int32_t n = 0;
    // Something the printer drops, so that the socket is bound and waits for a reply that never comes.
    ASSERT_EQ(s.Send("x", 1, &n), 0);
    EXPECT_EQ(s.ReceiveWait(b, sizeof b, &n, 0), static_cast<int32_t>(0x8000FFFF)) << "no data, no wait";
    int32_t result = 0;
    uint64_t took = virtualRun([&] { result = s.ReceiveWait(b, sizeof b, &n, 1); });
    EXPECT_EQ(result, static_cast<int32_t>(0x8000FFFF));
    EXPECT_GE(took, 3000u);
    EXPECT_LT(took, 3200u);
    took = virtualRun([&] { result = s.Receive(b, sizeof b, &n); });
    EXPECT_EQ(result, static_cast<int32_t>(0x8000FFFF));
    char text[256];
    s.GetErrorText(text, sizeof text);
    EXPECT_STREQ(text, "recv():");
    EXPECT_EQ(s.GetLastError(), WSAETIMEDOUT);
}

TEST_F(NetClients, UnresolvedHostNameOpensWithAddressZeroAndTimesOut) {
    start("vkn", 7);
    auto r = recordFor("no-such-printer");
    CUPIONPC c;
    ASSERT_EQ(c.Open(&r), 0);
    EXPECT_EQ(c.Socket()->GetAddress(), 0u);
    uint8_t block[kStatusBlockSize];
    int32_t result = 0;
    virtualRun([&] { result = c.QueryCommand00(block, 0); });
    EXPECT_NE(result, 0);
}

TEST_F(NetClients, ReplyFromTheAlternatePortMovesTheNextRequest) {
    setState("preset = network\n[faults]\nudp-reply-alt-port = yes\n");
    start("vkn", 7);
    auto r = recordFor("192.0.2.7");
    CUPIONPC c;
    ASSERT_EQ(c.Open(&r), 0);
    char version[8];
    ASSERT_EQ(c.PingVersion(version, 1), 0);
    EXPECT_EQ(c.Socket()->GetPort(), 3290);
    EXPECT_STREQ(version, "0100");
    EXPECT_EQ(c.PingVersion(version, 1), 0) << "the printer's other port answers too";
}

TEST_F(NetClients, AnotherHostsDatagramIsNotTaken) {
    start("vkn", 7);
    // The third party plays 192.0.2.50 and answers first, with a reply that would otherwise do.
    SOCKET peer = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = inet_addr("127.0.0.1");
    ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
    int l = sizeof self;
    getsockname(peer, reinterpret_cast<sockaddr*>(&self), &l);
    {
        std::ofstream f(m.root() / "run" / "sim-peer.endpoints");
        f << "net-address 192.0.2.50\nudp-device 127.0.0.1:" << ntohs(self.sin_port) << "\n";
    }
    fs::permissions(m.root() / "run" / "sim-peer.endpoints", fs::perms::owner_read | fs::perms::owner_write |
                                                                  fs::perms::group_read | fs::perms::others_read);
    auto r = recordFor("192.0.2.7");
    CUPIONPC c;
    ASSERT_EQ(c.Open(&r), 0);
    char version[8];
    ASSERT_EQ(c.PingVersion(version, 1), 0);
    sockaddr_in client{};
    l = sizeof client;
    ASSERT_EQ(getsockname(c.Socket()->GetSocket(), reinterpret_cast<sockaddr*>(&client), &l), 0);
    client.sin_addr.s_addr = inet_addr("127.0.0.1");
    uint8_t forged[kStatusBlockSize] = {};
    udpWriteHeader(forged, 'q', 0, 498);
    forged[52] = 0x66;
    forged[53] = 0x66;
    ASSERT_EQ(sendto(peer, reinterpret_cast<const char*>(forged), sizeof forged, 0,
                     reinterpret_cast<sockaddr*>(&client), sizeof client),
              static_cast<int>(sizeof forged));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(c.PingVersion(version, 1), 0);
    EXPECT_STREQ(version, "0100");
    EXPECT_EQ(c.Socket()->GetPort(), 3289);
    closesocket(peer);
}

TEST_F(NetClients, QueriesReadTheirFields) {
    setState("preset = network\n[net]\nclass-word = 0xE400\nscramble = yes\nseries = 0x01020304\n"
             "firmware-version = 0x0123\nmodel-name = VK-R2210\n");
    start("vkn", 7);
    auto r = recordFor("192.0.2.7");
    CUPIONPC c;
    ASSERT_EQ(c.Open(&r), 0);
    EXPECT_EQ(c.Open(&r), 0xFFFF) << "already open";
    uint8_t block[kStatusBlockSize] = {};
    ASSERT_EQ(c.QueryCommand00(block, 1), 0);
    EXPECT_EQ(udpGet16(block + 10), 0xE000) << "0xE4xx reads 0xE0xx";
    EXPECT_EQ(udpGet16(block + 52), 0x0123);
    const uint8_t mac[6] = {0x00, 0x00, 0x5E, 0x00, 0x53, 0x07};
    EXPECT_EQ(0, std::memcmp(block + 54, mac, 6));
    EXPECT_EQ(c.ScrambleFlag(), 1);
    EXPECT_EQ(c.ScrambleKey(), 0x0000);
    uint8_t reply[kStatusBlockSize] = {};
    ASSERT_EQ(c.QueryCommand05(reply, c.ScrambleFlag()), 0);
    EXPECT_EQ(udpGet32(reply + 14), 0x01020304u);
    for (auto q : {&CUPIONPC::QueryCommand10, &CUPIONPC::QueryCommand100, &CUPIONPC::QueryCommand101,
                   &CUPIONPC::QueryCommand102, &CUPIONPC::QueryCommand2000001})
        EXPECT_EQ((c.*q)(reply, c.ScrambleFlag()), 0);
    char name[64];
    ASSERT_EQ(c.GetModelName(name, sizeof name), 0);
    EXPECT_STREQ(name, "VK-R2210");
    ASSERT_EQ(c.QueryCommand4000000(reply, c.ScrambleFlag()), 0);
    ASSERT_EQ(ExtractModelName(reply, sizeof reply, 0x4000000, name, sizeof name), 0);
    EXPECT_STREQ(name, "VK-R2210");
    // A length past the limit is held to it; a short reply has no name.
    uint8_t odd[kStatusBlockSize + 8] = {};
    udpPut16(odd + 17, 0xFFFF);
    odd[19 + 493] = 'Z';
    ASSERT_EQ(ExtractModelName(odd, sizeof odd, 0x2000000, name, sizeof name), 0);
    EXPECT_STREQ(name, "Z");
    EXPECT_EQ(ExtractModelName(odd, 18, 0x2000000, name, sizeof name), 0xFFFF);
}

TEST_F(NetClients, AnotherDevicesMacIsRefused) {
    start("vkn", 7);
    auto r = recordFor("192.0.2.7");
    CUPIONPC c;
    ASSERT_EQ(c.Open(&r), 0);
    uint8_t block[kStatusBlockSize], reply[kStatusBlockSize];
    ASSERT_EQ(c.QueryCommand00(block, 1), 0);
    setState("preset = network\n[faults]\nudp-other-mac = yes\n");
    EXPECT_EQ(c.QueryCommand100(reply, 0), 0xFFFF);
}

TEST_F(NetClients, LongReplyIsCutToTheCallersBuffer) {
    setState("preset = network\n[faults]\nudp-long-reply = yes\n");
    start("vkn", 7);
    auto r = recordFor("192.0.2.7");
    CUPIONPC c;
    ASSERT_EQ(c.Open(&r), 0);
    uint8_t reply[kStatusBlockSize + 16];
    std::memset(reply, 0xCC, sizeof reply);
    int32_t got = 0;
    ASSERT_EQ(c.SendQuery(5, reply, kStatusBlockSize, 1, 'Q', &got), 0);
    EXPECT_EQ(got, static_cast<int32_t>(kStatusBlockSize));
    EXPECT_EQ(reply[kStatusBlockSize], 0xCC);
}

TEST_F(NetClients, SilentPrinterTimesOutAfterSixSends) {
    setState("preset = network\n[faults]\nudp-silent = yes\n");
    start("vkn", 7);
    auto r = recordFor("192.0.2.7");
    CUPIONPC c;
    ASSERT_EQ(c.Open(&r), 0);
    uint8_t block[kStatusBlockSize];
    int32_t result = 0;
    uint64_t took = virtualRun([&] { result = c.QueryCommand00(block, 1); });
    EXPECT_EQ(result, static_cast<int32_t>(0x8000FFFF));
    EXPECT_GE(took, 18000u);
    took = virtualRun([&] { result = c.QueryCommand00(block, 0); });
    EXPECT_EQ(result, static_cast<int32_t>(0x8000FFFF));
    EXPECT_GE(took, 3000u);
    EXPECT_LT(took, 6000u) << "one send without retry";
}

TEST_F(NetClients, SetRequestChecksThePassword) {
    std::ofstream(m.root() / "pw") << "s3cret\n";
    for (const char* scramble : {"no", "yes"}) {
        SCOPED_TRACE(scramble);
        setState("preset = network\n[net]\nscramble = " + std::string(scramble) + "\nadmin-password-file = " +
                 (m.root() / "pw").string() + "\n");
        sims.clear();
        start("vkn", 7);
        auto r = recordFor("192.0.2.7");
        struct Case {
            const char* password;
            int32_t result, flag;
        } cases[] = {{"s3cret", 0, 1}, {"s3cre", 24, 0}, {"wrong-password", 24, 0}, {nullptr, 0, 1}};
        for (const auto& k : cases) {
            CUPIONPC c;
            ASSERT_EQ(c.Open(&r), 0);
            int32_t flag = -1;
            EXPECT_EQ(c.SendSetRequest(k.password, &flag, 1), k.result) << (k.password ? k.password : "none");
            EXPECT_EQ(flag, k.flag) << (k.password ? k.password : "none");
        }
    }
    // A printer without a password says so to the request without one.
    setState("preset = network\n");
    auto r = recordFor("192.0.2.7");
    CUPIONPC c;
    ASSERT_EQ(c.Open(&r), 0);
    int32_t flag = -1;
    EXPECT_EQ(c.SendSetRequest(nullptr, &flag, 0), 0);
    EXPECT_EQ(flag, 0);
    const std::string log = slurp(m.root() / "vkn" / "commands.log");
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

// The flash digest the emulator shows after a good package of the firmware set.
std::string goodDigest(const std::string& name) {
    std::istringstream in(slurp(kFirmware / "manifest.txt"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("good " + name + " ", 0) == 0)
            return line.substr(line.rfind(' ') + 1);
    return {};
}

// Whether the printer refuses its raw port (it reads a new fault within a bounded wait).
bool awaitRawPortRefused(const char* address) {
    auto refused = [address] {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(9100);
        a.sin_addr.s_addr = inet_addr(address);
        bool no = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
        closesocket(s);
        return no;
    };
    for (int i = 0; i < 200 && !refused(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return refused();
}

TEST_F(NetClients, RawPortCarriesPackageBlocksAndPlainFiles) {
    CNewRcxFile package((kFirmware / "dorvik4.rcx").string());
    ASSERT_EQ(package.Parse(), 0);
    uint32_t offset = 0, size = 0;
    ASSERT_EQ(package.GetBlockOffset(0, &offset, &size), 0);
    const std::string digest = goodDigest("dorvik4");
    ASSERT_FALSE(digest.empty());
    struct Progress : CProgressTarget {
        std::vector<std::array<int32_t, 3>> calls;
        void ReportProgress(int32_t a, int32_t b, int32_t c) override { calls.push_back({a, b, c}); }
    };
    ASSERT_EQ(fs::file_size(kFirmware / "dorvik4.block"), size) << "the block is the record file";
    for (const char* file : {"dorvik4.rcx", "dorvik4.block"}) {
        SCOPED_TRACE(file);
        sims.clear();
        fs::remove_all(m.root() / "vkn");
        start("vkn", 7);
        Progress p;
        CPORT9100 port(&p);
        ASSERT_EQ(port.SendPackageBlock("192.0.2.7", (kFirmware / file).string().c_str(), offset, size), 0);
        EXPECT_TRUE(waitForJson("vkn", "\"flash-digest\": \"" + digest + "\"")) << json("vkn");
        ASSERT_GE(p.calls.size(), 3u);
        EXPECT_EQ(p.calls.front(), (std::array<int32_t, 3>{1, 0, static_cast<int32_t>(size)}));
        EXPECT_EQ(p.calls[p.calls.size() - 2], (std::array<int32_t, 3>{2, 1000, 0}));
        EXPECT_EQ(p.calls.back(), (std::array<int32_t, 3>{3, 0, 0}));
    }
    CPORT9100 port;
    EXPECT_EQ(port.SendPackageBlock("192.0.2.7", (m.root() / "missing.rcx").string().c_str(), 0, 1), 1);
}

TEST_F(NetClients, RawPortHoldingRefusingAndCommands) {
    setState("preset = network\n[net-commands]\n1B40 = 4F4B0C\n");
    start("vkn", 7);
    CPORT9100 port;
    char reply[64];
    int32_t n = sizeof reply;
    ASSERT_EQ(port.SendCommand("192.0.2.7", "\x1b\x40", 2, reply, &n, 5000), 0);
    EXPECT_EQ(std::string(reply, static_cast<size_t>(n)), "OK\x0c");
    n = sizeof reply;
    EXPECT_EQ(port.SendCommand("192.0.2.7", "\x1b\x41", 2, reply, &n, 2000), 0xFFFF) << "nothing scripted";
    EXPECT_EQ(port.SendCommand("192.0.2.7", "\x1b\x40", 0, reply, &n, 2000), 0xFFFF);

    setState("preset = network\n[faults]\nnever-close-9100 = yes\n");
    int32_t result = -1;
    const std::string block = (kFirmware / "dorvik4.block").string();
    // The three-minute wait for the close moves in half seconds; the small block leaves at once.
    uint64_t took = virtualRun([&] { result = port.SendPackageBlock("192.0.2.7", block.c_str(), 0, 0); }, 20, 500);
    EXPECT_EQ(result, 0);
    EXPECT_GE(took, 180000u);
    EXPECT_LT(took, 200000u);

    EXPECT_EQ(port.SendCommand("192.0.2.9", "\x1b\x40", 2, reply, &n, 2000), 39) << "nobody at that address";

    // A printer that refuses its raw port: four connects half a second apart, then 39.
    setState("preset = network\n[faults]\nrefuse-9100 = yes\n[net-commands]\n1B40 = 4F4B0C\n");
    ASSERT_TRUE(awaitRawPortRefused("192.0.2.7")) << "the printer has read the fault";
    took = virtualRun([&] { result = port.SendCommand("192.0.2.7", "\x1b\x40", 2, reply, &n, 2000); });
    EXPECT_EQ(result, 39);
    EXPECT_GE(took, 2000u) << "four attempts with a pause after each";
    EXPECT_LT(took, 2500u);
}

// A discovery reply: header bytes and a payload.
sim::Bytes discoveryReply(char type, uint8_t cls, uint16_t code, uint16_t status, sim::Bytes payload) {
    sim::Bytes b(kUdpHeaderSize, 0);
    udpWriteHeader(b.data(), type, cls, 0, code, static_cast<uint16_t>(payload.size()));
    udpPut16(b.data() + 10, status);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

struct ParserRun {
    vkccc::DeviceRecord records[4] = {};
    int32_t found = 0;
    vkccc::NetworkSearch search;
    vkccc::UdpDiscoveryParser parser;
    ParserRun() {
        search.records = records;
        search.capacity = 4;
        search.found = &found;
    }
    void feed(const sim::Bytes& b, const char* sender) {
        for (uint8_t c : b)
            parser.Feed(c, inet_addr(sender), search);
    }
};

TEST(UdpDiscovery, AcceptanceTable) {
    sim::Bytes e000(62, 0);
    auto with = [](sim::Bytes b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    struct Case {
        const char* what;
        sim::Bytes reply;
        bool accepted;
    } cases[] = {
        {"probe reply, status 0", discoveryReply('p', 0, 0, 0, {'V', 'K'}), true},
        {"payload length 0", discoveryReply('p', 0, 0, 0, {}), true},
        {"RZ-N with status 0", discoveryReply('p', 0, 0, 0, {'R', 'Z', '-', 'N', 'x'}), false},
        {"query reply", discoveryReply('q', 0, 0, 0, {}), false},
        {"class 1", discoveryReply('p', 1, 0, 0, {}), false},
        {"class 3", discoveryReply('p', 3, 0, 0, {}), false},
        {"code 5", discoveryReply('p', 0, 5, 0, {}), false},
        {"0xE000, byte 61 is 2", discoveryReply('p', 0, 0, 0xE000, with(e000, 61, 2)), true},
        {"0xE000, byte 61 is 1", discoveryReply('p', 0, 0, 0xE000, with(e000, 61, 1)), true},
        {"0xE000, byte 61 is 4", discoveryReply('p', 0, 0, 0xE000, with(e000, 61, 4)), false},
        {"0xE000, all zero", discoveryReply('p', 0, 0, 0xE000, e000), true},
        {"0xE000, byte 38 set", discoveryReply('p', 0, 0, 0xE000, with(e000, 38, 1)), false},
        {"status 0x1000", discoveryReply('p', 0, 0, 0x1000, {}), false},
    };
    for (const auto& k : cases) {
        ParserRun run;
        // Bytes before a reply are skipped up to its "O".
        run.feed({'x', 'O', 'R', 'x'}, "192.0.2.7");
        run.feed(k.reply, "192.0.2.7");
        EXPECT_EQ(run.found, k.accepted ? 1 : 0) << k.what;
        if (k.accepted) {
            EXPECT_EQ(run.records[0].port.kind, 3);
            EXPECT_EQ(run.records[0].port.addressKind, 2);
            EXPECT_STREQ(run.records[0].port.name, "192.0.2.7");
            EXPECT_STREQ(run.records[0].displayName, "192.0.2.7");
        }
    }
}

TEST(UdpDiscovery, SplitRepliesSendersAndRepeats) {
    sim::Bytes reply = discoveryReply('p', 0, 0, 0, {'V', 'K', 'R'});
    sim::Bytes first(reply.begin(), reply.begin() + 9), rest(reply.begin() + 9, reply.end());
    ParserRun run;
    run.feed(first, "192.0.2.7");
    run.feed(rest, "192.0.2.7");
    EXPECT_EQ(run.found, 1) << "a reply split over two datagrams";
    // Another printer's bytes do not complete a reply; the second printer's own reply counts.
    run.feed(first, "192.0.2.8");
    run.feed(rest, "192.0.2.9");
    EXPECT_EQ(run.found, 1);
    run.feed(reply, "192.0.2.9");
    EXPECT_EQ(run.found, 2);
    EXPECT_STREQ(run.records[1].port.name, "192.0.2.9");
    // A second answer of a listed printer adds nothing.
    run.feed(reply, "192.0.2.7");
    EXPECT_EQ(run.found, 2);
    // A payload past the buffer is counted and dropped.
    ParserRun big;
    big.feed(discoveryReply('p', 0, 0, 0, sim::Bytes(600, 'A')), "192.0.2.7");
    EXPECT_EQ(big.found, 1);
    EXPECT_EQ(big.parser.dropped, 88u);
}

TEST_F(NetClients, NetworkSearchFindsEveryPrinterOnce) {
    // One printer answers twice in one datagram, the other over two datagrams.
    std::ofstream(m.root() / "a.ini") << "preset = network\n[net]\nseries = 0x00112233\n[faults]\nudp-two-replies = yes\n";
    std::ofstream(m.root() / "b.ini") << "preset = network\n[net]\nseries = 0x00112233\n[faults]\nudp-split = yes\n";
    start("vka", 21, m.root() / "a.ini");
    start("vkb", 22, m.root() / "b.ini");
    vkccc::DeviceRecord records[8] = {};
    int32_t found = -1;
    EXPECT_EQ(vkccc::QueryNetworkDevices(8, records, &found, 3, 1000), 2);
    ASSERT_EQ(found, 2) << records[0].port.name;
    std::vector<std::string> names{records[0].port.name, records[1].port.name};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"192.0.2.21", "192.0.2.22"}));
    for (const auto& r : records) {
        if (!r.port.name[0])
            break;
        EXPECT_EQ(r.port.kind, 3);
        EXPECT_EQ(r.port.addressKind, 2);
        EXPECT_STREQ(r.displayName, r.port.name);
        // The client takes the first datagram as the reply: a split request-5 reply leaves value 0, while
        // the first half of a split status block still holds the MAC.
        const bool split = std::string(r.port.name) == "192.0.2.22";
        EXPECT_EQ(r.serverValue, split ? 0u : 0x00112233u) << r.port.name;
        EXPECT_EQ(std::string(r.modelName), split ? "00:00:5E:00:53:16" : "00:00:5E:00:53:15") << r.port.name;
    }
    // A refused broadcast does not wait.
    m.setSetting("NET_BROADCAST", "refuse");
    found = -1;
    uint64_t took = virtualRun([&] { vkccc::QueryNetworkDevices(8, records, &found, 3, 60000); });
    EXPECT_EQ(found, 0);
    EXPECT_LT(took, 60000u);
}

TEST_F(NetClients, DeviceMacAddressByKind) {
    start("vkn", 7);
    char text[18] = "junk";
    EXPECT_EQ(GetDeviceMacAddress(2, "192.0.2.7", text), 1);
    EXPECT_STREQ(text, "00:00:5E:00:53:07");
    std::strcpy(text, "junk");
    EXPECT_EQ(GetDeviceMacAddress(16, "192.0.2.7", text), 1) << "no traffic for kinds 16-31";
    EXPECT_STREQ(text, "");
    std::strcpy(text, "junk");
    EXPECT_EQ(GetDeviceMacAddress(2, "not an address", text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(GetDeviceMacAddress(2, "192.0.2.7", nullptr), 0);
}

// ---- SNMP ----

std::vector<uint8_t> lengthBytes(const BerLength& r) {
    std::vector<uint8_t> b;
    if (r.count > 0)
        b.push_back(r.first);
    for (int32_t i = 1; i < r.count; ++i)
        b.push_back(r.more[i - 1]);
    return b;
}

TEST(SnmpFields, BerLengthsBothWays) {
    struct Case {
        int32_t n;
        std::vector<uint8_t> bytes;
    } cases[] = {{0, {0}},          {127, {0x7F}},      {128, {0x81, 0x80}},          {200, {0x81, 0xC8}},
                 {0x1234, {0x82, 0x12, 0x34}}, {0x123456, {0x83, 0x12, 0x34, 0x56}}, {0x1000000, {0x84, 1, 0, 0, 0}}};
    for (const auto& c : cases) {
        BerLength r;
        EXPECT_EQ(EncodeBerLength(r, c.n), static_cast<int32_t>(c.bytes.size())) << c.n;
        EXPECT_EQ(lengthBytes(r), c.bytes) << c.n;
        BerLength back;
        EXPECT_EQ(DecodeBerLength(back, c.bytes.data(), static_cast<int32_t>(c.bytes.size())), r.count);
        EXPECT_EQ(back.value, c.n);
    }
    BerLength r;
    EXPECT_EQ(EncodeBerLength(r, -1), 0);
    EXPECT_EQ(r.count, 0);
    // Long forms of five bytes or none, and one cut short, are refused.
    const uint8_t five[] = {0x85, 0, 0, 0, 1, 0}, none[] = {0x80}, cut[] = {0x82, 0x12};
    EXPECT_EQ(DecodeBerLength(r, five, sizeof five), 0);
    EXPECT_EQ(DecodeBerLength(r, none, sizeof none), 0);
    EXPECT_EQ(DecodeBerLength(r, cut, sizeof cut), 0);
    EXPECT_EQ(r.count, 0);
}

TEST(SnmpFields, NodesEncodeAndDecode) {
    // A 200-byte string inside a sequence: both lengths take the long form.
    FieldPack seq(0x30);
    std::vector<uint8_t> text(200, 'a');
    seq.AddChild(new FieldPack(0x04, nullptr, text.data(), 200));
    seq.AddChild(new FieldPack(0x05));
    ASSERT_EQ(seq.Encode(), 1 + 2 + (1 + 2 + 200) + 2);
    EXPECT_EQ(std::vector<uint8_t>(seq.Encoded().begin(), seq.Encoded().begin() + 6),
              (std::vector<uint8_t>{0x30, 0x81, 205, 0x04, 0x81, 200}));
    FieldPack back;
    back.SetRaw(seq.Encoded().data(), static_cast<int32_t>(seq.Encoded().size()));
    ASSERT_EQ(back.Decode(), 208);
    ASSERT_EQ(back.ChildCount(), 2);
    EXPECT_EQ(back.Child(0)->Value(), text);
    EXPECT_EQ(back.Child(1)->Tag(), 0x05);
    // Tags it cannot write.
    FieldPack odd(0x41);
    EXPECT_EQ(odd.Encode(), -1);
    FieldPack trap(0xA5);
    EXPECT_EQ(trap.Encode(), -1);
    // A child that runs past its parent stops the decoding there; a node past the bytes is refused.
    const uint8_t past[] = {0x30, 0x06, 0x02, 0x01, 0x05, 0x04, 0x09, 'x'};
    FieldPack p;
    p.SetRaw(past, sizeof past);
    EXPECT_EQ(p.Decode(), 8);
    EXPECT_EQ(p.ChildCount(), 1);
    p.SetRaw(past, 5);
    EXPECT_EQ(p.Decode(), -1);
}

// A GetResponse as an agent would send it.
std::vector<uint8_t> response(uint8_t id, int bindings, const std::vector<uint8_t>& value) {
    SnmpMessage m(kPduResponse, id);
    const uint8_t oid[] = {0x2B, 6, 1, 2, 1, 1, 2, 0};
    for (int i = 0; i < bindings; ++i)
        m.AddVarBind(SnmpMessage::MakeVarBind(oid, sizeof oid, 0x04, value.data(), static_cast<int32_t>(value.size())));
    EXPECT_GT(m.Encode(), 0);
    return m.Encoded();
}

TEST(SnmpFields, OnlyOneBindingOfTheRequestIsTaken) {
    CUPISNMP c;
    SnmpVarBindReply r;
    auto one = response(7, 1, {'N', 'P', 'A', '1'});
    ASSERT_EQ(c.ParseSnmpReply(one.data(), static_cast<int32_t>(one.size()), &r, 7), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.value), static_cast<size_t>(r.valueLength)), "NPA1");
    EXPECT_EQ(r.oidLength, 8);
    EXPECT_EQ(c.ParseSnmpReply(one.data(), static_cast<int32_t>(one.size()), &r, 8), 0xFFFF) << "another request";
    auto two = response(7, 2, {'N', 'P', 'A', '1'});
    EXPECT_EQ(c.ParseSnmpReply(two.data(), static_cast<int32_t>(two.size()), &r), 0xFFFF) << "two bindings";
    auto none = response(7, 0, {});
    EXPECT_EQ(c.ParseSnmpReply(none.data(), static_cast<int32_t>(none.size()), &r), 0xFFFF);
    // More than the receive buffer holds, and a value above the record's 256 bytes.
    auto big = response(7, 1, std::vector<uint8_t>(240, 'v'));
    EXPECT_EQ(c.ParseSnmpReply(big.data(), static_cast<int32_t>(big.size()), &r), 0xFFFF);
    // Shapes: a version of two bytes, a request id of two bytes.
    auto shape = one;
    shape[4] = 1;
    EXPECT_EQ(c.ParseSnmpReply(shape.data(), static_cast<int32_t>(shape.size()), &r), 0) << "version 1 still decodes";
    SnmpMessage m;
    const uint8_t twoByteId[] = {0x30, 0x13, 0x02, 0x01, 0x00, 0x04, 0x01, 'p', 0xA2, 0x0B, 0x02, 0x02, 0x01,
                                 0x02, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x00};
    EXPECT_EQ(m.Decode(twoByteId, sizeof twoByteId), -1);
    EXPECT_EQ(m.Valid(), -1);
    // Requests: a 256-byte OID is the most.
    std::vector<uint8_t> oid(256, 1), out(kSnmpRequestMax);
    int32_t n = 0;
    EXPECT_EQ(c.BuildSnmpRequest(kPduGet, 1, oid.data(), 256, out.data(), &n), 0);
    EXPECT_LE(n, kSnmpRequestMax);
    oid.push_back(1);
    EXPECT_EQ(c.BuildSnmpRequest(kPduGet, 1, oid.data(), 257, out.data(), &n), 0xFFFF);
}

TEST(SnmpFields, CommandOids) {
    const uint8_t fl[] = {'f', 'l', 1, 0, 1};
    auto oid = SnmpCommandOid(7737, fl, sizeof fl);
    // 1.3.6.1.4.1.7737 in seven bytes, then .1.2.2.44.1.1.2.1.102.108.1.0.1
    EXPECT_EQ(oid, (std::vector<uint8_t>{0x2B, 6, 1, 4, 1, 0xBC, 0x39, 1, 2, 2, 44, 1, 1, 2, 1, 102, 108, 1, 0, 1}));
    const uint8_t high[] = {0xC8};
    EXPECT_EQ(SnmpCommandOid(7737, high, 1).back(), 0x48) << "a byte above 127 is one sub-identifier of two bytes";
}

// The state both agents play: status 4, error 16, the serial number in field 31.
constexpr char kSnmpState[] = "preset = network\n[status]\nstatus = 4\nerror = 16\nitem31 = 534E3030303030303432\n";

// The operations against an agent at `address`; the same answers from the emulator and from snmpd.
void expectPrinterAnswers(const std::string& address) {
    auto head = recordFor(address);
    CUPISNMP c;
    ASSERT_EQ(c.Open(&head), 0);
    ConnectionRecord rec;
    EXPECT_EQ(c.QueryFirmwareLoaderState(&rec), 0);
    EXPECT_EQ(rec.updateMode, 1);
    char name[32];
    EXPECT_EQ(c.QueryVersionInfo00(name, 1), 0);
    EXPECT_STREQ(name, "KAD31000 1.00 VKR");
    EXPECT_EQ(c.QueryVersionInfo03(name, 1), 0);
    EXPECT_STREQ(name, "1.00");
    EXPECT_EQ(c.QueryStatus(), 42);
    int32_t status = 0, error = 0;
    EXPECT_EQ(c.QueryStatus2(&status, &error), 0);
    EXPECT_EQ(status, 4);
    EXPECT_EQ(error, 16);
    std::unique_ptr<char[]> serial(c.GetFixedOidText());
    ASSERT_TRUE(serial);
    EXPECT_STREQ(serial.get(), "SN00000042");
    char type[64];
    EXPECT_EQ(c.GetSysObjectText(type, sizeof type), 0);
    EXPECT_STREQ(type, "NPA1");
    ASSERT_EQ(c.WalkPrinterTable(&rec, 6), 0);
    ASSERT_TRUE(rec.components);
    EXPECT_STREQ(rec.components[0].name, "MAIN");
    EXPECT_STREQ(rec.components[0].version, "01000000");
    EXPECT_STREQ(rec.components[1].name, "NET");
    EXPECT_STREQ(rec.components[1].version, "01000100");
    EXPECT_STREQ(rec.components[2].name, "");
}

TEST_F(NetClients, SnmpOperationsReadTheEmulator) {
    setState(kSnmpState);
    start("vkn", 7);
    expectPrinterAnswers("192.0.2.7");
    // GetOid hands the value on as the printer sent it, with its leading zero byte.
    auto head = recordFor("192.0.2.7");
    CUPISNMP c;
    ASSERT_EQ(c.Open(&head), 0);
    const uint8_t ck[] = {'c', 'k', 1, 0, 1};
    SnmpVarBindReply r;
    ASSERT_EQ(c.GetOid(ck, sizeof ck, &r, 1), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.value), static_cast<size_t>(r.valueLength)),
              std::string("\0ck:01:OK;\x0c", 11));
    std::vector<uint8_t> tooLong(250, 'x');
    EXPECT_EQ(c.GetOid(tooLong.data(), 250, &r, 1), 0xFFFF) << "an OID above 256 bytes";
}

TEST_F(NetClients, SnmpLoaderStatesStatusValuesAndLongTables) {
    std::string rows;
    for (int i = 1; i <= 40; ++i)
        rows += "PART" + std::to_string(i) + " = 0100" + std::to_string(1000 + i) + "\n";
    setState("preset = network\n[status]\nerror = 0\n[components]\n" + rows +
             "[snmp-commands]\n666C010001 = 666C3A30313A4E413B0C\n");
    start("vkn", 7);
    auto head = recordFor("192.0.2.7");
    CUPISNMP c;
    ASSERT_EQ(c.Open(&head), 0);
    ConnectionRecord rec;
    rec.updateMode = 1;
    EXPECT_EQ(c.QueryFirmwareLoaderState(&rec), 16) << "fl:01:NA;";
    EXPECT_EQ(rec.updateMode, 0);
    EXPECT_EQ(c.QueryStatus(), 41);
    ASSERT_EQ(c.WalkPrinterTable(&rec, 6), 0);
    int n = 0;
    while (rec.components[n].name[0])
        ++n;
    EXPECT_EQ(n, 32);
    // The preset's two rows come first.
    EXPECT_STREQ(rec.components[31].name, "PART30");
    EXPECT_STREQ(rec.components[31].version, "01001030");
}

TEST_F(NetClients, SnmpReplyToAnotherRequestIsNotTaken) {
    setState(std::string(kSnmpState) + "[faults]\nsnmp-bad-id = yes\n");
    start("vkn", 7);
    auto head = recordFor("192.0.2.7");
    CUPISNMP c;
    ASSERT_EQ(c.Open(&head), 0);
    int32_t result = 0;
    uint64_t took = virtualRun([&] { result = c.QueryStatus(); }, 2);
    EXPECT_EQ(result, kSocketTimeoutCode) << "every answer carries the next request's id";
    EXPECT_GE(took, 18000u) << "six tries, each waiting its whole time-out";
}

// snmpd with a pass program for the enterprise arc, at a simulated address.
class Snmpd {
public:
    Snmpd(const vkr::testing::Machine& m, const std::string& address) {
        fs::path dir = m.root() / "snmpd";
        fs::create_directories(dir);
        SOCKET probe = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr("127.0.0.1");
        bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
        int l = sizeof a;
        getsockname(probe, reinterpret_cast<sockaddr*>(&a), &l);
        port_ = ntohs(a.sin_port);
        closesocket(probe);
        std::ofstream(dir / "snmpd.conf") << "agentaddress udp:127.0.0.1:" << port_ << "\n"
                                          << "rocommunity public 127.0.0.1\n"
                                          << "sysobjectid .1.3.6.1.4.1.7737.1.1.1.78.80.65.49\n"
                                          << "pass .1.3.6.1.4.1.7737 " << PEERS_DIR << "/snmp_pass.py 7737 2\n";
        setenv("SNMP_PERSISTENT_DIR", dir.c_str(), 1);
        int out = open((dir / "snmpd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_ = spawn({"/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c", (dir / "snmpd.conf").string()}, out, out);
        close(out);
        // Up as soon as it answers (bounded).
        for (int i = 0; i < 50 && !up_; ++i) {
            Result r = runPath(m, "/usr/bin/snmpget",
                               {"-v1", "-t", "1", "-r", "0", "-c", "public", "127.0.0.1:" + std::to_string(port_),
                                ".1.3.6.1.2.1.1.2.0"});
            up_ = r.status == 0;
        }
        fs::path file = m.root() / "run" / "sim-snmpd.endpoints";
        std::ofstream(file) << "net-address " << address << "\nsnmp 127.0.0.1:" << port_ << "\npid " << pid_ << "\n";
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    }
    ~Snmpd() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitExit(pid_);
        }
    }
    bool up() const { return up_; }

private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    bool up_ = false;
};

TEST_F(NetClients, SnmpOperationsReadARealAgent) {
    if (!fs::exists("/usr/sbin/snmpd"))
        GTEST_SKIP() << "net-snmp's agent is not installed";
    Snmpd agent(m, "192.0.2.60");
    ASSERT_TRUE(agent.up());
    const ShortConnectPause pause;
    expectPrinterAnswers("192.0.2.60");
    // A community the agent does not know is not answered.
    std::ofstream(m.path(u"C:\\Setting.ini")) << "[SNMP]\nCommunity=private\n";
    SetSnmpSettingFile("C:\\Setting.ini");
    auto head = recordFor("192.0.2.60");
    CUPISNMP c;
    ASSERT_EQ(c.Open(&head), 0);
    SetSnmpSettingFile("");
    EXPECT_EQ(c.Settings().community, "private");
    EXPECT_EQ(c.Settings().enterprise, 7737u);
    int32_t result = 0;
    uint64_t took = virtualRun([&] { result = c.QueryStatus(); }, 2);
    EXPECT_EQ(result, kSocketTimeoutCode);
    EXPECT_GE(took, 18000u);
}

// ---- HTTP ----

TEST(HttpPieces, Base64AndStatusLines) {
    struct Case {
        const char* text;
        const char* base64;
    } cases[] = {{"", ""}, {":", "Og=="}, {":a", "OmE="}, {":ab", "OmFi"}, {":s3cret", "OnMzY3JldA=="}};
    for (const auto& c : cases)
        EXPECT_EQ(Base64(c.text), c.base64) << c.text;
    CHTTPStatus table;
    struct Status {
        const char* line;
        int32_t result, number;
    } lines[] = {{"HTTP/1.1 200 OK", 0, 200},       {"HTTP/1.0   200", 0, 200},    {"HTTP/1.1 404 Not Found", 0xFFFF, 404},
                 {"HTTP/1.1 401\r\nX: y", 0xFFFF, 401}, {"HTTP/1.1\r\nX: 200", 0xFFFF, -1}, {"", 0xFFFF, -1}};
    for (const auto& l : lines) {
        int32_t n = 0;
        EXPECT_EQ(ParseHttpStatus(l.line, table, &n), l.result) << l.line;
        EXPECT_EQ(n, l.number) << l.line;
    }
}

// print_server.py at a simulated address, answering from a pages file the test rewrites. Given an
// emulator's endpoints, the peer plays only that printer's web side: its other services are the emulator's
// (the peer's endpoints file sorts first, so replies from them read as coming from the peer's address).
class PrintServer {
public:
    PrintServer(const vkr::testing::Machine& m, const std::string& address,
                const std::map<std::string, std::string>& joined = {})
        : dir_(m.root() / "ps") {
        fs::create_directories(dir_);
        int fds[2];
        if (pipe(fds) != 0)
            return;
        int err = open((dir_ / "stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_ = spawn({"/usr/bin/python3", std::string(PEERS_DIR) + "/print_server.py", dir_.string()}, fds[1], err);
        close(err);
        close(fds[1]);
        std::string line;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1)
            line += c;
        close(fds[0]);
        const std::string prefix = "listening on 127.0.0.1:";
        if (line.rfind(prefix, 0) != 0)
            return;
        fs::path file = m.root() / "run" / "sim-ps.endpoints";
        std::string others;
        for (const auto& [service, endpoint] : joined)
            if (service != "net-address" && service != "host-name" && service != "http" && service != "pid" &&
                !service.empty())
                others += service + " " + endpoint + "\n";
        std::ofstream(file) << "net-address " << address << "\nhttp 127.0.0.1:" << std::stoi(line.substr(prefix.size()))
                            << "\n" << others << "pid " << pid_ << "\n";
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        up_ = true;
    }
    ~PrintServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitExit(pid_);
        }
    }
    bool up() const { return up_; }
    // Pages by "METHOD PATH": status and text.
    void pages(const std::map<std::string, std::pair<int, std::string>>& p) {
        std::string json = "{";
        for (const auto& [key, page] : p) {
            json += (json.size() > 1 ? ",\"" : "\"") + key + "\":[" + std::to_string(page.first) + ",\"";
            for (unsigned char ch : page.second) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", ch);
                json += ch == '"' || ch == '\\' || ch < 0x20 || ch > 0x7E ? esc : std::string(1, static_cast<char>(ch));
            }
            json += "\"]";
        }
        std::ofstream(dir_ / "pages.json.tmp") << json << "}";
        fs::rename(dir_ / "pages.json.tmp", dir_ / "pages.json");
    }
    std::string log() const { return slurp(dir_ / "requests.log"); }
    std::string upload(const std::string& field) const { return slurp(dir_ / ("upload-" + field + ".bin")); }

private:
    fs::path dir_;
    pid_t pid_ = -1;
    bool up_ = false;
};

constexpr char kRefreshPage[] = "<HTML><HEAD><META HTTP-EQUIV=\"refresh\" CONTENT=\"1;URL=/\"></HEAD></HTML>";

struct Progress : CProgressTarget {
    std::vector<std::array<int32_t, 3>> calls;
    void ReportProgress(int32_t a, int32_t b, int32_t c) override { calls.push_back({a, b, c}); }
};

TEST_F(NetClients, HttpPagesAgainstAPrintServer) {
    PrintServer ps(m, "192.0.2.70");
    ASSERT_TRUE(ps.up());
    const ShortConnectPause pause; // a dozen page reads, each after its own connect
    const auto record = recordFor("192.0.2.70");
    auto page = [&](std::function<int32_t(CUPIHTTP&)> call) {
        CUPIHTTP c;
        EXPECT_EQ(c.Open(&record), 0);
        return call(c);
    };
    int32_t flag = -1;
    auto check = [&](CUPIHTTP& c) { return c.CheckUpdatePage(&flag); };
    struct Start {
        int status;
        std::string text;
        int32_t result, flag;
    } starts[] = {{404, "<HTML><BODY>404 Not Found</BODY></HTML>", 0, 1},
                  {200, "<HTML>Version Check</HTML>", 0, 1},
                  {200, kRefreshPage, 0xFFFF, 2},
                  {200, "<HTML>print server</HTML>", 0, 0},
                  {500, "<HTML>busy</HTML>", 36, 0},
                  {200, "@3000", 38, 0}};
    for (const auto& s : starts) {
        ps.pages({{"GET /", {s.status, s.text}}});
        EXPECT_EQ(page(check), s.result) << s.text;
        EXPECT_EQ(flag, s.flag) << s.text;
    }
    EXPECT_NE(ps.log().find("GET / -\n"), std::string::npos) << "the start page is read without credentials";

    // The update page: an empty password is ":" alone; 401, "Error" and a page without its end.
    struct Update {
        int status;
        std::string text;
        int32_t result;
    } updates[] = {{200, "<HTML>Firmware Update</HTML>", 0}, {401, "<HTML>401</HTML>", 37},
                   {403, "<HTML>no</HTML>", 36}, {200, "@3000", 38}};
    for (const auto& u : updates) {
        ps.pages({{"GET /firmwareupdate/", {u.status, u.text}}});
        EXPECT_EQ(page([](CUPIHTTP& c) { return c.GetPage(1); }), u.result) << u.text;
    }
    EXPECT_NE(ps.log().find("GET /firmwareupdate/ Basic Og==\n"), std::string::npos) << ps.log();
    EXPECT_EQ(page([](CUPIHTTP& c) { return c.GetPage(2); }), 0xFFFF);
    ps.pages({{"GET /dnver.htm", {200, "<HTML>ok</HTML>"}}});
    EXPECT_EQ(page([](CUPIHTTP& c) { return c.GetPage(0); }), 0);
    // A refresh page makes the page read wait ten seconds.
    ps.pages({{"GET /firmwareupdate/", {200, kRefreshPage}}});
    CUPIHTTP c;
    ASSERT_EQ(c.Open(&record), 0);
    int32_t result = -1;
    uint64_t took = virtualRun([&] { result = c.GetPage(1); }, 2);
    EXPECT_EQ(result, 0);
    EXPECT_GE(took, 10000u);

    // A reply that trickles, each byte well within the read's time-out, still ends at that time-out.
    ps.pages({{"GET /", {200, "~100 <HTML>print server</HTML>"}}});
    CUPIHTTP slow;
    ASSERT_EQ(slow.Open(&record), 0);
    took = virtualRun([&] { result = slow.CheckUpdatePage(&flag); }, 2);
    EXPECT_EQ(result, 35) << "no complete header";
    EXPECT_GE(took, 18000u);
    EXPECT_LT(took, 21000u);
}

TEST_F(NetClients, HttpUploadsAgainstAPrintServer) {
    PrintServer ps(m, "192.0.2.70");
    ASSERT_TRUE(ps.up());
    const auto record = recordFor("192.0.2.70");
    CNewRcxFile package((kFirmware / "dorvik4.rcx").string());
    ASSERT_EQ(package.Parse(), 0);
    uint32_t offset = 0, size = 0;
    ASSERT_EQ(package.GetBlockOffset(0, &offset, &size), 0);
    const std::string path = (kFirmware / "dorvik4.rcx").string(), block = slurp(kFirmware / "dorvik4.block");

    ps.pages({{"POST /firmwareupdate/writenew", {200, "<HTML>taken</HTML>"}},
              {"POST /firmwareupdate/checknew", {200, "<HTML>Error: not for this printer</HTML>"}}});
    {
        Progress p;
        CUPIHTTP c(&p);
        ASSERT_EQ(c.Open(&record), 0);
        c.SetPassword("s3cret");
        ASSERT_EQ(c.PostFirmware(path.c_str(), 1, offset, size), 0);
        EXPECT_EQ(c.ReadUploadReply(), 0);
        EXPECT_EQ(ps.upload("f"), block) << "the part is the package block, byte for byte";
        ASSERT_GE(p.calls.size(), 3u);
        EXPECT_EQ(p.calls.front(), (std::array<int32_t, 3>{1, 0, static_cast<int32_t>(size)}));
        EXPECT_EQ(p.calls[p.calls.size() - 2], (std::array<int32_t, 3>{2, 1000, 0}));
        EXPECT_EQ(p.calls.back(), (std::array<int32_t, 3>{3, 0, 0}));
        EXPECT_GE(p.calls.size(), 2 + size / 1024);
    }
    {
        Progress p;
        CUPIHTTP c(&p);
        ASSERT_EQ(c.Open(&record), 0);
        ASSERT_EQ(c.PostFirmware(path.c_str(), 0, offset, size), 0);
        EXPECT_TRUE(p.calls.empty()) << "no progress on the check path";
        EXPECT_EQ(c.ReadUploadReply(), 36) << "an Error page";
    }
    EXPECT_EQ(ps.log().find("bad-body"), std::string::npos) << ps.log();
    EXPECT_NE(ps.log().find("POST /firmwareupdate/writenew Basic OnMzY3JldA==\n"), std::string::npos) << ps.log();

    // Web content: the failure words refuse it.
    struct Web {
        std::string text;
        int32_t result;
    } webs[] = {{"<HTML>done</HTML>", 0},
                {"<HTML>update failed</HTML>", 36},
                {"<HTML>Error</HTML>", 36},
                {"<HTML>\x8E\xB8\x94\x73</HTML>", 36}};
    for (const auto& w : webs) {
        ps.pages({{"POST /cgi_page_down", {200, w.text}}});
        CUPIHTTP c;
        ASSERT_EQ(c.Open(&record), 0);
        EXPECT_EQ(c.PostWebContent(path.c_str(), offset, size), w.result) << w.text;
    }
    EXPECT_EQ(ps.upload("fname"), block);
    // Mode 0 takes the older paths and field.
    ps.pages({{"POST /update.cgi", {200, "<HTML>taken</HTML>"}}});
    CUPIHTTP old(nullptr, 0);
    ASSERT_EQ(old.Open(&record), 0);
    ASSERT_EQ(old.PostFirmware(path.c_str(), 1, offset, size), 0);
    EXPECT_EQ(old.ReadUploadReply(), 0);
    EXPECT_EQ(ps.log().find("bad-body"), std::string::npos) << ps.log();
}

TEST_F(NetClients, HttpUploadIsTakenByTheEmulator) {
    start("vkn", 7);
    CNewRcxFile package((kFirmware / "dorvik4.rcx").string());
    ASSERT_EQ(package.Parse(), 0);
    uint32_t offset = 0, size = 0;
    ASSERT_EQ(package.GetBlockOffset(0, &offset, &size), 0);
    const std::string digest = goodDigest("dorvik4");
    const auto record = recordFor("192.0.2.7");
    CUPIHTTP c;
    ASSERT_EQ(c.Open(&record), 0);
    int32_t flag = -1;
    EXPECT_EQ(c.CheckUpdatePage(&flag), 0);
    EXPECT_EQ(flag, 0);
    CUPIHTTP up;
    ASSERT_EQ(up.Open(&record), 0);
    ASSERT_EQ(up.PostFirmware((kFirmware / "dorvik4.rcx").string().c_str(), 1, offset, size), 0);
    EXPECT_EQ(up.ReadUploadReply(), 0) << up.Buffer();
    EXPECT_TRUE(waitForJson("vkn", "\"flash-digest\": \"" + digest + "\"")) << json("vkn");
}

// ---- the network transport ----

TEST(NetTransport, BoardNamesAgreeWithTheEmulator) {
    EXPECT_STREQ(vkccc::kNetBoardPrefix, sim::kBoardPrefix);
    for (int i = 0; i < 2; ++i)
        EXPECT_STREQ(vkccc::kNetBoardNames[i], sim::kBoardNames[i]);
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(vkccc::kNetWiredKinds[i], sim::kWiredKinds[i]);
        EXPECT_STREQ(vkccc::kNetBoardKinds[i], sim::kBoardKinds[i]);
    }
}

TEST(NetTransport, AddressAndTheClosedTransport) {
    vkccc::TVKNET t(0);
    EXPECT_STREQ(t.address(), "192.168.192.168");
    PortDescriptor d{};
    d.kind = 3;
    std::snprintf(d.name, sizeof d.name, "%s", "192.0.2.123456789012");
    EXPECT_EQ(t.SetParameters(&d), 1);
    EXPECT_STREQ(t.address(), "192.0.2.1234567") << "15 characters of the name";
    EXPECT_EQ(t.GetHandle(), static_cast<int64_t>(INVALID_SOCKET));
    EXPECT_EQ(t.IsOpen(), 0);
    int32_t n = -1;
    EXPECT_EQ(t.Write(0, "x", 1, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(t.Close(), 1);
    VKCCC_Attach();
    const int32_t h = VKCCC_Create(3);
    ASSERT_GE(h, 0);
    EXPECT_EQ(VKCCC_GetPortKind(h), 3);
    EXPECT_EQ(VKCCC_Destroy(h), 1);
    VKCCC_Detach();
}

struct NetTransportAt {
    vkccc::TVKNET t{0};
    explicit NetTransportAt(const char* address) {
        PortDescriptor d{};
        d.kind = 3;
        std::snprintf(d.name, sizeof d.name, "%s", address);
        t.SetParameters(&d);
    }
};

TEST_F(NetClients, NetTransportAsksThePrinterAndPrints) {
    start("vkn", 7);
    NetTransportAt n("192.0.2.7");
    auto& t = n.t;
    EXPECT_EQ(t.IsReady(), 1);
    EXPECT_EQ(t.ResetDevice(), 1);
    EXPECT_EQ(t.SetFlowControlOff(1), 1);
    EXPECT_EQ(t.SetFlowControlOff(0), 1);
    EXPECT_EQ(t.GetDeviceInfo(static_cast<UsbDeviceInfo*>(nullptr)), 1) << "the probe";

    ASSERT_EQ(t.Open(), 1);
    EXPECT_NE(t.GetHandle(), static_cast<int64_t>(INVALID_SOCKET));
    const sim::Bytes job = smallJob();
    int32_t written = 0;
    ASSERT_EQ(t.Write(0, job.data(), static_cast<int32_t>(job.size()), &written), 1);
    for (int i = 0; i < 500 && t.GetSendQueueLength() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(t.GetSendQueueLength(), 0);
    EXPECT_EQ(t.Close(), 1);
    EXPECT_EQ(t.GetHandle(), static_cast<int64_t>(INVALID_SOCKET));
    const fs::path summary = m.root() / "vkn" / "job-0001" / "summary.json";
    for (int i = 0; i < 500 && slurp(summary).find("\"complete\": true") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(slurp(summary).find("\"complete\": true"), std::string::npos) << slurp(summary);

    // A printer that says it is not ready is still connected.
    setState("preset = network\n[usb]\nready = no\n");
    for (int i = 0; i < 100 && t.IsReady(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(t.IsReady(), 0);
    EXPECT_EQ(t.Open(), 1);
    EXPECT_EQ(t.Close(), 1);
}

TEST_F(NetClients, NetTransportDeviceInfoOfBothBoards) {
    struct Case {
        const char* state;
        int32_t board;
        const char* name;
        const char* kind;
        int32_t busy;
    } cases[] = {
        {"[net]\nclass-word = 0\nfirmware-version = 0x0105\n", 1, "NIWB-VK-R2200", "W10", 0},
        {"[net]\nclass-word = 0\nfirmware-version = 0x0230\n[status]\nstatus = 1\n", 1, "NIWB-VK-R2200", "W20", 1},
        {"[net]\nclass-word = 0\nfirmware-version = 0x0930\n", 1, "NIWB-VK-R2200", "W99", 0},
        {"[net]\ncapabilities = 4\nfirmware-version = 0x0105\n", 0, "VK-R2200", "E01", 0},
        {"[net]\ncapabilities = 4\nprint-server-kind = 2\nfirmware-version = 0x0105\n[status]\nstatus = 3\n", 0,
         "VK-R2200", "E02", 1},
        {"[net]\ncapabilities = 2\n", 1, "", "", 0},
    };
    start("vkn", 7);
    NetTransportAt n("192.0.2.7");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        setState(std::string("preset = network\n") + c.state);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        vkccc::NetDeviceInfo info{};
        std::snprintf(info.interfaceKind, sizeof info.interfaceKind, "%s", "");
        ASSERT_EQ(n.t.GetDeviceInfo(&info), 1);
        EXPECT_EQ(info.board, c.board);
        EXPECT_STREQ(info.name, c.name);
        EXPECT_STREQ(info.interfaceKind, c.kind);
        EXPECT_EQ(info.busy, c.busy);
        if (c.name[0]) {
            EXPECT_STREQ(info.version1, c.kind[1] == '2' && c.board ? "2.30" : c.kind[1] == '9' ? "9.30" : "1.05");
            EXPECT_EQ(info.version1Number, info.version2Number);
            EXPECT_EQ(info.hardwareAddress[2], ':');
            EXPECT_EQ(std::strlen(info.hardwareAddress), 17u);
        }
    }
}

TEST_F(NetClients, NetTransportLongAndDoubleReplies) {
    setState("preset = network\n[faults]\nudp-long-reply = yes\n");
    start("vkn", 7);
    NetTransportAt n("192.0.2.7");
    auto& udp = *n.t.udp();
    EXPECT_EQ(n.t.IsReady(), 0) << "a reply of 600 payload bytes is no ready answer";
    EXPECT_EQ(udp.replyLength, 600);
    EXPECT_EQ(udp.dropped, 88u) << "the parser keeps 512 of them";
    EXPECT_EQ(std::count(std::begin(udp.replyPayload), std::end(udp.replyPayload), 0), 512) << "none handed on";

    setState("preset = network\n[faults]\nudp-two-replies = yes\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint32_t before = udp.deliveries;
    EXPECT_EQ(n.t.IsReady(), 1);
    for (int i = 0; i < 100 && udp.deliveries < before + 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(udp.deliveries, before + 2) << "both replies of the datagram";
}

TEST_F(NetClients, NetTransportWithoutAnswerDoesNotOpen) {
    setState("preset = network\n[faults]\nudp-silent = yes\n");
    start("vkn", 7);
    NetTransportAt n("192.0.2.7");
    int32_t opened = -1;
    uint64_t took = virtualRun([&] { opened = n.t.Open(); });
    EXPECT_EQ(opened, 0);
    EXPECT_GE(took, 3000u);
    EXPECT_EQ(n.t.GetHandle(), static_cast<int64_t>(INVALID_SOCKET)) << "TCP is not touched";
}

// Romwriter's two network queries by query kind, against the emulator's UDP device protocol and agent.
TEST_F(NetClients, NetworkQueriesByKind) {
    setState(std::string(kSnmpState) + "[net]\nfirmware-version = 0x0123\nmodel-name = VK-R2210\n");
    start("vkn", 7);
    char text[17];
    // A print-server package's name needs no traffic, not even an address that resolves.
    EXPECT_EQ(ReadNetworkModelName(0x10, "300.1.1.1", text), 1);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(ReadNetworkModelName(2, "192.0.2.7", text), 1);
    EXPECT_STREQ(text, "VK-R2210");
    EXPECT_EQ(ReadNetworkModelName(0x80, "192.0.2.7", text), 0);
    EXPECT_EQ(ReadNetworkModelName(0, nullptr, text), 0);
    struct Case {
        int32_t kind;
        const char* version;
    } cases[] = {{2, "01000000"}, {0x12, "0123"}, {0x22, "KAD31000 1.00 VK"} /* cut to 16 */, {0x42, "1.00"}};
    for (const auto& c : cases) {
        EXPECT_EQ(ReadNetworkFirmwareVersion(c.kind, "192.0.2.7", text), 1) << c.kind;
        EXPECT_STREQ(text, c.version) << c.kind;
    }
    EXPECT_EQ(ReadNetworkFirmwareVersion(0x80, "192.0.2.7", text), 0);
    EXPECT_EQ(ReadNetworkFirmwareVersion(2, "192.0.2.300", text), 0);
    EXPECT_STREQ(text, "");

    // The routes' request runners over the same printer: a client of their own for each request.
    const ConnectionRecordHead head = recordFor("192.0.2.7");
    uint8_t block[kStatusBlockSize] = {};
    ASSERT_EQ(RunUdpDeviceRequest(&head, 0, 0, "", block), 0);
    EXPECT_EQ(udpGet16(block + 52), 0x0123) << "the status block's firmware version";
    EXPECT_EQ(RunUdpDeviceRequest(&head, 7, 0, "", block), 0xFFFF) << "no such request";
    const ConnectionRecordHead nobody = recordFor("192.0.2.9");
    int32_t silent = 0;
    virtualRun([&] { silent = RunUdpDeviceRequest(&nobody, 0, 0, "", block); });
    EXPECT_NE(silent, 0) << "nobody answers";
    EXPECT_EQ(RunUdpSetRequest(nullptr, 0), 0xFFFF);
    RouteRecord record;
    record.connection.head = head;
    record.passwordFlag = -1;
    EXPECT_EQ(RunUdpSetRequest(&record, 0), 0);
    EXPECT_EQ(record.passwordFlag, 0) << "the printer has no password";
    EXPECT_EQ(RunHttpStatusCheck(nullptr), 0xFFFF);
}

std::mutex routedLock;
// (index, code, progress, total, the clock's milliseconds when it came)
std::vector<std::array<int64_t, 5>> routedReports;
int64_t noteRouted(int64_t index, int64_t code, int64_t progress, int64_t total) {
    std::lock_guard g(routedLock);
    routedReports.push_back({index, code, progress, total, static_cast<int64_t>(vkr::clock::nowMs())});
    return 0;
}

// The status codes the engine reported, in order.
std::vector<int64_t> routedCodes() {
    std::lock_guard g(routedLock);
    std::vector<int64_t> codes;
    for (const auto& r : routedReports)
        if (!(r[1] & 0x20000000))
            codes.push_back(r[1]);
    return codes;
}

// A raw routed update sends the whole file to every printer's raw port; each printer ends with 0 when
// all was sent, 39 when it could not be reached.
TEST_F(NetClients, DirectSendToEveryPrinter) {
    const std::string digest = goodDigest("dorvik4");
    ASSERT_FALSE(digest.empty());
    start("vkn", 7);
    start("vko", 8);
    start("vkp", 10);
    SetRoutedProgressHook(&noteRouted);
    routedReports.clear();
    const std::string block = (kFirmware / "dorvik4.block").string();
    std::vector<UpdateTarget> targets = {
        {32, 2, "192.0.2.7", "", 0, 0}, {32, 2, "192.0.2.8", "", 0, 0}, {32, 2, "192.0.2.10", "", 0, 0}};
    EXPECT_EQ(RunRoutedUpdate(block.c_str(), targets.data(), 3, 0, 1), 1);
    for (const char* name : {"vkn", "vko", "vkp"})
        EXPECT_TRUE(waitForJson(name, "\"flash-digest\": \"" + digest + "\"")) << json(name);
    for (const auto& t : targets)
        EXPECT_EQ(t.result, 0u);
    for (int64_t i = 0; i < 3; ++i) {
        std::vector<int64_t> phases;
        for (const auto& r : routedReports)
            if (r[0] == i && (r[1] & 0x20000000))
                phases.push_back(r[1]);
        ASSERT_GE(phases.size(), 4u) << i;
        EXPECT_EQ(phases.front(), 0x20000001) << "sending begins";
        EXPECT_EQ(phases[phases.size() - 2], 0x20000003) << "sending ends";
        EXPECT_EQ(phases.back(), 0x20000009) << "finished";
    }

    // An empty file: the end follows the beginning at once. No printer at the address: nothing sent.
    const fs::path empty = m.root() / "empty.bin";
    std::ofstream(empty).close();
    routedReports.clear();
    targets = {{32, 2, "192.0.2.7", "", 0, 0}, {32, 2, "192.0.2.9", "", 0, 0}};
    EXPECT_EQ(RunRoutedUpdate(empty.string().c_str(), targets.data(), 2, 0, 1), 0);
    std::vector<int64_t> first, second;
    for (const auto& r : routedReports)
        if (r[1] & 0x20000000)
            (r[0] == 0 ? first : second).push_back(r[1]);
    EXPECT_EQ(first, (std::vector<int64_t>{0x20000001, 0x20000003, 0x20000009}));
    EXPECT_EQ(targets[0].result, 0u);
    EXPECT_EQ(targets[1].result, 0x02800027u) << "refused on its raw port";
    EXPECT_TRUE(second.empty()) << "a failed printer's progress is not passed on";
    SetRoutedProgressHook(nullptr);
}

// A printer without print server: the component table names its firmware, and both package check
// lines have their scripted answers.
constexpr char kDorvikState[] = "preset = network\n[components]\nFirmware = VKR2300\n"
                                "[snmp-commands]\n7374010001 = 4042\n[net-commands]\n1B40 = 00\n";

std::vector<uint32_t> routed(const fs::path& package, std::vector<std::string> addresses, uint32_t flags,
                             int32_t* result = nullptr) {
    std::vector<UpdateTarget> targets;
    for (const auto& a : addresses)
        targets.push_back({32, 2, a.c_str(), "", 0, 0});
    int32_t r = RunRoutedUpdate(package.string().c_str(), targets.data(), static_cast<int32_t>(targets.size()), flags, 0);
    if (result)
        *result = r;
    std::vector<uint32_t> out;
    for (const auto& t : targets)
        out.push_back(t.result);
    return out;
}

TEST_F(NetClients, DorvikUpdatesFirmwareAndChecksTheResult) {
    setState(kDorvikState);
    start("vkn", 7);
    const std::string digest = goodDigest("dorvik4");
    ASSERT_FALSE(digest.empty());
    int32_t result = 0;
    EXPECT_EQ(routed(kFirmware / "dorvik4.rcx", {"192.0.2.7"}, 0, &result), std::vector<uint32_t>{0});
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(waitForJson("vkn", "\"flash-digest\": \"" + digest + "\"")) << json("vkn");
    // Now current: nothing is sent and the printer is done at once; flag A sends again all the same.
    SetRoutedProgressHook(&noteRouted);
    routedReports.clear();
    EXPECT_EQ(routed(kFirmware / "dorvik4.rcx", {"192.0.2.7"}, 0), std::vector<uint32_t>{0});
    for (const auto& r : routedReports)
        EXPECT_NE(r[1], 0x20000001) << "sending began";
    routedReports.clear();
    EXPECT_EQ(routed(kFirmware / "dorvik4.rcx", {"192.0.2.7"}, 0x100), std::vector<uint32_t>{0});
    bool sent = false;
    for (const auto& r : routedReports)
        sent = sent || r[1] == 0x20000001;
    EXPECT_TRUE(sent);
    SetRoutedProgressHook(nullptr);
}

TEST_F(NetClients, DorvikModelCheckAndCheckLines) {
    setState(std::string(kDorvikState) + "[net]\nmodel-name = VK-R9999\n");
    start("vkn", 7);
    EXPECT_EQ(routed(kFirmware / "dorvik4.rcx", {"192.0.2.7"}, 0), std::vector<uint32_t>{0x02200004u})
        << "a model not in the package's list";
    // Flag D takes any model; a check line answered otherwise fails the check.
    setState("preset = network\n[components]\nFirmware = VKR2300\n[snmp-commands]\n7374010001 = 4043\n"
             "[net-commands]\n1B40 = 00\n[net]\nmodel-name = VK-R9999\n");
    EXPECT_EQ(routed(kFirmware / "dorvik4.rcx", {"192.0.2.7"}, 0x400000), std::vector<uint32_t>{0x12E00008u});
    // The raw port's check line answered otherwise (flag A sends to the printer already current).
    setState("preset = network\n[components]\nFirmware = VKR2300\n[snmp-commands]\n7374010001 = 4042\n"
             "[net-commands]\n1B40 = 01\n[net]\nmodel-name = VK-R9999\n");
    EXPECT_EQ(routed(kFirmware / "dorvik4.rcx", {"192.0.2.7"}, 0x400000 | 0x100), std::vector<uint32_t>{0x12E00008u});
}

// Image packages: a device type 111 package takes a "VK-R2150" model and is checked by the version
// name the printer reports; a device type 110 package needs every component at 7606 or above.
TEST_F(NetClients, DorvikImagePackages) {
    setState("preset = ready\n[net]\nmodel-name = VK-R2150A\n[components]\nImage = TST7600\n"
             "[snmp-commands]\n7374010001 = 4042\n[net-commands]\n1B40 = 00\n");
    start("vkn", 7);
    SetRoutedProgressHook(&noteRouted);
    routedReports.clear();
    std::vector<uint32_t> results;
    fastRun([&] { results = routed(kFirmware / "img111.rcx", {"192.0.2.7"}, 0x200); });
    EXPECT_EQ(results, std::vector<uint32_t>{0});
    auto codes = routedCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), 0x02C80000), codes.end()) << "sent as an image";
    EXPECT_TRUE(waitForJson("vkn", "\"flash-digest\": \"" + goodDigest("img111") + "\"")) << json("vkn");
    SetRoutedProgressHook(nullptr);

    setState("preset = ready\n[net]\nmodel-name = VK-T110\n[components]\nBOOT = TST7605\n");
    fastRun([&] { results = routed(kFirmware / "img110.rcx", {"192.0.2.7"}, 0); });
    EXPECT_EQ(results, std::vector<uint32_t>{0x02280009u}) << "a component below 7606";
}

// Without flag B an image is checked by the version name the printer reports after it restarted.
TEST_F(NetClients, DorvikImageCheckedByItsVersionName) {
    struct Case {
        const char* version;
        uint32_t result;
    } cases[] = {{"7611", 0}, {"7610", 0x12E00008u}};
    setState("preset = ready\n");
    start("vkn", 7);
    for (const auto& c : cases) {
        setState(std::string("preset = ready\n[net]\nmodel-name = VK-R2150A\n[components]\nImage = TST7600\n"
                             "[firmware]\nversion = ") + c.version + "\n[snmp-commands]\n7374010001 = 4042\n"
                             "[net-commands]\n1B40 = 00\n");
        std::vector<uint32_t> results;
        fastRun([&] { results = routed(kFirmware / "img111.rcx", {"192.0.2.7"}, 0); });
        EXPECT_EQ(results, std::vector<uint32_t>{c.result}) << "the printer reports " << c.version;
    }
}

// A printer whose loader never gets ready: the wait ends at 80 s, or at once with the status error
// the printer reports meanwhile.
TEST_F(NetClients, DorvikLoaderWaitEnds) {
    struct Case {
        const char* state;
        uint32_t result;
        bool waitsItOut;
    } cases[] = {
        {"", 0x02280010u, true},
        {"loader-status = 0\n[status]\nerror = 0\n", 0x02280029u, false},
        {"loader-status = 0\n[status]\nerror = 16\n", 0x0228002Au, false},
    };
    // Without the scripted answer to the package's check line, which would also answer the status question.
    const std::string base = "preset = network\n[components]\nFirmware = VKR2300\n";
    setState(base);
    start("vkn", 7);
    for (const auto& c : cases) {
        setState(base + "[firmware]\nloader-prepare-ms = 600000\n" + c.state);
        std::vector<uint32_t> results;
        uint64_t took = 0;
        fastRun([&] {
            const uint64_t begun = vkr::clock::nowMs();
            results = routed(kFirmware / "dorvik4.rcx", {"192.0.2.7"}, 0);
            took = vkr::clock::nowMs() - begun;
        });
        EXPECT_EQ(results, std::vector<uint32_t>{c.result}) << c.state;
        if (c.waitsItOut) {
            EXPECT_GE(took, 80000u);
        } else {
            EXPECT_LT(took, 80000u) << c.state;
        }
    }
    EXPECT_EQ(json("vkn").find(goodDigest("dorvik4")), std::string::npos) << "nothing was sent";
}

TEST_F(NetClients, DorvikLoaderSkippedAndComponentLeftInTheLoader) {
    // Flags C and B: no loader wait and a check that passes at once.
    setState(kDorvikState);
    start("vkn", 7);
    EXPECT_EQ(routed(kFirmware / "dorvik4.rcx", {"192.0.2.7"}, 0x200000 | 0x200), std::vector<uint32_t>{0});
    // A part the update does not touch stays in its loader: the check keeps answering 7 until its end.
    const fs::path boot = m.root() / "boot.ini";
    std::ofstream(boot) << "preset = network\n[components]\nFirmware = VKR2300\nBOOT = 00000000\n"
                           "[snmp-commands]\n7374010001 = 4042\n[net-commands]\n1B40 = 00\n";
    start("vko", 8, boot);
    std::vector<uint32_t> results;
    fastRun([&] { results = routed(kFirmware / "dorvik4.rcx", {"192.0.2.8"}, 0); });
    EXPECT_EQ(results, std::vector<uint32_t>{0x12E00007u});
}

// Whether (within a bounded wait) one of the printer's settings files holds the settings package's block.
bool settingsFileHoldsTheBlock(const fs::path& out) {
    const std::string expected = slurp(kFirmware / "settings900.block");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        if (fs::exists(out))
            for (const auto& e : fs::directory_iterator(out))
                if (e.path().filename().string().rfind("settings-", 0) == 0 && slurp(e.path()) == expected)
                    return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

TEST_F(NetClients, PtrSettingSendsTheSettingsBlockOnceIdle) {
    setState("preset = network\n");
    auto ends = start("vkn", 7);
    EXPECT_EQ(routed(kFirmware / "settings900.rcx", {"192.0.2.7"}, 0), std::vector<uint32_t>{0});
    EXPECT_TRUE(settingsFileHoldsTheBlock(m.root() / "vkn"));
    // A printer that stays busy past the idle wait, then one that refuses its raw port.
    setState("preset = network\n[status]\nstatus = 3\n");
    std::vector<uint32_t> results;
    fastRun([&] { results = routed(kFirmware / "settings900.rcx", {"192.0.2.7"}, 0); });
    EXPECT_EQ(results, std::vector<uint32_t>{0x0228002Cu}) << "busy for the whole idle wait";
    setState("preset = network\n[faults]\nrefuse-9100 = yes\n");
    ASSERT_TRUE(awaitRawPortRefused("192.0.2.7"));
    SetRoutedProgressHook(&noteRouted);
    routedReports.clear();
    virtualRun([&] { results = routed(kFirmware / "settings900.rcx", {"192.0.2.7"}, 0); });
    EXPECT_EQ(results, std::vector<uint32_t>{0x12E00027u});
    std::vector<int64_t> codes;
    for (const auto& r : routedReports)
        if (!(r[1] & 0x20000000))
            codes.push_back(r[1]);
    EXPECT_NE(std::find(codes.begin(), codes.end(), 0x02880000), codes.end()) << "step 2 succeeded";
    SetRoutedProgressHook(nullptr);
}

// A printer behind a print server of kind 4 whose request 5 names series 2 and web level 5.
constexpr char kPrintServerState[] = "preset = network\n[net]\nprint-server-type = NPB1\nseries = 2\n"
                                     "second-value = 1\nweb-level = 5\nfirmware-version = 0x0100\n";

TEST_F(NetClients, PrintServerFirmwareUpdateAndAlreadyCurrent) {
    setState(kPrintServerState);
    start("vkn", 7);
    const std::string digest = goodDigest("ps-fw");
    ASSERT_FALSE(digest.empty());
    SetRoutedProgressHook(&noteRouted);
    routedReports.clear();
    std::vector<uint32_t> results;
    fastRun([&] { results = routed(kFirmware / "ps-fw.rcx", {"192.0.2.7"}, 0); });
    EXPECT_EQ(results, std::vector<uint32_t>{0});
    EXPECT_TRUE(waitForJson("vkn", "\"flash-digest\": \"" + digest + "\"")) << json("vkn");
    auto codes = routedCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), 0x02680000), codes.end()) << "the upload's reply was read";
    // The printer now runs the package's firmware: prepared, done, nothing sent.
    routedReports.clear();
    fastRun([&] { results = routed(kFirmware / "ps-fw.rcx", {"192.0.2.7"}, 0); });
    EXPECT_EQ(results, std::vector<uint32_t>{0});
    codes = routedCodes();
    EXPECT_EQ(std::find(codes.begin(), codes.end(), 0x02600000), codes.end()) << "nothing sent";
    EXPECT_NE(std::find(codes.begin(), codes.end(), 0x02280000), codes.end());
    SetRoutedProgressHook(nullptr);
}

// Whether the printer's web side answers (within a bounded wait): it restarts after taking firmware.
bool awaitWebSide(const char* address) {
    for (int i = 0; i < 500; ++i) {
        RouteRecord r;
        r.connection.head = recordFor(address);
        if (RunHttpStatusCheck(&r) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Web content alone, both contents in either order, and flag A sending to a printer already current.
TEST_F(NetClients, PrintServerSendModes) {
    struct Case {
        const char* webLevel;
        const char* package;
        uint32_t flags;
        std::vector<int64_t> order; // the sending states, in the order reported
    } cases[] = {
        {"5", "ps-web.rcx", 0, {0x02A00000}},
        {"6", "ps-both.rcx", 0, {0x02600000, 0x02A00000}}, // request 5's web level differs: firmware first
        {"5", "ps-both.rcx", 0x100, {0x02A00000, 0x02600000}},
        {"5", "ps-fw.rcx", 0x100, {0x02600000}},
    };
    setState(kPrintServerState);
    start("vkn", 7);
    SetRoutedProgressHook(&noteRouted);
    for (const auto& c : cases) {
        ASSERT_TRUE(awaitWebSide("192.0.2.7")) << "the printer is back after its restart";
        // Mode 2 asks for the firmware page right after the web content, which the emulator takes with
        // a restart: here it is back at once.
        setState(std::string("preset = network\n[firmware]\nrestart-ms = 0\n[net]\nprint-server-type = NPB1\n"
                             "series = 2\nsecond-value = 1\nweb-level = ") + c.webLevel + "\n");
        routedReports.clear();
        std::vector<uint32_t> results;
        fastRun([&] { results = routed(kFirmware / c.package, {"192.0.2.7"}, c.flags); });
        EXPECT_EQ(results, std::vector<uint32_t>{0}) << c.package;
        std::vector<int64_t> order;
        for (int64_t code : routedCodes())
            if (code == 0x02600000 || code == 0x02A00000)
                order.push_back(code);
        EXPECT_EQ(order, c.order) << c.package << " " << c.webLevel;
        if (std::string(c.package) != "ps-web.rcx") {
            EXPECT_TRUE(waitForJson("vkn", "\"flash-digest\": \"" + goodDigest("ps-fw") + "\"")) << json("vkn");
        }
        if (std::string(c.package) != "ps-fw.rcx") {
            EXPECT_TRUE(waitForJson("vkn", "\"web-version\": \"01.05\"")) << json("vkn");
        }
    }
    SetRoutedProgressHook(nullptr);
}

// A printer that stops answering once its firmware was sent: the check asks until its deadline.
TEST_F(NetClients, PrintServerSilentAfterTheUpload) {
    setState(kPrintServerState);
    start("vkn", 7);
    SetRoutedProgressHook(&noteRouted);
    routedReports.clear();
    std::atomic<bool> silenced{false};
    std::thread watch([&] {
        for (int i = 0; i < 20000 && !silenced; ++i) {
            auto codes = routedCodes();
            if (std::find(codes.begin(), codes.end(), 0x02600000) != codes.end()) {
                setState(std::string(kPrintServerState) + "[faults]\nudp-silent = yes\n");
                silenced = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<uint32_t> results;
    fastRun([&] { results = routed(kFirmware / "ps-fw.rcx", {"192.0.2.7"}, 0); });
    silenced = true;
    watch.join();
    EXPECT_EQ(results, std::vector<uint32_t>{0x12E08007u});
    // The check asked until its deadline: the package's check time ([B] 4, 150 s unless given), counted
    // in whole seconds of the clock, so the first check may come up to a second after the deadline's start.
    int64_t firstCheck = -1, end = -1;
    {
        std::lock_guard g(routedLock);
        for (const auto& r : routedReports) {
            if (r[1] == 0x12E00000 && firstCheck < 0)
                firstCheck = r[4];
            if (r[1] == 0x12E08007)
                end = r[4];
        }
    }
    ASSERT_GE(firstCheck, 0);
    EXPECT_GE(end - firstCheck, 149000);
    SetRoutedProgressHook(nullptr);
}

TEST_F(NetClients, PrintServerRefusals) {
    struct Case {
        const char* state;
        const char* package;
        uint32_t result;
        const char* why;
    } cases[] = {
        {"print-server-type = QQQ9\nseries = 2\nsecond-value = 0\n", "ps-fw.rcx", 0x02200004u,
         "an unknown type without request 5's series"},
        {"print-server-type = NPA2\nseries = 2\nsecond-value = 1\nweb-level = 5\n", "ps-both.rcx", 0x02A0FFFFu,
         "both contents for kind 2 outside update mode"},
        {"print-server-type = NPA1\nseries = 2\nsecond-value = 1\n", "ps-fw.rcx", 0x02600004u,
         "firmware to kind 1 outside update mode"},
    };
    setState("preset = network\n");
    start("vkn", 7);
    for (const auto& c : cases) {
        setState(std::string("preset = network\n[net]\n") + c.state);
        std::vector<uint32_t> results;
        fastRun([&] { results = routed(kFirmware / c.package, {"192.0.2.7"}, 0); });
        EXPECT_EQ(results, std::vector<uint32_t>{c.result}) << c.why;
    }
}

TEST_F(NetClients, PrintServerWrongPasswordAndUnknownTypeOverRequestFive) {
    const fs::path secret = m.root() / "admin.txt";
    std::ofstream(secret) << "right";
    setState(std::string(kPrintServerState) + "admin-password-file = " + secret.string() + "\n");
    start("vkn", 7);
    std::vector<UpdateTarget> targets = {{32, 2, "192.0.2.7", "wrong", 0, 0}};
    fastRun([&] { RunRoutedUpdate((kFirmware / "ps-fw.rcx").string().c_str(), targets.data(), 1, 0, 0); });
    EXPECT_EQ(targets[0].result, 0x02400006u);
    // A type the table does not know is judged by request 5 alone.
    setState("preset = network\n[net]\nprint-server-type = QQQ9\nseries = 2\nsecond-value = 1\n");
    std::vector<uint32_t> results;
    fastRun([&] { results = routed(kFirmware / "ps-fw.rcx", {"192.0.2.7"}, 0); });
    EXPECT_EQ(results, std::vector<uint32_t>{0});
    // The right password opens the set request and every page of the firmware upload (flag A: the
    // printer already runs the package's firmware).
    ASSERT_TRUE(awaitWebSide("192.0.2.7")) << "the printer is back after its restart";
    setState(std::string(kPrintServerState) + "admin-password-file = " + secret.string() + "\n");
    targets = {{32, 2, "192.0.2.7", "right", 0, 0}};
    SetRoutedProgressHook(&noteRouted);
    routedReports.clear();
    fastRun([&] { RunRoutedUpdate((kFirmware / "ps-fw.rcx").string().c_str(), targets.data(), 1, 0x100, 0); });
    EXPECT_EQ(targets[0].result, 0u);
    auto codes = routedCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), 0x02680000), codes.end()) << "the upload's reply was read";
    SetRoutedProgressHook(nullptr);
}

// As fastRun for a route that waits on a peer answering in real time: virtual time moves only while the
// route sleeps, or while a socket wait has stayed blocked for seconds (a time-out still comes).
template <class Call> void sleepRun(Call call) {
    vkr::clock::setVirtual(true);
    std::atomic<bool> done{false};
    std::thread t([&] {
        call();
        done = true;
    });
    auto blockedSince = std::chrono::steady_clock::now();
    for (int idle = 0; !done;) {
        if (vkr::simnet::blockedWaits() > 0) {
            idle = 0;
            if (std::chrono::steady_clock::now() - blockedSince > std::chrono::seconds(5))
                vkr::clock::advance(50);
        } else {
            blockedSince = std::chrono::steady_clock::now();
            if (++idle > 5) {
                vkr::clock::advance(500);
                idle = 0;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    t.join();
    vkr::clock::setVirtual(false);
}

// The route against a print server whose web side is python's: the uploaded parts are the package's
// blocks byte for byte. The printer behind it never takes the firmware, so only flag B's check, which
// leaves out the version comparison, passes after an upload; a printer already current gets nothing.
TEST_F(NetClients, PrintServerWebSidePlayedByAPeer) {
    auto psState = [](const std::string& version) {
        return "preset = network\n[net]\nprint-server-type = NPB1\nseries = 2\nsecond-value = 1\nweb-level = 5\n"
               "firmware-version = " + version + "\n";
    };
    setState(psState("0x0123"));
    PrintServer ps(m, "192.0.2.70", start("vkn", 71));
    ASSERT_TRUE(ps.up());
    ps.pages({{"GET /", {200, "<HTML>print server</HTML>"}},
              {"GET /firmwareupdate/", {200, "<HTML>Firmware Update</HTML>"}},
              {"POST /firmwareupdate/checknew", {200, "<HTML>taken</HTML>"}},
              {"POST /firmwareupdate/writenew", {200, "<HTML>taken</HTML>"}},
              {"POST /cgi_page_down", {200, "<HTML>done</HTML>"}}});
    struct Case {
        const char* firmwareVersion;
        uint32_t flags, result;
        bool uploads;
        const char* why;
    } cases[] = {
        {"0x0123", 0, 0, false, "already current"},
        {"0x0123", 0x200, 0, true, "flag B sends to a printer already current"},
        {"0x0100", 0, 0x12E00008u, true, "the printer still reports its old version"},
        {"0x0100", 0x200, 0, true, "flag B leaves out the version comparison"},
    };
    const std::string block = slurp(kFirmware / "ps-fw.block");
    ASSERT_FALSE(block.empty());
    for (const auto& c : cases) {
        setState(psState(c.firmwareVersion));
        fs::remove(m.root() / "ps" / "upload-f.bin");
        const size_t logged = ps.log().size();
        std::vector<uint32_t> results;
        sleepRun([&] { results = routed(kFirmware / "ps-fw.rcx", {"192.0.2.70"}, c.flags); });
        EXPECT_EQ(results, std::vector<uint32_t>{c.result}) << c.why;
        const std::string log = ps.log().substr(logged);
        EXPECT_EQ(log.find("bad-body"), std::string::npos) << log;
        if (!c.uploads) {
            EXPECT_EQ(log.find("POST"), std::string::npos) << c.why << "\n" << log;
            continue;
        }
        const size_t check = log.find("POST /firmwareupdate/checknew"), write = log.find("POST /firmwareupdate/writenew");
        EXPECT_NE(check, std::string::npos) << c.why << "\n" << log;
        EXPECT_NE(write, std::string::npos) << c.why << "\n" << log;
        EXPECT_LT(check, write) << "checked before it is written";
        EXPECT_EQ(ps.upload("f"), block) << c.why;
    }
    EXPECT_EQ(json("vkn").find(goodDigest("ps-fw")), std::string::npos) << "the printer itself took nothing";

    std::vector<uint32_t> results;
    sleepRun([&] { results = routed(kFirmware / "ps-web.rcx", {"192.0.2.70"}, 0); });
    EXPECT_EQ(results, std::vector<uint32_t>{0});
    EXPECT_EQ(ps.upload("fname"), slurp(kFirmware / "ps-web.block"));
}

std::mutex callerLock;
std::set<std::pair<int64_t, int64_t>> callerStages;
int64_t noteCaller(int64_t index, int64_t stage, int64_t, int64_t) {
    std::lock_guard g(callerLock);
    callerStages.insert({index, stage});
    return 0;
}

// The firmware writer's update over network entries runs the routed flow; its callback sees the
// engine's phases under the caller's own indexes and none of its status codes.
TEST_F(NetClients, FirmwareUpdateOverNetworkEntries) {
    setState("preset = network\n");
    start("vkn", 7);
    start("vko", 8);
    RomwriterSession* session = nullptr;
    ASSERT_EQ(RCCInitialize((kFirmware / "settings900.rcx").string().c_str(), &session), 0);
    ASSERT_NE(session, nullptr);
    RCCSetProgressCallback(session, &noteCaller);
    callerStages.clear();
    DeviceRecord list[5] = {};
    const char* names[5] = {"192.0.2.7", "192.0.2.9", "192.0.2.8", "192.0.2.7", "192.0.2.300"};
    for (int i = 0; i < 5; ++i) {
        list[i].port.kind = kPortNet;
        list[i].port.addressKind = 2;
        std::snprintf(list[i].port.name, sizeof list[i].port.name, "%s", names[i]);
    }
    list[1].result = 3; // not handed to the engine
    int r = 0;
    fastRun([&] { r = RCCFirmwareUpdate(session, list, 5, 0); });
    EXPECT_EQ(r, -4);
    EXPECT_EQ(list[0].result, 0);
    EXPECT_EQ(list[1].result, 3);
    EXPECT_EQ(list[2].result, 0);
    EXPECT_EQ(list[3].result, 113) << "the repeated address";
    EXPECT_EQ(list[4].result, 113) << "an address that does not resolve";
    for (int64_t i : {0, 2}) {
        for (int64_t phase : {0, 1, 2, 3, 4, 5, 6, 9})
            EXPECT_TRUE(callerStages.count({i, phase})) << "entry " << i << " phase " << phase;
    }
    for (const auto& [index, stage] : callerStages) {
        EXPECT_NE(index, 1);
        EXPECT_LT(stage, 0x10000) << "a status code reached the caller";
    }
    RCCTerminate(session);
}

// Network entries as callers come by them: the network search's records, a queue's port, vkctl's --printer.
TEST_F(NetClients, NetworkEntriesFromTheSearchAndFromQueues) {
    setState("preset = network\n[components]\nFirmware = VKR2300\n");
    start("vkn", 7);
    start("vko", 8);
    const std::string digest = goodDigest("dorvik4");
    ASSERT_FALSE(digest.empty());

    // The search's records take the settings package through the printer-setting route.
    RCCVKCCCAPIAttach();
    RCCSetEtherTimeOutValue(1);
    DeviceRecord found[8] = {};
    int n = 0;
    virtualRun([&] { RCCQueryDevice(3, 8, found, &n, nullptr, nullptr, nullptr); });
    RCCSetEtherTimeOutValue(0);
    RCCVKCCCAPIDetach();
    ASSERT_EQ(n, 2);
    RomwriterSession* session = nullptr;
    ASSERT_EQ(RCCInitialize((kFirmware / "settings900.rcx").string().c_str(), &session), 0);
    int r = -1;
    fastRun([&] { r = RCCFirmwareUpdate(session, found, n, 0); });
    RCCTerminate(session);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(found[0].result, 0);
    EXPECT_EQ(found[1].result, 0);
    EXPECT_TRUE(settingsFileHoldsTheBlock(m.root() / "vkn"));
    EXPECT_TRUE(settingsFileHoldsTheBlock(m.root() / "vko"));

    // Queues on the two printers' ports, as a user adds them; the printers answer the firmware package's
    // check lines.
    setState(kDorvikState);
    for (std::vector<std::string> args :
         {std::vector<std::string>{"setup"},
          {"add-port", "IP_192.0.2.7", "--address", "192.0.2.7"},
          {"add-port", "IP_192.0.2.8", "--address", "192.0.2.8"},
          {"add-printer", "Front", "--driver", "VK-R2200", "--port", "IP_192.0.2.7"},
          {"add-printer", "Back", "--driver", "VK-R2200", "--port", "IP_192.0.2.8"}}) {
        auto v = vkctltest::vkctl(m, args);
        ASSERT_EQ(v.status, 0) << args[0] << ": " << v.err;
    }
    // A file sent as it is to the queue's printer.
    DeviceRecord front[1] = {};
    ASSERT_EQ(RCCPrinterNameToCommFile("Front", &front[0].port), 1);
    EXPECT_EQ(front[0].port.kind, kPortNet);
    callerStages.clear();
    EXPECT_EQ(RCCSendFileDirect((kFirmware / "dorvik4.block").string().c_str(), front, 1, &noteCaller), 0);
    EXPECT_EQ(front[0].result, 0);
    for (int64_t phase : {1, 2, 3, 9})
        EXPECT_TRUE(callerStages.count({0, phase})) << "phase " << phase;
    EXPECT_TRUE(waitForJson("vkn", "\"flash-digest\": \"" + digest + "\"")) << json("vkn");
    EXPECT_EQ(json("vko").find(digest), std::string::npos);

    // vkctl names the other printer by its queue.
    auto v = vkctltest::vkctl(m, {"firmware", "update", (kFirmware / "dorvik4.rcx").string(), "--printer", "Back"});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_NE(v.out.find("entry=0 name=Back result=0 meaning=succeeded"), std::string::npos) << v.out;
    EXPECT_TRUE(waitForJson("vko", "\"flash-digest\": \"" + digest + "\"")) << json("vko");
    v = vkctltest::vkctl(m, {"firmware", "update", (kFirmware / "dorvik4.rcx").string(), "--printer", "Nobody"});
    EXPECT_EQ(v.status, 1);
    EXPECT_NE(v.err.find("no port found for the printer 'Nobody'"), std::string::npos) << v.err;
}

std::atomic<RomwriterSession*> cancelling{nullptr};
int64_t cancelOnFirstReport(int64_t index, int64_t, int64_t, int64_t) {
    if (index == 0)
        if (RomwriterSession* s = cancelling.exchange(nullptr))
            RCCFirmwareUpdateCancel(s);
    return 0;
}

// A cancel while the first group of eight runs: that group ends as it would, the ninth printer, in the
// next group, is never started.
TEST_F(NetClients, FirmwareUpdateCancelledDuringTheRun) {
    setState("preset = network\n");
    start("vkn", 7);
    start("vko", 8);
    std::vector<std::string> names = {"192.0.2.7"};
    for (int i = 41; i <= 47; ++i)
        names.push_back("192.0.2." + std::to_string(i)); // nobody there
    names.push_back("192.0.2.8");
    std::vector<DeviceRecord> list(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        list[i].port.kind = kPortNet;
        list[i].port.addressKind = 2;
        std::snprintf(list[i].port.name, sizeof list[i].port.name, "%s", names[i].c_str());
    }
    RomwriterSession* session = nullptr;
    ASSERT_EQ(RCCInitialize((kFirmware / "settings900.rcx").string().c_str(), &session), 0);
    RCCSetProgressCallback(session, &cancelOnFirstReport);
    cancelling = session;
    int r = 0;
    fastRun([&] { r = RCCFirmwareUpdate(session, list.data(), static_cast<int>(list.size()), 0); });
    RCCTerminate(session);
    EXPECT_EQ(cancelling.load(), nullptr) << "the cancel was given";
    EXPECT_EQ(r, -4);
    EXPECT_EQ(list[0].result, 0) << "the running group finished";
    EXPECT_TRUE(settingsFileHoldsTheBlock(m.root() / "vkn"));
    EXPECT_EQ(list[8].result, 4096);
    EXPECT_FALSE(fs::exists(m.root() / "vko") && [&] {
        for (const auto& e : fs::directory_iterator(m.root() / "vko"))
            if (e.path().filename().string().rfind("settings-", 0) == 0)
                return true;
        return false;
    }()) << "the later group's printer got nothing";
}

// vkctl updates a printer by its network address with the password from a file (web content, which
// needs it for the set request and the upload, and spares the firmware upload's fixed waits); the
// password shows nowhere: not in its output, not in the emulator's log, not in any file the run left.
TEST_F(NetClients, VkctlUpdatesANetworkPrinterWithAPasswordFile) {
    const std::string password = "Pa55-only-in-file";
    const fs::path secret = m.root() / "admin.txt", typed = m.root() / "typed.txt";
    std::ofstream(secret) << password;
    std::ofstream(typed) << password << "\n";
    setState(std::string(kPrintServerState) + "admin-password-file = " + secret.string() + "\n");
    start("vkn", 7);
    const std::string pkg = (kFirmware / "ps-web.rcx").string();
    auto r = vkctltest::vkctl(m, {"firmware", "update", pkg, "--address", "192.0.2.7", "--password-file",
                                  typed.string(), "--verify"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("entry=0 name=192.0.2.7 result=0 meaning=succeeded"), std::string::npos) << r.out;
    EXPECT_TRUE(waitForJson("vkn", "\"web-version\": \"01.05\"")) << json("vkn");
    EXPECT_EQ(r.out.find(password), std::string::npos);
    EXPECT_EQ(r.err.find(password), std::string::npos);
    for (const auto& e : fs::recursive_directory_iterator(m.root()))
        if (e.is_regular_file() && e.path() != secret && e.path() != typed) {
            EXPECT_EQ(slurp(e.path()).find(password), std::string::npos) << e.path();
        }

    // A wrong one is refused at the password step; a file that cannot be read ends before any traffic.
    ASSERT_TRUE(awaitWebSide("192.0.2.7")) << "the printer is back after its restart";
    std::ofstream(typed) << "wrong\n";
    r = vkctltest::vkctl(m, {"firmware", "update", pkg, "--address", "192.0.2.7", "--password-file", typed.string()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("result=6 "), std::string::npos) << r.out;
    r = vkctltest::vkctl(m, {"firmware", "update", pkg, "--address", "192.0.2.7", "--password-file",
                             (m.root() / "none.txt").string()});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("cannot be read"), std::string::npos) << r.err;
    EXPECT_EQ(vkctltest::vkctl(m, {"firmware", "update", pkg, "--address", "192.0.2.7", "--printer", "Q"}).status, 2);
}

} // namespace
