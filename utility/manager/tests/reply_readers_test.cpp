// The readers of the printer's replies, fed the bytes a printer may send: the version text of a "vi"
// reply, the serial number of the status reply's item 31, and the SNMP identifier the manager asks for a command.
#include "calibrix_manager.h"
#include "manager_device.h"
#include "upi_snmp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace calibrixmgr;

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps the low byte of each unit, which is enough for the ASCII texts here, and stops at the
// terminator, so a zeroed buffer that was never written gives an empty string.
std::string narrow(const char16_t* text) {
    std::string out;
    for (; *text; ++text)
        out += static_cast<char>(*text);
    return out;
}

} // namespace

TEST(ReplyReaders, VersionAndSerialReplies) {
    auto bytes = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    // chars is the room in the output including the terminator: the eight characters of KAD31000
    // fail with 8 and fit with 9. The version must also be followed by a blank; when a semicolon
    // comes directly after it, the reply is a bad value.
    struct VersionCase {
        std::string reply;
        int chars, result;
        std::string text;
    } versions[] = {
        {"@BDC PS\r\nvi:00:VK-R2200  KAD31000 1.00 VKR;\x0C", 32, kMgrOk, "KAD31000"},
        {"@BDC PS\r\nvi:00:VK-R2200  KAD31000;\x0C", 32, kMgrBadValue, ""},
        {"@BDC PS\r\nvi:00:VK-R2200  KAD31000 1.00 VKR;\x0C", 8, kMgrBufferSmall, ""},
        {"@BDC PS\r\nvi:00:VK-R2200  KAD31000 1.00 VKR;\x0C", 9, kMgrOk, "KAD31000"},
        {"@BDC PS\r\nvi:00:VK-R2200  KAD31000 1;\x0C", 32, kMgrBufferSmall, "KAD31000"}, // kept all the same
        {"@BDC PS\r\nvi:00 VK-R2200  KAD31000 1.00 VKR;", 32, kMgrBadValue, ""},         // blank at 14
        {"@BDC PS\r\nvi:00:VK-R2200   KAD31000 1.00 VKR;", 32, kMgrBadValue, ""},         // empty text
        {"@BDC PS\r\nvi:00", 32, kMgrBadValue, ""},
        {"@BDC PS\r\nvi:00:VK-R2200", 32, kMgrBadValue, ""},
    };
    for (const VersionCase& c : versions) {
        // Zeroed for each case, so that a reader which fails without writing compares equal to the
        // empty text expected.
        char16_t text[64] = {};
        const Bytes b = bytes(c.reply);
        EXPECT_EQ(ReadVersionReply(b.data(), static_cast<int>(b.size()), text, c.chars), c.result) << c.reply;
        EXPECT_EQ(narrow(text), c.text) << c.reply;
    }

    // The binary status reply: header, item area length, items {type, length, data}.
    auto status = [](std::vector<Bytes> items, int extraArea = 0) {
        Bytes area;
        for (const Bytes& i : items)
            area.insert(area.end(), i.begin(), i.end());
        Bytes b{'@', 'B', 'D', 'C', ' ', 'S', 'T', '2', '\r', '\n'};
        const size_t n = area.size() + static_cast<size_t>(extraArea);
        // The area length goes low byte first and counts the items alone, not the ten header bytes
        // or these two.
        b.push_back(static_cast<uint8_t>(n));
        b.push_back(static_cast<uint8_t>(n >> 8));
        b.insert(b.end(), area.begin(), area.end());
        return b;
    };
    // Item 31 with its length of 20 and the letters A to T as data, 22 bytes in all.
    Bytes twenty{31, 20};
    for (int i = 0; i < 20; ++i)
        twenty.push_back(static_cast<uint8_t>('A' + i));
    // The told lengths stay as they were while the last byte goes: the area claims 3 + 22 = 25
    // bytes, but 24 are there.
    Bytes cut = status({{1, 1, 4}, twenty});
    cut.resize(cut.size() - 1);
    // Twenty characters need room for 21 with the terminator. A reply that ends before its area
    // length is a bad value, whereas a well-formed one lacking item 31 reports no item.
    struct SerialCase {
        Bytes reply;
        int chars, result;
        std::string text;
    } serials[] = {
        {status({{1, 1, 4}, twenty}), 21, kMgrOk, "ABCDEFGHIJKLMNOPQRST"},
        {status({{1, 1, 4}, twenty}), 20, kMgrBufferSmall, ""},
        {status({{1, 1, 4}, {2, 1, 0}}), 21, kMgrNoItem, ""},
        {cut, 21, kMgrNoItem, ""},                                   // the item runs past the bytes received
        {Bytes{'@', 'B', 'D', 'C', ' ', 'S', 'T', '2', '\r', '\n'}, 21, kMgrBadValue, ""},
    };
    // An item behind the told area is not the printer's.
    Bytes outside = status({{1, 1, 4}});
    outside.insert(outside.end(), twenty.begin(), twenty.end());
    // A missing output buffer gives a bad value for the same reply that reports no item once a
    // buffer is passed.
    EXPECT_EQ(ReadSerialReply(outside.data(), static_cast<int>(outside.size()), nullptr, 21), kMgrBadValue);
    char16_t t[32] = {};
    EXPECT_EQ(ReadSerialReply(outside.data(), static_cast<int>(outside.size()), t, 21), kMgrNoItem);
    for (const SerialCase& c : serials) {
        char16_t text[64] = {};
        EXPECT_EQ(ReadSerialReply(c.reply.data(), static_cast<int>(c.reply.size()), text, c.chars), c.result);
        EXPECT_EQ(narrow(text), c.text);
    }
}

