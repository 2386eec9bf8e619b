#include "driver_fixture.h"
#include "driver_lookup.h"
#include "monitoring_target.h"

#include "vkr/unicode.h"

#include <algorithm>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

class DriverLookup : public DriverScript {
protected:
    // The script: the driver key's values, then the profile key with the model's profile.
    void script(const std::string& values) {
        write(u"\\Bdagent.dat",
              "[Install]\r\n"
              "REGPATH=DRV,\"HKEY_LOCAL_MACHINE\\Software\\Orvex\\WLN3\\Driver\\VK-R2200\"\r\n"
              "REGPATH=PRF,\"HKEY_LOCAL_MACHINE\\Software\\Orvex\\WLN3\\Profile\"\r\n"
              "REGENTER=PRF,\"VK-R2200\",DRIVERDIR+\"\\VKR2200W.INI\"\r\n" +
                  values);
    }
    void profile(const std::string& content) { write(u"\\VKR2200W.INI", content); }
    std::u16string inFolder(const char16_t* name) { return folderText() + u"\\" + name; }
    void touch(const char16_t* name) { write(std::u16string(u"\\") + name, "x"); }

    WCHAR out[MAX_PATH] = {};
};

} // namespace

TEST_F(DriverLookup, InstallFolderAndPrograms) {
    script("REGENTER=DRV,\"InstallPath\",DRIVERDIR+\"\\\"\r\nREGENTER=DRV,\"O_SRCV\",DRIVERDIR+\"\\none."
           "exe\"\r\n");
    ASSERT_EQ(GetInstallPath(out, u"VK-R2200", u"VK-R2200", u"Label Queue"), 1);
    EXPECT_EQ(std::u16string(out), folderText() + u"\\") << "exactly one trailing backslash";
    EXPECT_EQ(GetInstallPath(out, u"VK-R2200", u"", u"Label Queue"), 0) << "no model ID";
    EXPECT_EQ(GetDriverExePath(out, MAX_PATH, u"O_SRCV", nullptr, u"VK-R2200", u"VK-R2200", u"Label Queue"),
              0)
        << "names a file that is not there";
    EXPECT_EQ(GetDriverExePath(out, MAX_PATH, u"O_SICN", u"Watchtray.EXE", u"VK-R2200", u"VK-R2200",
                               u"Label Queue"),
              0);
    // The program is installed by its bare name, which is what starting the Windows name runs; the
    // Windows name is what the setup values hold and what is answered.
    touch(u"none");
    touch(u"Watchtray");
    EXPECT_EQ(GetDriverExePath(out, MAX_PATH, u"O_SRCV", nullptr, u"VK-R2200", u"VK-R2200", u"Label Queue"), 1);
    EXPECT_EQ(std::u16string(out), inFolder(u"none.exe"));
    ASSERT_EQ(GetDriverExePath(out, MAX_PATH, u"O_SICN", u"Watchtray.EXE", u"VK-R2200", u"VK-R2200",
                               u"Label Queue"),
              1);
    EXPECT_EQ(std::u16string(out), inFolder(u"Watchtray.EXE"));
    touch(u"Watchtray.EXE");
    ASSERT_EQ(GetDriverExePath(out, MAX_PATH, u"O_SICN", u"Watchtray.EXE", u"VK-R2200", u"VK-R2200",
                               u"Label Queue"),
              1);
    EXPECT_EQ(std::u16string(out), inFolder(u"Watchtray.EXE"));
    ASSERT_EQ(GetStatusServerPath(out, u"VK-R2200", u"VK-R2200", u"Label Queue"), 1);
    EXPECT_EQ(std::u16string(out), inFolder(u"Watchserver.EXE"));
    EXPECT_EQ(GetBdApiVersionSetting(nullptr, u"Label Queue"), 0) << "no BDAPI_VERSION";
    ASSERT_EQ(GetPrinterDriverName(u"Label Queue", out), 1);
    EXPECT_EQ(std::u16string(out), u"VK-R2200");
    EXPECT_EQ(GetPrinterDriverName(u"No Such Queue", out), 0);
    EXPECT_EQ(out[0], 0);

    script("REGENTER=DRV,\"InstallPath\",DRIVERDIR\r\nREGENTER=DRV,\"BDAPI_VERSION\",3\r\n"
           "REGENTER=DRV,\"WLNSRV_NAME\",\"Server.EXE\"\r\n");
    ASSERT_EQ(GetInstallPath(out, u"VK-R2200", u"VK-R2200", u"Label Queue"), 1);
    EXPECT_EQ(std::u16string(out), folderText() + u"\\");
    EXPECT_EQ(GetBdApiVersionSetting(u"VK-R2200", nullptr), 3) << "through the driver";
    ASSERT_EQ(GetStatusServerPath(out, u"VK-R2200", u"VK-R2200", nullptr), 1);
    EXPECT_EQ(std::u16string(out), inFolder(u"Server.EXE"));

    script("REGENTER=DRV,\"InstallPath\",\"C:\\Nowhere\"\r\n");
    EXPECT_EQ(GetInstallPath(out, u"VK-R2200", u"VK-R2200", u"Label Queue"), 0)
        << "a folder that is not there";
    EXPECT_EQ(out[0], 0);
}

