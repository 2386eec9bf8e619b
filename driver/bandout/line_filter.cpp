/*
 * Turns a source line into the pixels halftoning reads, working in place. ChooseLineFilter picks
 * the kind and tone kind from the job; Apply then runs ToneFilter and, for kinds 2 to 4, packs the
 * line to one byte a pixel and pads it. The tone tables are built at compile time from ranges of
 * offsets, so filtering needs no setup call and shares no changing state.
 */
#include "line_filter.h"

#include "band_records.h"

#include <algorithm>

namespace bandout {

namespace {

struct Range {
    int16_t from, to, offset; // offset 99 stands for -x
};
constexpr int16_t kMinusX = 99;

// Starts from the identity, so a value that no range names keeps itself: 0 and 255 pass all five
// tables unchanged.
template <size_t N> constexpr ToneTable table(const Range (&ranges)[N]) {
    ToneTable t{};
    for (int x = 0; x < 256; ++x)
        t[x] = static_cast<uint8_t>(x);
    for (const Range& r : ranges)
        for (int x = r.from; x <= r.to; ++x)
            t[x] = static_cast<uint8_t>(r.offset == kMinusX ? 0 : x + r.offset);
    return t;
}

constexpr Range kT1[] = {{1, 4, kMinusX}, {5, 44, -5},    {45, 166, -6},  {167, 191, -5},
                         {192, 210, -4},  {211, 226, -3}, {227, 240, -2}, {241, 254, -1}};
constexpr Range kT2[] = {{1, 21, 8},    {22, 44, 9},   {45, 73, 10},  {74, 143, 11}, {144, 166, 10},
                         {167, 180, 9}, {181, 192, 8}, {193, 201, 7}, {202, 210, 6}, {211, 218, 5},
                         {219, 226, 4}, {227, 233, 3}, {234, 240, 2}, {241, 247, 1}};
constexpr Range kT3[] = {{1, 2, kMinusX}, {3, 191, -3}, {192, 226, -2}, {227, 254, -1}};
constexpr Range kT4[] = {{1, 44, 4},    {45, 166, 5},  {167, 192, 4},
                         {193, 210, 3}, {211, 226, 2}, {227, 240, 1}};
// An array cannot have zero elements, so T0 holds one range that ends before it starts; its loop
// does not run and the table stays the identity.
constexpr Range kT0[] = {{0, -1, 0}};

constexpr ToneTable kTables[5] = {table(kT0), table(kT1), table(kT2), table(kT3), table(kT4)};

constexpr bool bit(uint32_t word, int n) {
    return (word >> n) & 1u;
}

uint8_t clamp255(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// A width that is already a multiple of the step still gets a whole step of padding: at step 4, 10
// pixels get 2 bytes and 8 pixels get 4. The step must not be 0.
void padAfter(uint8_t* line, int pixels, int step, uint8_t value) {
    const int n = step - pixels % step;
    std::fill(line + pixels, line + pixels + n, value);
}

} // namespace

const ToneTable& ToneTableOf(int n) {
    return kTables[n];
}

void ToneFilter(uint8_t* line, int pixels, int pixelBytes, int toneKind) {
    if (toneKind != 1 && toneKind != 2)
        return;
    const ToneTable& t1 = kTables[toneKind == 1 ? 1 : 3];
    const ToneTable& t2 = kTables[toneKind == 1 ? 2 : 4];
    for (int i = 0; i < pixels; ++i, line += pixelBytes) {
        int b0 = line[0], b1 = line[1], b2 = line[2];
        // d is how far the first byte exceeds the other two, and the tables' weight out of 256.
        // Beyond 256 the weight of the old value would turn negative, so the tables are skipped.
        // With tone kind 1, (200, 100, 100) gives d = 200, and T1[100] = 94 and T2[100] = 111
        // blend to 95 and 108.
        const int d = 2 * b0 - b1 - b2;
        if (d > 0 && d <= 256) {
            b0 = (d * kTables[0][b0] + (256 - d) * b0) / 256;
            b1 = (d * t1[b1] + (256 - d) * b1) / 256;
            b2 = (d * t2[b2] + (256 - d) * b2) / 256;
        }
        // Pulls each byte towards the mean. k joins without a jump, as -768 / 16 is -48 and -768 /
        // 63 is -12, and the test for 16 keeps a mean of 0 from being a divisor. The pixel above
        // has m = 134 and k = -12 and ends as (197, 96, 109).
        const int m = (b0 + b1 + b2) / 3;
        const int k = m >= 64 ? -12 : m >= 16 ? -768 / m : -48;
        line[0] = clamp255(b0 + k * (b0 - m) / 256);
        line[1] = clamp255(b1 + k * (b1 - m) / 256);
        line[2] = clamp255(b2 + k * (b2 - m) / 256);
    }
}

void LineFilter::Apply(uint8_t* line, int pixels, uint8_t* second) const {
    switch (kind) {
    case 1:
        if (pixelBytes >= 3)
            ToneFilter(line, pixels, pixelBytes, toneKind);
        return;
    case 2:
        ToneFilter(line, pixels, 3, toneKind);
        // Packing forwards in place works because pixel i is written at byte i, which is not past
        // the pixel being read. The weights follow the byte order and are reversed in kind 3:
        // (255, 0, 0) becomes 28 here and 76 there.
        for (int i = 0; i < pixels; ++i) {
            const uint8_t* p = line + 3 * i;
            const int sum = p[0] + p[1] + p[2];
            line[i] = sum == 765 ? 255
                      : sum == 0 ? 0
                                 : static_cast<uint8_t>((11 * p[0] + 59 * p[1] + 30 * p[2]) / 100);
        }
        padAfter(line, pixels, step, 255);
        return;
    case 3:
        ToneFilter(line, pixels, 4, toneKind);
        for (int i = 0; i < pixels; ++i) {
            const uint8_t* p = line + 4 * i;
            const int sum = p[0] + p[1] + p[2];
            const uint8_t spare = p[3];
            line[i] = sum == 765 ? 255
                      : sum == 0 ? 0
                                 : static_cast<uint8_t>((30 * p[0] + 59 * p[1] + 11 * p[2]) / 100);
            if (second)
                second[i] = spare;
        }
        padAfter(line, pixels, step, 255);
        return;
    case 4:
        ToneFilter(line, pixels, 4, toneKind);
        for (int i = 0; i < pixels; ++i)
            line[i] = line[4 * i + 3];
        padAfter(line, pixels, step, 0);
        return;
    default:
        return;
    }
}

LineFilter ChooseLineFilter(const BandJobRecord& job, int item12000, int step) {
    LineFilter f;
    f.step = step;
    const int format = job.pixelFormat;
    f.pixelBytes = format == 0 ? 1 : format == 1 || format == 2 ? 3 : 4;
    auto formatKind = [&](int fallback) {
        return format == 7 ? 3 : format == 4 ? 4 : format == 2 ? 2 : fallback;
    };
    if (job.colourMode == 0) {
        // Black-only halftoning reads one byte a pixel, so the colour formats without a grey filter of
        // their own become grey too: three bytes as format 2, spare-first four bytes (already turned
        // channels-first) as format 7.
        f.kind = format == 1 ? 2 : format == 3 ? 3 : formatKind(1);
        return f;
    }
    if (item12000 == 0) {
        f.kind = formatKind(1);
        return f;
    }
    const bool widening = bit(job.flags2, 18);
    if (widening && item12000 == format && (format == 2 || format == 4 || format == 7)) {
        f.kind = formatKind(1);
        return f;
    }
    f.kind = 1;
    const bool b17 = bit(job.flags2, 17), b20 = bit(job.flags2, 20);
    // Needs exactly one of bits 17 and 20; both or neither give 0, and so does widening.
    f.toneKind = widening ? 0 : b17 && !b20 ? 1 : b20 && !b17 ? 2 : 0;
    return f;
}

} // namespace bandout
