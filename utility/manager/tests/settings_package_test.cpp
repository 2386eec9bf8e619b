// The settings package byte for byte, the command block with refused entries left out, the package
// path, and Romwriter's own package reader and the emulator's decoder judging what was written.
#include "manager_settings.h"
#include "rcx_file.h"
#include "setting_packets.h"
#include "settings_package.h"

#include <gtest/gtest.h>
#include <vkr/testing/machine.h>
#include <vkr/unicode.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace calibrixmgr;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The buffer needs the full kRemotePreambleSize: given one byte less, the builder returns 0 and b
// would not hold the preamble.
Bytes preamble() {
    Bytes b(kRemotePreambleSize);
    BuildRemotePreamble(b.data(), b.size());
    return b;
}

Bytes trailer() {
    Bytes b(kRemoteTrailerSize);
    BuildRemoteTrailer(b.data(), b.size());
    return b;
}

// Joins the parts in the order given, with nothing between them, as the package itself has no
// separators around its block.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The text in front of the command block, in which only key 3 of section [A] varies. The byte 0C
// closes it and the block follows at once. A hex escape takes in all hex digits after it, so text
// added behind \x0C needs a string literal of its own.
std::string textPart(const std::string& model) {
    return "RCX\r\nTamlo Orvex OrvexNet Form\r\n[A]\r\n1=\"1\"\r\n2=\"7\"\r\n3=\"" + model +
           "\"\r\n5=\"XXX\"\r\n[B]\r\n1=\"TRUE\"\r\n2=\"TRUE\"\r\n3=\"2\"\r\n4=\"30\"\r\n[C]\r\n1=\"1\"\r\n2=\"0\"\r\n"
           "[E]\r\n1=\"1\"\r\n2=\"900\"\r\n3=\"0\"\r\n[Z_1]\r\n1=\"Firmware\"\r\n3=\"88888\"\r\n4=\"%0%1%2%3%4\"\r\n"
           "5=\"0\"\r\n\x0C";
}

// The 11-byte packets for 520 with value 1 and 521 with value 0, written out by hand so that the
// expected block does not depend on BuildSettingPacket.
const Bytes kEx520on = {0x45, 0x58, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x01};
const Bytes kEx521off = {0x45, 0x58, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x01, 0x00};

