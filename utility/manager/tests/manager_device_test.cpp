// The manager's printer against the emulator: the local search through Romwriter's device query, the
// device channel over the bidirectional library and the printer-class port, the SNMP exchange judged by
// the emulator's agent, by net-snmp and by a test agent that forges answers, and print files.
#include "bdapi_access.h"
#include "calibrix_manager.h"
#include "manager_device.h"
#include "sim_fixture.h"
#include "snmp_message.h"
#include "stream_writer.h"

#include <gtest/gtest.h>
#include <vkr/clock.h>
#include <vkr/simnet.h>
#include <vkr/tcp_ports.h>

#include <winsock2.h>
#include <winspool.h>

#include <sys/syscall.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace calibrixmgr;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The USB printer's device id with the packet protocol listed, as the printer's every connection gives it.
const std::string kD4Id = "MFG:Orvex;MDL:VK-R2200;CMD:BDC,ESCPR,D4;CLS:PRINTER;BSFU:1,1,1.00,VKR2200.BSF;";
const uint8_t kStatus[] = {'s', 't', 0x01, 0x00, 0x01};

std::string narrow(const char16_t* text) {
    std::string out;
    for (; *text; ++text)
        out += static_cast<char>(*text);
    return out;
}

// Runs a blocking call while virtual time runs fast; answers the virtual milliseconds it took.
template <class Call> uint64_t virtualRun(Call call) {
    simtest::FastClock clock;
    const uint64_t start = vkr::clock::nowMs();
    call();
    return vkr::clock::nowMs() - start;
}

// The same for a call that nobody answers: time also runs on by leaps while the call waits on a socket
// with its deadline taken, so that its whole time-out passes in about a second.
template <class Call> uint64_t silentRun(Call call) {
    simtest::FastClock clock;
    const uint64_t start = vkr::clock::nowMs();
    std::atomic<bool> done{false};
    std::thread t([&] {
        call();
        done = true;
    });
    while (!done) {
        if (vkr::simnet::blockedWaits() > 0)
            vkr::clock::advance(15);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    t.join();
    return vkr::clock::nowMs() - start;
}

class Manager : public simtest::SimMachine {
protected:
    void SetUp() override {
        SimMachine::SetUp();
        ASSERT_EQ(BindRomwriter(romwriter), kMgrOk);
        settings.driverName = "VK-R2200";
    }
    void TearDown() override {
        ReleaseRomwriter(romwriter);
        SimMachine::TearDown();
    }
    void queue(const std::string& name, const std::string& port, const std::string& driver = "VK-R2200") {
        simtest::Result r = simtest::run(m, "vkctl", {"setup", "--printer", name, "--port", port, "--driver", driver});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The emulator on the USB bus, its device id listing the packet protocol.
    void startUsb(const std::string& name = "vk1", const std::string& extra = "") {
        setState("[device]\nid = " + kD4Id + "\n" + extra);
        start(model("vk-r2200"), {"--usb"}, name);
    }
    // The serial number in item 31 of the status reply the emulator of that name gives.
    std::string emulatorSerial(const std::string& name) {
        simtest::Result r =
            simtest::run(m, "printer-sim", {"status-reply", "--model", model("vk-r2200"), "--state", state.string(),
                                            "--name", name, "--raw"});
        const std::string& b = r.out;
        for (size_t at = 12; b.size() > 12 && at + 2 <= b.size(); at += 2 + static_cast<uint8_t>(b[at + 1]))
            if (static_cast<uint8_t>(b[at]) == 31)
                return b.substr(at + 2, static_cast<uint8_t>(b[at + 1]));
        return {};
    }
    std::u16string usbPath(const char* port = "USB001") {
        char path[vkccc::kDevicePathSize] = {};
        EXPECT_EQ(vkccc::FindUsbPrintPortPath(port, path), 1);
        return std::u16string(path, path + std::strlen(path));
    }
    RomwriterBinding romwriter;
    ManagerSettings settings;
};

} // namespace

TEST_F(Manager, LocalSearchSelectsTheQueuesPrinterAndReadsItsVersionAndSerial) {
    queue("Sim", "USB001");
    startUsb();
    ManagerDevice device(&romwriter, settings);
    EXPECT_EQ(device.CheckPort(1), kMgrCheckOtherKind) << "no search yet";
    ASSERT_EQ(device.SearchPort(u"USB001", nullptr, 1), kMgrOk);
    EXPECT_EQ(device.CheckPort(1), kMgrOk);
    EXPECT_EQ(device.CheckPort(2), kMgrCheckOtherKind);
    const DeviceRecord* r = device.selected();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->port.kind, kPortBdapi);
    EXPECT_STREQ(r->port.name, "Sim");
    EXPECT_EQ(r->port.syncMode, 1);
    EXPECT_EQ(r->port.readTotalConstant, 0u) << "the library's own wait";
    EXPECT_EQ(r->port.writeTotalConstant, 2000u);
    EXPECT_STREQ(r->modelName, "VK-R2200");

    char16_t version[32] = {}, serial[32] = {};
    ASSERT_EQ(device.GetDeviceInfo(version, serial, 32, 32), kMgrOk);
    EXPECT_EQ(narrow(version), "KAD31000");
    const std::string first = narrow(serial);
    EXPECT_EQ(first.size(), 10u);
    EXPECT_EQ(first, emulatorSerial("vk1"));
    EXPECT_EQ(device.transport(), nullptr) << "no channel stays open";
    EXPECT_EQ(device.GetDeviceInfo(nullptr, serial, 32, 32), kMgrBadValue);
    EXPECT_EQ(device.GetDeviceInfo(version, serial, 32, 0), kMgrBadValue);
    EXPECT_EQ(device.GetDeviceInfo(version, serial, 8, 32), kMgrBufferSmall);

    // A second printer answers its own serial number.
    queue("Sim2", "USB002");
    // Two printers on two ports of the root hub, told apart by their USB serial numbers.
    std::string twin = simtest::slurp(model("vk-r2200"));
    twin.replace(twin.find("serial = VKR22000001"), 20, "serial = VKR22000002");
    std::ofstream(m.root() / "twin.ini") << twin;
    start((m.root() / "twin.ini").string(), {"--usb", "0:2", "--usb-port", "USB002"}, "vk2");
    ASSERT_EQ(device.SearchPort(u"USB002", nullptr, 1), kMgrOk);
    EXPECT_STREQ(device.selected()->port.name, "Sim2");
    ASSERT_EQ(device.GetDeviceInfo(version, serial, 32, 32), kMgrOk);
    EXPECT_EQ(narrow(serial), emulatorSerial("vk2"));
    EXPECT_NE(narrow(serial), first);
}

