// Reed-Solomon check codewords over a field GF(2^m) given by its primitive polynomial, with the generator
// polynomial (x - a^f)(x - a^(f+1))...(x - a^(f+n-1)) for the symbology's first root f.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace barcode {

class GaloisField {
public:
    // bits: m, at most 8; polynomial: the primitive polynomial with its x^m term.
    constexpr GaloisField(int bits, int polynomial) : order_((1 << bits) - 1) {
        int x = 1;
        for (int i = 0; i < order_; ++i) {
            exp_[i] = static_cast<uint8_t>(x);
            log_[x] = static_cast<uint8_t>(i);
            x <<= 1;
            if (x & (1 << bits))
                x ^= polynomial;
        }
        for (int i = order_; i < 2 * order_; ++i)
            exp_[i] = exp_[i - order_];
    }
    constexpr uint8_t multiply(uint8_t a, uint8_t b) const {
        return a == 0 || b == 0 ? 0 : exp_[log_[a] + log_[b]];
    }
    constexpr uint8_t power(int n) const { return exp_[n % order_]; } // a^n

private:
    int order_;
    std::array<uint8_t, 510> exp_{};
    std::array<uint8_t, 256> log_{};
};

// QR Code: GF(256), x^8 + x^4 + x^3 + x^2 + 1.
inline constexpr GaloisField kQrField(8, 0x11D);
// MaxiCode: GF(64), x^6 + x + 1.
inline constexpr GaloisField kMaxiCodeField(6, 0x43);

class ReedSolomon {
public:
    ReedSolomon(const GaloisField& field, int checkCount, int firstRoot = 0);
    // The check codewords of the data, highest degree first.
    std::vector<uint8_t> checkWords(const uint8_t* data, int length) const;

private:
    const GaloisField& field_;
    std::vector<uint8_t> generator_; // coefficients below the leading 1, highest degree first
};

} // namespace barcode
