/*
 * Checks two steps that precede printing. PrintModeSettings combines a job record with the
 * decision tables into items, words and a plane count, and throws a TextException when the
 * settings contradict each other or the tables give no answer. The Convert functions bring caller
 * records of older versions into the current layout, zeroing most fields the caller's version did
 * not have. The settings tests start from the example job and change only what they examine.
 */
#include "band_errors.h"
#include "band_records.h"
#include "band_test_support.h"
#include "print_mode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace bandout;
using namespace bandout::testing_support;

namespace {

// An empty string means the settings were accepted, so comparing it with an expected text also
// fails when nothing was thrown.
std::string refusal(const BandJobRecord& job) {
    try {
        PrintModeSettings mode(job, nullptr, nullptr, generated().Finder());
        return {};
    } catch (const TextException& e) {
        return e.text;
    }
}

TEST(PrintMode, WorkedExampleSelectsMode70) {
    PrintModeSettings mode(exampleJob(), nullptr, nullptr, generated().Finder());
    EXPECT_EQ(mode.Item(11025), 70);
    EXPECT_EQ(mode.Item(10000), 52);
    EXPECT_EQ(mode.Item(10100), 3078);
    // The 24 sits in the high byte: 24 * 256 is 6144. Word B is held unshifted.
    EXPECT_EQ(mode.WordA(), 24 * 256);
    EXPECT_EQ(mode.WordB(), 36);
    EXPECT_EQ(mode.WordC(), 5u);
    EXPECT_EQ(mode.Item(12000), 7);
    EXPECT_EQ(mode.PlaneCount(), 4);
    EXPECT_EQ(mode.Microweave(), 0);
    ASSERT_EQ(mode.DrPairs().size(), 1u);
    EXPECT_EQ(mode.DrPairs()[0], std::make_pair(66, 0));
    EXPECT_EQ(mode.AdjustmentScale(), 1024);

    BandJobRecord black = exampleJob();
    black.colourMode = 0;
    PrintModeSettings mono(black, nullptr, nullptr, generated().Finder());
    // The black-only table puts its 720-dpi rows for any dot variant first, so 65 wins where the
    // colour table gives 70.
    EXPECT_EQ(mono.Item(11025), 65);
    EXPECT_EQ(mono.Item(12000), 7); // key 50 is always 1
    EXPECT_EQ(mono.PlaneCount(), 1);
}

TEST(PrintMode, RefusedSettings) {
    struct Case {
        const char* what;
        uint32_t flags1, flags2;
        int colourMode;
        const char* text;
    };
    // Both flag words are replaced whole, so each case sets bit 31 of flags2 again; without it
    // every case would be refused for that bit and not for its own rule.
    const Case cases[] = {
        {"colour table 20540 is absent", 1u << 7 | 1u << 1, 1u << 31, 1, kResourceException},
        {"bit 5 without bit 4", 1u << 5, 1u << 31, 1, kParameterException},
        {"bit 9 without bit 7", 1u << 9, 1u << 31, 1, kParameterException},
        {"bits 22 and 28", 0, 1u << 31 | 1u << 22 | 1u << 28, 1, kParameterException},
        {"bit 12 with 22", 0, 1u << 31 | 1u << 12 | 1u << 22, 1, kParameterException},
        {"bits 21 and 24", 0, 1u << 31 | 1u << 21 | 1u << 24, 1, kParameterException},
        {"bits 0 and 26", 0, 1u << 31 | 1u | 1u << 26, 1, kParameterException},
        {"bit 31 clear", 0, 0, 1, kParameterException},
        {"colour mode without planes", 0, 1u << 31, 5, kParameterException},
        {"colour mode out of range", 0, 1u << 31, 17, kParameterException},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BandJobRecord j = exampleJob();
        j.flags1 = c.flags1;
        j.flags2 = c.flags2;
        j.colourMode = c.colourMode;
        EXPECT_EQ(refusal(j), c.text);
    }
    // No row for the resolution: word A is never set.
    BandJobRecord j = exampleJob();
    // The raster tables have rows for 360 vertical only. The chain still resolves, but without
    // items, so the refusal is a resource text and not a parameter text.
    j.printYRes = 720;
    EXPECT_EQ(refusal(j), kResourceException);
}

TEST(PrintMode, PlaneCountsByColourMode) {
    // Indexed by colour mode. The 0 marks mode 5, which has no planes; the loop skips it because
    // the constructor refuses it, as RefusedSettings checks.
    const int planes[17] = {1, 4, 3, 6, 7, 0, 7, 7, 6, 8, 8, 6, 7, 6, 8, 8, 10};
    for (int mode = 0; mode <= 16; ++mode) {
        if (planes[mode] == 0)
            continue;
        SCOPED_TRACE(mode);
        BandJobRecord j = exampleJob();
        j.colourMode = mode;
        PrintModeSettings settings(j, nullptr, nullptr, generated().Finder());
        EXPECT_EQ(settings.PlaneCount(), planes[mode]);
    }
}

TEST(PrintMode, MarginItemsScaleWithTheImageResolution) {
    // Authored 21000 chain: margins, a pair whose partner is missing.
    Resources res = generated();
    // A copy of the shared resources is changed, so other tests keep the generated chain. Each
    // node is an item, its value and the next node, with -1 ending the chain; item 0 refers to a
    // row table instead.
    res.byId[21000] = words({0, 21021, 21002});
    res.byId[21002] = words({12000, 1, 21004});
    res.byId[21004] = words({12001, 0, 21006});
    res.byId[21006] = words({12004, 36, 21008});
    res.byId[21008] = words({12007, 72, -1});
    BandJobRecord j = exampleJob();
    // Only the X resolution changes: item 12007 doubles from 72 to 144, while item 12004 stays at
    // 36.
    j.imageXRes = 720;
    j.flags2 |= 1u << 16;
    PrintModeSettings mode(j, nullptr, nullptr, res.Finder());
    EXPECT_EQ(mode.Item(12004), 36);
    EXPECT_EQ(mode.Item(12007), 144);
    // With bit 16 clear both margins read 0, although the chain still holds 36 and 72.
    j.flags2 &= ~(1u << 16);
    PrintModeSettings plain(j, nullptr, nullptr, res.Finder());
    EXPECT_EQ(plain.Item(12004), 0);
    EXPECT_EQ(plain.Item(12007), 0);
    // This replaces the 12007 node. The chain itself is still well formed, so the throw comes from
    // the incomplete pair.
    res.byId[21008] = words({12200, 3, -1});
    EXPECT_THROW(PrintModeSettings(j, nullptr, nullptr, res.Finder()), TextException);
}

TEST(JobRecord, FieldsAppearFromTheirVersion) {
    // A caller's record as long as the newest, every byte set, so that a field read too early shows.
    uint8_t raw[224];
    std::memset(raw, 0x5A, sizeof raw);
    const int32_t colour = 3;
    // The colour mode gets a real value in place of the fill pattern.
    std::memcpy(raw + 8, &colour, 4);
    // Runs one past the newest version: 12 is accepted too, and the copy always says 11.
    for (uint16_t version = 1; version <= 12; ++version) {
        SCOPED_TRACE(version);
        std::memcpy(raw, &version, 2);
        BandJobRecord copy;
        ASSERT_EQ(ConvertJobRecord(raw, copy), 0);
        EXPECT_EQ(copy.version, 11);
        EXPECT_EQ(copy.colourMode, 3);
        auto* bytes = reinterpret_cast<const uint8_t*>(&copy);
        for (const SinceVersion& f : kJobRecordFields) {
            // Before version 3 this field is not zero but 3, the value planted as the colour mode.
            if (f.offset == 104 && version < 3) {
                EXPECT_EQ(copy.modeKey11, 3);
                continue;
            }
            if (f.offset == 208)
                continue; // needs flags word 3 bit 31, which 0x5A... has clear
            // A field that came with version 5, say, must read 0 for a version 4 caller even
            // though the bytes behind it are set.
            const uint8_t want = version >= f.version ? 0x5A : 0;
            for (int i = 0; i < f.width; ++i)
                EXPECT_EQ(bytes[f.offset + i], want) << "offset " << f.offset;
        }
    }
    uint16_t zero = 0;
    std::memcpy(raw, &zero, 2);
    BandJobRecord copy;
    // Version 0 is refused, not treated as the oldest layout.
    EXPECT_EQ(ConvertJobRecord(raw, copy), -1);
}

TEST(JobRecord, OlderAdjustmentAndPageRecordsReadAsZero) {
    uint8_t raw[64];
    std::memset(raw, 0xFF, sizeof raw);
    uint16_t v = 1;
    std::memcpy(raw, &v, 2);
    BandAdjustmentRecord adj;
    ASSERT_EQ(ConvertAdjustmentRecord(raw, adj), 0);
    // Every source bit is set, so the result is the version 1 mask itself: 0x87F & 0xBFF is 0x87F.
    EXPECT_EQ(adj.flags, 0x87Fu & 0xBFFu);
    EXPECT_EQ(adj.w34, 0);
    EXPECT_EQ(adj.w38, 0);
    EXPECT_EQ(adj.w40, 0);
    // From version 3 on all flag bits pass and w40 is read, from the same bytes as before.
    v = 3;
    std::memcpy(raw, &v, 2);
    ASSERT_EQ(ConvertAdjustmentRecord(raw, adj), 0);
    EXPECT_EQ(adj.flags, 0xFFFFFFFFu);
    EXPECT_EQ(adj.w40, 0xFFFF);

    uint8_t page[104];
    // The fill makes every pointer field non-null but not a real address; the test only compares
    // them with null. At version 2, tableSet64 is taken over and the later fields are cleared.
    std::memset(page, 0x11, sizeof page);
    v = 2;
    std::memcpy(page, &v, 2);
    BandPageRecord p;
    ASSERT_EQ(ConvertPageRecord(page, p), 0);
    EXPECT_NE(p.tableSet64, nullptr);
    EXPECT_EQ(p.tableSet72, nullptr);
    EXPECT_EQ(p.fillRecord, nullptr);
    EXPECT_EQ(p.pageFlag, 0);
    v = 0;
    std::memcpy(page, &v, 2);
    EXPECT_EQ(ConvertPageRecord(page, p), -1);
}

} // namespace
