// The launcher's command line, its modes and their exports, through `vkctl run` and the recording status
// library.
#include "launcher_fixture.h"
#include "param_block.h"

#include <shlobj.h>

#include <cstdlib>

namespace {

// The block of a recorded view call, decoded from its hexadecimal.
std::vector<BYTE> recordedBlock(const std::string& line) {
    // The seven characters of " block " bring the search to the size, and the space after the size
    // is the one before the digits. In " block 2 0A0B" the loop therefore starts at 0A and gives
    // the bytes 0x0A and 0x0B.
    const size_t at = line.find(" block ");
    std::vector<BYTE> block;
    if (at == std::string::npos)
        return block;
    const size_t hex = line.find(' ', at + 7);
    // When no space follows the size, hex is npos and hex + 1 wraps to 0. The npos test then stops
    // the loop, which would otherwise decode the start of the line as bytes.
    for (size_t i = hex + 1; hex != std::string::npos && i + 1 < line.size(); i += 2)
        block.push_back(BYTE(std::strtoul(line.substr(i, 2).c_str(), nullptr, 16)));
    return block;
}

// Adds the trace to the installed queue. traceOn sets a registry DWORD of 1 for the current user
// and works out where the launcher's log lies, without creating it, so a test may delete the log
// between launches and read each launch on its own.
class Launcher : public LauncherTest {
protected:
    // The trace file, with tracing switched on.
    fs::path traceOn() {
        HKEY key = nullptr;
        DWORD one = 1;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Orvex\\WLN3", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, u"O_SRN", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
        RegCloseKey(key);
        WCHAR folder[MAX_PATH];
        SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder);
        // The folder is a Windows path; machine.path turns it into the host file that the fs
        // functions can open.
        return machine.path(std::u16string(folder) + u"\\Orvex\\WLN3\\Watchlaunch.LOG");
    }
};

// Launches each command line in turn and expects exit code 0, no message box and exactly one
// recorded call that starts with the given text. A null call stands for a mode that must end
// quietly with nothing recorded.
TEST_F(Launcher, ModesCallTheirExportsWithTheirViews) {
    struct Case {
        std::vector<std::string> args;
        const char* call; // null: no call at all
    } cases[] = {
        {{"/P", "VK-R2200"}, "PrStartView \"VK-R2200\" \"VK-R2200\" \"FILE:/dev/null\" \"VK-R2200\""},
        {{"/P", "VK-R2200", "/S"}, "PrStartView \"VK-R2200\""},
        {{"/P", "VK-R2200", "/S", "/FE"}, "PrnStartViewFE \"VK-R2200\""},
        {{"/P", "VK-R2200", "/E"}, "PrStartPreference \"VK-R2200\""},
        {{"/P", "VK-R2200", "/FS"},
         "PrFatalErrorSetting \"VK-R2200\" \"VK-R2200\" \"FILE:/dev/null\" \"VK-R2200\""},
        {{"/P", "VK-R2200", "/DP"}, "PrDocumentProperties \"VK-R2200\""},
        {{"/P", "VK-R2200", "/I"}, "PrIconInstall \"VK-R2200\" \"VK-R2200\" \"VK-R2200\""},
        {{"/P", "VK-R2200", "/SPL", "/HWND", "4660"}, "PrDisplaySpoolJob \"VK-R2200\" 4660"},
        {{"/P", "VK-R2200", "/A", "/T", "t", "/L", "l", "/N", "n", "/IC", "ic"},
         "PrQuillaPopUp \"VK-R2200\" \"VK-R2200\" \"FILE:/dev/null\" \"VK-R2200\" \"t\" \"l\" \"n\" \"ic\""},
        {{"/D", "VK-R2200", "/M", "VK-R2200", "/A", "/T", "SMRT_QUILLA"},
         "PrQuilSameDrvs \"VK-R2200\" \"VK-R2200\" \"SMRT_QUILLA\""},
        {{"/P", "VK-R2200", "/PPOP", "/X", "x", "/PS", "ps"},
         "PrPackagePopUp \"VK-R2200\" \"VK-R2200\" \"FILE:/dev/null\" \"VK-R2200\" \"x\" \"ps\""},
        {{"/P", "VK-R2200", "/TD"}, "PrEntryIconDlg \"VK-R2200\""},
        {{"/P", "VK-R2200", "/PLU"}, "PrPatliteSettingUty \"VK-R2200\""},
        // The package's status library has no smart ink-order pop-up: nothing is called or shown.
        {{"/P", "VK-R2200", "/ASMRT"}, nullptr},
    };
    // Matched by index with the first three cases only, so a case put in before them or a change
    // in their order must be followed here. The later cases are checked by the start of their call
    // alone.
    const char* views[] = {"view 2 block 0", "view 1 block 0", "view 1 block 0"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const auto r = launch(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("MessageBox"), std::string::npos) << r.err;
        // Reading the calls after each launch moves the fixture's log position on, so the next
        // case sees only its own call.
        const auto seen = calls();
        if (!c.call) {
            EXPECT_TRUE(seen.empty()) << c.args.back();
            continue;
        }
        ASSERT_EQ(seen.size(), 1u) << c.call << ": " << r.err;
        // rfind with position 0 can match only at the start of the line, which makes this a test
        // for a prefix.
        EXPECT_EQ(seen[0].rfind(c.call, 0), 0u) << seen[0];
        if (i < std::size(views)) {
            EXPECT_NE(seen[0].find(views[i]), std::string::npos) << seen[0];
        }
    }
}

