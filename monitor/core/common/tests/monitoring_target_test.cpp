#include "driver_fixture.h"
#include "driver_lookup.h"
#include "monitoring_target.h"
#include "vkr/unicode.h"

#include <winspool.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

std::u16string targetPath(int index) {
    WCHAR path[64];
    wsprintfW(path, u"P%016d", index);
    return std::u16string(kLocalTargetList) + u"\\" + path;
}

bool keyExists(const std::u16string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

DWORD dword(const std::u16string& path, const WCHAR* name, DWORD missing = 0xFFFFFFFF) {
    DWORD value = 0, size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS)
        return missing;
    return value;
}

class MonitoringTarget : public DriverScript {
protected:
    void TearDown() override { SetTargetPrinterOpen(nullptr); }
};

BOOL failingSpooler(const WCHAR*, HANDLE*) {
    SetLastError(ERROR_CANTWRITE);
    return FALSE;
}

} // namespace

TEST_F(MonitoringTarget, AddTakesTheFirstFreeIndexAndFindIgnoresCase) {
    WCHAR path[kTargetPathSize];
    EXPECT_EQ(FindMonitoringTargetKey(u"Label Queue", 0, path, kTargetPathSize), 4) << "no list key yet";
    ASSERT_EQ(AddMonitoringTarget(u"Label Queue", 0, path), 0);
    EXPECT_EQ(std::u16string(path), targetPath(0));
    EXPECT_EQ(dword(path, u"Setting"), 0u);
    EXPECT_EQ(dword(path, u"Timer"), 10u);
    ASSERT_EQ(AddMonitoringTarget(u"Second", 0, path), 0);
    ASSERT_EQ(AddMonitoringTarget(u"Third", 0, path), 0);
    EXPECT_EQ(DeleteRegistryTree(targetPath(1).c_str()), 0);
    ASSERT_EQ(AddMonitoringTarget(u"Fourth", 0, path), 0);
    EXPECT_EQ(std::u16string(path), targetPath(1)) << "0 and 2 present: the next gets 1";

    EXPECT_EQ(FindMonitoringTargetKey(u"LABEL QUEUE", 0, path, kTargetPathSize), 0);
    EXPECT_EQ(std::u16string(path), targetPath(0));
    EXPECT_EQ(FindMonitoringTargetKey(u"Nobody", 0, path, kTargetPathSize), 1);
    EXPECT_EQ(FindMonitoringTargetKey(u"Label Queue", 0, path, 10), 1) << "the path does not fit";
}

// Two processes adding targets at once each take indexes of their own: every target is there once,
// under its own key, with its own name.
TEST_F(MonitoringTarget, TwoProcessesAddingAtOnceTakeIndexesOfTheirOwn) {
    constexpr int kEach = 40;
    std::vector<FILE*> probes;
    for (const char* prefix : {"First", "Second"})
        probes.push_back(popen((std::string(SETTINGS_PROBE) + " --add-targets " + prefix + " " +
                                std::to_string(kEach) + " 2>&1")
                                   .c_str(),
                               "r"));
    for (FILE* probe : probes) {
        ASSERT_NE(probe, nullptr);
        char line[256] = {};
        const bool read = std::fgets(line, sizeof line, probe) != nullptr;
        EXPECT_EQ(pclose(probe), 0);
        ASSERT_TRUE(read);
        EXPECT_EQ(std::string(line), "added=" + std::to_string(kEach) + "\n");
    }
    std::set<std::u16string> keys;
    for (const char16_t* prefix : {u"First", u"Second"})
        for (int i = 0; i < kEach; ++i) {
            WCHAR path[kTargetPathSize] = {};
            const std::u16string name = prefix + vkr::toUtf16(std::to_string(i));
            ASSERT_EQ(FindMonitoringTargetKey(name.c_str(), 0, path, kTargetPathSize), 0) << vkr::toUtf8(name);
            keys.insert(path);
        }
    EXPECT_EQ(keys.size(), size_t(2 * kEach));
    EXPECT_EQ(keys.count(targetPath(2 * kEach)), 0u) << "no index beyond the ones taken";
}

