// watchprobe PRINTER [PERIODS [WAIT_MS]]: loads the status library that the printer's model profile
// names ("PrnDll") and calls its monitoring exports as the background monitor does, printing each
// period's results. Exit code 0 when monitoring started, 1 otherwise, 2 for a bad command line.
// watchprobe --query PRINTER: one status query (PrGetPrinterStatus2), its reply in hex and the genuine
// flag, then the reply as the status decoder reads it (status number, status and error bytes, each ink's
// level in percent); exit code 0 when a reply came.
// watchprobe --genuine PRINTER: the genuine-cartridge check with its user interface
// (PrCheckGenuineCartridgeW), printing the verdict and each slot's entry; exit code 0 when it checked.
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
struct CheckEntry {
    uint8_t m1, m2, padding[2];
    int32_t logoError;
};
struct CheckDetail {
    uint32_t count;
    CheckEntry* entries;
    CheckEntry entry[4];
};
#pragma pack(pop)
static_assert(sizeof(CheckResult) == 8 && sizeof(CheckDetail) == 44);
using GenuineFn = int32_t (*)(const WCHAR*, CheckResult*, CheckDetail*, DWORD*);

std::string text(const WCHAR* s) { return vkr::toUtf8(std::u16string(s)); }

// The target's "ComStatus"; -1 without a target or value.
long ComStatus(const WCHAR* printer) {
    WCHAR key[kTargetPathSize] = {};
    if (FindMonitoringTargetKey(printer, 0, key, kTargetPathSize) != 0)
        return -1;
    CRegistryKey target(HKEY_CURRENT_USER, key, FALSE, KEY_READ);
    return target.IsOpen() ? long(int32_t(target.QueryDwordOrMinusOne(u"ComStatus"))) : -1;
}

template <class Fn> Fn Bind(HMODULE module, const char* name) {
    auto fn = reinterpret_cast<Fn>(GetProcAddress(module, name));
    if (!fn)
        std::fprintf(stderr, "watchprobe: the status library has no %s\n", name);
    return fn;
}

struct Library {
    WCHAR driver[260] = {}, port[260] = {}, model[260] = {}, path[260] = {};
    HMODULE module = nullptr;
};

// The status library of the printer's model profile; false after saying why not.
bool LoadStatusLibrary(const WCHAR* printer, Library& out) {
    if (!GetPrinterDriverAndPort(printer, out.driver, out.port) || !*out.driver) {
        std::fprintf(stderr, "watchprobe: no printer '%s'\n", text(printer).c_str());
        return false;
    }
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
    if (!query || !release) {
        FreeLibrary(library.module);
        return 1;
    }
    HGLOBAL reply = nullptr;
    BYTE genuine = 0;
    const int32_t result = query(printer, &reply, &genuine);
    std::printf("PrGetPrinterStatus2=%d genuine=%d\n", int(result), int(genuine));
    if (result > 0 && reply) {
        const auto* bytes = static_cast<const BYTE*>(reply);
        for (int32_t i = 0; i < result; ++i)
            std::printf("%02X", bytes[i]);
        std::printf("\n");
        PrinterStatusRecord record;
        InitStatusRecord(record);
        if (CStatusInfo::ConvertStatusInfo(&record, bytes, DWORD(result))) {
            std::printf("status=%u status-byte=0x%02X error=0x%02X ink=", unsigned(CStatusInfo::GetStatusNo(&record)),
                        unsigned(record.statusByte), unsigned(record.errorCode));
            const unsigned inks = record.inkCount < 10 ? record.inkCount : 10;
            for (unsigned i = 0; i < inks; ++i)
                std::printf("%s%u", i ? "," : "", unsigned(record.inkRemain[i]));
            std::printf("\n");
        } else {
            std::printf("status=unreadable\n");
        }
    }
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
    DWORD size = 0;
    int32_t answer = check(printer, &result, nullptr, &size);
    CheckDetail detail{};
    if (answer == -62 && size <= sizeof detail) {
        size = sizeof detail;
        answer = check(printer, &result, &detail, &size);
    }
    std::printf("PrCheckGenuineCartridgeW=%d\n", int(answer));
    if (answer == 0) {
        std::printf("logo-error=%d user-choice=%d\n", int(result.logoError), int(result.userChoice));
        for (uint32_t i = 0; i < detail.count && i < 4; ++i)
            std::printf("slot %u: m1=%#x m2=%#x logo-error=%d\n", unsigned(i), unsigned(detail.entry[i].m1),
                        unsigned(detail.entry[i].m2), int(detail.entry[i].logoError));
    }
    FreeLibrary(library.module);
    return answer == 0 ? 0 : 1;
}

} // namespace

int main() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc < 2 || !*argv[1]) {
        std::fprintf(stderr, "usage: watchprobe PRINTER [PERIODS [WAIT_MS]] | watchprobe --query PRINTER | "
                             "watchprobe --genuine PRINTER\n");
        return 2;
    }
    const std::u16string mode(argv[1]);
    if (mode == u"--query" || mode == u"--genuine") {
        if (argc != 3 || !*argv[2]) {
            std::fprintf(stderr, "usage: watchprobe %s PRINTER\n", text(argv[1]).c_str());
            return 2;
        }
        const int answer = mode == u"--query" ? Query(argv[2]) : Genuine(argv[2]);
        LocalFree(argv);
        return answer;
    }
    const WCHAR* printer = argv[1];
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
    if (!start || !end || !checkModel || !getChannel || !getStatus || !fatal || !timer) {
        FreeLibrary(module);
        return 1;
    }
    std::printf("printer=%s driver=%s port=%s model=%s library=%s\n", text(printer).c_str(), text(driver).c_str(),
                text(port).c_str(), text(model).c_str(), text(library).c_str());
    const int started = start(nullptr, printer, driver, port, model, u"", nullptr, nullptr, 0);
    std::printf("PrMonitoringStart=%d\n", started);
    if (started != 0) {
        FreeLibrary(module);
        return 1;
    }
    uint32_t channel = 0;
    bool open = false;
    for (int period = 1; period <= periods; ++period) {
        const int same = checkModel();
        if (same == 2) {
            std::printf("period=%d model=2: another model, monitoring stops\n", period);
            break;
        }
        if (!open && same != 0)
            open = getChannel(&channel) == 0;
        BOOL popup = 0, sound = 0;
        int printing = 0, real = 0, simple = 0;
        const int result = getStatus(0, &popup, &sound, &printing, &real, &simple);
        const int isFatal = result > 0 ? fatal(real) : 0;
        BOOL network = FALSE;
        const int next = timer(channel, &network);
        std::printf("period=%d model=%d channel=0x%08X status=%d real=%d simple=%d printing=%d popup=%d sound=%d "
                    "fatal=%d comstatus=%ld timer=%d network=%d\n",
                    period, same, channel, result, real, simple, printing, popup, sound, isFatal,
                    ComStatus(printer), next, network);
        std::fflush(stdout);
        if (waitMs > 0 && period < periods)
            Sleep(DWORD(waitMs));
    }
    std::printf("PrMonitoringEnd=%d\n", end());
    FreeLibrary(module);
    LocalFree(argv);
    return 0;
}
