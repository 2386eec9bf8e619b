// CString: a UTF-16 string with the editing and formatting calls the applications use. Format follows
// the platform's wide printf rules (%s wide, %S and %hs narrow).
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <string>
#include <string_view>

// Holds UTF-16 text in a std::u16string and converts to and from raw pointers, so it can be handed
// to platform calls that take an LPCWSTR. Text enters through constructors, assignment or
// LoadString, and leaves through pointers into m_s that last until the next change. Length is
// counted in 16-bit units and kept apart from the terminator, so an embedded null survives + and
// == between two strings but ends the text for a pointer's reader. The inline constructors and
// operators take a null pointer as empty text.
class CString {
public:
    CString() = default;
    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    // A pointer whose value fits in 16 bits is a string resource id, not text:
    // MAKEINTRESOURCEW(100) starts empty and then loads string 100. Null also passes
    // IS_INTRESOURCE, hence the separate test.
    CString(LPCWSTR s) : m_s(s && !IS_INTRESOURCE(s) ? s : u"") {
        if (s && IS_INTRESOURCE(s))
            LoadString((UINT)(ULONG_PTR)s);
    }
    // Copies exactly n units, nulls included, so s must have that many; a negative n gives an
    // empty string.
    CString(LPCWSTR s, int n) : m_s(s ? std::u16string(s, (size_t)std::max(n, 0)) : std::u16string()) {}
    CString(const char* s); // from the ANSI code page
    CString(WCHAR ch, int repeat = 1) : m_s((size_t)std::max(repeat, 0), ch) {}
    CString(std::u16string_view s) : m_s(s) {}
    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;
    // Unlike the constructor, this reads s as text whatever its value, so resource ids go through
    // LoadString.
    CString& operator=(LPCWSTR s) {
        m_s = s ? s : u"";
        return *this;
    }
    CString& operator=(WCHAR ch) {
        m_s.assign(1, ch);
        return *this;
    }

    int GetLength() const { return (int)m_s.size(); }
    bool IsEmpty() const { return m_s.empty(); }
    void Empty() { m_s.clear(); }
    // Outside the string the answer is 0, so a scan may read index GetLength() as a terminator.
    WCHAR GetAt(int i) const { return i >= 0 && i < GetLength() ? m_s[(size_t)i] : 0; }
    void SetAt(int i, WCHAR ch) {
        if (i >= 0 && i < GetLength())
            m_s[(size_t)i] = ch;
    }
    WCHAR operator[](int i) const { return GetAt(i); }
    operator LPCWSTR() const { return m_s.c_str(); }
    LPCWSTR GetString() const { return m_s.c_str(); }
    const std::u16string& str() const { return m_s; }

    // A writable buffer of at least minLength units; ReleaseBuffer takes the length up to the terminator.
    LPWSTR GetBuffer(int minLength = 0);
    LPWSTR GetBufferSetLength(int length);
    void ReleaseBuffer(int newLength = -1);

    CString& operator+=(const CString& s) {
        m_s += s.m_s;
        return *this;
    }
    CString& operator+=(LPCWSTR s) {
        if (s)
            m_s += s;
        return *this;
    }
    CString& operator+=(WCHAR ch) {
        m_s += ch;
        return *this;
    }
    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_s + b.m_s); }
    friend CString operator+(const CString& a, LPCWSTR b) { return CString(a.m_s + (b ? b : u"")); }
    friend CString operator+(LPCWSTR a, const CString& b) { return CString((a ? a : u"") + b.m_s); }
    friend CString operator+(const CString& a, WCHAR b) { return CString(a.m_s + b); }
    friend bool operator==(const CString& a, const CString& b) { return a.m_s == b.m_s; }
    friend bool operator==(const CString& a, LPCWSTR b) { return a.m_s == (b ? b : u""); }
    // Orders by code unit, without locale or case folding, which is how CString keys in a CMap are
    // sorted.
    friend bool operator<(const CString& a, const CString& b) { return a.m_s < b.m_s; }

    int Compare(LPCWSTR s) const;
    int CompareNoCase(LPCWSTR s) const;

    // Searching: indexes from 0, -1 when absent.
    int Find(WCHAR ch, int start = 0) const;
    int Find(LPCWSTR sub, int start = 0) const;
    int ReverseFind(WCHAR ch) const;
    int FindOneOf(LPCWSTR chars) const;

    // Extraction clamps to the string, as the applications expect of out-of-range counts.
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Left(int count) const;
    CString Right(int count) const;
    CString SpanIncluding(LPCWSTR chars) const;
    CString SpanExcluding(LPCWSTR chars) const;
    CString Tokenize(LPCWSTR tokens, int& start) const;

    // Editing.
    int Replace(WCHAR from, WCHAR to);
    int Replace(LPCWSTR from, LPCWSTR to);
    int Remove(WCHAR ch);
    int Insert(int index, WCHAR ch);
    int Insert(int index, LPCWSTR s);
    int Delete(int index, int count = 1);
    CString& Trim();
    CString& Trim(WCHAR ch);
    CString& Trim(LPCWSTR chars);
    CString& TrimLeft();
    CString& TrimLeft(LPCWSTR chars);
    CString& TrimRight();
    CString& TrimRight(LPCWSTR chars);
    CString& MakeUpper();
    CString& MakeLower();
    CString& MakeReverse();

    // Pass a CString argument as GetString() or with a cast, since nothing converts it on its way
    // through the ellipsis.
    void Format(LPCWSTR format, ...);
    void FormatV(LPCWSTR format, va_list args);
    void AppendFormat(LPCWSTR format, ...);
    BOOL LoadString(UINT id);
    BOOL LoadString(HINSTANCE instance, UINT id);

private:
    std::u16string m_s;
};

typedef CString CStringW;
