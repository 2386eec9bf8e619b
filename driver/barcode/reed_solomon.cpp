#include "reed_solomon.h"

#include <array>

namespace barcode {

namespace {
struct Field {
    std::array<uint8_t, 512> exp{};
    std::array<int, 256> log{};
    constexpr Field() {
        int x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[i] = static_cast<uint8_t>(x);
            log[x] = i;
            x <<= 1;
            if (x & 0x100)
                x ^= 0x11D;
        }
        for (int i = 255; i < 512; ++i)
            exp[i] = exp[i - 255];
    }
};
constexpr Field kField;
} // namespace

uint8_t ReedSolomon256::multiply(uint8_t a, uint8_t b) {
    if (a == 0 || b == 0)
        return 0;
    return kField.exp[kField.log[a] + kField.log[b]];
}

ReedSolomon256::ReedSolomon256(int checkCount) {
    // Coefficients of the product, highest degree first, leading 1 implied.
    std::vector<uint8_t> g(checkCount, 0);
    g.back() = 1; // the polynomial 1, as the lowest term
    uint8_t root = 1;
    for (int i = 0; i < checkCount; ++i) {
        // Multiply by (x - root): shift up and add root times the old coefficients.
        for (int j = 0; j < checkCount; ++j) {
            g[j] = multiply(g[j], root);
            if (j + 1 < checkCount)
                g[j] ^= g[j + 1];
        }
        root = multiply(root, 2);
    }
    generator_ = g;
}

std::vector<uint8_t> ReedSolomon256::checkWords(const uint8_t* data, int length) const {
    const int n = static_cast<int>(generator_.size());
    std::vector<uint8_t> rem(n, 0);
    for (int i = 0; i < length; ++i) {
        const uint8_t factor = data[i] ^ rem[0];
        rem.erase(rem.begin());
        rem.push_back(0);
        for (int j = 0; j < n; ++j)
            rem[j] ^= multiply(generator_[j], factor);
    }
    return rem;
}

} // namespace barcode