TEST_F(DriverLookup, ModulesNamedByTheProfile) {
    profile("[VK-R2200]\r\nPrnDll=Watchcore.dll\r\nBmpDll=Watchbmp.dll\r\n");
    // Without an install folder nothing is named, not even a file of the current folder.
    script("REGENTER=DRV,\"ModelID\",\"VK-R2200\"\r\n");
    fs::path current = fs::current_path();
    fs::current_path(machine.root());
    { std::ofstream(machine.root() / "Watchcore.dll") << "x"; }
    EXPECT_EQ(GetPrnDllPath(out, u"VK-R2200", u"VK-R2200", u"Label Queue"), 0);
    fs::current_path(current);
    EXPECT_EQ(out[0], 0);

    script("REGENTER=DRV,\"InstallPath\",DRIVERDIR\r\n");
    ASSERT_EQ(GetModelProfilePath(out, MAX_PATH, u"VK-R2200", u"VK-R2200", u"Label Queue"), 1);
    EXPECT_EQ(std::u16string(out), inFolder(u"VKR2200W.INI"));
    ASSERT_EQ(GetPrnDllPath(out, u"VK-R2200", u"VK-R2200", u"Label Queue"), 1);
    EXPECT_EQ(std::u16string(out), inFolder(u"Watchcore.dll"));
    ASSERT_EQ(GetBmpDllPath(out, u"VK-R2200", u"VK-R2200", nullptr), 1);
    EXPECT_EQ(std::u16string(out), inFolder(u"Watchbmp.dll"));

    profile("[VK-R2200]\r\nPrnDll=" + std::string(259, 'p') + "\r\n");
    EXPECT_EQ(GetPrnDllPath(out, u"VK-R2200", u"VK-R2200", u"Label Queue"), 0)
        << "a name that fills the buffer";

    // "Profile" naming an existing file wins over the profile key.
    touch(u"Other.INI");
    script(
        "REGENTER=DRV,\"InstallPath\",DRIVERDIR\r\nREGENTER=DRV,\"Profile\",DRIVERDIR+\"\\Other.INI\"\r\n");
    ASSERT_EQ(GetModelProfilePath(out, MAX_PATH, u"VK-R2200", u"VK-R2200", u"Label Queue"), 1);
    EXPECT_EQ(std::u16string(out), inFolder(u"Other.INI"));
    script("REGENTER=DRV,\"Profile\",DRIVERDIR+\"\\Missing.INI\"\r\n");
    ASSERT_EQ(GetModelProfilePath(out, MAX_PATH, u"VK-R2200", u"VK-R2200", u"Label Queue"), 1);
    EXPECT_EQ(std::u16string(out), inFolder(u"VKR2200W.INI")) << "the profile key, not checked";
    EXPECT_EQ(GetModelProfilePath(out, MAX_PATH, u"VK-R2200", u"", u"Label Queue"), 0);
}

