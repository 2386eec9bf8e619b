// What a user waits for when saving favourites: AddFavorite and Save on a full user data file (20 + 10
// favourites, 30 user media, about 620 KB) against writing the same bytes to a temporary file and
// renaming it over the file, measured in the same run.
#include "ucf_fixture.h"

#include "vkr/testing/machine.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

namespace {

constexpr const WCHAR* kFile = u"C:\\ProgramData\\Orvex\\user.ucf";
const UcfModel kFull{20, 10, 30, 60};

struct FullFile {
    vkr::testing::Machine machine;
    std::unique_ptr<TestUcf> ucf;
    FullFile() {
        std::filesystem::create_directories(machine.path(u"C:\\ProgramData\\Orvex"));
        ucf = std::make_unique<TestUcf>(kFile, kFull);
        for (int i = 0; i < 19; ++i)
            runUcfCommand(*ucf, "add:favourite" + std::to_string(i));
        for (int i = 0; i < 30; ++i)
            runUcfCommand(*ucf, "media:paper" + std::to_string(i));
    }
};

void AddFavorite(benchmark::State& state) {
    FullFile f;
    for (auto _ : state) {
        FavoriteRecord r = makeFavorite(2);
        DWORD id = 0;
        benchmark::DoNotOptimize(f.ucf->AddFavorite(u"the last one", u"", &r, &id, CUcf::kFlagReplace));
    }
}
BENCHMARK(AddFavorite)->Unit(benchmark::kMillisecond);

void SaveAfterAnEdit(benchmark::State& state) {
    FullFile f;
    int n = 0;
    for (auto _ : state) {
        const int16_t mark = static_cast<int16_t>(++n);
        f.ucf->SetFavoriteWatermarkIndex(0, &mark);
        benchmark::DoNotOptimize(f.ucf->Save(1));
    }
}
BENCHMARK(SaveAfterAnEdit)->Unit(benchmark::kMillisecond);

// The reference: the same bytes through the replacing write alone.
void ReplacingWriteOfTheSameBytes(benchmark::State& state) {
    FullFile f;
    const std::vector<uint8_t> image = f.ucf->BuildImage();
    state.counters["bytes"] = static_cast<double>(image.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(ReplaceFileContents(kFile, image.data(), image.size(), 0, nullptr));
}
BENCHMARK(ReplacingWriteOfTheSameBytes)->Unit(benchmark::kMillisecond);

} // namespace
