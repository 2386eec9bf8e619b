// vkctl as a user runs it: the built program on a test machine.
#include "sim_server.h"
#include "vkctl_run.h"
#include "vkr/testing/fake_usb_device.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"
#include "vkr/machine.h"
#include "vkr/win/eventlog.h"
#include "vkr/win/profile.h"
#include "vkr/win/spooler.h"

#include <shlobj.h>

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <random>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;
namespace fs = std::filesystem;

namespace {

using vkctltest::Result;
using vkctltest::slurp;
using vkctltest::vkctl;

std::string randomFile(const fs::path& p, size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string data(n, '\0');
    for (auto& c : data)
        c = static_cast<char>(gen());
    std::ofstream(p, std::ios::binary) << data;
    return data;
}

void addDriver() {
    DRIVER_INFO_2W d{};
    d.cVersion = 3;
    d.pName = const_cast<LPWSTR>(u"Test Driver");
    d.pEnvironment = const_cast<LPWSTR>(u"Windows x64");
    d.pDriverPath = const_cast<LPWSTR>(u"graphics.dll");
    d.pDataFile = const_cast<LPWSTR>(u"data.dat");
    d.pConfigFile = const_cast<LPWSTR>(u""); // RAW: no configuration module
    ASSERT_TRUE(AddPrinterDriverW(nullptr, 2, reinterpret_cast<LPBYTE>(&d)));
}

int freeLoopbackSocket(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

class Vkctl : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(vkctl(m, {"setup"}).status, 0);
        addDriver();
    }
    vkr::testing::Machine m;
};

} // namespace

