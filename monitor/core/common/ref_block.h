// The block rules both string classes share: allocation from the process heap, the shared empty block
// and the interlocked reference count.
#pragma once

#include "c_ref_string.h"

#include <cstring>

namespace watch::detail {

template <class Char> struct RefBlock {
    // Header and text laid out as every heap block is, so that the empty string reads like any other.
    struct Empty {
        CRefStringData header{-1, 0, 0};
        Char text[4]{};
    };
    static_assert(offsetof(Empty, text) == sizeof(CRefStringData));

    static CRefStringData* header(Char* text) { return reinterpret_cast<CRefStringData*>(text) - 1; }
    static Char* text(CRefStringData* d) { return reinterpret_cast<Char*>(d + 1); }

    static Char* empty() {
        static Empty block;
        return block.text;
    }
    static bool isEmptyBlock(const CRefStringData* d) { return d->refs < 0; }

    // A block of count 1, length and capacity n, zero-filled; null for no memory. n = 0 is the shared
    // empty block.
    static Char* alloc(int64_t n) {
        if (n <= 0)
            return empty();
        if (uint64_t(n) > (uint64_t(INT64_MAX) - sizeof(CRefStringData)) / sizeof(Char) - 1)
            return nullptr;
        auto* d = static_cast<CRefStringData*>(
            HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(CRefStringData) + sizeof(Char) * (n + 1)));
        if (!d)
            return nullptr;
        d->refs = 1;
        d->length = n;
        d->capacity = n;
        return text(d);
    }

    // Drops one reference; the last one frees the block. The empty block is never counted.
    static void drop(CRefStringData* d) {
        if (isEmptyBlock(d))
            return;
        if (InterlockedDecrement64(&d->refs) <= 0)
            HeapFree(GetProcessHeap(), 0, d);
    }
    static void share(CRefStringData* d) { InterlockedIncrement64(&d->refs); }

    static void setLength(Char* text, int64_t n) {
        CRefStringData* d = header(text);
        if (isEmptyBlock(d))
            return;
        d->length = n;
        text[n] = Char(0);
    }

    // A new block holding both texts; null for no memory or nothing to hold.
    static Char* concat(int64_t n1, const Char* t1, int64_t n2, const Char* t2) {
        if (n1 + n2 == 0)
            return nullptr;
        Char* fresh = alloc(n1 + n2);
        if (!fresh)
            return nullptr;
        std::memcpy(fresh, t1, size_t(n1) * sizeof(Char));
        std::memcpy(fresh + n1, t2, size_t(n2) * sizeof(Char));
        return fresh;
    }

    // Replaces text by fresh (when there is one), releasing the old block.
    static void replace(Char*& text, Char* fresh) {
        if (!fresh)
            return;
        drop(header(text));
        text = fresh;
    }

    // Appends in place while the block is private and roomy, else into a block of exactly the new
    // length (so a just-grown string grows again on the next append).
    static void append(Char*& text, int64_t n, const Char* source) {
        if (n == 0)
            return;
        CRefStringData* d = header(text);
        if (d->refs == 1 && d->capacity >= d->length + n) {
            std::memmove(text + d->length, source, size_t(n) * sizeof(Char));
            setLength(text, d->length + n);
            return;
        }
        replace(text, concat(d->length, text, n, source));
    }

    // A shared block is replaced by a private copy of capacity = length.
    static void unshare(Char*& text) {
        CRefStringData* d = header(text);
        if (d->refs <= 1)
            return;
        Char* fresh = alloc(d->length);
        if (fresh && d->length)
            std::memcpy(fresh, text, size_t(d->length) * sizeof(Char));
        replace(text, fresh);
    }

    // Units up to the first NUL, never past the block's capacity.
    static int64_t count(const Char* text, int64_t capacity) {
        int64_t n = 0;
        while (n < capacity && text[n])
            ++n;
        return n;
    }
};

} // namespace watch::detail
