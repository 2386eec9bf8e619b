// Accounts, tokens and sessions. The machine has one interactive user, the host user, with the account
// identifier S-1-5-21-<machine>-1001, logged on to console session 1; beside it the well-known
// identifiers (Everyone, SYSTEM, Administrators, Users) resolve.
#pragma once
#ifndef VKR_INCLUDE_VKR_WIN_SECURITY_H
#define VKR_INCLUDE_VKR_WIN_SECURITY_H

#include "vkr/win/kernel.h"

#define TOKEN_ASSIGN_PRIMARY 0x0001
#define TOKEN_DUPLICATE 0x0002
#define TOKEN_IMPERSONATE 0x0004
#define TOKEN_QUERY 0x0008
#define TOKEN_QUERY_SOURCE 0x0010
#define TOKEN_ADJUST_PRIVILEGES 0x0020
#define TOKEN_ADJUST_GROUPS 0x0040
#define TOKEN_ADJUST_DEFAULT 0x0080
#define TOKEN_ALL_ACCESS 0x000F01FF
#define TOKEN_READ 0x00020008

#ifndef ERROR_NO_TOKEN
#define ERROR_NO_TOKEN 1008L
#endif
#ifndef ERROR_NONE_MAPPED
#define ERROR_NONE_MAPPED 1332L
#endif
#ifndef ERROR_INVALID_SID
#define ERROR_INVALID_SID 1337L
#endif

typedef enum _TOKEN_INFORMATION_CLASS {
    TokenUser = 1,
    TokenGroups,
    TokenPrivileges,
    TokenOwner
} TOKEN_INFORMATION_CLASS;
typedef enum _SID_NAME_USE {
    SidTypeUser = 1,
    SidTypeGroup,
    SidTypeDomain,
    SidTypeAlias,
    SidTypeWellKnownGroup
} SID_NAME_USE,
    *PSID_NAME_USE;

typedef struct _SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
} SID_AND_ATTRIBUTES;
typedef struct _TOKEN_USER {
    SID_AND_ATTRIBUTES User;
} TOKEN_USER, *PTOKEN_USER;

// The token of a process of this machine (every process runs as the host user).
VKR_API BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);
// TokenUser only; two-call size protocol (ERROR_INSUFFICIENT_BUFFER with *ReturnLength).
VKR_API BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                 LPVOID TokenInformation, DWORD TokenInformationLength, PDWORD ReturnLength);
// The user belongs to Everyone and Users, and to Administrators unless the machine setting
// "user_admin" is 0. A null token is the calling process's.
VKR_API BOOL CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember);
// The text is LocalAlloc'ed: LocalFree frees it.
VKR_API BOOL ConvertSidToStringSidW(PSID Sid, LPWSTR* StringSid);
VKR_API BOOL ConvertSidToStringSidA(PSID Sid, LPSTR* StringSid);
// "S-1-..." or one of the aliases WD, SY, BA, BU; the SID is LocalAlloc'ed.
VKR_API BOOL ConvertStringSidToSidW(LPCWSTR StringSid, PSID* Sid);
VKR_API BOOL EqualSid(PSID pSid1, PSID pSid2);
VKR_API BOOL CopySid(DWORD nDestinationSidLength, PSID pDestinationSid, PSID pSourceSid);
// Names: the host user (bare or "COMPUTER\user"), Everyone, SYSTEM, Administrators, Users. Unknown
// names: ERROR_NONE_MAPPED. Buffers too small: ERROR_INSUFFICIENT_BUFFER with both sizes set (the
// domain size counting its terminator).
VKR_API BOOL LookupAccountNameW(LPCWSTR lpSystemName, LPCWSTR lpAccountName, PSID Sid, LPDWORD cbSid,
                                LPWSTR ReferencedDomainName, LPDWORD cchReferencedDomainName,
                                PSID_NAME_USE peUse);
VKR_API BOOL LookupAccountNameA(LPCSTR lpSystemName, LPCSTR lpAccountName, PSID Sid, LPDWORD cbSid,
                                LPSTR ReferencedDomainName, LPDWORD cchReferencedDomainName,
                                PSID_NAME_USE peUse);

// Session 1 is the console's; WTSQueryUserToken answers the host user's token for it, ERROR_NO_TOKEN
// for any other session.
VKR_API DWORD WTSGetActiveConsoleSessionId(void);
VKR_API BOOL WTSQueryUserToken(ULONG SessionId, PHANDLE phToken);
#endif // VKR_INCLUDE_VKR_WIN_SECURITY_H