// A job number and an extra text must travel from the command line into the binary block handed to
// the view. The block is checked twice, once through param_block::Reader and once at a fixed byte
// position.
TEST_F(Launcher, JobRequestOpensTheProgressMeterWithItsBlock) {
    // /S and the details view come after the job; /FE would clear it.
    const auto r = launch({"/P", "VK-R2200", "/J", "Job 17", "/OXM", "oxm text", "/S"});
    EXPECT_EQ(r.status, 0);
    const auto seen = calls();
    ASSERT_EQ(seen.size(), 1u) << r.err;
    EXPECT_EQ(seen[0].rfind("PrStartView \"VK-R2200\"", 0), 0u);
    EXPECT_NE(seen[0].find(" view 3 block 593 "), std::string::npos) << seen[0];
    const std::vector<BYTE> block = recordedBlock(seen[0]);
    // This has to be an ASSERT: the reader and the offset below go into the block and need its 593
    // bytes to be there.
    ASSERT_EQ(block.size(), 593u);
    param_block::Reader reader{block.data(), block.size()};
    EXPECT_EQ(reader.Flag(), param_block::kFlagJobStart);
    EXPECT_EQ(reader.At(0)->text, u"Job 17");
    EXPECT_EQ(reader.At(0)->type, param_block::kTypeJobId);
    EXPECT_EQ(reader.At(1)->type, param_block::kTypeOxm);
    // The second text is looked for at byte 333 of the block itself, so a shifted layout fails
    // here even when Reader has moved along with it.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(block.data() + 333)), u"oxm text");
}

TEST_F(Launcher, EveryShowingModeWantsAModelId) {
    // editScript goes on until it finds no more matches, so the new text must not contain the old
    // one, or it would not end.
    editScript("\"ModelID\",\"VK-R2200\"", "\"Unused\",\"VK-R2200\"");
    // The empty entry is a launch with the printer alone, which opens the details view. Each mode
    // has to show the same box, exit with 0 and make no call to the status library.
    const std::vector<std::vector<std::string>> modes = {
        {},     {"/E"},     {"/J", "1"}, {"/S"},  {"/SPL"}, {"/DP"}, {"/I"},
        {"/A"}, {"/ASMRT"}, {"/PPOP"},   {"/TD"}, {"/PLU"}, {"/FS"}, {"/R"}};
    for (const auto& mode : modes) {
        std::vector<std::string> args{"/P", "VK-R2200"};
        args.insert(args.end(), mode.begin(), mode.end());
        const auto r = launch(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find("MessageBox \"Orvex Watchline 3\": Invalid Parameter."), std::string::npos)
            << (mode.empty() ? "details" : mode[0]) << ": " << r.err;
        EXPECT_TRUE(calls().empty());
    }
}

