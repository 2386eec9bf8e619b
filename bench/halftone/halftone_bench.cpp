// Halftone per band: label width (4.1 in at 720 dpi) and A4 width, flat, photo-like and noise input,
// one- and two-bit output, 4 planes through the colour grid and 6 planes of ink pixels. Each case also
// times a memcpy of the same input bytes, the floor the kernel is measured against. The colour grid's
// build (once per job) and the separation of an A4-wide band through it are timed on their own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "grid_build.h"
#include "ht_engine.h"
#include "ht_kernels.h"
#include "ht_test_support.h"

using namespace halftone;
using namespace halftone::testing;

VKR_API int32_t OxhtInit(HalftoneHandle** handleOut, int32_t version, const HalftoneInitRecord* record);
VKR_API int32_t OxhtEnd(HalftoneHandle* handle);
VKR_API int32_t Halftone(HalftoneHandle* handle, const uint8_t* const* sourceLines,
                         uint8_t* const* outputLines, uint64_t outputStride, int32_t firstPixel,
                         int32_t pixelCount, int32_t xPosition, int32_t lineCount, int32_t lineNumber,
                         int32_t, int32_t);

namespace {

constexpr int kBandLines = 64;

enum Input { Flat, Photo, Noise };

uint8_t sample(Input in, int x, int y, int c, std::mt19937& rng) {
    switch (in) {
    case Flat:
        return uint8_t(96 + 20 * c);
    case Photo:
        return uint8_t(128 + 90 * std::sin(x / (41.0 + 13 * c)) * std::cos(y / (23.0 + 7 * c)) +
                       20 * std::sin(x / 3.0 + y / 5.0));
    case Noise:
        return uint8_t(rng());
    }
    return 0;
}

void BM_Halftone(benchmark::State& state) {
    const int width = int(state.range(0));
    const Input input = Input(state.range(1));
    const int bits = int(state.range(2));
    const int planes = int(state.range(3));
    FakeResources access;
    FakeModule module = shippedTables();
    // The shipped rows are all two-bit; one-bit cases turn the 360-dpi rows into one-bit ones. The 720-dpi
    // dot tables would print nothing at one bit: their largest dot size, the only one kept, is empty.
    const int hRes = bits == 1 ? 360 : 720;
    if (bits == 1) {
        std::string text(module.resources[100].begin(), module.resources[100].end());
        for (size_t at = 0; (at = text.find("\t0\t2\t465\t", at)) != std::string::npos; ++at)
            text[at + 3] = '1';
        module.resources[100].assign(text.begin(), text.end());
    }
    Job job(module.handle(), 46, hRes, 0, planes == 4 ? 1 : 3);
    job.output.outBits = bits;
    job.output.maxPixels = (width + 7) / 8 * 8;
    job.output.separationKind = planes == 4 ? 0 : 6;
    HalftoneHandle* handle = nullptr;
    if (OxhtInit(&handle, 2, &job.record) != 0) {
        state.SkipWithError("OxhtInit failed");
        return;
    }
    const int pixel = planes == 4 ? 4 : 6;
    std::mt19937 rng(1);
    std::vector<std::vector<uint8_t>> src(kBandLines, std::vector<uint8_t>(size_t(width) * pixel + 64));
    for (int y = 0; y < kBandLines; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < pixel; ++c)
                src[y][size_t(x) * pixel + c] = sample(input, x, y, c, rng);
    const uint64_t stride = uint64_t(width) * bits / 8 + 16;
    std::vector<uint8_t> out(kBandLines * stride * planes);
    std::vector<uint8_t> copy(size_t(width) * pixel * kBandLines + 64);

    // The floor: copying the band's input bytes once, timed in this run.
    auto memcpyBand = [&] {
        for (int y = 0; y < kBandLines; ++y)
            std::memcpy(copy.data() + size_t(y) * width * pixel, src[y].data(), size_t(width) * pixel);
        benchmark::DoNotOptimize(copy.data());
    };
    memcpyBand();
    auto t0 = std::chrono::steady_clock::now();
    const int reps = 200;
    for (int i = 0; i < reps; ++i)
        memcpyBand();
    const double memcpySeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;

    double seconds = 0;
    for (auto _ : state) {
        auto s = std::chrono::steady_clock::now();
        for (int y = 0; y < kBandLines; y += 2) {
            const uint8_t* lines[4] = {src[y].data(), src[y + 1].data(), nullptr, nullptr};
            uint8_t* outs[4] = {&out[y * stride * planes], &out[(y + 1) * stride * planes],
                                &out[y * stride * planes], &out[(y + 1) * stride * planes]};
            Halftone(handle, lines, outs, stride, 0, width, 0, 2, y, 0, 0);
        }
        benchmark::DoNotOptimize(out.data());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - s).count();
    }
    const double pixels = double(width) * kBandLines * state.iterations();
    state.counters["Mpixel/s"] = benchmark::Counter(pixels / 1e6 / seconds);
    state.counters["x_memcpy"] = benchmark::Counter(seconds / state.iterations() / memcpySeconds);
    OxhtEnd(handle);
}

void Cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"width", "input", "bits", "planes"});
    for (int width : {2952, 5953})
        for (int input : {Flat, Photo, Noise})
            for (int bits : {1, 2})
                for (int planes : {4, 6})
                    b->Args({width, input, bits, planes});
}

BENCHMARK(BM_Halftone)->Apply(Cases)->Unit(benchmark::kMillisecond);

// A 17-node colour table of random amounts with the shipped dot gain.
struct Table17 {
    std::vector<uint8_t> nodes;
    ColorTable t{};
    PlaneList planes;
    explicit Table17(int outputs) : nodes(size_t(17 * 17 * 17) * outputs) {
        static const uint8_t kPositions[17] = {0,   16,  32,  48,  64,  80,  96,  112, 128,
                                               143, 159, 175, 191, 207, 223, 239, 255};
        std::mt19937 rng(7);
        for (auto& v : nodes)
            v = uint8_t(rng());
        t.kind = 3;
        t.outputs = outputs;
        for (int a = 0; a < 3; ++a) {
            t.nodeCount[a] = 17;
            std::memcpy(t.positions[a], kPositions, 17);
        }
        t.grid = nodes.data();
        t.gridBytes = uint32_t(nodes.size());
        t.dotGain[0] = 465;
        t.dotGain[1] = 116;
        HtPlaneListFor(outputs == 4 ? 1 : outputs == 6 ? 3 : 16, 0, false, planes);
    }
};

void BM_GridBuild(benchmark::State& state) {
    Table17 table(int(state.range(0)));
    for (auto _ : state) {
        int32_t code = 0;
        HtPool* pool = HtPoolCreate(&code);
        GridTable g{};
        if (HtGrid_Build(g, &table.t, table.planes, pool) != 0)
            state.SkipWithError("HtGrid_Build failed");
        benchmark::DoNotOptimize(g);
        HtPoolDestroy(pool);
    }
}
BENCHMARK(BM_GridBuild)->ArgName("planes")->Arg(4)->Arg(6)->Arg(10)->Unit(benchmark::kMillisecond);

// The separation alone of a band of 64 lines, A4 wide, through the grid; screening is not included.
void BM_Separate(benchmark::State& state) {
    const int planes = int(state.range(0)), columnPattern = int(state.range(2));
    const Input input = Input(state.range(1));
    constexpr int width = 5953;
    Table17 table(planes);
    int32_t code = 0;
    HtPool* pool = HtPoolCreate(&code);
    GridTable g{};
    if (HtGrid_Build(g, &table.t, table.planes, pool) != 0) {
        state.SkipWithError("HtGrid_Build failed");
        HtPoolDestroy(pool);
        return;
    }
    std::mt19937 rng(1);
    std::vector<std::vector<uint8_t>> src(kBandLines, std::vector<uint8_t>(size_t(width) * 4 + 64));
    for (int y = 0; y < kBandLines; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c)
                src[y][size_t(x) * 4 + c] = sample(input, x, y, c, rng);
    const int stride = width + 8;
    std::vector<uint32_t> words(size_t(stride) * planes), detail(stride / 32 + 2);
    SeparatedBand band{words.data(), stride, detail.data(), planes};
    ColumnPattern pattern{};
    HtColumnPatternSet(columnPattern, pattern);
    const int columns = width * (columnPattern + 1) / 2 * 2;
    const SepKernel kernel{SepKind::Colour, planes};
    uint32_t seed = 0x12345678;
    for (auto _ : state) {
        for (int y = 0; y < kBandLines; y += 2) {
            SourceLines lines{{src[y].data(), src[y + 1].data(), nullptr, nullptr}};
            HtSep_RunPair(kernel, band, seed, lines, pattern, &g, 0, std::min(columns, 2 * stride - 2));
        }
        benchmark::DoNotOptimize(words.data());
    }
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(width) * kBandLines * state.iterations(), benchmark::Counter::kIsRate);
    HtPoolDestroy(pool);
}
BENCHMARK(BM_Separate)
    ->ArgNames({"planes", "input", "columnPattern"})
    ->ArgsProduct({{4, 6, 10}, {Flat, Photo, Noise}, {0}})
    ->Args({4, Photo, 1})
    ->Args({6, Photo, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace
