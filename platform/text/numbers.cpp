// Number parsing and printing of the C runtime, on UTF-16 text, with the Windows type widths.
#include "vkr/win/strings.h"
#include "chartype.h"
#include "vkr/unicode.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace {

char16_t unit(char c) {
    return static_cast<unsigned char>(c);
}
char16_t unit(char16_t c) {
    return c;
}

int digitValue(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z')
        return c - u'A' + 10;
    return 99;
}

// Reads the magnitude with its sign; stops at the first unit that is no digit of the base. Returns false
// when no digit was read (end then points at the start).
template <class C>
bool scan(const C* s, C** end, int base, bool& negative, unsigned long long& magnitude, bool& overflow) {
    negative = false;
    magnitude = 0;
    overflow = false;
    if (end)
        *end = const_cast<C*>(s);
    if (!s || base < 0 || base == 1 || base > 36)
        return false;
    const C* p = s;
    while (vkr::text::isSpace(unit(*p)))
        ++p;
    if (*p == C('-') || *p == C('+'))
        negative = *p++ == C('-');
    if ((base == 0 || base == 16) && p[0] == C('0') && (p[1] == C('x') || p[1] == C('X')) &&
        digitValue(unit(p[2])) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == C('0') ? 8 : 10;
    }
    const C* first = p;
    for (;; ++p) {
        int d = digitValue(unit(*p));
        if (d >= base)
            break;
        if (magnitude > (ULLONG_MAX - static_cast<unsigned>(d)) / static_cast<unsigned>(base))
            overflow = true;
        else
            magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    if (p == first)
        return false;
    if (end)
        *end = const_cast<C*>(p);
    return true;
}

template <class C> long long toSigned(const C* s, C** end, int base, long long min, long long max) {
    bool neg, over;
    unsigned long long m;
    if (!scan(s, end, base, neg, m, over))
        return 0;
    if (!neg && (over || m > static_cast<unsigned long long>(max))) {
        errno = ERANGE;
        return max;
    }
    if (neg && (over || m > static_cast<unsigned long long>(max) + 1)) {
        errno = ERANGE;
        return min;
    }
    return neg ? static_cast<long long>(0ull - m) : static_cast<long long>(m);
}

template <class C> unsigned long long toUnsigned(const C* s, C** end, int base, unsigned long long max) {
    bool neg, over;
    unsigned long long m;
    if (!scan(s, end, base, neg, m, over))
        return 0;
    if (over || m > max) {
        errno = ERANGE;
        return max;
    }
    return neg ? (0ull - m) & max : m;
}

template <class C> C* toText(unsigned long long magnitude, bool negative, C* buffer, int radix) {
    if (!buffer)
        return buffer;
    if (radix < 2 || radix > 36) {
        buffer[0] = 0;
        return buffer;
    }
    char digits[72];
    size_t n = 0;
    do {
        int d = static_cast<int>(magnitude % static_cast<unsigned>(radix));
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        magnitude /= static_cast<unsigned>(radix);
    } while (magnitude);
    size_t k = 0;
    if (negative)
        buffer[k++] = C('-');
    while (n)
        buffer[k++] = C(digits[--n]);
    buffer[k] = 0;
    return buffer;
}

template <class C> C* signedText(long long v, C* buffer, int radix, unsigned long long mask) {
    // Only base 10 shows a sign; other bases print the two's-complement bits of the type.
    if (radix == 10 && v < 0)
        return toText(0ull - static_cast<unsigned long long>(v), true, buffer, radix);
    return toText(static_cast<unsigned long long>(v) & mask, false, buffer, radix);
}

} // namespace

LONG wcstol(const WCHAR* s, WCHAR** end, int base) {
    return static_cast<LONG>(toSigned(s, end, base, INT32_MIN, INT32_MAX));
}
ULONG wcstoul(const WCHAR* s, WCHAR** end, int base) {
    return static_cast<ULONG>(toUnsigned(s, end, base, UINT32_MAX));
}
long long wcstoll(const WCHAR* s, WCHAR** end, int base) {
    return toSigned(s, end, base, LLONG_MIN, LLONG_MAX);
}
unsigned long long wcstoull(const WCHAR* s, WCHAR** end, int base) {
    return toUnsigned(s, end, base, ULLONG_MAX);
}

double wcstod(const WCHAR* s, WCHAR** end) {
    if (end)
        *end = const_cast<WCHAR*>(s);
    if (!s)
        return 0.0;
    // Numbers are ASCII: take the longest ASCII run and let the C locale read it.
    size_t n = 0;
    std::string ascii;
    while (s[n] && s[n] < 0x80)
        ascii += static_cast<char>(s[n++]);
    static locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    char* stop = nullptr;
    double v = c ? strtod_l(ascii.c_str(), &stop, c) : std::strtod(ascii.c_str(), &stop);
    if (end)
        *end = const_cast<WCHAR*>(s + (stop - ascii.c_str()));
    return v;
}

VKR_API int _wtoi(const WCHAR* s) {
    return static_cast<int>(toSigned<WCHAR>(s, nullptr, 10, INT32_MIN, INT32_MAX));
}
VKR_API LONG _wtol(const WCHAR* s) {
    return static_cast<LONG>(toSigned<WCHAR>(s, nullptr, 10, INT32_MIN, INT32_MAX));
}
VKR_API long long _wtoi64(const WCHAR* s) {
    return toSigned<WCHAR>(s, nullptr, 10, LLONG_MIN, LLONG_MAX);
}
VKR_API long long _wcstoi64(const WCHAR* s, WCHAR** end, int base) {
    return toSigned(s, end, base, LLONG_MIN, LLONG_MAX);
}
VKR_API unsigned long long _wcstoui64(const WCHAR* s, WCHAR** end, int base) {
    return toUnsigned(s, end, base, ULLONG_MAX);
}
VKR_API double _wtof(const WCHAR* s) {
    return wcstod(s, nullptr);
}
VKR_API long long _atoi64(const char* s) {
    return toSigned<char>(s, nullptr, 10, LLONG_MIN, LLONG_MAX);
}

VKR_API WCHAR* _itow(int v, WCHAR* b, int radix) {
    return signedText<WCHAR>(v, b, radix, UINT32_MAX);
}
VKR_API WCHAR* _ltow(LONG v, WCHAR* b, int radix) {
    return signedText<WCHAR>(v, b, radix, UINT32_MAX);
}
VKR_API WCHAR* _ultow(ULONG v, WCHAR* b, int radix) {
    return toText<WCHAR>(v, false, b, radix);
}
VKR_API WCHAR* _i64tow(long long v, WCHAR* b, int radix) {
    return signedText<WCHAR>(v, b, radix, ULLONG_MAX);
}
VKR_API WCHAR* _ui64tow(unsigned long long v, WCHAR* b, int radix) {
    return toText<WCHAR>(v, false, b, radix);
}
VKR_API char* _itoa(int v, char* b, int radix) {
    return signedText<char>(v, b, radix, UINT32_MAX);
}
VKR_API char* _ltoa(LONG v, char* b, int radix) {
    return signedText<char>(v, b, radix, UINT32_MAX);
}
VKR_API char* _ultoa(ULONG v, char* b, int radix) {
    return toText<char>(v, false, b, radix);
}
VKR_API char* _i64toa(long long v, char* b, int radix) {
    return signedText<char>(v, b, radix, ULLONG_MAX);
}
