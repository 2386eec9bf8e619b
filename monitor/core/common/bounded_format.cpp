/*
 * Passes each call to the strsafe function of its kind and returns that HRESULT unchanged. cchDest
 * counts characters including the terminator, not bytes, so a WCHAR[64] buffer is passed as 64.
 */
#include "bounded_format.h"

#include <strsafe.h>

HRESULT FormatToBuffer(WCHAR* dest, size_t cchDest, const WCHAR* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    HRESULT hr = StringCchVPrintfW(dest, cchDest, format, arguments);
    va_end(arguments);
    return hr;
}

HRESULT AppendToBuffer(WCHAR* dest, size_t cchDest, const WCHAR* source) {
    return StringCchCatW(dest, cchDest, source);
}

HRESULT FormatToBufferA(char* dest, size_t cchDest, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    HRESULT hr = StringCchVPrintfA(dest, cchDest, format, arguments);
    va_end(arguments);
    return hr;
}
