// A change through the settings object runs its rules to the end, and most rules end in the page
// geometry, whose zoom step copies the DEVMODE. Each change per model, with the geometry runs it took,
// against one 18848-byte copy of a DEVMODE in the same run.
#include "c_data.h"

#include "vkr/testing/machine.h"

#include <benchmark/benchmark.h>

#include <winspool.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Measures single changes to a live settings object, for the driver that the benchmark argument
// picks from this array. For each run a Model sets up a machine, opens a queue using that driver
// and builds a Counting object over a hand-filled DEVMODE. run() then applies the change with a
// rising step number and reports the mean number of geometry runs. If a setup step fails, settings
// stays null and run() skips the benchmark.
const char16_t* const kDrivers[] = {u"VK-R2200", u"VK-R2210", u"VK-R2220"};

// Counts the geometry runs a change takes.
class Counting : public CData {
public:
    using CData::CData;
    int64_t geometry = 0;
    // Forwards to the base after counting, so the timed change still does its full geometry work.
    int RecalcPrintGeometry(int a) override {
        ++geometry;
        return CData::RecalcPrintGeometry(a);
    }
};

struct Model {
    vkr::testing::Machine machine;
    HANDLE printer = nullptr;
    std::vector<uint8_t> block = std::vector<uint8_t>(kDevModeSize, 0);
    std::unique_ptr<Counting> settings;

    explicit Model(const char16_t* driver) {
        const std::string out = (vkr::testing::outDir() / "vkctl").string();
        const std::string port = " --port FILE:" + (machine.root() / "out.prn").string() + " >/dev/null 2>&1";
        std::string cmd = out + " setup --printer Labels" + port;
        std::u16string name = u"Labels";
        if (std::system(cmd.c_str()) != 0)
            return;
        // Compares pointers, not text, which works because run() passes an element of kDrivers
        // itself. The first driver uses the queue Labels; the other two get a second queue, Other.
        if (driver != kDrivers[0]) {
            const std::string d(driver, driver + std::char_traits<char16_t>::length(driver));
            name = u"Other";
            if (std::system((out + " add-printer Other --driver " + d + port).c_str()) != 0)
                return;
        }
        if (!OpenPrinterW(name.data(), &printer, nullptr))
            return;
        auto* d = reinterpret_cast<DriverDevMode*>(block.data());
        d->dmPublic.dmSpecVersion = 0x401;
        d->dmPublic.dmDriverVersion = 1333;
        d->dmPublic.dmSize = sizeof(DEVMODEW);
        d->dmPublic.dmDriverExtra = kDevModeDriverExtra;
        d->dmPublic.dmPaperSize = 1001;
        d->dmPublic.dmDefaultSource = 256;
        d->dmPublic.dmOrientation = 1;
        d->dmPublic.dmColor = 2;
        d->pvStartWord = d->pvEndWord = kDevModeBoundaryWord;
        d->pvMultiPage = 1;
        d->pvZoom = 100;
        d->pvMediaTypeId = 2003;
        d->pvModeId = 127;
        d->pvColorKind = 1;
        // The + 1 takes the terminator along: VK-R2200 has 8 characters, so 9 * 2 = 18 bytes are
        // copied.
        std::memcpy(d->pvModelName, driver, (std::char_traits<char16_t>::length(driver) + 1) * 2);
        settings = std::make_unique<Counting>(block.data(), printer, name.c_str(), driver, 0);
        if (!settings->IsValid())
            settings.reset();
    }
    ~Model() {
        // The settings object was given the printer handle and a pointer into block, so it goes
        // before the handle is closed and the members are destroyed.
        settings.reset();
        if (printer != nullptr)
            ClosePrinter(printer);
    }
};

template <typename Change> void run(benchmark::State& state, Change change) {
    Model m(kDrivers[state.range(0)]);
    if (m.settings == nullptr) {
        state.SkipWithError("no machine");
        return;
    }
    int64_t step = 0;
    // Drops geometry runs made while the object was being set up.
    m.settings->geometry = 0;
    for (auto _ : state)
        change(*m.settings, step++);
    // kAvgIterations divides by the iteration count: 3000 geometry runs over 1000 changes show as
    // 3.
    state.counters["geometry"] =
        benchmark::Counter(static_cast<double>(m.settings->geometry), benchmark::Counter::kAvgIterations);
}

void ChangePaperSize(benchmark::State& state) {
    // Step 0 asks for 1001, the size the block starts with; from step 1 on, each call asks for a
    // different size than the call before.
    run(state, [](Counting& s, int64_t step) { s.ChangePaperSize(step % 2 ? 1002 : 1001); });
}
void ChangeDefaultSource(benchmark::State& state) {
    run(state, [](Counting& s, int64_t step) { s.ChangeDefaultSource(step % 2 ? 257 : 256, 1); });
}
// Poster and back: each iteration is one change.
void ChangeMultiPagePoster(benchmark::State& state) {
    // The block starts at 1, so step 0 with -2 is already a change.
    run(state, [](Counting& s, int64_t step) { s.ChangeMultiPage(step % 2 ? 1 : -2); });
}
void ColorKindChange(benchmark::State& state) {
    run(state, [](Counting& s, int64_t step) { s.ApplySettingChange(1, step % 2 ? 1 : 2); });
}

// The reference: one whole copy of a DEVMODE.
void CopyOneDevMode(benchmark::State& state) {
    std::vector<uint8_t> from(kDevModeSize, 1), to(kDevModeSize, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kDevModeSize);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}

} // namespace

// The arguments 0, 1 and 2 are indexes into kDrivers, so the range has to match the array's
// length.
BENCHMARK(ChangePaperSize)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(ChangeDefaultSource)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(ChangeMultiPagePoster)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(ColorKindChange)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(CopyOneDevMode)->Unit(benchmark::kMicrosecond);
