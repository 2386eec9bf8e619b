// The forms of the function table's records (converters 12 to 34): the size rule of both directions,
// the element loop at its strides, the text flags, the two converter flags and the ink status set.
#include "escape_converters.h"
#include "pic_table_forms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace escape;
using Bytes = std::vector<uint8_t>;

// Form fields are 64 bits wide, even where the record holds 16 or 32 bits.
int64_t at64(const Bytes& b, size_t at) {
    int64_t v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}
// T decides how many bytes are written, so the tests name it explicitly to match the record's
// field. There is no range check.
template <typename T> void put(Bytes& b, size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}
// Stores the address itself. The buffer behind it must stay alive and must not be resized until
// the conversion is done.
void putPointer(Bytes& b, size_t at, const void* p) {
    std::memcpy(b.data() + at, &p, sizeof p);
}
std::string ansiAt(const Bytes& b, size_t at) {
    return reinterpret_cast<const char*>(b.data() + at);
}
// Stops at the first zero pair, so the text must be terminated within the buffer.
std::u16string wideAt(const Bytes& b, size_t at) {
    std::u16string s;
    for (size_t i = at; b[i] || b[i + 1]; i += 2)
        s.push_back(char16_t(b[i] | b[i + 1] << 8));
    return s;
}
// The rest of the room is zero and terminates the text, which must therefore be shorter than the
// room.
Bytes ansiText(const std::string& s, size_t room = 1056) {
    Bytes b(room, 0);
    std::memcpy(b.data(), s.data(), s.size());
    return b;
}

// Keeps one converter table and the last produced size. A null form or record asks for the check
// and the size without writing anything.
struct Converter {
    EscapeConverters table;
    int32_t produced = -1;
    int32_t reply(int32_t slot, const Bytes& record, Bytes* form, int32_t flag = 0, int32_t skip = 0) {
        // Both flags are members of the table and would stay set, so each call writes them anew.
        table.formFlag = flag;
        table.skipTexts = skip;
        return table.ConvertReply(slot, int32_t(record.size()), record.data(), &produced,
                                  form ? form->data() : nullptr);
    }
    int32_t request(int32_t slot, const Bytes& form, Bytes* record, int32_t flag = 0, int32_t skip = 0) {
        table.formFlag = flag;
        table.skipTexts = skip;
        return table.ConvertRequest(slot, int32_t(form.size()), form.data(), &produced,
                                    record ? record->data() : nullptr);
    }
};

// The record size each reply converter takes, and the form size of a request with no elements.
struct Sizes {
    // The form size for a request counts its fixed part alone. For slot 20 that is 104 bytes of
    // form for a record of 40.
    int32_t slot, record, emptyRequest; // 0: no request direction
};
constexpr Sizes kSizes[] = {
    {12, 16, 0},      {13, 16, 0},   {15, 1040, 1040}, {16, 16, 0},    {17, 16, 0},    {18, 1048, 1040},
    {19, 1048, 1040}, {20, 40, 104}, {21, 60, 136},    {22, 40, 0},    {23, 56, 0},    {24, 1064, 2136},
    {25, 1064, 3192}, {26, 16, 8},   {27, 16, 8},      {28, 16, 1136}, {29, 16, 1136}, {30, 1040, 1048},
    {31, 1040, 1048}, {32, 1040, 0}, {33, 16, 0},      {34, 16, 0},
};

// Every converter takes exactly its size, and the numbers that no command uses are absent.
TEST(TableForms, EveryConverterAnswersFiveForAWrongSize) {
    Converter c;
    // Slots 28 and 29 follow the pointer at 8 even for an empty record, so they need a real inner
    // block. The others accept a null pointer while their count is zero.
    Bytes inner(kInkStatusInner, 0);
    for (const Sizes& s : kSizes) {
        Bytes record(size_t(s.record), 0);
        if (s.slot == 28 || s.slot == 29)
            putPointer(record, 8, inner.data());
        EXPECT_EQ(c.reply(s.slot, record, nullptr), 0) << s.slot;
        // The pointer still refers to the full record. One of the sizes claims 8 bytes more than
        // exist, so the size must be refused before anything is read.
        for (int32_t wrong : {s.record - 1, s.record + 8, 0})
            EXPECT_EQ(c.table.ConvertReply(s.slot, wrong, record.data(), &c.produced, nullptr), 5) << s.slot;
        Bytes form(size_t(s.emptyRequest ? s.emptyRequest : 8), 0);
        if (!s.emptyRequest) {
            EXPECT_EQ(c.request(s.slot, form, nullptr), 5) << s.slot << " has no request direction";
            continue;
        }
        EXPECT_EQ(c.request(s.slot, form, nullptr), 0) << s.slot;
        // One byte too few or too many is enough for a refusal.
        for (int32_t wrong : {s.emptyRequest - 1, s.emptyRequest + 1})
            EXPECT_EQ(c.table.ConvertRequest(s.slot, wrong, form.data(), &c.produced, nullptr), 5) << s.slot;
    }
    Bytes any(4096, 0);
    for (int32_t absent : {14})
        EXPECT_EQ(c.reply(absent, Bytes(16, 0), &any), 5);
}

