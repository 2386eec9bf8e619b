// vkctl desktop: the machine on the user's Linux desktop. The logon's start-up entries (the Run and
// RunOnce keys of the machine) become one XDG autostart entry, and the programs a user starts by hand
// get menu launchers with the programs' own icons.
#include "command.h"
#include "printer_handle.h"
#include "vkr/command_line.h"
#include "vkr/gdi.h"
#include "vkr/machine.h"
#include "vkr/png.h"
#include "vkr/unicode.h"
#include "vkr/win/process.h"
#include "vkr/win/registry.h"
#include "vkr/win/user.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vkr::vkctl {

namespace {

// $XDG_CONFIG_HOME or $XDG_DATA_HOME, else their defaults below $HOME.
fs::path xdgFolder(const char* variable, const char* fallback) {
    const char* set = std::getenv(variable);
    if (set && *set == '/')
        return set;
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        throw Failure(std::string("neither ") + variable + " nor HOME is set");
    return fs::path(home) / fallback;
}

// The machine's name in the desktop's files: its folder's name, kept to what file names take.
std::string machineName() {
    std::string name = machine::root().filename().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            c = '_';
    return name.empty() ? "machine" : name;
}

std::string prefix() {
    return "vkr-" + machineName();
}

fs::path autostartFile() {
    return xdgFolder("XDG_CONFIG_HOME", ".config") / "autostart" / (prefix() + ".desktop");
}
fs::path applicationsFolder() {
    return xdgFolder("XDG_DATA_HOME", ".local/share") / "applications";
}
fs::path iconsFolder() {
    return xdgFolder("XDG_DATA_HOME", ".local/share") / "vkr" / machineName() / "icons";
}

// One argument of a desktop entry's Exec line, quoted by the entry format's rules.
std::string execArgument(const std::string& word) {
    std::string out;
    bool quote = word.empty();
    for (char c : word) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (std::string_view(" \t\n\"'\\><~|&;$*?#()`=").find(c) != std::string_view::npos)
            quote = true;
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
    }
    return quote ? "\"" + out + "\"" : out;
}

// The Exec value as the entry file holds it: the file's own string escapes come on top of the quoting, so
// a backslash inside quotes is written four times.
std::string execLine(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words)
        line += (line.empty() ? "" : " ") + execArgument(w);
    std::string stored;
    for (char c : line)
        stored += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return stored;
}

// A value of a desktop entry: one line, no control characters.
std::string entryValue(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    return text;
}

std::vector<std::string> vkctlWords() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw Failure("cannot tell where vkctl is: " + ec.message());
    return {self.string(), "--machine", machine::root().string()};
}

void writeFile(const fs::path& path, const std::string& text) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    const fs::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out)
            throw Failure("cannot write " + path.string());
    }
    fs::rename(tmp, path, ec);
    if (ec)
        throw Failure("cannot write " + path.string() + ": " + ec.message());
}

// The module's icon `id` (its first when 0), drawn at 48 by 48 into a PNG; false when it has none.
bool writeModuleIcon(const fs::path& program, WORD id, const fs::path& png) {
    const std::u16string path = toUtf16(program.string());
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module)
        return false;
    struct First {
        WORD id = 0;
        std::u16string name;
    } found;
    if (!id)
        EnumResourceNamesW(
            module, RT_GROUP_ICON,
            [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) -> BOOL {
                auto* first = reinterpret_cast<First*>(out);
                if (IS_INTRESOURCE(name))
                    first->id = WORD(reinterpret_cast<uintptr_t>(name));
                else
                    first->name = name;
                return FALSE;
            },
            reinterpret_cast<LONG_PTR>(&found));
    if (id)
        found.id = id;
    const WCHAR* first = found.id             ? MAKEINTRESOURCEW(found.id)
                         : found.name.empty() ? nullptr
                                              : found.name.c_str();
    HICON icon = first ? static_cast<HICON>(LoadImageW(module, first, IMAGE_ICON, 48, 48, 0)) : nullptr;
    std::vector<uint32_t> pixels;
    const bool drawn = icon && gdi::iconPixels(icon, 48, pixels);
    if (icon)
        DestroyIcon(icon);
    FreeLibrary(module);
    std::error_code ec;
    fs::create_directories(png.parent_path(), ec);
    return drawn && png::write(png, 48, 48, pixels, true);
}

struct Launcher {
    std::string file, name, comment;
    std::vector<std::string> run; // after `vkctl --machine ROOT run`
    fs::path program;             // whose icon it shows
    fs::path iconModule;          // with iconId, when the program has none of its own
    WORD iconId = 0;
};

std::vector<Launcher> launchers() {
    std::vector<Launcher> out;
    const fs::path utilities = machine::root() / "c" / "Program Files" / "Orvex" / "Calibrix";
    std::error_code ec;
    std::vector<fs::path> models;
    for (const auto& e : fs::directory_iterator(utilities, ec))
        if (fs::is_regular_file(e.path() / "Calibrix.exe", ec))
            models.push_back(e.path());
    std::sort(models.begin(), models.end());
    for (const fs::path& model : models) {
        const std::string name = model.filename().string();
        out.push_back({"settings-" + name,
                       name + " Settings Utility",
                       "the printer's settings, adjustments and firmware (machine " + machineName() + ")",
                       // Forward slashes, which Windows paths take too: no escapes in the entry.
                       {"C:/Program Files/Orvex/Calibrix/" + name + "/Calibrix.exe"},
                       model / "Calibrix.exe",
                       {},
                       0});
    }
    const auto launcher = installedProgram("Watchlaunch");
    DWORD count = 0;
    const std::vector<BYTE> list =
        enumerated("printers", count, [](BYTE* b, DWORD size, DWORD* needed, DWORD* n) {
            return EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, b, size, needed, n);
        });
    const auto* printers = reinterpret_cast<const PRINTER_INFO_4W*>(list.data());
    for (DWORD i = 0; launcher && i < count; ++i) {
        const std::string printer = narrow(printers[i].pPrinterName ? printers[i].pPrinterName : u"");
        std::string file = "status-";
        for (char c : printer)
            file += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        // The status monitor's own icon, the one its tray shows, from its picture module.
        out.push_back({file,
                       printer + " Printer Status",
                       "the status window of the printer " + printer,
                       {"Watchlaunch", "/P", printer},
                       *launcher,
                       launcher->parent_path() / "Watchbmp.dll",
                       700});
    }
    return out;
}

