// Status-monitor command lines and parameter files, over the status-information module of this build, and
// the elevation-policy registration.
#include "c_data.h"

#include "settings_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Checks the command lines composed for the status monitor, the parameter files that go with some
// of them, and the registration of the elevation policy. Where a case needs it, the answers of the
// status module are chosen with machine.setSetting before the call; the settings object s then
// writes to a buffer, the temporary folder or the registry, and the test reads that place back.
// Parameter files are found by their name prefix, so the loops delete what one call made before
// the next, or the count would no longer belong to a single call.
class MonitorCommands : public FreshSettings {
protected:
    std::u16string driverFolderText() {
        WCHAR folder[260] = {};
        EXPECT_TRUE(s->Flnx().GetDriverFolder(folder));
        return folder;
    }
    // The parameter files in the temporary folder.
    std::vector<std::filesystem::path> parameterFiles() {
        WCHAR temp[260] = {};
        GetTempPathW(260, temp);
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(machine.path(temp)))
            if (e.path().filename().string().rfind("oxi", 0) == 0)
                files.push_back(e.path());
        return files;
    }
    // Takes the bytes as UTF-16 units and skips no byte order mark, so a mark would fail the
    // comparison. An odd byte count answers "odd", which equals none of the expected texts.
    static std::u16string fileText(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::u16string text(bytes.size() / 2, u'\0');
        std::memcpy(text.data(), bytes.data(), text.size() * 2);
        return bytes.size() % 2 == 0 ? text : u"odd";
    }
};

} // namespace

TEST_F(MonitorCommands, CommandLinesAndParameterFilesByKindAndGeneration) {
    struct Case {
        WORD kind;
        // In this table generation 2 answers 4 and generation 1 answers 3. Generation 1 also drops
        // /E for kind 3 and the /OXM line for kind 7, and leaves the buffer alone for kind 8.
        int generation;
        bool ex;
        bool withJob;
        int16_t result;
        const char16_t* command; // after the driver folder; "" when the buffer stays untouched
        const char16_t* file;    // nullptr when no file is made
    } cases[] = {
        {0, 2, false, false, 4, u"Watchtray.exe /I:\"\"", nullptr},
        {1, 2, false, false, 4, u"Watchtray.exe /I:\"\" /NP", nullptr},
        {2, 2, false, false, 4, u"Watchlaunch.exe", u"/P \"Labels\""},
        {3, 2, false, false, 4, u"Watchlaunch.exe", u"/P \"Labels\"\r\n/E"},
        {3, 1, false, false, 3, u"Watchlaunch.exe", u"/P \"Labels\""},
        {5, 2, false, false, 4, u"", nullptr},
        {6, 2, false, false, 4, u"Watchcore.dll", nullptr},
        {7, 2, false, true, 4, u"Watchloop.exe", u"/P \"Labels\"\r\n/J \"12\"\r\n/OXM \"1\""},
        {7, 1, false, true, 3, u"Watchloop.exe", u"/P \"Labels\"\r\n/J \"12\""},
        {8, 2, false, false, 4, u"Watchloop.exe", u"/P \"Labels\"\r\n\r\n/OXM \"0\""},
        {8, 1, false, false, 3, u"", nullptr},
        {9, 2, false, false, 4, u"Watchlaunch.exe", u"/P \"Labels\"\r\n/PLU"},
        {10, 2, false, false, 4, u"Watchcore.dll", nullptr},
        {11, 2, false, false, 4, u"", nullptr},
        {12, 2, false, false, 4, u"", nullptr},
        {12, 2, true, false, 4, u"Watchlaunch.exe", u"/P \"Labels\"\r\n/FS"},
    };
    const std::u16string folder = driverFolderText();
    const DWORD job = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "kind " << c.kind << " generation " << c.generation << (c.ex ? " ex" : ""));
        machine.setSetting("wlx_generation", std::to_string(c.generation));
        // The marker tells an untouched buffer from one that was given an empty string.
        WCHAR out[600] = {u'#', 0};
        const DWORD* jobId = c.withJob ? &job : nullptr;
        const int16_t r = c.ex ? s->BuildMonitorCommandEx(out, 600, c.kind, jobId)
                               : s->BuildMonitorCommand(out, 600, c.kind, jobId);
        EXPECT_EQ(r, c.result);
        const std::u16string command(out);
        const auto files = parameterFiles();
        if (c.file == nullptr) {
            EXPECT_TRUE(files.empty());
            EXPECT_EQ(command, c.command[0] == 0 ? u"#" : folder + c.command);
            continue;
        }
        ASSERT_EQ(files.size(), 1u);
        // The name of the parameter file is not known beforehand, so the command is split here:
        // the part before /FU must be exactly folder and program, and of the rest just the closing
        // quote is compared.
        const size_t at = command.find(u" /FU \"");
        ASSERT_NE(at, std::u16string::npos);
        EXPECT_EQ(command.substr(0, at), folder + c.command);
        EXPECT_EQ(command.back(), u'"');
        EXPECT_EQ(fileText(files[0]), c.file);
        std::filesystem::remove(files[0]);
    }
}

