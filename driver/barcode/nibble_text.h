// The nibble text form of bytes: each byte as two characters, "0" plus the high four bits, then "0"
// plus the low four bits, in a new byte string.
#pragma once

#include "vkr/win/types.h"

#include <cstdint>

namespace barcode {

// Null when the string cannot be allocated.
BSTR EncodeNibbleText(const unsigned char* data, size_t length);

} // namespace barcode
