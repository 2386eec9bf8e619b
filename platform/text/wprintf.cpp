// One formatting engine for the wide and narrow printf families.
#include "vkr/win/wprintf.h"
#include "text/codepage.h"
#include "format.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

enum class Flavor {
    Crt,  // the C runtime's functions: an unknown conversion fails the call
    User, // wsprintf: an unknown conversion is copied as it stands
};

// Collects at most cap units and counts all of them, so that callers learn how long the text would be.
template <class C> struct Sink {
    C* buf;
    size_t cap;
    size_t count = 0;

    void put(C c) {
        if (count < cap)
            buf[count] = c;
        ++count;
    }
    void put(C c, size_t n) {
        for (size_t i = 0; i < n && count + i < cap; ++i)
            buf[count + i] = c;
        count += n;
    }
    void put(const C* s, size_t n) {
        for (size_t i = 0; i < n && count + i < cap; ++i)
            buf[count + i] = s[i];
        count += n;
    }
};

struct Args {
    va_list ap;
};

enum class Size { Default, Char, Short, Long, LongLong, Ptr };

struct FieldFormat {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    long long width = 0;
    long long precision = -1;
    Size size = Size::Default;
    bool narrowArg = false, wideArg = false; // h / l(w) for strings and characters
};

template <class C> size_t boundedLength(const C* s, long long max) {
    size_t n = 0;
    while ((max < 0 || static_cast<long long>(n) < max) && s[n])
        ++n;
    return n;
}

template <class C> void pad(Sink<C>& out, const FieldFormat& field, size_t len, bool before, C fill = C(' ')) {
    if (field.width > static_cast<long long>(len) && field.left != before)
        out.put(fill, static_cast<size_t>(field.width) - len);
}

template <class C> void emitText(Sink<C>& out, const FieldFormat& field, const C* text, size_t len) {
    // Windows pads strings and characters with zeros too when the flag asks for it.
    C fill = field.zero && !field.left ? C('0') : C(' ');
    pad(out, field, len, true, fill);
    out.put(text, len);
    pad(out, field, len, false);
}

template <class C> std::basic_string<C> fromNarrow(const char* s, long long precision);
template <> std::basic_string<char16_t> fromNarrow(const char* s, long long precision) {
    auto text = vkr::ansiToWide(std::string_view(s, boundedLength(s, precision)));
    if (precision >= 0 && text.size() > static_cast<size_t>(precision))
        text.resize(static_cast<size_t>(precision));
    return text;
}
template <> std::basic_string<char> fromNarrow(const char* s, long long precision) {
    return std::string(s, boundedLength(s, precision));
}

template <class C> std::basic_string<C> fromWide(const char16_t* s, long long precision);
template <> std::basic_string<char16_t> fromWide(const char16_t* s, long long precision) {
    return std::u16string(s, boundedLength(s, precision));
}
template <> std::basic_string<char> fromWide(const char16_t* s, long long precision) {
    auto text = vkr::wideToAnsi(std::u16string_view(s, boundedLength(s, precision)));
    if (precision >= 0 && text.size() > static_cast<size_t>(precision))
        text.resize(static_cast<size_t>(precision));
    return text;
}

template <class C> void emitString(Sink<C>& out, const FieldFormat& field, Args& args, bool wide) {
    static const char kNull[] = "(null)";
    static const char16_t kNullW[] = u"(null)";
    std::basic_string<C> text;
    if (wide) {
        const char16_t* s = va_arg(args.ap, const char16_t*);
        text = fromWide<C>(s ? s : kNullW, field.precision);
    } else {
        const char* s = va_arg(args.ap, const char*);
        text = fromNarrow<C>(s ? s : kNull, field.precision);
    }
    emitText(out, field, text.data(), text.size());
}