TEST(SnmpIdentifier, HighCommandBytesTakeTwoBytes) {
    const uint8_t command[] = {0x74, 0x9E, 0x80, 0x7B};
    const auto oid = romwriter::SnmpCommandOid(kSnmpEnterprise, command, 4);
    // Identifier parts are written in base 128, high bit set on all but the last byte: 0xBC 0x39
    // is 60 * 128 + 57 = 7737, the enterprise number. Command bytes below 0x80 stay single, while
    // 0x9E = 128 + 30 becomes 0x81 0x1E and 0x80 becomes 0x81 0x00.
    const Bytes expected{0x2B, 6, 1, 4, 1, 0xBC, 0x39, 1, 2, 2, 44, 1, 1, 2, 1, 0x74, 0x81, 0x1E, 0x81, 0x00, 0x7B};
    EXPECT_EQ(oid, expected);
}


TEST(ReplyReaders, SettingReplies) {
    auto bytes = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    // An accepted reply is tp:01, the two-digit code asked for, a colon, one to eight hex digits
    // of either case, then a semicolon and form feed. A reply to another code counts as no reply,
    // as does NA. Eight digits fill the 32 bits, so FFFFFFFF comes back as -1.
    struct Case {
        std::string reply;
        uint8_t code;
        int result, value;
    } cases[] = {
        {"tp:012E:1F;\f", 0x2E, kMgrOk, 31},
        {"tp:012E:1F;\f", 0x30, kMgrNoReply, 0},
        {"tp:012E:1F;", 0x2E, kMgrNoReply, 0},
        {"tp:012e:1f;\f", 0x2E, kMgrOk, 31},
        {"tp:0120:FFFF;\f", 0x20, kMgrOk, 0xFFFF},
        {"tp:0100:0;\f", 0x00, kMgrOk, 0},
        {"tp:0100:;\f", 0x00, kMgrNoReply, 0},
        {"tp:0100:NA;\f", 0x00, kMgrNoReply, 0},
        {"tp:0100:12;x", 0x00, kMgrNoReply, 0},
        {"tp:0100:12;\f", 0x01, kMgrNoReply, 0},
        {"tp:0200:12;\f", 0x00, kMgrNoReply, 0},
        {"tp:01002:12;\f", 0x00, kMgrNoReply, 0},
        {"tp:0100", 0x00, kMgrNoReply, 0},
        {"tp:0100:123456789;\f", 0x00, kMgrNoReply, 0},
        {"tp:0100:FFFFFFFF;\f", 0x00, kMgrOk, -1},
    };
    for (const Case& c : cases) {
        const Bytes b = bytes(c.reply);
        int32_t v = 0;
        EXPECT_EQ(ParseSettingReply(b.data(), static_cast<int>(b.size()), c.code, &v), c.result) << c.reply;
        // The value is compared on success alone; the table makes no promise about it after a
        // failure.
        if (c.result == kMgrOk) {
            EXPECT_EQ(v, c.value) << c.reply;
        }
    }
}

