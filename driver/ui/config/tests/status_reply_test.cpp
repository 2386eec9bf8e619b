#include "config/status_reply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

struct Record {
    BYTE type;
    Bytes data;
};

Bytes binaryReply(const std::vector<Record>& records) {
    Bytes body;
    for (const Record& r : records) {
        body.push_back(r.type);
        body.push_back(BYTE(r.data.size()));
        body.insert(body.end(), r.data.begin(), r.data.end());
    }
    const size_t length = body.size() + 2;
    const std::string header = "@BDC ST2\r\n";
    Bytes out(header.size() + length);
    std::copy(header.begin(), header.end(), out.begin());
    out[header.size()] = BYTE(length);
    out[header.size() + 1] = BYTE(length >> 8);
    std::copy(body.begin(), body.end(), out.begin() + LONG(header.size()) + 2);
    return out;
}

Bytes textReply(const std::string& body) {
    std::string s = "@BDC ST\r\n" + body + "\f";
    return Bytes(s.begin(), s.end());
}

Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The reply with its 16-bit length field replaced.
Bytes withLength(Bytes reply, size_t length) {
    reply.at(10) = BYTE(length);
    reply.at(11) = BYTE(length >> 8);
    return reply;
}

std::vector<int> byteList(const std::unique_ptr<BYTE[]>& list) {
    std::vector<int> out;
    if (!list)
        return {-1};
    for (int i = 1; i <= list[0]; ++i)
        out.push_back(list[i]);
    return out;
}

std::vector<int> intList(const std::unique_ptr<LONG[]>& list) {
    std::vector<int> out;
    if (!list)
        return {-1};
    for (int i = 1; i <= list[0]; ++i)
        out.push_back(list[i]);
    return out;
}

class Reply : public CStatusReply {
public:
    LONG Parse(const Bytes& bytes) {
        EXPECT_TRUE(SetReply(bytes.data(), LONG(bytes.size())));
        return ParseReply();
    }
};

const Record kStatusOk = {1, {4}};

} // namespace

