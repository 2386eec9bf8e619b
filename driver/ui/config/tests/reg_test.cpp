#include "config/c_reg.h"
#include "config/reg_tables.h"
#include "entry/debug_hook.h"
#include "installed_printer.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <fstream>
#include <vector>

using vkr::testing::Machine;

namespace {

std::u16string readString(HKEY root, const std::u16string& path, const WCHAR* name, DWORD* type = nullptr,
                          REGSAM view = 0) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return u"<no key>";
    WCHAR buf[300] = {};
    DWORD size = sizeof(buf);
    LONG err = RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    return err == ERROR_SUCCESS ? std::u16string(buf) : u"<no value>";
}

DWORD valueType(HKEY root, const std::u16string& path, const WCHAR* name, REGSAM view = 0) {
    DWORD type = 0xFFFF;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return 0xFFFF;
    BYTE buf[600];
    DWORD size = sizeof(buf);
    if (RegQueryValueExW(key, name, nullptr, &type, buf, &size) != ERROR_SUCCESS)
        type = 0xFFFF;
    RegCloseKey(key);
    return type;
}

std::u16string userName() {
    WCHAR buf[UNLEN + 1];
    DWORD n = UNLEN + 1;
    GetUserNameW(buf, &n);
    return buf;
}

} // namespace

TEST(CRegNames, PrinterNameMapsIntoKeyNames) {
    Machine m;
    struct Case {
        const WCHAR* printer;
        const WCHAR* printerKey;
        const WCHAR* spoolerKey;
    } cases[] = {
        {u"Labels", u"SOFTWARE\\Orvex\\PRINTER\\VK-R2200\\Labels",
         u"System\\CurrentControlSet\\control\\Print\\Printers\\Labels\\PrinterDriverData"},
        {u"\\\\host\\queue", u"SOFTWARE\\Orvex\\PRINTER\\VK-R2200\\,,host,queue",
         u"System\\CurrentControlSet\\control\\Print\\Printers\\,,host,queue\\PrinterDriverData"},
    };
    for (const auto& c : cases) {
        CReg reg;
        EXPECT_EQ(reg.Attach(c.printer, u"VK-R2200", nullptr), 0); // no Drvaid without a printer handle
        EXPECT_TRUE(reg.IsAttached());
        EXPECT_EQ(std::u16string(reg.PrinterKey()), c.printerKey);
        EXPECT_EQ(std::u16string(reg.SpoolerKey()), c.spoolerKey);
        EXPECT_EQ(std::u16string(reg.DriverKey()), u"SOFTWARE\\Orvex\\PRINTER\\VK-R2200");
        EXPECT_EQ(std::u16string(reg.UserKey()), u"SOFTWARE\\Orvex\\PRINTER\\VK-R2200\\" + userName());
    }
    WCHAR ccm[260];
    EXPECT_EQ(BuildCcmKeyPath(ccm, 260, u"Paper"), 1);
    EXPECT_EQ(std::u16string(ccm), u"SOFTWARE\\Orvex\\PRINTER\\CCM\\Paper\\XXXXXXXXXXXXXXXXXX");
}

TEST(CRegWithoutDrvaid, MakerKeysAnswerMissingOutsideFunction) {
    Machine m;
    CReg reg;
    DWORD value = 0, size = 4;
    EXPECT_EQ(reg.GetById(151, &value, &size, 0), 2); // not attached
    EXPECT_EQ(reg.OpenKey(u"SOFTWARE", 100, 0), nullptr);
    reg.Attach(u"Labels", u"VK-R2200", nullptr);
    ASSERT_FALSE(reg.HasDriverModule());

    WCHAR path[260];
    size = sizeof(path);
    EXPECT_EQ(reg.Get(nullptr, nullptr, 105, path, &size, 0), 13);
    EXPECT_EQ(reg.SetById(151, &value, 4, 0), 13);
    EXPECT_EQ(reg.DeleteValue(nullptr, nullptr, 111, 0), 13);
    EXPECT_EQ(reg.CreateKeyForViews(reg.DriverKey(), nullptr, 4), 0);

    // The native operations and keys outside the maker's key still work.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, reg.DriverKey(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    DWORD stored = 7;
    RegSetValueExW(key, u"WLNSetting", 0, REG_DWORD, reinterpret_cast<BYTE*>(&stored), 4);
    RegCloseKey(key);
    size = 4;
    EXPECT_EQ(reg.GetNative(nullptr, nullptr, 151, &value, &size, 0), 0);
    EXPECT_EQ(value, 7u);
    DWORD dword = 3;
    EXPECT_EQ(reg.SetByTable(nullptr, nullptr, 184, REG_BINARY, &dword, 4, 0), 0); // HKCU driver key
    EXPECT_EQ(valueType(HKEY_CURRENT_USER, u"SOFTWARE\\Orvex\\PRINTER\\VK-R2200", u"DLGPOS"),
              static_cast<DWORD>(REG_BINARY));
}

