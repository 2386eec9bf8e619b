// The printer context and the model profile values, in a driver folder that the tests write: the
// setup script, the model profile, the driver helper and a status library that fills new targets.
#include "base_info.h"
#include "driver_fixture.h"
#include "driver_helper.h"

#include "vkr/unicode.h"

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// The REGPATH line gives the key the label DRV, which the REGENTER lines passed to script() refer
// to. The resolved m_driverKey is this path without the leading HKEY_LOCAL_MACHINE.
const std::string kDriverKey = "REGPATH=DRV,\"HKEY_LOCAL_MACHINE\\Software\\Orvex\\WLN3\\Driver\\VK-R2200\"\r\n";
// Maps the model name to its profile in the driver folder. VK-R9999 has no such line, which makes
// it the model without a profile further down.
const std::string kProfileKey = "REGPATH=PRF,\"HKEY_LOCAL_MACHINE\\Software\\Orvex\\WLN3\\Profile\"\r\n"
                                "REGENTER=PRF,\"VK-R2200\",DRIVERDIR+\"\\VKR2200W.INI\"\r\n";
// A profile that completes a context. The resource module is reached in two steps: [Language]
// lists English, and the section [English] names the ResDll. A profile without these makes
// SetPrinterInformation answer 0 unless a resource path is passed in.
const std::string kProfile = "[VK-R2200]\r\nPrnDll=Watchcore.dll\r\nBmpDll=Watchbmp.dll\r\nUTILITY=Carekit.dll\r\n"
                             "[Language]\r\nEnglish=09,01\r\n[English]\r\nResDll=WatchresE.dll\r\n";

// Each test starts from a reset context and a closed driver helper, because both belong to the
// process and would carry over to the next test. Files go into the driver folder before set() is
// called, since that call resolves its paths from them.
class Context : public DriverScript {
protected:
    void SetUp() override {
        DriverScript::SetUp();
        // A helper opened by an earlier test stays open, and while it did, NoDriverHelperFails
        // could not notice that the file is gone.
        CloseDriverHelper();
        BaseInfo().Reset();
        install("Drvaid.so", u"\\Drvaid.DLL");
        // The status library that fills a new monitoring target, under the profile's name.
        install("Wlnstatus.so", u"\\Watchcore.dll");
        install("WatchresE.so", u"\\WatchresE.dll");
        script("REGENTER=DRV,\"InstallPath\",DRIVERDIR\r\n");
        write(u"\\VKR2200W.INI", kProfile);
    }
    void TearDown() override {
        CloseDriverHelper();
        BaseInfo().Reset();
    }
    // The name must start with a backslash because folderText() ends without one; inFolder() adds
    // its own, so the names given there have none.
    void install(const char* built, const std::u16string& name) {
        fs::copy_file(vkr::testing::outDir() / built, machine.path(folderText() + name),
                      fs::copy_options::overwrite_existing);
    }
    // The key lines come before the values because a REGENTER line uses the labels they define. A
    // value from an earlier call has to be repeated here to stay in the script.
    void script(const std::string& values) { write(u"\\Bdagent.dat", "[Install]\r\n" + kDriverKey + kProfileKey + values); }
    // The profile path is passed as null, so the profile is found through the setup script's entry
    // for the model. The tests see 1 for a complete context, 0 for one that lacks a part and -1
    // for a failure.
    int set(const WCHAR* printer, const WCHAR* model, BOOL* created = nullptr, const WCHAR* resource = nullptr) {
        return BaseInfo().SetPrinterInformation(printer, u"VK-R2200", u"FILE:", model, nullptr, resource, created);
    }
    std::u16string inFolder(const std::u16string& name) { return folderText() + u"\\" + name; }
};

// A snapshot for comparing whole contexts. The order matters:
// APrinterWithoutProfileKeepsNothingOfThePreviousOne reads index 0 as the printer name and 3 as
// the model, and expects the entries from 4 on to be empty, so a field that is given by the caller
// may not be added after the model.
std::vector<std::u16string> fields(const CBaseInfo& b) {
    std::vector<std::u16string> all;
    for (const CRefString* s : {&b.m_printerName, &b.m_driverName, &b.m_portName, &b.m_modelId, &b.m_profilePath,
                                &b.m_resDllPath, &b.m_bmpDllPath, &b.m_targetKey, &b.m_installPath, &b.m_driverKey,
                                &b.m_utilityPath})
        all.push_back(text(*s));
    return all;
}

} // namespace

