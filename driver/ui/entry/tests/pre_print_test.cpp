// The pre-print checks over scripted status replies and registry states, and DRVUIGetPrePrintStatus.
#include "entry/job_data_exports.h"
#include "entry/pre_print_status.h"

#include "entry_printer.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Drives the status code in two stages: scripted replies are turned into stored registry values,
// and stored values are turned into bits of the DEVMODE's flag word. The tests set up a reply, a
// launcher result or stored values, make the call, then compare the registry, the status buffer or
// the flags. These numbers are the ids that dword, bytes, setDword and setBytes take, while
// removeValue takes the registry name. The fixture switches on the model flags first, so
// differences come from the reply unless a test changes the model.
enum : int {
    kPaperFlag = 110,
    kPrinterStatus = 112,
    kHeadId = 116,
    kStacker = 128,
    kPagePosition = 129,
    kOverTemp = 130,
    kBinInfo = 131,
    kInkLevel = 134,
    kSlotCodes = 146,
    kColorCodes = 147,
    kRotation = 150,
    kHpiInfo = 156,
    kHighPrecision = 157,
    kCriInfo = 158,
    kPreSerialNo = 159,
    kPaperRemain = 162,
    kPreBrsInfo = 259,
    kPpck = 263,
    kIkInfo = 281,
};

// Every model word the checks test, switched on.
void everyStatusFlag(models::ModelData& m) {
    EntryPrinter::orHeader(m, 20, 0x10000000 | 0x1000 | 0x1 | 0x2);
    EntryPrinter::orHeader(m, 24,
                           0x2 | 0x1002000 | 0x100 | 0x4000 | 0x10000 | 0x20000 | 0x80000 | 0x4000000 |
                               0x200000 | 0x1000 | 0x60);
    EntryPrinter::orHeader(m, 28, 0x4);
    EntryPrinter::orHeader(m, 32, 0x200);
    EntryPrinter::orHeader(m, 36, 0x100 | 0x1000);
    EntryPrinter::orHeader(m, 124, 0x1 | 0x2);
}

class PrePrint : public EntryPrinter {
protected:
    void SetUp() override {
        EntryPrinter::SetUp();
        useModel(everyStatusFlag);
        launcher(1, 1);
    }
    // Joins the stored bytes as little-endian UTF-16 and stops at the first zero unit or at the
    // end of the data: 53 00 4E 00 gives "SN". An odd last byte is ignored.
    std::u16string text(int id) {
        std::vector<uint8_t> v = bytes(id, 520);
        std::u16string s;
        for (size_t i = 0; i + 1 < v.size(); i += 2) {
            const char16_t c = char16_t(v[i] | v[i + 1] << 8);
            if (c == 0)
                break;
            s += c;
        }
        return s;
    }
    // The status values as a row, 0xDEADBEEF where a value is absent.
    std::vector<DWORD> statusValues() {
        std::vector<DWORD> v;
        // The expected rows in the tests follow this order, which is not the numeric order of the
        // ids.
        for (int id : {kInkLevel, kBinInfo, kStacker, kPagePosition, kOverTemp, kRotation})
            v.push_back(dword(id));
        return v;
    }
    // Run before a call so that a value found afterwards was written by that call and is not left
    // from an earlier case.
    void removeStatusValues() {
        for (const char16_t* n : {u"OX_INKLEVEL", u"OX_BININFO", u"BD_STACKER", u"BD_PGPOS", u"BD_OVTEMP",
                                  u"OXIWF_INFO", u"OXHT_INFO", u"OXRT_INFO"})
            removeValue(n);
    }
    // Hands in a fresh id record and a zeroed status buffer and drops both, for tests that look
    // only at the result and the registry. A test that needs the buffer must make the call itself.
    int record() {
        PrinterIdRecord rec{};
        BYTE status[20] = {};
        return RecordPrinterStatusValues(settings(), &rec, status);
    }
};

