#include "pdf417_compaction.h"
#include "char_class.h"

#include <array>
#include <cstring>
#include <initializer_list>

namespace barcode::pdf417 {

namespace {

// The sub-mode tables of the standard: the character at each value (0 where the value is a switch).
constexpr char kMixedTable[] = "0123456789&\r\t,:#-.$/+%*=^";        // 0-24
constexpr char kPunctTable[] = ";<>@[\\]_`~!\r\t,:\n-.$/\"|*()?{}'"; // 0-28

struct Tables {
    std::array<uint8_t, 256> classes{};
    std::array<int8_t, 256> mixed{}, punct{};
    constexpr Tables() {
        for (int i = 0; i < 256; ++i)
            mixed[i] = punct[i] = -1;
        for (int c = 'A'; c <= 'Z'; ++c)
            classes[c] |= Alpha;
        for (int c = 'a'; c <= 'z'; ++c)
            classes[c] |= Lower;
        for (int c = '0'; c <= '9'; ++c)
            classes[c] |= Digit;
        classes[' '] |= Alpha | Lower | Mixed;
        for (int v = 0; v < static_cast<int>(sizeof kMixedTable) - 1; ++v) {
            const auto c = static_cast<uint8_t>(kMixedTable[v]);
            classes[c] |= Mixed;
            mixed[c] = static_cast<int8_t>(v);
        }
        mixed[' '] = 26;
        for (int v = 0; v < static_cast<int>(sizeof kPunctTable) - 1; ++v) {
            const auto c = static_cast<uint8_t>(kPunctTable[v]);
            classes[c] |= Punct;
            punct[c] = static_cast<int8_t>(v);
        }
    }
};
constexpr Tables kTables;

// The count characters after data[at] all have the class bit.
bool nextAre(const uint8_t* data, int length, int at, int count, uint8_t bit) {
    if (at + count >= length)
        return false;
    for (int i = 1; i <= count; ++i)
        if (!(textClass(data[at + i]) & bit))
            return false;
    return true;
}

} // namespace

uint8_t textClass(uint8_t c) {
    return kTables.classes[c];
}

int subModeValue(SubMode mode, uint8_t c) {
    switch (mode) {
    case SubMode::Alpha:
        return c >= 'A' && c <= 'Z' ? c - 'A' : c == ' ' ? 26 : -1;
    case SubMode::Lower:
        return c >= 'a' && c <= 'z' ? c - 'a' : c == ' ' ? 26 : -1;
    case SubMode::Mixed:
        return kTables.mixed[c];
    default:
        return kTables.punct[c];
    }
}

int numericDigitsFit(int codewords) {
    if (codewords <= 0)
        return 0;
    const int rest = codewords % 15;
    return 44 * (codewords / 15) + (rest == 0 ? 0 : 3 * rest - 1);
}

int bytesFit(int codewords) {
    if (codewords <= 0)
        return 0;
    return 6 * (codewords / 5) + codewords % 5;
}

int numericCodewords(int digits) {
    const int rest = digits % 44;
    return 15 * (digits / 44) + (rest == 0 ? 0 : (rest + 3) / 3);
}

int byteCodewords(int bytes) {
    return 5 * (bytes / 6) + bytes % 6;
}

int numericCompaction(const uint8_t* digits, int n, uint16_t* out) {
    int written = 0;
    for (int start = 0; start < n; start += 44) {
        const int group = n - start < 44 ? n - start : 44;
        // The decimal number 1 d1 d2 ... divided by 900 again and again; the remainders, last first.
        uint8_t number[45];
        number[0] = 1;
        for (int i = 0; i < group; ++i)
            number[i + 1] = static_cast<uint8_t>(digits[start + i] - '0');
        int size = group + 1, first = 0;
        uint16_t reversed[15];
        int count = 0;
        while (first < size) {
            int remainder = 0;
            for (int i = first; i < size; ++i) {
                const int value = remainder * 10 + number[i];
                number[i] = static_cast<uint8_t>(value / 900);
                remainder = value % 900;
            }
            reversed[count++] = static_cast<uint16_t>(remainder);
            while (first < size && number[first] == 0)
                ++first;
        }
        for (int i = count - 1; i >= 0; --i)
            out[written++] = reversed[i];
    }
    return written;
}

int byteCompaction(const uint8_t* bytes, int n, uint16_t* out) {
    int written = 0, i = 0;
    for (; i + 6 <= n; i += 6) {
        uint64_t value = 0;
        for (int k = 0; k < 6; ++k)
            value = value << 8 | bytes[i + k];
        for (int k = 4; k >= 0; --k) {
            out[written + k] = static_cast<uint16_t>(value % 900);
            value /= 900;
        }
        written += 5;
    }
    for (; i < n; ++i)
        out[written++] = bytes[i];
    return written;
}

int TextEncoder::values(const uint8_t* data, int length, int at, uint8_t out[3], SubMode* next) const {
    using namespace text;
    const uint8_t c = data[at];
    const uint8_t cls = textClass(c);
    auto put = [&](std::initializer_list<int> v, SubMode after) {
        int n = 0;
        for (int x : v)
            out[n++] = static_cast<uint8_t>(x);
        *next = after;
        return n;
    };
    const auto alpha = [&] { return subModeValue(SubMode::Alpha, c); };
    const auto lower = [&] { return subModeValue(SubMode::Lower, c); };
    const auto mixed = [&] { return subModeValue(SubMode::Mixed, c); };
    const auto punct = [&] { return subModeValue(SubMode::Punct, c); };
    switch (mode_) {
    case SubMode::Alpha:
        if (cls & Alpha)
            return put({alpha()}, SubMode::Alpha);
        if (cls & Lower)
            return put({kLowerLatch, lower()}, SubMode::Lower);
        if (cls & Punct) {
            if (nextAre(data, length, at, 3, Punct))
                return put({kMixedLatch, kPunctLatch, punct()}, SubMode::Punct);
            return put({kPunctShift, punct()}, SubMode::Alpha);
        }
        if (cls & Mixed)
            return put({kMixedLatch, mixed()}, SubMode::Mixed);
        return -1;
    case SubMode::Lower:
        if (cls & Lower)
            return put({lower()}, SubMode::Lower);
        if (cls & Alpha) {
            if (nextAre(data, length, at, 4, Alpha))
                return put({kMixedLatch, kAlphaLatchFromMixed, alpha()}, SubMode::Alpha);
            return put({kAlphaShift, alpha()}, SubMode::Lower);
        }
        if (cls & Punct) {
            if (nextAre(data, length, at, 3, Punct))
                return put({kMixedLatch, kPunctLatch, punct()}, SubMode::Punct);
            return put({kPunctShift, punct()}, SubMode::Lower);
        }
        if (cls & Mixed)
            return put({kMixedLatch, mixed()}, SubMode::Mixed);
        return -1;
    case SubMode::Mixed:
        if (cls & Mixed)
            return put({mixed()}, SubMode::Mixed);
        if (cls & Alpha)
            return put({kAlphaLatchFromMixed, alpha()}, SubMode::Alpha);
        if (cls & Lower)
            return put({kLowerLatchFromMixed, lower()}, SubMode::Lower);
        if (cls & Punct) {
            if (nextAre(data, length, at, 3, Punct))
                return put({kPunctLatch, punct()}, SubMode::Punct);
            return put({kPunctShift, punct()}, SubMode::Mixed);
        }
        return -1;
    default:
        if (cls & Punct)
            return put({punct()}, SubMode::Punct);
        if (cls & Alpha)
            return put({kAlphaLatchFromPunct, alpha()}, SubMode::Alpha);
        if (cls & Mixed)
            return put({kAlphaLatchFromPunct, kMixedLatch, mixed()}, SubMode::Mixed);
        if (cls & Lower)
            return put({kAlphaLatchFromPunct, kLowerLatch, lower()}, SubMode::Lower);
        return -1;
    }
}

int TextEncoder::add(const uint8_t* v, int count, SubMode next, uint16_t* out) {
    int written = 0;
    for (int i = 0; i < count; ++i) {
        if (pending_ < 0) {
            pending_ = v[i];
        } else {
            out[written++] = static_cast<uint16_t>(30 * pending_ + v[i]);
            pending_ = -1;
        }
    }
    mode_ = next;
    return written;
}

int TextEncoder::flush(uint16_t* out) {
    if (pending_ < 0)
        return 0;
    out[0] = static_cast<uint16_t>(30 * pending_ + text::kPad);
    pending_ = -1;
    if (mode_ == SubMode::Punct)
        mode_ = SubMode::Alpha; // the pad is the Alpha latch there
    return 1;
}

int compact(const uint8_t* data, int length, int capacity, uint16_t* codewords, int& count) {
    enum class Mode { Text, Byte, Numeric } mode = Mode::Text;
    TextEncoder text;
    if (capacity > kMaxCodewords)
        capacity = kMaxCodewords;
    count = 1;
    int pos = 0;
    for (;;) {
        const int room = capacity - count; // R
        if (room <= 0 || pos >= length)
            break;
        const uint8_t c = data[pos];
        if (isDigit(c) && room > 5) {
            const int most = numericDigitsFit(room - 1);
            int run = 0;
            while (pos + run < length && run < most && isDigit(data[pos + run]))
                ++run;
            if (run >= 14) {
                if (mode != Mode::Numeric)
                    codewords[count++] = kLatchNumeric;
                mode = Mode::Numeric;
                count += numericCompaction(data + pos, run, codewords + count);
                pos += run;
                continue;
            }
        }
        if (textEncodable(c)) {
            const int most = 2 * room;
            int run = 0, digits = 0;
            bool endedByDigits = false;
            while (pos + run < length && run < most && textEncodable(data[pos + run])) {
                digits = isDigit(data[pos + run]) ? digits + 1 : 0;
                ++run;
                if (digits == 14) {
                    run -= 14;
                    endedByDigits = true;
                    break;
                }
            }
            if (run >= (most < 5 ? most : 5) || pos + run == length || endedByDigits) {
                if (mode != Mode::Text) {
                    codewords[count++] = kLatchText;
                    mode = Mode::Text;
                    text.reset();
                }
                bool full = false;
                for (int i = 0; i < run; ++i) {
                    uint8_t v[3];
                    SubMode next;
                    const int n = text.values(data, length, pos, v, &next);
                    if ((text.pendingValues() + n + 1) / 2 > capacity - count) {
                        full = true; // this character is pushed back
                        break;
                    }
                    count += text.add(v, n, next, codewords + count);
                    ++pos;
                }
                count += text.flush(codewords + count);
                if (full)
                    break;
                continue;
            }
        }
        if (room <= 1)
            break;
        const int most = bytesFit(room - 1);
        int run = 0, textRun = 0;
        while (pos + run < length && run < most) {
            if (textEncodable(data[pos + run])) {
                if (++textRun == 5) {
                    run -= 4; // those five stay for a text run
                    break;
                }
            } else {
                textRun = 0;
            }
            ++run;
        }
        if (run <= 0)
            break;
        if (run == 1 && mode == Mode::Text) {
            codewords[count++] = kShiftByte;
            codewords[count++] = data[pos];
        } else {
            codewords[count++] = run % 6 == 0 ? kLatchByteSix : kLatchByte;
            mode = Mode::Byte;
            count += byteCompaction(data + pos, run, codewords + count);
        }
        pos += run;
    }
    return pos < length ? 4 : 0;
}

} // namespace barcode::pdf417