TEST_F(Manager, SearchRefusals) {
    queue("Other", "USB001", "VK-R2210");
    startUsb();
    ManagerDevice device(&romwriter, settings);
    EXPECT_EQ(device.SearchPort(u"USB001", nullptr, 1), kMgrOtherDriver);
    EXPECT_EQ(device.CheckPort(1), kMgrCheckOtherModel);
    EXPECT_EQ(device.selected(), nullptr);
    EXPECT_EQ(device.SearchPort(u"", nullptr, 1), kMgrNoSuchPrinter);
    EXPECT_EQ(device.CheckPort(1), kMgrCheckNotFound);
    EXPECT_EQ(device.SearchPort(nullptr, nullptr, 1), kMgrNoSuchPrinter);
    EXPECT_EQ(device.SearchPort(u"USB001", nullptr, 3), kMgrBadValue);
    EXPECT_EQ(device.SearchPort(u"USB001", u"no device path", 1), kMgrNoSuchPrinter);

    // A device path with a driver whose library cannot be found: the printer-class port, no name.
    ManagerSettings bare = settings;
    bare.driverName = "No such driver";
    ManagerDevice byPath(&romwriter, bare);
    ASSERT_EQ(byPath.SearchPort(u"", usbPath().c_str(), 1), kMgrOk);
    EXPECT_EQ(byPath.selected()->port.kind, kPortPrn);
    EXPECT_STREQ(byPath.selected()->port.name, "");
    EXPECT_EQ(byPath.SearchPort(u"USB004", nullptr, 1), kMgrNoSuchPrinter);
    EXPECT_EQ(byPath.selected(), nullptr) << "a failed local search leaves no device";

    // Names that do not fit the record are refused, and the earlier selection stays.
    bare.driverName = std::string(128, 'd');
    ManagerDevice longDriver(&romwriter, bare);
    EXPECT_EQ(longDriver.SearchPort(u"USB001", nullptr, 1), kMgrBadValue);
    ManagerDevice net(&romwriter, settings);
    ASSERT_EQ(net.SearchPort(u"192.0.2.9", nullptr, 2), kMgrOk);
    EXPECT_EQ(net.SearchPort(std::u16string(128, u'1').c_str(), nullptr, 2), kMgrBadValue);
    EXPECT_STREQ(net.selected()->port.name, "192.0.2.9");

    // Without the device query of Romwriter.
    RomwriterBinding none;
    ManagerDevice unbound(&none, settings);
    EXPECT_EQ(unbound.SearchPort(u"USB001", nullptr, 1), kMgrRomwriterIncomplete);
}

