// The void image's converter and Romwriter bindings against the converter stand-in and the recording
// Romwriter.
#include "prn_to_rcx_module.h"
#include "rcc_module.h"

#include "vkr/machine.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class VoidImageModules : public ::testing::Test {
protected:
    vkr::testing::Machine machine;
    const std::u16string prn = u"C:\\Temp\\image.prn", rcx = u"C:\\Temp\\image.rcx";
    void SetUp() override {
        std::filesystem::create_directories(machine.path(u"C:\\Temp"));
        std::ofstream(machine.path(prn), std::ios::binary) << std::string("\x1b" "E print bytes\x0c tail", 19);
    }
    static std::u16string converter() { return vkr::toUtf16(PRNTORCX_LIBRARY); }
    static std::u16string romwriter() { return vkr::toUtf16(ROMWRITER_DOUBLE); }
};

TEST_F(VoidImageModules, ConverterWrapsThePrintFileAsTheImageBlock) {
    machine.setSetting("prntorcx_record", "C:\\Temp\\calls.txt");
    CPrnToRcxModule m;
    ASSERT_EQ(m.Load(converter().c_str()), 1);
    EXPECT_EQ(m.Convert(prn.c_str(), rcx.c_str(), 400, 100), 0);
    const std::string print = slurp(machine.path(prn));
    EXPECT_EQ(slurp(machine.path(rcx)), "RCX\r\nTamlo Orvex OrvexNet Form\r\n[A]\r\n1=\"1\"\r\n2=\"3\"\r\n3=\"VK-R2200\"\r\n"
                                        "5=\"R22\"\r\n[Z_1]\r\n1=\"Image\"\r\n3=\"1\"\r\n5=\"19\"\r\n\x0c" +
                                            print);
    EXPECT_EQ(slurp(machine.path(u"C:\\Temp\\calls.txt")), "10 C:\\Temp\\image.prn C:\\Temp\\image.rcx 400 100 0\n");
    EXPECT_EQ(m.Convert(prn.c_str(), rcx.c_str(), 400, 100), -1) << "unloaded after the call";
}

TEST_F(VoidImageModules, ConverterFailures) {
    CPrnToRcxModule m;
    EXPECT_EQ(m.Load(u"C:\\nowhere\\Prntorcx.so"), 0);
    EXPECT_EQ(m.failure, -100);
    ASSERT_EQ(m.Load(romwriter().c_str()), 0) << "a module without PRNtoRCX";
    EXPECT_EQ(m.failure, -101);
    machine.setSetting("prntorcx_result", "-5");
    ASSERT_EQ(m.Load(converter().c_str()), 1);
    EXPECT_EQ(m.Convert(prn.c_str(), rcx.c_str(), 400, 100), -5);
    EXPECT_FALSE(std::filesystem::exists(machine.path(rcx)));
}

TEST_F(VoidImageModules, RomwriterTakesThePackageForThePrintersPort) {
    machine.setSetting("romwriter_record", "C:\\Temp\\rcc.txt");
    std::ofstream(machine.path(rcx)) << "package";
    CRccModule r;
    ASSERT_EQ(r.Load(romwriter().c_str()), 1);
    ASSERT_EQ(r.Bind(), 1);
    r.Attach();
    EXPECT_EQ(r.SendPackage(u"VK-R2200", rcx.c_str()), 1);
    EXPECT_EQ(slurp(machine.path(u"C:\\Temp\\rcc.txt")), "C:\\Temp\\image.rcx 1 2 7 VK-R2200\n");
    machine.setSetting("romwriter_update_result", "-3");
    EXPECT_EQ(r.SendPackage(u"VK-R2200", rcx.c_str()), 0);
    EXPECT_EQ(r.SendPackage(nullptr, rcx.c_str()), 0);
    r.Unload();
    EXPECT_EQ(r.SendPackage(u"VK-R2200", rcx.c_str()), 0) << "unloaded";

    CRccModule missing;
    EXPECT_EQ(missing.Load(u"C:\\nowhere\\Romwriter.so"), 0);
    EXPECT_EQ(missing.failure, -100);
    ASSERT_EQ(missing.Load(converter().c_str()), 1);
    EXPECT_EQ(missing.Bind(), 0);
    EXPECT_EQ(missing.failure, -101);
}

TEST(VoidImageEndToEnd, ThroughRomwriterAndTheEmulator) {
    GTEST_SKIP() << "waits for Romwriter's exports with the device transports (Firmware update interface IV), "
                    "RCCPrinterNameToCommFile (Network update engine I) and the emulator accepting update "
                    "packages (Printer emulator: firmware and settings packages)";
}

} // namespace