TEST(TableForms, EmptyListsConvertToTheirHeaderAlone) {
    Converter c;
    Bytes form(2048, 0xA5);
    EXPECT_EQ(c.reply(kTextItemsA, Bytes(16, 0), &form), 0);
    EXPECT_EQ(c.produced, 8);
    EXPECT_EQ(at64(form, 0), 0);
    // The byte right after the count keeps its fill, so nothing was written beyond the header.
    EXPECT_EQ(form[8], 0xA5);
    EXPECT_EQ(c.reply(kChoiceList, Bytes(1040, 0), &form), 0);
    EXPECT_EQ(c.produced, 1040);
}

// Elements at their strides with their fields; the reserved bytes are left as they were.
TEST(TableForms, TextItemsAndChoicesSitAtTheirStrides) {
    Converter c;
    // Item records are 1040 bytes apart with a text pointer in front. Just the second one is
    // filled in, so a wrong stride would show up in its fields.
    Bytes items(2 * 1040, 0), texts = ansiText("second");
    put<int32_t>(items, 1040 + 8, -7);
    put<int32_t>(items, 1040 + 20, 9);
    putPointer(items, 1040, texts.data());
    Bytes record(16, 0);
    put<int32_t>(record, 0, 2);
    putPointer(record, 8, items.data());
    Bytes form(8 + 2 * 1584, 0xA5);
    // The record offsets 8 and 20 become the form offsets 528 and 552 of the item, whose form
    // stride is 1584.
    ASSERT_EQ(c.reply(kTextItemsA, record, &form), 0);
    EXPECT_EQ(c.produced, 8 + 2 * 1584);
    EXPECT_EQ(form[8], 0xA5) << "a null text without a flag leaves its field";
    EXPECT_EQ(ansiAt(form, 8 + 1584), "second");
    EXPECT_EQ(at64(form, 8 + 1584 + 528), -7);
    EXPECT_EQ(at64(form, 8 + 1584 + 552), 9);
    EXPECT_EQ(form[8 + 1584 + 560], 0xA5);

    // Choice elements take 1032 bytes in the record and 1048 in the form; the value moves from
    // offset 4 to offset 8.
    Bytes elements(2 * 1032, 0), choice(1040, 0);
    put<int32_t>(elements, 1032 + 4, -3);
    put<int32_t>(choice, 4, 2);
    putPointer(choice, 8, elements.data());
    Bytes choiceForm(1040 + 2 * 1048, 0);
    ASSERT_EQ(c.reply(kChoiceList, choice, &choiceForm), 0);
    EXPECT_EQ(at64(choiceForm, 8), 2);
    EXPECT_EQ(at64(choiceForm, 1040 + 1048 + 8), -3);
    // And back: the record's element array gets the values.
    Bytes again(1040, 0), array(2 * 1032, 0);
    // The caller supplies the element array. The converter writes through the pointer already in
    // the target record, so it must be set before the request.
    putPointer(again, 8, array.data());
    ASSERT_EQ(c.request(kChoiceList, choiceForm, &again), 0);
    // The produced size is that of the record alone; the two elements in the separate array are
    // not counted.
    EXPECT_EQ(c.produced, 1040);
    int32_t v;
    std::memcpy(&v, array.data() + 1032 + 4, 4);
    EXPECT_EQ(v, -3);
}

