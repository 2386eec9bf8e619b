#include "vkr/win/error.h"
#include "vkr/win/memory.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <sys/sysinfo.h>
#include <unordered_map>
#include <unordered_set>

namespace {

// Global and local blocks. A movable block's handle is the address of its record, which is never handed
// out as memory; every handle and address is looked up before use.
struct Block {
    void* data = nullptr;
    size_t size = 0;
    unsigned locks = 0;
    bool movable = false;
    UINT flags = 0;
};

struct BlockTable {
    std::mutex lock;
    std::unordered_map<void*, Block*> byHandle;
    std::unordered_map<void*, Block*> byData;
};

BlockTable& blocks() {
    static BlockTable* t = new BlockTable; // lives as long as the process: blocks may be freed at exit
    return *t;
}

void* rawAlloc(size_t n, bool zero) {
    void* p = zero ? std::calloc(n ? n : 1, 1) : std::malloc(n ? n : 1);
    return p;
}

Block* findLocked(BlockTable& t, HGLOBAL h) {
    auto it = t.byHandle.find(h);
    return it == t.byHandle.end() ? nullptr : it->second;
}

HGLOBAL blockAlloc(UINT flags, SIZE_T bytes) {
    if (flags & ~(GMEM_MOVEABLE | GMEM_NOCOMPACT | GMEM_NODISCARD | GMEM_ZEROINIT | GMEM_DISCARDABLE |
                  GMEM_NOT_BANKED | GMEM_SHARE | 0x0F00)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* b = new (std::nothrow) Block;
    if (!b) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    b->movable = (flags & GMEM_MOVEABLE) != 0;
    b->flags = flags;
    b->size = bytes;
    // A movable block of size 0 is a handle without memory, as a discarded block is.
    if (!(b->movable && bytes == 0)) {
        b->data = rawAlloc(bytes, (flags & GMEM_ZEROINIT) != 0);
        if (!b->data) {
            delete b;
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    HGLOBAL h = b->movable ? static_cast<HGLOBAL>(b) : static_cast<HGLOBAL>(b->data);
    BlockTable& t = blocks();
    std::lock_guard<std::mutex> g(t.lock);
    t.byHandle[h] = b;
    if (b->data)
        t.byData[b->data] = b;
    return h;
}

HGLOBAL blockReAlloc(HGLOBAL h, SIZE_T bytes, UINT flags) {
    BlockTable& t = blocks();
    std::lock_guard<std::mutex> g(t.lock);
    Block* b = findLocked(t, h);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (flags & GMEM_MODIFY)
        return h; // attributes only; discardability means nothing here
    if (!b->movable && bytes > b->size && !(flags & GMEM_MOVEABLE)) {
        // A fixed block may not move unless asked to, and it cannot grow where it is.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (b->movable && bytes == 0 && b->locks == 0) {
        // Shrinking an unlocked movable block to nothing discards it; the handle stays valid.
        if (b->data)
            t.byData.erase(b->data);
        std::free(b->data);
        b->data = nullptr;
        b->size = 0;
        return h;
    }
    void* fresh = std::realloc(b->data, bytes ? bytes : 1);
    if (!fresh) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if ((flags & GMEM_ZEROINIT) && bytes > b->size)
        std::memset(static_cast<char*>(fresh) + b->size, 0, bytes - b->size);
    if (b->data)
        t.byData.erase(b->data);
    b->data = fresh;
    b->size = bytes;
    t.byData[fresh] = b;
    if (b->movable)
        return h;
    t.byHandle.erase(h);
    t.byHandle[fresh] = b;
    return fresh;
}

LPVOID blockLock(HGLOBAL h) {
    BlockTable& t = blocks();
    std::lock_guard<std::mutex> g(t.lock);
    Block* b = findLocked(t, h);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!b->movable)
        return b->data;
    if (!b->data) {
        SetLastError(ERROR_DISCARDED);
        return nullptr;
    }
    if (b->locks < GMEM_LOCKCOUNT)
        ++b->locks;
    return b->data;
}

BOOL blockUnlock(HGLOBAL h) {
    BlockTable& t = blocks();
    std::lock_guard<std::mutex> g(t.lock);
    Block* b = findLocked(t, h);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!b->movable)
        return TRUE; // fixed blocks are always locked
    if (b->locks == 0) {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    if (--b->locks == 0) {
        SetLastError(NO_ERROR);
        return FALSE;
    }
    return TRUE;
}

SIZE_T blockSize(HGLOBAL h) {
    BlockTable& t = blocks();
    std::lock_guard<std::mutex> g(t.lock);
    Block* b = findLocked(t, h);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return b->data ? b->size : 0;
}

HGLOBAL blockHandle(LPCVOID p) {
    BlockTable& t = blocks();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.byData.find(const_cast<void*>(p));
    if (it == t.byData.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    Block* b = it->second;
    return b->movable ? static_cast<HGLOBAL>(b) : static_cast<HGLOBAL>(b->data);
}

UINT blockFlags(HGLOBAL h) {
    BlockTable& t = blocks();
    std::lock_guard<std::mutex> g(t.lock);
    Block* b = findLocked(t, h);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return GMEM_INVALID_HANDLE;
    }
    UINT f = b->locks & GMEM_LOCKCOUNT;
    if (b->flags & GMEM_DISCARDABLE)
        f |= GMEM_DISCARDABLE;
    if (b->movable && !b->data)
        f |= GMEM_DISCARDED;
    return f;
}

HGLOBAL blockFree(HGLOBAL h) {
    if (!h)
        return nullptr;
    Block* b;
    {
        BlockTable& t = blocks();
        std::lock_guard<std::mutex> g(t.lock);
        b = findLocked(t, h);
        if (!b) {
            SetLastError(ERROR_INVALID_HANDLE);
            return h;
        }
        t.byHandle.erase(h);
        if (b->data)
            t.byData.erase(b->data);
    }
    std::free(b->data);
    delete b;
    return nullptr;
}

} // namespace

VKR_API HGLOBAL GlobalAlloc(UINT f, SIZE_T n) {
    return blockAlloc(f, n);
}
VKR_API HGLOBAL GlobalReAlloc(HGLOBAL h, SIZE_T n, UINT f) {
    return blockReAlloc(h, n, f);
}
VKR_API LPVOID GlobalLock(HGLOBAL h) {
    return blockLock(h);
}
VKR_API BOOL GlobalUnlock(HGLOBAL h) {
    return blockUnlock(h);
}
VKR_API SIZE_T GlobalSize(HGLOBAL h) {
    return blockSize(h);
}
VKR_API HGLOBAL GlobalHandle(LPCVOID p) {
    return blockHandle(p);
}
VKR_API UINT GlobalFlags(HGLOBAL h) {
    return blockFlags(h);
}
VKR_API HGLOBAL GlobalFree(HGLOBAL h) {
    return blockFree(h);
}

VKR_API HLOCAL LocalAlloc(UINT f, SIZE_T n) {
    return blockAlloc(f, n);
}
VKR_API HLOCAL LocalReAlloc(HLOCAL h, SIZE_T n, UINT f) {
    return blockReAlloc(h, n, f);
}
VKR_API LPVOID LocalLock(HLOCAL h) {
    return blockLock(h);
}
VKR_API BOOL LocalUnlock(HLOCAL h) {
    return blockUnlock(h);
}
VKR_API SIZE_T LocalSize(HLOCAL h) {
    return blockSize(h);
}
VKR_API HLOCAL LocalHandle(LPCVOID p) {
    return blockHandle(p);
}
VKR_API UINT LocalFlags(HLOCAL h) {
    return blockFlags(h);
}
VKR_API HLOCAL LocalFree(HLOCAL h) {
    return blockFree(h);
}

namespace {

unsigned long long meminfoBytes(const char* key) {
    std::ifstream in("/proc/meminfo");
    std::string name;
    unsigned long long kb = 0;
    std::string unit;
    while (in >> name >> kb) {
        std::getline(in, unit);
        if (name == key)
            return kb * 1024ull;
    }
    return 0;
}

} // namespace

VKR_API BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX s) {
    if (!s || s->dwLength != sizeof(MEMORYSTATUSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct sysinfo si {};
    sysinfo(&si);
    unsigned long long unit = si.mem_unit ? si.mem_unit : 1;
    unsigned long long total = si.totalram * unit;
    unsigned long long avail = meminfoBytes("MemAvailable:");
    if (!avail)
        avail = si.freeram * unit;
    s->ullTotalPhys = total;
    s->ullAvailPhys = avail;
    s->ullTotalPageFile = total + si.totalswap * unit;
    s->ullAvailPageFile = avail + si.freeswap * unit;
    s->ullTotalVirtual = 128ull << 40; // the user address space of a 64-bit process
    s->ullAvailVirtual = s->ullTotalVirtual - total + avail;
    s->ullAvailExtendedVirtual = 0;
    s->dwMemoryLoad = total ? static_cast<DWORD>(100 - (avail * 100) / total) : 0;
    return TRUE;
}

VKR_API void GlobalMemoryStatus(LPMEMORYSTATUS s) {
    if (!s)
        return;
    MEMORYSTATUSEX ex{};
    ex.dwLength = sizeof(ex);
    GlobalMemoryStatusEx(&ex);
    s->dwLength = sizeof(MEMORYSTATUS);
    s->dwMemoryLoad = ex.dwMemoryLoad;
    s->dwTotalPhys = ex.ullTotalPhys;
    s->dwAvailPhys = ex.ullAvailPhys;
    s->dwTotalPageFile = ex.ullTotalPageFile;
    s->dwAvailPageFile = ex.ullAvailPageFile;
    s->dwTotalVirtual = ex.ullTotalVirtual;
    s->dwAvailVirtual = ex.ullAvailVirtual;
}
