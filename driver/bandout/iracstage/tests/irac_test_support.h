// Test support: an allocator table that counts and fails allocations on request, serves print-mode
// blocks with their sizes and records every write; a reader of the command stream it collects.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "irac_records.h"

namespace irac::testing {

using Bytes = std::vector<uint8_t>;

// Reads the whole file in binary mode. A file that cannot be opened gives an empty vector, not an
// error, so a wrong directory shows up only in the code that uses the block.
inline Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The shipped blocks, as the generator wrote them.
inline std::map<uint32_t, Bytes> ShippedBlocks() {
    std::map<uint32_t, Bytes> blocks;
    // One file for each id, so 70 comes from printmode_70.bin. An id not listed here is unknown to
    // the fake and its LoadBlock answers null.
    for (uint32_t id : {256u, 257u, 32u, 33u, 34u, 35u, 65u, 67u, 69u, 70u, 71u, 72u})
        blocks[id] = ReadFile(std::string(VKR_MODETABLES_DIR) + "/printmode_" + std::to_string(id) + ".bin");
    return blocks;
}

struct Write {
    Bytes bytes;
    int32_t end;
};

// The allocation callbacks get no context argument and find their object through current(), while
// the write and block callbacks receive it as ctx. The object built last therefore takes all
// allocations. Destroying it sets current() to null and does not bring back an earlier one, so an
// earlier table must be finished with before a later one is built.
class FakeTable {
public:
    FakeTable() : FakeTable(ShippedBlocks()) {}
    explicit FakeTable(std::map<uint32_t, Bytes> b) : blocks(std::move(b)) {
        current() = this;
        table = {Allocate, Reallocate, Free, Copy,      Move, Fill,         Leading,
                 Trailing, WriteOut,   this, LoadBlock, this, ReleaseBlock, nullptr};
    }
    ~FakeTable() { current() = nullptr; }
    // A copy's table would still carry the original's address as its context.
    FakeTable(const FakeTable&) = delete;

    IracAllocatorTable table{};
    std::map<uint32_t, Bytes> blocks;
    int failAllocationAt = -1; // the k-th allocation (counting from 0) answers null
    int allocations = 0, frees = 0;
    // Sum over successful allocations; Free does not lower it.
    uint64_t bytesAllocated = 0;
    // Block address to size for what is allocated and not yet freed; empty means no leak.
    std::map<void*, size_t> live;
    int loads = 0, releases = 0;
    int refuseWriteAt = -1; // the k-th write answers 0
    std::vector<Write> writes;
    int reallocCalls = 0, moveCalls = 0;

    Bytes stream() const {
        Bytes all;
        for (const Write& w : writes)
            all.insert(all.end(), w.bytes.begin(), w.bytes.end());
        return all;
    }

