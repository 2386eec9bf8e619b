// BitBlt SRCCOPY and StretchBlt of a 4000x3000 32-bpp bitmap, against memcpy of the same bytes.
#include "vkr/win/gdi.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kW = 4000, kH = 3000;

struct Pair {
    HDC src = CreateCompatibleDC(nullptr), dst = CreateCompatibleDC(nullptr);
    HBITMAP a, b;
    void* srcBits = nullptr;
    void* dstBits = nullptr;
    Pair(int dw = kW, int dh = kH) {
        BITMAPINFO bmi{};
        bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), kW, -kH, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        a = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &srcBits, nullptr, 0);
        bmi.bmiHeader.biWidth = dw;
        bmi.bmiHeader.biHeight = -dh;
        b = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &dstBits, nullptr, 0);
        auto* p = static_cast<uint32_t*>(srcBits);
        for (size_t i = 0; i < size_t(kW) * kH; ++i)
            p[i] = uint32_t(i * 2654435761u);
        SelectObject(src, a);
        SelectObject(dst, b);
    }
    ~Pair() {
        DeleteDC(src);
        DeleteDC(dst);
        DeleteObject(a);
        DeleteObject(b);
    }
};

void Memcpy(benchmark::State& state) {
    std::vector<uint32_t> from(size_t(kW) * kH, 7), to(size_t(kW) * kH);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * 4);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void BitBltSrcCopy(benchmark::State& state) {
    Pair p;
    for (auto _ : state) {
        BitBlt(p.dst, 0, 0, kW, kH, p.src, 0, 0, SRCCOPY);
        benchmark::DoNotOptimize(p.dstBits);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

// Same size, enlarging by 1.5 and shrinking by half, in the stretch mode given.
void StretchBltMode(benchmark::State& state) {
    const int mode = int(state.range(0));
    const int dw = int(kW * state.range(1) / 100), dh = int(kH * state.range(1) / 100);
    Pair p(dw, dh);
    SetStretchBltMode(p.dst, mode);
    for (auto _ : state) {
        StretchBlt(p.dst, 0, 0, dw, dh, p.src, 0, 0, kW, kH, SRCCOPY);
        benchmark::DoNotOptimize(p.dstBits);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

} // namespace

BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BitBltSrcCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(StretchBltMode)
    ->Args({COLORONCOLOR, 100})
    ->Args({COLORONCOLOR, 150})
    ->Args({COLORONCOLOR, 50})
    ->Args({HALFTONE, 50})
    ->Unit(benchmark::kMillisecond);