TEST_F(Context, ACompleteContextResolvesEveryPath) {
    BOOL created = FALSE;
    ASSERT_EQ(set(u"Label Queue", u"VK-R2200", &created), 1);
    const CBaseInfo& b = BaseInfo();
    EXPECT_EQ(b.IsEnablePrnInfo(), 1);
    EXPECT_EQ(text(b.m_profilePath), inFolder(u"VKR2200W.INI"));
    EXPECT_EQ(text(b.m_resDllPath), inFolder(u"WatchresE.dll"));
    EXPECT_EQ(text(b.m_bmpDllPath), inFolder(u"Watchbmp.dll"));
    EXPECT_EQ(text(b.m_installPath), folderText() + u"\\");
    EXPECT_EQ(text(b.m_driverKey), u"Software\\Orvex\\WLN3\\Driver\\VK-R2200");
    EXPECT_EQ(text(b.m_targetKey), u"Software\\Orvex\\WLN3\\WLNData\\OXLTarget\\P0000000000000000");
    EXPECT_TRUE(created);
    EXPECT_TRUE(IsDriverHelperOpen()) << "kept open for the process";
    // Set to TRUE first, so that the FALSE below shows the call writes the flag even when it
    // creates nothing.
    created = TRUE;
    ASSERT_EQ(set(u"Label Queue", u"VK-R2200", &created), 1);
    EXPECT_FALSE(created) << "the target exists now";
    EXPECT_EQ(set(u"Label Queue", u"VK-R2200", nullptr), 1) << "no created flag asked for";
}

TEST_F(Context, AMissingNameFailsAndKeepsEveryField) {
    ASSERT_EQ(set(u"Label Queue", u"VK-R2200"), 1);
    // Taken from a complete context, so that a call which stored some names before finding one
    // missing would show as a difference.
    const auto before = fields(BaseInfo());
    struct Case {
        const WCHAR *printer, *driver, *port, *model;
    } cases[] = {
        {u"", u"VK-R2200", u"FILE:", u"VK-R2200"}, {nullptr, u"VK-R2200", u"FILE:", u"VK-R2200"},
        {u"Label Queue", u"", u"FILE:", u"VK-R2200"}, {u"Label Queue", nullptr, u"FILE:", u"VK-R2200"},
        {u"Label Queue", u"VK-R2200", u"", u"VK-R2200"}, {u"Label Queue", u"VK-R2200", nullptr, u"VK-R2200"},
        {u"Label Queue", u"VK-R2200", u"FILE:", u""}, {u"Label Queue", u"VK-R2200", u"FILE:", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BaseInfo().SetPrinterInformation(c.printer, c.driver, c.port, c.model, nullptr, nullptr, nullptr), -1);
        // The state falls to -1 although the fields still hold the last good context, so filled
        // fields alone do not mean that the context is usable.
        EXPECT_EQ(BaseInfo().IsEnablePrnInfo(), -1);
        EXPECT_EQ(fields(BaseInfo()), before);
    }
}

TEST_F(Context, NoDriverHelperFails) {
    // This works because SetUp closed the helper; the next call has to load it from the folder
    // again.
    fs::remove(machine.path(inFolder(u"Drvaid.DLL")));
    EXPECT_EQ(set(u"Label Queue", u"VK-R2200"), -1);
    EXPECT_EQ(text(BaseInfo().m_printerName), u"Label Queue") << "the names are stored before the helper";
    EXPECT_TRUE(BaseInfo().m_profilePath.IsEmpty());
}

// A model without a profile keeps nothing of the printer before it: no target, no module paths.
TEST_F(Context, APrinterWithoutProfileKeepsNothingOfThePreviousOne) {
    ASSERT_EQ(set(u"Label Queue", u"VK-R2200"), 1);
    // Makes sure there is a target key to lose, or the empty fields below would prove nothing.
    ASSERT_FALSE(BaseInfo().m_targetKey.IsEmpty());
    EXPECT_EQ(BaseInfo().SetPrinterInformation(u"Other Queue", u"VK-R2200", u"FILE:", u"VK-R9999", nullptr, nullptr,
                                               nullptr),
              0);
    const auto now = fields(BaseInfo());
    EXPECT_EQ(now[0], u"Other Queue");
    EXPECT_EQ(now[3], u"VK-R9999");
    for (size_t i = 4; i < now.size(); ++i)
        EXPECT_EQ(now[i], u"") << "field " << i;
    EXPECT_EQ(BaseInfo().IsEnablePrnInfo(), 0);
}

