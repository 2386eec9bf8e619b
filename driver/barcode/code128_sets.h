// GS1-128: the element-string parser and the Code 128 symbol values with automatic code sets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace barcode {

// GS1 modulo-10 check digit of a run of digits.
int Gs1CheckDigit(const uint8_t* digits, int count);

// Parses an element string as typed ("(01)0950110153000*") into the encoded string ("{1" first, FNC1
// and FNC3 as "{1" and "{3", a literal "{" as "{{") and the human-readable text. Returns the encoded
// length, 0 on failure.
int ParseGs1ElementString(const uint8_t* data, int length, std::string& encoded, std::string& text);

constexpr int kCode128Failure = -21120;

// Code 128 symbol values of an encoded string: the start character first, code changes and shifts as
// needed, no check character and no stop. Returns the number of values or kCode128Failure.
int EncodeCode128Values(const std::string& encoded, std::vector<uint8_t>& values);

// The modulo-103 check character of Code 128 values, the start character first.
inline int Code128Check(const uint8_t* values, int count) {
    int sum = values[0];
    for (int i = 1; i < count; ++i)
        sum += i * values[i];
    return sum % 103;
}

} // namespace barcode
