// The library stand-in as its callers meet it: loaded by its Windows name on a set-up machine, talking
// to a running printer emulator through a queue or its port.
#include "bd_protocol.h"
#include "process.h"

#include <windows.h>
#include <vkr/machine.h>
#include <vkr/unicode.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <thread>

using namespace simtest;
using namespace std::chrono;

namespace {

using Bytes = std::vector<uint8_t>;
using Init = int32_t (*)();
using Names = int32_t (*)(int32_t, const char*, BYTE*, int32_t*);
using Open = int32_t (*)(int32_t, const char*, uint32_t);
using OfHandle = int32_t (*)(int32_t);
using Status = int32_t (*)(int32_t, BYTE*, int32_t*);
using Send = int32_t (*)(int32_t, const BYTE*, int32_t);
using Receive = int32_t (*)(int32_t, BYTE*, int32_t*, uint32_t);

// Owns one loaded module and the addresses of its entry points, so a test calls the library only
// through what GetProcAddress finds. When the load fails, each pointer stays null, which is why
// tests check module or use initialize first. The three helpers below wrap the convention of
// measuring first and fetching second.
struct Library {
    HMODULE module = nullptr;
    Init initialize = nullptr, release = nullptr;
    Names channels = nullptr, deviceId = nullptr;
    Open open = nullptr;
    OfHandle close = nullptr, cancel = nullptr;
    Status status = nullptr;
    Send send = nullptr;
    Receive receive = nullptr;
    explicit Library(const char16_t* name) {
        module = LoadLibraryW(name);
        if (!module)
            return;
        // One lambda serves each signature because the address passes through void* before its
        // final cast. A name that is not exported yields null rather than an error, so a pointer
        // has to be checked where a build may lack the call.
        auto f = [&](const char* n) { return reinterpret_cast<void*>(GetProcAddress(module, n)); };
        initialize = reinterpret_cast<Init>(f("BDInitialize"));
        release = reinterpret_cast<Init>(f("BDRelease"));
        channels = reinterpret_cast<Names>(f("BDGetAvailableChannel"));
        deviceId = reinterpret_cast<Names>(f("BDGetDeviceID"));
        open = reinterpret_cast<Open>(f("BDOpenChannel"));
        close = reinterpret_cast<OfHandle>(f("BDCloseChannel"));
        cancel = reinterpret_cast<OfHandle>(f("BDReceiveCancel"));
        status = reinterpret_cast<Status>(f("BDGetStatus"));
        send = reinterpret_cast<Send>(f("BDSend"));
        receive = reinterpret_cast<Receive>(f("BDReceive"));
    }
    ~Library() {
        // Only the module is freed here. BDRelease is not called, so a test that initialised the
        // library calls release itself before this object goes out of scope.
        if (module)
            FreeLibrary(module);
    }
    // The two calls: the size, then a buffer of that size. The answer of the second call in *answer.
    Bytes twoCalls(Names fn, int kind, const char* name, int32_t* answer) {
        // The first call passes a null buffer and size 0, which makes it a pure measurement: the
        // expected answer is kResultNoBuffer, with the needed size written back.
        int32_t size = 0;
        int32_t first = fn(kind, name, nullptr, &size);
        // An answer other than kResultNoBuffer goes to the caller unchanged with empty bytes. The
        // size test also keeps a zero or negative size from becoming the length of the vector.
        if (first != bdwire::kResultNoBuffer || size <= 0) {
            *answer = first;
            return {};
        }
        Bytes b(static_cast<size_t>(size));
        *answer = fn(kind, name, b.data(), &size);
        // The second call may report fewer bytes than were measured, so the buffer is cut to the
        // reported size. The lower bound of 0 matters because a negative value cast to size_t
        // would ask for an enormous vector.
        b.resize(static_cast<size_t>(std::max(size, 0)));
        return b;
    }
    // Unlike twoCalls, this keeps the buffer at its measured length whatever the second call
    // answers. A caller that cares whether the fetch succeeded has to look at *answer, which on
    // success is the byte count.
    Bytes statusOf(int32_t handle, int32_t* answer) {
        int32_t size = 0;
        int32_t first = status(handle, nullptr, &size);
        if (first != bdwire::kResultNoBuffer) {
            *answer = first;
            return {};
        }
        Bytes b(static_cast<size_t>(size));
        *answer = status(handle, b.data(), &size);
        return b;
    }
    // The time-out goes to both calls, but the waiting happens in the first, which needs data
    // before it can report a size. If nothing arrives, kResultNothing lands in *answer and the
    // result is empty.
    Bytes receiveOf(int32_t handle, uint32_t timeout, int32_t* answer) {
        int32_t size = 0;
        int32_t first = receive(handle, nullptr, &size, timeout);
        if (first != bdwire::kResultNoBuffer) {
            *answer = first;
            return {};
        }
        Bytes b(static_cast<size_t>(size));
        *answer = receive(handle, b.data(), &size, timeout);
        return b;
    }
};

std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Each test gets its own machine directory with a queue "Sim" on port "SIM:vk1". That port name
// matches the emulator's --name vk1, so the library reaches the same printer by queue (kind 1) or
// by port (kind 0).
class Bdapi : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = run(m, "vkctl", {"setup", "--printer", "Sim", "--port", "SIM:vk1"});
        // A fatal failure in SetUp keeps the test body from running, so a broken installation
        // shows up here with vkctl's error text and not as a failed load later.
        ASSERT_EQ(r.status, 0) << r.err;
        state = m.root() / "state.ini";
        std::ofstream(state) << "preset = ready\n";
    }
    // Extra arguments go after the defaults, so a test adds a port or a connection type without
    // repeating the rest. The state file has to hold its first contents before this call, as its
    // path is handed over here.
    void start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--model", "VK-R2200", "--machine", m.root().string(), "--name", "vk1",
                                         "--out", (m.root() / "out").string(), "--state", state.string(),
                                         "--snmp", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        sim = std::make_unique<Emulator>(args);
        // Two non-empty lines are taken from the emulator before the test goes on. Tests that read
        // its endpoints file or open a channel depend on this wait.
        ASSERT_NE(sim->line(), "");
        ASSERT_NE(sim->line(), "");
    }
    std::string log() { return slurp(m.root() / "log" / "outside" / "BDAPI.log"); }
    // The reference is computed anew at each call from the current state file, not stored. It
    // therefore follows a change of preset, and a comparison with an older reply must be made
    // before the state is replaced.
    Bytes expectedStatus() {
        return fromHex(
            run(m, "printer-sim", {"status-reply", "--model", "VK-R2200", "--state", state.string(), "--name", "vk1"})
                .out);
    }
    vkr::testing::Machine m;
    fs::path state;
    std::unique_ptr<Emulator> sim;
};