TEST_F(Context, AResourcePathArgumentCompletesAContextWithoutLanguageModule) {
    write(u"\\VKR2200W.INI", "[VK-R2200]\r\nUTILITY=Carekit.dll\r\n");
    EXPECT_EQ(set(u"Label Queue", u"VK-R2200"), 0) << "the profile names no language module";
    EXPECT_TRUE(BaseInfo().m_resDllPath.IsEmpty());
    // The resource path is stored as given: no file of that name is installed here, and the
    // context still counts as complete.
    EXPECT_EQ(set(u"Label Queue", u"VK-R2200", nullptr, u"C:\\Res\\WatchresJ.dll"), 1);
    EXPECT_EQ(text(BaseInfo().m_resDllPath), u"C:\\Res\\WatchresJ.dll");
    // Without the resource argument the answer is 0 again, so the path passed in the call before
    // is not carried over.
    EXPECT_EQ(BaseInfo().SetPrinterInformation(u"Label Queue", u"VK-R2200", u"FILE:", u"VK-R2200",
                                               inFolder(u"VKR2200W.INI").c_str(), nullptr, nullptr),
              0)
        << "a profile path argument";
    EXPECT_EQ(text(BaseInfo().m_profilePath), inFolder(u"VKR2200W.INI"));
}

// The folder and the module name are joined with one backslash, whether or not the InstallPath
// value already ends in one. Without an InstallPath the folder part is empty and the result is
// \Carekit.dll.
TEST_F(Context, TheUtilityModuleLiesInTheInstallFolder) {
    struct Case {
        const char* installPath;
        const char* utility;
        std::u16string expected;
    } cases[] = {
        {"DRIVERDIR", "Carekit.dll", inFolder(u"Carekit.dll")},
        {"DRIVERDIR+\"\\\"", "Carekit.dll", inFolder(u"Carekit.dll")},
        {"DRIVERDIR", "", folderText() + u"\\"},
        {nullptr, "Carekit.dll", u"\\Carekit.dll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installPath ? c.installPath : "no install path");
        script(c.installPath ? std::string("REGENTER=DRV,\"InstallPath\",") + c.installPath + "\r\n" : std::string());
        write(u"\\VKR2200W.INI", std::string("[VK-R2200]\r\nUTILITY=") + c.utility + "\r\n");
        // These profiles name no language module, so 0 is the usual answer here; what must not
        // happen is the failure -1.
        EXPECT_GE(set(u"Label Queue", u"VK-R2200"), 0);
        EXPECT_EQ(text(BaseInfo().m_utilityPath), c.expected);
    }
}

TEST(ModelProfileValues, LoadValuesThenTheProfileThenTheDefaultsAgain) {
    vkr::testing::Machine machine;
    InitializeStatusLibrary();
    // The reference is taken once and read after each ReadModelProfile, so the values must be
    // refilled in place rather than in a new object.
    const ModelProfile& p = GetModelProfile();
    EXPECT_EQ(p.lastRealStatus, -1);
    EXPECT_EQ(p.inkColorNum, 4);
    EXPECT_EQ(p.maintenanceTankNum, 0);
    EXPECT_EQ(p.isWindowsNT, 1);
    EXPECT_EQ(BaseInfo().IsEnablePrnInfo(), -1);
    { std::ofstream(machine.path(u"C:\\model.ini")) << "[Full]\r\nINKCOLORNUM=6\r\nSetupUtility=1\r\nCommErrDisableTime=30\r\n"
                                                       "MaintenanceTankNum=2\r\nInkTankViewCtrl=1\r\n[Bare]\r\nOther=1\r\n"; }
    ReadModelProfile(u"Full", u"C:\\model.ini");
    EXPECT_EQ(p.inkColorNum, 6);
    EXPECT_EQ(p.setupUtility, 1);
    EXPECT_EQ(p.commErrDisableTime, 30);
    EXPECT_EQ(p.maintenanceTankNum, 2);
    EXPECT_EQ(p.inkTankViewCtrl, 1);
    // [Bare] holds none of the keys read here, so each value must go back to its default, such as
    // the ink count from 6 to 4, and not keep what [Full] set.
    ReadModelProfile(u"Bare", u"C:\\model.ini");
    EXPECT_EQ(p.inkColorNum, 4);
    EXPECT_EQ(p.setupUtility, 0);
    EXPECT_EQ(p.commErrDisableTime, 0);
    EXPECT_EQ(p.maintenanceTankNum, 0);
    EXPECT_EQ(p.inkTankViewCtrl, 0);
}

// Both builds load, their entry point accepting the process.
TEST(Watchcore, BothBuildsLoad) {
    vkr::testing::Machine machine;
    for (const char* file : {"Watchcore.so", "Watchcore32.so"}) {
        HMODULE module = LoadLibraryW(vkr::toUtf16((vkr::testing::outDir() / file).string()).c_str());
        // Stops the test before a null module reaches GetProcAddress and FreeLibrary.
        ASSERT_NE(module, nullptr) << file;
        EXPECT_NE(GetProcAddress(module, "DllMain"), nullptr);
        FreeLibrary(module);
    }
}
