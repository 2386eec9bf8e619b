/*
 * Cuts the data records of one body into checksummed items and formats the header command of a
 * converted record. BuildItems first joins records whose addresses follow on into segments, then
 * drops long erased runs, then splits each remaining piece by the requested size. Items hold
 * offsets into one shared buffer instead of their own bytes, so that buffer must travel with them;
 * header, data and checksum are joined again when the bytes are asked for.
 */
#include "record_set.h"

#include <cstdio>

namespace romwriter {

namespace {

constexpr uint8_t kErased = 0xFF;

struct Segment {
    uint32_t address = 0;
    std::vector<uint8_t> data;
};

// The pieces [begin, end) of one segment's data that are kept.
std::vector<std::pair<size_t, size_t>> pieces(const std::vector<uint8_t>& d, ItemDropping dropping) {
    if (dropping == ItemDropping::None)
        return {{0, d.size()}};
    size_t end = d.size();
    // Trailing erased bytes go however short their run is. Data that is erased throughout leaves
    // one empty piece, which yields no item.
    while (end > 0 && d[end - 1] == kErased)
        --end;
    const size_t least = dropping == ItemDropping::Plain ? 10 : 24;
    std::vector<std::pair<size_t, size_t>> out;
    size_t start = 0;
    for (size_t i = 0; i < end;) {
        if (d[i] != kErased) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < end && d[j] == kErased)
            ++j;
        if (j - i >= least) {
            size_t stop = i, next = j;
            // Both adjustments keep a few erased bytes rather than lose data. With start 0 and a
            // run from 5 to 41, stop becomes 6 and next becomes 40, so the piece has 6 bytes and
            // the gap 34.
            if (dropping == ItemDropping::Packed) {
                if ((stop - start) % 2)
                    ++stop;
                if ((next - stop) % 2)
                    --next;
            }
            out.push_back({start, stop});
            start = next;
        }
        i = j;
    }
    out.push_back({start, end});
    return out;
}

} // namespace

std::vector<uint8_t> RecordItems::Bytes(size_t i) const {
    const ItemDescriptor& d = items[i];
    std::vector<uint8_t> b(d.header, d.header + 8);
    b.insert(b.end(), kept.begin() + static_cast<long>(d.dataOffset),
             kept.begin() + static_cast<long>(d.dataOffset) + d.dataLength);
    b.push_back(d.checksum);
    return b;
}

std::vector<uint8_t> RecordItems::AllBytes() const {
    std::vector<uint8_t> all;
    all.reserve(static_cast<size_t>(totalLength));
    for (size_t i = 0; i < items.size(); ++i) {
        auto b = Bytes(i);
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

bool BuildItems(const RecordWork& w, size_t n, ItemDropping dropping, RecordItems& out) {
    out = RecordItems{};
    // The count field has 16 bits and holds the data length plus 5, so a larger size would not
    // fit.
    if (n == 0 || n > 0xFFFF - 5)
        return false;
    const std::vector<uint8_t>& b = w.records();
    char data = DataType(w.addressClass), end = TerminatorType(w.addressClass);
    std::vector<Segment> segments;
    uint32_t next = 0;
    bool ended = false;
    for (const IndexedRecord& x : w.index) {
        const uint8_t* r = b.data() + x.start;
        // A record of another address class, or any record after the terminator, rejects the whole
        // body.
        if ((r[1] != data && r[1] != end) || ended)
            return false;
        if (r[1] == end) {
            ended = true;
            continue;
        }
        uint32_t address = RecordAddress(r);
        size_t len = RecordDataLength(r);
        // A record at 0x110 extends a segment that began at 0x100 with 16 bytes; any other address
        // opens a new segment.
        if (segments.empty() || address != next)
            segments.push_back({address, {}});
        segments.back().data.insert(segments.back().data.end(), RecordData(r), RecordData(r) + len);
        next = address + static_cast<uint32_t>(len);
    }
    auto add = [&](uint8_t kind, uint32_t address, size_t offset, size_t len) {
        ItemDescriptor d;
        uint16_t count = static_cast<uint16_t>(len + 5);
        uint8_t h[8] = {'S',
                        kind,
                        static_cast<uint8_t>(count >> 8),
                        static_cast<uint8_t>(count),
                        static_cast<uint8_t>(address >> 24),
                        static_cast<uint8_t>(address >> 16),
                        static_cast<uint8_t>(address >> 8),
                        static_cast<uint8_t>(address)};
        std::copy(h, h + 8, d.header);
        d.dataOffset = offset;
        d.dataLength = static_cast<int32_t>(len);
        unsigned sum = 0, all = 0;
        for (int k = 0; k < 8; ++k)
            all += h[k], sum += k >= 2 ? h[k] : 0;
        for (size_t k = 0; k < len; ++k)
            sum += out.kept[offset + k], all += out.kept[offset + k];
        // The complement covers count, address and data, but not the two type letters. The closing
        // item has count 5 and address 0, so its sum is 5 and its checksum 0xFA; its nine bytes
        // add 426 to the byte sum.
        d.checksum = static_cast<uint8_t>(~sum);
        all += d.checksum;
        out.items.push_back(d);
        out.totalLength += static_cast<int32_t>(len + 9);
        // Added as unsigned, so a large sum wraps instead of overflowing a signed integer.
        out.byteSum = static_cast<int32_t>(static_cast<uint32_t>(out.byteSum) + all);
        out.dataBytes += static_cast<int32_t>(len);
    };
    for (const Segment& s : segments)
        for (auto [begin, stop] : pieces(s.data, dropping)) {
            size_t base = out.kept.size();
            out.kept.insert(out.kept.end(), s.data.begin() + static_cast<long>(begin),
                            s.data.begin() + static_cast<long>(stop));
            for (size_t i = begin; i < stop; i += n)
                add('C', s.address + static_cast<uint32_t>(i), base + (i - begin), std::min(n, stop - i));
        }
    add('X', 0, out.kept.size(), 0);
    return true;
}

std::string ConvertedHeader(const std::string& firstFive, int32_t length, int32_t sum) {
    char t[64];
    // With "AB12C", length 9 and sum 426 the result is "AB12C3;9;426}".
    std::snprintf(t, sizeof t, "%s3;%d;%d}", firstFive.c_str(), length, sum);
    return t;
}

} // namespace romwriter