TEST_F(Bdapi, TheTwoCallsGiveTheEmulatorsBytesByQueueAndByPort) {
    start({"--tcp", "0"});
    EXPECT_TRUE(fs::exists(m.root() / "c" / "Windows" / "System32" / "BDAPI.dll"));
    Library lib(u"BDAPI.DLL");
    ASSERT_NE(lib.module, nullptr) << "found in System32 by its Windows name";
    ASSERT_TRUE(lib.initialize && lib.status && lib.cancel);
    EXPECT_EQ(lib.initialize(), 0);
    // The raw port of the same emulator names it too.
    std::string tcp;
    {
        // Each line of the endpoints file is a key, a space and a value. Asking rfind for position
        // 0 is a prefix test, and cutting four characters drops "tcp ", so "tcp X" becomes the
        // port name "TCP:X".
        std::istringstream in(slurp(m.root() / "run" / "sim-vk1.endpoints"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("tcp ", 0) == 0)
                tcp = "TCP:" + line.substr(4);
    }
    ASSERT_FALSE(tcp.empty());
    // One emulator is addressed in three ways and must give identical results. The third name
    // points into tcp, which has to stay unchanged while the loop runs.
    for (auto [kind, name] : {std::pair{1, "Sim"}, std::pair{0, "SIM:vk1"}, std::pair{0, tcp.c_str()}}) {
        SCOPED_TRACE(name);
        int32_t answer = 0;
        Bytes list = lib.twoCalls(lib.channels, kind, name, &answer);
        // For the channel list the answer is the number of entries, not bytes: 2 here, for a list
        // of 16 bytes at 8 bytes an entry.
        EXPECT_EQ(answer, 2);
        EXPECT_EQ(list, (Bytes{0x05, 0, 0, 0x10, 0x07, 0, 0, 0, 0x03, 0, 0x01, 0x10, 0x04, 0, 0, 0}));
        Bytes id = lib.twoCalls(lib.deviceId, kind, name, &answer);
        EXPECT_EQ(answer, 0);
        // The length is given explicitly because the reply includes its terminating NUL: 49
        // visible characters plus one make 50. Built from the bare literal, the string would stop
        // before the NUL and never match.
        EXPECT_EQ(text(id), std::string("MFG:Orvex;MDL:VK-R2200;CMD:BDC,ESCPR;CLS:PRINTER;\0", 50));
        int32_t h = lib.open(kind, name, bdwire::kChannelCommand);
        ASSERT_GT(h, 0);
        EXPECT_EQ(lib.statusOf(h, &answer), expectedStatus());
        EXPECT_EQ(answer, static_cast<int32_t>(expectedStatus().size()));
        Bytes ii{0x69, 0x69, 0x02, 0x00, 0x01, 0x02};
        EXPECT_EQ(lib.send(h, ii.data(), 6), 6);
        EXPECT_EQ(text(lib.receiveOf(h, 5000, &answer)).rfind("@BDC PS\r\nII:01;", 0), 0u);
        EXPECT_EQ(lib.close(h), 0);
    }
    // A buffer smaller than the reply gets -4 and the size, and nothing is copied.
    int32_t h = lib.open(0, "SIM:vk1", bdwire::kChannelCommand);
    // The filler 0xEE makes a partial copy visible. Size goes in as 4, the room available, and
    // comes back as the room needed.
    Bytes small(4, 0xEE);
    int32_t size = 4;
    EXPECT_EQ(lib.status(h, small.data(), &size), bdwire::kResultNoBuffer);
    EXPECT_EQ(size, static_cast<int32_t>(expectedStatus().size()));
    EXPECT_EQ(small, Bytes(4, 0xEE));
    // The reply measured is the one handed out, even when the printer changed in between.
    std::ofstream(m.root() / "state.tmp") << "preset = paper-out\n";
    // The new state is written to a second file and renamed over the old one, so the emulator sees
    // either the old contents or the new, never a half-written file.
    fs::rename(m.root() / "state.tmp", state);
    Bytes whole(static_cast<size_t>(size));
    EXPECT_GT(lib.status(h, whole.data(), &size), 0);
    EXPECT_EQ(whole[14], 4) << "status byte of the ready printer";
    int32_t answer;
    EXPECT_EQ(lib.statusOf(h, &answer)[14], 0) << "the next measure sees paper out";
    EXPECT_EQ(lib.release(), 0);
    std::string l = log();
    // The log holds the size as it was passed in, so the measuring call appears with size=0
    // although the needed size was written back.
    EXPECT_NE(l.find("BDGetAvailableChannel kind=1 name=Sim size=0 answer=-4"), std::string::npos) << l;
}

TEST_F(Bdapi, TheNetworkChannelCarriesSnmp) {
    // This replaces the contents written by SetUp, and it comes before start so that the emulator
    // runs with the print server setting from the beginning.
    std::ofstream(state) << "preset = ready\n[device]\nprint-server = d4\n";
    start({"--connection", "network"});
    Library lib(u"BDAPI.DLL");
    ASSERT_EQ(lib.initialize(), 0);
    int32_t h = lib.open(1, "Sim", bdwire::kChannelNetwork);
    ASSERT_GT(h, 0);
    // The status on channel 4 comes from the agent, without the value's leading byte.
    int32_t answer;
    EXPECT_EQ(lib.statusOf(h, &answer), expectedStatus());

    // A GetRequest for sysDescr.0 through BDSend; the GetResponse comes back byte for byte.
    const Bytes request{0x30, 0x26, 0x02, 0x01, 0x00, 0x04, 0x06, 'p', 'u', 'b', 'l', 'i', 'c', 0xA0, 0x19, 0x02,
                        0x01, 0x2A, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x0E, 0x30, 0x0C, 0x06, 0x08, 0x2B,
                        0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x05, 0x00};
    EXPECT_EQ(lib.send(h, request.data(), static_cast<int32_t>(request.size())), static_cast<int32_t>(request.size()));
    Bytes response = lib.receiveOf(h, 2000, &answer);
    ASSERT_GT(answer, 0);
    // The same datagram straight to the agent.
    std::map<std::string, std::string> ends;
    {
        std::istringstream in(slurp(m.root() / "run" / "sim-vk1.endpoints"));
        for (std::string line; std::getline(in, line);)
            ends[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The value has the form address:port, so the text after the colon is the agent's port,
    // converted to network byte order for the socket call.
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(ends["snmp"].substr(ends["snmp"].find(':') + 1))));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    Bytes direct(2048);
    // Waiting with poll bounds the test at five seconds; a bare recv would block for good if the
    // agent stayed silent.
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    // The buffer starts at 2048 bytes and is cut to the datagram's real length, without which the
    // comparison with the library's response would fail on trailing zeros.
    direct.resize(static_cast<size_t>(recv(fd, direct.data(), direct.size(), 0)));
    EXPECT_EQ(response, direct);

    // A third party's datagram to the stand-in's socket is not its printer's answer.
    std::smatch mt;
    // The log is kept in a named string because the match results refer into it and are read again
    // below when the port is taken out.
    std::string l = log();
    ASSERT_TRUE(std::regex_search(l, mt, std::regex("udp=127\\.0\\.0\\.1:([0-9]+)")));
    sockaddr_in to = a;
    to.sin_port = htons(static_cast<uint16_t>(std::stoi(mt[1])));
    lib.send(h, request.data(), static_cast<int32_t>(request.size()));
    Bytes fake = response;
    // Flipping the last byte makes the forged datagram differ from the real answer, so the next
    // receive shows which of the two was delivered.
    fake.back() ^= 0xFF;
    // Sent before the agent's answer has been read: a connected socket drops it all the same.
    sendto(fd, fake.data(), fake.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    EXPECT_EQ(lib.receiveOf(h, 2000, &answer), direct);
    // A second, short receive must find nothing. This shows that the foreign datagram was dropped
    // and not merely queued behind the real answer.
    EXPECT_EQ(lib.receiveOf(h, 200, &answer), Bytes{});
    EXPECT_EQ(answer, bdwire::kResultNothing);
    close(fd);
    lib.close(h);
    lib.release();
}

TEST_F(Bdapi, ReceiveTimesOutAndACancelEndsItAtOnce) {
    start();
    Library lib(u"BDAPI.DLL");
    ASSERT_EQ(lib.initialize(), 0);
    int32_t h = lib.open(0, "SIM:vk1", bdwire::kChannelCommand);
    ASSERT_GT(h, 0);
    int32_t size = 0;
    auto t0 = steady_clock::now();
    EXPECT_EQ(lib.receive(h, nullptr, &size, 300), bdwire::kResultNothing);
    EXPECT_GE(steady_clock::now() - t0, milliseconds(300));
    std::atomic<int32_t> result{1};
    t0 = steady_clock::now();
    std::thread waiter([&] {
        int32_t s = 0;
        result = lib.receive(h, nullptr, &s, 60000);
    });
    // The pause lets the waiter get into its receive before the cancel is sent. The waiter's own
    // time-out is 60 seconds, so finishing within 10 can only come from the cancel.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(lib.cancel(h), 0);
    // The thread writes result through a reference, so it is joined before that value is checked.
    waiter.join();
    EXPECT_EQ(result.load(), bdwire::kResultNothing);
    EXPECT_LT(steady_clock::now() - t0, seconds(10)) << "ended by the cancel, not by its time-out";
    // The emulator dying mid-receive gives a negative answer, not a hang.
    std::thread killer([&] {
        // The delay lets the main thread enter its receive first, so the emulator dies while the
        // call is waiting and not before it starts.
        std::this_thread::sleep_for(milliseconds(200));
        kill(sim->pid(), SIGKILL);
    });
    EXPECT_LT(lib.receive(h, nullptr, &size, 60000), 0);
    killer.join();
    sim->exitCode();
    lib.release();
}

TEST_F(Bdapi, ScriptedAnswersAndBadInput) {
    start();
    Library lib(u"BDAPI.DLL");
    int32_t size = 0;
    EXPECT_EQ(lib.channels(0, "SIM:vk1", nullptr, &size), -1) << "before BDInitialize";
    vkr::machine::setSetting("bdapi_init", "1");
    // The scripted value comes back as the answer of BDInitialize itself. A non-zero one leaves
    // the library unusable, as the next open shows, until a later initialize answers 0.
    EXPECT_EQ(lib.initialize(), 1);
    EXPECT_EQ(lib.open(0, "SIM:vk1", bdwire::kChannelCommand), -1) << "every later call fails";
    vkr::machine::setSetting("bdapi_init", "0");
    EXPECT_EQ(lib.initialize(), 0);
    vkr::machine::setSetting("bdapi_throw", "BDGetStatus");
    int32_t h = lib.open(0, "SIM:vk1", bdwire::kChannelCommand);
    ASSERT_GT(h, 0);
    EXPECT_THROW(lib.status(h, nullptr, &size), std::exception);
    // This call also leaves 16 in size, the length of the channel list. The status call below
    // passes that value in, which is why the log is searched for size=16.
    EXPECT_EQ(lib.channels(0, "SIM:vk1", nullptr, &size), bdwire::kResultNoBuffer) << "only the named one throws";
    vkr::machine::setSetting("bdapi_throw", "");
    // The setting's name ends in the entry point it scripts, so other calls keep their real
    // answers.
    vkr::machine::setSetting("bdapi_answer_BDGetStatus", "-17");
    EXPECT_EQ(lib.status(h, nullptr, &size), -17);
    vkr::machine::setSetting("bdapi_answer_BDGetStatus", "");
    // The emulator's own faults arrive as they are.
    std::ofstream(m.root() / "state.tmp") << "preset = ready\n[faults]\nstatus-busy = yes\n";
    fs::rename(m.root() / "state.tmp", state);
    // The same -17 now comes from the emulator's busy fault, since the scripted answer was cleared
    // first. Left in place, the script would hide whether the fault arrives.
    EXPECT_EQ(lib.status(h, nullptr, &size), -17);

    // The calls run while the array is being initialised, in the order written; the loop
    // afterwards only checks the stored answers. They must all be negative, and the text tells
    // which input failed.
    struct Case {
        int32_t answer;
        const char* what;
    } cases[] = {
        {lib.channels(0, nullptr, nullptr, &size), "null name"},
        {lib.channels(2, "SIM:vk1", nullptr, &size), "kind 2"},
        {lib.deviceId(0, "SIM:none", nullptr, &size), "no such emulator"},
        {lib.deviceId(0, "SIM:../x", nullptr, &size), "a path as a name"},
        {lib.open(0, "LPT1:", 4), "a port of no emulator"},
        {lib.status(12345, nullptr, &size), "unknown handle"},
        {lib.send(12345, reinterpret_cast<const BYTE*>("st"), 2), "send on an unknown handle"},
        {lib.channels(0, "SIM:vk1", nullptr, nullptr), "no size"},
    };
    for (const auto& c : cases)
        EXPECT_LT(c.answer, 0) << c.what;
    // The size is set again here because the calls above share the variable and may have changed
    // it.
    size = -5;
    EXPECT_LT(lib.status(h, nullptr, &size), 0) << "negative size";
    EXPECT_EQ(lib.open(0, "SIM:vk1", 0x12345678), -1) << "a channel not offered";
    lib.release();
    // Each call once, in order.
    std::string l = log();
    const std::string status = "BDGetStatus handle=" + std::to_string(h);
    // A text that is not found gives npos, the largest size_t, so a missing entry among the first
    // four breaks the chain of comparisons. Only the last one could be missing and still compare
    // as greater, hence its separate test against npos.
    size_t a = l.find("BDInitialize answer=1"), b = l.find("BDOpenChannel kind=0 name=SIM:vk1 channel=0x10000005 answer=-1"),
           c = l.find("BDInitialize answer=0"), d = l.find("BDGetStatus throws"), e = l.find(status + " size=16 answer=-17");
    EXPECT_TRUE(a < b && b < c && c < d && d < e && e != std::string::npos) << l;
    EXPECT_EQ(l.find("BDGetStatus throws", d + 1), std::string::npos);
    EXPECT_EQ(l.find("BDInitialize answer=1", a + 1), std::string::npos);
}

TEST_F(Bdapi, TheGenerationsAndTheTestBuild) {
    struct Case {
        std::string file;
        bool cancel, envInfo;
    } cases[] = {{"BDAPI.so", true, false},
                 {"BDAPI2.so", true, false},
                 {"BDAPI4.so", true, true},
                 {"BDAPIlack.so", false, false}};
    for (const auto& c : cases) {
        // These builds are loaded by full path from the output directory, which leaves the lookup
        // by Windows name out of this test.
        std::u16string path = vkr::toUtf16((vkr::testing::outDir() / c.file).string());
        HMODULE mod = LoadLibraryW(path.c_str());
        ASSERT_NE(mod, nullptr) << c.file;
        // Presence is compared with the flag in both directions, so a build that gains an entry
        // point it should lack fails as well.
        EXPECT_EQ(GetProcAddress(mod, "BDReceiveCancel") != nullptr, c.cancel) << c.file;
        EXPECT_EQ(GetProcAddress(mod, "BDGetEnvInfo") != nullptr, c.envInfo) << c.file;
        EXPECT_NE(GetProcAddress(mod, "BDGetOption"), nullptr) << c.file;
        FreeLibrary(mod);
    }
    // vkctl setup put the generations into the driver's install folder.
    bool found = false;
    // With an error code the iterator's construction does not throw on an unreadable root; the
    // loop is then empty and the check on found fails instead.
    std::error_code ec;
    for (const auto& f : fs::recursive_directory_iterator(m.root() / "c", ec))
        found = found || f.path().filename() == "BDAPI4.dll";
    EXPECT_TRUE(found);
}

// net-snmp's agent as the printer, found through a hand-written endpoints file: real SNMP both ways.
TEST_F(Bdapi, AnOutsideAgentAnswersThroughTheNetworkChannel) {
    // Binding to port 0 lets the system pick an unused port, getsockname reads it back, and
    // closing the probe frees it for snmpd, whose configuration needs the number in advance.
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    close(probe);
    const fs::path script = m.root() / "pass.sh", conf = m.root() / "snmpd.conf";
    std::ofstream(script) << "#!/bin/sh\nif [ \"$1\" = \"-g\" ]; then echo \"$2\"; echo octet; "
                             "echo \"00 40 42 44 43 20 53 54 32 0D 0A 03 00 01 01 04\"; fi\n";
    // The agent runs the script as a program for the configured subtree, so it needs the execute
    // bit, which a newly written file does not have.
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(conf) << "agentaddress udp:127.0.0.1:" << port << "\nrocommunity public 127.0.0.1\n"
                        << "pass .1.3.6.1.4.1.7737.1.2.2.44 " << script.string() << "\n";
    std::ofstream(m.root() / "run" / "sim-ext.endpoints")
        << "snmp 127.0.0.1:" << port << "\ndevice-id MFG:Orvex;MDL:VK-R2210;CMD:BDC,D4;\nchannels 0x00000004:0x8007\n";
    // The variable is set before the agent is spawned so that the child inherits it and keeps its
    // persistent files inside this test's machine directory.
    setenv("SNMP_PERSISTENT_DIR", (m.root() / "snmpd").c_str(), 1);
    int out = open((m.root() / "snmpd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t agent = spawn({"/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c", conf.string()}, out, out);
    close(out);
    ASSERT_GT(agent, 0);

    Library lib(u"BDAPI.DLL");
    ASSERT_EQ(lib.initialize(), 0);
    int32_t answer;
    // The expected bytes follow from the endpoints file: 0x00000004:0x8007 becomes two
    // little-endian 32-bit words, 04 00 00 00 and 07 80 00 00.
    EXPECT_EQ(lib.twoCalls(lib.channels, 0, "SIM:ext", &answer), (Bytes{4, 0, 0, 0, 0x07, 0x80, 0, 0}));
    EXPECT_EQ(text(lib.twoCalls(lib.deviceId, 0, "SIM:ext", &answer)), std::string("MFG:Orvex;MDL:VK-R2210;CMD:BDC,D4;\0", 35));
    int32_t h = lib.open(0, "SIM:ext", bdwire::kChannelNetwork);
    ASSERT_GT(h, 0);
    const Bytes st{0x30, 0x32, 0x02, 0x01, 0x00, 0x04, 0x06, 'p', 'u', 'b', 'l', 'i', 'c', 0xA0, 0x25, 0x02, 0x01,
                   0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x1A, 0x30, 0x18, 0x06, 0x14, 0x2B, 0x06, 0x01,
                   0x04, 0x01, 0xBC, 0x39, 0x01, 0x02, 0x02, 0x2C, 0x01, 0x01, 0x02, 0x01, 0x73, 0x74, 0x01, 0x00,
                   0x01, 0x05, 0x00};
    // The outer length byte 0x32 is 50, and the two header bytes make 52. A change to the request
    // has to keep the two in step.
    ASSERT_EQ(st.size(), 52u);
    // Asked until the agent is up, for at most ten seconds.
    Bytes response;
    // The request is sent again in each round, since one that arrived before the agent was
    // listening is never answered.
    for (auto until = steady_clock::now() + seconds(10); response.empty() && steady_clock::now() < until;) {
        ASSERT_EQ(lib.send(h, st.data(), 52), 52);
        response = lib.receiveOf(h, 200, &answer);
        if (response.empty())
            std::this_thread::sleep_for(milliseconds(100)); // refused while the agent is not up yet
    }
    // This is the start of the encoded value: octet string tag 0x04, length 0x10 for the 16 octets
    // the script prints, then the first of them.
    const Bytes value{0x04, 0x10, 0x00, 0x40, 0x42, 0x44, 0x43, 0x20, 0x53, 0x54, 0x32};
    EXPECT_NE(std::search(response.begin(), response.end(), value.begin(), value.end()), response.end())
        << log() << slurp(m.root() / "snmpd.out");
    ASSERT_FALSE(response.empty());
    EXPECT_EQ(response[0], 0x30);
    Bytes status = lib.statusOf(h, &answer);
    EXPECT_EQ(text(status).rfind("@BDC ST2\r\n", 0), 0u);
    // The script prints 16 octets. The leading 00 is removed on the way, so 15 remain, starting
    // with "@BDC ST2".
    EXPECT_EQ(status.size(), 15u);
    lib.close(h);
    lib.release();
    kill(agent, SIGTERM);
    // Waiting after the signal collects the agent's exit, so it is gone before the fixture tears
    // the machine down.
    waitExit(agent);
}

} // namespace
