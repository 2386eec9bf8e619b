// Setting.ini as a user may have edited it: every key read, defaults for missing, empty and malformed
// values, long values cut at their limits.
#include "manager_settings.h"

#include <gtest/gtest.h>
#include <vkr/testing/machine.h>

#include <fstream>
#include <string>

using namespace calibrixmgr;

namespace {

// The fixture writes a settings text into the folder that the machine maps to the Windows path,
// then reads it back through that Windows path. GoogleTest builds a new fixture for each test, so
// a file from one test is not found by the next.
struct SettingsFile : ::testing::Test {
    vkr::testing::Machine machine;
    const std::u16string folder = u"C:\\Program Files\\Orvex\\Calibrix\\VK-R2220";

    ManagerSettings read(const std::string& ini) {
        const auto dir = machine.path(folder);
        std::filesystem::create_directories(dir);
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before Read opens it. Binary mode keeps the \r\n pairs as given, and a second call in
        // the same test replaces the earlier file.
        std::ofstream(dir / "Setting.ini", std::ios::binary) << ini;
        return ManagerSettings::Read(folder);
    }
};

} // namespace

TEST_F(SettingsFile, EveryKeyRead) {
    const ManagerSettings s = read("[Common]\r\nApplicationModel=VK-R2220\r\n[Search]\r\nDriverName=VK-R2220\r\n"
                                   "PID=0E11\r\n[Communicate]\r\nPC1=27\r\nPC2=0x03\r\n"
                                   "[SNMP]\r\nCommunity=other\r\nEnterprise=1234\r\n");
    EXPECT_EQ(s.applicationModel, "VK-R2220");
    EXPECT_EQ(s.driverName, "VK-R2220");
    // PID, PC1 and PC2 are hexadecimal with or without 0x, so PC1=27 gives 0x27, while Enterprise
    // is decimal.
    EXPECT_EQ(s.productId, 0x0E11u);
    EXPECT_EQ(s.pc1, 0x27);
    EXPECT_EQ(s.pc2, 0x03);
    EXPECT_EQ(s.community, "other");
    EXPECT_EQ(s.enterprise, 1234u);
}

TEST_F(SettingsFile, DefaultsForMissingEmptyAndMalformedValues) {
    // A malformed number is dropped whole: 9G gives 0, not 9. A PID of zero counts as missing, and
    // nine digits do not fit 32 bits, while FFFFFFFF still does.
    struct Case {
        const char* ini;
        uint32_t pid;
        uint8_t pc1;
    } cases[] = {
        {"", 0x0E10, 0},
        {"[Search]\r\nPID=0\r\n[Communicate]\r\nPC1=\r\n", 0x0E10, 0},
        {"[Search]\r\nPID=zz\r\n[Communicate]\r\nPC1=9G\r\n", 0x0E10, 0},
        {"[Search]\r\nPID=0x\r\n[Communicate]\r\nPC1=-1\r\n", 0x0E10, 0},
        {"[Search]\r\nPID=123456789\r\n[Communicate]\r\nPC1=9e\r\n", 0x0E10, 0x9E},
        {"[Common]\r\nApplicationModel=\r\n[Search]\r\nDriverName=\r\nPID=FFFFFFFF\r\n", 0xFFFFFFFF, 0},
    };
    for (const Case& c : cases) {
        const ManagerSettings s = read(c.ini);
        EXPECT_EQ(s.applicationModel, "VK-R2210") << c.ini;
        EXPECT_EQ(s.driverName, "Orvex VK-R2210 Ver2") << c.ini;
        EXPECT_EQ(s.productId, c.pid) << c.ini;
        EXPECT_EQ(s.pc1, c.pc1) << c.ini;
    }
    // The enterprise number is one two-byte sub-identifier: others keep the default.
    for (const char* e : {"127", "16384", "77x", "-7737", ""}) {
        // Two base-128 bytes hold 128 to 16383, so 127 and 16384 fall just outside on either side.
        const ManagerSettings s = read(std::string("[SNMP]\r\nCommunity=\r\nEnterprise=") + e + "\r\n");
        EXPECT_EQ(s.enterprise, kSnmpEnterprise) << e;
        EXPECT_EQ(s.community, "public");
    }
    // No file at all.
    EXPECT_EQ(ManagerSettings::Read(u"C:\\Nowhere").applicationModel, "VK-R2210");
}

TEST_F(SettingsFile, LongValuesCutAtTheirLimits) {
    const ManagerSettings s = read("[Common]\r\nApplicationModel=" + std::string(300, 'M') + "\r\n[Search]\r\nDriverName=" +
                                   std::string(200, 'D') + "\r\nPID=0000000000000000E10\r\n");
    EXPECT_EQ(s.applicationModel, std::string(127, 'M'));
    EXPECT_EQ(s.driverName, std::string(127, 'D'));
    // Fifteen characters are read: "000000000000000", zero, so the default.
    EXPECT_EQ(s.productId, 0x0E10u);
}

TEST_F(SettingsFile, TheModulesOwnFolderByDefault) {
    const std::u16string own = ManagerModuleFolder();
    // Stops the test here on an empty path, as back() on an empty string is undefined.
    ASSERT_FALSE(own.empty());
    EXPECT_TRUE(own.back() == u'\\' || own.back() == u'/');
}
