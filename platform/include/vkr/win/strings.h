// Text functions: the lstr* and Char* families, character types, comparison, the bounded StringCch*/
// StringCb* family, and the C runtime's wide-string and number functions on UTF-16 text. Where the C
// library already has a wchar_t function of the same name (wcslen, wcstol, iswspace, ...), the UTF-16
// form is a C++ overload on WCHAR, so that system code calls it by its Windows name.
#pragma once
#ifndef VKR_INCLUDE_VKR_WIN_STRINGS_H
#define VKR_INCLUDE_VKR_WIN_STRINGS_H

#include "vkr/win/error.h"
#include "vkr/win/types.h"

#include <cstdarg>
// The C library's wide functions come first, so that the std:: names stay bound to them alone and the
// UTF-16 overloads below never make them ambiguous.
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>
#include <type_traits>

// lstr* (null pointers are tolerated: lengths count 0, copies return NULL).
VKR_API int lstrlenW(LPCWSTR lpString);
VKR_API int lstrlenA(LPCSTR lpString);
VKR_API LPWSTR lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2);
VKR_API LPSTR lstrcpyA(LPSTR lpString1, LPCSTR lpString2);
VKR_API LPWSTR lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength);
VKR_API LPSTR lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength);
VKR_API LPWSTR lstrcatW(LPWSTR lpString1, LPCWSTR lpString2);
VKR_API LPSTR lstrcatA(LPSTR lpString1, LPCSTR lpString2);
// Word order as Windows sorts: symbols before digits before letters, case decides last (lower first).
VKR_API int lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2);
VKR_API int lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2);
VKR_API int lstrcmpA(LPCSTR lpString1, LPCSTR lpString2);
VKR_API int lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2);

#define NORM_IGNORECASE 0x00000001
#define NORM_IGNORENONSPACE 0x00000002
#define NORM_IGNORESYMBOLS 0x00000004
#define NORM_IGNOREWIDTH 0x00020000
#define LINGUISTIC_IGNORECASE 0x00000010
#define SORT_STRINGSORT 0x00001000
#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3
VKR_API int CompareStringW(LCID Locale, DWORD dwCmpFlags, LPCWSTR lpString1, int cchCount1, LPCWSTR lpString2,
                           int cchCount2);
VKR_API int CompareStringOrdinal(LPCWSTR lpString1, int cchCount1, LPCWSTR lpString2, int cchCount2,
                                 BOOL bIgnoreCase);

// A pointer whose high word is zero is a single character: the converted character is returned.
VKR_API LPWSTR CharUpperW(LPWSTR lpsz);
VKR_API LPWSTR CharLowerW(LPWSTR lpsz);
VKR_API DWORD CharUpperBuffW(LPWSTR lpsz, DWORD cchLength);
VKR_API DWORD CharLowerBuffW(LPWSTR lpsz, DWORD cchLength);
VKR_API LPSTR CharUpperA(LPSTR lpsz);
VKR_API LPSTR CharLowerA(LPSTR lpsz);
// A surrogate pair and the combining marks after a base character step as one character.
VKR_API LPWSTR CharNextW(LPCWSTR lpsz);
VKR_API LPWSTR CharPrevW(LPCWSTR lpszStart, LPCWSTR lpszCurrent);
VKR_API BOOL IsCharAlphaW(WCHAR ch);
VKR_API BOOL IsCharAlphaNumericW(WCHAR ch);
VKR_API BOOL IsCharUpperW(WCHAR ch);
VKR_API BOOL IsCharLowerW(WCHAR ch);