// Of the launcher results tried, only 1 leads to a read, with generation 1 as well as 2; -1, 0 and
// 2 do not.
TEST_F(PrePrint, OnlyANamedMonitorProgramReadsTheStatus) {
    struct Case {
        int result, generation;
        bool reads;
    } cases[] = {{-1, 2, false}, {0, 2, false}, {2, 2, false}, {1, 1, true}, {1, 2, true}};
    for (const Case& c : cases) {
        launcher(c.result, c.generation);
        statusReply(binaryReply({{28, {2}}}));
        // Bits 0 and 3 are set so that the masking shows: 9 & 1 leaves 1. The IKInfo bytes 1, 2
        // start with a nonzero byte, which is not a sound value, so they become 0, 0.
        setDword(kPreBrsInfo, 0x9);
        setBytes(kIkInfo, "\x01\x02", 2);
        // Removed in every round, so the 112 bytes found later must come from this refresh.
        removeValue(u"BD_HEADID");
        RefreshPrinterStatusValues(printer, settings());
        EXPECT_EQ(statusWasRead(), c.reads) << c.result << " " << c.generation;
        if (c.reads) {
            // The ink level record is written and the paper flag raised.
            const std::vector<uint8_t> head = bytes(kHeadId, 112);
            ASSERT_EQ(head.size(), 112u);
            EXPECT_EQ(head[0], 1);
            EXPECT_EQ(dword(kPaperFlag), 1u);
            EXPECT_EQ(dword(kStacker), 1u);
            EXPECT_EQ(bytes(kPrinterStatus, 20).size(), 20u);
        } else {
            // Without a monitor program only bit 0 of the BRS flags survives and IKInfo is made sound.
            EXPECT_EQ(dword(kPreBrsInfo), 1u);
            EXPECT_EQ(bytes(kIkInfo, 16), (std::vector<uint8_t>{0, 0}));
        }
    }
}

