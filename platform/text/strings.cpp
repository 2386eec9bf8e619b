#include "vkr/win/strings.h"
#include "chartype.h"
#include "text/codepage.h"
#include "vkr/win/codepage.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

using vkr::lowerChar;
using vkr::upperChar;

namespace {

std::u16string_view viewOf(const WCHAR* s, int count) {
    if (!s)
        return {};
    return count < 0 ? std::u16string_view(s) : std::u16string_view(s, static_cast<size_t>(count));
}

// Primary order of one unit: symbols and white space, then digits, then letters and the rest;
// within a group the upper-case unit decides.
unsigned primary(char16_t c) {
    char16_t u = upperChar(c);
    unsigned group = vkr::text::isDigit(c) ? 1u : (vkr::text::isAlpha(c) || c >= 0x3000) ? 2u : 0u;
    return (group << 16) | u;
}

int wordCompare(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned x = primary(a[i]), y = primary(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    if (ignoreCase)
        return 0;
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == b[i])
            continue;
        // Same letter in another case: the lower-case form sorts first.
        bool aLower = lowerChar(a[i]) == a[i];
        bool bLower = lowerChar(b[i]) == b[i];
        if (aLower != bLower)
            return aLower ? -1 : 1;
        return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

int nullCompare(const void* a, const void* b) {
    if (!a && !b)
        return 0;
    return !a ? -1 : 1;
}

template <class C> size_t len(const C* s) {
    return std::char_traits<C>::length(s);
}

template <class C> C* copyN(C* dest, const C* src, int max) {
    if (!dest || !src)
        return nullptr;
    if (max <= 0)
        return dest;
    int i = 0;
    for (; i < max - 1 && src[i]; ++i)
        dest[i] = src[i];
    dest[i] = 0;
    return dest;
}

bool isSingleChar(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) >> 16) == 0;
}

std::u16string ansiString(const char* s) {
    return vkr::ansiToWide(s ? std::string_view(s) : std::string_view());
}

} // namespace

VKR_API int lstrlenW(LPCWSTR s) {
    return s ? static_cast<int>(len(s)) : 0;
}
VKR_API int lstrlenA(LPCSTR s) {
    return s ? static_cast<int>(std::strlen(s)) : 0;
}

VKR_API LPWSTR lstrcpyW(LPWSTR d, LPCWSTR s) {
    if (!d || !s)
        return nullptr;
    std::memmove(d, s, (len(s) + 1) * sizeof(WCHAR));
    return d;
}
VKR_API LPSTR lstrcpyA(LPSTR d, LPCSTR s) {
    if (!d || !s)
        return nullptr;
    std::memmove(d, s, std::strlen(s) + 1);
    return d;
}
VKR_API LPWSTR lstrcpynW(LPWSTR d, LPCWSTR s, int n) {
    return copyN(d, s, n);
}
VKR_API LPSTR lstrcpynA(LPSTR d, LPCSTR s, int n) {
    return copyN(d, s, n);
}
VKR_API LPWSTR lstrcatW(LPWSTR d, LPCWSTR s) {
    if (!d || !s)
        return nullptr;
    lstrcpyW(d + len(d), s);
    return d;
}
VKR_API LPSTR lstrcatA(LPSTR d, LPCSTR s) {
    if (!d || !s)
        return nullptr;
    lstrcpyA(d + std::strlen(d), s);
    return d;
}

VKR_API int lstrcmpW(LPCWSTR a, LPCWSTR b) {
    if (!a || !b)
        return nullCompare(a, b);
    return wordCompare(a, b, false);
}
VKR_API int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
    if (!a || !b)
        return nullCompare(a, b);
    return wordCompare(a, b, true);
}
VKR_API int lstrcmpA(LPCSTR a, LPCSTR b) {
    if (!a || !b)
        return nullCompare(a, b);
    return wordCompare(ansiString(a), ansiString(b), false);
}
VKR_API int lstrcmpiA(LPCSTR a, LPCSTR b) {
    if (!a || !b)
        return nullCompare(a, b);
    return wordCompare(ansiString(a), ansiString(b), true);
}

