// The bidirectional library's printer access over the library stand-in, on a machine that vkctl set up,
// with the printer emulator behind the queue.
#include "bdapi_access.h"
#include "process.h"

#include <gtest/gtest.h>
#include <vkr/testing/fake_usb_device.h>
#include <vkr/testing/machine.h>
#include <winspool.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace simtest;

namespace {

// The callback gets its object back through the integer value handed to SetProgressFunction, so
// the object must outlive the calls.
struct Progress {
    std::vector<int32_t> calls;
    static void record(int32_t perMille, intptr_t self) { reinterpret_cast<Progress*>(self)->calls.push_back(perMille); }
};

// Gives a test its own machine with a queue named Sim, and the driver's name, data file and
// folders as the printing system reports them. SetUp starts no emulator; a test that needs one
// starts it itself.
class BdapiAccess : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = run(m, "vkctl", {"setup", "--printer", "Sim", "--port", "SIM:vk1"});
        ASSERT_EQ(r.status, 0) << r.err;
        vkccc::CCtrlPrinter::InitLock();
        HANDLE printer = nullptr;
        ASSERT_TRUE(OpenPrinterA(const_cast<char*>("Sim"), &printer, nullptr));
        DWORD needed = 0;
        // This call is meant to fail and only to give the size needed.
        GetPrinterDriverA(printer, nullptr, 2, nullptr, 0, &needed);
        std::vector<BYTE> b(needed);
        ASSERT_TRUE(GetPrinterDriverA(printer, nullptr, 2, b.data(), needed, &needed));
        auto* info = reinterpret_cast<DRIVER_INFO_2A*>(b.data());
        // The strings lie inside b, so they are copied out before it goes.
        driver = info->pName;
        driverPath = info->pDriverPath;
        dataFile = info->pDataFile;
        ClosePrinter(printer);
        // Up to and including the last backslash, so a file name can be appended directly.
        driverFolder = driverPath.substr(0, driverPath.rfind('\\') + 1);
        char system[MAX_PATH];
        GetSystemDirectoryA(system, sizeof system);
        systemFolder = std::string(system) + "\\";
    }
    // Runs after the test body's printers are destroyed, so a use that is still counted was never
    // given back.
    void TearDown() override { EXPECT_EQ(vkccc::testing::BdApiUseCount(), 0); }
    // Sets the registry value that names the library for the driver, or removes it for null so
    // that the data file decides.
    void setLibrary(const char* name) {
        HKEY key = nullptr;
        std::string path = "Software\\Orvex\\WLN3\\Driver\\" + driver;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        if (name)
            RegSetValueExA(key, "BDAPI32", 0, REG_SZ, reinterpret_cast<const BYTE*>(name),
                           static_cast<DWORD>(std::strlen(name) + 1));
        else
            RegDeleteValueA(key, "BDAPI32");
        RegCloseKey(key);
    }
    void start() {
        state = m.root() / "state.ini";
        // The state file is written before the emulator is started on it; a non-empty line from
        // the emulator is then taken as the sign that it runs.
        std::ofstream(state) << "preset = ready\n";
        sim = std::make_unique<Emulator>(std::vector<std::string>{"--model", "VK-R2200", "--machine", m.root().string(),
                                                                  "--name", "vk1", "--out", (m.root() / "out").string(),
                                                                  "--state", state.string()});
        ASSERT_NE(sim->line(), "");
    }
    std::string log() { return slurp(m.root() / "log" / "outside" / "BDAPI.log"); }
    static std::string resolved() { return vkccc::ResolveBdApiLibraryPath("Sim").GetBuffer(); }

    vkr::testing::Machine m;
    std::string driver, driverPath, dataFile, driverFolder, systemFolder;
    std::filesystem::path state;
    std::unique_ptr<Emulator> sim;
};

} // namespace

