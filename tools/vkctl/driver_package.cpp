// The driver package: the built deliverables and the driver data files copied into the machine as the
// installer of the original lays them out, and the drivers of the family registered with the spooler.
#include "driver_package.h"

#include "command.h"
#include "vkr/icm.h"
#include "vkr/unicode.h"

#include <unistd.h>
#include <cctype>
#include <fstream>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace vkr::vkctl {

namespace {

struct Model {
    const char16_t* driver;
    const char* dataFile;
    const char16_t* helpFile;
};

constexpr Model kModels[] = {
    {u"VK-R2200", "VKR2200.VIF", u"VKR2200E.CHM"},
    {u"VK-R2210", "VKR2210.VIF", u"VKR2210E.CHM"},
    {u"VK-R2220", "VKR2220.VIF", u"VKR2220E.CHM"},
};

// The graphics module stays outside the package; its stand-in lives in vkctl itself.
constexpr const char16_t* kGraphicsModule = u"Vkrgraph.dll";
constexpr const char16_t* kUiModule = u"Printface.dll";

// The settings utility and what it loads from its own folder, one folder per model where that model's
// data file's "CommonPrnUtil" points ("%PROGRAMFILES%\Orvex\Calibrix\<model>\Calibrix.exe"); each
// folder gets its model's Setting.ini, which names the model, driver and mutex the utility uses.
constexpr const char* kUtilityFiles[] = {"Calibrix.exe",   "CalibrixManager.dll", "Romwriter.dll",
                                         "Papersheet.dll", "Feedtune.dll",        "Behavesheet.dll",
                                         "Headtune.dll",   "Buttonsheet.dll",     "Noticesheet.dll",
                                         "Sensortune.dll", "Backupsheet.dll",     "Timersheet.dll",
                                         // the print head adjustment sheets the Headtune page prints
                                         "PF.prn",         "BID1.prn",            "BID4.prn",
                                         // the outside libraries the utility binds by name
                                         "VKComm.dll",     "Infobroker.dll",
                                         // the tree menu's file
                                         "MENUITEM.DAT"};

// Files of the package that no key of the data files names: the language libraries that other keys
// do not pick, the monitor programs that the status-information module names at run time, and the
// status monitor's model profiles, which its setup script names.
constexpr const char* kExtraFiles[] = {"UitextE.dll",      "UitextJ.dll",  "UitextC.dll",   "UitextT.dll",
                                       "PtresC.dll",       "PtresT.dll",   "Watchloop.exe", "Watchlaunch.exe",
                                       "Bdagentsetup.exe", "VKR2200W.INI", "VKR2210W.INI",  "VKR2220W.INI",
                                       // the later generations of the bidirectional library, found in the
                                       // install folder by their file names
                                       "BDAPI2.dll",       "BDAPI3.dll",   "BDAPI4.dll",
                                       // the status monitor's resource modules, which the profiles name
                                       "WatchresE.dll",    "WatchresJ.dll", "WatchresC.dll", "WatchresT.dll",
                                       "Watchbmp.dll",     "Watchsnd.dll",
                                       // the job-progress library and its service for shared printers
                                       "oxipgi10.dll",     "Watchserver.exe",
                                       // the driver's settings library, which the status library binds
                                       "oxset64.dll",
                                       // the status module that the status-information module names
                                       "Wlnstatus.dll",
                                       // the status agent's control library, which the setup data names
                                       "Agentctl.dll"};

// Programs for trying the package by hand (`vkctl run NAME`), installed in the system folder when built.
constexpr const char* kTestTools[] = {"watchprobe.exe"};

// The shared-printer service installer, which the printer events start from its own folder.
constexpr const char* kSharedInstaller = "Bdpprgsrv.exe";
constexpr const char* kSharedInstallerFolder = "OXW!3 SSRP";

// The restore-application companion and its stop program, in a utility folder of their own (which a
// utility's registry entry names), under the file names Romwriter looks for.
constexpr const char* kRestoreAppPrograms[] = {"VKRESTOREAPP.exe", "VKRESTOREAPPSTOP.exe"};
constexpr const char* kRestoreAppFolder = "Restore Utility";

// The band writer's companions, which it loads from the machine's system folder (and their 32-bit
// builds, which the 32-bit band writer loads).
constexpr const char* kSystemFiles[] = {"Halftoner.dll",   "Halftoner32.dll", "Iracstage.dll",
                                        "Iracstage32.dll", "Modetables.dll",  "Modetables32.dll",
                                        "BDAPI.dll",       "bdapiset.exe"};

// The stamp resource module's language builds, installed under the name the data files give the
// English one, where the job engine's language lookup looks:
// "<Program Files>\Orvex\<driver>\Lang\<language id>\".
constexpr const char* kStampModule = "Stampres.dll";
constexpr struct {
    const char* built;
    const char* language;
} kStampLanguages[] = {{"StampresJ.dll", "0411"}, {"StampresC.dll", "0804"}, {"StampresT.dll", "0404"}};

// The sections whose values name files of the package; "Utility" names the maintenance modules.
constexpr const char* kFileSections[] = {"User Mode Printer Driver Information", "ExportAPI", "Utility"};

std::string lower(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    size_t b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The built file behind a Windows name: "X.dll" is built as "X.so", "X.exe" as the program "X".
fs::path builtFile(const fs::path& out, const std::string& name) {
    std::error_code ec;
    if (fs::is_regular_file(out / name, ec))
        return out / name;
    std::string ext = lower(fs::path(name).extension().string());
    std::string stem = fs::path(name).stem().string();
    if (ext == ".dll" && fs::is_regular_file(out / (stem + ".so"), ec))
        return out / (stem + ".so");
    if (ext == ".exe" && fs::is_regular_file(out / stem, ec))
        return out / stem;
    return {};
}

// Libraries keep their Windows names; programs are installed as the host programs they are, which
// CreateProcessW finds for "X.exe".
std::string installedName(const std::string& name) {
    if (lower(fs::path(name).extension().string()) == ".exe")
        return fs::path(name).stem().string();
    return name;
}

// Copied beside the target under a name of this process and renamed over it, so that a running
// program never sees half a file and two setups at once never share the copy.
bool copyReplacing(const fs::path& from, const fs::path& to, std::string& error) {
    std::error_code ec;
    fs::path tmp = to;
    tmp += ".new." + std::to_string(::getpid());
    fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
    if (!ec)
        fs::rename(tmp, to, ec);
    if (ec) {
        error = "cannot install " + to.string() + ": " + ec.message();
        std::error_code ignored; // the cleanup must not overwrite the real error
        fs::remove(tmp, ignored);
        return false;
    }
    return true;
}

// The file names a data file's module sections name: plain names ("Printface.dll") and the names inside
// lists ("Stamp:Stampres.dll,Setup:Bdagent.exe"); numbers and other values are not files.
bool readPackageFiles(const fs::path& ini, std::set<std::string>& files) {
    std::ifstream in(ini);
    if (!in)
        return false;
    std::string line, section;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == ';')
            continue;
        if (line.front() == '[') {
            section = trim(
                line.substr(1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1));
            continue;
        }
        bool wanted = false;
        for (const char* s : kFileSections)
            wanted |= lower(section) == lower(s);
        size_t eq = line.find('=');
        if (!wanted || eq == std::string::npos)
            continue;
        std::string value = trim(line.substr(eq + 1));
        size_t start = 0;
        while (start <= value.size()) {
            size_t comma = value.find(',', start);
            std::string part =
                value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            size_t colon = part.rfind(':');
            if (colon != std::string::npos)
                part = part.substr(colon + 1);
            part = trim(part);
            std::string ext = fs::path(part).extension().string();
            if (ext.size() > 1 && part.find_first_of("\\/%") == std::string::npos)
                files.insert(part);
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    return true;
}

// The utility's language folder (LANG beside the program), as the build made it, goes into the shared
// utility folder and into each model's utility folder; a build without it installs none.
bool installUtilityLanguages(const fs::path& out, const fs::path& utilityFolder, std::string& error) {
    const fs::path built = out / "utility" / "LANG";
    std::error_code ec;
    if (!fs::is_directory(built, ec))
        return true;
    std::vector<fs::path> folders = {utilityFolder / "LANG"};
    for (const auto& model : kModels)
        folders.push_back(utilityFolder / toUtf8(model.driver) / "LANG");
    for (const auto& folder : folders) {
        fs::create_directories(folder, ec);
        if (ec) {
            error = "cannot create " + folder.string() + ": " + ec.message();
            return false;
        }
        for (const auto& entry : fs::directory_iterator(built, ec)) {
            if (entry.is_regular_file() &&
                !copyReplacing(entry.path(), folder / entry.path().filename(), error))
                return false;
        }
        if (ec) {
            error = "cannot read " + built.string() + ": " + ec.message();
            return false;
        }
    }
    return true;
}

fs::path programFolder() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path(ec) : self.parent_path();
}

} // namespace

