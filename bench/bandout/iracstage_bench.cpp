// Raster stage: packers A and B on blank, sparse and noisy 2-bit nozzle lines against libtiff's
// PackBits encoder (in memory, one strip per line); dot expansion for interleave 1 and 2, plain and
// masked, against memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <tiffio.h>

#include "dot_expansion.h"
#include "raster_command_writer.h"

using namespace irac;

namespace {

enum Kind { Blank, Sparse, Noisy };

std::vector<uint8_t> Line(Kind kind, size_t n) {
    std::vector<uint8_t> line(n, 0);
    std::mt19937 rng(7);
    for (size_t i = 0; i < n; ++i) {
        uint32_t r = rng();
        if (kind == Noisy)
            line[i] = uint8_t(r);
        else if (kind == Sparse && r % 100 < 5)
            line[i] = uint8_t(0xC0 >> 2 * (r >> 8 & 3));
    }
    return line;
}

void Packer(benchmark::State& state, bool b) {
    auto line = Line(Kind(state.range(0)), size_t(state.range(1)));
    std::vector<uint8_t> out(2 * line.size() + 2);
    for (auto _ : state) {
        int32_t n = b ? PackB(line.data(), int32_t(line.size()), 3, out.data())
                      : PackA(line.data(), int32_t(line.size()), 3, out.data());
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
}
void PackerA(benchmark::State& s) {
    Packer(s, false);
}
void PackerB(benchmark::State& s) {
    Packer(s, true);
}

// A TIFF in memory: writes grow a buffer, nothing is read back.
struct MemoryTiff {
    std::vector<uint8_t> bytes;
    toff_t at = 0;
    static tsize_t Read(thandle_t, tdata_t, tsize_t) { return 0; }
    static tsize_t Write(thandle_t h, tdata_t data, tsize_t n) {
        auto* m = static_cast<MemoryTiff*>(h);
        if (m->bytes.size() < m->at + size_t(n))
            m->bytes.resize(m->at + size_t(n));
        std::memcpy(m->bytes.data() + m->at, data, size_t(n));
        m->at += toff_t(n);
        return n;
    }
    static toff_t Seek(thandle_t h, toff_t off, int whence) {
        auto* m = static_cast<MemoryTiff*>(h);
        m->at = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->at + off : m->bytes.size() + off;
        return m->at;
    }
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t h) { return static_cast<MemoryTiff*>(h)->bytes.size(); }
    static int Map(thandle_t, tdata_t*, toff_t*) { return 0; }
    static void Unmap(thandle_t, tdata_t, toff_t) {}
};

void LibtiffPackBits(benchmark::State& state) {
    auto line = Line(Kind(state.range(0)), size_t(state.range(1)));
    const int strips = 256;
    for (auto _ : state) {
        state.PauseTiming();
        MemoryTiff m;
        TIFF* t = TIFFClientOpen("bench", "w", &m, MemoryTiff::Read, MemoryTiff::Write, MemoryTiff::Seek,
                                 MemoryTiff::Close, MemoryTiff::Size, MemoryTiff::Map, MemoryTiff::Unmap);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(line.size()));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(strips));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        state.ResumeTiming();
        for (int s = 0; s < strips; ++s)
            TIFFWriteEncodedStrip(t, uint32_t(s), line.data(), tmsize_t(line.size()));
        state.PauseTiming();
        TIFFClose(t);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * strips * int64_t(line.size()));
}

void Cases(benchmark::internal::Benchmark* b) {
    for (int kind : {Blank, Sparse, Noisy})
        for (int n : {1440, 2976})
            b->Args({kind, n});
}
BENCHMARK(PackerA)->Apply(Cases);
BENCHMARK(PackerB)->Apply(Cases);
BENCHMARK(LibtiffPackBits)->Apply(Cases);

// Expansion of one noisy ring line slice through a job-shaped description without blocks.
struct Expansion {
    IracAllocatorTable table{};
    JobMemory memory;
    ModeDescription mode{};
    DotExpansion x;
    std::vector<uint8_t> masks = std::vector<uint8_t>(64, 0x3C);
    explicit Expansion(int n) {
        table.Allocate = [](size_t s) { return std::malloc(s); };
        table.Free = std::free;
        table.Fill = [](void* p, int v, size_t s) { std::memset(p, v, s); };
        memory.table = table;
        mode.hRes = int16_t(360 * n);
        mode.headUnitResolution = 360;
        mode.phaseTables = uint16_t(n);
        mode.bitsPerDot = 2;
        x.create(memory, mode);
        x.setShift(1);
    }
    ~Expansion() { x.destroy(memory); }
};

void Expand(benchmark::State& state) {
    const int n = int(state.range(0));
    const bool masked = state.range(1);
    Expansion e(n);
    auto line = Line(Noisy, 2976);
    std::vector<uint8_t> out(line.size() / size_t(n) + 2);
    int32_t none[2] = {0, 0};
    LineChoice c = e.x.choose(1, 0, 255, 0, 1, 1, 0, 0, none);
    if (masked) {
        c.slot = 2;
        c.maskRow = e.masks.data();
    }
    for (auto _ : state) {
        e.x.expand(c, line.data(), int32_t(line.size()), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
}
BENCHMARK(Expand)->Args({1, 0})->Args({1, 1})->Args({2, 0})->Args({2, 1});

void Memcpy(benchmark::State& state) {
    auto line = Line(Noisy, 2976);
    std::vector<uint8_t> out(line.size());
    for (auto _ : state) {
        std::memcpy(out.data(), line.data(), line.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
}
BENCHMARK(Memcpy);

} // namespace
