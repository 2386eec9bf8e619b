// Mpixel/s of the factor-1 chain (source, identity correction, direct writer) against memcpy, and of the
// sharpening stage against pixman's 5 x 5 convolution.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine_double.h"
#include "imaging_tool.h"
#include "qc_denoise.h"
#include "qc_enlarge.h"

namespace {

constexpr int W = 3000, H = 2000, BAND = 64;

struct Chain {
    EngineDouble engine;
    QCSession* session = nullptr;
    QCPipeline* pipe = nullptr;
    std::vector<uint8_t> source = std::vector<uint8_t>(size_t(W) * H * 3, 90), out = source;
    explicit Chain(bool sharpen) {
        engine.tables.sharpAmount = 10;
        for (size_t i = 0; i < source.size(); i += 7)
            source[i] = uint8_t(i);
        QCCorrRequest r = MakeRequest(6, sharpen ? 0 : -1, 0, 0);
        QCSession_Create(1, &r, nullptr, &session);
        QCPipe_Create(session, nullptr, &pipe);
        pipe->analysisState = 2;
        QCBitmapGeometry src = Geometry(W, H, 1), dst = src;
        uint32_t res = 0x1680000;
        int32_t m[4], f;
        QCPipe_Begin(pipe, 0, &src, &dst, &res, &m[0], &m[1], &m[2], &m[3], &f, 0);
    }
    ~Chain() {
        QCPipe_Destroy(pipe);
        QCSession_Destroy(session);
    }
    void run() {
        QCBitmapGeometry band = Geometry(W, BAND, 1);
        for (int y = 0; y < H; y += BAND) {
            band.height = std::min(BAND, H - y);
            QCTileList_AddBand(pipe->source, 0, y, &band, source.data() + size_t(y) * W * 3);
            int top = std::max(0, y - 2);
            // Output lags the bands by the chain's margin, as the bridge draws it.
            QCBitmapGeometry rect = Geometry(W, std::min(y + band.height, H) - top, 1);
            if (y + band.height < H)
                rect.height = std::max(0, rect.height - 2);
            if (rect.height > 0)
                QCStageChain_Draw(pipe->chain, &rect, out.data() + size_t(top) * W * 3, 0, top);
            QCTileList_ReleaseDone(pipe->source, W - 1, y - 3);
        }
    }
};

void BM_Memcpy(benchmark::State& state) {
    std::vector<uint8_t> a(size_t(W) * H * 3, 1), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
    }
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(W) * H * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

void BM_ChainFactor1(benchmark::State& state) {
    Chain c(false);
    for (auto _ : state)
        c.run();
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(W) * H * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChainFactor1)->Unit(benchmark::kMillisecond);

void BM_ChainSharpen(benchmark::State& state) {
    Chain c(true);
    for (auto _ : state)
        c.run();
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(W) * H * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChainSharpen)->Unit(benchmark::kMillisecond);

void BM_PixmanConvolution5x5(benchmark::State& state) {
    std::vector<uint32_t> a(size_t(W) * H, 0x805A5A5A), b(a.size());
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, W, H, a.data(), W * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, W, H, b.data(), W * 4);
    pixman_fixed_t params[2 + 25];
    params[0] = pixman_int_to_fixed(5), params[1] = pixman_int_to_fixed(5);
    for (int i = 0; i < 25; ++i)
        params[2 + i] = pixman_double_to_fixed(i == 12 ? 2.0 : -1.0 / 24);
    pixman_image_set_filter(src, PIXMAN_FILTER_CONVOLUTION, params, 27);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, W, H);
        benchmark::DoNotOptimize(b.data());
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(W) * H * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PixmanConvolution5x5)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// A photo-like line set: soft gradients with a little texture.
uint8_t photo(int x, int y, int c) {
    return uint8_t(128 + 60 * std::sin(x * 0.01 + c) * std::cos(y * 0.013) + (x * 7 + y * 13) % 9);
}

