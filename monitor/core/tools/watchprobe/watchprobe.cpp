// watchprobe PRINTER [PERIODS [WAIT_MS]]: loads the status library that the printer's model profile
// names ("PrnDll") and calls its monitoring exports as the background monitor does, printing each
// period's results. Exit code 0 when monitoring started, 1 otherwise, 2 for a bad command line.
// watchprobe --query PRINTER: one status query (PrGetPrinterStatus2), its reply in hex and the genuine
// flag, then the reply as the status decoder reads it (status number, status and error bytes, each ink's
// level in percent); exit code 0 when a reply came.
// watchprobe --genuine PRINTER: the genuine-cartridge check with its user interface
// (PrCheckGenuineCartridgeW), printing the verdict and each slot's entry; exit code 0 when it checked.
// watchprobe --EXPORT PRINTER [ARGS]: one window or pop-up export for the printer, printing its answer
// (and for links the address): --view TYPE, --view-fe TYPE, --prefs, --fatal-prefs, --queue, --docprops,
// --icon-install, --tray on|off, --entry, --ink-order MODE [LEFT NOTIFY CODES], --same-drivers MODE,
// --package INK STATUS, --link CATEGORY [TEXT]. Exit code 0 when the export was called.
#include "c_registry_key.h"
#include "driver_lookup.h"
#include "monitoring_target.h"
#include "status_info.h"

#include "vkr/unicode.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using StartFn = int (*)(HWND, const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*,
                        const void*, DWORD);
using ChannelFn = int (*)(uint32_t*);
using StatusFn = int (*)(int, BOOL*, BOOL*, int*, int*, int*);
using NoArgFn = int (*)();
using TimerFn = int (*)(uint32_t, BOOL*);
using FatalFn = BOOL (*)(int);
using QueryFn = int32_t (*)(const WCHAR*, HGLOBAL*, BYTE*);
using ReleaseFn = void (*)(HGLOBAL);

// The check's records as its callers declare them: 4-byte packing, 8 and 44 bytes.
#pragma pack(push, 4)
struct CheckResult {
    int32_t logoError, userChoice;
};
// The explicit padding puts logoError at offset 4 and makes an entry 2 + 2 + 4 = 8 bytes.
struct CheckEntry {
    uint8_t m1, m2, padding[2];
    int32_t logoError;
};
// With 8-byte pointers the packed layout is 4 + 8 + 4 * 8 = 44 bytes. Natural alignment would move
// the pointer to offset 8 and make it 48.
struct CheckDetail {
    uint32_t count;
    // Not read by this program, which takes the slots from the array below.
    CheckEntry* entries;
    CheckEntry entry[4];
};
#pragma pack(pop)
// The library writes into these structs through plain pointers, so a changed layout has to stop
// the build. The 44 holds for 8-byte pointers; 4-byte ones would give 40.
static_assert(sizeof(CheckResult) == 8 && sizeof(CheckDetail) == 44);
using GenuineFn = int32_t (*)(const WCHAR*, CheckResult*, CheckDetail*, DWORD*);

// The pointer must not be null, since a string is built from it directly. Using c_str() of the
// result inside a printf call is fine because the temporary lasts until the call is over.
std::string text(const WCHAR* s) { return vkr::toUtf8(std::u16string(s)); }

// The target's "ComStatus"; -1 without a target or value.
long ComStatus(const WCHAR* printer) {
    WCHAR key[kTargetPathSize] = {};
    if (FindMonitoringTargetKey(printer, 0, key, kTargetPathSize) != 0)
        return -1;
    CRegistryKey target(HKEY_CURRENT_USER, key, FALSE, KEY_READ);
    // The cast through int32_t makes a stored 0xFFFFFFFF print as -1 even where long has 64 bits.
    // A stored -1 therefore looks the same as a missing value.
    return target.IsOpen() ? long(int32_t(target.QueryDwordOrMinusOne(u"ComStatus"))) : -1;
}

// Nothing checks that Fn matches the export's real signature, so the aliases must be kept in step
// with the library by hand. A missing export is named on stderr and gives null.
template <class Fn> Fn Bind(HMODULE module, const char* name) {
    auto fn = reinterpret_cast<Fn>(GetProcAddress(module, name));
    if (!fn)
        std::fprintf(stderr, "watchprobe: the status library has no %s\n", name);
    return fn;
}

