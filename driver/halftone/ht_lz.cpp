#include "ht_lz.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace halftone {

namespace {

constexpr int kMaxCodeLength = 12;
constexpr int kRebuildAt = 4096;
constexpr int kStartCounter = 3000;
constexpr int kEmptyQueue = 32767;

void sortByCount(HtLzModel& m, uint16_t* counts) {
    static constexpr int gaps[] = {196, 98, 49, 24, 12, 6, 3, 1};
    for (int gap : gaps)
        for (int i = gap; i < kLzSymbols; ++i) {
            uint16_t c = counts[i], s = m.order[i];
            int j = i;
            while (j >= gap && counts[j - gap] < c) {
                counts[j] = counts[j - gap];
                m.order[j] = m.order[j - gap];
                j -= gap;
            }
            counts[j] = c;
            m.order[j] = s;
        }
}

} // namespace

void HtLzModelStart(HtLzModel& m) {
    for (auto& c : m.count)
        c = 1;
    HtLzRebuildCodes(m);
    m.counter = kStartCounter;
}

void HtLzRebuildCodes(HtLzModel& m) {
    uint16_t counts[kLzSymbols];
    for (int i = 0; i < kLzSymbols; ++i) {
        m.order[i] = static_cast<uint16_t>(i);
        counts[i] = m.count[i];
    }
    sortByCount(m, counts);

    // Two queues: leaves from the smallest end of the sorted list, inner nodes in the order made.
    // A node reference below kLzSymbols is a leaf (its sorted position), otherwise an inner node.
    int leaf = kLzSymbols - 1, innerTaken = 0, innerMade = 0;
    auto takeSmallest = [&](uint16_t& ref) -> int {
        int leafWeight = leaf >= 0 ? counts[leaf] : kEmptyQueue;
        int innerWeight = innerTaken < innerMade ? m.innerWeight[innerTaken] : kEmptyQueue;
        if (leafWeight <= innerWeight) {
            ref = static_cast<uint16_t>(leaf--);
            return leafWeight;
        }
        ref = static_cast<uint16_t>(kLzSymbols + innerTaken++);
        return innerWeight;
    };
    for (int n = 0; n < kLzSymbols - 1; ++n) {
        int w = takeSmallest(m.innerChild[n][0]);
        w += takeSmallest(m.innerChild[n][1]);
        m.innerWeight[n] = static_cast<uint16_t>(std::min(w, 65535));
        ++innerMade;
    }

    int depthCount[kLzSymbols + 2] = {};
    struct Item {
        uint16_t node;
        uint16_t depth;
    };
    Item stack[kLzSymbols * 2];
    int top = 0;
    stack[top++] = {static_cast<uint16_t>(kLzSymbols + kLzSymbols - 2), 0};
    int deepest = 0;
    while (top > 0) {
        Item it = stack[--top];
        if (it.node < kLzSymbols) {
            ++depthCount[it.depth];
            deepest = std::max<int>(deepest, it.depth);
            continue;
        }
        const uint16_t* child = m.innerChild[it.node - kLzSymbols];
        stack[top++] = {child[0], static_cast<uint16_t>(it.depth + 1)};
        stack[top++] = {child[1], static_cast<uint16_t>(it.depth + 1)};
    }

    // Depth limit as in the JPEG code-length adjustment, with 12 bits as the longest code.
    for (int i = deepest; i > kMaxCodeLength; --i)
        while (depthCount[i] > 0) {
            int j = i - 2;
            while (j > 0 && depthCount[j] == 0)
                --j;
            depthCount[i] -= 2;
            depthCount[i - 1] += 1;
            depthCount[j + 1] += 2;
            depthCount[j] -= 1;
        }

    int code = 0, length = 1, left = depthCount[1];
    for (int k = 0; k < kLzSymbols; ++k) {
        while (left == 0 && length < kMaxCodeLength) {
            code <<= 1;
            ++length;
            left = depthCount[length];
        }
        int s = m.order[k];
        m.codeLength[s] = static_cast<uint8_t>(length);
        m.code[s] = static_cast<uint16_t>(code);
        int first = code << (kMaxCodeLength - length), last = (code + 1) << (kMaxCodeLength - length);
        for (int e = first; e < last && e < (1 << kLzLookupBits); ++e)
            m.lookup[e] = static_cast<uint16_t>(s);
        ++code;
        --left;
    }

    for (auto& c : m.count)
        c = 1;
    m.counter = kLzSymbols;
}

void HtLzCountSymbol(HtLzModel& m, int symbol) {
    ++m.count[symbol];
    if (++m.counter >= kRebuildAt)
        HtLzRebuildCodes(m);
}

namespace {

class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t peek(int bits) {
        // Whole bytes are appended; past the end of the stream they read as zero.
        while (held_ < bits) {
            uint32_t byte = pos_ < size_ ? data_[pos_] : 0;
            ++pos_;
            buffer_ = (buffer_ << 8) | byte;
            held_ += 8;
        }
        return static_cast<uint32_t>(buffer_ >> (held_ - bits)) & ((1u << bits) - 1);
    }
    void skip(int bits) { held_ -= bits; }
    uint32_t take(int bits) {
        if (bits == 0)
            return 0;
        uint32_t v = peek(bits);
        skip(bits);
        return v;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    uint64_t buffer_ = 0;
    int held_ = 0;
};

} // namespace

