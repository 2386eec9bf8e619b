// The disc-drive filter driver of the maker's HID devices: asked for its state and switched on or off.
#pragma once

#include <cstdint>

namespace romwriter {

inline constexpr uint32_t kFilterStateControl = 0x22BBC;
inline constexpr uint32_t kFilterOnControl = 0x22BB4;
inline constexpr uint32_t kFilterOffControl = 0x22BB8;

// 1 when switched or nothing to switch (or the drive does not know the controls), 0 on failure.
int32_t SetFilterDriver(int32_t on);

} // namespace romwriter
