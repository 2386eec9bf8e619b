/*
 * Drives whole transforms from creation through applying a line to release, and grid steps on
 * their own. Stages, Xform and Step are small holders that build their object in the constructor,
 * keep the return code for the test to check, and release in the destructor. The tests cover the
 * dither, which moves on with each applied line, the accepted ranges of stages and geometries, the
 * handling of a fourth sample, and YCC input and output. Allocation counts confirm that a refused
 * creation leaves nothing behind.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fault_guard.h"
#include "grid_fixture.h"
#include "qc_xform.h"

namespace {

// A valid chain of matrix, reversed matrix and grid that tests then edit. The third stage points
// into the grid member, so this object must live as long as its stages are used and should not be
// copied.
struct Stages {
    TestGrid grid;
    QCColorStage s[3];
    Stages() {
        s[0] = qctest::MatrixStage(qctest::kSrgbD50, false);
        s[1] = qctest::MatrixStage(qctest::kWideD50, true);
        s[2] = grid.stage();
    }
};

// Owns one transform. Copying it would release the same handle twice. The code is kept in rc
// because a constructor cannot use ASSERT, and step() may be called only after rc was checked to
// be 0.
struct Xform {
    QCXform* x = nullptr;
    int rc;
    Xform(const QCColorStage* stages, QCGeometry g, uint32_t flags = 1) {
        rc = QCXform_Create(stages, &g, &flags, &x);
    }
    // A failed creation leaves x null and still comes through here, so the release has to accept
    // null.
    ~Xform() { QCXform_Release(x); }
    QCStep* step() const { return x->steps[0]; }
};

// A step straight from a grid stage, without linking.
struct Step {
    QCStep* step = nullptr;
    int rc;
    Step(TestGrid& grid, QCGeometry g) {
        // The stage and the description end with this constructor while the step lives on, so
        // building must take what it needs from them; the grid itself belongs to the caller.
        QCColorStage s = grid.stage();
        QCStepDesc desc{};
        rc = QCXform_BuildStep(&step, &g, &s, &desc);
    }
    // After a failed build step is null; the release answers that with an error code, which has no
    // meaning here and is dropped.
    ~Step() { QCStep_Release(step, step); }
};

// A second implementation of the dither, to be called once per pixel and in order because it
// advances state. The top 7 bits of state give 0 to 127 and the parity of call plus pixel adds
// 128, so the sum stays within 0 to 255, less than one output step.
uint32_t ditherOf(uint32_t& state, uint32_t counter, int x) {
    state = state * 13 + 1;
    return ((counter + uint32_t(x)) & 1) * 128 + (state >> 25);
}

} // namespace

TEST(GridStep, WorkedCases) {
    // Node values that leave an 8-bit fraction between nodes: 3 x position / 4.
    TestGrid grid([](int a, int b, int c) { return std::array<int, 3>{a * 3 / 4, b * 3 / 4, c * 3 / 4}; });
    const int kPixels = 64;
    Step s(grid, lineGeometry(kPixels));
    ASSERT_EQ(s.rc, 0);

    // White uses the last cell with fractions 256: the entry of node (16, 16, 16), whatever the dither.
    std::vector<uint8_t> white(3 * kPixels, 255), out(3 * kPixels);
    // The node at 255 holds 765 / 4 = 191. With no fraction the largest dither gives (191 x 256 +
    // 255) >> 8, still 191, so three calls with different dither must agree.
    for (int call = 0; call < 3; ++call) {
        ASSERT_EQ(QCXform_ApplyStep(s.step, 0, white.data(), out.data()), 0);
        for (int x = 0; x < kPixels; ++x)
            ASSERT_EQ(out[3 * x], 255 * 3 / 4) << x;
    }

    // A flat line: one interpolated value, the outputs differ only by the dither, which alternates its high
    // bit with the pixel and with the call.
    std::vector<uint8_t> flat(3 * kPixels);
    for (int x = 0; x < kPixels; ++x)
        flat[3 * x] = 8, flat[3 * x + 1] = 100, flat[3 * x + 2] = 200;
    for (int call = 0; call < 2; ++call) {
        // Both values are read before the call, because applying the step moves them on and the
        // expected dither starts from the old ones.
        uint32_t state = s.step->ditherState, counter = s.step->callCounter;
        ASSERT_EQ(QCXform_ApplyStep(s.step, 0, flat.data(), out.data()), 0);
        // Sample 8 lies half-way between nodes 0 (0) and 16 (12): the value is 6.0 with 8 fraction bits.
        const uint32_t value0 = 6 << 8;
        for (int x = 0; x < kPixels; ++x) {
            // One draw serves all three channels of a pixel. It must be taken for each pixel, even
            // where the sum still rounds down to 6, as the final state is compared after the loop.
            uint32_t d = ditherOf(state, counter, x);
            ASSERT_EQ(out[3 * x], (value0 + d) >> 8) << "call " << call << " pixel " << x;
        }
        EXPECT_EQ(s.step->ditherState, state);
        EXPECT_EQ(s.step->callCounter, counter + 1);
    }
}

TEST(GridStep, SixteenBitEnds) {
    TestGrid grid([](int a, int b, int c) { return std::array<int, 3>{a, 255 - b, c / 2}; });
    QCGeometry g = lineGeometry(3, 16);
    Step s(grid, g);
    ASSERT_EQ(s.rc, 0);
    // Full scale must come out exact, while 65534 must stay below 65535 and within two steps of
    // it, so the last cell is neither rounded up nor cut short.
    const uint16_t in[9] = {65535, 65535, 65535, 65534, 0, 65534, 0, 32768, 0};
    uint16_t out[9] = {};
    ASSERT_EQ(QCXform_ApplyStep(s.step, 0, in, out), 0);
    EXPECT_EQ(out[0], 65535);
    EXPECT_EQ(out[1], 0);
    // Grid bytes widen by 257, which takes 255 to 65535; the node value 255 / 2 = 127 becomes
    // 32639.
    EXPECT_EQ(out[2], 127 * 257);
    EXPECT_LT(out[3], 65535);
    EXPECT_GE(out[3], 65535 - 2);
    EXPECT_EQ(out[4], 65535);
    EXPECT_EQ(out[6], 0);
}

TEST(GridStep, NodeChecks) {
    TestGrid grid;
    // Each axis must begin at 0, end at 255 and rise at every node. The three edits break one rule
    // each, on a different axis.
    grid.positions[1][0] = 1;
    Step offStart(grid, lineGeometry(4));
    EXPECT_EQ(offStart.rc, QCE_UNSUPPORTED);
    EXPECT_EQ(offStart.step, nullptr);
    TestGrid short_;
    short_.positions[2][16] = 254;
    EXPECT_EQ(Step(short_, lineGeometry(4)).rc, QCE_UNSUPPORTED);
    TestGrid flatPair;
    // Two nodes at the same place make a cell of width 0, which leaves no distance to interpolate
    // over.
    flatPair.positions[0][5] = flatPair.positions[0][4];
    EXPECT_EQ(Step(flatPair, lineGeometry(4)).rc, QCE_UNSUPPORTED);
    TestGrid ok;
    QCGeometry noBytes = lineGeometry(4);
    noBytes.outputBytes = 0;
    EXPECT_EQ(Step(ok, noBytes).rc, QCE_GEOMETRY);
}

TEST(ColorTransform, StageChecks) {
    struct Case {
        const char* what;
        std::function<void(QCColorStage*)> edit;
        int rc;
    };
    const Case cases[] = {
        {"exponent 0.6",
         [](QCColorStage* s) {
             // 6/10 is the lower limit and belongs to the range; 59/100 further down is just below
             // it and is refused.
             s[0].mc.firstExponents[0] = {6, 10};
         },
         0},
        {"exponent 4.2",
         [](QCColorStage* s) {
             s[1].mc.secondExponents[2] = {42, 10};
         },
         0},
        {"element -2",
         [](QCColorStage* s) {
             s[0].mc.matrix[0][1] = {-2, 1};
         },
         0},
        {"element 2",
         [](QCColorStage* s) {
             // Matrix elements may reach 2 in either direction, limits included, while 20001/10000
             // is already out of range.
             s[1].mc.matrix[2][2] = {2, 1};
         },
         0},
        {"exponent 0.59",
         [](QCColorStage* s) {
             s[0].mc.firstExponents[1] = {59, 100};
         },
         QCE_RANGE},
        {"element 2.0001",
         [](QCColorStage* s) {
             s[1].mc.matrix[1][0] = {20001, 10000};
         },
         QCE_RANGE},
        {"zero denominator",
         [](QCColorStage* s) {
             // A ratio without a value counts as out of range, not as a bad argument.
             s[0].mc.firstExponents[1] = {22, 0};
         },
         QCE_RANGE},
        {"second exponent unchecked for kind 0",
         [](QCColorStage* s) {
             // Kind 0 does not use the second exponents, so even 99 there passes.
             s[0].mc.curveKind = 0;
             s[0].mc.secondExponents[0] = {99, 1};
         },
         0},
        {"kind 2 checks no exponent",
         [](QCColorStage* s) {
             s[0].mc.curveKind = 2, s[0].mc.firstExponents[0] = {0, 1};
         },
         0},
        {"curve kind 3", [](QCColorStage* s) { s[0].mc.curveKind = 3; }, QCE_RANGE},
        {"direction 2", [](QCColorStage* s) { s[1].mc.direction = 2; }, QCE_ARGUMENT},
        {"absent first stage", [](QCColorStage* s) { s[0].present = 0; }, QCE_ARGUMENT},
        {"negative first space", [](QCColorStage* s) { s[0].srcSpace = -1; }, QCE_ARGUMENT},
        {"absent third stage", [](QCColorStage* s) { s[2].present = 0; }, 0},
        {"absent second stage", [](QCColorStage* s) { s[1].present = 0; }, 0},
        {"grid of 4 outputs", [](QCColorStage* s) { s[2].grid.outputChannels = 4; }, QCE_UNSUPPORTED},
        {"grid without data", [](QCColorStage* s) { s[2].grid.gridData = nullptr; }, QCE_UNSUPPORTED},
        {"grid of 16 bits", [](QCColorStage* s) { s[2].grid.bits = 16; }, QCE_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        // Declared before the stages and the transform so that it outlives both and sees their
        // frees.
        FaultGuard guard;
        Stages st;
        c.edit(st.s);
        // The check alone and the creation must give the same verdict, so a caller can test stages
        // beforehand.
        EXPECT_EQ(QCXform_CheckStages(st.s), c.rc) << c.what;
        {
            // The inner block ends the transform before the live count is read; without it the
            // transform's own blocks would still be counted.
            Xform x(st.s, lineGeometry(8));
            EXPECT_EQ(x.rc, c.rc) << c.what;
            EXPECT_EQ(x.x != nullptr, c.rc == 0) << c.what;
        }
        EXPECT_EQ(guard.faults.live, 0) << c.what;
    }
}

TEST(ColorTransform, GeometryAndArguments) {
    Stages st;
    QCXform* x = nullptr;
    uint32_t flags = 1;
    QCGeometry g = lineGeometry(8);
    EXPECT_EQ(QCXform_Create(st.s, nullptr, &flags, &x), QCE_ARGUMENT);
    EXPECT_EQ(QCXform_Create(st.s, &g, nullptr, &x), QCE_ARGUMENT);
    EXPECT_EQ(QCXform_Create(nullptr, &g, &flags, &x), QCE_ARGUMENT);
    // The plus sign turns each lambda into a plain function pointer, giving the list a single
    // element type.
    for (auto edit : {+[](QCGeometry& g) { g.pixels = 0; }, +[](QCGeometry& g) { g.lines = 0; },
                      +[](QCGeometry& g) { g.inputBits = 12; }, +[](QCGeometry& g) { g.outputFormat = -1; },
                      +[](QCGeometry& g) { g.inputBytes = -1; }}) {
        // Each edit works on a fresh copy, so a case fails for its own field and not for an
        // earlier one.
        QCGeometry bad = g;
        edit(bad);
        EXPECT_EQ(QCXform_Create(st.s, &bad, &flags, &x), QCE_GEOMETRY);
    }
    EXPECT_EQ(x, nullptr);

    Xform ok(st.s, g);
    ASSERT_EQ(ok.rc, 0);
    // The three stages are linked into a single step.
    EXPECT_EQ(ok.x->stepCount, 1);
    EXPECT_EQ(ok.x->layout, 0);
    EXPECT_EQ(QCXform_SetGeometry(ok.x, nullptr), QCE_ARGUMENT);
    QCGeometry bad = g;
    bad.outputBits = 7;
    EXPECT_EQ(QCXform_SetGeometry(ok.x, &bad), QCE_GEOMETRY);
    QCGeometry wider = lineGeometry(20);
    ASSERT_EQ(QCXform_SetGeometry(ok.x, &wider), 0);
    // step() reads the pointer again after the geometry change, so the check holds even if the
    // step was replaced.
    EXPECT_EQ(ok.step()->geometry.pixels, 20);

    std::vector<uint8_t> line(60, 100), out(60);
    EXPECT_EQ(QCXform_ApplyStep(nullptr, 0, line.data(), out.data()), QCSTEP_MISSING);
    EXPECT_EQ(QCXform_ApplyStep(ok.step(), 0, nullptr, out.data()), QCSTEP_MISSING);
    // Releasing a null step is reported as an error, whereas freeing a null link below succeeds.
    EXPECT_EQ(QCStep_Release(nullptr, nullptr), QCE_UNSUPPORTED);
    EXPECT_EQ(QCXform_FreeLink(nullptr, nullptr), 0);
}

TEST(ColorTransform, SixteenToEightBitsCreatesButNeverApplies) {
    Stages st;
    QCGeometry g = lineGeometry(4, 16);
    // Creation accepts this pair of depths and each apply refuses it. Callers therefore have to
    // check the code of every line, not just that of the creation.
    g.outputBits = 8;
    Xform x(st.s, g);
    ASSERT_EQ(x.rc, 0);
    std::vector<uint8_t> in(24, 0x40), out(12, 0xEE), before = out;
    for (int i = 0; i < 3; ++i) {
        int rc = QCXform_ApplyStep(x.step(), 0, in.data(), out.data());
        EXPECT_EQ(rc, QCSTEP_UNSUPPORTED);
        EXPECT_EQ(QCMapError(rc), QCE_UNSUPPORTED);
    }
    // The 0xEE filling is intact, so a refused line writes no output at all.
    EXPECT_EQ(out, before);
}

TEST(ColorTransform, ExtraSamplesCopiedOrZero) {
    struct Case {
        int bits, inFormat, outFormat;
        bool copied;
    };
    // The extra sample is copied only when both formats have one, possibly to another place: from
    // format 4 to 3 it moves from the end of the pixel to the front. When only the output has one,
    // it is set to 0.
    const Case cases[] = {
        {8, 0, 2, false}, {8, 2, 2, true}, {8, 4, 3, true}, {16, 5, 4, true}, {16, 1, 5, false}};
    for (const Case& c : cases) {
        Stages st;
        Xform x(st.s, lineGeometry(5, c.bits, c.inFormat, c.outFormat));
        ASSERT_EQ(x.rc, 0);
        int inSamples = c.inFormat >= 2 && c.inFormat <= 5 ? 4 : 3;
        // Formats 2 and 3 keep the extra sample first, the other four-sample formats last. For
        // three-sample input the index is computed but not used.
        int extraIn = c.inFormat == 2 || c.inFormat == 3 ? 0 : 3,
            extraOut = c.outFormat == 2 || c.outFormat == 3 ? 0 : 3;
        std::vector<uint16_t> in16(5 * inSamples, 300), out16(5 * 4, 0xEEEE);
        std::vector<uint8_t> in8(5 * inSamples, 30), out8(5 * 4, 0xEE);
        for (int p = 0; p < 5; ++p) {
            if (inSamples == 4) {
                // A different value in each pixel reveals a sample taken from a neighbour.
                in16[p * 4 + extraIn] = uint16_t(1000 + p);
                in8[p * 4 + extraIn] = uint8_t(10 + p);
            }
        }
        if (c.bits == 8)
            ASSERT_EQ(QCXform_ApplyStep(x.step(), 0, in8.data(), out8.data()), 0);
        else
            ASSERT_EQ(QCXform_ApplyStep(x.step(), 0, in16.data(), out16.data()), 0);
        for (int p = 0; p < 5; ++p) {
            unsigned v = c.bits == 8 ? out8[p * 4 + extraOut] : out16[p * 4 + extraOut];
            unsigned want = c.copied ? (c.bits == 8 ? 10u + p : 1000u + p) : 0u;
            EXPECT_EQ(v, want) << c.inFormat << " to " << c.outFormat << " pixel " << p;
        }
    }
}

TEST(ColorTransform, SameLineTwiceDiffersOnlyByTheDither) {
    Stages st;
    const int kPixels = 500;
    Xform x(st.s, lineGeometry(kPixels));
    ASSERT_EQ(x.rc, 0);
    std::vector<uint8_t> line(3 * kPixels), a(3 * kPixels), b(3 * kPixels);
    for (int i = 0; i < 3 * kPixels; ++i)
        line[i] = uint8_t((i * 37) ^ (i >> 3));
    ASSERT_EQ(QCXform_ApplyStep(x.step(), 0, line.data(), a.data()), 0);
    ASSERT_EQ(QCXform_ApplyStep(x.step(), 0, line.data(), b.data()), 0);
    // The dither adds less than one output step, so the two results may differ by 1 at most. At
    // least one difference is required, since a dither that restarted with each call would give
    // identical lines.
    int differ = 0;
    for (int i = 0; i < 3 * kPixels; ++i) {
        ASSERT_LE(std::abs(a[i] - b[i]), 1) << i;
        differ += a[i] != b[i];
    }
    EXPECT_GT(differ, 0);
}

TEST(ColorTransform, YccLinesPassThroughTheLinkedMatrices) {
    TestGrid identity;
    // The same primaries are used forwards and then backwards, so the two matrices cancel and a
    // grey should come back as itself.
    QCColorStage stages[3] = {qctest::MatrixStage(qctest::kSrgbD50, false),
                              qctest::MatrixStage(qctest::kSrgbD50, true), identity.stage()};
    struct Case {
        int inFormat, outFormat;
    };
    for (Case c : {Case{6, 0}, Case{0, 6}, Case{6, 6}}) {
        Xform x(stages, lineGeometry(256, 8, c.inFormat, c.outFormat));
        ASSERT_EQ(x.rc, 0);
        std::vector<uint8_t> in(3 * 256), out(3 * 256);
        for (int v = 0; v < 256; ++v) {
            in[3 * v] = uint8_t(v);
            // One pixel for each grey level: in YCC the level goes into the first sample and both
            // chroma samples stay at the neutral 128.
            in[3 * v + 1] = in[3 * v + 2] = c.inFormat == 6 ? 128 : uint8_t(v);
        }
        ASSERT_EQ(QCXform_ApplyStep(x.step(), 0, in.data(), out.data()), 0);
        for (int v = 0; v < 256; ++v) {
            ASSERT_LE(std::abs(out[3 * v] - v), 2) << c.inFormat << " to " << c.outFormat << " grey " << v;
            for (int k = 1; k < 3; ++k) {
                int want = c.outFormat == 6 ? 128 : v;
                ASSERT_LE(std::abs(out[3 * v + k] - want), 2)
                    << c.inFormat << " to " << c.outFormat << " grey " << v;
            }
        }
    }
}