VKR_API int CompareStringW(LCID, DWORD flags, LPCWSTR a, int na, LPCWSTR b, int nb) {
    if (!a || !b || na < -1 || nb < -1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string x(viewOf(a, na)), y(viewOf(b, nb));
    if (flags & NORM_IGNORESYMBOLS) {
        auto strip = [](std::u16string& s) {
            std::u16string kept;
            for (char16_t c : s)
                if (vkr::text::isAlpha(c) || vkr::text::isDigit(c) || c >= 0x3000)
                    kept += c;
            s = kept;
        };
        strip(x);
        strip(y);
    }
    bool ignoreCase = (flags & (NORM_IGNORECASE | LINGUISTIC_IGNORECASE)) != 0;
    return wordCompare(x, y, ignoreCase) + 2;
}

VKR_API int CompareStringOrdinal(LPCWSTR a, int na, LPCWSTR b, int nb, BOOL ignoreCase) {
    if (!a || !b || na < -1 || nb < -1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto x = viewOf(a, na), y = viewOf(b, nb);
    size_t n = x.size() < y.size() ? x.size() : y.size();
    for (size_t i = 0; i < n; ++i) {
        char16_t p = ignoreCase ? upperChar(x[i]) : x[i];
        char16_t q = ignoreCase ? upperChar(y[i]) : y[i];
        if (p != q)
            return p < q ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    }
    if (x.size() == y.size())
        return CSTR_EQUAL;
    return x.size() < y.size() ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

VKR_API LPWSTR CharUpperW(LPWSTR s) {
    if (isSingleChar(s))
        return reinterpret_cast<LPWSTR>(
            static_cast<uintptr_t>(upperChar(static_cast<char16_t>(reinterpret_cast<uintptr_t>(s)))));
    for (WCHAR* p = s; *p; ++p)
        *p = upperChar(*p);
    return s;
}
VKR_API LPWSTR CharLowerW(LPWSTR s) {
    if (isSingleChar(s))
        return reinterpret_cast<LPWSTR>(
            static_cast<uintptr_t>(lowerChar(static_cast<char16_t>(reinterpret_cast<uintptr_t>(s)))));
    for (WCHAR* p = s; *p; ++p)
        *p = lowerChar(*p);
    return s;
}
VKR_API DWORD CharUpperBuffW(LPWSTR s, DWORD n) {
    if (!s)
        return 0;
    for (DWORD i = 0; i < n; ++i)
        s[i] = upperChar(s[i]);
    return n;
}
VKR_API DWORD CharLowerBuffW(LPWSTR s, DWORD n) {
    if (!s)
        return 0;
    for (DWORD i = 0; i < n; ++i)
        s[i] = lowerChar(s[i]);
    return n;
}

namespace {
// Maps each character of an ANSI text through the wide case mapping, keeping characters whose mapped
// form has another length in the code page unchanged.
char* mapAnsi(char* s, char16_t (*map)(char16_t)) {
    if (isSingleChar(s)) {
        char one[2] = {static_cast<char>(reinterpret_cast<uintptr_t>(s) & 0xFF), 0};
        std::u16string w = vkr::ansiToWide(std::string_view(one, 1));
        if (w.size() == 1) {
            std::string back = vkr::wideToAnsi(std::u16string(1, map(w[0])));
            if (back.size() == 1)
                return reinterpret_cast<char*>(static_cast<uintptr_t>(static_cast<unsigned char>(back[0])));
        }
        return s;
    }
    for (char* p = s; *p;) {
        char* next = CharNextA(p);
        size_t n = static_cast<size_t>(next - p);
        std::u16string w = vkr::ansiToWide(std::string_view(p, n));
        if (w.size() == 1) {
            std::string back = vkr::wideToAnsi(std::u16string(1, map(w[0])));
            if (back.size() == n)
                std::memcpy(p, back.data(), n);
        }
        p = next;
    }
    return s;
}
} // namespace

VKR_API LPSTR CharUpperA(LPSTR s) {
    return mapAnsi(s, upperChar);
}
VKR_API LPSTR CharLowerA(LPSTR s) {
    return mapAnsi(s, lowerChar);
}

VKR_API LPWSTR CharNextW(LPCWSTR s) {
    if (!s || !*s)
        return const_cast<LPWSTR>(s);
    const WCHAR* p = s;
    if (*p >= 0xD800 && *p <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF)
        p += 2;
    else
        ++p;
    while (*p && vkr::text::isCombining(*p))
        ++p;
    return const_cast<LPWSTR>(p);
}

VKR_API LPWSTR CharPrevW(LPCWSTR start, LPCWSTR cur) {
    if (!start || !cur || cur <= start)
        return const_cast<LPWSTR>(start);
    const WCHAR* p = cur - 1;
    while (p > start && vkr::text::isCombining(*p))
        --p;
    if (p > start && *p >= 0xDC00 && *p <= 0xDFFF && p[-1] >= 0xD800 && p[-1] <= 0xDBFF)
        --p;
    return const_cast<LPWSTR>(p);
}

VKR_API BOOL IsCharAlphaW(WCHAR c) {
    return vkr::text::isAlpha(c);
}
VKR_API BOOL IsCharAlphaNumericW(WCHAR c) {
    return vkr::text::isAlpha(c) || vkr::text::isDigit(c);
}
VKR_API BOOL IsCharUpperW(WCHAR c) {
    return vkr::text::isUpper(c);
}
VKR_API BOOL IsCharLowerW(WCHAR c) {
    return vkr::text::isLower(c);
}

VKR_API BOOL GetStringTypeW(DWORD type, LPCWSTR s, int n, LPWORD out) {
    if (!s || !out || n < -1 || n == 0 || (type != CT_CTYPE1 && type != CT_CTYPE2 && type != CT_CTYPE3)) {
        SetLastError(type == CT_CTYPE1 || type == CT_CTYPE2 || type == CT_CTYPE3 ? ERROR_INVALID_PARAMETER
                                                                                 : ERROR_INVALID_FLAGS);
        return FALSE;
    }
    size_t count = n < 0 ? len(s) + 1 : static_cast<size_t>(n);
    for (size_t i = 0; i < count; ++i)
        out[i] = type == CT_CTYPE1   ? vkr::text::ctype1(s[i])
                 : type == CT_CTYPE2 ? vkr::text::ctype2(s[i])
                                     : vkr::text::ctype3(s[i]);
    return TRUE;
}

VKR_API BOOL GetStringTypeExW(LCID, DWORD type, LPCWSTR s, int n, LPWORD out) {
    return GetStringTypeW(type, s, n, out);
}

// The C runtime on UTF-16 text.

size_t wcslen(const WCHAR* s) {
    return len(s);
}
size_t wcsnlen(const WCHAR* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n])
        ++n;
    return n;
}
WCHAR* wcscpy(WCHAR* d, const WCHAR* s) {
    std::memmove(d, s, (len(s) + 1) * sizeof(WCHAR));
    return d;
}
WCHAR* wcsncpy(WCHAR* d, const WCHAR* s, size_t count) {
    size_t i = 0;
    for (; i < count && s[i]; ++i)
        d[i] = s[i];
    for (; i < count; ++i)
        d[i] = 0;
    return d;
}
WCHAR* wcscat(WCHAR* d, const WCHAR* s) {
    wcscpy(d + len(d), s);
    return d;
}
WCHAR* wcsncat(WCHAR* d, const WCHAR* s, size_t count) {
    WCHAR* e = d + len(d);
    size_t i = 0;
    for (; i < count && s[i]; ++i)
        e[i] = s[i];
    e[i] = 0;
    return d;
}
int wcscmp(const WCHAR* a, const WCHAR* b) {
    for (;; ++a, ++b) {
        if (*a != *b)
            return *a < *b ? -1 : 1;
        if (!*a)
            return 0;
    }
}
int wcsncmp(const WCHAR* a, const WCHAR* b, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
        if (!a[i])
            return 0;
    }
    return 0;
}
const WCHAR* wcschr(const WCHAR* s, WCHAR c) {
    for (;; ++s) {
        if (*s == c)
            return s;
        if (!*s)
            return nullptr;
    }
}
WCHAR* wcschr(WCHAR* s, WCHAR c) {
    return const_cast<WCHAR*>(wcschr(static_cast<const WCHAR*>(s), c));
}
const WCHAR* wcsrchr(const WCHAR* s, WCHAR c) {
    const WCHAR* found = nullptr;
    for (;; ++s) {
        if (*s == c)
            found = s;
        if (!*s)
            return found;
    }
}
WCHAR* wcsrchr(WCHAR* s, WCHAR c) {
    return const_cast<WCHAR*>(wcsrchr(static_cast<const WCHAR*>(s), c));
}
const WCHAR* wcsstr(const WCHAR* s, const WCHAR* sub) {
    std::u16string_view v(s);
    size_t at = v.find(sub);
    return at == std::u16string_view::npos ? nullptr : s + at;
}
WCHAR* wcsstr(WCHAR* s, const WCHAR* sub) {
    return const_cast<WCHAR*>(wcsstr(static_cast<const WCHAR*>(s), sub));
}
const WCHAR* wcspbrk(const WCHAR* s, const WCHAR* set) {
    for (; *s; ++s)
        if (wcschr(set, *s))
            return s;
    return nullptr;
}
WCHAR* wcspbrk(WCHAR* s, const WCHAR* set) {
    return const_cast<WCHAR*>(wcspbrk(static_cast<const WCHAR*>(s), set));
}
size_t wcsspn(const WCHAR* s, const WCHAR* set) {
    size_t n = 0;
    while (s[n] && wcschr(set, s[n]))
        ++n;
    return n;
}
size_t wcscspn(const WCHAR* s, const WCHAR* set) {
    size_t n = 0;
    while (s[n] && !wcschr(set, s[n]))
        ++n;
    return n;
}
WCHAR* wmemcpy(WCHAR* d, const WCHAR* s, size_t n) {
    std::memcpy(d, s, n * sizeof(WCHAR));
    return d;
}
WCHAR* wmemmove(WCHAR* d, const WCHAR* s, size_t n) {
    std::memmove(d, s, n * sizeof(WCHAR));
    return d;
}
WCHAR* wmemset(WCHAR* d, WCHAR c, size_t n) {
    for (size_t i = 0; i < n; ++i)
        d[i] = c;
    return d;
}

