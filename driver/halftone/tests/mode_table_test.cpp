#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "ink_config.h"
#include "mode_table.h"
#include "ht_test_support.h"

using namespace halftone;
using namespace halftone::testing;

namespace {

ByteView viewOf(const std::string& s) {
    return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
ByteView viewOf(const Bytes& b) {
    return ByteView(b.data(), b.size());
}

ModeKey keyFor(int media, int hRes, int docType, int colorMode = 0, int inkConfig = 1) {
    HalftoneSourceDesc s{};
    s.media = media;
    s.docType = docType;
    s.colorMode = colorMode;
    HalftoneOutputDesc o{};
    o.method = 3;
    o.inkConfig = inkConfig;
    o.hRes = hRes;
    o.vRes = 360;
    o.outBits = 2;
    return HtModeKeyFrom(s, o);
}

const Bytes& shippedModeTable() {
    return shippedTables().resources.at(100);
}

// Every row of the shipped table, reached from the job that asks for it.
TEST(ModeTable, EveryShippedRowIsReachable) {
    struct Media {
        int digits, index, hRes, dither;
        const char* micro;
    } media[] = {{11, 0, 360, 717, "size17"},  {15, 30, 360, 717, "size17"}, {21, 52, 360, 717, "size17"},
                 {24, 52, 720, 714, "size20"}, {27, 1, 360, 717, "size17"},  {30, 1, 720, 714, "size20"},
                 {40, 46, 360, 717, "size17"}, {43, 46, 720, 714, "size20"}, {47, 8, 360, 717, "size17"},
                 {50, 8, 720, 714, "size20"},  {61, 53, 360, 717, "size17"}, {64, 53, 720, 714, "size20"}};
    struct Doc {
        int docType, offset;
    } docs[] = {{4, 0}, {0, 100}, {12, 500}};
    int reached = 0;
    for (const Media& m : media)
        for (const Doc& d : docs) {
            ModeRow row{};
            ASSERT_EQ(HtTableParse(viewOf(shippedModeTable()), keyFor(m.index, m.hRes, d.docType), row), 0)
                << m.digits + d.offset;
            EXPECT_EQ(row.cmmId, m.digits + d.offset);
            EXPECT_EQ(row.smbId, 200 + m.digits);
            EXPECT_EQ(row.smbId2, -1);
            EXPECT_EQ(row.inkId, -1);
            EXPECT_EQ(row.csMatId, -1);
            EXPECT_EQ(row.srcProfId, -1);
            EXPECT_EQ(row.ditherId, m.dither);
            EXPECT_EQ(row.extblId, -1);
            EXPECT_EQ(row.vinfoId, 695);
            EXPECT_EQ(row.tmpId, -1);
            EXPECT_EQ(row.htId, 200);
            EXPECT_STREQ(row.microText, m.micro);
            EXPECT_STREQ(row.inkSetText, "");
            EXPECT_EQ(HtInkSetNumber(row), 0);
            ++reached;
        }
    EXPECT_EQ(reached, 36);
}

TEST(ModeTable, DocumentTypeAndInkConfigurationSelectTheDocumentName) {
    struct Case {
        const char* what;
        ModeKey key;
        int32_t code, cmmId, smbId;
    } cases[] = {
        {"monochrome takes the name after the list, whatever docType", keyFor(0, 360, 4, 0, 0), 0, 111, 211},
        {"GRAPH selects BASE", keyFor(0, 360, 2), 0, 11, 211},
        {"colorMode 1 selects BASE", keyFor(0, 360, 0, 1), 0, 11, 211},
        {"colorMode 4 selects PHOTO", keyFor(0, 360, 12, 4), 0, 111, 211},
        {"BIZ-COLOR", keyFor(53, 720, 12), 0, 564, 264},
        {"no 720 x 360 mode on PLAIN", keyFor(0, 720, 4), HT_NO_MODE, 0, 0},
        {"O-PHOTO takes the PHOTO blocks", keyFor(1, 360, 5), 0, 127, 227},
        {"O-RGB takes the BASE blocks", keyFor(52, 720, 6), 0, 24, 224},
        {"PROOF takes the PHOTO blocks", keyFor(8, 720, 9), 0, 150, 250},
        {"document type without rows", keyFor(0, 360, 8), HT_NO_MODE, 0, 0},
        {"media beyond the list", keyFor(100, 360, 4), HT_NO_MODE, 0, 0},
        {"negative media", keyFor(-1, 360, 4), HT_BAD_MODE_TABLE, 0, 0},
        {"docType 24", keyFor(0, 360, 24), HT_BAD_MODE_TABLE, 0, 0},
    };
    for (const Case& c : cases) {
        ModeRow row{};
        EXPECT_EQ(HtTableParse(viewOf(shippedModeTable()), c.key, row), c.code) << c.what;
        if (c.code == 0) {
            EXPECT_EQ(row.cmmId, c.cmmId) << c.what;
            EXPECT_EQ(row.smbId, c.smbId) << c.what;
        }
    }
    ModeKey k = keyFor(0, 360, 4);
    ModeRow row{};
    k.method = 2;
    EXPECT_EQ(HtTableParse(viewOf(shippedModeTable()), k, row), HT_NO_MODE);
    k.method = 12;
    EXPECT_EQ(HtTableParse(viewOf(shippedModeTable()), k, row), HT_BAD_MODE_TABLE);
    k = keyFor(0, 360, 4);
    k.outBits = 1;
    EXPECT_EQ(HtTableParse(viewOf(shippedModeTable()), k, row), HT_NO_MODE);
}

// A small table in the shipped column order; rows and lists as the test needs them.
struct MiniTable {
    std::string columns =
        "CMM-ID\tcLUT-ID\teCnv-ID\tcsMat-ID\tINK-ID\tcSMB-ID\tmSMB-ID\tHT-ID\tHalftone\tmedia\tH-RES\t"
        "V-RES\tDocType\tsubType\tOUT_BIT\tcDbG0\tcDbG255\tmDbg0\tmDbg255\tGRID\tMicro";
    std::vector<std::string> rows;
    std::string media = "PLAIN\tFINE\tOSF";
    std::string head = "Ver100\r\n//521\r\nPJ\r\n";
    std::string text() const {
        std::string t = head + columns + "\r\n";
        for (const auto& r : rows)
            t += r + "\r\n";
        return t + "//0123\r\nNO-HT\tED\tDA\tDB\r\n" + media +
               "\r\nPHOTO\tR-COLORI\tGRAPH\tA-COLORI\tBASE\r\nPHOTO\r\n";
    }
};

std::string row(int cmm, const char* media, int csMat = -1, const char* micro = "size17", int smb = 211) {
    return std::to_string(cmm) + "\t-1\t-1\t" + std::to_string(csMat) + "\t-1\t" + std::to_string(smb) +
           "\t-1\t0\tDB\t" + media + "\t360\t360\tBASE\t0\t2\t465\t116\t465\t116\t17\t" + micro;
}

TEST(ModeTable, FirstMatchingRowWinsAndIsCheckedAsIs) {
    ModeKey key = keyFor(0, 360, 4);
    struct Case {
        const char* what;
        std::vector<std::string> rows;
        int32_t code, cmmId;
    } cases[] = {
        {"two rows match", {row(11, "FINE"), row(12, "PLAIN"), row(13, "PLAIN")}, 0, 12},
        {"CMM-ID 0 is refused, no later row is tried", {row(0, "PLAIN"), row(13, "PLAIN")}, HT_NO_MODE, 0},
        {"csMat-ID not -1", {row(14, "PLAIN", 3)}, HT_NO_MODE, 0},
        {"Micro above 15 characters", {row(15, "PLAIN", -1, "size17size17size17")}, HT_BAD_MODE_TABLE, 0},
        {"a row without the Halftone field", {"11\t-1\t-1", row(16, "PLAIN")}, HT_BAD_MODE_TABLE, 0},
    };
    for (const Case& c : cases) {
        MiniTable t;
        t.rows = c.rows;
        ModeRow r{};
        EXPECT_EQ(HtTableParse(viewOf(t.text()), key, r), c.code) << c.what;
        if (c.code == 0) {
            EXPECT_EQ(r.cmmId, c.cmmId) << c.what;
            EXPECT_EQ(r.htId, -1) << c.what; // HT-ID 0 reads as -1
        }
    }
}

TEST(ModeTable, MediaListWithABaseNumber) {
    MiniTable t;
    t.media = "12\tPLAIN\tFINE";
    t.rows = {row(11, "PLAIN"), row(27, "FINE")};
    ModeRow r{};
    EXPECT_EQ(HtTableParse(viewOf(t.text()), keyFor(12, 360, 4), r), 0);
    EXPECT_EQ(r.cmmId, 11);
    EXPECT_EQ(HtTableParse(viewOf(t.text()), keyFor(13, 360, 4), r), 0);
    EXPECT_EQ(r.cmmId, 27);
    EXPECT_EQ(HtTableParse(viewOf(t.text()), keyFor(5, 360, 4), r), HT_NO_MODE);
}

TEST(ModeTable, OtherAcceptedLayouts) {
    // "SMB-ID"/"bSMB-ID", the four margins, "ink_set" and the screen columns.
    MiniTable t;
    t.columns =
        "CMM-ID\tcLUT-ID\teCnv-ID\tcsMat-ID\tsrcProf-ID\tINK-ID\tSMB_ID\tbSMB_ID\tubec_dither\tubec_extbl\t"
        "ubec_vinfo\tubec_tmp\tHT-ID\tHalftone\tmedia\tH-RES\tV-RES\tDocType\tsubType\tOUT_BIT\tink_set\t"
        "upper\tlower\tleft\tright\tcDbG0\tcDbG255\tmDbg0\tmDbg255\tGRID\tMicro";
    t.rows = {
        "21\t-1\t-1\t-1\t-1\t5\t221\t222\t717\t1\t695\t2\t7\tDB\tOSF\t360\t360\tBASE\t0\t2\t3rd\t0\t0\t0\t0\t"
        "465\t116\t465\t116\t17\tsize20"};
    ModeRow r{};
    ASSERT_EQ(HtTableParse(viewOf(t.text()), keyFor(2, 360, 4), r), 0);
    EXPECT_EQ(r.smbId, 221);
    EXPECT_EQ(r.smbId2, 222);
    EXPECT_EQ(r.inkId, 5);
    EXPECT_EQ(r.ditherId, 717);
    EXPECT_EQ(r.extblId, 1);
    EXPECT_EQ(r.vinfoId, 695);
    EXPECT_EQ(r.tmpId, 2);
    EXPECT_EQ(r.htId, 7);
    EXPECT_STREQ(r.inkSetText, "3rd");
    EXPECT_STREQ(r.microText, "size20");
    EXPECT_EQ(HtInkSetNumber(r), 3);
    PlaneList planes;
    ASSERT_TRUE(HtPlaneListFor(1, HtInkSetNumber(r), false, planes));
    EXPECT_EQ(planes.codes[3], 3);
    EXPECT_EQ(planes.blackPlane, 3);
}

TEST(ModeTable, MalformedTablesGiveThirteen) {
    ModeKey key = keyFor(0, 360, 4);
    auto variant = [](auto change) {
        MiniTable t;
        t.rows = {row(11, "PLAIN")};
        change(t);
        return t.text();
    };
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"no format mark", variant([](MiniTable& t) { t.head = "Ver100\r\n521\r\nPJ\r\n"; })},
        {"format digit below 3", variant([](MiniTable& t) { t.head = "Ver100\r\n//299\r\nPJ\r\n"; })},
        {"format below 500", variant([](MiniTable& t) { t.head = "Ver100\r\n//499\r\nPJ\r\n"; })},
        {"no Halftone column",
         variant([](MiniTable& t) { t.columns.replace(t.columns.find("Halftone"), 8, "Method"); })},
        {"mSMB-ID not after cSMB-ID",
         variant([](MiniTable& t) { t.columns.replace(t.columns.find("mSMB-ID"), 7, "xSMB-ID"); })},
        {"screen columns out of order", variant([](MiniTable& t) {
             t.columns.replace(t.columns.find("HT-ID"), 5,
                               "ubec_dither\tubec_vinfo\tubec_extbl\tubec_tmp\tHT-ID");
         })},
        {"ink_set not after OUT_BIT",
         variant([](MiniTable& t) { t.columns.replace(t.columns.find("GRID"), 4, "ink_set"); })},
        {"text ends in the rows",
         "Ver100\r\n//521\r\nPJ\r\nCMM-ID\tcSMB-ID\tmSMB-ID\tHalftone\r\n1\t2\t3\tDB\r\n"},
        {"text ends before the name lists",
         "Ver100\r\n//521\r\nPJ\r\nCMM-ID\tcSMB-ID\tmSMB-ID\tHalftone\r\n//\r\n"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        ModeRow r{};
        EXPECT_EQ(HtTableParse(viewOf(c.text), key, r), HT_BAD_MODE_TABLE) << c.what;
    }
    // A NUL ends the text: everything behind it is not there.
    std::string t = variant([](MiniTable&) {});
    std::string cut = t.substr(0, t.find("//0123")) + std::string(1, '\0') + t.substr(t.find("//0123"));
    ModeRow r{};
    EXPECT_EQ(HtTableParse(viewOf(cut), key, r), HT_BAD_MODE_TABLE);
    EXPECT_EQ(HtTableParse(viewOf(t), key, r), 0);
}

// Mutated and truncated tables under AddressSanitizer: every answer a code, every read in bounds.
TEST(ModeTable, MutatedTablesStayInBounds) {
    const Bytes& shipped = shippedModeTable();
    std::mt19937 rng(11);
    const uint8_t specials[] = {'\t', '\r', '\n', '@', '/', ' ', 0, 0x1A, '-', '5'};
    for (int round = 0; round < 400; ++round) {
        Bytes b = shipped;
        int edits = 1 + rng() % 6;
        for (int i = 0; i < edits; ++i)
            b[rng() % b.size()] = rng() % 2 ? specials[rng() % sizeof specials] : static_cast<uint8_t>(rng());
        if (round % 4 == 0)
            b.resize(rng() % b.size());
        // Copy into an exact-size heap block so that a read past the end is seen.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[b.size() + 1]);
        std::memcpy(exact.get(), b.data(), b.size());
        ModeRow r{};
        int32_t rc = HtTableParse(ByteView(exact.get(), b.size()), keyFor(rng() % 60, 360, rng() % 13), r);
        EXPECT_TRUE(rc == 0 || rc == HT_BAD_MODE_TABLE || rc == HT_NO_MODE) << rc;
    }
}

} // namespace

namespace {

// The reader's scratch lists come from the system calls that the tests can refuse: each refusal throws
// std::bad_alloc out of the reader with every earlier block given back (OxhtInit turns it into code 1).
TEST(ModeTable, EveryScratchAllocationCanFailWithoutALeak) {
    const ByteView text = viewOf(shippedModeTable());
    long total = 0;
    {
        InjectedFaults counting;
        ModeRow row{};
        ASSERT_EQ(HtTableParse(text, keyFor(46, 720, 4), row), 0);
        total = counting.faults.allocCalls;
        EXPECT_EQ(counting.faults.freeCalls, total);
    }
    ASSERT_GT(total, 10);
    for (long n = 1; n <= total; ++n) {
        InjectedFaults f(n);
        ModeRow row{};
        EXPECT_THROW(HtTableParse(text, keyFor(46, 720, 4), row), std::bad_alloc) << n;
        EXPECT_EQ(f.faults.allocCalls - 1, f.faults.freeCalls) << n;
    }
}

} // namespace
