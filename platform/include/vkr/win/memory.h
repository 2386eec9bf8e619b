// Memory: global and local blocks (fixed and movable with lock counts), private heaps, task memory and
// BSTRs. Every block is known to the platform, so that a wrong handle or pointer fails with the Windows
// error instead of corrupting memory.
#pragma once
#ifndef VKR_INCLUDE_VKR_WIN_MEMORY_H
#define VKR_INCLUDE_VKR_WIN_MEMORY_H

#include "vkr/win/types.h"

#include <cstring>

#define ZeroMemory(d, n) std::memset((d), 0, (n))
#define SecureZeroMemory(d, n) std::memset((d), 0, (n))
#define FillMemory(d, n, v) std::memset((d), (v), (n))
#define CopyMemory(d, s, n) std::memcpy((d), (s), (n))
#define MoveMemory(d, s, n) std::memmove((d), (s), (n))
#define RtlZeroMemory ZeroMemory
#define RtlCopyMemory CopyMemory
#define RtlMoveMemory MoveMemory

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_NOCOMPACT 0x0010
#define GMEM_NODISCARD 0x0020
#define GMEM_ZEROINIT 0x0040
#define GMEM_MODIFY 0x0080
#define GMEM_DISCARDABLE 0x0100
#define GMEM_NOT_BANKED 0x1000
#define GMEM_SHARE 0x2000
#define GMEM_DDESHARE 0x2000
#define GMEM_DISCARDED 0x4000
#define GMEM_LOCKCOUNT 0x00FF
#define GMEM_INVALID_HANDLE 0x8000
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_NOCOMPACT 0x0010
#define LMEM_NODISCARD 0x0020
#define LMEM_ZEROINIT 0x0040
#define LMEM_MODIFY 0x0080
#define LMEM_DISCARDABLE 0x0F00
#define LMEM_DISCARDED 0x4000
#define LMEM_LOCKCOUNT 0x00FF
#define LMEM_INVALID_HANDLE 0x8000
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)

// A fixed block's handle is its address; a movable block's handle is no address, GlobalLock gives one.
VKR_API HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
VKR_API HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);
VKR_API LPVOID GlobalLock(HGLOBAL hMem);
VKR_API BOOL GlobalUnlock(HGLOBAL hMem);
VKR_API SIZE_T GlobalSize(HGLOBAL hMem);
VKR_API HGLOBAL GlobalHandle(LPCVOID pMem);
VKR_API UINT GlobalFlags(HGLOBAL hMem);
// NULL when freed; the handle itself when it was no block.
VKR_API HGLOBAL GlobalFree(HGLOBAL hMem);

VKR_API HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
VKR_API HLOCAL LocalReAlloc(HLOCAL hMem, SIZE_T uBytes, UINT uFlags);
VKR_API LPVOID LocalLock(HLOCAL hMem);
VKR_API BOOL LocalUnlock(HLOCAL hMem);
VKR_API SIZE_T LocalSize(HLOCAL hMem);
VKR_API HLOCAL LocalHandle(LPCVOID pMem);
VKR_API UINT LocalFlags(HLOCAL hMem);
VKR_API HLOCAL LocalFree(HLOCAL hMem);

typedef ULONGLONG DWORDLONG;
typedef struct _MEMORYSTATUS {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    SIZE_T dwTotalPhys;
    SIZE_T dwAvailPhys;
    SIZE_T dwTotalPageFile;
    SIZE_T dwAvailPageFile;
    SIZE_T dwTotalVirtual;
    SIZE_T dwAvailVirtual;
} MEMORYSTATUS, *LPMEMORYSTATUS;
typedef struct _MEMORYSTATUSEX {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    DWORDLONG ullTotalPhys;
    DWORDLONG ullAvailPhys;
    DWORDLONG ullTotalPageFile;
    DWORDLONG ullAvailPageFile;
    DWORDLONG ullTotalVirtual;
    DWORDLONG ullAvailVirtual;
    DWORDLONG ullAvailExtendedVirtual;
} MEMORYSTATUSEX, *LPMEMORYSTATUSEX;
VKR_API void GlobalMemoryStatus(LPMEMORYSTATUS lpBuffer);
VKR_API BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer);

#define HEAP_NO_SERIALIZE 0x00000001
#define HEAP_GROWABLE 0x00000002
#define HEAP_GENERATE_EXCEPTIONS 0x00000004
#define HEAP_ZERO_MEMORY 0x00000008
#define HEAP_REALLOC_IN_PLACE_ONLY 0x00000010
#define HEAP_CREATE_ENABLE_EXECUTE 0x00040000
// A heap with a maximum size refuses what would take it beyond that size; 0 means it grows as needed.
VKR_API HANDLE HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize);
VKR_API BOOL HeapDestroy(HANDLE hHeap);
VKR_API HANDLE GetProcessHeap(void);
VKR_API LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
VKR_API LPVOID HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes);
VKR_API BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
// (SIZE_T)-1 for a block the heap does not hold.
VKR_API SIZE_T HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem);
VKR_API BOOL HeapValidate(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem);
// Gives freed memory back to the host; answers what one allocation can still take (the rest of a
// heap with a maximum, 64 KiB for a growable heap).
VKR_API SIZE_T HeapCompact(HANDLE hHeap, DWORD dwFlags);

VKR_API LPVOID CoTaskMemAlloc(SIZE_T cb);
VKR_API LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
VKR_API void CoTaskMemFree(LPVOID pv);

// BSTR: the text is preceded by its length in bytes (4 bytes) and followed by a NUL unit.
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
VKR_API BSTR SysAllocString(const OLECHAR* psz);
VKR_API BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
VKR_API BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
VKR_API INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
VKR_API INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
VKR_API UINT SysStringLen(BSTR pbstr);
VKR_API UINT SysStringByteLen(BSTR bstr);
VKR_API void SysFreeString(BSTR bstrString);
#endif // VKR_INCLUDE_VKR_WIN_MEMORY_H
