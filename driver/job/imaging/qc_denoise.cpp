// Noise reduction: pixel conversions, medians and the luminance blend.
#include "qc_denoise.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "qc_noise.h"

namespace {

// Takes the signed value before narrowing; a plain cast would wrap 256 to 0.
inline uint8_t clamp255(int32_t v) {
    return uint8_t(std::clamp(v, 0, 255));
}

// Shell sort in place, so the caller's array is reordered. The last gap must be 1, since only that
// pass guarantees full order, and N must be odd for v[N / 2] to be the middle.
template <int N, int... Gaps> inline int32_t shellMedian(int32_t* v) {
    for (int gap : {Gaps...})
        for (int i = gap; i < N; ++i)
            for (int j = i; j >= gap && v[j] < v[j - gap]; j -= gap)
                std::swap(v[j], v[j - gap]);
    return v[N / 2];
}

} // namespace

// Turns byte triples into signed triples of luminance and two differences, the layout the filters
// below read. Format 6 already holds such values with the differences offset by 128.
void QCPixel_ToLumaDiff(int32_t format, const uint8_t* p, int32_t count, int32_t* t) {
    for (int32_t i = 0; i < count; ++i, p += 3, t += 3) {
        if (format == 6) {
            t[0] = p[0], t[1] = p[1] - 128, t[2] = p[2] - 128;
            continue;
        }
        // The weights add up to 128, so the shift by 7 keeps white at 255. Pure red gives 9690 >>
        // 7 = 75, hence the triple 75, -75, 180.
        int32_t y = (76 * p[1] + 38 * p[0] + 14 * p[2]) >> 7;
        t[0] = y, t[1] = p[2] - y, t[2] = p[0] - y;
    }
}

// Same luminance as in the triples, but packed as one number a pixel.
void QCPixel_ToLuma(int32_t format, const uint8_t* p, int32_t count, int32_t* y) {
    for (int32_t i = 0; i < count; ++i, p += 3)
        y[i] = format == 6 ? p[0] : (76 * p[1] + 38 * p[0] + 14 * p[2]) >> 7;
}

// Reverses the conversion and clamps, since filtered differences may leave the byte range.
void QCPixel_FromLumaDiff(int32_t format, int32_t y, int32_t b, int32_t r, uint8_t* p) {
    if (format == 6) {
        p[0] = clamp255(y), p[1] = clamp255(b + 128), p[2] = clamp255(r + 128);
        return;
    }
    p[0] = clamp255(y + r);
    // Green is solved from the luminance weights: 129 / 256 and 47 / 256 stand close to 38 / 76
    // and 14 / 76. For the triple 75, -75, 180 this gives 75 - 76 = -1, clamped to 0, so pure red
    // comes back exactly.
    p[1] = clamp255(y - ((129 * r + 47 * b) >> 8));
    p[2] = clamp255(y + b);
}

void QCPixel_ToHsv(int32_t r, int32_t g, int32_t b, int32_t* hue, int32_t* sat, int32_t* val) {
    int32_t hi = std::max({r, g, b}), lo = std::min({r, g, b});
    *val = hi;
    // Greys and black have no hue and report -1, which callers must keep apart from red at 0.
    // Returning here also keeps both divisions below from dividing by zero.
    if (hi == lo || hi == 0) {
        *hue = -1, *sat = 0;
        return;
    }
    *sat = (hi - lo) * 255 / hi;
    int32_t d = hi - lo, h;
    // Where channels share the maximum the last of R, G, B decides.
    if (b == hi)
        h = 240 + 60 * (r - g) / d;
    else if (g == hi)
        h = 120 + 60 * (b - r) / d;
    else
        h = 60 * (g - b) / d;
    // Reds leaning to blue come out negative: (255, 0, 128) gives -30 and becomes 330.
    if (h < 0)
        h += 360;
    else if (h >= 360)
        h -= 360;
    *hue = h;
}

