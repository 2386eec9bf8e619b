// The general-purpose field of GS1 DataBar Expanded and of the composite components: digits, FNC1 and the
// ISO/IEC 646 subset in numeric, alphanumeric and ISO/IEC 646 modes, with the latches between them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace barcode {

class BitField {
public:
    void add(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i)
            b_.push_back(static_cast<uint8_t>((value >> i) & 1));
    }
    int size() const { return static_cast<int>(b_.size()); }
    uint8_t& at(int i) { return b_[i]; }
    const std::vector<uint8_t>& bits() const { return b_; }

private:
    std::vector<uint8_t> b_;
};

constexpr int kGeneralFnc1 = 256;

enum class GeneralMode { Numeric, Alnum, Iso };

struct GeneralFieldRules {
    // Bits a single last digit in numeric mode takes (4 or 7) with the field at the given size; any other
    // answer stops the encoding as a failure.
    std::function<int(int bits)> lastDigitBits;
    // The look-ahead in ISO/IEC 646 mode also ends the mode when it stops at an ISO-only last character.
    bool isoOnlyLastEndsLookAhead = false;
};

bool isGeneralCharacter(int c);
bool isAlnumSetCharacter(int c);

// The characters of s from a position, "{1" as FNC1; false at the first character outside the set.
bool ReadGeneralCharacters(const std::string& s, size_t from, std::vector<int>& out);

// Encodes the characters from the given mode; the mode at the end goes to *end. False when the rules'
// last-digit answer is a failure.
bool EncodeGeneralField(BitField& f, const std::vector<int>& ch, GeneralMode start,
                        const GeneralFieldRules& rules, GeneralMode* end);

} // namespace barcode
