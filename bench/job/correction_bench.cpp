// A 2400 x 3600 photo through the page's correction set and one corrected pipeline, once as 64-line
// image records and once as one record, in the same run: set, grouping, analysis, every tile drawn.
#include "correction_set.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Times a synthetic photo through a correction set. Each iteration creates a set, registers the
// image records, analyses the page, renders and frees one tile per record, and releases the set.
// The pixel block and the record list are built before the timed loop, so their cost stays out of
// the figures. Both benchmarks run the same helper and differ only in the band height they pass.
constexpr int kW = 2400, kH = 3600;

std::vector<uint8_t> photo() {
    const uint32_t row = (kW * 3 + 3) / 4 * 4;
    std::vector<uint8_t> b(sizeof(BitmapBlock) + size_t(row) * kH);
    auto* head = reinterpret_cast<BitmapBlock*>(b.data());
    *head = {5, 0, kW, kH, row, 0, row * kH, 0};
    uint8_t* p = b.data() + sizeof(BitmapBlock);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t* q = p + size_t(y) * row + size_t(x) * 3;
            // The second and third bytes ramp down and across the picture to at most 254 * 9 / 20
            // = 114; the first wraps around as a fine x ^ y pattern.
            q[0] = uint8_t((x ^ y) * 3), q[1] = uint8_t(y * 255 / kH * 9 / 20), q[2] = uint8_t(x * 255 / kW * 9 / 20);
        }
    return b;
}

void printPhoto(benchmark::State& state, int band) {
    // Built once and shared by both benchmarks. The records point into this buffer, so it must not
    // be resized while they are in use.
    static std::vector<uint8_t> block = photo();
    std::vector<CorrectionImage> images;
    for (int y = 0; y < kH; y += band) {
        CorrectionImage m{};
        m.block = reinterpret_cast<BitmapBlock*>(block.data());
        // The last band takes what is left: 3600 lines in bands of 64 give 57 records, the last 16
        // lines high.
        const int h = std::min(band, kH - y);
        m.src[0] = 0, m.src[1] = y, m.src[2] = kW, m.src[3] = h;
        // dest ends in the bottom edge, y + h, where src ends in the height h.
        m.dest[0] = 0, m.dest[1] = y, m.dest[2] = kW, m.dest[3] = y + h;
        m.backRop = 0xCC;
        images.push_back(m);
    }
    for (auto _ : state) {
        PageCorrectionSet set;
        if (!CorrectionSet_Create(&set, 600, 0, 6, 0, 2, 0, 0, nullptr)) {
            state.SkipWithError("no session");
            return;
        }
        for (CorrectionImage& m : images) {
            // The records outlive the set of each iteration, so links to the released set are
            // cleared before they are registered with a new one.
            m.group = 0, m.marks = 0, m.owner = nullptr, m.listedIn = nullptr;
            CorrectionSet_Register(&set, &m);
        }
        CorrectionSet_AnalysePage(&set);
        for (CorrectionImage& m : images) {
            BitmapBlock* tile = ImageGroup_RenderTile(m.owner, &m);
            if (!tile)
                state.SkipWithError("tile not drawn");
            benchmark::DoNotOptimize(tile);
            FreeRenderedTile(tile);
        }
        CorrectionSet_Release(&set);
    }
}

void BM_PhotoAs64LineRecords(benchmark::State& s) {
    printPhoto(s, 64);
}
void BM_PhotoAsOneRecord(benchmark::State& s) {
    printPhoto(s, kH);
}
BENCHMARK(BM_PhotoAsOneRecord)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_PhotoAs64LineRecords)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace
