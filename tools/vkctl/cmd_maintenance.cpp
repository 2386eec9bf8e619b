// vkctl maintenance: loads the printer's maintenance library as the driver's utility page does (by
// "UtilModuleI" of its data file) and calls the wide export of one operation, or one of the setting data
// exports, in this process; the dialogs it shows are driven from another terminal with vkctl window.
#include "command.h"
#include "printer_handle.h"
#include "vkr/robot.h"

#include <windows.h>
#include <winspool.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

int runData(const Library& carekit, const std::u16string& printer, const std::vector<std::string>& words,
            const Args& args) {
    const std::string& what = words[1];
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
    // The dialog player runs beside the operation, on the dialogs it shows; the status word stays last.
    std::thread player;
    int played = 0;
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
        player = std::thread([script = std::move(script), &played] { played = vkr::robot::play(script, stdout, stderr); });
    }
    WORD status = 0;
    if (code == kInkReplaceWindow)
        status = carekit.bind<FlagCall>(exportName)(printer.c_str(), nullptr, nullptr, nullptr, WORD(flag.value_or(0)));
    else
        status = carekit.bind<OperationCall>(exportName)(printer.c_str(), nullptr, nullptr, nullptr);
    if (player.joinable())
        player.join();
    std::printf("status %u (0x%04X)\n", status, status);
    std::fflush(stdout);
    return played ? 4 : 0;
}

} // namespace

const Command maintenanceCommand = {
    "maintenance",
    "maintenance PRINTER OPERATION [--flag N] [--parent none|active] [--play FILE|-] | PRINTER range|get|supports TYPE | "
    "PRINTER set TYPE VALUE | PRINTER store-devmode | PRINTER brs --key PATH --folder DIR [--port P] [--fourth TEXT]\n"
    "  OPERATION: nozzle-check clean gap ink-window ink-utility absorber cutter-align cutter-clean auto-clean tank\n"
    "  roller paper-jam print-start paper-feed notification aid paper-detection cutter-position panel-switch\n"
    "  operating-time sensor, or its number; brs fetches the printer's response file into DIR and prints the\n"
    "  result and the values under HKLM PATH; store-devmode writes the queue's default DEVMODE to the driver's\n"
    "  OXDEFDM.BIN for the void image registration (aid); exit 3 when the maintenance library or the export is missing;\n"
    "  --play plays the dialog steps of `window play` on the operation's dialogs, exit 4 when a step failed",
    "runs a maintenance operation or a setting data call of the printer's maintenance library",
    {"flag", "parent", "play", "key", "folder", "port", "fourth"},
    {},
    run};

} // namespace vkr::vkctl