TEST_F(Launcher, MissingLibrariesAndPortGiveTheirBoxes) {
    // Every language's resource module, so that no other language stands in.
    for (const char* module : {"WatchresE.dll", "WatchresJ.dll", "WatchresC.dll", "WatchresT.dll"})
        fs::remove(driverFolder / module);
    // With a printer name the missing resource module gives one box, and with only a driver and a
    // model, as in the next launch, it gives another. calls() is read once at the end and so
    // covers both launches.
    auto r = launch({"/P", "VK-R2200", "/S"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Could not find specified file."), std::string::npos) << r.err;
    r = launch({"/D", "VK-R2200", "/M", "VK-R2200", "/S"});
    EXPECT_NE(r.err.find("No information is available for this printer."), std::string::npos) << r.err;
    EXPECT_TRUE(calls().empty());
}

TEST_F(Launcher, TrayRemovalStartsTheTrayWithAParameterFileOrGoesOn) {
    // Not installed: the next mode of the same request runs.
    fs::remove(driverFolder / "Watchtray");
    // /R finds no tray program to start, so /S still runs and its call shows view 1. With the
    // program in place further down, the same command line must stop after /R and record no call.
    auto r = launch({"/P", "VK-R2200", "/R", "/S"});
    EXPECT_EQ(r.status, 0);
    auto seen = calls();
    ASSERT_EQ(seen.size(), 1u) << r.err;
    EXPECT_NE(seen[0].find(" view 1 "), std::string::npos);

    // The recorder over the tray program setup installed, which the setup value's Windows name starts.
    install("launch_fixture", driverFolder / "Watchtray");
    r = launch({"/P", "VK-R2200", "/R", "/S"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(calls().empty());
    // The launcher does not wait for the tray program, so the test waits for a whole line, up to
    // its line break, before taking it apart.
    const std::string line = started("\n");
    const size_t fu = line.find("/FU \"");
    ASSERT_NE(fu, std::string::npos) << line << r.err;
    // The search text /FU " is five characters long, so the name starts at fu + 5 and runs to the
    // next quote. A line with /FU "O_S1.tmp" would give O_S1.tmp.
    const std::string file = line.substr(fu + 5, line.find('"', fu + 5) - fu - 5);
    const std::string content = vkctltest::slurp(machine.path(vkr::toUtf16(file)));
    const std::u16string expected = u"/P8 \"VK-R2200\"\n/M8 \"VK-R2200\"\n/R";
    // The file ends with a UTF-16 terminator, which is part of its size: the 32 characters
    // expected here and the terminator make 33 * 2 = 66 bytes.
    ASSERT_EQ(content.size(), (expected.size() + 1) * 2) << file;
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(content.data()), expected.size()), expected);
}

TEST_F(Launcher, AutostartRestartStartsOnlyTheTrayProgramItFound) {
    // Moves the tray program to a path with a space in it, so that the Run value below names it
    // without quotes around the path.
    editScript("\"O_SICN\",DRIVERDIR+\"\\Watchtray.EXE\"",
               "\"O_SICN\",\"C:\\Program Files\\Orvex\\Watchtray.EXE\"");
    install("launch_fixture", machine.path(u"C:\\Program Files\\Orvex\\Watchtray.EXE"));
    // This is the file the unquoted command line would name if it were cut at its first space. It
    // is a recorder too, so a wrong start shows up in the log as "Program |" instead of passing
    // unseen.
    install("launch_fixture", machine.path(u"C:\\Program"));
    HKEY run = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &run, nullptr),
              ERROR_SUCCESS);
    const std::u16string data = u"C:\\Program Files\\Orvex\\Watchtray.EXE /FU \"O_S1.tmp\"";
    RegSetValueExW(run, u"VK-R2200", 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   DWORD((data.size() + 1) * 2));
    // A Run value that belongs to no installed printer must be left alone. The count of one line
    // at the end proves that it started nothing.
    const std::u16string other = u"C:\\Program Files\\Other\\x.exe";
    RegSetValueExW(run, u"Not a printer", 0, REG_SZ, reinterpret_cast<const BYTE*>(other.c_str()),
                   DWORD((other.size() + 1) * 2));
    RegCloseKey(run);
    const auto r = launch({"/C"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Both values are looked at before the launcher ends; the one program it starts is then awaited.
    const std::string log = started("\n");
    EXPECT_NE(log.find("Watchtray.EXE | C:\\Program Files\\Orvex\\Watchtray.EXE /FU \"O_S1.tmp\""),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Program |"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

// Checks the parser through the trace file, which lists the values the launcher took, and then the
// handling of parameter files through the call each one leads to and through what is left on disk.
TEST_F(Launcher, CommandLineAndParameterFileCases) {
    const fs::path trace = traceOn();
    // The number after an option is the length of its value, so /P5 takes all five characters of
    // a"b"c, while a plain /P stops at the first quote and gives a. The lower-case /p works like
    // /P.
    struct Case {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{"/P5", "a\"b\"c"}, "; Printer : a\"b\"c\n"},
        {{"/P", "a\"b\"c"}, "; Printer : a\n"},
        {{"/p", "VK-R2200"}, "; Printer : VK-R2200\n"},
        {{"/P", "VK-R2200"}, "; Printer : VK-R2200\n"},
        // A value of 260 characters ends the parse: neither it nor what follows is taken.
        {{"/M", "m1", "/P", std::string(260, 'x'), "/D", "d1"}, "; ModelID : m1\n"},
        {{"/M", "m1", "/P", std::string(260, 'x'), "/D", "d1"}, "; Driver : \n"},
        {{"/M", "m1", "/P", std::string(259, 'x'), "/D", "d1"}, "; Driver : d1\n"},
    };
    for (const Case& c : cases) {
        // Without this a line from the launch before could satisfy the search for this case.
        fs::remove(trace);
        const auto r = launch(c.args);
        EXPECT_EQ(r.status, 0);
        const std::string log = vkctltest::slurp(trace);
        EXPECT_NE(log.find(c.line), std::string::npos) << c.line << " in\n" << log;
        EXPECT_NE(log.find("***** LOG START ******"), std::string::npos);
        EXPECT_NE(log.find("***** LOG END ******\n"), std::string::npos);
        // Throws away what this launch recorded. The file cases below expect exactly one call each
        // and would otherwise count these as well.
        calls();
    }

    // Parameter files: found below the temporary folder by their bare name; kept with /EF; only
    // parameter files are ever deleted.
    const std::u16string temp = tempFolder();
    // The printer name and the mode stand only in the file, so the PrFatalErrorSetting call for
    // VK-R2200 proves that the file was found and read.
    const std::u16string content = u"/P8 \"VK-R2200\"\n/FS\n";
    struct FileCase {
        std::u16string path;
        std::vector<std::string> extra;
        bool survives;
    } files[] = {
        {temp + u"O_S1A2B.tmp", {}, false},
        {temp + u"O_S1A2C.tmp", {"/EF", "HKCU"}, true},
        {u"C:\\Users\\u\\notes.txt", {}, true},
    };
    for (const FileCase& f : files) {
        writeUtf16(machine.path(f.path), content);
        // Names with O_S are passed without their folder, so the launcher has to look below the
        // temporary folder by itself. notes.txt lies elsewhere and is passed with its full path;
        // it is read like the others but must stay.
        const bool bare = f.path.find(u"O_S") != std::u16string::npos;
        std::vector<std::string> args{"/FU", vkr::toUtf8(bare ? f.path.substr(temp.size()) : f.path)};
        args.insert(args.end(), f.extra.begin(), f.extra.end());
        const auto r = launch(args);
        EXPECT_EQ(r.status, 0);
        const auto seen = calls();
        ASSERT_EQ(seen.size(), 1u) << vkr::toUtf8(f.path) << r.err;
        EXPECT_EQ(seen[0].rfind("PrFatalErrorSetting \"VK-R2200\"", 0), 0u);
        EXPECT_EQ(fs::exists(machine.path(f.path)), f.survives) << vkr::toUtf8(f.path);
    }
}

} // namespace
