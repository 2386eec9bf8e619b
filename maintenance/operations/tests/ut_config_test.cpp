// The printer configuration and the driver data file reader: data file resolution, the module-name
// rule, value trimming, the two-pass read, the LMW library before the profile, and the driver helper.
#include "ut_config.h"
#include "ut_string.h"
#include "ut_system.h"

#include "vkr/machine.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <winspool.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <tuple>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Tests how a printer's data file is found and how module paths and values are read from it. The
// fixture builds a driver folder with a data file, installs a driver and a printer on a test
// machine, and loads a module whose folder counts as Carekit's. prepare() then fills a
// CUtPrinterConfig in the needed order, names and folders before the data file, after which the
// getters can turn keys into paths. Other tests use the key reader and the registry helper
// directly, and the last one repeats the main lookups on the installed package.
constexpr const char16_t* kConfigFolder = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3";
// Spelled with a small s, unlike the folder above; the tests compare such paths without regard to
// case.
constexpr const char16_t* kSystem = u"C:\\Windows\\system32";

// Makes a null result comparable and printable instead of building a string from a null pointer.
std::u16string configStr(const WCHAR* s) { return s ? std::u16string(s) : u"<null>"; }

std::atomic<int> gProfileCalls{0};
// Passes the call through unchanged and counts it. The counter is global, so a test sets it to
// zero before each measurement.
DWORD countingReader(LPCWSTR section, LPCWSTR key, LPCWSTR fallback, LPWSTR buffer, DWORD size, LPCWSTR file) {
    ++gProfileCalls;
    return GetPrivateProfileStringW(section, key, fallback, buffer, size, file);
}

class Config : public ::testing::Test {
protected:
    void SetUp() override {
        folder = m.path(kConfigFolder);
        fs::create_directories(folder);
        // A module of the driver folder stands for Carekit, whose folder the configuration takes.
        fs::copy_file(vkr::testing::outDir() / "Lmwlib.so", folder / "Lmwlib.dll");
        fs::copy_file(vkr::testing::outDir() / "Drvaid.so", folder / "Drvaid.dll");
        std::ofstream(folder / "CaretextJ.dll") << "";
        // Each value exercises a rule: a trailing comment, a full path, 70 characters that
        // overflow a 64-character first read, surrounding blanks, and blanks only. Binary mode
        // keeps the line ends exactly as written.
        std::ofstream(folder / "TEST.VIF", std::ios::binary)
            << "[User Mode Printer Driver Information]\r\nUIModuleI=Printface.dll\r\nLMWModuleI=Lmwlib.dll\r\n"
               "OXAUDF0164=Drvaid.dll\r\n"
               "[UTILITY]\r\nRESOURCE=Careres.dll  #comment\r\nCHECKWLN3=C:\\Other\\Wlninfo.dll\r\n"
               "BDAPINAME64=BDAPI2.DLL\r\nINKREPLACE=" << std::string(70, 'i') << "\r\n"
            << "RESNAME=CaretextJ.dll\r\nRESNAME2=CaretextE.dll\r\nROMVERSION=  0100 # raw\r\nSTRONGCLEAN=   \r\n";
        // The driver has to exist before the printer, which refers to it by name.
        DRIVER_INFO_3W d{};
        d.cVersion = 3;
        d.pName = const_cast<LPWSTR>(u"Test Driver");
        d.pEnvironment = const_cast<LPWSTR>(u"Windows x64");
        d.pDriverPath = const_cast<LPWSTR>(u"graphics.dll");
        d.pDataFile = const_cast<LPWSTR>(u"test.vif");
        d.pConfigFile = const_cast<LPWSTR>(u"");
        ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d)));
        PRINTER_INFO_2W p{};
        p.pPrinterName = const_cast<LPWSTR>(u"Labels");
        p.pPortName = const_cast<LPWSTR>(u"FILE:");
        p.pDriverName = const_cast<LPWSTR>(u"Test Driver");
        p.pPrintProcessor = const_cast<LPWSTR>(u"winprint");
        p.pDatatype = const_cast<LPWSTR>(u"RAW");
        HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
        ASSERT_NE(h, nullptr) << GetLastError();
        // Closes the handle only; the printer stays installed for the test.
        ClosePrinter(h);
        carekit = LoadLibraryW((std::u16string(kConfigFolder) + u"\\Lmwlib.dll").c_str());
        ASSERT_NE(carekit, nullptr);
    }
    // The profile reader is set through a static function, so a counting reader left in place
    // would carry over into later tests. The helper is unloaded here too, in case a test stopped
    // before doing so.
    void TearDown() override {
        CDriverIniReader::SetProfileReader(nullptr);
        UnloadDriverHelper();
        if (carekit)
            FreeLibrary(carekit);
    }
    // A configuration set up as Carekit's set-up does.
    void prepare(CUtPrinterConfig& c) {
        c.SetPrinterName(u"Labels");
        c.SetDriverName(nullptr);
        ASSERT_NE(c.GetSystemFolder(), nullptr);
        ASSERT_NE(c.GetModuleFolder(carekit), nullptr);
        ASSERT_NE(c.ResolveIniPath(u"Labels"), nullptr);
    }
    std::u16string inFolder(const char16_t* name) { return std::u16string(kConfigFolder) + u"\\" + name; }

    vkr::testing::Machine m;
    fs::path folder;
    HMODULE carekit = nullptr;
};

