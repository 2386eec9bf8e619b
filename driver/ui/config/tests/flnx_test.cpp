#include "config/c_flnx.h"
#include "config/module_keys.h"
#include "entry/c_ox_res.h"
#include "entry/debug_hook.h"
#include "installed_printer.h"

#include "probe.h"

#include <fstream>
#include <set>
#include <vector>

using vkr::testing::Machine;

namespace {

// Keys of the table that the driver data file of the family does not carry.
const std::set<int> kNotInDataFile = {};

std::u16string dataFileOf(HANDLE printer) {
    WCHAR path[260];
    return FetchDriverDataFile(printer, path) ? std::u16string(path) : std::u16string();
}

} // namespace

class CFlnxTest : public InstalledPrinter {
protected:
    void SetUp() override {
        InstalledPrinter::SetUp();
        ASSERT_EQ(flnx.Attach(printerName.c_str(), driverName.c_str(), printer), 1);
        dataFile = dataFileOf(printer);
        ASSERT_FALSE(dataFile.empty());
        folder = dataFile.substr(0, dataFile.rfind(u'\\') + 1);
    }
    std::u16string moduleName(WORD id) {
        WCHAR out[260] = {};
        return flnx.GetModuleName(printer, out, 260, id) ? std::u16string(out) : u"<missing>";
    }
    CFlnx flnx;
    std::u16string dataFile;
    std::u16string folder;
};

TEST_F(CFlnxTest, EveryModuleKeyResolvesAgainstTheInstalledDataFile) {
    for (const auto& key : modkeys::kModuleKeys) {
        SCOPED_TRACE(vkr::toUtf8(key.key));
        WCHAR value[260];
        int present = ReadModuleMapKey(key.id, value, 260, dataFile.c_str());
        EXPECT_EQ(present, kNotInDataFile.count(key.id) ? 0 : 1);
        if (!present)
            continue;
        // Read from the key's own section: the value is what the profile functions give for that key.
        WCHAR direct[260];
        GetPrivateProfileStringW(key.section, key.key, u"Error", direct, 260, dataFile.c_str());
        EXPECT_EQ(std::u16string(value), direct);
        EXPECT_EQ(moduleName(key.id), folder + value);
    }
    WCHAR value[260];
    for (WORD id : {46, 47, 48, 49, 63, 255, 264})
        EXPECT_EQ(ReadModuleMapKey(id, value, 260, dataFile.c_str()), 0) << id;
    EXPECT_EQ(ReadModuleMapKey(1, value, 260, nullptr), 0);
    // Key 44 lies in "ExportAPI".
    ASSERT_EQ(ReadModuleMapKey(44, value, 260, dataFile.c_str()), 1);
    EXPECT_EQ(std::u16string(value), u"VKR2200P.TXT");
}

TEST_F(CFlnxTest, ModulesProgramsAndFolders) {
    WCHAR out[260];
    EXPECT_EQ(flnx.GetUiModuleName(out, 260, 0), 1);
    EXPECT_EQ(std::u16string(out), u"Printface.dll");
    EXPECT_EQ(flnx.GetUiModuleName(out, 260, 1), 1);
    EXPECT_EQ(std::u16string(out), folder + u"Printface.dll");
    EXPECT_EQ(flnx.GetStatusInfoModuleName(out, 260), 1);
    EXPECT_EQ(std::u16string(out), folder + u"Wlninfo.dll");
    EXPECT_EQ(flnx.GetModelName(out, 260), 1);
    EXPECT_EQ(std::u16string(out), u"VK-R2200");
    EXPECT_EQ(flnx.GetCompanionProgramName(out, 260), 1);
    EXPECT_EQ(std::u16string(out), u"Pelmo30.EXE");
    EXPECT_EQ(flnx.GetDriverName(out), 1);
    EXPECT_EQ(std::u16string(out), u"VK-R2200");
    EXPECT_EQ(flnx.GetDriverFolder(out), 1);
    EXPECT_EQ(std::u16string(out).back(), u'\\');
    flnx.GetSystemFolder(out, 260);
    EXPECT_EQ(std::u16string(out).back(), u'\\');
    WCHAR title[260];
    EXPECT_EQ(GetModuleMapFileTitle(58, title, dataFile.c_str()), 1);
    EXPECT_EQ(std::u16string(title), u"Drvaid");

    EXPECT_EQ(ReadModuleMapKeyWithSuffix(1, out, 260, dataFile.c_str(), 1, u"_NOPE"), 1); // falls back
    EXPECT_EQ(std::u16string(out), folder + u"VKR2200J.CFG");
    EXPECT_EQ(ReadModuleMapKeyWithSuffix(3, out, 260, dataFile.c_str(), 1, nullptr), 0);

    EXPECT_EQ(flnx.GetCommonPrinterUtilityPath(out, 260), 1);
    WCHAR programs[260];
    SHGetSpecialFolderPathW(nullptr, programs, CSIDL_PROGRAM_FILES, FALSE);
    EXPECT_EQ(std::u16string(out), std::u16string(programs) + u"\\Orvex\\Calibrix\\VK-R2200\\Calibrix.exe");
}

