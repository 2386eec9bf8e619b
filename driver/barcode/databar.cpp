#include "databar.h"
#include "char_class.h"

#include "code128_sets.h"
#include "gs1_general_field.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>

namespace barcode {

namespace {

// Weights of the checksums: successive powers of 3 modulo the checksum's modulus.
template <int N, int M> constexpr std::array<int, N> powersOfThree() {
    std::array<int, N> w{};
    int v = 1;
    for (int i = 0; i < N; ++i, v = v * 3 % M)
        w[i] = v;
    return w;
}
constexpr auto kOmniWeights = powersOfThree<32, 79>();
constexpr auto kExpandedWeights = powersOfThree<184, 211>();

// A character group: the lowest value, modules and widest element of the odd and even halves, and the
// number of even (outside) or odd (inside) combinations.
struct Group {
    int low, oddModules, evenModules, oddWidest, evenWidest, divisor;
};
// Omnidirectional outside characters (1 and 3), value split by the even combinations.
constexpr Group kOutside[] = {{0, 12, 4, 8, 1, 1},
                              {161, 10, 6, 6, 3, 10},
                              {961, 8, 8, 4, 5, 34},
                              {2015, 6, 10, 3, 6, 70},
                              {2715, 4, 12, 1, 8, 126}};
// Inside characters (2 and 4), value split by the odd combinations.
constexpr Group kInside[] = {
    {0, 5, 10, 2, 7, 4}, {336, 7, 8, 4, 5, 20}, {1036, 9, 6, 6, 3, 48}, {1516, 11, 4, 8, 1, 81}};
// Expanded characters, split by the even combinations.
constexpr Group kExpandedGroups[] = {{0, 12, 5, 7, 2, 4},
                                     {348, 10, 7, 5, 4, 20},
                                     {1388, 8, 9, 4, 5, 52},
                                     {2948, 6, 11, 3, 6, 104},
                                     {3988, 4, 13, 1, 8, 204}};

constexpr uint8_t kOmniFinders[9][5] = {{3, 8, 2, 1, 1}, {3, 5, 5, 1, 1}, {3, 3, 7, 1, 1},
                                        {3, 1, 9, 1, 1}, {2, 7, 4, 1, 1}, {2, 5, 6, 1, 1},
                                        {2, 3, 8, 1, 1}, {1, 5, 7, 1, 1}, {1, 3, 9, 1, 1}};
constexpr uint8_t kExpandedFinders[6][5] = {{1, 8, 4, 1, 1}, {3, 6, 4, 1, 1}, {3, 4, 6, 1, 1},
                                            {3, 2, 8, 1, 1}, {2, 6, 5, 1, 1}, {2, 2, 9, 1, 1}};
// Finder sequences by the number of finders (2 to 11): odd n is finder (n + 1) / 2 forward, even n the
// finder n / 2 reversed.
constexpr uint8_t kSequences[10][11] = {{1, 2},
                                        {1, 4, 3},
                                        {1, 6, 3, 8},
                                        {1, 10, 3, 8, 5},
                                        {1, 10, 3, 8, 7, 12},
                                        {1, 10, 3, 8, 9, 12, 11},
                                        {1, 2, 3, 4, 5, 6, 7, 8},
                                        {1, 2, 3, 4, 5, 6, 7, 10, 9},
                                        {1, 2, 3, 4, 5, 6, 7, 10, 11, 12},
                                        {1, 2, 3, 4, 5, 8, 7, 10, 9, 12, 11}};

// Limited characters (seven elements a half), split by the even combinations.
constexpr Group kLimitedGroups[] = {{0, 17, 9, 6, 3, 28},          {183064, 13, 13, 5, 4, 728},
                                    {820064, 9, 17, 3, 6, 6454},   {1000776, 15, 11, 5, 4, 203},
                                    {1491021, 11, 15, 4, 5, 2408}, {1979845, 19, 7, 8, 1, 1},
                                    {1996939, 7, 19, 1, 8, 16632}};
constexpr auto kLimitedWeights = powersOfThree<28, 89>();

// The Limited check characters by checksum: odd half index times 21 plus even half index, each half one
// of the 21 ways of six elements over 8 modules.
constexpr uint16_t kLimitedChecks[89] = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,
    18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,
    36,  37,  38,  39,  40,  41,  42,  43,  45,  52,  57,  63,  64,  65,  66,  73,  74,  75,
    76,  77,  78,  79,  82,  126, 127, 128, 129, 130, 132, 141, 142, 143, 144, 145, 146, 210,
    211, 212, 213, 214, 215, 216, 217, 220, 316, 317, 318, 319, 320, 322, 323, 326, 337};

// Element widths of a character, odd and even interleaved (odd first): 4 a half, 7 for Limited.
struct Character {
    int e[14];
};

// splitByEven: the value is odd index times the even combinations plus even index (outside, Limited and
// Expanded characters); oddNoNarrow: the odd half may lack a narrow element (outside and Limited).
Character characterWidths(int value, const Group* groups, int count, bool splitByEven, bool oddNoNarrow,
                          int half = 4) {
    int g = count - 1;
    while (g > 0 && value < groups[g].low)
        --g;
    const Group& gr = groups[g];
    const int v = value - gr.low;
    int vOdd, vEven;
    if (splitByEven)
        vOdd = v / gr.divisor, vEven = v % gr.divisor;
    else
        vEven = v / gr.divisor, vOdd = v % gr.divisor;
    int odd[7], even[7];
    ComputeElementWidths(vOdd, gr.oddModules, half, gr.oddWidest, oddNoNarrow, odd);
    ComputeElementWidths(vEven, gr.evenModules, half, gr.evenWidest, !oddNoNarrow, even);
    Character c{};
    for (int i = 0; i < half; ++i)
        c.e[2 * i] = odd[i], c.e[2 * i + 1] = even[i];
    return c;
}

// Modules of a run of element widths, colours alternating from the given one.
void appendElements(std::vector<uint8_t>& row, const int* widths, int count, bool reversed, uint8_t& colour) {
    for (int i = 0; i < count; ++i) {
        const int w = widths[reversed ? count - 1 - i : i];
        row.insert(row.end(), w, colour);
        colour ^= 1;
    }
}

void appendFinder(std::vector<uint8_t>& row, const uint8_t* f, bool reversed, uint8_t& colour) {
    int w[5];
    for (int i = 0; i < 5; ++i)
        w[i] = f[i];
    appendElements(row, w, 5, reversed, colour);
}

void toList(const std::vector<std::vector<uint8_t>>& entries, ModuleRowList& list) {
    list.clear();
    list.push_back(static_cast<uint16_t>(entries.size()));
    for (const auto& e : entries)
        list.push_back(static_cast<uint16_t>(e.size()));
    for (const auto& e : entries)
        list.insert(list.end(), e.begin(), e.end());
}

// 13-digit decimal value of ASCII digits.
uint64_t decimalValue(const uint8_t* d, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v * 10 + (d[i] - '0');
    return v;
}

void encodeLimited(DataBarRequest& request, uint64_t value, ModuleRowList& rows);

} // namespace

