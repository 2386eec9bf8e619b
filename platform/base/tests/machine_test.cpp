#include "vkr/machine.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using vkr::testing::Machine;

TEST(MachinePaths, MapsWindowsFormsIntoTheRoot) {
    Machine m;
    const fs::path r = m.root();
    struct Case {
        std::u16string in;
        fs::path out;
    } cases[] = {
        {u"C:\\Windows\\System32", r / "c/Windows/System32"},
        {u"c:/windows/system32", r / "c/Windows/System32"}, // matched without regard to case
        {u"D:\\data\\x.txt", r / "d/data/x.txt"},
        {u"C:\\a\\..\\..\\..\\b", r / "c/b"},               // ".." stops at the drive
        {u"C:\\Temp\\.\\x", r / "c/Temp/x"},
        {u"C:\\ProgramData\\name. ", r / "c/ProgramData/name"}, // trailing dots and spaces dropped
        {u"\\\\server\\share\\dir\\f", r / "unc/server/share/dir/f"},
        {u"\\\\server\\share\\..\\..\\f", r / "unc/server/share/f"},
        {u"\\\\.\\USB001", r / "dev/USB001"},
        {u"\\\\?\\C:\\x", r / "c/x"},
        {u"\\\\?\\UNC\\srv\\sh\\y", r / "unc/srv/sh/y"},
        {u"/tmp/own-file.png", fs::path("/tmp/own-file.png")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vkr::machine::hostPath(c.in), c.out) << vkr::toUtf8(c.in);
}

TEST(MachinePaths, CaseFoldingFindsExistingNamesAndKeepsNewOnes) {
    Machine m;
    fs::create_directories(m.root() / "c/Program Files/Orvex");
    std::ofstream(m.root() / "c/Program Files/Orvex/Data.INI") << "x";
    EXPECT_EQ(vkr::machine::hostPath(u"C:\\PROGRAM FILES\\orvex\\data.ini"),
              m.root() / "c/Program Files/Orvex/Data.INI");
    EXPECT_EQ(vkr::machine::hostPath(u"C:\\program files\\orvex\\New\\File.txt"),
              m.root() / "c/Program Files/Orvex/New/File.txt");
}

TEST(MachinePaths, RoundTripsToWindowsForm) {
    Machine m;
    EXPECT_EQ(vkr::machine::windowsPath(m.root() / "c/Windows/Temp"), u"C:\\Windows\\Temp");
    EXPECT_EQ(vkr::machine::windowsPath(m.root() / "c"), u"C:\\");
    EXPECT_EQ(vkr::machine::windowsPath(m.root() / "unc/srv/share/f"), u"\\\\srv\\share\\f");
    EXPECT_EQ(vkr::machine::windowsPath(m.root() / "dev/COM1"), u"\\\\.\\COM1");
    EXPECT_EQ(vkr::machine::windowsPath("/etc/hosts"), u"/etc/hosts");
}

TEST(MachineSettings, FileEnvironmentAndFallback) {
    Machine m;
    EXPECT_EQ(vkr::machine::setting("acp", "1252"), "1252");
    m.setSetting("acp", "932");
    EXPECT_EQ(vkr::machine::setting("acp", "1252"), "932");
    setenv("VKR_ACP", "1250", 1);
    EXPECT_EQ(vkr::machine::setting("acp", "1252"), "1250");
    unsetenv("VKR_ACP");
}

TEST(MachineLayout, TestMachineIsPrivateAndRemoved) {
    fs::path where;
    {
        Machine m;
        where = m.root();
        EXPECT_TRUE(fs::is_directory(where / "c/Windows/System32/spool/drivers/x64/3"));
        EXPECT_TRUE(fs::is_directory(where / "run"));
        EXPECT_EQ(fs::status(where).permissions() & fs::perms::others_all, fs::perms::none);
        EXPECT_EQ(vkr::machine::root(), where);
    }
    EXPECT_FALSE(fs::exists(where));
}
