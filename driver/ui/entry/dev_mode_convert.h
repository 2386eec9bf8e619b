// DEVMODE conversion between the driver's private formats, shared by DrvConvertDevMode and the document
// property paths.
#pragma once

#include <windows.h>

class CData;

// Driver versions: 1315..1332 are older private formats still read; 1333 is the current one. Before 1333
// the private end word (and the two bytes after it) sat 12 bytes earlier.
inline constexpr WORD kOldestDriverVersion = 1315;
inline constexpr WORD kCurrentDriverVersion = 1333;
inline constexpr DWORD kOldEndWordOffset = 18832;
inline constexpr DWORD kEndWordOffset = 18844;
inline constexpr DWORD kEndWordBytes = 4;

// Writes `source` into `target` in the format that `target`'s own header announces. Both headers must
// announce a public part of 188 to 220 bytes and at most 18628 private bytes; nothing is read or written
// past either's dmSize + dmDriverExtra. Answers the bytes written, or -1.
int ConvertDevModeVersion(const DEVMODEW* source, DEVMODEW* target);

// The mode switch of DrvConvertDevMode: 1 done, 0 failed (last error set), 2 when the caller must finish.
int ConvertDevModeByMode(const DEVMODEW* input, DEVMODEW* output, LONG* size, DWORD mode, HANDLE printer);

// The printer's default 18848-byte DEVMODE into `output`; false when the driver or its defaults cannot be
// read.
bool BuildDefaultDevMode(DEVMODEW* output, HANDLE printer, const WCHAR* printerName);

// The working DEVMODE into the caller's output, in the format the input (or the working one) announces;
// at most `outputBytes` bytes are written. 1 when at least one byte was written.
int CopyDevModeToCaller(const DEVMODEW* working, const DEVMODEW* input, DEVMODEW* output, DWORD outputBytes);