int32_t QCMedian3(int32_t* v) {
    // Three compare-exchange steps: two cannot order every triple.
    if (v[1] < v[0])
        std::swap(v[0], v[1]);
    // After this step the largest value is in v[2]; the last step orders the other two. 3, 2, 1
    // goes through 2, 3, 1 and 2, 1, 3 to 1, 2, 3.
    if (v[2] < v[1])
        std::swap(v[1], v[2]);
    if (v[1] < v[0])
        std::swap(v[0], v[1]);
    return v[1];
}
int32_t QCMedian5(int32_t* v) {
    return shellMedian<5, 2, 1>(v);
}
int32_t QCMedian9(int32_t* v) {
    return shellMedian<9, 4, 2, 1>(v);
}
int32_t QCMedian11(int32_t* v) {
    return shellMedian<11, 5, 2, 1>(v);
}
int32_t QCMedian13(int32_t* v) {
    return shellMedian<13, 6, 3, 1>(v);
}

// The mix takes b through s and leaves its result there.
int32_t QCDenoise_BlendLuma(int32_t a, int32_t b) {
    int s = b;
    QCNoise_MixMultiplyScreen8(a, &s);
    return s;
}

namespace {

struct Point {
    int8_t dy, dx;
};

// A row of a mask: dy and the dx range it takes.
struct Span {
    // Both ends are included. A row with from above to, such as {0, 1, 0}, holds no points and
    // only fills up the table.
    int8_t dy, from, to;
};

// The 5 x 5 edge masks of sectors 0..7, the edge running along each.
constexpr Span MASKS[8][5] = {
    {{-2, 0, 0}, {-1, -1, 1}, {0, -1, 1}, {1, -1, 1}, {2, 0, 0}},
    {{-2, -1, 0}, {-1, -1, 0}, {0, -1, 1}, {1, 0, 1}, {2, 0, 1}},
    {{-2, -2, -1}, {-1, -2, 0}, {0, -1, 1}, {1, 0, 2}, {2, 1, 2}},
    {{-1, -2, 0}, {0, -2, 2}, {1, 0, 2}, {0, 1, 0}, {0, 1, 0}},
    {{-1, -1, 1}, {0, -2, 2}, {1, -1, 1}, {0, 1, 0}, {0, 1, 0}},
    {{-1, 0, 2}, {0, -2, 2}, {1, -2, 0}, {0, 1, 0}, {0, 1, 0}},
    {{-2, 1, 2}, {-1, 0, 2}, {0, -1, 1}, {1, -2, 0}, {2, -2, -1}},
    {{-2, 0, 1}, {-1, 0, 1}, {0, -1, 1}, {1, -1, 0}, {2, -1, 0}},
};

// K5's edge lines.
constexpr Point K5_LINES[8][9] = {
    {{-2, 0}, {-1, 0}, {0, 0}, {1, 0}, {2, 0}},
    {{-2, -1}, {-2, 0}, {-1, -1}, {-1, 0}, {0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}},
    {{-2, -2}, {-1, -1}, {0, 0}, {1, 1}, {2, 2}},
    {{-1, -2}, {-1, -1}, {0, -2}, {0, -1}, {0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}},
    {{0, -2}, {0, -1}, {0, 0}, {0, 1}, {0, 2}},
    {{-1, 1}, {-1, 2}, {0, -2}, {0, -1}, {0, 0}, {0, 1}, {0, 2}, {1, -2}, {1, -1}},
    {{-2, 2}, {-1, 1}, {0, 0}, {1, -1}, {2, -2}},
    {{-2, 0}, {-2, 1}, {-1, 0}, {-1, 1}, {0, 0}, {1, -1}, {1, 0}, {2, -1}, {2, 0}},
};

// Level 4's luminance along edges: medians of 3 on the axes and diagonals, of 5 in between.
constexpr Point L4_EDGES[8][5] = {
    {{0, 0}, {-1, 0}, {1, 0}},  {{-1, -1}, {-1, 0}, {0, 0}, {1, 0}, {1, 1}},
    {{0, 0}, {-1, -1}, {1, 1}}, {{-1, -1}, {0, -1}, {0, 0}, {0, 1}, {1, 1}},
    {{0, 0}, {0, -1}, {0, 1}},  {{-1, 1}, {0, -1}, {0, 0}, {0, 1}, {1, -1}},
    {{0, 0}, {-1, 1}, {1, -1}}, {{-1, 0}, {-1, 1}, {0, 0}, {1, -1}, {1, 0}},
};

// Level 5's luminance on the diagonals, sectors 2 and 6.
constexpr Point L5_DIAGONALS[2][9] = {
    {{-2, -2}, {-1, -1}, {-1, 0}, {0, -1}, {0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 2}},
    {{-2, 2}, {-1, 1}, {-1, 0}, {0, 1}, {0, 0}, {0, -1}, {1, 0}, {1, -1}, {2, -2}},
};

// The strong variant's octagon on the grid of step 2: per row dy, the dx reach.
constexpr Span OCTAGON[9] = {{-8, -2, 2}, {-6, -4, 4}, {-4, -6, 6}, {-2, -8, 8}, {0, -8, 8},
                             {2, -8, 8},  {4, -6, 6},  {6, -4, 4},  {8, -2, 2}};

// Sectors 3 to 5 use three rows of their mask, the others all five.
int32_t maskRows(int sector) {
    return sector == 3 || sector == 4 || sector == 5 ? 3 : 5;
}

// One channel of the window around the current pixel.
struct View {
    // The row pointers are shared by the three channels; only the start offset differs. A filter
    // that reaches n rows or columns needs at least that many around the pixel, as nothing is
    // checked here.
    const int32_t* const* rows; // rows[half + dy]
    int32_t half;
    int32_t at; // triple index of the pixel times 3 plus the channel
    int32_t operator()(int dy, int dx) const { return rows[half + dy][at + dx * 3]; }
};

// Nine points plus seven more times the centre make a weight of 16, so the shift by 4 keeps a flat
// area unchanged: (90 + 70) >> 4 = 10 for a value of 10.
int32_t weighted3x3(const View& v) {
    int32_t s = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            s += v(dy, dx);
    return (s + 7 * v(0, 0)) >> 4;
}

int32_t mean21(const View& v) {
    int32_t s = 0;
    // The test drops the four corners of the 5 x 5 square, leaving 21 points.
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            if (dy * dy != 4 || dx * dx != 4)
                s += v(dy, dx);
    return s / 21;
}

// The 7 x 7 grid of step 2 without the three points at each of its corners.
int32_t mean37(const View& v) {
    int32_t s = 0;
    // Of the 49 points, (4, 6), (6, 4) and (6, 6) are dropped at each corner, which leaves the 37
    // of the divisor.
    for (int dy = -6; dy <= 6; dy += 2)
        for (int dx = -6; dx <= 6; dx += 2)
            if (std::abs(dy) < 4 || std::abs(dx) < 4 || std::abs(dy) + std::abs(dx) < 10)
                s += v(dy, dx);
    return s / 37;
}

// Reaches 3 pixels with 25 points; the extra 7 for the centre bring the weight to 32.
int32_t grid25(const View& v) {
    static constexpr int off[5] = {-3, -1, 0, 1, 3};
    int32_t s = 0;
    for (int dy : off)
        for (int dx : off)
            s += v(dy, dx);
    return (s + 7 * v(0, 0)) >> 5;
}

// Reaches 10 pixels, the full margin of the 21-row plans. 121 points plus 7 make 128.
int32_t grid121(const View& v) {
    int32_t s = 0;
    for (int dy = -10; dy <= 10; dy += 2)
        for (int dx = -10; dx <= 10; dx += 2)
            s += v(dy, dx);
    return (s + 7 * v(0, 0)) >> 7;
}

// The rows hold 3, 5, 7, 9, 9, 9, 7, 5 and 3 points, 57 in all, and the extra 7 make 64.
int32_t octagon(const View& v) {
    int32_t s = 0;
    for (const Span& r : OCTAGON)
        for (int dx = r.from; dx <= r.to; dx += 2)
            s += v(r.dy, dx);
    return (s + 7 * v(0, 0)) >> 6;
}

// Returns the number of points written: 13 for the diagonal sectors 2 and 6, 11 for the rest. The
// caller's array must hold 13.
int32_t maskPoints(const View& v, int sector, int32_t* out) {
    int32_t n = 0;
    for (int i = 0; i < maskRows(sector); ++i) {
        const Span& r = MASKS[sector][i];
        for (int dx = r.from; dx <= r.to; ++dx)
            out[n++] = v(r.dy, dx);
    }
    return n;
}

int32_t maskMedian(const View& v, int sector) {
    int32_t p[13];
    return maskPoints(v, sector, p) == 13 ? QCMedian13(p) : QCMedian11(p);
}

int32_t edgeMean(const View& v, int sector) {
    int32_t p[13], s = 0, n;
    // Diagonals use their own 9-point list instead of the 13-point mask; sector / 4 turns 2 and 6
    // into rows 0 and 1.
    if (sector == 2 || sector == 6) {
        n = 9;
        for (int i = 0; i < 9; ++i)
            s += v(L5_DIAGONALS[sector / 4][i].dy, L5_DIAGONALS[sector / 4][i].dx);
    } else {
        n = maskPoints(v, sector, p);
        for (int i = 0; i < n; ++i)
            s += p[i];
    }
    return s / n;
}

// The median along a sector's point list: odd sectors take the longer list.
template <int N, auto& LIST> int32_t listMedian(const View& v, int sector, int32_t longer, int32_t shorter) {
    int32_t p[N];
    // Unused places at the end of a shorter list are zero-filled and would read as the centre
    // pixel, so the count must match the sector's list.
    int n = sector % 2 ? longer : shorter;
    for (int i = 0; i < n; ++i)
        p[i] = v(LIST[sector][i].dy, LIST[sector][i].dx);
    return n == 9 ? QCMedian9(p) : n == 5 ? QCMedian5(p) : QCMedian3(p);
}

int32_t k5Edge(const View& v, int sector) {
    return listMedian<9, K5_LINES>(v, sector, 9, 5);
}

int32_t l4Edge(const View& v, int sector) {
    return listMedian<5, L4_EDGES>(v, sector, 5, 3);
}

// A colour difference at a shape (1..3 flat, 4..11 edges).
int32_t colourFilter(QCDenoiseKernel k, const View& v, int shape) {
    // Edge shapes carry the sector plus 4. K5 takes medians along its thin lines, the other
    // kernels along the wider masks.
    if (shape >= 4)
        return k == QC_DENOISE_K5 ? k5Edge(v, shape - 4) : maskMedian(v, shape - 4);
    switch (k) {
    case QC_DENOISE_K5:
        return weighted3x3(v);
    case QC_DENOISE_K7:
        // For flat shapes a higher number means a calmer area, so it gets the wider average.
        return shape == 1 ? weighted3x3(v) : grid25(v);
    default:
        return shape == 1 ? mean21(v) : shape == 2 ? mean37(v) : grid121(v);
    }
}

// Any level other than 4 takes the wider set of filters below; the caller blends the result with
// the original luminance.
int32_t lumaFilter(int level, const View& v, int shape) {
    if (level == 4)
        return shape >= 4 ? l4Edge(v, shape - 4) : shape == 3 ? mean21(v) : weighted3x3(v);
    return shape >= 4 ? edgeMean(v, shape - 4) : shape == 3 ? mean37(v) : mean21(v);
}

int32_t strongLuma(const View& v, int shape) {
    return shape >= 4 ? edgeMean(v, shape - 4) : shape == 1 ? mean21(v) : shape == 2 ? mean37(v) : octagon(v);
}

} // namespace

