// The 5 x 5 window of the pattern kernels: three channels and their grey values, sliding one source column
// a step along five lines.
#pragma once

#include <algorithm>
#include <cstdint>

struct QCEnlargeWindow5 {
    uint8_t win[3][25]; // channel, 5 row + column
    uint8_t grey[25];
    const uint8_t* const* lines;
    int32_t next;

    QCEnlargeWindow5(const uint8_t* const* l, const int32_t* offsets) : lines(l), next(offsets[4] + 3) {
        for (int c = 0; c < 5; ++c)
            load(c, offsets[c]);
        makeGrey();
    }
    void load(int c, int32_t offset) {
        for (int r = 0; r < 5; ++r)
            for (int ch = 0; ch < 3; ++ch)
                win[ch][5 * r + c] = lines[r][offset + ch];
    }
    void makeGrey() {
        for (int n = 0; n < 25; ++n)
            grey[n] = uint8_t((win[0][n] + win[1][n] + win[2][n]) / 3);
    }
    void slide() {
        for (int ch = 0; ch < 3; ++ch)
            for (int r = 0; r < 5; ++r)
                std::copy_n(&win[ch][5 * r + 1], 4, &win[ch][5 * r]);
        load(4, next);
        next += 3;
        makeGrey();
    }
};
