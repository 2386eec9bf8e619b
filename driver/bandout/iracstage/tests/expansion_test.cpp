/*
 * Checks that splitting a line of 2-bit dots into interleaved phases, shifting it and masking it
 * gives the dots that a direct calculation predicts. A test sets the shift, which builds the
 * tables, asks choose for the tables and mask position of one phase, and hands that choice to
 * expand, which writes the bytes and returns their count. The shift has to come before choose,
 * because the choice carries the tables. Expander fills in a mode by hand to try any interleave,
 * while ShippedExpansion reads a real one for its edge masks.
 */
#include <gtest/gtest.h>

#include "dot_expansion.h"
#include "irac_test_support.h"

using namespace irac;
using namespace irac::testing;

namespace {

// The interleave is the ratio of the mode's resolution to the head's: 4 gives 1440 over 360, with
// four phase tables. Mode fields not set here stay zero.
struct Expander {
    FakeTable fake{std::map<uint32_t, Bytes>{}};
    JobMemory memory;
    ModeDescription mode{};
    DotExpansion x;
    explicit Expander(int interleave, int bits = 2) {
        memory.table = fake.table;
        mode.hRes = int16_t(360 * interleave);
        mode.headUnitResolution = 360;
        mode.phaseTables = uint16_t(interleave);
        mode.bitsPerDot = uint16_t(bits);
        EXPECT_EQ(x.create(memory, mode), 0);
    }
    ~Expander() { x.destroy(memory); }
    Bytes plain(const Bytes& in, int shift, int phase = 1) {
        x.setShift(shift);
        return gather(in, phase);
    }
    // One phase's dots at the shift last set.
    Bytes gather(const Bytes& in, int phase) {
        int32_t none[2] = {0, 0};
        LineChoice c = x.choose(1, 0, 255, 0, phase, phase, 0, 0, none);
        // The 0xEE filler makes a byte that expand counts but does not write show up, where a zero
        // would pass for blank dots.
        Bytes out(in.size() + 2, 0xEE);
        int32_t n = x.expand(c, in.data(), int32_t(in.size()), out.data());
        out.resize(size_t(n));
        return out;
    }
};

// The dots of a 2-bit line as values, for an independent statement of what expansion must do.
std::vector<int> Dots(const Bytes& b) {
    // The leftmost dot sits in the highest bits: 0x12 gives 0, 1, 0, 2.
    std::vector<int> d;
    for (uint8_t v : b)
        for (int k = 0; k < 4; ++k)
            d.push_back(v >> (6 - 2 * k) & 3);
    return d;
}

TEST(Expansion, InterleaveOneAndShift) {
    Expander e(1);
    Bytes in = {0x12, 0x34, 0xFF, 0x00, 0x81};
    Bytes expect = in;
    expect.push_back(0);
    EXPECT_EQ(e.plain(in, 0), expect);
    // One dot to the right, 3,0,0,0 0,0,0,3 becomes 0,3,0,0 0,0,0,0 3,0,0,0. The last dot leaves
    // its byte, which is why the output is one byte longer than the input.
    EXPECT_EQ(e.plain({0xC0, 0x03}, 1), (Bytes{0x30, 0x00, 0xC0}));
}

TEST(Expansion, EveryInterleaveGathersItsPhaseAndShifts) {
    for (int n : {1, 2, 4, 8, 16}) {
        Expander e(n);
        for (size_t groups : {6, 37}) {
            // A multiple of n bytes gives each phase whole bytes, 6 or 37 of them, before the
            // extra one.
            Bytes in(size_t(n) * groups);
            uint32_t seed = 7;
            for (auto& b : in)
                b = uint8_t((seed = seed * 69069 + 1) >> 24);
            std::vector<int> src = Dots(in);
            // A shift of 4n would move each phase by exactly one output byte, so these are the
            // shifts that differ within a byte.
            for (int shift = 0; shift < 4 * n; ++shift) {
                // Setting the shift rebuilds every phase's tables: once a shift, not once a phase.
                e.x.setShift(shift);
                for (int phase = 1; phase <= n; ++phase) {
                    Bytes out = e.gather(in, phase);
                    std::vector<int> got = Dots(out);
                    // Output dot q of phase j is frame dot q * n + j, which holds source dot q * n + j -
                    // shift.
                    for (size_t q = 0; q < got.size(); ++q) {
                        // With n = 2 and shift 1, dot 0 of phase 1 maps to source dot -1 and is
                        // blank, dot 1 maps to source dot 1, and dot 0 of phase 2 to source dot 0.
                        // Positions past the source are blank too, which covers the extra byte.
                        long s = long(q) * n + (phase - 1) - shift;
                        int want = s >= 0 && s < long(src.size()) ? src[size_t(s)] : 0;
                        ASSERT_EQ(got[q], want)
                            << "n " << n << " shift " << shift << " phase " << phase << " dot " << q;
                    }
                }
            }
        }
    }
}

// The expansion state of shipped mode 65 (720 dpi, two phases, 10- and 172-line edge masks).
struct ShippedExpansion {
    FakeTable fake{ShippedBlocks()};
    JobMemory memory;
    ModeDescription* mode = nullptr;
    DotExpansion x;
    ShippedExpansion() {
        memory.table = fake.table;
        EXPECT_EQ(ReadModeDescription(memory, IracModeRecord{65, {}, 0}, &mode), 0);
        EXPECT_EQ(x.create(memory, *mode), 0);
        x.setShift(0);
    }
    ~ShippedExpansion() {
        // The expansion was created from the mode, so it goes first. The leak check comes last
        // because both calls return memory.
        x.destroy(memory);
        FreeModeDescription(memory, mode);
        EXPECT_TRUE(fake.live.empty());
    }
};

// The two-bit pick of interleave 2, 32 or 16 bytes at a time, gives the table functions' bytes, plain and
// masked, for every phase, mask column and length, also where the mask row wraps.
TEST(Expansion, TwoBitPickGivesTheTableFunctionsBytes) {
    for (bool wide : {true, false}) {
        // Interleave 2 with 2-bit dots is the case the pick handles. Without the wide pick on this
        // processor, the first round also runs the narrow one, and the failure text says so.
        Expander e(2);
        if (!wide)
            e.x.useNarrowPick();
        e.x.setShift(0);
        uint32_t seed = 11;
        auto next = [&] { return uint8_t((seed = seed * 69069 + 1) >> 24); };
        uint8_t row[64];
        for (auto& v : row)
            v = next();
        int32_t none[2] = {0, 0};
        for (int phase = 1; phase <= 2; ++phase)
            for (int32_t length : {0, 2, 6, 14, 16, 18, 30, 32, 34, 62, 64, 66, 126, 128, 130, 256, 720})
                for (int32_t column : {0, 1, 31, 62, 63})
                    for (int slot : {0, 2}) {
                        Bytes in(static_cast<size_t>(length));
                        for (auto& v : in)
                            v = next();
                        const LineChoice plain = e.x.choose(1, 0, 255, 0, phase, phase, 0, 0, none);
                        // Only the tables come from choose. Slot, row and column are set by hand,
                        // so the columns tried do not depend on a shipped mask; slot 0 is plain
                        // and slot 2 masked.
                        const LineChoice c{slot, plain.tables, row, column};
                        Bytes want(size_t(length) / 2 + 1, 0xEE), got(want.size(), 0xEE);
                        ExpandArgs a{c.tables, in.data(), length, want.data(), row, column, {in.data(), nullptr, nullptr}};
                        // Calling the table function directly gives the reference, while expand
                        // below may take the pick instead.
                        e.x.functions[slot](a);
                        // Two input bytes make one output byte, plus the extra one, so length 0
                        // still yields 1.
                        EXPECT_EQ(e.x.expand(c, in.data(), length, got.data()), int32_t(got.size()));
                        EXPECT_EQ(got, want) << (wide && e.x.widePick() ? "wide" : "narrow") << " phase " << phase
                                             << " length " << length << " column " << column << " slot " << slot;
                    }
    }
}

TEST(Expansion, MaskAndComplementCoverTheLineAndWrap) {
    ShippedExpansion e;
    DotExpansion& x = e.x;
    // With all dots full, the output is the mask itself. 140 bytes give 70 masked ones, more than
    // the 64 columns, so the row wraps even from column 0.
    Bytes in(2 * 70, 0xFF);
    int32_t none[2] = {0, 0};
    for (int entry = 0; entry < 2; ++entry)
        for (int32_t line : {0, 5, 9})
            for (int32_t left : {0, 2 * 60, 2 * 63}) {
                LineChoice top = x.choose(2, line, int16_t(entry), 0, 1, 1, left, 0, none);
                LineChoice bottom = x.choose(3, line, int16_t(entry), 0, 1, 1, left, 0, none);
                ASSERT_EQ(top.slot, 2);
                // The left offset counts source bytes, two to a mask column: 120 gives column 60
                // and 126 gives 63.
                ASSERT_EQ(top.maskColumn, (left / 2) & 63);
                Bytes a(80), b(80);
                x.expand(top, in.data(), int32_t(in.size()), a.data());
                x.expand(bottom, in.data(), int32_t(in.size()), b.data());
                for (int k = 0; k < 70; ++k) {
                    // No common bits and no missing bits means that each dot is printed by exactly
                    // one of the two passes.
                    EXPECT_EQ(a[k] & b[k], 0) << "overlap at " << k;
                    EXPECT_EQ(a[k] | b[k], 0xFF) << "gap at " << k;
                }
                // The byte after column 63 uses column 0 of the row.
                if (left == 2 * 63) {
                    EXPECT_EQ(a[1], top.maskRow[0]);
                }
            }
}

TEST(Expansion, DensityRampOfTheEdgeMasks) {
    ShippedExpansion e;
    int32_t none[2] = {0, 0};
    int previous = -1;
    for (int32_t line = 0; line < 10; ++line) {
        LineChoice c = e.x.choose(2, line, 0, 0, 1, 1, 0, 0, none);
        int dots = 0;
        for (int k = 0; k < 64; ++k)
            for (int d = 0; d < 4; ++d)
                dots += (c.maskRow[k] >> (2 * d) & 3) == 3;
        // Neighbouring lines may have equal density, but it must not fall. Starting from -1 lets
        // the first line pass even with no dots.
        EXPECT_GE(dots, previous) << line;
        previous = dots;
    }
    EXPECT_EQ(previous, 30 * 8); // pattern 29: 30 dots in 32, over eight rows of 32 dots
}

} // namespace
