// Inside the devices area: building requests and checking answers of the device-node protocol.
#pragma once

#include "vkr/devnode_protocol.h"
#include "vkr/win/types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vkr::devices {

std::vector<uint8_t> buildFrame(uint16_t type, uint32_t code, const void* payload, size_t size);
// A request whose payload starts with a u32 (a count or an output size) followed by bytes.
std::vector<uint8_t> buildCountedFrame(uint16_t type, uint32_t code, uint32_t count, const void* bytes,
                                       size_t size);

struct Answer {
    DWORD error = 0;
    const uint8_t* data = nullptr; // inside the packet given to parseAnswer
    size_t size = 0;
};

// Checks one received packet as the answer to a request of type whose caller takes at most capacity
// bytes: the header is whole, its length is the packet's, the type matches and the payload fits.
// ERROR_INVALID_DATA for anything else; otherwise 0 with the answer filled (its error is the server's).
DWORD parseAnswer(const uint8_t* packet, size_t size, uint16_t type, size_t capacity, Answer& out);

} // namespace vkr::devices
