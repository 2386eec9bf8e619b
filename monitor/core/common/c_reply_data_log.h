// The status reply log: one line per binary status reply, time-stamped and tagged with the printer's
// name, in a per-driver ANSI file that is moved to ".bak" at about 5 MB. Always on.
#pragma once

#include "c_ref_string.h"

#include <windows.h>

class CReplyDataLog {
public:
    static constexpr DWORD kRotateAbove = 5119999;

    // tag: the printer's name; name: the driver's, which names the file and the marker mutex.
    CReplyDataLog(const WCHAR* tag, const WCHAR* name);
    CReplyDataLog(const CReplyDataLog&) = delete;
    CReplyDataLog& operator=(const CReplyDataLog&) = delete;
    ~CReplyDataLog();

    void WriteRecord(const BYTE* data, int count);
    void Append(const char* record, DWORD size);
    HANDLE OpenFile(const char* path, DWORD disposition);
    HANDLE CreateGuardMutex(const WCHAR* name);

    const char* logPath() const { return m_logPath; }
    const char* backupPath() const { return m_backupPath; }
    const WCHAR* markerName() const { return m_markerName; }

private:
    CRefStringA m_logPath;
    CRefStringA m_backupPath;
    CRefStringA m_tag;
    CRefString m_markerName;
};
