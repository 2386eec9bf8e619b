// Character classes the encoders and the data rules share.
#pragma once

namespace barcode {

constexpr bool isDigit(int c) {
    return c >= '0' && c <= '9';
}

} // namespace barcode