// The margin is the furthest a kernel reaches: 2, 3 or 10 pixels, with rows = 2 * margin + 1.
// Setting 2 overrides the level. Levels outside 1 to 5 become level 0, which the line filter
// passes through unfiltered.
QCDenoisePlan QCDenoise_Plan(int32_t setting, int32_t level) {
    if (setting == 2)
        return {21, 10, 5, QC_DENOISE_K21S};
    if (level == 2)
        return {7, 3, 2, QC_DENOISE_K7};
    if (level >= 3 && level <= 5)
        return {21, 10, level, QC_DENOISE_K21};
    return {5, 2, level == 1 ? 1 : 0, QC_DENOISE_K5};
}

// Returns 0 for no edge, otherwise 4 plus the sector of the edge. The gradient points across the
// edge, so gx = 0 means a horizontal edge, sector 4.
int32_t QCDenoise_EdgeShape(int32_t gx, int32_t gy) {
    if (std::min(std::abs(gx) + std::abs(gy), 255) <= 74)
        return 0;
    if (gx == 0)
        return 4 + 4;
    int32_t angle = int32_t(std::atan2(double(gy), double(gx)) * 360 / 6.28318530716);
    // Opposite gradients belong to the same edge, so the angle is folded into half a turn.
    if (angle < 0)
        angle += 180;
    else if (angle > 180)
        angle -= 180;
    // Rounds to the nearest step of 22.5 degrees: 45 gives 56.25 / 22.5 = 2.5 and so sector 2.
    // From 169 degrees the result is 8, which is sector 0 again.
    int32_t sector = int32_t((angle + 11.25) / 22.5);
    if (sector > 7)
        sector -= 8;
    return 4 + sector;
}

