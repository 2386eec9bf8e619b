#include "reed_solomon.h"

namespace barcode {

ReedSolomon::ReedSolomon(const GaloisField& field, int checkCount, int firstRoot) : field_(field) {
    // Coefficients of the product, highest degree first, leading 1 implied.
    std::vector<uint8_t> g(checkCount, 0);
    g.back() = 1; // the polynomial 1, as the lowest term
    for (int i = 0; i < checkCount; ++i) {
        const uint8_t root = field.power(firstRoot + i);
        // Multiply by (x - root): shift up and add root times the old coefficients.
        for (int j = 0; j < checkCount; ++j) {
            g[j] = field.multiply(g[j], root);
            if (j + 1 < checkCount)
                g[j] ^= g[j + 1];
        }
    }
    generator_ = g;
}

std::vector<uint8_t> ReedSolomon::checkWords(const uint8_t* data, int length) const {
    const int n = static_cast<int>(generator_.size());
    std::vector<uint8_t> rem(n, 0);
    for (int i = 0; i < length; ++i) {
        const uint8_t factor = data[i] ^ rem[0];
        rem.erase(rem.begin());
        rem.push_back(0);
        for (int j = 0; j < n; ++j)
            rem[j] ^= field_.multiply(generator_[j], factor);
    }
    return rem;
}

} // namespace barcode