TEST(TableForms, InkItemsFlagANullTextAndExtendV0WithoutSign) {
    Converter c;
    Bytes items(1072, 0), first = ansiText("Cyan");
    putPointer(items, 0, first.data());
    // Both fields hold -1 in the record, which makes their different extension visible: 4294967295
    // at 536 and -1 at 544.
    put<int32_t>(items, 8, -1);
    put<int32_t>(items, 12, -1);
    Bytes record(16, 0);
    put<int32_t>(record, 0, 1);
    putPointer(record, 8, items.data());
    Bytes form(8 + 2160, 0xA5);
    ASSERT_EQ(c.reply(kInkInfoA, record, &form), 0);
    // Each text has a flag word before it: 0 here because the first text is present, 1 at 600
    // because the second pointer is null.
    EXPECT_EQ(at64(form, 8), 0);
    EXPECT_EQ(ansiAt(form, 16), "Cyan");
    EXPECT_EQ(at64(form, 8 + 536), int64_t(0xFFFFFFFF));
    EXPECT_EQ(at64(form, 8 + 544), -1);
    EXPECT_EQ(at64(form, 8 + 600), 1);
    // A text flagged as null has its field left alone.
    EXPECT_EQ(form[8 + 608], 0xA5);
    // The wide form of the ANSI record widens the text.
    Bytes wide(8 + 3216, 0);
    // Form flag 1 says that the record is the ANSI one although the wide converter is used.
    ASSERT_EQ(c.reply(kInkInfoW, record, &wide, 1), 0);
    EXPECT_EQ(wideAt(wide, 16), u"Cyan");
    EXPECT_EQ(at64(wide, 8 + 1064), int64_t(0xFFFFFFFF));
    EXPECT_EQ(at64(wide, 8 + 1128), 1);
}

TEST(TableForms, ExtendedInkStatusRequestCountsItsItemsFromOffsetZero) {
    Converter c;
    Bytes form(1048 + 2 * 2160, 0);
    // The two counts differ on purpose: the form has room for the 2 items of offset 0, and the 5
    // at offset 8 is merely carried over.
    put<int64_t>(form, 0, 2);
    put<int64_t>(form, 8, 5);
    Bytes items(2 * 1072, 0), record(1040, 0);
    putPointer(record, 8, items.data());
    // The value of the second item, which must land at 1072 + 12 in the record's array.
    put<int64_t>(form, 1048 + 2160 + 544, -4);
    ASSERT_EQ(c.request(kInkStatusExA, form, &record), 0);
    EXPECT_EQ(c.produced, 1040);
    int32_t got[2];
    std::memcpy(got, record.data(), 8);
    EXPECT_EQ(got[0], 2);
    EXPECT_EQ(got[1], 5);
    std::memcpy(got, items.data() + 1072 + 12, 4);
    EXPECT_EQ(got[0], -4);
    // Sized for 5 items while offset 0 says 2. It is refused, which shows that the size is not
    // checked against offset 8.
    Bytes bigger(1048 + 5 * 2160, 0);
    put<int64_t>(bigger, 0, 2);
    put<int64_t>(bigger, 8, 5);
    EXPECT_EQ(c.request(kInkStatusExA, bigger, &record), 5);
    // The reply writes its own size at 16 from the filled count.
    put<int32_t>(record, 4, 1);
    Bytes reply(1048 + 2160, 0);
    ASSERT_EQ(c.reply(kInkStatusExA, record, &reply), 0);
    // With one filled item the size is 1048 + 2160 = 3208, although the word at 0 still says 2.
    EXPECT_EQ(at64(reply, 16), 1048 + 2160);
    EXPECT_EQ(at64(reply, 8), 1);
}

TEST(TableForms, EntryListsCarryNoTextsUnderTheSkipFlag) {
    Converter c;
    Bytes entries(1080, 0), text = ansiText("entry");
    putPointer(entries, 0, text.data());
    // The values have their top bits set to show the extension: the 16-bit fields come out as
    // 0xFFFF and 0x8001, while the 32-bit -2 keeps its sign.
    put<uint16_t>(entries, 8, 0xFFFF);
    put<uint16_t>(entries, 28 + 14, 0x8001);
    put<int32_t>(entries, 24, -2);
    Bytes record(1048, 0);
    // Both the top and the bottom bit are set, so a value cut to 32 bits would be noticed in
    // either direction.
    put<int64_t>(record, 0, int64_t(0x8000000000000001));
    put<int32_t>(record, 8, 1);
    putPointer(record, 16, entries.data());
    for (int32_t skip : {0, 1}) {
        Bytes form(1040 + 1704, 0xA5);
        ASSERT_EQ(c.reply(kEntryListA, record, &form, 0, skip), 0);
        EXPECT_EQ(at64(form, 0), int64_t(0x8000000000000001));
        EXPECT_EQ(at64(form, 1040 + 528), 0xFFFF);
        EXPECT_EQ(at64(form, 1040 + 656), 0x8001);
        EXPECT_EQ(at64(form, 1040 + 592), -2);
        if (skip)
            EXPECT_EQ(form[1040], 0xA5);
        else
            EXPECT_EQ(ansiAt(form, 1040), "entry");
        // Back into a record whose entry has a text buffer.
        Bytes buffer(1056, 0x5A), back(1048, 0), array(1080, 0);
        buffer[1055] = 0;
        putPointer(array, 0, buffer.data());
        putPointer(back, 16, array.data());
        ASSERT_EQ(c.request(kEntryListA, form, &back, 0, skip), 0);
        EXPECT_EQ(at64(back, 0), int64_t(0x8000000000000001));
        // Under the skip flag the request leaves the caller's text buffer alone, just as the reply
        // left the text field.
        EXPECT_EQ(buffer[0], skip ? 0x5A : 'e');
    }
}