TEST_F(MonitoringTarget, CleanUpRemovesStaleTargetsWithTheirSubkeys) {
    WCHAR path[kTargetPathSize];
    ASSERT_EQ(AddMonitoringTarget(u"Gone Queue", 0, path), 0);
    HKEY sub = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::u16string(path) + u"\\Notify\\Deep").c_str(), 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              0);
    RegCloseKey(sub);
    ASSERT_EQ(AddMonitoringTarget(u"Also Gone", 0, path), 0);
    ASSERT_EQ(AddMonitoringTarget(u"Label Queue", 0, path), 0);
    EXPECT_EQ(CleanMonitoringTargets(), -1) << "no network list: the local clean-up stays done";
    EXPECT_FALSE(keyExists(targetPath(0)));
    EXPECT_FALSE(keyExists(targetPath(1))) << "two adjacent stale targets";
    EXPECT_TRUE(keyExists(targetPath(2)));

    ASSERT_EQ(AddMonitoringTarget(u"", 1, path), 0);
    ASSERT_EQ(AddMonitoringTarget(u"10.0.0.5", 1, path), 0);
    EXPECT_EQ(CleanMonitoringTargets(), 0);
    EXPECT_EQ(FindMonitoringTargetKey(u"10.0.0.5", 1, path, kTargetPathSize), 0);
    EXPECT_EQ(std::u16string(path), std::u16string(kNetworkTargetList) + u"\\P0000000000000001");
    EXPECT_FALSE(keyExists(std::u16string(kNetworkTargetList) + u"\\P0000000000000000")) << "no name";
}

// Without a status library the target keeps what it got and is found, not filled, next time.
// A spooler that cannot answer keeps every target with the user's settings.
TEST_F(MonitoringTarget, AFailingSpoolerKeepsTheTargets) {
    WCHAR path[kTargetPathSize];
    ASSERT_EQ(AddMonitoringTarget(u"Gone Queue", 0, path), 0);
    ASSERT_EQ(AddMonitoringTarget(u"Label Queue", 0, path), 0);
    ASSERT_EQ(AddMonitoringTarget(u"10.0.0.5", 1, path), 0);
    SetTargetPrinterOpen(failingSpooler);
    EXPECT_EQ(CleanMonitoringTargets(), 0);
    EXPECT_TRUE(keyExists(targetPath(0)));
    EXPECT_TRUE(keyExists(targetPath(1)));
    SetTargetPrinterOpen(nullptr);
    EXPECT_EQ(CleanMonitoringTargets(), 0);
    EXPECT_FALSE(keyExists(targetPath(0))) << "an unknown printer";
    EXPECT_TRUE(keyExists(targetPath(1)));
}

TEST_F(MonitoringTarget, ATargetWithoutStatusLibraryStaysAsWritten) {
    WCHAR path[kTargetPathSize] = {};
    int network = -1;
    BOOL created = 7;
    EXPECT_EQ(GetMonitoringTarget(u"Label Queue", u"FILE:", u"VK-R2200", &network, path, 0, &created), 4);
    EXPECT_EQ(network, 0);
    EXPECT_FALSE(created);
    EXPECT_EQ(std::u16string(path), targetPath(0));
    EXPECT_EQ(dword(path, u"Timer"), 10u);
    created = 7;
    EXPECT_EQ(GetMonitoringTarget(u"label queue", u"FILE:", u"VK-R2200", &network, path, 0, &created), 0);
    EXPECT_EQ(created, 7) << "left untouched when found";
    EXPECT_EQ(GetMonitoringTarget(u"", u"10.0.0.9", u"VK-R2200", &network, path, 0, nullptr), 4);
    EXPECT_EQ(network, 1);
    EXPECT_EQ(FindMonitoringTargetKey(u"10.0.0.9", 1, path, kTargetPathSize), 0);
}