TEST(StatusReplyBinary, EveryKeptRecordType) {
    Reply r;
    StatusLayout layout = {0, 2, 2, 0};
    r.SetLayout(&layout);
    Bytes cd = {3, 1, 2, 3, 4, 5, 6, 7, 8, 0x42};
    Bytes block32 = {9, 8, 7};
    const Bytes reply = binaryReply({
        {1, {0}},
        {2, {5}},
        {4, {0x10, 0x19}},
        {6, {3, 1}},
        {10, cd},
        {11, {0xAA, 1, 2, 3, 4, 0xEE}},
        {14, {7, 8}},
        {15,
         {3, 0, 1, 'r', 0, 2, 'w', 0, 3, 'n', 0, 4, 'g', 0, 5, 'i', 0x12, 0x34, 50, 0, 7, 150, 0, 8, 'x'}},
        {18, {'a', 'b'}},
        {21, {1, 2, 3}},
        {24, {24}},
        {27, {4, 5}},
        {28, {28}},
        {29, {29}},
        {31, {'h', 'i'}},
        {32, block32},
        {36, {36}},
        {40, {0x78, 0x56, 0x34, 0x12}},
        {41, {41, 41}},
        {42, {}},
        {99, Bytes(200, 0xFF)},
    });
    ASSERT_EQ(r.Parse(reply), 0);
    EXPECT_EQ(r.ReplyKind(), 1);
    EXPECT_EQ(r.stValue, 0);
    EXPECT_EQ(r.erValue, 5);
    EXPECT_EQ(byteList(r.wrCodes), (std::vector<int>{0x10, 0x19}));
    EXPECT_EQ(r.ppFirst, 3); // no range check in the binary form
    EXPECT_EQ(r.ppSecond, 1);
    EXPECT_EQ(r.cdLast, 0x42);
    EXPECT_EQ(r.aiPresent, 1u);
    EXPECT_EQ(byteList(r.aiIds), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(byteList(r.rcList), (std::vector<int>{7, 8}));
    EXPECT_EQ(intList(r.inkCodes), (std::vector<int>{1, 2, 3, 4, 5, 0x1234, 7, 8}));
    EXPECT_EQ(byteList(r.iqLevels),
              (std::vector<int>{255, 255, 255, 255, 255, 50, 100, 'x' > 100 ? 100 : 'x'}));
    EXPECT_EQ(intList(r.iqFlags), (std::vector<int>{1, 2, 4, 8, 8, 0x10, 0x10, 0x10}));
    ASSERT_TRUE(r.sbText);
    EXPECT_STREQ(r.sbText.get(), "SB:ab");
    EXPECT_EQ(r.sbSize, 6u);
    EXPECT_EQ(byteList(r.record21List), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(r.record24Value, 24);
    EXPECT_EQ(byteList(r.record27List), (std::vector<int>{4, 5}));
    EXPECT_EQ(r.record28Value, 28);
    EXPECT_EQ(r.record29Value, 29);
    EXPECT_STREQ(r.record31Text.get(), "hi");
    EXPECT_EQ(r.record31Size, 3u);
    ASSERT_TRUE(r.record32Block);
    EXPECT_EQ(Bytes(r.record32Block.get(), r.record32Block.get() + 5), (Bytes{32, 3, 9, 8, 7}));
    EXPECT_EQ(byteList(r.record36List), (std::vector<int>{36}));
    EXPECT_EQ(r.record40Value, 0x12345678u);
    EXPECT_EQ(byteList(r.record41List), (std::vector<int>{41, 41}));
    EXPECT_EQ(r.record42Present, 1u);
    EXPECT_EQ(byteList(r.record42List), (std::vector<int>{}));
}

TEST(StatusReplyBinary, RecordsThatCountOrNot) {
    StatusLayout layout = {0, 3, 1, 0};
    {
        Reply r; // an entry of size 3 holding 0, 1 and the letter r
        ASSERT_EQ(r.Parse(binaryReply({kStatusOk, {15, {3, 0, 1, 'r'}}})), 0);
        EXPECT_EQ(intList(r.inkCodes), (std::vector<int>{1}));
        EXPECT_EQ(intList(r.iqFlags), (std::vector<int>{1}));
        EXPECT_EQ(byteList(r.iqLevels), (std::vector<int>{255}));
    }
    {
        Reply r; // AI needs 1 + slots x rows data bytes, and a layout
        r.SetLayout(&layout);
        ASSERT_EQ(r.Parse(binaryReply({kStatusOk, {11, {0, 1, 2}}})), 0);
        EXPECT_EQ(r.aiPresent, 0u);
        Reply noLayout;
        ASSERT_EQ(noLayout.Parse(binaryReply({kStatusOk, {11, {0, 1, 2, 3}}})), 0);
        EXPECT_EQ(noLayout.aiPresent, 0u);
    }
    {
        Reply r; // CD counts only with kind 3; a short kind-3 record changes nothing
        ASSERT_EQ(r.Parse(binaryReply({kStatusOk, {10, {2, 0, 0, 0, 0, 0, 0, 0, 0, 9}}, {10, {3, 1}}})), 0);
        EXPECT_EQ(r.cdPresent, 0u);
        EXPECT_EQ(r.cdLast, 0);
    }
    {
        Reply r; // no PP record: both 255 after the parse
        ASSERT_EQ(r.Parse(binaryReply({kStatusOk})), 0);
        EXPECT_EQ(r.ppFirst, 255);
        EXPECT_EQ(r.ppSecond, 255);
        EXPECT_FALSE(r.wrCodes);
    }
}

TEST(StatusReplyBinary, LaterReplyKeepsEarlierFields) {
    Reply r;
    ASSERT_EQ(r.Parse(binaryReply({kStatusOk, {4, {0x11}}, {24, {7}}})), 0);
    ASSERT_EQ(r.Parse(binaryReply({{1, {2}}, {4, {0x12, 0x13}}})), 0);
    EXPECT_EQ(r.stValue, 2);
    EXPECT_EQ(byteList(r.wrCodes), (std::vector<int>{0x12, 0x13}));
    EXPECT_EQ(r.record24Present, 1u);
    EXPECT_EQ(r.record24Value, 7);
}

// Replies that must be refused without a read outside the reply; a fresh reader then has no status.
TEST(StatusReplyBinary, RefusedReplies) {
    const Bytes good = binaryReply({kStatusOk, {4, {0x10, 0x11}}});
    const Bytes lengthZero = withLength(good, 0);
    const Bytes lengthBeyond = withLength(good, good.size());
    Bytes cut(good.begin(), good.end() - 1);
    const Bytes overrun =
        withLength(cut, cut.size() - 10); // the length agrees with what came, the record not
    Bytes headOnly = bytesOf("@BDC ST2\r\n");
    Bytes crLast = bytesOf("@BDC ST2\r");
    Bytes noCr = Bytes{'@', 'B', 'D', 'C', ' ', 'S', 'T', '2', ' ', 5, 0, 1, 1, 4};
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"length 0", lengthZero},
        {"length past the body", lengthBeyond},
        {"record past the length", overrun},
        {"header only", headOnly},
        {"CR as last byte", crLast},
        {"no CR", noCr},
        {"entry size 0", binaryReply({kStatusOk, {15, {0, 1, 2, 3}}})},
        {"entry size 2", binaryReply({kStatusOk, {15, {2, 0, 1, 0, 2}}})},
        {"ST without data", binaryReply({{1, {}}})},
        {"PP with one byte", binaryReply({kStatusOk, {6, {1}}})},
        {"record 40 short", binaryReply({kStatusOk, {40, {1, 2, 3}}})},
        {"no ST", binaryReply({{2, {5}}})},
        {"status 0 without error", binaryReply({{1, {0}}})},
        {"garbage", bytesOf("\x01\x02garbage\r\n\xff\xff")},
        {"lower-case header", withLength(bytesOf("@bdc st2\r\n..\x01\x01\x04"), 5)},
    };
    for (const auto& [name, bytes] : cases) {
        Reply r;
        EXPECT_EQ(r.Parse(bytes), -1) << name;
        if (std::string(name) != "no ST" && std::string(name) != "status 0 without error") {
            EXPECT_EQ(r.stPresent, 0u) << name;
        }
    }
}