TEST_F(PrePrint, TheStatusValuesComeFromTheReply) {
    // Item 28 feeds two values: 5 gives stacker 0 and page position 1, while 2 gives stacker 1 and
    // page position 0. In the ink level 0x10000 means all inks are in, and an ink that is out adds
    // bit 0. Without item 14 the low nibble of the slot code decides, so 0x10 counts as out and
    // 0x13 as in, giving 0x10001.
    struct Case {
        const char* what;
        std::vector<StatusRecord> records;
        std::vector<DWORD> values; // 134, 131, 128, 129, 130, 150
    } cases[] = {
        {"every item",
         {{21, {0x11, 0x12, 0x23}}, {14, {1, 0, 1}}, {32, {3, 1}}, {28, {5}}, {29, {1}}, {40, {7, 0, 0, 0}}},
         {0x10001, 1, 0, 1, 1, 7}},
        {"no items", {}, {0, 255, 255, 255, 255, 0}},
        {"stacker full, bin 3/2, all inks in",
         {{21, {0x11}}, {14, {1, 1}}, {32, {3, 2}}, {28, {2}}, {29, {0}}},
         {0x10000, 2, 1, 0, 0, 0}},
        {"no cartridge table: the low nibble",
         {{21, {0x10, 0x13}}, {32, {4, 1}}},
         {0x10001, 0, 255, 255, 255, 0}},
    };
    for (const Case& c : cases) {
        // Clearing first separates a written default from a value that was not written: an empty
        // reply stores 0 or 255, whereas an absent value reads as 0xDEADBEEF.
        removeStatusValues();
        statusReply(binaryReply(c.records));
        EXPECT_EQ(record(), 1) << c.what;
        EXPECT_EQ(statusValues(), c.values) << c.what;
    }
    // An empty slot list leaves the stored one; a list is written as its 8 counted bytes.
    const std::vector<uint8_t> stored = {2, 0x11, 0x14, 0, 0, 0, 0, 0};
    setBytes(kSlotCodes, stored.data(), 8);
    statusReply(binaryReply({{21, {}}, {27, {}}}));
    EXPECT_EQ(record(), 1);
    EXPECT_EQ(bytes(kSlotCodes, 8), stored);
    // An empty slot list gives the same ink level as a reply without items, although the stored
    // slot codes stay.
    EXPECT_EQ(dword(kInkLevel), 0u);
    statusReply(binaryReply({{21, {0x15}}, {27, {1, 2, 3}}}));
    EXPECT_EQ(record(), 1);
    // The count comes first and the rest is filled with zeros, so the old second code 0x14 does
    // not survive behind the new single one.
    EXPECT_EQ(bytes(kSlotCodes, 8), (std::vector<uint8_t>{1, 0x15, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytes(kColorCodes, 8), (std::vector<uint8_t>{3, 1, 2, 3, 0, 0, 0, 0}));
}

TEST_F(PrePrint, AModelWithoutTheTableFlagsWritesNoneOfTheValues) {
    useModel([](models::ModelData& m) {
        // Starts from the full set and clears only the bits under test, so the other checks stay
        // switched on.
        everyStatusFlag(m);
        clearHeader(m, 20, 0x10000000 | 0x1000);
        clearHeader(m, 24, 0x2 | 0x1002100 | 0x4000);
        clearHeader(m, 28, 0x4);
        clearHeader(m, 124, 0x1 | 0x2);
    });
    removeStatusValues();
    statusReply(
        binaryReply({{21, {0x11}}, {27, {1}}, {32, {3, 1}}, {28, {5}}, {29, {1}}, {40, {7, 0, 0, 0}}}));
    // The result reports that the status was read, not that anything was stored.
    EXPECT_EQ(record(), 1);
    EXPECT_EQ(statusValues(), std::vector<DWORD>(6, 0xDEADBEEF));
    EXPECT_TRUE(bytes(kSlotCodes, 8).empty());
    EXPECT_TRUE(bytes(kColorCodes, 8).empty());
}

TEST_F(PrePrint, AStatusThatCannotBeReadWritesOnlyTheUnknownInkLevel) {
    removeStatusValues();
    // Seeded with bits 0 and 1 so that the loss of bit 1 can be seen: 3 becomes 1 even though the
    // read fails.
    setDword(kHpiInfo, 3);
    launcher(-1);
    EXPECT_EQ(record(), 0);
    EXPECT_EQ(statusValues(),
              (std::vector<DWORD>{DWORD(-1), 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF}));
    // The identity values still run on the reader: without the item only bit 0 is kept.
    EXPECT_EQ(dword(kHpiInfo), 1u);
}

// Runs three replies in a row over the same registry; the values set before the first two matter
// because several results are the old value with bits changed.
TEST_F(PrePrint, IdentityValuesWithAndWithoutTheItems) {
    const std::vector<uint8_t> serial = {'V', 'K', '2', '2', '0', '0', 'A', 'B', 'C', 'D', 'E'};
    // With every item.
    setDword(kHpiInfo, 1);
    setDword(kCriInfo, 1);
    setDword(kPreBrsInfo, 0x1);
    setDword(kPpck, 0);
    statusReply(
        binaryReply({{41, {0xA1, 0xB2}}, {31, serial}, {42, {5, 0}}, {24, {3}}, {15, {3, 0, 1, 50}}}));
    EXPECT_EQ(record(), 1);
    EXPECT_EQ(dword(kHpiInfo), 3u);
    // Stored as a count of 2, the two item bytes and a closing zero.
    EXPECT_EQ(bytes(kHighPrecision, 16), (std::vector<uint8_t>{2, 0xA1, 0xB2, 0}));
    EXPECT_EQ(dword(kCriInfo), 3u);
    EXPECT_EQ(dword(kPaperRemain), 1u);
    // The BRS step writes the serial number as 20 hexadecimal digits of its first 10 bytes.
    EXPECT_EQ(text(kPreSerialNo), u"564B3232303041424344");
    // With a full serial number 1 becomes 8. Further down the short one turns 9 into 5: bit 3
    // goes, bit 2 comes and bit 0 stays.
    EXPECT_EQ(dword(kPreBrsInfo), 8u);
    // The item is kept with its header: id 15, length 4, then its four bytes.
    EXPECT_EQ(bytes(kIkInfo, 16), (std::vector<uint8_t>{15, 4, 3, 0, 1, 50}));
    uint32_t sourceFlags = 0;
    {
        int v = 0;
        // The PPCK result depends on the paper source selected in the DEVMODE, so the expected
        // value is worked out from that source's flags; either of the bits 0x2 and 0x4 is enough.
        settings().GetPaperSourceFlags(WORD(settings().GetDevMode()->pvPaperSourceIndex), &v);
        sourceFlags = uint32_t(v);
    }
    EXPECT_EQ(dword(kPpck), (sourceFlags & 0x6) ? 0x20000u : 0u);

    // Without them; a serial item under ten bytes counts as none for the BRS step.
    setDword(kHpiInfo, 3);
    setDword(kCriInfo, 3);
    setDword(kPreBrsInfo, 0x9);
    setDword(kPpck, 0x5);
    setBytes(kIkInfo, "\x00\x07", 2);
    statusReply(binaryReply({{31, {'S', 'N', '1'}}, {42, {5, 6}}}));
    EXPECT_EQ(record(), 1);
    EXPECT_EQ(dword(kHpiInfo), 1u);
    EXPECT_EQ(dword(kCriInfo), 3u);
    // A serial number this short stays as plain text instead of hexadecimal digits.
    EXPECT_EQ(text(kPreSerialNo), u"SN1");
    EXPECT_EQ(dword(kPaperRemain), 0u);
    EXPECT_EQ(dword(kPreBrsInfo), 5u);
    EXPECT_EQ(dword(kPpck), 5u);
    // A sound IKInfo (first byte 0, second not) is kept.
    EXPECT_EQ(bytes(kIkInfo, 16), (std::vector<uint8_t>{0, 7}));
    statusReply(binaryReply({}));
    EXPECT_EQ(record(), 1);
    // The empty reply takes bit 1 away again, so the 3 left by the second reply becomes 1.
    EXPECT_EQ(dword(kCriInfo), 1u);
}

// Error 1 sets the state by itself and error 2 does not. A warning counts only together with a
// slot marked 'w': the warning with level 60 and the 'w' without a warning both give 0.
TEST_F(PrePrint, TheWarningStateOfTheStatusRecord) {
    struct Case {
        const char* what;
        std::vector<StatusRecord> records;
        int32_t state;
    } cases[] = {
        {"error 1", {{2, {1}}}, 1},
        {"error 2", {{2, {2}}}, 0},
        {"a warning and a low slot", {{4, {0x10}}, {15, {3, 0, 1, 'w', 0, 2, 60}}}, 1},
        {"a warning, every slot with a level", {{4, {0x10}}, {15, {3, 0, 1, 60}}}, 0},
        {"no warning", {{15, {3, 0, 1, 'w'}}}, 0},
    };
    for (const Case& c : cases) {
        statusReply(binaryReply(c.records));
        PrinterIdRecord rec{};
        BYTE status[20] = {};
        ASSERT_EQ(RecordPrinterStatusValues(settings(), &rec, status), 1) << c.what;
        int32_t state = -1;
        // The state is the 32-bit number in the last four bytes, 16 to 19, of the status buffer.
        std::memcpy(&state, status + 16, 4);
        EXPECT_EQ(state, c.state) << c.what;
    }
}

// Each case changes a neutral set of stored values and compares the flag word before and after.
// Bits can be dropped as well as added: with 0xC0 set, ink level 1 leaves 0x40 and an unknown
// level leaves 0. Page position 0 turns 0x800 into 0x400 but 0x200 into 0.
TEST_F(PrePrint, TheFlagWordFromTheStoredValues) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, DWORD>> values; // -1 as the value removes it
        uint32_t before, after;
    } cases[] = {
        {"neutral", {}, 0, 0},
        {"ink level unknown", {{kInkLevel, DWORD(-1)}}, 0x40 | 0x80, 0},
        {"inks all in", {{kInkLevel, 0x10000}}, 0x40, 0x80},
        {"an ink out", {{kInkLevel, 0x1}}, 0x40 | 0x80, 0x40},
        {"no ink word set", {{kInkLevel, 0x1}}, 0x80, 0},
        {"page position unreadable", {{kPagePosition, DWORD(-2)}}, 0x200 | 0x400 | 0x800, 0},
        {"page position 0", {{kPagePosition, 0}}, 0x800, 0x400},
        {"page position 0 after 0x200", {{kPagePosition, 0}}, 0x200, 0},
        {"page position 1", {{kPagePosition, 1}}, 0x200 | 0x400 | 0x800, 0x200},
        {"stacker full", {{kStacker, 1}}, 0, 0x100},
        {"over temperature", {{kOverTemp, 1}}, 0x1000, 0x1000},
        {"paper remains", {{kPaperRemain, 1}}, 0, 0x8000},
        {"PPCK", {{kPpck, 0x20000}}, 0x40, 0x40 | 0x20000},
        {"PPCK over every other check", {{kPpck, 0x20000}, {kInkLevel, DWORD(-1)}}, 0x40 | 0x100, 0x20000},
        {"paper flag with the warning state", {{kPaperFlag, 1}}, 0, 0x8},
    };
    for (const Case& c : cases) {
        fresh();
        // The neutral set must add no flag by itself. Ink level 1 lets a 0x40 already set stay,
        // which the PPCK case relies on.
        for (auto [id, v] : std::vector<std::pair<int, DWORD>>{{kInkLevel, 0x1},
                                                               {kBinInfo, 0},
                                                               {kStacker, 0},
                                                               {kPagePosition, 255},
                                                               {kOverTemp, 0},
                                                               {kPaperRemain, 0},
                                                               {kPpck, 0},
                                                               {kPaperFlag, 0}})
            setDword(id, v);
        BYTE status[20] = {};
        // Byte 16 is the low byte of the warning state, so the state is 1. The paper flag needs it
        // to give 0x8, and the neutral paper flag 0 keeps that bit out of the other cases.
        status[16] = 1;
        setBytes(kPrinterStatus, status, 20);
        // No status is read with this result, so the flags follow from the values stored here and
        // not from a reply.
        launcher(-1);
        for (auto [id, v] : c.values) {
            // DWORD(-2) on the page position stands for a missing value; DWORD(-1) is written as
            // it is, since the unknown ink level needs it.
            if (id == kPagePosition && v == DWORD(-2))
                removeValue(u"BD_PGPOS");
            else
                setDword(id, v);
        }
        settings().GetDevMode()->pvFlags480 = c.before;
        ComputePrePrintFlags(printer, settings());
        EXPECT_EQ(settings().GetDevMode()->pvFlags480, c.after) << c.what;
    }
}