namespace {

// Profiles whose language libraries are the fixture modules with version languages 0x0411, 0x0409 and
// 0x0804, copied beside the profile under the names the profile gives.
class LanguageChoice : public DriverLookup {
protected:
    void library(const char* built, const char16_t* name) {
        fs::copy_file(vkr::testing::outDir() / built, machine.path(folderText() + u"\\" + name),
                      fs::copy_options::overwrite_existing);
    }
    std::u16string chosen() {
        WCHAR section[130] = {};
        int size = int(sizeof section);
        if (GetLanguageSection(section, &size, profilePath().c_str()) < 0)
            return u"(failed)";
        return section;
    }
    std::u16string profilePath() { return inFolder(u"VKR2200W.INI"); }
};

} // namespace

TEST_F(LanguageChoice, UserLanguageEnglishThenAnyLibrary) {
    const std::string sections = "[Japanese]\r\nResDll=WatchresJ.dll\r\nVifHelpFile=HelpFile\r\n"
                                 "[English]\r\nResDll=WatchresE.dll\r\nVifHelpFile=HelpFileS\r\n"
                                 "[SChinese]\r\nResDll=WatchresC.dll\r\n";
    profile("[Language]\r\nJapanese=11,01\r\nEnglish=09,01\r\nSChinese=04,02\r\n" + sections);
    machine.setSetting("langid", "0x0411");

    EXPECT_EQ(chosen(), u"") << "no library exists";
    library("Watchlang0804.so", u"WatchresC.dll");
    EXPECT_EQ(chosen(), u"SChinese") << "only the Chinese library exists";
    library("Watchlang0409.so", u"WatchresE.dll");
    EXPECT_EQ(chosen(), u"English") << "no Japanese library: English";
    library("Watchlang0409.so", u"WatchresJ.dll");
    EXPECT_EQ(chosen(), u"English") << "the Japanese entry's library is English";
    library("Watchlang0411.so", u"WatchresJ.dll");
    EXPECT_EQ(chosen(), u"Japanese");
    EXPECT_EQ(GetFileLanguage(inFolder(u"WatchresJ.dll").c_str()), 0x0411);
    EXPECT_EQ(GetFileLanguage(inFolder(u"VKR2200W.INI").c_str()), 1033) << "no version resource";

    WCHAR name[MAX_PATH];
    int size = int(sizeof name);
    ASSERT_EQ(GetResDllName(name, &size, profilePath().c_str()), 0);
    EXPECT_EQ(std::u16string(name), u"WatchresJ.dll");
    size = int(sizeof name);
    ASSERT_EQ(GetLanguageString(u"VifHelpFile", name, &size, profilePath().c_str()), 0);
    EXPECT_EQ(std::u16string(name), u"HelpFile");
    script("REGENTER=DRV,\"InstallPath\",DRIVERDIR\r\n");
    ASSERT_EQ(GetResDllPath(out, u"VK-R2200", u"VK-R2200", u"Label Queue"), 1);
    EXPECT_EQ(std::u16string(out), inFolder(u"WatchresJ.dll"));

    WCHAR tiny[2];
    size = int(sizeof tiny);
    EXPECT_EQ(FindLanguageSection(tiny, &size, profilePath().c_str(), 0x0411), -4);
    EXPECT_EQ(size, int(sizeof(u"Japanese")));
}

