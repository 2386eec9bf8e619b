#include "vkr/machine.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/profile.h"
#include "vkr/win/spooler.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace fs = std::filesystem;
using vkr::testing::Machine;

namespace {

constexpr const char16_t* kModuleSection = u"User Mode Printer Driver Information";

// Every key of the driver's module map (by id) and the keys the other readers share.
constexpr const char16_t* kModuleKeys[] = {
    u"OutPutResource",
    u"CfgFileI",
    u"UcfFileI",
    u"LangIDI",
    u"UIModuleI",
    u"UIRESModuleI",
    u"UIRES2ModuleI",
    u"HelpFile",
    u"HelpFileS",
    u"WatFileI",
    u"WLN3ModuleI",
    u"OutputModuleI",
    u"OutputModuleI_QRLN3",
    u"MWModule",
    u"HalftoneEngineModule",
    u"OutPutResouceNum",
    u"WaterMarkDialog",
    u"InkDispControl",
    u"PrePrnI",
    u"PreviewUII",
    u"PreviewUI2I",
    u"SAInstI",
    u"SADatI",
    u"BDAPII",
    u"BDPLPTI",
    u"BDPShareI",
    u"BDPSAgentI",
    u"BDPrflI",
    u"ExeNameI",
    u"ZCRRES",
    u"UMDModuleNT4",
    u"UMDModule",
    u"ModelNameI",
    u"UtilModuleI",
    u"BDAPIX",
    u"DevIDNCT",
    u"StatusNCT",
    u"BDRcvCTO",
    u"BDPMONI",
    u"QCBTEGI",
    u"BDPCHPI",
    u"PelmoI",
    u"BRSModule",
    u"ZCROKA01",
    u"BDPPrgSrvI",
    u"UtilModuleIEXE",
    u"UIRESModuleI64",
    u"UIRES2ModuleI64",
    u"WLN3ModuleI64",
    u"UIRESModuleCommon",
    u"UIRESModuleCommon64",
    u"ZCROKA0164",
    u"OXAUDF01",
    u"OXAUDF0164",
    u"UIRESPTModuleI",
    u"UIRES2PTModuleI",
    u"UIRESPTModuleI64",
    u"UIRES2PTModuleI64",
    u"BMGModuleI64",
    u"BCDModuleI64",
    u"BSPModuleI64",
    u"DefDmFileI",
    u"CommonAgentModule",
    u"TIconModule",
    u"LogEnvFileI",
    u"Cfg2FileI",
    // shared by several readers
    u"UIModuleI64",
    u"PrePrnJobConI",
    u"RCCModuleI",
    u"IMMDModule64",
    u"UTILITY",
    u"PATLITE",
    u"PrnDll",
    u"StampSpec",
};

// The modules the print road loads, each of the kind its loader expects: a library for LoadLibrary, a
// program for CreateProcess.
enum class Kind { Library, Program };
struct RoadModule {
    const char16_t* key;
    const char16_t* value;
    Kind kind;
};
constexpr RoadModule kRoadModules[] = {
    {u"UMDModule", u"Vkrgraph.dll", Kind::Library},
    {u"UIModuleI64", u"Printface.dll", Kind::Library},
    {u"JobConModule", u"Jobengine.dll", Kind::Library},
    {u"OutputModuleI", u"Bandwriter.dll", Kind::Library},
    // Kind 20 of the job engine's output records is a band-writer path.
    {u"OutputModuleI_QRLN3", u"Bandwriter.dll", Kind::Library},
    // Kind 2 hands it to the band writer as its raster stage.
    {u"MWModule", u"Iracstage.dll", Kind::Library},
    {u"HalftoneEngineModule", u"Halftoner.dll", Kind::Library},
    {u"OutPutResource", u"Modetables.dll", Kind::Library},
    {u"IMMDModule64", u"Rendermodule.dll", Kind::Library},
    {u"StampResourceModule64", u"Stampres.dll", Kind::Library},
    {u"BMGModuleI64", u"Barcodemanager.dll", Kind::Library},
    {u"BCDModuleI64", u"Barcodemaker.dll", Kind::Library},
    {u"OXAUDF0164", u"Drvaid.dll", Kind::Library},
    {u"UIRESModuleCommon64", u"Uipictures.dll", Kind::Library},
    {u"PrePrnI", u"Previewhost.exe", Kind::Program},
};

// Values that are not file names.
constexpr const char16_t* kValueKeys[] = {u"LangIDI",  u"OutPutResouceNum", u"ModelNameI",
                                          u"BDAPIX",   u"DevIDNCT",         u"StatusNCT",
                                          u"BDRcvCTO", u"ExeNameI",         u"StampSpec"};

std::u16string read(const std::u16string& file, const char16_t* section, const char16_t* key) {
    WCHAR buf[300];
    DWORD n = GetPrivateProfileStringW(section, key, u"Error", buf, 300, file.c_str());
    return std::u16string(buf, n);
}

bool isValueKey(const char16_t* key) {
    for (const char16_t* k : kValueKeys)
        if (std::u16string_view(k) == key)
            return true;
    return false;
}

std::u16string builtDataFile(const char* name) {
    return vkr::toUtf16((vkr::testing::outDir() / name).string());
}

int runVkctl(const std::string& args) {
#ifdef VKCTL_PROGRAM
    std::string cmd = std::string(VKCTL_PROGRAM) + " " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
#else
    (void)args;
    return -1;
#endif
}

} // namespace

