// vkctl maintenance: loads the printer's maintenance library as the driver's utility page does (by
// "UtilModuleI" of its data file) and calls the wide export of one operation, or one of the setting data
// exports, in this process; the dialogs it shows are driven from another terminal with vkctl window, by
// a --play script, or with --yes by vkctl itself as a user who accepts every step.
#include "command.h"
#include "printer_handle.h"
#include "vkr/machine.h"
#include "vkr/robot.h"
#include "vkr/unicode.h"

#include <windows.h>
#include <winspool.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace vkr::vkctl {

namespace {

constexpr int kMissing = 3;
constexpr int kInkReplaceWindow = 4;

// The operations by name, with the wide export each calls.
constexpr struct {
    const char* name;
    int code;
    const char* exportName;
} kOperations[] = {
    {"nozzle-check", 1, "UtPrintNozzleTestPatternW"},
    {"clean", 2, "UtCleanHeadW"},
    {"gap", 3, "UtAlignGapW"},
    {"ink-window", 4, "WndInkReplacementW"},
    {"ink-utility", 5, "UtInkReplacementW"},
    {"absorber", 7, "UtAbsInkRepW"},
    {"cutter-align", 9, "UtAlignCutterW"},
    {"cutter-clean", 10, "UtCleanCutterW"},
    {"auto-clean", 11, "UtAutoCleanHeadW"},
    {"tank", 13, "WndMaintenanceTankReplacementW"},
    {"roller", 15, "UtCleanRollerW"},
    {"paper-jam", 16, "WndMethodPaperJamW"},
    {"print-start", 17, "UtAlignPrintStartPositionW"},
    {"paper-feed", 18, "UtSetPaperFeedOperationW"},
    {"notification", 19, "UtSetNotificationW"},
    {"aid", 20, "UtSetAIDOperationW"},
    {"paper-detection", 21, "UtSetPaperDetectionModeW"},
    {"cutter-position", 22, "UtAlignAutoCutterPositionW"},
    {"panel-switch", 23, "UtSetPanelSwitchW"},
    {"operating-time", 24, "UtSetOperatingTimeW"},
    {"sensor", 28, "UtAlignSensorW"},
};

using OperationCall = WORD (*)(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR);
using FlagCall = WORD (*)(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, WORD);
using DataCall = LONG (*)(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LONG, UINT_PTR);
using SupportCall = WORD (*)(LPCWSTR, LPCWSTR, LONG);
using ParentCall = LONG (*)(HWND);
using BrsCall = WORD (*)(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR);

struct SettingRange {
    WORD count;
    WORD size;
    WORD* values;
};

long number(const std::string& s, const std::string& what, long low, long high) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end || errno || n < low || n > high)
        throw Failure("'" + s + "' is not a valid " + what, 2);
    return n;
}

// The library the printer's data file names under "UtilModuleI", in the data file's folder.
std::u16string modulePath(const std::string& printerName) {
    std::u16string path = driverModulePath(printerName, u"User Mode Printer Driver Information", u"UtilModuleI");
    if (path.empty())
        throw Failure("the driver of '" + printerName + "' names no maintenance library", kMissing);
    return path;
}

