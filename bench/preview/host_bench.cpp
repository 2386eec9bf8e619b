// A job of 1000 page items in one layout: mapping page 1000 to its layout and cancelling the renders of
// every layout, against reading one page item, in the same run. Published items never change, so
// after the first walk neither should cost more than a couple of item reads (the mapping) or one read
// per page (the cancel).
#include "host_callbacks.h"
#include "preview_job_creator.h"

#include "vkr/testing/machine.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr uint32_t kPages = 1000;

struct Job {
    vkr::testing::Machine machine;
    std::u16string name = PreviewJobName(77);
    PreviewJobCreator creator{PreviewFullName(name, false)};
    CPreviewSharedMemory memory{name, false};
    PreviewHostState host{memory};
    JcpFunctionTable table{};
    Job() {
        PreviewPageHeader h{};
        h.size = sizeof h;
        h.pagesPerSheet = 1;
        creator.AddHeader(h);
        for (uint32_t i = 0; i < kPages; ++i)
            creator.AddPage(u"C:\\spool\\p.spl", false);
        table.cancelRender = [](JcpHandle) {};
        host.AddLayout(reinterpret_cast<JcpHandle>(1));
        host.table = &table;
        SetPreviewHostState(&host);
    }
};

Job& job() {
    static Job j;
    return j;
}

void ReadOnePageItem(benchmark::State& state) {
    Job& j = job();
    PreviewPageItem item;
    for (auto _ : state) {
        uint32_t size = sizeof item;
        benchmark::DoNotOptimize(j.memory.ReadPageItem(kPages, &item, &size));
    }
}

void PageToLayoutOfPage1000(benchmark::State& state) {
    Job& j = job();
    for (auto _ : state)
        benchmark::DoNotOptimize(j.host.PageToLayout(int32_t(kPages)));
}

void CancelRenderOver1000Pages(benchmark::State& state) {
    job();
    const PreviewHostCallbacks& cb = PreviewHostCallbackTable();
    for (auto _ : state)
        cb.cancelRender(0);
}

} // namespace

BENCHMARK(ReadOnePageItem)->Unit(benchmark::kMicrosecond);
BENCHMARK(PageToLayoutOfPage1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(CancelRenderOver1000Pages)->Unit(benchmark::kMicrosecond);
