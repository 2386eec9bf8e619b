#include "safe_string.h"

#include "../entry/debug_hook.h"

#include <cstdarg>
#include <cstring>

namespace {

constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057);
constexpr HRESULT kSafeStringCut = static_cast<HRESULT>(0x8007007A);

bool validCapacity(size_t capacity) {
    return capacity != 0 && capacity <= kMaxSafeCapacity;
}

template <typename Ch> size_t boundedLength(const Ch* s, size_t limit) {
    size_t n = 0;
    while (n < limit && s[n])
        ++n;
    return n;
}

// Copies at most limit units of src; 1 when all of it (up to limit) fit.
template <typename Ch> int copyBounded(Ch* dst, size_t capacity, const Ch* src, size_t limit) {
    if (!dst || !validCapacity(capacity)) {
        DebugHook();
        return 0;
    }
    if (!src) {
        dst[0] = 0;
        DebugHook();
        return 0;
    }
    size_t want = boundedLength(src, limit);
    if (want < capacity) {
        std::memmove(dst, src, want * sizeof(Ch));
        dst[want] = 0;
        return 1;
    }
    std::memmove(dst, src, (capacity - 1) * sizeof(Ch));
    dst[capacity - 1] = 0;
    DebugHook();
    return 0;
}

template <typename Ch> int copyN(Ch* dst, size_t capacity, const Ch* src, size_t n) {
    if (n >= kMaxSafeCapacity) {
        if (dst && validCapacity(capacity))
            dst[0] = 0;
        DebugHook();
        return 0;
    }
    return copyBounded(dst, capacity, src, n);
}

template <typename Ch> size_t lengthOf(const Ch* s, size_t capacity) {
    if (!s || !validCapacity(capacity)) {
        DebugHook();
        return 0;
    }
    size_t n = boundedLength(s, capacity);
    if (n == capacity) {
        DebugHook();
        return 0;
    }
    return n;
}

} // namespace

int SafeStrCopyW(WCHAR* dst, size_t capacity, const WCHAR* src) {
    return copyBounded(dst, capacity, src, kMaxSafeCapacity);
}
int SafeStrCopyA(char* dst, size_t capacity, const char* src) {
    return copyBounded(dst, capacity, src, kMaxSafeCapacity);
}
int SafeStrNCopyW(WCHAR* dst, size_t capacity, const WCHAR* src, size_t n) {
    return copyN(dst, capacity, src, n);
}
int SafeStrNCopyA(char* dst, size_t capacity, const char* src, size_t n) {
    return copyN(dst, capacity, src, n);
}

HRESULT SafeStrCatW(WCHAR* dst, size_t capacity, const WCHAR* src) {
    if (!dst || !src || !validCapacity(capacity))
        return kInvalidArg;
    size_t have = boundedLength(dst, capacity);
    if (have == capacity)
        return kInvalidArg;
    size_t add = boundedLength(src, kMaxSafeCapacity);
    size_t room = capacity - 1 - have;
    if (add <= room) {
        std::memmove(dst + have, src, add * sizeof(WCHAR));
        dst[have + add] = 0;
        return S_OK;
    }
    std::memmove(dst + have, src, room * sizeof(WCHAR));
    dst[capacity - 1] = 0;
    return kSafeStringCut;
}

int SafeStrCatA520(char* dst, const char* src) {
    constexpr size_t kSize = 520;
    if (!dst || !src) {
        DebugHook();
        return 0;
    }
    size_t have = boundedLength(dst, kSize);
    if (have == kSize) {
        DebugHook();
        return 0;
    }
    size_t add = std::strlen(src);
    size_t room = kSize - 1 - have;
    if (add <= room) {
        std::memmove(dst + have, src, add + 1);
        return 1;
    }
    std::memmove(dst + have, src, room);
    dst[kSize - 1] = 0;
    DebugHook();
    return 0;
}

int SafeVFormatW(WCHAR* dst, size_t capacity, const WCHAR* format, va_list args) {
    if (!dst || !format || !validCapacity(capacity)) {
        DebugHook();
        return 0;
    }
    // At most capacity-1 units are written; the terminator goes in by hand so that an output of exactly
    // capacity-1 units still counts as fitting.
    int n = _vsnwprintf(dst, capacity - 1, format, args);
    if (n < 0) {
        dst[capacity - 1] = 0;
        DebugHook();
        return 0;
    }
    dst[n] = 0;
    return 1;
}

int SafeFormatW(WCHAR* dst, size_t capacity, const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    int r = SafeVFormatW(dst, capacity, format, args);
    va_end(args);
    return r;
}

size_t SafeStrLenW(const WCHAR* s, size_t capacity) {
    return lengthOf(s, capacity);
}
size_t SafeStrLenA(const char* s, size_t capacity) {
    return lengthOf(s, capacity);
}

CWideBuffer::CWideBuffer(int chars) {
    if (chars <= 0)
        return;
    text_ = static_cast<WCHAR*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(chars) * sizeof(WCHAR)));
    if (text_) {
        chars_ = static_cast<DWORD>(chars);
        bytes_ = chars_ * sizeof(WCHAR);
    }
}

void CWideBuffer::Free() {
    if (text_)
        HeapFree(GetProcessHeap(), 0, text_);
    text_ = nullptr;
    bytes_ = chars_ = 0;
}

int CWideBuffer::Assign(const WCHAR* text) {
    if (!text || !text_)
        return 0;
    std::memset(text_, 0, bytes_);
    return SafeStrCopyW(text_, chars_, text);
}

int CWideBuffer::Format(const WCHAR* format, ...) {
    if (!format || !text_)
        return 0;
    std::memset(text_, 0, bytes_);
    va_list args;
    va_start(args, format);
    int r = SafeVFormatW(text_, chars_, format, args);
    va_end(args);
    return r;
}

WCHAR* AnsiToWideAlloc(const char* text) {
    if (!text)
        return nullptr;
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0)
        return nullptr;
    auto* out =
        static_cast<WCHAR*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, static_cast<SIZE_T>(n) * sizeof(WCHAR)));
    if (!out)
        return nullptr;
    MultiByteToWideChar(CP_ACP, 0, text, -1, out, n);
    return out;
}

char* WideToAnsiAlloc(const WCHAR* text) {
    if (!text)
        return nullptr;
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return nullptr;
    auto* out = static_cast<char*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, static_cast<SIZE_T>(n)));
    if (!out)
        return nullptr;
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, out, n, nullptr, nullptr) <= 0) {
        GlobalFree(out);
        return nullptr;
    }
    return out;
}

bool SafeStrEqualW(const WCHAR* a, const WCHAR* b, size_t capacity) {
    for (size_t i = 0; i < capacity; ++i) {
        if (a[i] != b[i])
            return false;
        if (a[i] == 0)
            return true;
    }
    return true;
}
