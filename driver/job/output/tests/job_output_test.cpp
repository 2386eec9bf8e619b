// The output writer: the packet stream to the printer, pending bytes, spill files, dumps and pruning.
#include "job_fixture.h"
#include "job_log.h"
#include "job_output.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>
#include <shlobj.h>
#include <winspool.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Binary, so the bytes come back unchanged; a missing file gives an empty vector.
Bytes readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Clearing the field first removes what an earlier, longer text left. The text must be shorter
// than N for a terminating zero to remain.
template <size_t N> void setText(WCHAR (&field)[N], std::u16string_view text) {
    std::fill(field, field + N, u'\0');
    std::copy(text.begin(), text.end(), field);
}

std::u16string orvexData() {
    WCHAR common[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common);
    return std::u16string(common) + u"\\Orvex";
}

// A print object over a printer whose job lands in a file.
class JobOutput : public ::testing::Test {
protected:
    void SetUp() override {
        HANDLE printer = jobtest::addPrinter(u"Out");
        ASSERT_NE(printer, nullptr);
        this->printer = printer;
        // The lock must exist before startDoc, which stores its address in the print object.
        InitializeCriticalSection(&lock);
        startDoc();
    }
    void TearDown() override {
        // Ends a document that is still open before the printer handle is closed.
        printed();
        ClosePrinter(printer);
        DeleteCriticalSection(&lock);
    }
    void startDoc() {
        // The counter gives each document its own file, so a later one never reads an earlier
        // one's bytes.
        out = machine.root() / ("job" + std::to_string(++docs) + ".prn");
        // Kept in a member, since the document info holds a pointer into it rather than a copy.
        outName = vkr::toUtf16(out.string());
        DOC_INFO_1W doc{const_cast<LPWSTR>(u"job"), outName.data(), nullptr};
        ASSERT_NE(StartDocPrinterW(printer, 1, reinterpret_cast<BYTE*>(&doc)), 0u);
        // Zeroing drops the flags and the count of an unfinished packet, so callers set
        // outputFlags after startDoc and not before.
        std::memset(object.get(), 0, sizeof(PrintObject));
        object->printer = printer;
        object->printerLock = &lock;
        open = true;
    }
    Bytes printed() {
        // Guards against ending a document twice: a test may call this itself, and TearDown calls
        // it again.
        if (open)
            EndDocPrinter(printer);
        open = false;
        return readAll(out);
    }
    // Returns the number of input bytes taken, which for packet streams differs from the number
    // printed.
    uint32_t write(const Bytes& data, int32_t expect = 1) {
        uint32_t written = 0;
        EXPECT_EQ(WriteOutput(object.get(), data.data(), static_cast<uint32_t>(data.size()), &written),
                  expect);
        return written;
    }
    vkr::testing::Machine machine;
    std::unique_ptr<PrintObject> object = std::make_unique<PrintObject>();
    CRITICAL_SECTION lock;
    HANDLE printer = nullptr;
    bool open = false;
    int docs = 0;
    std::filesystem::path out;
    std::u16string outName;
};

