// The record converters walked over all twelve forms: every carried field at its place with its value
// sign-extended, every other byte of a reply zero, and a request writing only its fields.
#include "escape_converters.h"
#include "pic_forms.h"
#include "pic_interface.h"
#include "pic_reply_decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using escape::EscapeConverters;
using escape::FormLayout;
using escape::kPicForms;

using Bytes = std::vector<uint8_t>;

// Reads the eight bytes at a byte offset as one signed value. The copy through memcpy avoids an
// unaligned or aliasing read from the byte vector. The offset is not checked, so a caller must
// keep at + 8 within the vector.
int64_t at64(const Bytes& b, size_t at) {
    int64_t v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}

// Calls visit(field or text, record offset, form offset) for every carried place of a form.
template <typename Fields, typename Texts> void eachPlace(const FormLayout& f, Fields&& fields, Texts&& texts) {
    // A run is a block of fields and texts repeated run.count times. Within each repetition the
    // fields are visited before the texts, and both callbacks get absolute offsets, so they need
    // no knowledge of runs.
    for (const escape::FormRun& run : f.runs)
        for (uint32_t k = 0; k < run.count; ++k) {
            // Record and form advance by separate strides because a field takes 2 or 4 bytes in
            // the record but 8 in the form. With strides of 40 and 104, for example, repetition 18
            // starts 720 bytes into the record's run and 1872 into the form's.
            const uint32_t rec = run.record + k * run.recordStride, form = run.form + k * run.formStride;
            for (const escape::FormField& x : run.fields)
                fields(x, rec + x.record, form + x.form);
            for (const escape::FormText& t : run.texts)
                texts(t, rec + t.record, form + t.form);
        }
}

// Every form's places lie inside its sizes and never overlap, in the record nor in the form.
TEST(Converters, FormTablesStayInsideTheirSizesWithoutOverlap) {
    for (const FormLayout& f : kPicForms) {
        // One counter per byte of each side, zero while the byte is free. Sizing them from the
        // layout makes them serve for the bounds check as well.
        std::vector<int> rec(f.recordSize), form(f.formSize);
        // A fatal assertion in here leaves only the lambda, so the walk goes on to the next place.
        // The bounds check has to stay ahead of the loop, which indexes the counters without any
        // check of its own.
        auto claim = [&](std::vector<int>& used, size_t at, size_t n, const char* side) {
            ASSERT_LE(at + n, used.size()) << f.name << " " << side << " at " << at;
            // The post-increment compares the count before this claim, so the first claim of a
            // byte sees 0 and passes, while a second one sees 1 and fails.
            for (size_t i = at; i < at + n; ++i)
                ASSERT_EQ(used[i]++, 0) << f.name << " " << side << " byte " << i << " taken twice";
        };
        eachPlace(
            f,
            [&](const escape::FormField& x, uint32_t r, uint32_t o) {
                // The width is in bits: a 16-bit field claims 2 record bytes and a 32-bit one
                // claims 4, while either fills a whole 8-byte slot of the form.
                claim(rec, r, x.width / 8, "record");
                claim(form, o, 8, "form");
            },
            [&](const escape::FormText& t, uint32_t r, uint32_t o) {
                // Texts are not widened the way numbers are: they take the same number of bytes on
                // both sides, two per character when wide.
                claim(rec, r, t.chars * (t.wide ? 2 : 1), "record");
                claim(form, o, t.chars * (t.wide ? 2 : 1), "form");
            });
        // A zero tableColumn means the form has no such column. Where there is one, a single
        // 8-byte pointer in the record stands against a whole column of slots in the form, so
        // eachPlace cannot describe it and it is claimed by hand.
        if (f.tableColumn) {
            claim(rec, escape::kSpecTablePointer, 8, "record");
            claim(form, f.tableColumn, 8 * escape::kTableColumnSlots, "form");
        }
    }
}

TEST(Converters, SizesAndDirectionsOfTheTwelveForms) {
    // The row index is the converter slot, so the order matters. Slots 4 and 5 convert both ways,
    // slots 8 and 9 take requests only, and the remaining rows give replies only.
    const struct {
        uint32_t record, form;
        bool reply, request;
    } expected[] = {{144, 1608, true, false},    {272, 1896, true, false},   {960, 1208, true, false},
                    {1848, 2232, true, false},   {2036, 3000, true, true},   {3368, 4632, true, true},
                    {10336, 41776, true, false}, {18000, 66496, true, false}, {152, 304, false, true},
                    {152, 560, false, true},     {1304, 1352, true, false},  {2604, 2696, true, false}};
    EscapeConverters table;
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(kPicForms[i].recordSize, expected[i].record) << i;
        EXPECT_EQ(kPicForms[i].formSize, expected[i].form) << i;
        // An absent direction has to be a null entry in a freshly built table, not a converter
        // that fails when called.
        EXPECT_EQ(table.slots[i].reply != nullptr, expected[i].reply) << i;
        EXPECT_EQ(table.slots[i].request != nullptr, expected[i].request) << i;
    }
    // Slots 12 to 34 carry the function table's forms (table_form_test); 14 is used by no command.
    for (size_t i = std::size(expected); i < escape::kConverterSlots; ++i)
        EXPECT_EQ(table.slots[i].reply != nullptr, i != 14) << i;
    // Both members start at zero in a newly constructed table; the tests below convert without
    // setting either.
    EXPECT_EQ(table.formFlag, 0);
    EXPECT_EQ(table.skipTexts, 0);
}

// A record with a distinct value in every carried field (the first int32 -1, the first int16 -2) and
// junk everywhere else: the form holds each value sign-extended and nothing else.
TEST(Converters, ReplyCarriesEveryNamedFieldAndNothingElse) {
    EscapeConverters table;
    for (size_t slot = 0; slot < kPicForms.size(); ++slot) {
        const FormLayout& f = kPicForms[slot];
        if (!f.reply)
            continue;
        // The junk byte 0x5A makes a copied byte that belongs to no field or text show up in the
        // form, where zero is expected.
        Bytes record(f.recordSize, 0x5A), expected(f.formSize, 0);
        // The junk would otherwise form a non-null table pointer that the converter would follow.
        // With a null pointer the column comes out zero, which is what the expected form already
        // holds there.
        if (f.tableColumn)
            std::memset(record.data() + escape::kSpecTablePointer, 0, 8);
        // Counting starts at 3, clear of the two negative values used below, so a field that lands
        // in another field's slot is noticed.
        int64_t next = 3;
        bool first32 = true, first16 = true;
        eachPlace(
            f,
            [&](const escape::FormField& x, uint32_t r, uint32_t o) {
                // The counter advances even when the value is then replaced by -1 or -2, so later
                // fields do not depend on which ones were replaced.
                int64_t v = next++;
                if (x.width == 32 && first32)
                    v = -1, first32 = false;
                else if (x.width == 16 && first16)
                    v = -2, first16 = false;
                // The record receives the value at its own width and the expected form receives
                // all 64 bits. For -1 that is four 0xFF bytes in and eight out, which a
                // zero-extending converter would get wrong.
                if (x.width == 32) {
                    const int32_t w = int32_t(v);
                    std::memcpy(record.data() + r, &w, 4);
                } else {
                    const int16_t w = int16_t(v);
                    std::memcpy(record.data() + r, &w, 2);
                }
                std::memcpy(expected.data() + o, &v, 8);
            },
            [&](const escape::FormText& t, uint32_t r, uint32_t o) {
                // The last character is kept for the terminator, so a 32-character wide text gets
                // 31 characters, or 62 bytes, of content.
                const size_t unit = t.wide ? 2 : 1, bytes = (t.chars - 1) * unit;
                // Dividing by the unit gives both bytes of a wide character the same letter, and
                // adding the record offset usually starts different texts at different letters, so
                // swapped texts are likely to differ.
                for (size_t i = 0; i < bytes; ++i)
                    record[r + i] = expected[o + i] = uint8_t('a' + (i / unit + r) % 26);
                // Only the record needs its terminator written over the junk; the expected form is
                // zero there from the start.
                std::memset(record.data() + r + bytes, 0, unit);
            });
        // Filled with 0xEE rather than zero, so that a byte the converter fails to clear is caught
        // by the comparison.
        Bytes form(f.formSize, 0xEE);
        int32_t produced = 0;
        ASSERT_EQ(table.ConvertReply(int32_t(slot), int32_t(f.recordSize), record.data(), &produced, form.data()), 0)
            << f.name;
        EXPECT_EQ(produced, int32_t(f.formSize)) << f.name;
        // The comparison covers the whole form, gaps between fields included, and stops at the
        // first wrong byte.
        for (size_t i = 0; i < form.size(); ++i)
            ASSERT_EQ(form[i], expected[i]) << f.name << " byte " << i;
        // Without a 32-bit field the sign extension of -1 would have gone untested for this form,
        // so the test insists that one was met.
        EXPECT_FALSE(first32) << f.name << " has no int32";
    }
}

