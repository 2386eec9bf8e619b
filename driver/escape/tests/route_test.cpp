// From an application's printer DC to the bridge: a machine set up by vkctl with one queue, the escape
// codes asked for and sent through ExtEscape, and vkctl escape as a user types it.
#include "escape_call.h"
#include "vkctl_run.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;

namespace {

using vkctltest::Result;
using vkctltest::vkctl;

constexpr const char16_t* kDriverFolder = u"C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3";

// The test framework builds a new fixture for each test, so each has its own machine and may
// rewrite its files or add queues without affecting the others.
class Route : public ::testing::Test {
protected:
    // The queue "Lab" made here is the one that the commands and DCs of the tests name. A failed
    // ASSERT leaves only this function, but the framework then skips the test body.
    void SetUp() override {
        Result r = vkctl(m, {"setup"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = vkctl(m, {"add-printer", "Lab", "--driver", "VK-R2200", "--port",
                      "FILE:" + (m.root() / "lab.prn").string()});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // The caller owns the DC and has to delete it. It also has to check it again, since EXPECT
    // records a null DC but still returns it.
    HDC open() {
        HDC dc = CreateDCW(nullptr, u"Lab", nullptr, nullptr);
        EXPECT_NE(dc, nullptr);
        return dc;
    }

    static int query(HDC dc, int32_t code) {
        return ExtEscape(dc, QUERYESCSUPPORT, sizeof code, reinterpret_cast<LPCSTR>(&code), 0, nullptr);
    }

    // One request through the DC; the escape's value and the reply.
    static escapetest::Sent send(HDC dc, int code, int64_t command, uint64_t instance, size_t in, size_t out,
                                 const std::vector<uint8_t>& payload = {}) {
        std::vector<uint8_t> req = escapetest::request(command, instance, in, payload);
        escapetest::Sent s;
        // The reply is sized for its header and the payload asked for, and filled with a known
        // byte, so what the bridge did not write can be told from what it did.
        s.reply.assign(escape::kReplyHeaderSize + out, escapetest::kCanary);
        s.value = ExtEscape(dc, code, int(req.size()), reinterpret_cast<LPCSTR>(req.data()),
                            int(s.reply.size()), reinterpret_cast<LPSTR>(s.reply.data()));
        return s;
    }

    vkr::testing::Machine m;
};

TEST_F(Route, SetupInstallsTheBridgeTheDataFileNames) {
    EXPECT_TRUE(fs::is_regular_file(m.path(kDriverFolder) / "Escapebridge.dll"));
}

TEST_F(Route, QueryAnswersForTheBridgeCodesOnly) {
    HDC dc = open();
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(query(dc, VKR_ESCAPE_PIC_ENTRY), 1);
    EXPECT_EQ(query(dc, VKR_ESCAPE_OXDI), 1);
    EXPECT_EQ(query(dc, QUERYESCSUPPORT), 1);
    EXPECT_EQ(query(dc, 0x1234), 0);
    EXPECT_EQ(query(dc, VKR_ESCAPE_PIC_ENTRY + 2), 0);
    // The value is a supported code but only two bytes are passed, so the expected 0 shows that
    // the size of the query is checked and not just its value.
    const int16_t tooShort = VKR_ESCAPE_PIC_ENTRY;
    EXPECT_EQ(ExtEscape(dc, QUERYESCSUPPORT, 2, reinterpret_cast<LPCSTR>(&tooShort), 0, nullptr), 0);
    EXPECT_EQ(ExtEscape(dc, 0x1234, 0, nullptr, 0, nullptr), 0) << "other escapes stay unsupported";
    DeleteDC(dc);
}

// An instance belongs to the bridge, not to the DC: it outlives the DC that made it.
TEST_F(Route, InstanceMadeThroughOneDcIsDisposedOfThroughAnother) {
    HDC first = open();
    ASSERT_NE(first, nullptr);
    escapetest::Sent made = send(first, VKR_ESCAPE_PIC_ENTRY, 100, 0, 8, 8, escapetest::int64Payload(100));
    ASSERT_EQ(made.value, 1);
    ASSERT_EQ(made.result(), 0);
    const uint64_t instance = static_cast<uint64_t>(made.payloadInt());
    DeleteDC(first);
    HDC second = open();
    ASSERT_NE(second, nullptr);
    escapetest::Sent gone = send(second, VKR_ESCAPE_PIC_ENTRY, 101, instance, 0, 0);
    EXPECT_EQ(gone.value, 1);
    EXPECT_EQ(gone.result(), 0);
    EXPECT_EQ(send(second, VKR_ESCAPE_PIC_ENTRY, 101, instance, 0, 0).result(), 5);
    // This name hides the fixture's open() for the rest of the test, so another DC would have to
    // be opened above this point.
    escapetest::Sent open = send(second, VKR_ESCAPE_OXDI, 400, 0, 1040, 8);
    EXPECT_EQ(open.value, 1);
    EXPECT_EQ(open.result(), -2) << "an open request without a DEVMODE";
    DeleteDC(second);
}

TEST_F(Route, QueueWithoutTheKeyHasNoBridge) {
    const fs::path ini = m.path(kDriverFolder) / "VKR2200.VIF";
    std::ifstream in(ini, std::ios::binary);
    std::string kept, line;
    // The file is read in binary and split at line feeds, so a carriage return stays in the line
    // and the file is written back unchanged except for the dropped key. One key governs both
    // exports: without it both codes are unsupported and their sends return 0.
    while (std::getline(in, line))
        if (line.rfind("DevEscapeForPicEntryModule=", 0) != 0)
            kept += line + "\n";
    in.close();
    std::ofstream(ini, std::ios::binary | std::ios::trunc) << kept;
    HDC dc = open();
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(query(dc, VKR_ESCAPE_PIC_ENTRY), 0);
    EXPECT_EQ(query(dc, VKR_ESCAPE_OXDI), 0);
    EXPECT_EQ(send(dc, VKR_ESCAPE_PIC_ENTRY, 100, 0, 8, 8, escapetest::int64Payload(100)).value, 0);
    EXPECT_EQ(send(dc, VKR_ESCAPE_OXDI, 400, 0, 1040, 8).value, 0);
    DeleteDC(dc);
}

TEST_F(Route, VkctlEscapeSendsEachCommandWithTheLastInstance) {
    Result r = vkctl(m, {"escape", "--printer", "Lab", "100/8/8=i:100", "111", "101"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The groups are the request as typed, its name, the escape's return value, the result from
    // the reply and the reply size. Group 4 is the one the tests compare, so a change in vkctl's
    // output line has to be followed here and in the two copies of this pattern below.
    std::regex line(R"((\S+) \(([^)]*)\): escape (-?\d+), result (-?\d+), reply (\d+) bytes)");
    std::vector<std::string> results;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line); it != std::sregex_iterator();
         ++it) {
        EXPECT_EQ((*it)[3], "1");
        results.push_back((*it)[4]);
    }
    // The 10 and the last 0 are possible only with a live instance, as both commands would answer
    // 5 without one. That is how the test sees that vkctl carried over the value from the create.
    EXPECT_EQ(results, (std::vector<std::string>{"0", "10", "0"})) << r.out;
    EXPECT_NE(r.out.find("100/8/8=i:100 (create)"), std::string::npos) << r.out;
}

TEST_F(Route, VkctlEscapeRefusesWhatItCannotSend) {
    // Status 2 stands for a request that cannot be built: none given, two 8-byte items for 8
    // bytes, an unknown item kind, a size that is no number, one size too many, or an odd count of
    // hex digits. Status 1 is for a well-formed request to a queue that does not exist.
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"escape", "--printer", "Lab"}, 2},
        {{"escape", "--printer", "Lab", "100/8/8=i:100,i:2"}, 2},
        {{"escape", "--printer", "Lab", "100/8/8=q:1"}, 2},
        {{"escape", "--printer", "Lab", "100/x"}, 2},
        {{"escape", "--printer", "Lab", "100/1/2/3"}, 2},
        {{"escape", "--printer", "Lab", "100/2=x:abc"}, 2},
        {{"escape", "--printer", "Nobody", "100/8/8"}, 1},
    };
    for (const auto& c : cases) {
        Result r = vkctl(m, c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.out << r.err;
        EXPECT_FALSE(r.err.empty()) << c.args.back();
    }
}

} // namespace

namespace {

// vkctl escape --decode against the real Printface: each request's result, in order, and the output.
struct Escaped {
    std::vector<std::string> results;
    std::string out;
};
Escaped escapeLab(const vkr::testing::Machine& m, const std::vector<std::string>& commands) {
    std::vector<std::string> args = {"escape", "--decode", "--printer", "Lab"};
    args.insert(args.end(), commands.begin(), commands.end());
    Result r = vkctl(m, args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    Escaped e{{}, r.out};
    std::regex line(R"((\S+) \(([^)]*)\): escape (-?\d+), result (-?\d+), reply (\d+) bytes)");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line); it != std::sregex_iterator(); ++it)
        e.results.push_back((*it)[4]);
    EXPECT_EQ(e.results.size(), commands.size()) << r.out;
    // Callers index the results directly, so the list is brought to one entry per command even if
    // lines are absent. A gap becomes an empty string, which fails a comparison instead of reading
    // past the end.
    e.results.resize(commands.size());
    return e;
}

// A case whose export does not answer yet is skipped with what it answered.
TEST_F(Route, PrintfaceCommandsThroughVkctlEscape) {
    Escaped e = escapeLab(m, {"100/8/8=i:100", "102/512/1608=a:Lab", "109/0/1208", "101", "104"});
    // The results are checked out of order so that the instance's life is judged first: created,
    // ended by 101, then refused to 104. Only then do the answers that depend on Printface count.
    EXPECT_EQ(e.results[0], "0");
    EXPECT_EQ(e.results[3], "0") << "101 ends the instance";
    EXPECT_EQ(e.results[4], "5") << "a command with the ended instance's value";
    EXPECT_EQ(e.results[1], "0") << e.out;
    EXPECT_EQ(e.results[2], "0") << e.out;
    // The device name is the settings' own (the model's), not the queue's.
    EXPECT_TRUE(std::regex_search(e.out, std::regex(R"(deviceName = "[^"]+")"))) << e.out;
    EXPECT_TRUE(std::regex_search(e.out, std::regex(R"(modelId = "0x[0-9a-f]{8}")"))) << e.out;
}

TEST_F(Route, PresetCallOnAPlainInstanceIsPrintfacesEleven) {
    // Command 121 needs the kind of instance that 120 makes. The one from 100 is alive and the
    // sizes are right, so the refusal is about the kind and the instance can still be ended with
    // 0.
    Escaped e = escapeLab(m, {"100/8/8=i:100", "121/512/1608=a:Lab", "101"});
    EXPECT_EQ(e.results, (std::vector<std::string>{"0", "11", "0"})) << e.out;
}

// The built-in preset list of the queue's model: selected with every filter open and an empty path (the
// path field zero-filled to its 1024 bytes), then the preset at index 0.
TEST_F(Route, PresetInterfaceBindsTheQueue) {
    // The empty wide string supplies the 2-byte terminator and the hex item 1022 more zero bytes,
    // 1024 together. Six 8-byte numbers follow, so the items cover 1072 of the 1584 bytes
    // declared; a changed path item would shift every filter after it.
    const std::string select = "124/1584/8=w:," + std::string("x:") + std::string(2 * 1022, '0') +
                               ",i:-1,i:-1,i:-1,i:-1,i:-1,i:0";
    Escaped e = escapeLab(m, {"120/8/8=i:100", "122/1024/1896=w:Lab", select, "126/8/2696=i:0", "101"});
    EXPECT_EQ(e.results, (std::vector<std::string>{"0", "0", "0", "0", "0"})) << e.out;
    EXPECT_TRUE(std::regex_search(e.out, std::regex(R"(selection = [1-9])"))) << e.out;
    EXPECT_NE(e.out.find("Labels, colour"), std::string::npos) << e.out;
}

// The printer description's availability column follows the version: without bit 8 of version / 100 Printface names no
// function table, so no slot shows as available.
TEST_F(Route, DescriptionWithoutATableShowsNoSlot) {
    // Version 100 divided by 100 is 1, which does not contain bit 8. Binding must still succeed,
    // so the test first requires 0 from 102 and then looks for the absence of table lines.
    Escaped e = escapeLab(m, {"100/8/8=i:100", "102/512/1608=a:Lab", "101"});
    ASSERT_EQ(e.results[1], "0") << e.out;
    EXPECT_EQ(e.out.find("table["), std::string::npos) << e.out;
    EXPECT_NE(e.out.find("kind = 3"), std::string::npos) << e.out;
}

// One bound instance in this process, where a reply feeds the next request; 101 and the DC's end run
// however the case leaves.
class BoundRoute : public Route {
protected:
    void SetUp() override {
        Route::SetUp();
        // An ASSERT inside Route::SetUp returns only from that function, so the failure has to be
        // asked for here before a DC is opened on a queue that may not exist.
        if (HasFatalFailure())
            return;
        // Runs before the DC and the instance exist, so that what a derived fixture configures is
        // in place by the time Printface is bound.
        prepare();
        dc = open();
        ASSERT_NE(dc, nullptr);
        escapetest::Sent made = send(dc, VKR_ESCAPE_PIC_ENTRY, 100, 0, 8, 8, escapetest::int64Payload(version()));
        ASSERT_EQ(made.result(), 0);
        instance = static_cast<uint64_t>(made.payloadInt());
        std::vector<uint8_t> name(512, 0);
        std::memcpy(name.data(), "Lab", 4);
        described = call(102, 512, 1608, name);
        // Kept and not asserted here, so each test decides whether it needs a bound printer. The
        // starting value of -1 keeps a setup that ended early from looking bound.
        bound = described.result();
    }
    // Chosen by derived fixtures to select a different set of features. The override takes effect
    // because it is called from SetUp, when the object is complete, and not from a constructor.
    virtual int64_t version() const { return 100; }
    virtual void prepare() {}
    void TearDown() override {
        // The instance goes first because the call that ends it travels through the DC. It is
        // still 0 when the create failed, and then there is nothing to end.
        if (instance) {
            EXPECT_EQ(call(101, 0, 0).result(), 0);
        }
        if (dc)
            DeleteDC(dc);
    }
    escapetest::Sent call(int64_t command, size_t in, size_t out, const std::vector<uint8_t>& payload = {}) {
        return send(dc, VKR_ESCAPE_PIC_ENTRY, command, instance, in, out, payload);
    }
    // The reply payload from byte at on.
    static std::vector<uint8_t> payloadOf(const escapetest::Sent& s, size_t at = 0) {
        return {s.reply.begin() + escape::kReplyHeaderSize + at, s.reply.end()};
    }

    HDC dc = nullptr;
    uint64_t instance = 0;
    escapetest::Sent described;
    int64_t bound = -1;
};

// Entry k of the narrow data form is 104 bytes: its value, then its change request.
constexpr size_t kDataFormEntry = 104, kOrientationEntry = 5, kMessageBytes = 1024;

// Copies the bytes out because a payload offset need not suit the alignment of an int64. The
// caller makes sure that 8 bytes are left after the offset.
int64_t int64At(const std::vector<uint8_t>& b, size_t at) {
    int64_t v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}
void putInt64(std::vector<uint8_t>& b, size_t at, int64_t v) {
    std::memcpy(b.data() + at, &v, 8);
}

TEST_F(BoundRoute, OrientationChangedThroughTheDataFormIsReadBack) {
    ASSERT_EQ(bound, 0);
    escapetest::Sent before = call(114, 0, kMessageBytes + 3000);
    if (before.result() == 8)
        GTEST_SKIP() << "Printface's PIC_GetData answers 8 (not ready)";
    ASSERT_EQ(before.result(), 0);
    std::vector<uint8_t> form = payloadOf(before, kMessageBytes);
    const size_t at = kOrientationEntry * kDataFormEntry;
    const int64_t was = int64At(form, at);
    ASSERT_TRUE(was == 1 || was == 2) << was;
    // The value is 1 or 2, checked just above, so subtracting from 3 swaps them: 1 gives 2 and 2
    // gives 1. The new value counts only with the change request set beside it.
    putInt64(form, at, 3 - was);
    putInt64(form, at + 8, 1);
    // The request is the form alone and the reply the message alone, while 114 returns both in one
    // reply. That is why the form was cut out from byte 1024 first.
    escapetest::Sent set = call(112, 3000, kMessageBytes, form);
    ASSERT_EQ(set.result(), 0);
    escapetest::Sent after = call(114, 0, kMessageBytes + 3000);
    ASSERT_EQ(after.result(), 0);
    EXPECT_EQ(int64At(payloadOf(after, kMessageBytes), at), 3 - was);
    // A combination without a warning has an empty message; 112 writes the one 114 reads.
    const std::vector<uint8_t> written = payloadOf(set), read = payloadOf(after);
    ASSERT_GE(written.size(), kMessageBytes);
    EXPECT_TRUE(std::equal(written.begin(), written.begin() + kMessageBytes, read.begin()));
}

TEST_F(BoundRoute, RangeAndCurrentValueText) {
    ASSERT_EQ(bound, 0);
    const int64_t range = call(116, 0, 41776).result();
    if (range == 8)
        GTEST_SKIP() << "Printface's PIC_GetRange answers 8 (not ready)";
    EXPECT_EQ(range, 0);
    std::vector<uint8_t> kindValue(16, 0);
    putInt64(kindValue, 0, 1);
    // The kind asks for the source, and -1 in place of a value asks for the text of the current
    // setting, so the test need not know which source is selected.
    putInt64(kindValue, 8, -1);
    escapetest::Sent text = call(118, 16, 256, kindValue);
    ASSERT_EQ(text.result(), 0);
    EXPECT_NE(text.reply[escape::kReplyHeaderSize], 0) << "the current source's name";
}

// The DEVMODE that 105 copies out is what extended command 0 takes back.
TEST_F(BoundRoute, DevModeCopiedOutIsAppliedByExtendedCommandZero) {
    ASSERT_EQ(bound, 0);
    // With 1 the command reports only the size, and with 0 it copies. The second reply is 8 bytes
    // larger than the DEVMODE because the size comes first in it too.
    escapetest::Sent sized = call(105, 8, 8, escapetest::int64Payload(1));
    ASSERT_EQ(sized.result(), 0);
    const int64_t size = sized.payloadInt();
    ASSERT_GE(size, 156);
    escapetest::Sent copied = call(105, 8, 8 + size_t(size), escapetest::int64Payload(0));
    ASSERT_EQ(copied.result(), 0);
    EXPECT_EQ(copied.payloadInt(), size);
    const std::vector<uint8_t> devmode = payloadOf(copied, 8);
    uint16_t dmSize, dmDriverExtra;
    // Offsets 36 and 38 are dmSize and dmDriverExtra in the ANSI DEVMODE, whose device name takes
    // 32 bytes; in the wide form they would be at 68 and 70. The minimum of 156 above is the size
    // of the ANSI structure, so these reads stay inside the block.
    std::memcpy(&dmSize, devmode.data() + 36, 2);
    std::memcpy(&dmDriverExtra, devmode.data() + 38, 2);
    EXPECT_EQ(dmSize + dmDriverExtra, size);

    // Command and size, 1024 bytes unread, then the record: apply flag, DEVMODE length, 1024 bytes, DEVMODE.
    std::vector<uint8_t> request(1040 + 1040 + devmode.size(), 0);
    putInt64(request, 0, 0);
    putInt64(request, 8, 1040);
    // The record begins at 1040, after the part that is not read. Its flag is at 1040 and its
    // length at 1048, then 1024 bytes stay zero, which puts the DEVMODE at 2080.
    putInt64(request, 1040, 1);
    putInt64(request, 1048, size);
    std::copy(devmode.begin(), devmode.end(), request.begin() + 2080);
    EXPECT_EQ(call(300, request.size(), 0, request).result(), 0);
}

} // namespace

namespace {

// The queue's PRINTER_INFO_2 block.
std::vector<uint8_t> printerInfo2(std::u16string name) {
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(name.data(), &h, nullptr));
    DWORD needed = 0;
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<uint8_t> info(needed);
    EXPECT_TRUE(needed && GetPrinterW(h, 2, info.data(), needed, &needed));
    ClosePrinter(h);
    return info;
}

// The queue's DEVMODE as the spooler keeps it (asking the driver for it would load Printface).
std::vector<uint8_t> queueDevMode(std::u16string name) {
    const std::vector<uint8_t> info = printerInfo2(name);
    const DEVMODEW* d = info.empty() ? nullptr : reinterpret_cast<const PRINTER_INFO_2W*>(info.data())->pDevMode;
    if (!d)
        return {};
    const auto* b = reinterpret_cast<const uint8_t*>(d);
    // The driver's private data follows the public structure directly, so both sizes are needed to
    // copy the whole DEVMODE. A queue without one gives an empty vector, which the callers' size
    // checks catch.
    return {b, b + d->dmSize + d->dmDriverExtra};
}

std::u16string driverOf(std::u16string name) {
    const std::vector<uint8_t> info = printerInfo2(name);
    return info.empty() ? u"" : reinterpret_cast<const PRINTER_INFO_2W*>(info.data())->pDriverName;
}

// Lays out the open request of command 400: the wide queue name at 0, the DEVMODE's length at 1032
// and the DEVMODE from 1040. The 8 bytes copied for the name are three characters and the
// terminator.
std::vector<uint8_t> openLab(const std::vector<uint8_t>& devmode) {
    std::vector<uint8_t> request(1040 + devmode.size(), 0);
    std::memcpy(request.data(), u"Lab", 8);
    const int64_t n = int64_t(devmode.size());
    std::memcpy(request.data() + 1032, &n, 8);
    std::copy(devmode.begin(), devmode.end(), request.begin() + 1040);
    return request;
}

// Through the bridge's export alone, in a process that holds Printface for nothing else: the session's
// close releases it, although Printface answers 1 for the session it released.
TEST_F(Route, PrintfaceGoesWithTheSession) {
    HMODULE bridge = LoadLibraryW(u"C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\Escapebridge.dll");
    ASSERT_NE(bridge, nullptr);
    auto oxdi = reinterpret_cast<escape::DevEscapeFn>(GetProcAddress(bridge, "DevEscapeForOxdi"));
    ASSERT_NE(oxdi, nullptr);
    const std::vector<uint8_t> devmode = queueDevMode(u"Lab");
    ASSERT_GE(devmode.size(), 220u);
    // The starting point the test depends on: if Printface were already loaded here, its presence
    // after the open and its absence after the close would prove nothing about the session.
    ASSERT_EQ(GetModuleHandleW(u"Printface.dll"), nullptr);
    const std::vector<uint8_t> request = openLab(devmode);
    escapetest::Sent opened = escapetest::send(oxdi, 400, 0, request.size(), 8, request);
    ASSERT_EQ(opened.result(), 0);
    EXPECT_NE(GetModuleHandleW(u"Printface.dll"), nullptr);
    // The 1 is Printface's own answer passed through, not a refusal; the module handle checked
    // next is what shows that the close did its work.
    EXPECT_EQ(escapetest::send(oxdi, 401, uint64_t(opened.payloadInt()), 0, 0).result(), 1);
    EXPECT_EQ(GetModuleHandleW(u"Printface.dll"), nullptr);
    FreeLibrary(bridge);
}

// A device-data session on the queue through the DC: Printface is found through the data file, opens
// its session and answers for the queue's DEVMODE.
TEST_F(Route, DeviceDataSessionOnTheQueue) {
    HDC dc = open();
    ASSERT_NE(dc, nullptr);
    const std::vector<uint8_t> devmode = queueDevMode(u"Lab");
    // 220 bytes is the size of the wide DEVMODE's public part, so a shorter block would mean that
    // the queue has no usable settings to open with.
    ASSERT_GE(devmode.size(), 220u);

    const std::vector<uint8_t> request = openLab(devmode);
    const int64_t n = int64_t(devmode.size());
    escapetest::Sent opened = send(dc, VKR_ESCAPE_OXDI, 400, 0, request.size(), 8, request);
    ASSERT_EQ(opened.result(), 0);
    const uint64_t instance = uint64_t(opened.payloadInt());

    escapetest::Sent info = send(dc, VKR_ESCAPE_OXDI, 403, instance, 0, 40);
    EXPECT_EQ(info.result(), 34);
    EXPECT_EQ(info.payloadInt(), 48);
    // The name is the 32 bytes after the first 8-byte value of the payload. It is measured with a
    // limit because a name that fills the field would have no terminator inside it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.reply.data() + 16), strnlen(reinterpret_cast<const char*>(info.reply.data() + 16), 32)), vkr::toUtf8(driverOf(u"Lab")));
    const std::pair<int64_t, int64_t> levels[] = {{60, 2}, {61, 3}, {351, 1}, {999, -1}};
    for (auto [id, level] : levels)
        EXPECT_EQ(send(dc, VKR_ESCAPE_OXDI, 404, instance, 8, 0, escapetest::int64Payload(id)).result(), level)
            << id;
    // Packs the values as consecutive 8-byte numbers, the form of the requests below, so
    // slots({60, 0}) is 16 bytes with the id at 0 and the second argument at 8.
    auto slots = [](std::initializer_list<int64_t> values) {
        std::vector<uint8_t> b;
        for (int64_t v : values) {
            const auto* p = reinterpret_cast<const uint8_t*>(&v);
            b.insert(b.end(), p, p + 8);
        }
        return b;
    };
    auto oxdi = [&](int64_t command, const std::vector<uint8_t>& payload, size_t out) {
        return send(dc, VKR_ESCAPE_OXDI, command, instance, payload.size(), out, payload);
    };
    escapetest::Sent back = oxdi(408, slots({0}), 8 + devmode.size());
    ASSERT_EQ(back.result(), 0);
    EXPECT_EQ(back.payloadInt(), n);
    // The reply has 8 bytes of header and 8 of length before the DEVMODE, hence 16. This
    // comparison is the baseline for the one after 407, which must come out different.
    EXPECT_TRUE(std::equal(devmode.begin(), devmode.end(), back.reply.begin() + 16)) << "nothing changed it";

    // The media types of the current source, asked for their count first, and the current one among them.
    escapetest::Sent counted = oxdi(405, slots({60, 0, 1, 0}), 24);
    ASSERT_EQ(counted.result(), 0);
    const int64_t types = counted.payloadInt();
    ASSERT_GT(types, 0);
    // The second call repeats the count and adds 8 bytes per type to both the request and the
    // reply. With 5 types the request is 72 bytes and the reply payload 64, with the values
    // starting at payload byte 24.
    std::vector<uint8_t> room = slots({60, types, 1, 1});
    room.resize(room.size() + 8 * size_t(types), 0);
    escapetest::Sent listed = oxdi(405, room, 24 + 8 * size_t(types));
    ASSERT_EQ(listed.result(), 0);
    escapetest::Sent current = oxdi(406, slots({60, 0}), 8);
    ASSERT_EQ(current.result(), 0);
    bool found = false;
    for (int64_t k = 0; k < types; ++k)
        found = found || listed.payloadInt(24 + 8 * size_t(k)) == current.payloadInt();
    EXPECT_TRUE(found) << current.payloadInt();
    // The unit changed by 407 is read back, and the DEVMODE the session holds has changed with it.
    escapetest::Sent unit = oxdi(406, slots({351, 0}), 8);
    ASSERT_EQ(unit.result(), 0);
    // Picks whichever of 0 and 1 is not set now, so the change is a real one whatever unit the
    // queue began with.
    const int64_t other = unit.payloadInt() == 1 ? 0 : 1;
    EXPECT_EQ(oxdi(407, slots({351, other}), 0).result(), 0);
    EXPECT_EQ(oxdi(406, slots({351, 0}), 8).payloadInt(), other);
    back = oxdi(408, slots({0}), 8 + devmode.size());
    ASSERT_EQ(back.result(), 0);
    EXPECT_FALSE(std::equal(devmode.begin(), devmode.end(), back.reply.begin() + 16));

    // Stored as the user's own default of the queue.
    EXPECT_EQ(send(dc, VKR_ESCAPE_OXDI, 413, instance, 0, 0).result(), 0);
    HANDLE h = nullptr;
    std::u16string name = u"Lab";
    ASSERT_TRUE(OpenPrinterW(name.data(), &h, nullptr));
    DWORD needed = 0;
    // Level 9 holds the per-user DEVMODE, apart from the queue's own at level 2, so it is where
    // the effect of 413 can be seen. The first call only learns the size.
    GetPrinterW(h, 9, nullptr, 0, &needed);
    std::vector<uint8_t> perUser(needed);
    EXPECT_TRUE(needed && GetPrinterW(h, 9, perUser.data(), needed, &needed));
    ClosePrinter(h);
    if (needed) {
        EXPECT_NE(reinterpret_cast<const PRINTER_INFO_9W*>(perUser.data())->pDevMode, nullptr);
    }

    EXPECT_EQ(send(dc, VKR_ESCAPE_OXDI, 401, instance, 0, 0).result(), 1) << "Printface released its session";
    EXPECT_EQ(send(dc, VKR_ESCAPE_OXDI, 403, instance, 0, 40).result(), 5);
    DeleteDC(dc);
}

} // namespace

namespace {

// vkctl escape --oxdi lays the open request out from its items, with the queue's DEVMODE.
TEST_F(Route, VkctlOpensADeviceDataSessionAndClosesIt) {
    // The open request gives no sizes: vkctl builds the fixed part from the name and the number
    // and appends the DEVMODE by itself. The results match the direct calls above, 34 from 403,
    // level 1 for id 351 and 1 from the close.
    Result r = vkctl(m, {"escape", "--oxdi", "--printer", "Lab", "400=w:Lab,i:0", "403/0/40", "404/8=i:351",
                         "408/8/8=i:1", "401"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::regex line(R"((\S+) \(([^)]*)\): escape (-?\d+), result (-?\d+), reply (\d+) bytes)");
    std::vector<std::string> results;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line); it != std::sregex_iterator(); ++it)
        results.push_back((*it)[4]);
    EXPECT_EQ(results, (std::vector<std::string>{"0", "34", "1", "0", "1"})) << r.out;
    // An open request takes only certain items: a hex item in place of the number is refused, and
    // so is a DEVMODE file that cannot be read.
    for (const auto& bad : {"400=w:Lab,x:00", "400=i:0,i:1,f:/nonexistent"}) {
        r = vkctl(m, {"escape", "--oxdi", "--printer", "Lab", bad});
        EXPECT_NE(r.status, 0) << bad;
        EXPECT_FALSE(r.err.empty()) << bad;
    }
}

} // namespace

namespace {

// A driver whose name fills the record's 32 characters: Printface answers no driver information, so
// the session opens without Printface's own session and 403 answers 0.
TEST_F(Route, ADriverNameOfThirtyTwoCharactersOpensWithoutASession) {
    HANDLE h = nullptr;
    std::u16string lab = u"Lab";
    ASSERT_TRUE(OpenPrinterW(lab.data(), &h, nullptr));
    DWORD needed = 0;
    GetPrinterDriverW(h, nullptr, 2, nullptr, 0, &needed);
    std::vector<uint8_t> block(needed);
    ASSERT_TRUE(GetPrinterDriverW(h, nullptr, 2, block.data(), needed, &needed));
    ClosePrinter(h);
    // Copies the structure but not its strings, which still point into block, so that has to live
    // until the driver has been added. Only the name is replaced; the files stay those of the
    // installed driver.
    DRIVER_INFO_2W driver = *reinterpret_cast<const DRIVER_INFO_2W*>(block.data());
    std::u16string name = u"VK-R2200 with a name of 32 chars";
    ASSERT_EQ(name.size(), 32u);
    driver.pName = name.data();
    ASSERT_TRUE(AddPrinterDriverW(nullptr, 2, reinterpret_cast<LPBYTE>(&driver)));
    PRINTER_INFO_2W queue{};
    std::u16string queueName = u"Long", port = u"FILE:", processor = u"winprint", type = u"RAW";
    queue.pPrinterName = queueName.data();
    queue.pPortName = port.data();
    queue.pDriverName = name.data();
    queue.pPrintProcessor = processor.data();
    queue.pDatatype = type.data();
    HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&queue));
    ASSERT_NE(added, nullptr);
    ClosePrinter(added);

    HMODULE bridge = LoadLibraryW(u"C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\Escapebridge.dll");
    ASSERT_NE(bridge, nullptr);
    auto oxdi = reinterpret_cast<escape::DevEscapeFn>(GetProcAddress(bridge, "DevEscapeForOxdi"));
    std::vector<uint8_t> request = openLab(queueDevMode(u"Lab"));
    // The request was built for "Lab" and is renamed here. "Long" takes exactly the 8 bytes that
    // "Lab" and its terminator had, so its own terminator comes from the zeros around it.
    std::memset(request.data(), 0, 512);
    std::memcpy(request.data(), queueName.data(), queueName.size() * 2);
    escapetest::Sent opened = escapetest::send(oxdi, 400, 0, request.size(), 8, request);
    ASSERT_EQ(opened.result(), 0);
    const uint64_t instance = uint64_t(opened.payloadInt());
    // The open succeeded, so the instance is valid and 403 answers 0, not the 5 of an unknown one.
    // The close then gives 0 where one with a Printface session gives 1.
    EXPECT_EQ(escapetest::send(oxdi, 403, instance, 0, 40).result(), 0);
    EXPECT_EQ(escapetest::send(oxdi, 401, instance, 0, 0).result(), 0) << "no session to close";
    FreeLibrary(bridge);
}

} // namespace

