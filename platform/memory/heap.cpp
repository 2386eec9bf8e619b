// Private heaps, the process heap, task memory and BSTRs.
#include "vkr/win/error.h"
#include "vkr/win/memory.h"

#include <malloc.h>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_set>

namespace {

// The blocks of one heap by address: open addressing over a power-of-two table with linear probing and
// backward-shift deletion, so that a lookup is a multiply and a few compares, with no node to allocate.
class BlockMap {
public:
    ~BlockMap() { std::free(slots_); }
    template <typename F> void forEach(F f) const {
        for (size_t i = 0; i < capacity_; ++i)
            if (slots_[i].key)
                f(slots_[i].key, slots_[i].size);
    }
    size_t* find(void* key) {
        if (!count_)
            return nullptr;
        for (size_t i = home(key);; i = (i + 1) & (capacity_ - 1)) {
            if (slots_[i].key == key)
                return &slots_[i].size;
            if (!slots_[i].key)
                return nullptr;
        }
    }
    bool insert(void* key, size_t size) {
        if ((count_ + 1) * 4 > capacity_ * 3 && !grow())
            return false;
        size_t i = home(key);
        while (slots_[i].key && slots_[i].key != key)
            i = (i + 1) & (capacity_ - 1);
        if (!slots_[i].key)
            ++count_;
        slots_[i] = {key, size};
        return true;
    }
    void erase(void* key) {
        if (!count_)
            return;
        size_t i = home(key);
        while (slots_[i].key != key) {
            if (!slots_[i].key)
                return;
            i = (i + 1) & (capacity_ - 1);
        }
        // Later entries of the same run move up into the hole, so that no probe stops early.
        for (size_t j = (i + 1) & (capacity_ - 1); slots_[j].key; j = (j + 1) & (capacity_ - 1)) {
            size_t h = home(slots_[j].key);
            if (((j - h) & (capacity_ - 1)) >= ((j - i) & (capacity_ - 1))) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = {};
        --count_;
    }

private:
    struct Slot {
        void* key;
        size_t size;
    };
    size_t home(const void* key) const {
        return size_t((uintptr_t(key) >> 4) * 0x9E3779B97F4A7C15ull >> (64 - shift_)) & (capacity_ - 1);
    }
    bool grow() {
        size_t capacity = capacity_ ? capacity_ * 2 : 64;
        auto* slots = static_cast<Slot*>(std::calloc(capacity, sizeof(Slot)));
        if (!slots)
            return false;
        Slot* old = slots_;
        size_t oldCapacity = capacity_;
        slots_ = slots, capacity_ = capacity, count_ = 0;
        shift_ = 0;
        while ((size_t{1} << shift_) < capacity)
            ++shift_;
        for (size_t i = 0; i < oldCapacity; ++i)
            if (old[i].key)
                insert(old[i].key, old[i].size);
        std::free(old);
        return true;
    }
    Slot* slots_ = nullptr;
    size_t capacity_ = 0, count_ = 0;
    unsigned shift_ = 0;
};

// Bytes freed by all heaps since the host last took memory back, and how many make a trim worth it.
std::atomic<size_t> freedSinceTrim{0};
constexpr size_t kTrimAfter = size_t{1} << 20;

class Heap {
public:
    explicit Heap(size_t maximum) : maximum_(maximum) {}
    ~Heap() {
        blocks_.forEach([](void* p, size_t) { std::free(p); });
    }

    void* alloc(size_t n, bool zero) {
        std::lock_guard<std::mutex> g(lock_);
        if (!fits(n))
            return nullptr;
        void* p = zero ? std::calloc(n ? n : 1, 1) : std::malloc(n ? n : 1);
        if (p && !blocks_.insert(p, n)) {
            std::free(p);
            return nullptr;
        }
        if (p)
            used_ += n;
        return p;
    }

    void* realloc(void* p, size_t n, bool zero, bool inPlaceOnly, bool& known) {
        std::lock_guard<std::mutex> g(lock_);
        size_t* entry = blocks_.find(p);
        known = entry != nullptr;
        if (!known)
            return nullptr;
        size_t old = *entry;
        if (n > old && !fits(n - old))
            return nullptr;
        if (inPlaceOnly) {
            if (n > old)
                return nullptr; // growing would move it
            *entry = n;
            used_ -= old - n;
            return p;
        }
        void* q = std::realloc(p, n ? n : 1);
        if (!q)
            return nullptr;
        if (zero && n > old)
            std::memset(static_cast<char*>(q) + old, 0, n - old);
        blocks_.erase(p);
        if (!blocks_.insert(q, n)) {
            std::free(q); // the map could not grow: the block is lost to the caller rather than kept unknown
            used_ -= old;
            return nullptr;
        }
        used_ = used_ - old + n;
        return q;
    }