// The buffers start out empty, so a lookup that fills nothing leaves valid empty strings. There is
// no destructor: after a successful LoadStatusLibrary the caller has to free module itself.
struct Library {
    WCHAR driver[260] = {}, port[260] = {}, model[260] = {}, path[260] = {};
    HMODULE module = nullptr;
};

// The status library of the printer's model profile; false after saying why not.
bool LoadStatusLibrary(const WCHAR* printer, Library& out) {
    // A printer without a driver name is reported like a printer that does not exist.
    if (!GetPrinterDriverAndPort(printer, out.driver, out.port) || !*out.driver) {
        std::fprintf(stderr, "watchprobe: no printer '%s'\n", text(printer).c_str());
        return false;
    }
    // The result is not checked here; the library path lookup that follows decides whether the
    // names are good enough.
    GetDriverModelID(printer, out.driver, out.model);
    if (!GetPrnDllPath(out.path, out.driver, out.model, printer)) {
        std::fprintf(stderr, "watchprobe: the model profile names no status library\n");
        return false;
    }
    out.module = LoadLibraryW(out.path);
    if (!out.module) {
        std::fprintf(stderr, "watchprobe: cannot load %s\n", text(out.path).c_str());
        return false;
    }
    return true;
}

int Query(const WCHAR* printer) {
    Library library;
    if (!LoadStatusLibrary(printer, library))
        return 1;
    auto query = Bind<QueryFn>(library.module, "PrGetPrinterStatus2");
    auto release = Bind<ReleaseFn>(library.module, "PrReleasePrinterStatus");
    // Both exports are needed before the query starts, because its reply has to be given back
    // through the second one.
    if (!query || !release) {
        FreeLibrary(library.module);
        return 1;
    }
    HGLOBAL reply = nullptr;
    BYTE genuine = 0;
    const int32_t result = query(printer, &reply, &genuine);
    std::printf("PrGetPrinterStatus2=%d genuine=%d\n", int(result), int(genuine));
    // A positive result is the length of the reply in bytes; zero, a negative number or a null
    // reply leaves nothing to print.
    if (result > 0 && reply) {
        const auto* bytes = static_cast<const BYTE*>(reply);
        for (int32_t i = 0; i < result; ++i)
            std::printf("%02X", bytes[i]);
        std::printf("\n");
        PrinterStatusRecord record;
        // The record is initialised before decoding, as ConvertStatusInfo fills an existing
        // record.
        InitStatusRecord(record);
        if (CStatusInfo::ConvertStatusInfo(&record, bytes, DWORD(result))) {
            std::printf("status=%u status-byte=0x%02X error=0x%02X ink=", unsigned(CStatusInfo::GetStatusNo(&record)),
                        unsigned(record.statusByte), unsigned(record.errorCode));
            // At most ten levels are printed, whatever count the reply carries: a count of 12
            // still prints 10.
            const unsigned inks = record.inkCount < 10 ? record.inkCount : 10;
            for (unsigned i = 0; i < inks; ++i)
                std::printf("%s%u", i ? "," : "", unsigned(record.inkRemain[i]));
            std::printf("\n");
        } else {
            std::printf("status=unreadable\n");
        }
    }
    // Releasing runs code inside the library, so it has to come before FreeLibrary. It is also
    // called after a failed query.
    release(reply);
    FreeLibrary(library.module);
    return result > 0 ? 0 : 1;
}

int Genuine(const WCHAR* printer) {
    Library library;
    if (!LoadStatusLibrary(printer, library))
        return 1;
    auto check = Bind<GenuineFn>(library.module, "PrCheckGenuineCartridgeW");
    if (!check) {
        FreeLibrary(library.module);
        return 1;
    }
    // The size query first, as the maintenance library asks.
    CheckResult result{};
    // Size 0 with a null detail asks only how much room is needed.
    DWORD size = 0;
    int32_t answer = check(printer, &result, nullptr, &size);
    CheckDetail detail{};
    // The second call is made only when the first answers -62 and the wanted size fits into the 44
    // bytes here. If the library wanted 52, the answer would stay -62 and the exit code would be
    // 1.
    if (answer == -62 && size <= sizeof detail) {
        size = sizeof detail;
        answer = check(printer, &result, &detail, &size);
    }
    std::printf("PrCheckGenuineCartridgeW=%d\n", int(answer));
    if (answer == 0) {
        std::printf("logo-error=%d user-choice=%d\n", int(result.logoError), int(result.userChoice));
        // The count comes from the library, so it is also held to the four entries the struct has.
        // If the first call already answered 0, detail is still zeroed and no slot is printed.
        for (uint32_t i = 0; i < detail.count && i < 4; ++i)
            std::printf("slot %u: m1=%#x m2=%#x logo-error=%d\n", unsigned(i), unsigned(detail.entry[i].m1),
                        unsigned(detail.entry[i].m2), int(detail.entry[i].logoError));
    }
    FreeLibrary(library.module);
    return answer == 0 ? 0 : 1;
}