TEST_F(JobOutput, PacketStreamsReachThePrinterUnwrapped) {
    // written holds what each call takes from its input, and left what remains of an open packet
    // after the last call.
    struct Case {
        const char* name;
        uint32_t flags;
        std::vector<Bytes> calls;
        std::vector<uint32_t> written;
        Bytes printed;
        uint32_t left;
    };
    // A packet is a two-byte length, low byte first, and its data; a zero length opens a four-byte
    // marker. In the first case 3 bytes are printed, 00 00 00 00 is skipped, and a packet of 5
    // brings 2, leaving 3. After the marker 00 00 0D 00 the run is dropped when kOutDropMarked is
    // set, yet its bytes count as taken: 4 + 4 + 4 + 3 = 15. Markers, lengths and dropped runs cut
    // by the end of a call are not taken, so the caller passes them again: the lone 01 of the
    // split case opens the next call.
    const Case cases[] = {
        {"packets and a marker",
         kOutPrinter | kOutPackets,
         {{0x03, 0x00, 0x41, 0x42, 0x43, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x44, 0x45}},
         {13},
         {0x41, 0x42, 0x43, 0x44, 0x45},
         3},
        {"dropped run",
         kOutPrinter | kOutPackets | kOutDropMarked,
         {{0x00, 0x00, 0x0D, 0x00, 0x02, 0x00, 0x58, 0x59, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x5A}},
         {15},
         {0x5A},
         0},
        {"marked run kept without 0x20",
         kOutPrinter | kOutPackets,
         {{0x00, 0x00, 0x0D, 0x00, 0x02, 0x00, 0x58, 0x59}},
         {8},
         {0x58, 0x59},
         0},
        {"packet split across calls",
         kOutPrinter | kOutSpill,
         {{0x03, 0x00, 0x41}, {0x42, 0x43, 0x01}, {0x01, 0x00, 0x44}},
         {3, 2, 3},
         {0x41, 0x42, 0x43, 0x44},
         0},
        {"marker cut at the end",
         kOutPrinter | kOutPackets,
         {{0x02, 0x00, 0x41, 0x42, 0x00, 0x00}},
         {4},
         {0x41, 0x42},
         0},
        {"run cut at the end",
         kOutPrinter | kOutPackets | kOutDropMarked,
         {{0x01, 0x00, 0x41, 0x00, 0x00, 0x0D, 0x00, 0x05, 0x00, 0x58}},
         {3},
         {0x41},
         0},
        {"length bit 15 ignored", kOutPrinter | kOutPackets, {{0x01, 0x80, 0x41}}, {3}, {0x41}, 0},
        {"plain data", kOutPrinter, {{0x00, 0x00, 0x01}}, {3}, {0x00, 0x00, 0x01}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the previous case's document; startDoc then zeroes the object, so the flags follow
        // it.
        printed();
        startDoc();
        object->outputFlags = c.flags;
        std::vector<uint32_t> written;
        for (const auto& call : c.calls)
            written.push_back(write(call));
        EXPECT_EQ(written, c.written);
        // Read before printed(), while the object still shows the state after the last call.
        EXPECT_EQ(object->packetLeft, c.left);
        EXPECT_EQ(printed(), c.printed);
    }
}

// A receiver with limited room: it takes bytes until the allowance is used up, then takes none
// while still reporting success. That lets the test tell a short write from a failed one.
struct Taker {
    Bytes got;
    uint32_t allowance;
    static int32_t write(void* self, const void* data, uint32_t size, uint32_t* written) {
        // self is whatever the object holds as callbackData.
        auto* t = static_cast<Taker*>(self);
        uint32_t n = size < t->allowance ? size : t->allowance;
        t->allowance -= n;
        auto* p = static_cast<const uint8_t*>(data);
        t->got.insert(t->got.end(), p, p + n);
        *written = n;
        return 1;
    }
};

TEST_F(JobOutput, PendingBytesAreSentOnceThroughTheCallback) {
    Bytes pending = {1, 2, 3, 4, 5, 6, 7, 8};
    Taker taker{{}, 3};
    object->writeCallback = &Taker::write;
    object->callbackData = &taker;
    object->pendingBuffer = pending.data();
    object->pendingCount = 8;
    object->outputFlags = kOutPending;
    // The first write takes 3 of 8 bytes and the next takes none, which ends the flush with 5
    // left. The pending flag is cleared although bytes remain, and the buffer pointer does not
    // move.
    EXPECT_EQ(FlushPending(object.get()), 0) << "a write that takes nothing ends the flush";
    EXPECT_EQ(taker.got, (Bytes{1, 2, 3}));
    EXPECT_EQ(object->pendingCount, 5u);
    EXPECT_EQ(object->outputFlags & kOutPending, 0u);
    EXPECT_EQ(object->pendingBuffer, pending.data());

    // Assigned in place, so callbackData still points to it. Count and flag are set again by hand,
    // and the whole buffer is expected from its start.
    taker = {{}, 100};
    object->pendingCount = 8;
    object->outputFlags = kOutPending;
    // Setting a flag flushes first and returns the flags from before the change. After a complete
    // flush the pending flag stays set, unlike after the one cut short above.
    EXPECT_EQ(SetPrintObjectFlag(object.get(), 0x100, 1), uint32_t{kOutPending});
    EXPECT_EQ(taker.got, pending);
    EXPECT_EQ(object->pendingCount, 0u);
    EXPECT_EQ(object->outputFlags, kOutPending | 0x100);
    EXPECT_EQ(FlushPending(object.get()), 1) << "nothing left";
    // Without the pending flag the flush answers 0, whereas an empty buffer with the flag set
    // answered 1.
    object->outputFlags = 0;
    EXPECT_EQ(FlushPending(object.get()), 0);
    EXPECT_EQ(SetPrintObjectFlag(nullptr, 1, 1), 0u);
}

TEST_F(JobOutput, SpillFilesRollOverAt64MegabytesInADottedFolder) {
    std::u16string first = u"C:\\spool.d\\job.spl";
    auto host = machine.path(first);
    std::filesystem::create_directories(host.parent_path());
    // A filler that can be recognised later, to show that the header was carried over into the
    // second file.
    Bytes header(kSpillHeaderSize, 0xEE);
    std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char*>(header.data()), header.size());
    HANDLE f =
        CreateFileW(first.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end = {};
    // New data has to follow the header, so the file pointer is moved to the end first.
    SetFilePointerEx(f, end, nullptr, FILE_END);
    int spillState = 0;
    object->spillState = &spillState;
    object->spillFile = f;
    object->spillNumber = 1;
    setText(object->spillPath, first);
    object->outputFlags = kOutSpill;
    // Twenty bytes below the limit: 19 more still fit, and the next 10 would pass it, so they go
    // whole into a second file and the count starts again at 10.
    object->spillBytes = kSpillRollover - 20;
    EXPECT_EQ(write(Bytes(19, 0x11)), 19u);
    EXPECT_EQ(object->spillNumber, 1u);
    EXPECT_EQ(write(Bytes(10, 0x22)), 10u);
    EXPECT_EQ(object->spillNumber, 2u);
    EXPECT_EQ(object->spillBytes, 10u);
    CloseHandle(object->spillFile);
    CloseHandle(f);

    // The name takes the new file number and .tmp in place of .spl. The dot in the folder name
    // must not be mistaken for the start of the extension.
    const std::u16string next = u"C:\\spool.d\\job2.tmp";
    Bytes firstBytes = readAll(host);
    // The second write left nothing in the first file.
    ASSERT_EQ(firstBytes.size(), kSpillHeaderSize + 19);
    // The first file's header holds the path of its successor as UTF-16 text ending in a zero. The
    // filler has no zeros, so the terminator must have been written with the path.
    std::u16string named(reinterpret_cast<const char16_t*>(firstBytes.data() + kSpillNextPathOffset));
    EXPECT_EQ(named, next);
    Bytes nextBytes = readAll(machine.path(next));
    ASSERT_EQ(nextBytes.size(), kSpillHeaderSize + 10);
    EXPECT_EQ(nextBytes[0], 0xEE);
    EXPECT_EQ(nextBytes[kSpillNextPathOffset], 0) << "the last file names no next one";
    EXPECT_EQ(nextBytes.back(), 0x22);
}

TEST(JobOutputNames, EscapeFileNameCodesWildcardsAndSeparators) {
    vkr::testing::Machine machine;
    WCHAR out[260] = {};
    ASSERT_NE(EscapeFileName(u"a*b\\c?d", out), 0);
    // Each coded character becomes a percent sign and four hex digits of its value: the asterisk,
    // 0x2A, gives %002A. An empty name is refused.
    EXPECT_EQ(std::u16string(out), u"a%002Ab%005Cc%003Fd");
    EXPECT_EQ(EscapeFileName(u"", out), 0);
}

class JobDump : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(settings.get(), 0, sizeof(LogSettings));
        folder = orvexData() + u"\\dump";
        hostFolder = machine.path(folder);
        std::filesystem::create_directories(hostFolder);
        settings->dumpOn = 1;
        // Three files including the one being written, while the megabyte limit is far too high to
        // matter here.
        settings->largestDumpFiles = 3;
        settings->largestDumpMegabytes = 100;
        setText(settings->dumpFolder, folder);
        // The settings hold the raw name; in file names the asterisk appears as %002A, so dump
        // files begin with Q%002A.
        setText(settings->logName, u"Q*");
        // 6 + 18 + 4 = 28 characters, the length by which the pruning test recognises dump files.
        current = "Q%002A" + std::string(18, 'c') + ".prn";
        setText(settings->dumpFileName, vkr::toUtf16(current));
    }
    void make(const std::string& name, size_t size = 10) {
        std::ofstream(hostFolder / name, std::ios::binary) << std::string(size, 'o');
    }
    vkr::testing::Machine machine;
    std::unique_ptr<LogSettings> settings = std::make_unique<LogSettings>();
    std::u16string folder;
    std::filesystem::path hostFolder;
    std::string current;
};

