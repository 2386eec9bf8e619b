// The small pieces of the network update engine: the print-server table, the HTTP status table, the
// package list a route loads, and the address a queue or a port resolves to on a machine set up by vkctl.
#include "address_resolver.h"
#include "net_state.h"
#include "package_list.h"
#include "ps_info.h"
#include "vkctl_run.h"

#include "vkr/testing/machine.h"

#include <windows.h>
#include <winsock2.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;
using namespace romwriter;

namespace {

// Creates missing parent directories first, and writes in binary so that each CR LF stays as
// given. The stream is a temporary that closes at the end of its statement, so the file is
// complete when the code under test opens it.
void writeFile(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// A package of one firmware block of four bytes.
std::string package(const std::string& kind = "Firmware", const std::string& version = "1234") {
    // Entry 5 of [Z_1] gives the block size, 4, and must match the ABCD after the form feed. The
    // literal is split after \x0C because A to D are hex digits and would otherwise be read as
    // part of the escape.
    return "RCX\r\nTamlo Orvex OrvexNet Form\r\n[A]\r\n1=\"1\"\r\n2=\"3\"\r\n3=\"VK-T100\"\r\n5=\"XYZ\"\r\n"
           "[Z_1]\r\n1=\"" + kind + "\"\r\n3=\"" + version + "\"\r\n5=\"4\"\r\n\x0C" "ABCD";
}

} // namespace

TEST(PrintServers, SevenTypesInTableOrderWithTheirCodesAndKinds) {
    CPSInfo info;
    _PS_INFO r{};
    // Codes repeat, and the kinds run 1, 2, 3, 4, 4, 5, 6. Entries 3 and 4 therefore share code 1
    // and kind 4, and only the type name tells them apart.
    const int32_t codes[] = {0xEC01, 0xED01, 0xEE01, 1, 1, 2, 3};
    for (int i = 0; i < 7; ++i) {
        // A return of 0 marks the last entry, not a missing one: the record is still filled in, so
        // a caller must use it before stopping.
        EXPECT_EQ(info.GetNext(&r), i < 6 ? 1 : 0) << i;
        EXPECT_STREQ(r.typeName, kPrintServerTypeNames[i]);
        EXPECT_EQ(strlen(r.typeName), 4u);
        EXPECT_EQ(r.code, codes[i]);
        EXPECT_EQ(r.kind, i < 4 ? i + 1 : i);
    }
    EXPECT_EQ(info.GetNext(&r), 1) << "the cursor starts again at the head";
    EXPECT_STREQ(r.typeName, kPrintServerTypeNames[0]);
    info.Clear();
    // The record still holds the head entry here, so the two checks below show that a cleared
    // table blanks it.
    EXPECT_EQ(info.GetNext(&r), -1);
    EXPECT_STREQ(r.typeName, "");
    EXPECT_EQ(r.code, 0);
}

TEST(PrintServers, TheEmulatorReportsTheSameNames) {
    // Must stop the test on a mismatch, since the loop indexes both tables by the length of one.
    ASSERT_EQ(std::size(sim::kPrintServerTypes), std::size(kPrintServerTypeNames));
    for (size_t i = 0; i < std::size(kPrintServerTypeNames); ++i)
        EXPECT_EQ(std::string(sim::kPrintServerTypes[i]), kPrintServerTypeNames[i]);
}

TEST(HttpStatus, TwoHundredIsTheOnlySuccess) {
    CHTTPStatus s;
    // Starts at a value that is neither 0 nor -1, so the check below proves that Lookup wrote it.
    int32_t v = 7;
    EXPECT_TRUE(s.Lookup(200, v));
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(s.IsSuccess(200));
    for (int32_t n : {100, 101, 201, 206, 300, 305, 400, 404, 415, 500, 505}) {
        // The return value says whether the number is in the table, and v says whether it means
        // success. 206 is thus found, yet gives -1.
        EXPECT_TRUE(s.Lookup(n, v)) << n;
        EXPECT_EQ(v, -1) << n;
        EXPECT_FALSE(s.IsSuccess(n)) << n;
    }
    // 102, 207, 306, 416 and 506 lie one past the highest number tried in each hundred above.
    for (int32_t n : {0, 102, 207, 306, 416, 506, 999, -200})
        EXPECT_FALSE(s.Lookup(n, v)) << n;
}

TEST(CommandLines, KindsDigitsAndOddCounts) {
    CRcxE5Command c;
    ASSERT_TRUE(c.Parse("ND4:1B40:00"));
    EXPECT_EQ(c.kind, 1);
    EXPECT_EQ(c.command, (std::vector<uint8_t>{0x1B, 0x40}));
    EXPECT_EQ(c.reply, (std::vector<uint8_t>{0x00}));
    // With an odd digit count the first digit stands alone as a high half: ABC becomes A0 BC, not
    // 0A BC. The object is reused, so this also shows that a second Parse replaces the old bytes.
    ASSERT_TRUE(c.Parse("D4:ABC:1"));
    EXPECT_EQ(c.kind, 0);
    EXPECT_EQ(c.command, (std::vector<uint8_t>{0xA0, 0xBC}));
    EXPECT_EQ(c.reply, (std::vector<uint8_t>{0x10}));
    for (const char* bad : {"", "X4:00:00", "D4", "D4:", "D4::00", "D4:00", "D4:00:", "D4:0G:00", "D4:00:Z"})
        EXPECT_FALSE(CRcxE5Command().Parse(bad)) << bad;
    std::vector<uint8_t> b;
    EXPECT_TRUE(HexToBytes("f", b));
    EXPECT_EQ(b, (std::vector<uint8_t>{0xF0}));
    EXPECT_TRUE(HexToBytes("12345", b));
    EXPECT_EQ(b, (std::vector<uint8_t>{0x10, 0x23, 0x45}));
    EXPECT_FALSE(HexToBytes("", b));
    EXPECT_FALSE(HexToBytes("1 2", b));
}

TEST(DottedAddresses, FourGroupsEachAtMost255) {
    // Leading zeros are accepted at any length tried here, because the value counts and not the
    // digits: 0000000001 is 1.
    for (const char* ok : {"192.168.001.010", "0.0.0.0", "255.255.255.255", "10.0.0.0000000001"})
        EXPECT_TRUE(IsDottedIPv4(ok)) << ok;
    for (const char* bad : {"", "192.168.1", "192.168.1.256", "1.2.3.4.5", "1..2.3", ".1.2.3", "1.2.3.", "1.2.3.a",
                            "1.2.3.4 ", "-1.2.3.4"})
        EXPECT_FALSE(IsDottedIPv4(bad)) << bad;
}

TEST(PackageLists, OnePackagePerRoute) {
    vkr::testing::Machine m;
    fs::path a = m.root() / "a.rcx", b = m.root() / "b.RCX", efu = m.root() / "c.efu";
    writeFile(a, package());
    writeFile(b, package("Web", "55"));
    writeFile(efu, "not a package");

    CUpiUpdateFile two;
    // The second name ends in upper-case RCX and still counts as a package, so the extension is
    // matched without regard to case.
    EXPECT_EQ(two.LoadPackage({a.string(), b.string()}), 3) << "the second package";
    CUpiUpdateFile efuOnly;
    // 0xFFFF means that no name in the list qualified as a package, which is also the answer for
    // an empty list.
    EXPECT_EQ(efuOnly.LoadPackage({efu.string()}), 0xFFFF);
    EXPECT_EQ(efuOnly.package(), nullptr);
    EXPECT_EQ(CUpiUpdateFile().LoadPackage({}), 0xFFFF);
    EXPECT_EQ(CUpiUpdateFile().LoadPackage({"x", "y.r", "z"}), 0xFFFF) << "no four-character extension";
    // Judges the names alone; the test creates none of these three files.
    EXPECT_EQ(CUpiUpdateFile().CollectPackageNames({"1.rcx", "2.rcx", "3.rcx"}), 81);
    EXPECT_EQ(CUpiUpdateFile().LoadPackage({(m.root() / "missing.rcx").string()}), 1) << "the reader cannot open it";

    CUpiUpdateFile one;
    ASSERT_EQ(one.LoadPackage({a.string(), efu.string()}), 0) << "a later other name is skipped";
    ASSERT_NE(one.package(), nullptr);
    FileEntry* e = one.files().Entry(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->state, 3);
    EXPECT_EQ(e->baseName, "a");
    // One block yields two components, the last one empty with id 0, so code that walks the list
    // must expect it.
    ASSERT_EQ(e->components.size(), 2u);
    EXPECT_EQ(e->components[0].id, 1);
    EXPECT_EQ(e->components[0].kind, "Firmware");
    EXPECT_EQ(e->components[0].version, "1234");
    EXPECT_TRUE(e->components[1].kind.empty());
    EXPECT_EQ(e->components[1].id, 0);
    // The skipped second name leaves entry 1 at state 0, which differs from the 2 given for an
    // index outside the table.
    EXPECT_EQ(one.files().State(1), 0);
    EXPECT_EQ(one.files().State(5), 2) << "an entry that is not there";

    std::string ext;
    EXPECT_EQ(GetFileExtension("dir.x/name.rcx", ext), 4);
    EXPECT_EQ(ext, ".rcx");
    EXPECT_EQ(GetFileExtension("name.rcx.bak", ext), 4);
    // ext holds text from the earlier calls, so the next check shows that a failure empties it.
    EXPECT_EQ(GetFileExtension("name.ab", ext), -1);
    EXPECT_EQ(ext, "");
}

TEST(PackageLists, EveryGoodGeneratedPackageLoads) {
    std::ifstream manifest(fs::path(VKR_FIRMWARE_DIR) / "manifest.txt");
    ASSERT_TRUE(manifest) << "the generated firmware data";
    std::string kind, name, file;
    int loaded = 0;
    for (std::string line; std::getline(manifest, line);) {
        std::istringstream s(line);
        s >> kind >> name >> file;
        // The length test comes first because size() - 4 would wrap around for a shorter name and
        // make substr throw.
        if (kind != "good" || file.size() < 4 || file.substr(file.size() - 4) != ".rcx")
            continue;
        CUpiUpdateFile u;
        EXPECT_EQ(u.LoadPackage({(fs::path(VKR_FIRMWARE_DIR) / file).string()}), 0) << file;
        ++loaded;
    }
    // Without this the test would pass on a manifest that lists no good package.
    EXPECT_GT(loaded, 0);
}

// A queue and its ports as vkctl adds them, resolved the three ways.
TEST(Resolver, QueuesPortsAndAddresses) {
    vkr::testing::Machine m;
    using vkctltest::vkctl;
    auto r = vkctl(m, {"setup"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The first element spells out its type because the nested braces after it give the compiler
    // nothing to deduce from. The ports come before the queue that names one of them.
    for (std::vector<std::string> args : {
             std::vector<std::string>{"add-port", "IP_192.0.2.10", "--address", "192.0.2.10"},
             {"add-port", "Everyone", "--host", "255.255.255.255"},
             {"add-port", "ByName", "--host", "netupdate-printer"},
             {"add-port", "Nowhere", "--host", "no-such-printer"},
             {"add-printer", "Office", "--driver", "VK-R2200", "--port", "IP_192.0.2.10"},
         }) {
        r = vkctl(m, args);
        ASSERT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
    }
    // The announced name differs in case from the ByName port's host, so the match must ignore
    // case. The result expected later is the net-address, not the tcp endpoint.
    writeFile(m.root() / "run" / "sim-netupdate.endpoints",
              "net-address 192.0.2.44\nhost-name NetUpdate-Printer\ntcp 127.0.0.1:9\n");
    WSADATA data;
    // Winsock name lookups fail until this succeeds; WSACleanup at the end balances it.
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);

    CNDXWinIPAddressResolver res;
    EXPECT_EQ(res.GetAddress(), nullptr);
    ASSERT_EQ(res.Resolve(0, "Office"), 1);
    EXPECT_STREQ(res.GetAddress(), "192.0.2.10");
    ASSERT_EQ(res.Resolve(1, "Everyone"), 1);
    // This address has the same bits as INADDR_NONE, the failure value of inet_addr, and must
    // still count as resolved.
    EXPECT_STREQ(res.GetAddress(), "255.255.255.255");
    ASSERT_EQ(res.Resolve(1, "ByName"), 1);
    EXPECT_STREQ(res.GetAddress(), "192.0.2.44") << "the simulated address that announces the name";
    EXPECT_EQ(res.Resolve(1, "Nowhere"), 0);
    EXPECT_STREQ(res.GetAddress(), "192.0.2.44") << "a failure keeps the old address";
    EXPECT_EQ(res.Resolve(0, "No Queue"), 0);
    EXPECT_EQ(res.Resolve(1, "No Port"), 0);
    EXPECT_EQ(res.Resolve(2, "192.0.2.300"), 0);
    EXPECT_EQ(res.Resolve(3, "192.0.2.1"), 0);
    ASSERT_EQ(res.Resolve(2, "192.168.001.010"), 1);
    // A dotted address is kept as written, leading zeros included.
    EXPECT_STREQ(res.GetAddress(), "192.168.001.010");

    std::string t = "Office";
    // The string is both input and output: the queue name goes in and the port name replaces it.
    EXPECT_TRUE(GetPrinterPortName(t));
    EXPECT_EQ(t, "IP_192.0.2.10");
    WSACleanup();
}

// vkctl firmware info shows a package as the reader and the classifier see it, or the code and its meaning.
TEST(FirmwareInfo, ShowsBlocksClassAndCodes) {
    vkr::testing::Machine m;
    using vkctltest::vkctl;
    fs::path good = fs::path(VKR_FIRMWARE_DIR) / "fw100.rcx";
    auto r = vkctl(m, {"firmware", "info", good.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("blocks 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" size 0 offset 182\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nclass "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("firmware-name \""), std::string::npos) << r.out;

    fs::path pastEnd = m.root() / "past-end.rcx";
    // Swaps the four block bytes for two while the header still promises 4, so the block runs past
    // the end of the file.
    writeFile(pastEnd, package("Firmware", "1234").substr(0, package().size() - 4) + "AB");
    r = vkctl(m, {"firmware", "info", pastEnd.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("result 76: "), std::string::npos) << r.err;
    fs::path notOne = m.root() / "note.rcx";
    writeFile(notOne, "hello\r\n");
    r = vkctl(m, {"firmware", "info", notOne.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a package file"), std::string::npos) << r.err;
    // The package itself is good, so status 2 is distinct from the 1 that info gives for a file it
    // cannot read.
    EXPECT_EQ(vkctl(m, {"firmware", "send", good.string()}).status, 2);
}