    static FakeTable*& current() {
        static FakeTable* table = nullptr;
        return table;
    }

private:
    static void* Allocate(size_t n) {
        FakeTable* t = current();
        // Failed attempts are numbered too, so k counts calls, not blocks handed out. With the
        // default of -1 no call matches.
        int k = t->allocations++;
        if (n == 0 || k == t->failAllocationAt)
            return nullptr;
        void* p = std::malloc(n);
        // A non-zero fill, so that code which wrongly expects cleared memory does not pass by
        // luck.
        std::memset(p, 0xA5, n);
        t->live[p] = n;
        t->bytesAllocated += n;
        return p;
    }
    static void* Reallocate(void*, size_t) {
        ++current()->reallocCalls;
        return nullptr;
    }
    static void Free(void* p) {
        FakeTable* t = current();
        ++t->frees;
        t->live.erase(p);
        std::free(p);
    }
    static void Copy(void* to, const void* from, size_t n) { std::memcpy(to, from, n); }
    static void Move(void* to, const void* from, size_t n) {
        ++current()->moveCalls;
        std::memmove(to, from, n);
    }
    static void Fill(void* to, int b, size_t n) { std::memset(to, b, n); }
    // Counts zero bytes from the left, as Trailing does from the right: 0 0 5 0 gives 2 and 1. A
    // blank line gives n from both.
    static int32_t Leading(const uint8_t* line, int32_t n) {
        int32_t k = 0;
        while (k < n && !line[k])
            ++k;
        return k;
    }
    static int32_t Trailing(const uint8_t* line, int32_t n) {
        int32_t k = 0;
        while (k < n && !line[n - 1 - k])
            ++k;
        return k;
    }
    static int32_t WriteOut(void* ctx, const uint8_t* bytes, int32_t count, int32_t end) {
        auto* t = static_cast<FakeTable*>(ctx);
        if (int(t->writes.size()) == t->refuseWriteAt) {
            // The refusal happens once. A refused write is not recorded, so the count stays the
            // same and a retry would be refused forever without this reset.
            t->refuseWriteAt = -1;
            return 0;
        }
        t->writes.push_back({Bytes(bytes, bytes + count), end});
        return 1;
    }
    static const void* LoadBlock(void* ctx, uint32_t id, uint32_t* size) {
        auto* t = static_cast<FakeTable*>(ctx);
        auto it = t->blocks.find(id);
        if (it == t->blocks.end())
            return nullptr;
        // Counts only the loads that found a block. The copies are not entered in live, so a block
        // that is never released shows up only as loads exceeding releases.
        ++t->loads;
        // A copy of exactly the block's size, so that the sanitizer sees any read past it.
        auto* copy = static_cast<uint8_t*>(std::malloc(it->second.size() + 1));
        std::memcpy(copy, it->second.data(), it->second.size());
        *size = static_cast<uint32_t>(it->second.size());
        return copy;
    }
    static void ReleaseBlock(void* ctx, const void* block) {
        ++static_cast<FakeTable*>(ctx)->releases;
        std::free(const_cast<void*>(block));
    }
};

// The raster stage's command stream, cut into commands; raster lines decoded as PackBits.
struct Command {
    uint8_t kind; // 'D' resolution, 'm' method, 'f' dot table, 'e' dot size, 'd' marker, 'v' feed,
                  // '$' position, 'i' raster, 'K' edge, '\r' carriage return
    int32_t value = 0;
    uint8_t colour = 0, packed = 0, bits = 0;
    int32_t bytesPerLine = 0, lines = 0;
    std::vector<Bytes> rows; // raster only: the lines as sent (still packed)
};

// Decodes packets until out holds want bytes, moving p past what it used. A header from 0 to 127
// is followed by that many plus one literal bytes; -1 to -127 repeats the next byte 1 - h times,
// so 0xFD gives four copies; -128 is skipped. It fails if the input ends early or a packet
// overshoots want. The length is measured on out itself, so the caller must pass it empty.
inline bool UnpackBits(const uint8_t*& p, const uint8_t* end, int32_t want, Bytes& out) {
    while (int32_t(out.size()) < want) {
        if (p >= end)
            return false;
        int8_t h = static_cast<int8_t>(*p++);
        if (h >= 0) {
            if (end - p < h + 1)
                return false;
            out.insert(out.end(), p, p + h + 1);
            p += h + 1;
        } else if (h != -128) {
            if (p >= end)
                return false;
            out.insert(out.end(), size_t(1 - h), *p++);
        }
    }
    return int32_t(out.size()) == want;
}

// Splits the stream; packed lines are unpacked into `rows` (and their packed forms kept in `packed`).
inline bool ParseStream(const Bytes& s, std::vector<Command>& out,
                        std::vector<Bytes>* packedLines = nullptr) {
    const uint8_t* p = s.data();
    const uint8_t* end = p + s.size();
    // The top byte is widened to unsigned before the shift, which would otherwise overflow an int
    // for a negative value.
    auto le32 = [](const uint8_t* q) {
        return int32_t(q[0] | q[1] << 8 | q[2] << 16 | uint32_t(q[3]) << 24);
    };
    // Each branch checks that its header fits in the remaining bytes, so a cut-off command falls
    // through to the failure at the end. Commands read before a failure stay in out.
    while (p < end) {
        Command c;
        if (*p == 0x0D) {
            c.kind = '\r';
            ++p;
        } else if (end - p >= 9 && p[0] == 0x1B && p[1] == 0x69) {
            c.kind = 'i';
            c.colour = p[2];
            c.packed = p[3];
            c.bits = p[4];
            c.bytesPerLine = p[5] | p[6] << 8;
            c.lines = p[7] | p[8] << 8;
            p += 9;
            for (int32_t l = 0; l < c.lines; ++l) {
                Bytes row;
                // UnpackBits moves p, so the start is kept to copy the line's bytes as they were
                // sent.
                const uint8_t* start = p;
                if (c.packed) {
                    if (!UnpackBits(p, end, c.bytesPerLine, row))
                        return false;
                } else {
                    if (end - p < c.bytesPerLine)
                        return false;
                    row.assign(p, p + c.bytesPerLine);
                    p += c.bytesPerLine;
                }
                if (packedLines)
                    packedLines->emplace_back(start, p);
                // The row has bytesPerLine bytes whether or not it was packed; the sent form goes
                // only to packedLines.
                c.rows.push_back(std::move(row));
            }
        } else if (end - p >= 5 && p[0] == 0x1B && p[1] == 0x28) {
            // The payload length, low byte first. Four bytes are read as a signed number, any
            // other non-empty payload gives its last byte, and an empty one leaves the value 0.
            int32_t n = p[3] | p[4] << 8;
            if (end - p < 5 + n)
                return false;
            c.kind = p[2];
            if (n == 4)
                c.value = le32(p + 5);
            else if (n >= 1)
                c.value = p[5 + n - 1];
            p += 5 + n;
        } else {
            return false;
        }
        out.push_back(std::move(c));
    }
    return true;
}

} // namespace irac::testing
