// Maintenance jobs: templates of a test resource module expanded into a queue whose port is a file,
// the remote-mode commands with the machine's clock and adapter, and the data exports' senders.
#include "command_template.h"
#include "remote_command.h"
#include "spooler_job.h"
#include "ut_context.h"
#include "ut_dispatch.h"

#include "installed_printer.h"

#include "vkr/clock.h"

#include "sim_server.h"

#include <nb30.h>

#include <ctime>
#include <filesystem>

namespace {

using Bytes = std::vector<BYTE>;

Bytes bytes(std::initializer_list<int> list) {
    Bytes out;
    for (int b : list)
        out.push_back(BYTE(b));
    return out;
}
Bytes templateText(const char* s) { return Bytes(s, s + std::strlen(s)); }
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes kJobEnd = bytes({0x1B, 0x40, 0x1B, 0x40, 0x1B, 0x28, 0x52, 0x08, 0x00, 0x00, 'R', 'E', 'M', 'O', 'T', 'E',
                             '1', 0x4A, 0x45, 0x01, 0x00, 0x00, 0x1B, 0x00, 0x00, 0x00});

class Jobs : public InstalledPrinter {
protected:
    void SetUp() override {
        InstalledPrinter::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        port = m.root() / "port.bin";
        ASSERT_EQ(vkctl("add-printer Rec --driver VK-R2200 --port FILE:" + port.string()), 0);
        self = LoadLibraryW((std::u16string(kFolder) + u"\\Carekit.dll").c_str());
        ASSERT_NE(self, nullptr);
        CUtContext& c = UtContext();
        ASSERT_EQ(c.Setup(self, u"Rec", nullptr, nullptr, nullptr, 21, nullptr, 0), 0);
        modelModule = c.resourceModule;
        testModule = LoadLibraryW(vkr::toUtf16((vkr::testing::outDir() / "Caretemplates.so").string()).c_str());
        ASSERT_NE(testModule, nullptr);
        c.resourceModule = testModule;
    }
    void TearDown() override {
        CUtContext& c = UtContext();
        if (testModule) {
            c.resourceModule = modelModule;
            FreeLibrary(testModule);
        }
        c.Release();
        if (self)
            FreeLibrary(self);
        if (vkr::clock::isVirtual())
            vkr::clock::setVirtual(false);
    }
    // What the port received from the last job, and the job's bytes kept until then.
    Bytes received() {
        std::ifstream in(port, std::ios::binary);
        Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::error_code ec;
        std::filesystem::remove(port, ec);
        return out;
    }
    // Back to the model's resource module, released: the data export sets the context up itself.
    void useTheModelsModule() {
        CUtContext& c = UtContext();
        c.resourceModule = modelModule;
        FreeLibrary(testModule);
        testModule = nullptr;
        c.Release();
    }
    WORD send(UINT id, const UtTemplateExtras& extras = {}) { return CSpoolerJob::Send(&UtContext(), id, extras); }

