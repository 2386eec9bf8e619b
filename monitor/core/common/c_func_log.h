// The function log: which operations of the library ran, in which process and thread, nested by call
// depth. Switched on per user and read once per process (ReadFuncLogSwitch).
#pragma once

#include "c_ref_string.h"

#include <windows.h>

// Reads the DWORD "log" under HKEY_CURRENT_USER "Software\Orvex\WLN3" (non-zero: on); until it is
// called the log is off. The status acquisition's load-time context calls it.
void ReadFuncLogSwitch();
BOOL IsFuncLogOn();

class CFuncLog {
public:
    explicit CFuncLog(const WCHAR* name);
    CFuncLog(const CFuncLog&) = delete;
    CFuncLog& operator=(const CFuncLog&) = delete;
    ~CFuncLog();

    void Write(const WCHAR* format, ...);
    // caption + "XX " per byte, the last blank a line feed; the text is never used as a format.
    void WriteHexDump(const BYTE* data, int count, const WCHAR* caption);

private:
    void WriteLine(const CRefString& text);

    CRefString m_path;
    int m_nesting = 0;
    DWORD m_processId = 0;
    DWORD m_threadId = 0;
};

// The debug trace's entry points: they accept their arguments and write nothing.
int DebugLogText(const WCHAR* text);
int DebugLogText2(const WCHAR* text, const WCHAR* text2);
int DebugLogBidVersion(int number);