// A separator under or over a row: the complement of the row, except within the given finder regions where
// a module next to a dark module is light and modules next to light ones alternate, dark first at the
// start of each light element; four light modules at each end.
std::vector<uint8_t> FinderSeparator(const std::vector<uint8_t>& row,
                                     const std::vector<std::pair<int, int>>& finders) {
    std::vector<uint8_t> sep(row.size());
    for (size_t i = 0; i < row.size(); ++i)
        sep[i] = row[i] ^ 1;
    for (const auto& [from, to] : finders) {
        for (int i = from; i <= to && i < static_cast<int>(row.size()); ++i) {
            if (row[i])
                sep[i] = 0;
            else if (i == from || row[i - 1])
                sep[i] = 1;
            else
                sep[i] = sep[i - 1] ^ 1;
        }
    }
    for (size_t i = 0; i < sep.size() && i < 4; ++i)
        sep[i] = 0, sep[sep.size() - 1 - i] = 0;
    return sep;
}

int CountCombinations(int n, int r) {
    // n over r with interleaved multiplication and exact division.
    if (r < 0 || r > n)
        return 0;
    if (r > n - r)
        r = n - r;
    int64_t v = 1;
    for (int i = 1; i <= r; ++i)
        v = v * (n - r + i) / i;
    return static_cast<int>(v);
}

