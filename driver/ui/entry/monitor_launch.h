// The status monitor launcher: the outside status-information module names the program to start for a
// printer; the driver builds its command line and the "/FU" parameter file, and starts programs.
#pragma once

#include <windows.h>

#include <cstddef>

class CData;

// Request kinds of the launcher's callers.
enum : int {
    kMonitorAgentInstall = 0,
    kMonitorQuery = 5,
    kMonitorLibrary = 6,
    kMonitorJobProgress = 7,
    kMonitorJobQuiet = 8,
    kMonitorJobOff = 11,
};

// Fields of the module's request-4 reply, by byte offset in the reply buffer.
inline constexpr size_t kReplyInstallArgument = 0, kReplyMonitorProgram = 24, kReplyInstallProgram = 32,
                        kReplyMode = 48, kReplyLibrary = 60;
inline constexpr DWORD kWlxRequest = 4;

// What a start needs besides the command line: the program's full path (the application name, so that a
// blank in a folder name can never start another program) and the parameter file written, if any.
struct MonitorLaunch {
    WCHAR program[260];
    WCHAR parameterFile[260];
};

// The text at `offset` of a reply, or null unless both the pointer and its terminator lie inside the
// reply's `size` bytes. The pointer may be unaligned.
const WCHAR* ReplyString(const BYTE* reply, size_t size, size_t offset);
// True when a printer name can stand in a command line and a parameter file: no '"', CR or LF.
bool IsSafePrinterName(const WCHAR* name);

// -1 failure, 1 the module answered 0, 2 it answered 2, 3 reply mode 1, 4 otherwise; fills the command
// line for kinds 0, 6, 7, 8 and 11.
int LaunchMonitorProgram(WCHAR* commandLine, DWORD count, HANDLE printer, int kind, const DWORD* jobId,
                         CData* settings, MonitorLaunch* launch = nullptr);
DWORD GetStatusMonitorSettings(HANDLE printer, CData* settings, DWORD* flags, DWORD* wlnSetting);
bool SetStatusMonitorSetting(HANDLE printer, CData* settings, DWORD value);
bool SetStatusMonitorMode(HANDLE printer, CData* settings, DWORD value);
bool IsUtilityForced(CData* settings);
// Whether the user's nation is one of the numbers, separated by commas, of that key of the driver data
// file's section "Utility".
bool IsUserNationListed(CData* settings, const WCHAR* key);
bool RunProgramShown(WCHAR* commandLine, const WCHAR* program);
bool RunProgramHidden(WCHAR* commandLine, PROCESS_INFORMATION* info, const WCHAR* program);
BOOL CALLBACK CloseProcessWindow(HWND window, LPARAM processId);
int TruncateToLength(WCHAR* text, DWORD count, int n);
// The module key of the status-information module in this build.
WORD StatusInfoModuleKey();
