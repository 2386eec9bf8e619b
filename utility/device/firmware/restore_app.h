// The maker's restore-application companion: found through the utilities' install folders, seen
// running through its named mutexes, stopped by its stop program and started again.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace romwriter {

// The environment's fixed names.
inline constexpr const char* kRestoreUtilityModels[] = {"VK-Q414", "VK-Q202", "VK-Q731"};
inline constexpr char kRestoreAppProgram[] = "VKRESTOREAPP.exe";
inline constexpr char kRestoreAppStopProgram[] = "VKRESTOREAPPSTOP.exe";

// 1 and the folder (260 bytes, ending in "\") of the first utility whose "Path" holds the program.
int32_t FindRestoreAppFolder(char* folder);
// 0 not running, 1 running in its second state, 2 running; -1 for a null folder.
int32_t GetRestoreAppState(const char* folder);
// 1 when the mutex "Global\MUTEX:<name>" exists already (or the slot holds a handle).
int32_t IsNamedMutexPresent(HANDLE* slot, const char* name);
// "<number>:<user:><path>" with the path short, upper-cased outside double-byte characters and with
// "/" for "\"; 0 when the path is empty.
int32_t MakePathMutexName(const char* path, int32_t number, int32_t withUser, char* out, size_t size);
int32_t StartRestoreApp(const char* folder);
// Runs the stop program to its end: 1 when it exits with 0.
int32_t RunRestoreAppStop(const char* folder);
// stop 1 stops a running companion (*state 2 when it did), 0 starts it; *state 0 when none is installed.
int32_t SetRestoreAppUtil(int32_t stop, int32_t* state);

} // namespace romwriter