namespace {

// A settings transfer file exported to a path and imported again (601), once Printface has them.
TEST_F(Route, SettingsTransferFileExportedAndImportedAgain) {
    HMODULE bridge = LoadLibraryW(u"C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\Escapebridge.dll");
    ASSERT_NE(bridge, nullptr);
    auto oxdi = reinterpret_cast<escape::DevEscapeFn>(GetProcAddress(bridge, "DevEscapeForOxdi"));
    const std::vector<uint8_t> request = openLab(queueDevMode(u"Lab"));
    escapetest::Sent opened = escapetest::send(oxdi, 400, 0, request.size(), 8, request);
    ASSERT_EQ(opened.result(), 0);
    const uint64_t instance = uint64_t(opened.payloadInt());
    // In this test the name stands for a lambda that writes, and it hides the function of the same
    // name above, which reads.
    auto int64At = [](std::vector<uint8_t>& b, size_t at, int64_t v) { std::memcpy(b.data() + at, &v, 8); };
    const std::u16string file = u"C:\\Users\\Public\\lab.bsf";
    // Id, version, declared size, the path, the flag word.
    std::vector<uint8_t> exportRequest(8 + 16 + 520 + 8, 0);
    int64At(exportRequest, 0, 601);
    int64At(exportRequest, 8, 1);
    int64At(exportRequest, 16, 532);
    std::memcpy(exportRequest.data() + 24, file.data(), file.size() * 2);
    const int64_t exported = escapetest::send(oxdi, 412, instance, exportRequest.size(), 0, exportRequest).result();
    std::vector<uint8_t> importRequest(8 + 520, 0);
    int64At(importRequest, 0, 601);
    std::memcpy(importRequest.data() + 8, file.data(), file.size() * 2);
    // The import needs the file that the export writes. When the export fails it is passed over
    // and counted as 0, so that the failure is reported once and at its source.
    const int64_t imported =
        exported == 0 ? escapetest::send(oxdi, 411, instance, importRequest.size(), 0, importRequest).result() : 0;
    escapetest::send(oxdi, 401, instance, 0, 0);
    FreeLibrary(bridge);
    EXPECT_EQ(exported, 0);
    EXPECT_EQ(imported, 0);
}

} // namespace