class Library {
public:
    explicit Library(const std::u16string& path) : module_(LoadLibraryW(path.c_str())) {
        if (!module_)
            throw Failure("cannot load " + narrow(path) + ": " + errorText(GetLastError()), kMissing);
    }
    ~Library() { FreeLibrary(module_); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    bool offers(const char* name) const { return GetProcAddress(module_, name) != nullptr; }
    template <class Proc> Proc bind(const char* name) const {
        auto proc = reinterpret_cast<Proc>(GetProcAddress(module_, name));
        if (!proc)
            throw Failure(std::string("the maintenance library lacks ") + name, kMissing);
        return proc;
    }

private:
    HMODULE module_;
};

// The window the operations are owned by: none, or one of this process made the active window.
HWND parentWindow(const Args& args) {
    const std::string parent = args.option("parent").value_or("none");
    if (parent == "none")
        return nullptr;
    if (parent != "active")
        throw Failure("--parent takes none or active", 2);
    HWND window = CreateWindowExW(0, u"STATIC", u"vkctl maintenance", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 320,
                                  200, nullptr, nullptr, nullptr, nullptr);
    if (!window)
        failLast("cannot make the parent window");
    SetActiveWindow(window);
    return window;
}

// The library's feature test types of the operations whose windows it asks it about.
constexpr struct {
    int operation;
    LONG supportType;
} kSupportTypes[] = {{4, 1}, {5, 0}, {7, 10}, {13, 3}, {16, 4}};

// `supports OPERATION`: the feature test's answer for an operation that has one; for the others the
// library has no test, and what it offers is the operation's export.
int runSupports(const Library& carekit, const std::u16string& printer, const std::string& what) {
    for (const auto& op : kOperations) {
        if (what != op.name)
            continue;
        for (const auto& t : kSupportTypes)
            if (t.operation == op.code) {
                const WORD answer =
                    carekit.bind<SupportCall>("UtIsSupportTypeW")(printer.c_str(), nullptr, t.supportType);
                std::printf("supported %u\n", answer);
                return 0;
            }
        const bool offered = carekit.offers(op.exportName);
        std::printf("supported %u (no feature test: the library %s %s)\n", offered ? 1u : 0u,
                    offered ? "offers" : "lacks", op.exportName);
        return 0;
    }
    return -1;
}

int runData(const Library& carekit, const std::u16string& printer, const std::vector<std::string>& words,
            const Args& args) {
    const std::string& what = words[1];
    if (what == "supports" && !words[2].empty() && !(words[2][0] >= '0' && words[2][0] <= '9') &&
        words[2][0] != '-') {
        args.expect(3, 3);
        if (runSupports(carekit, printer, words[2]) == 0)
            return 0;
        throw Failure("unknown operation '" + words[2] + "'", 2);
    }
    const LONG type = LONG(number(words[2], "setting type", INT32_MIN, INT32_MAX));
    if (what == "supports") {
        args.expect(3, 3);
        const WORD answer = carekit.bind<SupportCall>("UtIsSupportTypeW")(printer.c_str(), nullptr, type);
        std::printf("supported %u\n", answer);
        return 0;
    }
    LONG result = 0;
    if (what == "range") {
        args.expect(3, 3);
        WORD values[64] = {};
        SettingRange range{0, 0, values};
        result = carekit.bind<DataCall>("UtGetRangW")(printer.c_str(), nullptr, nullptr, nullptr, type,
                                                      reinterpret_cast<UINT_PTR>(&range));
        std::printf("result %d\n", result);
        if (result == 0) {
            std::printf("count %u size %u\nvalues", range.count, range.size);
            for (WORD k = 0; k < range.count && k < 64; ++k)
                std::printf(" %d", SHORT(values[k]));
            std::printf("\n");
        }
    } else if (what == "get") {
        args.expect(3, 3);
        WORD value = 0;
        result = carekit.bind<DataCall>("UtGetDataW")(printer.c_str(), nullptr, nullptr, nullptr, type,
                                                      reinterpret_cast<UINT_PTR>(&value));
        std::printf("result %d\n", result);
        if (result == 0)
            std::printf("value %d\n", SHORT(value));
    } else {
        args.expect(4, 4);
        const long value = number(words[3], "value", INT16_MIN, INT16_MAX);
        result = carekit.bind<DataCall>("UtSetDataW")(printer.c_str(), nullptr, nullptr, nullptr, type,
                                                      UINT_PTR(WORD(SHORT(value))));
        std::printf("result %d\n", result);
    }
    return 0;
}

// The values of every solid ID's key under the caller's key path, as the session wrote them.
void printBrsValues(const std::u16string& keyPath) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    WCHAR name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY id = nullptr;
        if (RegOpenKeyExW(key, name, 0, KEY_READ, &id) != ERROR_SUCCESS)
            continue;
        std::printf("key %s\n", narrow(name).c_str());
        for (const char16_t* value : {u"BRSPacketSize", u"BRSResult", u"BRSSubResult", u"BRSSolidID", u"BRSFileName",
                                      u"BRSFileSize"}) {
            BYTE data[2048] = {};
            DWORD size = sizeof data - 2, type = 0;
            if (RegQueryValueExW(id, value, nullptr, &type, data, &size) != ERROR_SUCCESS)
                continue;
            DWORD number = 0;
            std::memcpy(&number, data, sizeof number);
            if (type == REG_DWORD)
                std::printf("%s %lu (0x%08lX)\n", narrow(value).c_str(), (unsigned long)number, (unsigned long)number);
            else
                std::printf("%s \"%s\"\n", narrow(value).c_str(), narrow(reinterpret_cast<const WCHAR*>(data)).c_str());
        }
        RegCloseKey(id);
    }
    RegCloseKey(key);
}

