// The manager object and its exports without a printer: the export surface and the object's life, the
// value and list operations, the backup text and the checks a restore makes before it sends anything.
#include "calibrix_manager.h"
#include "vkccc.h"

#include <gtest/gtest.h>
#include <vkr/testing/machine.h>
#include <vkr/unicode.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace calibrixmgr;
namespace fs = std::filesystem;

namespace {

// Read in binary so that CR LF pairs survive the comparison. A file that cannot be opened gives an
// empty string, not a failure.
std::string slurpFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The order counts: the test below compares it with the lines of the export definition file.
constexpr const char* kExportNames[] = {
    "CXMGR_Initialize",     "CXMGR_Terminate",  "CXMGR_LoadSetting",   "CXMGR_GetSettingValue",
    "CXMGR_UpdateBackupValue", "CXMGR_ClearUpdateList", "CXMGR_SetUpdateList", "CXMGR_UpdateCalibrix",
    "CXMGR_SearchPort",     "CXMGR_CheckPort",  "CXMGR_SetCallbackWnd", "CXMGR_SendPrnFile",
    "CXMGR_GetDeviceInfo",  "CXMGR_Backup",     "CXMGR_Restore",       "CXMGR_IsPrinterInitialized",
};

// No test here selects a device, so an operation that needs one ends with kMgrNoDevice, and that
// result also tells how far the checks before it got. The managers are locals of the tests and are
// gone before the machine they work on.
class ManagerObject : public ::testing::Test {
protected:
    // The manager with its Setting.ini in the machine's folder, Romwriter left unbound.
    std::unique_ptr<CCalibrixManager> make(const std::string& settingIni = "") {
        // Setting.ini is written anew at each call, before the manager is made. A second make()
        // without text therefore gives a manager with no model name set, whatever the first one
        // had.
        const fs::path folder = m.path(u"C:\\Calibrix");
        fs::create_directories(folder);
        std::ofstream(folder / "Setting.ini") << settingIni;
        return std::make_unique<CCalibrixManager>(u"C:\\Calibrix\\");
    }
    // Writes through the host's path and returns the Windows path of the same file, which is what
    // Restore takes. Binary mode keeps the CR LF in the text as given.
    std::u16string file(const std::string& name, const std::string& text) {
        std::ofstream(m.path(u"C:\\") / name, std::ios::binary) << text;
        return u"C:\\" + vkr::toUtf16(name);
    }
    vkr::testing::Machine m;
};

// The date is month, day and year without separators, so 5 March 2024 reads 03052024.
std::string backupHeader(const std::string& model) {
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    char date[16];
    std::snprintf(date, sizeof date, "%02d%02d%04d", now.wMonth, now.wDay, now.wYear);
    return "[Printer]\r\nPrinter=" + model + "\r\nDate=" + date + "\r\nVersion=2000\r\n[Setting]\r\n";
}

// What a backup holds when nothing was read from a printer. The keys carry the id as eight
// lowercase hexadecimal digits, and 20c is left out because 524 has no slot. 515, 516 and 525
// differ here from what the emulated printer reports, which lets a test tell defaults from values
// read.
const char kDefaultLines[] = "Setting00000200=0\r\nSetting00000201=0\r\nSetting00000202=2\r\nSetting00000203=0\r\n"
                             "Setting00000204=0\r\nSetting00000205=65535\r\nSetting00000206=1\r\n"
                             "Setting00000207=1\r\nSetting00000208=1\r\nSetting00000209=1\r\n"
                             "Setting0000020a=2\r\nSetting0000020b=65535\r\nSetting0000020d=3\r\n"
                             "Setting0000020e=0\r\nSetting0000020f=0\r\nSetting00000210=0\r\n";

// Keeps the list's order and its duplicates, so a comparison covers both.
std::vector<std::pair<int, int>> listOf(CCalibrixManager& mgr) {
    std::vector<std::pair<int, int>> out;
    for (const UpdateEntry& e : mgr.updateEntries())
        out.push_back({e.settingId, e.value});
    return out;
}

} // namespace

