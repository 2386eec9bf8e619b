// Element tables of the linear symbologies. Where a symbology is built by a rule (EAN/UPC number sets,
// Code 39 and the 2-of-5 bar patterns) the table is derived from the rule; the rest is the standards'
// published tables.
#pragma once

#include <array>
#include <cstdint>

namespace barcode::tables {

// EAN/UPC number set A (odd parity), seven modules, most significant bit first.
inline constexpr std::array<uint8_t, 10> kEanSetA = {0x0D, 0x19, 0x13, 0x3D, 0x23,
                                                     0x31, 0x2F, 0x3B, 0x37, 0x0B};

constexpr uint8_t eanSetC(int digit) {
    return static_cast<uint8_t>(~kEanSetA[digit] & 0x7F);
}
constexpr uint8_t eanSetB(int digit) { // set C read right to left
    uint8_t c = eanSetC(digit), r = 0;
    for (int i = 0; i < 7; ++i)
        if (c & (1 << i))
            r |= static_cast<uint8_t>(1 << (6 - i));
    return r;
}

// EAN-13: number sets of digits 2 to 7 by the first digit; bit 5 is digit 2, a set bit is set B.
inline constexpr std::array<uint8_t, 10> kEan13Parity = {0b000000, 0b001011, 0b001101, 0b001110, 0b010011,
                                                         0b011001, 0b011100, 0b010101, 0b010110, 0b011010};

// UPC-E with number system 0: the sets of the six digits by the check digit; a set bit is set B.
inline constexpr std::array<uint8_t, 10> kUpcEParity = {0b111000, 0b110100, 0b110010, 0b110001, 0b101100,
                                                        0b100110, 0b100011, 0b101010, 0b101001, 0b100101};

// 2-of-5 bar patterns (five elements, set bit wide) for the digits 0 to 9, as in ITF and Code 39.
inline constexpr std::array<uint8_t, 10> kTwoOfFive = {0b00110, 0b10001, 0b01001, 0b11000, 0b00101,
                                                       0b10100, 0b01100, 0b00011, 0b10010, 0b01010};

// Code 39: nine elements (bar first), set bit wide. Values 0-42 and the start/stop 43. Four groups of ten
// share the bar patterns 1..9,0 and differ in the position of the one wide space; $ / + % have three wide
// spaces and no wide bar.
constexpr uint16_t code39Pattern(int value) {
    constexpr uint8_t special[4] = {0b1110, 0b1101, 0b1011, 0b0111}; // $ / + %, wide spaces
    int bars = 0, spaces = 0;
    if (value >= 39 && value <= 42) {
        spaces = special[value - 39];
    } else {
        int index, group;
        if (value <= 9) {
            index = value, group = 1;
        } else if (value <= 19) {
            index = (value - 10 + 1) % 10, group = 2;
        } else if (value <= 29) {
            index = (value - 20 + 1) % 10, group = 3;
        } else {
            // U V W X Y Z - . space *
            index = value == 43 ? 0 : (value - 30 + 1) % 10, group = 0;
        }
        bars = kTwoOfFive[index];
        spaces = 1 << (3 - group);
    }
    uint16_t p = 0;
    for (int i = 0; i < 5; ++i) {
        p = static_cast<uint16_t>((p << 1) | ((bars >> (4 - i)) & 1));
        if (i < 4)
            p = static_cast<uint16_t>((p << 1) | ((spaces >> (3 - i)) & 1));
    }
    return p;
}
static_assert(code39Pattern(1) == 0b100100001);
static_assert(code39Pattern(43) == 0b010010100);
static_assert(code39Pattern(39) == 0b010101000);

// Codabar: seven elements (bar first), set bit wide; values 0-9, - $ : / . +, A B C D.
inline constexpr std::array<uint8_t, 20> kCodabar = {0b0000011, 0b0000110, 0b0001001, 0b1100000, 0b0010010,
                                                     0b1000010, 0b0100001, 0b0100100, 0b0110000, 0b1001000,
                                                     0b0001100, 0b0011000, 0b1000101, 0b1010001, 0b1010100,
                                                     0b0010101, 0b0011010, 0b0101001, 0b0001011, 0b0001110};

// Code 93: nine modules per value 0-46 (43-46 are the shifts ($) (%) (/) (+)); start/stop separately.
inline constexpr std::array<uint16_t, 47> kCode93 = {
    0b100010100, 0b101001000, 0b101000100, 0b101000010, 0b100101000, 0b100100100, 0b100100010, 0b101010000,
    0b100010010, 0b100001010, 0b110101000, 0b110100100, 0b110100010, 0b110010100, 0b110010010, 0b110001010,
    0b101101000, 0b101100100, 0b101100010, 0b100110100, 0b100011010, 0b101011000, 0b101001100, 0b101000110,
    0b100101100, 0b100010110, 0b110110100, 0b110110010, 0b110101100, 0b110100110, 0b110010110, 0b110011010,
    0b101101100, 0b101100110, 0b100110110, 0b100111010, 0b100101110, 0b111010100, 0b111010010, 0b111001010,
    0b101101110, 0b101110110, 0b110101110, 0b100100110, 0b111011010, 0b111010110, 0b100110010};
inline constexpr uint16_t kCode93StartStop = 0b101011110;

// Code 93 full ASCII: for each byte below 128 the shift value (0 for none) and the value.
struct Code93Pair {
    uint8_t shift;
    uint8_t value;
};
constexpr Code93Pair code93Ascii(int c) {
    constexpr uint8_t Dollar = 43, Percent = 44, Slash = 45, Plus = 46;
    if (c >= '0' && c <= '9')
        return {0, static_cast<uint8_t>(c - '0')};
    if (c >= 'A' && c <= 'Z')
        return {0, static_cast<uint8_t>(c - 'A' + 10)};
    switch (c) {
    case '-':
        return {0, 36};
    case '.':
        return {0, 37};
    case ' ':
        return {0, 38};
    case '$':
        return {0, 39};
    case '/':
        return {0, 40};
    case '+':
        return {0, 41};
    case '%':
        return {0, 42};
    case 0:
        return {Percent, 'U' - 'A' + 10};
    case '@':
        return {Percent, 'V' - 'A' + 10};
    case '`':
        return {Percent, 'W' - 'A' + 10};
    case 127:
        return {Percent, 'T' - 'A' + 10};
    case ':':
        return {Slash, 'Z' - 'A' + 10};
    default:
        break;
    }
    if (c >= 1 && c <= 26)
        return {Dollar, static_cast<uint8_t>(c - 1 + 10)};
    if (c >= 27 && c <= 31)
        return {Percent, static_cast<uint8_t>(c - 27 + 10)}; // %A..%E
    if (c >= '!' && c <= ',')
        return {Slash, static_cast<uint8_t>(c - '!' + 10)}; // /A../L
    if (c >= ';' && c <= '?')
        return {Percent, static_cast<uint8_t>(c - ';' + 15)}; // %F..%J
    if (c >= '[' && c <= '_')
        return {Percent, static_cast<uint8_t>(c - '[' + 20)}; // %K..%O
    if (c >= 'a' && c <= 'z')
        return {Plus, static_cast<uint8_t>(c - 'a' + 10)};
    if (c >= '{' && c <= '~')
        return {Percent, static_cast<uint8_t>(c - '{' + 25)}; // %P..%S
    return {0, 0};
}

// Code 128: element widths of values 0-106 (bar, space, bar, space, bar, space), one digit each.
inline constexpr std::array<uint32_t, 106> kCode128 = {
    212222, 222122, 222221, 121223, 121322, 131222, 122213, 122312, 132212, 221213, 221312, 231212,
    112232, 122132, 122231, 113222, 123122, 123221, 223211, 221132, 221231, 213212, 223112, 312131,
    311222, 321122, 321221, 312212, 322112, 322211, 212123, 212321, 232121, 111323, 131123, 131321,
    112313, 132113, 132311, 211313, 231113, 231311, 112133, 112331, 132131, 113123, 113321, 133121,
    313121, 211331, 231131, 213113, 213311, 213131, 311123, 311321, 331121, 312113, 312311, 332111,
    314111, 221411, 431111, 111224, 111422, 121124, 121421, 141122, 141221, 112214, 112412, 122114,
    122411, 142112, 142211, 241211, 221114, 413111, 241112, 134111, 111242, 121142, 121241, 114212,
    124112, 124211, 411212, 421112, 421211, 212141, 214121, 412121, 111143, 111341, 131141, 114113,
    114311, 411113, 411311, 113141, 114131, 311141, 411131, 211412, 211214, 211232};
inline constexpr uint32_t kCode128Stop = 2331112;

constexpr bool code128WidthsSumTo11() {
    for (uint32_t w : kCode128) {
        int sum = 0;
        for (uint32_t v = w; v; v /= 10)
            sum += static_cast<int>(v % 10);
        if (sum != 11)
            return false;
    }
    return true;
}
static_assert(code128WidthsSumTo11());

} // namespace barcode::tables