template <class C> void emitChar(Sink<C>& out, const FieldFormat& field, Args& args, bool wide) {
    int v = va_arg(args.ap, int);
    std::basic_string<C> text;
    if (wide) {
        char16_t w[2] = {static_cast<char16_t>(v), 0};
        text = fromWide<C>(w, -1);
        if (text.empty())
            text.push_back(C(0)); // %c of a zero still writes the zero
    } else {
        char n[2] = {static_cast<char>(v), 0};
        text = fromNarrow<C>(n, -1);
        if (text.empty())
            text.push_back(C(0));
    }
    emitText(out, field, text.data(), text.size());
}

template <class C> void emitInteger(Sink<C>& out, const FieldFormat& field, Args& args, char conv) {
    bool isSigned = conv == 'd' || conv == 'i';
    unsigned long long magnitude;
    bool negative = false;
    if (conv == 'p') {
        magnitude = reinterpret_cast<uintptr_t>(va_arg(args.ap, void*));
    } else if (field.size == Size::LongLong || field.size == Size::Ptr) {
        long long v = va_arg(args.ap, long long);
        if (isSigned && v < 0) {
            negative = true;
            magnitude = 0ull - static_cast<unsigned long long>(v);
        } else {
            magnitude = static_cast<unsigned long long>(v);
        }
    } else {
        int v = va_arg(args.ap, int);
        if (field.size == Size::Short)
            v = isSigned ? static_cast<short>(v) : static_cast<unsigned short>(v);
        else if (field.size == Size::Char)
            v = isSigned ? static_cast<signed char>(v) : static_cast<unsigned char>(v);
        if (isSigned && v < 0) {
            negative = true;
            magnitude = 0ull - static_cast<unsigned long long>(static_cast<long long>(v));
        } else {
            magnitude = static_cast<unsigned int>(v);
        }
    }

    unsigned base = 10;
    const char* digitSet = "0123456789abcdef";
    if (conv == 'x') {
        base = 16;
    } else if (conv == 'X' || conv == 'p') {
        base = 16;
        digitSet = "0123456789ABCDEF";
    } else if (conv == 'o') {
        base = 8;
    }
    char digits[32];
    size_t nd = 0;
    for (unsigned long long m = magnitude; m; m /= base)
        digits[nd++] = digitSet[m % base];

    long long precision = field.precision;
    if (conv == 'p')
        precision = 2 * static_cast<long long>(sizeof(void*));
    size_t zeros = 0;
    if (precision < 0) {
        if (nd == 0)
            zeros = 1; // a plain zero
    } else if (static_cast<long long>(nd) < precision) {
        zeros = static_cast<size_t>(precision) - nd;
    }
    if (conv == 'o' && field.alt && zeros == 0 && (nd == 0 || digits[nd - 1] != '0'))
        zeros = 1;

    char prefix[3] = {};
    size_t np = 0;
    if (isSigned) {
        if (negative)
            prefix[np++] = '-';
        else if (field.plus)
            prefix[np++] = '+';
        else if (field.space)
            prefix[np++] = ' ';
    } else if (field.alt && (conv == 'x' || conv == 'X') && magnitude != 0) {
        prefix[np++] = '0';
        prefix[np++] = conv;
    }

    size_t len = np + zeros + nd;
    bool zeroPad = field.zero && !field.left && field.precision < 0;
    if (zeroPad && field.width > static_cast<long long>(len)) {
        zeros += static_cast<size_t>(field.width) - len;
        len = static_cast<size_t>(field.width);
    }
    pad(out, field, len, true);
    for (size_t i = 0; i < np; ++i)
        out.put(C(prefix[i]));
    out.put(C('0'), zeros);
    while (nd)
        out.put(C(digits[--nd]));
    pad(out, field, len, false);
}

