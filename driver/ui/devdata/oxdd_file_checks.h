// Checks the file commands of the device-data interface make of a caller's path before they touch it.
#pragma once

#include <windows.h>

#include <string>

namespace oxdd_files {

// Paths are taken with at most this many characters.
inline constexpr size_t kPathChars = 259;

// The path's file name has the extension (after its last dot, ignoring case).
bool HasExtension(const std::u16string& path, const char16_t* extension);
// The path's drive and folder, without a trailing backslash, or "*" in a root, is a directory.
bool FolderExists(const std::u16string& path);
// The file opens for reading.
bool FileExists(const std::u16string& path);
// A single-byte path from the ANSI code page; false when it cannot be converted.
bool FromAnsi(const char* text, std::u16string& out);
std::u16string Bounded(const WCHAR* text);

} // namespace oxdd_files
