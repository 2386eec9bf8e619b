// The process-wide handle table. Kernel objects of every area (files, events, threads, mappings, ...)
// live behind HANDLE values handed out here, so that CloseHandle and DuplicateHandle work on all of them.
#pragma once
#ifndef VKR_INCLUDE_VKR_WIN_HANDLE_H
#define VKR_INCLUDE_VKR_WIN_HANDLE_H

#include "vkr/win/types.h"

VKR_API BOOL CloseHandle(HANDLE hObject);
VKR_API HANDLE GetCurrentProcess(void);
VKR_API HANDLE GetCurrentThread(void);

#define HANDLE_FLAG_INHERIT 0x00000001
#define HANDLE_FLAG_PROTECT_FROM_CLOSE 0x00000002
VKR_API BOOL GetHandleInformation(HANDLE hObject, LPDWORD lpdwFlags);
VKR_API BOOL SetHandleInformation(HANDLE hObject, DWORD dwMask, DWORD dwFlags);

#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002
VKR_API BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                             LPHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle,
                             DWORD dwOptions);
#endif // VKR_INCLUDE_VKR_WIN_HANDLE_H
