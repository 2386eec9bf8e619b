// The status reply parser, over its field table: both forms, the first field of a
// code, the ink levels and warnings, and replies cut short.
#include "status_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

Bytes replyText(const std::string& s) { return Bytes(s.begin(), s.end()); }

// "@BDC ST2" CR LF, the field list's length and the fields.
Bytes binary(const Bytes& fields, int listLength = -1) {
    Bytes b = replyText("@BDC ST2\r\n");
    const int l = listLength < 0 ? int(fields.size()) : listLength;
    b.push_back(BYTE(l & 0xFF));
    b.push_back(BYTE(l >> 8));
    b.insert(b.end(), fields.begin(), fields.end());
    return b;
}

const UtStatusRecord& parse(CStatusReply& r, const Bytes& b, int expected = 1) {
    EXPECT_EQ(r.Parse(b.data(), int(b.size())), expected);
    return r.Record();
}

void expectResetExceptStatusAndError(const UtStatusRecord& s) {
    for (const auto& i : s.inks) {
        EXPECT_EQ(i.colour, 0);
        EXPECT_EQ(i.state, 0);
        EXPECT_EQ(i.level, 0);
    }
    EXPECT_EQ(s.tp, -1);
    EXPECT_EQ(s.tc, 0);
    EXPECT_EQ(s.variant, -1);
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.warning20, 0);
    for (BYTE w : s.warnings)
        EXPECT_EQ(w, 0xFF);
    EXPECT_EQ(s.field2F, 0);
}

} // namespace

TEST(CarekitStatusReply, NeitherHeaderAnswersZeroAndLeavesTheFormAtNone) {
    CStatusReply r;
    EXPECT_EQ(parse(r, replyText("@BDC PS\r\nST:04;"), 0).form, -1);
    EXPECT_EQ(r.Parse(nullptr, 4), 0);
    const Bytes b = replyText("@BDC ST\r\n");
    EXPECT_EQ(r.Parse(b.data(), 0), 0);
    EXPECT_EQ(r.Record().status, -1);
}

TEST(CarekitStatusReply, TextReplyWithStatusAndErrorOnly) {
    CStatusReply r;
    const auto& s = parse(r, replyText("@BDC ST\r\nST:04;ER:00;\f"));
    EXPECT_EQ(s.form, 0);
    EXPECT_EQ(s.status, 4);
    EXPECT_EQ(s.error, 0);
    expectResetExceptStatusAndError(s);
}

TEST(CarekitStatusReply, TextHexNumbersSkipOtherCharactersAndTcNeedsFourDigits) {
    CStatusReply r;
    const auto& s = parse(r, replyText("@BDC ST\r\nST:1x0;TP:0F;RC:00012A;TC:00A0;"));
    EXPECT_EQ(s.status, 0x10);
    EXPECT_EQ(s.tp, 15);
    EXPECT_EQ(s.rc, 0x12A);
    EXPECT_EQ(s.tc, 0xA0);
    EXPECT_EQ(parse(r, replyText("@BDC ST\r\nTC:0A0;")).tc, 0);
    // An empty value is not taken; a value ends at a form feed.
    EXPECT_EQ(parse(r, replyText("@BDC ST\r\nST:;ER:3\fST:5;")).status, -1);
    EXPECT_EQ(r.Record().error, 3);
}

TEST(CarekitStatusReply, TextTagsCountOnlyAtTheStartOrAfterASemicolon) {
    CStatusReply r;
    const auto& s = parse(r, replyText("@BDC ST\r\nXST:05;ER:01;"));
    EXPECT_EQ(s.status, -1);
    EXPECT_EQ(s.error, 1);
}

TEST(CarekitStatusReply, TextInkAndWarnings) {
    CStatusReply r;
    const auto& s = parse(r, replyText("@BDC ST\r\nINK:1101,3202,Z303;WR:10,18,16,20;"));
    EXPECT_EQ(s.inks[0].colour, 1);
    EXPECT_EQ(s.inks[1].colour, 3);
    EXPECT_EQ(s.inks[2].colour, 0);
    EXPECT_EQ(s.inks[0].state, -1);
    EXPECT_EQ(s.inks[2].level, 64);
    EXPECT_EQ(s.inks[3].colour, 0);
    EXPECT_EQ(s.inks[3].level, 0); // no entry and no warning of its own
    EXPECT_EQ(s.warnings[0], 0x10);
    EXPECT_EQ(s.warnings[1], 0x18);
    EXPECT_EQ(s.warnings[2], 0x16);
    EXPECT_EQ(s.warnings[3], 0x20);
    EXPECT_EQ(s.warnings[4], 0xFF);
    EXPECT_EQ(s.inks[0].level, -1);
    EXPECT_EQ(s.inks[6].level, -1);
}

TEST(CarekitStatusReply, BinaryHeaderIsSoughtAfterASemicolon) {
    CStatusReply r;
    Bytes b = replyText("xx;");
    const Bytes rest = binary({0x01, 1, 0x04});
    b.insert(b.end(), rest.begin(), rest.end());
    const auto& s = parse(r, b);
    EXPECT_EQ(s.form, 1);
    EXPECT_EQ(s.status, 4);
    // Not after other characters.
    EXPECT_EQ(parse(r, replyText("xx @BDC ST2\r\n"), 0).form, -1);
}

