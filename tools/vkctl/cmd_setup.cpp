#include "command.h"
#include "driver_package.h"
#include "printer_handle.h"
#include "vkr/machine.h"
#include "vkr/usb_bus.h"
#include "vkr/win/registry.h"

#include <shlobj.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vkr::vkctl {

namespace {

// The HTML Help control is a system module: its class names it, as the help callers look it up.
void registerHelpControl() {
    HKEY key = nullptr;
    LONG rc =
        RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}\\InprocServer32",
                        0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) {
        static const char16_t kFile[] = u"C:\\Windows\\System32\\hhctrl.ocx";
        rc = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kFile), sizeof kFile);
        RegCloseKey(key);
    }
    if (rc != ERROR_SUCCESS)
        throw Failure("HTML Help control: " + errorText(static_cast<DWORD>(rc)));
}

struct NamedText {
    const char16_t* name;
    const char16_t* text;
};

// String values into one key of HKEY_LOCAL_MACHINE; what failed names the key's purpose.
void registerTexts(const char16_t* keyPath, const NamedText* texts, size_t count, const char* what) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    for (size_t i = 0; i < count && rc == ERROR_SUCCESS; ++i) {
        const std::u16string text(texts[i].text);
        rc = RegSetValueExW(key, texts[i].name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    }
    if (key)
        RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        throw Failure(std::string(what) + ": " + errorText(static_cast<DWORD>(rc)));
}

// The texts the band writer shows when a configured tone curve (E0101) or calibration (E0001) file
// cannot be read.
void registerErrorTexts() {
    static const NamedText kTexts[] = {
        {u"E0101",
         u"The tone curve file set for this printer cannot be read. Printing continues without it."},
        {u"E0001",
         u"The calibration file set for this printer cannot be read. Printing continues without it."},
    };
    registerTexts(u"SoftWare\\ORVEX\\Printer\\CCM\\ErrorCode", kTexts, std::size(kTexts), "error texts");
}

// Where the job engine looks for the language copies of its resource modules.
void registerProgramFiles() {
    static const char16_t kFolder[] = u"C:\\Program Files";
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, nullptr,
                              0, KEY_WRITE, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) {
        rc = RegSetValueExW(key, u"ProgramFilesDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(kFolder),
                            sizeof kFolder);
        RegCloseKey(key);
    }
    if (rc != ERROR_SUCCESS)
        throw Failure("Program Files folder: " + errorText(static_cast<DWORD>(rc)));
}

// The bidirectional library's install data: its folder (where its set-up program lies) and the versions
// of the stand-ins installed.
void registerBdApiInfo() {
    static const NamedText kValues[] = {{u"InstallDir", u"C:\\Windows\\System32"},
                                        {u"BDAPIVersion", u"1.0.0.0"},
                                        {u"BDAPI4Version", u"4.0.0.0"},
                                        {u"BDAPI2Version", u"2.0.0.0"}};
    registerTexts(u"Software\\Orvex\\BDAPIInfo", kValues, std::size(kValues), "bidirectional library install data");
}

// The status monitor's logs go below the common application data; neither log makes its folder.
void createStatusMonitorFolders() {
    WCHAR common[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common)))
        throw Failure("common application data folder");
    std::u16string folder(common);
    for (const char16_t* part : {u"\\Orvex", u"\\WLN3"}) {
        folder += part;
        if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            failLast("status monitor folder");
    }
}

// A set-up machine kept for copying: the tests set up hundreds of machines the same way, and copying one
// takes a fifth of installing the package again. Only used where VKR_SETUP_CACHE names the folder of the
// copies, and only for a fresh machine (nothing in its folders yet, no database).
namespace fs = std::filesystem;

constexpr char kRootMark[] = "\x01root\x01";