TEST_F(JobDump, PruningKeepsTheLimitAndTouchesOnlyDumpFiles) {
    // Three old dumps already fill the limit, so one must go to make room for the current file.
    for (char c : {'1', '2', '3'})
        make("Q%002A" + std::string(18, c) + ".prn");
    // Three things that must survive: a folder with a fitting name, a file with the right
    // beginning but too short, and one of 28 characters with another beginning.
    std::filesystem::create_directories(hostFolder / ("Q%002A" + std::string(18, 'd') + ".prn"));
    make("Q%002Ashort.prn");
    make("other" + std::string(19, 'x') + ".prn");
    Bytes data = {1, 2, 3};
    DumpWrite(data.data(), 3, settings.get());
    EXPECT_EQ(readAll(hostFolder / current), data);
    int dumps = 0;
    for (const auto& e : std::filesystem::directory_iterator(hostFolder)) {
        std::string n = e.path().filename().string();
        if (e.is_regular_file() && n.size() == 28 && n.starts_with("Q%002A"))
            ++dumps;
    }
    EXPECT_EQ(dumps, 3) << "two old files and the current one";
    EXPECT_EQ(settings->dumpFilesFound, 3u);
    EXPECT_TRUE(std::filesystem::is_directory(hostFolder / ("Q%002A" + std::string(18, 'd') + ".prn")));
    EXPECT_TRUE(std::filesystem::exists(hostFolder / "Q%002Ashort.prn"));
    EXPECT_TRUE(std::filesystem::exists(hostFolder / ("other" + std::string(19, 'x') + ".prn")));
}

TEST_F(JobDump, ZeroLimitsOrOutsideFoldersSwitchTheDumpOff) {
    // A limit of zero files switches the dump off in the caller's settings, and not even the
    // current file is written.
    settings->largestDumpFiles = 0;
    Bytes data = {1};
    DumpWrite(data.data(), 1, settings.get());
    EXPECT_EQ(settings->dumpOn, 0u);
    EXPECT_FALSE(std::filesystem::exists(hostFolder / current));

    auto outside = machine.path(u"C:\\dump");
    // The folder exists, so the dump is refused for where it lies and not because it cannot be
    // opened.
    std::filesystem::create_directories(outside);
    setText(settings->dumpFolder, u"C:\\dump");
    // The first call cleared the switch and the limit was zero; both are restored so that the
    // folder alone can be the cause.
    settings->dumpOn = 1;
    settings->largestDumpFiles = 3;
    DumpWrite(data.data(), 1, settings.get());
    EXPECT_EQ(settings->dumpOn, 0u);
    EXPECT_TRUE(std::filesystem::is_empty(outside));
}

} // namespace
