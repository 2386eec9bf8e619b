// Code pages: conversions between the ANSI (and OEM) code pages and UTF-16, and double-byte lead bytes.
// The ANSI code page is a setting of the machine ("acp": 1252 unless set; 932 and the other East Asian
// double-byte pages may be chosen).
#pragma once
#ifndef VKR_INCLUDE_VKR_WIN_CODEPAGE_H
#define VKR_INCLUDE_VKR_WIN_CODEPAGE_H

#include "vkr/win/types.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008

#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_COMPOSITECHECK 0x00000200
#define WC_NO_BEST_FIT_CHARS 0x00000400

#define MAX_LEADBYTES 12
#define MAX_DEFAULTCHAR 2
typedef struct _cpinfo {
    UINT MaxCharSize;
    BYTE DefaultChar[MAX_DEFAULTCHAR];
    BYTE LeadByte[MAX_LEADBYTES];
} CPINFO, *LPCPINFO;

VKR_API int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                LPWSTR lpWideCharStr, int cchWideChar);
VKR_API int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                LPBOOL lpUsedDefaultChar);
VKR_API UINT GetACP(void);
VKR_API UINT GetOEMCP(void);
VKR_API BOOL IsValidCodePage(UINT CodePage);
VKR_API BOOL GetCPInfo(UINT CodePage, LPCPINFO lpCPInfo);
VKR_API BOOL IsDBCSLeadByte(BYTE TestChar);
VKR_API BOOL IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar);
VKR_API LPSTR CharNextA(LPCSTR lpsz);
VKR_API LPSTR CharPrevA(LPCSTR lpszStart, LPCSTR lpszCurrent);
VKR_API LPSTR CharNextExA(WORD CodePage, LPCSTR lpCurrentChar, DWORD dwFlags);
VKR_API LPSTR CharPrevExA(WORD CodePage, LPCSTR lpStart, LPCSTR lpCurrentChar, DWORD dwFlags);
#endif // VKR_INCLUDE_VKR_WIN_CODEPAGE_H
