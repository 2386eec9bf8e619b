// Pixels per second of the correction's line conversion (QCCorr_ApplyLine on 3000-pixel lines) against
// LittleCMS converting the same lines through a 17-point grid, and a 3000 x 2000 photo's set-up against
// one conversion pass over it. Items are pixels.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cmath>
#include <vector>

#include "photo_fix.h"
#include "qc_corr.h"
#include "qc_corr_calc.h"

namespace {

constexpr int W = 3000, H = 2000, LINES = 64;

RgbPicture Photo() {
    RgbPicture p{W, H, std::vector<uint8_t>(size_t(W) * H * 3)};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t* o = &p.rgb[(size_t(y) * W + x) * 3];
            const double u = x / double(W), v = y / double(H);
            o[0] = uint8_t(128 + 120 * std::sin(7 * u + 3 * v));
            o[1] = uint8_t(128 + 110 * std::cos(5 * v - 2 * u));
            o[2] = uint8_t(128 + 100 * std::sin(11 * u * v + 1));
        }
    return p;
}

// One photo's session and analysis, as the pipeline drives them; setUp() makes a fresh transform.
struct Corrected {
    RgbPicture photo = Photo();
    QCCorrRequest request{56, 0, 6, -1, 0, 0, {0, 0, 0, 1, 0, 0}};
    QCSession* session = nullptr;
    QCColorControl desc{};
    QCCorrObject record{};
    QCCorrSettings settings{};
    QCAnalysisResult result{};
    QCAmounts amounts{};
    QCCorrTables tables{};
    Corrected() {
        QCSession_Create(1, &request, nullptr, &session);
        desc = session->lineTemplate;
        desc.sourceWidth = desc.lineWidth = W;
        desc.sourceHeight = desc.lineCount = H;
        desc.stride = W * 3;
    }
    ~Corrected() {
        QCEngine_Ops().release(&tables);
        QCSession_Destroy(session);
    }
    void setUp() {
        const QCEngineOps& ops = QCEngine_Ops();
        ops.release(&tables);
        record = session->record, settings = session->settings;
        QCSampling* sampling = nullptr;
        ops.analysisBegin(&desc, &record, &sampling);
        for (int y = 0; y < H; ++y)
            ops.feedLine(&desc, &record, sampling, &photo.rgb[size_t(y) * W * 3], y);
        ops.finish(&desc, &record, sampling, &result);
        ops.releaseBuffers(&desc, sampling);
        ops.calculate(session, &desc, &settings, &result, &record, &amounts, &tables, session->presetArea, 0);
    }
    void apply(std::vector<uint8_t>& out, int lines) {
        for (int y = 0; y < lines; ++y) {
            const size_t at = size_t(y) * W * 3;
            QCEngine_Ops().applyLine(&desc, &record, &tables, &photo.rgb[at], &out[at]);
        }
    }
};

void BM_ApplyLine(benchmark::State& state) {
    Corrected c;
    c.setUp();
    std::vector<uint8_t> out(size_t(W) * LINES * 3);
    for (auto _ : state) {
        c.apply(out, LINES);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * W * LINES);
}
BENCHMARK(BM_ApplyLine)->Unit(benchmark::kMillisecond);

// LittleCMS between two matrix-shaper spaces, precalculated to a 17-point grid.
void BM_LcmsGrid17(benchmark::State& state) {
    cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {g, g, g};
    cmsCIExyY white = *cmsD50_xyY();
    const cmsCIExyYTRIPLE srgb = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    const cmsCIExyYTRIPLE adobe = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsHPROFILE in = cmsCreateRGBProfile(&white, &srgb, curves), out = cmsCreateRGBProfile(&white, &adobe, curves);
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_GRIDPOINTS(17));
    const RgbPicture photo = Photo();
    std::vector<uint8_t> dst(size_t(W) * LINES * 3);
    for (auto _ : state) {
        for (int y = 0; y < LINES; ++y)
            cmsDoTransform(t, &photo.rgb[size_t(y) * W * 3], &dst[size_t(y) * W * 3], W);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * W * LINES);
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    cmsFreeToneCurve(g);
}
BENCHMARK(BM_LcmsGrid17)->Unit(benchmark::kMillisecond);

// A whole photo's set-up: analysis start, every line sampled, finish, calculation and transform.
void BM_SetUp(benchmark::State& state) {
    Corrected c;
    for (auto _ : state)
        c.setUp();
    state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_SetUp)->Unit(benchmark::kMillisecond);

// One conversion pass over the whole photo, the set-up's measure.
void BM_WholePass(benchmark::State& state) {
    Corrected c;
    c.setUp();
    std::vector<uint8_t> out(size_t(W) * H * 3);
    for (auto _ : state) {
        c.apply(out, H);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_WholePass)->Unit(benchmark::kMillisecond);

} // namespace
