#include "c_setup_script.h"
#include "driver_fixture.h"

#include "vkr/machine.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <winspool.h>

#include <fstream>
#include <string>

namespace {

constexpr const WCHAR* kDriverKey = u"Software\\Orvex\\WLN3\\Driver\\VK-R2200";
constexpr const WCHAR* kFolder = u"C:\\Drivers";

// A script of one REGPATH line for the driver key and the given [Install] lines after it.
CSetupScript parse(const std::string& lines, bool* loaded = nullptr) {
    std::string script =
        "[Version]\nSignature=x\n\n[Install]\nREGPATH = DRV, \"HKEY_LOCAL_MACHINE\\Software\\Orvex\\"
        "WLN3\\Driver\\VK-R2200\"\n" +
        lines;
    CScriptReader reader;
    reader.LoadBytes(reinterpret_cast<const BYTE*>(script.data()), script.size());
    CSetupScript parsed;
    BOOL ok = parsed.LoadFrom(reader, kFolder);
    if (loaded)
        *loaded = ok;
    return parsed;
}

} // namespace

TEST(SetupScript, ValueLines) {
    WCHAR system[260];
    GetSystemDirectoryW(system, 260);
    const std::u16string sys(system);
    struct Case {
        const char* what;
        std::string lines;
        bool number;
        std::u16string string;
        int64_t value;
    };
    const Case cases[] = {
        {"the NT line of a 9x/NT pair",
         "REGENTER=DRV,\"V\",\"nine\",WIN9X\nREGENTER=DRV,\"V\",\"nt\",WINNT\n", false, u"nt", 0},
        {"adjacent lines: the later", "REGENTER=DRV,\"V\",1\nREGENTER=DRV,\"V\",2\n", true, u"", 2},
        {"apart: the earlier", "REGENTER=DRV,\"V\",1\nREGENTER=DRV,\"W\",5\nREGENTER=DRV,\"V\",2\n", true,
         u"", 1},
        {"hexadecimal", "REGENTER=DRV,\"V\",0x10\n", true, u"", 16},
        {"decimal", "REGENTER=DRV,\"V\",10\n", true, u"", 10},
        {"negative", "REGENTER=DRV,\"V\",-7\n", true, u"", -7},
        {"clamped", "REGENTER=DRV,\"V\",0xFFFFFFFF\n", true, u"", 2147483647},
        {"driver folder", "REGENTER=DRV,\"V\",DRIVERDIR\n", false, kFolder, 0},
        {"driver folder in lower case", "REGENTER=DRV,\"V\",driverdir\n", false, kFolder, 0},
        {"system folder", "REGENTER=DRV,\"V\",SystemDir\n", false, sys, 0},
        {"folder and text", "REGENTER=DRV,\"V\",DRIVERDIR+\"\\A.INI\"\n", false, u"C:\\Drivers\\A.INI", 0},
        {"lower case with text", "REGENTER=DRV,\"V\",driverdir+\"\\A.INI\"\n", false, u"", -1},
        {"a blank before +", "REGENTER=DRV,\"V\",DRIVERDIR +\"\\A.INI\"\n", false, u"", -1},
        {"; inside quotes", "REGENTER=DRV,\"V\",\"ab;cd\"\n", false, u"", -1},
        {"comma and doubled quote", "REGENTER=DRV,\"V\",\"a,\"\"b\"\"\"\n", false, u"a,\"b\"", 0},
        {"unknown tag", "REGENTER=DRV,\"V\",1,WINME\n", false, u"", -1},
        {"any of the tags", "REGENTER=DRV,\"V\",1,WIN9X,WIN2KLATER\n", true, u"", 1},
#ifdef VKR_BUILD32
        {"a 32-bit line", "REGENTER=DRV,\"V\",1,BUILD32\n", true, u"", 1},
#else
        {"a 32-bit line", "REGENTER=DRV,\"V\",1,BUILD32\n", false, u"", -1},
        {"a 64-bit line", "REGENTER=DRV,\"V\",1,BUILD64\n", true, u"", 1},
#endif
        {"after the next section", "REGENTER=DRV,\"W\",1\n[Other]\nREGENTER=DRV,\"V\",1\n", false, u"", -1},
    };
    for (const Case& c : cases) {
        CSetupScript script = parse(c.lines);
        EXPECT_EQ(text(script.FindString(kDriverKey, u"V")), c.string) << c.what;
        EXPECT_EQ(script.FindDword(kDriverKey, u"V"), c.number ? c.value : -1) << c.what;
    }
    CSetupScript mixed = parse("REGENTER=DRV,\"V\",1\n");
    EXPECT_EQ(mixed.FindDword(u"SOFTWARE\\ORVEX\\wln3\\driver\\vk-r2200", u"v"), 1) << "names in any case";
    EXPECT_EQ(mixed.FindDword(u"Software\\Orvex\\WLN3\\Driver\\VK-R2210", u"V"), -1);

    bool loaded = true;
    parse("REGENTER=DRV,\"V\"\nREGENTER=DRV,,1\n", &loaded);
    EXPECT_FALSE(loaded) << "a script without a usable value line defines nothing";
}