// ComputePrePrintFlags leaves its result in the DEVMODE, whereas the export returns the flags and
// puts the caller's word back.
TEST_F(PrePrint, TheExportRestoresTheDevModesWord) {
    setDword(kPpck, 0x20000);
    launcher(-1);
    asDevMode(devMode)->pvFlags480 = 0x40;
    // Only the PPCK bit is compared, because the other stored values may add bits of their own.
    EXPECT_EQ(uint32_t(DRVUIGetPrePrintStatus(devMode.data(), printer)) & 0x20000u, 0x20000u);
    EXPECT_EQ(asDevMode(devMode)->pvFlags480, 0x40u);
    // A block that is not this driver's DEVMODE, or no printer, answers 0.
    asDevMode(devMode)->dmPublic.dmDriverExtra = 16;
    EXPECT_EQ(DRVUIGetPrePrintStatus(devMode.data(), printer), 0);
    // The right size is put back first, so the next 0 can only come from the null printer.
    asDevMode(devMode)->dmPublic.dmDriverExtra = kDevModeDriverExtra;
    EXPECT_EQ(DRVUIGetPrePrintStatus(devMode.data(), nullptr), 0);
    EXPECT_EQ(DRVUIGetPrePrintStatus(nullptr, printer), 0);
}

} // namespace
