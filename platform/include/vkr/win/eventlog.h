// The event log: events are kept in the machine's database, in the order they were reported, and
// `vkctl events` lists them.
#pragma once
#ifndef VKR_INCLUDE_VKR_WIN_EVENTLOG_H
#define VKR_INCLUDE_VKR_WIN_EVENTLOG_H

#include "vkr/win/security.h"

#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
#define EVENTLOG_AUDIT_SUCCESS 0x0008
#define EVENTLOG_AUDIT_FAILURE 0x0010

// lpUNCServerName must be null or name this machine; the source needs no registration.
VKR_API HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName);
VKR_API HANDLE RegisterEventSourceA(LPCSTR lpUNCServerName, LPCSTR lpSourceName);
VKR_API BOOL DeregisterEventSource(HANDLE hEventLog);
VKR_API BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid,
                          WORD wNumStrings, DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData);
// The strings in the ANSI code page.
VKR_API BOOL ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid,
                          WORD wNumStrings, DWORD dwDataSize, LPCSTR* lpStrings, LPVOID lpRawData);
#endif // VKR_INCLUDE_VKR_WIN_EVENTLOG_H