namespace {

// The function tables of the real Printface on the queue, with the status-module stand-in in place: an
// instance whose version names the tables (and slots 7 and 8), bound in this process so that a first
// call's reply feeds its second.
class TableRoute : public BoundRoute {
protected:
    // The ink setting gives each ink a name, a number and a level, and the tests expect the levels
    // 50 and 60 back. The status bytes are hex and come back as 0x41 and 0x42.
    void prepare() override {
        m.setSetting("wlx_status_library", "Wlnstatus.dll");
        m.setSetting("wlnstatus_inks", "Cyan,1,50;Magenta,2,60");
        m.setSetting("wlnstatus_status_bytes", "4142");
    }
    // 8800 divided by 100 is 88, or 0x58, which contains bit 8 for the function tables and bit
    // 0x10 for slots 7 and 8.
    int64_t version() const override { return 8800; }
    void SetUp() override {
        BoundRoute::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(bound, 0);
        // The description from 102 has one 8-byte number per slot from payload byte 56, so slot 4
        // is at 88. The tests use these flags to require a slot or to skip when it is empty.
        for (size_t k = 0; k < 29; ++k)
            filled[k] = described.payloadInt(56 + 8 * k) == 1;
    }
    // Starts from zeros and places 8-byte values at byte offsets, so a request shows only the
    // fields that matter. Each offset must leave 8 bytes before the end of the buffer.
    static std::vector<uint8_t> ints(size_t size, std::initializer_list<std::pair<size_t, int64_t>> values) {
        std::vector<uint8_t> b(size, 0);
        for (auto [at, v] : values)
            std::memcpy(b.data() + at, &v, 8);
        return b;
    }
    // A two-call command: the first call with the arguments, the second with what it handed out.
    escapetest::Sent twoCalls(int64_t command, std::vector<uint8_t> request, size_t firstReply,
                              escapetest::Sent* first = nullptr) {
        escapetest::Sent one = call(command, request.size(), firstReply, request);
        if (first)
            *first = one;
        if (one.result() != 0)
            return one;
        // What the first call handed out goes back at the same offsets, 8, 16 and 24, while the
        // arguments from 32 on stay as the caller set them. A request must therefore have at least
        // 32 bytes.
        for (size_t at : {8, 16, 24}) {
            const int64_t v = one.payloadInt(at);
            std::memcpy(request.data() + at, &v, 8);
        }
        const int64_t size = one.payloadInt(0);
        // The size the first call reported becomes the reply size of the second and is also
        // returned in the request, as a 32-bit number with the upper four bytes cleared.
        const int32_t word = int32_t(size);
        std::memset(request.data(), 0, 8);
        std::memcpy(request.data(), &word, 4);
        return call(command, request.size(), size_t(size), request);
    }
    static std::string textAt(const escapetest::Sent& s, size_t at) {
        return reinterpret_cast<const char*>(s.reply.data() + escape::kReplyHeaderSize + at);
    }