TEST(DriverDataFile, NamesEveryModuleKeyOfTheFamily) {
    Machine m;
    struct Model {
        const char* file;
        const char16_t* driver;
    } models[] = {{"VKR2200.VIF", u"VK-R2200"}, {"VKR2210.VIF", u"VK-R2210"}, {"VKR2220.VIF", u"VK-R2220"}};
    for (const auto& model : models) {
        SCOPED_TRACE(model.file);
        std::u16string ini = builtDataFile(model.file);
        for (const char16_t* key : kModuleKeys) {
            std::u16string value = read(ini, kModuleSection, key);
            EXPECT_NE(value, u"Error") << vkr::toUtf8(key);
            EXPECT_FALSE(value.empty()) << vkr::toUtf8(key);
            if (!isValueKey(key)) { // a bare file name in the data file's folder
                EXPECT_EQ(value.find_first_of(u"\\/:%"), std::u16string::npos) << vkr::toUtf8(key);
            }
        }
        EXPECT_EQ(read(ini, kModuleSection, u"ModelNameI"), model.driver);
        EXPECT_EQ(read(ini, model.driver, u"DeviceName"), model.driver);
        EXPECT_EQ(read(ini, u"ExportAPI", u"PICModule64"), u"Printface.dll");
        EXPECT_EQ(read(ini, u"ExportAPI", u"OXDIModule64"), u"Printface.dll");
        EXPECT_NE(read(ini, u"ExportAPI", u"PICPreset"), u"Error");
        EXPECT_EQ(read(ini, kModuleSection, u"PICPreset"), u"Error"); // only in "ExportAPI"
        std::u16string version = read(ini, u"VersionInformation", u"DriverVersion");
        EXPECT_GE(version.size(), 2u);
        EXPECT_LT(version.size(), 32u);
        EXPECT_EQ(read(ini, u"VersionInformation", u"DriverName"), model.driver);
        EXPECT_EQ(read(ini, u"ModelInfo", u"NoBidComm"), u"0");
        // Each model's settings utility has a folder of its own.
        EXPECT_EQ(read(ini, u"Utility", u"CommonPrnUtil"),
                  u"%PROGRAMFILES%\\Orvex\\Calibrix\\" + std::u16string(model.driver) + u"\\Calibrix.exe");
        // 64-bit keys name the 64-bit builds, their 32-bit twins the <Name>32 builds.
        EXPECT_EQ(read(ini, kModuleSection, u"OXAUDF0164"), u"Drvaid.dll");
        EXPECT_EQ(read(ini, kModuleSection, u"OXAUDF01"), u"Drvaid32.dll");
        EXPECT_EQ(read(ini, u"ExportAPI", u"PICModule"), u"Printface32.dll");
        // The stamp module holds only resources: the 32-bit job engine loads the same file.
        EXPECT_EQ(read(ini, kModuleSection, u"StampResourceModule"), u"Stampres.dll");
    }
}

