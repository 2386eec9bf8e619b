// Lampctl loaded by name as Watchcore and Watchlaunch load it, driving lamp-sim and socat on free
// loopback ports through the platform's sockets.
#include "lamp_settings.h"
#include "lamp_test_util.h"
#include "launcher_fixture.h"
#include "monitoring_target.h"

#include <csignal>

namespace {

using ControlFn = int32_t (*)(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*, int32_t);

constexpr const WCHAR* kPrinter = u"VK-R2200";
constexpr const WCHAR* kPort = u"FILE:/dev/null";

// Whether a socket listens on the loopback port (/proc/net/tcp: local address, state 0A).
bool listening(int port) {
    std::ifstream in("/proc/net/tcp");
    char want[32];
    std::snprintf(want, sizeof want, "0100007F:%04X", port);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == want && state == "0A")
            return true;
    }
    return false;
}

// Each test gets the library loaded and its export bound. call() uses one fixed printer, and
// lamp() decides which address, port and switch that call finds in the settings.
class Lampctl : public LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        // A fatal assertion in the base set-up returns from that function alone, so the failure
        // has to be asked for here before going on.
        if (HasFatalFailure())
            return;
        load(u"Lampctl.dll");
    }
    void load(const WCHAR* name) {
        // The fixture holds one module at a time: a second load, as for the 32-bit twin, first
        // gives back the one from SetUp.
        if (module)
            FreeLibrary(module);
        module = LoadLibraryW(name);
        ASSERT_NE(module, nullptr);
        control = reinterpret_cast<ControlFn>(GetProcAddress(module, "PrPatliteControl"));
        ASSERT_NE(control, nullptr);
        // The export can be bound by name or by ordinal 1, and both have to lead to the same
        // function.
        EXPECT_EQ(reinterpret_cast<ControlFn>(GetProcAddress(module, MAKEINTRESOURCEA(1))), control);
    }
    void TearDown() override {
        if (module)
            FreeLibrary(module);
        LauncherTest::TearDown();
    }
    int32_t call(int32_t state) { return control(kPrinter, u"VK-R2200", kPort, u"VK-R2200", state); }
    // The printer's target with a lamp key of these values.
    void lamp(const std::u16string& address, int port, DWORD enable = 1) {
        int network = 0;
        BOOL created = FALSE;
        ASSERT_EQ(GetMonitoringTarget(kPrinter, kPort, u"VK-R2200", &network, target, kTargetPathSize, &created), 0);
        LampSettings s;
        s.enable = enable;
        s.address = address.c_str();
        // The port text is a named string so that the pointer from c_str() stays valid until
        // WriteLampSettings has returned.
        const std::u16string portText = vkr::toUtf16(std::to_string(port));
        s.port = portText.c_str();
        // Three different bytes, so that the pattern in the simulator's log tells which setting
        // was picked.
        s.patterns[kLampReady] = 0x01;
        s.patterns[kLampPrinting] = 0x42;
        s.patterns[kLampError] = 0x84;
        ASSERT_EQ(WriteLampSettings(target, s), 0);
    }
    // The lamp's log lines, their bytes and what followed them.
    static std::vector<std::string> requests(const std::string& log) {
        std::vector<std::string> out;
        std::istringstream in(log);
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find(" in ");
            // Keeps the part between " in " and " pattern", such as 57 42 write; at + 4 steps over
            // " in ". If " pattern" is absent the length becomes huge and substr stops at the
            // line's end. A line without " in " is kept whole, so it shows up in the comparison.
            out.push_back(at == std::string::npos ? line : line.substr(at + 4, line.find(" pattern") - at - 4));
        }
        return out;
    }
    HMODULE module = nullptr;
    ControlFn control = nullptr;
    WCHAR target[kTargetPathSize] = {};
};

