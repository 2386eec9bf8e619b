// The output operations' own work, with render entries and a band writer that do nothing: OutImage
// cutting and widening a 24-bit 2400 x 3600 picture (and expanding an RLE8 one), and OutBandSink
// handing over a page of units, each against a memcpy of the same bytes.
#include "job_context.h"
#include "output_bridge.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Measures what the output operations cost by themselves. A zeroed job gets one output table whose
// render entries and band writer return at once, so the time left is spent in OutImage or
// OutBandSink. The image benchmarks build an object in memory (header, optional palette, pixel
// data) and pass it with a draw record to a shared loop; the band benchmark hands over a page in
// units of 64 lines. The memcpy benchmarks give the rate to hold these against.
constexpr uint32_t kW = 2400, kH = 3600;

uint16_t brush(const ImmdBitmap*, uint32_t, void*) {
    return 0;
}
uint16_t colour(uint8_t, uint8_t, uint8_t, uint32_t, void*) {
    return 0;
}
uint16_t value(uint32_t, void*) {
    return 0;
}
uint16_t palette(const uint32_t*, uint32_t, void*) {
    return 0;
}
uint16_t stretch(const ImmdBitmap* b, int32_t, int32_t, int32_t, int32_t, void*) {
    // Reading one byte makes the picture handed over count as used without adding the cost of
    // walking it.
    benchmark::DoNotOptimize(static_cast<const uint8_t*>(b->bits)[0]);
    return 0;
}
int32_t bandOut(void*, const BandRect*, const BandBits* b, const BandBits*, const BandArea*,
                const BandInfo*) {
    // Only the pointer is consumed, so the band figures hold no time for reading pixels in the
    // writer.
    benchmark::DoNotOptimize(b->bits);
    return 0;
}

struct Job {
    JobContext* job;
    OutputOpsTable* t;
    Job() {
        job = static_cast<JobContext*>(std::calloc(1, sizeof(JobContext)));
        job->currentOutput = -1;
        t = static_cast<OutputOpsTable*>(std::calloc(1, sizeof(OutputOpsTable)));
        job->outputTables[1] = t;
        t->surfaceWidth = kW;
        t->surfaceHeight = kH;
        t->border = 8;
        t->orientation = 1;
        t->render.ImmdSetBrush = brush;
        t->render.ImmdSetColor = colour;
        t->render.ImmdSetRop = value;
        t->render.ImmdSetPalette = palette;
        t->render.ImmdStretchBitmap = stretch;
        t->bw.bandOut = bandOut;
        // Called last, when the surface size, border and entries are already in the table.
        OutResetDrawingState(t);
    }
    ~Job() {
        std::free(t);
        std::free(job);
    }
};

// Packs the 28-byte object header by hand: two 16-bit fields, then six 32-bit ones from offset 4.
// Copying field by field keeps the layout free of struct padding.
std::vector<uint8_t> header(uint16_t kind, uint16_t compression, uint32_t bpl, uint32_t paletteBytes,
                            uint32_t coded) {
    std::vector<uint8_t> o(28);
    uint32_t f[6] = {kW, kH, bpl, paletteBytes, coded, 0};
    std::memcpy(o.data(), &kind, 2);
    std::memcpy(o.data() + 2, &compression, 2);
    std::memcpy(o.data() + 4, f, 24);
    return o;
}

// The byte count sets the reported rate and is given by the caller, because a compressed object is
// much smaller than the picture it expands to.
void image(benchmark::State& state, const std::vector<uint8_t>& object, size_t bytes) {
    Job j;
    uint8_t rec[20] = {0x42, 0, 0xCC, 0xAA};
    const int32_t dest[4] = {0, 0, int32_t(kW), int32_t(kH)};
    std::memcpy(rec + 4, dest, 16);
    for (auto _ : state)
        if (!OutImage(j.job, rec, object.data(), uint32_t(object.size()), nullptr))
            state.SkipWithError("refused");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_ImageRgb(benchmark::State& state) {
    auto o = header(5, 0, kW * 4, 0, 0);
    // Rows of 9600 bytes times 3600 lines make 34,560,000 bytes, the same amount the RGB memcpy
    // floor copies.
    o.resize(o.size() + size_t(kW) * 4 * kH, 0x5A);
    image(state, o, size_t(kW) * 4 * kH);
}

void BM_ImageRle8(benchmark::State& state) {
    std::vector<uint8_t> code;
    for (uint32_t y = 0; y < kH; ++y) {
        // A line is 12 runs of 200 pixels, 2400 in all, and then the 0, 0 pair that ends an RLE8
        // line. That is 26 coded bytes per line, 93,600 for the picture.
        for (uint32_t x = 0; x < kW; x += 200) {
            code.push_back(200);
            code.push_back(uint8_t(x + y));
        }
        code.push_back(0);
        code.push_back(0);
    }
    auto o = header(2, 1, kW, 1024, uint32_t(code.size()));
    // The palette of 1024 bytes must come between the header and the code, matching the sizes
    // given in the header.
    o.resize(o.size() + 1024, 0x11);
    o.insert(o.end(), code.begin(), code.end());
    image(state, o, size_t(kW) * kH);
}

void BM_MemcpyFloorRgb(benchmark::State& state) {
    std::vector<uint8_t> a(size_t(kW) * 4 * kH, 0x5A), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}

void BM_BandSinkPage(benchmark::State& state) {
    Job j;
    // The line is 16 pixels wider than the picture, for the border of 8 on either side.
    const uint64_t bpl = ImmdBytesPerLine(kW + 16);
    std::vector<uint8_t> unit(bpl * 64, 0xFF);
    // Rounded up to whole units: 3616 lines need 56.5, so 57 are sent, and the last is handed over
    // at its full 64 lines too.
    const uint32_t units = (kH + 16 + 63) / 64;
    for (auto _ : state)
        for (uint32_t u = 0; u < units; ++u) {
            ImmdBandRect r{0, int32_t(u * 64), int32_t(kW + 15), int32_t(u * 64 + 63)};
            OutBandSink(ImmdBandDrawn, uint16_t(u), unit.data(), 64, j.t, &r);
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bpl * 64 * units));
}

void BM_MemcpyFloorPage(benchmark::State& state) {
    const uint64_t bpl = ImmdBytesPerLine(kW + 16);
    std::vector<uint8_t> a(bpl * 64 * ((kH + 16 + 63) / 64), 0xFF), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}

} // namespace

BENCHMARK(BM_ImageRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageRle8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFloorRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BandSinkPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFloorPage)->Unit(benchmark::kMillisecond);