TEST_F(LanguageChoice, EntrySelection) {
    using namespace std::string_literals;
    WCHAR buffer[64];
    struct Case {
        std::u16string entries; // NUL-separated, as the section reads
        LANGID language;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"Japanese=11,01\0English=09,01\0"s, 0x0411, u"Japanese"},
        {u"Chinese=04,00\0English=09,01\0"s, 0x0804, u"Chinese"},
        {u"Chinese=04,00\0English=09,01\0"s, 0x0404, u"Chinese"},
        {u"Chinese=04,02\0English=09,01\0"s, 0x0404, u"English"},
        {u"German=07,01\0French=0C,01\0"s, 0x0411, u"German"},
        {u"Bare\0"s, 0x0411, u"Bare"},
    };
    for (const Case& c : cases) {
        std::copy(c.entries.begin(), c.entries.end(), buffer);
        int count = int(std::count(c.entries.begin(), c.entries.end(), u'\0'));
        LanguageEntry entries[4];
        SplitLanguageEntries(entries, buffer, count);
        EXPECT_EQ(std::u16string(SelectLanguageEntry(entries, c.language, count)), c.expected);
    }
    EXPECT_EQ(HexTextToShort(u"0x1F"), 0x1F) << "the x is skipped";
    EXPECT_EQ(HexTextToShort(u"a-b"), 0xAB);
    EXPECT_EQ(HexTextToShort(nullptr), 0);

    // A missing [Language]: nothing is chosen and there is no library name.
    profile("[VK-R2200]\r\nPrnDll=Watchcore.dll\r\n");
    EXPECT_EQ(chosen(), u"");
    int size = int(sizeof buffer);
    EXPECT_EQ(GetResDllName(buffer, &size, profilePath().c_str()), -1);
    // A [Language] above 128 characters is cut to what 260 bytes hold.
    profile("[Language]\r\nFirst=11,01\r\n" + std::string(120, 'L') +
            "=09,01\r\nLast=09,01\r\n[Last]\r\nResDll=x\r\n");
    int read = 0;
    WCHAR section[130] = {};
    EXPECT_LE(ReadLanguageSection(section, int(sizeof section), &read, profilePath().c_str()), 130);
    EXPECT_LT(read, 3) << "the last entry is cut off";
}

#ifdef VKCTL_PROGRAM
TEST(InstalledMachine, EachModelsQueueFindsItsFiles) {
    vkr::testing::Machine machine;
    auto vkctl = [&](const std::string& args) { return runVkctl(machine, args); };
    ASSERT_EQ(vkctl("setup"), 0);
    for (const char16_t* model : {u"VK-R2200", u"VK-R2210", u"VK-R2220"}) {
        const std::string queue = "Queue " + vkr::toUtf8(model);
        ASSERT_EQ(
            vkctl("add-printer '" + queue + "' --driver " + vkr::toUtf8(model) + " --port FILE:/dev/null"),
            0);
        const std::u16string printer = vkr::toUtf16(queue);
        CRefString folder;
        ASSERT_TRUE(GetDriverDirectory(printer.c_str(), folder));
        WCHAR out[MAX_PATH];
        ASSERT_EQ(GetInstallPath(out, model, model, printer.c_str()), 1) << queue;
        EXPECT_EQ(std::u16string(out), text(folder) + u"\\");
        ASSERT_EQ(GetDriverSetupString(out, MAX_PATH, u"ModelID", model, model, printer.c_str()), 1);
        EXPECT_EQ(std::u16string(out), model);
        ASSERT_EQ(GetDriverModelID(printer.c_str(), model, out), 1);
        EXPECT_EQ(std::u16string(out), model);
        ASSERT_EQ(GetModelProfilePath(out, MAX_PATH, model, model, printer.c_str()), 1);
        const std::u16string profile = text(folder) + u"\\VKR" + std::u16string(model).substr(4) + u"W.INI";
        EXPECT_EQ(std::u16string(out), profile);
        EXPECT_TRUE(FileExists(out)) << "the installed profile";
        ASSERT_EQ(GetPrnDllPath(out, model, model, printer.c_str()), 1);
        EXPECT_EQ(std::u16string(out), text(folder) + u"\\Watchcore.dll");
        const std::u16string key = std::u16string(u"Software\\Orvex\\WLN3\\Driver\\") + model;
        EXPECT_EQ(text(GetPrivateRegString(printer.c_str(), key.c_str(), u"MapFileName")),
                  u"WlnV5MapFile_InkBS_03");
    }
}
#endif