// A script read again gives what a first parse of it gives: the same bytes in another folder or on
// another system version, and bytes changed in place (the size kept), are parsed for what they are.
TEST(SetupScript, AScriptReadAgainAnswersForWhatItNowIs) {
    vkr::testing::Machine machine;
    auto value = [](const std::string& lines, const WCHAR* folder) {
        std::string script = "[Install]\nREGPATH = DRV, \"HKEY_LOCAL_MACHINE\\Software\\Orvex\\WLN3\\Driver\\"
                             "VK-R2200\"\n" +
                             lines;
        CScriptReader reader;
        reader.LoadBytes(reinterpret_cast<const BYTE*>(script.data()), script.size());
        CSetupScript parsed;
        return parsed.LoadFrom(reader, folder) ? text(parsed.FindString(kDriverKey, u"V")) : u"(none)";
    };
    const std::string pair = "REGENTER=DRV,\"V\",\"nine\",WIN9X\nREGENTER=DRV,\"V\",\"nt\",WINNT\n";
    const std::string folderLine = "REGENTER=DRV,\"V\",DRIVERDIR+\"\\A.INI\"\n";
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(value(pair, kFolder), u"nt") << round;
        EXPECT_EQ(value(folderLine, kFolder), u"C:\\Drivers\\A.INI") << round;
        EXPECT_EQ(value(folderLine, u"D:\\Other"), u"D:\\Other\\A.INI") << round;
        EXPECT_EQ(value("REGENTER=DRV,\"V\",\"abc\"\n", kFolder), u"abc") << round;
        EXPECT_EQ(value("REGENTER=DRV,\"V\",\"abd\"\n", kFolder), u"abd") << round;
        EXPECT_EQ(value("REGENTER=DRV,\"W\",\"abc\"\n", kFolder), u"") << round;
        EXPECT_EQ(value("REGENTER=DRV,\"V\",\n", kFolder), u"(none)") << round;
    }
    vkr::machine::setSetting("windows_version", "4.10.1998.1");
    EXPECT_EQ(value(pair, kFolder), u"nine");
    vkr::machine::setSetting("windows_version", "");
    EXPECT_EQ(value(pair, kFolder), u"nt");
}

