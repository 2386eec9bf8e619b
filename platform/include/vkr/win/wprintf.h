// The printf family with the Windows conversion rules. In the wide functions %s and %c take wide
// arguments and %S, %hs, %hc narrow ones (converted from the ANSI code page); in the narrow functions it
// is the other way round, and %ls/%lc are wide in both. 'l' is 32-bit as on Windows; I64, ll, I, z, j
// and t are 64-bit. %n is refused: the call fails.
#pragma once
#ifndef VKR_INCLUDE_VKR_WIN_WPRINTF_H
#define VKR_INCLUDE_VKR_WIN_WPRINTF_H

#include "vkr/win/types.h"

#include <cstdarg>

// wsprintf writes at most 1024 units including the terminator and returns the units written without it.
VKR_API int wsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, ...);
VKR_API int wvsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, va_list arglist);
VKR_API int wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...);
VKR_API int wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list arglist);

// _snwprintf: at most count units; the terminator only when there is room; -1 when the text was cut.
VKR_API int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);
VKR_API int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list argptr);
VKR_API int _snprintf(char* buffer, size_t count, const char* format, ...);
VKR_API int _vsnprintf(char* buffer, size_t count, const char* format, va_list argptr);

// The secure forms: a text that does not fit leaves an empty buffer and gives -1.
VKR_API int swprintf_s(WCHAR* buffer, size_t sizeOfBuffer, const WCHAR* format, ...);
VKR_API int vswprintf_s(WCHAR* buffer, size_t sizeOfBuffer, const WCHAR* format, va_list argptr);
VKR_API int sprintf_s(char* buffer, size_t sizeOfBuffer, const char* format, ...);
VKR_API int vsprintf_s(char* buffer, size_t sizeOfBuffer, const char* format, va_list argptr);
#ifndef _TRUNCATE
#define _TRUNCATE ((size_t)-1)
#endif
// With count _TRUNCATE a text that does not fit is cut, terminated, and the result is -1.
VKR_API int _snwprintf_s(WCHAR* buffer, size_t sizeOfBuffer, size_t count, const WCHAR* format, ...);
VKR_API int _vsnwprintf_s(WCHAR* buffer, size_t sizeOfBuffer, size_t count, const WCHAR* format,
                          va_list argptr);

// Length of the formatted text without its terminator.
VKR_API int _scwprintf(const WCHAR* format, ...);
VKR_API int _vscwprintf(const WCHAR* format, va_list argptr);

// The ISO forms on UTF-16 text: the text and its terminator must fit in count units, else -1 (the
// buffer then holds the cut text, terminated).
int swprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);
int vswprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list argptr);
#endif // VKR_INCLUDE_VKR_WIN_WPRINTF_H
