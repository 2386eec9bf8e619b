// Stages of a colour transform for tests: the set-up's source and output descriptions and a 3-input grid.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include <cmath>

#include "qc_xform.h"

namespace qctest {

// Rows X, Y, Z; columns R, G, B: the sRGB primaries and the 1998 primaries, both adapted to D50.
constexpr double kSrgbD50[3][3] = {
    {0.43607, 0.38515, 0.14307}, {0.22249, 0.71687, 0.06061}, {0.01392, 0.09708, 0.71410}};
// The rows sum to 0.96421, 1.00000 and 0.82491, the D50 white, so equal full RGB lands on the
// white. A change to one entry has to be balanced within its row.
constexpr double kWideD50[3][3] = {
    {0.60974, 0.20528, 0.14919}, {0.31111, 0.62567, 0.06322}, {0.01947, 0.06087, 0.74457}};

// The source (RGB to XYZ) or output (XYZ to RGB, inverted) description with two exponents per channel.
inline QCColorStage MatrixStage(const double m[3][3], bool output, int32_t gammaTenths = 22) {
    // Both directions take the same RGB to XYZ matrix. For an output stage only the spaces are
    // swapped and the direction set to 1; the matrix itself is stored uninverted.
    QCColorStage s{};
    s.present = 1;
    s.srcSpace = output ? QCSS_XYZ : QCSS_RGB;
    s.dstSpace = output ? QCSS_RGB : QCSS_XYZ;
    s.mc.curveKind = 1;
    for (int c = 0; c < 3; ++c)
        s.mc.firstExponents[c] = s.mc.secondExponents[c] = {gammaTenths, 10};
    // Rounding keeps five decimals exact: 0.43607 is stored as 43607/100000, where a plain cast
    // could lose one if the product fell just short.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            s.mc.matrix[i][j] = {int32_t(std::lround(m[i][j] * 100000)), 100000};
    s.mc.direction = output ? 1 : 0;
    return s;
}

} // namespace qctest

// Owns the node counts, positions and values that its stage points to, so it must outlive every
// stage taken from it. A copy would still hold position pointers into the first object.
struct TestGrid {
    static constexpr int kNodes = 17;
    int32_t counts[3] = {kNodes, kNodes, kNodes};
    uint8_t positions[3][kNodes];
    uint8_t* positionPtrs[3];
    std::vector<uint8_t> data;

    // The fill function receives node positions, not indices, and returns the three output levels.
    // Without one the grid is the identity.
    explicit TestGrid(std::function<std::array<int, 3>(int, int, int)> fill = {}) {
        int even[kNodes];
        QCNodes_PlaceUniform(kNodes, even);
        for (int d = 0; d < 3; ++d) {
            for (int k = 0; k < kNodes; ++k)
                positions[d][k] = uint8_t(even[k]);
            positionPtrs[d] = positions[d];
        }
        data.resize(kNodes * kNodes * kNodes * 3);
        for (int i0 = 0; i0 < kNodes; ++i0)
            for (int i1 = 0; i1 < kNodes; ++i1)
                for (int i2 = 0; i2 < kNodes; ++i2) {
                    int p[3] = {even[i0], even[i1], even[i2]};
                    std::array<int, 3> v =
                        fill ? fill(p[0], p[1], p[2]) : std::array<int, 3>{p[0], p[1], p[2]};
                    uint8_t* e = at(i0, i1, i2);
                    for (int c = 0; c < 3; ++c)
                        e[c] = uint8_t(v[c]);
                }
    }
    // The last input varies fastest: node (1, 2, 3) starts at ((1 * 17 + 2) * 17 + 3) * 3 = 978.
    uint8_t* at(int i0, int i1, int i2) { return &data[((i0 * kNodes + i1) * kNodes + i2) * 3]; }

    QCColorStage stage() {
        QCColorStage s{};
        s.present = 1;
        s.srcSpace = QCSS_RGB;
        s.dstSpace = QCSS_RGB;
        s.kind = 1;
        s.grid.valueType = 0;
        s.grid.inputChannels = 3;
        s.grid.nodeCounts = counts;
        s.grid.bits = 8;
        s.grid.outputChannels = 3;
        s.grid.gridData = data.data();
        s.grid.nodePositions = positionPtrs;
        return s;
    }
};

// One row whose stride has no padding. Formats 2 to 5 count four samples per pixel and the others
// three, so 16 pixels at 8 bits take 64 or 48 bytes.
inline QCGeometry lineGeometry(int pixels, int bits = 8, int inFormat = 0, int outFormat = 0) {
    auto bytes = [&](int format) { return pixels * (format >= 2 && format <= 5 ? 4 : 3) * bits / 8; };
    return QCGeometry{pixels, 1, bits, bytes(inFormat), inFormat, bits, bytes(outFormat), outFormat};
}
