// A page of 100,000 small records (raster operations, colours, clips) over a three-file chain: the
// factory and GetPayload per record, against the floor of reading the same files and copying their bytes.
#include "job_context.h"
#include "page_renderer.h"
#include "spool_page_writer.h"
#include "page_objects.h"
#include "spool_records.h"
#include "spool_store.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// Compares walking a spooled page record by record with merely reading its files. The fixture
// writes the page once, as a chain of three files, and both benchmarks share it. The walk opens a
// new store over the chain in each iteration, asks the factory for the object at the current
// offset, reads a payload byte and moves on by the object's length. The floor reads the same three
// files and copies their bytes, and both report their rate in records.
constexpr int kRecords = 100000;

struct Page {
    vkr::testing::Machine machine;
    std::filesystem::path first;
    std::vector<std::filesystem::path> files;
    Page() {
        SpoolPageWriter w;
        const uint8_t rop[4] = {0x64, 0, 0x0D, 0x0D};
        const uint8_t colour[4] = {0x63, 10, 20, 30};
        uint8_t clip[12] = {0x51, 0x01, 0, 0, 0, 0, 0, 0, 100, 0, 100, 0};
        for (int i = 0; i < kRecords; ++i) {
            // The kinds repeat in threes: record 0 is a raster operation, 1 a colour, 2 a clip, 3
            // a raster operation again.
            if (i % 3 == 2)
                w.Add(clip, sizeof clip);
            else
                w.Add(i % 3 ? colour : rop, 4);
        }
        // The cuts lie near one and two thirds of the payload, rounded down to a multiple of four:
        // 1000 bytes would give 333, then 332.
        size_t third = w.Payload().size() / 3 / 4 * 4;
        std::filesystem::path folder = machine.path(u"C:\\spool");
        std::filesystem::create_directories(folder);
        first = w.WriteChain(folder, "bench", {third, 2 * third});
        for (int i = 0; i < 3; ++i)
            files.push_back(folder / ("bench" + std::to_string(i) + ".spl"));
    }
};

Page& page() {
    static Page p;
    return p;
}

void WalkWithFactory(benchmark::State& state) {
    Page& p = page();
    auto job = std::make_unique<JobContext>();
    // The job is zeroed as raw memory; only the heap and the first store slot are filled in here.
    std::memset(job.get(), 0, sizeof(JobContext));
    job->objectHeap = HeapCreate(0, 1 << 20, 0);
    PageRenderer r = {};
    r.job = job.get();
    // The renderer holds the address of the slot, not the store, so the new store of each
    // iteration is found without touching the renderer.
    r.storeSlot = &job->spoolStores[0];
    for (auto _ : state) {
        auto* store = new SpoolStore(job.get());
        job->spoolStores[0] = store;
        std::u16string path = vkr::toUtf16(p.first.string());
        // The path must be shorter than 260 units, so that the zero fill leaves a terminator
        // behind it.
        WCHAR buffer[260] = {};
        std::copy(path.begin(), path.end(), buffer);
        store->OpenChain(buffer);
        uint64_t end = store->PayloadSize(), at = 0, sum = 0;
        while (at < end) {
            PageObject* o = SpoolRecordFactory(&r, at);
            if (!o)
                break;
            sum += *store->GetPayload(at);
            // The length has to be read before the object is destroyed, since it alone leads to
            // the next record.
            at += o->length;
            DestroyPageObject(o);
        }
        benchmark::DoNotOptimize(sum);
        delete store;
        job->spoolStores[0] = nullptr;
    }
    // The heap goes last, after the loop has destroyed its page objects and stores.
    HeapDestroy(job->objectHeap);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void ReadAndCopyFloor(benchmark::State& state) {
    Page& p = page();
    std::vector<char> copy;
    for (auto _ : state) {
        for (const auto& f : p.files) {
            std::ifstream in(f, std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
            copy.resize(bytes.size());
            std::memcpy(copy.data(), bytes.data(), bytes.size());
            benchmark::DoNotOptimize(copy.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

} // namespace

BENCHMARK(WalkWithFactory)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadAndCopyFloor)->Unit(benchmark::kMillisecond);