TEST(SetupScript, ReaderPieces) {
    EXPECT_EQ(text(GetField(u"a,\"b,c\" ,d", 1)), u"\"b,c\" ");
    EXPECT_EQ(text(GetField(u"a,\"b,c\" ,d", 2)), u"d");
    EXPECT_EQ(text(GetField(u"a,\"b", 1)), u"") << "no closing quote";
    EXPECT_EQ(text(GetField(u"a,b", 2)), u"");
    EXPECT_EQ(text(GetField(u"a,b,", 2)), u"");
    EXPECT_EQ(text(StripQuotes(CRefString(u"\"x\""))), u"x");
    EXPECT_EQ(text(StripQuotes(CRefString(u"\"x"))), u"");
    EXPECT_EQ(GetSetupValueType(u"\"7\""), DWORD(REG_SZ));
    EXPECT_EQ(GetSetupValueType(u"7"), DWORD(REG_DWORD));
    EXPECT_EQ(ParseSetupNumber(u"-99999999999"), INT32_MIN);
    EXPECT_TRUE(MatchOsTag(u"all"));
    EXPECT_TRUE(MatchOsTag(u"WIN2000"));
    EXPECT_FALSE(MatchOsTag(u"WINNT40"));
    EXPECT_FALSE(MatchOsTag(u"WIN9X"));

    const std::string bytes =
        "  [install]  \r\n; comment line\nkey = value ; trailing\nnoequals\n=x\nkey=\nKEY=two\n[next]\n";
    CScriptReader reader;
    ASSERT_TRUE(reader.LoadBytes(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(reader.FindSection(u"Install"));
    CRefString value;
    ASSERT_TRUE(reader.NextKeyLine(u"key", value));
    EXPECT_EQ(text(value), u"value");
    ASSERT_TRUE(reader.NextKeyLine(u"key", value));
    EXPECT_EQ(text(value), u"two");
    EXPECT_FALSE(reader.NextKeyLine(u"key", value)) << "the next section ends the walk";
    EXPECT_FALSE(reader.FindSection(u"Missing"));
    EXPECT_FALSE(reader.LoadBytes(nullptr, 0));
}

TEST_F(DriverScript, LookupsReadTheDriversScript) {
    CRefString path;
    ASSERT_TRUE(GetSetupScriptPath(u"Label Queue", path));
    EXPECT_EQ(text(path), text(folder) + u"\\Bdagent.dat");
    ASSERT_TRUE(GetDriverDataFilePath(u"Label Queue", path));
    EXPECT_EQ(text(path), text(folder) + u"\\VKR22.DAT");
    ASSERT_TRUE(GetSetupScriptPathByDriver(u"VK-R2200", path));
    EXPECT_EQ(text(path), text(folder) + u"\\Bdagent.dat");
    CRefString driverFolder, dataFile;
    EXPECT_FALSE(FindDriverFiles(u"vk-r2200", driverFolder, dataFile)) << "driver names match exactly";

    EXPECT_EQ(text(GetPrivateRegString(u"Label Queue", kDriverKey, u"InstallPath")), u"") << "no script yet";
    write(u"\\Bdagent.dat", "[Install]\r\n"
                            "REGPATH=DRV,\"HKEY_LOCAL_MACHINE\\Software\\Orvex\\WLN3\\Driver\\VK-R2200\"\r\n"
                            "REGENTER=DRV,\"InstallPath\",DRIVERDIR\r\n"
                            "REGENTER=DRV,\"BDAPI_VERSION\",0\r\n"
                            "[Strings]\r\nName=Bidi agent\r\n");
    EXPECT_EQ(text(GetPrivateRegString(u"Label Queue", kDriverKey, u"InstallPath")), text(folder));
    EXPECT_EQ(GetPrivateRegDword(u"Label Queue", kDriverKey, u"InstallPath"), -1) << "a string is no number";
    EXPECT_EQ(
        GetPrivateRegDword(u"Label Queue", u"software\\orvex\\wln3\\driver\\VK-R2200", u"BDAPI_VERSION"), 0);
    EXPECT_EQ(text(GetPrivateRegString(u"Label Queue", kDriverKey, u"BDAPI_VERSION")), u"")
        << "a number is no string";
    EXPECT_EQ(GetPrivateRegDwordByDriver(u"VK-R2200", kDriverKey, u"BDAPI_VERSION"), 0);
    EXPECT_EQ(text(GetPrivateRegStringByDriver(u"VK-R2200", kDriverKey, u"InstallPath")), text(folder));
    EXPECT_EQ(GetPrivateRegDword(u"No Such Queue", kDriverKey, u"BDAPI_VERSION"), -1);
    EXPECT_EQ(GetPrivateRegDword(u"", kDriverKey, u"BDAPI_VERSION"), -1);
    EXPECT_EQ(text(GetSetupFileValue(u"Label Queue", u"Strings", u"Name")), u"Bidi agent");
    EXPECT_EQ(text(GetSetupFileValue(u"Label Queue", u"Strings", u"None")), u"");
}

// No lookup keeps a result: a script rewritten between two lookups is read again by the next one, by
// the printer's way and the driver's alike.
TEST_F(DriverScript, EveryLookupReadsTheScriptAfresh) {
    auto script = [&](const char* version) {
        write(u"\\Bdagent.dat",
              std::string("[Install]\r\n"
                          "REGPATH=DRV,\"HKEY_LOCAL_MACHINE\\Software\\Orvex\\WLN3\\Driver\\VK-R2200\"\r\n"
                          "REGENTER=DRV,\"BDAPI_VERSION\",") +
                  version + "\r\n");
    };
    script("1");
    EXPECT_EQ(GetPrivateRegDword(u"Label Queue", kDriverKey, u"BDAPI_VERSION"), 1);
    script("2");
    EXPECT_EQ(GetPrivateRegDword(u"Label Queue", kDriverKey, u"BDAPI_VERSION"), 2);
    EXPECT_EQ(GetPrivateRegDwordByDriver(u"VK-R2200", kDriverKey, u"BDAPI_VERSION"), 2);
    script("1");
    EXPECT_EQ(GetPrivateRegDword(u"Label Queue", kDriverKey, u"BDAPI_VERSION"), 1);
    EXPECT_EQ(GetPrivateRegDword(u"No Such Queue", kDriverKey, u"BDAPI_VERSION"), -1);
}