uint64_t fnv(uint64_t h, std::string_view text) {
    for (unsigned char c : text)
        h = (h ^ c) * 1099511628211ull;
    return (h ^ 0xFF) * 1099511628211ull;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

bool freshMachine(const fs::path& root) {
    std::error_code ec;
    for (const auto& top : fs::directory_iterator(root, ec)) {
        const std::string name = top.path().filename().string();
        if (name.rfind("system.db", 0) == 0)
            return false;
        if (!top.is_directory(ec) || name == "run")
            continue; // the caller's own files (its outputs, machine.conf) stay as they are
        for (auto it = fs::recursive_directory_iterator(top.path(), ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (!it->is_directory(ec))
                return false;
    }
    return !ec;
}

// What makes two set-ups the same: the arguments (the machine's own folder marked), its settings, the
// VKR_ variables that override them, and the package's files of the build with their sizes and times.
std::string cacheKey(const fs::path& root, const std::vector<std::string>& words) {
    uint64_t h = 14695981039346656037ull;
    h = fnv(h, "setup-cache 1");
    for (const std::string& w : words)
        h = fnv(h, replaced(w, root.string(), kRootMark));
    std::ifstream conf(root / "machine.conf");
    std::stringstream text;
    text << conf.rdbuf();
    h = fnv(h, text.str());
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        if (v.rfind("VKR_", 0) == 0 && v.rfind("VKR_MACHINE=", 0) != 0 && v.rfind("VKR_SETUP_CACHE=", 0) != 0)
            h = fnv(h, v);
    }
    std::error_code ec;
    const fs::path out = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec)
        return {};
    // The package's files: those beside vkctl and of its utility folder. Pictures are the tests' outputs.
    std::vector<std::string> files;
    auto add = [&](const fs::path& folder, bool recursive) {
        std::error_code fe;
        auto take = [&](const fs::directory_entry& entry) {
            if (!entry.is_regular_file(fe) || entry.path().extension() == ".png")
                return;
            const auto size = entry.file_size(fe);
            const auto stamp = fs::last_write_time(entry.path(), fe).time_since_epoch().count();
            files.push_back(entry.path().lexically_relative(out).string() + " " + std::to_string(size) + " " +
                            std::to_string(stamp));
        };
        if (recursive) {
            for (const auto& entry : fs::recursive_directory_iterator(folder, fe))
                take(entry);
        } else {
            for (const auto& entry : fs::directory_iterator(folder, ec))
                take(entry);
        }
    };
    add(out, false);
    add(out / "utility", true);
    if (ec)
        return {};
    std::sort(files.begin(), files.end());
    for (const std::string& f : files)
        h = fnv(h, f);
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
    return name;
}

// Sets up `tmp` by running this program on it without the cache; true when it succeeded.
bool setUpTemplate(const fs::path& root, const fs::path& tmp, const std::vector<std::string>& words) {
    std::vector<std::string> argv{fs::read_symlink("/proc/self/exe").string(), "--machine", tmp.string(), "setup"};
    for (const std::string& w : words)
        argv.push_back(replaced(w, root.string(), tmp.string()));
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        unsetenv("VKR_SETUP_CACHE");
        unsetenv("VKR_MACHINE");
        if (int null = open("/dev/null", O_WRONLY); null >= 0)
            dup2(null, 1);
        std::vector<char*> raw;
        for (std::string& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The queue's port, when it names a file of the template's own folder, names this machine's.
void movePortIntoMachine(const std::string& printer, const std::string& templateRoot, const fs::path& root) {
    std::u16string name = wide(printer);
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, &access))
        failLast("printer '" + printer + "'");
    DWORD needed = 0;
    GetPrinterW(h, 5, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1);
    bool ok = GetPrinterW(h, 5, buffer.data(), needed, &needed);
    if (ok) {
        auto* info = reinterpret_cast<PRINTER_INFO_5W*>(buffer.data());
        const std::string port = narrow(info->pPortName ? info->pPortName : u"");
        const std::string moved = replaced(port, templateRoot, root.string());
        if (moved != port) {
            std::u16string portName = wide(moved);
            info->pPortName = portName.data();
            ok = SetPrinterW(h, 5, buffer.data(), 0);
        }
    }
    ClosePrinter(h);
    if (!ok)
        failLast("port of printer '" + printer + "'");
}

// Each build has its own copies; those no set-up took for an hour (and half-made ones) go, so that the
// folder does not grow with every build.
void dropUnusedCopies(const fs::path& cacheDir, const fs::path& keep) {
    std::error_code ec;
    const auto limit = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : fs::directory_iterator(cacheDir, ec)) {
        std::error_code e;
        if (entry.path() != keep && fs::last_write_time(entry.path(), e) < limit && !e)
            fs::remove_all(entry.path(), e);
    }
}

// Copies a kept set-up into `root`; false when there is none to take (the caller installs instead).
bool setUpFromCache(const fs::path& root, const Args& args) {
    const char* cacheDir = std::getenv("VKR_SETUP_CACHE");
    if (!cacheDir || !*cacheDir || !freshMachine(root))
        return false;
    std::vector<std::string> words;
    for (const char* option : {"printer", "port", "driver", "status-monitor"})
        if (auto v = args.option(option)) {
            words.push_back(std::string("--") + option);
            words.push_back(*v);
        }
    const std::string key = cacheKey(root, words);
    if (key.empty())
        return false;
    std::error_code ec;
    const fs::path kept = fs::path(cacheDir) / key;
    if (!fs::exists(kept / "template-root", ec)) {
        fs::create_directories(cacheDir, ec);
        const fs::path tmp = fs::path(cacheDir) / (key + ".tmp" + std::to_string(getpid()));
        fs::remove_all(tmp, ec);
        machine::createLayout(tmp);
        if (fs::exists(root / "machine.conf", ec))
            fs::copy_file(root / "machine.conf", tmp / "machine.conf", ec);
        if (!setUpTemplate(root, tmp, words)) {
            fs::remove_all(tmp, ec);
            return false;
        }
        // The folder the template was made in, which its port may name.
        std::ofstream(tmp / "template-root") << tmp.string();
        fs::rename(tmp, kept, ec);
        if (ec) // another process kept the same set-up first
            fs::remove_all(tmp, ec);
        dropUnusedCopies(cacheDir, kept);
    } else {
        fs::last_write_time(kept, fs::file_time_type::clock::now(), ec); // in use
    }
    std::string templateRoot;
    std::getline(std::ifstream(kept / "template-root"), templateRoot);
    if (templateRoot.empty())
        return false;
    std::vector<std::string> copied;
    for (const auto& entry : fs::directory_iterator(kept, ec)) {
        const std::string name = entry.path().filename().string();
        if (name == "template-root" || name == "machine.conf" || name == "run")
            continue;
        copied.push_back(name);
        fs::copy(entry.path(), root / name,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::skip_existing,
                 ec);
        if (ec)
            break;
    }
    if (ec) { // the copy went away under us: the machine is installed the long way
        std::error_code e;
        for (const std::string& name : copied)
            fs::remove_all(root / name, e);
        machine::createLayout(root);
        return false;
    }
    if (auto printer = args.option("printer"))
        movePortIntoMachine(*printer, templateRoot, root);
    return true;
}

int run(const Args& args) {
    args.expect(0, 0);
    auto printer = args.option("printer");
    auto port = args.option("port");
    if (printer.has_value() != port.has_value())
        throw Failure("--printer and --port go together", 2);
    if (printer && (printer->empty() || port->empty()))
        throw Failure(printer->empty() ? "--printer needs a name" : "--port needs a port", 2);
    const std::optional<bool> monitorOn = statusMonitorOption(args);
    if (monitorOn && !printer)
        throw Failure("--status-monitor goes with --printer", 2);
    const std::filesystem::path root = machine::root();
    machine::createLayout(root);
    if (setUpFromCache(root, args)) {
        std::printf("machine ready at %s\n", root.c_str());
        return 0;
    }
    usb::writeDefaultTopology(root);
    // Any spooler call opens (and creates) the machine's database.
    DWORD needed = 0, returned = 0;
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &needed, &returned) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        failLast("machine database");
    registerHelpControl();
    registerErrorTexts();
    registerProgramFiles();
    registerTicketProvider();
    createStatusMonitorFolders();
    registerBdApiInfo();
    std::string error;
    if (installDriverPackage(root, error) != 0)
        throw Failure("driver package: " + (error.empty() ? std::string("installation failed") : error));
    if (printer) {
        std::u16string name = wide(*printer), portName = wide(*port);
        std::u16string driver = wide(args.option("driver").value_or("VK-R2200"));
        HANDLE existing = nullptr;
        if (OpenPrinterW(name.data(), &existing, nullptr)) {
            // Set up again: the queue stays as it is.
            ClosePrinter(existing);
        } else {
            PRINTER_INFO_2W info{};
            info.pPrinterName = name.data();
            info.pPortName = portName.data();
            info.pDriverName = driver.data();
            info.pPrintProcessor = const_cast<LPWSTR>(u"winprint");
            info.pDatatype = const_cast<LPWSTR>(u"RAW");
            HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
            if (!h)
                failLast("printer '" + *printer + "'");
            ClosePrinter(h);
            setUpStatusMonitor(*printer, monitorOn);
        }
        WCHAR current[256];
        DWORD cch = 256;
        if (!GetDefaultPrinterW(current, &cch))
            SetDefaultPrinterW(name.c_str());
    }
    std::printf("machine ready at %s\n", root.c_str());
    return 0;
}

} // namespace

const Command setupCommand{
    "setup",
    "setup [--machine DIR] [--printer NAME --port PORT [--driver DRIVER] [--status-monitor on|off]]",
    "create the machine root (again without harm), install the driver package, add a queue (its status "
    "monitor on unless --status-monitor off)",
    {"printer", "port", "driver", "status-monitor"},
    {},
    run};

} // namespace vkr::vkctl