#define CT_CTYPE1 0x00000001
#define CT_CTYPE2 0x00000002
#define CT_CTYPE3 0x00000004
#define C1_UPPER 0x0001
#define C1_LOWER 0x0002
#define C1_DIGIT 0x0004
#define C1_SPACE 0x0008
#define C1_PUNCT 0x0010
#define C1_CNTRL 0x0020
#define C1_BLANK 0x0040
#define C1_XDIGIT 0x0080
#define C1_ALPHA 0x0100
#define C1_DEFINED 0x0200
#define C2_LEFTTORIGHT 0x0001
#define C2_RIGHTTOLEFT 0x0002
#define C2_EUROPENUMBER 0x0003
#define C2_EUROPESEPARATOR 0x0004
#define C2_EUROPETERMINATOR 0x0005
#define C2_ARABICNUMBER 0x0006
#define C2_COMMONSEPARATOR 0x0007
#define C2_BLOCKSEPARATOR 0x0008
#define C2_SEGMENTSEPARATOR 0x0009
#define C2_WHITESPACE 0x000A
#define C2_OTHERNEUTRAL 0x000B
#define C2_NOTAPPLICABLE 0x0000
#define C3_NONSPACING 0x0001
#define C3_SYMBOL 0x0008
#define C3_KATAKANA 0x0010
#define C3_HIRAGANA 0x0020
#define C3_HALFWIDTH 0x0040
#define C3_FULLWIDTH 0x0080
#define C3_IDEOGRAPH 0x0100
#define C3_ALPHA 0x8000
VKR_API BOOL GetStringTypeW(DWORD dwInfoType, LPCWSTR lpSrcStr, int cchSrc, LPWORD lpCharType);
VKR_API BOOL GetStringTypeExW(LCID Locale, DWORD dwInfoType, LPCWSTR lpSrcStr, int cchSrc, LPWORD lpCharType);

// The bounded family. Every call that has a destination leaves it terminated; a result that does not fit
// is cut and reported with STRSAFE_E_INSUFFICIENT_BUFFER.
#define STRSAFE_MAX_CCH 2147483647
#define STRSAFE_E_INSUFFICIENT_BUFFER ((HRESULT)0x8007007AL)
#define STRSAFE_E_INVALID_PARAMETER ((HRESULT)0x80070057L)
#define STRSAFE_E_END_OF_FILE ((HRESULT)0x80070026L)
typedef WCHAR* STRSAFE_LPWSTR;
typedef const WCHAR* STRSAFE_LPCWSTR;
typedef char* STRSAFE_LPSTR;
typedef const char* STRSAFE_LPCSTR;

VKR_API HRESULT StringCchCopyW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc);
VKR_API HRESULT StringCchCopyA(LPSTR pszDest, size_t cchDest, LPCSTR pszSrc);
VKR_API HRESULT StringCchCopyNW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc, size_t cchToCopy);
VKR_API HRESULT StringCchCopyNA(LPSTR pszDest, size_t cchDest, LPCSTR pszSrc, size_t cchToCopy);
VKR_API HRESULT StringCchCatW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc);
VKR_API HRESULT StringCchCatA(LPSTR pszDest, size_t cchDest, LPCSTR pszSrc);
VKR_API HRESULT StringCchCatNW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc, size_t cchToAppend);
VKR_API HRESULT StringCchCatNA(LPSTR pszDest, size_t cchDest, LPCSTR pszSrc, size_t cchToAppend);
VKR_API HRESULT StringCchPrintfW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszFormat, ...);
VKR_API HRESULT StringCchPrintfA(LPSTR pszDest, size_t cchDest, LPCSTR pszFormat, ...);
VKR_API HRESULT StringCchVPrintfW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszFormat, va_list argList);
VKR_API HRESULT StringCchVPrintfA(LPSTR pszDest, size_t cchDest, LPCSTR pszFormat, va_list argList);
VKR_API HRESULT StringCchLengthW(LPCWSTR psz, size_t cchMax, size_t* pcchLength);
VKR_API HRESULT StringCchLengthA(LPCSTR psz, size_t cchMax, size_t* pcchLength);

