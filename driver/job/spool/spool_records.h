// Spool records: the record-type table with every type's length rule and the flags of the object each
// type becomes, and the payload reads across the files of a page.
#pragma once

#include "spool_format.h"

#include <cstdint>

class SpoolStore;

enum class RecordKind : uint8_t {
    Skip,
    BarcodeText,
    Blit,
    PathBegin,
    Figure,
    PathEnd,
    Image,
    Clip,
    ClipReset,
    Pen,
    Brush,
    Colour,
    Rop,
};

enum class LengthRule : uint8_t {
    Fixed,         // the table's length
    LongAttribute, // 1228 + parameter + uint16 at 1228, rounded up to 4
    BarcodeText16, // fixed part 20, then the present blocks
    BarcodeText32, // fixed part 32
    Blit16,        // 8 + the bitmap when the parameter (signed) is positive
    Blit32,        // 16 + the bitmap when the int32 at 4 is positive
    Rectangle,     // 4 + the rectangle when flags bit 0 (bit 7: 32-bit)
    Figure,        // 8 + the point data
    Image16,       // 12, then source and mask blocks
    Image32,       // 20, then source and mask blocks
    Pen,           // 16, style 7 adds 4 + 4 per dash
    Brush,         // 12, pattern brushes add 4 + the pattern
};

struct RecordType {
    uint8_t type;
    RecordKind kind;
    LengthRule rule;
    uint32_t length; // for Fixed
    uint32_t objectFlags;
};

enum PageObjectFlag : uint32_t {
    kObjLastBandAlways = 0x2,
    kObjImage = 0x8,
    kObjPathMember = 0x10,
    kObjBorrowsBounds = 0x20,
    kObjEndsPath = 0x40,
    kObjNeverPlayed = 0x80,
    kObjRestoresVisibility = 0x100,
    kObjHidesFollowing = 0x200,
    kObjState = 0x400,
    kObjClosesGroup = 0x800,
};

// Bits of a record's flags byte: a rectangle follows, and its fields are 32-bit.
inline constexpr uint8_t kRecordFlagRect = 0x01;
inline constexpr uint8_t kRecordFlagWide = 0x80;

const RecordType* FindRecordType(uint8_t type);

// Copies n payload bytes at offset, across the files of a chain; false when they are not all there.
bool ReadPayload(SpoolStore* store, uint64_t offset, void* out, size_t n);
// The record's length from its own fields, computed in 64 bits and checked against what is left of the
// payload; 0 for a bad record (unknown type, negative counts, running past the page).
uint64_t SpoolRecordLength(SpoolStore* store, uint64_t offset);
// The same for a synthetic record of size bytes in memory.
uint64_t SpoolRecordLengthInMemory(const uint8_t* record, uint64_t size);
