// The trace file of a monitor program (or of one Lampctl export): switched on per user by a DWORD under
// HKEY_CURRENT_USER "SOFTWARE\Orvex\WLN3", one line appended per call, the file opened and closed around
// each line so that a crash loses nothing and two threads may trace side by side.
#pragma once

#include <windows.h>

#include <string>

enum class ProgramLogKind { Watchtray, LampctlControl, LampctlSettings, Watchloop, Watchlaunch };

struct ProgramLogSetting {
    ProgramLogKind kind;
    const WCHAR* fileName;
    const WCHAR* switchName;
    // The temporary folder instead of "Orvex\WLN3" below the common application data.
    bool inTempFolder;
};

constexpr ProgramLogSetting kProgramLogSettings[] = {
    {ProgramLogKind::Watchtray, u"Watchtray.LOG", u"O_SIC", false},
    {ProgramLogKind::LampctlControl, u"Lampctl_wln.LOG", u"LampctlS", false},
    {ProgramLogKind::LampctlSettings, u"Lampctl_drv.LOG", u"LampctlD", false},
    {ProgramLogKind::Watchloop, u"Watchloop.LOG", u"O_SMT", true},
    {ProgramLogKind::Watchlaunch, u"Watchlaunch.LOG", u"O_SRN", false},
};

constexpr const WCHAR* kProgramLogKey = u"SOFTWARE\\Orvex\\WLN3";
constexpr const WCHAR* kLogStartLine = u"***** LOG START ******";
constexpr const WCHAR* kLogEndLine = u"***** LOG END ******";

// Process-wide and unguarded, as the programs set it up once before their threads start.
class CProgramLog {
public:
    // Takes the file name and reads the switch; the start line follows when tracing is on.
    static void Open(ProgramLogKind kind);
    // The end line; the state is forgotten.
    static void Close();
    static BOOL IsOn();
    static const WCHAR* FileName();

    static void DebugLogText(const WCHAR* text);
    static void DebugLogText2(const WCHAR* name, const WCHAR* text);
    static void DebugLogNumber(const WCHAR* name, int number);
    // The same for ANSI texts of the status export.
    static void DebugLogTextA(const char* text);
    static void DebugLogText2A(const char* name, const char* text);
};

// A text in the system's ANSI code page, as the trace lines and the status export write it; empty for
// null.
std::string AnsiText(const WCHAR* text);
