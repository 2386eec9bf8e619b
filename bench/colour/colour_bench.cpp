// QCXform_ApplyStep on 3000-pixel lines (photo-like, flat, noise) against cmsDoTransform between the
// matrix-shaper profiles of the same numbers, as LittleCMS optimises it and forced through a 17-point
// grid; the 16-bit kernel against TYPE_RGB_16 through the grid; creation against cmsCreateTransform.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "grid_fixture.h"
#include "lcms_fixture.h"
#include "qc_xform.h"

namespace {

constexpr int kPixels = 3000;
constexpr cmsUInt32Number kGrid17 = cmsFLAGS_GRIDPOINTS(17);

enum class Line { Photo, Flat, Noise };

// Photo-like: smooth ramps with a little texture, so neighbours differ; flat: one colour; noise: random.
template <typename T> std::vector<T> MakeLine(Line kind, int maxValue) {
    std::vector<T> line(3 * kPixels);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(0, maxValue), grain(-2, 2);
    for (int x = 0; x < kPixels; ++x)
        for (int c = 0; c < 3; ++c) {
            double v;
            switch (kind) {
            case Line::Photo:
                v = maxValue * (0.5 + 0.4 * std::sin(x / (60.0 + 25 * c) + c)) +
                    grain(rng) * (maxValue / 255);
                break;
            case Line::Flat:
                v = maxValue * (0.3 + 0.2 * c);
                break;
            default:
                v = noise(rng);
                break;
            }
            line[3 * x + c] = T(std::clamp(v, 0.0, double(maxValue)));
        }
    return line;
}

struct Ours {
    TestGrid identity;
    QCColorStage stages[3] = {qctest::MatrixStage(qctest::kSrgbD50, false),
                              qctest::MatrixStage(qctest::kWideD50, true), identity.stage()};
    QCXform* xform = nullptr;
    explicit Ours(int bits) {
        QCGeometry g = lineGeometry(kPixels, bits);
        uint32_t flags = 1;
        QCXform_Create(stages, &g, &flags, &xform);
    }
    ~Ours() { QCXform_Release(xform); }
};

void Report(benchmark::State& state) {
    state.SetItemsProcessed(int64_t(state.iterations()) * kPixels);
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(state.iterations()) * kPixels / 1e6, benchmark::Counter::kIsRate);
}

void OursApply8(benchmark::State& state, Line kind) {
    Ours ours(8);
    auto src = MakeLine<uint8_t>(kind, 255);
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        QCXform_ApplyStep(ours.xform->steps[0], 0, src.data(), dst.data());
        benchmark::DoNotOptimize(dst.data());
    }
    Report(state);
}

void OursApply16(benchmark::State& state) {
    Ours ours(16);
    auto src = MakeLine<uint16_t>(Line::Photo, 65535);
    std::vector<uint16_t> dst(src.size());
    for (auto _ : state) {
        QCXform_ApplyStep(ours.xform->steps[0], 0, src.data(), dst.data());
        benchmark::DoNotOptimize(dst.data());
    }
    Report(state);
}

template <typename T>
void Lcms(benchmark::State& state, Line kind, cmsUInt32Number type, cmsUInt32Number flags, int maxValue) {
    qctest::Profiles p;
    cmsHTRANSFORM t = cmsCreateTransform(p.srgb, type, p.wide22, type, INTENT_RELATIVE_COLORIMETRIC, flags);
    auto src = MakeLine<T>(kind, maxValue);
    std::vector<T> dst(src.size());
    for (auto _ : state) {
        cmsDoTransform(t, src.data(), dst.data(), kPixels);
        benchmark::DoNotOptimize(dst.data());
    }
    cmsDeleteTransform(t);
    Report(state);
}

void OursCreate(benchmark::State& state) {
    TestGrid identity;
    QCColorStage stages[3] = {qctest::MatrixStage(qctest::kSrgbD50, false),
                              qctest::MatrixStage(qctest::kWideD50, true), identity.stage()};
    QCGeometry g = lineGeometry(kPixels);
    uint32_t flags = 1;
    for (auto _ : state) {
        QCXform* x = nullptr;
        QCXform_Create(stages, &g, &flags, &x);
        QCXform_Release(x);
    }
}

void LcmsCreate(benchmark::State& state) {
    qctest::Profiles p;
    for (auto _ : state) {
        cmsHTRANSFORM t = cmsCreateTransform(p.srgb, TYPE_RGB_8, p.wide22, TYPE_RGB_8,
                                             INTENT_RELATIVE_COLORIMETRIC, kGrid17);
        cmsDeleteTransform(t);
    }
}

void Lcms8(benchmark::State& state, Line kind, cmsUInt32Number flags) {
    Lcms<uint8_t>(state, kind, TYPE_RGB_8, flags, 255);
}
void Lcms16(benchmark::State& state, Line kind, cmsUInt32Number flags) {
    Lcms<uint16_t>(state, kind, TYPE_RGB_16, flags, 65535);
}

} // namespace

BENCHMARK_CAPTURE(OursApply8, photo, Line::Photo);
BENCHMARK_CAPTURE(OursApply8, flat, Line::Flat);
BENCHMARK_CAPTURE(OursApply8, noise, Line::Noise);
BENCHMARK_CAPTURE(Lcms8, photo_optimised, Line::Photo, 0);
BENCHMARK_CAPTURE(Lcms8, flat_optimised, Line::Flat, 0);
BENCHMARK_CAPTURE(Lcms8, noise_optimised, Line::Noise, 0);
BENCHMARK_CAPTURE(Lcms8, photo_grid17, Line::Photo, kGrid17);
BENCHMARK_CAPTURE(Lcms8, flat_grid17, Line::Flat, kGrid17);
BENCHMARK_CAPTURE(Lcms8, noise_grid17, Line::Noise, kGrid17);
BENCHMARK(OursApply16);
BENCHMARK_CAPTURE(Lcms16, photo16_grid17, Line::Photo, kGrid17);
BENCHMARK(OursCreate)->Unit(benchmark::kMillisecond);
BENCHMARK(LcmsCreate)->Unit(benchmark::kMillisecond);
