// PDF417 data compaction (ISO/IEC 15438) and the mode choice of Part 17.108: text compaction with its four
// sub-modes, byte compaction (base 900, six bytes to five codewords), numeric compaction (44 digits to 15
// codewords with the leading 1), and the run-by-run choice between them within a codeword capacity.
// Fixed-size buffers only; every function writes at most the codewords it is given room for.
#pragma once

#include <cstdint>

namespace barcode::pdf417 {

// Mode latches and shifts.
constexpr uint16_t kLatchText = 900, kLatchByte = 901, kLatchNumeric = 902, kShiftByte = 913,
                   kLatchByteSix = 924;
constexpr int kMaxCodewords = 928;

// Character classes: the text sub-mode tables a byte stands in, and the digits.
enum TextClass : uint8_t { Alpha = 1, Lower = 2, Mixed = 4, Punct = 8, Digit = 16 };
uint8_t textClass(uint8_t c);
inline bool textEncodable(uint8_t c) {
    return (textClass(c) & (Alpha | Lower | Mixed | Punct)) != 0;
}

enum class SubMode : uint8_t { Alpha, Lower, Mixed, Punct };
// The value of c in a sub-mode's table (0-29), -1 when it is not in it.
int subModeValue(SubMode mode, uint8_t c);

// Sub-mode switch values.
namespace text {
constexpr uint8_t kLowerLatch = 27, kMixedLatch = 28, kPunctShift = 29, kAlphaShift = 27, kPunctLatch = 25,
                  kAlphaLatchFromMixed = 28, kLowerLatchFromMixed = 27, kAlphaLatchFromPunct = 29, kPad = 29;
}

// How many digits n numeric codewords hold: 44 per 15, then 0, 2, 5, ... 41 for 0 to 14 more.
int numericDigitsFit(int codewords);
// How many bytes n byte-compaction codewords hold: 6 per 5, then one per codeword.
int bytesFit(int codewords);
// Codewords numeric compaction makes of n digits, and byte compaction of n bytes.
int numericCodewords(int digits);
int byteCodewords(int bytes);

// Numeric compaction of n ASCII digits: each group of up to 44, with a leading 1, in base 900, most
// significant codeword first. Answers the codewords written (at most numericCodewords(n)).
int numericCompaction(const uint8_t* digits, int n, uint16_t* out);

// Byte compaction of n bytes: each whole group of six bytes as five base-900 codewords, the bytes after the
// last whole group one codeword each. Answers the codewords written (byteCodewords(n)).
int byteCompaction(const uint8_t* bytes, int n, uint16_t* out);

// Text compaction state: the sub-mode and the values not yet paired into codewords.
class TextEncoder {
public:
    SubMode mode() const { return mode_; }
    void reset() { mode_ = SubMode::Alpha, pending_ = -1; }
    // The sub-mode values of data[at] from the current sub-mode (Part 17.108's transitions, which look at
    // the characters after it), at most 3; the sub-mode after it goes to *next. -1 when not text-encodable.
    int values(const uint8_t* data, int length, int at, uint8_t out[3], SubMode* next) const;
    // 1 while a value waits for its pair, else 0.
    int pendingValues() const { return pending_ >= 0 ? 1 : 0; }
    // Adds values; completed pairs (30 x first + second) go to out. Answers the codewords written.
    int add(const uint8_t* v, int count, SubMode next, uint16_t* out);
    // Pads an open value with 29 (which in Punctuation is the Alpha latch). Answers 0 or 1 codeword.
    int flush(uint16_t* out);

private:
    SubMode mode_ = SubMode::Alpha;
    int pending_ = -1;
};

// The compaction of Part 17.108. codewords[0] is left for the symbol length descriptor; the data codewords
// follow, at most capacity in all (capacity <= kMaxCodewords, counting the descriptor). count receives the
// codewords used including the descriptor. Answers 0 when every byte is encoded, 4 (data too long) when the
// capacity ran out first.
int compact(const uint8_t* data, int length, int capacity, uint16_t* codewords, int& count);

} // namespace barcode::pdf417