// Places of the forms pinned by their layouts, looked at without the tables.
TEST(Converters, PinnedPlacesOfTheForms) {
    EscapeConverters table;
    // Converts one record and hands the form back by value. The size passed is the vector's own,
    // so each record below must be built at the exact size of its slot. A non-fatal expectation is
    // used because a fatal one cannot appear in a lambda that returns a value.
    auto reply = [&](int32_t slot, const Bytes& record) {
        Bytes form(kPicForms[size_t(slot)].formSize, 0xEE);
        int32_t produced = 0;
        EXPECT_EQ(table.ConvertReply(slot, int32_t(record.size()), record.data(), &produced, form.data()), 0);
        return form;
    };
    auto put32 = [](Bytes& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); };

    // The device name of the printing information.
    Bytes info(960, 0);
    // Nine bytes are the eight characters and their terminator.
    std::memcpy(info.data() + 572, "VK-R2200", 9);
    // The returned form is a temporary that lives until the comparison is done; the pointer into
    // it must not be kept beyond this statement.
    EXPECT_STREQ(reinterpret_cast<const char*>(reply(2, info).data() + 648), "VK-R2200");
    Bytes infoW(1848, 0);
    // Six bytes are two 16-bit characters and a 16-bit terminator.
    std::memcpy(infoW.data() + 1084, u"VK", 6);
    EXPECT_EQ(std::memcmp(reply(3, infoW).data() + 1160, u"VK", 6), 0);

    // The nineteenth data entry is carried, the value after it is not.
    Bytes data(2036, 0);
    // Entries are 40 bytes apart in this record, so the nineteenth, index 18, starts at 720. The
    // 99 goes to 760 = 19 * 40, the first byte after it.
    put32(data, 18 * 40, 77);
    put32(data, 18 * 40 + 28, 78);
    put32(data, 760, 99);
    Bytes form = reply(4, data);
    // In the form the entries are 104 bytes apart: index 18 starts at 1872, and its value from
    // record offset 28 is at 1936.
    EXPECT_EQ(at64(form, 18 * 104), 77);
    EXPECT_EQ(at64(form, 18 * 104 + 64), 78);
    // Nineteen entries end at 19 * 104 = 1976. If the 99 were carried as a twentieth entry, it
    // would show up in this tail.
    for (size_t i = 1976; i < form.size(); ++i)
        ASSERT_EQ(form[i], 0) << i;
    Bytes dataW(3368, 0);
    // The wide record spaces its entries by 60 bytes, so this value sits at 1104 and the uncarried
    // 99 at 1140 = 19 * 60.
    put32(dataW, 18 * 60 + 24, 55);
    put32(dataW, 1140, 99);
    form = reply(5, dataW);
    // Wide form entries are 136 bytes apart, which puts the value at 2504 and the end of the
    // nineteenth entry at 2584, where the zero tail begins.
    EXPECT_EQ(at64(form, 18 * 136 + 56), 55);
    for (size_t i = 2584; i < form.size(); ++i)
        ASSERT_EQ(form[i], 0) << i;

    // A preset name of 255 characters arrives with its terminator.
    Bytes preset(1304, 0);
    // The name fills bytes 4 to 258 and leaves byte 259 as its terminator, the longest text a
    // 256-byte field can hold.
    std::memset(preset.data() + 4, 'n', 255);
    form = reply(10, preset);
    // Building a string from the bare pointer reads up to the first zero, so the length comparison
    // also shows that no character was lost and none added.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(form.data() + 8)), std::string(255, 'n'));
    EXPECT_EQ(form[8 + 255], 0);

    // The last pair of the printer description at each form's own place.
    Bytes desc(144, 0), descW(272, 0);
    // The same last value lies at different places in the two variants: record byte 124 goes to
    // form byte 1568 in the narrow one, record byte 236 to form byte 1824 in the wide one.
    put32(desc, 124, -7);
    put32(descW, 236, -8);
    EXPECT_EQ(at64(reply(0, desc), 1568), -7);
    form = reply(1, descW);
    EXPECT_EQ(at64(form, 1824), -8);
    // The walk begins at 1608, the size of the narrow form. The 16 bytes skipped are two slots,
    // the second of which holds the -8 just checked.
    for (size_t i = 1608; i < 1896; ++i)
        if (i < 1816 || i >= 1832) { // beyond the narrow form's end only the wide pair is named
            ASSERT_EQ(form[i], 0) << i;
        }
}

TEST(Converters, AvailabilityColumnFollowsTheNamedTable) {
    EscapeConverters table;
    // Value initialisation leaves every function slot null, so only those assigned below can count
    // as available.
    escape::PicFunctionTable functions{};
    // Its address serves merely as a non-null entry; nothing is called through it.
    int dummy = 0;
    functions.slots[0] = &dummy; // the context: never counted
    functions.slots[1] = &dummy;
    functions.slots[5] = &dummy;
    functions.slots[29] = &dummy; // outside the 29 slots
    for (int32_t slot : {0, 1}) {
        for (bool named : {false, true}) {
            Bytes record(kPicForms[size_t(slot)].recordSize, 0), form(kPicForms[size_t(slot)].formSize, 0xEE);
            void* pointer = named ? &functions : nullptr;
            // The record holds the address of the table, not a copy of it, so the table must
            // outlive the conversion that reads through the pointer.
            std::memcpy(record.data() + 32, &pointer, sizeof pointer);
            int32_t produced = 0;
            ASSERT_EQ(table.ConvertReply(slot, int32_t(record.size()), record.data(), &produced, form.data()), 0);
            // The column starts at form byte 56 with one 8-byte slot per function: function 1
            // answers at 64 and function 5 at 96. Slot 0 stays 0 although its pointer is set, and
            // a null table pointer yields 0 throughout.
            for (size_t k = 0; k < 29; ++k)
                EXPECT_EQ(at64(form, 56 + 8 * k), named && (k == 1 || k == 5) ? 1 : 0)
                    << "slot " << slot << " table slot " << k;
            // Byte 288 is the first slot after the column. A converter that counted a thirtieth
            // function would write a 1 here.
            EXPECT_EQ(at64(form, 56 + 8 * 29), 0) << "the table itself is not copied";
        }
    }
}

