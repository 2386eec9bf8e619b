#include "cc_component.h"

#include "code128_sets.h"
#include "linear_tables.h"
#include "pdf417_compaction.h"
#include "pdf417_patterns.h"
#include "reed_solomon929.h"

#include <algorithm>

namespace barcode {

namespace {

// Row address patterns 1 to 52, six widths each, bar first: left and right, and centre.
constexpr uint32_t kSideRaps[52] = {
    221311, 311311, 312211, 222211, 213211, 214111, 223111, 313111, 322111, 412111, 421111, 331111, 241111,
    232111, 231211, 321211, 411211, 411121, 411112, 321112, 312112, 311212, 311221, 311131, 311122, 311113,
    221113, 221122, 221131, 221221, 222121, 312121, 321121, 231121, 231112, 222112, 213112, 212212, 212221,
    212131, 212122, 212113, 211213, 211123, 211132, 211141, 211231, 211222, 211312, 211321, 211411, 212311};
constexpr uint32_t kCentreRaps[52] = {
    112231, 121231, 122131, 131131, 131221, 132121, 141121, 141211, 142111, 133111, 132211, 131311, 122311,
    123211, 124111, 115111, 114211, 114121, 123121, 123112, 122212, 122221, 121321, 121411, 112411, 113311,
    113221, 113212, 113122, 122122, 131122, 131113, 122113, 113113, 112213, 112222, 112312, 112321, 111421,
    111331, 111322, 111232, 111223, 111133, 111124, 111214, 112114, 121114, 121123, 121132, 112132, 112141};

// A size: rows, check codewords and the first row's left, centre and right pattern numbers.
struct Variant {
    uint8_t rows, check, left, centre, right;
};

// CC-A by columns (2, 3, 4).
constexpr Variant kCcA2[] = {{5, 4, 39, 0, 19}, {6, 4, 1, 0, 33},   {7, 5, 32, 0, 12}, {8, 5, 8, 0, 40},
                             {9, 6, 14, 0, 46}, {10, 6, 43, 0, 23}, {12, 7, 20, 0, 52}};
constexpr Variant kCcA3[] = {
    {4, 4, 11, 43, 23}, {5, 5, 1, 33, 13}, {6, 6, 5, 37, 17}, {7, 7, 15, 47, 27}, {8, 7, 21, 1, 33}};
constexpr Variant kCcA4[] = {
    {3, 4, 40, 20, 52}, {4, 5, 43, 23, 3}, {5, 6, 46, 26, 6}, {6, 7, 34, 14, 46}, {7, 8, 29, 9, 41}};
// CC-B: the MicroPDF417 sizes of 2, 3 and 4 columns.
constexpr Variant kCcB2[] = {{8, 8, 1, 0, 1},     {11, 9, 1, 0, 9},   {14, 9, 8, 0, 8},   {17, 10, 36, 0, 36},
                             {20, 11, 19, 0, 19}, {23, 13, 9, 0, 17}, {26, 15, 27, 0, 35}};
constexpr Variant kCcB3[] = {
    {6, 12, 1, 1, 1},    {8, 14, 7, 7, 7},   {10, 16, 15, 15, 15}, {12, 18, 25, 25, 25}, {15, 21, 37, 37, 37},
    {20, 26, 1, 17, 33}, {26, 32, 1, 9, 17}, {32, 38, 21, 29, 37}, {38, 44, 15, 31, 47}, {44, 50, 1, 25, 49}};
constexpr Variant kCcB4[] = {{4, 8, 47, 19, 43},   {6, 12, 1, 1, 1},     {8, 14, 7, 7, 7},
                             {10, 16, 15, 15, 15}, {12, 18, 25, 25, 25}, {15, 21, 37, 37, 37},
                             {20, 26, 1, 17, 33},  {26, 32, 1, 9, 17},   {32, 38, 21, 29, 37},
                             {38, 44, 15, 31, 47}, {44, 50, 1, 25, 49}};

struct Variants {
    const Variant* v;
    int count;
};

Variants variantsOf(int type, int columns) {
    if (type == CcType::A)
        return columns == 2 ? Variants{kCcA2, 7} : columns == 3 ? Variants{kCcA3, 5} : Variants{kCcA4, 5};
    return columns == 2 ? Variants{kCcB2, 7} : columns == 3 ? Variants{kCcB3, 10} : Variants{kCcB4, 11};
}

// Pattern number n (from 1) moved on by i rows, cyclically over the 52.
int patternAt(int start, int i) {
    return (start - 1 + i) % 52 + 1;
}

class RowWriter {
public:
    explicit RowWriter(WidthList& out) : out_(out) {}
    void digits(uint32_t pattern) {
        uint16_t w[6];
        for (int i = 5; i >= 0; --i, pattern /= 10)
            w[i] = static_cast<uint16_t>(pattern % 10);
        out_.insert(out_.end(), w, w + 6);
    }
    void codeword(int cluster, int value) {
        uint8_t w[8];
        pdf417::codewordWidths(cluster, value, w);
        out_.insert(out_.end(), w, w + 8);
    }
    void widths(const uint8_t* w, int n) { out_.insert(out_.end(), w, w + n); }
    void bar() { out_.push_back(1); }

private:
    WidthList& out_;
};

void appendChecks(std::vector<uint16_t>& cw, int k) {
    std::vector<uint16_t> check(static_cast<size_t>(k));
    gf929::checkWords(cw.data(), static_cast<int>(cw.size()), k, check.data());
    cw.insert(cw.end(), check.begin(), check.end());
}

// 920, the byte latch and the bytes, when they fit in the capacity; false otherwise.
bool appendBytes(std::vector<uint16_t>& cw, const uint8_t* bytes, int n, int capacity) {
    cw.push_back(920);
    const int room = capacity - static_cast<int>(cw.size()) - 1;
    if (n > pdf417::bytesFit(room))
        return false;
    cw.push_back(n % 6 == 0 ? pdf417::kLatchByteSix : pdf417::kLatchByte);
    const size_t at = cw.size();
    cw.resize(at + static_cast<size_t>(pdf417::byteCodewords(n)));
    pdf417::byteCompaction(bytes, n, cw.data() + at);
    return true;
}

int fail(CompositeComponentRequest& request, int32_t code) {
    request.failure = code;
    return code;
}

int buildMicroRows(CompositeComponentRequest& request, WidthList& rows) {
    const int c = request.columns;
    const Variants vs = variantsOf(request.type, c);
    const Variant& largest = vs.v[vs.count - 1];
    const int capacity = largest.rows * c - largest.check;
    std::vector<uint16_t> cw;
    if (request.type == CcType::A) {
        if (request.codewordCount > capacity)
            return fail(request, CcFailure::NoFit);
        cw.assign(request.codewords, request.codewords + request.codewordCount);
    } else if (!appendBytes(cw, request.bytes, request.byteCount, capacity)) {
        return fail(request, CcFailure::NoFit);
    }
    const Variant* chosen = nullptr;
    for (int i = 0; i < vs.count && !chosen; ++i)
        if (vs.v[i].rows * c - vs.v[i].check >= static_cast<int>(cw.size()))
            chosen = &vs.v[i];
    if (!chosen)
        return fail(request, CcFailure::NoSize);
    const int total = chosen->rows * c;
    if (chosen->check >= total - 1)
        return fail(request, CcFailure::NoFit);
    cw.resize(static_cast<size_t>(total - chosen->check), 900);
    appendChecks(cw, chosen->check);

    const bool hasLeft = !(request.type == CcType::A && c == 3);
    const bool hasCentre = c >= 3;
    const int width = 17 * c + 11 + (hasLeft ? 10 : 0) + (hasCentre ? 10 : 0);
    const int elements = 8 * c + 7 + (hasLeft ? 6 : 0) + (hasCentre ? 6 : 0);
    rows.assign({static_cast<uint16_t>(elements), static_cast<uint16_t>(width)});
    RowWriter w(rows);
    for (int r = 0; r < chosen->rows; ++r) {
        const int left = patternAt(chosen->left, r);
        const int cluster = (left - 1) % 3 * 3;
        if (hasLeft)
            w.digits(kSideRaps[left - 1]);
        for (int k = 0; k < c; ++k) {
            if (hasCentre && k == c - 2)
                w.digits(kCentreRaps[patternAt(chosen->centre, r) - 1]);
            w.codeword(cluster, cw[static_cast<size_t>(r * c + k)]);
        }
        w.digits(kSideRaps[patternAt(chosen->right, r) - 1]);
        w.bar();
    }
    request.rows = chosen->rows;
    return 0;
}

int buildPdfRows(CompositeComponentRequest& request, WidthList& rows) {
    const int c = request.columns;
    if (c < 1 || c > 30)
        return fail(request, CcFailure::NoSize);
    const int budget = std::min(928 / c, 90) * c - gf929::checkCount(0);
    std::vector<uint16_t> cw(1, 0); // the length descriptor
    if (!appendBytes(cw, request.bytes, request.byteCount, budget))
        return fail(request, CcFailure::NoFit);
    int level = 0;
    const int n = static_cast<int>(cw.size());
    const int r = std::max((n + gf929::checkCount(0) + c - 1) / c, 3);
    if (n > 928 || r > 90)
        return fail(request, CcFailure::NoSize);
    int spare = r * c - gf929::checkCount(0) - n;
    while (level < 8 && spare >= gf929::checkCount(level + 1) - gf929::checkCount(level)) {
        spare -= gf929::checkCount(level + 1) - gf929::checkCount(level);
        ++level;
    }
    cw.resize(static_cast<size_t>(n + spare), 900);
    cw[0] = static_cast<uint16_t>(cw.size());
    appendChecks(cw, gf929::checkCount(level));

    rows.assign({static_cast<uint16_t>(8 * c + 33), static_cast<uint16_t>(17 * c + 69)});
    RowWriter w(rows);
    for (int i = 0; i < r; ++i) {
        const int cluster = pdf417::rowCluster(i);
        int left = 0, right = 0;
        pdf417::rowIndicators(i, r, c, level, left, right);
        w.widths(pdf417::kStartWidths, 8);
        w.codeword(cluster, left);
        for (int k = 0; k < c; ++k)
            w.codeword(cluster, cw[static_cast<size_t>(i * c + k)]);
        w.codeword(cluster, right);
        w.widths(pdf417::kStopWidths, 9);
    }
    request.rows = r;
    request.level = level;
    return 0;
}

} // namespace

int CompactBase928(const std::vector<uint8_t>& bits, std::vector<uint16_t>& codewords) {
    codewords.clear();
    for (size_t at = 0; at < bits.size(); at += 69) {
        const size_t k = std::min<size_t>(69, bits.size() - at);
        unsigned __int128 value = 0;
        for (size_t i = 0; i < k; ++i)
            value = value << 1 | bits[at + i];
        const size_t n = k == 69 ? 7 : k / 10 + 1;
        std::vector<uint16_t> group(n);
        for (size_t i = n; i-- > 0; value /= 928)
            group[i] = static_cast<uint16_t>(value % 928);
        codewords.insert(codewords.end(), group.begin(), group.end());
    }
    return static_cast<int>(codewords.size());
}

std::vector<int> ComponentCapacities(int type, int columns) {
    const Variants vs = variantsOf(type, columns);
    std::vector<int> out;
    for (int i = 0; i < vs.count; ++i)
        out.push_back(vs.v[i].rows * columns - vs.v[i].check);
    return out;
}

int BuildCompositeComponent(CompositeComponentRequest& request, WidthList& rows) {
    rows.clear();
    request.failure = 0;
    if (request.type == CcType::C)
        return buildPdfRows(request, rows);
    if ((request.type != CcType::A && request.type != CcType::B) || request.columns < 2 ||
        request.columns > 4)
        return fail(request, CcFailure::NoSize);
    return buildMicroRows(request, rows);
}

int BuildEanUpcComponent(int symbology, const uint8_t* digits, int length, std::vector<uint16_t>& widths,
                         int& checkDigit, int32_t& failure) {
    using namespace tables;
    static constexpr int kLength[] = {12, 7, 11, 6};
    static constexpr int32_t kFailure[] = {CcFailure::Ean13, CcFailure::Ean8, CcFailure::UpcA,
                                           CcFailure::UpcE};
    widths.clear();
    failure = 0;
    const int n = kLength[symbology];
    if (length > n) {
        failure = kFailure[symbology];
        return 0;
    }
    uint8_t d[12];
    std::fill(d, d + n - length, '0');
    for (int i = 0; i < length; ++i) {
        if (digits[i] < '0' || digits[i] > '9') {
            failure = kFailure[symbology];
            return 0;
        }
        d[n - length + i] = digits[i];
    }
    if (symbology == EanUpc::UpcE) {
        // The check digit of the UPC-A form, number system 0.
        const int m[6] = {d[0], d[1], d[2], d[3], d[4], d[5]};
        uint8_t a[11] = {'0', static_cast<uint8_t>(m[0]), static_cast<uint8_t>(m[1])};
        std::fill(a + 3, a + 11, '0');
        switch (m[5]) {
        case '0':
        case '1':
        case '2':
            a[3] = static_cast<uint8_t>(m[5]), a[8] = static_cast<uint8_t>(m[2]),
            a[9] = static_cast<uint8_t>(m[3]), a[10] = static_cast<uint8_t>(m[4]);
            break;
        case '3':
            a[3] = static_cast<uint8_t>(m[2]), a[9] = static_cast<uint8_t>(m[3]),
            a[10] = static_cast<uint8_t>(m[4]);
            break;
        case '4':
            a[3] = static_cast<uint8_t>(m[2]), a[4] = static_cast<uint8_t>(m[3]),
            a[10] = static_cast<uint8_t>(m[4]);
            break;
        default:
            a[3] = static_cast<uint8_t>(m[2]), a[4] = static_cast<uint8_t>(m[3]),
            a[5] = static_cast<uint8_t>(m[4]), a[10] = static_cast<uint8_t>(m[5]);
            break;
        }
        checkDigit = Gs1CheckDigit(a, 11);
    } else {
        checkDigit = Gs1CheckDigit(d, n);
    }
    // Modules, then widths.
    std::vector<uint8_t> m;
    auto put = [&](uint32_t bits, int count) {
        for (int i = count - 1; i >= 0; --i)
            m.push_back(static_cast<uint8_t>((bits >> i) & 1));
    };
    auto digit = [&](int v, char set) {
        put(set == 'A' ? kEanSetA[v] : set == 'B' ? eanSetB(v) : eanSetC(v), 7);
    };
    put(0b101, 3);
    switch (symbology) {
    case EanUpc::Ean13: {
        const uint8_t parity = kEan13Parity[d[0] - '0'];
        for (int i = 1; i < 7; ++i)
            digit(d[i] - '0', (parity & (0x20 >> (i - 1))) ? 'B' : 'A');
        put(0b01010, 5);
        for (int i = 7; i < 12; ++i)
            digit(d[i] - '0', 'C');
        digit(checkDigit, 'C');
        break;
    }
    case EanUpc::Ean8:
        for (int i = 0; i < 4; ++i)
            digit(d[i] - '0', 'A');
        put(0b01010, 5);
        for (int i = 4; i < 7; ++i)
            digit(d[i] - '0', 'C');
        digit(checkDigit, 'C');
        break;
    case EanUpc::UpcA:
        for (int i = 0; i < 6; ++i)
            digit(d[i] - '0', 'A');
        put(0b01010, 5);
        for (int i = 6; i < 11; ++i)
            digit(d[i] - '0', 'C');
        digit(checkDigit, 'C');
        break;
    default: {
        const uint8_t parity = kUpcEParity[checkDigit];
        for (int i = 0; i < 6; ++i)
            digit(d[i] - '0', (parity & (0x20 >> i)) ? 'B' : 'A');
        put(0b010101, 6);
        widths.clear();
        break;
    }
    }
    if (symbology != EanUpc::UpcE)
        put(0b101, 3);
    for (size_t i = 0; i < m.size();) {
        size_t j = i;
        while (j < m.size() && m[j] == m[i])
            ++j;
        widths.push_back(static_cast<uint16_t>(j - i));
        i = j;
    }
    return 1;
}

} // namespace barcode
