// The driver's settings library binding and the help file lookup on machines that vkctl set up, and
// the printer model information they read.
#include "driver_fixture.h"
#include "driver_lookup.h"
#include "driver_settings_dll.h"
#include "printer_model_info.h"

#include "vkr/unicode.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::u16string moduleFile(HMODULE module) {
    WCHAR path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    return path;
}

} // namespace

TEST_F(DriverScript, ModelInfoReadsTheDataFileAndFallsBackToTheDriversSection) {
    write(u"\\VKR22.DAT", "[User Mode Printer Driver Information]\r\nSADatI=Bdagent.dat\r\n"
                          "[VK-R2200]\r\nDeviceName=Orvex Label Printer\r\n");
    CPrinterModelInfo info(u"Label Queue");
    EXPECT_EQ(text(info.GetDataFile()), folderText() + u"\\VKR22.DAT");
    EXPECT_EQ(text(info.GetModelName()), u"Orvex Label Printer") << "no ModelNameI: the driver's DeviceName";
    write(u"\\VKR22.DAT", "[User Mode Printer Driver Information]\r\nModelNameI=VK-R2200 Series\r\n"
                          "[VK-R2200]\r\nDeviceName=Orvex Label Printer\r\n");
    EXPECT_EQ(text(CPrinterModelInfo(u"Label Queue").GetModelName()), u"VK-R2200 Series");

    CPrinterModelInfo missing(u"No Such Queue");
    EXPECT_TRUE(missing.GetDataFile().IsEmpty());
    EXPECT_TRUE(missing.GetModelName().IsEmpty());
    EXPECT_TRUE(CPrinterModelInfo(nullptr).GetDataFile().IsEmpty());
}

#ifdef VKCTL_PROGRAM
namespace {

class Settings : public InstalledQueue {
protected:
    Settings() : InstalledQueue("Settings Queue") {}
    void SetUp() override {
        InstalledQueue::SetUp();
        ASSERT_TRUE(GetDriverDirectory(printer, folder));
    }
    std::u16string inFolder(const char16_t* name) const { return text(folder) + u"\\" + name; }
    std::string log() const { return slurp(machine.root() / "log" / "oxset64.log"); }
    const WCHAR* printer = u"Settings Queue";
    CRefString folder;
};

} // namespace

