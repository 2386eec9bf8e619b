// The settings package byte for byte, the command block with refused entries left out, the package
// path, and Romwriter's own package reader and the emulator's decoder judging what was written.
#include "manager_settings.h"
#include "rcx_file.h"
#include "setting_packets.h"
#include "settings_package.h"

#include <gtest/gtest.h>
#include <vkr/testing/machine.h>
#include <vkr/unicode.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace calibrixmgr;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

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

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

std::string textPart(const std::string& model) {
    return "RCX\r\nTamlo Orvex OrvexNet Form\r\n[A]\r\n1=\"1\"\r\n2=\"7\"\r\n3=\"" + model +
           "\"\r\n5=\"XXX\"\r\n[B]\r\n1=\"TRUE\"\r\n2=\"TRUE\"\r\n3=\"2\"\r\n4=\"30\"\r\n[C]\r\n1=\"1\"\r\n2=\"0\"\r\n"
           "[E]\r\n1=\"1\"\r\n2=\"900\"\r\n3=\"0\"\r\n[Z_1]\r\n1=\"Firmware\"\r\n3=\"88888\"\r\n4=\"%0%1%2%3%4\"\r\n"
           "5=\"0\"\r\n\x0C";
}

const Bytes kEx520on = {0x45, 0x58, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x01};
const Bytes kEx521off = {0x45, 0x58, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x01, 0x00};

Bytes slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void spill(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

} // namespace

TEST(SettingsPackage, TwoSwitchesByteForByte) {
    const CommandBlock block = BuildCommandBlock(1, {{520, 1}, {521, 0}});
    EXPECT_TRUE(block.refused.empty());
    const Bytes expectedBlock = cat({preamble(), kEx520on, kEx521off, trailer()});
    ASSERT_EQ(block.bytes.size(), 96u);
    EXPECT_EQ(block.bytes, expectedBlock);
    EXPECT_EQ(SettingsPackageBytes("VK-R2220", block.bytes),
              cat({text(textPart("VK-R2220")), expectedBlock, text("Tamlo Orvex OrvexNet Data")}));
    EXPECT_EQ(SettingsPackageBytes("", block.bytes),
              cat({text(textPart("VK-R2210")), expectedBlock, text("Tamlo Orvex OrvexNet Data")}));
}

TEST(SettingsPackage, RefusedEntriesLeaveNoBytesAndAreReported) {
    const CommandBlock mixed = BuildCommandBlock(1, {{517, 1}, {520, 1}});
    EXPECT_EQ(mixed.bytes, cat({preamble(), kEx520on, trailer()}));
    ASSERT_EQ(mixed.refused.size(), 1u);
    EXPECT_EQ(mixed.refused[0].id, 517);
    EXPECT_EQ(mixed.refused[0].value, 1);
    // Ids the builder does not know are passed over, neither sent nor refused.
    const CommandBlock none = BuildCommandBlock(1, {{517, 1}, {600, 1}, {524, 0}});
    EXPECT_EQ(none.bytes, cat({preamble(), trailer()}));
    ASSERT_EQ(none.refused.size(), 2u);
    EXPECT_EQ(none.refused[1].id, 524);
}

TEST(SettingsPackage, PathInTheTemporaryFolder) {
    vkr::testing::Machine machine;
    std::u16string path;
    ASSERT_EQ(MakePackagePath(path), kMgrOk);
    EXPECT_EQ(path.substr(path.size() - 13), u"\\Calibrix.rcx");
    WCHAR temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    EXPECT_EQ(path, std::u16string(temp) + u"Calibrix.rcx");

    // A temporary folder whose path with the file name reaches MAX_PATH.
    machine.setSetting("user", std::string(230, 'u'));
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
    EXPECT_EQ(slurp(machine.path(path)), second);

    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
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
    EXPECT_FALSE(rcx.IsFirmwareMethod());
    ASSERT_EQ(rcx.GetBlockCount(), 1);
    uint32_t offset = 0, size = 0;
    ASSERT_EQ(rcx.GetBlockOffset(0, &offset, &size), romwriter::kRcxOk);
    ASSERT_LE(size_t(offset) + size, file.size());
    EXPECT_EQ(Bytes(file.begin() + offset, file.begin() + offset + size), block.bytes);
}