TEST(SlotTable, IdsAndIndexesAreInverse) {
    // Sixteen slots cover 512 to 528 without 524, so ids above the gap sit one place lower: 525 -
    // 512 is 13, but its index is 12.
    for (int i = 0; i < kSlotCount; ++i)
        EXPECT_EQ(SettingIdToIndex(SettingIndexToId(i)), i);
    // The packet builder's ids reach up to 533, so an id can be sent and still have no slot to be
    // read or backed up; 529 is one of these. Such ids give -1, just like ids out of range.
    for (int id : {511, 524, 529, 530, 531, 533, 534, -1})
        EXPECT_EQ(SettingIdToIndex(id), -1) << id;
    EXPECT_EQ(SettingIndexToId(-1), -1);
    EXPECT_EQ(SettingIndexToId(16), -1);
    EXPECT_EQ(SettingIdToIndex(525), 12);
}

TEST_F(ManagerObject, ExportsAnswerWithoutTheObjectAndForwardWithIt) {
    HMODULE lib = LoadLibraryW(u"CalibrixManager.dll");
    ASSERT_NE(lib, nullptr);
    for (const char* name : kExportNames)
        EXPECT_NE(GetProcAddress(lib, name), nullptr) << name;
    // The export file names exactly these, in this order.
    std::istringstream def(slurpFile(MANAGER_EXPORTS_DEF));
    std::vector<std::string> listed;
    for (std::string line; std::getline(def, line);) {
        const size_t at = line.find_first_not_of(" \t");
        if (at != std::string::npos && line[at] != ';' && line.compare(at, 7, "EXPORTS") != 0)
            listed.push_back(line.substr(at, line.find_last_not_of(" \t\r") + 1 - at));
    }
    EXPECT_EQ(listed, std::vector<std::string>(std::begin(kExportNames), std::end(kExportNames)));

    auto fn = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(lib, name)); };
    using V = int32_t (*)();
    using II = int32_t (*)(int32_t, int32_t);
    using IP = int32_t (*)(int32_t, int32_t*);
    using P = int32_t (*)(LPCWSTR);
    using B = int32_t (*)(LPCWSTR, int32_t);
    using U = int32_t (*)(uint8_t*);
    using S = int32_t (*)(LPCWSTR, LPCWSTR, int32_t);
    using D = int32_t (*)(LPWSTR, LPWSTR, int32_t, int32_t);
    using W = int32_t (*)(HWND);
    using K = int32_t (*)(int32_t);
    // Calls the 14 exports other than Initialize and Terminate. The elements of a braced list are
    // evaluated from left to right, and the expected results rest on that: the list is cleared,
    // then gets 514, and only then is applied. With an empty list the apply would return kMgrOk
    // instead of kMgrNoDevice.
    auto forwards = [&] {
        int value = 0;
        uint8_t flag = 0;
        char16_t a[8], b[8];
        return std::vector<int32_t>{
            reinterpret_cast<V>(fn("CXMGR_LoadSetting"))(),
            reinterpret_cast<IP>(fn("CXMGR_GetSettingValue"))(512, &value),
            reinterpret_cast<II>(fn("CXMGR_UpdateBackupValue"))(512, 1),
            reinterpret_cast<V>(fn("CXMGR_ClearUpdateList"))(),
            reinterpret_cast<II>(fn("CXMGR_SetUpdateList"))(514, 1),
            reinterpret_cast<V>(fn("CXMGR_UpdateCalibrix"))(),
            reinterpret_cast<S>(fn("CXMGR_SearchPort"))(nullptr, nullptr, 1),
            reinterpret_cast<K>(fn("CXMGR_CheckPort"))(1),
            reinterpret_cast<W>(fn("CXMGR_SetCallbackWnd"))(reinterpret_cast<HWND>(0x1234)),
            reinterpret_cast<P>(fn("CXMGR_SendPrnFile"))(nullptr),
            reinterpret_cast<D>(fn("CXMGR_GetDeviceInfo"))(a, b, 8, 8),
            reinterpret_cast<B>(fn("CXMGR_Backup"))(nullptr, 0),
            reinterpret_cast<P>(fn("CXMGR_Restore"))(nullptr),
            reinterpret_cast<U>(fn("CXMGR_IsPrinterInitialized"))(&flag),
        };
    };
    // Without the object the answer is the same for all, null arguments included, so the object is
    // looked for before the arguments are checked.
    EXPECT_EQ(forwards(), std::vector<int32_t>(14, kMgrNoObject));
    EXPECT_EQ(reinterpret_cast<V>(fn("CXMGR_Terminate"))(), kMgrOk) << "safe without the object";
    ASSERT_EQ(reinterpret_cast<V>(fn("CXMGR_Initialize"))(), kMgrOk) << "Romwriter beside the program";
    // LoadSetting fails for want of a device, so the value after it is still unread. The null
    // path, file and printer arguments are turned down by the object's own checks, each with its
    // own code.
    EXPECT_EQ(forwards(), (std::vector<int32_t>{kMgrNoDevice, kMgrNotRead, kMgrOk, kMgrOk, kMgrOk, kMgrNoDevice,
                                                kMgrNoSuchPrinter, kMgrCheckNotFound, kMgrOk, kMgrBadValue, kMgrNoDevice,
                                                kMgrBadValue, kMgrBadValue, kMgrNoDevice}));
    EXPECT_EQ(reinterpret_cast<V>(fn("CXMGR_Terminate"))(), kMgrOk);
    // After Terminate the exports answer as they did before Initialize.
    EXPECT_EQ(forwards(), std::vector<int32_t>(14, kMgrNoObject));
    FreeLibrary(lib);
}