// The request direction takes the low bits and writes nothing but its fields.
TEST(Converters, RequestTakesLowBitsAndWritesOnlyItsFields) {
    EscapeConverters table;
    for (size_t slot = 0; slot < kPicForms.size(); ++slot) {
        const FormLayout& f = kPicForms[slot];
        if (!f.request)
            continue;
        // The expected record starts with the same 0xEE fill as the real one, so a byte outside
        // the fields must come back exactly as it went in. The converter must therefore not clear
        // the record first.
        Bytes form(f.formSize, 0x33), record(f.recordSize, 0xEE), expected(f.recordSize, 0xEE);
        // The empty text callback leaves the expected bytes of a text at 0xEE, so a request that
        // copied a text into the record would fail the comparison.
        eachPlace(
            f,
            [&](const escape::FormField& x, uint32_t r, uint32_t o) {
                // Each value has a bit just above the field's width. 2^32 + 5 must arrive as 5 in
                // 32 bits and 65537, which is 2^16 + 1, as 1 in 16 bits; neither is refused or
                // clamped.
                const int64_t v = x.width == 32 ? (int64_t(1) << 32) + 5 : 65537;
                std::memcpy(form.data() + o, &v, 8);
                if (x.width == 32) {
                    const int32_t w = 5;
                    std::memcpy(expected.data() + r, &w, 4);
                } else {
                    const int16_t w = 1;
                    std::memcpy(expected.data() + r, &w, 2);
                }
            },
            [](const escape::FormText&, uint32_t, uint32_t) {});
        int32_t produced = 0;
        ASSERT_EQ(table.ConvertRequest(int32_t(slot), int32_t(f.formSize), form.data(), &produced, record.data()), 0);
        EXPECT_EQ(produced, int32_t(f.recordSize));
        // Covers fields and untouched bytes in one pass, since both were worked out in the
        // expected record.
        for (size_t i = 0; i < record.size(); ++i)
            ASSERT_EQ(record[i], expected[i]) << f.name << " byte " << i;
    }
    // The selection's six values only: bytes 24 to 151 of a fresh record stay zero.
    Bytes form(304, 0xFF), record(152, 0);
    // The form is filled with 0xFF throughout, so anything carried beyond the six 4-byte values,
    // which end at byte 24, would be non-zero.
    int32_t produced = 0;
    ASSERT_EQ(table.ConvertRequest(8, 304, form.data(), &produced, record.data()), 0);
    for (size_t i = 24; i < 152; ++i)
        ASSERT_EQ(record[i], 0) << i;
}

TEST(Converters, WrongSizeMissingPointerOrAbsentDirectionAnswersFive) {
    EscapeConverters table;
    // Larger than the largest record or form of the table, 66496 bytes, so even a wrongly accepted
    // size would stay within both buffers.
    Bytes big(70000, 0), out(70000, 0xEE);
    // Starts at a value no conversion produces and is shared by all calls below, so a single check
    // at the end covers every failure.
    int32_t produced = -1;
    for (size_t slot = 0; slot < kPicForms.size(); ++slot) {
        const FormLayout& f = kPicForms[slot];
        const int32_t s = int32_t(slot);
        // Brings both directions under one call shape. The slot is captured, so only the size and
        // the pointers vary between the cases.
        auto convert = [&](bool reply, int32_t size, const void* src, void* dst) {
            return reply ? table.ConvertReply(s, size, src, &produced, dst)
                         : table.ConvertRequest(s, size, src, &produced, dst);
        };
        for (bool reply : {true, false}) {
            const int32_t size = int32_t(reply ? f.recordSize : f.formSize);
            // The size given here is the right one, so the 5 can only come from the missing
            // direction.
            if (!(reply ? f.reply : f.request)) {
                EXPECT_EQ(convert(reply, size, big.data(), out.data()), 5) << f.name << " absent direction";
                continue;
            }
            // One byte too few and one too many are both refused: the size must match exactly, and
            // a larger buffer is no substitute.
            EXPECT_EQ(convert(reply, size - 1, big.data(), out.data()), 5) << f.name;
            EXPECT_EQ(convert(reply, size + 1, big.data(), out.data()), 5) << f.name;
            EXPECT_EQ(convert(reply, size, nullptr, out.data()), 5) << f.name;
            EXPECT_EQ(convert(reply, size, big.data(), nullptr), 5) << f.name;
        }
    }
    EXPECT_EQ(produced, -1) << "no failure sets the produced size";
    // Slot 35 is the first past the end and -1 the last before the start; the index must be
    // checked before it is used to reach an entry.
    EXPECT_EQ(table.ConvertReply(35, 144, big.data(), &produced, out.data()), 5);
    EXPECT_EQ(table.ConvertReply(-1, 144, big.data(), &produced, out.data()), 5);
    // A refused conversion must leave the destination alone, so validation has to come before the
    // first write.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; }));
}

TEST(Converters, AnExceptionInsideAConverterAnswers100) {
    EscapeConverters table;
    // The slots are plain function pointers in a table of its own, so one can be replaced here
    // without affecting other tests. A lambda without captures converts to such a pointer.
    table.slots[20].reply = [](const EscapeConverters&, int32_t, const void*, int32_t*, void*) -> int32_t {
        throw std::runtime_error("boom");
    };
    int32_t produced = 0;
    uint8_t b = 0;
    // The one-byte buffers suffice because the replaced converter throws before touching them. The
    // exception becomes the return value 100 and does not leave ConvertReply.
    EXPECT_EQ(table.ConvertReply(20, 1, &b, &produced, &b), 100);
}

// The group offsets derived from the counts are the ones the record and the form are laid out by.
TEST(Converters, DerivedRangeOffsetsMatchTheLayoutTable) {
    // One row per group and one column per layout: narrow record, narrow form, wide record, wide
    // form. The offsets are written out as numbers, so an error in the derivation cannot also hide
    // in the expectation.
    const uint32_t table[14][4] = {
        {0, 0, 0, 0},             {1708, 6776, 2928, 10648},   {1792, 7056, 3072, 11088},
        {1876, 7336, 3216, 11528}, {7504, 29792, 12864, 46816}, {7616, 30184, 13056, 47432},
        {8484, 33600, 14544, 52800}, {8792, 34776, 15072, 54648}, {8960, 35392, 15360, 55616},
        {9128, 36008, 15648, 56584}, {9312, 36656, 15952, 57584}, {9508, 37384, 16288, 58728},
        {9620, 37776, 16480, 59344}, {10096, 39624, 17296, 62248}};
    // The order of these four must match the columns of the table above and of the prefix and end
    // arrays below.
    const escape::RangeOffsets o[4] = {escape::DeriveRangeOffsets(escape::kRangeRecordA),
                                       escape::DeriveRangeOffsets(escape::kRangeFormA),
                                       escape::DeriveRangeOffsets(escape::kRangeRecordW),
                                       escape::DeriveRangeOffsets(escape::kRangeFormW)};
    for (size_t g = 0; g < 14; ++g)
        for (size_t c = 0; c < 4; ++c)
            EXPECT_EQ(o[c].header[g], table[g][c]) << "group " << g << " column " << c;
    // The prefix sits directly ahead of group 10's header: 16 bytes before it in the records, 9312
    // - 9296, and 32 bytes before it in the forms, 36656 - 36624. The end offsets lie beyond the
    // header of the last group.
    const uint32_t prefix[4] = {9296, 36624, 15936, 57552}, end[4] = {10144, 39728, 17368, 62400};
    for (size_t c = 0; c < 4; ++c) {
        EXPECT_EQ(o[c].prefix, prefix[c]) << c;
        EXPECT_EQ(o[c].end, end[c]) << c;
    }
}