TEST(VkctlSetup, CreatesTheMachineRootAgainWithoutHarm) {
    vkr::testing::Machine m;
    fs::path root = m.root() / "fresh";
    for (int round = 0; round < 2; ++round) {
        Result r = vkctl(m, {"setup", "--machine", root.string()});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    for (const char* dir : {"c/Windows/System32/spool/drivers/x64/3", "c/Windows/System32/spool/PRINTERS",
                            "run", "dev", "log", "c/ProgramData", "c/ProgramData/Orvex/WLN3"})
        EXPECT_TRUE(fs::is_directory(root / dir)) << dir;
    // The band writer's companions go into System32 when the build has made them.
    for (const char* name :
         {"Halftoner", "Halftoner32", "Iracstage", "Iracstage32", "Modetables", "Modetables32"}) {
        if (fs::exists(vkr::testing::outDir() / (std::string(name) + ".so"))) {
            EXPECT_TRUE(fs::is_regular_file(root / "c/Windows/System32" / (std::string(name) + ".dll")))
                << name;
        }
    }
    // The status monitor's setup script and model profiles lie in the driver folder.
    for (const char* name : {"Bdagent.dat", "VKR2200W.INI", "VKR2210W.INI", "VKR2220W.INI"}) {
        if (fs::exists(vkr::testing::outDir() / name)) {
            EXPECT_EQ(slurp(root / "c/Windows/System32/spool/drivers/x64/3" / name),
                      slurp(vkr::testing::outDir() / name))
                << name;
        }
    }
    // The stamp module's language builds, where the job engine's language lookup looks for them.
    for (auto [built, language] :
         {std::pair{"StampresJ.so", "0411"}, {"StampresC.so", "0804"}, {"StampresT.so", "0404"}}) {
        if (!fs::exists(vkr::testing::outDir() / built))
            continue;
        for (const char* driver : {"VK-R2200", "VK-R2210", "VK-R2220"}) {
            const fs::path copy =
                root / "c/Program Files/Orvex" / driver / "Lang" / language / "Stampres.dll";
            EXPECT_EQ(slurp(copy), slurp(vkr::testing::outDir() / built)) << copy;
        }
    }
    Result folder = vkctl(m, {"--machine", root.string(), "reg", "query",
                              "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion"});
    EXPECT_NE(folder.out.find("C:\\Program Files"), std::string::npos) << folder.out << folder.err;
    auto others = fs::perms::group_all | fs::perms::others_all;
    EXPECT_EQ(fs::status(root).permissions() & others, fs::perms::none);
    EXPECT_EQ(fs::status(root / "system.db").permissions() & others, fs::perms::none);
    Result bad = vkctl(m, {"setup", "--printer", "P"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--printer and --port go together"), std::string::npos);
}

TEST(VkctlSetup, MachinesSetUpAlikeAreCopiesOfOneAndEachPrintsToItsOwnPort) {
    vkr::testing::Machine m;
    const fs::path cache = m.root() / "cache";
    const char* previous = std::getenv("VKR_SETUP_CACHE");
    const std::string saved = previous ? previous : "";
    setenv("VKR_SETUP_CACHE", cache.c_str(), 1);
    auto entries = [&] {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(cache))
            n += e.is_directory() && e.path().filename().string().find(".tmp") == std::string::npos;
        return n;
    };
    std::vector<fs::path> roots;
    for (int i = 0; i < 3; ++i) {
        const fs::path root = m.root() / ("m" + std::to_string(i));
        roots.push_back(root);
        Result r = vkctl(m, {"--machine", root.string(), "setup", "--printer", "Labels", "--port",
                             "FILE:" + (root / "out.prn").string()});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(entries(), 1u);
    std::string data = randomFile(m.root() / "job.bin", 3000, 11);
    for (const fs::path& root : roots) {
        Result list = vkctl(m, {"--machine", root.string(), "printers"});
        EXPECT_NE(list.out.find("port=FILE:" + (root / "out.prn").string()), std::string::npos) << list.out;
        EXPECT_NE(list.out.find("* Labels"), std::string::npos) << list.out;
        // A copy is a whole machine: the driver answers and its files are there.
        Result caps = vkctl(m, {"--machine", root.string(), "capabilities", "Labels"});
        EXPECT_EQ(caps.status, 0) << caps.err;
    }
    Result r = vkctl(m, {"--machine", roots[2].string(), "print", "--raw", (m.root() / "job.bin").string(),
                         "--printer", "Labels"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(roots[2] / "out.prn"), data);
    EXPECT_FALSE(fs::exists(roots[0] / "out.prn"));
    // Other arguments are another set-up; a machine that has a queue already is set up in place.
    const fs::path other = m.root() / "other";
    ASSERT_EQ(vkctl(m, {"--machine", other.string(), "setup", "--printer", "Tags", "--port", "SIM:tags"}).status,
              0);
    EXPECT_EQ(entries(), 2u);
    ASSERT_EQ(vkctl(m, {"--machine", other.string(), "setup", "--printer", "Labels", "--port",
                        "FILE:" + (other / "out.prn").string()})
                  .status,
              0);
    EXPECT_EQ(entries(), 2u);
    Result both = vkctl(m, {"--machine", other.string(), "printers"});
    EXPECT_NE(both.out.find("Tags"), std::string::npos) << both.out;
    EXPECT_NE(both.out.find("Labels"), std::string::npos) << both.out;
    if (previous)
        setenv("VKR_SETUP_CACHE", saved.c_str(), 1);
    else
        unsetenv("VKR_SETUP_CACHE");
}

TEST_F(Vkctl, QueuesDefaultAndErrors) {
    Result r = vkctl(m, {"add-printer", "Labels", "--driver", "Test Driver", "--port", "FILE:C:\\out.prn"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(vkctl(m, {"default", "labels"}).status, 0);
    r = vkctl(m, {"printers"});
    EXPECT_EQ(r.out, "* Labels\tdriver=Test Driver\tport=FILE:C:\\out.prn\tjobs=0\tready\n");
    EXPECT_EQ(vkctl(m, {"default"}).out, "Labels\n");

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"add-printer", "Labels", "--driver", "Test Driver", "--port", "FILE:"},
         1,
         "printer already exists"},
        {{"add-printer", "Other", "--driver", "Nope", "--port", "FILE:"}, 1, "unknown printer driver"},
        {{"add-printer", "Other", "--driver", "Test Driver", "--port", "PRN"}, 1, "unknown port"},
        {{"add-printer", "Other", "--port", "FILE:"}, 2, "--driver is required"},
        {{"remove-printer", "Ghost"}, 1, "unknown printer"},
        {{"jobs", "Ghost"}, 1, "unknown printer"},
        {{"print", "--raw", "/nonexistent", "--printer", "Labels"}, 1, "cannot read"},
        {{"print", "file.png", "--printer", "Labels"}, 1, "file.png: no such file"},
        {{"run", "Nothere"}, 1, "no program 'Nothere' in the machine"},
        {{"printers", "--bogus"}, 2, "unknown option --bogus"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"reg", "query", "HKXX\\Software"}, 2, "unknown root"},
        {{"reg", "query", "HKLM\\SOFTWARE\\Nowhere"}, 1, "not found"},
    };
    for (const auto& c : cases) {
        Result e = vkctl(m, c.args);
        EXPECT_EQ(e.status, c.status) << c.args[0] << " " << e.err;
        EXPECT_NE(e.err.find(c.message), std::string::npos) << e.err;
        EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 1) << "one line: " << e.err;
    }
    for (const char* command : {"setup", "printers", "add-printer", "remove-printer", "default", "jobs",
                                "print", "pause", "resume", "reg", "run", "window", "tray"}) {
        Result h = vkctl(m, {command, "--help"});
        EXPECT_EQ(h.status, 0) << command;
        EXPECT_EQ(h.out.rfind(std::string("usage: vkctl ") + command, 0), 0u) << h.out;
    }
    ASSERT_EQ(vkctl(m, {"remove-printer", "Labels"}).status, 0);
    EXPECT_EQ(vkctl(m, {"printers"}).out, "");
    EXPECT_NE(vkctl(m, {"default"}).status, 0);
}

TEST_F(Vkctl, RawJobArrivesByteForByteOnFileAndTcpPorts) {
    std::string data = randomFile(m.root() / "job.bin", 12000, 7);
    fs::path out = m.root() / "printed.prn";
    ASSERT_EQ(
        vkctl(m, {"add-printer", "File", "--driver", "Test Driver", "--port", "FILE:" + out.string()}).status,
        0);
    Result r = vkctl(m, {"print", "--raw", (m.root() / "job.bin").string(), "--printer", "File"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(out), data);

    int port = 0;
    int fd = freeLoopbackSocket(&port);
    listen(fd, 1);
    std::string received;
    std::thread listener([&] {
        int c = accept(fd, nullptr, nullptr);
        char buf[4096];
        ssize_t n;
        while ((n = read(c, buf, sizeof buf)) > 0)
            received.append(buf, static_cast<size_t>(n));
        close(c);
    });
    ASSERT_EQ(vkctl(m, {"add-printer", "Net", "--driver", "Test Driver", "--port",
                        "TCP:127.0.0.1:" + std::to_string(port)})
                  .status,
              0);
    r = vkctl(m, {"print", "--raw", (m.root() / "job.bin").string(), "--printer", "Net"});
    listener.join();
    close(fd);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(received, data);
}

TEST_F(Vkctl, PausedPrinterShowsTheJobUntilResumed) {
    std::string data = randomFile(m.root() / "job.bin", 12000, 8);
    fs::path out = m.root() / "held.prn";
    ASSERT_EQ(
        vkctl(m, {"add-printer", "Held", "--driver", "Test Driver", "--port", "FILE:" + out.string()}).status,
        0);
    ASSERT_EQ(vkctl(m, {"pause", "Held"}).status, 0);
    Result r = vkctl(m, {"print", "--raw", (m.root() / "job.bin").string(), "--printer", "Held"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("queued"), std::string::npos);
    EXPECT_FALSE(fs::exists(out));
    Result jobs = vkctl(m, {"jobs", "Held"});
    EXPECT_NE(jobs.out.find("\tHeld\tjob.bin\t12000 bytes\t1 pages\tqueued"), std::string::npos) << jobs.out;
    EXPECT_NE(vkctl(m, {"jobs"}).out.find("job.bin"), std::string::npos);
    EXPECT_NE(vkctl(m, {"printers"}).out.find("jobs=1\tpaused"), std::string::npos);
    ASSERT_EQ(vkctl(m, {"resume", "Held"}).status, 0);
    EXPECT_EQ(slurp(out), data);
    EXPECT_EQ(vkctl(m, {"jobs", "Held"}).out, "");
}

TEST_F(Vkctl, UnreachablePortLeavesAFailedJob) {
    randomFile(m.root() / "job.bin", 1000, 9);
    int port = 0;
    close(freeLoopbackSocket(&port));
    ASSERT_EQ(vkctl(m, {"add-printer", "Down", "--driver", "Test Driver", "--port",
                        "TCP:127.0.0.1:" + std::to_string(port)})
                  .status,
              0);
    Result r = vkctl(m, {"print", "--raw", (m.root() / "job.bin").string(), "--printer", "Down"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("stays in the queue"), std::string::npos) << r.err;
    Result jobs = vkctl(m, {"jobs", "Down"});
    EXPECT_NE(jobs.out.find("1000 bytes\t1 pages\terror\tTCP:127.0.0.1:"), std::string::npos) << jobs.out;

    // A second failed job is cancelled: it and its spool file go.
    ASSERT_EQ(vkctl(m, {"print", "--raw", (m.root() / "job.bin").string(), "--printer", "Down"}).status, 1);
    const fs::path spool = m.path(u"C:\\Windows\\System32\\spool\\PRINTERS");
    EXPECT_EQ(std::distance(fs::directory_iterator(spool), fs::directory_iterator()), 2);
    jobs = vkctl(m, {"jobs", "Down"});
    const std::string second = jobs.out.substr(jobs.out.find('\n') + 1, jobs.out.find('\t', jobs.out.find('\n')) -
                                                                          jobs.out.find('\n') - 1);
    Result cancelled = vkctl(m, {"jobs", "Down", "--cancel", second});
    EXPECT_EQ(cancelled.status, 0) << cancelled.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(spool), fs::directory_iterator()), 1);

    // Once the printer is there, resume sends the failed job once and the queue is empty.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    std::vector<std::string> received;
    std::thread printer([&] {
        for (int c; (c = accept(fd, nullptr, nullptr)) >= 0;) {
            std::string got;
            char buf[4096];
            for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0;)
                got.append(buf, static_cast<size_t>(n));
            close(c);
            received.push_back(got);
        }
    });
    Result resumed = vkctl(m, {"resume", "Down"});
    shutdown(fd, SHUT_RDWR);
    printer.join();
    close(fd);
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.out.find("printed"), std::string::npos) << resumed.out;
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], slurp(m.root() / "job.bin"));
    EXPECT_EQ(vkctl(m, {"jobs", "Down"}).out, "");
    EXPECT_TRUE(fs::is_empty(spool));
    EXPECT_NE(vkctl(m, {"jobs", "Down", "--cancel", second}).status, 0) << "a job cancelled is gone";
}