// Each module of the print road is named as its loader expects; where the build made it, it is of that
// kind. The stamp resource module is taken only with stamp kind 2; the stamp and setup programs
// of the printer events are programs.
TEST(DriverDataFile, PrintRoadModulesAreOfTheirLoadersKind) {
    Machine m;
    for (const char* file : {"VKR2200.VIF", "VKR2210.VIF", "VKR2220.VIF"}) {
        SCOPED_TRACE(file);
        const std::u16string ini = builtDataFile(file);
        for (const RoadModule& r : kRoadModules) {
            const std::u16string value = read(ini, kModuleSection, r.key);
            EXPECT_EQ(value, r.value) << vkr::toUtf8(r.key);
            const std::u16string stem = value.substr(0, value.rfind(u'.'));
            const fs::path built =
                vkr::testing::outDir() / (vkr::toUtf8(stem) + (r.kind == Kind::Library ? ".so" : ""));
            if (fs::exists(built)) {
                std::ifstream in(built, std::ios::binary);
                char elf[18] = {};
                in.read(elf, sizeof elf);
                // ELF type 3 is a shared object, which is also what a position-independent program is;
                // a program is executable, a library is not run.
                EXPECT_EQ(std::string(elf, 4), "\x7f"
                                               "ELF")
                    << built;
                const bool executable =
                    (fs::status(built).permissions() & fs::perms::owner_exec) != fs::perms::none;
                EXPECT_TRUE(r.kind != Kind::Program || executable) << built;
            }
        }
        EXPECT_EQ(read(ini, kModuleSection, u"StampSpec"), u"2");
        EXPECT_EQ(read(ini, kModuleSection, u"ExeNameI"), u"Stamp:Stampsetup.exe,Setup:Drvsetup.exe");
    }
}

