// Reed-Solomon error correction of PDF417 (ISO/IEC 15438) over the prime field GF(929): the generator
// polynomial of k check codewords is (x - 3)(x - 3^2)...(x - 3^k), and the check codewords are the remainder
// of the data polynomial times x^k divided by it, each complemented to 929 minus the remainder. The
// generators of the PDF417 levels (k = 2 to 512) are built at compile time; any other k (MicroPDF417 and the
// composite components use 4 to 50) is built on the call. No allocation.
#pragma once

#include <cstdint>

namespace barcode::gf929 {

constexpr int kPrime = 929;
constexpr int kMaxCheck = 512;

// Check codewords of a PDF417 error-correction level 0-8: 2^(level + 1).
constexpr int checkCount(int level) {
    return 2 << level;
}

// The generator coefficients of k check codewords, lowest degree first (as the standard's table lists
// them, a0 ... a(k-1)), the leading 1 left out. Valid for 1 <= k <= 512.
void generator(int k, uint16_t* coefficients);

// The k check codewords of n data codewords (each 0-928), in the order they follow the data in the symbol.
// 1 <= k <= 512.
void checkWords(const uint16_t* data, int n, int k, uint16_t* check);

int multiply(int a, int b);
int power3(int exponent); // 3^exponent mod 929

} // namespace barcode::gf929
