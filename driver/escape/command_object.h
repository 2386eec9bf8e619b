// The shape every command object of an instance shares: one operation per request, reached with the
// command number and the two payloads (sizes as the caller gave them, headers taken off).
#pragma once

#include <cstdint>

namespace escape {

class EscapeInstance;
class PicModuleBinding;

struct CommandCall {
    int32_t command;
    int32_t inSize;
    const uint8_t* in;
    int32_t outSize;
    uint8_t* out;
};

// True when both payloads have exactly the sizes a command takes.
inline bool SizesAre(const CommandCall& c, int32_t inSize, int32_t outSize) {
    return c.inSize == inSize && c.outSize == outSize && (inSize == 0 || c.in) && (outSize == 0 || c.out);
}

} // namespace escape
