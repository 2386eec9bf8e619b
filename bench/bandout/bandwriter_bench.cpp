// The band writer on a label page: InitPage, BandOut in 64-line bands and TerminatePage into a counting
// callback, against the halftoning of the same lines alone, for modes 32, 65 and 70 (each on the
// longest page of its row) and the 4 x 6 inch label at 720 x 360 dpi (2880 x 2160 pixels, mode 69).
#include <benchmark/benchmark.h>

#include "band_job.h"
#include "page_processor.h"

#include "vkr/testing/machine.h"
#include "vkr/win/modules.h"

#include <cstring>
#include <filesystem>
#include <vector>

using namespace bandout;

namespace {

namespace fs = std::filesystem;

typedef int32_t (*InitJobFn)(void**, const void*, const void*, const void*);
typedef int32_t (*InitPageFn)(void*, const void*);
typedef int32_t (*HandleFn)(void*);
typedef int32_t (*BandOutFn)(void*, const BandRect*, const BandImage*, const BandImage*, const BandRect*,
                             const void*);
typedef int32_t (*HalftoneFn)(halftone::HalftoneHandle*, const uint8_t* const*, uint8_t* const*, uint64_t,
                              int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);

int64_t bytesOut = 0;
int count(void*, const void*, int32_t n) {
    bytesOut += n;
    return 1;
}

struct Setup {
    vkr::testing::Machine machine;
    HMODULE module = nullptr;
    InitJobFn initJob = nullptr;
    InitPageFn initPage = nullptr;
    HandleFn terminatePage = nullptr, destroyJob = nullptr;
    BandOutFn bandOut = nullptr;
    Setup() {
        const fs::path system = machine.path(u"C:\\Windows\\System32");
        fs::create_directories(system);
        for (const char* name : {"Halftoner.so", "Iracstage.so", "Modetables.so", "Bandwriter.so"})
            fs::copy_file(vkr::testing::outDir() / name, system / name, fs::copy_options::overwrite_existing);
        module = LoadLibraryA("C:\\Windows\\System32\\Bandwriter.dll");
        auto bind = [&](int n) { return GetProcAddress(module, reinterpret_cast<LPCSTR>(uintptr_t(n))); };
        initJob = reinterpret_cast<InitJobFn>(bind(10));
        initPage = reinterpret_cast<InitPageFn>(bind(11));
        bandOut = reinterpret_cast<BandOutFn>(bind(12));
        terminatePage = reinterpret_cast<HandleFn>(bind(13));
        destroyJob = reinterpret_cast<HandleFn>(bind(14));
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

struct Label {
    BandJobRecord job{};
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    explicit Label(int which) {
        job.version = 11;
        job.pixelFormat = 7;
        job.colourMode = 1;
        job.imageYRes = job.printYRes = 360;
        job.mediaId = 2002;
        job.paperCode = 9;
        job.bitsPerDot = 2;
        job.flags2 = 1u << 31;
        // mode 32: 360 dpi, short page; 65: 720 dpi, plain dots; 70: 720 dpi, dot variant 1; 69: the label.
        const int res[] = {360, 720, 720, 720}, lengths[] = {310, 720, 720, 2160};
        job.imageXRes = job.printXRes = res[which];
        job.flags1 = which >= 2 ? 1u << 1 : 0;
        width = 4 * res[which];
        height = lengths[which];
        job.printableWidth = job.paperWidth = width;
        job.printableLength = job.paperLength = height;
        pixels.resize(size_t(width) * height * 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
                p[0] = uint8_t(x * 255 / width);
                p[1] = uint8_t(y * 255 / height);
                p[2] = uint8_t((x + y) % 256);
                p[3] = 0;
            }
    }
};

const char* dataNames[1] = {"Modetables.dll"};

void FullPage(benchmark::State& state) {
    Setup& s = setup();
    Label label(int(state.range(0)));
    BandModuleRecord modules{"Halftoner.dll", "Iracstage.dll", dataNames, 1, count, nullptr};
    BandOptionRecord option{};
    option.version = 1;
    BandPageRecord page{};
    page.version = 4;
    page.outValue12 = 3;
    void* handle = nullptr;
    if (s.initJob(&handle, &label.job, &modules, &option) != 0) {
        state.SkipWithError("InitJob failed");
        return;
    }
    const int32_t position[4] = {};
    const size_t stride = size_t(label.width) * 4;
    for (auto _ : state) {
        s.initPage(handle, &page);
        for (int top = 0; top < label.height; top += 64) {
            const int lines = std::min(64, label.height - top);
            const BandRect band{0, 0, label.width, lines}, area{0, top, label.width, top + lines};
            BandImage image{int32_t(stride), &label.pixels[top * stride]};
            s.bandOut(handle, &band, &image, nullptr, &area, position);
        }
        s.terminatePage(handle);
    }
    s.destroyJob(handle);
    state.SetItemsProcessed(state.iterations() * int64_t(label.width) * label.height);
}

// The same lines through Halftone alone, set up by a page processor of the same job.
void HalftoneAlone(benchmark::State& state) {
    setup();
    Label label(int(state.range(0)));
    ModuleSet halftoner({"Halftoner.dll"});
    const HalftoneEntries entries = BindHalftoneEntries(halftoner);
    DataModuleSet data({"Modetables.dll"});
    PrintModeSettings mode(label.job, nullptr, nullptr, [&](int id) { return data.Find(id, 3000); });
    LineGeometry g = BuildLineGeometry(mode);
    PageSetup ps;
    ps.job = &label.job;
    ps.mode = &mode;
    ps.geometry = &g;
    ps.halftone = &entries;
    ps.dataModule = data.Handle(0);
    BandPageRecord page{};
    page.version = 4;
    page.outValue12 = 3;
    PageProcessor p(ps, page);
    if (p.Start() != 0) {
        state.SkipWithError("page start failed");
        return;
    }
    auto halftone = reinterpret_cast<HalftoneFn>(entries.halftone);
    uint8_t* base = g.work.data();
    uint8_t* out[4] = {base, base + g.lineBytes, base, base + g.lineBytes};
    const size_t stride = size_t(label.width) * 4;
    const int n = int(g.Scale(g.sourceWidth, true));
    for (auto _ : state)
        for (int y = 0; y < label.height; y += 2) {
            const uint8_t* src[4] = {&label.pixels[y * stride], &label.pixels[(y + 1) * stride], nullptr,
                                     nullptr};
            halftone(p.Handle(), src, out, 2 * uint64_t(g.lineBytes), 0, n, 0, 2, y, 0, 0);
        }
    state.SetItemsProcessed(state.iterations() * int64_t(label.width) * label.height);
}

BENCHMARK(FullPage)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(HalftoneAlone)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

} // namespace