// Takes the names away one source at a time, then puts them back, so the expectations show which
// source won. An empty path stands for a name that was refused, and CheckBdApiLibrary then gives
// 0.
TEST_F(BdapiAccess, TheDriverNamesTheLibraryAndItsFolder) {
    // The installed driver names the first generation; without its names it names none.
    EXPECT_EQ(resolved(), systemFolder + "BDAPI.DLL");
    setLibrary(nullptr);
    // A null value deletes the key from the section.
    ASSERT_TRUE(WritePrivateProfileStringA("User Mode Printer Driver Information", "BDAPII", nullptr, dataFile.c_str()));
    EXPECT_EQ(resolved(), systemFolder + "BDAPI.DLL") << "[Utility] names it too";
    ASSERT_TRUE(WritePrivateProfileStringA("Utility", "BDAPINAME", nullptr, dataFile.c_str()));
    EXPECT_EQ(vkccc::CCtrlPrinter::CheckBdApiLibrary("Sim"), 0);
    // The system folder needs a file of this name for the first case to pass the library check.
    std::filesystem::copy_file(m.path(vkr::toUtf16(systemFolder + "BDAPI.dll")),
                               m.path(vkr::toUtf16(systemFolder + "BDAPI3.DLL")));
    // The expected path keeps the spelling of the name. BDAPI4.dll is expected in the driver's
    // folder, BDAPI3.DLL and bdapi.dll in the system folder; BDAPI9.DLL and names with a drive,
    // folder or parent part resolve to nothing.
    struct Case {
        const char* value;
        std::string path;
    } cases[] = {
        {"BDAPI3.DLL", systemFolder + "BDAPI3.DLL"},
        {"bdapi.dll", systemFolder + "bdapi.dll"},
        {"BDAPI4.dll", driverFolder + "BDAPI4.dll"},
        {"BDAPI9.DLL", ""},
        {"..\\BDAPI.dll", ""},
        {"C:\\BDAPI.dll", ""},
        {"x:BDAPI.dll", ""},
        {"sub/BDAPI4.dll", ""},
    };
    for (const auto& c : cases) {
        setLibrary(c.value);
        EXPECT_EQ(resolved(), c.path) << c.value;
        EXPECT_EQ(vkccc::CCtrlPrinter::CheckBdApiLibrary("Sim"), c.path.empty() ? 0 : 1) << c.value;
    }
    // Without the registry value the data file names it: its own section first, then [Utility].
    setLibrary(nullptr);
    ASSERT_TRUE(WritePrivateProfileStringA("Utility", "BDAPINAME", "BDAPI4.dll", dataFile.c_str()));
    EXPECT_EQ(resolved(), driverFolder + "BDAPI4.dll");
    // Now both sections hold a name, which shows their order.
    ASSERT_TRUE(WritePrivateProfileStringA("User Mode Printer Driver Information", "BDAPII", "BDAPI3.DLL",
                                           dataFile.c_str()));
    EXPECT_EQ(resolved(), systemFolder + "BDAPI3.DLL") << "the driver's own section comes first";
    ASSERT_TRUE(WritePrivateProfileStringA("User Mode Printer Driver Information", "BDAPII", "BDAPI2.dll",
                                           dataFile.c_str()));
    EXPECT_EQ(vkccc::CCtrlPrinter::CheckBdApiLibrary("Sim"), 0) << "looked for in the system folder, which has none";
    EXPECT_EQ(vkccc::CCtrlPrinter::CheckBdApiLibrary("NoSuchQueue"), 0);
}

// One module serves both printers: each successful Initialize adds a use, the first one starts the
// library and the last Terminate releases it. The failed tries before and after must leave nothing
// loaded.
TEST_F(BdapiAccess, OneLoadServesEveryPrinterAndAFailedOneIsTriedAgain) {
    // A build without one of the nine functions: nothing stays loaded, nothing counted.
    std::filesystem::copy_file(vkr::testing::outDir() / "BDAPInostatus.so",
                               m.path(vkr::toUtf16(driverFolder + "BDAPI5.dll")));
    setLibrary("BDAPI5.dll");
    vkccc::CCtrlPrinter a, b;
    a.SetPrinterName("Sim");
    b.SetPrinterName("Sim");
    EXPECT_EQ(a.Initialize(), 0);
    EXPECT_EQ(vkccc::testing::BdApiUseCount(), 0);
    EXPECT_FALSE(vkccc::testing::BdApiLoaded());

    // The same object is used again, so the earlier failure must not stick.
    setLibrary("BDAPI.dll");
    ASSERT_EQ(a.Initialize(), 1);
    ASSERT_EQ(b.Initialize(), 1);
    EXPECT_EQ(vkccc::testing::BdApiUseCount(), 2);
    a.Terminate();
    // b still holds its use.
    EXPECT_TRUE(vkccc::testing::BdApiLoaded());
    b.Terminate();
    EXPECT_FALSE(vkccc::testing::BdApiLoaded());
    // Read before the refused start below, so only the calls made up to here are counted.
    std::string l = log();
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = l.find(what); at != std::string::npos; at = l.find(what, at + 1))
            ++n;
        return n;
    };
    // Two successful Initialize calls but one start, and the build refused above left no entry.
    EXPECT_EQ(count("BDInitialize"), 1u) << l;
    EXPECT_EQ(count("BDRelease"), 1u) << l;

    // A library that refuses to start is given back as well.
    m.setSetting("bdapi_init", "-1");
    EXPECT_EQ(a.Initialize(), 0);
    EXPECT_FALSE(vkccc::testing::BdApiLoaded());
}

