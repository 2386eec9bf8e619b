// Character classes the encoders and the data rules share.
#pragma once

namespace barcode {

constexpr bool isDigit(int c) {
    return c >= '0' && c <= '9';
}
constexpr bool isUpper(int c) {
    return c >= 'A' && c <= 'Z';
}
constexpr bool isLower(int c) {
    return c >= 'a' && c <= 'z';
}
constexpr bool isAlphanumeric(int c) {
    return isDigit(c) || isUpper(c) || isLower(c);
}
constexpr bool isHex(int c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace barcode