using ViewFn = int (*)(int, const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*,
                       const void*, DWORD);
using SixFn = int (*)(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*);
using FourFn = int (*)(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*);
using SpoolFn = int (*)(const WCHAR*, HWND);
using OneFn = int (*)(const WCHAR*);
using ThreeFn = int (*)(const WCHAR*, const WCHAR*, const WCHAR*);
using TrayFn = int (*)(const WCHAR*, int);
// PrQuillaPopUp reads this as its InkOrderParams, so the order and types of the fields must match
// that struct.
struct InkOrderTexts {
    const WCHAR *mode, *inkLeft, *notifyCode, *inkCode;
};
using InkOrderFn = int (*)(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*, const InkOrderTexts*);
using LinkFn = int (*)(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*, BYTE, const WCHAR*, DWORD*, WCHAR*);

// Keep this list in step with the branches of WindowExport. A mode missing here is taken by main
// for a printer name, and one listed without a branch exits with 1 after calling nothing.
bool IsWindowExport(const std::u16string& mode) {
    for (const char16_t* m : {u"--view", u"--view-fe", u"--prefs", u"--fatal-prefs", u"--queue", u"--docprops",
                              u"--icon-install", u"--tray", u"--entry", u"--ink-order", u"--same-drivers",
                              u"--package", u"--link"})
        if (mode == m)
            return true;
    return false;
}

