#include "maxicode_encoder.h"
#include "char_class.h"

#include "maxicode_tables.h"
#include "reed_solomon.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace barcode {
namespace maxicode {

namespace {

enum Set { SetA, SetB, SetC, SetD, SetE };

// Function values.
constexpr uint8_t kNumericShift = 31, kPad = 33, kTwoShiftA = 56, kThreeShiftA = 57, kLatchAFromCde = 58;
// Shift B from A, shift A from B.
constexpr uint8_t kShiftOther = 59;
// Latch B from A, C, D and E; latch A from B.
constexpr uint8_t kLatchOther = 63;
// Shift to C, D or E from any set; sent twice it locks the set in.
constexpr uint8_t kShiftTo[5] = {0, 0, 60, 61, 62};

constexpr int kPrimaryData = 10, kPrimaryCheck = 10;
constexpr int kFieldMax = 15;
constexpr uint8_t kGs = 0x1D;

// The value of every byte in every code set, -1 where the set does not hold it.
struct ValueTable {
    int8_t value[5][256];
    constexpr ValueTable() : value{} {
        for (auto& set : value)
            for (auto& v : set)
                v = -1;
        for (int s = 0; s < 5; ++s)
            for (int v = 0; v < 64; ++v)
                if (kCodeSets[s][v] >= 0)
                    value[s][kCodeSets[s][v]] = static_cast<int8_t>(v);
    }
};
constexpr ValueTable kValues;

class MessageEncoder {
public:
    MessageEncoder(const uint8_t* data, int length) : d_(data), n_(length) {}

    std::vector<uint8_t> run() {
        int set = SetA;
        int i = 0;
        while (i < n_) {
            if (nineDigits(i)) {
                numericShift(i);
                i += 9;
                continue;
            }
            if (set >= SetC && isDigit(d_[i])) {
                put(kLatchAFromCde);
                set = SetA;
                continue;
            }
            if (holds(set, i)) {
                put(value(set, i++));
                continue;
            }
            if (set == SetA && holds(SetB, i)) {
                if (holds(SetB, i + 1) && !holds(SetA, i + 1)) {
                    put(kLatchOther);
                    set = SetB;
                } else {
                    put(kShiftOther);
                    put(value(SetB, i++));
                }
                continue;
            }
            if (set == SetB && holds(SetA, i)) {
                int run = 0;
                while (run < 4 && holds(SetA, i + run) && !holds(SetB, i + run))
                    ++run;
                if (run == 4) {
                    put(kLatchOther);
                    set = SetA;
                    continue;
                }
                put(run == 1 ? kShiftOther : run == 2 ? kTwoShiftA : kThreeShiftA);
                for (int k = 0; k < run; ++k)
                    put(value(SetA, i++));
                continue;
            }
            if (set >= SetC && holds(SetB, i)) {
                put(kLatchOther);
                set = SetB;
                continue;
            }
            if (set >= SetC && holds(SetA, i)) {
                put(kLatchAFromCde);
                set = SetA;
                continue;
            }
            // Every byte that neither A nor B holds is in C, D or E.
            const int target = holds(SetC, i) ? SetC : holds(SetD, i) ? SetD : SetE;
            put(kShiftTo[target]);
            if (holds(target, i + 1) && holds(target, i + 2) && holds(target, i + 3)) {
                put(kShiftTo[target]);
                set = target;
            } else {
                put(value(target, i++));
            }
        }
        return std::move(out_);
    }

private:
    bool holds(int set, int i) const { return i < n_ && kValues.value[set][d_[i]] >= 0; }
    uint8_t value(int set, int i) const { return static_cast<uint8_t>(kValues.value[set][d_[i]]); }
    void put(uint8_t v) { out_.push_back(v); }
    bool nineDigits(int i) const {
        if (i + 9 > n_)
            return false;
        return std::all_of(d_ + i, d_ + i + 9, isDigit);
    }
    void numericShift(int i) {
        uint32_t v = 0;
        for (int k = 0; k < 9; ++k)
            v = v * 10 + (d_[i + k] - '0');
        put(kNumericShift);
        for (int s = 24; s >= 0; s -= 6)
            put(static_cast<uint8_t>((v >> s) & 63));
    }