// Binary mode keeps line ends and control bytes as they are. A file that cannot be opened gives an
// empty vector, which then fails the comparison in the caller.
Bytes slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void spill(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The summary `printer-sim decode` writes for a block; the decoder's exit status is 0 when it found
// no problem.
std::string decodeSummary(const fs::path& dir, const Bytes& block) {
    // Each caller passes a folder of its own, so job-0001 below is the output of this run and not
    // of an earlier one.
    fs::create_directories(dir);
    spill(dir / "block.bin", block);
    const std::string command = (vkr::testing::outDir() / "printer-sim").string() + " decode " +
                                (dir / "block.bin").string() + " --out " + (dir / "out").string() + " > " +
                                (dir / "decode.txt").string() + " 2>&1";
    // An ASSERT cannot be used in a function that returns a value. After a failed run the summary
    // may be missing; the string is then empty and the caller's searches fail too.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(dir / "out" / "job-0001" / "summary.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(SettingsPackage, TwoSwitchesByteForByte) {
    const CommandBlock block = BuildCommandBlock(1, {{520, 1}, {521, 0}});
    EXPECT_TRUE(block.refused.empty());
    const Bytes expectedBlock = cat({preamble(), kEx520on, kEx521off, trailer()});
    // 42 bytes of preamble, two packets of 11 and 32 bytes of trailer make 96.
    ASSERT_EQ(block.bytes.size(), 96u);
    EXPECT_EQ(block.bytes, expectedBlock);
    EXPECT_EQ(SettingsPackageBytes("VK-R2220", block.bytes),
              cat({text(textPart("VK-R2220")), expectedBlock, text("Tamlo Orvex OrvexNet Data")}));
    // An empty model name falls back to VK-R2210 in the text part; the block and the closing text
    // stay the same.
    EXPECT_EQ(SettingsPackageBytes("", block.bytes),
              cat({text(textPart("VK-R2210")), expectedBlock, text("Tamlo Orvex OrvexNet Data")}));
}

TEST(SettingsPackage, RefusedEntriesLeaveNoBytesAndAreReported) {
    const CommandBlock mixed = BuildCommandBlock(1, {{517, 1}, {520, 1}});
    // 517 accepts only 0 and 0xFFFF, so its value 1 is dropped while the entry after it is still
    // sent.
    EXPECT_EQ(mixed.bytes, cat({preamble(), kEx520on, trailer()}));
    ASSERT_EQ(mixed.refused.size(), 1u);
    EXPECT_EQ(mixed.refused[0].id, 517);
    EXPECT_EQ(mixed.refused[0].value, 1);
    // Ids the builder does not know are passed over, neither sent nor refused.
    const CommandBlock none = BuildCommandBlock(1, {{517, 1}, {600, 1}, {524, 0}});
    // With no packet left the block is still framed, 42 + 32 = 74 bytes. 524 counts as refused
    // because it is a known id that has no packet; 600 lies outside the known ids and is not
    // reported.
    EXPECT_EQ(none.bytes, cat({preamble(), trailer()}));
    ASSERT_EQ(none.refused.size(), 2u);
    EXPECT_EQ(none.refused[1].id, 524);
}

TEST(SettingsPackage, PathInTheTemporaryFolder) {
    vkr::testing::Machine machine;
    std::u16string path;
    ASSERT_EQ(MakePackagePath(path), kMgrOk);
    // The last 13 characters are the backslash and the 12 of the file name.
    EXPECT_EQ(path.substr(path.size() - 13), u"\\Calibrix.rcx");
    WCHAR temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW returns a path that ends in a backslash, so the name is appended directly.
    EXPECT_EQ(path, std::u16string(temp) + u"Calibrix.rcx");

    // A temporary folder whose path with the file name reaches MAX_PATH.
    machine.setSetting("user", std::string(230, 'u'));
    // A user name of 230 characters leaves 30 of MAX_PATH (260), and the backslash and file name
    // take 13 of those before the other folders are counted.
    EXPECT_EQ(MakePackagePath(path), kMgrNoPath);
}

TEST(SettingsPackage, WriteReplacesAndAReadOnlyFileStays) {
    vkr::testing::Machine machine;
    std::u16string path;
    ASSERT_EQ(MakePackagePath(path), kMgrOk);
    const Bytes first = SettingsPackageBytes("VK-R2200", BuildCommandBlock(1, {{520, 1}}).bytes);
    ASSERT_EQ(WriteSettingsPackage(path, first), kMgrOk);
    const Bytes second = SettingsPackageBytes("VK-R2200", BuildCommandBlock(1, {{521, 1}}).bytes);
    ASSERT_EQ(WriteSettingsPackage(path, second), kMgrOk);
    // machine.path turns the Windows path into the host file that the standard streams can open.
    EXPECT_EQ(slurp(machine.path(path)), second);

    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    // The failed write must leave the earlier package whole, which the next line checks by reading
    // it back.
    EXPECT_EQ(WriteSettingsPackage(path, first), kMgrCannotCreate);
    EXPECT_EQ(slurp(machine.path(path)), second);
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(SettingsPackage, RomwritersReaderFindsTheModelAndTheBlock) {
    vkr::testing::Machine machine;
    const CommandBlock block = BuildCommandBlock(1, {{520, 1}, {521, 0}, {528, 248}});
    const Bytes file = SettingsPackageBytes("VK-R2220", block.bytes);
    const fs::path host = machine.root() / "Calibrix.rcx";
    spill(host, file);
    romwriter::CNewRcxFile rcx(host.string());
    ASSERT_EQ(rcx.Parse(), romwriter::kRcxOk);
    EXPECT_EQ(rcx.GetModelNameString(), "VK-R2220");
    // The text part names "Firmware" in section [Z_1], yet the reader must not take the package
    // for a firmware one.
    EXPECT_FALSE(rcx.IsFirmwareMethod());
    ASSERT_EQ(rcx.GetBlockCount(), 1);
    uint32_t offset = 0, size = 0;
    ASSERT_EQ(rcx.GetBlockOffset(0, &offset, &size), romwriter::kRcxOk);
    // This has to hold before the iterators below are formed, as they would otherwise run past the
    // end of file. The cast to size_t comes before the addition so that the sum is not made in 32
    // bits.
    ASSERT_LE(size_t(offset) + size, file.size());
    EXPECT_EQ(Bytes(file.begin() + offset, file.begin() + offset + size), block.bytes);
}

TEST(SettingsPackage, TheEmulatorDecodesTheBlocksWithoutProblems) {
    vkr::testing::Machine machine;
    const std::string two = decodeSummary(machine.root() / "two", BuildCommandBlock(1, {{520, 1}, {521, 0}}).bytes);
    EXPECT_NE(two.find("\"problems\": []"), std::string::npos) << two;
    EXPECT_NE(two.find("\"pages\": []"), std::string::npos) << two;
    // The values are the last two bytes of each packet: 520 with 1 ends in 2C 00 01 and shows as
    // code 2c with 0001, 521 with 0 as 0100.
    for (const char* entry : {"{\"size\":7,\"code\":\"2c\",\"values\":\"0001\"}", "{\"size\":7,\"code\":\"2c\",\"values\":\"0100\"}",
                              "\"command\": \"SV\"", "\"command\": \"JE\""})
        EXPECT_NE(two.find(entry), std::string::npos) << entry << "\n" << two;

    // A packet of every id, with the form flag set and clear for 513.
    std::vector<PackageEntry> every = {{512, 2}, {513, 3}, {514, 5}, {515, 2}, {516, 1}, {517, 0xFFFF}, {518, 1},
                                       {519, 1}, {520, 0}, {521, 1}, {522, 2}, {523, 0xFFFF}, {525, 15},
                                       {526, 0xFFF5}, {527, 252}, {528, 225}, {529, 1}, {530, 0}, {531, -2},
                                       {532, 6}, {533, -6}};
    // The list leaves out 524, which has no packet and would make the check for refused entries
    // fail.
    for (uint8_t form : {0, 1}) {
        const CommandBlock block = BuildCommandBlock(form, every);
        EXPECT_TRUE(block.refused.empty());
        const std::string all = decodeSummary(machine.root() / ("every" + std::to_string(form)), block.bytes);
        EXPECT_NE(all.find("\"problems\": []"), std::string::npos) << all;
        // These are the codes of the packets that start with kEx6 or kEx7 in the packet tests. Ids
        // 526 to 528 and 531 to 533 go as "DD" and are covered by the search after this loop.
        for (const char* code : {"02", "24", "27", "28", "29", "2a", "2c", "34", "35"}) {
            if (!form && std::string(code) == "24")
                continue; // 513 goes as "tp" then
            EXPECT_NE(all.find(std::string("\"code\":\"") + code + "\""), std::string::npos) << code;
        }
        EXPECT_NE(all.find("\"command\": \"DD\""), std::string::npos);
    }
}
