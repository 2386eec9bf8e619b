#include "reed_solomon929.h"

#include <array>
#include <cassert>

namespace barcode::gf929 {

namespace {

// Coefficients of the product, lowest degree first, leading 1 implied: multiplying by (x - r) maps
// c[j] to c[j-1] - r c[j].
constexpr void build(int k, uint16_t* c) {
    for (int j = 0; j < k; ++j)
        c[j] = 0;
    int root = 1, degree = 0; // the polynomial 1
    for (int i = 1; i <= k; ++i) {
        root = root * 3 % kPrime;
        // degree -> degree + 1; the old leading 1 becomes c[degree]
        for (int j = degree; j >= 0; --j) {
            const int below = j == 0 ? 0 : c[j - 1];
            const int here = j == degree ? 1 : c[j];
            c[j] = static_cast<uint16_t>((below + kPrime - root * here % kPrime) % kPrime);
        }
        ++degree;
    }
}

struct Generators {
    std::array<uint16_t, 1022> coefficients{}; // k = 2, 4, ... 512 in turn
    constexpr Generators() {
        int at = 0;
        for (int level = 0; level <= 8; ++level) {
            build(checkCount(level), coefficients.data() + at);
            at += checkCount(level);
        }
    }
};
constexpr Generators kGenerators;

const uint16_t* levelGenerator(int k) {
    int at = 0;
    for (int level = 0; level <= 8; ++level) {
        if (checkCount(level) == k)
            return kGenerators.coefficients.data() + at;
        at += checkCount(level);
    }
    return nullptr;
}

} // namespace

int multiply(int a, int b) {
    return a * b % kPrime;
}

int power3(int exponent) {
    int r = 1;
    for (int i = 0; i < exponent; ++i)
        r = r * 3 % kPrime;
    return r;
}

void generator(int k, uint16_t* coefficients) {
    assert(k >= 1 && k <= kMaxCheck);
    if (const uint16_t* g = levelGenerator(k)) {
        for (int j = 0; j < k; ++j)
            coefficients[j] = g[j];
        return;
    }
    build(k, coefficients);
}

void checkWords(const uint16_t* data, int n, int k, uint16_t* check) {
    assert(k >= 1 && k <= kMaxCheck);
    uint16_t own[kMaxCheck];
    const uint16_t* g = levelGenerator(k);
    if (!g) {
        build(k, own);
        g = own;
    }
    // The standard's division circuit: c[k-1] is the highest-degree remainder term.
    uint16_t c[kMaxCheck] = {};
    for (int i = 0; i < n; ++i) {
        const int t = (data[i] + c[k - 1]) % kPrime;
        for (int j = k - 1; j >= 1; --j) {
            const int v = c[j - 1] - t * g[j] % kPrime;
            c[j] = static_cast<uint16_t>(v < 0 ? v + kPrime : v);
        }
        const int v = t * g[0] % kPrime;
        c[0] = static_cast<uint16_t>(v == 0 ? 0 : kPrime - v);
    }
    for (int j = 0; j < k; ++j)
        check[j] = static_cast<uint16_t>(c[k - 1 - j] == 0 ? 0 : kPrime - c[k - 1 - j]);
}

} // namespace barcode::gf929