int installDriverPackage(const fs::path& machineRoot, std::string& error) {
    error.clear();
    const fs::path out = programFolder();
    const fs::path folder = driverFolder(machineRoot);
    const fs::path utilityFolder = machineRoot / "c" / "Program Files" / "Orvex" / "Calibrix";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec)
        fs::create_directories(utilityFolder, ec);
    if (ec) {
        error = "cannot create the driver folders: " + ec.message();
        return 1;
    }

    std::set<std::string> files;
    for (const auto& model : kModels) {
        fs::path ini = out / model.dataFile;
        if (!readPackageFiles(ini, files)) {
            error = "no driver data file " + ini.string();
            return 1;
        }
    }
    files.insert(std::begin(kExtraFiles), std::end(kExtraFiles));
    // Files the build has not made (yet) are left out; the data files still name them.
    std::vector<std::u16string> installed;
    for (const auto& name : files) {
        fs::path built = builtFile(out, name);
        // The settings utility runs only from its model's folder, beside its Setting.ini: a copy in the
        // driver folder (the data file names it as the utility program) would be the one a bare name
        // finds, and it ends at once. An earlier setup's copy goes.
        if (lower(name) == "calibrix.exe") {
            fs::remove(folder / installedName(name), ec);
            continue;
        }
        if (built.empty())
            continue;
        std::string target = installedName(name);
        if (!copyReplacing(built, folder / target, error))
            return 1;
        installed.push_back(toUtf16(target));
    }
    for (const auto& model : kModels) {
        const fs::path modelFolder = utilityFolder / toUtf8(model.driver);
        fs::create_directories(modelFolder, ec);
        if (ec) {
            error = "cannot create " + modelFolder.string() + ": " + ec.message();
            return 1;
        }
        // Under their Windows names: the Printer Utilities page offers the utility only when the file
        // that the data file names is there.
        for (const char* name : kUtilityFiles) {
            fs::path built = builtFile(out, name);
            if (!built.empty() && !copyReplacing(built, modelFolder / name, error))
                return 1;
        }
        const fs::path setting = out / "utility" / toUtf8(model.driver) / "Setting.ini";
        if (fs::exists(setting, ec) && !copyReplacing(setting, modelFolder / "Setting.ini", error))
            return 1;
    }
    if (!installUtilityLanguages(out, utilityFolder, error))
        return 1;
    const fs::path system = machineRoot / "c" / "Windows" / "System32";
    for (const char* name : kSystemFiles) {
        fs::path built = builtFile(out, name);
        if (!built.empty() && !copyReplacing(built, system / installedName(name), error))
            return 1;
    }
    for (const char* name : kTestTools) {
        fs::path built = builtFile(out, name);
        if (!built.empty() && !copyReplacing(built, system / installedName(name), error))
            return 1;
    }
    if (fs::path built = builtFile(out, kSharedInstaller); !built.empty()) {
        const fs::path shared = machineRoot / "c" / "ProgramData" / "Orvex" / kSharedInstallerFolder;
        fs::create_directories(shared, ec);
        if (ec || !copyReplacing(built, shared / installedName(kSharedInstaller), error))
            return 1;
    }
    for (const char* name : kRestoreAppPrograms) {
        if (fs::path built = builtFile(out, name); !built.empty()) {
            const fs::path restore = machineRoot / "c" / "Program Files" / "Orvex" / kRestoreAppFolder;
            fs::create_directories(restore, ec);
            if (ec || !copyReplacing(built, restore / name, error))
                return 1;
        }
    }
    for (const auto& model : kModels) {
        if (!copyReplacing(out / model.dataFile, folder / model.dataFile, error))
            return 1;
    }
    // The firmware packages the build ships for each model, in the model's firmware folder.
    for (const auto& model : kModels) {
        const fs::path shipped = out / "firmware" / toUtf8(model.driver);
        if (!fs::is_directory(shipped, ec))
            continue;
        const fs::path firmware = machineRoot / "c" / "Program Files" / "Orvex" / toUtf8(model.driver) / "Firmware";
        fs::create_directories(firmware, ec);
        if (ec) {
            error = "cannot create " + firmware.string() + ": " + ec.message();
            return 1;
        }
        for (const auto& entry : fs::directory_iterator(shipped, ec))
            if (entry.is_regular_file() && !copyReplacing(entry.path(), firmware / entry.path().filename(), error))
                return 1;
    }
    for (const auto& stamp : kStampLanguages) {
        fs::path built = builtFile(out, stamp.built);
        if (built.empty())
            continue;
        for (const auto& model : kModels) {
            const fs::path lang = machineRoot / "c" / "Program Files" / "Orvex" / toUtf8(model.driver) /
                                  "Lang" / stamp.language;
            fs::create_directories(lang, ec);
            if (ec) {
                error = "cannot create " + lang.string() + ": " + ec.message();
                return 1;
            }
            if (!copyReplacing(built, lang / kStampModule, error))
                return 1;
        }
    }
    // The colour profiles the build made go into the machine's colour folder.
    if (fs::is_directory(out / "color") && !vkr::icm::installProfiles(machineRoot, out / "color")) {
        error = "cannot install the colour profiles";
        return 1;
    }
    for (const auto& model : kModels) {
        DriverFiles driver;
        driver.name = model.driver;
        driver.driverPath = kGraphicsModule;
        driver.dataFile = toUtf16(model.dataFile);
        driver.configFile = kUiModule;
        driver.helpFile = model.helpFile;
        driver.dependentFiles = installed;
        driver.dependentFiles.push_back(driver.dataFile);
        if (!registerDriver(driver, error))
            return 1;
    }
    return 0;
}

} // namespace vkr::vkctl
