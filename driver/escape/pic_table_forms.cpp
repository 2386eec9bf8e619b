/*
 * Turns records that point to their texts and elements into flat escape forms, and back, with
 * integers widened to int64 and texts held inline. FillTableFormSlots fills the slot table with
 * functions that hand a constant layout to replyOf (record to form) or requestOf (form to record),
 * or go to the ink status pair for its two-level record. Both directions take the record shape and
 * text width from the converter table's flags, check the size against the counts, then copy header
 * and elements. A null destination asks for the size alone; requests reach texts and elements only
 * through pointers the record already holds.
 */
#include "pic_table_forms.h"

#include "escape_failure.h"
#include "payload_bytes.h"

#include <array>
#include <climits>
#include <cstring>
#include <utility>

namespace escape {

namespace {

// Returned for a pointer, size or count the converters refuse, in each case before produced or the
// destination is touched.
constexpr int32_t kFormsBadArgument = 5;

// The record's offset comes first, then the form's. Signedness decides how a narrow value fills
// its int64: 0xFFFFFFFF becomes -1 here and 4294967295 through U32.
constexpr TableField S32(uint16_t record, uint16_t form) {
    return {record, 32, true, form};
}
constexpr TableField U32(uint16_t record, uint16_t form) {
    return {record, 32, false, form};
}
constexpr TableField S16(uint16_t record, uint16_t form) {
    return {record, 16, true, form};
}
constexpr TableField I64(uint16_t record, uint16_t form) {
    return {record, 64, true, form};
}

// Text items: the text and four values.
constexpr TableField kCount[] = {S32(0, 0)};
constexpr TableText kFirstText[] = {{0, 0}};
// In the record the values follow the 8-byte text pointer; in the form they follow the text
// itself, at 528. A wide text takes 528 * 2 = 1056 bytes, so the same values start at 1056 there.
constexpr TableField kTextItemA[] = {S32(8, 528), S32(12, 536), S32(16, 544), S32(20, 552)};
constexpr TableField kTextItemW[] = {S32(8, 1056), S32(12, 1064), S32(16, 1072), S32(20, 1080)};
constexpr RecordShape kListRecord{16, 8, 1040};

// Choice lists and value pairs: a 1040-byte record {changed, count, elements} of 1032-byte elements.
constexpr TableField kChoiceHeader[] = {S32(0, 0), S32(4, 8)};
// A choice carries three values of its 1032-byte element and a value pair two, which is why their
// form strides differ by one int64, 1048 against 1040.
constexpr TableField kChoiceElement[] = {S32(0, 0), S32(4, 8), S32(8, 16)};
constexpr TableField kValuePair[] = {S32(0, 0), S32(4, 8)};
constexpr RecordShape kChoiceRecord{1040, 8, 1032};

// Text pairs: a value and two texts.
constexpr TableField kPairValue[] = {S32(0, 0)};
// The second text starts where the first field ends, 8 + 528 = 536, or 8 + 1056 = 1064 when wide.
// Neither text has a flag, so the form gives no sign of a null one.
constexpr TableText kPairTextsA[] = {{8, 8}, {16, 536}};
constexpr TableText kPairTextsW[] = {{8, 8}, {16, 1064}};
constexpr RecordShape kPairRecord{16, 8, 1048};

// Entry lists: the record's int64 whole, the count; entries of a text, a[8], b, c[8], d, e.
constexpr TableField kEntryHeader[] = {I64(0, 0), S32(8, 8)};
// One builder serves both widths, since all values follow the text. From 528, a fills 528 to 584,
// b is at 592, c fills 600 to 656, d is at 664 and e at 672; the wide form moves each by another
// 528. The array size must equal the entries added, 8 + 1 + 8 + 1 + 1 = 19.
constexpr std::array<TableField, 19> EntryFields(uint16_t textField) {
    std::array<TableField, 19> f{};
    size_t n = 0;
    const uint16_t at = textField;
    for (uint16_t i = 0; i < 8; ++i)
        f[n++] = {uint16_t(8 + 2 * i), 16, false, uint16_t(at + 8 * i)};
    f[n++] = S32(24, uint16_t(at + 64));
    for (uint16_t i = 0; i < 8; ++i)
        f[n++] = {uint16_t(28 + 2 * i), 16, false, uint16_t(at + 72 + 8 * i)};
    f[n++] = S32(44, uint16_t(at + 136));
    f[n++] = S32(48, uint16_t(at + 144));
    return f;
}
constexpr auto kEntryA = EntryFields(528);
constexpr auto kEntryW = EntryFields(1056);
constexpr RecordShape kEntryRecord{1048, 16, 1080};

// Item values: the 40-byte ANSI or 60-byte wide entry, its first 32 bytes carried.
constexpr TableField kItemValue[] = {S32(0, 0),   S32(4, 8),   S32(8, 16),  S32(12, 24), S32(16, 32),
                                     S16(20, 40), S16(22, 48), S32(24, 56), S32(28, 64)};

// Item ranges: the header and six values of each entry.
constexpr TableField kRangeHeader[] = {S32(0, 0),   S32(4, 8),   S16(8, 16),
                                       S16(10, 24), S32(12, 32), S32(16, 40)};
// Six int32 values make 24 bytes, while entries lie 28 bytes apart in the ANSI record and 48 in
// the wide one; the rest of an entry is not carried.
constexpr TableField kRangeEntry[] = {S32(0, 0),   S32(4, 8),   S32(8, 16),
                                      S32(12, 24), S32(16, 32), S32(20, 40)};
constexpr RecordShape kRangeRecordA{40, 32, 28};
// The header fields sit at the same offsets in both records, but the elements pointer is at 48
// here and at 32 in the ANSI record, so the wrong shape would take other bytes for a pointer.
constexpr RecordShape kRangeRecordW{56, 48, 48};

// The printer's status description: five values and two flagged texts.
constexpr TableField kSpecValues[] = {S32(0, 0), S32(4, 8), S32(8, 16), S32(12, 24), S32(16, 32)};
// Each entry gives the record's pointer, the form's text and the form's flag. A flag stands just
// before its text: 40 and 48, then 48 + 528 = 576 and 584.
constexpr TableText kSpecTextsA[] = {{24, 48, 40}, {32, 584, 576}};
constexpr TableText kSpecTextsW[] = {{24, 48, 40}, {32, 1112, 1104}};
constexpr RecordShape kSpecRecord{1064, -1, 0};

// Ink information items: two flagged texts and v0 to v7, v0 unsigned.
constexpr std::array<TableField, 8> InkValues(uint16_t at) {
    // The values lie between the two texts in both layouts. For v3 the record offset is 8 + 12 =
    // 20 and the ANSI form offset 536 + 24 = 560; v7 ends at 600, where the second flag begins.
    std::array<TableField, 8> f{};
    f[0] = U32(8, at);
    for (uint16_t i = 1; i < 8; ++i)
        f[i] = S32(uint16_t(8 + 4 * i), uint16_t(at + 8 * i));
    return f;
}
constexpr auto kInkValuesA = InkValues(536);
constexpr auto kInkValuesW = InkValues(1064);
constexpr TableText kInkTextsA[] = {{0, 8, 0}, {40, 608, 600}};
constexpr TableText kInkTextsW[] = {{0, 8, 0}, {40, 1136, 1128}};
constexpr RecordShape kInkRecord{16, 8, kInkItemRecord};
constexpr RecordShape kInkExRecord{1040, 8, kInkItemRecord};
constexpr TableField kInkExHeader[] = {S32(0, 0), S32(4, 8)};
constexpr ElementLayout kInkItemA{kInkItemFormA, kInkValuesA, kInkTextsA};
constexpr ElementLayout kInkItemW{kInkItemFormW, kInkValuesW, kInkTextsW};
// An ink status item carries its first text only.
constexpr ElementLayout kInkStatusItemA{kInkItemFormA, kInkValuesA, std::span(kInkTextsA, 1)};
// The span of one text keeps the record's second pointer out of both directions, and the form's
// second flag and text stay unwritten.
constexpr ElementLayout kInkStatusItemW{kInkItemFormW, kInkValuesW, std::span(kInkTextsW, 1)};
constexpr TableField kInkPair[] = {S32(0, 0), S32(4, 8)};

// clang-format off
constexpr TableForm kTextItemsFormA{.name = "PicTextItemListFormA", .reply = true, .request = false, .wide = false,
    .own = kListRecord, .ansi = kListRecord, .header = kCount, .headerTexts = {}, .recordCount = 0, .formCount = 0,
    .headerSize = 8, .element = {1584, kTextItemA, kFirstText}};
// A wide form can share one record shape with ANSI here because a pointer takes 8 bytes whichever
// text it leads to; only the text copy needs to know the width.
constexpr TableForm kTextItemsFormW{.name = "PicTextItemListFormW", .reply = true, .request = false, .wide = true,
    .own = kListRecord, .ansi = kListRecord, .header = kCount, .headerTexts = {}, .recordCount = 0, .formCount = 0,
    .headerSize = 8, .element = {2112, kTextItemW, kFirstText}};
constexpr TableForm kChoiceForm{.name = "PicChoiceListForm", .reply = true, .request = true, .wide = false,
    .own = kChoiceRecord, .ansi = kChoiceRecord, .header = kChoiceHeader, .headerTexts = {}, .recordCount = 4,
    .formCount = 8, .headerSize = 1040, .element = {1048, kChoiceElement}};
constexpr TableForm kTextPairsFormA{.name = "PicTextPairListFormA", .reply = true, .request = false, .wide = false,
    .own = kPairRecord, .ansi = kPairRecord, .header = kCount, .headerTexts = {}, .recordCount = 0, .formCount = 0,
    .headerSize = 8, .element = {2088, kPairValue, kPairTextsA}};
constexpr TableForm kTextPairsFormW{.name = "PicTextPairListFormW", .reply = true, .request = false, .wide = true,
    .own = kPairRecord, .ansi = kPairRecord, .header = kCount, .headerTexts = {}, .recordCount = 0, .formCount = 0,
    .headerSize = 8, .element = {3144, kPairValue, kPairTextsW}};
constexpr TableForm kEntryFormA{.name = "PicEntryListFormA", .reply = true, .request = true, .wide = false,
    .own = kEntryRecord, .ansi = kEntryRecord, .header = kEntryHeader, .headerTexts = {}, .recordCount = 8,
    .formCount = 8, .headerSize = 1040, .element = {1704, kEntryA, kFirstText}, .skippableTexts = true};
constexpr TableForm kEntryFormW{.name = "PicEntryListFormW", .reply = true, .request = true, .wide = true,
    .own = kEntryRecord, .ansi = kEntryRecord, .header = kEntryHeader, .headerTexts = {}, .recordCount = 8,
    .formCount = 8, .headerSize = 1040, .element = {2232, kEntryW, kFirstText}, .skippableTexts = true};
constexpr TableForm kItemValueFormA{.name = "PicItemValueFormA", .reply = true, .request = true, .wide = false,
    .own = {40, -1, 0}, .ansi = {40, -1, 0}, .header = kItemValue, .headerTexts = {}, .recordCount = -1,
    .formCount = 0, .headerSize = 104, .element = {}};
// The carried values lie in the first 32 bytes of both the 60-byte and the 40-byte record, so one
// field table serves both. A request leaves the record's remaining bytes as they were.
constexpr TableForm kItemValueFormW{.name = "PicItemValueFormW", .reply = true, .request = true, .wide = true,
    .own = {60, -1, 0}, .ansi = {40, -1, 0}, .header = kItemValue, .headerTexts = {}, .recordCount = -1,
    .formCount = 0, .headerSize = 136, .element = {}};
constexpr TableForm kItemRangeFormA{.name = "PicItemRangeFormA", .reply = true, .request = false, .wide = false,
    .own = kRangeRecordA, .ansi = kRangeRecordA, .header = kRangeHeader, .headerTexts = {}, .recordCount = 4,
    .formCount = 8, .headerSize = 56, .element = {112, kRangeEntry}};
constexpr TableForm kItemRangeFormW{.name = "PicItemRangeFormW", .reply = true, .request = false, .wide = true,
    .own = kRangeRecordW, .ansi = kRangeRecordA, .header = kRangeHeader, .headerTexts = {}, .recordCount = 4,
    .formCount = 8, .headerSize = 88, .element = {176, kRangeEntry}};
constexpr TableForm kStatusSpecFormA{.name = "PicStatusSpecFormA", .reply = true, .request = true, .wide = false,
    .own = kSpecRecord, .ansi = kSpecRecord, .header = kSpecValues, .headerTexts = kSpecTextsA, .recordCount = -1,
    .formCount = 0, .headerSize = 2136, .element = {}};
constexpr TableForm kStatusSpecFormW{.name = "PicStatusSpecFormW", .reply = true, .request = true, .wide = true,
    .own = kSpecRecord, .ansi = kSpecRecord, .header = kSpecValues, .headerTexts = kSpecTextsW, .recordCount = -1,
    .formCount = 0, .headerSize = 3192, .element = {}, .halvedAt12 = true};
constexpr TableForm kInkInfoFormA{.name = "PicInkInfoListFormA", .reply = true, .request = true, .wide = false,
    .own = kInkRecord, .ansi = kInkRecord, .header = kCount, .headerTexts = {}, .recordCount = 0, .formCount = 0,
    .headerSize = 8, .element = kInkItemA};
constexpr TableForm kInkInfoFormW{.name = "PicInkInfoListFormW", .reply = true, .request = true, .wide = true,
    .own = kInkRecord, .ansi = kInkRecord, .header = kCount, .headerTexts = {}, .recordCount = 0, .formCount = 0,
    .headerSize = 8, .element = kInkItemW};
// The reply counts the filled items (record 4), the request the room for them (form 0).
constexpr TableForm kInkExFormA{.name = "PicInkStatusExFormA", .reply = true, .request = true, .wide = false,
    .own = kInkExRecord, .ansi = kInkExRecord, .header = kInkExHeader, .headerTexts = {}, .recordCount = 4,
    .formCount = 0, .headerSize = 1048, .element = kInkItemA, .sizeAt = 16};
// A request with room for 3 items must be 1048 + 3 * 3216 = 10696 bytes, while a reply with 1
// filled item is 4264 bytes, so the two sizes need not match for the same record.
constexpr TableForm kInkExFormW{.name = "PicInkStatusExFormW", .reply = true, .request = true, .wide = true,
    .own = kInkExRecord, .ansi = kInkExRecord, .header = kInkExHeader, .headerTexts = {}, .recordCount = 4,
    .formCount = 0, .headerSize = 1048, .element = kInkItemW, .sizeAt = 16};
constexpr TableForm kValuePairForm{.name = "PicValuePairListForm", .reply = true, .request = false, .wide = false,
    .own = kChoiceRecord, .ansi = kChoiceRecord, .header = kChoiceHeader, .headerTexts = {}, .recordCount = 4,
    .formCount = 8, .headerSize = 1040, .element = {1040, kValuePair}};
// clang-format on

int64_t recordValue(const uint8_t* at, const TableField& f) {
    return RecordInt(at, f.width, f.isSigned);
}
void putRecordValue(uint8_t* at, const TableField& f, int64_t value) {
    PutRecordInt(at, f.width, value);
}

// How one conversion moves texts: the form's width, the record's, and whether they stay out.
struct TextMode {
    // recordWide matters only when formWide is set, as an ANSI form has only an ANSI record behind
    // it.
    bool formWide, recordWide, skip;
};

void textToForm(uint8_t* field, const uint8_t* text, const TextMode& m) {
    if (m.formWide) {
        if (m.recordWide)
            CopyTextBoundedW(reinterpret_cast<WCHAR*>(field), reinterpret_cast<const WCHAR*>(text));
        else
            AnsiToWideText(reinterpret_cast<WCHAR*>(field), reinterpret_cast<const char*>(text));
    } else {
        CopyTextBoundedA(reinterpret_cast<char*>(field), reinterpret_cast<const char*>(text));
    }
}

// The buffer's room is not known here; whoever set the record's pointer must have made it large
// enough for the text in the field.
void textToRecord(uint8_t* buffer, const uint8_t* field, const TextMode& m) {
    if (m.formWide) {
        if (m.recordWide)
            CopyTextBoundedW(reinterpret_cast<WCHAR*>(buffer), reinterpret_cast<const WCHAR*>(field));
        else
            WideToAnsiText(reinterpret_cast<char*>(buffer), reinterpret_cast<const WCHAR*>(field));
    } else {
        CopyTextBoundedA(reinterpret_cast<char*>(buffer), reinterpret_cast<const char*>(field));
    }
}

// A null text sets its flag and leaves the field as it was.
void writeTexts(std::span<const TableText> texts, const uint8_t* record, uint8_t* form, const TextMode& m) {
    // Skipping leaves the record's text pointers unread, so they need not be valid in that mode.
    if (m.skip)
        return;
    for (const TableText& t : texts) {
        const uint8_t* text = ValueAt<uint8_t*>(record + t.record);
        // The flag is written for a present text too, so that a value left in the destination
        // cannot mark it as null.
        if (t.flag >= 0)
            PutInt64(form + t.flag, text ? 0 : 1);
        if (text)
            textToForm(form + t.form, text, m);
    }
}

void readTexts(std::span<const TableText> texts, const uint8_t* form, uint8_t* record, const TextMode& m) {
    if (m.skip)
        return;
    for (const TableText& t : texts) {
        uint8_t* buffer = ValueAt<uint8_t*>(record + t.record);
        // A nonzero flag or a null buffer passes the text over; the buffer then keeps its old
        // content and is not emptied.
        if (buffer && (t.flag < 0 || ValueAt<int64_t>(form + t.flag) == 0))
            textToRecord(buffer, form + t.form, m);
    }
}

void writeFields(std::span<const TableField> fields, const uint8_t* record, uint8_t* form) {
    for (const TableField& f : fields)
        PutInt64(form + f.form, recordValue(record + f.record, f));
}
// No field table covers a pointer of its record, so the pointers set up beforehand survive this
// step and can be followed afterwards.
void readFields(std::span<const TableField> fields, const uint8_t* form, uint8_t* record) {
    for (const TableField& f : fields)
        putRecordValue(record + f.record, f, ValueAt<int64_t>(form + f.form));
}

void writeElements(const ElementLayout& e, uint32_t recordStride, const uint8_t* elements, int32_t count,
                   uint8_t* form, const TextMode& m) {
    // With a null elements pointer nothing is written, although the form's count and size still
    // include the elements; their bytes keep what the destination held.
    for (int32_t i = 0; elements && i < count; ++i) {
        const uint8_t* rec = elements + size_t(i) * recordStride;
        uint8_t* out = form + size_t(i) * e.stride;
        writeFields(e.fields, rec, out);
        writeTexts(e.texts, rec, out, m);
    }
}
void readElements(const ElementLayout& e, uint32_t recordStride, const uint8_t* form, int32_t count,
                  uint8_t* elements, const TextMode& m) {
    // The array needs room for count records, and each text pointer in them must already be set or
    // null, because readTexts reads it from there.
    for (int32_t i = 0; elements && i < count; ++i) {
        const uint8_t* in = form + size_t(i) * e.stride;
        uint8_t* rec = elements + size_t(i) * recordStride;
        readFields(e.fields, in, rec);
        readTexts(e.texts, in, rec, m);
    }
}

// Every size is worked out in 64 bits and must be a payload size.
bool sizeOf(int64_t header, int64_t count, int64_t stride, int64_t& size) {
    // A negative count would yield a size below the header and is refused with size left unset.
    // Otherwise three choices, for example, give 1040 + 3 * 1048 = 4184.
    if (count < 0)
        return false;
    size = header + count * stride;
    return size <= INT32_MAX;
}

struct Flags {
    bool ansiRecord; // form flag 1 behind a wide form
    bool skipTexts;
};
// An ANSI form ignores the form flag because its record is ANSI anyway, and the skip-texts flag
// counts only for layouts that allow it, the entry lists.
Flags flagsOf(const EscapeConverters& table, const TableForm& form) {
    return {form.wide && table.formFlag == 1, form.skippableTexts && table.skipTexts == 1};
}

int32_t replyOf(const TableForm& f, const EscapeConverters& table, int32_t size, const void* source,
                int32_t* produced, void* destination) {
    const Flags flags = flagsOf(table, f);
    const RecordShape& shape = flags.ansiRecord ? f.ansi : f.own;
    // The size must match the chosen shape exactly: the wide item value takes a 60-byte record, or
    // a 40-byte one when the form flag is 1.
    if (size != int32_t(shape.size) || !source)
        return kFormsBadArgument;
    const auto* record = static_cast<const uint8_t*>(source);
    // A layout without elements counts 0, which makes the form exactly headerSize bytes.
    const int32_t count = f.recordCount >= 0 ? ValueAt<int32_t>(record + f.recordCount) : 0;
    int64_t formSize = 0;
    if (!sizeOf(f.headerSize, count, f.element.stride, formSize))
        return kFormsBadArgument;
    // Set ahead of the null test below, so a caller can ask for the size first and then pass a
    // destination with that much room.
    if (produced)
        *produced = int32_t(formSize);
    if (!destination)
        return 0;
    auto* form = static_cast<uint8_t*>(destination);
    const TextMode mode{f.wide, f.wide && !flags.ansiRecord, flags.skipTexts};
    writeFields(f.header, record, form);
    // Has to follow writeFields, which has just stored the full value at 24. The division drops an
    // odd remainder: 101 goes out as 50 and would come back as 100.
    if (f.halvedAt12 && flags.ansiRecord)
        PutInt64(form + 24, ValueAt<int32_t>(record + 12) / 2);
    writeTexts(f.headerTexts, record, form, mode);
    // The size includes the elements: two ANSI items give 1048 + 2 * 2160 = 5368.
    if (f.sizeAt >= 0)
        PutInt64(form + f.sizeAt, formSize);
    if (shape.elementsAt >= 0)
        writeElements(f.element, shape.elementStride, ValueAt<uint8_t*>(record + shape.elementsAt), count,
                      form + f.headerSize, mode);
    return 0;
}

int32_t requestOf(const TableForm& f, const EscapeConverters& table, int32_t size, const void* source,
                  int32_t* produced, void* destination) {
    const Flags flags = flagsOf(table, f);
    const RecordShape& shape = flags.ansiRecord ? f.ansi : f.own;
    // The whole header must be present before the count inside it can be read.
    if (!source || size < int32_t(f.headerSize))
        return kFormsBadArgument;
    const auto* form = static_cast<const uint8_t*>(source);
    const int32_t count = f.recordCount >= 0 ? int32_t(ValueAt<int64_t>(form + f.formCount)) : 0;
    int64_t formSize = 0;
    // The payload must have exactly the size its own count implies, which keeps the element loop
    // inside the source. Two ANSI ink information items need 8 + 2 * 2160 = 4328 bytes.
    if (!sizeOf(f.headerSize, count, f.element.stride, formSize) || formSize != size)
        return kFormsBadArgument;
    // Only the fixed record is reported; the room for elements and texts behind its pointers is
    // the caller's to provide.
    if (produced)
        *produced = int32_t(shape.size);
    if (!destination)
        return 0;
    auto* record = static_cast<uint8_t*>(destination);
    const TextMode mode{f.wide, f.wide && !flags.ansiRecord, flags.skipTexts};
    readFields(f.header, form, record);
    // Undoes the reply's halving, so 100 in the form becomes 200 in the record. It must come after
    // readFields, which stored the value undoubled, and it doubles in 64 bits so the product
    // cannot overflow.
    if (f.halvedAt12 && flags.ansiRecord)
        putRecordValue(record + 12, S32(12, 24), int64_t(uint32_t(ValueAt<int64_t>(form + 24))) * 2);
    readTexts(f.headerTexts, form, record, mode);
    if (shape.elementsAt >= 0)
        readElements(f.element, shape.elementStride, form + f.headerSize, count,
                     ValueAt<uint8_t*>(record + shape.elementsAt), mode);
    return 0;
}

// The ink status record set: {L, status record} with items, pairs and L raw bytes behind it.
struct InkStatusShape {
    bool wide;
    const ElementLayout& item;
};
constexpr InkStatusShape kInkShapeA{false, kInkStatusItemA};
constexpr InkStatusShape kInkShapeW{true, kInkStatusItemW};
// The pairs have no texts, so the common element loops can carry them with any text mode.
constexpr ElementLayout kInkPairLayout{kInkPairForm, kInkPair};

// The form is the header, the items, then the pairs. Raw bytes add nothing, having fixed room in
// the header: 2 ANSI items and 3 pairs give 1136 + 4320 + 3120 = 8576, whatever the raw length.
bool inkStatusSize(int32_t raw, int32_t count, int32_t pairs, uint32_t itemStride, int64_t& size) {
    // The raw bytes have 80 bytes of room before the counts.
    if (raw < 0 || raw > int32_t(kInkStatusRawRoom) || pairs < 0 ||
        !sizeOf(kInkStatusHeader, count, itemStride, size))
        return false;
    // The first sum is already within int32, so adding the pairs cannot overflow 64 bits, and the
    // second limit then covers the total.
    size += int64_t(pairs) * kInkPairForm;
    return size <= INT32_MAX;
}

int32_t inkStatusReply(const InkStatusShape& s, const EscapeConverters& table, int32_t size,
                       const void* source, int32_t* produced, void* destination) {
    if (size != int32_t(kInkStatusRecord) || !source)
        return kFormsBadArgument;
    const auto* record = static_cast<const uint8_t*>(source);
    const int32_t raw = ValueAt<int32_t>(record);
    const uint8_t* inner = ValueAt<uint8_t*>(record + 8);
    // The counts live in the inner record, so without it there is nothing to size, not even for a
    // call that only asks for the length.
    if (!inner)
        return kFormsBadArgument;
    const int32_t count = ValueAt<int32_t>(inner + 4), pairs = ValueAt<int32_t>(inner + 16);
    int64_t formSize = 0;
    if (!inkStatusSize(raw, count, pairs, s.item.stride, formSize))
        return kFormsBadArgument;
    if (produced)
        *produced = int32_t(formSize);
    if (!destination)
        return 0;
    auto* form = static_cast<uint8_t*>(destination);
    // The skip-texts flag has no effect on these forms; the last member is fixed to false.
    const TextMode mode{s.wide, s.wide && table.formFlag != 1, false};
    PutInt64(form, ValueAt<int32_t>(inner));
    PutInt64(form + 8, raw);
    // A null raw pointer leaves the room unwritten, while the length at 8 still gives the record's
    // value.
    if (const uint8_t* bytes = ValueAt<uint8_t*>(inner + 32); bytes && raw > 0)
        std::memcpy(form + kInkStatusRawAt, bytes, size_t(raw));
    PutInt64(form + kInkStatusCountAt, count);
    PutInt64(form + kInkStatusPairsAt, pairs);
    writeElements(s.item, kInkItemRecord, ValueAt<uint8_t*>(inner + 8), count, form + kInkStatusHeader, mode);
    // Pairs start right behind the last item, at 1136 + 2 * 2160 = 5456 for two ANSI items, and so
    // move with the item count.
    writeElements(kInkPairLayout, kInkPairRecord, ValueAt<uint8_t*>(inner + 24), pairs,
                  form + kInkStatusHeader + size_t(count) * s.item.stride, mode);
    return 0;
}

int32_t inkStatusRequest(const InkStatusShape& s, const EscapeConverters& table, int32_t size,
                         const void* source, int32_t* produced, void* destination) {
    if (!source || size < int32_t(kInkStatusHeader))
        return kFormsBadArgument;
    const auto* form = static_cast<const uint8_t*>(source);
    const int32_t raw = int32_t(ValueAt<int64_t>(form + 8));
    const int32_t count = int32_t(ValueAt<int64_t>(form + kInkStatusCountAt));
    const int32_t pairs = int32_t(ValueAt<int64_t>(form + kInkStatusPairsAt));
    int64_t formSize = 0;
    // Both counts and the raw length come from the payload, so they are checked together against
    // its real size before any of them bounds a copy.
    if (!inkStatusSize(raw, count, pairs, s.item.stride, formSize) || formSize != size)
        return kFormsBadArgument;
    if (produced)
        *produced = int32_t(kInkStatusRecord);
    if (!destination)
        return 0;
    auto* record = static_cast<uint8_t*>(destination);
    // The raw length goes into the outer record first; with a null inner pointer this is all the
    // request delivers, and it still returns 0.
    std::memcpy(record, &raw, 4);
    uint8_t* inner = ValueAt<uint8_t*>(record + 8);
    if (!inner)
        return 0;
    const TextMode mode{s.wide, s.wide && table.formFlag != 1, false};
    const int32_t value = int32_t(ValueAt<int64_t>(form));
    std::memcpy(inner, &value, 4);
    // The counts go between the inner record's pointers at 8, 24 and 32, which are left alone and
    // must already lead to enough room for the items, pairs and raw bytes.
    std::memcpy(inner + 4, &count, 4);
    std::memcpy(inner + 16, &pairs, 4);
    if (uint8_t* bytes = ValueAt<uint8_t*>(inner + 32); bytes && raw > 0)
        std::memcpy(bytes, form + kInkStatusRawAt, size_t(raw));
    readElements(s.item, kInkItemRecord, form + kInkStatusHeader, count, ValueAt<uint8_t*>(inner + 8), mode);
    readElements(kInkPairLayout, kInkPairRecord, form + kInkStatusHeader + size_t(count) * s.item.stride,
                 pairs, ValueAt<uint8_t*>(inner + 24), mode);
    return 0;
}

// Converter numbers 12 to 34 onto their layouts; null where no command needs the number.
constexpr const TableForm* kTableForms[kLastTableForm - kFirstTableForm + 1] = {
    &kTextItemsFormA, &kTextItemsFormW, nullptr,           &kChoiceForm,      &kTextPairsFormA,
    &kTextPairsFormW, &kEntryFormA,     &kEntryFormW,      &kItemValueFormA,  &kItemValueFormW,
    &kItemRangeFormA, &kItemRangeFormW, &kStatusSpecFormA, &kStatusSpecFormW, &kInkInfoFormA,
    &kInkInfoFormW,   nullptr,          nullptr,           &kInkExFormA,      &kInkExFormW,
    &kValuePairForm,  &kTextPairsFormA, &kTextPairsFormW,
};

// A slot's function is not told its number, so the number is built in as a template argument.
// Numbers with a null layout are instantiated as well, but fillForms keeps them out of the slots.
template <int32_t Slot>
int32_t tableFormReply(const EscapeConverters& t, int32_t size, const void* source, int32_t* produced,
                       void* destination) {
    return replyOf(*kTableForms[Slot - kFirstTableForm], t, size, source, produced, destination);
}
template <int32_t Slot>
int32_t tableFormRequest(const EscapeConverters& t, int32_t size, const void* source, int32_t* produced,
                         void* destination) {
    return requestOf(*kTableForms[Slot - kFirstTableForm], t, size, source, produced, destination);
}
// A reference template argument needs an object with static storage, so the two shapes must stay
// namespace-level constants.
template <const InkStatusShape& S>
int32_t inkReply(const EscapeConverters& t, int32_t size, const void* source, int32_t* produced,
                 void* destination) {
    return inkStatusReply(S, t, size, source, produced, destination);
}
template <const InkStatusShape& S>
int32_t inkRequest(const EscapeConverters& t, int32_t size, const void* source, int32_t* produced,
                   void* destination) {
    return inkStatusRequest(S, t, size, source, produced, destination);
}

template <int32_t... I>
void fillForms(std::array<ConverterSlot, kConverterSlots>& slots, std::integer_sequence<int32_t, I...>) {
    auto one = [&](int32_t slot, const TableForm* f, EscapeConverter reply, EscapeConverter request) {
        // A null layout leaves its slot untouched, and a direction the layout lacks gets a null
        // function: slot 32, the value pairs, has a reply but no request.
        if (f)
            slots[size_t(slot)] = {f->reply ? reply : nullptr, f->request ? request : nullptr};
    };
    (one(I + kFirstTableForm, kTableForms[I], &tableFormReply<I + kFirstTableForm>,
         &tableFormRequest<I + kFirstTableForm>),
     ...);
}

} // namespace

// Null does not prove that a slot is empty: 28 and 29 have converters but no TableForm, so callers
// must test the result before using it.
const TableForm* TableFormOf(int32_t slot) {
    if (slot < kFirstTableForm || slot > kLastTableForm)
        return nullptr;
    return kTableForms[slot - kFirstTableForm];
}

void FillTableFormSlots(std::array<ConverterSlot, kConverterSlots>& slots) {
    fillForms(slots, std::make_integer_sequence<int32_t, kLastTableForm - kFirstTableForm + 1>());
    // These two slots were passed over by fillForms, their layouts being null, so they are filled
    // by hand; slot 14 keeps what the caller had in it.
    slots[kInkStatusA] = {&inkReply<kInkShapeA>, &inkRequest<kInkShapeA>};
    slots[kInkStatusW] = {&inkReply<kInkShapeW>, &inkRequest<kInkShapeW>};
}

} // namespace escape
