// Each spooler call and page builds a settings object: Create + ValidateDevMode + Release for each model,
// against copying one DEVMODE and reading one registry value in the same run.
#include "c_data.h"

#include "installed_machine.h"
#include "vkr/testing/machine.h"

#include <benchmark/benchmark.h>

#include <winreg.h>
#include <winspool.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Measures the whole life of a short-lived settings object, with a plain copy and registry read as
// the yardstick. Installed prepares a machine, a printer handle and an incoming DEVMODE once per
// benchmark run, outside the timed loop. CreateValidateRelease then builds an object over a
// working block, validates the incoming DEVMODE through it and releases it, all on the clock.
struct Installed {
    vkr::testing::Machine machine;
    HANDLE printer = nullptr;
    std::u16string driver;
    std::vector<uint8_t> incoming = std::vector<uint8_t>(kDevModeSize, 0);
    // Widens the model name one char at a time, which is right for plain ASCII names such as
    // these.
    explicit Installed(const char* model = "VK-R2200") : driver(model, model + std::strlen(model)) {
        if (!setUpLabelsQueue(machine, model))
            return;
        std::u16string name = u"Labels";
        OpenPrinterW(name.data(), &printer, nullptr);
        auto* d = reinterpret_cast<DriverDevMode*>(incoming.data());
        d->dmPublic.dmSpecVersion = 0x401;
        d->dmPublic.dmDriverVersion = 1333;
        d->dmPublic.dmSize = sizeof(DEVMODEW);
        d->dmPublic.dmDriverExtra = kDevModeDriverExtra;
        d->dmPublic.dmPaperSize = 1001;
        // dmFields tells a reader which public members are set, so this marks the copy count
        // alone, although a paper size is filled in above.
        d->dmPublic.dmFields = DM_COPIES;
        d->dmPublic.dmCopies = 2;
        d->pvStartWord = d->pvEndWord = kDevModeBoundaryWord;
        std::memcpy(d->pvModelName, driver.c_str(), (driver.size() + 1) * sizeof(char16_t));
    }
    ~Installed() {
        if (printer != nullptr)
            ClosePrinter(printer);
    }
};

void CreateValidateRelease(benchmark::State& state, const char* model) {
    Installed m(model);
    if (m.printer == nullptr) {
        state.SkipWithError("no machine");
        return;
    }
    // A separate working copy for Create, so that the block and the DEVMODE being validated are
    // different buffers. It is made once, and whatever is written into it carries over to the next
    // iteration.
    std::vector<uint8_t> block = m.incoming;
    for (auto _ : state) {
        CData* s = CData::Create(block.data(), m.printer, u"Labels", m.driver.c_str(), 0);
        if (s == nullptr) {
            state.SkipWithError("no settings object");
            return;
        }
        benchmark::DoNotOptimize(s->ValidateDevMode(m.incoming.data(), nullptr));
        CData::Release(s);
    }
}
BENCHMARK_CAPTURE(CreateValidateRelease, VK_R2200, "VK-R2200")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CreateValidateRelease, VK_R2210, "VK-R2210")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CreateValidateRelease, VK_R2220, "VK-R2220")->Unit(benchmark::kMicrosecond);

// The reference: one DEVMODE copied and one registry value read.
void CopyAndOneRegistryRead(benchmark::State& state) {
    Installed m;
    std::vector<uint8_t> out(kDevModeSize);
    HKEY key = nullptr;
    // Opens the key if it exists and creates it otherwise, so repeated runs of the benchmark work
    // alike.
    RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Orvex\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &key, nullptr);
    const DWORD v = 1;
    RegSetValueExW(key, u"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    for (auto _ : state) {
        std::memcpy(out.data(), m.incoming.data(), kDevModeSize);
        // size is both input and output of the query, the buffer's room going in and the bytes
        // stored coming out, so it is set afresh each time.
        DWORD back = 0, size = sizeof back;
        benchmark::DoNotOptimize(
            RegQueryValueExW(key, u"Value", nullptr, nullptr, reinterpret_cast<BYTE*>(&back), &size));
        benchmark::ClobberMemory();
    }
    RegCloseKey(key);
}
BENCHMARK(CopyAndOneRegistryRead)->Unit(benchmark::kMicrosecond);

} // namespace
