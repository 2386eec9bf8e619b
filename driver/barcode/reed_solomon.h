// Reed-Solomon check codewords over GF(256) with the QR Code field polynomial x^8 + x^4 + x^3 + x^2 + 1 and
// the generator polynomial (x - a^0)(x - a^1)...(x - a^(n-1)).
#pragma once

#include <cstdint>
#include <vector>

namespace barcode {

class ReedSolomon256 {
public:
    explicit ReedSolomon256(int checkCount);
    // The check codewords of the data, highest degree first.
    std::vector<uint8_t> checkWords(const uint8_t* data, int length) const;

    static uint8_t multiply(uint8_t a, uint8_t b);

private:
    std::vector<uint8_t> generator_; // coefficients below the leading 1, highest degree first
};

} // namespace barcode
