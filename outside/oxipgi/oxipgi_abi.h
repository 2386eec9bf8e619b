// The progress library's entry points as the stand-in and its service call them.
#pragma once

#include <windows.h>

#include <cstdint>

namespace oxipgi {

using Handle = uintptr_t;
using OpenFn = Handle (*)(const WCHAR* printer, const WCHAR* port, DWORD level, DWORD* jobId);
using HandleFn = int (*)(Handle);
using CurrentFn = DWORD (*)(Handle);
using JobFn = int (*)(Handle, DWORD job);
using SetFn = int (*)(Handle, DWORD job, DWORD code, const void* data);
using GetFn = int (*)(Handle, DWORD job, DWORD code, void* buffer, DWORD size, DWORD* returned);

// The library's own id of a spooler job.
constexpr DWORD kJobIdBase = 0x10000;

} // namespace oxipgi