    const uint8_t* d_;
    int n_;
    std::vector<uint8_t> out_;
};

struct Field {
    const uint8_t* at = nullptr;
    int length = 0;
};

// The fields of a structured carrier message, and what is encoded after them.
struct CarrierMessage {
    int opening = 0; // 9 with the "[)>" RS "01" GS nn header, else 0
    Field postal, country, service;
    int restStart = 0;
};

bool readCarrierMessage(const uint8_t* d, int n, CarrierMessage& m) {
    int i = 0;
    if (n >= 9 &&
        std::memcmp(d,
                    "[)>\x1e"
                    "01\x1d",
                    7) == 0 &&
        isDigit(d[7]) && isDigit(d[8]))
        i = m.opening = 9;
    for (Field* f : {&m.postal, &m.country, &m.service}) {
        const uint8_t* end = static_cast<const uint8_t*>(std::memchr(d + i, kGs, n - i));
        if (!end || end - (d + i) > kFieldMax)
            return false;
        *f = {d + i, static_cast<int>(end - (d + i))};
        i += f->length + 1;
    }
    m.restStart = i;
    return true;
}

bool allDigits(const Field& f) {
    return f.length > 0 && std::all_of(f.at, f.at + f.length, isDigit);
}

int number(const Field& f) {
    int v = 0;
    for (int k = 0; k < f.length; ++k)
        v = v * 10 + (f.at[k] - '0');
    return v;
}

// The 60 bits of a structured primary message (mode 2 or 3), the first codeword in the lowest bits.
bool carrierPrimary(const CarrierMessage& m, int mode, uint8_t* primary) {
    Field postal = m.postal, country = m.country, service = m.service;
    postal.length = std::min(postal.length, mode == 2 ? 9 : 6);
    country.length = std::min(country.length, 3);
    service.length = std::min(service.length, 3);
    if (!allDigits(country) || !allDigits(service))
        return false;
    uint64_t postalBits = 0; // 36 bits: a number and its digit count, or six code set A values
    if (mode == 2) {
        if (!allDigits(postal))
            return false;
        postalBits = static_cast<uint64_t>(number(postal)) | static_cast<uint64_t>(postal.length) << 30;
    } else {
        if (postal.length == 0)
            return false;
        for (int k = 0; k < 6; ++k) {
            const uint8_t c = k < postal.length ? postal.at[k] : ' ';
            const bool allowed = c == ' ' || (c >= '"' && c <= ':') || isUpper(c);
            if (!allowed)
                return false;
            postalBits = postalBits << 6 | static_cast<uint64_t>(kValues.value[SetA][c]);
        }
    }
    const uint64_t bits = static_cast<uint64_t>(mode) | postalBits << 4 |
                          static_cast<uint64_t>(number(country)) << 40 |
                          static_cast<uint64_t>(number(service)) << 50;
    for (int k = 0; k < kPrimaryData; ++k)
        primary[k] = static_cast<uint8_t>((bits >> (6 * k)) & 63);
    return true;
}

// Fills data codewords from the message: the message, then 63 when the area is not full, then pads.
void fill(uint8_t* area, int size, const uint8_t* message, int count, bool latch) {
    int k = 0;
    for (; k < count && k < size; ++k)
        area[k] = message[k];
    if (latch && k < size)
        area[k++] = kLatchOther;
    for (; k < size; ++k)
        area[k] = kPad;
}

} // namespace

std::vector<uint8_t> encodeMessage(const uint8_t* data, int length) {
    return MessageEncoder(data, length).run();
}

int buildCodewords(const uint8_t* data, int length, int mode, Codewords& codewords) {
    const int secondaryData = mode == 5 ? 68 : 84;
    const int secondaryCheck = mode == 5 ? 56 : 40;
    uint8_t* primary = codewords.data();
    uint8_t* secondary = codewords.data() + kPrimaryData + kPrimaryCheck;
    std::vector<uint8_t> message;
    if (mode == 2 || mode == 3) {
        CarrierMessage m;
        if (!readCarrierMessage(data, length, m) || !carrierPrimary(m, mode, primary))
            return EncoderResult::Failed;
        std::vector<uint8_t> text(data, data + m.opening);
        text.insert(text.end(), data + m.restStart, data + length);
        message = encodeMessage(text.data(), static_cast<int>(text.size()));
        if (static_cast<int>(message.size()) > secondaryData)
            return EncoderResult::TooLong;
        fill(secondary, secondaryData, message.data(), static_cast<int>(message.size()), true);
    } else {
        message = encodeMessage(data, length);
        const int count = static_cast<int>(message.size());
        if (count > kPrimaryData - 1 + secondaryData)
            return EncoderResult::TooLong;
        // The mode, then the first nine codewords of the message; the rest goes to the secondary message.
        primary[0] = static_cast<uint8_t>(mode);
        const int head = std::min(count, kPrimaryData - 1);
        fill(primary + 1, kPrimaryData - 1, message.data(), head, count < kPrimaryData - 1);
        fill(secondary, secondaryData, message.data() + head, count - head, count >= kPrimaryData - 1);
    }

    const ReedSolomon primaryRs(kMaxiCodeField, kPrimaryCheck, 1);
    const std::vector<uint8_t> pc = primaryRs.checkWords(primary, kPrimaryData);
    std::copy(pc.begin(), pc.end(), primary + kPrimaryData);
    // Two interleaved halves, each with its own check codewords, which interleave the same way.
    const ReedSolomon secondaryRs(kMaxiCodeField, secondaryCheck / 2, 1);
    for (int half = 0; half < 2; ++half) {
        std::vector<uint8_t> words;
        for (int k = half; k < secondaryData; k += 2)
            words.push_back(secondary[k]);
        const std::vector<uint8_t> check =
            secondaryRs.checkWords(words.data(), static_cast<int>(words.size()));
        for (size_t k = 0; k < check.size(); ++k)
            secondary[secondaryData + 2 * k + half] = check[k];
    }
    return EncoderResult::Done;
}

bool moduleDark(const Codewords& codewords, int row, int column) {
    const int bit = kModuleMap[row][column];
    if (bit == D)
        return true;
    if (bit < 0)
        return false;
    return (codewords[bit / 6] >> (5 - bit % 6)) & 1;
}

namespace {

constexpr DrawingGrid kGrids[] = {
    {.resolution = 180,
     .pitch = 6,
     .rowHeight = 7,
     .overlap = 2,
     .shift = 3,
     .finderRadius = 27,
     .rings = {4, 4, 5, 4, 5, 5},
     .hexagon = {"......", "...X..", "..XXX.", ".XXXXX", ".XXXXX", "..XXX.", "...X.."}},
    {.resolution = 203,
     .pitch = 7,
     .rowHeight = 8,
     .overlap = 2,
     .shift = 3,
     .finderRadius = 31,
     .rings = {4, 5, 6, 5, 6, 5},
     .hexagon = {".......", "...XX..", "..XXXX.", ".XXXXXX", ".XXXXXX", ".XXXXXX", "..XXXX.", "...XX.."}},
    {.resolution = 360,
     .pitch = 12,
     .rowHeight = 14,
     .overlap = 3,
     .shift = 6,
     .finderRadius = 55,
     .rings = {7, 9, 10, 9, 10, 10},
     .hexagon = {"............", "....XXXXX...", "...XXXXXXX..", "..XXXXXXXXX.", ".XXXXXXXXXXX",
                 ".XXXXXXXXXXX", ".XXXXXXXXXXX", ".XXXXXXXXXXX", ".XXXXXXXXXXX", ".XXXXXXXXXXX",
                 "..XXXXXXXXX.", "...XXXXXXX..", "....XXXXX...", "............"}},
};

constexpr bool gridsFitTheBlock() {
    for (const DrawingGrid& g : kGrids)
        if ((g.width() + 7) / 8 * g.height() > kSymbolRowBytes || g.rowHeight > 14)
            return false;
    return true;
}
static_assert(gridsFitTheBlock());

} // namespace

const DrawingGrid* drawingGrid(int resolution) {
    for (const DrawingGrid& g : kGrids)
        if (g.resolution == resolution)
            return &g;
    return nullptr;
}

namespace {

class Canvas {
public:
    Canvas(SymbolBlock& block, int width, int height)
        : block_(block), width_(width), height_(height), rowBytes_((width + 7) / 8) {}
    // Dots outside the image are dropped: the shifted rows' last hexagons run past the right edge.
    void set(int x, int y) {
        if (x < 0 || y < 0 || x >= width_ || y >= height_)
            return;
        block_.rows[y * rowBytes_ + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    // The dots of a row pattern (bit 31 leftmost) from x on; those outside the image are dropped.
    void setBits(int x, int y, uint32_t pattern, int length) {
        if (x < 0 || y < 0 || y >= height_ || x + length > width_) {
            for (int i = 0; i < length; ++i)
                if (pattern & (0x80000000u >> i))
                    set(x + i, y);
            return;
        }
        uint8_t* row = block_.rows + y * rowBytes_ + x / 8;
        const uint64_t bits = static_cast<uint64_t>(pattern) << 32 >> (x % 8);
        for (int b = 0; b * 8 < x % 8 + length; ++b)
            row[b] |= static_cast<uint8_t>(bits >> (56 - 8 * b));
    }

private:
    SymbolBlock& block_;
    int width_, height_, rowBytes_;
};

int floorSqrt(int q) {
    int s = static_cast<int>(std::sqrt(static_cast<double>(q)));
    while (s * s > q)
        --s;
    while ((s + 1) * (s + 1) <= q)
        ++s;
    return s;
}

void drawFinder(const DrawingGrid& g, Canvas& canvas) {
    // The centre lies between two dot columns and two dot rows; each quarter mirrors the others.
    const int cx = g.pitch / 2 + 14 * g.pitch - 1;
    const int cy = 17 * g.rowHeight - 16 * g.overlap - g.rowHeight / 2 - 1;
    int bounds[6];
    for (int k = 0, sum = 0; k < 6; ++k)
        bounds[k] = sum += g.rings[k];
    for (int j = 0; j <= g.finderRadius; ++j)
        for (int i = 0; i <= g.finderRadius; ++i) {
            // Distance of the dot's centre from the centre point, in whole dots: on the axes it is the
            // dot's index, so the rings keep their widths there.
            const int r = floorSqrt((2 * i + 1) * (2 * i + 1) + (2 * j + 1) * (2 * j + 1)) / 2;
            const bool dark = (r >= bounds[0] && r < bounds[1]) || (r >= bounds[2] && r < bounds[3]) ||
                              (r >= bounds[4] && r < bounds[5]);
            if (!dark)
                continue;
            canvas.set(cx - i, cy - j);
            canvas.set(cx + 1 + i, cy - j);
            canvas.set(cx - i, cy + 1 + j);
            canvas.set(cx + 1 + i, cy + 1 + j);
        }
}

void draw(const Codewords& codewords, const DrawingGrid& g, SymbolBlock& block) {
    const int width = g.width(), height = g.height();
    std::memset(&block, 0, sizeof block);
    block.width = static_cast<uint16_t>(width);
    block.height = static_cast<uint16_t>(height);
    Canvas canvas(block, width, height);
    uint32_t hexagon[32] = {};
    for (int y = 0; y < g.rowHeight; ++y)
        for (int x = 0; x < g.pitch; ++x)
            if (g.hexagon[y][x] == 'X')
                hexagon[y] |= 0x80000000u >> x;
    for (int row = 0; row < 33; ++row)
        for (int column = 0; column < 30; ++column) {
            if (!moduleDark(codewords, row, column))
                continue;
            const int left = column * g.pitch + (row % 2 ? g.shift : 0);
            const int top = row * (g.rowHeight - g.overlap);
            for (int y = 0; y < g.rowHeight; ++y)
                canvas.setBits(left, top + y, hexagon[y], g.pitch);
        }
    drawFinder(g, canvas);
}

} // namespace
} // namespace maxicode

int EncodeMaxiCode(const SymbolData* data, const MaxiCodeParams* params, SymbolBlock* block) {
    using namespace maxicode;
    if (!data || !data->data || data->length == 0)
        return EncoderResult::NoData;
    if (data->length > kMaxInput)
        return EncoderResult::TooLong;
    if (!params || params->mode < 2 || params->mode > 6)
        return EncoderResult::BadParameter;
    const DrawingGrid* grid = drawingGrid(params->resolution);
    if (!grid)
        return EncoderResult::BadParameter;
    // A byte 0 would end the message short of the data; such data is refused rather than cut.
    if (std::memchr(data->data, 0, data->length))
        return EncoderResult::NoData;
    Codewords codewords{};
    if (int r = buildCodewords(data->data, data->length, params->mode, codewords))
        return r;
    draw(codewords, *grid, *block);
    return EncoderResult::Done;
}

} // namespace barcode
