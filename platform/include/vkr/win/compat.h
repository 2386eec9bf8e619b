// Older forms of calls the newer ones cover, and activation contexts, which have no meaning here: a
// module's resources are always its own, so activating a context changes nothing.
#pragma once
#ifndef VKR_INCLUDE_VKR_WIN_COMPAT_H
#define VKR_INCLUDE_VKR_WIN_COMPAT_H

#include "vkr/win/gdi.h"
#include "vkr/win/types.h"

VKR_API BOOL GetCharWidthW(HDC hdc, UINT iFirst, UINT iLast, LPINT lpBuffer);
#define GetCharWidth GetCharWidthW

typedef struct tagACTCTXW {
    ULONG cbSize;
    DWORD dwFlags;
    LPCWSTR lpSource;
    WORD wProcessorArchitecture;
    WORD wLangId;
    LPCWSTR lpAssemblyDirectory;
    LPCWSTR lpResourceName;
    LPCWSTR lpApplicationName;
    HMODULE hModule;
} ACTCTXW, *PACTCTXW;
typedef const ACTCTXW* PCACTCTXW;
#define ACTCTX_FLAG_RESOURCE_NAME_VALID 0x00000008
#define ACTCTX_FLAG_HMODULE_VALID 0x00000080
// A handle that stands for the context; activation answers TRUE with a cookie.
VKR_API HANDLE CreateActCtxW(PCACTCTXW pActCtx);
VKR_API void ReleaseActCtx(HANDLE hActCtx);
VKR_API BOOL ActivateActCtx(HANDLE hActCtx, ULONG_PTR* lpCookie);
VKR_API BOOL DeactivateActCtx(DWORD dwFlags, ULONG_PTR ulCookie);
VKR_API BOOL GetCurrentActCtx(HANDLE* lphActCtx);
#endif // VKR_INCLUDE_VKR_WIN_COMPAT_H