// One window export; 0 called, 1 not, 2 bad arguments.
int WindowExport(const std::u16string& mode, const WCHAR* printer, int argc, LPWSTR* args) {
    // The index counts from the first word after PRINTER. Words left out become empty strings, not
    // null: --ink-order P 1 gives "1" for arg(0) and "" for arg(1) to arg(3).
    auto arg = [&](int i) { return i < argc ? static_cast<const WCHAR*>(args[i]) : u""; };
    const bool needsOne = mode == u"--view" || mode == u"--view-fe" || mode == u"--tray" || mode == u"--ink-order" ||
                          mode == u"--same-drivers" || mode == u"--link";
    // Checked before the library is loaded, so a bad command line has nothing to undo.
    if ((needsOne && argc < 1) || (mode == u"--package" && argc < 2)) {
        std::fprintf(stderr, "watchprobe: %s PRINTER needs its value%s\n", text(mode.c_str()).c_str(),
                     mode == u"--package" ? "s INK STATUS" : "");
        return 2;
    }
    Library library;
    if (!LoadStatusLibrary(printer, library))
        return 1;
    const WCHAR *driver = library.driver, *port = library.port, *model = library.model;
    WCHAR profile[260] = {}, resources[260] = {};
    GetModelProfilePath(profile, 260, driver, model, printer);
    GetResDllPath(resources, driver, model, printer);
    int answer = 0;
    bool called = false;
    // Prints the answer and notes that the export was reached. The exit code depends on that note
    // and not on the answer, so --entry answering -1 still exits with 0.
    auto done = [&](const char* name, int result) {
        answer = result;
        called = true;
        std::printf("%s=%d\n", name, result);
    };
    HMODULE m = library.module;
    if (mode == u"--view" || mode == u"--view-fe") {
        const char* name = mode == u"--view" ? "PrStartView" : "PrnStartViewFE";
        // No status block is passed. A TYPE that is not a number becomes 0 through atoi.
        if (auto fn = Bind<ViewFn>(m, name))
            done(name, fn(std::atoi(text(arg(0)).c_str()), printer, driver, port, model, profile, resources, nullptr, 0));
    } else if (mode == u"--prefs") {
        if (auto fn = Bind<SixFn>(m, "PrStartPreference"))
            done("PrStartPreference", fn(printer, driver, port, model, profile, resources));
    } else if (mode == u"--fatal-prefs") {
        if (auto fn = Bind<FourFn>(m, "PrFatalErrorSetting"))
            done("PrFatalErrorSetting", fn(printer, driver, port, model));
    } else if (mode == u"--queue") {
        // There is no owner window, as this is a console program.
        if (auto fn = Bind<SpoolFn>(m, "PrDisplaySpoolJob"))
            done("PrDisplaySpoolJob", fn(printer, nullptr));
    } else if (mode == u"--docprops") {
        if (auto fn = Bind<OneFn>(m, "PrDocumentProperties"))
            done("PrDocumentProperties", fn(printer));
    } else if (mode == u"--icon-install") {
        if (auto fn = Bind<ThreeFn>(m, "PrIconInstall"))
            done("PrIconInstall", fn(printer, driver, model));
    } else if (mode == u"--tray") {
        const std::u16string value(arg(0));
        // The library is already loaded at this point, so the refusal has to free it first.
        if (value != u"on" && value != u"off") {
            std::fprintf(stderr, "watchprobe: --tray takes on or off\n");
            FreeLibrary(m);
            return 2;
        }
        if (auto fn = Bind<TrayFn>(m, "PrStartTrayIcon"))
            done("PrStartTrayIcon", fn(printer, value == u"on" ? 1 : 0));
    } else if (mode == u"--entry") {
        if (auto fn = Bind<FourFn>(m, "PrEntryIconDlg"))
            done("PrEntryIconDlg", fn(printer, driver, port, model));
    } else if (mode == u"--ink-order") {
        const InkOrderTexts texts{arg(0), arg(1), arg(2), arg(3)};
        if (auto fn = Bind<InkOrderFn>(m, "PrQuillaPopUp"))
            done("PrQuillaPopUp", fn(printer, driver, port, model, &texts));
    } else if (mode == u"--same-drivers") {
        if (auto fn = Bind<ThreeFn>(m, "PrQuilSameDrvs"))
            done("PrQuilSameDrvs", fn(driver, model, arg(0)));
    } else if (mode == u"--package") {
        if (auto fn = Bind<SixFn>(m, "PrPackagePopUp"))
            done("PrPackagePopUp", fn(printer, driver, port, model, arg(0), arg(1)));
    } else if (mode == u"--link") {
        const int category = std::atoi(text(arg(0)).c_str());
        // The category travels as one byte; without this check 256 would wrap to 0 in the cast.
        // Text that is not a number reads as 0 and is accepted.
        if (category < 0 || category > 255) {
            std::fprintf(stderr, "watchprobe: CATEGORY is 0 to 255\n");
            FreeLibrary(m);
            return 2;
        }
        if (auto fn = Bind<LinkFn>(m, "PrGetLinkwayUrl")) {
            WCHAR address[2048] = {};
            // The size is in bytes, 2048 * 2 = 4096, which is the unit CopyAddress compares
            // against. On return it holds the needed size.
            DWORD size = sizeof address;
            done("PrGetLinkwayUrl", fn(printer, driver, port, model, BYTE(category), arg(1), &size, address));
            // Any other answer leaves no address worth showing, so just the answer line appears.
            if (answer == 0)
                std::printf("%s\n", text(address).c_str());
        }
    }
    FreeLibrary(m);
    return called ? 0 : 1;
}

} // namespace