void ComputeElementWidths(int value, int modules, int elements, int widest, bool noNarrow, int* widths) {
    int narrowMask = 0;
    int bar = 0;
    for (; bar < elements - 1; ++bar) {
        int width = 1, sub = 0;
        narrowMask |= 1 << bar;
        for (; width < modules; ++width, narrowMask &= ~(1 << bar)) {
            sub = CountCombinations(modules - width - 1, elements - bar - 2);
            if (!noNarrow && narrowMask == 0 && modules - width - (elements - bar - 1) >= elements - bar - 1)
                sub -= CountCombinations(modules - width - (elements - bar), elements - bar - 2);
            if (elements - bar - 1 > 1) {
                int less = 0;
                for (int mx = modules - width - (elements - bar - 2); mx > widest; --mx)
                    less += CountCombinations(modules - width - mx - 1, elements - bar - 3);
                sub -= less * (elements - 1 - bar);
            } else if (modules - width > widest) {
                --sub;
            }
            value -= sub;
            if (value < 0)
                break;
        }
        value += sub;
        modules -= width;
        widths[bar] = width;
    }
    widths[bar] = modules;
}

int BuildGtinElementString(const uint8_t* digits, std::string& element, std::string& text) {
    element = "01";
    element.append(reinterpret_cast<const char*>(digits), 13);
    uint8_t low[13];
    for (int i = 0; i < 13; ++i)
        low[i] = static_cast<uint8_t>('0' + (digits[i] & 0x0F));
    text = "(01)";
    text.append(reinterpret_cast<const char*>(digits), 13);
    text.push_back(static_cast<char>('0' + Gs1CheckDigit(low, 13)));
    return 15;
}

int SplitElementString(const uint8_t* data, int length, std::string& encoded, std::string& text) {
    encoded.clear();
    text.clear();
    const int start = length > 0 && data[0] == '(' ? 1 : 0;
    if (length < start + 2 || !isDigit(data[start]) || !isDigit(data[start + 1]))
        return 0;
    for (int i = 0; i < length; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '{') {
            if (i + 1 >= length)
                return 0;
            const char next = static_cast<char>(data[++i]);
            if (next == '1') {
                encoded += "{1";
            } else if (next == '(' || next == ')' || next == '*') {
                encoded.push_back(next);
                text.push_back(next);
            } else {
                return 0;
            }
        } else if (c == '(' || c == ')') {
            text.push_back(c);
        } else if (c != '*') {
            encoded.push_back(c);
            text.push_back(c);
        }
    }
    return static_cast<int>(encoded.size());
}

int EncodeDataBarRow(int kind, const uint8_t* element, int length, ModuleRowList& rows) {
    DataBarRequest r;
    r.kind = static_cast<uint16_t>(kind);
    r.computation = kind == DataBarKind::Limited ? 1 : kind == DataBarKind::Expanded ? 2 : 0;
    r.checkDigitAbsent = kind == DataBarKind::Expanded ? 0 : 1;
    r.data = element;
    r.length = length;
    if (r.computation == 2)
        EncodeExpandedDataBar(r, rows);
    else
        EncodeGtinDataBar(r, rows);
    return r.failure;
}

// ---- Omnidirectional family and Limited

