#include "gs1_general_field.h"
#include "char_class.h"

#include <cstring>

namespace barcode {

namespace {

constexpr int kFnc1 = kGeneralFnc1;

bool isNumericSet(int c) {
    return isDigit(c) || c == kFnc1;
}

void alnumCharacter(BitField& f, int c) {
    if (isDigit(c))
        f.add(c - '0' + 5, 5);
    else if (isUpper(c))
        f.add(c - 'A' + 32, 6);
    else if (c == '*')
        f.add(58, 6);
    else
        f.add(c == ',' ? 59 : c == '-' ? 60 : c == '.' ? 61 : 62, 6);
}

void isoCharacter(BitField& f, int c) {
    if (isDigit(c)) {
        f.add(c - '0' + 5, 5);
    } else if (isUpper(c)) {
        f.add(c - 'A' + 64, 7);
    } else if (isLower(c)) {
        f.add(c - 'a' + 90, 7);
    } else {
        static constexpr char kEight[] = "!\"%&'()*+,-./:;<=>?_ ";
        const char* p = std::strchr(kEight, c);
        f.add(232 + static_cast<int>(p - kEight), 8);
    }
}

} // namespace

bool isGeneralCharacter(int c) {
    return isDigit(c) || isUpper(c) || isLower(c) || c == ' ' || c == '!' || c == '"' ||
           (c >= '%' && c <= '/') || (c >= ':' && c <= '?') || c == '_';
}

bool isAlnumSetCharacter(int c) {
    return isDigit(c) || c == kFnc1 || isUpper(c) || c == '*' || c == ',' || c == '-' || c == '.' || c == '/';
}

bool ReadGeneralCharacters(const std::string& s, size_t from, std::vector<int>& out) {
    out.clear();
    for (size_t i = from; i < s.size(); ++i) {
        const int c = static_cast<uint8_t>(s[i]);
        if (c == '{') {
            if (i + 1 < s.size() && s[i + 1] == '1') {
                out.push_back(kFnc1);
                ++i;
                continue;
            }
            return false;
        }
        if (!isGeneralCharacter(c))
            return false;
        out.push_back(c);
    }
    return true;
}

bool EncodeGeneralField(BitField& f, const std::vector<int>& ch, GeneralMode start,
                        const GeneralFieldRules& rules, GeneralMode* end) {
    using Mode = GeneralMode;
    Mode mode = start;
    const size_t n = ch.size();
    size_t i = 0;
    while (i < n) {
        const int c = ch[i];
        switch (mode) {
        case Mode::Numeric:
            if (isNumericSet(c) && i + 1 < n && isNumericSet(ch[i + 1]) &&
                !(c == kFnc1 && ch[i + 1] == kFnc1)) {
                const int a = c == kFnc1 ? 10 : c - '0', b = ch[i + 1] == kFnc1 ? 10 : ch[i + 1] - '0';
                f.add(11 * a + b + 8, 7);
                i += 2;
            } else if (isNumericSet(c) && i + 1 == n) {
                if (c == kFnc1) {
                    f.add(0, 4);
                    f.add(15, 5);
                    ++i;
                    break;
                }
                const int bits = rules.lastDigitBits(f.size());
                if (bits == 4)
                    f.add(c - '0' + 1, 4);
                else if (bits == 7)
                    f.add(11 * (c - '0') + 10 + 8, 7);
                else
                    return false;
                ++i;
            } else if (c == kFnc1) {
                // FNC1 after an even number of digits, followed by a non-digit.
                f.add(0, 4);
                f.add(15, 5);
                ++i;
            } else {
                f.add(0, 4);
                mode = Mode::Alnum;
                if (!isAlnumSetCharacter(c)) {
                    f.add(4, 5);
                    mode = Mode::Iso;
                }
            }
            break;
        case Mode::Alnum: {
            if (c == kFnc1) {
                f.add(15, 5);
                mode = Mode::Numeric;
                ++i;
                break;
            }
            if (!isAlnumSetCharacter(c)) {
                f.add(4, 5);
                mode = Mode::Iso;
                break;
            }
            size_t digits = 0;
            while (i + digits < n && isDigit(ch[i + digits]))
                ++digits;
            if (digits >= 6 || (digits >= 4 && i + digits == n)) {
                f.add(0, 3);
                mode = Mode::Numeric;
                break;
            }
            alnumCharacter(f, c);
            ++i;
            break;
        }
        case Mode::Iso: {
            if (c == kFnc1) {
                f.add(15, 5);
                mode = Mode::Numeric;
                ++i;
                break;
            }
            size_t digits = 0;
            while (i + digits < n && isDigit(ch[i + digits]))
                ++digits;
            size_t alnum = 0;
            while (i + alnum < n && isAlnumSetCharacter(ch[i + alnum]) && ch[i + alnum] != kFnc1)
                ++alnum;
            bool atEnd = i + digits == n;
            if (rules.isoOnlyLastEndsLookAhead && i + alnum == n - 1 && ch[n - 1] != kFnc1)
                atEnd = true;
            if (digits >= 4 && (alnum >= 6 || atEnd)) {
                f.add(0, 3);
                mode = Mode::Numeric;
                break;
            }
            if (alnum >= 5) {
                f.add(4, 5);
                mode = Mode::Alnum;
                break;
            }
            isoCharacter(f, c);
            ++i;
            break;
        }
        }
    }
    *end = mode;
    return true;
}

} // namespace barcode
