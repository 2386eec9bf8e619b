#include "qr_encoder.h"

#include "qr_tables.h"
#include "reed_solomon.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace barcode {
namespace qr {

namespace {

constexpr int kMaxInput = 7089;
constexpr int kMaxSegments = 200;

int alphanumericValue(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    constexpr char others[] = " $%*+-./:";
    for (int i = 0; others[i]; ++i)
        if (others[i] == c)
            return 36 + i;
    return -1;
}

bool isKanji(const uint8_t* d, int i, int length) {
    if (i + 1 >= length)
        return false;
    const int code = d[i] << 8 | d[i + 1];
    const int trail = d[i + 1];
    return ((code >= 0x8140 && code <= 0x9FFC) || (code >= 0xE040 && code <= 0xEBBF)) &&
           ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC));
}

Mode classify(const uint8_t* d, int i, int length) {
    if (d[i] >= '0' && d[i] <= '9')
        return Numeric;
    if (alphanumericValue(d[i]) >= 0)
        return Alphanumeric;
    if (isKanji(d, i, length))
        return Kanji;
    return Byte;
}

Mode mergedMode(Mode a, Mode b) {
    if (a == b)
        return a;
    if (a == Kanji || b == Kanji)
        return Byte;
    return std::max(a, b);
}

Segment merge(const Segment& a, const Segment& b) {
    return {mergedMode(a.mode, b.mode), a.start, a.length + b.length};
}

int dataBits(Mode mode, int length) {
    switch (mode) {
    case Numeric:
        return 10 * (length / 3) + (length % 3 == 0 ? 0 : length % 3 == 1 ? 4 : 7);
    case Alphanumeric:
        return 11 * (length / 2) + 6 * (length % 2);
    case Byte:
        return 8 * length;
    default:
        return 13 * (length / 2);
    }
}

int characterCount(const Segment& s) {
    return s.mode == Kanji ? s.length / 2 : s.length;
}

class Segmenter {
public:
    Segmenter(int range, std::vector<Segment>& out) : range_(range), out_(out) {}

    void add(const Segment& run) {
        if (window_.size() == 3) {
            reduce(&run);
            pairRule();
        }
        window_.push_back(run);
    }

    void finish() {
        if (window_.size() == 3) {
            reduce(nullptr);
            pairRule();
        }
        if (window_.size() == 2)
            pairRule();
        while (!window_.empty())
            writeFirst();
    }

private:
    int cost(const Segment& s) const { return segmentBits(s, range_); }

    void writeFirst() {
        if (out_.size() < kMaxSegments + 1)
            out_.push_back(window_.front());
        window_.erase(window_.begin());
    }

    // Three finished runs and the mode of the one that follows (none at the end of the data).
    void reduce(const Segment* incoming) {
        const Segment& f = window_[0];
        const Segment& s = window_[1];
        const Segment& t = window_[2];
        const Segment fs = merge(f, s), st = merge(s, t);
        const Segment all{mergedMode(fs.mode, st.mode), f.start, f.length + s.length + t.length};
        const int d = cost(f), g = cost(s), h = cost(t), l = cost(fs), m = cost(st), r = cost(all);
        bool mergedFirst = false, mergedRest = false;
        if (h + l >= r) {
            const bool applies = m < g + h ? d + m >= r : d + g + h >= r;
            if (applies) {
                if (all.mode == Byte && g + h >= m && incoming &&
                    mergedMode(st.mode, incoming->mode) == Alphanumeric)
                    mergedRest = true;
                else
                    mergedFirst = true;
            }
        } else if ((m < g + h && d + m >= h + l) || (m >= g + h && d + g >= l)) {
            mergedFirst = true;
        }
        if (mergedFirst) {
            window_ = {fs, t};
        } else if (mergedRest) {
            window_ = {f, st};
        } else if (st.mode == Byte || g + h < m) {
            writeFirst();
        } else {
            window_ = {f, st};
        }
    }

    void pairRule() {
        if (window_.size() < 2)
            return;
        const Segment fs = merge(window_[0], window_[1]);
        if (cost(window_[0]) + cost(window_[1]) >= cost(fs))
            window_.erase(window_.begin() + 1), window_[0] = fs;
        writeFirst();
    }

    int range_;
    std::vector<Segment>& out_;
    std::vector<Segment> window_;
};

