// The profile lists of a settings object over a colour folder of 500 profiles, against LittleCMS
// opening the same files and reading their headers, in one run.
#include "c_data.h"

#include "installed_machine.h"
#include "vkr/testing/machine.h"

#include <benchmark/benchmark.h>

#include <winspool.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Times loading and counting the profile lists of a settings object, and beside it a LittleCMS
// header pass over the same folder. Both benchmarks share one ColorFolder, built before the timed
// loop of whichever asks for it first. Its constructor needs the queue set up first, since the
// profiles it multiplies are read from that machine's colour folder.
int lcmsReadHeaders(const std::vector<std::string>& paths);

namespace {

constexpr int kProfiles = 500;

struct ColorFolder {
    vkr::testing::Machine machine;
    HANDLE printer = nullptr;
    std::vector<std::string> paths;
    ColorFolder() {
        if (!setUpLabelsQueue(machine))
            return;
        const auto folder = machine.path(u"C:\\Windows\\System32\\spool\\drivers\\color");
        const std::filesystem::path models[] = {folder / "VKR22RGB.icc", folder / "VKR22MAT.icc",
                                                folder / "VKR22GLS.icc"};
        for (int i = 0; i < kProfiles; ++i) {
            const auto target = folder / ("P" + std::to_string(i) + ".icc");
            // The three sources take turns by i % 3: P0 copies VKR22RGB, P1 VKR22MAT, P2 VKR22GLS,
            // and P499 is VKR22MAT again.
            std::filesystem::copy_file(models[i % 3], target,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        // Listed after the copying, so paths holds the three sources as well as the 500 copies.
        for (const auto& e : std::filesystem::directory_iterator(folder))
            paths.push_back(e.path().string());
        std::u16string name = u"Labels";
        OpenPrinterW(name.data(), &printer, nullptr);
    }
};

ColorFolder& folder() {
    static ColorFolder f;
    return f;
}

void SettingsLoadProfiles(benchmark::State& state) {
    ColorFolder& f = folder();
    std::vector<uint8_t> block(kDevModeSize, 0);
    for (auto _ : state) {
        // Creation stays off the clock, and a new object per iteration means LoadProfiles is not
        // timed on one that has already run it.
        state.PauseTiming();
        CData* s = CData::Create(block.data(), f.printer, u"Labels", u"VK-R2200", 0);
        state.ResumeTiming();
        if (s == nullptr) {
            state.SkipWithError("no settings object");
            break;
        }
        benchmark::DoNotOptimize(s->LoadProfiles(0));
        benchmark::DoNotOptimize(s->GetProfileCount(0));
        state.PauseTiming();
        CData::Release(s);
        state.ResumeTiming();
    }
}
BENCHMARK(SettingsLoadProfiles)->Unit(benchmark::kMillisecond);

void LittleCmsHeaders(benchmark::State& state) {
    ColorFolder& f = folder();
    for (auto _ : state)
        benchmark::DoNotOptimize(lcmsReadHeaders(f.paths));
}
BENCHMARK(LittleCmsHeaders)->Unit(benchmark::kMillisecond);

} // namespace
