// The SNMP enterprise number is set once in data/network/snmp.ini; every side that keeps a default of
// its own copies it, and each such default is listed here.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The value of `key` in `section` of an INI file ("" when missing); a second definition fails.
std::string iniValue(const fs::path& file, const std::string& section, const std::string& key) {
    std::ifstream in(file);
    EXPECT_TRUE(in) << file;
    std::string line, current, found;
    const std::regex entry("^\\s*([^=;#\\s][^=]*?)\\s*=\\s*(.*?)\\s*$");
    int count = 0;
    while (std::getline(in, line)) {
        std::smatch m;
        if (line.size() && line[0] == '[')
            current = line.substr(1, line.find(']') - 1);
        else if (std::regex_match(line, m, entry) && current == section && m[1] == key) {
            found = m[2];
            ++count;
        }
    }
    EXPECT_LE(count, 1) << key << " twice in " << file;
    return found;
}

TEST(Enterprise, EveryDefaultCopiesTheSharedValue) {
    const fs::path root = VKR_SOURCE_DIR;
    std::string shared = iniValue(root / "data/network/snmp.ini", "snmp", "enterprise");
    ASSERT_FALSE(shared.empty());
    int value = std::stoi(shared);
    EXPECT_GE(value, 128);
    EXPECT_LE(value, 16383) << "must fit a two-byte sub-identifier";

    struct Copy {
        fs::path file;
        std::string section, key;
    };
    std::vector<Copy> copies;
    for (const auto& f : fs::directory_iterator(root / "tools/printer-sim/models"))
        if (f.path().extension() == ".ini" && f.path().filename() != "maintenance.ini") // the commands, no model
            copies.push_back({f.path(), "model", "snmp-enterprise"});
    ASSERT_FALSE(copies.empty());
    for (const auto& c : copies)
        EXPECT_EQ(iniValue(c.file, c.section, c.key), shared) << c.file;

    // Defaults kept in code, each a constant of its own.
    struct Constant {
        fs::path file;
        std::string name;
    } constants[] = {{root / "outside/bdapi/bdapi.cpp", "kSnmpEnterprise"},
                     {root / "maintenance/operations/snmp_message.cpp", "kSnmpEnterprise"},
                     {root / "monitor/core/status/snmp_packet.h", "kSnmpEnterprise"},
                     {root / "utility/device/network/upi_snmp.cpp", "kSnmpEnterprise"},
                     {root / "utility/manager/manager_settings.h", "kSnmpEnterprise"}};
    for (const auto& c : constants) {
        std::ifstream in(c.file);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, std::regex(c.name + "\\s*=\\s*([0-9]+)\\s*;"))) << c.file;
        EXPECT_EQ(m[1].str(), shared) << c.file << " " << c.name;
    }

    // The status monitor's setup script, generated from it: each model's "SnmpEnterprise".
    std::ifstream script(fs::path(VKR_OUT_DIR) / "Bdagent.dat");
    ASSERT_TRUE(script) << "the built setup script";
    const std::regex generated("^REGENTER=[^,]+,\"SnmpEnterprise\",\"([0-9]+)\"\\s*$");
    int found = 0;
    for (std::string line; std::getline(script, line);) {
        std::smatch m;
        if (std::regex_match(line, m, generated)) {
            EXPECT_EQ(m[1].str(), shared) << line;
            ++found;
        }
    }
    EXPECT_EQ(found, 3) << "one per model";
}

} // namespace
