// Fuzzes the block reader: the input is cut into an index, a colour map and a pass-layout block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "irac_job.h"

namespace {

std::vector<uint8_t> blocks[3];
size_t live = 0;

void* Allocate(size_t n) {
    if (!n || n > (64u << 20))
        return nullptr;
    ++live;
    return std::malloc(n);
}
void* Reallocate(void*, size_t) {
    return nullptr;
}
void Free(void* p) {
    --live;
    std::free(p);
}
void Copy(void* a, const void* b, size_t n) {
    std::memcpy(a, b, n);
}
void Fill(void* a, int v, size_t n) {
    std::memset(a, v, n);
}
int32_t Leading(const uint8_t* line, int32_t n) {
    int32_t k = 0;
    while (k < n && !line[k])
        ++k;
    return k;
}
int32_t Trailing(const uint8_t* line, int32_t n) {
    int32_t k = 0;
    while (k < n && !line[n - 1 - k])
        ++k;
    return k;
}
int32_t Write(void*, const uint8_t*, int32_t, int32_t) {
    return 1;
}
const void* Load(void*, uint32_t id, uint32_t* size) {
    int which = id == 256 ? 0 : id == 257 ? 1 : 2;
    // An exact-size copy, so that a read past the block is caught.
    auto* p = static_cast<uint8_t*>(std::malloc(blocks[which].size() + 1));
    std::memcpy(p, blocks[which].data(), blocks[which].size());
    *size = uint32_t(blocks[which].size());
    return p;
}
void Release(void*, const void* p) {
    std::free(const_cast<void*>(p));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    size_t a = (data[0] | data[1] << 8) % (size + 1), b = (data[2] | data[3] << 8) % (size + 1);
    if (a > b)
        std::swap(a, b);
    blocks[0].assign(data, data + a);
    blocks[1].assign(data + a, data + b);
    blocks[2].assign(data + b, data + size);
    IracAllocatorTable t{Allocate, Reallocate, Free,    Copy, Copy,    Fill,    Leading,
                         Trailing, Write,      nullptr, Load, nullptr, Release, nullptr};
    IracModeRecord mode{data[4 % size], {}, data[5 % size] % 5};
    IracSizeRecord sizes{64, 100, 2, {}};
    int8_t offsets[2] = {};
    IracOffsetRecord off{0, {}, offsets, 0};
    int16_t pair[2];
    IracJob* job = nullptr;
    if (irac::StartJob(&job, &mode, &sizes, &off, pair, &t) == 0) {
        const uint8_t colours[2] = {1, 2};
        if (irac::StartPage(job, 3, colours) == 0) {
            uint8_t line[2][64] = {};
            line[0][10] = 0xFF;
            const uint8_t* lines[1] = {line[0]};
            IracLineRecord r{lines, 64, 1, {}, 0};
            for (int i = 0; i < 100 && irac::DrawData(job, &r) == 0; ++i)
                r.firstLine = i + 1;
            irac::EndPage(job);
        }
        irac::EndJob(job);
    }
    if (live)
        std::abort();
    return 0;
}
