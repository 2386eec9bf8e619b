// The reply payloads of commands 102 to 130 read back as named values, for a person to look at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace escape {

struct DecodedValue {
    std::string name;
    std::string value;
    bool zero; // an integer 0 or an empty text
};

// The named values of a command's reply payload; empty when the command has no reply to name or the
// payload is not the size that command answers.
std::vector<DecodedValue> DecodePicReply(int64_t command, const uint8_t* payload, size_t size);

} // namespace escape