TEST_F(ManagerObject, WithoutRomwriterTheListWorksAndApplyNeedsADevice) {
    auto mgr = make();
    EXPECT_EQ(mgr->Bind(u"NoSuchRomwriter.dll"), kMgrNoRomwriter);
    EXPECT_EQ(mgr->SetUpdateList(514, 1), kMgrOk);
    // The device is checked before Romwriter: the failed Bind above does not show in this result.
    // The empty list below is in turn checked before the device.
    EXPECT_EQ(mgr->UpdateCalibrix(), kMgrNoDevice);
    EXPECT_EQ(mgr->ClearUpdateList(), kMgrOk);
    EXPECT_EQ(mgr->UpdateCalibrix(), kMgrOk) << "an empty list touches nothing";
}

TEST_F(ManagerObject, ValuesAndTheUpdateList) {
    auto mgr = make();
    int v = 0;
    // Ids without a slot and a null output are bad arguments. Only a valid call gets as far as the
    // question whether the slot was read, so 512 gives a different result with and without an
    // output.
    struct Case {
        int id;
        int* out;
        int result;
    } cases[] = {{524, &v, kMgrBadValue}, {529, &v, kMgrBadValue}, {512, nullptr, kMgrBadValue},
                 {512, &v, kMgrNotRead},  {528, &v, kMgrNotRead}};
    for (const Case& c : cases)
        EXPECT_EQ(mgr->GetSettingValue(c.id, c.out), c.result) << c.id;
    EXPECT_EQ(mgr->UpdateBackupValue(524, 1), kMgrBadValue);
    EXPECT_EQ(mgr->UpdateBackupValue(517, 7), kMgrOk);
    EXPECT_EQ(mgr->GetSettingValue(517, &v), kMgrNotRead) << "seeding the backup value reads nothing";

    // No check and no merging; 529 goes direct, 531 in the package.
    for (auto [id, value] : std::vector<std::pair<int, int>>{{529, 1}, {520, 0}, {520, 1}, {531, 3}, {999, 5}})
        EXPECT_EQ(mgr->SetUpdateList(id, value), kMgrOk);
    EXPECT_EQ(mgr->SplitUpdateList(), kMgrOk);
    ASSERT_EQ(mgr->directList().size(), 1u);
    EXPECT_EQ(mgr->directList()[0]->settingId, 529);
    std::vector<int> package;
    for (const UpdateEntry* e : mgr->packageList())
        package.push_back(e->settingId);
    // Both entries for 520 stay, in the order they were set, so the packet with the later value
    // comes second in the block.
    EXPECT_EQ(package, (std::vector<int>{520, 520, 531, 999}));
    EXPECT_EQ(mgr->UpdateCalibrix(), kMgrNoDevice);
    EXPECT_EQ(listOf(*mgr).size(), 5u) << "applying keeps the list";
}

