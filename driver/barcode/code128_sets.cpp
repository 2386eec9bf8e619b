#include "code128_sets.h"
#include "char_class.h"

#include <algorithm>

namespace barcode {

namespace {

constexpr int kFnc1 = 256, kFnc3 = 258;
constexpr int kStartA = 103, kStartB = 104, kStartC = 105, kCodeA = 101, kCodeB = 100, kCodeC = 99,
              kShift = 98;

// Characters of the encoded string; -2 for an invalid "{" sequence.
std::vector<int> readCharacters(const std::string& s) {
    std::vector<int> out;
    for (size_t i = 0; i < s.size(); ++i) {
        const int c = static_cast<uint8_t>(s[i]);
        if (c != '{') {
            out.push_back(c);
            continue;
        }
        if (i + 1 >= s.size())
            return {-2};
        const char next = s[++i];
        if (next == '1')
            out.push_back(kFnc1);
        else if (next == '3')
            out.push_back(kFnc3);
        else if (next == '{')
            out.push_back('{');
        else
            return {-2};
    }
    return out;
}

enum class Set { None, A, B, C };

// Set A holds the control characters, set B the lower case and the characters from "`" up; the rest,
// and the function characters, are in both.
Set onlyIn(int c) {
    if (c >= kFnc1)
        return Set::None;
    c &= 0x7F; // extended characters go by their low seven bits
    if (c < 32)
        return Set::A;
    if (c >= 96)
        return Set::B;
    return Set::None;
}

struct DigitRun {
    int length = 0;    // characters, FNC1 included
    int firstFnc1 = 0; // 1-based position, 0 when none
    int fnc1Count = 0;
};

// Digits and FNC1s from i; after the first FNC1 digits go in pairs.
DigitRun CountDigitRun(const std::vector<int>& ch, size_t i) {
    DigitRun r;
    while (i < ch.size()) {
        if (ch[i] == kFnc1) {
            ++r.length, ++r.fnc1Count, ++i;
            if (!r.firstFnc1)
                r.firstFnc1 = r.length;
            continue;
        }
        if (!isDigit(ch[i]))
            break;
        if (!r.firstFnc1) {
            ++r.length, ++i;
            continue;
        }
        if (i + 1 < ch.size() && isDigit(ch[i + 1])) {
            r.length += 2, i += 2;
            continue;
        }
        if (i + 1 < ch.size())
            ++r.length; // a single digit before a non-digit ends the run with it
        break;
    }
    return r;
}

int digitsIn(const std::vector<int>& ch, size_t from, int length) {
    int n = 0;
    for (int k = 0; k < length; ++k)
        n += ch[from + k] != kFnc1;
    return n;
}

// Length of the code C segment a run gives, 0 for none; every group of digits in it is pairs.
int codeCLength(const std::vector<int>& ch, size_t at, const DigitRun& run, bool atStart) {
    int length;
    if (run.firstFnc1 == 0) {
        const bool reachesEnd = at + run.length == ch.size();
        if (!(run.length >= 4 || (atStart && run.length == 2 && reachesEnd)))
            return 0;
        length = run.length & ~1;
    } else if (run.firstFnc1 <= 2) {
        return 0;
    } else if (run.firstFnc1 % 2 == 1) {
        length = run.length;
        if (digitsIn(ch, at, length) % 2)
            --length;
    } else {
        length = run.firstFnc1 - 2;
    }
    // Keep only what is digit pairs between FNC1s.
    int ok = 0, pending = 0;
    for (int k = 0; k < length; ++k) {
        if (ch[at + k] == kFnc1) {
            if (pending % 2)
                break;
            ok = k + 1, pending = 0;
        } else if (++pending % 2 == 0) {
            ok = k + 1;
        }
    }
    return ok >= 2 ? ok : 0;
}

// The next character after i that only one of sets A and B holds.
Set NextDecisiveCharacterNeeds(const std::vector<int>& ch, size_t i) {
    for (; i < ch.size(); ++i)
        if (onlyIn(ch[i]) != Set::None)
            return onlyIn(ch[i]);
    return Set::None;
}

struct Segment {
    Set set;
    size_t length;
};

Segment MeasureCode128Segment(const std::vector<int>& ch, size_t p) {
    if (isDigit(ch[p])) {
        const DigitRun run = CountDigitRun(ch, p);
        if (int c = codeCLength(ch, p, run, false))
            return {Set::C, static_cast<size_t>(c)};
    }
    Set set = Set::None;
    size_t i = p;
    while (i < ch.size()) {
        const int c = ch[i];
        if (isDigit(c)) {
            const DigitRun run = CountDigitRun(ch, i);
            const int digits = digitsIn(ch, i, run.length);
            if (digits >= 4 && i > p) {
                if (run.firstFnc1 == 0 && run.length % 2 == 0)
                    break;
                if (run.firstFnc1 % 2 == 1)
                    break;
                if (run.firstFnc1 != 2) {
                    ++i; // the rest starts a code C segment
                    break;
                }
            }
            ++i;
            continue;
        }
        const Set only = onlyIn(c);
        if (only == Set::None || set == Set::None || only == set) {
            if (set == Set::None)
                set = only;
            ++i;
            continue;
        }
        // A character of the other set: shifted when the set is needed again next.
        const Set next = NextDecisiveCharacterNeeds(ch, i + 1);
        if (next == Set::None || next == set) {
            ++i;
            continue;
        }
        break;
    }
    return {set == Set::None ? Set::B : set, i - p};
}

// The value of a byte in set A or B, with SHIFT before it when it belongs to the other set.
void Code128CharacterValue(int c, Set set, std::vector<uint8_t>& v) {
    if (set == Set::A) {
        if (c < 32)
            v.push_back(static_cast<uint8_t>(c + 64));
        else if (c < 96)
            v.push_back(static_cast<uint8_t>(c - 32));
        else
            v.push_back(kShift), v.push_back(static_cast<uint8_t>(c - 32));
    } else if (c < 32) {
        v.push_back(kShift), v.push_back(static_cast<uint8_t>(c + 64));
    } else {
        v.push_back(static_cast<uint8_t>(c - 32));
    }
}

bool EncodeCode128Segment(const std::vector<int>& ch, size_t from, size_t length, Set set,
                          std::vector<uint8_t>& v) {
    const size_t end = from + length;
    for (size_t i = from; i < end; ++i) {
        const int c = ch[i];
        if (c == kFnc1) {
            v.push_back(102);
            continue;
        }
        if (set == Set::C) {
            if (i + 1 >= end || !isDigit(c) || !isDigit(ch[i + 1]))
                return false;
            v.push_back(static_cast<uint8_t>((c - '0') * 10 + ch[i + 1] - '0'));
            ++i;
            continue;
        }
        if (c == kFnc3) {
            v.push_back(96);
            continue;
        }
        if (c < 128) {
            Code128CharacterValue(c, set, v);
            continue;
        }
        // Extended characters: FNC4 before each of a short run; a longer run between double FNC4s, which
        // latch the extended range on and off.
        const uint8_t fnc4 = set == Set::A ? kCodeA : kCodeB;
        size_t run = 0;
        while (i + run < end && ch[i + run] >= 128 && ch[i + run] < kFnc1)
            ++run;
        const bool latch = run >= 4;
        if (latch)
            v.push_back(fnc4), v.push_back(fnc4);
        for (size_t k = 0; k < run; ++k) {
            if (!latch)
                v.push_back(fnc4);
            Code128CharacterValue(ch[i + k] & 0x7F, set, v);
        }
        if (latch)
            v.push_back(fnc4), v.push_back(fnc4);
        i += run - 1;
    }
    return true;
}

uint8_t changeTo(Set s) {
    return s == Set::A ? kCodeA : s == Set::B ? kCodeB : kCodeC;
}

} // namespace

int Gs1CheckDigit(const uint8_t* digits, int count) {
    int sum = 0;
    for (int i = count - 1, w = 3; i >= 0; --i, w = 4 - w)
        sum += (digits[i] - '0') * w;
    return (10 - sum % 10) % 10;
}

int ParseGs1ElementString(const uint8_t* data, int length, std::string& encoded, std::string& text) {
    enum Class { Digit, Other, Open, Close, Space, Star, Fnc1, Fnc3 };
    encoded = "{1";
    text.clear();
    int state = 0, aiDigits = 0;
    std::string fieldDigits;
    for (int i = 0; i < length; ++i) {
        int c = data[i];
        if (c > 128)
            return 0;
        Class cls;
        std::string literal(1, static_cast<char>(c));
        if (c == '{') {
            if (i + 1 >= length)
                return 0;
            const int next = data[++i];
            if (next == '1')
                cls = Fnc1, literal = "{1";
            else if (next == '3')
                cls = Fnc3, literal = "{3";
            else if (next == '(' || next == ')' || next == '*' || next == '{')
                cls = Other, c = next, literal = next == '{' ? "{{" : std::string(1, static_cast<char>(next));
            else
                return 0;
        } else {
            cls = isDigit(c) ? Digit
                  : c == '(' ? Open
                  : c == ')' ? Close
                  : c == ' ' ? Space
                  : c == '*' ? Star
                             : Other;
        }
        // What the text shows.
        std::string shown = cls == Fnc1 || cls == Fnc3 || (c < 32 && cls == Other)
                                ? " "
                                : std::string(1, static_cast<char>(c));
        enum Action { Append, Skip, EndAi, Check, Fail };
        struct Step {
            int next;
            Action action;
        };
        static constexpr Step table[4][8] = {
            {{1, Append}, {1, Skip}, {1, Skip}, {4, Fail}, {4, Fail}, {4, Fail}, {4, Fail}, {1, Append}},
            {{1, Append}, {1, Skip}, {1, Skip}, {2, EndAi}, {2, EndAi}, {4, Fail}, {0, Append}, {1, Append}},
            {{2, Append}, {3, Append}, {2, Skip}, {2, Skip}, {2, Skip}, {3, Check}, {0, Append}, {2, Append}},
            {{3, Append}, {3, Append}, {3, Skip}, {3, Skip}, {3, Skip}, {4, Fail}, {0, Append}, {3, Append}},
        };
        const Step step = table[state][cls];
        switch (step.action) {
        case Fail:
            return 0;
        case EndAi:
            if (aiDigits < 2)
                return 0;
            fieldDigits.clear();
            break;
        case Check: {
            if (fieldDigits.empty() || fieldDigits.size() > 26)
                return 0;
            const char check =
                static_cast<char>('0' + Gs1CheckDigit(reinterpret_cast<const uint8_t*>(fieldDigits.data()),
                                                      static_cast<int>(fieldDigits.size())));
            encoded.push_back(check);
            shown = std::string(1, check);
            break;
        }
        case Append:
            if (step.next == 0) {
                if (aiDigits < 2)
                    return 0;
                aiDigits = 0;
            }
            if ((state == 0 || state == 1) && cls == Digit)
                ++aiDigits;
            if (state == 2 && cls == Digit)
                fieldDigits.push_back(static_cast<char>(c));
            encoded += literal;
            break;
        case Skip:
            break;
        }
        text += shown;
        state = step.next;
    }
    if (state == 1 && aiDigits < 2)
        return 0;
    return static_cast<int>(encoded.size());
}

int EncodeCode128Values(const std::string& encoded, std::vector<uint8_t>& values) {
    values.clear();
    const std::vector<int> ch = readCharacters(encoded);
    if (!ch.empty() && ch[0] == -2)
        return kCode128Failure;
    size_t p = 0;
    Set current;
    // Leading FNC1s go into the first segment.
    size_t lead = 0;
    while (lead < ch.size() && ch[lead] == kFnc1)
        ++lead;
    int cLength = 0;
    if (lead < ch.size() && isDigit(ch[lead]))
        cLength = codeCLength(ch, lead, CountDigitRun(ch, lead), true);
    if (cLength) {
        values.push_back(kStartC);
        current = Set::C;
        if (!EncodeCode128Segment(ch, 0, lead + cLength, Set::C, values))
            return kCode128Failure;
        p = lead + cLength;
    } else {
        Segment first = ch.empty() ? Segment{Set::B, 0} : MeasureCode128Segment(ch, 0);
        if (first.set == Set::C) // only reached through leading FNC1s; they belong to set B as well
            first = {Set::B, lead};
        current = first.set;
        values.push_back(current == Set::A ? kStartA : kStartB);
        if (!EncodeCode128Segment(ch, 0, first.length, current, values))
            return kCode128Failure;
        p = first.length;
        if (first.length == 0 && !ch.empty())
            return kCode128Failure;
    }
    while (p < ch.size()) {
        const Segment s = MeasureCode128Segment(ch, p);
        if (s.length == 0)
            return kCode128Failure;
        if (s.set != current)
            values.push_back(changeTo(s.set));
        current = s.set;
        if (!EncodeCode128Segment(ch, p, s.length, s.set, values))
            return kCode128Failure;
        p += s.length;
    }
    return static_cast<int>(values.size());
}

} // namespace barcode