TEST_F(Config, ResolvesTheDataFileAndTheFolders) {
    CUtPrinterConfig c;
    prepare(c);
    EXPECT_EQ(configStr(c.Slot(CUtPrinterConfig::kDriver)), u"Test Driver");
    EXPECT_TRUE(CompareStringOrdinal(c.Slot(CUtPrinterConfig::kSystemFolder), -1, kSystem, -1, TRUE) == CSTR_EQUAL)
        << vkr::toUtf8(configStr(c.Slot(CUtPrinterConfig::kSystemFolder)));
    EXPECT_TRUE(CompareStringOrdinal(c.Slot(CUtPrinterConfig::kCarekitFolder), -1, kConfigFolder, -1, TRUE) ==
                CSTR_EQUAL);
    const std::u16string slot3 = configStr(c.Slot(CUtPrinterConfig::kDataFile));
    EXPECT_EQ(slot3.substr(slot3.size() - 9), u"\\TEST.VIF");

    // A bare name lies in Carekit's folder, in upper case; only ".VIF" files are kept.
    const std::u16string carekitFolder = c.Slot(CUtPrinterConfig::kCarekitFolder);
    EXPECT_EQ(configStr(c.KeepDataFile(u"model.vif")), carekitFolder + u"\\MODEL.VIF");
    EXPECT_EQ(configStr(c.KeepDataFile(u"C:\\Drivers\\Model.Vif")), u"C:\\DRIVERS\\MODEL.VIF");
    // A refused name also empties the slot: the MODEL.VIF kept by the previous call is gone
    // afterwards.
    EXPECT_EQ(c.KeepDataFile(u"VKR2200.INI"), nullptr);
    EXPECT_EQ(c.Slot(CUtPrinterConfig::kDataFile), nullptr);
    EXPECT_EQ(c.ResolveIniPath(u"No such printer"), nullptr);
}