TEST(ReplyReaders, ReadCommandAndItsGuardBytes) {
    uint8_t c[8];
    // With both guard arguments zero, 0x9E and 0x7B are sent in their place. Once either is
    // nonzero, both go out as given, the zero one included, as the next two calls show.
    BuildReadCommand(0x2E, 0, 0, c);
    EXPECT_EQ(Bytes(c, c + 8), (Bytes{'t', 'p', 4, 0, 1, 0x9E, 0x7B, 0x2E}));
    BuildReadCommand(0x2E, 0x12, 0, c);
    EXPECT_EQ(Bytes(c, c + 8), (Bytes{'t', 'p', 4, 0, 1, 0x12, 0x00, 0x2E}));
    BuildReadCommand(0x30, 0, 0x34, c);
    EXPECT_EQ(Bytes(c, c + 8), (Bytes{'t', 'p', 4, 0, 1, 0x00, 0x34, 0x30}));
}

TEST(ReplyReaders, StatusItems) {
    // area replaces the true length when it is not negative, which lets a case claim fewer or more
    // bytes than its items hold.
    auto reply = [](const Bytes& items, int area = -1) {
        Bytes b = {'@', 'B', 'D', 'C', ' ', 'S', 'T', '2', '\r', '\n'};
        const int n = area < 0 ? static_cast<int>(items.size()) : area;
        b.push_back(static_cast<uint8_t>(n & 0xFF));
        b.push_back(static_cast<uint8_t>(n >> 8));
        b.insert(b.end(), items.begin(), items.end());
        return b;
    };
    // hasState tells a received state of 0 from no state at all. An item that is cut short ends in
    // kMgrOk with the fields untouched, and one without data is stepped over by its two leading
    // bytes. Ten bytes are too short to read, but eleven zero bytes pass with no items, so the
    // result does not rest on the header text.
    struct Case {
        Bytes reply;
        int result, state, error;
        bool hasState;
    } cases[] = {
        {reply({1, 1, 4, 2, 1, 0}), kMgrOk, 4, 0, true},
        {reply({1, 1, 0, 2, 1, 16}), kMgrOk, 0, 16, true},
        {reply({1, 1, 3, 1, 1, 8}), kMgrOk, 8, 0, true},      // a later item replaces an earlier one
        {reply({5, 2, 9, 9, 2, 1, 7}), kMgrOk, 0, 7, false},  // other items passed over
        {reply({1, 1, 3}, 2), kMgrOk, 0, 0, false},           // the item reaches past the area
        {reply({1, 5, 3}, 200), kMgrOk, 0, 0, false},         // and past the bytes received
        {reply({1, 0, 2, 1, 6}), kMgrOk, 0, 6, false},        // an item without data
        {reply({}), kMgrOk, 0, 0, false},
        {Bytes(10, 0), kMgrBadValue, 0, 0, false},
        {Bytes(11, 0), kMgrOk, 0, 0, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // A new object per case: fields whose item is absent keep their initial values, which the
        // table expects to be 0 and false.
        PrinterState s;
        EXPECT_EQ(ParseStatusItems(cases[i].reply.data(), static_cast<int>(cases[i].reply.size()), s),
                  cases[i].result)
            << i;
        EXPECT_EQ(s.state, cases[i].state) << i;
        EXPECT_EQ(s.error, cases[i].error) << i;
        EXPECT_EQ(s.hasState, cases[i].hasState) << i;
    }
    // The results follow no formula from the printer's codes: 5 gives -43 but 4 gives -44. Zero
    // stays zero, and codes without an entry of their own, such as 3 and 255, give -1.
    const std::pair<int, int> errors[] = {{0, 0},    {1, -41},  {2, -42},  {5, -43},  {4, -44},
                                          {6, -45},  {65, -46}, {26, -47}, {23, -48}, {10, -49},
                                          {63, -50}, {34, -51}, {54, -52}, {16, -53}, {3, -1}, {255, -1}};
    for (auto [error, result] : errors)
        EXPECT_EQ(PrinterErrorToResult(error), result) << error;
}
