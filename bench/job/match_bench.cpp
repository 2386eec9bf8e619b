// MatchBitmap of a 2400 x 3600 24-bit image through the job's colour transform against LittleCMS's
// cmsDoTransform on the same pixels between the same profiles and intent, in one run: once with
// LittleCMS's precalculated transform, once evaluated in full as the platform's best mode does.
#include "bitmap_blocks.h"
#include "job_context.h"
#include "vkr/icm.h"
#include "vkr/testing/machine.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kWidth = 2400, kHeight = 3600;

std::vector<uint8_t> picture() {
    const uint32_t row = kWidth * 3;
    std::vector<uint8_t> b(sizeof(BitmapBlock) + size_t(row) * kHeight);
    BitmapBlock head{5, 0, kWidth, kHeight, row, 0, row * kHeight, 0};
    std::memcpy(b.data(), &head, sizeof head);
    for (size_t i = sizeof head; i < b.size(); ++i)
        b[i] = uint8_t(i * 2654435761u >> 24);
    return b;
}

void MatchBitmapThroughTheJob(benchmark::State& state) {
    vkr::testing::Machine machine;
    vkr::icm::installProfiles(machine.root(), VKR_ICC_DIR);
    auto job = std::make_unique<JobContext>();
    std::memset(job.get(), 0, sizeof(JobContext));
    HTRANSFORM t = CreateJobTransform(job.get(), u"AdobeRGB1998.icc", u"VKR22RGB.icc", 2);
    if (!t) {
        state.SkipWithError("no transform");
        return;
    }
    auto b = picture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(MatchBitmap(reinterpret_cast<BitmapBlock*>(b.data()), t));
        benchmark::ClobberMemory();
    }
    DeleteColorTransform(t);
    state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}

// flags 0: LittleCMS's own precalculated 8-bit transform; cmsFLAGS_NOOPTIMIZE: every pixel evaluated in
// full, as the platform's best mode does for profiles with tables.
void LittleCmsDoTransform(benchmark::State& state) {
    const cmsUInt32Number flags = cmsUInt32Number(state.range(0));
    const std::string dir = VKR_ICC_DIR;
    cmsHPROFILE in = cmsOpenProfileFromFile((dir + "/AdobeRGB1998.icc").c_str(), "r");
    cmsHPROFILE out = cmsOpenProfileFromFile((dir + "/VKR22RGB.icc").c_str(), "r");
    cmsHTRANSFORM t = in && out ? cmsCreateTransform(in, TYPE_BGR_8, out, TYPE_BGR_8, INTENT_PERCEPTUAL, flags) : nullptr;
    if (!t) {
        state.SkipWithError("no transform");
        return;
    }
    auto b = picture();
    std::vector<uint8_t> result(b.size() - sizeof(BitmapBlock));
    for (auto _ : state) {
        // The same work as MatchBitmap: into a second buffer, then back.
        cmsDoTransform(t, b.data() + sizeof(BitmapBlock), result.data(), kWidth * kHeight);
        std::memcpy(b.data() + sizeof(BitmapBlock), result.data(), result.size());
        benchmark::ClobberMemory();
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}

} // namespace

BENCHMARK(MatchBitmapThroughTheJob)->Unit(benchmark::kMillisecond);
BENCHMARK(LittleCmsDoTransform)->Arg(0)->Arg(cmsFLAGS_NOOPTIMIZE)->Unit(benchmark::kMillisecond);
