#include "linear_encoder.h"
#include "char_class.h"

#include "code128_sets.h"
#include "linear_tables.h"

#include <cstring>
#include <string>
#include <vector>

namespace barcode {

namespace {
constexpr int kStartA = 103, kStartB = 104, kStartC = 105;

int code39Value(int c) {
    if (isDigit(c))
        return c - '0';
    if (isUpper(c))
        return c - 'A' + 10;
    constexpr char others[] = "-. $/+%*";
    for (int i = 0; others[i]; ++i)
        if (others[i] == c)
            return 36 + i;
    return -1;
}

int codabarValue(int c) {
    if (isDigit(c))
        return c - '0';
    constexpr char others[] = "-$:/.+ABCD";
    for (int i = 0; others[i]; ++i)
        if (others[i] == c)
            return 10 + i;
    return -1;
}
} // namespace

void LinearEncoder::reset() {
    flags_ = 0;
    valueCount_ = 0;
    textLength_ = 0;
    rowLength_ = 0;
    values_.fill(0);
    text_.fill(0);
    row_.fill(0);
}

int LinearEncoder::parseLength() const {
    if (flags_ & LengthGiven)
        return dataLength;
    int n = 0;
    while (n < 255 && n < dataLength && data[n] != 0)
        ++n;
    return n;
}

int LinearEncoder::dataByte(int i) const {
    return data[i];
}

void LinearEncoder::addValue(int v) {
    if (valueCount_ >= kMaxValues) {
        flags_ |= TooLong;
        return;
    }
    values_[valueCount_++] = static_cast<uint8_t>(v);
}

void LinearEncoder::addText(int c) {
    if (textLength_ >= kMaxText) {
        flags_ |= TooLong;
        return;
    }
    text_[textLength_++] = static_cast<uint8_t>(c);
}

void LinearEncoder::EncodeLinearSymbol(int type) {
    reset();
    type_ = type;
    if (type < 0 || type > 13)
        return;
    if (type >= 7)
        flags_ |= LengthGiven;
    using Routine = void (*)(LinearEncoder&);
    static constexpr Routine parse[] = {
        [](LinearEncoder& e) { e.ParseEanUpc(); },    [](LinearEncoder& e) { e.ParseEanUpc(); },
        [](LinearEncoder& e) { e.ParseEanUpc(); },    [](LinearEncoder& e) { e.ParseEanUpc(); },
        [](LinearEncoder& e) { e.ParseCode39(); },    [](LinearEncoder& e) { e.ParseItf(); },
        [](LinearEncoder& e) { e.ParseCodabar(); },   [](LinearEncoder& e) { e.ParseCode93(); },
        [](LinearEncoder& e) { e.ParseCode128(); },   [](LinearEncoder& e) { e.ParseGs1128(); },
        [](LinearEncoder& e) { e.ParseDataBar13(); }, [](LinearEncoder& e) { e.ParseDataBar13(); },
        [](LinearEncoder& e) { e.ParseDataBar13(); }, [](LinearEncoder& e) { e.ParseDataBarExpanded(); }};
    static constexpr Routine pattern[] = {
        [](LinearEncoder& e) { e.PatternUpcA(); },    [](LinearEncoder& e) { e.PatternUpcE(); },
        [](LinearEncoder& e) { e.PatternEan13(); },   [](LinearEncoder& e) { e.PatternEan8(); },
        [](LinearEncoder& e) { e.PatternCode39(); },  [](LinearEncoder& e) { e.PatternItf(); },
        [](LinearEncoder& e) { e.PatternCodabar(); }, [](LinearEncoder& e) { e.PatternCode93(); },
        [](LinearEncoder& e) { e.PatternCode128(); }, [](LinearEncoder& e) { e.PatternCode128(); },
        [](LinearEncoder& e) { e.PatternDataBar(); }, [](LinearEncoder& e) { e.PatternDataBar(); },
        [](LinearEncoder& e) { e.PatternDataBar(); }, [](LinearEncoder& e) { e.PatternDataBar(); }};
    parse[type](*this);
    if ((flags_ & BadLength) || ((flags_ & (BadCharacter | TooLong)) && valueCount_ == 0))
        return;
    if (flags_ & (BadCharacter | TooLong))
        return; // the job refuses the row anyway
    pattern[type](*this);
}

// ---- row writers

void LinearEncoder::emitDots(int count, bool bar) {
    for (int i = 0; i < count; ++i) {
        if (rowLength_ >= kRowBytes * 8) {
            flags_ |= TooLong;
            return;
        }
        if (bar)
            row_[rowLength_ >> 3] |= static_cast<uint8_t>(0x80 >> (rowLength_ & 7));
        ++rowLength_;
    }
}

void LinearEncoder::EmitModules(uint32_t bits, uint32_t mask) {
    for (; mask; mask >>= 1)
        emitDots(moduleWidth, (bits & mask) != 0);
}

void LinearEncoder::EmitWideNarrow(uint32_t bits, uint32_t mask) {
    bool bar = true;
    for (; mask; mask >>= 1, bar = !bar)
        emitDots((bits & mask) ? wideWidth : moduleWidth, bar);
}

void LinearEncoder::emitWidths(uint32_t widths, int elements) {
    uint32_t div = 1;
    for (int i = 1; i < elements; ++i)
        div *= 10;
    bool bar = true;
    for (; div; div /= 10, bar = !bar)
        emitDots(static_cast<int>((widths / div) % 10) * moduleWidth, bar);
}

// ---- EAN/UPC

void LinearEncoder::ParseEanUpc() {
    const int full = type_ == 2 ? 13 : type_ == 3 ? 8 : 12;
    const int n = parseLength();
    int count = 0;
    for (int i = 0; i < n && i < full; ++i) {
        int c = dataByte(i);
        if (!isDigit(c)) {
            flags_ |= BadCharacter;
            return;
        }
        addValue(c - '0');
        addText(c);
        ++count;
    }
    const bool shortUpcE = type_ == 1 && count >= 6 && count <= 8;
    if (count < full - 1 && !shortUpcE) {
        flags_ |= BadCharacter;
        return;
    }
    if (type_ == 1 && count > 6 && values_[0] != 0) {
        flags_ |= BadCharacter;
        return;
    }
    if (shortUpcE) {
        uint8_t u[6];
        const int first = count == 6 ? 0 : 1;
        for (int i = 0; i < 6; ++i)
            u[i] = values_[first + i];
        const bool hasCheck = count == 8;
        const uint8_t check = values_[7];
        uint8_t m[5], p[5];
        switch (u[5]) {
        case 0:
        case 1:
        case 2:
            m[0] = u[0], m[1] = u[1], m[2] = u[5], m[3] = 0, m[4] = 0;
            p[0] = 0, p[1] = 0, p[2] = u[2], p[3] = u[3], p[4] = u[4];
            break;
        case 3:
            m[0] = u[0], m[1] = u[1], m[2] = u[2], m[3] = 0, m[4] = 0;
            p[0] = 0, p[1] = 0, p[2] = 0, p[3] = u[3], p[4] = u[4];
            break;
        case 4:
            m[0] = u[0], m[1] = u[1], m[2] = u[2], m[3] = u[3], m[4] = 0;
            p[0] = 0, p[1] = 0, p[2] = 0, p[3] = 0, p[4] = u[4];
            break;
        default:
            m[0] = u[0], m[1] = u[1], m[2] = u[2], m[3] = u[3], m[4] = u[4];
            p[0] = 0, p[1] = 0, p[2] = 0, p[3] = 0, p[4] = u[5];
            break;
        }
        valueCount_ = 0;
        textLength_ = 0;
        addValue(0);
        addText('0');
        for (uint8_t d : m)
            addValue(d), addText('0' + d);
        for (uint8_t d : p)
            addValue(d), addText('0' + d);
        if (hasCheck)
            addValue(check), addText('0' + check);
        count = valueCount_;
    }
    if (count == full - 1) {
        int sum = 0;
        for (int i = count - 1, w = 3; i >= 0; --i, w = 4 - w)
            sum += values_[i] * w;
        const int check = (10 - sum % 10) % 10;
        addValue(check);
        addText('0' + check);
    }
}

void LinearEncoder::eanDigit(int digit, char set) {
    using namespace tables;
    uint8_t bits = set == 'A' ? kEanSetA[digit] : set == 'B' ? eanSetB(digit) : eanSetC(digit);
    EmitModules(bits, 0x40);
}

void LinearEncoder::PatternUpcA() {
    EmitModules(0b101, 4);
    for (int i = 0; i < 6; ++i)
        eanDigit(values_[i], 'A');
    EmitModules(0b01010, 16);
    for (int i = 6; i < 12; ++i)
        eanDigit(values_[i], 'C');
    EmitModules(0b101, 4);
}

void LinearEncoder::PatternUpcE() {
    const uint8_t* m = &values_[1];
    const uint8_t* p = &values_[6];
    uint8_t u[6];
    if (m[4] != 0) {
        u[0] = m[0], u[1] = m[1], u[2] = m[2], u[3] = m[3], u[4] = m[4], u[5] = p[4];
    } else if (m[3] != 0) {
        u[0] = m[0], u[1] = m[1], u[2] = m[2], u[3] = m[3], u[4] = p[4], u[5] = 4;
    } else if (m[2] <= 2) {
        u[0] = m[0], u[1] = m[1], u[2] = p[2], u[3] = p[3], u[4] = p[4], u[5] = m[2];
    } else {
        u[0] = m[0], u[1] = m[1], u[2] = m[2], u[3] = p[3], u[4] = p[4], u[5] = 3;
    }
    textLength_ = 0;
    text_.fill(0);
    for (uint8_t d : u)
        addText('0' + d);
    const uint8_t parity = tables::kUpcEParity[values_[11]];
    EmitModules(0b101, 4);
    for (int i = 0; i < 6; ++i)
        eanDigit(u[i], (parity & (0x20 >> i)) ? 'B' : 'A');
    EmitModules(0b010101, 32);
}

void LinearEncoder::PatternEan13() {
    const uint8_t parity = tables::kEan13Parity[values_[0]];
    EmitModules(0b101, 4);
    for (int i = 1; i < 7; ++i)
        eanDigit(values_[i], (parity & (0x20 >> (i - 1))) ? 'B' : 'A');
    EmitModules(0b01010, 16);
    for (int i = 7; i < 13; ++i)
        eanDigit(values_[i], 'C');
    EmitModules(0b101, 4);
}

void LinearEncoder::PatternEan8() {
    EmitModules(0b101, 4);
    for (int i = 0; i < 4; ++i)
        eanDigit(values_[i], 'A');
    EmitModules(0b01010, 16);
    for (int i = 4; i < 8; ++i)
        eanDigit(values_[i], 'C');
    EmitModules(0b101, 4);
}

// ---- Code 39

void LinearEncoder::ParseCode39() {
    const int n = parseLength();
    int i = 0;
    if (n > 0 && dataByte(0) == '*')
        i = 1;
    addText('*');
    addValue(43);
    for (; i < n; ++i) {
        int c = dataByte(i);
        if (c == '*')
            break; // the stop character
        int v = code39Value(c);
        if (v < 0) {
            flags_ |= BadCharacter;
            return;
        }
        addValue(v);
        addText(c);
    }
    addText('*');
    addValue(43);
    if (valueCount_ > 130)
        flags_ |= TooLong;
}

void LinearEncoder::PatternCode39() {
    for (int i = 0; i < valueCount_; ++i)
        EmitWideNarrow(static_cast<uint32_t>(tables::code39Pattern(values_[i])) << 1, 0x200);
    rowLength_ -= moduleWidth;
}

// ---- Interleaved 2 of 5

void LinearEncoder::ParseItf() {
    const int n = parseLength();
    for (int i = 0; i < n; ++i) {
        int c = dataByte(i);
        if (!isDigit(c)) {
            flags_ |= BadCharacter;
            return;
        }
        if (valueCount_ >= kMaxValues) {
            flags_ |= TooLong;
            return;
        }
        addValue(c - '0');
        addText(c);
    }
    if (valueCount_ & 1) {
        --valueCount_;
        text_[--textLength_] = 0;
    }
}

void LinearEncoder::PatternItf() {
    EmitWideNarrow(0, 8);
    for (int i = 0; i + 1 < valueCount_; i += 2) {
        const uint8_t bars = tables::kTwoOfFive[values_[i]], spaces = tables::kTwoOfFive[values_[i + 1]];
        for (int e = 4; e >= 0; --e) {
            emitDots((bars >> e) & 1 ? wideWidth : moduleWidth, true);
            emitDots((spaces >> e) & 1 ? wideWidth : moduleWidth, false);
        }
    }
    EmitWideNarrow(0b100, 4);
}

// ---- Codabar

void LinearEncoder::ParseCodabar() {
    const int n = parseLength();
    for (int i = 0; i < n; ++i) {
        int c = dataByte(i);
        int v = codabarValue(c);
        if (v < 0) {
            flags_ |= BadCharacter;
            return;
        }
        if (valueCount_ >= kMaxValues) {
            flags_ |= TooLong;
            return;
        }
        addValue(v);
        addText(c);
    }
}

void LinearEncoder::PatternCodabar() {
    for (int i = 0; i < valueCount_; ++i)
        EmitWideNarrow(static_cast<uint32_t>(tables::kCodabar[values_[i]]) << 1, 0x80);
    rowLength_ -= moduleWidth;
}

// ---- Code 93

void LinearEncoder::ParseCode93() {
    const int n = parseLength();
    int count = 0;
    uint8_t v[kMaxValues + 2];
    addText(255);
    for (int i = 0; i < n; ++i) {
        int c = dataByte(i);
        if (c >= 128) {
            flags_ |= BadCharacter;
            return;
        }
        const tables::Code93Pair pair = tables::code93Ascii(c);
        if (pair.shift) {
            if (count < 129)
                v[count] = pair.shift;
            ++count;
        }
        if (count < 129)
            v[count] = pair.value;
        ++count;
        if (c < 32 || c == 127) {
            addText(254);
            addText(pair.value + 55);
        } else {
            addText(c);
        }
    }
    addText(255);
    if (count > 129 || textLength_ > 208) {
        flags_ |= TooLong;
        return;
    }
    for (int i = 0; i < count; ++i)
        addValue(v[i]);
    int c = 0, k = 0;
    for (int i = count - 1, w = 1; i >= 0; --i, w = w == 20 ? 1 : w + 1)
        c += v[i] * w;
    c %= 47;
    k = c;
    for (int i = count - 1, w = 2; i >= 0; --i, w = w == 15 ? 1 : w + 1)
        k += v[i] * w;
    k %= 47;
    addValue(c);
    addValue(k);
}

void LinearEncoder::PatternCode93() {
    EmitModules(tables::kCode93StartStop, 0x100);
    for (int i = 0; i < valueCount_; ++i)
        EmitModules(tables::kCode93[values_[i]], 0x100);
    EmitModules((tables::kCode93StartStop << 1) | 1, 0x200);
}

// ---- Code 128

void LinearEncoder::ParseCode128() {
    const int n = parseLength();
    if (n < 2) {
        flags_ |= BadLength;
        return;
    }
    if (dataByte(0) != '{' || dataByte(1) < 'A' || dataByte(1) > 'C') {
        flags_ |= BadCharacter;
        return;
    }
    int set = dataByte(1); // 'A', 'B' or 'C'
    addValue(set == 'A' ? kStartA : set == 'B' ? kStartB : kStartC);
    int shiftedFrom = 0; // the set to return to after a shifted character
    for (int i = 2; i < n; ++i) {
        int c = dataByte(i);
        if (c >= 128) {
            flags_ |= BadCharacter;
            return;
        }
        int escape = 0;
        if (c == '{') {
            if (i + 1 >= n)
                break; // a lone "{" at the end carries nothing
            escape = dataByte(++i);
            if (escape == '{') {
                escape = 0; // a literal "{"
            } else if (!std::strchr("S1234ABC", escape) || escape == 0) {
                flags_ |= BadCharacter;
                return;
            }
        }
        const int current = set;
        bool fnc = escape >= '1' && escape <= '4';
        int value = -1;
        bool textSpace = false;
        if (escape == 'S') {
            if (set == 'C' || shiftedFrom) {
                flags_ |= BadCharacter;
                return;
            }
            addValue(98);
            shiftedFrom = set;
            set = set == 'A' ? 'B' : 'A';
            continue;
        }
        if (escape >= 'A' && escape <= 'C') {
            if (escape == set || shiftedFrom) {
                flags_ |= BadCharacter;
                return;
            }
            addValue(escape == 'A' ? 101 : escape == 'B' ? 100 : 99);
            set = escape;
            continue;
        }
        if (current == 'C') {
            if (fnc) {
                if (escape != '1') {
                    flags_ |= BadCharacter;
                    return;
                }
                value = 102;
                textSpace = true;
            } else if (escape == 0 && c <= 99) {
                value = c;
                addText('0' + c / 10);
                addText('0' + c % 10);
            } else {
                flags_ |= BadCharacter;
                return;
            }
        } else if (fnc) {
            static constexpr int fncA[] = {102, 97, 96, 101}, fncB[] = {102, 97, 96, 100};
            value = (current == 'A' ? fncA : fncB)[escape - '1'];
            textSpace = true;
        } else {
            if (current == 'A') {
                if (c < 32)
                    value = c + 64, textSpace = true;
                else if (c < 96)
                    value = c - 32;
            } else if (c >= 32) {
                value = c - 32;
            }
            if (value < 0) {
                flags_ |= BadCharacter;
                return;
            }
            if (!textSpace)
                addText(c);
        }
        if (textSpace)
            addText(' ');
        addValue(value);
        if (shiftedFrom) {
            set = shiftedFrom;
            shiftedFrom = 0;
        }
    }
    if (valueCount_ >= kMaxValues || textLength_ >= kMaxText) {
        flags_ |= TooLong;
        return;
    }
    addValue(Code128Check(values_.data(), valueCount_));
}

void LinearEncoder::ParseGs1128() {
    const int n = parseLength();
    if (n <= 1) {
        flags_ |= BadLength;
        return;
    }
    std::string encoded, shown;
    if (ParseGs1ElementString(data, n, encoded, shown) == 0) {
        flags_ |= BadCharacter;
        return;
    }
    std::vector<uint8_t> v;
    if (EncodeCode128Values(encoded, v) < 0) {
        flags_ |= BadCharacter;
        return;
    }
    if (shown.size() > 208 || v.size() >= static_cast<size_t>(kMaxValues)) {
        flags_ |= TooLong;
        return;
    }
    for (uint8_t value : v)
        addValue(value);
    for (char c : shown)
        addText(static_cast<uint8_t>(c));
    addValue(Code128Check(values_.data(), valueCount_));
}

void LinearEncoder::PatternCode128() {
    for (int i = 0; i < valueCount_; ++i)
        emitWidths(tables::kCode128[values_[i]], 6);
    emitWidths(tables::kCode128Stop, 7);
}

} // namespace barcode