class BitStream {
public:
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i)
            bits_.push_back((value >> i) & 1);
    }
    size_t size() const { return bits_.size(); }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out((bits_.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits_.size(); ++i)
            if (bits_[i])
                out[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
        return out;
    }

private:
    std::vector<uint8_t> bits_;
};

int totalBits(const std::vector<Segment>& segments, int range) {
    int bits = 0;
    for (const Segment& s : segments)
        bits += segmentBits(s, range);
    return bits;
}

// The smallest version for the segments at the level, 0 when none holds them.
int smallestVersion(const std::vector<Segment>& segments, int level) {
    int range = 0;
    int bits = totalBits(segments, 0);
    if ((bits + 7) / 8 > dataCodewords(9, level)) {
        range = 1;
        bits = totalBits(segments, 1);
        if ((bits + 7) / 8 > dataCodewords(26, level)) {
            range = 2;
            bits = totalBits(segments, 2);
        }
    }
    (void)range;
    for (int v = 1; v <= 40; ++v)
        if (dataCodewords(v, level) >= (bits + 7) / 8)
            return v;
    return 0;
}

} // namespace

int segmentBits(const Segment& s, int range) {
    return 4 + kCountBits[range][s.mode] + dataBits(s.mode, s.length);
}

std::vector<Segment> segment(const uint8_t* d, int length, int range) {
    std::vector<Segment> out;
    Segmenter segmenter(range, out);
    for (int i = 0; i < length && out.size() <= kMaxSegments;) {
        const Mode mode = classify(d, i, length);
        Segment run{mode, i, 0};
        while (i < length && classify(d, i, length) == mode) {
            const int n = mode == Kanji ? 2 : 1;
            run.length += n;
            i += n;
        }
        segmenter.add(run);
    }
    segmenter.finish();
    return out;
}

// ---- the symbol

QrSymbol::QrSymbol(int version, int level, int model)
    : version_(version), level_(level), model_(model), size_(symbolSize(version)) {
    modules_.assign(static_cast<size_t>(size_) * size_, 0);
    function_.assign(static_cast<size_t>(size_) * size_, 0);
    drawFunctionPatterns();
}

void QrSymbol::setFunction(int x, int y, bool dark) {
    modules_[y * size_ + x] = dark ? 1 : 0;
    function_[y * size_ + x] = 1;
}

void QrSymbol::drawFinder(int cx, int cy) {
    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx) {
            const int x = cx + dx, y = cy + dy;
            if (x < 0 || y < 0 || x >= size_ || y >= size_)
                continue;
            const int dist = std::max(std::abs(dx), std::abs(dy));
            setFunction(x, y, dist != 2 && dist != 4);
        }
}