class CRegTest : public InstalledPrinter {
protected:
    void SetUp() override {
        InstalledPrinter::SetUp();
        ASSERT_EQ(reg.Attach(printerName.c_str(), driverName.c_str(), printer), 1);
    }
    CReg reg;
};

// Every id of the table-driven operations: a value written by id lands in its key, under its name, with
// its type, and reads back.
TEST_F(CRegTest, EveryValueIdReachesItsKeyNameAndType) {
    const std::u16string printerKey = u"SOFTWARE\\Orvex\\PRINTER\\VK-R2200\\Labels";
    const std::u16string driverKey = u"SOFTWARE\\Orvex\\PRINTER\\VK-R2200";
    const std::u16string userKey = driverKey + u"\\" + userName();
    const std::u16string agent = u"SOFTWARE\\Orvex\\BDPrinter4";
    const std::u16string colour = u"SOFTWARE\\Orvex\\PRINTER\\Orvex ColorBase\\VK-R2200\\";
    struct Case {
        int id;
        const WCHAR* suffix;
        const WCHAR* name; // the caller's name where the id takes one
        HKEY root;
        std::u16string key;
        const WCHAR* valueName;
        DWORD type;
    } cases[] = {
        {101, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"BD_TIME", REG_BINARY},
        {102, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"BD_STATUS", REG_BINARY},
        {103, nullptr, nullptr, HKEY_LOCAL_MACHINE, userKey, u"TempFilePath", REG_SZ},
        {104, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"BD_HJFKOPTION", REG_BINARY},
        {105, nullptr, nullptr, HKEY_LOCAL_MACHINE, driverKey, u"OXFilesPath", REG_SZ},
        {107, nullptr, nullptr, HKEY_LOCAL_MACHINE, driverKey, u"PMFlag", REG_DWORD},
        {108, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"INKINF", REG_BINARY},
        {109, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"INKCHECK", REG_DWORD},
        {110, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"BDPaperFlag", REG_DWORD},
        {111, nullptr, nullptr, HKEY_LOCAL_MACHINE, driverKey, u"PaperCheck", REG_DWORD},
        {112, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"BD_PRNSTATUS", REG_BINARY},
        {113, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"BD_FLAG", REG_BINARY},
        {114, nullptr, nullptr, HKEY_LOCAL_MACHINE, userKey, u"TempFilePath", REG_SZ},
        {115, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"CUTTERINFO", REG_DWORD},
        {116, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"BD_HEADID", REG_BINARY},
        {120, nullptr, nullptr, HKEY_CURRENT_USER, driverKey, u"MESDLG_FLAG", REG_DWORD},
        {121, nullptr, nullptr, HKEY_LOCAL_MACHINE, driverKey, u"PLATENINF", REG_DWORD},
        {125, nullptr, nullptr, HKEY_LOCAL_MACHINE, userKey, u"TempFilePathUser", REG_SZ},
        {126, nullptr, nullptr, HKEY_LOCAL_MACHINE, driverKey, u"ZCRParamFile", REG_SZ},
        {127, nullptr, nullptr, HKEY_LOCAL_MACHINE, driverKey, u"Silent", REG_DWORD},
        {128, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"BD_STACKER", REG_DWORD},
        {129, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"BD_PGPOS", REG_DWORD},
        {130, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"BD_OVTEMP", REG_DWORD},
        {131, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"OX_BININFO", REG_DWORD},
        {132, u"X", nullptr, HKEY_LOCAL_MACHINE, driverKey + u" PSOLVER\\X", u"KeyFile", REG_SZ},
        {133, u"X", nullptr, HKEY_LOCAL_MACHINE, driverKey + u" TS_URL\\X", u"TSupportURL", REG_SZ},
        {134, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"OX_INKLEVEL", REG_DWORD},
        {135, nullptr, nullptr, HKEY_LOCAL_MACHINE, agent + u"\\BDAPI4", u"Path", REG_SZ},
        {136, nullptr, nullptr, HKEY_LOCAL_MACHINE, agent + u"\\LPT4", u"Path", REG_SZ},
        {137, nullptr, nullptr, HKEY_LOCAL_MACHINE, agent + u"\\SHARE4", u"Path", REG_SZ},
        {138, nullptr, nullptr, HKEY_LOCAL_MACHINE, agent + u"\\SAgent4", u"Path", REG_SZ},
        {139, nullptr, nullptr, HKEY_LOCAL_MACHINE, agent + u"\\SAgent4", u"AllowMonitoring", REG_DWORD},
        {140, nullptr, u"Prof", HKEY_LOCAL_MACHINE, agent + u"\\Profile", u"Prof", REG_SZ},
        {141, nullptr, nullptr, HKEY_LOCAL_MACHINE, agent + u"\\LPT4\\Env", u"DevIDNoChkTime", REG_DWORD},
        {142, nullptr, nullptr, HKEY_LOCAL_MACHINE, agent + u"\\SHARE4\\Env", u"StatusNoChkTime", REG_DWORD},
        {143, nullptr, nullptr, HKEY_LOCAL_MACHINE, agent + u"\\SAgent4\\Env", u"SS_BDRcvCmdTimeOut",
         REG_DWORD},
        {144, nullptr, nullptr, HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\BDProvider3\\LPT", u"LPTSA", REG_SZ},
        {145, nullptr, u"P2", HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\SA\\Profile", u"P2", REG_SZ},
        {146, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"OXIWF_INFO", REG_BINARY},
        {147, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"OXHT_INFO", REG_BINARY},
        {150, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"OXRT_INFO", REG_DWORD},
        {151, nullptr, nullptr, HKEY_LOCAL_MACHINE, driverKey, u"WLNSetting", REG_DWORD},
        {156, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"HPIInfo", REG_DWORD},
        {157, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"HighPrecisionID", REG_BINARY},
        {158, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"CRIInfo", REG_DWORD},
        {159, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"SerialNo", REG_SZ},
        {160, u"A.B", nullptr, HKEY_LOCAL_MACHINE, colour + u"A.B", u"Flag", REG_DWORD},
        {161, u"A.B", nullptr, HKEY_LOCAL_MACHINE, colour + u"A.B", u"CalFN", REG_SZ},
        {162, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"PaperRemain", REG_DWORD},
        {184, nullptr, nullptr, HKEY_CURRENT_USER, driverKey, u"DLGPOS", REG_BINARY},
        {185, nullptr, nullptr, HKEY_LOCAL_MACHINE, driverKey, u"PMSetting", REG_DWORD},
        {186, nullptr, nullptr, HKEY_LOCAL_MACHINE, userKey, u"UserRegFlag", REG_DWORD},
        {187, nullptr, nullptr, HKEY_LOCAL_MACHINE, userKey, u"LogFilePath", REG_SZ},
        {188, nullptr, nullptr, HKEY_LOCAL_MACHINE, userKey, u"LogEnableDefFilePath", REG_DWORD},
        {189, nullptr, nullptr, HKEY_LOCAL_MACHINE, userKey, u"LogEnable", REG_DWORD},
        {190, nullptr, nullptr, HKEY_LOCAL_MACHINE, userKey, u"LogPrintSet", REG_DWORD},
        {191, nullptr, nullptr, HKEY_LOCAL_MACHINE, userKey, u"LogMaxFileSize", REG_DWORD},
        {192, nullptr, nullptr, HKEY_LOCAL_MACHINE, driverKey, u"PrnUtyBtnEnable", REG_DWORD},
        {193, nullptr, nullptr, HKEY_LOCAL_MACHINE, driverKey, u"RearfanTypeEnable", REG_DWORD},
        {256, nullptr, nullptr, HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\Orvex Wide Remote Console",
         u"InstallPath", REG_SZ},
        {257, nullptr, nullptr, HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\Orvex Wide Remote Console", u"EXE",
         REG_SZ},
        {258, nullptr, nullptr, HKEY_CURRENT_USER,
         u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", u"Personal", REG_SZ},
        {259, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"BRSInfo", REG_DWORD},
        {260, u"brs", nullptr, HKEY_LOCAL_MACHINE, driverKey + u"\\brs", u"BRSResult", REG_DWORD},
        {261, u"brs", nullptr, HKEY_LOCAL_MACHINE, driverKey + u"\\brs", u"BRSFileName", REG_SZ},
        {262, u"brs", nullptr, HKEY_LOCAL_MACHINE, driverKey + u"\\brs", u"BRSExtractFileName", REG_SZ},
        {263, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"PPCK", REG_DWORD},
        {264, nullptr, nullptr, HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\PreInstall\\", u"DefaultPrinter",
         REG_DWORD},
        {265, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"DUPLEXINFO", REG_DWORD},
        {266, nullptr, nullptr, HKEY_LOCAL_MACHINE, driverKey, u"PRINTPREVIEWOFF", REG_DWORD},
        {276, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"AUTO_BIN_DEF_MEDIA", REG_DWORD},
        {277, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"AUTO_BIN_DEF_SIZE", REG_DWORD},
        {278, nullptr, u"APP1", HKEY_LOCAL_MACHINE, driverKey, u"APP1", REG_SZ},
        {279, u"SOFTWARE\\Elsewhere", u"N", HKEY_LOCAL_MACHINE, u"SOFTWARE\\Elsewhere", u"N", REG_SZ},
        {280, u"SOFTWARE\\Elsewhere", nullptr, HKEY_LOCAL_MACHINE, u"SOFTWARE\\Elsewhere", u"", REG_DWORD},
        {281, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"IKInfo", REG_BINARY},
        {284, nullptr, nullptr, HKEY_LOCAL_MACHINE, printerKey, u"PRINTPREVIEWOFF", REG_DWORD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const regtab::ValueId* row = regtab::findValueId(c.id);
        ASSERT_NE(row, nullptr);
        BYTE data[8] = {1, 2, 3, 4, 0, 0, 0, 0}; // a short text or four bytes
        DWORD size = c.type == REG_SZ ? 6 : (row->size && row->size < 4 ? row->size : 4);
        ASSERT_EQ(reg.SetByTable(c.suffix, c.name, c.id, REG_NONE, data, size, 0), 0);
        EXPECT_EQ(valueType(c.root, c.key, c.valueName), c.type);
        BYTE back[600] = {};
        DWORD backSize = sizeof(back);
        EXPECT_EQ(reg.GetByTable(c.suffix, c.name, c.id, back, &backSize, 0), 0);
        EXPECT_EQ(backSize, size);
        EXPECT_EQ(std::memcmp(back, data, size), 0);
        // Get finds the same value where it shares the key, and sets the size of its fixed values itself.
        if ((row->ops & regtab::G) && row->getKind == row->kind) {
            DWORD getSize = 1;
            std::vector<BYTE> buffer(row->size ? row->size : sizeof(back));
            if (!row->size)
                getSize = static_cast<DWORD>(buffer.size());
            bool legacyAgent = c.key.starts_with(u"SOFTWARE\\Orvex\\BDPrinter4");
            EXPECT_EQ(
                reg.Get(row->suffixRequired ? c.suffix : nullptr, c.name, c.id, buffer.data(), &getSize, 0),
                0);
            if (!legacyAgent) {
                EXPECT_EQ(getSize, size);
                EXPECT_EQ(std::memcmp(buffer.data(), data, size), 0);
            }
        }
    }
}

TEST_F(CRegTest, GetSetsTheTableSizeAndSetUsesTheTableType) {
    BYTE status[256] = {9};
    ASSERT_EQ(reg.Set(nullptr, nullptr, 102, REG_DWORD, status, 256, 0), 0);
    BYTE back[256] = {};
    DWORD size = 100;
    EXPECT_EQ(reg.Get(nullptr, nullptr, 102, back, &size, 0), 0);
    EXPECT_EQ(size, 256u);
    EXPECT_EQ(back[0], 9);

    WORD flag = 1;
    ASSERT_EQ(reg.Set(nullptr, nullptr, 107, REG_DWORD, &flag, 2, 0), 0);
    EXPECT_EQ(valueType(HKEY_LOCAL_MACHINE, reg.DriverKey(), u"PMFlag"), static_cast<DWORD>(REG_BINARY));
    DWORD dword = 1;
    ASSERT_EQ(reg.SetByTable(nullptr, nullptr, 107, REG_BINARY, &dword, 4, 0), 0);
    EXPECT_EQ(valueType(HKEY_LOCAL_MACHINE, reg.DriverKey(), u"PMFlag"), static_cast<DWORD>(REG_DWORD));

    DWORD missing = 0x55;
    size = 4;
    EXPECT_EQ(reg.Get(nullptr, nullptr, 113, &missing, &size, 0), 2);
    EXPECT_EQ(reg.Get(nullptr, nullptr, 106, &missing, &size, 0), 2); // unknown id
    EXPECT_EQ(reg.Get(nullptr, nullptr, 140, &missing, &size, 0), 2); // name required
    EXPECT_EQ(reg.Get(nullptr, nullptr, 132, &missing, &size, 0), 2); // suffix required
}

// Values read together answer what reading each alone answers: present, missing, too long for four
// bytes, unknown or needing a name, and ids of other keys between ids of one key.
TEST_F(CRegTest, DwordsReadTogetherAnswerAsEachReadAlone) {
    const DWORD enable = 1, size = 4096, pmFlag = 9;
    ASSERT_EQ(reg.SetById(189, &enable, 4, 4), 0);
    ASSERT_EQ(reg.SetById(191, &size, 4, 4), 0);
    ASSERT_EQ(reg.SetByTable(nullptr, nullptr, 107, REG_DWORD, &pmFlag, 4, 0), 0);
    const WCHAR path[] = u"C:\\Logs\\Folder";
    ASSERT_EQ(reg.SetById(187, path, sizeof path, 4), 0);
    reg.DeleteValue(nullptr, nullptr, 190, 4);
    const int ids[] = {189, 190, 187, 107, 191, 106, 140, 188, 189};
    constexpr size_t n = std::size(ids);
    DWORD together[n], results[n];
    LONG errors[n];
    std::fill(std::begin(together), std::end(together), 0x77u);
    reg.GetDwordsById(ids, together, errors, n);
    for (size_t i = 0; i < n; ++i) {
        DWORD alone = 0x77u, four = 4;
        results[i] = static_cast<DWORD>(reg.GetById(ids[i], &alone, &four, 0));
        EXPECT_EQ(errors[i], static_cast<LONG>(results[i])) << ids[i];
        if (errors[i] == ERROR_SUCCESS) {
            EXPECT_EQ(together[i], alone) << ids[i];
        }
    }
    EXPECT_EQ(errors[0], ERROR_SUCCESS);
    EXPECT_EQ(together[0], enable);
    EXPECT_NE(errors[1], ERROR_SUCCESS); // never written
    EXPECT_NE(errors[2], ERROR_SUCCESS); // a path does not fit four bytes
    EXPECT_EQ(together[3], pmFlag);
    EXPECT_EQ(together[4], size);
    EXPECT_EQ(errors[5], 2); // unknown id
    EXPECT_EQ(errors[6], 2); // name required
    // A value written after a read together is seen by the next one.
    const DWORD later = 5;
    ASSERT_EQ(reg.SetById(190, &later, 4, 4), 0);
    reg.GetDwordsById(ids, together, errors, n);
    EXPECT_EQ(errors[1], ERROR_SUCCESS);
    EXPECT_EQ(together[1], later);
}

TEST_F(CRegTest, LegacyAgentKeysAreServedOnlyOnWindows2000) {
    WCHAR path[260] = u"untouched";
    DWORD size = sizeof(path);
    ASSERT_EQ(reg.SetByTable(nullptr, nullptr, 135, 0, u"C:\\x", 10, 0), 0);
    EXPECT_EQ(reg.Get(nullptr, nullptr, 135, path, &size, 0), 0);
    EXPECT_EQ(std::u16string(path), u"untouched");
    size = sizeof(path);
    EXPECT_EQ(reg.GetByTable(nullptr, nullptr, 135, path, &size, 0), 0);
    EXPECT_EQ(std::u16string(path), u"C:\\x");
    EXPECT_EQ(reg.DeleteAgentKeyTree(nullptr, 10, 4), 0);
}

TEST_F(CRegTest, WritesCreateMissingKeysInTheViewsOfTheSelector) {
    DWORD value = 5;
    ASSERT_EQ(reg.Set(nullptr, nullptr, 109, 0, &value, 4, 4), 0);
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY})
        EXPECT_EQ(valueType(HKEY_LOCAL_MACHINE, reg.PrinterKey(), u"INKCHECK", view),
                  static_cast<DWORD>(REG_DWORD));
    // The access list of a created key is the world's full access, as metadata of the machine's registry.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, reg.PrinterKey(), 0, KEY_READ, &key), 0);
    DWORD needed = 0;
    RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &needed);
    EXPECT_GT(needed, 0u);
    RegCloseKey(key);

    ASSERT_EQ(reg.Set(nullptr, nullptr, 110, 0, &value, 4, 2), 0);
    EXPECT_EQ(valueType(HKEY_LOCAL_MACHINE, reg.PrinterKey(), u"BDPaperFlag", KEY_WOW64_32KEY),
              static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(valueType(HKEY_LOCAL_MACHINE, reg.PrinterKey(), u"BDPaperFlag", KEY_WOW64_64KEY), 0xFFFFu);
    EXPECT_EQ(reg.DeleteValue(nullptr, nullptr, 111, 0), 2);
    ASSERT_EQ(reg.Set(nullptr, nullptr, 111, 0, &value, 4, 0), 0);
    EXPECT_EQ(reg.DeleteValue(nullptr, nullptr, 111, 0), 0);
    EXPECT_EQ(valueType(HKEY_LOCAL_MACHINE, reg.DriverKey(), u"PaperCheck"), 0xFFFFu);
}

TEST_F(CRegTest, KeyDeletion) {
    ASSERT_EQ(reg.Set(nullptr, nullptr, 144, 0, u"lpt", 8, 0), 0);
    EXPECT_EQ(reg.DeleteEmptyAgentKey(nullptr, 15, 0), 5); // still holds "LPTSA"
    EXPECT_EQ(reg.DeleteAgentValue(nullptr, 144, 0), 0);
    EXPECT_EQ(reg.DeleteEmptyAgentKey(nullptr, 15, 0), 0);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\BDProvider3\\LPT", 0, KEY_READ, &key), 2);

    ASSERT_EQ(reg.CreateKeyForViews(u"SOFTWARE\\Orvex\\Tree", u"a\\b", 0), 1);
    ASSERT_EQ(reg.CreateKeyForViews(u"SOFTWARE\\Orvex\\Tree\\x", u"y", 0), 1);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\Tree\\a,b", 0, KEY_READ, &key), 0);
    RegCloseKey(key);
    EXPECT_EQ(reg.DeleteKeyTreeForViews(u"SOFTWARE\\Orvex\\Tree", 0), 0);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\Tree", 0, KEY_READ, &key), 2);
}

TEST_F(CRegTest, OpenKeyAndNativeAccess) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\VK-R2200 PSOLVER", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              0);
    RegCloseKey(key);
    key = reg.OpenKey(nullptr, 132, 0);
    ASSERT_NE(key, nullptr);
    WCHAR name[64];
    DWORD size = 64;
    EXPECT_EQ(reg.EnumSubKey(key, 5, name, &size, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(reg.CloseKey(key), 1);
    EXPECT_EQ(reg.OpenKey(nullptr, 101, 0), nullptr);

    HKEY users = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_USERS, u"S-1\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &users, nullptr),
              0);
    RegCloseKey(users);
    EXPECT_EQ(reg.SetNative(u"S-1", nullptr, 282, REG_SZ, u"Labels,winspool", 32, 0), 0);
    WCHAR device[260] = {};
    size = 0;
    EXPECT_EQ(reg.GetNative(u"S-1", nullptr, 282, device, &size, 0), 0);
    EXPECT_EQ(std::u16string(device), u"Labels,winspool");
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(reg.SetNative(nullptr, nullptr, 282, REG_SZ, u"x", 4, 0), 2);     // kind 34 needs a suffix
    EXPECT_EQ(reg.SetNative(u"SOFTWARE\\Absent", u"v", 279, 0, u"x", 4, 0), 2); // does not create keys
}

TEST_F(CRegTest, RemoveElevationPolicy) {
    const std::u16string policy = u"SOFTWARE\\Microsoft\\Internet Explorer\\Low Rights\\ElevationPolicy\\";
    CReg fresh;
    EXPECT_EQ(fresh.RemoveElevationPolicy(driverName.c_str(), 1), 1); // no policy key at all
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, policy.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              0);
    RegCloseKey(key);
    EXPECT_EQ(reg.RemoveElevationPolicy(driverName.c_str(), 3), 0);
    EXPECT_EQ(reg.RemoveElevationPolicy(driverName.c_str(), 1), 1); // APP1 missing

    const WCHAR* guid = u"12345678-1234-1234-1234-123456789abc";
    std::u16string entry = policy + u"{" + guid + u"}";
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, entry.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              0);
    RegCloseKey(key);
    ASSERT_EQ(reg.SetByTable(nullptr, u"APP1", 278, 0, guid, 74, 0), 0);
    // A key that does not hold a registration of ours stays, and so does one named by a malformed value.
    EXPECT_EQ(reg.RemoveElevationPolicy(driverName.c_str(), 1), 0);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, entry.c_str(), 0, KEY_ALL_ACCESS, &key), 0);
    RegSetValueExW(key, u"AppName", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"a.exe"), 12);
    RegSetValueExW(key, u"AppPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"C:\\"), 8);
    RegCloseKey(key);
    const WCHAR* malformed = u"12345678-1234-1234-1234-123456789ab}";
    ASSERT_EQ(reg.SetByTable(nullptr, u"APP1", 278, 0, malformed, 74, 0), 0);
    EXPECT_EQ(reg.RemoveElevationPolicy(driverName.c_str(), 1), 0);
    ASSERT_EQ(reg.SetByTable(nullptr, u"APP1", 278, 0, guid, 74, 0), 0);
    EXPECT_EQ(reg.RemoveElevationPolicy(driverName.c_str(), 1), 1);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, entry.c_str(), 0, KEY_READ, &key), 2);
    EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, reg.DriverKey(), u"APP1"), u"<no value>");
}