namespace vkr::crt {
int iswspace(WCHAR c) {
    return vkr::text::isSpace(c);
}
int iswdigit(WCHAR c) {
    return vkr::text::isDigit(c);
}
int iswxdigit(WCHAR c) {
    return vkr::text::isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
int iswalpha(WCHAR c) {
    return vkr::text::isAlpha(c);
}
int iswalnum(WCHAR c) {
    return vkr::text::isAlpha(c) || vkr::text::isDigit(c);
}
int iswupper(WCHAR c) {
    return vkr::text::isUpper(c);
}
int iswlower(WCHAR c) {
    return vkr::text::isLower(c);
}
int iswpunct(WCHAR c) {
    return vkr::text::isPunct(c);
}
WCHAR towupper(WCHAR c) {
    return upperChar(c);
}
WCHAR towlower(WCHAR c) {
    return lowerChar(c);
}
} // namespace vkr::crt

VKR_API int _wcsicmp(const WCHAR* a, const WCHAR* b) {
    if (!a || !b)
        return nullCompare(a, b);
    // The runtime folds to lower case before comparing, so '_' sorts after letters.
    for (;; ++a, ++b) {
        char16_t x = lowerChar(*a), y = lowerChar(*b);
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            return 0;
    }
}
VKR_API int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count) {
    if (!a || !b)
        return count ? nullCompare(a, b) : 0;
    for (size_t i = 0; i < count; ++i) {
        char16_t x = lowerChar(a[i]), y = lowerChar(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            return 0;
    }
    return 0;
}
VKR_API WCHAR* _wcslwr(WCHAR* s) {
    if (s)
        for (WCHAR* p = s; *p; ++p)
            *p = lowerChar(*p);
    return s;
}
VKR_API WCHAR* _wcsupr(WCHAR* s) {
    if (s)
        for (WCHAR* p = s; *p; ++p)
            *p = upperChar(*p);
    return s;
}
VKR_API WCHAR* _wcsdup(const WCHAR* s) {
    if (!s)
        return nullptr;
    size_t bytes = (len(s) + 1) * sizeof(WCHAR);
    auto* d = static_cast<WCHAR*>(std::malloc(bytes));
    if (d)
        std::memcpy(d, s, bytes);
    return d;
}

namespace {
int asciiLower(int c) {
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}
} // namespace

VKR_API int _stricmp(const char* a, const char* b) {
    return _strnicmp(a, b, static_cast<size_t>(-1));
}
VKR_API int _strnicmp(const char* a, const char* b, size_t count) {
    if (!a || !b)
        return count ? nullCompare(a, b) : 0;
    for (size_t i = 0; i < count; ++i) {
        int x = asciiLower(static_cast<unsigned char>(a[i])),
            y = asciiLower(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            return 0;
    }
    return 0;
}
VKR_API char* _strlwr(char* s) {
    if (s)
        for (char* p = s; *p; ++p)
            *p = static_cast<char>(asciiLower(static_cast<unsigned char>(*p)));
    return s;
}
VKR_API char* _strupr(char* s) {
    if (s)
        for (char* p = s; *p; ++p)
            if (*p >= 'a' && *p <= 'z')
                *p = static_cast<char>(*p - 32);
    return s;
}

namespace {

template <class C> errno_t copyS(C* d, size_t size, const C* s, size_t count, bool append) {
    if (!d || size == 0)
        return EINVAL;
    if (!s) {
        d[0] = 0;
        return EINVAL;
    }
    size_t start = 0;
    if (append) {
        while (start < size && d[start])
            ++start;
        if (start == size) {
            d[0] = 0; // no terminator: not a string
            return EINVAL;
        }
    }
    size_t room = size - start - 1;
    size_t n = 0;
    while (n < count && s[n] && n <= room)
        ++n;
    if (n > room) {
        if (count == _TRUNCATE) {
            std::memcpy(d + start, s, room * sizeof(C));
            d[start + room] = 0;
            return STRUNCATE;
        }
        d[0] = 0;
        return ERANGE;
    }
    std::memmove(d + start, s, n * sizeof(C));
    d[start + n] = 0;
    return 0;
}

} // namespace

VKR_API errno_t wcscpy_s(WCHAR* d, size_t size, const WCHAR* s) {
    return copyS(d, size, s, static_cast<size_t>(-2), false);
}
VKR_API errno_t wcsncpy_s(WCHAR* d, size_t size, const WCHAR* s, size_t count) {
    return copyS(d, size, s, count, false);
}
VKR_API errno_t wcscat_s(WCHAR* d, size_t size, const WCHAR* s) {
    return copyS(d, size, s, static_cast<size_t>(-2), true);
}
VKR_API errno_t wcsncat_s(WCHAR* d, size_t size, const WCHAR* s, size_t count) {
    return copyS(d, size, s, count, true);
}
VKR_API errno_t strcpy_s(char* d, size_t size, const char* s) {
    return copyS(d, size, s, static_cast<size_t>(-2), false);
}
VKR_API errno_t strncpy_s(char* d, size_t size, const char* s, size_t count) {
    return copyS(d, size, s, count, false);
}
VKR_API errno_t strcat_s(char* d, size_t size, const char* s) {
    return copyS(d, size, s, static_cast<size_t>(-2), true);
}