TEST(ModuleMap, MissingMarkerEmptyValuesAndUtilityPlaceholders) {
    Machine m;
    std::filesystem::create_directories(m.path(u"C:\\drv"));
    std::ofstream(m.path(u"C:\\drv\\data.ini"))
        << "[User Mode Printer Driver Information]\nCfgFileI=Error\nUcfFileI=\nHelpFile=a.chm\n"
           "[Utility]\nCommonPrnUtil=%TEMP%\\x.exe\n";
    const WCHAR* file = u"C:\\drv\\data.ini";
    WCHAR out[260];
    EXPECT_EQ(ReadModuleMapKey(1, out, 260, file), 0); // "Error" reads as missing
    EXPECT_EQ(ReadModuleMapKey(2, out, 260, file), 1); // present and empty
    EXPECT_EQ(std::u16string(out), u"");
    EXPECT_EQ(ReadModuleMapKey(7, out, 260, file), 1);
    EXPECT_EQ(MakePathInDriverFolder(out, 260, file, 1), 1);
    EXPECT_EQ(std::u16string(out), u"C:\\drv\\a.chm");
    WCHAR keep[260] = u"name";
    EXPECT_EQ(MakePathInDriverFolder(keep, 260, file, 0), 1);
    EXPECT_EQ(std::u16string(keep), u"name");
    EXPECT_EQ(GetModuleLanguage(nullptr), 1033);
    EXPECT_EQ(GetModuleLanguage(u"C:\\drv\\data.ini"), 1033);
}

TEST(ModuleMap, UtilityPathPlaceholders) {
    Machine m;
    WCHAR programs[260], programs86[260];
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, programs, CSIDL_PROGRAM_FILES, FALSE));
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, programs86, CSIDL_PROGRAM_FILESX86, FALSE));
    std::u16string p = programs, p86 = programs86;
    if (!p.empty() && p.back() == u'\\')
        p.pop_back();
    if (!p86.empty() && p86.back() == u'\\')
        p86.pop_back();
    struct Case {
        std::u16string value;
        int result;
        std::u16string expected;
    } cases[] = {
        {u"%PROGRAMFILES%\\Orvex\\u.exe", 1, p + u"\\Orvex\\u.exe"},
        {u"%PROGRAMFILESX86%\\u.exe", 1, p86 + u"\\u.exe"},
        {u"C:\\100%%\\u.exe", 1, u"C:\\100%\\u.exe"},
        {u"%TEMP%\\u.exe", 0, u""},
        {u"C:\\u%", 0, u""},
        {u"%PROGRAMFILES%\\" + std::u16string(250, u'x'), 0, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(vkr::toUtf8(c.value));
        WCHAR out[260] = {};
        EXPECT_EQ(ExpandUtilityPath(c.value.c_str(), out, 260), c.result);
        if (c.result) {
            EXPECT_EQ(std::u16string(out), c.expected);
        }
    }
}

