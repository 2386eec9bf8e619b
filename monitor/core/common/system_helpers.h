// Small helpers the status library's parts share: system and printer-data tests, starting a program,
// text conversions and comparisons, and process-heap blocks and texts.
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

BOOL IsWindowsNT();
// The command line is passed on as given: its program must be quoted by the caller when its path
// holds a blank. 1 started, 0 not.
int RunProgram(const WCHAR* commandLine);
BOOL IsChmFile(const WCHAR* path);
// False for a value that holds '"', CR or LF: inside a quoted switch it would end the switch and add
// one of its own. Null and empty values are safe.
BOOL IsSafeSwitchValue(const WCHAR* value);
int CompareAnsiNoCaseN(const char* a, const char* b, int count);
// 1 when the printer cannot be opened or its "WLNSetting" reads 1.
int IsMonitorDisabled(const WCHAR* printerName);
// The installed drivers as DRIVER_INFO_2 records (names and files, without the dependent files) and their
// count, or nothing when there are none or the spooler fails. One call when they fit a first guess.
std::vector<BYTE> InstalledDrivers(DWORD& count);
// Bytes written with the terminator; 0 when the text does not fit (out then holds an empty text).
int WideToAnsi(char* out, const WCHAR* text, int outSize);

void* HeapAllocZero(size_t bytes);
void HeapFreeBlock(void* block);
size_t StrLen(const WCHAR* text);
// Null for a null or empty text or no memory.
WCHAR* StrDup(const WCHAR* text);