TEST_F(CRegTest, InstallDataFiles) {
    auto folder = machine.path(u"C:\\ProgramData\\Orvex");
    auto driverFolder = folder / "VK-R2200";
    std::filesystem::create_directories(driverFolder);
    std::filesystem::create_directories(folder / "Paper" / "XXXXXXXXXXXXXXXXXX");
    auto write = [](const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; };
    write(folder / "Paper" / "XXXXXXXXXXXXXXXXXX" / "CCM.DAT", "[CCM]\nFlag=3\n");
    write(driverFolder / "PSOLVER.DAT", "[J]\nKeyFile=jp.key\n[E]\nKeyFile=en.key\n");
    write(driverFolder / "CLBASE.DAT", "[A.B]\nFlag=12x\nCalFN=cal.bin\n[C.D]\nFlag=x\nCalFN=\n");
    write(folder / "RPANEL.DAT", "[Orvex Wide Remote Console]\nInstallPath=C:\\RC\nEXE=rc.exe\n");

    int flag = 0;
    EXPECT_EQ(reg.GetCcmFlag(nullptr, &flag), 87u);
    EXPECT_EQ(reg.GetCcmFlag(u"Paper", &flag), 0u);
    EXPECT_EQ(flag, 3);
    EXPECT_EQ(reg.GetCcmFlag(u"Other", &flag), 2u);
    DWORD size = 0;
    EXPECT_EQ(reg.GetCcmFilePath(u"Paper", nullptr, &size), 234u);
    std::u16string expected = u"C:\\ProgramData\\Orvex\\Paper\\XXXXXXXXXXXXXXXXXX\\CCM.DAT";
    EXPECT_EQ(size, expected.size() + 1);
    std::vector<WCHAR> path(size);
    EXPECT_EQ(reg.GetCcmFilePath(u"Paper", path.data(), &size), 0u);
    EXPECT_EQ(std::u16string(path.data()), expected);
    EXPECT_EQ(reg.GetCcmFilePath(u"Other", path.data(), &size), 1u);

    WCHAR text[260];
    size = 260;
    EXPECT_EQ(reg.GetKeyFileEntry(3, text, &size), 0u);
    EXPECT_EQ(std::u16string(text), u"jp.key");
    size = 260;
    EXPECT_EQ(reg.GetKeyFileEntry(1, text, &size), 0u);
    EXPECT_EQ(std::u16string(text), u"en.key");
    size = 3;
    EXPECT_EQ(reg.GetKeyFileEntry(1, text, &size), 234u);
    EXPECT_EQ(size, 7u);

    EXPECT_EQ(reg.GetCalibrationFlag(u"A", u"B", &flag), 0u);
    EXPECT_EQ(flag, 12);
    EXPECT_EQ(reg.GetCalibrationFlag(u"C", u"D", &flag), 0u);
    EXPECT_EQ(flag, 0);
    size = 260;
    EXPECT_EQ(reg.GetCalibrationFileName(u"C", u"D", text, &size), 2u); // present but empty
    EXPECT_EQ(reg.GetCalibrationFileName(u"A", u"B", text, &size), 0u);
    EXPECT_EQ(std::u16string(text), u"cal.bin");

    EXPECT_EQ(reg.GetRemoteConsoleValue(258, text, &size), 87u);
    size = 260;
    EXPECT_EQ(reg.GetRemoteConsoleValue(257, text, &size), 0u);
    EXPECT_EQ(std::u16string(text), u"rc.exe");

    EXPECT_EQ(reg.SetPreInstallDefaultPrinter(-5), 2u); // never creates the file
    EXPECT_FALSE(std::filesystem::exists(driverFolder / "PreInstall.DAT"));
    write(driverFolder / "PreInstall.DAT", "[PreInstall]\n");
    EXPECT_EQ(reg.GetPreInstallDefaultPrinter(&flag), 2u);
    EXPECT_EQ(reg.SetPreInstallDefaultPrinter(-5), 0u);
    EXPECT_EQ(reg.GetPreInstallDefaultPrinter(&flag), 0u);
    EXPECT_EQ(flag, -5);
}