TEST_F(Lampctl, EachStateSendsItsPattern) {
    lamptest::LampSim sim(machine, {});
    ASSERT_GT(sim.port(), 0);
    lamp(u"127.0.0.1", sim.port());
    // States 0, 1 and 4 share the ready pattern 01, while 2 sends 42 for printing and 3 sends 84
    // for an error. The leading 57 is the letter W.
    for (int32_t state : {0, 1, 4, 2, 3})
        EXPECT_EQ(call(state), 0) << state;
    EXPECT_EQ(requests(sim.log()), (std::vector<std::string>{"57 01 write", "57 01 write", "57 01 write",
                                                             "57 42 write", "57 84 write"}))
        << sim.log();
}

TEST_F(Lampctl, TheThirtyTwoBitTwinAnswersAlike) {
    load(u"Lampctl32.dll");
    lamptest::LampSim sim(machine, {});
    ASSERT_GT(sim.port(), 0);
    lamp(u"127.0.0.1", sim.port());
    EXPECT_EQ(call(2), 0);
    // The refused call must leave no trace: the log below holds just the request of state 2.
    EXPECT_EQ(control(u"", u"VK-R2200", kPort, u"VK-R2200", 1), -10);
    EXPECT_EQ(requests(sim.log()), std::vector<std::string>{"57 42 write"}) << sim.log();
}

// Each part of the address is decimal, leading zeros and all.
TEST_F(Lampctl, AddressPartsAreDecimal) {
    lamptest::LampSim sim(machine, {});
    ASSERT_GT(sim.port(), 0);
    // Read as octal, 010 would be 8; as decimal it is 10. The simulator is on neither address, so
    // this call has to fail. The single log line belongs to the second address, where 0127 must
    // mean 127 and not octal 87.
    lamp(u"127.000.000.010", sim.port());
    EXPECT_EQ(call(1), -17) << "127.0.0.8 or 127.0.0.10 is not the lamp";
    lamp(u"0127.0.0.01", sim.port());
    EXPECT_EQ(call(1), 0);
    EXPECT_EQ(requests(sim.log()).size(), 1u) << sim.log();
}

TEST_F(Lampctl, LampsThatMisbehave) {
    struct Case {
        const char* mode;
        // What the lamp answers does not decide the result: close and garbage still give 0, and
        // only silence gives -17, the value of a refused connection too.
        int32_t result;
    } cases[] = {{"close", 0}, {"garbage", 0}, {"silent", -17}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        lamptest::LampSim sim(machine, {"--mode", c.mode});
        ASSERT_GT(sim.port(), 0);
        lamp(u"127.0.0.1", sim.port());
        EXPECT_EQ(call(3), c.result);
    }
}

TEST_F(Lampctl, AnUnreachableLampIsACommunicationError) {
    int port = 0;
    {
        // The simulator gives its port up at the end of the block, which leaves a port number
        // where nothing is expected to listen.
        lamptest::LampSim sim(machine, {});
        port = sim.port();
    }
    ASSERT_GT(port, 0);
    lamp(u"127.0.0.1", port);
    EXPECT_EQ(call(1), -17) << "refused";
    // No connection to 0.0.0.0 reaches the loopback lamp.
    lamptest::LampSim sim(machine, {});
    ASSERT_GT(sim.port(), 0);
    lamp(u"0.0.0.0", sim.port());
    EXPECT_EQ(call(1), -17);
    EXPECT_EQ(sim.log(), "");
}

TEST_F(Lampctl, WithoutALampNothingIsSent) {
    lamptest::LampSim sim(machine, {});
    ASSERT_GT(sim.port(), 0);
    // The result is dropped: this takes out what was recorded so far, so that seen[0] below comes
    // from call(1).
    calls();
    // No target yet: one is made with the status library's defaults, and no lamp key is there.
    EXPECT_EQ(call(1), 0);
    const auto seen = calls();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], "PrSetRegDefaultValue \"VK-R2200\" \"VK-R2200\" \"FILE:/dev/null\" \"VK-R2200\" null");
    // Address and port are good here, so the switch alone keeps the lamp from being reached.
    lamp(u"127.0.0.1", sim.port(), 0);
    EXPECT_EQ(call(1), 0) << "switched off";
    EXPECT_EQ(sim.log(), "");
}

