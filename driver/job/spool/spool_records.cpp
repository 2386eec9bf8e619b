/*
 * Works out how many bytes a spool record takes, from its own head and fields. recordLength reads
 * the 4-byte head, looks its type up through FindRecordType and has computeLength apply that
 * type's rule, then accepts the result only if it fits what is left. PayloadSource lets the same
 * rules run over a page's store or one block of memory; store reads go through ReadPayload, which
 * joins pieces. A length of 0 means a bad record throughout, so a caller must test for it before
 * stepping on by the length.
 */
#include "spool_records.h"

#include "spool_store.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace {

// The length column counts only under LengthRule::Fixed; the other rules work from the record and
// leave it 0. Row order is free, since lookup goes by type.
constexpr RecordType kRecordTypes[] = {
    {0x11, RecordKind::Skip, LengthRule::LongAttribute, 0, kObjNeverPlayed},
    {0x12, RecordKind::Skip, LengthRule::LongAttribute, 0, kObjNeverPlayed},
    {0x13, RecordKind::Skip, LengthRule::Fixed, 4, kObjNeverPlayed},
    {0x14, RecordKind::Skip, LengthRule::Fixed, 4, kObjNeverPlayed},
    {0x15, RecordKind::Skip, LengthRule::Fixed, 4, kObjNeverPlayed},
    {0x16, RecordKind::Skip, LengthRule::Fixed, 4, kObjNeverPlayed},
    {0x21, RecordKind::BarcodeText, LengthRule::BarcodeText16, 0, 0x1},
    {0x22, RecordKind::BarcodeText, LengthRule::BarcodeText32, 0, 0x1},
    {0x23, RecordKind::Blit, LengthRule::Blit16, 0, kObjLastBandAlways},
    {0x24, RecordKind::Blit, LengthRule::Blit32, 0, kObjLastBandAlways},
    {0x31, RecordKind::PathBegin, LengthRule::Rectangle, 0, kObjPathMember},
    {0x32, RecordKind::Figure, LengthRule::Figure, 0, 0},
    {0x33, RecordKind::PathEnd, LengthRule::Fixed, 4, kObjPathMember | kObjEndsPath},
    {0x41, RecordKind::Image, LengthRule::Image16, 0, kObjImage},
    {0x42, RecordKind::Image, LengthRule::Image32, 0, kObjImage},
    {0x51, RecordKind::Clip, LengthRule::Rectangle, 0, 0},
    {0x52, RecordKind::ClipReset, LengthRule::Fixed, 4, kObjRestoresVisibility | kObjState},
    {0x61, RecordKind::Pen, LengthRule::Pen, 0, kObjState},
    {0x62, RecordKind::Brush, LengthRule::Brush, 0, kObjState},
    {0x63, RecordKind::Colour, LengthRule::Fixed, 4, kObjState},
    {0x64, RecordKind::Rop, LengthRule::Fixed, 4, kObjState},
};

// Where a record's bytes come from: the page's store, or a synthetic record in memory.
struct PayloadSource {
    SpoolStore* store;
    const uint8_t* memory;
    uint64_t size;
    bool read(uint64_t offset, void* out, size_t n) const {
        if (store)
            return ReadPayload(store, offset, out, n);
        // Comparing n with size - offset, after offset is known to be within size, keeps the sum
        // offset + n from wrapping.
        if (offset > size || n > size - offset)
            return false;
        std::memcpy(out, memory + offset, n);
        return true;
    }
};

// Copying bytes into value means the field needs no alignment in the payload.
template <typename T> bool readAt(const PayloadSource& s, uint64_t offset, T& value) {
    return s.read(offset, &value, sizeof value);
}

// An image block behind its size word: 1 names a temporary file by a terminated ANSI path.
bool imageBlock(const PayloadSource& s, uint64_t at, uint64_t end, uint64_t& length) {
    uint32_t size = 0;
    if (!readAt(s, at, size))
        return false;
    length = 4;
    // The size is not checked against end here; recordLength refuses a total that runs past it.
    if (size != 1) {
        length += size;
        return true;
    }
    for (uint64_t p = at + 4; p < end; ++p) {
        uint8_t c = 0;
        if (!readAt(s, p, c))
            return false;
        if (c == 0) {
            // The path is counted with its terminator and rounded up to 4: five characters give (5
            // + 1 + 3) / 4 * 4 = 8, so length becomes 12 with the size word.
            length += (p - (at + 4) + 1 + 3) / 4 * 4;
            return true;
        }
    }
    return false;
}