// An accessor that shares another's Drvaid reaches the same keys; one whose owner bound none loads its own.
TEST_F(InstalledPrinter, ASharedDrvaidRoutesTheSameMakerKeys) {
    {
        CReg owner;
        ASSERT_EQ(owner.Attach(printerName.c_str(), driverName.c_str(), printer), 1);
        CReg shared;
        ASSERT_EQ(shared.AttachSharing(printerName.c_str(), driverName.c_str(), printer, owner), 1);
        EXPECT_EQ(shared.DriverNotify(), owner.DriverNotify());
        WCHAR value[260] = u"C:\\shared\\";
        ASSERT_EQ(shared.SetById(105, value, 22, 4), 0);
        WCHAR back[260] = {};
        DWORD size = sizeof(back);
        EXPECT_EQ(owner.Get(nullptr, nullptr, 105, back, &size, 1), 0);
        EXPECT_EQ(std::u16string(back), value);
    }
    CReg unbound;
    unbound.Attach(printerName.c_str(), driverName.c_str(), nullptr);
    ASSERT_FALSE(unbound.HasDriverModule());
    {
        CReg own;
        ASSERT_EQ(own.AttachSharing(printerName.c_str(), driverName.c_str(), printer, unbound), 1);
        EXPECT_TRUE(own.HasDriverModule());
        WCHAR back[260] = {};
        DWORD size = sizeof(back);
        EXPECT_EQ(own.Get(nullptr, nullptr, 105, back, &size, 1), 0);
        EXPECT_EQ(std::u16string(back), u"C:\\shared\\");
    }
}

