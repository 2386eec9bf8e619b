// CString's editing, searching and formatting.
#include "afxwin.h"

#include <cwctype>

namespace {

// Besides the ASCII blanks this accepts the ideographic space (0x3000) and the no-break space
// (0xA0).
bool isSpace(WCHAR c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f' || c == 0x3000 ||
           c == 0xA0;
}

// A null set holds nothing, so callers such as Trim and SpanExcluding can pass one on unchecked.
bool inSet(WCHAR c, LPCWSTR set) {
    for (; set && *set; ++set)
        if (*set == c)
            return true;
    return false;
}

} // namespace

CString::CString(const char* s) {
    if (!s)
        return;
    // With a length of -1 the count includes the terminator: "abc" gives 4, and the last resize
    // drops it to 3.
    int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    if (n <= 0)
        return;
    m_s.resize((size_t)n);
    MultiByteToWideChar(CP_ACP, 0, s, -1, m_s.data(), n);
    m_s.resize((size_t)n - 1);
}

// Never shrinks the text. After growing, GetLength reports minLength until ReleaseBuffer sets the
// real length, so call that once the buffer is filled.
LPWSTR CString::GetBuffer(int minLength) {
    if (minLength > GetLength())
        m_s.resize((size_t)minLength);
    m_s.reserve(m_s.size() + 1);
    return m_s.data();
}

LPWSTR CString::GetBufferSetLength(int length) {
    m_s.resize((size_t)std::max(length, 0));
    return m_s.data();
}

// A negative length means the text ends at the first null, or at the full size if there is none. A
// length beyond the current size is ignored.
void CString::ReleaseBuffer(int newLength) {
    if (newLength < 0) {
        size_t n = 0;
        while (n < m_s.size() && m_s[n])
            ++n;
        m_s.resize(n);
    } else if ((size_t)newLength <= m_s.size())
        m_s.resize((size_t)newLength);
}

