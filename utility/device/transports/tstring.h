// The transports' own growable narrow string and the small process-heap holders.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdint>

namespace vkccc {

class TString {
public:
    TString() = default;
    explicit TString(const char* text) { Assign(text); }
    TString(const TString& other) { Assign(other); }
    TString& operator=(const TString& other) {
        if (this != &other)
            Assign(other);
        return *this;
    }
    virtual ~TString() { Empty(); }

    void Assign(const char* text);
    void Assign(const TString& other) { Assign(other.GetBuffer()); }
    void Append(const char* text);
    void Append(const TString& other) { Append(other.GetBuffer()); }
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args);
    TString Left(int64_t count) const;
    int64_t ReverseFind(char c) const;
    char GetAt(int64_t index) const;
    int64_t GetLength() const { return length_; }
    int32_t IsEmpty() const { return length_ == 0 ? 1 : 0; }
    int32_t Compare(const char* text) const;
    int32_t CompareNoCase(const char* text) const;
    void Empty();
    const char* GetBuffer() const { return buffer_ ? buffer_ : ""; }

    // The upper bound of what format with these arguments writes, without its terminator.
    static size_t FormatBound(const char* format, va_list args);

private:
    char* buffer_ = nullptr;
    int64_t length_ = 0;
};

void* HeapAllocZeroed(SIZE_T size);
void HeapFreeIfAny(void* p);
char* HeapStrDup(const char* text);

class CDebgMem {
public:
    virtual ~CDebgMem() { Free(); }
    void* Allocate(SIZE_T size);
    void Free();
    SIZE_T GetSize() const;
    void Clear();
    void* Get() const { return block_; }

private:
    void* block_ = nullptr;
};

class CAppMem {
public:
    virtual ~CAppMem() { Free(); }
    void Set(void* block) {
        Free();
        block_ = block;
    }
    void* Get() const { return block_; }
    void Free();

private:
    void* block_ = nullptr;
};

class CStrLoader {
public:
    virtual ~CStrLoader() = default;
    void Set(const char* text) { mem_.Set(HeapStrDup(text)); }
    const char* Get() const { return static_cast<const char*>(mem_.Get()); }

private:
    CAppMem mem_;
};

// Measures a wait in seconds on the monotonic tick, so that a clock change cannot end it early or late.
class CWtcLclTime {
public:
    virtual ~CWtcLclTime() = default;
    int32_t Start(uint32_t seconds);
    // 0 before the limit, 1 at or after it.
    int32_t CheckElapsed() const;

private:
    ULONGLONG startTick_ = 0;
    uint16_t limit_ = 0;
};

} // namespace vkccc
