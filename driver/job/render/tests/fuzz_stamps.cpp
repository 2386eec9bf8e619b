// Crafted bitmap files made into stamp blocks: each is refused or gives a block whose head, table and
// pixels lie within it and that the image holder and the tint take as they stand. The same file is then
// the stamp of a page: DrawStamp draws it (one image within its block reaches the output) or refuses it
// with page error 0x8.
#include "bitmap_blocks.h"
#include "job_context.h"
#include "output_bridge.h"
#include "page_decorations.h"
#include "page_renderer.h"
#include "spool_page_writer.h"
#include "spool_store.h"

#include "vkr/bmp.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

int g_images = 0;

int32_t drawnImage(JobContext*, const uint8_t*, const uint8_t* block, uint32_t size, const int32_t*) {
    if (!block || !CheckBitmapBlock(block, size))
        std::abort();
    ++g_images;
    return 1;
}

// One job over a memory page whose stamp is the file the input is written to.
struct Page {
    std::string folder, file;
    JobContext* job = nullptr;
    OutputOpsTable table{};
    std::vector<uint8_t> page;
    PageRenderer* renderer = nullptr;

    Page() {
        char made[] = "/tmp/vkr-stamp-fuzz-XXXXXX";
        if (!mkdtemp(made))
            std::abort();
        folder = made;
        setenv("VKR_MACHINE", (folder + "/machine").c_str(), 1);
        file = folder + "/stamp.bmp";
        job = static_cast<JobContext*>(GlobalAlloc(GPTR, sizeof(JobContext)));
        job->record.logicalWidth = 120;
        job->record.logicalHeight = 80;
        job->currentOutput = 0;
        job->rendererHeap = HeapCreate(0, 0, 0);
        job->bitmapHeap = HeapCreate(0, 0, 0);
        job->objectHeap = HeapCreate(0, 0, 0);
        table.slots.image = drawnImage;
        job->outputTables[0] = &table;

        SpoolPageWriter w;
        w.AddPageAttributes(0x4, 1);
        SpoolFileHeader& h = w.Header();
        h.stampOn = 1;
        uint8_t* m = h.watermark;
        std::memset(m, 0, 548);
        const std::u16string path(file.begin(), file.end());
        std::memcpy(m + 8, path.c_str(), (path.size() + 1) * 2);
        const uint16_t density = 50, position = 7;
        const int16_t size = 100;
        std::memcpy(m + 536, &density, 2);
        std::memcpy(m + 540, &position, 2);
        std::memcpy(m + 542, &size, 2);
        page = w.BuildMemory();
        renderer = static_cast<PageRenderer*>(JobRendererAlloc(job));
        PageRenderer_Create(renderer, job, page.data(), int32_t(page.size()), nullptr, 0,
                            &job->spoolStores[0], nullptr);
        job->renderers[0] = renderer;
        job->currentSlot = 0;
    }

    // The job goes with the process; the files go now.
    ~Page() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    void draw(const uint8_t* data, size_t size) {
        FILE* f = std::fopen(file.c_str(), "wb");
        if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
            std::abort();
        job->pageError = 0;
        g_images = 0;
        const int32_t drawn = DrawStamp(renderer);
        const bool refused = job->pageError & kPageErrorBadRecord;
        if (drawn ? (refused || g_images != 1) : (!refused || g_images != 0))
            std::abort();
    }
};

// Small valid bitmap files of every depth and coding the stamp takes, for inputs to mutate.
std::vector<std::vector<uint8_t>> templates() {
    using C = vkr::bmp::Compression;
    const std::pair<uint16_t, C> kinds[] = {{1, C::None}, {4, C::None},  {4, C::Rle4},  {8, C::None},
                                            {8, C::Rle8}, {16, C::None}, {24, C::None}, {32, C::None}};
    std::vector<std::vector<uint8_t>> out;
    for (auto [bpp, coding] : kinds)
        for (bool topDown : {false, true}) {
            if (topDown && coding != C::None)
                continue;
            vkr::bmp::Image img;
            img.allocate(13, 7, bpp, topDown);
            for (int32_t y = 0; y < 7; ++y)
                for (int32_t x = 0; x < 13; ++x)
                    img.setRaw(x, y,
                               uint32_t(x * 7 + y * 3) &
                                   (bpp >= 24 ? 0xFFFFFF : (1u << std::min<int>(bpp, 16)) - 1));
            out.push_back(vkr::bmp::write(img, coding));
        }
    return out;
}

// The file of an input: its first byte picks a template (or the raw input), the second where the rest
// is XORed over it; the top bit of the first cuts the file where the input ends.
std::vector<uint8_t> fileOf(const uint8_t* data, size_t size) {
    static const std::vector<std::vector<uint8_t>> kTemplates = templates();
    if (size < 2)
        return std::vector<uint8_t>(data, data + size);
    const size_t pick = (data[0] & 0x7F) % (kTemplates.size() + 1);
    if (pick == kTemplates.size())
        return std::vector<uint8_t>(data, data + size);
    std::vector<uint8_t> file = kTemplates[pick];
    const size_t at = data[1];
    for (size_t i = 2; i < size; ++i) {
        const size_t k = at + i - 2;
        if (k < file.size())
            file[k] ^= data[i];
        else
            file.push_back(data[i]);
    }
    if (data[0] & 0x80)
        file.resize(std::min(file.size(), at + size - 2));
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file = fileOf(data, size);
    size = file.size();
    auto* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1)); // exact size: over-reads are seen
    if (size)
        std::memcpy(copy, file.data(), size);
    StampBlock block;
    if (BuildStampBlock(copy, size, block) == StampBlockResult::Built) {
        if (block.size() < 40 || !CheckBitmapBlock(block.data() + 40, block.size() - 40))
            std::abort();
        ImageHolder h;
        if (!h.FromRecord(block.data() + 40, block.size() - 40, 0))
            std::abort();
        auto* b = reinterpret_cast<BitmapBlock*>(block.data() + 40);
        if (b->kind <= 2 || b->kind == 5)
            LightenBlock(b, 50, 0xFF, 1);
    }
    std::free(copy);
    static Page page;
    page.draw(file.data(), size);
    return 0;
}
