// The device controls of the disc drive's three drive-control operations, shared by the emulator's
// disc-drive node and the drive-control library's stand-in. Plain constants, so that either side can
// include this alone.
#pragma once

#include <cstdint>

namespace drivecontrol {

// Prepare the drive (no data; 0 = success).
inline constexpr uint32_t kPrepare = 0x222400;
// Read its state word (4 bytes out; bit 2, value 4: the drive needs nothing).
inline constexpr uint32_t kState = 0x222404;
inline constexpr uint32_t kStateNeedsNothing = 4;
// Release it (4 bytes in, the value 0).
inline constexpr uint32_t kRelease = 0x222408;

} // namespace drivecontrol