VKR_API HRESULT StringCbCopyW(LPWSTR pszDest, size_t cbDest, LPCWSTR pszSrc);
VKR_API HRESULT StringCbCopyA(LPSTR pszDest, size_t cbDest, LPCSTR pszSrc);
VKR_API HRESULT StringCbCopyNW(LPWSTR pszDest, size_t cbDest, LPCWSTR pszSrc, size_t cbToCopy);
VKR_API HRESULT StringCbCopyNA(LPSTR pszDest, size_t cbDest, LPCSTR pszSrc, size_t cbToCopy);
VKR_API HRESULT StringCbCatW(LPWSTR pszDest, size_t cbDest, LPCWSTR pszSrc);
VKR_API HRESULT StringCbCatA(LPSTR pszDest, size_t cbDest, LPCSTR pszSrc);
VKR_API HRESULT StringCbCatNW(LPWSTR pszDest, size_t cbDest, LPCWSTR pszSrc, size_t cbToAppend);
VKR_API HRESULT StringCbCatNA(LPSTR pszDest, size_t cbDest, LPCSTR pszSrc, size_t cbToAppend);
VKR_API HRESULT StringCbPrintfW(LPWSTR pszDest, size_t cbDest, LPCWSTR pszFormat, ...);
VKR_API HRESULT StringCbPrintfA(LPSTR pszDest, size_t cbDest, LPCSTR pszFormat, ...);
VKR_API HRESULT StringCbVPrintfW(LPWSTR pszDest, size_t cbDest, LPCWSTR pszFormat, va_list argList);
VKR_API HRESULT StringCbVPrintfA(LPSTR pszDest, size_t cbDest, LPCSTR pszFormat, va_list argList);
VKR_API HRESULT StringCbLengthW(LPCWSTR psz, size_t cbMax, size_t* pcbLength);
VKR_API HRESULT StringCbLengthA(LPCSTR psz, size_t cbMax, size_t* pcbLength);

// The C runtime on UTF-16 text.
typedef int errno_t;
#ifndef _TRUNCATE
#define _TRUNCATE ((size_t)-1)
#endif
#define STRUNCATE 80

size_t wcslen(const WCHAR* s);
size_t wcsnlen(const WCHAR* s, size_t maxCount);
WCHAR* wcscpy(WCHAR* dest, const WCHAR* src);
// Copies at most count units and pads the rest of count with zeros; no terminator when src is longer.
WCHAR* wcsncpy(WCHAR* dest, const WCHAR* src, size_t count);
WCHAR* wcscat(WCHAR* dest, const WCHAR* src);
WCHAR* wcsncat(WCHAR* dest, const WCHAR* src, size_t count);
int wcscmp(const WCHAR* a, const WCHAR* b);
int wcsncmp(const WCHAR* a, const WCHAR* b, size_t count);
const WCHAR* wcschr(const WCHAR* s, WCHAR c);
WCHAR* wcschr(WCHAR* s, WCHAR c);
const WCHAR* wcsrchr(const WCHAR* s, WCHAR c);
WCHAR* wcsrchr(WCHAR* s, WCHAR c);
const WCHAR* wcsstr(const WCHAR* s, const WCHAR* sub);
WCHAR* wcsstr(WCHAR* s, const WCHAR* sub);
const WCHAR* wcspbrk(const WCHAR* s, const WCHAR* set);
WCHAR* wcspbrk(WCHAR* s, const WCHAR* set);
size_t wcsspn(const WCHAR* s, const WCHAR* set);
size_t wcscspn(const WCHAR* s, const WCHAR* set);
WCHAR* wmemcpy(WCHAR* dest, const WCHAR* src, size_t count);
WCHAR* wmemmove(WCHAR* dest, const WCHAR* src, size_t count);
WCHAR* wmemset(WCHAR* dest, WCHAR c, size_t count);

// Character classes as the Windows runtime gives them for UTF-16 units. They take a WCHAR only, so that
// calls with an int or wint_t still reach the C library's functions without ambiguity.
namespace vkr::crt {
int iswspace(WCHAR c);
int iswdigit(WCHAR c);
int iswxdigit(WCHAR c);
int iswalpha(WCHAR c);
int iswalnum(WCHAR c);
int iswupper(WCHAR c);
int iswlower(WCHAR c);
int iswpunct(WCHAR c);
WCHAR towupper(WCHAR c);
WCHAR towlower(WCHAR c);
} // namespace vkr::crt
#define VKR_WCHAR_ONLY template <class T, std::enable_if_t<std::is_same_v<T, WCHAR>, int> = 0>
VKR_WCHAR_ONLY inline int iswspace(T c) {
    return vkr::crt::iswspace(c);
}
VKR_WCHAR_ONLY inline int iswdigit(T c) {
    return vkr::crt::iswdigit(c);
}
VKR_WCHAR_ONLY inline int iswxdigit(T c) {
    return vkr::crt::iswxdigit(c);
}
VKR_WCHAR_ONLY inline int iswalpha(T c) {
    return vkr::crt::iswalpha(c);
}
VKR_WCHAR_ONLY inline int iswalnum(T c) {
    return vkr::crt::iswalnum(c);
}
VKR_WCHAR_ONLY inline int iswupper(T c) {
    return vkr::crt::iswupper(c);
}
VKR_WCHAR_ONLY inline int iswlower(T c) {
    return vkr::crt::iswlower(c);
}
VKR_WCHAR_ONLY inline int iswpunct(T c) {
    return vkr::crt::iswpunct(c);
}
VKR_WCHAR_ONLY inline WCHAR towupper(T c) {
    return vkr::crt::towupper(c);
}
VKR_WCHAR_ONLY inline WCHAR towlower(T c) {
    return vkr::crt::towlower(c);
}
#undef VKR_WCHAR_ONLY