// The noise kernels over a W x H picture: the window's triple rows stay put, one line filtered per row.
void BM_Denoise(benchmark::State& state) {
    QCDenoisePlan plan = QCDenoise_Plan(int(state.range(0)), int(state.range(1)));
    int n = W + 2 * plan.margin;
    std::vector<std::vector<int32_t>> rows(size_t(plan.rows), std::vector<int32_t>(size_t(n) * 3));
    std::vector<const int32_t*> ptrs;
    std::vector<uint8_t> line(size_t(n) * 3), out(size_t(W) * 3);
    for (int r = 0; r < plan.rows; ++r) {
        for (int i = 0; i < n * 3; ++i)
            line[size_t(i)] = photo(i / 3, r, i % 3);
        QCPixel_ToLumaDiff(0, line.data(), n, rows[size_t(r)].data());
        ptrs.push_back(rows[size_t(r)].data());
    }
    for (auto _ : state)
        for (int y = 0; y < H; ++y) {
            QCDenoise_FilterLine(plan, ptrs.data(), W, out.data());
            benchmark::DoNotOptimize(out.data());
        }
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(W) * H * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
// K5 (level 1), K7 (level 2), K21 (level 5), K21S.
BENCHMARK(BM_Denoise)->Args({1, 1})->Args({1, 2})->Args({1, 5})->Args({2, 5})->Unit(benchmark::kMillisecond);

// An enlargement kernel over a W / k x H / k source to W x H.
void enlargeBench(benchmark::State& state, QCEnlargeKernel kernel, int k, int lines, std::vector<int32_t> t) {
    int sw = W / k, sh = H / k;
    std::vector<std::vector<uint8_t>> win(size_t(lines), std::vector<uint8_t>(size_t(sw + 8) * 3));
    const uint8_t* ptr[5] = {};
    for (int r = 0; r < lines; ++r) {
        for (size_t i = 0; i < win[size_t(r)].size(); ++i)
            win[size_t(r)][i] = photo(int(i / 3), r, int(i % 3));
        ptr[r] = win[size_t(r)].data();
    }
    std::vector<std::vector<uint8_t>> rows(size_t(k), std::vector<uint8_t>(size_t(sw) * k * 3));
    uint8_t* out[4] = {};
    for (int j = 0; j < k; ++j)
        out[j] = rows[size_t(j)].data();
    const int32_t offsets[5] = {0, 3, 6, 9, 12};
    for (auto _ : state)
        for (int y = 0; y < sh; ++y) {
            kernel(sw + 2, 0, sw - 1, ptr, offsets, 0, sw - 1, out, k, 3 * k, 3, 2, 1, 0, t.data());
            benchmark::DoNotOptimize(out[0]);
        }
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(sw) * k * sh * k * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Sep2(benchmark::State& state) {
    int level = int(state.range(0));
    enlargeBench(state, QCEnlarge_SelectSeparable(2, level), 2, 4,
                 WeightTables(2, level == 0   ? -1
                                 : level == 2 ? 0
                                 : level == 3 ? 5
                                              : 10));
}
BENCHMARK(BM_Sep2)->Arg(0)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_Adapt3(benchmark::State& state) {
    enlargeBench(state, QCEnlargeAdapt3_L0, 3, 5, WeightTables(3, 0));
}
BENCHMARK(BM_Adapt3)->Unit(benchmark::kMillisecond);

// The factor-2 pattern kernels at their three levels, on the three-times stage's 5-line window.
void BM_Adapt2(benchmark::State& state) {
    const int level = int(state.range(0));
    enlargeBench(state, QCEnlarge_SelectAdaptive(2, level), 2, 5,
                 WeightTables(2, level == 0   ? 0
                                 : level == 3 ? 5
                                              : 10));
}
BENCHMARK(BM_Adapt2)->Arg(0)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

// pixman scaling the same source by 2 (bilinear) and by 2 or 3 (separable cubic convolution).
void pixmanScale(benchmark::State& state, int k, bool cubic) {
    int sw = W / k, sh = H / k;
    std::vector<uint32_t> a(size_t(sw) * sh, 0x806040), b(size_t(W) * H);
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = photo(int(i % size_t(sw)), int(i / size_t(sw)), 0) * 0x10101u;
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, sw, sh, a.data(), sw * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, W, H, b.data(), W * 4);
    pixman_transform_t tr;
    pixman_transform_init_scale(&tr, pixman_double_to_fixed(1.0 / k), pixman_double_to_fixed(1.0 / k));
    pixman_image_set_transform(src, &tr);
    int n = 0;
    pixman_fixed_t* params = nullptr;
    if (cubic) {
        params = pixman_filter_create_separable_convolution(
            &n, pixman_double_to_fixed(1.0 / k), pixman_double_to_fixed(1.0 / k), PIXMAN_KERNEL_CUBIC,
            PIXMAN_KERNEL_CUBIC, PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE, 1, 1);
        pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
    } else {
        pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    }
    for (auto _ : state)
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, W, H);
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(W) * H * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
    free(params);
    pixman_image_unref(src);
    pixman_image_unref(dst);
}
void BM_PixmanBilinear2(benchmark::State& state) {
    pixmanScale(state, 2, false);
}
BENCHMARK(BM_PixmanBilinear2)->Unit(benchmark::kMillisecond);
void BM_PixmanCubic3(benchmark::State& state) {
    pixmanScale(state, 3, true);
}
BENCHMARK(BM_PixmanCubic3)->Unit(benchmark::kMillisecond);
// The same cubic at factor 2, the reference of the factor-2 pattern kernels.
void BM_PixmanCubic2(benchmark::State& state) {
    pixmanScale(state, 2, true);
}
BENCHMARK(BM_PixmanCubic2)->Unit(benchmark::kMillisecond);

} // namespace
