// The private tags of the driver's colour profiles, read from a tag's element bytes. Every length, count
// and offset is checked against the element: one that runs past it makes the tag absent.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace icctags {

inline constexpr DWORD kDesc = 0x64657363, kLuti = 0x4C555449, kDrvn = 0x6472766E, kMdea = 0x6D646561;
inline constexpr int kMediaIdCapacity = 10;

// 'desc': the ANSI text of n bytes at 12, n the u32 at 8.
bool ReadDescription(const uint8_t* element, size_t size, std::string* text);
// 'LUTI': the u16 version at 8.
bool ReadLutVersion(const uint8_t* element, size_t size, int* version);
// 'drvn': whether one of the driver names equals `driverName` without regard to ASCII case; false for a
// damaged list.
bool ReadDriverNames(const uint8_t* element, size_t size, const std::string& driverName, bool* match);
// 'mdea': at most ten media type ids; `count` the ids taken.
bool ReadMediaIds(const uint8_t* element, size_t size, int32_t ids[kMediaIdCapacity], int* count);

} // namespace icctags
