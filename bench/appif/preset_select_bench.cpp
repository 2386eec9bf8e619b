// A preset selection over a generated list of presets, as an application's selection reads and judges
// every preset of the list: the list parsed, each preset's section read, the best of the recorded ones
// picked and the display indexes given; against libinih parsing the same bytes in the same run, the
// floor of a selection that reads the file at all. The third case reports the time ratio of the two.
#include "ox_util_profile_file.h"
#include "pic_preset.h"

#include <benchmark/benchmark.h>
#include <ini.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

// A preset list of `presets` presets with every key a preset carries.
std::string presetList(int presets) {
    std::string t = "[PicPresetList]\r\n";
    for (int p = 0; p < presets; ++p)
        t += std::to_string(p) + " = Preset" + std::to_string(p) + "\r\n";
    for (int p = 0; p < presets; ++p) {
        const std::string n = std::to_string(p);
        t += "\r\n[Preset" + n + "]\r\nPresetID = " + n + "\r\nPresetName = Label preset " + n +
             "\r\nPresetType = " + std::to_string(p % 3 == 0 ? 10000 : 1) + "\r\nCodeNo = 0x" +
             std::to_string(1000 + p) + "\r\nColorSetting = " + std::to_string(1 + p % 3) +
             "\r\nPaperID = " + std::to_string(300 + p % 40) + "\r\nRollPaperHeight = 0\r\nColorManagementMode = " +
             std::to_string(p % 2) + "\r\nSource = 1\r\nBidirectional = 1\r\nMediaID = 2001, 2003, 2007, 2011\r\n" +
             "SourceOption = 1, 2\r\nAutoCutMode = 0, 1, 2\r\nPriority = " + std::to_string(p % 4) + ", 1\r\n";
    }
    return t;
}

const std::string& list() {
    static const std::string text = presetList(400);
    return text;
}

// How many presets the last selection read as valid: the list is meant to be read whole.
size_t validPresets = 0;

double selectOurs() {
    const std::string& text = list();
    const auto start = std::chrono::steady_clock::now();
    OXUtilProfileFile file;
    int code = file.Parse(text.data(), static_cast<int>(text.size()));
    std::vector<PicPresetListEntry> names;
    code |= PicReadPresetListNames(file, &names);
    std::vector<PicPresetEntry> entries(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        PicPresetEntry& e = entries[i];
        e.valid = ReadPreset(file, names[i], &e) == 0;
        e.selectable = e.valid && e.presetType == 10000;
        e.priorityRecorded = e.selectable && e.priorityCount > 0;
        e.recordedPriority = e.priorityCount > 0 ? e.priority[0] : 0;
    }
    validPresets = size_t(std::count_if(entries.begin(), entries.end(), [](const PicPresetEntry& e) { return e.valid; }));
    benchmark::DoNotOptimize(PickBest(entries));
    PicAssignDisplayIndexes(entries);
    benchmark::DoNotOptimize(code);
    benchmark::DoNotOptimize(entries.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int countKey(void* user, const char*, const char*, const char*) {
    ++*static_cast<long*>(user);
    return 1;
}

double parseInih() {
    long keys = 0;
    const auto start = std::chrono::steady_clock::now();
    const int code = ini_parse_string(list().c_str(), countKey, &keys);
    benchmark::DoNotOptimize(code);
    benchmark::DoNotOptimize(keys);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void PresetSelect(benchmark::State& state) {
    for (auto _ : state)
        state.SetIterationTime(selectOurs());
    state.counters["valid"] = double(validPresets);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(list().size()));
}
BENCHMARK(PresetSelect)->UseManualTime()->Unit(benchmark::kMicrosecond);

void PresetListInih(benchmark::State& state) {
    for (auto _ : state)
        state.SetIterationTime(parseInih());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(list().size()));
}
BENCHMARK(PresetListInih)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Both in each iteration, so that the ratio compares runs under the same load.
void PresetSelectOverInih(benchmark::State& state) {
    double ours = 0, reference = 0;
    for (auto _ : state) {
        const double a = selectOurs(), b = parseInih();
        ours += a;
        reference += b;
        state.SetIterationTime(a + b);
    }
    state.counters["ratio"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(PresetSelectOverInih)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
