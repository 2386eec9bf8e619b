/*
 * Checks the line geometry, raster records and zero-byte counters prepared for the raster stage,
 * without running that stage. The job cases turn a band job record and a resource table into
 * PrintModeSettings, derive a LineGeometry from it and, in the record tests, pass both to
 * FillRasterRecords. Refusals come in two kinds that the cases keep apart: a TextException and a
 * thrown integer of -400. The last case calls the counters straight from the allocator table.
 */
#include "band_errors.h"
#include "band_test_support.h"
#include "raster_job.h"

#include <gtest/gtest.h>

using namespace bandout;
using namespace bandout::testing_support;

namespace {

// The width of 1001 is a multiple of none of the tested steps, so rounding shows, while the left
// offset of 30 scales to a whole number at each tested ratio.
BandJobRecord job(int imageX, int printX) {
    BandJobRecord j = exampleJob();
    j.imageXRes = imageX;
    j.printXRes = printX;
    j.printYRes = 360;
    j.printableWidth = 1001;
    j.leftOffset = 30;
    return j;
}

// The generated tables have rows for 360 and 720 dpi; the geometry cases need others too.
Resources anyResolution() {
    // The third word of a row names the next row and -1 ends the chain, so these rows link 20500
    // to 20502 to 20504.
    Resources r = generated();
    r.byId[20500] = words({11025, 70, 20502});
    r.byId[20502] = words({11002, 24, 20504});
    r.byId[20504] = words({11003, 0, -1});
    return r;
}

TEST(LineGeometry, RatioCodesStepsAndWidths) {
    struct Case {
        int imageX, printX, code, step, sourceWidth, printWidth, scaledLeft;
    };
    // The width is rounded up to a multiple of the step and then scaled: from 270 to 720 dpi, 1001
    // becomes 1002 and 1002 * 8 / 3 is 2672. A fractional ratio is coded as numerator * 256 +
    // denominator, here 8 * 256 + 3 = 2051. At 1080 to 360 the division rounds up, 1004 / 3 giving
    // 335.
    const Case cases[] = {
        {270, 720, 2051, 3, 1002, 2672, 80}, // 8/3
        {540, 720, 1027, 3, 1002, 1336, 40}, // 4/3
        {360, 720, 1, 4, 1004, 2008, 60},    {360, 360, 0, 4, 1004, 1004, 30},
        {720, 360, -1, 8, 1008, 504, 15},    {1080, 360, -2, 4, 1004, 335, 10},
    };
    const Resources res = anyResolution();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.imageX * 10000 + c.printX);
        PrintModeSettings mode(job(c.imageX, c.printX), nullptr, nullptr, res.Finder());
        LineGeometry g = BuildLineGeometry(mode);
        EXPECT_EQ(g.ratioCode, c.code);
        EXPECT_EQ(g.widthStep, c.step);
        EXPECT_EQ(g.sourceWidth, c.sourceWidth);
        EXPECT_EQ(g.printWidth, c.printWidth);
        EXPECT_EQ(g.scaledLeft, c.scaledLeft);
        // A dot takes two bits: 335 dots are 670 bits, which need 84 bytes and leave 2 pad bits.
        EXPECT_EQ(g.lineBytes, (2 * c.printWidth + 7) / 8);
        EXPECT_EQ(g.padBits, g.lineBytes * 8 - 2 * c.printWidth);
        EXPECT_EQ(g.work.size(), static_cast<size_t>(2 * 4 * g.lineBytes));
    }
    // Nothing divides by a resolution below 1 or builds a line of no width.
    for (int field = 0; field < 5; ++field) {
        SCOPED_TRACE(field);
        BandJobRecord j = job(360, 360);
        int32_t* values[] = {&j.imageXRes, &j.imageYRes, &j.printXRes, &j.printYRes, &j.printableWidth};
        *values[field] = 0;
        try {
            PrintModeSettings mode(j, nullptr, nullptr, res.Finder());
            EXPECT_THROW(BuildLineGeometry(mode), TextException);
        } catch (const TextException&) {
            // refused even earlier
        }
    }
}

TEST(RasterRecords, ModeSizeAndOffsets) {
    const Resources res = generated();
    BandJobRecord j = job(360, 720);
    j.printYRes = 360;
    PrintModeSettings mode(j, nullptr, nullptr, res.Finder());
    LineGeometry g = BuildLineGeometry(mode);
    RasterRecords r = FillRasterRecords(mode, g);
    EXPECT_EQ(r.mode.modeKey, 70);
    EXPECT_EQ(r.mode.variant, 0);
    EXPECT_EQ(r.size.lineBytes, g.lineBytes);
    EXPECT_EQ(r.size.pageLines, 500);
    EXPECT_EQ(r.size.planes, 4);
    EXPECT_EQ(r.offset.headSkew, 0);
    EXPECT_EQ(r.offset.options, 0u);

    struct Variant {
        uint32_t flags2;
        int media;
        int want;
    };
    // The fourth row sets bit 4 together with media 279 and expects 1, so the bit outranks the
    // media code. Bit 9 leaves the variant at 0 and shows up only in the options.
    const Variant variants[] = {
        {1u << 16, 0, 2}, {1u << 0, 0, 3}, {0, 279, 4}, {1u << 4, 279, 1}, {1u << 9, 0, 0}};
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.want);
        BandJobRecord k = j;
        k.flags2 |= v.flags2;
        k.mediaCode = v.media;
        k.printableLengthAlt = 500;
        k.printableWidthAlt = 1001;
        PrintModeSettings m(k, nullptr, nullptr, res.Finder());
        RasterRecords rr = FillRasterRecords(m, BuildLineGeometry(m));
        EXPECT_EQ(rr.mode.variant, v.want);
        EXPECT_EQ(rr.offset.options, (v.flags2 >> 9) & 1u);
    }
}