TEST(Converters, TextOperationsBoundAndTerminate) {
    const std::string longA(600, 'x');
    std::vector<char> a(600, 'Z');
    // The source is longer than the limit of 528 bytes including the terminator, so 527 characters
    // remain. Building the string from the pointer relies on the terminator being there.
    escape::CopyTextBoundedA(a.data(), longA.c_str());
    EXPECT_EQ(std::string(a.data()), std::string(527, 'x'));
    EXPECT_EQ(a[528], 'Z') << "wrote past 528 bytes";

    const std::u16string longW(300, u'y');
    std::vector<WCHAR> w(300, u'Z');
    // The wide limit is 264 units including the terminator, the same 528 bytes. Unit 264 is the
    // first that must keep its fill.
    escape::CopyTextBoundedW(w.data(), longW.c_str());
    EXPECT_EQ(std::u16string(w.data()), std::u16string(263, u'y'));
    EXPECT_EQ(w[264], u'Z');

    std::vector<char> narrow(600, 'Z');
    escape::WideToAnsiText(narrow.data(), u"Label");
    EXPECT_STREQ(narrow.data(), "Label");
    // The same buffer is used again, so the long text must replace the earlier label.
    escape::WideToAnsiText(narrow.data(), longW.c_str());
    // Only an upper bound is checked, since how many bytes the characters take depends on the
    // conversion; the terminator must still fall within the first 528 bytes.
    EXPECT_LE(std::strlen(narrow.data()), 527u);
    EXPECT_EQ(narrow[528], 'Z');

    std::vector<WCHAR> wide(300, u'Z');
    escape::AnsiToWideText(wide.data(), "Label");
    EXPECT_EQ(std::u16string(wide.data()), u"Label");
    escape::AnsiToWideText(wide.data(), longA.c_str());
    // Again a bound and not an exact length, with the terminator inside the 264 units.
    EXPECT_LE(std::u16string(wide.data()).size(), 263u);
    EXPECT_EQ(wide[264], u'Z');

    // Nothing is done for a null pointer.
    char keep[4] = "abc";
    // A null source or a null destination answers 0, and the existing text is not even shortened
    // to an empty one.
    EXPECT_EQ(escape::CopyTextBoundedA(keep, nullptr), 0);
    EXPECT_EQ(escape::WideToAnsiText(keep, nullptr), 0);
    EXPECT_EQ(escape::CopyTextBoundedA(nullptr, "x"), 0);
    EXPECT_EQ(escape::AnsiToWideText(nullptr, "x"), 0);
    EXPECT_STREQ(keep, "abc");
}

} // namespace

namespace {

// vkctl's reading of a reply: the named fields of the command's form at their places.
TEST(ReplyDecode, NamesTheFieldsOfEachCommandsForm) {
    // Returns the first value of that name. The marker for a missing name keeps it apart from a
    // field that is present but empty.
    auto find = [](const std::vector<escape::DecodedValue>& values, const std::string& name) {
        for (const auto& v : values)
            if (v.name == name)
                return v.value;
        return std::string("(absent)");
    };
    // 1208 bytes is the form size of converter slot 2, and the decoder recognises the reply of
    // command 109 by it.
    Bytes info(1208, 0);
    std::memcpy(info.data() + 136, "Lab", 4);
    // Eleven bytes are the ten characters and their terminator. Texts come back from the decoder
    // in quotes, numbers without.
    std::memcpy(info.data() + 648, "0x00000001", 11);
    const int64_t width = -3;
    std::memcpy(info.data() + 8, &width, 8);
    auto values = escape::DecodePicReply(109, info.data(), info.size());
    EXPECT_EQ(find(values, "deviceName"), "\"Lab\"");
    EXPECT_EQ(find(values, "modelId"), "\"0x00000001\"");
    EXPECT_EQ(find(values, "paperSize0"), "-3");
    // One byte short yields no values at all, not a partial list.
    EXPECT_TRUE(escape::DecodePicReply(109, info.data(), 1207).empty()) << "not the reply of 109";
    EXPECT_TRUE(escape::DecodePicReply(104, info.data(), 0).empty());

    // The reply of 114 is a 1024-byte message followed by the 3000-byte form of slot 4, 4024 bytes
    // together.
    Bytes data(4024, 0);
    data[0] = 'M';
    const int64_t v = 42;
    // All form offsets shift by the 1024 bytes of message: 1024 + 1872 + 64 = 2960 for this value
    // of entry 18.
    std::memcpy(data.data() + 1024 + 18 * 104 + 64, &v, 8);
    values = escape::DecodePicReply(114, data.data(), data.size());
    EXPECT_EQ(find(values, "message"), "\"M\"");
    EXPECT_EQ(find(values, "entry[18].pair1"), "42");

    Bytes desc(1896, 0);
    const int64_t one = 1;
    // Column slot 5 lies at 56 + 40 = 96.
    std::memcpy(desc.data() + 56 + 8 * 5, &one, 8);
    values = escape::DecodePicReply(122, desc.data(), desc.size());
    EXPECT_EQ(find(values, "table[5]"), "1");
    // Slot 0 is left out by name, which differs from being listed with the value 0.
    EXPECT_EQ(find(values, "table[0]"), "(absent)") << "the context slot is never shown";

    // An all-zero reply is enough here: the check is that the repeated groups and their members
    // get these names, with indexes counted from zero.
    Bytes range(41776, 0);
    values = escape::DecodePicReply(116, range.data(), range.size());
    EXPECT_EQ(find(values, "group10.prefix.value3"), "0");
    EXPECT_EQ(find(values, "group13[1].value1"), "0");
}

} // namespace

#include "oxdd_record.h"
#include "vkr/testing/machine.h"

namespace {

// The session record's texts: cut to their field with no terminator when full, the field's rest zero,
// and never half a character.
TEST(OxddRecordFields, TextsAreCutToTheirFieldWhole) {
    vkr::testing::Machine m;
    escape::OxddRecordHeader h;
    // A non-zero fill shows both whether the rest of a field is cleared and whether a neighbouring
    // field is touched.
    std::memset(&h, 0xEE, sizeof h);
    escape::PutNarrowField(h.printerName, sizeof h.printerName, u"Lab");
    // The explicit length keeps the zero byte in the comparison; a plain C string would stop
    // before it.
    EXPECT_EQ(std::string(h.printerName, 4), std::string("Lab\0", 4));
    EXPECT_EQ(h.printerName[31], 0);
    const std::u16string longName(40, u'n');
    escape::PutNarrowField(h.printerName, sizeof h.printerName, longName.c_str());
    // A full field has no terminator, so it must be read with its length; reading it as a C string
    // would run on into secondName.
    EXPECT_EQ(std::string(h.printerName, 32), std::string(32, 'n'));
    EXPECT_EQ(uint8_t(h.secondName[0]), 0xEE) << "the next field stays as it was";
    // A null text clears the whole field, so nothing of the earlier name remains.
    escape::PutNarrowField(h.printerName, sizeof h.printerName, nullptr);
    EXPECT_EQ(std::string(h.printerName, 32), std::string(32, '\0'));

    // The size here counts 16-bit units, whereas PutNarrowField is given bytes.
    escape::PutWideField(h.oxddModuleW, 16, longName.c_str());
    EXPECT_EQ(std::u16string(h.oxddModuleW, 16), std::u16string(16, u'n'));
    EXPECT_EQ(uint16_t(h.driverNameW[0]), 0xEEEE);
    // The last character is a surrogate pair, so the text has 17 units for a field of 16. Keeping
    // 16 would leave half a pair, so the pair is dropped whole and the last unit is zero.
    std::u16string pair = std::u16string(15, u'a') + u"\U0001F600";
    escape::PutWideField(h.oxddModuleW, 16, pair.c_str());
    EXPECT_EQ(std::u16string(h.oxddModuleW, 16), std::u16string(15, u'a') + u'\0');

    // 31 single bytes and a double-byte character do not fit in 32.
    m.setSetting("acp", "932");
    // In code page 932 the final character takes two bytes, making 33 in all. Its first byte would
    // fit but is not written alone, so byte 31 stays zero.
    const std::u16string kana = std::u16string(31, u'k') + u"\u3042";
    escape::PutNarrowField(h.secondName, sizeof h.secondName, kana.c_str());
    EXPECT_EQ(std::string(h.secondName, 32), std::string(31, 'k') + '\0');
    // With room for both, the same character is written as its two bytes, which shows that the cut
    // above came from the space and not from the character.
    escape::PutNarrowField(h.secondName, sizeof h.secondName, u"\u3042");
    EXPECT_EQ(std::string(h.secondName, 3), std::string("\x82\xA0\0", 3));
}

} // namespace

