// Bounded string operations for the fixed-size text buffers of the driver interface, a small heap buffer
// for wide text and the two code-page conversions. A failed or cut operation leaves a terminated
// buffer behind and calls DebugHook.
#pragma once

#include <windows.h>

inline constexpr size_t kMaxSafeCapacity = 2147483647;

int SafeStrCopyW(WCHAR* dst, size_t capacity, const WCHAR* src);
int SafeStrCopyA(char* dst, size_t capacity, const char* src);
int SafeStrNCopyW(WCHAR* dst, size_t capacity, const WCHAR* src, size_t n);
int SafeStrNCopyA(char* dst, size_t capacity, const char* src, size_t n);
// 0, or 0x80070057 (dst untouched) or 0x8007007A (cut). Callers call DebugHook on a negative result.
HRESULT SafeStrCatW(WCHAR* dst, size_t capacity, const WCHAR* src);
int SafeStrCatA520(char* dst, const char* src);
int SafeFormatW(WCHAR* dst, size_t capacity, const WCHAR* format, ...);
int SafeVFormatW(WCHAR* dst, size_t capacity, const WCHAR* format, va_list args);
// Exact comparison of two texts in fields of `capacity` characters; texts that fill their field compare
// up to its end.
bool SafeStrEqualW(const WCHAR* a, const WCHAR* b, size_t capacity);
size_t SafeStrLenW(const WCHAR* s, size_t capacity);
size_t SafeStrLenA(const char* s, size_t capacity);

class CWideBuffer {
public:
    CWideBuffer() = default;
    explicit CWideBuffer(int chars);
    ~CWideBuffer() { Free(); }
    CWideBuffer(const CWideBuffer&) = delete;
    CWideBuffer& operator=(const CWideBuffer&) = delete;

    void Free();
    int Assign(const WCHAR* text);
    int Format(const WCHAR* format, ...);

    WCHAR* Data() const { return text_; }
    DWORD ByteSize() const { return bytes_; }
    DWORD CharSize() const { return chars_; }
    bool Empty() const { return text_ == nullptr; }

private:
    WCHAR* text_ = nullptr;
    DWORD bytes_ = 0;
    DWORD chars_ = 0;
};

// Fixed, zero-filled global blocks that the caller frees with GlobalFree.
WCHAR* AnsiToWideAlloc(const char* text);
char* WideToAnsiAlloc(const WCHAR* text);