// Japanese user and a Japanese UI resource module: the J keys; any other user: the second keys.
TEST_F(CFlnxTest, LanguageVariantsFollowTheUsersLanguage) {
    struct Case {
        const char* langid;
        int match;
        const WCHAR* help;
        const WCHAR* preview;
        const WCHAR* resources;
        const WCHAR* cfg;
    } cases[] = {
        {"0x0411", 1, u"VKR2200J.CHM", u"Previewpane.dll", u"UitextJ.dll", u"VKR2200J.CFG"},
        {"0x0409", 0, u"VKR2200E.CHM", u"Previewpane.dll", u"UitextE.dll", u"VKR2200E.CFG"},
        {"0x0804", 0, u"VKR2200E.CHM", u"Previewpane.dll", u"UitextE.dll", u"VKR2200E.CFG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.langid);
        machine.setSetting("langid", c.langid);
        CFlnx map;
        ASSERT_EQ(map.Attach(printerName.c_str(), driverName.c_str(), printer), 1);
        EXPECT_EQ(map.IsUiLanguageMatch(printer), c.match);
        WCHAR out[260];
        ASSERT_EQ(map.GetHelpFileName(out, 260), 1);
        EXPECT_EQ(std::u16string(out), folder + c.help);
        EXPECT_EQ(map.HasHelpFile(out, 260), 1);
        ASSERT_EQ(map.GetPreviewModuleName(out, 260), 1);
        EXPECT_EQ(std::u16string(out), folder + c.preview);
        ASSERT_EQ(map.GetUiResourceModuleName(out, 260), 1);
        EXPECT_EQ(std::u16string(out), folder + c.resources);
        ASSERT_EQ(map.GetCfgFilePath(out, 260, nullptr), 1);
        EXPECT_EQ(std::u16string(out), folder + c.cfg);
        // Cached: a later call with a suffix gives the first path.
        WCHAR again[260];
        ASSERT_EQ(map.GetCfgFilePath(again, 260, u"_X"), 1);
        EXPECT_EQ(std::u16string(again), std::u16string(out));
    }
}

TEST_F(CFlnxTest, FallsBackToTheOtherLanguageKey) {
    std::filesystem::path host = vkr::machine::hostPath(dataFile);
    WritePrivateProfileStringW(modkeys::kModuleSection, u"HelpFileS", nullptr, dataFile.c_str());
    machine.setSetting("langid", "0x0409");
    CFlnx map;
    map.Attach(printerName.c_str(), driverName.c_str(), printer);
    WCHAR out[260];
    ASSERT_EQ(map.GetHelpFileName(out, 260), 1);
    EXPECT_EQ(std::u16string(out), folder + u"VKR2200J.CHM");
    WritePrivateProfileStringW(modkeys::kModuleSection, u"PelmoI", nullptr, dataFile.c_str());
    ASSERT_EQ(map.GetCompanionProgramName(out, 260), 1);
    EXPECT_EQ(std::u16string(out), u"Pelmo30.EXE");
}

TEST_F(CFlnxTest, CommonDataFolderIsMadeOnceAndStored) {
    WCHAR out[260];
    ASSERT_EQ(flnx.GetPrinterCommonFolder(driverName.c_str(), out), 1);
    EXPECT_EQ(std::u16string(out), u"C:\\ProgramData\\Orvex\\VK-R2200\\");
    auto host = machine.path(u"C:\\ProgramData\\Orvex\\VK-R2200");
    ASSERT_TRUE(std::filesystem::is_directory(host));
    auto perms = std::filesystem::status(host).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::others_write, std::filesystem::perms::none);
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\PRINTER\\VK-R2200", 0, KEY_READ | view,
                                &key),
                  0);
        WCHAR stored[260] = {};
        DWORD size = sizeof(stored);
        EXPECT_EQ(
            RegQueryValueExW(key, u"OXFilesPath", nullptr, nullptr, reinterpret_cast<BYTE*>(stored), &size),
            0);
        EXPECT_EQ(std::u16string(stored), out);
        RegCloseKey(key);
    }
    // A second call takes the stored value without touching the folders (the new queue's initialisation
    // has put its files there).
    std::filesystem::remove_all(host);
    ASSERT_EQ(flnx.GetPrinterCommonFolder(driverName.c_str(), out), 1);
    EXPECT_EQ(std::u16string(out), u"C:\\ProgramData\\Orvex\\VK-R2200\\");
    EXPECT_FALSE(std::filesystem::exists(host));
    // An empty stored value is no folder: it is made and stored again.
    CReg reg;
    ASSERT_EQ(reg.Attach(printerName.c_str(), driverName.c_str(), printer), 1);
    const WCHAR empty[1] = {};
    ASSERT_EQ(reg.SetById(105, empty, sizeof empty, 4), 0);
    ASSERT_EQ(flnx.GetPrinterCommonFolder(driverName.c_str(), out), 1);
    EXPECT_EQ(std::u16string(out), u"C:\\ProgramData\\Orvex\\VK-R2200\\");
    EXPECT_TRUE(std::filesystem::is_directory(host));
    WCHAR again[260] = {};
    DWORD againSize = sizeof again;
    ASSERT_EQ(reg.GetById(105, again, &againSize, 0), 0);
    EXPECT_EQ(std::u16string(again), out);

    std::filesystem::create_directories(host);
    ASSERT_EQ(flnx.GetUcfFilePath(out, nullptr), 1);
    EXPECT_EQ(std::u16string(out), u"C:\\ProgramData\\Orvex\\VK-R2200\\VKR2200.UCF");
    ASSERT_EQ(flnx.GetWatermarkFilePath(out, 260, 0), 1);
    EXPECT_EQ(std::u16string(out), u"C:\\ProgramData\\Orvex\\VK-R2200\\VKR2200.WAT");
    ASSERT_EQ(flnx.GetDefaultDevModeFilePath(out), 1);
    EXPECT_EQ(std::u16string(out), u"C:\\ProgramData\\Orvex\\VK-R2200\\VKR2200.DDM");
}

