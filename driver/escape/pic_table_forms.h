// The escape forms of the function table's records (converters 12 to 34), as data: a header of fixed
// fields and the count, one element layout repeated count times, and the record shapes behind a form.
// One converter walks these tables in either direction (pic_table_forms.cpp).
#pragma once

#include "escape_converters.h"

#include <cstdint>
#include <span>

namespace escape {

// An integer of the record (16, 32 or 64 bits) and the int64 of the form that carries it.
struct TableField {
    uint16_t record;
    uint8_t width;
    bool isSigned;
    uint16_t form;
};

// A text pointer of the record and the 528-character field of the form it is copied into; flag is
// the form offset of its int64 null flag, or -1 for a text without one.
struct TableText {
    uint16_t record;
    uint16_t form;
    int16_t flag = -1;
};

// What a record looks like behind a form: its size, where it points at its elements and their stride.
struct RecordShape {
    uint32_t size;
    int16_t elementsAt; // -1: no elements
    uint32_t elementStride;
};

struct ElementLayout {
    uint32_t stride; // in the form
    std::span<const TableField> fields;
    std::span<const TableText> texts = {};
};

struct TableForm {
    const char* name;
    bool reply, request;
    bool wide; // texts of 528 UTF-16 units, else 528 bytes
    // own: the record of the form's character width; ansi: the ANSI record behind a wide form (form
    // flag 1). Both the same for ANSI forms.
    RecordShape own, ansi;
    std::span<const TableField> header;
    std::span<const TableText> headerTexts;
    int16_t recordCount; // the record's int32 count the reply loops over, -1 without elements
    uint16_t formCount;  // the form's int64 count the request loops over
    uint32_t headerSize; // form bytes before the first element
    ElementLayout element;
    bool skippableTexts = false; // left out both ways under the skip-texts flag
    int16_t sizeAt = -1;         // where the form carries its own size
    bool halvedAt12 = false;     // the ANSI record's value at 12 is twice the wide form's at 24
};

inline constexpr int32_t kFirstTableForm = 12;
inline constexpr int32_t kLastTableForm = 34;
// Converter numbers as the commands use them.
enum TableFormSlot : int32_t {
    kTextItemsA = 12,
    kTextItemsW = 13,
    kChoiceList = 15,
    kTextPairsA = 16,
    kTextPairsW = 17,
    kEntryListA = 18,
    kEntryListW = 19,
    kItemValueA = 20,
    kItemValueW = 21,
    kItemRangeA = 22,
    kItemRangeW = 23,
    kStatusSpecA = 24,
    kStatusSpecW = 25,
    kInkInfoA = 26,
    kInkInfoW = 27,
    kInkStatusA = 28,
    kInkStatusW = 29,
    kInkStatusExA = 30,
    kInkStatusExW = 31,
    kValuePairs = 32,
    kTextPairs2A = 33,
    kTextPairs2W = 34,
};

// The layout of a converter number 12 to 34, or null for an absent one (14) and the ink status forms
// (28, 29), whose record holds two element arrays and a raw buffer behind a second record.
const TableForm* TableFormOf(int32_t slot);

// Text fields of the table forms, in characters.
inline constexpr uint32_t kTableTextChars = 528;

// The ink status record set (28, 29): {int32 raw length; pointer to the status record} and the status
// record {int32 value; int32 count; items; int32 n; pairs; raw bytes}.
inline constexpr uint32_t kInkStatusRecord = 16;
inline constexpr uint32_t kInkStatusInner = 1064;
inline constexpr uint32_t kInkStatusHeader = 1136;
inline constexpr uint32_t kInkStatusRawAt = 16, kInkStatusRawRoom = 80;
inline constexpr uint32_t kInkStatusCountAt = 96, kInkStatusPairsAt = 104;
inline constexpr uint32_t kInkPairRecord = 1032, kInkPairForm = 1040;
inline constexpr uint32_t kInkItemRecord = 1072;
inline constexpr uint32_t kInkItemFormA = 2160, kInkItemFormW = 3216;

// Fills slots 12 to 34 of a converter table.
void FillTableFormSlots(std::array<ConverterSlot, kConverterSlots>& slots);

} // namespace escape