// Numbers: leading white space and a sign are taken; base 0 reads 0x.. as hexadecimal and 0.. as octal.
// Out-of-range values stop at the type's limits (LONG is 32-bit). Nothing readable gives 0 and *end =
// the start.
LONG wcstol(const WCHAR* s, WCHAR** end, int base);
ULONG wcstoul(const WCHAR* s, WCHAR** end, int base);
long long wcstoll(const WCHAR* s, WCHAR** end, int base);
unsigned long long wcstoull(const WCHAR* s, WCHAR** end, int base);
double wcstod(const WCHAR* s, WCHAR** end);
VKR_API int _wtoi(const WCHAR* s);
VKR_API LONG _wtol(const WCHAR* s);
VKR_API long long _wtoi64(const WCHAR* s);
VKR_API long long _wcstoi64(const WCHAR* s, WCHAR** end, int base);
VKR_API unsigned long long _wcstoui64(const WCHAR* s, WCHAR** end, int base);
VKR_API double _wtof(const WCHAR* s);
VKR_API WCHAR* _itow(int value, WCHAR* buffer, int radix);
VKR_API WCHAR* _ltow(LONG value, WCHAR* buffer, int radix);
VKR_API WCHAR* _ultow(ULONG value, WCHAR* buffer, int radix);
VKR_API WCHAR* _i64tow(long long value, WCHAR* buffer, int radix);
VKR_API WCHAR* _ui64tow(unsigned long long value, WCHAR* buffer, int radix);
VKR_API char* _itoa(int value, char* buffer, int radix);
VKR_API char* _ltoa(LONG value, char* buffer, int radix);
VKR_API char* _ultoa(ULONG value, char* buffer, int radix);
VKR_API char* _i64toa(long long value, char* buffer, int radix);
VKR_API long long _atoi64(const char* s);

VKR_API int _wcsicmp(const WCHAR* a, const WCHAR* b);
VKR_API int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count);
VKR_API WCHAR* _wcslwr(WCHAR* s);
VKR_API WCHAR* _wcsupr(WCHAR* s);
// A copy from malloc (free() releases it).
VKR_API WCHAR* _wcsdup(const WCHAR* s);
VKR_API int _stricmp(const char* a, const char* b);
VKR_API int _strnicmp(const char* a, const char* b, size_t count);
VKR_API char* _strlwr(char* s);
VKR_API char* _strupr(char* s);

// The secure copies: 0, or EINVAL for null arguments, ERANGE when the text does not fit (the destination
// then holds an empty string), STRUNCATE when count is _TRUNCATE and the text was cut.
VKR_API errno_t wcscpy_s(WCHAR* dest, size_t destSize, const WCHAR* src);
VKR_API errno_t wcsncpy_s(WCHAR* dest, size_t destSize, const WCHAR* src, size_t count);
VKR_API errno_t wcscat_s(WCHAR* dest, size_t destSize, const WCHAR* src);
VKR_API errno_t wcsncat_s(WCHAR* dest, size_t destSize, const WCHAR* src, size_t count);
VKR_API errno_t strcpy_s(char* dest, size_t destSize, const char* src);
VKR_API errno_t strncpy_s(char* dest, size_t destSize, const char* src, size_t count);
VKR_API errno_t strcat_s(char* dest, size_t destSize, const char* src);

#ifndef _countof
#define _countof(a) (sizeof(a) / sizeof((a)[0]))
#endif
#define ARRAYSIZE(a) (sizeof(a) / sizeof((a)[0]))
#endif // VKR_INCLUDE_VKR_WIN_STRINGS_H