TEST_F(Lampctl, MissingArgumentsAreRefused) {
    const WCHAR* good = u"VK-R2200";
    for (int missing = 0; missing < 8; ++missing) {
        const WCHAR* args[4] = {good, good, kPort, good};
        // Rounds 0 to 3 pass null and 4 to 7 an empty string, each time for argument missing % 4.
        // Round 6, for example, passes an empty port.
        args[missing % 4] = missing < 4 ? nullptr : u"";
        EXPECT_EQ(control(args[0], args[1], args[2], args[3], 1), -10) << missing;
    }
}

// socat judges the bytes on the wire: exactly "W" and the pattern.
TEST_F(Lampctl, TheWireCarriesTwoBytes) {
    int port = 0;
    {
        lamptest::LampSim sim(machine, {});
        port = sim.port(); // free a moment ago
    }
    ASSERT_GT(port, 0);
    const fs::path out = machine.root() / "wire.bin";
    int devnull = open("/dev/null", O_WRONLY);
    const pid_t socat = simtest::spawn({"/usr/bin/socat", "-u",
                                        "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                                        "OPEN:" + out.string() + ",creat"},
                                       devnull, devnull);
    close(devnull);
    ASSERT_GT(socat, 0);
    // This wait matters: a connection refused because socat was not ready would also give -17 and
    // look like the time-out expected below.
    ASSERT_TRUE(within30s([&] { return listening(port); })) << "socat did not listen";
    lamp(u"127.0.0.1", port);
    // socat -u neither answers nor closes its side: the receive runs into its time-out.
    EXPECT_EQ(call(2), -17);
    int status = 0;
    // With WNOHANG waitpid returns 0 while socat still runs, so it can be polled. Once socat has
    // ended, wire.bin is complete; if it must be killed, the blocking wait collects the process.
    if (!within30s([&] { return waitpid(socat, &status, WNOHANG) == socat; })) {
        ::kill(socat, SIGTERM);
        waitpid(socat, &status, 0);
        ADD_FAILURE() << "socat did not end with the connection";
    }
    EXPECT_EQ(simtest::slurp(out), std::string("W\x42"));
}

TEST(LampAddress, PartsAreDecimalLowByteAndMissingOnesZero) {
    struct Case {
        const char16_t* text;
        BYTE bytes[4];
    } cases[] = {
        {u"192.168.1.10", {192, 168, 1, 10}}, {u"010.001.0.9", {10, 1, 0, 9}}, {u"300.256.1.2", {44, 0, 1, 2}},
        {u"192.168", {192, 168, 0, 0}},       {u"", {0, 0, 0, 0}},             {u"1.2.3.4.5", {1, 2, 3, 4}},
        {u"a.7x.3.", {0, 7, 3, 0}},
    };
    for (const auto& c : cases) {
        // The nines make a part that ParseLampAddress leaves unwritten show up. Parts keep their
        // low byte, so 300 becomes 300 - 256 = 44 and 256 becomes 0. Digits count up to the first
        // other character: 7x is 7 and a is 0.
        BYTE got[4] = {9, 9, 9, 9};
        ParseLampAddress(c.text, got);
        EXPECT_EQ(std::vector<int>(got, got + 4), std::vector<int>(c.bytes, c.bytes + 4)) << vkr::toUtf8(c.text);
    }
    const BYTE loop[4] = {127, 0, 0, 1};
    EXPECT_EQ(LampAddress(loop), htonl(0x7F000001));
    // The port keeps its low 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(ParseLampPort(u"70000"), 70000 & 0xFFFF);
    EXPECT_EQ(ParseLampPort(u""), 0);
}

} // namespace