void EncodeGtinDataBar(DataBarRequest& request, ModuleRowList& rows) {
    rows.clear();
    const bool limited = request.computation == 1;
    const int expected = request.checkDigitAbsent ? 15 : 16;
    const int32_t format =
        limited ? (request.checkDigitAbsent ? DataBarFailure::Limited15 : DataBarFailure::Limited16)
                : (request.checkDigitAbsent ? DataBarFailure::Omni15 : DataBarFailure::Omni16);
    const uint8_t* d = request.data;
    if (request.length != expected || d[0] != '0' || d[1] != '1') {
        request.failure = format;
        return;
    }
    for (int i = 2; i < expected; ++i)
        if (!isDigit(d[i])) {
            request.failure = format;
            return;
        }
    const uint8_t* gtin = d + 2;
    const int check = Gs1CheckDigit(gtin, 13);
    if (!request.checkDigitAbsent && gtin[13] - '0' != check) {
        request.failure = DataBarFailure::CheckDigit;
        return;
    }
    request.checkDigit = check;
    uint64_t value = decimalValue(gtin, 13);
    if (limited) {
        if (gtin[0] > '1') {
            request.failure = format;
            return;
        }
        encodeLimited(request, value, rows);
        return;
    }
    if (request.linkage)
        value += 10000000000000ULL;
    const uint64_t left = value / 4537077, right = value % 4537077;
    const int chars[4] = {static_cast<int>(left / 1597), static_cast<int>(left % 1597),
                          static_cast<int>(right / 1597), static_cast<int>(right % 1597)};
    Character w[4];
    for (int i = 0; i < 4; ++i)
        w[i] = i % 2 == 0 ? characterWidths(chars[i], kOutside, 5, true, true)
                          : characterWidths(chars[i], kInside, 4, false, false);
    int checksum = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j)
            checksum += w[i].e[j] * kOmniWeights[8 * i + j];
    checksum %= 79;
    int c = checksum;
    if (c > 7)
        ++c;
    if (c > 71)
        ++c;
    const int leftFinder = c / 9, rightFinder = c % 9;

    const int guard[2] = {1, 1};
    std::vector<uint8_t> top, bottom;
    uint8_t colour = 0;
    const int kind = request.kind;
    if (kind == DataBarKind::Omni || kind == DataBarKind::Truncated) {
        appendElements(top, guard, 2, false, colour);
        appendElements(top, w[0].e, 8, false, colour);
        appendFinder(top, kOmniFinders[leftFinder], false, colour);
        appendElements(top, w[1].e, 8, true, colour);
        appendElements(top, w[3].e, 8, false, colour);
        appendFinder(top, kOmniFinders[rightFinder], true, colour);
        appendElements(top, w[2].e, 8, true, colour);
        appendElements(top, guard, 2, false, colour);
        toList({top}, rows);
        request.columns = 4, request.rows = 1;
        return;
    }
    appendElements(top, guard, 2, false, colour);
    appendElements(top, w[0].e, 8, false, colour);
    appendFinder(top, kOmniFinders[leftFinder], false, colour);
    appendElements(top, w[1].e, 8, true, colour);
    appendElements(top, guard, 2, false, colour);
    colour = 1;
    appendElements(bottom, guard, 2, false, colour);
    appendElements(bottom, w[3].e, 8, false, colour);
    appendFinder(bottom, kOmniFinders[rightFinder], true, colour);
    appendElements(bottom, w[2].e, 8, true, colour);
    appendElements(bottom, guard, 2, false, colour);
    request.columns = 2, request.rows = 2;
    if (kind == DataBarKind::Stacked) {
        std::vector<uint8_t> sep(top.size(), 0);
        for (size_t i = 4; i + 4 < top.size(); ++i)
            sep[i] = top[i] == bottom[i] ? top[i] ^ 1 : sep[i - 1] ^ 1;
        toList({top, sep, bottom}, rows);
        return;
    }
    std::vector<uint8_t> upper = FinderSeparator(top, {{18, 30}});
    std::vector<uint8_t> lower = FinderSeparator(bottom, {{20, 32}});
    if (rightFinder == 3)
        lower[28] = 0, lower[29] = 1;
    toList({top, upper, lower, bottom}, rows);
}

namespace {

void encodeLimited(DataBarRequest& request, uint64_t value, ModuleRowList& rows) {
    if (request.linkage)
        value += 2015133531096ULL;
    const Character left =
        characterWidths(static_cast<int>(value / 2013571), kLimitedGroups, 7, true, true, 7);
    const Character right =
        characterWidths(static_cast<int>(value % 2013571), kLimitedGroups, 7, true, true, 7);
    int checksum = 0;
    for (int j = 0; j < 14; ++j)
        checksum += left.e[j] * kLimitedWeights[j] + right.e[j] * kLimitedWeights[14 + j];
    const int check = kLimitedChecks[checksum % 89];
    int odd[6], even[6];
    ComputeElementWidths(check / 21, 8, 6, 3, true, odd);
    ComputeElementWidths(check % 21, 8, 6, 3, true, even);
    int checkElements[14];
    for (int i = 0; i < 6; ++i)
        checkElements[2 * i] = odd[i], checkElements[2 * i + 1] = even[i];
    checkElements[12] = checkElements[13] = 1;

    const int guard[2] = {1, 1};
    std::vector<uint8_t> row;
    uint8_t colour = 0;
    appendElements(row, guard, 2, false, colour);
    appendElements(row, left.e, 14, false, colour);
    appendElements(row, checkElements, 14, false, colour);
    appendElements(row, right.e, 14, false, colour);
    appendElements(row, guard, 2, false, colour);
    toList({row}, rows);
    request.columns = 2, request.rows = 1;
}

} // namespace