TEST_F(Manager, PortListsCountForTheirFirstPortAndLongQueueNamesAreRefused) {
    const std::string longName(130, 'q');
    queue(longName, "USB001");
    startUsb();
    ManagerDevice device(&romwriter, settings);
    ASSERT_EQ(device.SearchPort(u"192.0.2.9", nullptr, 2), kMgrOk);
    EXPECT_EQ(device.SearchPort(u"USB001", nullptr, 1), kMgrBadValue);
    EXPECT_EQ(device.CheckPort(2), kMgrOk) << "nothing changed";
    EXPECT_STREQ(device.selected()->port.name, "192.0.2.9");
    HANDLE h = nullptr;
    std::u16string wideName(longName.begin(), longName.end());
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(wideName.data(), &h, &all));
    ASSERT_TRUE(DeletePrinter(h));
    ClosePrinter(h);

    queue("List", "USB001,USB002");
    ASSERT_EQ(device.SearchPort(u"USB001", nullptr, 1), kMgrOk);
    EXPECT_STREQ(device.selected()->port.name, "List");
    EXPECT_EQ(device.SearchPort(u"USB002", nullptr, 1), kMgrNoSuchPrinter);
}

namespace {
std::atomic<int> queryPhase{0};
void waitingQuery(int, int, DeviceRecord*, int* found, const int*, const int*, const char*) {
    *found = 0;
    queryPhase = 1;
    for (int i = 0; i < 1000 && queryPhase != 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
} // namespace

TEST_F(Manager, CheckFromAnotherThreadSeesTheSearchRunning) {
    startUsb();
    RomwriterBinding waiting;
    waiting.queryDevice = waitingQuery;
    ManagerDevice device(&waiting, settings);
    const std::u16string path = usbPath();
    queryPhase = 0;
    int result = 1;
    std::thread search([&] { result = device.SearchPort(u"USB001", path.c_str(), 1); });
    for (int i = 0; i < 1000 && queryPhase != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(device.CheckPort(1), kMgrCheckSearching);
    queryPhase = 2;
    search.join();
    EXPECT_EQ(result, kMgrNoSuchPrinter);
    EXPECT_EQ(device.CheckPort(1), kMgrCheckNotFound);
}

TEST_F(Manager, DeviceIdAndReplyFailuresCloseTheChannel) {
    queue("Sim", "USB001");
    startUsb();
    ManagerDevice device(&romwriter, settings);
    ASSERT_EQ(device.SearchPort(u"USB001", nullptr, 1), kMgrOk);
    struct Case {
        std::string id;
        int result;
    } cases[] = {
        {kD4Id, kMgrOk},
        {"MFG:Orvex;MDL:VK-R2200;CMD:" + std::string(125, 'X') + ",D4;CLS:PRINTER;", kMgrChannelClosed},
        {"MFG:Orvex;MDL:VK-R2200;CMD:" + std::string(124, 'X') + ",D4;CLS:PRINTER;", kMgrOk},
        {"MFG:Orvex;MDL:VK-R2200;CMD:BDC,ESCPR;CLS:PRINTER;", kMgrChannelClosed},
        {"MFG:Orvex;MDL:VK-R2200;D4:1;", kMgrChannelClosed},
    };
    for (const Case& c : cases) {
        setState("[device]\nid = " + c.id + "\n");
        EXPECT_EQ(device.OpenDeviceChannel(), c.result) << c.id;
        EXPECT_EQ(device.transport() != nullptr, c.result == kMgrOk) << c.id;
        device.CloseDeviceChannel();
    }
    uint8_t reply[256];
    int n = sizeof reply;
    EXPECT_EQ(device.Exchange(kStatus, 5, reply, &n), kMgrChannelClosed) << "no channel";

    // Version replies of another form, as the printer sends them.
    struct Vi {
        const char* bytes;
        int result;
    } vis[] = {{"40 42 44 43 20 50 53 0D 0A 76 69 3A 30 30 3A 56 4B 20 20 4B 41 44 3B 0C", kMgrBadValue},
               {"40 42 44 43 20 50 53 0D 0A 76 69 3A 30 30", kMgrBadValue}};
    for (const Vi& v : vis) {
        setState("[device]\nid = " + kD4Id + "\n[firmware]\nvi-reply = " + v.bytes + "\n");
        char16_t version[32], serial[32];
        EXPECT_EQ(device.GetDeviceInfo(version, serial, 32, 32), v.result) << v.bytes;
    }

    // The printer hears the command and never answers.
    setState("[device]\nid = " + kD4Id + "\n[faults]\nno-reply = yes\n");
    char16_t version[32], serial[32];
    // A receive time-out of 0 is the library's own wait, not a failure at once. The library waits on
    // real time, so that wait is a half second here instead of its 20 s: nothing answers either way.
    const int32_t receiveWait = vkccc::CCtrlPrinter::initialReceiveTimeoutMs;
    vkccc::CCtrlPrinter::initialReceiveTimeoutMs = 500;
    EXPECT_EQ(device.GetDeviceInfo(version, serial, 32, 32), kMgrNoReply);
    vkccc::CCtrlPrinter::initialReceiveTimeoutMs = receiveWait;
    EXPECT_EQ(device.transport(), nullptr);
}

// ---- network ----

namespace {

class Network : public simtest::SimMachine {
protected:
    void SetUp() override {
        SimMachine::SetUp();
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override {
        WSACleanup();
        SimMachine::TearDown();
    }
    // An emulator announced at 192.0.2.n with its agent (and its raw port) on free loopback ports.
    void netState(const std::string& body) {
        const fs::path tmp = m.root() / "state.tmp";
        std::ofstream(tmp) << "preset = network\n" << body;
        fs::rename(tmp, state);
    }
    void startNet(const std::string& name, int n, std::vector<std::string> extra = {}) {
        netState("");
        std::vector<std::string> args = {"--model", model("vk-r2200"), "--machine", m.root().string(), "--name", name,
                                         "--out", (m.root() / ("out-" + name)).string(), "--state", state.string(),
                                         "--net", "192.0.2." + std::to_string(n), "--snmp", "0", "--tcp", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        sims.push_back(std::make_unique<simtest::Emulator>(args, m.root() / (name + ".err")));
        const fs::path file = m.root() / "run" / ("sim-" + name + ".endpoints");
        for (int i = 0; i < 500; ++i) {
            const std::string e = simtest::slurp(file);
            if (e.find("snmp ") != std::string::npos && e.find("tcp ") != std::string::npos)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << simtest::slurp(m.root() / (name + ".err"));
    }
    void announce(const std::string& name, const std::string& lines) {
        const fs::path file = m.root() / "run" / ("sim-" + name + ".endpoints");
        std::ofstream(file) << lines;
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    }
    static ManagerSettings settings() {
        ManagerSettings s;
        s.driverName = "VK-R2200";
        return s;
    }
    RomwriterBinding none;
};

// net-snmp's agent behind a simulated address: its pass script notes the identifier it decoded and
// answers 00 (or `lead`) and a setting reply.
class Snmpd {
public:
    Snmpd(const vkr::testing::Machine& m, const std::string& address, const std::string& community,
          const std::string& lead) {
        dir_ = m.root() / "snmpd";
        fs::create_directories(dir_);
        SOCKET probe = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr("127.0.0.1");
        bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
        int l = sizeof a;
        getsockname(probe, reinterpret_cast<sockaddr*>(&a), &l);
        const int port = ntohs(a.sin_port);
        closesocket(probe);
        const fs::path script = dir_ / "pass.sh";
        std::ofstream(script) << "#!/bin/sh\nif [ \"$1\" = \"-g\" ]; then echo \"$2\" >> " << (dir_ / "asked").string()
                              << "; echo \"$2\"; echo octet; echo \"" << lead
                              << " 74 70 3A 30 31 32 45 3A 30 33 3B 0C\"; fi\n";
        fs::permissions(script, fs::perms::owner_all);
        std::ofstream(dir_ / "snmpd.conf") << "agentaddress udp:127.0.0.1:" << port << "\nrocommunity " << community
                                           << " 127.0.0.1\npass .1.3.6.1.4.1.7737.1.2.2.44 " << script.string() << "\n";
        setenv("SNMP_PERSISTENT_DIR", dir_.c_str(), 1);
        int out = open((dir_ / "snmpd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_ = simtest::spawn({"/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c", (dir_ / "snmpd.conf").string()}, out, out);
        close(out);
        // Asked with a short time-out until it answers, for up to 20 s.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!up_ && std::chrono::steady_clock::now() < until)
            up_ = simtest::runPath(m, "/usr/bin/snmpget",
                                   {"-v1", "-t", "0.2", "-r", "0", "-c", community, "127.0.0.1:" + std::to_string(port),
                                    ".1.3.6.1.2.1.1.1.0"})
                      .status == 0;
        const fs::path file = m.root() / "run" / "sim-snmpd.endpoints";
        std::ofstream(file) << "net-address " << address << "\nsnmp 127.0.0.1:" << port << "\npid " << pid_ << "\n";
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    }
    ~Snmpd() { stop(); }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            simtest::waitExit(pid_);
            pid_ = -1;
        }
    }
    bool up() const { return up_; }
    std::string asked() const { return simtest::slurp(dir_ / "asked"); }

private:
    fs::path dir_;
    pid_t pid_ = -1;
    bool up_ = false;
};

} // namespace

TEST_F(Network, SearchSendsNothingAndTheStatusTravelsInsideSnmp) {
    startNet("vkn", 31);
    ManagerDevice device(&none, settings());
    ASSERT_EQ(device.SearchPort(u"192.0.2.31", nullptr, 2), kMgrOk);
    EXPECT_EQ(device.CheckPort(2), kMgrOk);
    EXPECT_EQ(device.CheckPort(1), kMgrCheckOtherKind);
    const DeviceRecord* r = device.selected();
    EXPECT_EQ(r->port.kind, kPortNet);
    EXPECT_EQ(r->port.addressKind, 2);
    EXPECT_EQ(std::u16string(device.snmpTarget()->address2), u"192.0.2.31");
    EXPECT_EQ(simtest::slurp(m.root() / "out-vkn" / "commands.log"), "") << "no packet";

    uint8_t reply[256];
    int n = sizeof reply;
    ASSERT_EQ(device.Exchange(kStatus, 5, reply, &n), kMgrOk);
    ASSERT_GT(n, 12);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 10), "@BDC ST2\r\n") << "without the leading 00";
    n = 8;
    ASSERT_EQ(device.Exchange(kStatus, 5, reply, &n), kMgrOk);
    EXPECT_EQ(n, 7) << "cut to the capacity less one";
    char16_t version[32], serial[32];
    ASSERT_EQ(device.GetDeviceInfo(version, serial, 32, 32), kMgrOk);
    EXPECT_EQ(narrow(version), "KAD31000");

    // A wrong address shows only in the exchange.
    ASSERT_EQ(device.SearchPort(u"192.0.2.99", nullptr, 2), kMgrOk);
    int result = 0;
    n = sizeof reply;
    silentRun([&] { result = device.Exchange(kStatus, 5, reply, &n); });
    EXPECT_EQ(result, kMgrSendFailed);

    netState("[faults]\nsnmp-silent = yes\n");
    ASSERT_EQ(device.SearchPort(u"192.0.2.31", nullptr, 2), kMgrOk);
    EXPECT_GE(silentRun([&] { result = device.Exchange(kStatus, 5, reply, &n); }), 18000u);
    EXPECT_EQ(result, kMgrSendFailed);
}

TEST_F(Network, TheCommunityIsTheSettingsOne) {
    startNet("vkc", 32);
    netState("[net]\ncommunity = other\n");
    ManagerDevice builtIn(&none, settings());
    ASSERT_EQ(builtIn.SearchPort(u"192.0.2.32", nullptr, 2), kMgrOk);
    uint8_t reply[256];
    int n = sizeof reply, result = 0;
    silentRun([&] { result = builtIn.Exchange(kStatus, 5, reply, &n); });
    EXPECT_EQ(result, kMgrSendFailed) << "\"public\" is not the printer's";
    ManagerSettings s = settings();
    s.community = "other";
    ManagerDevice configured(&none, s);
    ASSERT_EQ(configured.SearchPort(u"192.0.2.32", nullptr, 2), kMgrOk);
    n = sizeof reply;
    EXPECT_EQ(configured.Exchange(kStatus, 5, reply, &n), kMgrOk);
}

TEST_F(Network, NetSnmpJudgesTheRequest) {
    if (!fs::exists("/usr/sbin/snmpd") || !fs::exists("/usr/bin/snmpget"))
        GTEST_SKIP() << "net-snmp is not installed";
    ManagerSettings s = settings();
    s.community = "other";
    auto agent = std::make_unique<Snmpd>(m, "192.0.2.61", "other", "00");
    ASSERT_TRUE(agent->up());
    ManagerDevice device(&none, s);
    ASSERT_EQ(device.SearchPort(u"192.0.2.61", nullptr, 2), kMgrOk);
    const uint8_t read2E[] = {'t', 'p', 0x04, 0x00, 0x01, 0x9E, 0x7B, 0x2E};
    uint8_t reply[256];
    int n = sizeof reply;
    ASSERT_EQ(device.Exchange(read2E, sizeof read2E, reply, &n), kMgrOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), static_cast<size_t>(n)), "tp:012E:03;\x0C");
    EXPECT_EQ(agent->asked(), ".1.3.6.1.4.1.7737.1.2.2.44.1.1.2.1.116.112.4.0.1.158.123.46\n");

    // The built-in community is not the agent's: nothing answers.
    ManagerDevice publicOne(&none, settings());
    ASSERT_EQ(publicOne.SearchPort(u"192.0.2.61", nullptr, 2), kMgrOk);
    int result = 0;
    n = sizeof reply;
    silentRun([&] { result = publicOne.Exchange(read2E, sizeof read2E, reply, &n); });
    EXPECT_EQ(result, kMgrSendFailed);

    agent->stop();
    n = sizeof reply;
    silentRun([&] { result = device.Exchange(read2E, sizeof read2E, reply, &n); });
    EXPECT_EQ(result, kMgrSendFailed) << "a stopped agent";

    agent = std::make_unique<Snmpd>(m, "192.0.2.61", "other", "01");
    ASSERT_TRUE(agent->up());
    n = sizeof reply;
    EXPECT_EQ(device.Exchange(read2E, sizeof read2E, reply, &n), kMgrNoReply);
}

namespace {
// The test agent's sockets are the host's own, below the platform's sockets: it sees the requester's
// real loopback endpoint as the emulator does.
struct HostAddress {
    uint16_t family = 2; // AF_INET
    uint16_t port = 0;
    uint32_t address = 0;
    uint8_t zero[8] = {};
};
int hostUdpSocket(uint16_t& port) {
    const int fd = static_cast<int>(syscall(SYS_socket, 2, 2 /* SOCK_DGRAM */, 0));
    HostAddress a;
    a.address = htonl(0x7F000001);
    syscall(SYS_bind, fd, &a, sizeof a);
    socklen_t l = sizeof a;
    syscall(SYS_getsockname, fd, &a, &l);
    port = ntohs(a.port);
    return fd;
}
} // namespace

// A test agent behind the printer's address answers each request first with forgeries: from another
// port of the same address, with another request id and for another identifier.
TEST_F(Network, OnlyThePrintersAnswerToTheRequestCounts) {
    uint16_t agentPort = 0, forgerPort = 0;
    const int agent = hostUdpSocket(agentPort), forger = hostUdpSocket(forgerPort);
    announce("agent", "net-address 192.0.2.62\nsnmp 127.0.0.1:" + std::to_string(agentPort) + "\nudp-alt 127.0.0.1:" +
                          std::to_string(forgerPort) + " 1161\n");
    auto response = [](uint8_t id, const Bytes& oid, const std::string& value) {
        romwriter::SnmpMessage m(romwriter::kPduResponse, id, "public");
        m.AddVarBind(romwriter::SnmpMessage::MakeVarBind(oid.data(), static_cast<int32_t>(oid.size()), 0x04,
                                                         reinterpret_cast<const uint8_t*>(value.data()),
                                                         static_cast<int32_t>(value.size())));
        m.Encode();
        return m.Encoded();
    };
    std::thread peer([&] {
        uint8_t b[2048];
        HostAddress from;
        socklen_t l = sizeof from;
        pollfd p{agent, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1)
            return;
        const long n = syscall(SYS_recvfrom, agent, b, sizeof b, 0, &from, &l);
        romwriter::SnmpMessage request;
        if (n <= 0 || request.Decode(b, static_cast<int32_t>(n)) < 0)
            return;
        const std::vector<uint8_t>& v = request.VarBinds().Child(0)->Child(0)->Value();
        const Bytes oid(v.begin(), v.end());
        Bytes otherOid = oid;
        otherOid.back() ^= 1;
        const std::string forged = std::string(1, '\0') + "tp:01FORGED;\x0C";
        for (const auto& [fd, bytes] : std::vector<std::pair<int, std::vector<uint8_t>>>{
                 {forger, response(request.RequestId(), oid, forged)},
                 {agent, response(static_cast<uint8_t>(request.RequestId() + 1), oid, forged)},
                 {agent, response(request.RequestId(), otherOid, forged)},
                 {agent, response(request.RequestId(), oid, std::string(1, '\0') + "tp:01REAL;\x0C")}})
            syscall(SYS_sendto, fd, bytes.data(), bytes.size(), 0, &from, sizeof from);
    });
    ManagerDevice device(&none, settings());
    ASSERT_EQ(device.SearchPort(u"192.0.2.62", nullptr, 2), kMgrOk);
    uint8_t reply[256] = {};
    int n = sizeof reply;
    EXPECT_EQ(device.Exchange(kStatus, 5, reply, &n), kMgrOk);
    peer.join();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), static_cast<size_t>(n)), "tp:01REAL;\x0C");
    close(agent);
    close(forger);
}

