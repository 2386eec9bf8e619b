// The escape forms of the application printing interface's records, as data: per form the record and
// form sizes, the directions it travels in and the runs of fields and texts it carries. One generic
// converter walks these tables (escape_converters.cpp) and vkctl names the fields of a reply with them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace escape {

// An integer of the record (16 or 32 bits) and the int64 of the form that carries it.
struct FormField {
    const char* name;
    uint32_t record;
    uint8_t width; // 16 or 32
    bool isSigned;
    uint32_t form;
};

// A text of the record, copied in its own character form into a field of the same size.
struct FormText {
    const char* name;
    uint32_t record;
    uint32_t chars;
    uint32_t form;
    bool wide; // UTF-16 units, else ANSI bytes
};

// count repetitions of the same fields and texts, each shifted by the strides.
struct FormRun {
    const char* name;
    uint32_t record, form;
    uint32_t count;
    uint32_t recordStride, formStride;
    std::span<const FormField> fields;
    std::span<const FormText> texts = {};
};

struct FormLayout {
    const char* name;
    uint32_t recordSize, formSize;
    bool reply, request;
    std::span<const FormRun> runs;
    // The printer description's availability column: 29 int64 at this form offset, read from the
    // function table the record's pointer names; 0 when the form has none.
    uint32_t tableColumn = 0;
};

// Slots 0 to 11 of the converter table, in slot order.
inline constexpr size_t kPicFormCount = 12;
extern const std::array<FormLayout, kPicFormCount> kPicForms;

// Where the record points at its function table, and the column's length.
inline constexpr uint32_t kSpecTablePointer = 32;
inline constexpr uint32_t kTableColumnSlots = 29;

// The range record: 14 groups, each a header and its value entries, group 10 behind a prefix. The
// offsets are derived from the counts and entry sizes.
inline constexpr size_t kRangeGroups = 14;
inline constexpr std::array<uint32_t, kRangeGroups> kRangeCounts = {60, 2, 2, 200, 3, 30, 10, 5, 5, 5, 6, 3, 16, 2};
inline constexpr size_t kRangePrefixGroup = 10;

struct RangeSizes {
    uint32_t header, entry, lastHeader, lastEntry, prefix;
};
// Record and form sizes, ANSI and wide.
inline constexpr RangeSizes kRangeRecordA{28, 28, 16, 16, 16};
inline constexpr RangeSizes kRangeFormA{56, 112, 40, 32, 32};
inline constexpr RangeSizes kRangeRecordW{48, 48, 24, 24, 16};
inline constexpr RangeSizes kRangeFormW{88, 176, 56, 48, 32};

struct RangeOffsets {
    std::array<uint32_t, kRangeGroups> header;
    uint32_t prefix;
    uint32_t end;
};
constexpr RangeOffsets DeriveRangeOffsets(const RangeSizes& s) {
    RangeOffsets o{};
    uint32_t at = 0;
    for (size_t g = 0; g < kRangeGroups; ++g) {
        if (g == kRangePrefixGroup) {
            o.prefix = at;
            at += s.prefix;
        }
        const bool last = g + 1 == kRangeGroups;
        o.header[g] = at;
        at += (last ? s.lastHeader : s.header) + kRangeCounts[g] * (last ? s.lastEntry : s.entry);
    }
    o.end = at;
    return o;
}

} // namespace escape
