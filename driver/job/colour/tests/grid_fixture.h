// A 3-input grid of 17 evenly placed nodes filled by a function of the node positions.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "qc_xform.h"

struct TestGrid {
    static constexpr int kNodes = 17;
    int32_t counts[3] = {kNodes, kNodes, kNodes};
    uint8_t positions[3][kNodes];
    uint8_t* positionPtrs[3];
    std::vector<uint8_t> data;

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

inline QCGeometry lineGeometry(int pixels, int bits = 8, int inFormat = 0, int outFormat = 0) {
    auto bytes = [&](int format) { return pixels * (format >= 2 && format <= 5 ? 4 : 3) * bits / 8; };
    return QCGeometry{pixels, 1, bits, bytes(inFormat), inFormat, bits, bytes(outFormat), outFormat};
}
