/*
 * Checks how Windows paths map to files under a machine root and back, and how settings are looked
 * up. A Machine object gives each test a private root and makes it the current one for the
 * vkr::machine functions, so it has to exist before they are called. The tests build real folders
 * and files there, because case matching depends on what is on disk. Several also change the
 * process's current folder or environment, which outlive the Machine, and therefore put them back
 * before they end.
 */
#include "vkr/machine.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using vkr::testing::Machine;

TEST(MachinePaths, MapsWindowsFormsIntoTheRoot) {
    Machine m;
    const fs::path r = m.root();
    // Drives map to a folder named by the lower-case letter, shares to unc and devices to dev. A
    // host path starting with a slash passes through unchanged.
    struct Case {
        std::u16string in;
        fs::path out;
    } cases[] = {
        {u"C:\\Windows\\System32", r / "c/Windows/System32"},
        {u"c:/windows/system32", r / "c/Windows/System32"}, // matched without regard to case
        {u"D:\\data\\x.txt", r / "d/data/x.txt"},
        {u"C:\\a\\..\\..\\..\\b", r / "c/b"}, // ".." stops at the drive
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

// A folder's names are kept between lookups while it is unchanged; an entry added or renamed since is
// still seen.
TEST(MachinePaths, CaseFoldingSeesAFoldersChangesAfterItsNamesWereKept) {
    Machine m;
    const fs::path folder = m.root() / "c/Kept";
    fs::create_directories(folder);
    std::ofstream(folder / "First.DAT") << "x";
    // Still for longer than a change may hide in one tick of the clock: the names are kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // This look-up lists the folder, so the next file is added after its names could be kept.
    EXPECT_EQ(vkr::machine::hostPath(u"C:\\KEPT\\first.dat"), folder / "First.DAT");
    std::ofstream(folder / "Second.DAT") << "y";
    // Asked without a pause, so an answer from names listed before Second.DAT existed would come
    // back as SECOND.dat.
    EXPECT_EQ(vkr::machine::hostPath(u"C:\\kept\\SECOND.dat"), folder / "Second.DAT");
    // Lets the folder settle again, so that the rename below meets freshly kept names.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(vkr::machine::hostPath(u"C:\\kept\\second.DAT"), folder / "Second.DAT");
    fs::rename(folder / "Second.DAT", folder / "Third.DAT");
    // With no match left, the last name comes back as it was asked for, while the folder still
    // takes its spelling from disk.
    EXPECT_EQ(vkr::machine::hostPath(u"C:\\kept\\second.dat"), folder / "second.dat");
    EXPECT_EQ(vkr::machine::hostPath(u"C:\\kept\\THIRD.dat"), folder / "Third.DAT");
}

// A walk's answer is kept for the next look-up of the same path; a name added as written, a matched
// name removed or a folder replaced since is still seen.
TEST(MachinePaths, AKeptWalkSeesChangesOnItsWay) {
    Machine m;
    const fs::path c = m.root() / "c";
    fs::create_directories(c / "Drivers/Data");
    std::ofstream(c / "Drivers/Data/File.DAT") << "x";
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const std::u16string asked = u"C:\\DRIVERS\\data\\file.dat";
    EXPECT_EQ(vkr::machine::hostPath(asked), c / "Drivers/Data/File.DAT");
    // The same question again, with nothing changed, may now be answered from the kept walk.
    EXPECT_EQ(vkr::machine::hostPath(asked), c / "Drivers/Data/File.DAT");
    // Names spelled exactly as asked now exist beside the differently cased ones, and the exact
    // spelling wins at each step.
    fs::create_directories(c / "DRIVERS/data");
    std::ofstream(c / "DRIVERS/data/file.dat") << "y";
    EXPECT_EQ(vkr::machine::hostPath(asked), c / "DRIVERS/data/file.dat");
    // With the exact names gone, the walk has to fall back to matching without regard to case.
    fs::remove_all(c / "DRIVERS");
    EXPECT_EQ(vkr::machine::hostPath(asked), c / "Drivers/Data/File.DAT");
    // Gives the walk another chance to be kept before the folder in its middle is replaced.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(vkr::machine::hostPath(asked), c / "Drivers/Data/File.DAT");
    // Drivers itself stays, but the Data folder the kept answer passed through is now called Old,
    // so the answer must move to DATA.
    fs::rename(c / "Drivers/Data", c / "Drivers/Old");
    fs::create_directories(c / "Drivers/DATA");
    std::ofstream(c / "Drivers/DATA/FILE.dat") << "z";
    EXPECT_EQ(vkr::machine::hostPath(asked), c / "Drivers/DATA/FILE.dat");
    // Only the file is missing now, so DATA keeps its spelling from disk and the last name falls
    // back to the asked file.dat.
    fs::remove(c / "Drivers/DATA/FILE.dat");
    EXPECT_EQ(vkr::machine::hostPath(asked), c / "Drivers/DATA/file.dat");
}

TEST(MachinePaths, CaseFoldingFindsExistingNamesAndKeepsNewOnes) {
    Machine m;
    fs::create_directories(m.root() / "c/Program Files/Orvex");
    std::ofstream(m.root() / "c/Program Files/Orvex/Data.INI") << "x";
    EXPECT_EQ(vkr::machine::hostPath(u"C:\\PROGRAM FILES\\orvex\\data.ini"),
              m.root() / "c/Program Files/Orvex/Data.INI");
    // The folders that exist take their spelling from disk; from New on, the first missing name,
    // the rest stays as written.
    EXPECT_EQ(vkr::machine::hostPath(u"C:\\program files\\orvex\\New\\File.txt"),
              m.root() / "c/Program Files/Orvex/New/File.txt");
}

TEST(MachinePaths, RoundTripsToWindowsForm) {
    Machine m;
    EXPECT_EQ(vkr::machine::windowsPath(m.root() / "c/Windows/Temp"), u"C:\\Windows\\Temp");
    // A drive's root needs its trailing backslash, because "C:" alone means the current folder on
    // that drive.
    EXPECT_EQ(vkr::machine::windowsPath(m.root() / "c"), u"C:\\");
    EXPECT_EQ(vkr::machine::windowsPath(m.root() / "unc/srv/share/f"), u"\\\\srv\\share\\f");
    EXPECT_EQ(vkr::machine::windowsPath(m.root() / "dev/COM1"), u"\\\\.\\COM1");
    // A path outside the root has no Windows form and comes back unchanged.
    EXPECT_EQ(vkr::machine::windowsPath("/etc/hosts"), u"/etc/hosts");
}

TEST(MachineSettings, FileEnvironmentAndFallback) {
    Machine m;
    EXPECT_EQ(vkr::machine::setting("acp", "1252"), "1252");
    m.setSetting("acp", "932");
    EXPECT_EQ(vkr::machine::setting("acp", "1252"), "932");
    // The environment wins over the stored value; the variable's name is the setting's in capitals
    // after VKR_.
    setenv("VKR_ACP", "1250", 1);
    EXPECT_EQ(vkr::machine::setting("acp", "1252"), "1250");
    // The environment belongs to the whole process, so a variable left set would reach later
    // tests.
    unsetenv("VKR_ACP");
}

// Several settings read as one answer each as setting() would, and a later change is seen.
TEST(MachineSettings, SeveralReadAsOne) {
    Machine m;
    m.setSetting("langid", "0x0407");
    m.setSetting("lcid", "0x0409");
    setenv("VKR_LCID", "0x0411", 1);
    // Answers follow the order of the names asked for: lcid from the environment, which hides the
    // stored 0x0409, langid from the stored settings, and an empty string for the unset uilang.
    EXPECT_EQ(vkr::machine::settings({"lcid", "langid", "uilang"}),
              (std::vector<std::string>{"0x0411", "0x0407", ""}));
    unsetenv("VKR_LCID");
    // With the variable gone, the stored value shows through again.
    EXPECT_EQ(vkr::machine::settings({"lcid"}), std::vector<std::string>{"0x0409"});
    m.setSetting("lcid", "0x0804");
    EXPECT_EQ(vkr::machine::settings({"uilang", "lcid"}), (std::vector<std::string>{"", "0x0804"}));
}

// Only a whole number within the bounds shortens the product's wait; anything else keeps it.
TEST(MachineSettings, MillisecondsWithinBoundsElseTheProductsValue) {
    Machine m;
    // The arguments after the name are the product's value, which is also the upper bound, and the
    // least value accepted.
    EXPECT_EQ(vkr::machine::millisecondsSetting("wait_ms", 1000, 50), 1000u) << "unset";
    // Both bounds are accepted themselves. A value outside them is not moved to the nearest bound:
    // 49 gives 1000, not 50. A leading space, a trailing unit or a number too large for the type
    // also gives 1000.
    for (const auto& [text, expected] :
         std::vector<std::pair<std::string, uint32_t>>{{"50", 50},
                                                       {"1000", 1000},
                                                       {"300", 300},
                                                       {"49", 1000},
                                                       {"1001", 1000},
                                                       {"0", 1000},
                                                       {"-5", 1000},
                                                       {" 60", 1000},
                                                       {"60ms", 1000},
                                                       {"", 1000},
                                                       {"x", 1000},
                                                       {"99999999999999999999", 1000}}) {
        m.setSetting("wait_ms", text);
        EXPECT_EQ(vkr::machine::millisecondsSetting("wait_ms", 1000, 50), expected) << '"' << text << '"';
    }
    m.setSetting("wait_ms", "1");
    EXPECT_EQ(vkr::machine::millisecondsSetting("wait_ms", 2000), 1u) << "the least is 1 unless given";
}

// A byte budget alike, past 32 bits.
TEST(MachineSettings, BytesWithinBoundsElseTheProductsValue) {
    Machine m;
    // 512 shifted left by 20 is 536870912, so the table tries exactly this value and one more.
    constexpr uint64_t kProduct = 512ull << 20;
    EXPECT_EQ(vkr::machine::bytesSetting("keep_bytes", kProduct, 1024), kProduct) << "unset";
    // The last entry is 2 to the power of 64, one more than the type can hold; it must fall back
    // rather than wrap round to 0.
    for (const auto& [text, expected] :
         std::vector<std::pair<std::string, uint64_t>>{{"1024", 1024},
                                                       {"536870912", kProduct},
                                                       {"1048576", 1u << 20},
                                                       {"1023", kProduct},
                                                       {"536870913", kProduct},
                                                       {"0", kProduct},
                                                       {"-1", kProduct},
                                                       {"1 MB", kProduct},
                                                       {"", kProduct},
                                                       {"18446744073709551616", kProduct}}) {
        m.setSetting("keep_bytes", text);
        EXPECT_EQ(vkr::machine::bytesSetting("keep_bytes", kProduct, 1024), expected) << '"' << text << '"';
    }
    // Within the bound of 8589934592 but above 4294967295; cut to 32 bits it would come back as
    // 705032704.
    m.setSetting("keep_bytes", "5000000000");
    EXPECT_EQ(vkr::machine::bytesSetting("keep_bytes", 8ull << 30), 5000000000u) << "beyond 32 bits";
}

TEST(MachineLayout, TestMachineIsPrivateAndRemoved) {
    fs::path where;
    {
        // The inner scope ends the Machine's life before its folder is checked for removal.
        Machine m;
        where = m.root();
        EXPECT_TRUE(fs::is_directory(where / "c/Windows/System32/spool/drivers/x64/3"));
        EXPECT_TRUE(fs::is_directory(where / "run"));
        // Masks out everything but the rights of other users, none of which may be set.
        EXPECT_EQ(fs::status(where).permissions() & fs::perms::others_all, fs::perms::none);
        EXPECT_EQ(vkr::machine::root(), where);
    }
    EXPECT_FALSE(fs::exists(where));
}

TEST(MachinePaths, FullPathNormalisesWindowsAndHostForms) {
    Machine m;
    std::error_code ec;
    const fs::path before = fs::current_path();
    fs::create_directories(m.root() / "c/Work/Sub");
    // The current folder makes C the current drive and supplies the start for "C:", "x.ini" and
    // the names with "..".
    fs::current_path(m.root() / "c/Work/Sub");
    struct Case {
        std::u16string in, out;
    } cases[] = {
        {u"c:/a/./b/../c", u"C:\\a\\c"},
        {u"C:\\a\\\\b\\", u"C:\\a\\b\\"},
        {u"C:", u"C:\\Work\\Sub"}, // drive-relative, current folder on that drive
        {u"D:x", u"D:\\x"},        // another drive: from its root
        {u"x.ini", u"C:\\Work\\Sub\\x.ini"},
        {u"..\\..\\..\\y", u"C:\\y"}, // ".." never climbs above the drive
        {u"\\Windows", u"C:\\Windows"},
        {u"\\\\srv\\share\\..\\..\\f", u"\\\\srv\\share\\f"},
        {u"\\\\srv\\share", u"\\\\srv\\share"},
        {u"\\\\.\\COM1", u"\\\\.\\COM1"},
        {u"\\\\?\\C:\\q\\..\\r", u"C:\\r"},
        {u"/tmp/a/../b", u"/tmp/b"},
        {u"C:\\dots...\\sp  ", u"C:\\dots\\sp"},
    };
    // Both sides are turned into UTF-8 so that a mismatch prints as readable text.
    for (const auto& c : cases)
        EXPECT_EQ(vkr::toUtf8(vkr::machine::fullPath(c.in)), vkr::toUtf8(c.out)) << vkr::toUtf8(c.in);
    fs::current_path(before);
}

TEST(MachinePaths, RelativeNamesUnderAHostFolderClimbWithDotDot) {
    Machine m;
    const fs::path before = fs::current_path();
    fs::create_directories(m.root() / "outside/a");
    // This folder lies under the root but in none of its drive folders, so relative names are
    // resolved from the host folder itself.
    fs::current_path(m.root() / "outside/a");
    // The ".." leaves a for its parent, outside, and b need not exist.
    EXPECT_EQ(vkr::machine::hostPath(u"..\\b\\f.txt"), m.root() / "outside/b/f.txt");
    EXPECT_EQ(vkr::machine::hostPath(u"\\Windows"), m.root() / "c/Windows"); // rooted: drive C
    fs::current_path(before);
}

TEST(MachinePaths, CurrentFolderMapsBackThroughALinkedRoot) {
    Machine m;
    // Appending to the string puts the link beside the root; the / operator would have put it
    // inside.
    const fs::path link = m.root().string() + "-link";
    fs::create_directory_symlink(m.root(), link);
    vkr::machine::setRoot(link);
    const fs::path before = fs::current_path();
    fs::current_path(link / "c/Windows"); // getcwd answers the real path
    // The path starts with the real root while the machine was given the link, so both spellings
    // have to count as the root.
    EXPECT_EQ(vkr::machine::windowsPath(fs::current_path()), u"C:\\Windows");
    fs::current_path(before);
    // The real root is set again before the link goes, so the machine is not left pointing at a
    // missing path.
    vkr::machine::setRoot(m.root());
    fs::remove(link);
}

TEST(MachinePaths, RelativeNamesSurviveARemovedCurrentFolder) {
    Machine m;
    // Taken first, because asking for the current folder throws once that folder has been removed.
    const fs::path before = fs::current_path();
    fs::create_directories(m.root() / "gone");
    fs::current_path(m.root() / "gone");
    fs::remove(m.root() / "gone");
    // With no current folder to start from, the name lands at the root of drive C.
    EXPECT_EQ(vkr::machine::hostPath(u"x.ini"), m.root() / "c/x.ini");
    // Returns the process to an existing folder, which later tests rely on when they ask for the
    // current one.
    fs::current_path(before);
}
