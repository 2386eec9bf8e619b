// Formatting into and appending to fixed character arrays, with the bounded functions' three results:
// 0, 0x80070057 (bad size, or no terminator in dest) and 0x8007007A (cut to fit).
#pragma once

#include <windows.h>

HRESULT FormatToBuffer(WCHAR* dest, size_t cchDest, const WCHAR* format, ...);
HRESULT AppendToBuffer(WCHAR* dest, size_t cchDest, const WCHAR* source);
HRESULT FormatToBufferA(char* dest, size_t cchDest, const char* format, ...);
