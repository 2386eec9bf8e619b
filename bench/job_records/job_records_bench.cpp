// Kind 0 is built on every page: a fresh handle, the page record and both destroys, against the floor
// of copying the 18848-byte DEVMODE and reading one registry value. The model file is read once per
// handle's settings object; nothing else is reloaded.
#include "entry/job_records.h"
#include "entry/mirel_info.h"
#include "entry/mirel_request.h"

#include "c_data.h"
#include "driver_dev_mode.h"
#include "vkr/testing/machine.h"

#include <benchmark/benchmark.h>

#include <windows.h>
#include <winreg.h>
#include <winspool.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Times the building and destroying of a page record, and of the settings object alone, beside a
// DEVMODE copy and a registry read as floors. One shared fixture installs a printer named Labels
// and holds the request from which each handle is made. It is built on first use, before a timed
// loop starts, so the installation is never measured.
struct Installed {
    vkr::testing::Machine machine;
    std::vector<uint8_t> devMode = driverDevMode();
    MirelJobFlags flags{nullptr, 0, 0};
    MirelRequest request{};
    Installed() {
        const std::string cmd =
            (vkr::testing::outDir() / "vkctl").string() +
            " setup --printer Labels --port FILE:" + (machine.root() / "out.prn").string() +
            " >/dev/null 2>&1";
        // Without the printer the figures would mean nothing, so a failed setup ends the whole
        // run.
        if (std::system(cmd.c_str()) != 0)
            std::abort();
        // The request keeps plain pointers to members of this object, which therefore must not be
        // copied or moved, nor its DEVMODE buffer resized.
        request.devMode = devMode.data();
        request.jobFlags = &flags;
        request.printerName = u"Labels";
    }
};

Installed& installed() {
    static Installed i;
    return i;
}

void PageRecord(benchmark::State& state) {
    Installed& i = installed();
    for (auto _ : state) {
        MirelInfo* info = CreateMirelInfo(&i.request);
        const INT_PTR record = CreateStruct(kStructPage, info, nullptr, nullptr);
        benchmark::DoNotOptimize(record);
        // The record goes first, because destroying it still takes the handle it was made from.
        DestroyStruct(kStructPage, reinterpret_cast<void*>(record), info);
        DestroyMirelInfo(info);
    }
}
BENCHMARK(PageRecord)->Unit(benchmark::kMicrosecond);

// The settings object alone, which the handle builds over the job's DEVMODE.
void SettingsObject(benchmark::State& state) {
    Installed& i = installed();
    // Opened once outside the loop, so the cost of opening the printer is not part of the figure.
    HANDLE printer = nullptr;
    OpenPrinterW(const_cast<LPWSTR>(u"Labels"), &printer, nullptr);
    for (auto _ : state) {
        CData* s = CData::Create(i.devMode.data(), printer, nullptr, nullptr, 1);
        benchmark::DoNotOptimize(s);
        CData::Release(s);
    }
    ClosePrinter(printer);
}
BENCHMARK(SettingsObject)->Unit(benchmark::kMicrosecond);

void CopyDevMode(benchmark::State& state) {
    std::vector<uint8_t> from(kDevModeSize, 1), to(kDevModeSize);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kDevModeSize);
        benchmark::DoNotOptimize(to.data());
        // Makes the compiler treat the copied bytes as observed, so the copy cannot be dropped.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(CopyDevMode)->Unit(benchmark::kMicrosecond);

void ReadRegistryValue(benchmark::State& state) {
    // Called for its side effect: with a benchmark filter this may be the first one to run, and
    // the fixture has to exist before the registry is used.
    installed();
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Orvex\\PRINTER", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &key, nullptr);
    const DWORD one = 1;
    // Written once beforehand so that the timed query finds a four-byte value.
    RegSetValueExW(key, u"Bench", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    for (auto _ : state) {
        // The size is both input and output of the query, so it is set to the buffer's four bytes
        // again each time.
        DWORD value = 0, size = 4;
        RegQueryValueExW(key, u"Bench", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        benchmark::DoNotOptimize(value);
    }
    RegCloseKey(key);
}
BENCHMARK(ReadRegistryValue)->Unit(benchmark::kMicrosecond);

} // namespace