// Follows a channel from Send, which leaves it open, to Receive, which closes it, then tries the
// calls that need no earlier Send.
TEST_F(BdapiAccess, ChannelsOpenForASendAndCloseWithTheReceive) {
    start();
    setLibrary("BDAPI.dll");
    vkccc::CCtrlPrinter p;
    p.SetPrinterName("Sim");
    uint8_t* reply = nullptr;
    int32_t length = 0;
    EXPECT_EQ(p.Receive(&reply, &length), vkccc::kBdNoOpenChannel) << "before the library too";
    ASSERT_EQ(p.Initialize(), 1);
    EXPECT_EQ(p.Receive(&reply, &length), vkccc::kBdNoOpenChannel);
    EXPECT_EQ(p.Receive(nullptr, &length), vkccc::kBdBadArgument);

    const uint8_t st[] = {'s', 't', 0x01, 0x00, 0x01};
    EXPECT_EQ(p.Send(st, sizeof st, static_cast<int32_t>(vkccc::kBdChannelControl)), 5);
    EXPECT_GT(p.channelHandle(), 0) << "kept for the reply";
    ASSERT_GT(p.Receive(&reply, &length), 0);
    ASSERT_NE(reply, nullptr);
    std::string text(reinterpret_cast<char*>(reply), static_cast<size_t>(length));
    EXPECT_EQ(text.rfind("@BDC ST", 0), 0u) << text;
    EXPECT_EQ(reply[length], 0) << "one zero byte past the reply";
    vkccc::CCtrlPrinter::FreeBuffer(&reply);
    EXPECT_EQ(reply, nullptr);
    // Receive has closed the channel; FreeBuffer takes only the buffer.
    EXPECT_EQ(p.channelHandle(), -1);

    EXPECT_EQ(p.Send(st, sizeof st, 0x10990001), vkccc::kBdNoChannel) << "no channel of that type";
    ASSERT_GE(p.GetStatus(&reply, &length, static_cast<int32_t>(vkccc::kBdChannelControl)), 0);
    EXPECT_GT(length, 14);
    vkccc::CCtrlPrinter::FreeBuffer(&reply);
    ASSERT_EQ(p.GetDeviceID(&reply, &length), 0);
    EXPECT_NE(std::string(reinterpret_cast<char*>(reply)).find("MDL:VK-R2200;"), std::string::npos);
    vkccc::CCtrlPrinter::FreeBuffer(&reply);

    // A RAW job of nothing: a document started and ended, progress 0 once.
    Progress progress;
    p.SetProgressFunction(&Progress::record, reinterpret_cast<intptr_t>(&progress));
    EXPECT_EQ(p.WriteRawJob(nullptr, 0), 1);
    EXPECT_EQ(progress.calls, (std::vector<int32_t>{0}));
    progress.calls.clear();
    std::string job(2500, 'x');
    EXPECT_EQ(p.WriteRawJob(job.data(), static_cast<int32_t>(job.size())), 1);
    // Thousandths, rounded down, that fit blocks of 1024 bytes: 1024 of 2500 gives 409, 2048 gives
    // 819 and the last 452 bytes bring 1000.
    EXPECT_EQ(progress.calls, (std::vector<int32_t>{0, 409, 819, 1000}));
    // Ended before the log is read, so that BDRelease is in it.
    p.Terminate();

    // The calls in the order they were made.
    std::string l = log();
    size_t at = 0;
    for (const char* call : {"BDInitialize", "BDGetDeviceID", "BDGetAvailableChannel", "BDOpenChannel", "BDSend",
                             "BDReceive", "BDCloseChannel", "BDGetStatus", "BDCloseChannel", "BDRelease"}) {
        // The search starts after the last match, so other calls may lie between but the order
        // must hold. BDCloseChannel stands twice: once for the reply and once for the status.
        size_t next = l.find(call, at);
        ASSERT_NE(next, std::string::npos) << call << " after " << at << "\n" << l;
        at = next + 1;
    }
}

// A queue on a USB printing port reaches the emulator that serves that port.
TEST_F(BdapiAccess, AQueueOnAUsbPortReachesItsEmulator) {
    Result r = run(m, "vkctl", {"setup", "--printer", "OnUsb", "--port", "USB003"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The USB tree is written before the emulator is started with its USB port.
    vkr::testing::writeUsbTopology("[HCD0]\nRootPorts=4\n");
    state = m.root() / "state.ini";
    std::ofstream(state) << "preset = ready\n";
    // The port given here is the queue's own port; that is what joins the two.
    sim = std::make_unique<Emulator>(std::vector<std::string>{"--model", "VK-R2200", "--machine", m.root().string(),
                                                              "--name", "vk3", "--out", (m.root() / "out").string(),
                                                              "--state", state.string(), "--usb", "--usb-port",
                                                              "USB003"});
    ASSERT_NE(sim->line(), "");
    vkccc::CCtrlPrinter p;
    p.SetPrinterName("OnUsb");
    ASSERT_EQ(p.Initialize(), 1);
    uint8_t* id = nullptr;
    int32_t length = 0;
    ASSERT_EQ(p.GetDeviceID(&id, &length), 0) << log();
    EXPECT_NE(std::string(reinterpret_cast<char*>(id)).find("MDL:VK-R2200;"), std::string::npos);
    vkccc::CCtrlPrinter::FreeBuffer(&id);
    // Only the name changes; the object stays initialized. SetUp made the Sim queue on another
    // port, and start() was not called here, so nothing answers.
    p.SetPrinterName("Sim");
    EXPECT_LT(p.GetDeviceID(&id, &length), 0) << "no emulator serves the other queue's port";
    p.Terminate();
}