    bool filled[29] = {};
};

TEST_F(TableRoute, TextItemsAndTheirListComeInTwoCalls) {
    ASSERT_TRUE(filled[1] && filled[2]);
    escapetest::Sent item = twoCalls(200, ints(48, {{32, 1}, {40, 1}}), 1624);
    ASSERT_EQ(item.result(), 0);
    EXPECT_EQ(item.payloadInt(32), 1);
    EXPECT_FALSE(textAt(item, 40).empty());
    escapetest::Sent first;
    escapetest::Sent list = twoCalls(202, ints(48, {{32, 1}, {40, -1}}), 1624, &first);
    if (list.result() == 13)
        GTEST_SKIP() << "slot 2 answers 13: the model has no colour profile list";
    ASSERT_EQ(list.result(), 0);
    // The count in the finished list must be the one that the first call promised at 16, because
    // the second reply was sized by it. Items follow from 40 at a distance of 1584 bytes, so the
    // second text is at 1624.
    EXPECT_EQ(list.payloadInt(32), first.payloadInt(16));
    for (int64_t i = 0; i < list.payloadInt(32); ++i)
        EXPECT_FALSE(textAt(list, 40 + 1584 * size_t(i)).empty()) << i;
}

TEST_F(TableRoute, ChoiceListItsPairsAndItsSelection) {
    ASSERT_TRUE(filled[4] && filled[5] && filled[6]);
    escapetest::Sent choices = twoCalls(205, std::vector<uint8_t>(2120, 0), 2120);
    ASSERT_EQ(choices.result(), 0);
    // The choice list begins at payload byte 32 with its count 8 bytes in. The first element
    // starts at 1072 and its value is at 1080; that value is then used both to ask for the pairs
    // and as the selection.
    const int64_t count = choices.payloadInt(32 + 8);
    if (count == 0)
        GTEST_SKIP() << "the queue has no saved settings to choose from";
    const int64_t value = choices.payloadInt(32 + 1040 + 8);
    escapetest::Sent pairs = twoCalls(206, ints(40, {{32, value}}), 2128);
    ASSERT_EQ(pairs.result(), 0);
    EXPECT_GT(pairs.payloadInt(32), 0);
    EXPECT_EQ(call(208, 40, 0, ints(40, {{32, value}})).result(), 0);
}

// Setting id 2 read, set to another value of its range, and read again.
TEST_F(TableRoute, ItemValueChangesToAValueOfItsRange) {
    ASSERT_TRUE(filled[10] && filled[11] && filled[12]);
    constexpr int64_t kId = 2;
    escapetest::Sent before = call(216, 40, 104, ints(40, {{32, kId}}));
    ASSERT_EQ(before.result(), 0);
    const int64_t was = before.payloadInt(0);
    escapetest::Sent range = twoCalls(218, ints(40, {{32, kId}}), 200);
    ASSERT_EQ(range.result(), 0);
    const int64_t entries = range.payloadInt(32 + 8);
    int64_t other = was;
    // Takes the first value in the range that differs from the current one. Entries are 112 bytes
    // apart with the value at payload byte 88 of the first, and a range without another value
    // leaves other equal to was.
    for (int64_t i = 0; i < entries && other == was; ++i)
        other = range.payloadInt(32 + 56 + 112 * size_t(i));
    if (other == was)
        GTEST_SKIP() << "setting " << kId << " has one value";
    std::vector<uint8_t> set(112, 0);
    std::memcpy(set.data(), &kId, 8);
    // The setting is sent back as it was read, 104 bytes after the reply's 8-byte header, placed
    // behind the id. Only its first number is then replaced, so the other fields keep what
    // Printface itself reported.
    std::copy(before.reply.begin() + 8, before.reply.begin() + 8 + 104, set.begin() + 8);
    std::memcpy(set.data() + 8, &other, 8);
    const int64_t applied = call(214, 112, 0, set).result();
    // Both answers are accepted here because the value read back below decides whether the change
    // took effect.
    ASSERT_TRUE(applied == 0 || applied == 15) << applied;
    escapetest::Sent after = call(216, 40, 104, ints(40, {{32, kId}}));
    ASSERT_EQ(after.result(), 0);
    EXPECT_EQ(after.payloadInt(0), other);
}

TEST_F(TableRoute, StatusModuleAnswersThroughTheTable) {
    for (int slot : {16, 17, 18, 19, 20, 21, 22}) {
        if (!filled[slot])
            GTEST_SKIP() << "slot " << slot << " is empty: the status stand-in did not report it";
    }
    escapetest::Sent described = call(226, 2136, 2136, std::vector<uint8_t>(2136, 0));
    ASSERT_EQ(described.result(), 0);
    EXPECT_EQ(described.payloadInt(8), 2) << "two inks";
    EXPECT_EQ(described.payloadInt(40), 0);
    escapetest::Sent name = call(228, 560, 544, ints(560, {{0, 1}, {8, 0}, {552, 10}}));
    ASSERT_EQ(name.result(), 0);
    EXPECT_EQ(textAt(name, 8), "Cyan");
    escapetest::Sent inks = call(230, 8 + 2 * 2160, 8 + 2 * 2160, ints(8 + 2 * 2160, {{0, 2}}));
    ASSERT_EQ(inks.result(), 0);
    EXPECT_EQ(textAt(inks, 8 + 8), "Cyan");
    EXPECT_EQ(textAt(inks, 8 + 2160 + 8), "Magenta");
    escapetest::Sent timer = call(232, 0, 16);
    ASSERT_EQ(timer.result(), 0);
    EXPECT_GE(timer.payloadInt(0), 1) << "the module's first value plus 1";
    const int64_t pairs = described.payloadInt(16);
    // The reply has 1136 fixed bytes, 2160 for each of the two inks and 1040 for each pair, so
    // 5456 when there are no pairs. The pair count comes from 226 above, and the same numbers are
    // repeated at 96 and 104 of the request.
    const size_t size = 1136 + 2 * 2160 + 1040 * size_t(pairs);
    escapetest::Sent status = call(233, size, size, ints(size, {{8, 10}, {96, 2}, {104, pairs}}));
    ASSERT_EQ(status.result(), 0);
    EXPECT_EQ(textAt(status, 1136 + 8), "Cyan");
    EXPECT_EQ(status.payloadInt(1136 + 544), 50) << "Cyan's level";
    EXPECT_EQ(status.payloadInt(1136 + 2160 + 544), 60) << "Magenta's level";
    // Here the fixed part is 1048 bytes, 5368 in total with two inks, and the reply is expected to
    // state that same size at 16 beside the number of inks filled.
    escapetest::Sent extended = call(235, 1048 + 2 * 2160, 1048 + 2 * 2160, ints(1048 + 2 * 2160, {{0, 2}}));
    ASSERT_EQ(extended.result(), 0);
    EXPECT_EQ(extended.payloadInt(8), 2) << "both inks filled";
    EXPECT_EQ(extended.payloadInt(16), 1048 + 2 * 2160);
}

// The stand-in's status reply is "AB": the second call copies exactly its two bytes.
TEST_F(TableRoute, PrinterStatusReplyInTwoCalls) {
    if (!filled[22])
        GTEST_SKIP() << "slot 22 is empty: the status stand-in did not report it";
    escapetest::Sent first = call(237, 32, 40, std::vector<uint8_t>(32, 0));
    ASSERT_EQ(first.result(), 0);
    ASSERT_EQ(first.payloadInt(16), 2);
    ASSERT_EQ(first.payloadInt(0), 42);
    // The first reply named a total of 42, which is 40 fixed bytes and the 2 of the status, and a
    // value at 24 that stands for the waiting data. All three go back in, and the status bytes
    // then appear at payload byte 40.
    escapetest::Sent second = call(237, 32, 42, ints(32, {{0, 42}, {16, 2}, {24, first.payloadInt(24)}}));
    ASSERT_EQ(second.result(), 0);
    EXPECT_EQ(second.payloadInt(32), 2);
    EXPECT_EQ(second.reply[8 + 40], 0x41);
    EXPECT_EQ(second.reply[8 + 41], 0x42);
}

// Through vkctl escape: the support query, and the commands whose slots Printface leaves empty.
TEST_F(Route, VkctlEscapeReachesTheTablesEmptySlots) {
    Escaped e = escapeLab(m, {"100/8/8=i:8800", "102/512/1608=a:Lab", "238/48/4=i:2,i:1,i:0,i:0,i:4,i:1",
                              "220/560/2776", "221/1088/3304", "222/1072/1072", "223/1072/1072", "224/1576/0",
                              "225/2104/0", "239/2112/2112", "240/40/2128", "241/40/3184", "242/40/0",
                              "243/1064/8", "244/2120/8", "245/8/0", "101"});
    ASSERT_EQ(e.results[1], "0") << e.out;
    EXPECT_EQ(e.results[2], "0") << e.out;
    // Index 2 is the support query and the last entry is 101, which both answer 0, so the loop
    // covers only the thirteen commands in between. The instance is bound, so their 8 comes from
    // the empty slots.
    for (size_t i = 3; i + 1 < e.results.size(); ++i)
        EXPECT_EQ(e.results[i], "8") << i << "\n" << e.out;
}

} // namespace