TEST_F(MonitorCommands, InstallationStatesAndRepliesThatCannotBeTrusted) {
    // Kind 3 makes a file when it succeeds, so a monitor started by mistake would show both in the
    // buffer and in the folder. Result "1" is refused with -1 here because the name lies outside.
    struct Case {
        const char* result;
        const char* outside;
        int16_t answer;
    } cases[] = {{"0", "0", 1}, {"2", "0", 2}, {"-1", "0", -1}, {"1", "1", -1}};
    for (const Case& c : cases) {
        machine.setSetting("wlx_result", c.result);
        machine.setSetting("wlx_name_outside", c.outside);
        WCHAR out[600] = {u'#', 0};
        EXPECT_EQ(s->BuildMonitorCommand(out, 600, 3, nullptr), c.answer) << c.result << c.outside;
        // A monitor in its special state is started all the same; the others make nothing.
        const auto files = parameterFiles();
        EXPECT_EQ(files.size(), c.answer == 2 ? 1u : 0u);
        EXPECT_EQ(std::u16string(out) == u"#", c.answer != 2);
        for (const auto& f : files)
            std::filesystem::remove(f);
    }
    WCHAR path[260] = {};
    // The last case left result "1" with the name outside, and that state is what answers 0 here.
    // Changing the order of the cases changes this check; with the name inside, the same result
    // gives the path.
    EXPECT_EQ(s->GetStatusModulePath(path), 0);
    machine.setSetting("wlx_result", "1");
    machine.setSetting("wlx_name_outside", "0");
    ASSERT_EQ(s->GetStatusModulePath(path), 1);
    EXPECT_EQ(std::u16string(path), u"Watchloop.exe");
}

// A printer name with a quote goes into the file in the counted form only; the command line has the path.
TEST_F(MonitorCommands, AQuotedPrinterNameIsWrittenCounted) {
    // Seven characters of Lab"els, the line break and /E make 11, the count written after /P. The
    // count keeps the quote, the line break and the /E part of the name.
    s->SetPrinterName(u"Lab\"els\r\n/E");
    WCHAR out[600] = {};
    ASSERT_EQ(s->BuildMonitorCommand(out, 600, 2, nullptr), 4);
    const auto files = parameterFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fileText(files[0]), u"/P11 \"Lab\"els\r\n/E\"");
    EXPECT_EQ(std::u16string(out).find(u"Lab"), std::u16string::npos);
}

TEST_F(MonitorCommands, ElevationPolicyRegistration) {
    // Without the policy key there is nothing to register with.
    EXPECT_EQ(s->RegisterElevationPolicy(2), 1);
    const std::u16string policy = u"SOFTWARE\\Microsoft\\Internet Explorer\\Low Rights\\ElevationPolicy";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, policy.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              0);
    RegCloseKey(key);
    EXPECT_EQ(s->RegisterElevationPolicy(3), 0);
    ASSERT_EQ(s->RegisterElevationPolicy(2), 1);
    auto stored = [&] {
        WCHAR guid[40] = {};
        // 36 characters of the GUID and the closing zero, two bytes each.
        DWORD bytes = 37 * 2;
        EXPECT_EQ(s->Reg().GetByTable(nullptr, u"APP2", 278, guid, &bytes, 0), 0);
        return std::u16string(guid);
    };
    const std::u16string first = stored();
    ASSERT_EQ(first.size(), 36u);
    // Adds the braces that the stored GUID lacks. A key that does not open gives "missing"; an
    // open key without the value gives an empty string, because the buffer starts as zeros.
    auto value = [&](const std::u16string& guid, const char16_t* name) {
        HKEY h = nullptr;
        std::u16string text(260, u'\0');
        DWORD bytes = 520;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (policy + u"\\{" + guid + u"}").c_str(), 0, KEY_READ, &h) != 0)
            return std::u16string(u"missing");
        RegQueryValueExW(h, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &bytes);
        RegCloseKey(h);
        return std::u16string(text.c_str());
    };
    EXPECT_EQ(value(first, u"AppName"), u"Watchloop.exe");
    EXPECT_NE(value(first, u"AppPath"), u"missing");
    // Registered once: the second call keeps the GUID.
    ASSERT_EQ(s->RegisterElevationPolicy(2), 1);
    EXPECT_EQ(stored(), first);
    // A forged value naming a key of another program is not trusted.
    const std::u16string forged = u"00000000-0000-4000-8000-000000000001";
    HKEY other = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (policy + u"\\{" + forged + u"}").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &other, nullptr),
              0);
    RegSetValueExW(other, u"AppName", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"evil.exe"), 18);
    RegCloseKey(other);
    // Replaces the stored GUID with one whose key exists but carries another AppName, so the
    // existence of the key alone must not be enough to keep it.
    ASSERT_EQ(s->Reg().SetByTable(nullptr, u"APP2", 278, REG_SZ, forged.c_str(), 74, 4), 0);
    ASSERT_EQ(s->RegisterElevationPolicy(2), 1);
    const std::u16string renewed = stored();
    EXPECT_NE(renewed, forged);
    EXPECT_EQ(value(renewed, u"AppName"), u"Watchloop.exe");
    // The renewal makes a key under a new GUID and leaves the other program's key as it was.
    EXPECT_EQ(value(forged, u"AppName"), u"evil.exe");
}