TEST_F(Config, ReadsEachKeyByItsRule) {
    CUtPrinterConfig c;
    prepare(c);
    // Copied into strings, so the expected paths do not depend on the configuration's own buffers.
    const std::u16string sys = c.Slot(CUtPrinterConfig::kSystemFolder);
    const std::u16string own = c.Slot(CUtPrinterConfig::kCarekitFolder);
    // Each row pairs a getter, held as a member pointer, with the path or value the data file
    // should give.
    struct Case {
        const char* what;
        const WCHAR* (CUtPrinterConfig::*get)();
        std::u16string want;
    } cases[] = {
        {"bare name, comment cut", &CUtPrinterConfig::GetResourceModulePath, own + u"\\Careres.dll"},
        {"full path kept", &CUtPrinterConfig::GetStatusInfoModulePath, u"C:\\Other\\Wlninfo.dll"},
        {"BDAPI2 in the system folder", &CUtPrinterConfig::GetDeviceLibraryFromIni, sys + u"\\BDAPI2.DLL"},
        {"second pass", &CUtPrinterConfig::GetInkReplaceModulePath, own + u"\\" + std::u16string(70, u'i')},
        {"raw value trimmed", &CUtPrinterConfig::GetRomVersion, u"0100"},
        {"missing", &CUtPrinterConfig::GetRomVersion2, u"<null>"},
        {"key 10", &CUtPrinterConfig::GetUiModulePath, own + u"\\Printface.dll"},
        {"missing path", &CUtPrinterConfig::GetRccModulePath, u"<null>"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(configStr((c.*k.get)()), k.want) << k.what;
    // The module-name rule: bdapi.dll, like BDAPI2.DLL above, belongs to the system folder, while
    // BDAPI4.DLL goes to Carekit's own. The latest result stays in the scratch slot.
    EXPECT_EQ(configStr(c.ResolveModuleName(u"bdapi.dll")), sys + u"\\bdapi.dll");
    EXPECT_EQ(configStr(c.ResolveModuleName(u"BDAPI4.DLL")), own + u"\\BDAPI4.DLL");
    EXPECT_EQ(configStr(c.Slot(CUtPrinterConfig::kScratch)), own + u"\\BDAPI4.DLL");
}

TEST_F(Config, ReaderSizesBlanksAndUnknownKeys) {
    CDriverIniReader r;
    EXPECT_EQ(r.Open(kSystem, kConfigFolder, nullptr), 0);
    ASSERT_EQ(r.Open(kSystem, kConfigFolder, u"TEST.VIF"), 1); // a bare data file lies in the folder
    WCHAR buf[64];
    // Goes in as the buffer's capacity and comes back as a length, so it is set again before each
    // call.
    DWORD size = 64;
    CDriverIniReader::SetProfileReader(&countingReader);
    gProfileCalls = 0;
    // 70 characters and the terminator do not fit into 64, so nothing is read and the size reports
    // what is needed.
    EXPECT_EQ(r.ReadKey(kKeyInkReplace, buf, &size), 0);
    EXPECT_EQ(size, 70u) << "the needed size";
    DWORD length = 0;
    gProfileCalls = 0;
    WCHAR* value = r.ReadKeyAlloc(kKeyInkReplace, &length);
    EXPECT_EQ(gProfileCalls.load(), 2) << "64 characters, then 71";
    EXPECT_EQ(length, 70u);
    // The caller owns the string that ReadKeyAlloc returns.
    UtFree(value);
    size = 64;
    EXPECT_EQ(r.ReadKey(11, buf, &size), 0) << "there is no key 11";
    size = 64;
    EXPECT_EQ(r.ReadKey(kKeyStrongClean, buf, &size), 0) << "blanks only";
    EXPECT_EQ(size, 0u);
    size = 64;
    // "Careres.dll" (11), two blanks and "#comment" (8) make 21, while the buffer gets only the
    // trimmed 11 characters.
    EXPECT_EQ(r.ReadKey(kKeyResource, buf, &size), 21) << "the untrimmed length";
    EXPECT_EQ(std::u16string(buf), u"Careres.dll");
    EXPECT_EQ(r.ReadKeyAlloc(kKeyBdapiName, nullptr), nullptr);
}

TEST_F(Config, LanguageModuleFromTheLmwLibraryOrTheProfile) {
    CUtPrinterConfig c;
    prepare(c);
    const std::u16string own = c.Slot(CUtPrinterConfig::kCarekitFolder);
    struct Case {
        const char* result;
        std::string path; // host-independent Windows path
        std::u16string want;
    } cases[] = {
        {"1", "C:\\Lang\\TextJ.dll", u"C:\\Lang\\TextJ.dll"}, // exists: taken
        {"1", "C:\\Lang\\Missing.dll", own + u"\\CaretextJ.dll"}, // missing: the profile
        {"0", "", own + u"\\CaretextJ.dll"},
    };
    fs::create_directories(m.path(u"C:\\Lang"));
    std::ofstream(m.path(u"C:\\Lang\\TextJ.dll")) << "";
    m.setSetting("langid", "0x0409"); // files without a version resource count as English
    for (const Case& k : cases) {
        // The settings script the LMW library's answer. With result 1 its path is used only if the
        // file exists; otherwise the RESNAME key of the data file decides.
        m.setSetting("lmw_result", k.result);
        m.setSetting("lmw_path", k.path);
        CUtPrinterConfig fresh;
        prepare(fresh);
        // Starts at 7, so the 0 below shows that the getter clears the flag.
        DWORD fallback = 7;
        EXPECT_EQ(configStr(fresh.GetLanguageModulePath(&fallback)), k.want) << k.path;
        EXPECT_EQ(fallback, 0u);
    }
    // Of another language than the user's: the second key, with the fallback flag.
    m.setSetting("lmw_result", "0");
    // The user's language is now Japanese while CaretextJ.dll counts as English, so RESNAME2 is
    // taken. SetUp never creates CaretextE.dll, so the path is returned without a check that the
    // file exists.
    m.setSetting("langid", "0x0411");
    DWORD fallback = 0;
    EXPECT_EQ(configStr(c.GetLanguageModulePath(&fallback)), own + u"\\CaretextE.dll");
    EXPECT_EQ(fallback, 1u);
    // The library reports a needed size: the read answers nothing.
    m.setSetting("lmw_result", "2");
    m.setSetting("lmw_needed_size", "300");
    CDriverIniReader r;
    r.Open(kSystem, kConfigFolder, u"TEST.VIF");
    WCHAR buf[64];
    DWORD size = 64;
    // Result 2 does not fall back to the data file, although RESNAME is there; the size carries
    // the library's 300.
    EXPECT_EQ(r.ReadKey(kKeyLanguage, buf, &size), 0);
    EXPECT_EQ(size, 300u);
}

TEST_F(Config, DriverHelperServesTheRegistryFunctions) {
    EXPECT_EQ(LoadDriverHelper(nullptr), 0);
    HKEY key = nullptr;
    // Without the helper the registry functions answer 12 and create nothing, so the same call can
    // be repeated below.
    EXPECT_EQ(UtRegCreateKey(HKEY_CURRENT_USER, u"Software\\Carekit test", &key, nullptr), 12);
    ASSERT_EQ(LoadDriverHelper(u"Labels"), 1);
    DWORD disposition = 0;
    ASSERT_EQ(UtRegCreateKey(HKEY_CURRENT_USER, u"Software\\Carekit test", &key, &disposition), 0);
    const DWORD value = 42;
    EXPECT_EQ(UtRegSetValue(key, u"Answer", REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value), 0);
    EXPECT_EQ(UtRegCloseKey(key), 0);
    // Reopens the key, so the value is read back through a new handle and not the one that wrote
    // it.
    ASSERT_EQ(UtRegOpenKey(HKEY_CURRENT_USER, u"Software\\Carekit test", &key), 0);
    DWORD got = 0, size = sizeof got;
    EXPECT_EQ(UtRegQueryValue(key, u"Answer", reinterpret_cast<BYTE*>(&got), &size), 0);
    EXPECT_EQ(got, 42u);
    EXPECT_EQ(UtRegCloseKey(key), 0);
    UnloadDriverHelper();
    EXPECT_EQ(UtRegOpenKey(HKEY_CURRENT_USER, u"Software\\Carekit test", &key), 12);
}

// On the installed package: every model's printer finds its data file, its resource module and the
// language module of the user's language, and binds the driver helper.
TEST(InstalledPrinter, EachModelFindsItsModules) {
#ifndef VKCTL_PROGRAM
    // Without the vkctl program there is no way to install the package.
    GTEST_SKIP() << "vkctl is not part of this build";
#else
    vkr::testing::Machine m;
    auto vkctl = [](const std::string& args) {
        return std::system((std::string(VKCTL_PROGRAM) + " " + args + " >/dev/null 2>&1").c_str());
    };
    // The package must be set up first: the other printers, and the module loaded from the driver
    // folder below, depend on it.
    ASSERT_EQ(vkctl("setup --printer VK-R2200 --port FILE:"), 0);
    ASSERT_EQ(vkctl("add-printer VK-R2210 --driver VK-R2210 --port FILE:"), 0);
    ASSERT_EQ(vkctl("add-printer VK-R2220 --driver VK-R2220 --port FILE:"), 0);
    const std::u16string folder = kConfigFolder;
    HMODULE self = LoadLibraryW((folder + u"\\Drvaid.dll").c_str()); // Carekit's folder is the driver's
    ASSERT_NE(self, nullptr);
    for (const char16_t* printer : {u"VK-R2200", u"VK-R2210", u"VK-R2220"}) {
        SCOPED_TRACE(vkr::toUtf8(printer));
        // For each user language, the expected language module and fallback flag: English falls
        // back to the second key (1), Japanese is served by the first (0).
        for (auto [langid, module, fallback] : {std::tuple{"0x0409", u"CaretextE.dll", 1u},
                                                std::tuple{"0x0411", u"CaretextJ.dll", 0u}}) {
            m.setSetting("langid", langid);
            CUtPrinterConfig c;
            c.SetPrinterName(printer);
            c.SetDriverName(nullptr);
            c.GetSystemFolder();
            c.GetModuleFolder(self);
            const std::u16string dataFile = configStr(c.ResolveIniPath(printer));
            // Keeps the subtraction in the next line from wrapping around on a short string.
            ASSERT_GE(dataFile.size(), 4u);
            EXPECT_EQ(dataFile.substr(dataFile.size() - 4), u".VIF");
            const WCHAR* resource = c.GetResourceModulePath();
            ASSERT_NE(resource, nullptr);
            std::u16string model = printer;
            // The resource module's name has the model without its hyphen: VK-R2200 gives
            // CareresVKR2200.dll.
            model.erase(model.find(u'-'), 1);
            EXPECT_NE(std::u16string(resource).find(u"Careres" + model + u".dll"), std::u16string::npos);
            // Loading as a data file shows that the module exists and can be mapped, without
            // running its code.
            HMODULE r = LoadLibraryExW(resource, nullptr, LOAD_LIBRARY_AS_DATAFILE);
            EXPECT_NE(r, nullptr);
            if (r)
                FreeLibrary(r);
            DWORD flag = 7;
            const std::u16string language = configStr(c.GetLanguageModulePath(&flag));
            // Compares the file name only, without the folder.
            EXPECT_EQ(language.substr(language.rfind(u'\\') + 1), module);
            EXPECT_EQ(flag, fallback);
            HMODULE l = LoadLibraryExW(language.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
            EXPECT_NE(l, nullptr);
            if (l)
                FreeLibrary(l);
        }
        EXPECT_EQ(LoadDriverHelper(printer), 1);
        // Unloaded before the next printer, so that each one binds the helper anew.
        UnloadDriverHelper();
    }
    FreeLibrary(self);
#endif
}

} // namespace
