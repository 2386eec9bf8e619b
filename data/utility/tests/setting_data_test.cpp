// The generated Setting.ini of every model the driver data knows: CR LF lines, and the keys the
// manager, the views, the host and Romwriter read naming the driver of that model's data file.
#include <gtest/gtest.h>
#include <vkr/testing/machine.h>
#include <vkr/unicode.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace fs = std::filesystem;

namespace {

// A missing key or section comes back as "<missing>", which tells it from a key that is present
// but empty, as UserUSBHubName must be. Values are cut at 255 characters, the buffer less its
// terminator.
std::u16string read(const fs::path& file, const char16_t* section, const char16_t* key) {
    WCHAR buf[256] = {};
    GetPrivateProfileStringW(section, key, u"<missing>", buf, 256, vkr::toUtf16(file.string()).c_str());
    return buf;
}

// Reads in binary so that CR LF survives for the line end check. A file that cannot be opened
// gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(SettingData, EachModelsFileNamesItsOwnDriver) {
    vkr::testing::Machine machine;
    std::smatch m;
    const std::string snmp = slurp(fs::path(VKR_SOURCE_DIR) / "data" / "network" / "snmp.ini");
    // The match needs a line break right before the key. m points into snmp, so that string must
    // live until the number is copied out.
    ASSERT_TRUE(std::regex_search(snmp, m, std::regex("\\nenterprise *= *([0-9]+)")));
    const std::u16string enterprise = vkr::toUtf16(m[1].str());
    int models = 0;
    for (const auto& entry : fs::directory_iterator(VKR_OUT_DIR)) {
        if (entry.path().extension() != ".VIF")
            continue;
        ++models;
        // This name picks the folder of the Setting.ini and is also the value expected in several
        // of its keys, so a file generated for another model fails.
        const std::u16string driver = read(entry.path(), u"VersionInformation", u"DriverName");
        SCOPED_TRACE(vkr::toUtf8(driver));
        const fs::path ini = fs::path(VKR_OUT_DIR) / "utility" / vkr::toUtf8(driver) / "Setting.ini";
        const std::string text = slurp(ini);
        ASSERT_FALSE(text.empty()) << ini;
        // lf > 0 is tested first, so an LF at the very start fails without reading before the
        // text.
        for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', lf + 1))
            EXPECT_TRUE(lf > 0 && text[lf - 1] == '\r') << "line end at " << lf;
        struct Key {
            const char16_t *section, *key;
            std::u16string value;
        } keys[] = {
            {u"Common", u"ApplicationModel", driver},
            {u"Common", u"WorkDirName", driver + u"Calibrix"},
            {u"Search", u"DriverName", driver},
            {u"Search", u"ModelName", driver},
            {u"Search", u"PID", u"0E10"},
            {u"Search", u"UserUSBHubName", u""},
            {u"Search", u"SearchTime", u"10"},
            {u"Communicate", u"PC1", u"0"},
            {u"Communicate", u"PC2", u"0"},
            {u"SNMP", u"Community", u"public"},
            {u"SNMP", u"Enterprise", enterprise},
            {u"Package", u"FixedDeviceKey", u"40719"},
        };
        for (const Key& k : keys)
            EXPECT_EQ(read(ini, k.section, k.key), k.value) << vkr::toUtf8(k.key);
    }
    // A folder without .VIF files would skip the whole loop and pass; a new model has to raise
    // this count.
    EXPECT_EQ(models, 3);
}
