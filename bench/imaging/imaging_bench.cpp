// Mpixel/s of the factor-1 chain (source, identity correction, direct writer) against memcpy, and of the
// sharpening stage against pixman's 5 x 5 convolution.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <vector>

#include "engine_double.h"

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