    std::filesystem::path port;
    HMODULE self = nullptr, modelModule = nullptr, testModule = nullptr;
};

TEST_F(Jobs, TemplatesExpandIntoTheJob) {
    UtSelectionList three{3, {{1, 1}, {1, 1}, {1, 1}}};
    UtTemplateExtras forItem12;
    forItem12.currentItem = 12;
    UtTemplateExtras forList;
    forList.list = &three;
    UtTemplateExtras withParameter;
    withParameter.parameters[0] = 0x5A;
    const struct {
        const char* what;
        UINT id;
        UtTemplateExtras extras;
        Bytes out;
    } cases[] = {
        {"item number 12", 100, forItem12, templateText("#12")},
        {"item number 100", 101, {}, {}},
        {"three passes, the last one cut", 102, forList, templateText("ABABA")},
        {"a patched command without its table entry", 103, {}, templateText("B")},
        {"the page end without the ex answer", 104, {}, templateText("\f")},
        {"the variant row of no variant: the first", 105, {}, bytes({0x50, 0x51, 0x11})},
        {"no entries, no job end", 106, {}, {}},
        {"a block without its end", 108, {}, templateText("A")},
        {"parameter byte 1 at position A", 109, withParameter, bytes({0x50, 0x51, 0x5A})},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(send(k.id, k.extras), 0) << k.what;
        EXPECT_EQ(received(), k.out) << k.what;
    }
    UtContext().exCapability = 1;
    EXPECT_EQ(send(104), 0);
    EXPECT_EQ(received(), templateText("\n\n"));
    UtContext().statusRecord.deviceVariant = 7;
    EXPECT_EQ(send(105), 0);
    EXPECT_EQ(received(), bytes({0x50, 0x51, 0x22}));
    UtContext().statusRecord.deviceVariant = 0;
}

TEST_F(Jobs, SendingEntriesAndFailures) {
    // A missing template sends no job at all.
    EXPECT_EQ(send(999), 4);
    EXPECT_FALSE(std::filesystem::exists(port));
    EXPECT_EQ(CSpoolerJob::Send(nullptr, 100, {}), 4);
    const UINT strings[16] = {203};
    const WORD fields[16] = {1, 2};
    EXPECT_EQ(CSpoolerJob::SendCommandTemplateWithValues(&UtContext(), strings, 16, fields, 109), 4);
    EXPECT_FALSE(std::filesystem::exists(port)) << "16 values: no job";
    // Parameters from the first string's fields, else the field numbers plus 1.
    EXPECT_EQ(CSpoolerJob::SendCommandTemplateWithValues(&UtContext(), strings, 1, fields, 109), 0);
    EXPECT_EQ(received(), bytes({0x50, 0x51, 0x07}));
    const UINT missing[] = {999};
    EXPECT_EQ(CSpoolerJob::SendCommandTemplateWithValues(&UtContext(), missing, 1, fields, 109), 0);
    EXPECT_EQ(received(), bytes({0x50, 0x51, 0x02}));
    EXPECT_EQ(CSpoolerJob::SendCommandTemplateForItem(&UtContext(), 6, 100), 0);
    EXPECT_EQ(received(), templateText("#7"));
    EXPECT_EQ(CSpoolerJob::SendMaintenanceCommand(&UtContext(), 3), 4) << "no such kind";

    // Long writes reach the spooler in chunks of 5120 bytes, as its trace records each write, and arrive
    // whole; an empty write hands nothing over.
    const std::filesystem::path trace = m.root() / "spooler.trace";
    setenv("VKR_LOG", trace.c_str(), 1);
    CSpoolerJob job(&UtContext());
    ASSERT_EQ(job.StartJob(u"long"), 0);
    Bytes big(12000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = BYTE(i * 7);
    EXPECT_EQ(job.Write(big.data(), DWORD(big.size())), 0);
    EXPECT_EQ(job.Write(big.data(), 0), 0);
    const std::string writes = ": job " + std::to_string(job.JobId()) + ": WritePrinter of ";
    EXPECT_EQ(job.EndJob(), 0);
    unsetenv("VKR_LOG");
    std::vector<int> chunks;
    std::ifstream lines(trace);
    for (std::string line; std::getline(lines, line);)
        if (size_t at = line.find(writes); at != std::string::npos)
            chunks.push_back(std::atoi(line.c_str() + at + writes.size()));
    EXPECT_EQ(chunks, (std::vector<int>{5120, 5120, 1760}));
    EXPECT_EQ(received(), big);
    CSpoolerJob none(nullptr);
    EXPECT_EQ(none.StartJob(u"x"), 4);
    EXPECT_EQ(none.Write(big.data(), 1), 4);
    EXPECT_EQ(none.EndJob(), 4);
}

TEST_F(Jobs, TheTimeAndTheJobHeader) {
    std::tm when{};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 5;
    when.tm_hour = 14;
    when.tm_min = 7;
    when.tm_sec = 9;
    when.tm_isdst = -1;
    vkr::clock::setVirtual(true);
    vkr::clock::setWallMs(int64_t(std::mktime(&when)) * 1000);
    m.setSetting("netbios_adapter", "00:11:22:33:44:55");
    ASSERT_EQ(send(107), 0);
    const Bytes out = received();
    const Bytes time = bytes({0x54, 0x49, 0x08, 0x00, 0x00, 0x07, 0xE8, 0x03, 0x05, 0x0E, 0x07, 0x09});
    ASSERT_EQ(out.size(), 16 + time.size() + kJobEnd.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), bytes({0x4A, 0x48, 0x0C, 0x00, 0x00, 0x01}));
    EXPECT_EQ(Bytes(out.begin() + 10, out.begin() + 16), bytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(Bytes(out.begin() + 16, out.end()), time + kJobEnd);

    // Without an adapter: the first of the job's machine, document and user names, cut to 32 bytes;
    // the spooler names the machine.
    m.setSetting("netbios_adapter", "none");
    BYTE address[6];
    EXPECT_FALSE(UtAdapterAddress(address));
    ASSERT_EQ(send(107), 0);
    const Bytes named = received();
    ASSERT_GE(named.size(), 14u);
    EXPECT_EQ(named[5], 0) << "kind: machine name";
    const size_t n = size_t(named[2]) - 6;
    EXPECT_LE(n, 32u);
    EXPECT_EQ(n % 2, 0u);
    std::u16string machine;
    for (size_t k = 0; k + 1 < n; k += 2)
        machine += char16_t(named[10 + k] | named[11 + k] << 8);
    EXPECT_EQ(machine.rfind(u"\\\\", 0), 0u) << vkr::toUtf8(machine);
}

TEST_F(Jobs, NetbiosAnswersAsOneAdapter) {
    NCB ncb{};
    ncb.ncb_command = 0x7F;
    EXPECT_EQ(Netbios(&ncb), NRC_ILLCMD);
    BYTE address[6];
    ASSERT_TRUE(UtAdapterAddress(address));
    EXPECT_EQ(Bytes(address, address + 6), bytes({0x00, 0x00, 0x5E, 0x00, 0x53, 0x01})) << "the machine's Ethernet";
}

// The data export's senders with the model's own templates.
TEST_F(Jobs, TheDataExportSendsTheModelsTemplates) {
    useTheModelsModule();
    m.setSetting("netbios_adapter", "none");
    // Value 3 is the dialog's fourth option, the label edge: mode 2.
    EXPECT_EQ(UtDataEntry(self, u"Rec", nullptr, nullptr, nullptr, 27, 1, 3), 0);
    const Bytes paper = received();
    const Bytes write = bytes({0x74, 0x70, 0x05, 0x00, 0x00, 0x9E, 0x7B, 0x21, 0x02});
    EXPECT_NE(std::search(paper.begin(), paper.end(), write.begin(), write.end()), paper.end());
    EXPECT_TRUE(std::equal(kJobEnd.rbegin(), kJobEnd.rend(), paper.rbegin())) << "the job end closes it";
    EXPECT_EQ(UtDataEntry(self, u"Rec", nullptr, nullptr, nullptr, 27, 2, 1), 0);
    const Bytes cleaning = received();
    const Bytes ch = bytes({0x43, 0x48, 0x02, 0x00, 0x00, 0x00});
    EXPECT_NE(std::search(cleaning.begin(), cleaning.end(), ch.begin(), ch.end()), cleaning.end());
    EXPECT_EQ(UtDataEntry(self, u"Rec", nullptr, nullptr, nullptr, 27, 2, 0), -2);
    EXPECT_FALSE(std::filesystem::exists(port));
}

// Through the spooler to the printer emulator on a SIM: queue: the head cleaning of the data export
// arrives as remote-mode commands; a port that does not take the job makes the send fail.
TEST_F(Jobs, TheEmulatorReceivesTheMaintenanceJob) {
    useTheModelsModule();
    {
        vkctltest::SimServer sim(m, "care");
        ASSERT_EQ(vkctl("add-printer Sim --driver VK-R2200 --port SIM:care"), 0);
        EXPECT_EQ(UtDataEntry(self, u"Sim", nullptr, nullptr, nullptr, 27, 2, 1), 0);
        const std::string job = sim.line();
        const std::string summary = sim.summary(job);
        for (const char* command : {"\"REMOTE1\"", "\"JS\"", "\"TI\"", "\"JH\"", "\"CH\""})
            EXPECT_NE(summary.find(command), std::string::npos) << command << "\n" << summary;
    }
    // No emulator behind the port: the job stays in error, and the send says so.
    ASSERT_EQ(vkctl("add-printer Gone --driver VK-R2200 --port SIM:gone"), 0);
    EXPECT_EQ(UtDataEntry(self, u"Gone", nullptr, nullptr, nullptr, 27, 2, 1), -7);
}

// Every template of every model's resource module, expanded by Carekit, is a job of commands the
// emulator knows.
TEST_F(Jobs, EveryTemplateOfEveryModelIsKnownToTheEmulator) {
    useTheModelsModule();
    vkctltest::SimServer sim(m, "all");
    // Each template with the models it belongs to ("models M..." on its first line; empty: every model).
    std::vector<std::pair<UINT, std::string>> templates;
    for (const auto& e : std::filesystem::directory_iterator(CARERES_TEMPLATES_DIR)) {
        std::ifstream in(e.path());
        std::string first, models;
        while (std::getline(in, first) && (first.empty() || first[0] == '#'))
            ;
        if (first.rfind("models", 0) == 0) {
            models = first + " ";
            while (std::getline(in, first) && (first.empty() || first[0] == '#'))
                ;
        }
        if (first.rfind("table", 0) != 0)
            templates.push_back({UINT(std::stoul(e.path().stem().string())), models});
    }
    ASSERT_GE(templates.size(), 7u);
    for (const char* driver : {"VK-R2200", "VK-R2210", "VK-R2220"}) {
        std::string model = driver;
        model.erase(model.find('-'), 1);
        const std::string queue = std::string("Q") + driver;
        ASSERT_EQ(vkctl("add-printer " + queue + " --driver " + driver + " --port SIM:all"), 0) << driver;
        CUtContext& c = UtContext();
        ASSERT_EQ(c.Setup(self, vkr::toUtf16(queue).c_str(), nullptr, nullptr, nullptr, 25, nullptr, 0), 0);
        for (const auto& [id, models] : templates) {
            if (!models.empty() && models.find(" " + model + " ") == std::string::npos)
                continue;
            EXPECT_EQ(CSpoolerJob::SendCommandTemplate(&c, id), 0) << driver << " " << id;
            const std::string summary = sim.summary(sim.line());
            for (const char* kind : {"unknown", "garbage", "malformed", "truncated"})
                EXPECT_EQ(summary.find(std::string("\"kind\": \"") + kind + "\""), std::string::npos)
                    << driver << " " << id << "\n" << summary;
            EXPECT_NE(summary.find("\"maintenance\": [\n"), std::string::npos) << driver << " " << id;
        }
        c.Release();
    }
}

// Head cleaning puts the served printer into status 7 for the model's cleaning reads; the paper
// detection write changes its setting item 33, kept in printer-state.json.
TEST_F(Jobs, TheServedPrinterCleansAndKeepsItsSettings) {
    useTheModelsModule();
    vkctltest::SimServer sim(m, "keep");
    ASSERT_EQ(vkctl("add-printer Keep --driver VK-R2200 --port SIM:keep"), 0);
    HMODULE bd = LoadLibraryW(u"BDAPI.DLL");
    ASSERT_NE(bd, nullptr);
    auto initialize = reinterpret_cast<int32_t (*)()>(GetProcAddress(bd, "BDInitialize"));
    auto open = reinterpret_cast<int32_t (*)(int32_t, const char*, uint32_t)>(GetProcAddress(bd, "BDOpenChannel"));
    auto close = reinterpret_cast<int32_t (*)(int32_t)>(GetProcAddress(bd, "BDCloseChannel"));
    auto status = reinterpret_cast<int32_t (*)(int32_t, BYTE*, int32_t*)>(GetProcAddress(bd, "BDGetStatus"));
    ASSERT_TRUE(initialize && open && close && status);
    initialize();
    // The status byte (field 1) of one status read.
    auto statusByte = [&]() -> int {
        const int32_t h = open(1, "Keep", 0x10000005);
        BYTE reply[512];
        int32_t size = sizeof reply;
        const int32_t got = h > 0 ? status(h, reply, &size) : -1;
        close(h);
        for (int32_t at = 12; got > 0 && at + 2 <= size; at += 2 + reply[at + 1])
            if (reply[at] == 0x01)
                return reply[at + 2];
        return -1;
    };
    EXPECT_EQ(statusByte(), 4);
    EXPECT_EQ(UtDataEntry(self, u"Keep", nullptr, nullptr, nullptr, 27, 2, 1), 0);
    sim.line();
    for (int read = 0; read < 3; ++read)
        EXPECT_EQ(statusByte(), 7) << read;
    EXPECT_EQ(statusByte(), 4);
    // The value is the dialog's selection: 3 is the label edge, mode 2.
    EXPECT_EQ(UtDataEntry(self, u"Keep", nullptr, nullptr, nullptr, 27, 1, 3), 0);
    sim.line();
    const std::string state = vkctltest::slurp(sim.out() / "printer-state.json");
    EXPECT_NE(state.find("\"33\": 2,"), std::string::npos) << state;
    EXPECT_NE(state.find("\"head-cleanings\": 1"), std::string::npos) << state;
    FreeLibrary(bd);
}

} // namespace