int main() {
    int argc = 0;
    // The wide command line is split here, so printer names arrive as UTF-16 without a detour
    // through the console code page.
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc < 2 || !*argv[1]) {
        std::fprintf(stderr, "usage: watchprobe PRINTER [PERIODS [WAIT_MS]] | watchprobe --query PRINTER | "
                             "watchprobe --genuine PRINTER | watchprobe --EXPORT PRINTER [ARGS]\n");
        return 2;
    }
    const std::u16string mode(argv[1]);
    // Modes are told apart before anything else, and what matches none of them is used as the
    // printer name of a monitoring run.
    if (mode == u"--query" || mode == u"--genuine") {
        if (argc != 3 || !*argv[2]) {
            std::fprintf(stderr, "usage: watchprobe %s PRINTER\n", text(argv[1]).c_str());
            return 2;
        }
        const int answer = mode == u"--query" ? Query(argv[2]) : Genuine(argv[2]);
        LocalFree(argv);
        return answer;
    }
    if (IsWindowExport(mode)) {
        if (argc < 3 || !*argv[2]) {
            std::fprintf(stderr, "usage: watchprobe %s PRINTER [ARGS]\n", text(argv[1]).c_str());
            return 2;
        }
        // The three words before the export's own arguments are the program, the mode and the
        // printer, so both the count and the pointer move by 3.
        const int answer = WindowExport(mode, argv[2], argc - 3, argv + 3);
        // The printer and the arguments point into this block, so it is freed only after the
        // export has returned.
        LocalFree(argv);
        return answer;
    }
    const WCHAR* printer = argv[1];
    // Three periods without a pause by default. A PERIODS that is not a number reads as 0 and is
    // refused below, whereas such a WAIT_MS counts as no pause.
    const int periods = argc > 2 ? std::atoi(text(argv[2]).c_str()) : 3;
    const int waitMs = argc > 3 ? std::atoi(text(argv[3]).c_str()) : 0;
    if (periods < 1 || periods > 10000 || waitMs < 0 || waitMs > 600000) {
        std::fprintf(stderr, "watchprobe: PERIODS is 1 to 10000, WAIT_MS 0 to 600000\n");
        return 2;
    }
    Library found;
    if (!LoadStatusLibrary(printer, found))
        return 1;
    const WCHAR *driver = found.driver, *port = found.port, *model = found.model, *library = found.path;
    HMODULE module = found.module;
    auto start = Bind<StartFn>(module, "PrMonitoringStart");
    auto end = Bind<NoArgFn>(module, "PrMonitoringEnd");
    auto checkModel = Bind<NoArgFn>(module, "PrCheckModelID");
    auto getChannel = Bind<ChannelFn>(module, "PrGetChannel");
    auto getStatus = Bind<StatusFn>(module, "PrGetStatus");
    auto fatal = Bind<FatalFn>(module, "PrChkFatalErr");
    auto timer = Bind<TimerFn>(module, "PrGetTimerValue");
    // All seven are bound first, so that each missing export is named before the program gives up,
    // and monitoring is not started without the means to end it.
    if (!start || !end || !checkModel || !getChannel || !getStatus || !fatal || !timer) {
        FreeLibrary(module);
        return 1;
    }
    std::printf("printer=%s driver=%s port=%s model=%s library=%s\n", text(printer).c_str(), text(driver).c_str(),
                text(port).c_str(), text(model).c_str(), text(library).c_str());
    const int started = start(nullptr, printer, driver, port, model, u"", nullptr, nullptr, 0);
    std::printf("PrMonitoringStart=%d\n", started);
    // Only 0 means started. After a failed start PrMonitoringEnd is not called.
    if (started != 0) {
        FreeLibrary(module);
        return 1;
    }
    uint32_t channel = 0;
    bool open = false;
    for (int period = 1; period <= periods; ++period) {
        // 0 keeps the channel from being opened, 2 ends the run, and other answers let the channel
        // be opened.
        const int same = checkModel();
        if (same == 2) {
            std::printf("period=%d model=2: another model, monitoring stops\n", period);
            break;
        }
        // Tried again in each period until PrGetChannel answers 0, then left alone. Until then
        // channel normally remains 0 in the output, and the status is asked for all the same.
        if (!open && same != 0)
            open = getChannel(&channel) == 0;
        BOOL popup = 0, sound = 0;
        int printing = 0, real = 0, simple = 0;
        const int result = getStatus(0, &popup, &sound, &printing, &real, &simple);
        // The fatal check takes the real status number and is skipped, printing 0, when
        // PrGetStatus gave no positive result.
        const int isFatal = result > 0 ? fatal(real) : 0;
        BOOL network = FALSE;
        // The interval the library suggests is printed but not followed; the pause between periods
        // comes from WAIT_MS.
        const int next = timer(channel, &network);
        std::printf("period=%d model=%d channel=0x%08X status=%d real=%d simple=%d printing=%d popup=%d sound=%d "
                    "fatal=%d comstatus=%ld timer=%d network=%d\n",
                    period, same, channel, result, real, simple, printing, popup, sound, isFatal,
                    ComStatus(printer), next, network);
        // Flushed per period so that a reader of a pipe or file sees the line before the pause
        // begins.
        std::fflush(stdout);
        // There is no pause after the last period: 3 periods with 1000 ms sleep twice.
        if (waitMs > 0 && period < periods)
            Sleep(DWORD(waitMs));
    }
    // Also reached when the model check broke off the loop, so a started run is ended before the
    // library is unloaded.
    std::printf("PrMonitoringEnd=%d\n", end());
    FreeLibrary(module);
    LocalFree(argv);
    return 0;
}