TEST_F(Vkctl, RegistryQuerySetDelete) {
    const std::string key = "HKLM\\SOFTWARE\\Orvex\\PRINTER";
    struct Case {
        std::string type, data, shown;
    } cases[] = {
        {"REG_SZ", "VK-R2200", "REG_SZ\tVK-R2200"},
        {"REG_DWORD", "0x1F", "REG_DWORD\t0x0000001f (31)"},
        {"REG_QWORD", "5", "REG_QWORD\t0x0000000000000005 (5)"},
        {"REG_MULTI_SZ", "one\\0two", "REG_MULTI_SZ\tone\\0two"},
        {"REG_BINARY", "00 ff 10", "REG_BINARY\t00 ff 10"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(vkctl(m, {"reg", "set", key, "V" + c.type, "--type", c.type, "--data", c.data}).status, 0);
        Result q = vkctl(m, {"reg", "query", key, "v" + c.type});
        EXPECT_EQ(q.out, "V" + c.type + "\t" + c.shown + "\n");
    }
    EXPECT_EQ(vkctl(m, {"reg", "set", key, "Bad", "--type", "REG_DWORD", "--data", "4294967296"}).status, 2);
    ASSERT_EQ(vkctl(m, {"reg", "set", key + "\\Sub", "(default)", "--data", "x", "--32"}).status, 0);
    EXPECT_EQ(vkctl(m, {"reg", "query", "HKLM\\SOFTWARE\\Wow6432Node\\Orvex\\PRINTER\\Sub"}).out,
              "(default)\tREG_SZ\tx\n");
    EXPECT_EQ(vkctl(m, {"reg", "delete", "HKLM\\SOFTWARE\\Orvex"}).status, 1);
    ASSERT_EQ(vkctl(m, {"reg", "delete", key, "VREG_SZ"}).status, 0);
    EXPECT_EQ(vkctl(m, {"reg", "query", key, "VREG_SZ"}).status, 1);
    ASSERT_EQ(vkctl(m, {"reg", "delete", "HKLM\\SOFTWARE\\Orvex", "--tree"}).status, 0);
    EXPECT_EQ(vkctl(m, {"reg", "query", key}).status, 1);
}

TEST_F(Vkctl, EventsListTheLogOldestFirst) {
    EXPECT_EQ(vkctl(m, {"events"}).out, "");
    HANDLE source = RegisterEventSourceW(nullptr, u"PRINT");
    ASSERT_NE(source, nullptr);
    for (const char16_t* text : {u"first", u"second"}) {
        LPCWSTR strings[] = {u"Halftone", text};
        ASSERT_TRUE(
            ReportEventW(source, EVENTLOG_WARNING_TYPE, 0, 0xC000003A, nullptr, 2, 0, strings, nullptr));
    }
    DeregisterEventSource(source);
    Result r = vkctl(m, {"events"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::vector<std::string> got;
    while (std::getline(lines, line))
        got.push_back(line.substr(line.find("\twarning\t")));
    EXPECT_EQ(got, (std::vector<std::string>{"\twarning\tPRINT\t0xC000003A\t0\t-\tHalftone\tfirst",
                                             "\twarning\tPRINT\t0xC000003A\t0\t-\tHalftone\tsecond"}));
}

// The utility reads its texts from LANG beside the program, in the shared folder and in each model's.
TEST(VkctlSetup, InstallsTheUtilityLanguageFiles) {
    vkr::testing::Machine m;
    Result r = vkctl(m, {"setup"});
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path built = vkr::testing::outDir() / "utility" / "LANG";
    for (const char16_t* folder : {u"", u"VK-R2200\\", u"VK-R2210\\", u"VK-R2220\\"}) {
        for (const char* language : {"0409", "0411", "0804", "0404"}) {
            const std::u16string name = std::u16string(u"C:\\Program Files\\Orvex\\Calibrix\\") + folder +
                                        u"LANG\\" + vkr::toUtf16(language) + u".DAT";
            const std::string installed = slurp(vkr::machine::hostPath(name));
            EXPECT_FALSE(installed.empty()) << vkr::toUtf8(name);
            EXPECT_EQ(installed, slurp(built / (std::string(language) + ".DAT"))) << vkr::toUtf8(name);
        }
    }
}

// One utility folder per model, each with that model's Setting.ini and the Romwriter it binds.
TEST(VkctlSetup, InstallsAUtilityFolderPerModel) {
    vkr::testing::Machine m;
    Result r = vkctl(m, {"setup"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* model : {"VK-R2200", "VK-R2210", "VK-R2220"}) {
        const std::u16string folder = u"C:\\Program Files\\Orvex\\Calibrix\\" + vkr::toUtf16(model) + u"\\";
        const std::string setting = slurp(vkr::machine::hostPath(folder + u"Setting.ini"));
        EXPECT_EQ(setting, slurp(vkr::testing::outDir() / "utility" / model / "Setting.ini")) << model;
        EXPECT_NE(setting.find(std::string("ApplicationModel=") + model + "\r\n"), std::string::npos) << model;
        if (fs::exists(vkr::testing::outDir() / "Romwriter.so")) {
            EXPECT_TRUE(fs::exists(vkr::machine::hostPath(folder + u"Romwriter.dll"))) << model;
        }
    }
}

// The Printer Utilities page offers the settings utility only when the file its model's data file
// names ("CommonPrnUtil") is there, and starts that file: it is each model's built program.
TEST(VkctlSetup, InstallsTheSettingsUtilityWhereTheDataFileNamesIt) {
    vkr::testing::Machine m;
    Result r = vkctl(m, {"setup"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* data : {"VKR2200.VIF", "VKR2210.VIF", "VKR2220.VIF"}) {
        SCOPED_TRACE(data);
        const std::u16string dataFile =
            u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\" + vkr::toUtf16(data);
        WCHAR value[260] = {};
        GetPrivateProfileStringW(u"Utility", u"CommonPrnUtil", u"", value, 260, dataFile.c_str());
        // The driver expands the data file's program-files token to the system's folder.
        std::u16string program = value;
        const std::u16string token = u"%PROGRAMFILES%";
        ASSERT_EQ(program.rfind(token, 0), 0u) << vkr::toUtf8(program);
        WCHAR programFiles[MAX_PATH] = {};
        ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, programFiles), S_OK);
        program.replace(0, token.size(), programFiles);
        EXPECT_NE(GetFileAttributesW(program.c_str()), INVALID_FILE_ATTRIBUTES) << vkr::toUtf8(program);
        const fs::path installed = vkr::machine::hostPath(program);
        EXPECT_TRUE(slurp(installed) == slurp(vkr::testing::outDir() / "Calibrix")) << installed;
        EXPECT_NE(fs::status(installed).permissions() & fs::perms::owner_exec, fs::perms::none);
    }
}

// The emulator's --help is its usage on standard output, with what serve keeps where; exit 0.
TEST(PrinterSim, HelpPrintsTheUsageAndExitsZero) {
    const std::string command = (vkr::testing::outDir() / "printer-sim").string() + " --help 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
        text.append(buffer, n);
    const int status = pclose(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(text.rfind("usage: printer-sim decode FILE", 0), 0u) << text;
    EXPECT_NE(text.find("[status], [inks], [tanks], [nozzles], [faults], [settings]"), std::string::npos) << text;
}

// `vkctl run Calibrix` by its bare name starts the utility installed in its model's folder: the driver
// folder keeps no copy (one there lacked the utility's language files and ended at once, exit 55).
TEST(VkctlSetup, TheSettingsUtilityByItsBareNameIsTheInstalledOne) {
    vkr::testing::Machine m;
    ASSERT_EQ(vkctl(m, {"setup"}).status, 0);
    EXPECT_FALSE(fs::exists(m.path(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\Calibrix")));
    Result r = vkctl(m, {"run", "Calibrix", "--detach"});
    ASSERT_EQ(r.status, 0) << r.err;
    const pid_t pid = pid_t(std::strtol(r.out.c_str(), nullptr, 10));
    ASSERT_GT(pid, 0) << r.out;
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    ::kill(pid, SIGKILL);
    EXPECT_EQ(program.parent_path().parent_path(), m.path(u"C:\\Program Files\\Orvex\\Calibrix")) << program;
    EXPECT_EQ(program.filename(), "Calibrix.exe");
}

// Printface starts the preview program from the folder of the queue's data file by its key "PrePrnI";
// "X.exe" is started as the program X.
TEST(VkctlSetup, InstallsThePreviewProgramWhereTheDriverStartsIt) {
    vkr::testing::Machine m;
    Result r = vkctl(m, {"setup"});
    ASSERT_EQ(r.status, 0) << r.err;
    DWORD needed = 0, count = 0;
    EnumPrinterDriversW(nullptr, nullptr, 3, nullptr, 0, &needed, &count);
    std::vector<BYTE> buf(needed);
    ASSERT_TRUE(EnumPrinterDriversW(nullptr, nullptr, 3, buf.data(), needed, &needed, &count));
    const auto* drivers = reinterpret_cast<const DRIVER_INFO_3W*>(buf.data());
    std::set<std::u16string> seen;
    for (const auto* d = drivers; d != drivers + count; ++d) {
        SCOPED_TRACE(vkr::toUtf8(d->pName));
        seen.insert(d->pName);
        std::u16string dataFile = d->pDataFile;
        WCHAR program[260] = {};
        GetPrivateProfileStringW(u"User Mode Printer Driver Information", u"PrePrnI", u"", program, 260,
                                 dataFile.c_str());
        ASSERT_EQ(std::u16string(program), u"Previewhost.exe");
        std::u16string folder = dataFile.substr(0, dataFile.rfind(u'\\') + 1);
        fs::path installed = vkr::machine::hostPath(folder + u"Previewhost");
        EXPECT_EQ(slurp(installed), slurp(vkr::testing::outDir() / "Previewhost")) << installed;
        EXPECT_NE(fs::status(installed).permissions() & fs::perms::owner_exec, fs::perms::none);
        bool listed = false;
        for (const char16_t* f = d->pDependentFiles; f && *f; f += std::char_traits<char16_t>::length(f) + 1)
            listed |= std::u16string_view(f) == folder + u"Previewhost";
        EXPECT_TRUE(listed) << "the spooler copies the program with the driver";
    }
    EXPECT_EQ(seen, (std::set<std::u16string>{u"VK-R2200", u"VK-R2210", u"VK-R2220"}));
}

TEST(VkctlSetup, ParallelSetupsOfANewRootAllSucceed) {
    vkr::testing::Machine m;
    fs::path root = m.root() / "shared";
    std::string tool = (vkr::testing::outDir() / "vkctl").string();
    std::vector<pid_t> pids;
    for (int i = 0; i < 4; ++i) {
        std::string err = (m.root() / ("setup" + std::to_string(i) + ".err")).string();
        std::vector<std::string> all = {tool, "--machine", root.string(), "setup"};
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        pids.push_back(pid);
    }
    for (size_t i = 0; i < pids.size(); ++i) {
        int status = 0;
        waitpid(pids[i], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << slurp(m.root() / ("setup" + std::to_string(i) + ".err"));
    }
}

TEST_F(Vkctl, BadNamesAndDataAreRefused) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string error;
    } cases[] = {
        {{"setup", "--printer", "", "--port", ""}, 2, "--printer needs a name"},
        {{"setup", "--printer", "P", "--port", ""}, 2, "--port needs a port"},
        {{"jobs", ""}, 1, "printer '': unknown printer"},
        {{"pause", ""}, 1, "unknown printer"},
        {{"reg", "set", "HKCU\\Software\\T", "v", "--type", "REG_BINARY", "--data", "-1"},
         2,
         "not a hex byte"},
        {{"reg", "set", "HKCU\\Software\\T", "v", "--type", "REG_BINARY", "--data", "+f"},
         2,
         "not a hex byte"},
    };
    for (const auto& c : cases) {
        Result r = vkctl(m, c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    EXPECT_EQ(vkctl(m, {"printers"}).out, "");
    EXPECT_NE(vkctl(m, {"reg", "query", "HKCU\\Software\\T"}).status, 0) << "nothing was stored";
    Result help =
        vkctl(m, {"reg", "query", "HKCR\\CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}\\InprocServer32"});
    EXPECT_NE(help.out.find("C:\\Windows\\System32\\hhctrl.ocx"), std::string::npos) << help.out << help.err;
}

TEST(VkctlSetup, AnUnreadableMachineSaysSoInsteadOfListingNothing) {
    vkr::testing::Machine m;
    fs::path root = m.root() / "broken";
    ASSERT_EQ(vkctl(m, {"--machine", root.string(), "setup"}).status, 0);
    for (const char* side : {"system.db-wal", "system.db-shm"})
        fs::remove(root / side);
    std::ofstream(root / "system.db", std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
    for (const char* command : {"printers", "jobs"}) {
        Result r = vkctl(m, {"--machine", root.string(), command});
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.out, "") << command;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("the machine database cannot be read or written"), std::string::npos) << r.err;
    }
}

TEST_F(Vkctl, DevicesShowsTheBusTreeWithLocationsAndNodes) {
    EXPECT_TRUE(fs::exists(m.root() / "dev/usb/topology.ini")) << "setup puts one controller on the bus";
    vkr::testing::FakeInterface printer;
    printer.cls = "printer";
    printer.node = "USBPRN1";
    printer.portNumber = 1;
    vkr::testing::FakeFunction f;
    f.vendorId = 0x0A5F;
    f.productId = 0x0E10;
    f.serial = "SER1";
    f.interfaces = {printer};
    vkr::testing::FakeUsbDevice device({"0", 2, 0, {f}});
    Result r = vkctl(m, {"devices"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* part : {"HCD0", "port 1: -", "port 2: USB\\VID_0A5F&PID_0E10\\SER1  location 1124",
                             "printer  node USBPRN1  port USB001",
                             "\\\\?\\usb#vid_0a5f&pid_0e10#ser1#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

TEST_F(Vkctl, StandardTcpPortPrintsThroughTheSimulatedNetworkToTheEmulator) {
    vkctltest::SimServer sim(m, "net1", {"--tcp", "0"});
    const std::string prefix = "listening on 127.0.0.1:";
    std::string tcp = sim.line();
    ASSERT_EQ(tcp.rfind(prefix, 0), 0u) << tcp;
    // The emulator's raw port, announced by hand at a simulated address.
    fs::path endpoints = m.root() / "run" / "sim-handwritten.endpoints";
    std::ofstream(endpoints) << "net-address 192.0.2.10\nhost-name vk-net1\nmac 00:00:5E:00:53:10\ntcp 127.0.0.1:"
                             << tcp.substr(prefix.size()) << "\n";
    chmod(endpoints.c_str(), 0644);
    Result net = vkctl(m, {"net"});
    ASSERT_EQ(net.status, 0) << net.err;
    EXPECT_NE(net.out.find("192.0.2.10"), std::string::npos) << net.out;
    EXPECT_NE(net.out.find("vk-net1"), std::string::npos) << net.out;
    EXPECT_NE(net.out.find("tcp          127.0.0.1:" + tcp.substr(prefix.size())), std::string::npos) << net.out;

    EXPECT_EQ(vkctl(m, {"add-port", "Both", "--host", "vk-net1", "--address", "192.0.2.10"}).status, 2);
    EXPECT_EQ(vkctl(m, {"add-port", "Bad", "--address", "192.0.2.999"}).status, 2);
    Result added = vkctl(m, {"add-port", "IP_192.0.2.10", "--address", "192.0.2.10"});
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(vkctl(m, {"add-port", "IP_192.0.2.10", "--address", "192.0.2.10"}).status, 1) << "taken";
    ASSERT_EQ(vkctl(m, {"add-port", "ByName", "--host", "VK-NET1", "--port", "9100"}).status, 0);
    for (const char* port : {"IP_192.0.2.10", "ByName"}) {
        std::string queue = std::string("Q-") + port;
        ASSERT_EQ(vkctl(m, {"add-printer", queue, "--driver", "Test Driver", "--port", port}).status, 0);
        randomFile(m.root() / "job.bin", 5000, 11);
        Result r = vkctl(m, {"print", "--raw", (m.root() / "job.bin").string(), "--printer", queue});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string announcement = sim.line();
        EXPECT_TRUE(fs::is_directory(sim.jobFolder(announcement))) << announcement;
    }
}

TEST_F(Vkctl, ServicesAreAddedListedAndSetAndAStoppedSpoolerRefusesWork) {
    EXPECT_EQ(vkctl(m, {"service", "add", "OrvexPOSPort", "--script", "stop-pending=2,bounce"}).status, 0);
    EXPECT_EQ(vkctl(m, {"service", "add", "Broken", "--script", "jump"}).status, 2);
    EXPECT_EQ(vkctl(m, {"service", "add", "OrvexPOSPort"}).status, 1);
    Result list = vkctl(m, {"service", "list"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("OrvexPOSPort"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("stop-pending=2,bounce"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("spooler"), std::string::npos) << list.out;
    ASSERT_EQ(vkctl(m, {"service", "state", "spooler", "stopped"}).status, 0);
    Result refused = vkctl(m, {"printers"});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("spooler service is not running"), std::string::npos) << refused.err;
    ASSERT_EQ(vkctl(m, {"service", "state", "spooler", "running"}).status, 0);
    EXPECT_EQ(vkctl(m, {"printers"}).status, 0);
    EXPECT_EQ(vkctl(m, {"service", "state", "nothing", "running"}).status, 1);
    EXPECT_EQ(vkctl(m, {"service", "state", "spooler", "paused"}).status, 2);
}