// ---- Expanded

namespace {

// Whether the symbol characters completed so far let a short ending stand: an even count in Expanded
// Stacked, at least two in Expanded.
// Whether a field of this many bits ends in its last symbol character with no pad character after it:
// readers take the short numeric endings (a 4-bit digit, fewer than 4 bits left) only at the field's end.
// Data characters after padding: at least 3, and an odd number in the stacked form.
int paddedCharacters(int chars, bool stacked) {
    const int want = std::max(chars, 3);
    return stacked && want % 2 == 0 ? want + 1 : want;
}

bool endsInLastCharacter(int bits, bool stacked) {
    const int chars = (bits + 11) / 12;
    return paddedCharacters(chars, stacked) == chars;
}

int twoDigits(const std::string& s, size_t at) {
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}
int number(const std::string& s, size_t at, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i)
        v = v * 10 + (s[at + i] - '0');
    return v;
}

void gtinGroups(BitField& f, const std::string& s, size_t at) {
    for (int g = 0; g < 4; ++g)
        f.add(static_cast<uint32_t>(number(s, at + 3 * g, 3)), 10);
}

} // namespace

void EncodeExpandedDataBar(DataBarRequest& request, ModuleRowList& rows) {
    rows.clear();
    request.failure = 0;
    const std::string s(reinterpret_cast<const char*>(request.data), static_cast<size_t>(request.length));
    const bool stacked = request.kind == DataBarKind::ExpandedStacked;
    const size_t gtinEnd = request.checkDigitAbsent ? 15 : 16;
    bool gtinBranch = s.size() >= gtinEnd && s.compare(0, 2, "01") == 0;
    for (size_t i = 2; gtinBranch && i < 15; ++i)
        gtinBranch = isDigit(s[i]);
    BitField f;
    f.add(request.linkage ? 1 : 0, 1);
    int vlsAt = -1;
    size_t general = 0; // where the general field starts; npos for none
    bool hasGeneral = true;
    if (!gtinBranch) {
        f.add(0, 2); // method 00
        vlsAt = f.size();
        f.add(0, 2);
        general = 0;
    } else {
        const uint8_t* gtin = reinterpret_cast<const uint8_t*>(s.data()) + 2;
        const int check = Gs1CheckDigit(gtin, 13);
        request.checkDigit = check;
        if (!request.checkDigitAbsent && s[15] - '0' != check) {
            request.failure = DataBarFailure::CheckDigit;
            return;
        }
        const size_t rest = gtinEnd;
        const size_t r = s.size() - rest;
        bool allDigits = true;
        for (size_t i = rest; i < s.size(); ++i)
            allDigits = allDigits && isDigit(s[i]);
        int method = 1; // 1, 4 (0100), 5 (0101), 56-63 (0111xxx), 12 (01100), 13 (01101)
        int weight = 0, weightAi = 0, date = -1;
        if (r > 0 && s[2] == '9' && s[rest] == '3' && allDigits) {
            const int ai = number(s, rest, 4);
            if (r == 10 && ai == 3103 && number(s, rest + 4, 6) <= 99999) {
                weight = number(s, rest + 4, 6);
                method = weight <= 32767 ? 4 : 56;
                weightAi = 3;
            } else if (r == 10 && (ai == 3202 || ai == 3203) && number(s, rest + 4, 6) <= 99999) {
                weight = number(s, rest + 4, 6);
                if ((ai == 3202 && weight < 10000) || (ai == 3203 && weight <= 22767)) {
                    method = 5;
                    if (ai == 3203)
                        weight += 10000;
                } else {
                    method = 57;
                    weightAi = ai % 10;
                }
            } else if (r == 18 && (ai / 10 == 310 || ai / 10 == 320) && number(s, rest + 4, 6) <= 99999) {
                const int dateAi = twoDigits(s, rest + 10);
                if (dateAi == 11 || dateAi == 13 || dateAi == 15 || dateAi == 17) {
                    weight = number(s, rest + 4, 6);
                    weightAi = ai % 10;
                    method = 45 + dateAi + (ai / 10 == 320 ? 1 : 0);
                    const int yy = twoDigits(s, rest + 12), mm = twoDigits(s, rest + 14),
                              dd = twoDigits(s, rest + 16);
                    if (mm > 12 || mm == 0) {
                        request.failure = DataBarFailure::Month;
                        return;
                    }
                    date = yy * 384 + (mm - 1) * 32 + dd;
                }
            } else if (r > 4 && ai / 10 == 392 && ai % 10 <= 3) {
                method = 12;
            } else if (r > 7 && ai / 10 == 393 && ai % 10 <= 3) {
                method = 13;
            }
        }
        switch (method) {
        case 1:
            f.add(1, 1);
            vlsAt = f.size();
            f.add(0, 2);
            f.add(static_cast<uint32_t>(s[2] - '0'), 4);
            gtinGroups(f, s, 3);
            general = rest;
            hasGeneral = r > 0;
            break;
        case 4:
        case 5:
            f.add(static_cast<uint32_t>(method), 4);
            gtinGroups(f, s, 3);
            f.add(static_cast<uint32_t>(weight), 15);
            hasGeneral = false;
            break;
        case 12:
        case 13:
            f.add(static_cast<uint32_t>(method), 5);
            vlsAt = f.size();
            f.add(0, 2);
            gtinGroups(f, s, 3);
            f.add(static_cast<uint32_t>(s[rest + 3] - '0'), 2);
            if (method == 13) {
                f.add(static_cast<uint32_t>(number(s, rest + 4, 3)), 10);
                general = rest + 7;
            } else {
                general = rest + 4;
            }
            break;
        default:
            f.add(static_cast<uint32_t>(method), 7);
            gtinGroups(f, s, 3);
            f.add(static_cast<uint32_t>(weightAi * 100000 + weight), 20);
            f.add(static_cast<uint32_t>(date < 0 ? 38400 : date), 16);
            hasGeneral = false;
            break;
        }
    }
    GeneralMode end = GeneralMode::Iso;
    if (hasGeneral) {
        std::vector<int> ch;
        if (!ReadGeneralCharacters(s, general, ch)) {
            request.failure = DataBarFailure::Character;
            return;
        }
        GeneralFieldRules rules;
        rules.lastDigitBits = [stacked](int bits) {
            const int left = (12 - bits % 12) % 12;
            return left >= 4 && left <= 6 && endsInLastCharacter(bits + 4, stacked) ? 4 : 7;
        };
        EncodeGeneralField(f, ch, GeneralMode::Numeric, rules, &end);
    }
    if (hasGeneral && end == GeneralMode::Numeric) {
        // Zeros end the field only in its last character; anywhere else the pad bits that follow would
        // be read as digits, so the latch to alphanumeric comes first.
        const int left = (12 - f.size() % 12) % 12;
        f.add(0, left <= 4 && endsInLastCharacter(f.size(), stacked) ? left : 4);
    }
    int dataChars = (f.size() + 11) / 12;
    if (dataChars > 21) {
        request.failure = DataBarFailure::TooMany;
        return;
    }
    // Padding: 00100 repeated through the partial character and any pad characters.
    const int want = paddedCharacters(dataChars, stacked);
    if (want > 21) {
        request.failure = DataBarFailure::TooMany;
        return;
    }
    for (int k = 0; f.size() < 12 * want; ++k)
        f.add((0b00100 >> (4 - k % 5)) & 1, 1);
    dataChars = want;
    if (vlsAt >= 0) {
        f.at(vlsAt) = (dataChars + 1) % 2;
        f.at(vlsAt + 1) = dataChars > 13 ? 1 : 0;
    }
    // Characters: the check character first.
    const int total = dataChars + 1;
    std::vector<Character> chars(total);
    for (int c = 0; c < dataChars; ++c) {
        int v = 0;
        for (int b = 0; b < 12; ++b)
            v = v << 1 | f.bits()[12 * c + b];
        chars[c + 1] = characterWidths(v, kExpandedGroups, 5, true, false);
    }
    const int finders = (total + 1) / 2;
    const uint8_t* sequence = kSequences[finders - 2];
    int checksum = 0;
    for (int c = 1; c < total; ++c) {
        // Weights by the finder next to the character: left of finder s row 2s - 3, right of it 2s - 2.
        const int item = sequence[c / 2];
        const int row = c % 2 ? 2 * item - 2 : 2 * item - 3;
        for (int e = 0; e < 8; ++e)
            checksum += chars[c].e[e] * kExpandedWeights[8 * row + e];
    }
    checksum %= 211;
    chars[0] = characterWidths(211 * (total - 4) + checksum, kExpandedGroups, 5, true, false);

    // Rows: a segment is a character; pairs share a finder.
    const int perRow = stacked ? std::clamp<int>(request.segments, 2, 20) : total;
    const int rowCount = (total + perRow - 1) / perRow;
    const int pairsPerRow = perRow / 2;
    std::vector<std::vector<uint8_t>> drawn, separators;
    const int guard[2] = {1, 1};
    for (int rIndex = 0; rIndex < rowCount; ++rIndex) {
        const int first = rIndex * perRow, last = std::min(total, first + perRow);
        const int rowNumber = rIndex + 1;
        const bool isLast = rIndex == rowCount - 1;
        const int segments = last - first;
        const bool special =
            stacked && isLast && rowNumber % 2 == 0 && pairsPerRow % 2 == 0 && segments % 4 != 0;
        const bool leftToRight = !stacked || pairsPerRow % 2 == 1 || rowNumber % 2 == 1 || special;
        std::vector<uint8_t> row;
        std::vector<std::pair<int, int>> regions;
        // The colours keep the parity they have in a single row: a row that begins with an odd pair
        // begins with a dark module.
        uint8_t colour = leftToRight && (first / 2) % 2 == 1 ? 1 : 0;
        if (special)
            row.push_back(0);
        appendElements(row, guard, 2, false, colour);
        for (int c = first; c < last; ++c) {
            const bool forward = c % 2 == 0;
            appendElements(row, chars[c].e, 8, !forward, colour);
            if (forward) {
                const int pair = c / 2;
                const int item = sequence[pair];
                const int at = static_cast<int>(row.size());
                appendFinder(row, kExpandedFinders[(item - 1) / 2], pair % 2 == 1, colour);
                // The finder's 13 modules without its two single-module elements, which end a forward
                // finder and begin a reversed one.
                const int from = pair % 2 == 1 ? at + 2 : at;
                regions.push_back({from, from + 12});
            }
        }
        appendElements(row, guard, 2, false, colour);
        // The separator's finder modules alternate in the row's reading order, so a right-to-left row
        // takes the separator of its left-to-right form, reversed with it.
        std::vector<uint8_t> separator = FinderSeparator(row, regions);
        if (!leftToRight) {
            std::reverse(row.begin(), row.end());
            std::reverse(separator.begin(), separator.end());
        }
        drawn.push_back(std::move(row));
        separators.push_back(std::move(separator));
    }
    std::vector<std::vector<uint8_t>> entries;
    for (int rIndex = 0; rIndex < rowCount; ++rIndex) {
        if (rIndex > 0) {
            entries.push_back(separators[rIndex - 1]);
            entries.push_back(separators[rIndex]);
        }
        entries.push_back(drawn[rIndex]);
    }
    toList(entries, rows);
    request.columns = static_cast<uint16_t>(stacked ? perRow : total);
    request.rows = static_cast<uint16_t>(stacked ? rowCount : 1);
}