template <class C> void emitFloat(Sink<C>& out, const FieldFormat& field, Args& args, char conv) {
    double v = va_arg(args.ap, double); // long double is double on Windows
    // The host formats the number; the width is applied here so that a wide field costs no memory.
    std::string f = "%";
    if (field.plus)
        f += '+';
    if (field.space)
        f += ' ';
    if (field.alt)
        f += '#';
    f += ".*";
    f += conv;
    int precision = field.precision < 0 ? -1 : static_cast<int>(field.precision);
    int n = std::snprintf(nullptr, 0, f.c_str(), precision, v);
    if (n < 0)
        return;
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), f.c_str(), precision, v);
    text.resize(static_cast<size_t>(n));
    size_t len = text.size();
    size_t fill = field.width > static_cast<long long>(len) ? static_cast<size_t>(field.width) - len : 0;
    if (fill && !field.left && field.zero && std::isfinite(v)) {
        // Zeros go between the sign (and a hexadecimal prefix) and the digits.
        size_t at = 0;
        if (at < len && (text[at] == '-' || text[at] == '+' || text[at] == ' '))
            ++at;
        if ((conv == 'a' || conv == 'A') && at + 1 < len && text[at] == '0')
            at += 2;
        for (size_t i = 0; i < at; ++i)
            out.put(C(static_cast<unsigned char>(text[i])));
        out.put(C('0'), fill);
        for (size_t i = at; i < len; ++i)
            out.put(C(static_cast<unsigned char>(text[i])));
        return;
    }
    if (fill && !field.left)
        out.put(C(' '), fill);
    for (char c : text)
        out.put(C(static_cast<unsigned char>(c)));
    if (fill && field.left)
        out.put(C(' '), fill);
}

// Reads a decimal number of the format (width or precision); false when it is out of range.
template <class C> bool readNumber(const C*& p, long long& value) {
    value = 0;
    while (*p >= C('0') && *p <= C('9')) {
        value = value * 10 + (*p - C('0'));
        if (value > INT_MAX)
            return false;
        ++p;
    }
    return true;
}

// Formats into out. Returns false when the format is refused (%n, a bad conversion in the C runtime's
// functions, a width or precision out of range).
template <class C> bool format(Sink<C>& out, const C* fmt, Args& args, Flavor flavor) {
    const bool wideOut = sizeof(C) == 2;
    for (const C* p = fmt; *p;) {
        if (*p != C('%')) {
            out.put(*p++);
            continue;
        }
        ++p;
        if (*p == C('%')) {
            out.put(C('%'));
            ++p;
            continue;
        }
        FieldFormat field;
        for (;; ++p) {
            if (*p == C('-'))
                field.left = true;
            else if (*p == C('+'))
                field.plus = true;
            else if (*p == C(' '))
                field.space = true;
            else if (*p == C('#'))
                field.alt = true;
            else if (*p == C('0'))
                field.zero = true;
            else
                break;
        }
        if (*p == C('*')) {
            ++p;
            int w = va_arg(args.ap, int);
            if (w < 0) {
                field.left = true;
                field.width = -static_cast<long long>(w);
            } else {
                field.width = w;
            }
        } else if (!readNumber(p, field.width)) {
            return false;
        }
        if (*p == C('.')) {
            ++p;
            if (*p == C('*')) {
                ++p;
                int pr = va_arg(args.ap, int);
                field.precision = pr < 0 ? -1 : pr;
            } else if (!readNumber(p, field.precision)) {
                return false;
            }
        }
        if (field.width > INT_MAX)
            return false;
        // Size prefixes.
        if (*p == C('h')) {
            ++p;
            field.size = Size::Short;
            field.narrowArg = true;
            if (*p == C('h')) {
                ++p;
                field.size = Size::Char;
            }
        } else if (*p == C('l')) {
            ++p;
            field.size = Size::Long;
            field.wideArg = true;
            if (*p == C('l')) {
                ++p;
                field.size = Size::LongLong;
            }
        } else if (*p == C('w')) {
            ++p;
            field.wideArg = true;
        } else if (*p == C('L')) {
            ++p;
            field.size = Size::LongLong;
        } else if (*p == C('I')) {
            if (p[1] == C('6') && p[2] == C('4')) {
                p += 3;
                field.size = Size::LongLong;
            } else if (p[1] == C('3') && p[2] == C('2')) {
                p += 3;
                field.size = Size::Long;
            } else {
                ++p;
                field.size = Size::Ptr;
            }
        } else if (*p == C('z') || *p == C('j') || *p == C('t')) {
            ++p;
            field.size = Size::Ptr;
        }
        C conv = *p;
        if (conv == C(0))
            return flavor == Flavor::User; // a lone '%' at the end
        ++p;
        switch (static_cast<char16_t>(conv)) {
        case u's':
            emitString(out, field, args, field.wideArg || (!field.narrowArg && wideOut));
            break;
        case u'S':
            emitString(out, field, args, field.wideArg || (!field.narrowArg && !wideOut));
            break;
        case u'c':
            emitChar(out, field, args, field.wideArg || (!field.narrowArg && wideOut));
            break;
        case u'C':
            emitChar(out, field, args, field.wideArg || (!field.narrowArg && !wideOut));
            break;
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X':
        case u'o':
        case u'p':
            emitInteger(out, field, args, static_cast<char>(conv));
            break;
        case u'e':
        case u'E':
        case u'f':
        case u'F':
        case u'g':
        case u'G':
        case u'a':
        case u'A':
            emitFloat(out, field, args, static_cast<char>(conv));
            break;
        case u'n':
            return false; // writing through an argument pointer is never allowed
        default:
            if (flavor == Flavor::Crt)
                return false;
            // wsprintf prints the character after the prefix when it knows no conversion.
            out.put(conv);
            break;
        }
    }
    return true;
}

