// The status monitor's install data as the common library reads it: every value of every driver from
// the generated setup script, and the profiles' language sections.
#include "c_setup_script.h"

#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

constexpr const WCHAR* kFolder = u"C:\\Drivers";

std::u16string text(const CRefString& s) {
    return std::u16string(s.GetString(), size_t(s.GetLength()));
}

std::u16string built(const char* name) {
    return vkr::toUtf16((vkr::testing::outDir() / name).string());
}

} // namespace

TEST(MonitorData, TheScriptDefinesEveryValueOfEachDriver) {
    CScriptReader reader;
    ASSERT_TRUE(reader.LoadFile(built("Bdagent.dat").c_str()));
    CSetupScript script;
    ASSERT_TRUE(script.LoadFrom(reader, kFolder));
    const std::u16string folder(kFolder);
    for (const char16_t* model : {u"VK-R2200", u"VK-R2210", u"VK-R2220"}) {
        const std::u16string key = std::u16string(u"Software\\Orvex\\WLN3\\Driver\\") + model;
        const std::u16string digits = std::u16string(model).substr(4);
        const std::u16string profile = folder + u"\\VKR" + digits + u"W.INI";
        struct Expected {
            const char16_t* name;
            std::u16string value;
        };
        const Expected strings[] = {
            {u"InstallPath", folder},
            {u"ModelID", model},
            {u"Profile", profile},
            {u"MapFileName", u"WlnV5MapFile_InkBS_03"},
            {u"WLNSRV_NAME", u"Watchserver.EXE"},
            {u"WLNSRV_INTERNALNAME", u"ORVEX_PM_RPCV2_01"},
            {u"SnmpCommunity", u"public"},
            {u"O_SRUN", folder + u"\\Watchlaunch.EXE"},
            {u"O_SENV", folder + u"\\Watchlaunch.EXE"},
            {u"O_SICN", folder + u"\\Watchtray.EXE"},
            {u"DepExe", folder + u"\\Watchlaunch.EXE"},
            {u"DriverUpdateName", folder + u"\\Drvupdate.EXE"},
            {u"SMRT_QUILLA", folder + u"\\Smrtquil.dll"},
        };
        for (const Expected& e : strings)
            EXPECT_EQ(text(script.FindString(key.c_str(), e.name)), e.value)
                << vkr::toUtf8(key) << " " << vkr::toUtf8(e.name);
        EXPECT_EQ(script.FindDword(key.c_str(), u"BDAPI_VERSION"), 0) << vkr::toUtf8(model);
        // The tray menu's entries: the maintenance calls and the driver update with the driver's name.
        const std::u16string menu = key + u"\\Menu";
        const Expected entries[] = {
            {u"Separators", u"1,3"},
            {u"920", folder + u"\\Carekit.dll /U1"},
            {u"921", folder + u"\\Carekit.dll /U2"},
            {u"922", folder + u"\\Carekit.dll /U3"},
            {u"923", folder + u"\\Carekit.dll /U11"},
            {u"950", folder + u"\\Drvupdate.EXE|" + model},
        };
        for (const Expected& e : entries)
            EXPECT_EQ(text(script.FindString(menu.c_str(), e.name)), e.value) << vkr::toUtf8(e.name);
        EXPECT_FALSE(script.FindString(key.c_str(), u"SnmpEnterprise").IsEmpty()) << "network_data_tests compares it";
        EXPECT_TRUE(script.FindString(key.c_str(), u"BDAPI32").IsEmpty()) << "the library of the search order";
        EXPECT_TRUE(script.FindString(key.c_str(), u"ProgressDllName").IsEmpty()) << "the data file's, else oxipgi10";
        EXPECT_EQ(text(script.FindString(u"Software\\Orvex\\WLN3\\Profile", model)), profile);
        // Ink ordering, its addresses and the signal-lamp library.
        EXPECT_EQ(text(script.FindString((key + u"\\InkOrder").c_str(), u"InkTankType")), u"1");
        const std::u16string urls = std::u16string(u"software\\Orvex\\") + model + u" IO_URL";
        EXPECT_EQ(text(script.FindString(urls.c_str(), u"INK_OrderURL")),
                  std::u16string(u"https://ink.example.com/order?model=") + model);
        EXPECT_EQ(text(script.FindString(urls.c_str(), u"BorderLine")), u"20,10,5,0");
        EXPECT_EQ(script.FindDword(urls.c_str(), u"EnablePopup"), 1);
        const std::u16string support = std::u16string(u"software\\Orvex\\") + model + u" TS_URL\\E";
        EXPECT_EQ(text(script.FindString(support.c_str(), u"TSupportURL")),
                  std::u16string(u"https://support.example.com/") + model + u"/support");
        WCHAR lamp[128] = {};
        GetPrivateProfileStringW(model, u"PATLITE", u"", lamp, 128, built("Bdagent.dat").c_str());
        EXPECT_EQ(std::u16string(lamp), u"Lampctl.dll");
        EXPECT_EQ(GetPrivateProfileIntW(model, u"PatError", -1, built("Bdagent.dat").c_str()), 9);
    }
}