size_t HtLzDecode(HtLzDecoder& st, const uint8_t* stream, size_t streamLength, uint8_t* output,
                  size_t outputSize) {
    if (!stream || streamLength < 4)
        return 0;
    uint32_t n = stream[0] | (stream[1] << 8) | (stream[2] << 16) | (static_cast<uint32_t>(stream[3]) << 24);
    if (n == 0)
        return streamLength;
    HtLzModelStart(st.model);
    std::memset(st.window, 0, sizeof st.window);
    st.outCursor = output;
    st.outEnd = output + outputSize;
    BitReader bits(stream + 4, streamLength - 4);
    uint32_t distance = 1, lengthValue = 1, pos = 0;
    while (n > 0) {
        int symbol = st.model.lookup[bits.peek(kLzLookupBits)];
        bits.skip(st.model.codeLength[symbol]);
        HtLzCountSymbol(st.model, symbol);
        if (symbol == kLzEndSymbol)
            return 0;
        if (symbol < kLzEndSymbol) {
            if (st.outCursor >= st.outEnd)
                return 0;
            *st.outCursor++ = static_cast<uint8_t>(symbol);
            st.window[pos++ % kLzWindow] = static_cast<uint8_t>(symbol);
            --n;
            continue;
        }
        int t = symbol - kLzFirstMatch;
        int dc = t / 9, lc = t % 9;
        if (dc >= 1)
            distance = (1u << (dc - 1)) + bits.take(dc - 1);
        if (lc >= 1)
            lengthValue = (1u << (lc - 1)) + bits.take(lc - 1);
        uint32_t copy = std::min(lengthValue + 2, n);
        if (static_cast<size_t>(st.outEnd - st.outCursor) < copy)
            return 0;
        // Byte by byte, so that a copy overlapping its own output repeats what it has just written.
        for (uint32_t i = 0; i < copy; ++i) {
            uint8_t b = st.window[(pos + kLzWindow - distance) % kLzWindow];
            st.window[pos++ % kLzWindow] = b;
            *st.outCursor++ = b;
        }
        n -= copy;
    }
    return static_cast<size_t>(st.outCursor - output);
}

namespace {

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            acc_ = static_cast<uint8_t>((acc_ << 1) | ((value >> i) & 1));
            if (++held_ == 8) {
                out_.push_back(acc_);
                acc_ = 0;
                held_ = 0;
            }
        }
    }
    void flush() {
        if (held_)
            out_.push_back(static_cast<uint8_t>(acc_ << (8 - held_)));
        held_ = 0;
    }

private:
    std::vector<uint8_t>& out_;
    uint8_t acc_ = 0;
    int held_ = 0;
};

int classOf(uint32_t v) { // 1 + floor(log2 v) for v >= 1
    int c = 0;
    while (v) {
        ++c;
        v >>= 1;
    }
    return c;
}

} // namespace

std::vector<uint8_t> HtLzEncode(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    uint32_t n = static_cast<uint32_t>(size);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    if (size == 0)
        return out;
    auto model = std::make_unique<HtLzModel>();
    HtLzModelStart(*model);
    BitWriter bits(out);
    auto emit = [&](int symbol) {
        bits.put(model->code[symbol], model->codeLength[symbol]);
        HtLzCountSymbol(*model, symbol);
    };

    constexpr int kHashBits = 15, kChain = 32, kMinMatch = 3, kMaxMatch = 257;
    constexpr size_t kMaxDistance = kLzWindow - 1;
    std::vector<int32_t> head(1 << kHashBits, -1), prev(size, -1);
    auto hash = [&](size_t i) {
        return ((data[i] << 10) ^ (data[i + 1] << 5) ^ data[i + 2]) & ((1 << kHashBits) - 1);
    };
    auto insert = [&](size_t i) {
        if (i + 2 < size) {
            int h = hash(i);
            prev[i] = head[h];
            head[h] = static_cast<int32_t>(i);
        }
    };
    uint32_t lastDistance = 1, lastLength = 1;
    size_t i = 0;
    while (i < size) {
        size_t bestLen = 0, bestDist = 0;
        if (i + kMinMatch <= size) {
            size_t limit = std::min<size_t>(kMaxMatch, size - i);
            // The previous distance costs no extra bits, so it is tried first.
            if (lastDistance <= i) {
                size_t l = 0;
                while (l < limit && data[i + l] == data[i + l - lastDistance])
                    ++l;
                if (l >= kMinMatch) {
                    bestLen = l;
                    bestDist = lastDistance;
                }
            }
            int chain = kChain;
            for (int32_t c = head[hash(i)]; c >= 0 && chain-- > 0; c = prev[c]) {
                size_t d = i - static_cast<size_t>(c);
                if (d > kMaxDistance)
                    break;
                size_t l = 0;
                while (l < limit && data[i + l] == data[c + l])
                    ++l;
                if (l > bestLen + 1 || (l > bestLen && d < bestDist)) {
                    bestLen = l;
                    bestDist = d;
                }
            }
        }
        if (bestLen >= kMinMatch) {
            uint32_t value = static_cast<uint32_t>(bestLen - 2);
            int dc = bestDist == lastDistance ? 0 : classOf(static_cast<uint32_t>(bestDist));
            int lc = value == lastLength ? 0 : classOf(value);
            emit(kLzFirstMatch + dc * 9 + lc);
            if (dc >= 1)
                bits.put(static_cast<uint32_t>(bestDist) - (1u << (dc - 1)), dc - 1);
            if (lc >= 1)
                bits.put(value - (1u << (lc - 1)), lc - 1);
            lastDistance = static_cast<uint32_t>(bestDist);
            lastLength = value;
            for (size_t k = 0; k < bestLen; ++k)
                insert(i + k);
            i += bestLen;
        } else {
            emit(data[i]);
            insert(i);
            ++i;
        }
    }
    bits.flush();
    return out;
}

} // namespace halftone