TEST_F(ManagerObject, TheEndDetachesRomwriterWhileTheBdapiLockStands) {
    // Static, so that the lambdas below can use it without a capture, which a plain function
    // pointer would not allow. It outlives a single run of the test and is therefore cleared
    // first.
    static std::vector<std::string> calls;
    calls.clear();
    // Something else in the process may have created the lock already, so the last check compares
    // with this value and not with false.
    const bool before = vkccc::BdapiLibraryLockCreated();
    {
        // The manager's life ends with this block, and its destructor makes the detach call that
        // is recorded. The stubs take the place of a loaded library; only detach leaves a trace.
        auto mgr = make();
        EXPECT_TRUE(vkccc::BdapiLibraryLockCreated());
        RomwriterBinding& b = mgr->romwriter();
        b.initialize = [](const char*, RomwriterSession**) { return 0; };
        b.terminate = [](RomwriterSession*) { return 0; };
        b.setProgressCallback = [](RomwriterSession*, RomwriterProgressCallback) { return 0; };
        b.firmwareUpdate = [](RomwriterSession*, DeviceRecord*, int, int) { return 0; };
        b.queryDevice = [](int, int, DeviceRecord*, int*, const int*, const int*, const char*) {};
        b.attach = [] {};
        b.detach = [] {
            calls.push_back(vkccc::BdapiLibraryLockCreated() ? "detach, lock standing" : "detach, lock gone");
            return 0;
        };
    }
    EXPECT_EQ(calls, std::vector<std::string>{"detach, lock standing"});
    EXPECT_EQ(vkccc::BdapiLibraryLockCreated(), before) << "a lock the manager made is gone";
}

// Against a Romwriter library: bound, it is attached; at the manager's end it is detached before it is
// freed.
TEST_F(ManagerObject, TheEndDetachesTheRomwriterLibraryBeforeFreeingIt) {
    const fs::path calls = m.root() / "romwriter-calls.txt";
    // The library double learns from this setting where to log its calls, so it must be set before
    // Bind, which already causes the first line.
    m.setSetting("romwriter_calls", calls.string());
    {
        auto mgr = make();
        ASSERT_EQ(mgr->Bind(vkr::toUtf16(MANAGER_ROMWRITER_DOUBLE).c_str()), kMgrOk);
        EXPECT_EQ(slurpFile(calls), "attach\n");
        EXPECT_EQ(mgr->SetUpdateList(514, 1), kMgrOk);
    }
    // The order is the point: once the library is freed, its detach function is no longer mapped
    // and calling it would crash.
    EXPECT_EQ(slurpFile(calls), "attach\ndetach\nfreed\n");
}

TEST_F(ManagerObject, BackupWritesTheDefaultsAndSeededValues) {
    auto mgr = make("[Common]\r\nApplicationModel=VK-R2200\r\n");
    const fs::path target = m.path(u"C:\\backup.ini");
    // Neither 2 nor 0x100 as the export passes it (its low byte) reloads: no device is asked.
    for (uint8_t flag : {uint8_t(0), uint8_t(2)})
        ASSERT_EQ(mgr->Backup(u"C:\\backup.ini", flag), kMgrOk);
    EXPECT_EQ(slurpFile(target), backupHeader("VK-R2200") + kDefaultLines);
    // Only the flag 1 asks for a reload, and without a device that fails before a backup is made.
    EXPECT_EQ(mgr->Backup(u"C:\\backup.ini", 1), kMgrNoDevice) << "a reload first";

    // A negative value is written with its sign, so 526 reads -11 and not 65525. The 17 characters
    // replaced below are the whole default line without its line end.
    EXPECT_EQ(mgr->UpdateBackupValue(526, -11), kMgrOk);
    ASSERT_EQ(mgr->Backup(u"C:\\backup.ini", 0), kMgrOk);
    std::string lines = kDefaultLines;
    lines.replace(lines.find("Setting0000020e=0"), 17, "Setting0000020e=-11");
    EXPECT_EQ(slurpFile(target), backupHeader("VK-R2200") + lines);
    EXPECT_FALSE(fs::exists(m.path(u"C:\\backup.ini.new")));

    EXPECT_EQ(mgr->Backup(nullptr, 0), kMgrBadValue);
    // A missing folder is reported and not created.
    EXPECT_EQ(mgr->Backup(u"C:\\NoFolder\\backup.ini", 0), kMgrBackupFile);
    EXPECT_FALSE(fs::exists(m.path(u"C:\\NoFolder")));

    auto bare = make();
    ASSERT_EQ(bare->Backup(u"C:\\bare.ini", 0), kMgrOk);
    EXPECT_EQ(slurpFile(m.path(u"C:\\bare.ini")), backupHeader("VK-R2210") + kDefaultLines) << "the default model";
}

