// GS1-128 as the linear component of a composite symbol: the Code 128 values with the linkage character
// and the row's element widths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace barcode {

struct Code128Request {
    uint16_t checkAbsent = 1; // 1: the check character is computed; 0: the last data byte is verified
    uint16_t reserved1 = 0, reserved2 = 0;
    uint16_t linkage = 0; // 0 none, 1 or 2 CC-A/CC-B, 3 CC-C
    const uint8_t* data = nullptr;
    uint16_t length = 0;
    int32_t failure = 0; // out
    uint16_t check = 0;  // out
};

constexpr int32_t kCode128Fault = 21120;

// The values of EncodeCode128Values followed by the linkage character of the kind; a negative failure code.
int EncodeLinkedCode128Values(const std::string& encoded, int linkage, std::vector<uint8_t>& values);

// Element widths of the row (its length first): 6 per value, the check character included, then the 7 of
// the stop pattern. Returns 1, or 0 with the failure code set.
int BuildGs1128Row(Code128Request& request, std::vector<uint16_t>& widths);

} // namespace barcode
