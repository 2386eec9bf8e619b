// The status decoding: emulator replies and hand-built edge cases into real statuses, the status
// object's rows and buttons, and the nation rows the decoding reads.
#include "nation_table.h"
#include "base_info.h"
#include "process.h"
#include "status_info.h"
#include "status_reply.h"
#include "status_tables.h"

#include "vkr/machine.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using simtest::fromHex;
using simtest::Result;
using simtest::run;

// Frames items as a binary reply: a ten-byte header, the length with its low byte first, then the
// items. The length counts the items and not its own two bytes. A negative declared takes the real
// size; another value lets a test make length and bytes disagree, as in Binary({1, 1, 4}, 10).
Bytes Binary(const Bytes& items, int declared = -1) {
    Bytes r{'@', 'B', 'D', 'C', ' ', 'S', 'T', '2', '\r', '\n'};
    int l = declared < 0 ? static_cast<int>(items.size()) : declared;
    r.push_back(static_cast<uint8_t>(l & 0xFF));
    r.push_back(static_cast<uint8_t>(l >> 8));
    r.insert(r.end(), items.begin(), items.end());
    return r;
}

Bytes Ascii(const std::string& fields) {
    std::string s = "@BDC ST\r\n" + fields;
    return Bytes(s.begin(), s.end());
}

bool Decode(const Bytes& reply, PrinterStatusRecord& r) {
    return CStatusInfo::ConvertStatusInfo(&r, reply.data(), static_cast<DWORD>(reply.size()));
}

// Stores the nation override as text, sized in bytes with its terminator: "122" takes (3 + 1) * 2
// = 8. The nation is looked up while a reply is decoded, so a test must call this before the
// Decode it should affect. A failed ASSERT_EQ leaves this helper but does not stop the calling
// test.
void SetNation(const char16_t* value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Orvex\\WLN3\\Debug", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::u16string v = value;
    RegSetValueExW(key, u"Debug_Nation", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                   static_cast<DWORD>((v.size() + 1) * 2));
    RegCloseKey(key);
}

// Gives each test a new machine and the default model profile. The profile is shared state reached
// through a reference, so without the assignment a test could see what an earlier one left there.
class Decoding : public ::testing::Test {
protected:
    void SetUp() override {
        machine = std::make_unique<vkr::testing::Machine>();
        GetModelProfile() = DefaultModelProfile();
    }
    void TearDown() override { machine.reset(); }
    std::unique_ptr<vkr::testing::Machine> machine;
};