// Formats into buffer (cap units, terminator not included) and returns the full length, or -1 when the
// format is refused or the length does not fit an int.
template <class C> long long run(C* buffer, size_t cap, const C* fmt, va_list ap, Flavor flavor) {
    if (!fmt)
        return -1;
    Sink<C> out{buffer, buffer ? cap : 0};
    Args args;
    va_copy(args.ap, ap);
    bool ok = format(out, fmt, args, flavor);
    va_end(args.ap);
    if (!ok || out.count > static_cast<size_t>(INT_MAX))
        return -1;
    return static_cast<long long>(out.count);
}

constexpr size_t kWsprintfLimit = 1024;

template <class C> int wsprintfImpl(C* out, const C* fmt, va_list ap) {
    if (!out || !fmt)
        return 0;
    long long n = run(out, kWsprintfLimit - 1, fmt, ap, Flavor::User);
    if (n < 0) {
        out[0] = 0;
        return 0;
    }
    size_t written =
        static_cast<size_t>(n) < kWsprintfLimit - 1 ? static_cast<size_t>(n) : kWsprintfLimit - 1;
    out[written] = 0;
    return static_cast<int>(written);
}

template <class C> int snprintfImpl(C* buffer, size_t count, const C* fmt, va_list ap) {
    if (!buffer && count)
        return -1;
    long long n = run(buffer, count, fmt, ap, Flavor::Crt);
    if (n < 0)
        return -1;
    if (!buffer)
        return static_cast<int>(n); // the measuring call
    if (static_cast<size_t>(n) < count)
        buffer[n] = 0;
    else if (static_cast<size_t>(n) > count)
        return -1; // cut, and no terminator, as the runtime leaves it
    return static_cast<int>(n);
}

template <class C> int secureImpl(C* buffer, size_t size, const C* fmt, va_list ap) {
    if (!buffer || size == 0)
        return -1;
    long long n = run(buffer, size - 1, fmt, ap, Flavor::Crt);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buffer[0] = 0;
        return -1;
    }
    buffer[n] = 0;
    return static_cast<int>(n);
}

template <class C> int truncatingImpl(C* buffer, size_t size, size_t count, const C* fmt, va_list ap) {
    if (!buffer || size == 0)
        return -1;
    size_t cap = size - 1;
    if (count != _TRUNCATE && count < cap)
        cap = count;
    long long n = run(buffer, cap, fmt, ap, Flavor::Crt);
    if (n < 0) {
        buffer[0] = 0;
        return -1;
    }
    if (static_cast<size_t>(n) <= cap) {
        buffer[n] = 0;
        return static_cast<int>(n);
    }
    if (count == _TRUNCATE || count < size) {
        buffer[cap] = 0;
        return -1;
    }
    buffer[0] = 0;
    return -1;
}

