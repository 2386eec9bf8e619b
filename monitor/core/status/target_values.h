// What the status library reads and writes of a printer's monitoring target and the user's settings:
// the notice decision, the notice lists, the raw status values, the print-to-file hand-over, the
// user's nation and the ink-package switches.
#pragma once

#include <windows.h>

#include <cstddef>

// 0 decided; 1 no target or its key not readable (sound as read, pop-up 0).
int CheckNotifySettings(const WCHAR* printer, const WCHAR* port, int noticeNumber, int* sound, int* popup);
// 0 an item delivered (text up to 260 characters), 1 the list's end (index reset to 0).
int EnumNotifyItem(HMODULE module, int* index, WCHAR* text, int* noticeNumber);
int EnumFatalErrorItem(HMODULE module, int* index, WCHAR* text, int* noticeNumber);
// 0 done, 1 target key not writable, 4 notice or fatal-error items not copied.
int SetRegDefaultValue(const WCHAR* profilePath, const WCHAR* section, const WCHAR* targetKey);
// 0 written, 1 no target, 2 target key not writable.
int WriteStatusToRegistry(const WCHAR* printer, const WCHAR* port, const BYTE* reply, DWORD size, DWORD channel);
void WriteComStatus(const WCHAR* printer, const WCHAR* port, DWORD value);
// The value; 2 when absent; 1 without a target.
DWORD ReadComStatus(const WCHAR* printer, const WCHAR* port);
// A job block of the background monitor for a print-to-file job: flag byte 7 and the job id of entry
// type 10. No more than blockSize bytes are read.
BOOL IsPrintingPortFile(const void* block, size_t blockSize, DWORD* jobId);
// Returns once the spooler has the job no more.
BOOL WaitForPrintingCompletion(const WCHAR* printer, const WCHAR* port, DWORD jobId);
// Deletes the parameter file an old start-up entry handed its program; only such a file.
void DelOldIconRegFile(const WCHAR* entryName);
// The user's nation: the debug override, else the Windows geographical location; -1 when unknown.
int GetNation();
// 1 same model (without case), -1 other model, no library or no printer, or the library's error.
int CheckModelID(const WCHAR* printer, const WCHAR* modelId);
// 1 the user's copy already exists, 0 copied, 255 failure.
int CheckIniFlagIC_JP(const WCHAR* driver, DWORD* envCheck);
