// The debug log: one line per event, appended to the file the job's settings name, shared by every
// printing process under one named mutex and rotated to a ".bak" copy when it would grow too large.
#pragma once

#include "job_record.h"

#include <windows.h>

inline constexpr WCHAR kLogMutexName[] = u"Orvex_VK-R2150";

void WriteLogLine(LogSettings* settings, LPCWSTR category, LPCWSTR tag, LPCWSTR format, ...);
void AppendLogLine(LogSettings* settings, LPCWSTR category, LPCWSTR tag, LPCWSTR message);
HANDLE CreateLogMutex(LPCWSTR name);

// Log files and dump folders are taken only inside the common application-data folder under "Orvex".
bool IsInsideOrvexData(LPCWSTR path);
