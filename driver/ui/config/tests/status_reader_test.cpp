#include "binary_reply.h"
#include "config/c_status_reader.h"
#include "installed_printer.h"
#include "process.h"

#include "vkr/clock.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<BYTE>;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string utf16le(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        out += char(c & 0xFF);
        out += char(c >> 8);
    }
    return out;
}

// Restores real time after a test that froze the clock.
struct VirtualTime {
    VirtualTime() { vkr::clock::setVirtual(true); }
    ~VirtualTime() { vkr::clock::setVirtual(false); }
};

} // namespace

class StatusReaderTest : public InstalledPrinter {
protected:
    void SetUp() override {
        InstalledPrinter::SetUp();
        if (HasFatalFailure())
            return;
        const fs::path out = vkr::testing::outDir();
        for (const char* name : {"Wlninfo.so", "StatusFake1.so", "StatusFake2.so", "status_helper_probe"})
            fs::copy_file(out / name, driverFolder() / name, fs::copy_options::overwrite_existing);
        machine.setSetting("wlx_status_library", "StatusFake2.dll");
        machine.setSetting("wlx_status_program", "status_helper_probe.exe");
        machine.setSetting("status_fake_reply", (machine.root() / "reply.bin").string());
        machine.setSetting("status_fake_seen", (machine.root() / "seen.txt").string());
        ASSERT_EQ(reg.Attach(printerName.c_str(), driverName.c_str(), printer), 1);
        reader = std::make_unique<CStatusReader>(driverName.c_str(), printerName.c_str(), &layout, printer);
    }
    void writeReply(const Bytes& bytes) {
        std::ofstream(machine.root() / "reply.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    void setFlag(DWORD value) { ASSERT_EQ(reg.SetById(113, &value, sizeof value, 0), ERROR_SUCCESS); }
    void storeReply(const Bytes& bytes, const SYSTEMTIME& taken) {
        ASSERT_EQ(reg.SetById(102, bytes.data(), DWORD(bytes.size()), 0), ERROR_SUCCESS);
        const WORD words[8] = {taken.wYear, taken.wMonth,  taken.wDayOfWeek, taken.wDay,
                               taken.wHour, taken.wMinute, taken.wSecond,    taken.wMilliseconds};
        ASSERT_EQ(reg.SetById(101, words, sizeof words, 0), ERROR_SUCCESS);
    }
    // Virtual wall time at the given local hour and minute of the current day.
    static void setLocalClock(int hour, int minute) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        const int64_t delta = ((hour * 60 + minute) - (now.wHour * 60 + now.wMinute)) * 60000LL -
                              now.wSecond * 1000LL - now.wMilliseconds;
        vkr::clock::setWallMs(vkr::clock::wallMs() + delta);
    }
    static void advanceMinutes(int minutes) {
        vkr::clock::setWallMs(vkr::clock::wallMs() + minutes * 60000LL);
    }

    StatusLayout layout = {0, 3, 2, 0};
    CReg reg;
    std::unique_ptr<CStatusReader> reader;
};

TEST_F(StatusReaderTest, DirectQueryThroughBothExportsOrTheOlderOne) {
    const Bytes reply =
        binaryReply({1, 1, 0, 2, 1, 5, 4, 2, 0x10, 0x19, 15, 10, 3, 0, 1, 0, 0, 2, 30, 0, 3, 'n'});
    writeReply(reply);
    EXPECT_EQ(reader->QueryStatusModule(), LONG(reply.size()));
    EXPECT_EQ(reader->UsesStatus2(), 1u);
    EXPECT_EQ(reader->GenuineFlag(), 2);
    EXPECT_EQ(readFile(machine.root() / "seen.txt"), "W:Labels");
    // status 0 and error 5: the empty slot 1 is bit 10, the unread slot 3 bit 22; warnings bits 0 and 9
    EXPECT_EQ(reader->GetErrorFlags(), (1u << 0) | (1u << 9) | (1u << 10) | (1u << 22));
    BYTE record[32] = {};
    DWORD size = 0;
    ASSERT_EQ(reader->FindReplyField15(nullptr, &size), 1);
    ASSERT_EQ(size, 12u);
    ASSERT_EQ(reader->FindReplyField15(record, &size), 1);
    EXPECT_EQ(Bytes(record, record + 12), Bytes(reply.begin() + 22, reply.end()));

    machine.setSetting("wlx_status_library", "StatusFake1.dll");
    EXPECT_EQ(reader->QueryStatusModule(), LONG(reply.size()));
    EXPECT_EQ(reader->UsesStatus2(), 0u);
    EXPECT_EQ(readFile(machine.root() / "seen.txt"), "A:Labels");

    machine.setSetting("wlx_status_library", "Missing.dll");
    EXPECT_EQ(reader->QueryStatusModule(), 0);
    machine.setSetting("wlx_status_library", "StatusFake2.dll");
    fs::remove(machine.root() / "reply.bin");
    EXPECT_EQ(reader->QueryStatusModule(), 0);
}

TEST_F(StatusReaderTest, RefreshStartsTheStatusProgramWithItsParameterFile) {
    EXPECT_EQ(reader->GetRequestState(), -1);
    ASSERT_EQ(reader->Refresh(), 1);
    EXPECT_EQ(reader->GetRequestState(), 0);

    WCHAR temp[260];
    GetTempPathW(260, temp);
    const fs::path tempFolder = vkr::machine::hostPath(temp);
    fs::path seen;
    for (int i = 0; i < 500 && seen.empty(); ++i) {
        for (const auto& entry : fs::directory_iterator(tempFolder))
            if (entry.path().extension() == ".seen")
                seen = entry.path();
        if (seen.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.filename().string().rfind("oxi", 0), 0u);
    EXPECT_EQ(readFile(seen),
              utf16le(u"/BSR /P \"Labels\" /RP \"SOFTWARE\\Orvex\\PRINTER\\VK-R2200\\Labels\""));

    // Without a status program to name, the request fails and no parameter file stays behind.
    fs::remove(seen);
    machine.setSetting("wlx_result", "0");
    EXPECT_EQ(reader->Refresh(), 2);
    EXPECT_EQ(reader->GetRequestState(), 1);
    for (const auto& entry : fs::directory_iterator(tempFolder))
        EXPECT_NE(entry.path().filename().string().rfind("oxi", 0), 0u) << entry.path();
}

TEST_F(StatusReaderTest, FreshnessWindow) {
    VirtualTime frozen;
    const Bytes reply = binaryReply({1, 1, 4, 6, 2, 1, 2});
    SYSTEMTIME taken;
    struct Case {
        int hour, minute, laterMinutes;
        WORD flag;
        WORD expected;
    };
    const Case cases[] = {
        {10, 20, 2, 2, 0},  // two minutes old: read
        {10, 20, 3, 2, 1},  // three minutes: the status program again
        {10, 59, 2, 2, 0},  // 10:59 and now 11:01
        {23, 59, 1, 2, 1},  // 23:59 and now 00:00 of the next day
        {10, 20, 1, 0, 1},  // under way and fresh: nothing started
        {10, 20, -1, 2, 1}, // stored later than now in the same hour: stale
    };
    for (const Case& c : cases) {
        setLocalClock(c.hour, c.minute);
        GetLocalTime(&taken);
        storeReply(reply, taken);
        setFlag(c.flag);
        advanceMinutes(c.laterMinutes);
        CStatusReader r(driverName.c_str(), printerName.c_str(), &layout, printer);
        EXPECT_EQ(r.Refresh(), c.expected) << c.hour << ":" << c.minute << " +" << c.laterMinutes;
        if (c.expected == 0) {
            EXPECT_EQ(r.stPresent, 1u);
            EXPECT_EQ(r.ppFirst, 1);
            EXPECT_EQ(r.ppSecond, 2);
        }
    }
}

TEST_F(StatusReaderTest, IdRecordAndCodeLists) {
    // layout: 3 ink slots, 2 ID rows
    writeReply(binaryReply({1, 1, 4, 11,   7, 0, 11, 12, 13, 21, 22, 23, 10, 10, 3, 0, 0, 0, 0, 0,
                            0, 0, 0, 0x33, 6, 2, 1,  0,  21, 9,  1,  2,  3,  4,  5, 6, 7, 8, 9}));
    ASSERT_GT(reader->QueryStatusModule(), 0);
    PrinterIdRecord record;
    std::memset(&record, 0xEE, sizeof record);
    reader->GetPrinterIdRecord(&record);
    EXPECT_EQ(record.filled, 1u);
    EXPECT_EQ(record.inkSlots, 3u);
    EXPECT_EQ(std::vector<DWORD>(record.row1, record.row1 + 3), (std::vector<DWORD>{11, 12, 13}));
    EXPECT_EQ(std::vector<DWORD>(record.row2, record.row2 + 3), (std::vector<DWORD>{21, 22, 23}));
    EXPECT_EQ(record.cdPresent, 1u);
    EXPECT_EQ(record.cdValue, 0x33u);
    EXPECT_EQ(record.ppPresent1, 1u);
    EXPECT_EQ(record.ppPresent2, 1u);
    EXPECT_EQ(record.reserved[0], 0xEE); // not written

    BYTE codes[8];
    ASSERT_EQ(reader->GetInkSlotCodes(codes), 1);
    EXPECT_EQ(Bytes(codes, codes + 8), (Bytes{7, 1, 2, 3, 4, 5, 6, 7})); // seven entries fit
    EXPECT_EQ(reader->GetInkColorCodes(codes), 0);
    EXPECT_EQ(Bytes(codes, codes + 8), Bytes(8, 0));
}

TEST_F(StatusReaderTest, NamesOutsideTheAnswerAreNotUsed) {
    writeReply(binaryReply({1, 1, 4}));
    WCHAR path[260];
    EXPECT_EQ(reader->GetStatusLibraryInfo(6, path), 4);
    EXPECT_EQ(vkr::machine::hostPath(path), driverFolder() / "StatusFake2.dll");
    machine.setSetting("wlx_name_outside", "1");
    EXPECT_EQ(reader->GetStatusLibraryInfo(6, path), -1);
    EXPECT_EQ(reader->QueryStatusModule(), 0);
    EXPECT_EQ(reader->LaunchStatusHelper(), 0);
    EXPECT_EQ(reader->GetRequestState(), 1);
}

TEST_F(StatusReaderTest, StoredReplyLargerThanItsRoomIsRefused) {
    Bytes big = binaryReply(Bytes(300, 0));
    big[12] = 1, big[13] = 1, big[14] = 4;
    ASSERT_EQ(reg.SetById(102, big.data(), DWORD(big.size()), 0), ERROR_SUCCESS);
    EXPECT_EQ(reader->ReadStatusReply(), -1);
    EXPECT_EQ(reader->stPresent, 0u);
    EXPECT_EQ(reader->GetErrorFlags(), kStatusFlagNoStatus);

    const Bytes fits = binaryReply({1, 1, 4});
    ASSERT_EQ(reg.SetById(102, fits.data(), DWORD(fits.size()), 0), ERROR_SUCCESS);
    EXPECT_EQ(reader->ReadStatusReply(), 0);
}

// The installed status library itself against a printer emulator, reached through the status-information
// stand-in's default answer: the reply and the cartridges' genuine flag.
class StatusReaderWatchcoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        simtest::Result r = simtest::run(machine, "vkctl", {"setup", "--printer", "Sim", "--port", "SIM:vk1"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Sim"), &printer, nullptr));
        ASSERT_EQ(reg.Attach(u"Sim", u"VK-R2200", printer), 1);
    }
    void TearDown() override {
        sim.reset();
        if (printer)
            ClosePrinter(printer);
    }
    void start(const std::string& state) {
        sim.reset();
        std::ofstream(machine.root() / "vk1.ini") << state;
        sim = std::make_unique<simtest::Emulator>(std::vector<std::string>{
            "--model", "VK-R2200", "--machine", machine.root().string(), "--name", "vk1", "--out",
            (machine.root() / "out-vk1").string(), "--state", (machine.root() / "vk1.ini").string(), "--snmp", "0",
            "--connection", "usb"});
        ASSERT_NE(sim->line(), "");
        ASSERT_NE(sim->line(), "");
    }
    vkr::testing::Machine machine;
    HANDLE printer = nullptr;
    CReg reg;
    StatusLayout layout = {0, 3, 2, 0};
    std::unique_ptr<simtest::Emulator> sim;
};

TEST_F(StatusReaderWatchcoreTest, QueriesTheInstalledLibrary) {
    struct Case {
        const char* state;
        int genuine;
    } cases[] = {{"preset = ready\n", 2}, {"preset = non-genuine\n", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        start(c.state);
        CStatusReader reader(u"VK-R2200", u"Sim", &layout, printer);
        EXPECT_GT(reader.QueryStatusModule(), 0);
        EXPECT_EQ(reader.UsesStatus2(), 1u);
        EXPECT_EQ(reader.GenuineFlag(), c.genuine);
    }
}

TEST(StatusHelperParams, NamesThatCannotAddSwitches) {
    EXPECT_EQ(BuildStatusHelperParams(u"A\\B", u"VK"),
              u"/BSR /P \"A\\B\" /RP \"SOFTWARE\\Orvex\\PRINTER\\VK\\A\\B\"");
    // A quote or a line end in the name: the counted form, read whole by the parameter file's reader.
    EXPECT_EQ(BuildStatusHelperParams(u"x\" /E \"", u"VK"),
              u"/BSR /P7 \"x\" /E \"\" /RP33 \"SOFTWARE\\Orvex\\PRINTER\\VK\\x\" /E \"\"");
    EXPECT_EQ(BuildStatusHelperParams(u"a\r\n/R", u"VK"),
              u"/BSR /P5 \"a\r\n/R\" /RP31 \"SOFTWARE\\Orvex\\PRINTER\\VK\\a\r\n/R\"");
}

TEST(StatusFlags, WordAndErrors) {
    EXPECT_EQ(CStatusReader::IsError(0x40000000), 0);
    EXPECT_EQ(CStatusReader::IsError(0x20000000), 1);
    EXPECT_EQ(CStatusReader::IsError(kStatusFlagNoStatus), 1);
    EXPECT_EQ(CStatusReader::IsError(0), 0);
}