TEST(CarekitStatusReply, BinaryTakesTheFirstFieldOfACode) {
    CStatusReply r;
    const auto& s = parse(r, binary({0x01, 1, 0x04, 0x02, 1, 0x00, 0x01, 1, 0x07}));
    EXPECT_EQ(s.form, 1);
    EXPECT_EQ(s.status, 4);
    EXPECT_EQ(s.error, 0);
}

TEST(CarekitStatusReply, BinaryValues) {
    CStatusReply r;
    const auto& s = parse(r, binary({0x03, 1, 0x02, 0x0C, 2, 0x34, 0x12, 0x1D, 1, 0x05, 0x0E, 3, 0x01, 0x02, 0x03,
                                     0x2F, 1, 0x00, 0x08, 3, 'a', 'b', 'c'}));
    EXPECT_EQ(s.tp, 2);
    EXPECT_EQ(s.tc, 0x1234);
    EXPECT_EQ(s.variant, 5);
    EXPECT_EQ(s.rc, 0x010203);
    EXPECT_EQ(s.field2F, 1);
    ASSERT_NE(s.text08.Get(), nullptr);
    EXPECT_EQ(std::u16string(s.text08.Get()), u"abc");
    // The text stays until a reply carries the field again.
    const auto& t = parse(r, binary({0x01, 1, 0x00}));
    ASSERT_NE(t.text08.Get(), nullptr);
    EXPECT_EQ(t.tp, -1);
    EXPECT_EQ(t.field2F, 0);
}

TEST(CarekitStatusReply, BinaryTcOfThreeBytesLeavesTcAtZero) {
    CStatusReply r;
    EXPECT_EQ(parse(r, binary({0x0C, 3, 0x01, 0x02, 0x03})).tc, 0);
    EXPECT_EQ(parse(r, binary({0x0E, 1, 0x09})).rc, 9);
}

TEST(CarekitStatusReply, BinaryFieldOfLengthZeroIsNotTaken) {
    CStatusReply r;
    EXPECT_EQ(parse(r, binary({0x01, 0, 0x01, 1, 0x06})).status, -1);
}

TEST(CarekitStatusReply, BinaryInkLevels) {
    CStatusReply r;
    // Entries of 3 bytes: a NUL, "r", "w", "n" and a number.
    auto s = &parse(r, binary({0x0F, 16, 3, 1, 0, 0, 2, 0, 'r', 3, 0, 'w', 4, 0, 'n', 5, 1, 55}));
    EXPECT_EQ(s->inks[0].level, 0);
    EXPECT_EQ(s->inks[1].level, -3);
    EXPECT_EQ(s->inks[2].level, -3);
    EXPECT_EQ(s->inks[3].level, -2);
    EXPECT_EQ(s->inks[4].colour, 5);
    EXPECT_EQ(s->inks[4].state, 1);
    EXPECT_EQ(s->inks[4].level, 55);
    // Entries of 4 bytes look at the byte after the level too.
    s = &parse(r, binary({0x0F, 13, 4, 1, 0, 40, 'n', 2, 0, 40, 0, 3, 0, 'w', 9}));
    EXPECT_EQ(s->inks[0].level, -2);
    EXPECT_EQ(s->inks[1].level, 0);
    EXPECT_EQ(s->inks[2].level, -3);
}

TEST(CarekitStatusReply, BinaryWarnings) {
    CStatusReply r;
    const auto& s = parse(r, binary({0x0F, 7, 3, 1, 0, 50, 2, 0, 60, 0x04, 3, 0x20, 0x11, 0x05}));
    EXPECT_EQ(s.warning20, 1);
    EXPECT_EQ(s.warnings[0], 0x20);
    EXPECT_EQ(s.warnings[1], 0x11);
    EXPECT_EQ(s.warnings[2], 0x05);
    EXPECT_EQ(s.warnings[3], 0xFF);
    EXPECT_EQ(s.inks[0].level, 50);
    EXPECT_EQ(s.inks[1].level, -1);
}

TEST(CarekitStatusReply, RepliesCutShortStayInsideTheBytes) {
    CStatusReply r;
    // A field list longer than the bytes received, and a field running past them.
    Bytes b = binary({0x01, 1, 0x04, 0x02, 9, 0x01}, 400);
    const auto& s = parse(r, b);
    EXPECT_EQ(s.status, 4);
    EXPECT_EQ(s.error, 0);
    // The header alone, and the header with half a length.
    EXPECT_EQ(parse(r, replyText("@BDC ST2\r\n")).form, 1);
    EXPECT_EQ(parse(r, replyText("@BDC ST2\r\n\x05")).status, -1);
    // An INK field of entry size 0, and one whose last entry is cut off.
    EXPECT_EQ(parse(r, binary({0x0F, 3, 0, 1, 2})).inks[0].colour, 0);
    const auto& t = parse(r, binary({0x0F, 6, 3, 1, 0, 20, 2, 0}));
    EXPECT_EQ(t.inks[0].level, 20);
    EXPECT_EQ(t.inks[1].colour, 0);
    // The field list's length ends the walk before bytes that are there.
    EXPECT_EQ(parse(r, binary({0x01, 1, 0x04, 0x02, 1, 0x03}, 3)).error, 0);
    // A text reply without a closing ";".
    EXPECT_EQ(parse(r, replyText("@BDC ST\r\nST:0")).status, 0);
    EXPECT_EQ(parse(r, replyText("@BDC ST\r\nINK:1")).inks[0].colour, 1);
    EXPECT_EQ(parse(r, replyText("@BDC ST\r\nWR:1")).warnings[0], 0xFF);
}
