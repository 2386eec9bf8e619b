// The frame of the two exports: argument checks, instance creation and destruction, the instance
// values each export has handed out, and the result written into the reply.
#pragma once

#include <cstddef>
#include <cstdint>

namespace escape {

int32_t PicEntry(int32_t inSize, const void* in, int32_t outSize, void* out) noexcept;
int32_t OxdiEntry(int32_t inSize, const void* in, int32_t outSize, void* out) noexcept;

// The instances alive behind each export (for the tests: nothing may be left by a failed create).
size_t LivePicInstances();
size_t LiveOxdiInstances();

} // namespace escape