#include "oxdi_converters.h"

namespace {

TEST(OxdiTable, CommandIdsTakeTheirBankEntries) {
    // Each pair is a command id and its place in a bank of converters. Ids are not in numeric
    // order within the bank, and an id without an entry answers -1.
    const std::pair<int32_t, int32_t> cases[] = {{10, 0},   {213, 10}, {1024, 14}, {223, 15}, {219, 22},
                                                 {500, 24}, {509, 33}, {600, 34},  {603, 37}, {351, 38},
                                                 {61, 39},  {0, -1},   {402, -1},  {510, -1}, {604, -1}};
    for (auto [id, slot] : cases)
        EXPECT_EQ(escape::OxdiConverters::SlotOfCommand(id), slot) << id;
    // A set drops duplicates, so equal sizes prove that each id has just one place in the bank.
    std::set<int32_t> ids(escape::kOxdiCommandSlots.begin(), escape::kOxdiCommandSlots.end());
    EXPECT_EQ(ids.size(), escape::kOxdiCommandSlots.size()) << "each id once";
}

// Declared sizes: the kind's own versions only, the size exact; references count 4 on the wire.
TEST(OxdiTable, DeclaredSizesAreCheckedPerKindAndVersion) {
    // The declared size is what the sender states, native is the size the module's record has, and
    // -2 marks a refusal. Kind 0 shows the rule: 24 declared gives 28 because a reference counts 4
    // on the wire and 8 in the record, while declaring 28 is refused. Kind 2 goes from 542 to 544,
    // so the difference is not a multiple of 4 in each case.
    const struct {
        int32_t kind, version;
        int64_t declared;
        int32_t native;
    } cases[] = {{0, 1, 24, 28},    {0, 1, 28, -2},    {0, 2, 24, -2},   {1, 1, 24, -2},
                 {2, 3, 542, 544},  {2, 3, 544, -2},   {2, 2, 542, -2},  {8, 3, 44, -2},
                 {9, 3, 20, 24},    {14, 1, 12, -2},   {14, 2, 12, 12},  {17, 1, 0, -2},
                 {-1, 1, 24, -2}};
    for (const auto& c : cases)
        EXPECT_EQ(escape::CheckOxddWireSize(c.kind, c.version, c.declared), c.native)
            << "kind " << c.kind << " version " << c.version << " size " << c.declared;
    // A reference counts 4 bytes declared, where the module's record holds 8.
    EXPECT_EQ(escape::OxddWireFieldSize(7), 4);
    // Field types 7 and 8 are the references and type 9 counts 16 bytes. Types outside the known
    // range, 10 and -1 here, count 0.
    EXPECT_EQ(escape::OxddWireFieldSize(8), 4);
    EXPECT_EQ(escape::OxddWireFieldSize(9), 16);
    EXPECT_EQ(escape::OxddWireFieldSize(10), 0);
    EXPECT_EQ(escape::OxddWireFieldSize(-1), 0);
}

} // namespace