namespace {

// Slots 7 and 8 follow the instance's version feature bit 0x10: without it 209 to 211 answer 8, with it
// they reach Printface's slots (767 is below the first named value: 5).
TEST_F(Route, NamedValueCommandsFollowTheVersionsFeatureBit) {
    const std::vector<std::string> named = {"209/552/8=a:Tag", "210/1080/8=w:Tag", "211/8/0=i:767", "101"};
    // Divided by 100 the versions are 8 and 24, that is 0x18. Both have bit 8 and so name the
    // tables, and they differ only in bit 0x10, which ties the difference in answers to that bit.
    std::vector<std::string> without = {"100/8/8=i:800", "102/512/1608=a:Lab"}, with = {"100/8/8=i:2400",
                                                                                       "102/512/1608=a:Lab"};
    without.insert(without.end(), named.begin(), named.end());
    with.insert(with.end(), named.begin(), named.end());
    Escaped off = escapeLab(m, without);
    ASSERT_EQ(off.results[1], "0") << off.out;
    EXPECT_EQ(off.results[2], "8") << off.out;
    EXPECT_EQ(off.results[3], "8") << off.out;
    EXPECT_EQ(off.results[4], "8") << off.out;
    Escaped on = escapeLab(m, with);
    ASSERT_EQ(on.results[1], "0") << on.out;
    // For the two named additions it is enough that the answer is no longer 8; what the slot
    // itself says is left open. Only 211 has a fixed answer, because its value is out of bounds by
    // design.
    EXPECT_NE(on.results[2], "8") << on.out;
    EXPECT_NE(on.results[3], "8") << on.out;
    EXPECT_EQ(on.results[4], "5") << on.out;
}

} // namespace