// Needs at below end, which recordLength has checked. The result may still exceed the payload;
// only fields that must be read are tested here.
uint64_t computeLength(const PayloadSource& s, uint64_t at, uint64_t end, const RecordType& t,
                       const SpoolRecordHead& h) {
    bool wide = h.flags & kRecordFlagWide;
    switch (t.rule) {
    case LengthRule::Fixed:
        return t.length;
    case LengthRule::LongAttribute: {
        uint16_t extra = 0;
        if (!readAt(s, at + 1228, extra))
            return 0;
        return (1228 + uint64_t{h.parameter} + extra + 3) / 4 * 4;
    }
    case LengthRule::BarcodeText16:
    case LengthRule::BarcodeText32: {
        bool w32 = t.rule == LengthRule::BarcodeText32;
        uint64_t len = w32 ? 32 : 20;
        // The optional blocks follow each other in flag-bit order, so len is also the offset of
        // the next count. In the 16-bit form, flags 0x5 with n = 8 and count = 2 give 20 + 12 + 24
        // = 56.
        if (h.flags & 0x1) {
            int32_t n = 0;
            if (!readAt(s, at + len, n) || n < 0)
                return 0;
            len += 4 + uint64_t(n);
        }
        if (h.flags & 0x2)
            len += w32 ? 20 : 12;
        if (h.flags & 0x4) {
            int32_t count = 0;
            if (!readAt(s, at + len, count) || count < 0)
                return 0;
            len += (w32 ? 12 : 8) + uint64_t(count) * (w32 ? 12 : 8);
        }
        return len;
    }
    case LengthRule::Blit16: {
        // Read as signed, so 0xFFFF is -1 and the record is just its 8 fixed bytes.
        int16_t size = static_cast<int16_t>(h.parameter);
        return 8 + (size > 0 ? uint64_t(size) : 0);
    }
    case LengthRule::Blit32: {
        int32_t size = 0;
        if (!readAt(s, at + 4, size))
            return 0;
        return 16 + (size > 0 ? uint64_t(size) : 0);
    }
    case LengthRule::Rectangle:
        return 4 + ((h.flags & kRecordFlagRect) ? (wide ? 16 : 8) : 0);
    case LengthRule::Figure: {
        uint32_t n = 0;
        if (!readAt(s, at + 4, n))
            return 0;
        uint64_t point = wide ? 8 : 4;
        uint64_t len = 8;
        if (h.parameter == 5) {
            for (uint32_t i = 0; i < n; ++i) {
                int16_t lead = 0;
                // Each entry has its own length, so they must be walked. Every pass adds at least
                // 8 bytes, so the end test bounds the loop even for a huge n. Leads 3 and 0 give 8
                // + 14 + 8 = 30.
                if (at + len >= end || !readAt(s, at + len, lead) || lead < 0)
                    return 0;
                len += 8 + 2 * uint64_t(lead);
            }
        } else if (h.parameter == 0x4014 || h.parameter == 0x4016) {
            uint64_t points = 0;
            // Refuses a count array larger than the rest of the payload before looping over it.
            // With 16-bit points, counts 3 and 4 give 8 + 8 + 7 * 4 = 44.
            if (4 * uint64_t{n} > end - at)
                return 0;
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t c = 0;
                if (!readAt(s, at + 8 + 4 * uint64_t{i}, c))
                    return 0;
                points += c;
            }
            len += 4 * uint64_t{n} + points * point;
        } else {
            len += uint64_t{n} * point;
        }
        return len;
    }
    case LengthRule::Image16:
    case LengthRule::Image32: {
        bool w32 = t.rule == LengthRule::Image32;
        uint64_t len = w32 ? 20 : 12;
        uint64_t block = 0;
        // The second block's position depends on the first one's length, so this order must stay.
        // For Image16 with flags 0x1 and a size word of 100, the length is 12 + 8 + 4 + 100 = 124.
        if (h.flags & 0x1) {
            len += w32 ? 16 : 8;
            if (!imageBlock(s, at + len, end, block))
                return 0;
            len += block;
        }
        if (h.flags & 0x2) {
            len += w32 ? 8 : 4;
            if (!imageBlock(s, at + len, end, block))
                return 0;
            len += block;
        }
        return len;
    }
    case LengthRule::Pen: {
        // Only the low four bits select the style; three dashes give 16 + 4 + 12 = 32.
        if ((h.parameter & 0xF) != 7)
            return 16;
        uint32_t count = 0;
        if (!readAt(s, at + 16, count))
            return 0;
        return 16 + 4 + 4 * uint64_t{count};
    }
    case LengthRule::Brush: {
        if (h.parameter != 3)
            return 12;
        uint32_t size = 0;
        if (!readAt(s, at + 12, size))
            return 0;
        return 12 + 4 + uint64_t{size};
    }
    }
    return 0;
}

} // namespace

const RecordType* FindRecordType(uint8_t type) {
    // Built once, on the first call; types without a row stay null, and 256 slots cover every
    // uint8_t.
    static const auto index = [] {
        std::array<const RecordType*, 256> byType{};
        for (const auto& t : kRecordTypes)
            byType[t.type] = &t;
        return byType;
    }();
    return index[type];
}

bool ReadPayload(SpoolStore* store, uint64_t offset, void* out, size_t n) {
    auto* dst = static_cast<uint8_t*>(out);
    // A span may end before n bytes are copied, so the rest is asked for at the advanced offset.
    // On failure, out may already hold the earlier pieces. Progress relies on Span giving a
    // non-zero run with a non-null pointer.
    while (n > 0) {
        uint64_t run = 0;
        const uint8_t* p = store->Span(offset, run);
        if (!p)
            return false;
        size_t take = run < n ? static_cast<size_t>(run) : n;
        std::memcpy(dst, p, take);
        dst += take;
        offset += take;
        n -= take;
    }
    return true;
}

namespace {

uint64_t recordLength(const PayloadSource& source, uint64_t offset, uint64_t end) {
    SpoolRecordHead h;
    // The offset test comes first because end - offset would wrap otherwise.
    if (offset >= end || end - offset < sizeof h || !source.read(offset, &h, sizeof h))
        return 0;
    const RecordType* t = FindRecordType(h.type);
    if (!t)
        return 0;
    uint64_t len = computeLength(source, offset, end, *t, h);
    // A 0 from computeLength is below the head size and fails here too; an accepted length always
    // fits 32 bits.
    return len >= sizeof h && len <= end - offset && len <= UINT32_MAX ? len : 0;
}

} // namespace

uint64_t SpoolRecordLength(SpoolStore* store, uint64_t offset) {
    return recordLength(PayloadSource{store, nullptr, 0}, offset, store->PayloadSize());
}

// A null record answers 0 before anything is read.
uint64_t SpoolRecordLengthInMemory(const uint8_t* record, uint64_t size) {
    return record ? recordLength(PayloadSource{nullptr, record, size}, 0, size) : 0;
}