// ---- print files ----

namespace {
std::string jobLine(simtest::Emulator& e) {
    for (int i = 0; i < 10; ++i) {
        const std::string l = e.line();
        if (l.empty() || l.rfind("job-", 0) == 0)
            return l;
    }
    return {};
}
int jobsIn(const char16_t* queue) {
    HANDLE h = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(queue), &h, nullptr))
        return -1;
    DWORD needed = 0, count = 0;
    EnumJobsW(h, 0, 100, 1, nullptr, 0, &needed, &count);
    std::vector<uint8_t> b(needed + 1);
    EnumJobsW(h, 0, 100, 1, b.data(), needed, &needed, &count);
    ClosePrinter(h);
    return static_cast<int>(count);
}
} // namespace

TEST_F(Manager, PrintFileGoesToTheSelectedQueue) {
    queue("Sim", "SIM:vk1");
    startUsb();
    ManagerSettings byName = settings;
    byName.driverName = "Sim"; // the configured driver name doubles as the queue's
    ManagerDevice device(&romwriter, byName);
    EXPECT_EQ(device.SendPrnFile(u"C:\\job.prn"), kMgrNoDevice);
    ASSERT_EQ(device.SearchPort(u"", usbPath().c_str(), 1), kMgrOk);
    EXPECT_STREQ(device.selected()->port.name, "Sim");
    const fs::path file = m.path(u"C:\\job.prn");
    {
        const Bytes job = simtest::smallJob();
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(job.data()), std::streamsize(job.size()));
    }
    EXPECT_EQ(device.SendPrnFile(nullptr), kMgrBadValue);
    ASSERT_EQ(device.SendPrnFile(u"C:\\job.prn"), kMgrOk);
    const std::string line = jobLine(*sim);
    ASSERT_EQ(line.rfind("job-0001 complete", 0), 0u) << line;
    simtest::Result decoded =
        simtest::run(m, "printer-sim", {"decode", file.string(), "--out", (m.root() / "decoded").string()});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(simtest::slurp(m.root() / "decoded" / "job-0001" / "page-001.png"),
              simtest::slurp(out / "job-0001" / "page-001.png"));

    std::ofstream(m.path(u"C:\\empty.prn"));
    EXPECT_EQ(device.SendPrnFile(u"C:\\empty.prn"), kMgrJobFailed);
    EXPECT_EQ(device.SendPrnFile(u"C:\\missing.prn"), kMgrJobFailed);
    EXPECT_EQ(jobsIn(u"Sim"), 0) << "no job left behind";
}

