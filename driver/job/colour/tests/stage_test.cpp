/*
 * Checks the building blocks of a colour link one at a time: grid, curve and matrix elements, the
 * fitting and inverting of matrices, the placing of grid nodes and the balancing of greys. Single
 * elements go through evalOne, which prepares, evaluates and frees a one-element list. Values in
 * the chain are fixed-point numbers with 28 fraction bits, and the grids come from TestGrid, whose
 * nodes the stages point to rather than copy.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "grid_fixture.h"
#include "qc_xform.h"

namespace {

// 1.0 in the chain's fixed point. A byte v enters as v << 20, so 255 stands for 255/256 and stays
// just below this value.
constexpr int32_t kOne = 1 << 28;

// The element refers to the fixture's node data, so the grid passed in must outlive every
// evaluation of the element.
QCLinkStage gridElement(TestGrid& grid, int32_t inSpace = QCLS_RGB) {
    QCLinkStage e{};
    e.kind = QCLK_GRID;
    e.inSpace = inSpace;
    e.outSpace = QCLS_RGB;
    e.grid = grid.stage().grid;
    return e;
}

// Evaluates one element through a prepared one-element list.
std::array<int32_t, 3> evalOne(QCLinkStage e, std::array<int32_t, 3> in, int flags = 0) {
    // The element is a by-value copy, so whatever preparation changes in it stays here and the
    // caller can evaluate the same element again with other flags.
    QCLinkList list{1, flags, &e, nullptr};
    // EXPECT is used because ASSERT can only leave a function that returns void.
    EXPECT_EQ(QCLink_PrepareStages(&list), 0);
    std::array<int32_t, 3> out{};
    QCLink_Eval(&list, in.data(), out.data());
    QCLink_FreeStages(&list);
    return out;
}

} // namespace

TEST(StageChain, WorkedCases) {
    // Node values that tell the nodes apart: channel c holds the node index of dimension c times 10.
    TestGrid grid([](int a, int b, int c) {
        // The last node sits at 255, not 256, so plain division would give it index 15, the same
        // as the node at 240.
        auto idx = [](int p) { return p == 255 ? 16 : p / 16; };
        return std::array<int, 3>{idx(a) * 10, idx(b) * 10, idx(c) * 10};
    });
    for (int32_t space : {QCLS_RGB, QCLS_YCC}) {
        // 255 enters as 0x0FF00000 and lands in the last cell with fraction 65536: node 16 exactly.
        auto top = evalOne(gridElement(grid, space), {0x0FF00000, 0x0FF00000, 0x0FF00000});
        // Node value 160 with 8 fraction bits is moved up 12 more to reach the 28-bit scale, in
        // total 160 << 20.
        EXPECT_EQ(top[0], (160 << 8) << 12) << space;
        // On a node the fraction is 0.
        auto onNode = evalOne(gridElement(grid, space), {16 << 20, 32 << 20, 0});
        EXPECT_EQ(onNode[0], (10 << 8) << 12) << space;
        EXPECT_EQ(onNode[1], (20 << 8) << 12) << space;
        EXPECT_EQ(onNode[2], 0) << space;
    }

    // A negative input uses the second exponent of a type-5 curve and comes out negative.
    QCLinkStage curves{};
    curves.kind = QCLK_CURVES;
    curves.inSpace = curves.outSpace = QCLS_RGB;
    curves.channels = 3;
    // Each curve is type, first exponent, second exponent and inverse flag. For an input of size
    // 0.25, type 5 gives 0.25^0.5 = 0.5 on the negative side, type 0 gives 0.25^2 = 1/16, and the
    // inverse flag gives 0.25^(1/2) = 0.5.
    curves.curves[0] = {5, 2.0, 0.5, 0};
    curves.curves[1] = {0, 2.0, 0.5, 0};
    curves.curves[2] = {0, 2.0, 0.5, 1};
    auto c = evalOne(curves, {-kOne / 4, -kOne / 4, kOne / 4});
    EXPECT_NEAR(c[0], -kOne / 2, 2);
    EXPECT_NEAR(c[1], -kOne / 16, 2);
    EXPECT_NEAR(c[2], kOne / 2, 2) << "the inverse flag applies 1/gamma";

    // A singular matrix is replaced by the inverse of the D50 diagonal.
    QCRational zero[3][3] = {}, inv[3][3];
    for (auto& row : zero)
        for (auto& e : row)
            e = {0, 1};
    // The elements are 0/1, so they are valid numbers and only the determinant is 0. That case
    // succeeds with the substitute: 65536 / 0.9642 is cut to 67969.
    ASSERT_EQ(QCMatrix_Invert(zero, inv), 0);
    EXPECT_EQ(inv[0][0].num, int32_t(65536 / 0.9642));
    EXPECT_EQ(inv[1][1].num, 65536);
    EXPECT_EQ(inv[2][2].num, int32_t(65536 / 0.82491));
    EXPECT_EQ(inv[0][1].num, 0);
    EXPECT_EQ(inv[0][0].den, 65536);
    QCRational zeroDen[3][3] = {};
    // Elements of 0/0 have no value and are an error instead. The 7 shows that the output is not
    // touched on that path.
    QCRational untouched[3][3] = {{{7, 7}}};
    EXPECT_EQ(QCMatrix_Invert(zeroDen, untouched), QCLINK_MATRIX);
    EXPECT_EQ(untouched[0][0].num, 7);
    EXPECT_EQ(QCMatrix_FitToWhite(zeroDen, untouched), QCLINK_MATRIX);
    EXPECT_EQ(QCMatrix_FitToDevice(zeroDen, untouched), QCLINK_MATRIX);

    // YCbCr to RGB: flag 4 keeps the negative values, without it they become 0.
    QCColorStage none[1] = {};
    QCLinkStage list[2] = {};
    // With no colour stages, going from format 6 to format 0 leaves just the YCbCr matrix, hence a
    // count of 1.
    ASSERT_EQ(QCLink_BuildStages(list, none, 0, 6, 0), 1);
    auto cut = evalOne(list[0], {0, 0, 0}, 0);
    auto kept = evalOne(list[0], {0, 0, 0}, QCLINK_FLAG_KEEP_NEGATIVE);
    EXPECT_EQ(cut[0], 0);
    EXPECT_LT(kept[0], 0) << "R = 1.402 x (0 - 0.5)";
    EXPECT_LT(kept[2], 0);
    EXPECT_GT(kept[1], 0) << "G rises when both chroma are low";
}

TEST(StageChain, MatricesFitTheWhite) {
    QCRational m[3][3], fitted[3][3];
    const int32_t srgb[3][3] = {{43607, 38515, 14307}, {22249, 71687, 6061}, {1392, 9708, 71410}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = {srgb[i][j], 100000};
    // The rows miss the white slightly, the first adding up to 0.96429 and the third to 0.82510,
    // so the fit has real work to do.
    ASSERT_EQ(QCMatrix_FitToWhite(m, fitted), 0);
    const double white[3] = {0.9642, 1.0, 0.82491};
    for (int i = 0; i < 3; ++i) {
        double sum = 0;
        for (int j = 0; j < 3; ++j)
            sum += QCRational_Value(fitted[i][j]);
        EXPECT_NEAR(sum, white[i], 1e-8);
    }
    QCRational inv[3][3], device[3][3];
    ASSERT_EQ(QCMatrix_Invert(m, inv), 0);
    // The inverse direction is fitted so that the white gives 1.0 in each device channel.
    ASSERT_EQ(QCMatrix_FitToDevice(inv, device), 0);
    for (int i = 0; i < 3; ++i) {
        double w = 0;
        for (int j = 0; j < 3; ++j)
            w += white[j] * QCRational_Value(device[i][j]);
        EXPECT_NEAR(w, 1.0, 1e-4);
    }
}

TEST(NodePlacement, WorkedCases) {
    // The first curve is a straight line ending at 257 x 255 = 65535, so it has no bend and
    // adaptive placing must fall back to even spacing. The second is flat up to 40 and then
    // straight.
    int32_t linear[256], offset[256];
    for (int i = 0; i < 256; ++i) {
        linear[i] = 257 * i;
        offset[i] = i <= 40 ? 0 : int32_t(65535LL * (i - 40) / 215);
    }
    int nodes[17];
    QCNodes_PlaceAdaptive(17, linear, nodes);
    int expected[17];
    QCNodes_PlaceUniform(17, expected);
    EXPECT_EQ(std::vector<int>(nodes, nodes + 17), std::vector<int>(expected, expected + 17));
    EXPECT_EQ(expected[1], 16);
    EXPECT_EQ(expected[15], 240);
    EXPECT_EQ(expected[16], 255);

    QCNodes_PlaceAdaptive(17, offset, nodes);
    // A node lands exactly on the knee at 40, with one more half-way down at 20, and the denser
    // spacing follows where the curve starts to rise.
    const std::vector<int> offsetNodes = {0,   20,  40,  54,  67,  81,  94,  108, 121,
                                          135, 148, 162, 175, 189, 202, 229, 255};
    EXPECT_EQ(std::vector<int>(nodes, nodes + 17), offsetNodes);

    // Candidates 2 apart keep the stronger bend; 3 apart both stay; nothing at or below lo + 2.
    struct Case {
        std::vector<std::pair<int, int64_t>> bends;
        std::vector<int> candidates;
    };
    // The first two cases use the same positions with the order of strength reversed, which shows
    // that strength decides and not position.
    const Case cases[] = {
        {{{50, 5000}, {52, 8000}}, {52}},
        {{{50, 9000}, {52, 8000}}, {50}},
        {{{50, 5000}, {53, 8000}}, {50, 53}},
        {{{12, 5000}, {13, 900}}, {}},
        {{{13, 5000}}, {13}},
    };
    for (const Case& c : cases) {
        int64_t bend[256] = {};
        for (auto [m, e] : c.bends)
            bend[m] = e;
        int out[256];
        int n = QCNodes_FindCandidates(10, 250, bend, out);
        EXPECT_EQ(std::vector<int>(out, out + n), c.candidates);
    }

    int dup[5] = {40, 10, 40, 255, 10};
    int n = QCNodes_SortUnique(dup, 5);
    // The count stays 5 although three values are distinct; the slots freed by duplicates are
    // filled with 255 at the end.
    EXPECT_EQ(n, 5);
    EXPECT_EQ(std::vector<int>(dup, dup + 5), (std::vector<int>{10, 40, 255, 255, 255}));
}

TEST(GreyBalance, UnbalancedDiagonalIsLeftAloneAndBalancedCellsSumEqually) {
    auto tinted = [](int a, int b, int c) { return std::array<int, 3>{(a + b + c) / 3, (2 * a + c) / 3, b}; };
    TestGrid grid(tinted);
    TestGrid before(tinted);
    // On the diagonal a = b = c, so all three channels start out equal. One step in one channel of
    // one node is enough to make the whole grid count as unbalanced.
    grid.at(8, 8, 8)[1] ^= 1;
    before.at(8, 8, 8)[1] ^= 1;
    QCColorStage stage = grid.stage();
    QCClut_BalanceGrey(&stage);
    EXPECT_EQ(grid.data, before.data);

    // A grid whose diagonal is grey gets each diagonal cell's corner groups balanced across channels.
    TestGrid skew([](int a, int b, int c) {
        // The extra 3 applies only where a and b differ, so the diagonal stays grey. In a cell 16
        // wide the first channel's three corners add up to 6 more than the second's, well over the
        // tolerance of 2 checked below.
        return std::array<int, 3>{std::min(255, (2 * a + b + c) / 4 + (a != b) * 3), (a + 2 * b + c) / 4,
                                  (a + b + 2 * c) / 4};
    });
    for (int i = 0; i < TestGrid::kNodes; ++i) {
        uint8_t* p = skew.at(i, i, i);
        ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]);
    }
    QCColorStage skewStage = skew.stage();
    QCClut_BalanceGrey(&skewStage);
    for (int i = 0; i + 1 < TestGrid::kNodes; ++i) {
        int sums[3] = {};
        for (int ch = 0; ch < 3; ++ch)
            sums[ch] = skew.at(i + 1, i, i)[ch] + skew.at(i, i + 1, i)[ch] + skew.at(i, i, i + 1)[ch];
        EXPECT_LE(std::abs(sums[0] - sums[1]), 2) << i;
        EXPECT_LE(std::abs(sums[1] - sums[2]), 2) << i;
    }
}