TEST_F(MonitoringTarget, ItemsCopyUpToTheirCountAndKeepTheUsersChoice) {
    write(u"\\items.ini",
          "[Model]\r\nITEMNUM=3\r\nITEM001=1\r\nOther=5\r\nITEM005=0\r\nITEMX12=1\r\nITEM010=1\r\n"
          "ITEM011=1\r\nITEMFTNUM=2\r\nITEM_FTERR701=1\r\nITEM_FTERR702=0\r\nITEM_FTERR704=1\r\n"
          "[Empty]\r\nITEM001=1\r\n");
    const std::u16string profile = folderText() + u"\\items.ini";
    WCHAR path[kTargetPathSize];
    ASSERT_EQ(AddMonitoringTarget(u"Label Queue", 0, path), 0);
    const std::u16string notify = std::u16string(path) + u"\\Notify";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, notify.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              0);
    DWORD one = 1;
    RegSetValueExW(key, u"005", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(key);
    EXPECT_TRUE(CopyNotifyItemsToRegistry(path, u"Model", profile.c_str()));
    EXPECT_EQ(dword(notify, u"001"), 1u);
    EXPECT_EQ(dword(notify, u"005"), 1u) << "the existing value is kept";
    EXPECT_EQ(dword(notify, u"010"), 1u);
    EXPECT_EQ(dword(notify, u"011"), 0xFFFFFFFFu) << "beyond the count";
    EXPECT_FALSE(CopyNotifyItemsToRegistry(path, u"Empty", profile.c_str())) << "no count";

    EXPECT_TRUE(CopyFatalErrorItemsToRegistry(path, u"Model", profile.c_str()));
    const std::u16string fatal = std::u16string(path) + u"\\FtErrNtfy";
    EXPECT_EQ(dword(fatal, u"701"), 1u);
    EXPECT_EQ(dword(fatal, u"702"), 0u) << "a new key takes the profile's value";
    EXPECT_EQ(dword(fatal, u"704"), 0xFFFFFFFFu);
}

TEST_F(MonitoringTarget, PrinterLookups) {
    WCHAR driver[MAX_PATH] = u"x", port[MAX_PATH] = u"x";
    EXPECT_NE(GetPrinterDriverAndPort(u"Label Queue", driver, port), 0);
    EXPECT_EQ(std::u16string(driver), u"VK-R2200");
    EXPECT_EQ(std::u16string(port), u"FILE:");
    EXPECT_EQ(GetPrinterDriverAndPort(u"No Such Queue", driver, port), 0);
    EXPECT_EQ(driver[0], 0);
    EXPECT_EQ(port[0], 0);
    WCHAR model[MAX_PATH] = u"x";
    EXPECT_EQ(GetDriverModelID(u"No Such Queue", u"VK-R2200", model), 0) << "no setup value";
    EXPECT_EQ(model[0], 0);
}

#ifdef VKCTL_PROGRAM
// After vkctl setup the profile names the status library; the stand-in takes its place and records the
// defaults call.
class InstalledTarget : public InstalledQueue {
protected:
    InstalledTarget() : InstalledQueue("Target Queue") {}
    void install(const char* file) {
        WCHAR library[MAX_PATH] = {};
        ASSERT_EQ(GetPrnDllPath(library, u"VK-R2200", u"VK-R2200", u"Target Queue"), 1);
        std::filesystem::copy_file(file, machine.path(library),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    std::string log() {
        std::ifstream in(machine.root() / "log" / "wlnstatus.log", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(InstalledTarget, TheStatusLibraryFillsANewTargetOnce) {
    install(WLNSTATUS);
    WCHAR path[kTargetPathSize] = {};
    int network = -1;
    BOOL created = FALSE;
    ASSERT_EQ(
        GetMonitoringTarget(u"Target Queue", u"FILE:/dev/null", u"VK-R2200", &network, path, 0, &created), 0);
    EXPECT_TRUE(created);
    EXPECT_EQ(std::u16string(path), targetPath(0));
    EXPECT_EQ(log(),
              "PrSetRegDefaultValue \"Target Queue\" \"VK-R2200\" \"FILE:/dev/null\" \"VK-R2200\" null\n");
    created = 7;
    ASSERT_EQ(
        GetMonitoringTarget(u"target queue", u"FILE:/dev/null", u"VK-R2200", &network, path, 0, &created), 0);
    EXPECT_EQ(created, 7);
    const std::string after = log();
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 1) << "found, not filled again";
}

TEST_F(InstalledTarget, ResultsOfTheStatusLibrary) {
    WCHAR path[kTargetPathSize] = {};
    install(WLNSTATUS_NO_DEFAULTS);
    EXPECT_EQ(CreateMonitoringTarget(u"Target Queue", u"FILE:", u"VK-R2200", 0, path), 5);
    machine.setSetting("wlnstatus_set_defaults_result", "3");
    install(WLNSTATUS);
    EXPECT_EQ(CreateMonitoringTarget(u"Target Queue", u"FILE:", u"VK-R2200", 0, path), 3);
    EXPECT_EQ(std::u16string(path), targetPath(1));
    EXPECT_EQ(dword(path, u"Timer"), 10u) << "what it got stays";
}
#endif