TEST(StatusReplyText, FieldsAndEdgeCases) {
    struct Case {
        std::string body;
        LONG result;
    };
    const std::vector<Case> cases = {
        {"ST:00;ER:05;", 0},    {"ST:00;", -1}, // status 0 without an error field
        {"st:04;", 0},                          // tags ignore case
        {"ST:04;WR:;", -1},     {"ST:04;IQ:;", -1},     {"ST:04;PP:;", -1},   {"ST:04;PP:02", -1},
        {"ST:04;PP:0G01;", -1}, {"ST:04;ST:0", -1},     {"ST:04;CD:0Z;", -1}, {"ST:04;AI:CW:00", -1},
        {"ST:zz;", -1},         {"XX:12;YY;ST:04;", 0}, // other tags are passed over
    };
    for (const Case& c : cases) {
        Reply r;
        EXPECT_EQ(r.Parse(textReply(c.body)), c.result) << c.body;
        EXPECT_EQ(r.ReplyKind(), 0) << c.body;
    }

    Reply r;
    StatusLayout layout = {0, 2, 1, 0};
    r.SetLayout(&layout);
    ASSERT_EQ(r.Parse(textReply("ST:04;ER:00;WR:10,19;IQ:NA64FFreWEci07;PP:0201;CD:01ABCD0203NAVL04051E9xyz;"
                                "AI:MI:12,CW:05NA0a;RC:3C;INK:0001,0002;SB:hello;")),
              0);
    EXPECT_EQ(r.stValue, 4);
    EXPECT_EQ(byteList(r.wrCodes), (std::vector<int>{0x10, 0x19}));
    EXPECT_EQ(byteList(r.iqLevels), (std::vector<int>{255, 100, 100, 255, 255, 255, 7}));
    EXPECT_EQ(intList(r.iqFlags), (std::vector<int>{4, 0x10, 0x10, 1, 2, 8, 0x10}));
    EXPECT_EQ(r.ppFirst, 2);
    EXPECT_EQ(r.ppSecond, 1);
    EXPECT_EQ(r.cdLast, 0x1E);
    EXPECT_EQ(byteList(r.aiIds), (std::vector<int>{50, 10}));
    EXPECT_EQ(byteList(r.rcList), (std::vector<int>{0x3C}));
    EXPECT_EQ(intList(r.inkCodes), (std::vector<int>{1, 2}));
    ASSERT_TRUE(r.sbText);
    EXPECT_STREQ(r.sbText.get(), "SB:hello");
    EXPECT_EQ(r.sbSize, 9u);
    EXPECT_FALSE(r.inkPresent == 0);

    // Parsed again: the walk starts at the body's beginning and the same values come back.
    ASSERT_EQ(r.ParseReply(), 0);
    EXPECT_EQ(intList(r.inkCodes), (std::vector<int>{1, 2}));
}

