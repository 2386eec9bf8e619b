// Modules: loading libraries of the package at run time, binding their exports by name or ordinal.
// Module handles are the platform's own values (never loader addresses), so that libraries loaded as
// images and as data files look alike to callers.
#pragma once
#ifndef VKR_INCLUDE_VKR_WIN_MODULES_H
#define VKR_INCLUDE_VKR_WIN_MODULES_H

#include "vkr/win/types.h"

// Pointers to entry points are cast to their real type by the caller; void(*)() keeps those casts clean.
typedef void (*FARPROC)();
typedef void (*NEARPROC)();
typedef void (*PROC)();

#define DONT_RESOLVE_DLL_REFERENCES 0x00000001
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define LOAD_IGNORE_CODE_AUTHZ_LEVEL 0x00000010
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#define LOAD_LIBRARY_SEARCH_USER_DIRS 0x00000400
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

// Reasons of a module's DllMain, which the loader calls when the module exports it.
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// Search order of a bare name: the folder of the calling module, the program's folder, the folder of
// SetDllDirectoryW, System32 of the machine, then the host folders of VKR_MODULE_PATH (colon-separated).
// A name with a folder is looked up there only. "X.dll" falls back to "X.so", "X.exe" to "X"; a name
// without an extension gets ".dll". Missing module: ERROR_MOD_NOT_FOUND; missing entry:
// ERROR_PROC_NOT_FOUND.
VKR_API HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
// The name in the ANSI code page.
VKR_API HMODULE LoadLibraryA(LPCSTR lpLibFileName);
VKR_API HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
VKR_API BOOL FreeLibrary(HMODULE hLibModule);
VKR_API FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
VKR_API HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
VKR_API BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);
VKR_API DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
VKR_API BOOL SetDllDirectoryW(LPCWSTR lpPathName);
#endif // VKR_INCLUDE_VKR_WIN_MODULES_H