TEST_F(Network, PrintFileGoesToTheQueueWhosePortIsTheAddress) {
    // The printer at .1 is added second, so its name is inside the first port's.
    startNet("ten", 10);
    startNet("one", 1);
    for (const char16_t* a : {u"192.0.2.10", u"192.0.2.1"}) {
        vkr::spooler::StandardTcpPort p;
        p.name = std::u16string(u"IP_") + a;
        p.ipAddress = a;
        ASSERT_EQ(vkr::spooler::addStandardTcpPort(p), ERROR_SUCCESS);
    }
    for (const auto& [q, port] : {std::pair{"Ten", "IP_192.0.2.10"}, std::pair{"One", "IP_192.0.2.1"}}) {
        simtest::Result r = simtest::run(m, "vkctl", {"setup", "--printer", q, "--port", port});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(ResolvePortAddress(u"IP_192.0.2.1"), "192.0.2.1");
    EXPECT_EQ(ResolvePortAddress(u"ip_192.0.2.10"), "192.0.2.10");
    EXPECT_EQ(ResolvePortAddress(u"IP_192.0.2.7"), "");

    ManagerDevice device(&none, settings());
    ASSERT_EQ(device.SearchPort(u"192.0.2.1", nullptr, 2), kMgrOk);
    {
        const Bytes job = simtest::smallJob();
        std::ofstream(m.path(u"C:\\job.prn"), std::ios::binary)
            .write(reinterpret_cast<const char*>(job.data()), std::streamsize(job.size()));
    }
    ASSERT_EQ(device.SendPrnFile(u"C:\\job.prn"), kMgrOk);
    EXPECT_EQ(jobLine(*sims[1]).rfind("job-0001 complete", 0), 0u);
    EXPECT_FALSE(fs::exists(m.root() / "out-ten" / "job-0001")) << "not the printer at .10";
    ASSERT_EQ(device.SearchPort(u"192.0.2.44", nullptr, 2), kMgrOk);
    EXPECT_EQ(device.SendPrnFile(u"C:\\job.prn"), kMgrNoSuchPrinter);
}

// The setting reply's cases as the printer's agent is scripted to answer the read of a code.
TEST_F(Network, SettingRepliesAsTheAgentAnswersThem) {
    startNet("vkn", 35);
    fs::create_directories(m.path(u"C:\\Calibrix"));
    std::ofstream(m.path(u"C:\\Calibrix\\Setting.ini"))
        << "[Common]\r\nApplicationModel=VK-R2200\r\n[Search]\r\nDriverName=VK-R2200\r\n";
    // "tp:012E:1F;" with and without its form feed.
    const std::string reply = "74703A303132453A31463B";
    struct Case {
        std::string code, reply;
        int result;
        const char* why;
    } cases[] = {
        {"2E", reply + "0C", kMgrOk, "512 reads 31"},
        {"30", reply + "0C", kMgrNoReply, "the same reply read as 513"},
        {"2E", reply, kMgrNoReply, "without the form feed"},
    };
    CCalibrixManager mgr(u"C:\\Calibrix\\");
    ASSERT_EQ(mgr.Bind(), kMgrOk);
    ASSERT_EQ(mgr.SearchPort(u"192.0.2.35", nullptr, 2), kMgrOk);
    for (const Case& c : cases) {
        netState("[snmp-commands]\n74700400019E7B" + c.code + " = " + c.reply + "\n");
        int result = 0;
        virtualRun([&] { result = mgr.LoadSetting(); });
        EXPECT_EQ(result, c.result) << c.why;
        if (c.result == kMgrOk) {
            int v = 0;
            EXPECT_EQ(mgr.GetSettingValue(512, &v), kMgrOk);
            EXPECT_EQ(v, 31);
            EXPECT_EQ(mgr.GetSettingValue(514, &v), kMgrOk);
            EXPECT_EQ(v, 2) << "the codes not scripted answer as the printer holds them";
        }
    }
}

// A restore onto a network printer: the direct command travels inside SNMP, the others in the settings
// package through Romwriter's printer-setting route to the raw port; the printer's own printer-state.json
// judges both.
TEST_F(Network, RestoreSendsTheDirectCommandInsideSnmpAndThePackageToTheRawPort) {
    startNet("vkn", 33);
    fs::create_directories(m.path(u"C:\\Calibrix"));
    std::ofstream(m.path(u"C:\\Calibrix\\Setting.ini"))
        << "[Common]\r\nApplicationModel=VK-R2200\r\n[Search]\r\nDriverName=VK-R2200\r\n";
    std::ofstream(m.path(u"C:\\restore.ini"), std::ios::binary)
        << "[Printer]\r\nPrinter=VK-R2200\r\nVersion=2000\r\n[Setting]\r\nSetting00000200=1\r\n"
           "Setting00000202=5\r\nSetting00000208=0\r\nSetting0000020B=43200\r\n";
    CCalibrixManager mgr(u"C:\\Calibrix\\");
    ASSERT_EQ(mgr.Bind(), kMgrOk);
    ASSERT_EQ(mgr.SearchPort(u"192.0.2.33", nullptr, 2), kMgrOk);
    int result = -999;
    virtualRun([&] { result = mgr.Restore(u"C:\\restore.ini"); });
    EXPECT_EQ(result, kMgrOk);
    const std::string st = simtest::slurp(m.root() / "out-vkn" / "printer-state.json");
    EXPECT_NE(st.find("\"46\": 1"), std::string::npos) << st;
    EXPECT_NE(st.find("\"36\": 5"), std::string::npos) << st;     // 514, code 24
    EXPECT_NE(st.find("\"40\": 0"), std::string::npos) << st;     // 520, code 28
    EXPECT_NE(st.find("\"42\": 43200"), std::string::npos) << st; // 523, code 2A
    EXPECT_NE(st.find("\"settings-saved\": true"), std::string::npos) << st;
    const std::string log = simtest::slurp(m.root() / "out-vkn" / "commands.log");
    const size_t direct = log.find("\tsnmp\t74 70 05 00 00 9E 7B 2E 01");
    EXPECT_NE(direct, std::string::npos) << log;
    EXPECT_EQ(log.find("\tsnmp\t45 58"), std::string::npos) << "the package's commands are not sent one by one";
    bool rawPort = false;
    for (const auto& e : fs::directory_iterator(m.root() / "out-vkn"))
        rawPort = rawPort || e.path().filename().string().rfind("settings-", 0) == 0;
    EXPECT_TRUE(rawPort) << "the raw port took the settings stream";
    int v = 0;
    EXPECT_EQ(mgr.GetSettingValue(512, &v), kMgrOk);
    EXPECT_EQ(v, 1) << "read back after the direct route";
    EXPECT_EQ(mgr.GetSettingValue(523, &v), kMgrOk);
    EXPECT_EQ(v, 43200) << "read back after the package";
}