// Filters one line of count pixels into RGB bytes. It needs plan.rows row pointers with the
// current line in the middle, each row holding count + 2 * margin luminance triples, because pixel
// x sits at triple x + margin.
void QCDenoise_FilterLine(const QCDenoisePlan& plan, const int32_t* const* rows, int32_t count,
                          uint8_t* out) {
    int32_t half = plan.rows / 2, m = plan.margin;
    const int32_t* centre = rows[half];
    if (plan.level < 1 || plan.level > 5) {
        for (int32_t x = 0; x < count; ++x)
            QCPixel_FromLumaDiff(0, centre[(x + m) * 3], centre[(x + m) * 3 + 1], centre[(x + m) * 3 + 2],
                                 out + size_t(x) * 3);
        return;
    }
    bool byVariance = plan.kernel != QC_DENOISE_K5;
    // Per-column sums and sums of squares of rows -2..2, moved one column a pixel.
    int64_t colSum[3][5] = {}, colSq[3][5] = {};
    // Sums one column of five rows for each channel into a slot, so moving on by a pixel costs one
    // new column instead of 25 reads.
    auto column = [&](int32_t i, int slot) {
        for (int c = 0; c < 3; ++c) {
            int64_t s = 0, q = 0;
            for (int dy = -2; dy <= 2; ++dy) {
                int64_t v = rows[half + dy][i * 3 + c];
                s += v, q += v * v;
            }
            colSum[c][slot] = s, colSq[c][slot] = q;
        }
    };
    // Fills the window for the first pixel; later pixels rely on the shift at the end of the loop.
    if (byVariance)
        for (int d = -2; d <= 2; ++d)
            column(m + d, d + 2);
    for (int32_t x = 0; x < count; ++x) {
        int32_t i = x + m;
        View v[3] = {{rows, half, i * 3}, {rows, half, i * 3 + 1}, {rows, half, i * 3 + 2}};
        // The channel with the strongest gradient decides the edge for all three. Starting at -1
        // lets the first channel set the values even in a flat area, and a tie keeps the earlier
        // channel.
        int32_t best = -1, gx = 0, gy = 0;
        for (int c = 0; c < 3; ++c) {
            int32_t ax = v[c](-1, 1) + v[c](0, 1) + v[c](1, 1) - v[c](-1, -1) - v[c](0, -1) - v[c](1, -1);
            int32_t ay = v[c](-1, -1) + v[c](-1, 0) + v[c](-1, 1) - v[c](1, -1) - v[c](1, 0) - v[c](1, 1);
            if (std::abs(ax) + std::abs(ay) > best)
                best = std::abs(ax) + std::abs(ay), gx = ax, gy = ay;
        }
        int32_t shape = QCDenoise_EdgeShape(gx, gy);
        // Without an edge the shape becomes 1, 2 or 3. K5 stays at 1, as its flat filter ignores
        // the number.
        if (shape == 0) {
            shape = 1;
            if (byVariance) {
                int64_t V = 0;
                for (int c = 0; c < 3; ++c) {
                    int64_t s = 0, q = 0;
                    for (int k = 0; k < 5; ++k)
                        s += colSum[c][k], q += colSq[c][k];
                    // Mean of squares less the squared mean, in whole numbers: sums of 250 and
                    // 2600 give 104 - 100 = 4. The largest of the three channels counts, so noise
                    // in one of them is enough to narrow the filter.
                    int64_t mean = s / 25;
                    V = std::max(V, q / 25 - mean * mean);
                }
                // Below 81 the area counts as calm and gets shape 3, up to 200 shape 2, and above
                // that shape 1.
                shape = V < 81 ? 3 : V < 201 ? 2 : 1;
            }
        }
        int32_t Y = v[0](0, 0), B = v[1](0, 0), R = v[2](0, 0);
        uint8_t* o = out + size_t(x) * 3;
        if (plan.kernel == QC_DENOISE_K21S) {
            // The pixel is rebuilt as RGB with the formula of QCPixel_FromLumaDiff, because the
            // hue test needs real channel values.
            int32_t r = std::clamp(Y + R, 0, 255), g = std::clamp(Y - ((129 * R + 47 * B) >> 8), 0, 255),
                    b = std::clamp(Y + B, 0, 255), hue, sat, val;
            QCPixel_ToHsv(r, g, b, &hue, &sat, &val);
            // Hues from 46 to 324 are written back unfiltered. Reds on both sides of 0 go on to
            // the filters, and so do greys with hue -1.
            if (hue > 45 && hue < 325) {
                QCPixel_FromLumaDiff(0, Y, B, R, o);
            } else {
                // Luminance changes only for weakly saturated pixels with red above 128, while
                // both colour differences are filtered in either case.
                int32_t y2 = Y;
                if (sat < 128 && r > 128)
                    y2 = QCDenoise_BlendLuma(Y, strongLuma(v[0], shape));
                QCPixel_FromLumaDiff(0, y2, colourFilter(QC_DENOISE_K21, v[1], shape),
                                     colourFilter(QC_DENOISE_K21, v[2], shape), o);
            }
        } else {
            // Levels 1 to 3 leave the luminance alone and smooth only the colour differences.
            int32_t y2 = plan.level >= 4 ? QCDenoise_BlendLuma(Y, lumaFilter(plan.level, v[0], shape)) : Y;
            QCPixel_FromLumaDiff(0, y2, colourFilter(plan.kernel, v[1], shape),
                                 colourFilter(plan.kernel, v[2], shape), o);
        }
        // Drops the leftmost column and adds i + 3, the right end of the next pixel's window. The
        // last pixel skips this, as no further window is needed.
        if (byVariance && x + 1 < count) {
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 4; ++k)
                    colSum[c][k] = colSum[c][k + 1], colSq[c][k] = colSq[c][k + 1];
            column(i + 3, 4);
        }
    }
}
