// /BSR: one status reply exported below HKEY_LOCAL_MACHINE through the driver helper.
#include "launcher_fixture.h"
#include "status_export.h"

#include <ctime>

namespace {

// The printer's own key below HKEY_LOCAL_MACHINE. In this fixture the last two parts have the same
// name.
constexpr const WCHAR* kExportKey = u"SOFTWARE\\Orvex\\PRINTER\\VK-R2200\\VK-R2200";

// Reads a value's raw bytes. A missing key and a missing value both give an empty vector, which
// the tests below take as a sign that nothing was written.
std::vector<BYTE> value(const WCHAR* keyPath, const WCHAR* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    DWORD size = 0;
    std::vector<BYTE> data;
    // The first query has no buffer and only asks for the size; the second fills a vector of that
    // size.
    if (RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
        data.resize(size);
        RegQueryValueExW(key, name, nullptr, nullptr, data.data(), &size);
    }
    RegCloseKey(key);
    return data;
}

// A REG_SZ value as the wide registry functions give it, up to its terminator if it has one.
std::string text(const std::vector<BYTE>& data) {
    // An odd last byte is dropped by the division. The string keeps a terminator of its own, so
    // data stored without one still ends in time when c_str() is read.
    std::u16string wide(data.size() / 2, u'\0');
    std::memcpy(wide.data(), data.data(), wide.size() * 2);
    return vkr::toUtf8(wide.c_str());
}

// Two digits make one byte, so 0D0A gives 0x0D and 0x0A; a single digit left over is ignored.
std::vector<BYTE> fromHex(const std::string& hex) {
    std::vector<BYTE> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(BYTE(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

// Runs the export mode for one printer and checks after each run that it cleaned up. An export
// that fails still exits with 0, so tests tell the outcome from the registry values and not from
// the exit code.
class StatusExport : public LauncherTest {
protected:
    // No parameter file of the mode is left behind.
    void expectNoKeyFile() {
        const fs::path temp = machine.path(tempFolder());
        // With an error code a missing folder gives an empty iteration instead of an exception, so
        // the check then passes.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(temp, ec))
            EXPECT_NE(e.path().filename().string().rfind("O_S", 0), 0u) << e.path();
    }
    void exportOnce(const std::string& program = "Watchlaunch", const std::string& printer = "VK-R2200") {
        const auto r = launch({"/P", printer, "/BSR"}, program);
        EXPECT_EQ(r.status, 0) << r.err;
        expectNoKeyFile();
    }
};

TEST_F(StatusExport, SuccessWritesTheReplyFlagTimeAndTexts) {
    const std::string reply = "4042444320535432"
                              "0D0A"
                              "0300"
                              "010104";
    machine.setSetting("wlnstatus_status_bytes", reply);
    exportOnce();
    // BD_FLAG is a DWORD seen as its bytes, lowest first: 2 after a success, 1 after the failures
    // tested further down.
    EXPECT_EQ(value(kExportKey, u"BD_FLAG"), (std::vector<BYTE>{2, 0, 0, 0}));
    EXPECT_EQ(value(kExportKey, u"BD_STATUS"), fromHex(reply));
    EXPECT_EQ(text(value(kExportKey, u"BD_DEBUG")), "Success to get Status");
    EXPECT_EQ(text(value(kExportKey, u"BD_DEBUG2")), "Wlninfo.dll");
    const std::vector<BYTE> time = value(kExportKey, u"BD_TIME");
    // A SYSTEMTIME is eight 16-bit fields, which makes the 16 bytes copied below.
    ASSERT_EQ(time.size(), 16u);
    // Both times are local, and timegm treats both as UTC, so the offset cancels out in their
    // difference. tm counts years from 1900 and months from 0.
    auto seconds = [](const SYSTEMTIME& t) {
        std::tm tm{};
        tm.tm_year = t.wYear - 1900;
        tm.tm_mon = t.wMonth - 1;
        tm.tm_mday = t.wDay;
        tm.tm_hour = t.wHour;
        tm.tm_min = t.wMinute;
        tm.tm_sec = t.wSecond;
        return timegm(&tm);
    };
    SYSTEMTIME written, now;
    std::memcpy(&written, time.data(), 16);
    GetLocalTime(&now);
    EXPECT_LT(std::abs(std::difftime(seconds(now), seconds(written))), 120.0);
    const auto seen = calls();
    ASSERT_EQ(seen.size(), 1u);
    // The whole line is compared, so the export may call the status library once, with the printer
    // name alone.
    EXPECT_EQ(seen[0], "PrGetPrinterStatus \"VK-R2200\"");
}

TEST_F(StatusExport, FailuresKeepTheOldReply) {
    // A good export comes first, so that there is a stored reply which the failing runs could
    // damage.
    const std::string reply = "4042444320535432"
                              "0D0A"
                              "0300"
                              "010104";
    machine.setSetting("wlnstatus_status_bytes", reply);
    exportOnce();
    // No status library name: the reply stays.
    machine.setSetting("wlx_result", "0");
    exportOnce();
    EXPECT_EQ(value(kExportKey, u"BD_FLAG"), (std::vector<BYTE>{1, 0, 0, 0}));
    EXPECT_EQ(text(value(kExportKey, u"BD_DEBUG")), "Failed to get WLN File Name");
    EXPECT_EQ(value(kExportKey, u"BD_STATUS"), fromHex(reply));
    // A failing status call that still hands back a block is a failure.
    machine.setSetting("wlx_result", "1");
    // The library name can be found again, so this run gets as far as the status call. The new
    // bytes 4142 differ from the stored reply, and storing them by mistake would show.
    machine.setSetting("wlnstatus_status_bytes", "4142");
    machine.setSetting("wlnstatus_status_result", "-55");
    exportOnce();
    EXPECT_EQ(value(kExportKey, u"BD_FLAG"), (std::vector<BYTE>{1, 0, 0, 0}));
    EXPECT_EQ(text(value(kExportKey, u"BD_DEBUG")), "Failed to get Status");
    EXPECT_EQ(value(kExportKey, u"BD_STATUS"), fromHex(reply));
    // The status library lacks the export.
    fs::copy_file(vkr::testing::outDir() / "WlnstatusNoDefaults.so", driverFolder / "Watchcore.dll",
                  fs::copy_options::overwrite_existing);
    exportOnce();
    EXPECT_EQ(text(value(kExportKey, u"BD_DEBUG")), "Failed to get Corvel Status Func Address");
}

TEST_F(StatusExport, WithoutTheHelperKeyOrWhileAnotherRunsNothingIsWritten) {
    // The test owns the mutex of this printer while the launcher runs, which looks to the launcher
    // like another export under way.
    HANDLE held = CreateMutexW(nullptr, TRUE, u"Local\\Pelmo6x_MUTEX_VK-R2200");
    ASSERT_NE(held, nullptr);
    exportOnce();
    EXPECT_TRUE(value(kExportKey, u"BD_FLAG").empty());
    // Released before the second half, so that the missing helper entry is the only thing left to
    // stop that export.
    ReleaseMutex(held);
    CloseHandle(held);

    const fs::path data = driverFolder / "VKR2200.VIF";
    std::string content = vkctltest::slurp(data);
    const size_t at = content.find("OXAUDF0164=");
    ASSERT_NE(at, std::string::npos);
    // Replaces the 11 characters of the entry's name and its equals sign, so the entry is no
    // longer found under its name while its value stays.
    content.replace(at, 11, "NOTHING0164=");
    std::ofstream(data, std::ios::binary) << content;
    exportOnce();
    EXPECT_TRUE(value(kExportKey, u"BD_FLAG").empty());
    // The calls are read here for the first time in this test, so the empty result covers both
    // runs.
    EXPECT_TRUE(calls().empty());
}

// The key is read back from a file: one that names another key writes nothing anywhere.
TEST_F(StatusExport, AReplacedKeyFileWritesNothing) {
    WCHAR name[MAX_PATH];
    const std::u16string temp = tempFolder();
    // GetTempFileNameW also creates the file. Its O_S prefix is the one expectNoKeyFile looks for.
    ASSERT_TRUE(GetTempFileNameW(temp.c_str(), u"O_S", 0, name));
    const std::string other = "\"SOFTWARE\\Orvex\\PRINTER\\Other\\@VK-R2200\"";
    // One byte more than the text is written, which puts the terminator into the file.
    std::ofstream(machine.path(name), std::ios::binary)
        .write(other.c_str(), std::streamsize(other.size() + 1));
    const std::string command =
        "*A\"Wlninfo.dll\" \"" + vkr::toUtf8(std::u16string(name).substr(temp.size())) + "\" *T\"@\"";
    // The last argument is the key the caller expects, and the file names one below Other. The two
    // disagree, so nothing is written under either, yet the file is still deleted.
    EXPECT_EQ(ExportMain(nullptr, command.c_str(), SW_HIDE, "SOFTWARE\\Orvex\\PRINTER\\VK-R2200\\VK-R2200"),
              0);
    EXPECT_FALSE(fs::exists(machine.path(name)));
    EXPECT_TRUE(value(u"SOFTWARE\\Orvex\\PRINTER\\Other\\VK-R2200", u"BD_FLAG").empty());
    EXPECT_TRUE(value(kExportKey, u"BD_FLAG").empty());
    EXPECT_TRUE(calls().empty());
}

// A network printer's three backslashes become commas in its key name (the spooler here keeps no
// connections to shared printers, so the name is taken apart on its own).
TEST(ExportCommand, KeyTextAndCommandParts) {
    ExportState state{};
    // The separator marks where the printer name starts in the key text. The name is kept as it
    // was, and in the key path its backslashes become commas, so that they do not open further
    // subkeys.
    state.separator = '@';
    EXPECT_TRUE(ParseKeyText(state, "\"SOFTWARE\\Orvex\\PRINTER\\VK-R2200\\@\\\\srv\\q\""));
    EXPECT_STREQ(state.printer, "\\\\srv\\q");
    EXPECT_STREQ(state.printerKey, ",,srv,q");
    EXPECT_STREQ(state.keyPath, "SOFTWARE\\Orvex\\PRINTER\\VK-R2200\\,,srv,q");
    // Nothing after the separator is an empty printer name and still parses; a text without the
    // separator, as in the next case, does not.
    ExportState empty{};
    empty.separator = '@';
    EXPECT_TRUE(ParseKeyText(empty, "\"SOFTWARE\\Orvex\\PRINTER\\VK-R2200\\@\""));
    EXPECT_STREQ(empty.printer, "");
    ExportState none{};
    none.separator = '@';
    EXPECT_FALSE(ParseKeyText(none, "\"SOFTWARE\\Orvex\\PRINTER\\VK-R2200\\"));
    ExportState bad{};
    // The first command breaks off inside the quoted file name, and the second has no quoted parts
    // at all.
    EXPECT_FALSE(ParseExportCommand(bad, "*A\"Wlninfo.dll\" \"O_S1.tmp"));
    EXPECT_FALSE(ParseExportCommand(bad, "no token"));
}

// The 32-bit build reads the 32-bit module keys and runs under its own class name.
TEST_F(StatusExport, The32BitBuild) {
    install("Watchlaunch32", driverFolder / "Watchlaunch32");
    install("Wlninfo.so", driverFolder / "Wlninfo32.dll");
    install("Drvaid.so", driverFolder / "Drvaid32.dll");
    // This build looks for the 5x name, while the default build is held back by the 6x one. The
    // same command writes its values once the mutex is released, so the mutex was what stopped it.
    HANDLE held = CreateMutexW(nullptr, TRUE, u"Local\\Pelmo5x_MUTEX_VK-R2200");
    exportOnce("Watchlaunch32");
    EXPECT_TRUE(value(kExportKey, u"BD_FLAG").empty());
    ReleaseMutex(held);
    CloseHandle(held);
    exportOnce("Watchlaunch32");
    EXPECT_EQ(value(kExportKey, u"BD_FLAG"), (std::vector<BYTE>{2, 0, 0, 0}));
    EXPECT_EQ(text(value(kExportKey, u"BD_DEBUG2")), "Wlninfo32.dll");
}

} // namespace
