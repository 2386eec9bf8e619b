// Reference-counted strings: UTF-16 (CRefString) and ANSI (CRefStringA). Copies share one heap block
// until one of them writes.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// The header in front of every block's characters.
struct CRefStringData {
    int64_t refs;     // strings pointing at the block; -1 in the shared empty block
    int64_t length;   // characters without the terminator
    int64_t capacity; // characters the block holds without the terminator
};
static_assert(sizeof(CRefStringData) == 24);
static_assert(offsetof(CRefStringData, refs) == 0 && offsetof(CRefStringData, length) == 8 &&
              offsetof(CRefStringData, capacity) == 16);

class CRefString {
public:
    CRefString();
    CRefString(const CRefString& source);
    // A value below 0x10000 is a string id of the current string module.
    CRefString(const WCHAR* text);
    CRefString(const char* text);
    ~CRefString();

    CRefString& operator=(const CRefString& source);
    CRefString& operator=(const WCHAR* text);
    CRefString& operator=(const char* text);
    CRefString& operator+=(const WCHAR* text);
    friend CRefString operator+(const CRefString& a, const CRefString& b);
    friend CRefString operator+(const CRefString& a, const WCHAR* b);

    operator const WCHAR*() const { return m_pchData; }
    const WCHAR* GetString() const { return m_pchData; }
    int64_t GetLength() const { return GetData()->length; }
    bool IsEmpty() const { return GetData()->length == 0; }
    const CRefStringData* GetData() const { return reinterpret_cast<const CRefStringData*>(m_pchData) - 1; }

    void Release();
    static void FreeData(CRefStringData* data);
    void Empty();
    void AssignCopy(int64_t n, const WCHAR* text);
    void ConcatCopy(int64_t n1, const WCHAR* t1, int64_t n2, const WCHAR* t2);
    void ConcatInPlace(int64_t n, const WCHAR* text);
    // Null when the heap could not supply the block; the string is then unchanged.
    WCHAR* GetBuffer(int64_t minLength);
    void ReleaseBuffer(int newLength = -1);
    void CopyBeforeWrite();

    CRefString Mid(uint64_t pos, uint64_t count) const;
    CRefString Mid(uint64_t pos) const;
    CRefString Left(uint64_t n) const;
    CRefString Right1() const;
    int64_t ReverseFindBackslash() const;
    void TrimLeft();
    void TrimRight();

    BOOL LoadString(UINT id, HMODULE module = nullptr);
    void FormatV(const WCHAR* format, va_list arguments);
    void Format(const WCHAR* format, ...);
    void Format(UINT formatId, ...);

private:
    CRefStringData* data() const { return reinterpret_cast<CRefStringData*>(m_pchData) - 1; }
    bool AllocBuffer(int64_t capacity);
    void AllocCopy(CRefString& dest, uint64_t count, uint64_t start) const;
    void AssignAnsi(const char* text);

    WCHAR* m_pchData;
};

class CRefStringA {
public:
    CRefStringA();
    CRefStringA(const CRefStringA& source);
    // Converted to the ANSI code page into a block of twice the UTF-16 length.
    CRefStringA(const WCHAR* text);
    ~CRefStringA();

    CRefStringA& operator=(const CRefStringA& source);
    CRefStringA& operator=(const WCHAR* text);

    operator const char*() const { return m_pchData; }
    const char* GetString() const { return m_pchData; }
    int64_t GetLength() const { return GetData()->length; }
    bool IsEmpty() const { return GetData()->length == 0; }
    const CRefStringData* GetData() const { return reinterpret_cast<const CRefStringData*>(m_pchData) - 1; }

    bool AllocBuffer(int64_t capacity);
    void Release();
    static void FreeData(CRefStringData* data);
    void CopyBeforeWrite();
    void ConcatCopy(int64_t n1, const char* t1, int64_t n2, const char* t2);
    void ConcatInPlace(int64_t n, const char* bytes);
    void ReleaseBuffer(int newLength = -1);

private:
    CRefStringData* data() const { return reinterpret_cast<CRefStringData*>(m_pchData) - 1; }
    void ConvertFrom(const WCHAR* text, bool reuse);

    char* m_pchData;
};