TEST(RasterRecords, HeadSkewAndPlaneOffsets) {
    Resources res = anyResolution();
    res.byId[20504] = words({11003, 0, 20506});
    res.byId[20506] = words({11018, 1, -1});
    BandJobRecord j = job(360, 360);
    // The digits after OFS are read in pairs, one for each plane. The fourth plane has no pair and
    // stays 0.
    const char* offsets = "OFS010299";
    j.planeOffsets = offsets;
    // The second byte is read as signed, so 0xFE is the head skew of -2 expected below.
    const uint8_t optionBytes[2] = {1, 0xFE};
    // The six pad bytes put the pointer at offset 8 whether pointers are four or eight bytes wide.
    struct {
        uint16_t version;
        uint8_t pad[6];
        const uint8_t* bytes;
    } option{1, {}, optionBytes};
    j.rasterOption = &option;
    PrintModeSettings mode(j, nullptr, nullptr, res.Finder());
    RasterRecords r = FillRasterRecords(mode, BuildLineGeometry(mode));
    EXPECT_EQ(r.offset.headSkew, -2);
    EXPECT_EQ(r.planeOffsets[0], 1);
    EXPECT_EQ(r.planeOffsets[1], 2);
    EXPECT_EQ(r.planeOffsets[2], 99); // the raster stage refuses it
    EXPECT_EQ(r.planeOffsets[3], 0);
    // A pair that is not two decimal digits is refused, not read as a number.
    for (const char* bad : {"OFS01-3", "OFS0 1", "OFS1x"}) {
        SCOPED_TRACE(bad);
        j.planeOffsets = bad;
        PrintModeSettings m(j, nullptr, nullptr, res.Finder());
        EXPECT_THROW(FillRasterRecords(m, BuildLineGeometry(m)), TextException);
    }
    j.planeOffsets = offsets;
    // A raster option record of another shape, or a mode without raster key, gives -400.
    for (int shape = 0; shape < 3; ++shape) {
        // The shapes build on each other: shape 1 restores the version that shape 0 spoiled, and
        // shape 2 relies on that so that only the bytes are wrong.
        const uint8_t twoBytes[2] = {2, 0};
        if (shape == 0)
            option.version = 2;
        if (shape == 1) {
            option.version = 1;
            option.bytes = nullptr;
        }
        if (shape == 2)
            option.bytes = twoBytes;
        PrintModeSettings m(j, nullptr, nullptr, res.Finder());
        try {
            FillRasterRecords(m, BuildLineGeometry(m));
            ADD_FAILURE() << shape;
        } catch (int code) {
            EXPECT_EQ(code, -400);
        }
    }
}

} // namespace

// The zero-byte counts the raster stage asks of the allocator table, against a count byte by byte, for
// every length up to 40 and the first (or last) non-zero byte anywhere in it, low and high bits alike.
TEST(AllocatorTable, ZeroByteCountsMatchAByteWalk) {
    OutputBuffer out([](void*, const void*, int32_t) { return 1; }, nullptr, false);
    DataModuleSet data(std::vector<std::string>{});
    const IracAllocatorTable t = MakeAllocatorTable(out, data);
    for (int32_t length = 0; length <= 40; ++length)
        for (int32_t at = -1; at < length; ++at)
            for (uint8_t value : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
                // A zero byte stands on each side of the line, so on an all-zero line (at is -1) a
                // count that ran past either end would come out too high.
                std::vector<uint8_t> line(size_t(length) + 2, 0);
                uint8_t* bytes = line.data() + 1;
                if (at >= 0)
                    bytes[at] = value;
                // With length 10 and the value at index 3, the walk gives 3 leading and 6 trailing
                // zeros; an all-zero line gives its full length for both.
                int32_t lead = 0, trail = 0;
                while (lead < length && bytes[lead] == 0)
                    ++lead;
                while (trail < length && bytes[length - 1 - trail] == 0)
                    ++trail;
                EXPECT_EQ(t.CountLeadingZeroBytes(bytes, length), lead) << length << " " << at;
                EXPECT_EQ(t.CountTrailingZeroBytes(bytes, length), trail) << length << " " << at;
            }
}