// ---- Stacked symbols

int EncodeStackedDataBarSymbol(const SymbolData* data, StackedSymbolRequest* request, SymbolBlock* block) {
    if (data && data->length == 0)
        return EncoderResult::BadParameter;
    if (!data || !data->data)
        return EncoderResult::NoData;
    if (data->length > 255)
        return EncoderResult::TooLong;
    if (!request)
        return EncoderResult::BadParameter;
    std::string element, text;
    DataBarRequest r;
    const int type = request->type;
    const int64_t x = request->moduleWidth;
    if (type == BarcodeType::DataBarExpandedStacked) {
        if (x <= 0)
            return EncoderResult::BadParameter;
        int segments = static_cast<int>(2 * ((static_cast<int64_t>(request->rowWidth) - 4 * x) / (49 * x)));
        if (segments < 2)
            return EncoderResult::NoData;
        segments = std::min(segments, 20);
        if (SplitElementString(data->data, data->length, element, text) <= 0)
            return EncoderResult::Failed;
        r.kind = DataBarKind::ExpandedStacked;
        r.computation = 2;
        r.segments = static_cast<uint16_t>(segments);
        r.checkDigitAbsent = 0;
    } else {
        if (data->length != 13)
            return EncoderResult::Failed;
        BuildGtinElementString(data->data, element, text);
        r.kind = type == BarcodeType::DataBarStacked ? DataBarKind::Stacked : DataBarKind::StackedOmni;
        r.checkDigitAbsent = 1;
    }
    // The text field holds 209 characters and its terminator; longer texts are refused.
    if (text.size() >= sizeof request->text)
        return EncoderResult::TooLong;
    r.data = reinterpret_cast<const uint8_t*>(element.data());
    r.length = static_cast<int32_t>(element.size());
    ModuleRowList list;
    if (r.computation == 2)
        EncodeExpandedDataBar(r, list);
    else
        EncodeGtinDataBar(r, list);
    if (r.failure)
        return EncoderResult::Failed;

    // Packing: one bitmap row per entry, the middle separators inserted, then stretched to lines.
    const int count = list[0];
    const int width = list[1];
    const bool middle = r.kind != DataBarKind::Stacked;
    struct Line {
        std::vector<uint8_t> modules;
        int lines;
    };
    std::vector<Line> packed;
    size_t at = 1 + static_cast<size_t>(count);
    int symbolRow = 0;
    for (int e = 0; e < count; ++e) {
        const int w = list[1 + e];
        std::vector<uint8_t> m(list.begin() + static_cast<long>(at),
                               list.begin() + static_cast<long>(at + w));
        at += w;
        m.resize(static_cast<size_t>(width), 0);
        if (middle && e % 3 == 2) {
            std::vector<uint8_t> alt(static_cast<size_t>(width), 0);
            for (int i = 4; i < width - 4; ++i)
                alt[i] = static_cast<uint8_t>((i - 4) % 2);
            packed.push_back({alt, 1});
        }
        const bool isSymbolRow = r.kind == DataBarKind::Stacked       ? e != 1
                                 : r.kind == DataBarKind::StackedOmni ? (e == 0 || e == 3)
                                                                      : e % 3 == 0;
        int lines = 1;
        if (isSymbolRow) {
            if (r.kind == DataBarKind::Stacked)
                lines = symbolRow == 0 ? 15 : 17;
            else
                lines = r.kind == DataBarKind::StackedOmni ? 33 : 34;
            ++symbolRow;
        }
        packed.push_back({std::move(m), lines});
    }
    int height = 0;
    for (const Line& l : packed)
        height += l.lines;
    const int stride = (width + 7) / 8;
    if (static_cast<long>(stride) * height > kSymbolRowBytes)
        return EncoderResult::TooLong;
    std::memset(block, 0, sizeof *block);
    block->width = static_cast<uint16_t>(width);
    block->height = static_cast<uint16_t>(height);
    uint8_t* out = block->rows;
    for (const Line& l : packed) {
        std::vector<uint8_t> bytes(static_cast<size_t>(stride), 0);
        for (int i = 0; i < width; ++i)
            if (l.modules[i])
                bytes[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
        for (int k = 0; k < l.lines; ++k, out += stride)
            std::memcpy(out, bytes.data(), bytes.size());
    }
    std::memset(request->text, 0, sizeof request->text);
    std::memcpy(request->text, text.data(), text.size());
    request->textHeightOrLength = static_cast<uint16_t>(text.size());
    request->height = static_cast<uint32_t>(x * height);
    return EncoderResult::Done;
}

} // namespace barcode