TEST_F(InstalledPrinter, CommonDataFolderNeedsDrvaid) {
    std::filesystem::remove(driverFolder() / "Drvaid.dll");
    CFlnx flnx;
    ASSERT_EQ(flnx.Attach(printerName.c_str(), driverName.c_str(), printer), 1);
    WCHAR out[260];
    EXPECT_EQ(flnx.GetPrinterCommonFolder(driverName.c_str(), out), 0);
    EXPECT_EQ(flnx.GetUcfFilePath(out, nullptr), 0);
}

TEST(UiCoreMutex, NameRule) {
    Machine m;
    struct Case {
        const WCHAR* printer;
        std::u16string name;
    } cases[] = {
        {u"\\\\server\\label", u"OXUICORE_,,server,label"},
        {u"Labels", u"OXUICORE_Labels"},
        {nullptr, u"OXUICORE_"},
    };
    for (const auto& c : cases) {
        UiCoreMutex record = {};
        EXPECT_EQ(WaitUiCoreMutex(&record, c.printer), 0u);
        EXPECT_EQ(std::u16string(record.name), c.name);
        ReleaseUiCoreMutex(&record);
        EXPECT_EQ(record.mutex, nullptr);
    }
    std::u16string longName(300, u'p');
    UiCoreMutex record = {};
    unsigned long hooks = DebugHookCallCount();
    EXPECT_EQ(WaitUiCoreMutex(&record, longName.c_str()), 0u);
    EXPECT_EQ(std::u16string(record.name).size(), 259u);
    EXPECT_GT(DebugHookCallCount(), hooks);
    ReleaseUiCoreMutex(&record);
}

// Two processes asking about the same printer hold the lock one after the other.
TEST(UiCoreMutex, TwoProcessesSerialise) {
    Machine m;
    std::string log = (m.root() / "lock.log").string();
    std::vector<pid_t> children;
    for (const char* tag : {"a", "b"}) {
        pid_t pid = startProbe({"mutex", "\\\\server\\label", log, "300", tag});
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    for (pid_t pid : children)
        EXPECT_EQ(waitProbe(pid), 0);
    std::ifstream in(log);
    struct Hold {
        std::string tag;
        unsigned wait;
        long long start, end;
    };
    std::vector<Hold> holds;
    Hold h;
    while (in >> h.tag >> h.wait >> h.start >> h.end)
        holds.push_back(h);
    ASSERT_EQ(holds.size(), 2u);
    const Hold& first = holds[0].start < holds[1].start ? holds[0] : holds[1];
    const Hold& second = holds[0].start < holds[1].start ? holds[1] : holds[0];
    EXPECT_GE(second.start, first.end); // never held at the same time
}

TEST_F(InstalledPrinter, ResourceHolderLoadsItsModulesInTurn) {
    {
        COXRes res(printerName.c_str(), driverName.c_str(), printer);
        EXPECT_NE(res.LanguageModule(), nullptr);
        EXPECT_NE(res.CommonModule(), nullptr);
        EXPECT_NE(res.PrintTicketModule(), nullptr);
        EXPECT_EQ(std::u16string(res.PrinterName()), printerName);
        EXPECT_EQ(std::u16string(res.DriverName()), driverName);
    }
    // Without the common module its bitmaps come from the language module, and the rest is built.
    std::filesystem::remove(driverFolder() / "Uipictures.dll");
    COXRes res(printerName.c_str(), driverName.c_str(), printer);
    EXPECT_NE(res.LanguageModule(), nullptr);
    ASSERT_NE(res.CommonModule(), nullptr);
    EXPECT_EQ(std::u16string(res.Common()->Path()), std::u16string(res.Language()->Path()));
    EXPECT_NE(res.PrintTicketModule(), nullptr);
    EXPECT_EQ(std::u16string(res.PrinterName()), printerName);
}