int runBrs(const Library& carekit, const std::u16string& printer, const Args& args) {
    args.expect(2, 2);
    const auto key = args.option("key");
    const auto folder = args.option("folder");
    if (!key || !folder)
        throw Failure("brs needs --key PATH and --folder DIR", 2);
    const std::u16string keyPath = wide(*key), dir = wide(*folder), port = wide(args.option("port").value_or("")),
                         fourth = wide(args.option("fourth").value_or(""));
    const WORD result = carekit.bind<BrsCall>("UtGetBRSResponseW")(printer.c_str(), nullptr, port.c_str(),
                                                                  fourth.c_str(), keyPath.c_str(), dir.c_str());
    std::printf("result %u\n", result);
    printBrsValues(keyPath);
    return 0;
}

// The queue's default DEVMODEW with its driver bytes, as the void image registration prints with it,
// into "<common app data>\Orvex\<driver>\OXDEFDM.BIN" (nothing else writes that file).
int runStoreDevMode(const std::string& name) {
    const Printer printer(name, PRINTER_ACCESS_USE);
    DWORD needed = 0;
    GetPrinterW(printer.handle(), 2, nullptr, 0, &needed);
    std::vector<BYTE> info(needed ? needed : 1);
    if (!needed || !GetPrinterW(printer.handle(), 2, info.data(), needed, &needed))
        throw Failure("cannot read the settings of printer '" + name + "'");
    const auto* p = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
    if (!p->pDevMode || !p->pDriverName || !p->pDriverName[0])
        throw Failure("printer '" + name + "' has no default DEVMODE");
    PIDLIST_ABSOLUTE list = nullptr;
    WCHAR common[MAX_PATH] = {};
    if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_COMMON_APPDATA, &list)) || !list)
        throw Failure("no common application data folder");
    const BOOL found = SHGetPathFromIDListW(list, common);
    CoTaskMemFree(list);
    if (!found)
        throw Failure("no common application data folder");
    std::u16string folder = std::u16string(common) + u"\\Orvex";
    CreateDirectoryW(folder.c_str(), nullptr);
    folder += u"\\" + std::u16string(p->pDriverName);
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::u16string file = folder + u"\\OXDEFDM.BIN";
    const DWORD size = DWORD(p->pDevMode->dmSize) + p->pDevMode->dmDriverExtra;
    HANDLE f = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD put = 0;
    const bool ok = f != INVALID_HANDLE_VALUE && WriteFile(f, p->pDevMode, size, &put, nullptr) && put == size;
    if (f != INVALID_HANDLE_VALUE)
        CloseHandle(f);
    if (!ok) {
        DeleteFileW(file.c_str());
        throw Failure("cannot write " + narrow(file));
    }
    std::printf("%s: %lu bytes\n", narrow(file).c_str(), static_cast<unsigned long>(size));
    return 0;
}

namespace robot = vkr::robot;
namespace fs = std::filesystem;

// The status check's refusal (the printer cannot be reached, is busy or in error), a message with one
// button.
constexpr int kRefusalTemplate = 271;
constexpr int kMessageIds[] = {525, 526, 535, 536};

// The button an accepting user presses where the default one would start another operation: the head
// cleaning's end offers a nozzle check, the automatic cleaning's result a check or a cleaning.
constexpr struct {
    int templateId;
    int button;
} kAcceptInstead[] = {{224, 500}, {227, 500}, {304, IDOK}};