// Real statuses of hand-built replies: the status code table's rows in the order they are tried.
TEST_F(Decoding, RealStatusOfReplies) {
    // Items are written as number, length, data. In 15, 7, 3, 1, 0, 0x67, 3, 1, 50 item 15 has 7
    // data bytes: the entry size 3, then two entries of code, colour and remain, so 1 + 2 * 3 = 7.
    // The remain 0x67 is a letter code that decodes to 251.
    struct Case {
        const char* what;
        Bytes items;
        // The row's place in the table decides, not the order in the reply: warnings 16 and 71
        // give 81, and 16 and 33 give 32, though 16 comes first in both.
        int real;
    } cases[] = {
        {"ready without error or warning", {1, 1, 0}, 21},
        {"status 4", {1, 1, 4, 2, 1, 0}, 1},
        {"status 4 with warning 16", {1, 1, 4, 4, 1, 16}, 20},
        {"warnings 16 and 71 choose 71", {1, 1, 4, 4, 2, 16, 71}, 81},
        {"warning 33 before 16", {1, 1, 4, 4, 2, 16, 33}, 32},
        {"error 5, ink 0 in 251", {1, 1, 0, 2, 1, 5, 15, 7, 3, 1, 0, 0x67, 3, 1, 50}, 82},
        {"error 5, ink 1 at 0", {1, 1, 0, 2, 1, 5, 15, 7, 3, 1, 0, 80, 3, 1, 0}, 2},
        {"error 5, no special ink", {1, 1, 0, 2, 1, 5, 15, 13, 3, 1, 0, 80, 3, 1, 80, 4, 2, 80, 5, 3, 80}, 34},
        {"error 5, cartridge missing", {1, 1, 0, 2, 1, 5, 15, 4, 3, 1, 0, 0x6E}, 25},
        {"error 4, item 6 02 00", {1, 1, 0, 2, 1, 4, 6, 2, 2, 0}, 73},
        {"item 6 ends after two bytes whatever its length", {1, 1, 0, 2, 1, 6, 6, 9, 1, 0}, 5},
        {"item 37 = 123", {1, 1, 0, 2, 1, 0, 37, 1, 123}, 79},
        {"busy with item 3 = 3 is no busy row", {1, 1, 1, 3, 1, 3}, 21},
        {"busy", {1, 1, 1, 3, 1, 0}, 17},
        {"unknown items are skipped", {9, 2, 1, 2, 1, 1, 7}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrinterStatusRecord r;
        ASSERT_TRUE(Decode(Binary(c.items), r));
        EXPECT_EQ(CStatusInfo::GetStatusNo(&r), c.real);
    }
}

TEST_F(Decoding, BinaryFieldsAndFailures) {
    PrinterStatusRecord r;
    // The declared length ends the items: what follows is not read, even when it is unsound.
    Bytes shorter = Binary({1, 1, 4, 2, 5, 0}, 3);
    // The length 3 covers item 1 alone. Item 2, which claims five bytes and has one, lies behind
    // it, so the reply is accepted and the error stays 255, the value for no error.
    EXPECT_TRUE(Decode(shorter, r));
    EXPECT_EQ(r.errorCode, 255);
    EXPECT_FALSE(Decode(Binary({1, 1, 4}, 10), r)) << "a declared length beyond the bytes";
    EXPECT_FALSE(Decode(Binary({2, 1, 0, 4, 1, 16}), r)) << "no status item";
    EXPECT_FALSE(Decode(Binary({1, 2, 4, 0}), r)) << "a fixed-length item of length 2";
    EXPECT_FALSE(Decode(Binary({1, 1, 4}, 0), r)) << "declared length 0";
    EXPECT_FALSE(Decode(Binary({1, 1, 4, 15, 4, 3, 9, 9, 50}), r)) << "neither code nor colour known";
    EXPECT_FALSE(Decode(Binary({1, 1, 4, 6, 2, 1}), r)) << "item 6 cut short";

    // Remains: every conversion, codes normalised by colour, the extra byte of entry size 4.
    Bytes inks{1, 1, 4, 15, 0, 4};
    // Raw remains and their results in order: 'n' gives 255, 'r' and 'w' give 254, 'i' 253 and 'g'
    // 251. The number 101 is cut to 100, while 100 and 0 pass unchanged.
    const uint8_t remains[] = {0x6E, 0x72, 0x77, 0x69, 0x67, 101, 100, 0};
    for (int i = 0; i < 8; ++i)
        inks.insert(inks.end(), {static_cast<uint8_t>(i == 0 ? 9 : 1), static_cast<uint8_t>(i % 4), remains[i],
                                 static_cast<uint8_t>(i)});
    // Byte 4 is the length of item 15, filled in once the entries exist. With 6 + 8 * 4 = 38 bytes
    // it becomes 38 - 5 = 33: the entry size byte and 32 bytes of entries.
    inks[4] = static_cast<uint8_t>(inks.size() - 5);
    ASSERT_TRUE(Decode(Binary(inks), r));
    EXPECT_EQ(r.inkCount, 8);
    const uint8_t want[] = {255, 254, 254, 253, 251, 100, 100, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(r.inkRemain[i], want[i]) << i;
    EXPECT_EQ(r.inkCode[0], 1) << "code 9 by colour 0";
    EXPECT_EQ(r.inkExtra[3], 3);

    // An eleventh ink entry fails the reply.
    Bytes eleven{1, 1, 4, 15, 34, 3};
    for (int i = 0; i < 11; ++i)
        eleven.insert(eleven.end(), {1, 0, 50});
    EXPECT_FALSE(Decode(Binary(eleven), r));
    eleven[4] = 31;
    eleven.resize(eleven.size() - 3);
    EXPECT_TRUE(Decode(Binary(eleven), r));

    // Warnings at most 32, tanks at most 10, item 25 text at most 32, item 31 the first 20 bytes.
    Bytes many{1, 1, 4, 4, 40};
    many.insert(many.end(), 40, 16);
    many.insert(many.end(), {13, 12});
    many.insert(many.end(), 12, 0x6E);
    many.insert(many.end(), {25, 45, 1, 0x78, 0x56, 0x34, 0x12});
    many.insert(many.end(), 40, 'x');
    many.insert(many.end(), {31, 25});
    for (int i = 0; i < 25; ++i)
        many.push_back(static_cast<uint8_t>(i));
    ASSERT_TRUE(Decode(Binary(many), r));
    EXPECT_EQ(r.warningCount, 32);
    EXPECT_EQ(r.tankCount, 10);
    EXPECT_EQ(r.tankRemain[9], 255);
    EXPECT_EQ(r.item25Value, 0x12345678u);
    EXPECT_EQ(std::string(r.item25Text), std::string(32, 'x'));
    // The count keeps the item's length of 25 although the data array takes 20 bytes, so it must
    // not serve as a bound for item31Data.
    EXPECT_EQ(r.item31Count, 25);
    EXPECT_EQ(r.item31Data[19], 19);
    EXPECT_EQ(r.reserved106, 0xFFFF);
    EXPECT_EQ(r.shutOffState, 2);
}

// Item 36 marks the failed cartridges' inks as 253 unless the user's nation keeps them.
TEST_F(Decoding, LogoCheckMarksByNation) {
    // Item 15 holds four inks, 1 + 4 * 3 = 13 bytes, and item 36 ends the reply. Its two bytes
    // read high byte first, 01 02 as 0x0102, the reverse of the reply's length.
    Bytes items{1, 1, 4, 15, 13, 3, 1, 0, 80, 3, 1, 0, 4, 2, 0x6E, 5, 3, 60, 36, 2, 0x01, 0x02};
    PrinterStatusRecord r;
    ASSERT_TRUE(Decode(Binary(items), r));
    EXPECT_EQ(r.logoCheck, 0x0102);
    EXPECT_EQ(r.inkRemain[0], 80) << "no nation known: nothing marked";
    // Nation 1 has no row of its own in the notice table, so nothing keeps the failed inks: the
    // same bytes now give 253 where they gave 80.
    SetNation(u"1");
    ASSERT_TRUE(Decode(Binary(items), r));
    EXPECT_EQ(r.inkRemain[0], 253);
    EXPECT_EQ(r.inkRemain[1], 0) << "a remain of 0 stays";
    EXPECT_EQ(r.inkRemain[2], 255) << "not in slots 0 and 1, and not a percentage";
    EXPECT_EQ(r.inkRemain[3], 60);
    SetNation(u"122");
    ASSERT_TRUE(Decode(Binary(items), r));
    EXPECT_EQ(r.inkRemain[0], 80);
}

TEST_F(Decoding, AsciiReplies) {
    PrinterStatusRecord r;
    // IQ has two characters per ink: 7F is 127 and is cut to 100, 00 is 0, and NA, RE, wE and CI
    // are letter codes. INK has four hexadecimal digits per entry, so 000C is colour 12.
    ASSERT_TRUE(Decode(Ascii("st:04;junk;Er:05;IQ:7F00NAREwECI;WR:10,47;RC:0A;INK:000B,000C;\xFF"), r));
    EXPECT_EQ(r.statusByte, 4);
    EXPECT_EQ(r.errorCode, 5);
    EXPECT_EQ(r.inkCount, 6);
    const uint8_t want[] = {100, 0, 255, 254, 254, 253};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(r.inkRemain[i], want[i]) << i;
    EXPECT_EQ(r.warningCount, 2);
    EXPECT_EQ(r.warningCode[1], 0x47);
    EXPECT_EQ(r.rcValue, 10);
    EXPECT_EQ(r.inkEntryCount, 2);
    EXPECT_EQ(r.inkColour[1], 12);
    // Warnings 10 and 47 are 16 and 71 in decimal, the pair that gives 81 in the binary cases, and
    // error 5 does not change the choice.
    EXPECT_EQ(CStatusInfo::GetStatusNo(&r), 81);
    EXPECT_TRUE(Decode(Ascii("ST:00;\x0C"), r));
    // In turn these lack the status field, hold a digit that is not hexadecimal, miss the
    // semicolon, and carry eleven inks. The next three break off before the closing byte, and the
    // last has six INK digits, not a multiple of four.
    const char* failing[] = {"ER:00;\xFF", "ST:0G;\xFF", "ST:00\xFF", "ST:00;IQ:0102030405060708090A0B;\xFF",
                             "ST:00;IQ:01", "ST:00;", "ST:00;WR:1", "ST:00;INK:000B00;\xFF"};
    for (const char* f : failing)
        EXPECT_FALSE(Decode(Ascii(f), r)) << f;
    EXPECT_FALSE(Decode(Ascii("").size() ? Bytes{'@', 'B', 'D'} : Bytes{}, r));
}

// Every emulator preset in both forms reaches the status it aims at; cut copies fail cleanly.
TEST_F(Decoding, EmulatorPresets) {
    const std::pair<const char*, int> presets[] = {
        {"ready", 1},      {"busy", 17},      {"printing", 78},    {"paper-out", 6},       {"paper-jam", 5},
        {"cover-open", 35}, {"ink-out", 2},   {"ink-low", 20},     {"cartridge-missing", 25},
        {"tank-near-full", 86}, {"non-genuine", 1},
    };
    for (const auto& [preset, real] : presets) {
        for (const char* form : {"binary", "ascii"}) {
            SCOPED_TRACE(std::string(preset) + " " + form);
            Result out = run(*machine, "printer-sim", {"status-reply", "--model", "VK-R2200", "--state", preset, "--form", form});
            ASSERT_EQ(out.status, 0) << out.err;
            Bytes reply = fromHex(out.out);
            PrinterStatusRecord r;
            ASSERT_TRUE(Decode(reply, r));
            // The ASCII form carries no item 6: the paper rows need the binary form.
            if (std::string(form) == "binary" || (real != 6 && real != 5)) {
                EXPECT_EQ(CStatusInfo::GetStatusNo(&r), real);
            }
            // The driver's own reader agrees on status byte, error and ink levels of the ASCII form; its
            // binary walk counts the declared length from the length bytes and is left out here.
            if (std::string(form) == "ascii") {
                CStatusReply driver;
                StatusLayout layout = {0, 4, 1, 0};
                driver.SetLayout(&layout);
                ASSERT_TRUE(driver.SetReply(reply.data(), static_cast<LONG>(reply.size())));
                if (driver.ParseReply() == 0) {
                    EXPECT_EQ(driver.stValue, r.statusByte);
                    EXPECT_EQ(driver.erPresent ? driver.erValue : 255, r.errorCode);
                    if (driver.iqLevels) {
                        EXPECT_EQ(driver.iqLevels[0], r.inkCount);
                        for (int k = 0; k < r.inkCount && k < driver.iqLevels[0]; ++k) {
                            // Above 100 the record holds codes such as 253 or 255 instead of
                            // percentages, so the levels are compared up to 100.
                            if (r.inkRemain[k] <= 100) {
                                EXPECT_EQ(driver.iqLevels[1 + k], r.inkRemain[k]) << k;
                            }
                        }
                    }
                } else {
                    ADD_FAILURE() << "the driver's reader refuses the reply";
                }
            }
            // Tries lengths from 0 up to the reply's size less 2, so a copy that lacks just its
            // last byte is not among them. A cut reply must be refused, not decoded in part.
            for (size_t cut = 0; cut + 1 < reply.size(); ++cut) {
                Bytes part(reply.begin(), reply.begin() + cut);
                PrinterStatusRecord p;
                EXPECT_FALSE(Decode(part, p)) << cut;
            }
        }
    }
}

TEST_F(Decoding, StatusObjects) {
    CStatusInfo info;
    info.Initialize(nullptr);
    // An empty reply is passed as a null pointer with size 0. The raw object that comes back
    // belongs to the caller, and the unique_ptr deletes it.
    auto make = [&](uint32_t channel, const Bytes& reply, int forced, int network, int jobReset) {
        return std::unique_ptr<CPrinterStatus>(info.CreateStatusObject(
            channel, reply.empty() ? nullptr : reply.data(), static_cast<DWORD>(reply.size()), forced, network, jobReset));
    };
    auto none = make(0, {}, 0, 0, 0);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->SimpleStatus(), 11);
    EXPECT_EQ(none->m_valid, 0);
    EXPECT_EQ(none->m_displayRow[0], 6);
    PrinterStatusRecord r;
    EXPECT_FALSE(none->CopyRecord(&r));

    // The button rules on a network channel, by (real status, job reset) → buttons.
    struct Case {
        Bytes items;
        // A forced value other than 0 replaces the status the reply would give: {1, 1, 4} names no
        // trouble, yet with 72 and a job reset it gets the buttons 1631 and 1630.
        int forced, jobReset, button1, button2;
    } cases[] = {
        {{1, 1, 0, 2, 1, 5, 15, 4, 3, 1, 0, 0}, 0, 0, 1601, 0},   // ink out: 1612
        {{1, 1, 0, 2, 1, 5, 15, 4, 3, 1, 0, 0}, 0, 1, 1601, 0},
        {{1, 1, 0, 2, 1, 6, 6, 2, 1, 0}, 0, 1, 1606, 0},          // paper jam keeps 1606
        {{1, 1, 4}, 66, 1, 1601, 0},
        {{1, 1, 4}, 72, 1, 1631, 1630},
        {{1, 1, 4}, 72, 0, 1601, 0},
        {{1, 1, 4}, 11, 0, 1600, 0},                              // 1600 without a second button stays
    };
    for (const Case& c : cases) {
        auto s = make(4, Binary(c.items), c.forced, 0, c.jobReset);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->m_statusRow[kColButton1], c.button1) << s->RealStatus();
        EXPECT_EQ(s->m_statusRow[kColButton2], c.button2) << s->RealStatus();
    }
    // Channel 0x10000005 without the network flag keeps the row's buttons.
    auto local = make(0x10000005, Binary({1, 1, 0, 2, 1, 5, 15, 4, 3, 1, 0, 0}), 0, 0, 0);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->m_statusRow[kColButton1], 1612);
    EXPECT_TRUE(local->CopyRecord(&r));
    EXPECT_EQ(r.inkBits, 0x01010101u) << "the three inks the reply leaves out read as empty";
    // The flag 0x8000 makes the same channel count as a network one, so 1612 gives way to 1601.
    auto net = make(0x10000005, Binary({1, 1, 0, 2, 1, 5, 15, 4, 3, 1, 0, 0}), 0, 0x8000, 0);
    EXPECT_EQ(net->m_statusRow[kColButton1], 1601);

    EXPECT_FALSE(make(4, Binary({2, 1, 0}), 0, 0, 0)) << "an unsound reply gives no object";
    // The three opening letters are accepted in mixed case. Item 1 is passed over and item 0xFE
    // gives the real status 22, while the simple status is 11, as it is without a reply.
    auto hbm = make(0x02000001, {'H', 'b', 'M', 1, 1, 9, 0xFE, 1, 22}, 0, 0, 0);
    ASSERT_TRUE(hbm);
    EXPECT_EQ(hbm->SimpleStatus(), 11);
    EXPECT_EQ(hbm->RealStatus(), 22);
    EXPECT_FALSE(make(0x02000001, {'h', 'b', 'm', 0xFF, 0}, 0, 0, 0));
    EXPECT_FALSE(make(0x02000001, {'h', 'b', 'm', 1, 5, 0}, 0, 0, 0));
    EXPECT_FALSE(make(0x02000001, {'x', 'b', 'm', 0xFE, 1, 22}, 0, 0, 0));
}