namespace {

using escape::OxdiConverters;
using escape::OxdiOp;

const OxdiConverters& oxdiTable() {
    // Built once on first use and shared by the tests below. It is const, so no test can change an
    // entry under another.
    static const OxdiConverters table;
    return table;
}

// Builds a wire payload in which each value takes one 8-byte slot, whatever its width in the
// record. Value number n therefore starts at byte 8 * n.
std::vector<uint8_t> slots(std::initializer_list<int64_t> values) {
    std::vector<uint8_t> b(values.size() * 8);
    size_t at = 0;
    for (int64_t v : values) {
        std::memcpy(b.data() + at, &v, 8);
        at += 8;
    }
    return b;
}

// Which (operation, id) pairs carry converters, by the payload tables; the preparer is the forms' with a
// list or a text.
TEST(OxdiTable, ThePairsWithConvertersAreThoseOfThePayloadTables) {
    using P = std::pair<OxdiOp, int32_t>;
    std::set<P> expected;
    // Adds to a set, so the same operation may appear in several calls below and the ids simply
    // accumulate.
    auto add = [&](OxdiOp op, std::initializer_list<int32_t> ids) {
        for (int32_t id : ids)
            expected.insert({op, id});
    };
    add(OxdiOp::SetData, {10, 20, 40, 60, 80, 201, 212, 218, 222, 351, 500, 502, 504, 505, 506, 507, 508, 509});
    add(OxdiOp::DeleteData, {500, 502});
    add(OxdiOp::GetData, {10, 20, 40, 50, 60, 80, 201, 212, 218, 222, 351, 504, 505, 506, 507, 508, 509, 236});
    add(OxdiOp::GetRange, {10, 50, 70, 80, 212, 218, 506});
    add(OxdiOp::GetRange, {40, 60, 201, 222, 236, 504, 505, 507, 508, 509});
    add(OxdiOp::SetData, {30, 70, 200, 203, 204, 205, 214, 219});
    add(OxdiOp::GetData, {30, 70, 200, 203, 204, 205, 214, 219, 223, 230});
    add(OxdiOp::GetRange, {204, 205, 219});
    add(OxdiOp::GetRange, {30, 200, 203, 214, 500, 61});
    add(OxdiOp::GetData, {213, 1024, 217, 500, 501});
    add(OxdiOp::AddData, {500, 501});
    add(OxdiOp::ImportData, {600, 601, 602, 603});
    add(OxdiOp::ExportData, {600, 601, 602, 603});
    add(OxdiOp::GetData, {502});
    add(OxdiOp::AddData, {502, 503});
    add(OxdiOp::GetRange, {502});
    // Reply and request converters come in pairs; each pair's entries are those of its id.
    const OxdiConverters& t = oxdiTable();
    // Collected from the table itself and then compared as whole sets, so a surplus entry fails
    // just as a missing one does.
    std::set<P> built, prepared;
    for (size_t op = 0; op < escape::kOxdiOps; ++op)
        for (size_t slot = 0; slot < OxdiConverters::kBank; ++slot) {
            const OxdiOp o = OxdiOp(op);
            const bool reply = t.entries[OxdiConverters::ReplyEntry(o, slot)] != nullptr;
            // Data commands convert in both directions around one call, so an entry for one
            // direction alone would leave a command half usable.
            EXPECT_EQ(reply, t.entries[OxdiConverters::RequestEntry(o, slot)] != nullptr)
                << op << " " << slot;
            if (reply)
                built.insert({o, escape::kOxdiCommandSlots[slot]});
            // Checked apart from the converters: many pairs convert without needing a preparer.
            if (t.entries[OxdiConverters::PreparerEntry(o, slot)])
                prepared.insert({o, escape::kOxdiCommandSlots[slot]});
        }
    EXPECT_EQ(built, expected);
    // The pairs whose record holds a reference that must be pointed somewhere before the module
    // sees it: 17 GetRange forms and three GetData forms.
    const std::set<P> lists = {
        {OxdiOp::GetRange, 40},  {OxdiOp::GetRange, 60},  {OxdiOp::GetRange, 201}, {OxdiOp::GetRange, 222},
        {OxdiOp::GetRange, 236}, {OxdiOp::GetRange, 504}, {OxdiOp::GetRange, 505}, {OxdiOp::GetRange, 507},
        {OxdiOp::GetRange, 508}, {OxdiOp::GetRange, 509}, {OxdiOp::GetRange, 30},  {OxdiOp::GetRange, 200},
        {OxdiOp::GetRange, 203}, {OxdiOp::GetRange, 214}, {OxdiOp::GetRange, 500}, {OxdiOp::GetRange, 61},
        {OxdiOp::GetRange, 502}, {OxdiOp::GetData, 213},  {OxdiOp::GetData, 1024}, {OxdiOp::GetData, 217}};
    EXPECT_EQ(prepared, lists);
    int32_t size = 0;
    void* record = nullptr;
    const std::vector<uint8_t> any = slots({0, 0, 0});
    // Both ids have a place in the bank but no converter for this operation, which answers -1 and
    // not the -2 given for a malformed payload.
    EXPECT_EQ(t.ConvertRequest(OxdiOp::GetRange, 213, {any.data(), 24}, &size, &record), -1);
    EXPECT_EQ(t.ConvertRequest(OxdiOp::GetData, 61, {any.data(), 24}, &size, &record), -1);
}

uint32_t u32At(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// What one round trip leaves behind. The result is the first non-zero code, after which the later
// members keep their defaults. A recordSize of zero with a zero result means the command passes a
// bare value, held in value, and record stays empty.
struct Converted {
    int32_t result = 0, recordSize = 0, payload = 0;
    std::vector<uint8_t> record, reply;
    int64_t value = 0;
};
// Request into record and straight back, in the order the data commands take around the call.
Converted roundTrip(OxdiOp op, int32_t id, const std::vector<uint8_t>& request) {
    Converted c;
    const OxdiConverters& t = oxdiTable();
    const escape::OxdiWire w{request.data(), int32_t(request.size())};
    void* record = nullptr;
    // The first pass gets a null record and only reports the size needed, or refuses the request.
    if ((c.result = t.ConvertRequest(op, id, w, &c.recordSize, &record)))
        return c;
    c.record.assign(size_t(c.recordSize), 0);
    // For a size of zero no buffer is given; the second pass then puts the value itself into the
    // pointer.
    if (c.recordSize)
        record = c.record.data();
    // Must come between the two passes: it points the embedded references behind the fixed part,
    // and the second pass writes lists and texts through them. The references hold addresses
    // inside c.record, so that vector must not be resized from here on.
    t.PrepareRecord(op, id, c.recordSize, record);
    if ((c.result = t.ConvertRequest(op, id, w, &c.recordSize, &record)))
        return c;
    // Here the pointer is the argument's value and not an address, so it must not be dereferenced.
    if (!c.recordSize)
        c.value = int64_t(reinterpret_cast<intptr_t>(record));
    const escape::OxdiWire native{static_cast<const uint8_t*>(record), c.recordSize};
    // Without a destination the reply converter only reports the payload size, the same two-step
    // scheme as for the request.
    if ((c.result = t.ConvertReply(op, id, native, &c.payload, nullptr)))
        return c;
    // The fill lets a test recognise a slot that the converter leaves unwritten, as the check on a
    // reserved slot further down does.
    c.reply.assign(size_t(c.payload), 0xA5);
    // Passed as the room available and changed by the call, so a copy is used and the measured
    // size stays in c.payload.
    int32_t room = c.payload;
    c.result = t.ConvertReply(op, id, native, &room, c.reply.data());
    return c;
}

TEST(OxdiConverters, RequestsAndRepliesOfEachShape) {
    // A list without room: a 16-byte record, and the count and width code only.
    Converted c = roundTrip(OxdiOp::GetRange, 60, slots({0, 1, 0}));
    // The request's slots are the count, the width code and a flag for room. With the flag 0 only
    // the 16-byte fixed part is built, and the reply is those three slots, 24 bytes.
    EXPECT_EQ(c.recordSize, 16);
    EXPECT_EQ(c.payload, 24);
    // With room: 8-bit elements sign-extended, 16-bit ones zero-extended.
    c = roundTrip(OxdiOp::GetRange, 60, slots({2, 3, 1, -1, 5}));
    // Width code 3 means 8-bit elements, so two of them give 16 + 2 = 18 bytes. The elements start
    // at byte 24 of the payload.
    EXPECT_EQ(c.recordSize, 18);
    EXPECT_EQ(at64(c.reply, 24), -1);
    EXPECT_EQ(at64(c.reply, 8), 3);
    c = roundTrip(OxdiOp::GetRange, 60, slots({1, 1, 1, -1}));
    // Width code 1 means 16-bit elements: -1 is cut to 0xFFFF and comes back as 65535, not as -1.
    EXPECT_EQ(at64(c.reply, 24), 0xFFFF);

    // The text's declared size is the wire's.
    EXPECT_EQ(roundTrip(OxdiOp::GetData, 213, slots({1, 28, 0, 19, 3, 0})).result, -2);
    c = roundTrip(OxdiOp::GetData, 213, slots({1, 24, 0, 19, 3, 0}));
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.recordSize, 28);
    // The request declared 24 but the reply reports 28, so a reply sent back unchanged as a
    // request would be refused, as the 28 above is.
    EXPECT_EQ(at64(c.reply, 8), 28) << "the size field as the record holds it";

    // The saved setting: version 3 declares 542 and is 544 bytes; an unknown version builds nothing.
    std::vector<uint8_t> favourite(560, 0);
    // The first two slots are the version and the declared size; the rest of the 560-byte form
    // stays zero.
    const int64_t head[] = {3, 542};
    std::memcpy(favourite.data(), head, 16);
    c = roundTrip(OxdiOp::GetData, 500, favourite);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.recordSize, 544);
    // The size field at record byte 4 holds the native 544 and not the 542 that was declared.
    EXPECT_EQ(u32At(c.record, 4), 544u);
    EXPECT_EQ(c.payload, 560);
    const int64_t v2[] = {2, 542};
    std::memcpy(favourite.data(), v2, 16);
    EXPECT_EQ(roundTrip(OxdiOp::GetData, 500, favourite).result, -2);

    // A value passed itself; 2^32 + 1 still reaches the module whole, its low bits are its business.
    c = roundTrip(OxdiOp::SetData, 351, slots({1}));
    // No record at all: the one slot travels in the pointer, and the reply is again a single
    // 8-byte slot.
    EXPECT_EQ(c.recordSize, 0);
    EXPECT_EQ(c.value, 1);
    EXPECT_EQ(c.payload, 8);

    // The flag words: bits from the low bit of their slots, the rest from the last one.
    c = roundTrip(OxdiOp::SetData, 204, slots({1, 0, 3, 0, 5}));
    // The slot holding 3 gives only its low bit, 1; the next gives 0; the last slot, 5, is shifted
    // past those two bits: 1 + 20 = 21.
    EXPECT_EQ(u32At(c.record, 8), 1u | (5u << 2));
    // The reply therefore shows 1 where 3 was sent, and the size slot, sent as 0, comes back as
    // 12.
    EXPECT_EQ(c.reply, slots({1, 12, 1, 0, 5}));
    c = roundTrip(OxdiOp::GetData, 205, slots({1, 0, 1, 0, 1, 0, 1, 0, 1, 9}));
    // Seven single bits 1, 0, 1, 0, 1, 0, 1 make 0x55, and the 9 begins at bit 7.
    EXPECT_EQ(u32At(c.record, 8), 0x55u | (9u << 7));
    EXPECT_EQ(c.reply, slots({1, 12, 1, 0, 1, 0, 1, 0, 1, 9}));