int CString::Compare(LPCWSTR s) const {
    int r = m_s.compare(s ? s : u"");
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// lstrcmpiW orders by the user's locale, whereas Compare goes by plain code unit values.
int CString::CompareNoCase(LPCWSTR s) const {
    return lstrcmpiW(m_s.c_str(), s ? s : u"");
}

int CString::Find(WCHAR ch, int start) const {
    if (start < 0 || start >= GetLength())
        return -1;
    auto p = m_s.find(ch, (size_t)start);
    return p == std::u16string::npos ? -1 : (int)p;
}

int CString::Find(LPCWSTR sub, int start) const {
    // A start equal to the length is allowed here, unlike in the single character search, so an
    // empty sub can match at the very end.
    if (!sub || start < 0 || start > GetLength())
        return -1;
    auto p = m_s.find(sub, (size_t)start);
    return p == std::u16string::npos ? -1 : (int)p;
}

int CString::ReverseFind(WCHAR ch) const {
    auto p = m_s.rfind(ch);
    return p == std::u16string::npos ? -1 : (int)p;
}

int CString::FindOneOf(LPCWSTR chars) const {
    for (int i = 0; i < GetLength(); ++i)
        if (inSet(m_s[(size_t)i], chars))
            return i;
    return -1;
}

CString CString::Mid(int first) const {
    return Mid(first, GetLength());
}

CString CString::Mid(int first, int count) const {
    // first is clamped before count because count's upper limit depends on it. On "hello", Mid(3,
    // 10) becomes first 3 and count 2, giving "lo".
    first = std::clamp(first, 0, GetLength());
    count = std::clamp(count, 0, GetLength() - first);
    return CString(std::u16string_view(m_s).substr((size_t)first, (size_t)count));
}

CString CString::Left(int count) const {
    return Mid(0, count);
}

CString CString::Right(int count) const {
    count = std::clamp(count, 0, GetLength());
    return Mid(GetLength() - count, count);
}

CString CString::SpanIncluding(LPCWSTR chars) const {
    int i = 0;
    while (i < GetLength() && inSet(m_s[(size_t)i], chars))
        ++i;
    return Left(i);
}

CString CString::SpanExcluding(LPCWSTR chars) const {
    int i = 0;
    while (i < GetLength() && !inSet(m_s[(size_t)i], chars))
        ++i;
    return Left(i);
}

// start is the caller's cursor and turns -1 when no token is left; an empty result comes only with
// that. Runs of delimiters count as one: "a,,b" split on "," gives "a" with start 2, then "b" with
// start 5, then an empty string with start -1.
CString CString::Tokenize(LPCWSTR tokens, int& start) const {
    if (start < 0) {
        start = -1;
        return CString();
    }
    int i = start;
    while (i < GetLength() && inSet(m_s[(size_t)i], tokens))
        ++i;
    if (i >= GetLength()) {
        start = -1;
        return CString();
    }
    int j = i;
    while (j < GetLength() && !inSet(m_s[(size_t)j], tokens))
        ++j;
    // Steps over the delimiter that ended the token. After the last token this may lie past the
    // end, which the next call's length check handles.
    start = j + 1;
    return Mid(i, j - i);
}

int CString::Replace(WCHAR from, WCHAR to) {
    int n = 0;
    for (auto& c : m_s)
        if (c == from) {
            c = to;
            ++n;
        }
    return n;
}

int CString::Replace(LPCWSTR from, LPCWSTR to) {
    if (!from || !*from)
        return 0;
    // Copies are taken because from or to may point into this string's own text, which the loop
    // changes.
    std::u16string f(from), t(to ? to : u"");
    int n = 0;
    // The search resumes after the inserted text, so replacing "a" with "aa" in "aba" ends at
    // "aabaa" with a count of 2 instead of looping forever.
    for (size_t p = m_s.find(f); p != std::u16string::npos; p = m_s.find(f, p + t.size())) {
        m_s.replace(p, f.size(), t);
        ++n;
    }
    return n;
}

int CString::Remove(WCHAR ch) {
    auto n = std::erase(m_s, ch);
    return (int)n;
}

int CString::Insert(int index, WCHAR ch) {
    index = std::clamp(index, 0, GetLength());
    m_s.insert(m_s.begin() + index, ch);
    return GetLength();
}

// An index out of range is moved to the nearest end, and a null s inserts nothing. The result is
// the new length.
int CString::Insert(int index, LPCWSTR s) {
    index = std::clamp(index, 0, GetLength());
    if (s)
        m_s.insert((size_t)index, s);
    return GetLength();
}

int CString::Delete(int index, int count) {
    // An index out of range deletes nothing, while too large a count is cut to what remains:
    // Delete(3, 10) on "hello" leaves "hel".
    if (index >= 0 && index < GetLength() && count > 0)
        m_s.erase((size_t)index, (size_t)std::min(count, GetLength() - index));
    return GetLength();
}

CString& CString::TrimLeft() {
    size_t i = 0;
    while (i < m_s.size() && isSpace(m_s[i]))
        ++i;
    m_s.erase(0, i);
    return *this;
}

CString& CString::TrimRight() {
    while (!m_s.empty() && isSpace(m_s.back()))
        m_s.pop_back();
    return *this;
}

CString& CString::TrimLeft(LPCWSTR chars) {
    size_t i = 0;
    while (i < m_s.size() && inSet(m_s[i], chars))
        ++i;
    m_s.erase(0, i);
    return *this;
}

CString& CString::TrimRight(LPCWSTR chars) {
    while (!m_s.empty() && inSet(m_s.back(), chars))
        m_s.pop_back();
    return *this;
}

CString& CString::Trim() {
    // Trimming the right end first leaves TrimLeft fewer characters to shift.
    return TrimRight().TrimLeft();
}

CString& CString::Trim(WCHAR ch) {
    WCHAR set[2] = {ch, 0};
    return Trim(set);
}

CString& CString::Trim(LPCWSTR chars) {
    return TrimRight(chars).TrimLeft(chars);
}

// Surrogate halves are skipped, since one half alone is not a character with a case. Mapping unit
// by unit keeps the length unchanged.
CString& CString::MakeUpper() {
    for (auto& c : m_s)
        if (c < 0xD800 || c > 0xDFFF)
            c = (WCHAR)std::towupper((wint_t)c);
    return *this;
}

CString& CString::MakeLower() {
    for (auto& c : m_s)
        if (c < 0xD800 || c > 0xDFFF)
            c = (WCHAR)std::towlower((wint_t)c);
    return *this;
}

CString& CString::MakeReverse() {
    std::reverse(m_s.begin(), m_s.end());
    return *this;
}

void CString::FormatV(LPCWSTR format, va_list args) {
    if (!format) {
        m_s.clear();
        return;
    }
    va_list copy;
    // Measuring consumes its argument list, so it works on a copy and leaves args for the real
    // formatting pass.
    va_copy(copy, args);
    int n = _vscwprintf(format, copy);
    va_end(copy);
    if (n < 0) {
        // A format the printf rules refuse (%n) leaves the string empty rather than half-written.
        m_s.clear();
        return;
    }
    // Formatting goes to a separate buffer because an argument may point at this string's own
    // text, as in s.Format(u"%s!", s.GetBuffer(0)). The extra place is for the terminator, dropped
    // afterwards.
    std::u16string out((size_t)n + 1, u'\0');
    _vsnwprintf(out.data(), out.size(), format, args);
    out.resize((size_t)n);
    m_s = std::move(out);
}

void CString::Format(LPCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::AppendFormat(LPCWSTR format, ...) {
    // Formatted apart and then appended, so arguments may refer to this string, and a refused
    // format adds nothing.
    CString more;
    va_list args;
    va_start(args, format);
    more.FormatV(format, args);
    va_end(args);
    m_s += more.m_s;
}

BOOL CString::LoadString(UINT id) {
    return LoadString(AfxGetResourceHandle(), id);
}

BOOL CString::LoadString(HINSTANCE instance, UINT id) {
    // LoadStringW cuts longer resources to fit, so at most 4095 characters are loaded.
    std::u16string buf(4096, u'\0');
    int n = LoadStringW(instance, id, buf.data(), (int)buf.size());
    // A missing string and an empty one both give 0, so either clears the text and returns FALSE.
    if (n <= 0) {
        m_s.clear();
        return FALSE;
    }
    buf.resize((size_t)n);
    m_s = std::move(buf);
    return TRUE;
}