TEST(MonitorData, ProfilesLanguagesFitAndNameDataFileKeys) {
    for (const char* name : {"VKR2200W.INI", "VKR2210W.INI", "VKR2220W.INI"}) {
        const std::u16string profile = built(name);
        WCHAR section[1024] = {};
        DWORD n = GetPrivateProfileSectionW(u"Language", section, 1024, profile.c_str());
        EXPECT_GT(n, 0u) << name;
        EXPECT_LE(n, 128u) << name << ": [Language] must fit the 130 characters it is read into";
        WCHAR module[MAX_PATH] = {};
        const std::string model = std::string("VK-R") + std::string(name).substr(3, 4);
        GetPrivateProfileStringW(vkr::toUtf16(model).c_str(), u"PrnDll", u"", module, MAX_PATH,
                                 profile.c_str());
        EXPECT_EQ(std::u16string(module), u"Watchcore.dll") << name;
        // The model values the status window reads.
        const std::u16string section16 = vkr::toUtf16(model);
        EXPECT_EQ(GetPrivateProfileIntW(section16.c_str(), u"INKCOLORNUM", -1, profile.c_str()), 4u) << name;
        EXPECT_EQ(GetPrivateProfileIntW(section16.c_str(), u"MaintenanceTankNum", -1, profile.c_str()), 1u) << name;
        for (const char16_t* key : {u"SetupUtility", u"CommErrDisableTime", u"InkTankViewCtrl"})
            EXPECT_EQ(GetPrivateProfileIntW(section16.c_str(), key, -1, profile.c_str()), 0u) << name;
        const std::u16string dataFile =
            built((std::string("VKR") + std::string(name).substr(3, 4) + ".VIF").c_str());
        for (DWORD i = 0; i < n; i += DWORD(std::char_traits<char16_t>::length(section + i)) + 1) {
            std::u16string entry(section + i);
            std::u16string language = entry.substr(0, entry.find(u'='));
            WCHAR value[MAX_PATH] = {};
            GetPrivateProfileStringW(language.c_str(), u"ResDll", u"", value, MAX_PATH, profile.c_str());
            EXPECT_NE(value[0], 0) << vkr::toUtf8(language);
            GetPrivateProfileStringW(language.c_str(), u"WAVRES", u"", value, MAX_PATH, profile.c_str());
            EXPECT_EQ(std::u16string(value), u"Watchsnd.dll") << vkr::toUtf8(language);
            GetPrivateProfileStringW(language.c_str(), u"VifHelpFile", u"", value, MAX_PATH, profile.c_str());
            ASSERT_NE(value[0], 0) << vkr::toUtf8(language);
            WCHAR help[MAX_PATH] = {};
            GetPrivateProfileStringW(u"User Mode Printer Driver Information", value, u"", help, MAX_PATH,
                                     dataFile.c_str());
            EXPECT_NE(help[0], 0) << vkr::toUtf8(value) << " is no key of " << vkr::toUtf8(dataFile);
        }
    }
}

// Each count key of a model section equals its number of item lines, and no item number repeats.
TEST(MonitorData, ProfilesCountTheirItemLines) {
    struct List {
        const char16_t* countKey;
        std::u16string marker;
    };
    for (const char* name : {"VKR2200W.INI", "VKR2210W.INI", "VKR2220W.INI"}) {
        const std::u16string profile = built(name);
        const std::u16string model = vkr::toUtf16(std::string("VK-R") + std::string(name).substr(3, 4));
        std::vector<WCHAR> section(32767, 0);
        const DWORD n = GetPrivateProfileSectionW(model.c_str(), section.data(), 32767, profile.c_str());
        ASSERT_GT(n, 0u) << name;
        for (const List& list : {List{u"ITEMNUM", u"ITEM"}, List{u"ITEMFTNUM", u"ITEM_FTERR"}}) {
            std::set<std::u16string> numbers;
            size_t lines = 0;
            for (DWORD i = 0; i < n; i += DWORD(std::char_traits<char16_t>::length(section.data() + i)) + 1) {
                const std::u16string entry(section.data() + i);
                if (entry.size() < list.marker.size() + 4 ||
                    entry.compare(0, list.marker.size(), list.marker) != 0 ||
                    entry[list.marker.size() + 3] != u'=')
                    continue;
                const std::u16string digits = entry.substr(list.marker.size(), 3);
                if (digits.find_first_not_of(u"0123456789") != std::u16string::npos)
                    continue;
                ++lines;
                EXPECT_TRUE(numbers.insert(digits).second)
                    << name << ": item " << vkr::toUtf8(digits) << " twice";
            }
            const UINT count = GetPrivateProfileIntW(model.c_str(), list.countKey, 0, profile.c_str());
            EXPECT_EQ(count, lines) << name << " " << vkr::toUtf8(list.countKey);
        }
        EXPECT_EQ(GetPrivateProfileIntW(model.c_str(), u"ITEMFTNUM", 0, profile.c_str()), 3u) << name;
    }
}