// The tables against the rows the decoding's rules name.
TEST(StatusTables, RowsNamedByTheRules) {
    using namespace status_tables;
    // The first argument sets what a miss gives: with 0, the numbers -1 and 1000 fall back to the
    // last two rows, while with 1 an unknown number gives -1, which must not be used as an index.
    EXPECT_EQ(CStatusInfo::SearchStatusInfo(0, -1), kStatusInfoRows - 1);
    EXPECT_EQ(CStatusInfo::SearchStatusInfo(0, 1000), kStatusInfoRows - 2);
    EXPECT_EQ(CStatusInfo::SearchStatusInfo(1, 12345), -1);
    EXPECT_EQ(kStatusInfoTable[CStatusInfo::SearchStatusInfo(1, 59)][kColButton2], 1614);
    EXPECT_EQ(kStatusInfoTable[CStatusInfo::SearchStatusInfo(2, -1)][kColMessage], 2102);
    EXPECT_EQ(kStatusInfoTable[CStatusInfo::SearchStatusInfo(1, 32)][kColNotice], 501);
    for (const auto& row : kStatusInfoTable)
        EXPECT_TRUE(row[9] == 0 && row[13] == 0);
    EXPECT_EQ(kStatusCodeTable[12].inkMask & 0x17, 0);
    EXPECT_EQ(kDisplayTable[kDisplayRows - 1][0], 0);
    EXPECT_EQ(kDisplayTable[12][4], 823);
    EXPECT_EQ(ChannelKind(0x10010003), 1);
    EXPECT_EQ(ChannelKind(0x02000001), 2);
    EXPECT_EQ(ChannelKind(0), 0);
    EXPECT_EQ(LookupStatusTable(4), 3);
    EXPECT_EQ(LookupStatusTable(2), 0);
}

