// The nibble text form of bytes: each byte as two characters, "0" plus the high four bits, then "0"
// plus the low four bits, in a new byte string.
#pragma once

#include "vkr/win/types.h"

#include <cstdint>

namespace barcode {

// The text of two byte runs one after the other; null when the string cannot be allocated.
BSTR EncodeNibbleText(const unsigned char* head, size_t headLength, const unsigned char* body = nullptr,
                      size_t bodyLength = 0);

} // namespace barcode