TEST(StatusReplyText, SmallFields) {
    {
        Reply r;
        ASSERT_EQ(r.Parse(textReply("ST:04;PP:0301;CD:03;INK:;")), 0);
        EXPECT_EQ(r.ppPresent, 1u);
        EXPECT_EQ(r.ppFirst, 255);
        EXPECT_EQ(r.ppSecond, 255);
        EXPECT_EQ(r.cdPresent, 1u);
        EXPECT_EQ(r.cdLast, 0);
        EXPECT_EQ(intList(r.inkCodes), (std::vector<int>{}));
    }
    {
        Reply r;
        ASSERT_EQ(r.Parse(textReply("ST:04;INK:00010002;CD:NANAVLNANA0000NANANA;")), 0);
        EXPECT_EQ(intList(r.inkCodes), (std::vector<int>{1, 2}));
        EXPECT_EQ(r.cdLast, 255); // "NA" in the kept column
        EXPECT_EQ(r.ppFirst, 255);
    }
    {
        Reply r; // "@BDC ST2" with a text body is still walked as binary
        Bytes b = bytesOf("@BDC ST2\r\nST:04;\f");
        EXPECT_EQ(r.Parse(b), -1);
        EXPECT_EQ(r.ReplyKind(), 1);
    }
}

// Every prefix of a good reply is refused or parsed within its bounds (the asan build checks the reads).
TEST(StatusReplyBoth, EveryTruncation) {
    StatusLayout layout = {0, 2, 2, 0};
    const std::vector<Bytes> replies = {
        binaryReply({kStatusOk,
                     {2, {5}},
                     {15, {3, 0, 1, 50, 0, 2, 'r'}},
                     {11, {0, 1, 2, 3, 4}},
                     {18, {'x'}},
                     {32, {1, 2}},
                     {40, {1, 2, 3, 4}}}),
        textReply("ST:04;ER:00;WR:10,11;IQ:NA64;PP:0201;CD:01ABCD0203NAVL04051E9;AI:CW:050102;RC:01;INK:0001;"
                  "SB:x;"),
    };
    for (const Bytes& full : replies) {
        for (size_t n = 0; n + 1 < full.size(); ++n) {
            Reply r;
            r.SetLayout(&layout);
            Bytes cut(full.begin(), full.begin() + n);
            const LONG result = r.Parse(cut);
            if (full[7] == '2') {
                EXPECT_EQ(result, -1) << n;
            }
        }
    }
}