// A write cut short by the file size limit keeps the earlier backup whole.
TEST_F(ManagerObject, ACutWriteKeepsTheEarlierBackup) {
    auto mgr = make();
    ASSERT_EQ(mgr->Backup(u"C:\\backup.ini", 0), kMgrOk);
    const std::string earlier = slurpFile(m.path(u"C:\\backup.ini"));
    // The new value makes the second backup differ from the first, so the comparison at the end
    // would notice if any of it had reached the file.
    ASSERT_EQ(mgr->UpdateBackupValue(512, 9), kMgrOk);
    // The size limit can't be raised again once lowered, so it is set in a child process and the
    // test's own process stays free of it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default the signal for exceeding the limit ends the process. Ignored, it lets the
        // write fail with an error that Backup can report.
        signal(SIGXFSZ, SIG_IGN);
        // A full backup is several hundred bytes long, so 100 cuts it in the middle.
        rlimit limit = {100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit leaves without running destructors or the test framework's own ending, which
        // belong to the parent. The result of Backup travels back as the exit status, 0 for the
        // expected code.
        _exit(mgr->Backup(u"C:\\backup.ini", 0) == kMgrBackupFile ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status to read, so this comes first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "-63 for the cut write";
    EXPECT_EQ(slurpFile(m.path(u"C:\\backup.ini")), earlier);
    EXPECT_FALSE(fs::exists(m.path(u"C:\\backup.ini.new")));
}

TEST_F(ManagerObject, RestoreChecksTheFileBeforeTheList) {
    auto mgr = make("[Common]\r\nApplicationModel=VK-R2200\r\n");
    // Three slot lines that test the reading itself: a plain one for 514, one for 520 with its key
    // in capitals, and one for 521 whose value -1 means there is nothing to restore.
    const std::string lines = "[Setting]\r\nSetting00000202=3\r\nSETTING00000208=0\r\nSetting00000209=-1\r\n";
    struct Case {
        std::string name, text;
        // The model must match exactly, upper and lower case included, although keys may be in
        // either case. An empty model and any version line other than the expected one are refused
        // as well.
        int result;
    } refused[] = {
        {"other.ini", "[Printer]\r\nPrinter=VK-R2210\r\nVersion=2000\r\n" + lines, kMgrOtherBackup},
        {"lower.ini", "[Printer]\r\nPrinter=vk-r2200\r\nVersion=2000\r\n" + lines, kMgrOtherBackup},
        {"empty.ini", "[Printer]\r\nPrinter=\r\nVersion=2000\r\n" + lines, kMgrOtherBackup},
        {"v2001.ini", "[Printer]\r\nPrinter=VK-R2200\r\nVersion=2001\r\n" + lines, kMgrOtherBackup},
    };
    // An entry set beforehand shows whether a refused file has changed the list; its value differs
    // from the one the files carry for 520.
    ASSERT_EQ(mgr->SetUpdateList(520, 1), kMgrOk);
    for (const Case& c : refused) {
        EXPECT_EQ(mgr->Restore(file(c.name, c.text).c_str()), c.result) << c.name;
        EXPECT_EQ(listOf(*mgr), (std::vector<std::pair<int, int>>{{520, 1}})) << c.name << ": list untouched";
    }
    EXPECT_EQ(mgr->Restore(nullptr), kMgrBadValue);
    EXPECT_EQ(mgr->Restore(u"C:\\missing.ini"), kMgrBackupFile);

    // Without Version; a key in capitals is found; -1 stays out. No device: the apply's -22.
    EXPECT_EQ(mgr->Restore(file("good.ini", "[Printer]\r\nPrinter=VK-R2200\r\n" + lines).c_str()), kMgrNoDevice);
    // The earlier {520, 1} is gone, so an accepted file replaces the list and does not add to it.
    // The new list stays in place even though the apply then failed.
    EXPECT_EQ(listOf(*mgr), (std::vector<std::pair<int, int>>{{514, 3}, {520, 0}}));
    // The two entries from the restore before must go too; had they stayed, the apply would have
    // asked for a device and returned kMgrNoDevice.
    EXPECT_EQ(mgr->Restore(file("none.ini", "[Printer]\r\nPrinter=VK-R2200\r\n").c_str()), kMgrOk)
        << "no slot lines: the empty list applies";
    EXPECT_TRUE(listOf(*mgr).empty());
}
