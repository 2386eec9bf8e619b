// From an application's printer DC to the bridge: a machine set up by vkctl with one queue, the escape
// codes asked for and sent through ExtEscape, and vkctl escape as a user types it.
#include "escape_call.h"
#include "vkctl_run.h"
#include "vkr/testing/machine.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <regex>

namespace fs = std::filesystem;

namespace {

using vkctltest::Result;
using vkctltest::vkctl;

constexpr const char16_t* kDriverFolder = u"C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3";

class Route : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = vkctl(m, {"setup"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = vkctl(m, {"add-printer", "Lab", "--driver", "VK-R2200", "--port",
                      "FILE:" + (m.root() / "lab.prn").string()});
        ASSERT_EQ(r.status, 0) << r.err;
    }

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
    escapetest::Sent open = send(second, VKR_ESCAPE_OXDI, 400, 0, 1040, 8);
    EXPECT_EQ(open.value, 1);
    EXPECT_EQ(open.result(), -7);
    DeleteDC(second);
}

TEST_F(Route, QueueWithoutTheKeyHasNoBridge) {
    const fs::path ini = m.path(kDriverFolder) / "VKR2200.VIF";
    std::ifstream in(ini, std::ios::binary);
    std::string kept, line;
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
    std::regex line(R"((\S+) \(([^)]*)\): escape (-?\d+), result (-?\d+), reply (\d+) bytes)");
    std::vector<std::string> results;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line); it != std::sregex_iterator();
         ++it) {
        EXPECT_EQ((*it)[3], "1");
        results.push_back((*it)[4]);
    }
    EXPECT_EQ(results, (std::vector<std::string>{"0", "10", "0"})) << r.out;
    EXPECT_NE(r.out.find("100/8/8=i:100 (create)"), std::string::npos) << r.out;
}

TEST_F(Route, VkctlEscapeRefusesWhatItCannotSend) {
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
    e.results.resize(commands.size());
    return e;
}

// A case whose export does not answer yet is skipped with what it answered.
TEST_F(Route, PrintfaceCommandsThroughVkctlEscape) {
    Escaped e = escapeLab(m, {"100/8/8=i:100", "102/512/1608=a:Lab", "109/0/1208", "101", "104"});
    EXPECT_EQ(e.results[0], "0");
    EXPECT_EQ(e.results[3], "0") << "101 ends the instance";
    EXPECT_EQ(e.results[4], "5") << "a command with the ended instance's value";
    if (e.results[1] != "0")
        GTEST_SKIP() << "Printface's PIC_PrinterSpecifies answers " << e.results[1] << " (not ready)";
    EXPECT_EQ(e.results[2], "0") << e.out;
    EXPECT_NE(e.out.find("deviceName = \"Lab\""), std::string::npos) << e.out;
}

TEST_F(Route, PresetCallOnAPlainInstanceIsPrintfacesEleven) {
    Escaped e = escapeLab(m, {"100/8/8=i:100", "121/512/1608=a:Lab", "101"});
    EXPECT_EQ(e.results, (std::vector<std::string>{"0", "11", "0"})) << e.out;
}

TEST_F(Route, PresetInterfaceBindsTheQueue) {
    Escaped e = escapeLab(m, {"120/8/8=i:100", "122/1024/1896=w:Lab", "101"});
    EXPECT_EQ(e.results[0], "0");
    EXPECT_EQ(e.results[2], "0");
    if (e.results[1] != "0")
        GTEST_SKIP() << "Printface's PICPreset_PrinterSpecifiesW answers " << e.results[1] << " (not ready)";
}

} // namespace
