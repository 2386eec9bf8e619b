// The services, the restore-application companion, the disc-drive filter and the queue-to-port
// translation behind Romwriter's exports, on a test machine with its scripted services and the emulator.
#include "filter_driver.h"
#include "held_library_lock.h"
#include "restore_app.h"
#include "romwriter.h"
#include "routed_update.h"
#include "services.h"
#include "sim_fixture.h"
#include "vkctl_run.h"

#include "vkr/clock.h"
#include "vkr/service_records.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <winspool.h>

#include <atomic>
#include <condition_variable>
#include <thread>

using namespace romwriter;
using namespace simtest;

namespace {

// Runs the call while virtual time moves on; the virtual milliseconds it took.
// The virtual clock moves 100 ms for each real millisecond, so on a loaded machine the calls' own work
// shows as seconds: a bound well under two of the 20 s waits tells one wait from two.
constexpr uint64_t kOneWaitAtMost = 30000;

// The call runs on a second thread while this one keeps pushing the clock, because a wait on
// virtual time would not end if nothing moved it. The lambda may hold references to the caller's
// locals, since the thread is joined before the function returns.
template <class Call> uint64_t inVirtualTime(Call call) {
    vkr::clock::setVirtual(true);
    const uint64_t start = vkr::clock::nowMs();
    std::atomic<bool> done{false};
    std::thread t([&] {
        call();
        done = true;
    });
    while (!done) {
        vkr::clock::advance(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    t.join();
    // Read before virtual time is switched off, so both readings come from the same clock.
    const uint64_t took = vkr::clock::nowMs() - start;
    vkr::clock::setVirtual(false);
    return took;
}

class Services : public ::testing::Test {
protected:
    // An ASSERT in a helper leaves only the helper: the failure is recorded, but the test that
    // called it runs on.
    void add(const std::string& name, const std::string& script, bool running) {
        std::string error;
        ASSERT_TRUE(vkr::services::add(name, script, error)) << error;
        ASSERT_TRUE(vkr::services::setState(name, running, error)) << error;
    }
    // A name that is not listed gives 0, which is none of the SERVICE_ states (SERVICE_STOPPED is
    // 1), so a missing service cannot pass for a stopped one.
    uint32_t stateOf(const std::string& name) {
        for (const auto& r : vkr::services::list())
            if (r.name == name)
                return r.state;
        return 0;
    }
    vkr::testing::Machine m;
};

TEST_F(Services, ControlFollowsTheServicesScript) {
    // A stop of 1 asks for a stop and 0 for a start; a result of 1 is success. The two rows with
    // an empty script ask for the state the service already has, and that counts as success.
    struct Case {
        const char* script;
        bool running;
        int32_t stop;
        int32_t result;
    } cases[] = {
        {"stop-pending=2", true, 1, 1},
        {"bounce", true, 1, 1},
        {"refuse-stop", true, 1, 0},
        {"start-pending=2", false, 0, 1},
        {"fail-start", false, 0, 0},
        {"", false, 1, 1},
        {"", true, 0, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own name, Svc0, Svc1 and so on, so that no case meets the script or
        // the state another one left.
        const std::string name = "Svc" + std::to_string(n++);
        add(name, c.script, c.running);
        const std::u16string wide(name.begin(), name.end());
        int32_t got = -1;
        inVirtualTime([&] { got = ControlWindowsService(c.stop, wide.c_str()); });
        EXPECT_EQ(got, c.result) << c.script;
        // The end state is checked only after a success. For "refuse-stop" and "fail-start" the
        // return value alone is compared.
        if (c.result) {
            EXPECT_EQ(stateOf(name), c.stop ? SERVICE_STOPPED : SERVICE_RUNNING) << c.script;
        }
    }
    EXPECT_EQ(ControlWindowsService(1, u"NotInstalled"), 0);
    // Svc0 is installed, so the 0 here comes from the request: 2 is neither a stop nor a start.
    EXPECT_EQ(ControlWindowsService(2, u"Svc0"), 0);
    EXPECT_EQ(ControlWindowsService(1, nullptr), 0);
    add("Stuck", "stuck", true);
    int32_t got = -1;
    // The stuck service does not reach the stopped state, so the call has to give up by itself:
    // after at least 20000 virtual ms, but before 30000, which a second wait of 20 s would pass.
    const uint64_t took = inVirtualTime([&] { got = ControlWindowsService(1, u"Stuck"); });
    EXPECT_EQ(got, 0);
    EXPECT_GE(took, 20000u);
    EXPECT_LT(took, kOneWaitAtMost);
    add("Busy", "", true);
    // Held until the end of the test, so the state below is also read under the lock. The call
    // runs without moving virtual time, as it has to fail at once.
    HeldLibraryLock held;
    EXPECT_EQ(ControlWindowsService(1, u"Busy"), 0) << "the library lock is not waited for";
    EXPECT_EQ(stateOf("Busy"), static_cast<uint32_t>(SERVICE_RUNNING));
}

TEST_F(Services, DiscPublisherControlService) {
    const std::string name = "ORVEX Brelan Control Service";
    // This has to come before the service is added: -200 is the answer for a service that is not
    // installed, and the later cases get other codes.
    EXPECT_EQ(RCCSetBRLControlService(1), -200);
    // Here 0 is success. A service that refuses the stop gives -202, while one that does not reach
    // the wanted state, "fail-start" or "stuck", gives -201.
    struct Case {
        const char* script;
        bool running;
        int32_t stop;
        int32_t result;
    } cases[] = {
        {"stop-pending=2", true, 1, 0},   {"refuse-stop", true, 1, -202}, {"bounce", true, 1, 0},
        {"start-pending=1", false, 0, 0}, {"fail-start", false, 0, -201}, {"", true, 0, 0},
        {"stuck", true, 1, -201},
    };
    std::string error;
    add(name, "", true);
    for (const auto& c : cases) {
        // The script of a service is set when it is added: a fresh machine for each.
        vkr::testing::Machine own;
        add(name, c.script, c.running);
        int32_t got = 0;
        const uint64_t took = inVirtualTime([&] { got = RCCSetBRLControlService(c.stop); });
        EXPECT_EQ(got, c.result) << c.script;
        // The bound holds for "stuck" too, so even the case that runs out of time may use up one
        // wait only.
        EXPECT_LT(took, kOneWaitAtMost) << c.script;
    }
    EXPECT_EQ(RCCSetBRLControlService(2), -201);
}

TEST_F(Services, SpoolerFirstThePortServicesOnlyAfterIt) {
    add("OrvexPOSPort", "", true);
    add("OrvexBrisa", "", true);
    {
        // A spooler that cannot be stopped now: another thread holds the library.
        HeldLibraryLock held;
        // With the spooler still running, the call must fail before it touches the port services;
        // the listing below shows that they were left alone.
        EXPECT_EQ(RCCSetPrintSpoolerService(1), 0);
    }
    vkctltest::Result r = vkctltest::run(m, "vkctl", {"service", "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"spooler", "OrvexPOSPort", "OrvexBrisa"}) {
        size_t at = r.out.find(name);
        ASSERT_NE(at, std::string::npos) << r.out;
        // Only the text from the name to the end of its line is searched, so a "running" that
        // belongs to another service cannot satisfy the check.
        EXPECT_NE(r.out.substr(at, r.out.find('\n', at) - at).find("running"), std::string::npos) << r.out;
    }
    EXPECT_EQ(RCCSetPrintSpoolerService(3), 0);
}

// One port service is slow to stop and the other slow to start, so the stop and the start each
// meet a pending state on the way.
TEST_F(Services, SpoolerStopsAndStartsWithThePortServices) {
    add("OrvexPOSPort", "stop-pending=1", true);
    add("OrvexBrisa", "start-pending=1", true);
    int32_t got = -1;
    inVirtualTime([&] { got = RCCSetPrintSpoolerService(1); });
    EXPECT_EQ(got, 1);
    for (const char* s : {"spooler", "OrvexPOSPort", "OrvexBrisa"})
        EXPECT_EQ(stateOf(s), static_cast<uint32_t>(SERVICE_STOPPED)) << s;
    inVirtualTime([&] { got = RCCSetPrintSpoolerService(0); });
    EXPECT_EQ(got, 1);
    for (const char* s : {"spooler", "OrvexPOSPort", "OrvexBrisa"})
        EXPECT_EQ(stateOf(s), static_cast<uint32_t>(SERVICE_RUNNING)) << s;
}

class RestoreApp : public ::testing::Test {
protected:
    // When this ASSERT fails, gtest skips the test body but still calls TearDown. The setup does
    // not name the utility's folder; a case that needs it calls nameFolder.
    void SetUp() override {
        vkctltest::Result r = vkctltest::run(m, "vkctl", {"setup"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void TearDown() override {
        // Ends a companion a case left running.
        RunRestoreAppStop(kFolder);
    }
    void nameFolder() {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ORVEX\\VK-Q202 Utility", 0, nullptr, 0,
                                  KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const char path[] = "C:\\Program Files\\Orvex\\Restore Utility";
        // The size includes the terminating null, as a REG_SZ value should. The path is stored
        // without a closing backslash, while kFolder has one, so the folder lookup must add it.
        RegSetValueExA(key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path);
        RegCloseKey(key);
    }
    // Polls for at least 5 s of real time (500 rounds of 10 ms) before it gives up, since the
    // companion's state changes some time after the call that starts or stops it.
    bool waitForState(int32_t wanted) {
        for (int i = 0; i < 500; ++i) {
            if (GetRestoreAppState(kFolder) == wanted)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string log(const char* program) {
        return slurp(m.root() / "log" / "outside" / (std::string(program) + ".log"));
    }

    static constexpr char kFolder[] = "C:\\Program Files\\Orvex\\Restore Utility\\";
    vkr::testing::Machine m;
};

TEST_F(RestoreApp, WithoutTheUtilityNothingIsDone) {
    // 7 is a value none of the calls is expected to report, so a state that was not written shows
    // up. A start without the utility returns 1 with state 0, and an unknown request returns 0
    // with state -1.
    int state = 7;
    EXPECT_EQ(RCCSetRestoreAppUtil(0, &state), 1);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(RCCSetRestoreAppUtil(1, nullptr), 0);
    EXPECT_EQ(RCCSetRestoreAppUtil(2, &state), 0);
    EXPECT_EQ(state, -1);
    EXPECT_EQ(GetRestoreAppState(nullptr), -1);
}

TEST_F(RestoreApp, StartedFromAFolderWithABlankAndStoppedByItsStopProgram) {
    nameFolder();
    char folder[260];
    ASSERT_EQ(FindRestoreAppFolder(folder), 1);
    EXPECT_STREQ(folder, kFolder);
    int state = 7;
    EXPECT_EQ(RCCSetRestoreAppUtil(1, &state), 1) << "not running: nothing to stop";
    EXPECT_EQ(state, -1);
    // An empty log shows that the stop program was not run at all, which the return value of 1
    // alone would not tell.
    EXPECT_EQ(log("VKRESTOREAPPSTOP"), "");

    EXPECT_EQ(RCCSetRestoreAppUtil(0, &state), 1);
    ASSERT_TRUE(waitForState(2));
    // The program itself, by its full path and with no command line to split.
    EXPECT_EQ(log("VKRESTOREAPP"), "start \n");
    EXPECT_EQ(RCCSetRestoreAppUtil(0, &state), 1) << "already running";
    EXPECT_EQ(RCCSetRestoreAppUtil(1, &state), 1);
    // The state handed back is the one found before the stop, 2 for running; the companion reaches
    // 0 only later, hence the wait below.
    EXPECT_EQ(state, 2);
    EXPECT_EQ(log("VKRESTOREAPPSTOP"), "start \n");
    EXPECT_TRUE(waitForState(0));
}

TEST_F(RestoreApp, SecondStateAndAFailingStopProgram) {
    nameFolder();
    // The setting decides which state the companion shows once started: "1" gives state 1, and
    // "0", set further down, gives the plain running state 2.
    m.setSetting("restoreapp_state", "1");
    ASSERT_EQ(StartRestoreApp(kFolder), 1);
    ASSERT_TRUE(waitForState(1));
    int state = 7;
    EXPECT_EQ(RCCSetRestoreAppUtil(1, &state), 1) << "only the plain running state is stopped";
    EXPECT_EQ(state, -1);
    m.setSetting("restoreapp_state", "0");
    // RCCSetRestoreAppUtil leaves state 1 alone, so the stop program is run directly to end this
    // companion before the next one starts.
    ASSERT_EQ(RunRestoreAppStop(kFolder), 1);
    ASSERT_TRUE(waitForState(0));
    ASSERT_EQ(StartRestoreApp(kFolder), 1);
    ASSERT_TRUE(waitForState(2));
    // The stop program now ends with exit code 3, and the request must report that as a failure
    // with state -1, although the companion was found running.
    m.setSetting("restoreapp_stop_exit", "3");
    EXPECT_EQ(RCCSetRestoreAppUtil(1, &state), 0);
    EXPECT_EQ(state, -1);
}

TEST(RestoreAppNames, PathMutexNames) {
    // The name is the number, a colon and the path in capitals with "\" turned into "/". In the
    // third row the bytes 95 5C are one character and stay, while the 5C after them is a real
    // separator and becomes "/".
    struct Case {
        const char* path;
        int32_t number;
        const char* name;
    } cases[] = {
        {"C:\\Tools\\vkRestoreApp.exe", 0, "0:C:/TOOLS/VKRESTOREAPP.EXE"},
        {"c:\\x\\y", 1, "1:C:/X/Y"},
        // A double-byte character whose second byte is "\" or a letter keeps it; half-width katakana stay.
        {"C:\\\x95\x5C\\a", 0, "0:C:/\x95\x5C/A"},
        {"C:\\\xE0\x61\xB1z", 0, "0:C:/\xE0\x61\xB1Z"},
    };
    vkr::testing::Machine m;
    // Code page 932 must be set before the names are made: it makes 0x95 and 0xE0 the first bytes
    // of a pair and 0xB1 a character of its own.
    m.setSetting("acp", "932");
    for (const auto& c : cases) {
        char out[64];
        ASSERT_EQ(MakePathMutexName(c.path, c.number, 0, out, sizeof out), 1) << c.path;
        EXPECT_STREQ(out, c.name);
    }
    char out[8];
    EXPECT_EQ(MakePathMutexName("", 0, 0, out, sizeof out), 0);
    // Eight bytes hold seven characters and the null, so "0:C:/LONG/PATH" ends after "LO". The cut
    // still counts as success, unlike the empty path above.
    ASSERT_EQ(MakePathMutexName("C:\\long\\path", 0, 0, out, sizeof out), 1);
    EXPECT_STREQ(out, "0:C:/LO") << "cut to the size";
    HANDLE slot = nullptr;
    EXPECT_EQ(IsNamedMutexPresent(&slot, "0:NOBODY"), 0);
    // The mutex is created with the full "Global\MUTEX:" prefix but asked for without it, so the
    // function has to add the prefix itself.
    HANDLE mine = CreateMutexA(nullptr, FALSE, "Global\\MUTEX:0:SOMEONE");
    EXPECT_EQ(IsNamedMutexPresent(&slot, "0:SOMEONE"), 1);
    CloseHandle(mine);
    // A named mutex lives as long as any handle to it is open, so this also fails if a handle from
    // the earlier successful call still keeps the object alive.
    EXPECT_EQ(IsNamedMutexPresent(&slot, "0:SOMEONE"), 0) << "gone with its last handle";
}

class FilterAndPorts : public SimMachine {};

TEST_F(FilterAndPorts, FilterDriverOfTheDiscDrive) {
    setState("[usb]\nidentity = drive\n");
    start(model("vk-r2200"), {"--usb", "--hid", "--disc-drive"});
    // The emulator logs each control by its code's bytes: state 0x22BBC, on 0x22BB4, off 0x22BB8.
    const auto controls = [&] {
        std::string codes, log = slurp(out / "commands.log");
        // From each "filter control" the search goes back to the nearest "disc" field. The 6 skips
        // that word with its two tabs, and 11 characters are four hex bytes with their blanks, low
        // byte first: 0x22BBC reads "BC 2B 02 00".
        for (size_t at = 0; (at = log.find("\tfilter control", at)) != std::string::npos; ++at)
            codes += log.substr(log.rfind("\tdisc\t", at) + 6, 11) + ",";
        return codes;
    };
    EXPECT_EQ(RCCSetFilterDriver(1), 1);
    // The state is asked first and the filter switched on only because it was off. The second
    // call, below, adds just another state query.
    EXPECT_EQ(controls(), "BC 2B 02 00,B4 2B 02 00,");
    EXPECT_TRUE(waitFor("filter", "on")) << slurp(out / "device.json");
    EXPECT_EQ(RCCSetFilterDriver(1), 1) << "nothing to change";
    EXPECT_EQ(controls(), "BC 2B 02 00,B4 2B 02 00,BC 2B 02 00,");
    EXPECT_EQ(RCCSetFilterDriver(0), 1);
    EXPECT_EQ(controls(), "BC 2B 02 00,B4 2B 02 00,BC 2B 02 00,BC 2B 02 00,B8 2B 02 00,");
    EXPECT_TRUE(waitFor("filter", "off")) << slurp(out / "device.json");
    sim.reset();
    setState("[usb]\nidentity = drive\nfilter = unsupported\n");
    start(model("vk-r2200"), {"--usb", "--hid", "--disc-drive"});
    EXPECT_EQ(RCCSetFilterDriver(1), 1) << "a drive without the filter";
    // A drive that is listed but cannot be opened.
    for (const auto& e : fs::directory_iterator(m.root() / "dev"))
        if (e.path().filename().string().rfind("VKDISC", 0) == 0)
            fs::remove(e.path());
    EXPECT_EQ(RCCSetFilterDriver(1), 0);
}

TEST_F(FilterAndPorts, QueueNamesBecomePortDescriptors) {
    vkctltest::Result r = vkctltest::run(m, "vkctl", {"setup", "--printer", "Sim", "--port", "USB001"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The order matters: the port has to exist before the printer that names it is added.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"add-port", "IP_192.0.2.10", "--address", "192.0.2.10"},
          {"add-printer", "Office", "--driver", "VK-R2200", "--port", "IP_192.0.2.10"}}) {
        r = vkctltest::run(m, "vkctl", args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    start(model("vk-r2200"), {"--usb"});
    PortDescriptor d;
    ASSERT_EQ(RCCPrinterNameToCommFile("Sim", &d), 1);
    EXPECT_EQ(d.kind, kPortBdapi) << "the installed driver names its bidirectional library";
    EXPECT_STREQ(d.name, "Sim");

    // Without a library named by the driver: the USB printing port by its location id.
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterA(const_cast<char*>("Sim"), &printer, nullptr));
    DWORD needed = 0;
    // The first call has no buffer and only reports the size needed; the second one fills a buffer
    // of that size.
    GetPrinterDriverA(printer, nullptr, 2, nullptr, 0, &needed);
    std::vector<BYTE> b(needed);
    ASSERT_TRUE(GetPrinterDriverA(printer, nullptr, 2, b.data(), needed, &needed));
    // pDataFile points into the buffer b, so the name is copied into a string of its own.
    const std::string dataFile = reinterpret_cast<DRIVER_INFO_2A*>(b.data())->pDataFile;
    ClosePrinter(printer);
    // A null value deletes the key. Both keys that may name the library go, so that the same queue
    // now has to resolve to the USB port.
    WritePrivateProfileStringA("User Mode Printer Driver Information", "BDAPII", nullptr, dataFile.c_str());
    WritePrivateProfileStringA("Utility", "BDAPINAME", nullptr, dataFile.c_str());
    ASSERT_EQ(RCCPrinterNameToCommFile("Sim", &d), 1);
    EXPECT_EQ(d.kind, kPortPrn);
    DeviceRecord records[4];
    int n = 0;
    RCCQueryDevice(4, 4, records, &n, nullptr, nullptr, nullptr);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(d.locationId, records[0].port.locationId);
    // Two empty ids would also compare equal above, so the id must be shown to hold something.
    EXPECT_NE(d.locationId[0], 0);

    ASSERT_EQ(RCCPrinterNameToCommFile("Office", &d), 1);
    EXPECT_EQ(d.kind, kPortNet);
    EXPECT_EQ(d.addressKind, 2);
    EXPECT_STREQ(d.name, "192.0.2.10");
    EXPECT_EQ(RCCPrinterNameToCommFile("No such queue", &d), 0);
    EXPECT_EQ(RCCPrinterNameToCommFile(nullptr, &d), 0);
    EXPECT_EQ(RCCPrinterNameToCommFile("Office", nullptr), 0);

    // The network query by queue name (kind 0): the printer at the queue's port address answers.
    std::ofstream(m.root() / "net.ini") << "preset = network\n[net]\nmodel-name = VK-R2210\n";
    // The emulator runs model vk-r2200 but its state file sets the name VK-R2210, so the name read
    // below can only be the printer's answer, not the model or the queue's driver.
    const std::vector<std::string> net = {
        "--model", model("vk-r2200"), "--machine", m.root().string(), "--name", "vkn",
        "--out", (m.root() / "vkn").string(), "--state", (m.root() / "net.ini").string(), "--net", "192.0.2.10",
        "--host-name", "vkn", "--tcp", "0", "--udp-device", "0", "--http", "0", "--snmp", "0"};
    sims.push_back(std::make_unique<Emulator>(net, m.root() / "vkn.err"));
    // Reading these lines first makes sure the emulator is listening before the query is sent.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(sims.back()->line().rfind("listening on ", 0), 0u) << slurp(m.root() / "vkn.err");
    WSADATA data;
    // Winsock is started here, before the query, and the WSACleanup at the end pairs with it.
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    char text[17];
    EXPECT_EQ(ReadNetworkModelName(0, "Office", text), 1);
    EXPECT_STREQ(text, "VK-R2210");
    EXPECT_EQ(ReadNetworkModelName(0, "No such queue", text), 0);
    // The buffer still held "VK-R2210" from the call before, so a failed query has to clear it.
    EXPECT_STREQ(text, "");
    WSACleanup();
}

} // namespace