template <class C> int isoImpl(C* buffer, size_t count, const C* fmt, va_list ap) {
    if (!buffer || count == 0)
        return -1;
    long long n = run(buffer, count - 1, fmt, ap, Flavor::Crt);
    if (n < 0) {
        buffer[0] = 0;
        return -1;
    }
    if (static_cast<size_t>(n) >= count) {
        buffer[count - 1] = 0;
        return -1;
    }
    buffer[n] = 0;
    return static_cast<int>(n);
}

} // namespace

namespace vkr::detail {

long long formatBounded(WCHAR* buffer, size_t cap, const WCHAR* fmt, va_list ap) {
    return run(buffer, cap, fmt, ap, Flavor::Crt);
}
long long formatBounded(char* buffer, size_t cap, const char* fmt, va_list ap) {
    return run(buffer, cap, fmt, ap, Flavor::Crt);
}

} // namespace vkr::detail

#define VKR_VARIADIC(call)                                                                                   \
    va_list ap;                                                                                              \
    va_start(ap, format);                                                                                    \
    int r = call;                                                                                            \
    va_end(ap);                                                                                              \
    return r

VKR_API int wvsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, va_list arglist) {
    return wsprintfImpl(lpOut, lpFmt, arglist);
}
VKR_API int wsprintfW(LPWSTR lpOut, LPCWSTR format, ...) {
    VKR_VARIADIC(wsprintfImpl(lpOut, format, ap));
}
VKR_API int wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list arglist) {
    return wsprintfImpl(lpOut, lpFmt, arglist);
}
VKR_API int wsprintfA(LPSTR lpOut, LPCSTR format, ...) {
    VKR_VARIADIC(wsprintfImpl(lpOut, format, ap));
}

VKR_API int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list argptr) {
    return snprintfImpl(buffer, count, format, argptr);
}
VKR_API int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
    VKR_VARIADIC(snprintfImpl(buffer, count, format, ap));
}
VKR_API int _vsnprintf(char* buffer, size_t count, const char* format, va_list argptr) {
    return snprintfImpl(buffer, count, format, argptr);
}
VKR_API int _snprintf(char* buffer, size_t count, const char* format, ...) {
    VKR_VARIADIC(snprintfImpl(buffer, count, format, ap));
}

VKR_API int vswprintf_s(WCHAR* buffer, size_t sizeOfBuffer, const WCHAR* format, va_list argptr) {
    return secureImpl(buffer, sizeOfBuffer, format, argptr);
}
VKR_API int swprintf_s(WCHAR* buffer, size_t sizeOfBuffer, const WCHAR* format, ...) {
    VKR_VARIADIC(secureImpl(buffer, sizeOfBuffer, format, ap));
}
VKR_API int vsprintf_s(char* buffer, size_t sizeOfBuffer, const char* format, va_list argptr) {
    return secureImpl(buffer, sizeOfBuffer, format, argptr);
}
VKR_API int sprintf_s(char* buffer, size_t sizeOfBuffer, const char* format, ...) {
    VKR_VARIADIC(secureImpl(buffer, sizeOfBuffer, format, ap));
}

VKR_API int _vsnwprintf_s(WCHAR* buffer, size_t sizeOfBuffer, size_t count, const WCHAR* format,
                          va_list argptr) {
    return truncatingImpl(buffer, sizeOfBuffer, count, format, argptr);
}
VKR_API int _snwprintf_s(WCHAR* buffer, size_t sizeOfBuffer, size_t count, const WCHAR* format, ...) {
    VKR_VARIADIC(truncatingImpl(buffer, sizeOfBuffer, count, format, ap));
}

VKR_API int _vscwprintf(const WCHAR* format, va_list argptr) {
    return static_cast<int>(run<WCHAR>(nullptr, 0, format, argptr, Flavor::Crt));
}
VKR_API int _scwprintf(const WCHAR* format, ...) {
    VKR_VARIADIC(_vscwprintf(format, ap));
}

int vswprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list argptr) {
    return isoImpl(buffer, count, format, argptr);
}
int swprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
    VKR_VARIADIC(isoImpl(buffer, count, format, ap));
}
