#include "vkr/win/error.h"
#include "vkr/win/memory.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool allZero(const void* p, size_t n) {
    auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i])
            return false;
    return true;
}

TEST(GlobalMemory, MovableBlocksCountLocks) {
    HGLOBAL h = GlobalAlloc(GHND, 64);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 64u);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
    void* p = GlobalLock(h);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, static_cast<void*>(h)); // the handle is no address
    EXPECT_TRUE(allZero(p, 64));
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);
    EXPECT_EQ(GlobalHandle(p), h);
    EXPECT_TRUE(GlobalUnlock(h));
    SetLastError(123);
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
    EXPECT_EQ(GlobalFree(h), nullptr);
    // Freed: the handle is no block any more.
    EXPECT_EQ(GlobalFree(h), h);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GlobalSize(h), 0u);
    EXPECT_EQ(GlobalHandle(p), nullptr);
}

TEST(GlobalMemory, FixedBlocksAreTheirAddress) {
    HGLOBAL h = GlobalAlloc(GPTR, 10);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(allZero(h, 10));
    EXPECT_EQ(GlobalLock(h), static_cast<void*>(h));
    EXPECT_EQ(GlobalHandle(h), h);
    EXPECT_EQ(GlobalSize(h), 10u);
    // A fixed block grows only when it may move.
    EXPECT_EQ(GlobalReAlloc(h, 100, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    HGLOBAL moved = GlobalReAlloc(h, 100, GMEM_MOVEABLE | GMEM_ZEROINIT);
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(allZero(moved, 100));
    EXPECT_EQ(GlobalFree(moved), nullptr);
    EXPECT_EQ(GlobalHandle(reinterpret_cast<void*>(0x1234)), nullptr);
}

TEST(GlobalMemory, ReAllocKeepsContentAndHandle) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 4);
    auto* p = static_cast<char*>(GlobalLock(h));
    std::memcpy(p, "abcd", 4);
    GlobalUnlock(h);
    EXPECT_EQ(GlobalReAlloc(h, 4096, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
    p = static_cast<char*>(GlobalLock(h));
    EXPECT_EQ(std::string(p, 4), "abcd");
    EXPECT_TRUE(allZero(p + 4, 4092));
    EXPECT_EQ(GlobalSize(h), 4096u);
    EXPECT_EQ(GlobalHandle(p), h);
    GlobalUnlock(h);
    EXPECT_EQ(GlobalReAlloc(h, 2, GMEM_MOVEABLE), h);
    EXPECT_EQ(GlobalSize(h), 2u);
    // Down to nothing: discarded, the handle lives on and can grow again.
    EXPECT_EQ(GlobalReAlloc(h, 0, GMEM_MOVEABLE), h);
    EXPECT_TRUE(GlobalFlags(h) & GMEM_DISCARDED);
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GlobalReAlloc(h, 16, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
    p = static_cast<char*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(allZero(p, 16));
    GlobalUnlock(h);
    GlobalFree(h);

    // Zero-size movable blocks exist but hold no memory.
    HGLOBAL empty = GlobalAlloc(GMEM_MOVEABLE, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(GlobalLock(empty), nullptr);
    EXPECT_TRUE(GlobalFlags(empty) & GMEM_DISCARDED);
    EXPECT_EQ(GlobalFree(empty), nullptr);
    EXPECT_EQ(GlobalFlags(empty), static_cast<UINT>(GMEM_INVALID_HANDLE));

    HLOCAL l = LocalAlloc(LHND, 8);
    EXPECT_NE(LocalLock(l), nullptr);
    EXPECT_EQ(LocalFree(l), nullptr);
}

TEST(Heaps, PrivateAndProcessHeaps) {
    HANDLE heap = HeapCreate(HEAP_NO_SERIALIZE, 8192, 0);
    ASSERT_NE(heap, nullptr);
    auto* p = static_cast<char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 32));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(allZero(p, 32));
    EXPECT_EQ(HeapSize(heap, 0, p), 32u);
    std::memcpy(p, "keep", 4);
    p = static_cast<char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 1000));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, 4), "keep");
    EXPECT_TRUE(allZero(p + 32, 968));
    EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, p, 5000), nullptr);
    EXPECT_EQ(HeapSize(GetProcessHeap(), 0, p), static_cast<SIZE_T>(-1)); // not that heap's block
    EXPECT_FALSE(HeapFree(GetProcessHeap(), 0, p));
    EXPECT_TRUE(HeapFree(heap, 0, p));
    EXPECT_FALSE(HeapFree(heap, 0, p));
    HeapAlloc(heap, 0, 100); // left for HeapDestroy
    EXPECT_TRUE(HeapDestroy(heap));
    EXPECT_EQ(HeapAlloc(heap, 0, 1), nullptr);
    EXPECT_FALSE(HeapDestroy(GetProcessHeap()));

    HANDLE small = HeapCreate(0, 0, 100);
    EXPECT_NE(HeapAlloc(small, 0, 60), nullptr);
    EXPECT_EQ(HeapAlloc(small, 0, 60), nullptr);
    HeapDestroy(small);

    void* t = CoTaskMemAlloc(16);
    ASSERT_NE(t, nullptr);
    t = CoTaskMemRealloc(t, 64);
    ASSERT_NE(t, nullptr);
    CoTaskMemFree(t);
    CoTaskMemFree(nullptr);
}

TEST(Bstr, LengthsAndLayout) {
    struct Case {
        BSTR b;
        UINT chars;
        UINT bytes;
    } cases[] = {
        {SysAllocString(u"hello"), 5, 10},       {SysAllocString(u""), 0, 0},
        {SysAllocStringLen(u"abcdef", 3), 3, 6}, {SysAllocStringLen(nullptr, 4), 4, 8},
        {SysAllocStringByteLen("xyz", 3), 1, 3}, {SysAllocStringByteLen(nullptr, 5), 2, 5},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.b, nullptr);
        EXPECT_EQ(SysStringLen(c.b), c.chars);
        EXPECT_EQ(SysStringByteLen(c.b), c.bytes);
        uint32_t prefix;
        std::memcpy(&prefix, reinterpret_cast<char*>(c.b) - 4, 4);
        EXPECT_EQ(prefix, c.bytes);
        // Terminated by a NUL unit right after the bytes.
        EXPECT_EQ(reinterpret_cast<char*>(c.b)[c.bytes], 0);
        EXPECT_EQ(reinterpret_cast<char*>(c.b)[c.bytes + 1], 0);
        SysFreeString(c.b);
    }
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);

    BSTR b = SysAllocString(u"one");
    ASSERT_TRUE(SysReAllocString(&b, u"three"));
    EXPECT_EQ(std::u16string(b), u"three");
    EXPECT_EQ(SysStringLen(b), 5u);
    ASSERT_TRUE(SysReAllocStringLen(&b, b + 1, 2)); // from its own text
    EXPECT_EQ(std::u16string(b), u"hr");
    SysFreeString(b);
}

TEST(MemoryStatus, Plausible) {
    MEMORYSTATUS s{};
    GlobalMemoryStatus(&s);
    EXPECT_EQ(s.dwLength, sizeof(MEMORYSTATUS));
    EXPECT_GT(s.dwTotalPhys, 0u);
    EXPECT_LE(s.dwAvailPhys, s.dwTotalPhys);
    EXPECT_LE(s.dwMemoryLoad, 100u);
    MEMORYSTATUSEX ex{};
    EXPECT_FALSE(GlobalMemoryStatusEx(&ex)); // dwLength not set
}

} // namespace
