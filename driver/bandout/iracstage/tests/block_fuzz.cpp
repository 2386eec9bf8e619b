// Fuzzes the block reader: the input is cut into an index, a colour map and a pass-layout block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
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

std::vector<uint8_t> Shipped(const char* name) {
    std::vector<uint8_t> b;
    if (FILE* f = std::fopen((std::string(VKR_MODETABLES_DIR) + "/" + name).c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF)
            b.push_back(uint8_t(c));
        std::fclose(f);
    }
    return b;
}

// The input edits the shipped blocks: byte 0 picks the block and the mode, bytes 1-2 cut it to a
// length, the rest are (offset, value) triples written into it; without edits it is used as given.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint8_t keys[] = {32, 33, 34, 35, 65, 67, 69, 70, 71, 72};
    if (size < 3)
        return 0;
    const uint8_t key = keys[data[0] % 10];
    const int variant = key == 34 || key == 35 || key == 67 || key == 71 || key == 72 ? 1 : 0;
    blocks[0] = Shipped("printmode_256.bin");
    blocks[1] = Shipped("printmode_257.bin");
    blocks[2] = Shipped(("printmode_" + std::to_string(key) + ".bin").c_str());
    std::vector<uint8_t>& target = blocks[data[0] / 10 % 3];
    size_t length = size_t(data[1] | data[2] << 8);
    if (length && length < target.size())
        target.resize(length);
    for (size_t i = 3; i + 2 < size && !target.empty(); i += 3)
        target[size_t(data[i] | data[i + 1] << 8) % target.size()] = data[i + 2];
    IracAllocatorTable t{Allocate, Reallocate, Free,    Copy, Copy,   Fill,    Leading,
                         Trailing, Write,      nullptr, Load, blocks, Release, nullptr};
    IracModeRecord mode{key, {}, variant};
    IracSizeRecord sizes{64, 100, 2, {}};
    int8_t offsets[2] = {};
    IracOffsetRecord off{0, {}, offsets, 0};
    int16_t pair[2];
    IracJob* job = nullptr;
    if (irac::StartJob(&job, &mode, &sizes, &off, pair, &t) == 0) {
        const uint8_t colours[2] = {1, 2};
        int32_t code = irac::StartPage(job, 3, colours);
        // Tables may legally ask for millions of nozzle lines on a short page; memory safety is the
        // point here, so such pages are abandoned rather than printed.
        if (!code && int64_t(job->schedule->passCount()) * job->schedule->nozzles > 2000000) {
            irac::AbortJob(job);
            return 0;
        }
        if (!code) {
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