int install() {
    std::printf("writing the autostart entry %s\n", autostartFile().c_str());
    std::vector<std::string> logon = vkctlWords();
    logon.insert(logon.end(), {"desktop", "logon"});
    writeFile(autostartFile(), "[Desktop Entry]\nType=Application\nName=VK-R2200 printer software (" +
                                   entryValue(machineName()) +
                                   ")\nComment=starts the programs the machine starts at logon\nExec=" +
                                   execLine(logon) + "\nTerminal=false\nNoDisplay=true\n");
    for (const Launcher& l : launchers()) {
        const fs::path file = applicationsFolder() / (prefix() + "-" + l.file + ".desktop");
        const fs::path icon = iconsFolder() / (l.file + ".png");
        std::printf("writing the launcher %s\n", file.c_str());
        const bool hasIcon = writeModuleIcon(l.program, 0, icon) ||
                             (!l.iconModule.empty() && writeModuleIcon(l.iconModule, l.iconId, icon));
        std::vector<std::string> words = vkctlWords();
        words.push_back("run");
        words.insert(words.end(), l.run.begin(), l.run.end());
        writeFile(file, "[Desktop Entry]\nType=Application\nName=" + entryValue(l.name) +
                            "\nComment=" + entryValue(l.comment) + "\nExec=" + execLine(words) +
                            "\nIcon=" + (hasIcon ? icon.string() : std::string("printer")) +
                            "\nTerminal=false\nCategories=Settings;HardwareSettings;Printing;\n");
    }
    return 0;
}

int remove() {
    std::error_code ec;
    std::printf("removing the autostart entry and the launchers of machine %s\n", machineName().c_str());
    fs::remove(autostartFile(), ec);
    const std::string mine = prefix() + "-";
    for (const auto& e : fs::directory_iterator(applicationsFolder(), ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(mine, 0) == 0 && e.path().extension() == ".desktop")
            fs::remove(e.path(), ec);
    }
    fs::remove_all(iconsFolder().parent_path(), ec);
    // The folder of the machines' icons goes once it holds none.
    fs::remove(iconsFolder().parent_path().parent_path(), ec);
    return 0;
}

// The session has started: what the machine's logon runs, in the order Windows runs it (the machine's
// once-only entries, its own, the user's, the user's once-only ones); a once-only entry is taken away
// before it runs.
int logon() {
    struct Key {
        HKEY root;
        const char16_t* path;
        bool once;
    };
    const Key keys[] = {{HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", true},
                        {HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Run", false},
                        {HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Run", false},
                        {HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", true}};
    int failed = 0;
    for (const Key& k : keys) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(k.root, k.path, 0, KEY_READ | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
            continue;
        std::vector<std::pair<std::u16string, std::u16string>> entries;
        for (DWORD i = 0;; ++i) {
            WCHAR name[256];
            DWORD nameChars = 256, type = 0, bytes = 0;
            if (RegEnumValueW(key, i, name, &nameChars, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS)
                break;
            if (type != REG_SZ && type != REG_EXPAND_SZ)
                continue;
            std::vector<WCHAR> data(bytes / sizeof(WCHAR) + 1, 0);
            bytes = DWORD(data.size() * sizeof(WCHAR));
            if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) ==
                ERROR_SUCCESS)
                entries.emplace_back(name, data.data());
        }
        for (auto& [name, line] : entries) {
            if (k.once)
                RegDeleteValueW(key, name.c_str());
            if (line.empty())
                continue;
            STARTUPINFOW si{};
            si.cb = sizeof si;
            PROCESS_INFORMATION pi{};
            std::u16string command = line;
            if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                                &pi)) {
                std::fprintf(stderr, "vkctl desktop logon: cannot start %s (%s): %s\n", narrow(name).c_str(),
                             narrow(line).c_str(), errorText(GetLastError()).c_str());
                ++failed;
                continue;
            }
            std::printf("started %s: %s (process %lu)\n", narrow(name).c_str(), narrow(line).c_str(),
                        static_cast<unsigned long>(pi.dwProcessId));
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
        RegCloseKey(key);
    }
    return failed ? 1 : 0;
}

int run(const Args& args) {
    args.expect(1, 1);
    const std::string& verb = args.positional()[0];
    if (verb == "install")
        return install();
    if (verb == "remove")
        return remove();
    if (verb == "logon")
        return logon();
    throw Failure("desktop takes install, remove or logon, not '" + verb + "'", 2);
}

} // namespace

const Command desktopCommand{
    "desktop",
    "desktop install | remove | logon",
    "put the machine on the desktop: an autostart entry that runs its logon's start-up entries, and menu "
    "launchers for the settings utility and the printers' status windows (remove takes them away)",
    {},
    {},
    run};

} // namespace vkr::vkctl