TEST(DriverPackage, SetupInstallsTheDriversAndTheirFiles) {
#ifndef VKCTL_PROGRAM
    GTEST_SKIP() << "vkctl is not part of this build";
#endif
    Machine m;
    fs::path out = m.root() / "out.prn";
    ASSERT_EQ(runVkctl("setup --printer Labels --port FILE:" + out.string()), 0);
    ASSERT_EQ(runVkctl("setup"), 0); // again, without harm

    HANDLE printer = nullptr;
    std::u16string name = u"Labels";
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
    DWORD needed = 0;
    EXPECT_FALSE(GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed));
    std::vector<BYTE> buf(needed);
    ASSERT_TRUE(GetPrinterDriverW(printer, nullptr, 2, buf.data(), needed, &needed));
    ClosePrinter(printer);
    auto* info = reinterpret_cast<DRIVER_INFO_2W*>(buf.data());
    EXPECT_EQ(std::u16string(info->pName), u"VK-R2200");
    std::u16string dataFile = info->pDataFile;
    const fs::path driverFolder = m.path(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3");
    fs::path hostData = vkr::machine::hostPath(dataFile);
    EXPECT_EQ(hostData, driverFolder / "VKR2200.VIF");
    ASSERT_TRUE(fs::is_regular_file(hostData));

    // Every module key resolves to a file of the driver folder; what the build made is there.
    std::u16string folder = dataFile.substr(0, dataFile.rfind(u'\\') + 1);
    for (const char16_t* key : kModuleKeys) {
        if (isValueKey(key))
            continue;
        std::u16string value = read(dataFile, kModuleSection, key);
        fs::path resolved = vkr::machine::hostPath(folder + value);
        EXPECT_EQ(resolved.parent_path(), driverFolder) << vkr::toUtf8(key);
    }
    for (const char* present : {"UitextE.dll", "UitextJ.dll", "UitextC.dll", "UitextT.dll", "Uipictures.dll"})
        EXPECT_TRUE(fs::is_regular_file(driverFolder / present)) << present;

    // The other drivers of the family are registered with their own data files.
    DWORD count = 0;
    EnumPrinterDriversW(nullptr, nullptr, 2, nullptr, 0, &needed, &count);
    std::vector<BYTE> all(needed);
    ASSERT_TRUE(EnumPrinterDriversW(nullptr, nullptr, 2, all.data(), needed, &needed, &count));
    std::set<std::u16string> names, files;
    auto* drivers = reinterpret_cast<DRIVER_INFO_2W*>(all.data());
    for (DWORD k = 0; k < count; ++k) {
        names.insert(drivers[k].pName);
        files.insert(vkr::machine::hostPath(drivers[k].pDataFile).filename().u16string());
    }
    EXPECT_EQ(names, (std::set<std::u16string>{u"VK-R2200", u"VK-R2210", u"VK-R2220"}));
    EXPECT_EQ(files, (std::set<std::u16string>{u"VKR2200.VIF", u"VKR2210.VIF", u"VKR2220.VIF"}));
}

// The maintenance library's keys: its modules by bare name, the resource module per model; the profile
// names are not case-sensitive, so "Utility" is the section the library reads as "UTILITY".
TEST(DriverDataFile, NamesTheMaintenanceModules) {
    Machine m;
    struct Key {
        const char16_t* section;
        const char16_t* key;
        const char16_t* value; // null: the resource module of the model
    } keys[] = {
        {u"UTILITY", u"BDAPINAME", u"BDAPI.DLL"},     {u"UTILITY", u"CHECKWLN3", u"Wlninfo.dll"},
        {u"UTILITY", u"RESOURCE", nullptr},           {u"UTILITY", u"RESNAME", u"CaretextJ.dll"},
        {u"UTILITY", u"RESNAME2", u"CaretextE.dll"},  {u"UTILITY", u"INKREPLACE", u"Inkreplace.dll"},
        {u"UTILITY", u"STRONGCLEAN", u"YES"},         {u"UTILITY", u"BDAPINAME64", u"BDAPI.DLL"},
        {u"UTILITY", u"ROMVERSION", u"0100"},         {u"UTILITY", u"ROMVERSION2", u"0100"},
        {kModuleSection, u"LMWModuleI", u"Lmwlib.dll"}, {kModuleSection, u"PTRModuleI", u"Prntorcx.dll"},
        {kModuleSection, u"UIModuleI", u"Printface.dll"}, {kModuleSection, u"RCCModuleI", u"Romwriter.dll"},
    };
    for (const char* model : {"VKR2200", "VKR2210", "VKR2220"}) {
        SCOPED_TRACE(model);
        const std::u16string ini = builtDataFile((std::string(model) + ".VIF").c_str());
        for (const Key& k : keys) {
            const std::u16string want = k.value ? std::u16string(k.value) : u"Careres" + vkr::toUtf16(model) + u".dll";
            EXPECT_EQ(read(ini, k.section, k.key), want) << vkr::toUtf8(k.key);
        }
        // The section the settings utility reads keeps its entry.
        const std::u16string driver = u"VK-R" + vkr::toUtf16(std::string(model).substr(3));
        EXPECT_EQ(read(ini, u"Utility", u"CommonPrnUtil"), u"%PROGRAMFILES%\\Orvex\\Calibrix\\" + driver + u"\\Calibrix.exe");
    }
}
