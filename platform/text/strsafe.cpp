// The StringCch*/StringCb* family.
#include "format.h"
#include "vkr/win/error.h"
#include "vkr/win/strings.h"

#include <cstring>

namespace {

bool badCount(size_t cch) {
    return cch == 0 || cch > STRSAFE_MAX_CCH;
}

// Copies at most max units of src after the first `at` units of dest (cch units in all). A null source
// is an empty text.
template <class C> HRESULT copyInto(C* dest, size_t cch, size_t at, const C* src, size_t max) {
    size_t room = cch - at - 1;
    size_t n = 0;
    if (src)
        while (n < max && n < room && src[n])
            ++n;
    if (n)
        std::memmove(dest + at, src, n * sizeof(C));
    dest[at + n] = 0;
    bool more = src && n < max && src[n];
    return more ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

template <class C> HRESULT copyN(C* dest, size_t cch, const C* src, size_t max) {
    if (!dest || badCount(cch))
        return STRSAFE_E_INVALID_PARAMETER;
    if (max > STRSAFE_MAX_CCH) {
        dest[0] = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    return copyInto(dest, cch, 0, src, max);
}

template <class C> HRESULT catN(C* dest, size_t cch, const C* src, size_t max) {
    if (!dest || badCount(cch))
        return STRSAFE_E_INVALID_PARAMETER;
    size_t at = 0;
    while (at < cch && dest[at])
        ++at;
    if (at == cch || max > STRSAFE_MAX_CCH)
        return STRSAFE_E_INVALID_PARAMETER; // dest is no string of this size: it is left as it is
    return copyInto(dest, cch, at, src, max);
}

template <class C> HRESULT vprintf(C* dest, size_t cch, const C* fmt, va_list ap) {
    if (!dest || badCount(cch))
        return STRSAFE_E_INVALID_PARAMETER;
    if (!fmt) {
        dest[0] = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    long long n = vkr::detail::formatBounded(dest, cch - 1, fmt, ap);
    if (n < 0) {
        dest[0] = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    if (static_cast<size_t>(n) > cch - 1) {
        dest[cch - 1] = 0;
        return STRSAFE_E_INSUFFICIENT_BUFFER;
    }
    dest[n] = 0;
    return S_OK;
}

template <class C> HRESULT length(const C* s, size_t max, size_t* out) {
    if (!s || max > STRSAFE_MAX_CCH) {
        if (out)
            *out = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    size_t n = 0;
    while (n < max && s[n])
        ++n;
    if (n == max) {
        if (out)
            *out = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    if (out)
        *out = n;
    return S_OK;
}

constexpr size_t kNoLimit = STRSAFE_MAX_CCH;

} // namespace

VKR_API HRESULT StringCchCopyW(LPWSTR d, size_t cch, LPCWSTR s) {
    return copyN(d, cch, s, kNoLimit);
}
VKR_API HRESULT StringCchCopyA(LPSTR d, size_t cch, LPCSTR s) {
    return copyN(d, cch, s, kNoLimit);
}
VKR_API HRESULT StringCchCopyNW(LPWSTR d, size_t cch, LPCWSTR s, size_t n) {
    return copyN(d, cch, s, n);
}
VKR_API HRESULT StringCchCopyNA(LPSTR d, size_t cch, LPCSTR s, size_t n) {
    return copyN(d, cch, s, n);
}
VKR_API HRESULT StringCchCatW(LPWSTR d, size_t cch, LPCWSTR s) {
    return catN(d, cch, s, kNoLimit);
}
VKR_API HRESULT StringCchCatA(LPSTR d, size_t cch, LPCSTR s) {
    return catN(d, cch, s, kNoLimit);
}
VKR_API HRESULT StringCchCatNW(LPWSTR d, size_t cch, LPCWSTR s, size_t n) {
    return catN(d, cch, s, n);
}
VKR_API HRESULT StringCchCatNA(LPSTR d, size_t cch, LPCSTR s, size_t n) {
    return catN(d, cch, s, n);
}
VKR_API HRESULT StringCchVPrintfW(LPWSTR d, size_t cch, LPCWSTR f, va_list ap) {
    return vprintf(d, cch, f, ap);
}
VKR_API HRESULT StringCchVPrintfA(LPSTR d, size_t cch, LPCSTR f, va_list ap) {
    return vprintf(d, cch, f, ap);
}
VKR_API HRESULT StringCchPrintfW(LPWSTR d, size_t cch, LPCWSTR f, ...) {
    va_list ap;
    va_start(ap, f);
    HRESULT hr = vprintf(d, cch, f, ap);
    va_end(ap);
    return hr;
}
VKR_API HRESULT StringCchPrintfA(LPSTR d, size_t cch, LPCSTR f, ...) {
    va_list ap;
    va_start(ap, f);
    HRESULT hr = vprintf(d, cch, f, ap);
    va_end(ap);
    return hr;
}
VKR_API HRESULT StringCchLengthW(LPCWSTR s, size_t max, size_t* out) {
    return length(s, max, out);
}
VKR_API HRESULT StringCchLengthA(LPCSTR s, size_t max, size_t* out) {
    return length(s, max, out);
}

// Byte counts: a wide buffer holds cb / 2 units; sizes beyond the largest count are refused.
namespace {
size_t units(size_t cb) {
    return cb > STRSAFE_MAX_CCH * sizeof(WCHAR) ? STRSAFE_MAX_CCH + 1ull : cb / sizeof(WCHAR);
}
} // namespace

VKR_API HRESULT StringCbCopyW(LPWSTR d, size_t cb, LPCWSTR s) {
    return copyN(d, units(cb), s, kNoLimit);
}
VKR_API HRESULT StringCbCopyA(LPSTR d, size_t cb, LPCSTR s) {
    return copyN(d, cb, s, kNoLimit);
}
VKR_API HRESULT StringCbCopyNW(LPWSTR d, size_t cb, LPCWSTR s, size_t cbToCopy) {
    return copyN(d, units(cb), s, cbToCopy / sizeof(WCHAR));
}
VKR_API HRESULT StringCbCopyNA(LPSTR d, size_t cb, LPCSTR s, size_t n) {
    return copyN(d, cb, s, n);
}
VKR_API HRESULT StringCbCatW(LPWSTR d, size_t cb, LPCWSTR s) {
    return catN(d, units(cb), s, kNoLimit);
}
VKR_API HRESULT StringCbCatA(LPSTR d, size_t cb, LPCSTR s) {
    return catN(d, cb, s, kNoLimit);
}
VKR_API HRESULT StringCbCatNW(LPWSTR d, size_t cb, LPCWSTR s, size_t cbToAppend) {
    return catN(d, units(cb), s, cbToAppend / sizeof(WCHAR));
}
VKR_API HRESULT StringCbCatNA(LPSTR d, size_t cb, LPCSTR s, size_t n) {
    return catN(d, cb, s, n);
}
VKR_API HRESULT StringCbVPrintfW(LPWSTR d, size_t cb, LPCWSTR f, va_list ap) {
    return vprintf(d, units(cb), f, ap);
}
VKR_API HRESULT StringCbVPrintfA(LPSTR d, size_t cb, LPCSTR f, va_list ap) {
    return vprintf(d, cb, f, ap);
}
VKR_API HRESULT StringCbPrintfW(LPWSTR d, size_t cb, LPCWSTR f, ...) {
    va_list ap;
    va_start(ap, f);
    HRESULT hr = vprintf(d, units(cb), f, ap);
    va_end(ap);
    return hr;
}
VKR_API HRESULT StringCbPrintfA(LPSTR d, size_t cb, LPCSTR f, ...) {
    va_list ap;
    va_start(ap, f);
    HRESULT hr = vprintf(d, cb, f, ap);
    va_end(ap);
    return hr;
}
VKR_API HRESULT StringCbLengthW(LPCWSTR s, size_t cbMax, size_t* out) {
    size_t n = 0;
    HRESULT hr = length(s, cbMax / sizeof(WCHAR), &n);
    if (out)
        *out = n * sizeof(WCHAR);
    return hr;
}
VKR_API HRESULT StringCbLengthA(LPCSTR s, size_t cbMax, size_t* out) {
    return length(s, cbMax, out);
}
