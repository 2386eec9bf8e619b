#include "composite.h"
#include "char_class.h"

#include "cc_component.h"
#include "code128_sets.h"
#include "databar.h"
#include "gs1_128_row.h"
#include "gs1_general_field.h"

#include <algorithm>
#include <cstring>

namespace barcode {

namespace {

// The linear symbols: the MakeBarcode type, the characters used, the least accepted, the linear type code
// with CC-A and the CC-A/CC-B columns.
struct Linear {
    char letter;
    int type;
    int used, minimum;
    uint16_t code;
    int columns;
};
constexpr Linear kLinears[] = {
    {'A', BarcodeType::Ean8, 7, 7, 2, 3},
    {'B', BarcodeType::Ean13, 12, 12, 0, 4},
    {'C', BarcodeType::UpcA, 11, 11, 4, 4},
    {'D', BarcodeType::UpcE, 6, 6, 6, 2},
    {'E', BarcodeType::UpcE, 11, 11, 6, 2},
    {'F', BarcodeType::DataBarOmni, 13, 13, 8, 4},
    {'G', BarcodeType::DataBarTruncated, 13, 13, 10, 4},
    {'H', BarcodeType::DataBarStacked, 13, 13, 12, 2},
    {'I', BarcodeType::DataBarStackedOmni, 13, 13, 14, 2},
    {'J', BarcodeType::DataBarLimited, 13, 13, 16, 3},
    {'K', BarcodeType::DataBarExpanded, 255, 2, 18, 4},
    {'L', BarcodeType::DataBarExpandedStacked, 255, 2, 20, 4},
    {'M', BarcodeType::Gs1128, 255, 2, 22, 4},
};

const Linear* linearOf(int type, int length) {
    if (type == BarcodeType::UpcE)
        return &kLinears[length <= 8 ? 3 : 4];
    for (const Linear& l : kLinears)
        if (l.type == type && l.letter != 'D' && l.letter != 'E')
            return &l;
    return nullptr;
}

const Linear& linearByCode(int code) {
    const int base = code >= 22 ? 22 : code & ~1;
    for (const Linear& l : kLinears)
        if (l.code == base && l.letter != 'E')
            return l;
    return kLinears[0];
}

constexpr int32_t kBadComponentCharacter = 21790;

// Linear failures in the composite's own range.
int32_t mapLinearFailure(int32_t f) {
    switch (f) {
    case DataBarFailure::Omni15:
        return 21750;
    case DataBarFailure::Omni16:
        return 21751;
    case DataBarFailure::Limited15:
        return 21760;
    case DataBarFailure::Limited16:
        return 21761;
    case DataBarFailure::Month:
        return 21770;
    case DataBarFailure::Character:
        return 21771;
    case CcFailure::UpcA:
        return 21710;
    case CcFailure::UpcE:
        return 21720;
    case CcFailure::Ean13:
        return 21730;
    case CcFailure::Ean8:
        return 21740;
    case kCode128Fault:
        return 21780;
    default:
        return f;
    }
}

std::vector<uint8_t> modulesOf(const uint16_t* widths, int count) {
    std::vector<uint8_t> m;
    for (int i = 0; i < count; ++i)
        m.insert(m.end(), widths[i], static_cast<uint8_t>(i % 2 == 0));
    return m;
}

std::vector<uint8_t> complementBetween(const std::vector<uint8_t>& row, int from, int to) {
    std::vector<uint8_t> sep(row.size(), 0);
    for (int i = from; i <= to && i < static_cast<int>(row.size()); ++i)
        sep[i] = row[i] ^ 1;
    return sep;
}

// Capacities in bits of the CC-A or CC-B sizes of a column count, smallest first.
std::vector<int> capacityBits(int ccKind, int columns) {
    std::vector<int> bits;
    for (int n : ComponentCapacities(ccKind, columns)) {
        if (ccKind == CcType::A)
            bits.push_back(69 * (n / 7) + (n % 7 ? 10 * (n % 7) - 1 : 0));
        else
            bits.push_back(8 * (6 * ((n - 2) / 5) + (n - 2) % 5));
    }
    return bits;
}

int number(const std::string& s, size_t at, size_t n) {
    int v = 0;
    for (size_t i = 0; i < n; ++i)
        v = v * 10 + (s[at + i] - '0');
    return v;
}

bool digitsAt(const std::string& s, size_t at, size_t n) {
    if (at + n > s.size())
        return false;
    for (size_t i = 0; i < n; ++i)
        if (!isDigit(s[at + i]))
            return false;
    return true;
}

constexpr char kCommonLetters[] = "BDHIJKLNPQRSTVWZ";

// Method 11 for AI 90 data: the bits up to the general field, which goes to general with its first mode.
bool encodeAi90(const std::string& s, BitField& f, std::string& general, GeneralMode& start) {
    if (s.compare(0, 2, "90") != 0)
        return false;
    const size_t valueEnd = std::min(s.find("{1", 2), s.size());
    const std::string value = s.substr(2, valueEnd - 2);
    size_t d = 0;
    while (d < value.size() && isDigit(value[d]))
        ++d;
    if (d > 2 || d >= value.size() || !isUpper(value[d]) || (d > 0 && value[0] == '0'))
        return false;
    const std::string rest = value.substr(d + 1);
    int digits = 0, capitals = 0;
    for (char c : rest) {
        if (isDigit(c))
            ++digits;
        else if (isUpper(c))
            ++capitals;
        else if (!std::strchr("*,-./", c))
            return false;
    }
    const bool endedByFnc1 = valueEnd < s.size();
    int mode; // 3 capitals and digits, 2 numeric, 0 alphanumeric
    if (digits + capitals == static_cast<int>(rest.size()) && capitals > digits) {
        mode = 3;
    } else {
        int leading = 0;
        while (leading < static_cast<int>(rest.size()) && isDigit(rest[leading]))
            ++leading;
        mode = leading + (endedByFnc1 ? 1 : 0) > 3 ? 2 : 0;
    }
    f.add(3, 2);
    f.add(static_cast<uint32_t>(mode), mode == 0 ? 1 : 2);
    std::string after = s.substr(valueEnd);
    if (after.compare(0, 4, "{121") == 0) {
        f.add(2, 2);
        after = "{1" + after.substr(4);
    } else if (after.compare(0, 6, "{18004") == 0) {
        f.add(3, 2);
        after = "{1" + after.substr(6);
    } else {
        f.add(0, 1);
    }
    const int n = d ? number(value, 0, d) : 0;
    const char letter = value[d];
    const char* common = std::strchr(kCommonLetters, letter);
    if (n <= 30 && common) {
        f.add(static_cast<uint32_t>(n), 5);
        f.add(static_cast<uint32_t>(common - kCommonLetters), 4);
    } else {
        f.add(31, 5);
        f.add(static_cast<uint32_t>(n), 10);
        f.add(static_cast<uint32_t>(letter - 'A'), 5);
    }
    if (mode == 3) {
        for (char c : rest)
            if (isDigit(c))
                f.add(static_cast<uint32_t>(c - '0' + 52), 6);
            else
                f.add(static_cast<uint32_t>(c - 'A'), 5);
        f.add(31, 5);
        // The terminator has ended the AI 90 data: the FNC1 after it is not written again.
        general = after.compare(0, 2, "{1") == 0 ? after.substr(2) : after;
        start = GeneralMode::Numeric;
    } else {
        general = rest + after;
        start = mode == 2 ? GeneralMode::Numeric : GeneralMode::Alnum;
    }
    return true;
}

} // namespace

int EncodeCompositeBitField(const std::string& s, int ccKind, int columns, std::vector<uint8_t>& out) {
    out.clear();
    BitField f;
    std::string general;
    GeneralMode start = GeneralMode::Numeric;
    const bool dated = s.size() >= 8 && (s.compare(0, 2, "11") == 0 || s.compare(0, 2, "17") == 0) &&
                       digitsAt(s, 2, 6) && number(s, 4, 2) >= 1 && number(s, 4, 2) <= 12 &&
                       number(s, 6, 2) < 32;
    if (dated) {
        f.add(2, 2);
        f.add(static_cast<uint32_t>(number(s, 2, 2) * 384 + (number(s, 4, 2) - 1) * 32 + number(s, 6, 2)),
              16);
        f.add(s[1] == '7' ? 1 : 0, 1);
        std::string rest = s.substr(8);
        if (rest.compare(0, 2, "{1") == 0)
            rest = rest.substr(2); // AI 11 and 17 are of fixed length
        if (rest.compare(0, 2, "10") == 0)
            general = rest.substr(2);
        else if (!rest.empty())
            general = "{1" + rest;
    } else if (s.compare(0, 2, "10") == 0) {
        f.add(2, 2);
        f.add(3, 2);
        general = s.substr(2);
    } else if (!encodeAi90(s, f, general, start)) {
        f = BitField();
        f.add(0, 1);
        general = s;
        start = GeneralMode::Numeric;
    }
    std::vector<int> ch;
    if (!ReadGeneralCharacters(general, 0, ch))
        return kBadComponentCharacter;
    const std::vector<int> sizes = ccKind == CcType::C ? std::vector<int>{} : capacityBits(ccKind, columns);
    GeneralFieldRules rules;
    rules.isoOnlyLastEndsLookAhead = true;
    rules.lastDigitBits = [&sizes, ccKind](int bits) {
        if (ccKind == CcType::C)
            return 7;
        for (int cap : sizes)
            if (cap >= bits + 4)
                return cap - bits <= 6 ? 4 : 7;
        return 0;
    };
    GeneralMode end = GeneralMode::Numeric;
    if (!EncodeGeneralField(f, ch, start, rules, &end))
        return CompositeFailure::ComponentTooLong;
    if (ccKind == CcType::C) {
        if (f.size() > 10240)
            return CompositeFailure::ComponentTooLong;
    } else {
        if (f.size() > sizes.back())
            return CompositeFailure::ComponentTooLong;
        const int chosen =
            *std::find_if(sizes.begin(), sizes.end(), [&](int cap) { return cap >= f.size(); });
        if (end == GeneralMode::Numeric)
            f.add(0, std::min(4, chosen - f.size()));
        if (ccKind == CcType::A)
            for (int k = 0; f.size() < chosen; ++k)
                f.add((0b00100 >> (4 - k % 5)) & 1, 1);
    }
    if (ccKind != CcType::A)
        f.add(0, (8 - f.size() % 8) % 8);
    out = f.bits();
    return 0;
}

bool CompressUpcE(const uint8_t* a, uint8_t* e) {
    for (int i = 0; i < 11; ++i)
        if (!isDigit(a[i]))
            return false;
    if (a[0] != '0')
        return false;
    const uint8_t* m = a + 1; // manufacturer, five digits
    const uint8_t* p = a + 6; // product, five digits
    auto zeros = [](const uint8_t* d, int n) {
        return std::all_of(d, d + n, [](uint8_t c) { return c == '0'; });
    };
    if (m[3] == '0' && m[4] == '0' && m[2] <= '2' && zeros(p, 2)) {
        const uint8_t u[6] = {m[0], m[1], p[2], p[3], p[4], m[2]};
        std::memcpy(e, u, 6);
    } else if (m[3] == '0' && m[4] == '0' && zeros(p, 3)) {
        const uint8_t u[6] = {m[0], m[1], m[2], p[3], p[4], '3'};
        std::memcpy(e, u, 6);
    } else if (m[4] == '0' && zeros(p, 4)) {
        const uint8_t u[6] = {m[0], m[1], m[2], m[3], p[4], '4'};
        std::memcpy(e, u, 6);
    } else if (m[4] != '0' && zeros(p, 4) && p[4] >= '5') {
        const uint8_t u[6] = {m[0], m[1], m[2], m[3], m[4], p[4]};
        std::memcpy(e, u, 6);
    } else {
        return false;
    }
    return true;
}

int EncodeCompositeComponents(CompositeRequest& request, CompositePieces& pieces) {
    pieces = CompositePieces();
    request.failure = 0;
    const std::string all(reinterpret_cast<const char*>(request.data), request.length);
    const size_t lf = all.find('\n');
    std::string linear = all.substr(0, lf), component = lf == std::string::npos ? "" : all.substr(lf + 1);
    if (!linear.empty() && linear.back() == '\r')
        linear.pop_back();
    const int code = request.linearType;
    const Linear& l = linearByCode(code);
    auto failWith = [&](int32_t f) {
        request.failure = mapLinearFailure(f);
        return 0;
    };

    // Linear symbol.
    std::vector<std::pair<int, int>> finders;
    int linkage = request.ccKind == CcType::C ? 3 : request.ccKind;
    if (code <= 7) {
        static constexpr int kSymbology[] = {EanUpc::Ean13, EanUpc::Ean8, EanUpc::UpcA, EanUpc::UpcE};
        std::vector<uint16_t> w;
        int check = 0;
        int32_t failure = 0;
        if (!BuildEanUpcComponent(kSymbology[code / 2], reinterpret_cast<const uint8_t*>(linear.data()),
                                  static_cast<int>(linear.size()), w, check, failure))
            return failWith(failure);
        request.checkDigit = check;
        pieces.linear.push_back(modulesOf(w.data(), static_cast<int>(w.size())));
        pieces.linearLines.push_back(33);
    } else if (code <= 21) {
        DataBarRequest r;
        r.linkage = 1;
        r.data = reinterpret_cast<const uint8_t*>(linear.data());
        r.length = static_cast<int32_t>(linear.size());
        ModuleRowList list;
        const bool expanded = code >= 18;
        if (expanded) {
            r.computation = 2;
            r.kind = code >= 20 ? DataBarKind::ExpandedStacked : DataBarKind::Expanded;
            r.segments = request.segments;
            r.checkDigitAbsent = 0;
            EncodeExpandedDataBar(r, list);
        } else {
            static constexpr uint16_t kKinds[] = {DataBarKind::Omni, DataBarKind::Truncated,
                                                  DataBarKind::Stacked, DataBarKind::StackedOmni,
                                                  DataBarKind::Limited};
            r.kind = kKinds[(code - 8) / 2];
            r.computation = r.kind == DataBarKind::Limited ? 1 : 0;
            r.checkDigitAbsent = 1;
            EncodeGtinDataBar(r, list);
        }
        if (r.failure)
            return failWith(r.failure);
        request.checkDigit = r.checkDigit;
        request.linearColumns = r.columns, request.linearRows = r.rows;
        const int count = list[0];
        const int width = list[1];
        size_t at = 1 + static_cast<size_t>(count);
        const bool middle = r.kind == DataBarKind::StackedOmni || r.kind == DataBarKind::ExpandedStacked;
        for (int e = 0; e < count; ++e) {
            std::vector<uint8_t> m(list.begin() + static_cast<long>(at),
                                   list.begin() + static_cast<long>(at) + list[1 + e]);
            at += list[1 + e];
            m.resize(static_cast<size_t>(width), 0);
            if (middle && e % 3 == 2) {
                std::vector<uint8_t> alt(static_cast<size_t>(width), 0);
                for (int i = 4; i < width - 4; ++i)
                    alt[i] = static_cast<uint8_t>((i - 4) % 2);
                pieces.linear.push_back(alt);
                pieces.linearLines.push_back(1);
            }
            const bool symbolRow = r.kind == DataBarKind::Stacked       ? e != 1
                                   : r.kind == DataBarKind::StackedOmni ? (e == 0 || e == 3)
                                                                        : e % 3 == 0;
            int lines = 1;
            if (symbolRow) {
                switch (r.kind) {
                case DataBarKind::Truncated:
                    lines = 13;
                    break;
                case DataBarKind::Limited:
                    lines = 10;
                    break;
                case DataBarKind::Stacked:
                    lines = e == 0 ? 15 : 17;
                    break;
                case DataBarKind::ExpandedStacked:
                    lines = 34;
                    break;
                default:
                    lines = 33;
                    break;
                }
            }
            pieces.linear.push_back(std::move(m));
            pieces.linearLines.push_back(lines);
        }
        // Finder regions of the top row for the separator.
        if (expanded) {
            // The top row's characters from its width: two guards, 17 modules a character, 15 a finder per
            // pair.
            const int top = list[1];
            int n = 1;
            while (4 + 17 * n + 15 * ((n + 1) / 2) < top)
                ++n;
            // A finder's 13 modules without its two single-module elements: the last two forward (even
            // pairs), the first two reversed.
            for (int pair = 0; pair < (n + 1) / 2; ++pair) {
                const int at = 2 + 49 * pair + 17 + (pair % 2 ? 2 : 0);
                finders.push_back({at, at + 12});
            }
        } else if (r.kind == DataBarKind::Omni || r.kind == DataBarKind::Truncated) {
            finders = {{18, 30}, {65, 77}};
        } else if (r.kind != DataBarKind::Limited) {
            finders = {{18, 30}};
        }
    } else {
        Code128Request r;
        r.linkage = static_cast<uint16_t>(linkage);
        r.data = reinterpret_cast<const uint8_t*>(linear.data());
        r.length = static_cast<uint16_t>(linear.size());
        std::vector<uint16_t> w;
        if (!BuildGs1128Row(r, w))
            return failWith(r.failure);
        request.checkDigit = r.check;
        pieces.linear.push_back(modulesOf(w.data() + 1, w[0]));
        pieces.linearLines.push_back(33);
    }
    const std::vector<uint8_t>& top = pieces.linear.front();
    const int wl = static_cast<int>(top.size());

    // Component.
    int columns = l.columns;
    if (request.ccKind == CcType::C)
        columns = std::clamp(1 + (wl - 86) / 17, 1, 30);
    std::vector<uint8_t> bits;
    if (int f = EncodeCompositeBitField(component, request.ccKind, columns, bits)) {
        request.failure = f;
        return 0;
    }
    CompositeComponentRequest cc;
    cc.type = request.ccKind;
    cc.columns = columns;
    std::vector<uint16_t> codewords;
    std::vector<uint8_t> bytes;
    if (request.ccKind == CcType::A) {
        cc.codewordCount = CompactBase928(bits, codewords);
        cc.codewords = codewords.data();
    } else {
        for (size_t i = 0; i < bits.size(); i += 8) {
            uint8_t b = 0;
            for (size_t k = 0; k < 8; ++k)
                b = static_cast<uint8_t>(b << 1 | bits[i + k]);
            bytes.push_back(b);
        }
        cc.bytes = bytes.data();
        cc.byteCount = static_cast<int>(bytes.size());
    }
    WidthList rows;
    if (int f = BuildCompositeComponent(cc, rows)) {
        request.failure = f == CcFailure::NoFit ? CompositeFailure::ComponentTooLong : f;
        return 0;
    }
    request.ccRows = static_cast<uint16_t>(cc.rows);
    pieces.ccKind = request.ccKind, pieces.ccColumns = columns, pieces.ccRows = cc.rows;
    request.ccColumns = static_cast<uint16_t>(columns);
    const int elements = rows[0];
    for (int r = 0; r < cc.rows; ++r) {
        pieces.component.push_back(modulesOf(rows.data() + 2 + static_cast<size_t>(r) * elements, elements));
        pieces.componentLines.push_back(request.ccKind == CcType::C ? 3 : 2);
    }
    pieces.firstComponentElement = rows[2];
    pieces.lastComponentElement = rows[1 + static_cast<size_t>(elements)];

    // Separator.
    if (code <= 7) {
        for (int k = 0; k < 3; ++k) {
            std::vector<uint8_t> s(static_cast<size_t>(wl + 2), 0);
            if (k == 1)
                s[0] = s[wl + 1] = 1;
            else
                s[1] = s[wl] = 1;
            pieces.separator.push_back(s);
            pieces.separatorLines.push_back(2);
        }
    } else if (code >= 22) {
        pieces.separator.push_back(complementBetween(top, 1, wl - 3));
        pieces.separatorLines.push_back(1);
    } else if (code == 16 || code == 17) {
        pieces.separator.push_back(complementBetween(top, 4, wl - 6));
        pieces.separatorLines.push_back(1);
    } else {
        pieces.separator.push_back(FinderSeparator(top, finders));
        pieces.separatorLines.push_back(1);
    }
    return 1;
}

int ComputeComponentOffsets(const CompositeRequest& request, CompositePieces& pieces) {
    const std::vector<uint8_t>& top = pieces.linear.front();
    const int wl = static_cast<int>(top.size());
    const int w2 = static_cast<int>(pieces.component.front().size());
    int& component = pieces.offsets[0];
    int& separator = pieces.offsets[1];
    int& linear = pieces.offsets[2];
    component = separator = linear = 0;
    int lastLight = wl - 1;
    while (lastLight > 0 && top[lastLight])
        --lastLight;
    int firstDark = 0;
    while (firstDark < wl && !top[firstDark])
        ++firstDark;
    const int code = request.linearType;
    if (code <= 7) {
        linear = std::max(0, w2 - pieces.lastComponentElement - wl);
        separator = std::max(0, linear - 1);
    } else if (code <= 11 || code == 17) {
        linear = separator = std::max(0, w2 - lastLight - 1);
    } else if (code <= 15) {
        component = firstDark;
    } else if (code == 16) {
        const int p = lastLight + 1;
        if (wl < w2)
            linear = separator = w2 - p;
        else if (wl > w2)
            component = std::max(0, p - w2);
    } else if (code <= 21) {
        int i = firstDark;
        while (i < wl && top[i])
            ++i;
        component = i;
    } else if (code <= 23) {
        const int n = (wl - 13) / 11;
        if (n < 8)
            return CompositeFailure::Linear;
        int i = ((n + 1 - 9) / 2) * 11 + 2;
        bool light = false;
        for (int k = wl - i; k >= wl - i - 10; --k)
            light = light || (k >= 0 && k < wl && !top[k]);
        if (light)
            ++i;
        component = std::max(0, wl - i - w2);
    } else {
        linear = separator = pieces.firstComponentElement - 1;
    }
    return 0;
}

int AssembleCompositeSymbol(const CompositePieces& p, SymbolBlock* block) {
    const std::vector<std::vector<uint8_t>>* parts[3] = {&p.component, &p.separator, &p.linear};
    const std::vector<int>* lines[3] = {&p.componentLines, &p.separatorLines, &p.linearLines};
    int offsets[3], widths[3];
    for (int k = 0; k < 3; ++k)
        widths[k] = static_cast<int>(parts[k]->front().size());
    int width = 0, height = 0;
    for (int k = 0; k < 3; ++k) {
        // An offset beyond its piece's width stands only where the piece still ends within the widest of
        // the others, as a component over the right part of a long GS1-128 symbol does; elsewhere it is 0.
        const int others = std::max({k == 0 ? 0 : widths[0], k == 1 ? 0 : widths[1], k == 2 ? 0 : widths[2]});
        const int o = p.offsets[k];
        offsets[k] = o < 0 || (o > widths[k] && o + widths[k] > others) ? 0 : o;
        width = std::max(width, offsets[k] + widths[k]);
        for (int n : *lines[k])
            height += n;
    }
    const int stride = (width + 7) / 8;
    if (width > 0xFFFF || static_cast<long>(stride) * height > kSymbolRowBytes)
        return -1;
    std::memset(block, 0, sizeof *block);
    block->width = static_cast<uint16_t>(width);
    block->height = static_cast<uint16_t>(height);
    uint8_t* out = block->rows;
    for (int k = 0; k < 3; ++k)
        for (size_t r = 0; r < parts[k]->size(); ++r) {
            const std::vector<uint8_t>& row = (*parts[k])[r];
            for (int line = 0; line < (*lines[k])[r]; ++line, out += stride)
                for (size_t i = 0; i < row.size(); ++i)
                    if (row[i]) {
                        const size_t x = i + static_cast<size_t>(offsets[k]);
                        out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
                    }
        }
    return height;
}

int BuildCompositeSymbol(int type, int kind, const uint8_t* linearData, int linearLength,
                         const uint8_t* componentData, int componentLength, int segments,
                         CompositePieces& pieces, std::string& text) {
    text.clear();
    const Linear* l = linearOf(type, linearLength);
    if (!l)
        return CompositeFailure::Other;
    // Component data.
    if (componentLength < 3)
        return CompositeFailure::Component;
    for (int i = 0; i < componentLength; ++i) {
        if (componentData[i] == '{' && i + 1 < componentLength && componentData[i + 1] == '1') {
            ++i;
            continue;
        }
        if (!isGeneralCharacter(componentData[i]))
            return CompositeFailure::Component;
    }
    // Component choice.
    int cc;
    if (kind == 3) {
        if (l->letter != 'M')
            return CompositeFailure::CcCNeedsGs1128;
        cc = CcType::C;
    } else if (componentLength <= 56) {
        cc = CcType::A;
    } else if (componentLength <= 338) {
        cc = CcType::B;
    } else {
        if (l->letter != 'M')
            return CompositeFailure::NeedsGs1128;
        cc = CcType::C;
    }
    // Linear data.
    if (linearLength < l->minimum)
        return CompositeFailure::Linear;
    const int used = std::min(linearLength, l->used);
    std::string linear;
    if (l->letter >= 'F' && l->letter <= 'J') {
        BuildGtinElementString(linearData, linear, text);
    } else if (l->letter == 'K' || l->letter == 'L') {
        if (SplitElementString(linearData, used, linear, text) <= 0)
            return CompositeFailure::Linear;
    } else if (l->letter == 'M') {
        if (ParseGs1ElementString(linearData, used, linear, text) == 0)
            return CompositeFailure::Linear;
    } else if (l->letter == 'E') {
        uint8_t e[6];
        if (!CompressUpcE(linearData, e))
            return CompositeFailure::Linear;
        linear.assign(e, e + 6);
    } else {
        linear.assign(linearData, linearData + used);
    }
    std::string combined = linear + "\r\n";
    combined.append(componentData, componentData + componentLength);
    if (combined.size() > 3000)
        return CompositeFailure::Linear;

    CompositeRequest request;
    request.linearType = static_cast<uint16_t>(cc == CcType::C ? 24 : l->code + (cc == CcType::B ? 1 : 0));
    request.segments = static_cast<uint16_t>(segments);
    request.checkDigitAbsent = l->letter == 'K' || l->letter == 'L' ? 0 : 1;
    request.ccKind = static_cast<uint16_t>(cc);
    request.data = reinterpret_cast<const uint8_t*>(combined.data());
    request.length = static_cast<uint16_t>(combined.size());
    int ok = EncodeCompositeComponents(request, pieces);
    if (!ok && request.failure == CompositeFailure::ComponentTooLong && cc == CcType::A) {
        request.linearType = static_cast<uint16_t>(l->code + 1);
        request.ccKind = CcType::B;
        ok = EncodeCompositeComponents(request, pieces);
    } else if (!ok && request.failure == CompositeFailure::ComponentTooLong && cc == CcType::B &&
               l->letter == 'M') {
        request.linearType = 24;
        request.ccKind = CcType::C;
        ok = EncodeCompositeComponents(request, pieces);
    }
    if (ok)
        if (int f = ComputeComponentOffsets(request, pieces))
            return f;
    if (!ok) {
        const int32_t f = request.failure;
        if (f == CompositeFailure::ComponentTooLong || (f >= 21790 && f <= 21792))
            return CompositeFailure::Component;
        if (f == 21001 || (f >= 21710 && f <= 21782) || f == DataBarFailure::TooMany)
            return CompositeFailure::Linear;
        return CompositeFailure::Other;
    }
    // The text: EAN/UPC shows the digits and the check digit; DataBar's text came with its element string.
    if (l->letter <= 'E') {
        text.assign(linearData, linearData + used);
        text.push_back(static_cast<char>('0' + request.checkDigit));
    }
    return 0;
}

int EncodeCompositeSymbol(const SymbolData* linear, CompositeSymbolRequest* request, SymbolBlock* block) {
    if (request && request->compositeLength == 0)
        return EncoderResult::BadParameter;
    if (linear && linear->length == 0)
        return EncoderResult::BadParameter;
    if (!request || !request->compositeData)
        return EncoderResult::NoData;
    if (!linear || !linear->data)
        return EncoderResult::NoData;
    if (linear->length > 3000)
        return EncoderResult::TooLong;
    if (!linearOf(request->type, linear->length))
        return EncoderResult::NoData;
    const int componentLength = std::min<int>(request->compositeLength, 2361);
    int segments = 0;
    if (request->type == BarcodeType::DataBarExpandedStacked) {
        const int64_t x = request->moduleWidth;
        if (x <= 0)
            return EncoderResult::BadParameter;
        segments = static_cast<int>(2 * ((static_cast<int64_t>(request->rowWidth) - 4 * x) / (49 * x)));
        if (segments < 2)
            return EncoderResult::NoData;
        segments = std::min(segments, 20);
    }
    CompositePieces pieces;
    std::string text;
    if (BuildCompositeSymbol(request->type, request->compositeKind, linear->data, linear->length,
                             request->compositeData, componentLength, segments, pieces, text))
        return EncoderResult::Failed;
    // The text field holds 209 characters and its terminator; longer texts are refused.
    if (text.size() >= sizeof request->text)
        return EncoderResult::TooLong;
    const int lines = AssembleCompositeSymbol(pieces, block);
    if (lines < 0)
        return EncoderResult::TooLong;
    std::memset(request->text, 0, sizeof request->text);
    std::memcpy(request->text, text.data(), text.size());
    request->textHeightOrLength = static_cast<uint16_t>(text.size());
    request->height = request->moduleWidth * static_cast<uint32_t>(lines);
    return EncoderResult::Done;
}

} // namespace barcode
