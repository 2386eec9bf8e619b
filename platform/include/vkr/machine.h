// The machine root: the folder that holds all state of one simulated Windows machine, and the mapping
// of Windows paths into it.
#pragma once
#ifndef VKR_INCLUDE_VKR_MACHINE_H
#define VKR_INCLUDE_VKR_MACHINE_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <initializer_list>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace vkr::machine {

// VKR_MACHINE, or ~/.local/share/vkr/machine when unset.
std::filesystem::path root();
// Points this process (and the processes it starts, through VKR_MACHINE) at another machine root.
void setRoot(const std::filesystem::path& root);

// Creates the folders of a machine root (idempotent): drive C with Windows, System32, the spooler's
// driver and colour folders, Program Files, ProgramData and the user's profile; run/, dev/, log/.
void createLayout(const std::filesystem::path& root);

// Settings of the machine (ANSI code page, languages, user and computer name, ...): an environment
// variable VKR_<KEY> wins over the key in <root>/machine.conf, which wins over the fallback.
std::string setting(std::string_view key, std::string_view fallback = {});
// Several settings read as one (the file is looked at once), each empty when unset.
std::vector<std::string> settings(std::initializer_list<std::string_view> keys);
void setSetting(std::string_view key, std::string_view value);
// A product's wait that tests driving a whole program may shorten: the setting's whole number of
// milliseconds when it lies within [leastMs, productMs], else productMs. Never longer than the product's.
uint32_t millisecondsSetting(std::string_view key, uint32_t productMs, uint32_t leastMs = 1);
// A product's memory budget that tests may make smaller, alike: a whole number of bytes within
// [leastBytes, productBytes], else productBytes.
uint64_t bytesSetting(std::string_view key, uint64_t productBytes, uint64_t leastBytes = 1);

// The host user's name (the Windows user of this machine) and the computer's name.
std::string userName();
std::string computerName();

// The absolute, normalised Windows form of a path, as GetFullPathNameW answers it: separators become
// "\", "." and ".." are applied (never above the drive, share or "\\.\"), trailing dots and spaces of
// names are dropped, a relative path is taken from the current folder. A host path ("/x") stays a host
// path, normalised alike with "/". A trailing separator is kept.
std::u16string fullPath(std::u16string_view windowsPath);
// Windows path to host path: "C:\x" -> <root>/c/x (any drive letter alike), "\\server\share\x" ->
// <root>/unc/server/share/x, "\\.\NAME" -> <root>/dev/NAME, "\x" -> the current drive; an absolute host
// path ("/x") passes through; a relative path is taken from the current folder. ".." never climbs above
// a drive or share. Components that do not exist as written are matched without regard to case.
std::filesystem::path hostPath(std::u16string_view windowsPath);
// As above; when the answer's own entry was just looked at (links not followed), as a kept answer is
// checked, *entry receives its status and *looked is true: a caller about to look at the file again
// takes it instead.
std::filesystem::path hostPath(std::u16string_view windowsPath, struct stat* entry, bool* looked);
// Host path back to the Windows form when it lies inside the machine root; host paths stay as they are.
std::u16string windowsPath(const std::filesystem::path& hostPath);

// Ends (SIGKILL) every other live process of the current machine root; a test's machine ends with the
// programs it started, so none outlives the folder it runs in.
void endProcesses();

} // namespace vkr::machine
#endif // VKR_INCLUDE_VKR_MACHINE_H
