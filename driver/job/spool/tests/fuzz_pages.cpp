// Random pages, as memory blocks and as two-file chains, walked record by record through the factory:
// every step is a valid object inside the page or a bad-record stop.
#include "job_context.h"
#include "page_hooks.h"
#include "page_renderer.h"
#include "spool_page_writer.h"
#include "page_objects.h"
#include "spool_records.h"
#include "spool_store.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// Accepts each clip and raster record, but reads every byte of it first, so that a bad pointer or
// length shows under memory checking.
struct AcceptingOps final : OutputOps {
    int32_t SetClip(JobContext*, const uint8_t* r, uint32_t n) override { return touch(r, n); }
    int32_t SetRop(JobContext*, const uint8_t* r, uint32_t n) override { return touch(r, n); }
    static int32_t touch(const uint8_t* r, uint32_t n) {
        // The volatile variable keeps the compiler from dropping a loop whose result is not used.
        volatile uint8_t x = 0;
        for (uint32_t i = 0; i < n; ++i)
            x = x ^ r[i];
        return 1;
    }
};

std::filesystem::path folder() {
    // Runs once per process; the process id keeps parallel fuzzers in separate folders.
    static std::filesystem::path f = [] {
        auto root = std::filesystem::temp_directory_path() /
                    ("vkr-fuzz-pages-" + std::to_string(GetCurrentProcessId()));
        vkr::machine::setRoot(root);
        vkr::machine::createLayout(root);
        std::filesystem::create_directories(root / "spool");
        // The exit handler must be a plain function pointer and so cannot capture; it reaches the
        // root through this static.
        static auto keep = root;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(keep, ec);
        });
        return root / "spool";
    }();
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    static AcceptingOps ops;
    SetOutputOps(&ops);
    bool chain = data[0] & 1;
    uint32_t jobFlags = (data[0] & 2) ? uint32_t{kJobBandMode} : 0u;
    // Byte 0 holds the switches, byte 1 the split and the rest is payload. With 10 payload bytes
    // and a split byte of 25, the first file ends after 25 % 10 = 5.
    size_t split = size > 3 ? data[1] % (size - 2) : 0;
    SpoolPageWriter w;
    w.Add(data + 2, size - 2);
    auto* job = static_cast<JobContext*>(std::calloc(1, sizeof(JobContext)));
    job->objectHeap = HeapCreate(0, 0, 0);
    job->jobFlags = jobFlags;
    PageRenderer renderer = {};
    renderer.job = job;
    renderer.storeSlot = &job->spoolStores[0];
    renderer.pageClip[2] = renderer.pageClip[3] = 5000;
    renderer.band[2] = renderer.band[3] = 5000;
    job->renderers[0] = &renderer;
    std::vector<uint8_t> block;
    auto* store = new SpoolStore(job);
    job->spoolStores[0] = store;
    bool open = false;
    if (chain) {
        auto first = w.WriteChain(folder(), "f", {split});
        std::u16string path = vkr::toUtf16(first.string());
        // Zeroed so that the copied path, which comes without a terminator, ends properly.
        WCHAR buffer[260] = {};
        std::copy(path.begin(), path.end(), buffer);
        open = store->OpenChain(buffer) == 1;
    } else {
        block = w.BuildMemory();
        // An exact copy, so that a read past the block is seen.
        auto* exact = static_cast<uint8_t*>(std::malloc(block.size()));
        std::memcpy(exact, block.data(), block.size());
        open = store->SetMemoryPage(exact, static_cast<int32_t>(block.size())) == 1;
        renderer.memoryBlock = exact;
    }
    if (open) {
        uint64_t end = store->PayloadSize(), at = 0;
        while (at < end) {
            PageObject* o = SpoolRecordFactory(&renderer, at);
            if (!o)
                break;
            // A length of 0 would keep the walk in place for good. The subtraction cannot wrap,
            // because at is below end here.
            if (o->length == 0 || o->length > end - at)
                std::abort();
            CurrentPageHooks().BarcodeText(&renderer, o);
            o->Prepare();
            o->Play();
            // The length must be read before the object is destroyed.
            at += o->length;
            DestroyPageObject(o);
        }
    }
    // The store goes before the block it points into, and the job last, since the store keeps a
    // pointer to it. For a chain memoryBlock is null, which free accepts.
    delete store;
    std::free(renderer.memoryBlock);
    HeapDestroy(job->objectHeap);
    std::free(job);
    return 0;
}