TEST(NationNotices, Lookup) {
    const NationNoticeRow& j = LookupNationNotice(122);
    EXPECT_EQ(std::vector<int>({j.warningType, j.intervalType, j.helpFlag, j.keepFailedRemains}),
              std::vector<int>({6, 2, 1, 1}));
    // A nation without a row gets one whose nation is -1, so a caller can read the result without
    // testing for a miss.
    EXPECT_EQ(LookupNationNotice(1).nation, -1);
    EXPECT_EQ(LookupNationNotice(-1).warningType, 0);
    EXPECT_EQ(LookupNationNotice(7299303).warningType, 2);
    EXPECT_EQ(LookupNationNotice(19618).intervalType, 4);
    std::set<int> codes;
    int marking = 0;
    for (int i = 0; i < kNationNoticeRows; ++i) {
        codes.insert(NationNoticeTable()[i].nation);
        // Adds up the flags: a total of 1 means that 122, checked above, is the one nation that
        // keeps the remains of failed cartridges.
        marking += NationNoticeTable()[i].keepFailedRemains;
    }
    EXPECT_EQ(codes.size(), 170u);
    EXPECT_EQ(marking, 1);
    EXPECT_EQ(NationNoticeTable()[kNationNoticeRows].nation, -1);
}

} // namespace
