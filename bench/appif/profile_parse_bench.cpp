// Parsing a 1 MB profile without directives, as a preset selection reads every preset list, against
// libinih parsing the same bytes in the same run; the third case reports the time ratio of the two.
#include "ox_util_profile_file.h"

#include <benchmark/benchmark.h>
#include <ini.h>

#include <chrono>
#include <string>

namespace {

constexpr size_t kProfileBytes = 1 << 20;

// Sections of preset-like keys: plain values, lists, quoted texts and comments.
const std::string& profile() {
    static const std::string text = [] {
        std::string t;
        for (int s = 0; t.size() < kProfileBytes; ++s) {
            t += "[Preset" + std::to_string(s) + "]\r\n; preset " + std::to_string(s) + "\r\n";
            for (int k = 0; k < 12 && t.size() < kProfileBytes; ++k) {
                t += "Key" + std::to_string(k) + " = " + std::to_string(s * 31 + k);
                if (k % 3 == 1)
                    t += ", 2, 3, 400, 5";
                if (k % 4 == 2)
                    t += ", \"Label, " + std::to_string(k) + "\"";
                t += "\r\n";
            }
            t += "\r\n";
        }
        return t;
    }();
    return text;
}

int countKey(void* user, const char*, const char*, const char*) {
    ++*static_cast<long*>(user);
    return 1;
}

double parseOurs() {
    const std::string& text = profile();
    OXUtilProfileFile p;
    auto start = std::chrono::steady_clock::now();
    int code = p.Parse(text.data(), static_cast<int>(text.size()));
    benchmark::DoNotOptimize(code);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double parseInih() {
    long keys = 0;
    auto start = std::chrono::steady_clock::now();
    int code = ini_parse_string(profile().c_str(), countKey, &keys);
    benchmark::DoNotOptimize(code);
    benchmark::DoNotOptimize(keys);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ProfileParse(benchmark::State& state) {
    for (auto _ : state)
        state.SetIterationTime(parseOurs());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(profile().size()));
}
BENCHMARK(ProfileParse)->UseManualTime()->Unit(benchmark::kMillisecond);

void InihParse(benchmark::State& state) {
    for (auto _ : state)
        state.SetIterationTime(parseInih());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(profile().size()));
}
BENCHMARK(InihParse)->UseManualTime()->Unit(benchmark::kMillisecond);

// Both in each iteration, so that the ratio compares runs under the same load.
void ProfileParseOverInih(benchmark::State& state) {
    double ours = 0, reference = 0;
    for (auto _ : state) {
        const double a = parseOurs(), b = parseInih();
        ours += a;
        reference += b;
        state.SetIterationTime(a + b);
    }
    state.counters["ratio"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(ProfileParseOverInih)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
