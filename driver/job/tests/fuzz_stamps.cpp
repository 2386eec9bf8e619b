// Crafted bitmap files made into stamp blocks: each is refused or gives a block whose head, table and
// pixels lie within it and that the image holder and the tint take as they stand.
#include "bitmap_blocks.h"
#include "page_decorations.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1)); // exact size: over-reads are seen
    if (size)
        std::memcpy(copy, data, size);
    std::vector<uint8_t> block;
    if (BuildStampBlock(copy, size, block)) {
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
    return 0;
}