void QrSymbol::drawAlignment(int cx, int cy) {
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            setFunction(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
}

void QrSymbol::drawFunctionPatterns() {
    for (int i = 0; i < size_; ++i) {
        setFunction(6, i, i % 2 == 0);
        setFunction(i, 6, i % 2 == 0);
    }
    drawFinder(3, 3);
    drawFinder(size_ - 4, 3);
    drawFinder(3, size_ - 4);
    if (model_ == 1) {
        drawFormat(0, modules_);
        drawExtensions();
        setFunction(size_ - 1, size_ - 1, true);
        return;
    }
    const AlignmentPositions a = alignmentPositions(version_);
    for (int i = 0; i < a.count; ++i)
        for (int j = 0; j < a.count; ++j) {
            if ((i == 0 && j == 0) || (i == 0 && j == a.count - 1) || (i == a.count - 1 && j == 0))
                continue;
            drawAlignment(a.at[i], a.at[j]);
        }
    drawFormat(0, modules_); // reserves the format areas; rewritten with the mask
    drawVersion();
}

void QrSymbol::drawFormat(int mask, std::vector<uint8_t>& m) {
    static constexpr int levelBits[4] = {1, 0, 3, 2};
    const int data = levelBits[level_] << 3 | mask;
    int rem = data;
    for (int i = 0; i < 10; ++i)
        rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    const int bits = ((data << 10) | rem) ^ (model_ == 1 ? 0x2825 : 0x5412);
    auto set = [&](int x, int y, int bit) {
        m[y * size_ + x] = static_cast<uint8_t>((bits >> bit) & 1);
        function_[y * size_ + x] = 1;
    };
    for (int i = 0; i <= 5; ++i)
        set(8, i, i);
    set(8, 7, 6);
    set(8, 8, 7);
    set(7, 8, 8);
    for (int i = 9; i < 15; ++i)
        set(14 - i, 8, i);
    for (int i = 0; i < 8; ++i)
        set(size_ - 1 - i, 8, i);
    for (int i = 8; i < 15; ++i)
        set(8, size_ - 15 + i, i);
    m[(size_ - 8) * size_ + 8] = 1; // the dark module
    function_[(size_ - 8) * size_ + 8] = 1;
}

void QrSymbol::drawVersion() {
    if (version_ < 7)
        return;
    int rem = version_;
    for (int i = 0; i < 12; ++i)
        rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
    const long bits = static_cast<long>(version_) << 12 | rem;
    for (int i = 0; i < 18; ++i) {
        const bool bit = (bits >> i) & 1;
        const int a = size_ - 11 + i % 3, b = i / 3;
        setFunction(a, b, bit);
        setFunction(b, a, bit);
    }
}

void QrSymbol::applyMask(int mask, std::vector<uint8_t>& m) const {
    for (int y = 0; y < size_; ++y)
        for (int x = 0; x < size_; ++x) {
            if (function_[y * size_ + x])
                continue;
            bool invert;
            switch (mask) {
            case 0:
                invert = (x + y) % 2 == 0;
                break;
            case 1:
                invert = y % 2 == 0;
                break;
            case 2:
                invert = x % 3 == 0;
                break;
            case 3:
                invert = (x + y) % 3 == 0;
                break;
            case 4:
                invert = (x / 3 + y / 2) % 2 == 0;
                break;
            case 5:
                invert = x * y % 2 + x * y % 3 == 0;
                break;
            case 6:
                invert = (x * y % 2 + x * y % 3) % 2 == 0;
                break;
            default:
                invert = ((x + y) % 2 + x * y % 3) % 2 == 0;
                break;
            }
            if (invert)
                m[y * size_ + x] ^= 1;
        }
}

// A codeword or fixed value as eight modules, most significant bit first: a tall block (2 columns, 4
// rows) from its bottom-right module right to left and up; a wide block (4 columns, 2 rows) along its
// bottom row right to left, then the row above.
void QrSymbol::tallBlock(int right, int bottom, int value) {
    for (int k = 0; k < 8; ++k) {
        const int x = right - k % 2, y = bottom - k / 2;
        modules_[y * size_ + x] = static_cast<uint8_t>((value >> (7 - k)) & 1);
    }
}

void QrSymbol::wideBlock(int right, int bottom, int value) {
    for (int k = 0; k < 8; ++k) {
        const int x = right - k % 4, y = bottom - k / 4;
        modules_[y * size_ + x] = static_cast<uint8_t>((value >> (7 - k)) & 1);
    }
}

void QrSymbol::drawExtensions() {
    for (int bottom = size_ - 9; bottom >= 13; bottom -= 8) {
        tallBlock(size_ - 1, bottom, 0xAA);
        for (int k = 0; k < 8; ++k)
            function_[(bottom - k / 2) * size_ + size_ - 1 - k % 2] = 1;
    }
    for (int right = size_ - 9; right >= 13; right -= 8) {
        wideBlock(right, size_ - 1, 0xF0);
        // The upper row of these blocks is masked like data.
        for (int k = 0; k < 4; ++k)
            function_[(size_ - 1) * size_ + right - k] = 1;
    }
}

void QrSymbol::placeModel1(const std::vector<uint8_t>& codewords) {
    size_t next = 0;
    auto word = [&] { return next < codewords.size() ? codewords[next++] : 0; };
    auto isTallExtension = [&](int bottom) {
        return bottom <= size_ - 9 && bottom >= 13 && (size_ - 9 - bottom) % 8 == 0;
    };
    auto isWideExtension = [&](int right) {
        return right <= size_ - 9 && right >= 13 && (size_ - 9 - right) % 8 == 0;
    };
    for (int bottom = size_ - 1; bottom > 8; bottom -= 4)
        if (!isTallExtension(bottom))
            tallBlock(size_ - 1, bottom, word());
    for (int bottom = size_ - 1; bottom > 8; bottom -= 4)
        tallBlock(size_ - 3, bottom, word());
    for (int bottom = size_ - 1; bottom > 8; bottom -= 2)
        wideBlock(size_ - 5, bottom, word());
    for (int right = size_ - 9; right > 8; right -= 4) {
        if (!isWideExtension(right))
            wideBlock(right, size_ - 1, word());
        for (int bottom = size_ - 3; bottom >= 1; bottom -= 2) {
            if (bottom == 6)
                bottom = 5; // the timing row is passed over
            wideBlock(right, bottom, word());
        }
    }
    for (int right : {8, 5, 3, 1})
        for (int bottom = size_ - 9; bottom > 8; bottom -= 4)
            tallBlock(right, bottom, word());
    setFunction(size_ - 1, size_ - 1, true);
}

void QrSymbol::place(const std::vector<uint8_t>& codewords) {
    if (model_ == 1) {
        placeModel1(codewords);
        mask_ = chooseMask();
        applyMask(mask_, modules_);
        drawFormat(mask_, modules_);
        return;
    }
    size_t bit = 0;
    const size_t total = codewords.size() * 8;
    for (int right = size_ - 1; right >= 1; right -= 2) {
        if (right == 6)
            right = 5;
        for (int vert = 0; vert < size_; ++vert)
            for (int j = 0; j < 2; ++j) {
                const int x = right - j;
                const bool upward = ((right + 1) & 2) == 0;
                const int y = upward ? size_ - 1 - vert : vert;
                if (function_[y * size_ + x])
                    continue;
                if (bit < total)
                    modules_[y * size_ + x] = (codewords[bit >> 3] >> (7 - (bit & 7))) & 1;
                ++bit; // remainder bits stay light
            }
    }
    mask_ = chooseMask();
    applyMask(mask_, modules_);
    drawFormat(mask_, modules_);
}

int QrSymbol::firstStageScore(const std::vector<uint8_t>& m, int size) {
    int blocks = 0;
    for (int y = 0; y + 1 < size; ++y)
        for (int x = 0; x + 1 < size; ++x) {
            const uint8_t c = m[y * size + x];
            if (c == m[y * size + x + 1] && c == m[(y + 1) * size + x] && c == m[(y + 1) * size + x + 1])
                ++blocks;
        }
    return 20888 - 3 * blocks;
}

int QrSymbol::finalPenalty(const std::vector<uint8_t>& m, int size) {
    int penalty = 0;
    std::vector<std::pair<uint8_t, int>> runs;
    for (int pass = 0; pass < 2; ++pass)
        for (int line = 0; line < size; ++line) {
            runs.clear();
            for (int i = 0; i < size; ++i) {
                const uint8_t c = pass == 0 ? m[line * size + i] : m[i * size + line];
                if (!runs.empty() && runs.back().first == c)
                    ++runs.back().second;
                else
                    runs.push_back({c, 1});
            }
            for (const auto& r : runs)
                if (r.second >= 5)
                    penalty += 3 + (r.second - 5);
            // Dark-light-dark-light-dark in 1:1:3:1:1 with four units of light before or after.
            for (size_t i = 0; i + 4 < runs.size(); ++i) {
                if (!runs[i].first)
                    continue;
                const int n = runs[i].second;
                if (runs[i + 1].second != n || runs[i + 2].second != 3 * n || runs[i + 3].second != n ||
                    runs[i + 4].second != n)
                    continue;
                const bool before = i == 0 || runs[i - 1].second >= 4 * n;
                const bool after = i + 5 >= runs.size() || runs[i + 5].second >= 4 * n;
                if (before || after)
                    penalty += 40;
            }
        }
    int dark = 0;
    for (uint8_t c : m)
        dark += c;
    const int all = size * size;
    const int k = (dark / (all / 100) - 50) / 5;
    penalty += 10 * std::abs(k);
    return penalty;
}

int QrSymbol::chooseMask() {
    struct Candidate {
        int mask, score;
    };
    std::vector<Candidate> best;
    std::vector<std::vector<uint8_t>> images(8);
    for (int mask = 0; mask < 8; ++mask) {
        images[mask] = modules_;
        applyMask(mask, images[mask]);
        drawFormat(mask, images[mask]);
        const Candidate c{mask, firstStageScore(images[mask], size_)};
        auto at =
            std::find_if(best.begin(), best.end(), [&](const Candidate& b) { return c.score > b.score; });
        best.insert(at, c);
        if (best.size() > 3)
            best.pop_back();
    }
    int winner = best[0].mask, winnerScore = best[0].score - finalPenalty(images[best[0].mask], size_);
    for (size_t i = 1; i < best.size(); ++i) {
        const int score = best[i].score - finalPenalty(images[best[i].mask], size_);
        if (score > winnerScore)
            winner = best[i].mask, winnerScore = score;
    }
    return winner;
}

namespace {

void putSegments(BitStream& bits, const std::vector<Segment>& segments, const uint8_t* input, int range) {
    for (const Segment& s : segments) {
        bits.put(1u << s.mode, 4);
        bits.put(static_cast<uint32_t>(characterCount(s)), kCountBits[range][s.mode]);
        const uint8_t* p = input + s.start;
        switch (s.mode) {
        case Numeric:
            for (int i = 0; i < s.length; i += 3) {
                const int n = std::min(3, s.length - i);
                int v = 0;
                for (int k = 0; k < n; ++k)
                    v = v * 10 + (p[i + k] - '0');
                bits.put(v, n == 3 ? 10 : n == 2 ? 7 : 4);
            }
            break;
        case Alphanumeric:
            for (int i = 0; i < s.length; i += 2) {
                if (i + 1 < s.length)
                    bits.put(alphanumericValue(p[i]) * 45 + alphanumericValue(p[i + 1]), 11);
                else
                    bits.put(alphanumericValue(p[i]), 6);
            }
            break;
        case Byte:
            for (int i = 0; i < s.length; ++i)
                bits.put(p[i], 8);
            break;
        case Kanji:
            for (int i = 0; i + 1 < s.length; i += 2) {
                int code = p[i] << 8 | p[i + 1];
                code -= code <= 0x9FFC ? 0x8140 : 0xC140;
                bits.put((code >> 8) * 0xC0 + (code & 0xFF), 13);
            }
            break;
        }
    }
}

std::vector<uint8_t> terminateAndPad(BitStream& bits, int capacity) {
    const size_t capacityBits = static_cast<size_t>(capacity) * 8;
    // Terminator: four zero bits running into the next byte, the rest of a byte, or a whole byte.
    const int left = static_cast<int>((8 - bits.size() % 8) % 8);
    int terminator = left == 0 ? 8 : left < 4 ? left + 8 : left;
    terminator = static_cast<int>(std::min<size_t>(terminator, capacityBits - bits.size()));
    bits.put(0, terminator);
    if (bits.size() % 8)
        bits.put(0, static_cast<int>(8 - bits.size() % 8));
    std::vector<uint8_t> dataWords = bits.bytes();
    for (uint8_t pad = 0xEC; static_cast<int>(dataWords.size()) < capacity; pad ^= 0xEC ^ 0x11)
        dataWords.push_back(pad);
    dataWords.resize(capacity);

    return dataWords;
}

void writeBlock(const QrSymbol& symbol, SymbolBlock* block) {
    const int size = symbol.size();
    const int rowBytes = (size + 7) / 8;
    std::memset(block, 0, sizeof *block);
    block->width = block->height = static_cast<uint16_t>(size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if (symbol.dark(x, y))
                block->rows[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
}

int encodeModel1(const SymbolData* data, QrParams* params, SymbolBlock* block) {
    const int level = params->level;
    if (params->version > 14)
        return EncoderResult::BadParameter; // the layout is defined up to version 14
    // The stream is four zero bits and the segments; the symbol holds one data codeword more than
    // its table entry.
    auto smallest = [&](const std::vector<Segment>& segments) {
        for (int v = 1; v <= 14; ++v) {
            const int bits = 4 + totalBits(segments, versionRange(v));
            if ((kModel1[v].data[level] + 1) * 8 >= bits)
                return v;
        }
        return 0;
    };
    std::vector<Segment> segments = segment(data->data, data->length, 0);
    int version = smallest(segments);
    if (version >= 10) {
        segments = segment(data->data, data->length, 1);
        version = smallest(segments);
    }
    if (segments.size() > kMaxSegments)
        return EncoderResult::Failed;
    if (version == 0)
        return EncoderResult::TooLong;
    if (params->version > version)
        version = params->version;
    const int range = versionRange(version);
    const int D = kModel1[version].data[level] + 1, T = kModel1[version].total,
              B = kModel1[version].blocks[level];
    if (4 + totalBits(segments, range) > D * 8)
        return EncoderResult::TooLong;
    BitStream bits;
    bits.put(0, 4);
    putSegments(bits, segments, data->data, range);
    std::vector<uint8_t> codewords = terminateAndPad(bits, D);
    // Blocks in order, not interleaved: all data, then each block's check codewords, then pads.
    const int perBlock = D / B, check = (T - D) / B;
    const ReedSolomon rs(kQrField, check);
    for (int b = 0; b < B; ++b) {
        const std::vector<uint8_t> c = rs.checkWords(codewords.data() + b * perBlock, perBlock);
        codewords.insert(codewords.end(), c.begin(), c.end());
    }
    for (uint8_t pad = 0xEC; static_cast<int>(codewords.size()) < T; pad ^= 0xEC ^ 0x11)
        codewords.push_back(pad);
    QrSymbol symbol(version, level, 1);
    symbol.place(codewords);
    writeBlock(symbol, block);
    params->version = static_cast<uint16_t>(version);
    return EncoderResult::Done;
}

} // namespace
} // namespace qr

int EncodeQrCode(const SymbolData* data, QrParams* params, SymbolBlock* block) {
    using namespace qr;
    if (!data || !data->data || data->length == 0)
        return EncoderResult::NoData;
    if (data->length > kMaxInput)
        return EncoderResult::TooLong;
    if (!params || params->model < 1 || params->model > 2 || params->level > 3)
        return EncoderResult::BadParameter;
    if (params->model == 1)
        return encodeModel1(data, params, block);
    if (params->version > 40)
        return EncoderResult::TooLong;
    const int level = params->level;
    // Segment with the count lengths of the estimated version, again once the version is known.
    int estimate = 1, version = 0;
    std::vector<Segment> segments;
    for (int pass = 0; pass < 4; ++pass) {
        segments = segment(data->data, data->length, versionRange(estimate));
        if (segments.size() > kMaxSegments)
            return EncoderResult::Failed;
        version = smallestVersion(segments, level);
        if (version <= 9 || version == 0 || versionRange(estimate) >= versionRange(version))
            break;
        estimate = version;
    }
    if (version == 0)
        return EncoderResult::TooLong;
    if (params->version > version)
        version = params->version;
    // The count fields follow the version actually drawn.
    const int range = versionRange(version);
    const int capacity = dataCodewords(version, level);
    if ((totalBits(segments, range) + 7) / 8 > capacity)
        return EncoderResult::TooLong;

    BitStream bits;
    putSegments(bits, segments, data->data, range);
    std::vector<uint8_t> dataWords = terminateAndPad(bits, capacity);

    // Blocks, shorter ones first, their check codewords, interleaved.
    const int blocks = kBlocks[level][version], check = kCheckPerBlock[level][version];
    const int total = totalCodewords(version);
    const int shortBlocks = blocks - total % blocks;
    const int shortData = total / blocks - check;
    const ReedSolomon rs(kQrField, check);
    std::vector<std::vector<uint8_t>> blockData, blockCheck;
    for (int b = 0, at = 0; b < blocks; ++b) {
        const int n = shortData + (b >= shortBlocks ? 1 : 0);
        blockData.emplace_back(dataWords.begin() + at, dataWords.begin() + at + n);
        blockCheck.push_back(rs.checkWords(blockData.back().data(), n));
        at += n;
    }
    std::vector<uint8_t> codewords;
    for (int i = 0; i <= shortData; ++i)
        for (int b = 0; b < blocks; ++b)
            if (i < static_cast<int>(blockData[b].size()))
                codewords.push_back(blockData[b][i]);
    for (int i = 0; i < check; ++i)
        for (int b = 0; b < blocks; ++b)
            codewords.push_back(blockCheck[b][i]);

    QrSymbol symbol(version, level);
    symbol.place(codewords);
    writeBlock(symbol, block);
    params->version = static_cast<uint16_t>(version);
    return EncoderResult::Done;
}

} // namespace barcode