TEST_F(Settings, TheInstalledLibraryIsBoundWholeAndOnlyUnloaded) {
    {
        CDriverSettingsDll settings(u"VK-R2200", u"VK-R2200", printer, u"FILE:/dev/null");
        EXPECT_EQ(settings.m_bound, 1);
        ASSERT_NE(settings.m_module, nullptr);
        EXPECT_EQ(lstrcmpiW(moduleFile(settings.m_module).c_str(), inFolder(u"oxset64.dll").c_str()), 0)
            << "the install folder's file: " << vkr::toUtf8(moduleFile(settings.m_module));
        for (FARPROC entry : settings.m_entries)
            EXPECT_NE(entry, nullptr);
        EXPECT_EQ(settings.m_handle, 0u);
        EXPECT_EQ(settings.m_dc, nullptr);
        EXPECT_EQ(text(settings.m_printer), printer);
        EXPECT_EQ(text(settings.m_port), u"FILE:/dev/null");
        EXPECT_EQ(settings.Close(), 1) << "nothing open";
    }
    EXPECT_EQ(log(), "") << "nothing was opened, so nothing was called";
    CDriverSettingsDll empty(nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(empty.m_driver.IsEmpty());
    EXPECT_TRUE(empty.m_port.IsEmpty());
}

TEST_F(Settings, ALibraryWithoutGetRangeLeavesTheLaterNamesUnresolved) {
    fs::copy_file(vkr::testing::outDir() / "oxset64_norange.so", machine.path(inFolder(u"oxset64.dll")),
                  fs::copy_options::overwrite_existing);
    CDriverSettingsDll settings(u"VK-R2200", u"VK-R2200", printer, u"FILE:/dev/null");
    EXPECT_NE(settings.m_module, nullptr);
    EXPECT_EQ(settings.m_bound, 0);
    for (int i = 0; i < CDriverSettingsDll::kEntryCount; ++i)
        EXPECT_EQ(settings.m_entries[i] != nullptr, i < CDriverSettingsDll::GetRange)
            << CDriverSettingsDll::kEntryNames[i];
    EXPECT_EQ(settings.Close(), 0) << "no close entry point";
}

TEST_F(Settings, HelpFileOfEachModelInBothLanguages) {
    for (const char16_t* model : {u"VK-R2210", u"VK-R2220", u"VK-R2200"}) {
        const std::string queue = "Help " + vkr::toUtf8(model);
        ASSERT_EQ(runVkctl(machine, "add-printer '" + queue + "' --driver " + vkr::toUtf8(model) +
                                        " --port FILE:/dev/null"),
                  0);
        const std::u16string name = vkr::toUtf16(queue);
        WCHAR profile[MAX_PATH];
        ASSERT_EQ(GetModelProfilePath(profile, MAX_PATH, model, model, name.c_str()), 1);
        const std::u16string stem = u"VKR" + std::u16string(model).substr(4);
        CDriverSettingsDll settings(model, model, name.c_str(), u"FILE:/dev/null");
        machine.setSetting("langid", "0x0409");
        EXPECT_EQ(text(settings.GetHelpFilePath(profile)), inFolder((stem + u"E.CHM").c_str()));
        machine.setSetting("langid", "0x0411");
        EXPECT_EQ(text(settings.GetHelpFilePath(profile)), inFolder((stem + u"J.CHM").c_str()));
        EXPECT_EQ(text(settings.GetHelpFilePath(nullptr)), inFolder((stem + u"E.CHM").c_str()))
            << "the driver's help file";
    }
}

TEST_F(Settings, HelpFileFallsBackToTheDriversOwn) {
    machine.setSetting("langid", "0x0411");
    CDriverSettingsDll settings(u"VK-R2200", u"VK-R2200", printer, u"FILE:/dev/null");
    const std::u16string driverHelp = inFolder(u"VKR2200E.CHM");
    const fs::path profile = machine.path(inFolder(u"Custom.INI"));
    const std::u16string profileName = inFolder(u"Custom.INI");
    std::ofstream(profile, std::ios::binary) << "[Language]\r\nJapanese=11,01\r\n[Japanese]\r\nResDll=WatchresJ.dll\r\n";
    EXPECT_EQ(text(settings.GetHelpFilePath(profileName.c_str())), driverHelp) << "no VifHelpFile";
    std::ofstream(profile, std::ios::binary)
        << "[Language]\r\nJapanese=11,01\r\n[Japanese]\r\nResDll=WatchresJ.dll\r\nVifHelpFile=NoSuchKey\r\n";
    EXPECT_EQ(text(settings.GetHelpFilePath(profileName.c_str())), driverHelp) << "a key the data file lacks";
    std::ofstream(profile, std::ios::binary)
        << "[Language]\r\nJapanese=11,01\r\n[Japanese]\r\nResDll=WatchresJ.dll\r\nVifHelpFile=HelpFile\r\n";
    EXPECT_EQ(text(settings.GetHelpFilePath(profileName.c_str())), inFolder(u"VKR2200J.CHM"));
    EXPECT_EQ(text(settings.GetHelpFilePath(nullptr)), driverHelp);

    CDriverSettingsDll nowhere(u"VK-R2200", u"VK-R2200", u"No Such Queue", u"FILE:/dev/null");
    EXPECT_EQ(text(nowhere.GetHelpFilePath(nullptr)), u"");
    EXPECT_EQ(text(nowhere.GetHelpFilePath(profileName.c_str())), u"")
        << "no data file to look the key up in, no driver to ask";
}

TEST_F(Settings, WithoutTheLibraryAnywhereTheBindingIsEmptyAndTheHelpFileStillFound) {
    fs::remove(machine.path(inFolder(u"oxset64.dll")));
    // The probe lies in a folder of its own, so the system's search order finds no library either.
    std::string command(SETTINGS_PROBE);
    command.append(" VK-R2200 'Settings Queue' - 2>/dev/null");
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    EXPECT_EQ(pclose(pipe), 0);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(line), "bound=0 help=" + vkr::toUtf8(inFolder(u"VKR2200E.CHM")) + "\n");
}
#endif
