// The printer commands a setting change travels as: one short packet per (id, value), and the frame
// (preamble, trailer) that carries packets back to back in a settings package's command block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace calibrixmgr {

// The first and the last setting id the packet builder knows.
inline constexpr int kFirstSettingId = 512;
inline constexpr int kLastSettingId = 533;

// The guard pair the printer requires in its "tp" setting commands and in the read command of the same
// parameters; a protocol constant, not a secret.
inline constexpr uint8_t kTpGuard[2] = {0x9E, 0x7B};

inline constexpr size_t kRemotePreambleSize = 42;
inline constexpr size_t kRemoteTrailerSize = 32;

// The packet of setting `kFirstSettingId + index` with `value` into `buffer`; its length, or 0 when the
// value is refused or the packet does not fit. With a null buffer: the id's packet size, whatever the
// value. `formFlag` is 1 when the printer reports itself initialized; only id 513 depends on it.
int BuildSettingPacket(uint8_t formFlag, uint8_t* buffer, int32_t value, size_t capacity, int index);

// The 1284.4 entry, the reset and the remote-mode entry: 42, or 0 when the buffer is too small.
int BuildRemotePreamble(uint8_t* buffer, size_t capacity);
// Leaves remote mode and ends the job: 32, or 0 when the buffer is too small.
int BuildRemoteTrailer(uint8_t* buffer, size_t capacity);

} // namespace calibrixmgr