    bool free(void* p) {
        std::lock_guard<std::mutex> g(lock_);
        size_t* entry = blocks_.find(p);
        if (!entry)
            return false;
        used_ -= *entry;
        freedSinceTrim.fetch_add(*entry, std::memory_order_relaxed);
        blocks_.erase(p);
        std::free(p);
        return true;
    }

    bool size(const void* p, size_t& n) {
        std::lock_guard<std::mutex> g(lock_);
        const size_t* entry = blocks_.find(const_cast<void*>(p));
        if (!entry)
            return false;
        n = *entry;
        return true;
    }

    // What one allocation can still take: the rest of a fixed heap, a fresh segment of a growable one.
    size_t largestFree() {
        std::lock_guard<std::mutex> g(lock_);
        return maximum_ ? maximum_ - used_ : size_t{64 * 1024};
    }

private:
    bool fits(size_t more) const { return maximum_ == 0 || (more <= maximum_ && used_ <= maximum_ - more); }

    std::mutex lock_;
    BlockMap blocks_;
    size_t used_ = 0;
    size_t maximum_;
};

struct Heaps {
    std::mutex lock;
    std::unordered_set<Heap*> live;
    Heap* process = nullptr;
};

Heaps& heaps() {
    static Heaps* h = [] {
        auto* s = new Heaps; // never destroyed: blocks may be freed while the process exits
        s->process = new Heap(0);
        s->live.insert(s->process);
        return s;
    }();
    return *h;
}

// Heaps are never handed back to the system while a call may still use them: a destroyed heap leaves
// the live set first, under the same lock that every lookup takes.
// Each thread remembers the last heap it found live; any destruction makes every such memory stale.
std::atomic<uint64_t> destroyed{0};

Heap* lookup(HANDLE h) {
    thread_local Heap* last = nullptr;
    thread_local uint64_t seen = 0;
    auto* heap = static_cast<Heap*>(h);
    if (heap && heap == last && seen == destroyed.load(std::memory_order_acquire))
        return heap;
    Heaps& hs = heaps();
    std::lock_guard<std::mutex> g(hs.lock);
    if (!hs.live.count(heap))
        return nullptr;
    last = heap;
    seen = destroyed.load(std::memory_order_relaxed);
    return heap;
}

} // namespace

VKR_API HANDLE HeapCreate(DWORD, SIZE_T, SIZE_T maximum) {
    auto* heap = new (std::nothrow) Heap(maximum);
    if (!heap) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Heaps& hs = heaps();
    std::lock_guard<std::mutex> g(hs.lock);
    hs.live.insert(heap);
    return heap;
}

VKR_API BOOL HeapDestroy(HANDLE h) {
    Heaps& hs = heaps();
    Heap* heap = static_cast<Heap*>(h);
    {
        std::lock_guard<std::mutex> g(hs.lock);
        if (!hs.live.count(heap) || heap == hs.process) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        hs.live.erase(heap);
        destroyed.fetch_add(1, std::memory_order_release);
    }
    delete heap;
    return TRUE;
}

VKR_API HANDLE GetProcessHeap(void) {
    return heaps().process;
}

VKR_API LPVOID HeapAlloc(HANDLE h, DWORD flags, SIZE_T n) {
    Heap* heap = lookup(h);
    if (!heap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* p = heap->alloc(n, (flags & HEAP_ZERO_MEMORY) != 0);
    if (!p)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

VKR_API LPVOID HeapReAlloc(HANDLE h, DWORD flags, LPVOID p, SIZE_T n) {
    Heap* heap = lookup(h);
    if (!heap || !p) {
        SetLastError(heap ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    bool known = false;
    void* q = heap->realloc(p, n, (flags & HEAP_ZERO_MEMORY) != 0, (flags & HEAP_REALLOC_IN_PLACE_ONLY) != 0,
                            known);
    if (!q)
        SetLastError(known ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return q;
}

VKR_API BOOL HeapFree(HANDLE h, DWORD, LPVOID p) {
    if (!p)
        return TRUE;
    Heap* heap = lookup(h);
    if (!heap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!heap->free(p)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

VKR_API SIZE_T HeapSize(HANDLE h, DWORD, LPCVOID p) {
    Heap* heap = lookup(h);
    size_t n = 0;
    if (!heap || !p || !heap->size(p, n)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return static_cast<SIZE_T>(-1);
    }
    return n;
}

VKR_API BOOL HeapValidate(HANDLE h, DWORD, LPCVOID p) {
    Heap* heap = lookup(h);
    size_t n = 0;
    if (!heap)
        return FALSE;
    return !p || heap->size(p, n) ? TRUE : FALSE;
}

VKR_API SIZE_T HeapCompact(HANDLE h, DWORD) {
    Heap* heap = lookup(h);
    if (!heap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Freed blocks go back to the host once there is enough to give: trimming walks all of malloc's
    // memory, too slow for a caller that compacts before every small allocation.
    if (freedSinceTrim.load(std::memory_order_relaxed) >= kTrimAfter) {
        freedSinceTrim.store(0, std::memory_order_relaxed);
        malloc_trim(0);
    }
    return heap->largestFree();
}

// Task memory lives in the process heap, so that a foreign pointer given to CoTaskMemFree is ignored.
VKR_API LPVOID CoTaskMemAlloc(SIZE_T cb) {
    return heaps().process->alloc(cb, false);
}

VKR_API LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    if (!pv)
        return CoTaskMemAlloc(cb);
    if (cb == 0) {
        heaps().process->free(pv);
        return nullptr;
    }
    bool known = false;
    return heaps().process->realloc(pv, cb, false, false, known);
}

VKR_API void CoTaskMemFree(LPVOID pv) {
    if (pv)
        heaps().process->free(pv);
}

// BSTR blocks: 4 bytes of padding, 4 bytes of length, the text, a NUL unit. The text starts 8 bytes into
// a block of the process heap, so it keeps the heap's alignment for 8-byte values.
namespace {

constexpr size_t kPrefix = 8;

BSTR allocBstr(const void* data, size_t bytes) {
    if (bytes > 0xFFFFFFF0u) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* block =
        static_cast<unsigned char*>(heaps().process->alloc(kPrefix + bytes + sizeof(WCHAR) + 1, true));
    if (!block)
        return nullptr;
    uint32_t len = static_cast<uint32_t>(bytes);
    std::memcpy(block + kPrefix - 4, &len, 4);
    if (data)
        std::memcpy(block + kPrefix, data, bytes);
    return reinterpret_cast<BSTR>(block + kPrefix);
}

void* blockOf(BSTR b) {
    return reinterpret_cast<unsigned char*>(b) - kPrefix;
}

bool isBstr(BSTR b) {
    size_t n = 0;
    return b && heaps().process->size(blockOf(b), n);
}

} // namespace

VKR_API BSTR SysAllocString(const OLECHAR* psz) {
    if (!psz)
        return nullptr;
    return allocBstr(psz, std::char_traits<char16_t>::length(psz) * sizeof(WCHAR));
}

VKR_API BSTR SysAllocStringLen(const OLECHAR* s, UINT n) {
    return allocBstr(s, static_cast<size_t>(n) * sizeof(WCHAR));
}

VKR_API BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) {
    return allocBstr(psz, len);
}

VKR_API INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT n) {
    if (!pbstr)
        return FALSE;
    BSTR fresh = allocBstr(psz, static_cast<size_t>(n) * sizeof(WCHAR));
    if (!fresh)
        return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

VKR_API INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    if (!pbstr)
        return FALSE;
    if (!psz) {
        SysFreeString(*pbstr);
        *pbstr = nullptr;
        return TRUE;
    }
    return SysReAllocStringLen(pbstr, psz, static_cast<UINT>(std::char_traits<char16_t>::length(psz)));
}

VKR_API UINT SysStringByteLen(BSTR b) {
    if (!isBstr(b))
        return 0;
    uint32_t len;
    std::memcpy(&len, reinterpret_cast<unsigned char*>(b) - 4, 4);
    return len;
}

VKR_API UINT SysStringLen(BSTR b) {
    return SysStringByteLen(b) / sizeof(WCHAR);
}

VKR_API void SysFreeString(BSTR b) {
    if (b)
        heaps().process->free(blockOf(b));
}