    // 219's unused byte has no slot; 61 always has room for its entries.
    c = roundTrip(OxdiOp::GetData, 219, slots({1, 0, -1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(c.recordSize, 20);
    // Byte 18 is the one without a slot, so the last slot of the request lands in byte 19 and not
    // right after its predecessor.
    EXPECT_EQ(c.record[18], 0);
    EXPECT_EQ(c.record[19], 11);
    EXPECT_EQ(at64(c.reply, 16), -1);
    c = roundTrip(OxdiOp::GetRange, 61, slots({2, 28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Two entries of 28 bytes follow the 16-byte fixed part, 72 in all, although the third slot is
    // 0. In the payload each entry takes seven slots, so 24 + 112 = 136.
    EXPECT_EQ(c.recordSize, 16 + 2 * 28);
    EXPECT_EQ(c.payload, 24 + 2 * 56);

    // 217's text: 32 bytes after the eleven slots, there when the flag asks for it.
    std::vector<uint8_t> t217 = slots({1, 2, 3, 4, 5, 1, 6, 7, 8, 9, 10});
    // Eleven slots are 88 bytes; the text is appended as raw bytes, not one slot per character.
    t217.resize(88 + 32, 'x');
    c = roundTrip(OxdiOp::GetData, 217, t217);
    EXPECT_EQ(c.recordSize, 56 + 32);
    EXPECT_EQ(c.payload, 120);
    EXPECT_EQ(at64(c.reply, 48), 6);
    EXPECT_EQ(std::string(c.reply.begin() + 88, c.reply.end()), std::string(32, 'x'));
    t217.resize(88);
    // Byte 40 is the sixth slot, the flag for the text. With it cleared, both record and payload
    // shrink by the 32 bytes of text.
    std::memset(t217.data() + 40, 0, 8);
    c = roundTrip(OxdiOp::GetData, 217, t217);
    EXPECT_EQ(c.recordSize, 56);
    EXPECT_EQ(c.payload, 88);

    // Media layouts: the values of each version, and embedded in a layout to add, whose own version
    // must be the outer one.
    c = roundTrip(OxdiOp::GetData, 502, slots({3, 48, 1, 2, 3, -4, -5, 6, -7, 8, 9, 10, 11, 12, 13, -14, -15, -16,
                                                17, 18, 19, 20}));
    // Version 3 brings 22 slots, 176 bytes, for a 48-byte record. Slots 5 and 17 are negative to
    // show that the narrow fields come back sign-extended.
    EXPECT_EQ(c.recordSize, 48);
    EXPECT_EQ(c.payload, 176);
    EXPECT_EQ(at64(c.reply, 8 * 5), -4);
    EXPECT_EQ(at64(c.reply, 8 * 17), -16);
    EXPECT_EQ(roundTrip(OxdiOp::GetData, 502, slots({1, 48})).result, -2);
    std::vector<uint8_t> add(392, 0);
    const int64_t outer[] = {1, 300};
    std::memcpy(add.data(), outer, 16);
    // The embedded layout starts at form byte 280 with its own version and size. Its 32 bytes end
    // the 300-byte record, which puts it at 268 and its size field at 272.
    const int64_t inner[] = {1, 32};
    std::memcpy(add.data() + 280, inner, 16);
    c = roundTrip(OxdiOp::AddData, 502, add);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.recordSize, 300);
    EXPECT_EQ(u32At(c.record, 272), 32u);
    // Valid as a version 3 layout on its own, but the outer version is 1, so the whole request is
    // refused.
    const int64_t otherInner[] = {3, 48};
    std::memcpy(add.data() + 280, otherInner, 16);
    EXPECT_EQ(roundTrip(OxdiOp::AddData, 502, add).result, -2) << "an embedded layout of another version";
    // 502's two lists: two ids and one layout, the layout behind the ids in the record and in the reply.
    std::vector<uint8_t> range = slots({1, 24, 2, 1, 1, 1, 0, 0, 7, 8});
    std::vector<uint8_t> entry = slots({1, 0, -1});
    // A version 1 layout takes 24 slots in the payload, 192 bytes, and 52 bytes in the record. Its
    // size slot is sent as 0.
    entry.resize(24 * 8, 0);
    range.insert(range.end(), entry.begin(), entry.end());
    c = roundTrip(OxdiOp::GetRange, 502, range);
    EXPECT_EQ(c.result, 0);
    // A fixed part of 32 bytes, two 16-bit ids and one layout make 88. The payload has eight fixed
    // slots, two id slots and the layout: 272 bytes.
    EXPECT_EQ(c.recordSize, 32 + 2 * 2 + 52);
    EXPECT_EQ(c.payload, 64 + 16 + 192);
    EXPECT_EQ(at64(c.reply, 64), 7);
    EXPECT_EQ(at64(c.reply, 72), 8);
    EXPECT_EQ(at64(c.reply, 80), 1);
    EXPECT_EQ(at64(c.reply, 88), 52) << "the size the bridge writes";
    EXPECT_EQ(at64(c.reply, 96), -1);
    c = roundTrip(OxdiOp::GetRange, 502, slots({3, 20, 1, 99, 1, 0, 0, 5}));
    // Version 3 has a shorter fixed part: 24 bytes and one 16-bit id make 26, and the id's slot
    // follows seven fixed ones at byte 56.
    EXPECT_EQ(c.recordSize, 26);
    EXPECT_EQ(at64(c.reply, 56), 5);
    EXPECT_EQ(at64(c.reply, 24), int64_t(0xA5A5A5A5A5A5A5A5)) << "the reserved slot is not written";

    // Requests too short for their own form.
    EXPECT_EQ(roundTrip(OxdiOp::GetRange, 60, slots({0, 1})).result, -2);
    // The count asks for two elements and room is requested, so five slots are needed where four
    // came. Counts are checked against the payload's length before elements are read.
    EXPECT_EQ(roundTrip(OxdiOp::GetRange, 60, slots({2, 1, 1, 7})).result, -2) << "one element of two";
    EXPECT_EQ(roundTrip(OxdiOp::ExportData, 600, slots({1, 272})).result, -2);
}

// Reads a reference field as a plain number for comparison with addressOf. The copy matters
// because such a field may lie at an offset that is not a multiple of 8.
uint64_t u64At(const std::vector<uint8_t>& b, size_t at) {
    uint64_t v = 0;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}
// The address of a byte inside the buffer, valid only until the vector is resized.
uint64_t addressOf(const std::vector<uint8_t>& b, size_t at) {
    return uint64_t(reinterpret_cast<uintptr_t>(b.data() + at));
}

// 854 entries: per operation a reply bank and a request bank, 14 unused, then the preparer banks.
TEST(OxdiTable, BanksLieInOperationOrderAndEmptyEntriesAnswerAsEmpty) {
    const OxdiConverters& t = oxdiTable();
    // Seven operations with two banks of 40 make 560, the gap of 14 brings 574, and seven preparer
    // banks of 40 make 854.
    EXPECT_EQ(t.entries.size(), 854u);
    // Replies of operation n start at 80 * n and requests 40 later, while preparers start at 574 +
    // 40 * n. GetRange is operation 2, so its last request entry is 160 + 40 + 39 = 239 and its
    // first preparer 654.
    const std::pair<size_t, size_t> places[] = {{OxdiConverters::ReplyEntry(OxdiOp::SetData, 0), 0},
                                                {OxdiConverters::RequestEntry(OxdiOp::SetData, 0), 40},
                                                {OxdiConverters::ReplyEntry(OxdiOp::GetData, 0), 80},
                                                {OxdiConverters::RequestEntry(OxdiOp::GetRange, 39), 239},
                                                {OxdiConverters::ReplyEntry(OxdiOp::ExportData, 0), 480},
                                                {OxdiConverters::RequestEntry(OxdiOp::ExportData, 39), 559},
                                                {OxdiConverters::PreparerEntry(OxdiOp::SetData, 0), 574},
                                                {OxdiConverters::PreparerEntry(OxdiOp::GetRange, 0), 654},
                                                {OxdiConverters::PreparerEntry(OxdiOp::ExportData, 39), 853}};
    for (auto [entry, expected] : places)
        EXPECT_EQ(entry, expected);
    for (size_t e = 560; e < 574; ++e)
        EXPECT_EQ(t.entries[e], nullptr) << "unused entry " << e;

    // 61 has converters for GetRange only; 10 needs no preparer.
    EXPECT_EQ(t.entries[OxdiConverters::ReplyEntry(OxdiOp::GetData, 39)], nullptr);
    std::vector<uint8_t> record(16, 0);
    const std::vector<uint8_t> one = slots({1});
    const escape::OxdiWire request{one.data(), 8}, native{record.data(), 16};
    int32_t size = 0;
    void* to = nullptr;
    EXPECT_EQ(t.ConvertReply(OxdiOp::GetData, 61, native, &size, nullptr), -1);
    EXPECT_EQ(t.ConvertRequest(OxdiOp::SetData, 61, request, &size, &to), -1);
    // An empty preparer answers 0, unlike an empty converter with its -1, so PrepareRecord can be
    // called for any known pair without asking first.
    EXPECT_EQ(t.PrepareRecord(OxdiOp::SetData, 10, 16, record.data()), 0);
    EXPECT_EQ(record, std::vector<uint8_t>(16, 0)) << "an empty preparer does nothing";

    // An id without a bank entry, or an operation outside the seven, reaches no entry at all.
    for (OxdiOp op : {OxdiOp::GetData, OxdiOp(7)}) {
        // Each pass has just one thing wrong: a valid operation with an unknown id, then a known
        // id with operation 7, one past the last.
        const int32_t id = op == OxdiOp::GetData ? 999 : 10;
        EXPECT_EQ(t.ConvertRequest(op, id, request, &size, &to), -1);
        EXPECT_EQ(t.ConvertReply(op, id, native, &size, nullptr), -1);
        // Here the preparer does answer -1, because the id or the operation itself is unknown and
        // not merely its entry empty.
        EXPECT_EQ(t.PrepareRecord(op, id, 16, record.data()), -1);
    }

    // Missing arguments.
    EXPECT_EQ(t.ConvertRequest(OxdiOp::SetData, 351, request, nullptr, &to), -2);
    EXPECT_EQ(t.ConvertRequest(OxdiOp::SetData, 351, request, &size, nullptr), -2);
    // A stated length does not make up for a null payload.
    EXPECT_EQ(t.ConvertRequest(OxdiOp::GetData, 236, {nullptr, 8}, &size, &to), -2);
    EXPECT_EQ(t.ConvertReply(OxdiOp::GetData, 236, native, nullptr, nullptr), -2);
    // For this id a null record of size 0 is refused, although a record size of 0 is the regular
    // case for 351, whose value travels in the pointer.
    EXPECT_EQ(t.ConvertReply(OxdiOp::GetData, 236, {nullptr, 0}, &size, nullptr), -2);
    EXPECT_EQ(t.PrepareRecord(OxdiOp::GetRange, 60, 16, nullptr), -2);
}

// An entry of each kind called where its index puts it.
TEST(OxdiTable, NamedEntriesAnswerFromTheirIndex) {
    const OxdiConverters& t = oxdiTable();
    // SetData of 351: the payload's value itself is the data argument.
    const auto request =
        t.At<escape::OxdiRequestConverter>(OxdiConverters::RequestEntry(OxdiOp::SetData, 38));
    // Fatal, because the next step calls through the pointer.
    ASSERT_NE(request, nullptr);
    const std::vector<uint8_t> one = slots({1});
    // Starts at -1 so that the 0 checked below must have been written by the converter.
    int32_t size = -1;
    void* record = nullptr;
    EXPECT_EQ(request(t, {one.data(), 8}, &size, &record), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(record, reinterpret_cast<void*>(1));

    // GetData of 236: a u32 zero-extended into its slot.
    const auto reply = t.At<escape::OxdiReplyConverter>(OxdiConverters::ReplyEntry(OxdiOp::GetData, 13));
    ASSERT_NE(reply, nullptr);
    // All bits set tells the two extensions apart: zero-extended it reads 4294967295,
    // sign-extended it would read as 64 set bits.
    const uint32_t value = 0xFFFFFFFFu;
    const escape::OxdiWire native{reinterpret_cast<const uint8_t*>(&value), 4};
    int32_t payload = 0;
    EXPECT_EQ(reply(t, native, &payload, nullptr), 0);
    EXPECT_EQ(payload, 8);
    std::vector<uint8_t> out(8, 0);
    // The payload size measured by the first call is passed back in as the room for the second.
    EXPECT_EQ(reply(t, native, &payload, out.data()), 0);
    EXPECT_EQ(u64At(out, 0), 0xFFFFFFFFu);

    // GetRange of 60: the list's reference points behind the 16-byte fixed part, when there is room.
    const auto prepare = t.At<escape::OxdiRecordPreparer>(OxdiConverters::PreparerEntry(OxdiOp::GetRange, 5));
    ASSERT_NE(prepare, nullptr);
    // Room for three 16-bit elements behind the 16-byte fixed part. The preparer has only the
    // record's size to tell it that a list follows.
    std::vector<uint8_t> list(16 + 3 * 2, 0);
    EXPECT_EQ(prepare(t, int32_t(list.size()), list.data()), 0);
    EXPECT_EQ(u64At(list, 8), addressOf(list, 16));
    std::vector<uint8_t> bare(16, 0);
    EXPECT_EQ(prepare(t, 16, bare.data()), 0);
    // When the size equals the fixed part, the reference stays null and does not point one past
    // the end of the record.
    EXPECT_EQ(u64At(bare, 8), 0u) << "no room, no list";
}

// The preparers of records with embedded references, each pointing its reference behind the fixed part.
TEST(OxdiTable, PreparersPointEmbeddedReferencesBehindTheFixedPart) {
    const OxdiConverters& t = oxdiTable();
    // The size is written as the fixed part plus what follows it. refAt is where the reference
    // lies inside the fixed part, and fixed is where it must point. For id 30 the reference sits
    // at byte 10, so it is not aligned.
    const struct {
        OxdiOp op;
        int32_t id, size;
        size_t refAt, fixed;
    } cases[] = {{OxdiOp::GetData, 213, 28 + 5, 20, 28},  {OxdiOp::GetData, 1024, 28 + 6, 20, 28},
                 {OxdiOp::GetData, 217, 56 + 32, 24, 56}, {OxdiOp::GetRange, 61, 16 + 28, 8, 16},
                 {OxdiOp::GetRange, 30, 18 + 4, 10, 18},  {OxdiOp::GetRange, 500, 28 + 2, 12, 28}};
    for (const auto& c : cases) {
        std::vector<uint8_t> record(size_t(c.size), 0);
        EXPECT_EQ(t.PrepareRecord(c.op, c.id, c.size, record.data()), 0) << c.id;
        EXPECT_EQ(u64At(record, c.refAt), addressOf(record, c.fixed)) << c.id;
    }
    // 502's lists are placed by the counts its request brings; a record short of its fixed part fails.
    std::vector<uint8_t> layouts(32, 0);
    // 24 bytes is the smallest fixed part for 502, so 23 fails. The zeroed record names no
    // entries, and preparing it at 24 succeeds.
    EXPECT_EQ(t.PrepareRecord(OxdiOp::GetRange, 502, 23, layouts.data()), -2);
    EXPECT_EQ(t.PrepareRecord(OxdiOp::GetRange, 502, 24, layouts.data()), 0);
    EXPECT_EQ(t.PrepareRecord(OxdiOp::GetRange, 61, 15, layouts.data()), -2);

    // A wide text asked for with its flag: the text lands where the reference points and comes back.
    std::vector<uint8_t> text = slots({1, 24, 6, 19, 3, 1});
    // The explicit length 6 keeps the zero bytes, which are the upper halves of the three wide
    // characters.
    for (char c : std::string("a\0b\0c\0", 6))
        text.push_back(uint8_t(c));
    const Converted c = roundTrip(OxdiOp::GetData, 1024, text);
    // Fatal, since after a failure the reply would be empty and the range taken from it below
    // would start past its end.
    ASSERT_EQ(c.result, 0);
    // The text adds its 6 bytes unwidened on both sides: 28 + 6 in the record and 48 + 6 in the
    // payload.
    EXPECT_EQ(c.recordSize, 34);
    EXPECT_EQ(c.payload, 54);
    EXPECT_EQ(std::string(c.reply.begin() + 48, c.reply.end()), std::string("a\0b\0c\0", 6));
}

} // namespace