std::string flat(const std::u16string& text) {
    std::string s = vkr::toUtf8(text);
    for (size_t at; (at = s.find('\r')) != std::string::npos;)
        s.erase(at, 1);
    for (char& c : s)
        if (c == '\n')
            c = ' ';
    return s;
}

// Follows the dialogs the operation shows in this process: a refusal is kept for the outcome; with
// `accept` each dialog's texts are printed as they come and its accepting button is pressed once per
// state; with `closing` every dialog is closed, as after a failed script step, until the operation ends.
class DialogWatch {
public:
    explicit DialogWatch(bool accept) : accept_(accept) {
        thread_ = std::thread([this] { loop(); });
    }
    ~DialogWatch() { finish(); }
    DialogWatch(const DialogWatch&) = delete;
    DialogWatch& operator=(const DialogWatch&) = delete;
    void closeEverything() { closing_ = true; }
    void finish() {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    std::string refusal() {
        std::lock_guard<std::mutex> lock(mutex_);
        return refusal_;
    }

private:
    void loop() {
        const DWORD self = GetCurrentProcessId();
        while (!done_) {
            for (const auto& w : robot::windows())
                if (w.processId == self && w.dialog && w.visible && !w.messageBox)
                    look(w);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    void look(const robot::WindowInfo& w) {
        std::vector<std::string> texts;
        for (int id : kMessageIds)
            if (HWND item = robot::item(w.handle, id); item && robot::visible(item))
                if (std::string t = flat(robot::text(item)); !t.empty())
                    texts.push_back(t);
        if (w.templateId == kRefusalTemplate) {
            std::string reason;
            for (const auto& t : texts)
                reason += (reason.empty() ? "" : " ") + t;
            std::lock_guard<std::mutex> lock(mutex_);
            if (!reason.empty())
                refusal_ = reason;
        }
        if (closing_) {
            robot::close(w.handle);
            return;
        }
        if (!accept_)
            return;
        HWND button = acceptingButton(w);
        std::string state = std::to_string(uintptr_t(w.handle));
        for (const auto& t : texts)
            state += "|" + t;
        if (seen_[w.handle] != state) {
            seen_[w.handle] = state;
            pressed_.erase(w.handle);
            std::printf("%s:", flat(w.title).c_str());
            for (const auto& t : texts)
                std::printf(" %s", t.c_str());
            std::printf("\n");
            std::fflush(stdout);
        }
        if (!button || !robot::enabled(button) || !robot::visible(button) || pressed_[w.handle] == state)
            return;
        pressed_[w.handle] = state;
        std::printf("  > %s\n", flat(robot::text(button)).c_str());
        std::fflush(stdout);
        robot::click(button);
    }
    // The dialog's default button, what Enter would press.
    static HWND acceptingButton(const robot::WindowInfo& w) {
        for (const auto& a : kAcceptInstead)
            if (a.templateId == w.templateId)
                return robot::item(w.handle, a.button);
        const LRESULT id = SendMessageW(w.handle, DM_GETDEFID, 0, 0);
        return HIWORD(id) == DC_HASDEFID ? robot::item(w.handle, LOWORD(id)) : nullptr;
    }

    const bool accept_;
    std::atomic<bool> done_{false}, closing_{false};
    std::mutex mutex_;
    std::string refusal_;
    std::map<HWND, std::string> seen_, pressed_;
    std::thread thread_;
};

std::u16string queuePort(const std::string& queue) {
    const Printer printer(queue, PRINTER_ACCESS_USE);
    DWORD needed = 0;
    GetPrinterW(printer.handle(), 2, nullptr, 0, &needed);
    std::vector<BYTE> info(needed ? needed : 1);
    if (!needed || !GetPrinterW(printer.handle(), 2, info.data(), needed, &needed))
        return u"";
    const auto* p = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
    return p->pPortName ? std::u16string(p->pPortName) : std::u16string();
}

// The words of a process's command line.
std::vector<std::string> commandLine(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
    std::vector<std::string> words;
    for (std::string word; std::getline(in, word, '\0');)
        words.push_back(word);
    return words;
}

// The folder the queue's emulator writes its jobs to, when the queue prints to one: the endpoints file
// of the queue's port names the emulator, whose command line (`serve ... --name N --out DIR`) names
// the folder.
std::optional<fs::path> emulatorOutput(const std::string& queue) {
    const std::u16string port = queuePort(queue);
    const fs::path root = vkr::machine::root(), run = root / "run";
    std::string name;
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(run, ec)) {
        const std::string stem = f.path().stem().string();
        if (f.path().extension() != ".endpoints" || stem.rfind("sim-", 0) != 0)
            continue;
        bool mine = vkr::equalsNoCase(port, u"SIM:" + vkr::toUtf16(stem.substr(4)));
        std::ifstream in(f.path());
        for (std::string line; !mine && std::getline(in, line);)
            mine = line.rfind("usb-port ", 0) == 0 && vkr::equalsNoCase(port, vkr::toUtf16(line.substr(9)));
        if (mine)
            name = stem.substr(4);
    }
    if (name.empty())
        return std::nullopt;
    for (const auto& p : fs::directory_iterator("/proc", ec)) {
        const std::string pid = p.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::vector<std::string> words = commandLine(pid);
        if (words.size() < 2 || fs::path(words[0]).filename() != "printer-sim" || words[1] != "serve")
            continue;
        std::optional<fs::path> out;
        bool named = false, here = false;
        for (size_t k = 2; k + 1 < words.size(); ++k) {
            if (words[k] == "--name")
                named = words[k + 1] == name;
            else if (words[k] == "--machine")
                here = fs::equivalent(words[k + 1], root, ec);
            else if (words[k] == "--out")
                out = words[k + 1];
        }
        if (named && here && out)
            return out->is_absolute() ? *out : fs::read_symlink("/proc/" + pid + "/cwd", ec) / *out;
    }
    return std::nullopt;
}

// The first page of the newest job the emulator decoded since `since`, waiting a little for it.
std::optional<fs::path> newestPage(const fs::path& out, fs::file_time_type since) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        std::error_code ec;
        fs::path best;
        for (const auto& e : fs::directory_iterator(out, ec))
            if (e.is_directory(ec) && e.path().filename().string().rfind("job-", 0) == 0 &&
                fs::last_write_time(e.path(), ec) >= since && e.path() > best)
                best = e.path();
        if (!best.empty() && fs::exists(best / "summary.json", ec))
            return best / "page-001.png";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::string outcome(WORD status) {
    switch (status) {
    case 0:
        return "finished";
    case 6:
        return "refused: the same or another operation is using the printer";
    case 10:
        return "not supported by this printer";
    default:
        return "ended with status " + std::to_string(status);
    }
}

int run(const Args& args) {
    const std::vector<std::string>& words = args.positional();
    args.expect(2, 4);
    const std::string& what = words[1];
    if (what == "store-devmode") {
        args.expect(2, 2);
        return runStoreDevMode(words[0]);
    }
    if (what == "brs") {
        const std::u16string printer = wide(words[0]);
        const Library carekit(modulePath(words[0]));
        return runBrs(carekit, printer, args);
    }
    const bool data = what == "range" || what == "get" || what == "set" || what == "supports";
    int code = 0;
    const char* exportName = nullptr;
    if (data) {
        args.expect(3, 4);
    } else {
        args.expect(2, 2);
        for (const auto& op : kOperations)
            if (what == op.name || (what[0] >= '0' && what[0] <= '9' && number(what, "operation", 0, 99) == op.code)) {
                code = op.code;
                exportName = op.exportName;
            }
        if (!exportName)
            throw Failure("unknown operation '" + what + "'", 2);
    }
    const auto flag = args.number("flag", 0, 0xFFFF);
    const std::u16string printer = wide(words[0]);
    const Library carekit(modulePath(words[0]));
    carekit.bind<ParentCall>("UtSetParentWindow")(parentWindow(args));
    if (data)
        return runData(carekit, printer, words, args);
    const bool yes = args.flag("yes");
    if (yes && args.option("play"))
        throw Failure("give one of --yes and --play", 2);
    std::error_code ec;
    const std::optional<fs::path> emulator = code == 1 ? emulatorOutput(words[0]) : std::nullopt;
    const fs::file_time_type started = fs::file_time_type::clock::now();
    DialogWatch watch(yes);
    // The dialog player runs beside the operation, on the dialogs it shows; the status word stays last.
    // A step that fails leaves dialogs that no one answers: they are closed, and the failing line ends
    // the output.
    std::thread player;
    int played = 0;
    std::string playErrors;
    if (const auto file = args.option("play")) {
        std::string script;
        if (*file == "-") {
            script.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        } else {
            std::ifstream in(*file, std::ios::binary);
            if (!in)
                throw Failure("cannot read " + *file);
            script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        player = std::thread([script = std::move(script), &played, &playErrors, &watch] {
            char* text = nullptr;
            size_t size = 0;
            FILE* err = open_memstream(&text, &size);
            played = vkr::robot::play(script, stdout, err ? err : stderr);
            if (err) {
                std::fclose(err);
                playErrors.assign(text, size);
                std::free(text);
            }
            if (played)
                watch.closeEverything();
        });
    }
    WORD status = 0;
    if (code == kInkReplaceWindow)
        status = carekit.bind<FlagCall>(exportName)(printer.c_str(), nullptr, nullptr, nullptr, WORD(flag.value_or(0)));
    else
        status = carekit.bind<OperationCall>(exportName)(printer.c_str(), nullptr, nullptr, nullptr);
    if (player.joinable())
        player.join();
    watch.finish();
    std::printf("status %u (0x%04X)\n", status, status);
    std::fflush(stdout);
    if (played) {
        std::fputs(playErrors.c_str(), stderr);
        return 4;
    }
    if (const std::string refusal = watch.refusal(); !refusal.empty())
        throw Failure(what + " did not run: " + refusal);
    if (yes) {
        std::printf("%s: %s\n", what.c_str(), outcome(status).c_str());
        if (status != 0)
            return 1;
        if (emulator) {
            if (const auto page = newestPage(*emulator, started))
                std::printf("the printed pattern as the emulator decoded it: %s (its nozzles in %s)\n",
                            page->string().c_str(), (page->parent_path() / "summary.json").string().c_str());
            else
                throw Failure("the emulator decoded no nozzle check page within 30 s");
        }
    }
    std::fflush(stdout);
    return 0;
}

} // namespace

const Command maintenanceCommand = {
    "maintenance",
    "maintenance PRINTER OPERATION [--flag N] [--parent none|active] [--play FILE|-|--yes] | PRINTER range|get|supports TYPE | "
    "PRINTER supports OPERATION | PRINTER set TYPE VALUE | PRINTER store-devmode | PRINTER brs --key PATH --folder DIR [--port P] [--fourth TEXT]\n"
    "  OPERATION: nozzle-check clean gap ink-window ink-utility absorber cutter-align cutter-clean auto-clean tank\n"
    "  roller paper-jam print-start paper-feed notification aid paper-detection cutter-position panel-switch\n"
    "  operating-time sensor, or its number; brs fetches the printer's response file into DIR and prints the\n"
    "  result and the values under HKLM PATH; store-devmode writes the queue's default DEVMODE to the driver's\n"
    "  OXDEFDM.BIN for the void image registration (aid); exit 3 when the maintenance library or the export is missing;\n"
    "  --play plays the dialog steps of `window play` on the operation's dialogs, exit 4 when a step failed (the\n"
    "  dialogs left are closed); --yes plays them as a user who accepts each step, printing each dialog's text,\n"
    "  the outcome and, on an emulator, where the nozzle check page is; a printer that refused (cannot be\n"
    "  reached, busy, in error) fails with the reason; supports TYPE asks the library's feature test,\n"
    "  supports OPERATION what the library answers for that operation",
    "runs a maintenance operation or a setting data call of the printer's maintenance library",
    {"flag", "parent", "play", "key", "folder", "port", "fourth"},
    {"yes"},
    run};

} // namespace vkr::vkctl