// A wide status description form made from the ANSI record halves its value at 12 into offset 24; the
// request doubles it back.
TEST(TableForms, WideStatusSpecFromTheAnsiRecordHalvesAndDoubles) {
    Converter c;
    Bytes a = ansiText("VK"), b = ansiText("long");
    Bytes record(1064, 0);
    // The field at 12 goes into offset 24 and is halved; its neighbour at 16 goes into offset 32
    // as it is.
    put<int32_t>(record, 12, 520);
    put<int32_t>(record, 16, 10);
    putPointer(record, 24, a.data());
    Bytes form(3192, 0);
    ASSERT_EQ(c.reply(kStatusSpecW, record, &form, 1), 0);
    EXPECT_EQ(at64(form, 24), 260);
    EXPECT_EQ(at64(form, 32), 10);
    EXPECT_EQ(at64(form, 40), 0);
    EXPECT_EQ(wideAt(form, 48), u"VK");
    // The second text pointer is null in this record, so its flag is set.
    EXPECT_EQ(at64(form, 1104), 1);
    // -7 / 2 gives -3; a right shift would give -4.
    put<int32_t>(record, 12, -7);
    ASSERT_EQ(c.reply(kStatusSpecW, record, &form, 1), 0);
    EXPECT_EQ(at64(form, 24), -3) << "toward zero";

    put<int64_t>(form, 24, 260);
    // Clears the flag that the reply set, since the form now carries a second text. With the flag
    // at 1 it would count as null.
    put<int64_t>(form, 1104, 0);
    const std::u16string longer = u"long text";
    std::memcpy(form.data() + 1112, longer.c_str(), (longer.size() + 1) * 2);
    // A request writes texts into buffers that the record already points to, so both are attached
    // beforehand.
    Bytes back(1064, 0), ta(1056, 0), tb(1056, 0);
    putPointer(back, 24, ta.data());
    putPointer(back, 32, tb.data());
    ASSERT_EQ(c.request(kStatusSpecW, form, &back, 1), 0);
    int32_t v;
    std::memcpy(&v, back.data() + 12, 4);
    EXPECT_EQ(v, 520);
    EXPECT_EQ(ansiAt(ta, 0), "VK");
    EXPECT_EQ(ansiAt(tb, 0), "long text");
    // Under form flag 0 the value is carried as it is.
    ASSERT_EQ(c.request(kStatusSpecW, form, &back, 0), 0);
    std::memcpy(&v, back.data() + 12, 4);
    EXPECT_EQ(v, 260);
}

// The wide range form from the ANSI header: 40-byte header, entries pointer at 32, 28-byte entries.
TEST(TableForms, WideRangeFromTheAnsiHeaderUsesItsStrides) {
    Converter c;
    // Both strides are marked in one array: the second entry begins at 28 in the ANSI layout and
    // at 48 in the wide one, so 77 or 99 tells which stride was used.
    Bytes entries(2 * 48, 0), header(56, 0);
    put<int32_t>(entries, 28 + 20, 77);
    put<int32_t>(entries, 48 + 20, 99);
    put<int32_t>(header, 4, 2);
    // A 16-bit field that must keep its sign when it is widened.
    put<int16_t>(header, 10, -2);
    putPointer(header, 48, entries.data());
    Bytes form(88 + 2 * 176, 0);
    ASSERT_EQ(c.reply(kItemRangeW, header, &form, 0), 0);
    EXPECT_EQ(at64(form, 24), -2);
    EXPECT_EQ(at64(form, 88 + 176 + 40), 99);
    Bytes ansi(40, 0);
    put<int32_t>(ansi, 4, 2);
    putPointer(ansi, 32, entries.data());
    EXPECT_EQ(c.reply(kItemRangeW, header, &form, 1), 5) << "the ANSI header is 40 bytes";
    // The same entry array read through the 40-byte header now gives 77, because the second entry
    // is taken at 28.
    ASSERT_EQ(c.reply(kItemRangeW, ansi, &form, 1), 0);
    EXPECT_EQ(at64(form, 88 + 176 + 40), 77);
}