// With the Drvaid stand-in gone from the driver folder the maker's keys answer 13; with it they round-trip.
TEST_F(InstalledPrinter, DrvaidRoutesMakerKeys) {
    {
        CReg reg;
        ASSERT_EQ(reg.Attach(printerName.c_str(), driverName.c_str(), printer), 1);
        EXPECT_NE(reg.DriverNotify(), nullptr);
        WCHAR value[260] = u"C:\\data\\";
        ASSERT_EQ(reg.SetById(105, value, 18, 4), 0);
        WCHAR back[260] = {};
        DWORD size = sizeof(back);
        EXPECT_EQ(reg.Get(nullptr, nullptr, 105, back, &size, 1), 0);
        EXPECT_EQ(std::u16string(back), value);
        // The new queue's initialisation wrote the photo-correction file name; the native read below
        // needs a value that is not there.
        size = sizeof(back);
        ASSERT_EQ(reg.GetNative(nullptr, nullptr, 126, back, &size, 0), 0);
        for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
            HKEY key = nullptr;
            ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\PRINTER\\VK-R2200", 0,
                                    KEY_SET_VALUE | view, &key),
                      0);
            RegDeleteValueW(key, u"ZCRParamFile");
            RegCloseKey(key);
        }
    }
    std::filesystem::remove(driverFolder() / "Drvaid.dll");
    CReg reg;
    EXPECT_EQ(reg.Attach(printerName.c_str(), driverName.c_str(), printer), 0);
    WCHAR back[260] = {};
    DWORD size = sizeof(back);
    EXPECT_EQ(reg.Get(nullptr, nullptr, 105, back, &size, 0), 13);
    EXPECT_EQ(reg.GetById(17, nullptr, nullptr, 0), 13);
    size = sizeof(back);
    EXPECT_EQ(reg.GetNative(nullptr, nullptr, 126, back, &size, 0),
              2); // native: the key exists, the value not
}

TEST(WsdPort, PortListEntries) {
    struct Case {
        const WCHAR* ports;
        int wsd;
    } cases[] = {
        {u"WSD-1234", 1},      {u"FILE:,WSD-1234-abcd", 1},
        {u"wsd-1234", 0}, // case-sensitive
        {u"USB001,XWSD-1", 0}, {u"", 0},
        {u"WSD", 0},           {u"LPT1:,,WSD-", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsWsdPortList(c.ports), c.wsd) << vkr::toUtf8(c.ports);
    EXPECT_EQ(IsWsdPortList(nullptr), 0);
}

TEST_F(InstalledPrinter, WsdPortPrinter) {
    int wsd = 7;
    EXPECT_EQ(IsWsdPortPrinter(printer, nullptr), 0);
    EXPECT_EQ(IsWsdPortPrinter(printer, &wsd), 0); // a local FILE: port
    EXPECT_EQ(wsd, 0);
    wsd = 7;
    EXPECT_EQ(IsWsdPortPrinter(nullptr, &wsd), 0);
    EXPECT_EQ(wsd, 0);
}
