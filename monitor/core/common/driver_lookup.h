// Where a printer's driver put the status monitor's files: install folder, model profile, the status,
// bitmap and language libraries, the monitor programs, the status server, the bidirectional library
// version, and the profile's section for the user's language. Every call reads the setup script and
// the profile again. Results 1 found / 0 not, unless stated; path buffers hold 260 characters.
#pragma once

#include <windows.h>

int GetDriverSetupString(WCHAR* out, int size, const WCHAR* valueName, const WCHAR* driver,
                         const WCHAR* modelId, const WCHAR* printer);
// With exactly one trailing backslash; the folder must exist.
int GetInstallPath(WCHAR* out, const WCHAR* driver, const WCHAR* modelId, const WCHAR* printer);
int GetModelProfilePath(WCHAR* out, int size, const WCHAR* driver, const WCHAR* modelId,
                        const WCHAR* printer);
int GetDriverExePath(WCHAR* out, int size, const WCHAR* valueName, const WCHAR* defaultFile,
                     const WCHAR* driver, const WCHAR* modelId, const WCHAR* printer);
// Install folder + the profile's file name; 0 without an install folder.
int GetPrnDllPath(WCHAR* out, const WCHAR* driver, const WCHAR* modelId, const WCHAR* printer);
int GetBmpDllPath(WCHAR* out, const WCHAR* driver, const WCHAR* modelId, const WCHAR* printer);
int GetResDllPath(WCHAR* out, const WCHAR* driver, const WCHAR* modelId, const WCHAR* printer);
int GetStatusServerPath(WCHAR* out, const WCHAR* driver, const WCHAR* modelId, const WCHAR* printer);
int GetBdApiVersionSetting(const WCHAR* driver, const WCHAR* printer);
BOOL OpenPrinterForUse(const WCHAR* printer, HANDLE* out);
int GetPrinterDriverName(const WCHAR* printer, WCHAR* out);
BOOL FileExists(const WCHAR* path);

// The language functions: sizes in bytes; negative results -1 failure, -3 no memory, -4 too small.
struct LanguageEntry {
    WCHAR* name;
    WCHAR* primary;
    WCHAR* sub;
};
int GetLanguageSection(WCHAR* out, int* size, const WCHAR* profile);
int GetResDllName(WCHAR* out, int* size, const WCHAR* profile);
int GetLanguageString(const WCHAR* key, WCHAR* out, int* size, const WCHAR* profile);
int FindLanguageSection(WCHAR* out, int* size, const WCHAR* profile, LANGID language);
int ReadLanguageSection(WCHAR* buffer, int bytes, int* count, const WCHAR* profile);
void SplitLanguageEntries(LanguageEntry* entries, WCHAR* buffer, int count);
const WCHAR* SelectLanguageEntry(const LanguageEntry* entries, LANGID language, int count);
WORD HexTextToShort(const WCHAR* text);
int FindAnyResDllSection(WCHAR* out, int* size, const WCHAR* profile);
BOOL ResDllExistsBeside(const WCHAR* library, const WCHAR* profile);
WORD GetFileLanguage(const WCHAR* path);