TEST(TableForms, RequestCountsAreCheckedInSixtyFourBits) {
    Converter c;
    Bytes form(1040, 0);
    // 0x40000000 * 1048 is 131 * 2^33, so its low 32 bits are zero and a 32-bit check would accept
    // the 1040-byte form as complete.
    for (int64_t count : {int64_t(-1), int64_t(0x40000000), int64_t(0x7FFFFFFF)}) {
        put<int64_t>(form, 8, count);
        EXPECT_EQ(c.request(kChoiceList, form, nullptr), 5) << count;
        EXPECT_EQ(c.request(kEntryListW, form, nullptr), 5) << count;
    }
    // A count of 2^32 + 1 is read as 1.
    Bytes one(1040 + 1048, 0);
    // The low 32 bits are 1, which agrees with the single element of 1048 bytes that the form has.
    put<int64_t>(one, 8, (int64_t(1) << 32) + 1);
    EXPECT_EQ(c.request(kChoiceList, one, nullptr), 0);
}

TEST(TableForms, InkStatusCarriesRawBytesItemsAndPairs) {
    Converter c;
    Bytes items(1072, 0), pairs(2 * 1032, 0), raw(10, 0), inner(kInkStatusInner, 0);
    Bytes first = ansiText("Cyan"), second = ansiText("not carried");
    putPointer(items, 0, first.data());
    putPointer(items, 40, second.data());
    put<int32_t>(items, 8, -1);
    // Ten bytes are available and the record asks for six, so the byte after the sixth shows
    // whether the length is respected.
    for (int i = 0; i < 10; ++i)
        raw[size_t(i)] = uint8_t(i + 1);
    put<int32_t>(pairs, 1032 + 4, -1);
    // The inner block holds the item count at 4 and the pair count at 16, each with its array
    // pointer 8 or 4 bytes later, and the raw bytes' pointer at 32.
    put<int32_t>(inner, 0, 4);
    put<int32_t>(inner, 4, 1);
    putPointer(inner, 8, items.data());
    put<int32_t>(inner, 16, 2);
    putPointer(inner, 24, pairs.data());
    putPointer(inner, 32, raw.data());
    Bytes record(16, 0);
    // The raw length is in the outer record and not in the inner block, which holds the pointer to
    // the bytes.
    put<int32_t>(record, 0, 6);
    putPointer(record, 8, inner.data());
    // 1136 fixed bytes, one item of 2160 and two pairs of 1040 make 5376.
    const size_t size = 1136 + 2160 + 2 * 1040;
    Bytes form(size, 0xA5);
    ASSERT_EQ(c.reply(kInkStatusA, record, &form), 0);
    EXPECT_EQ(size_t(c.produced), size);
    EXPECT_EQ(at64(form, 0), 4);
    EXPECT_EQ(at64(form, 8), 6);
    EXPECT_EQ(form[16 + 5], 6);
    EXPECT_EQ(form[16 + 6], 0xA5) << "six raw bytes only";
    EXPECT_EQ(at64(form, 96), 1);
    EXPECT_EQ(at64(form, 104), 2);
    EXPECT_EQ(ansiAt(form, 1136 + 8), "Cyan");
    EXPECT_EQ(at64(form, 1136 + 536), int64_t(0xFFFFFFFF));
    EXPECT_EQ(form[1136 + 600], 0xA5) << "the second text is not carried";
    // The pairs start after the items. The second one is at 1136 + 2160 + 1040, with its second
    // value 8 bytes in.
    EXPECT_EQ(at64(form, 1136 + 2160 + 1040 + 8), -1);

    // Above 80 raw bytes the counts would be overwritten.
    put<int32_t>(record, 0, 200);
    EXPECT_EQ(c.reply(kInkStatusA, record, nullptr), 5);
    Bytes request(1136, 0);
    put<int64_t>(request, 8, 200);
    EXPECT_EQ(c.request(kInkStatusA, request, nullptr), 5);
    // Exactly 80 still fits, so the limit itself is allowed.
    put<int64_t>(request, 8, 80);
    EXPECT_EQ(c.request(kInkStatusA, request, nullptr), 0);
    put<int64_t>(request, 104, 1);
    EXPECT_EQ(c.request(kInkStatusA, request, nullptr), 5) << "one pair needs 1040 more bytes";
}

} // namespace
