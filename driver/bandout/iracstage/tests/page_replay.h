// Test support: one page printed through the raster stage's job interface, and the printer's view of
// the stream it wrote (every dot placed by the feeds, positions and rows that carry it).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

#include "irac_job.h"
#include "irac_test_support.h"

namespace irac::testing {

// Caller colours of the four planes; they print as 2, 1, 0, 4.
constexpr uint8_t kPageColours[4] = {1, 2, 0, 3};

struct Page {
    FakeTable& fake;
    IracModeRecord mode;
    IracSizeRecord size;
    int8_t offsets[16] = {};
    IracOffsetRecord off{0, {}, offsets, 0};
    int16_t pair[2] = {};
    IracJob* job = nullptr;
    Page(FakeTable& f, uint8_t key, int variant, int32_t lineBytes, int32_t lines, int16_t planes = 4)
        : fake(f), mode{key, {}, variant}, size{lineBytes, lines, planes, {}} {}
    int32_t start(int32_t x = 0) {
        int32_t code = StartJob(&job, &mode, &size, &off, pair, &fake.table);
        return code ? code : StartPage(job, x, kPageColours);
    }
};

struct Printed {
    // (colour, line, dot) -> times a non-zero dot was put there
    std::map<std::tuple<int, int32_t, int32_t>, int> hits;
    std::map<std::tuple<int, int32_t, int32_t>, int> value;
};

// Replays the stream as the printer would: feeds move the paper, rows put their dots.
// A colour's shift is the line offset of its plane.
// With `splitInEdgeOnly` the rows apply only between the edge commands 1 and 2 (edge kind 1), where
// the pass is sent row by row; elsewhere a raster command carries every nozzle in order.
inline bool Replay(const Bytes& stream, int32_t start, int interleave, int rows, Printed& out,
                   const std::map<int, int>& rowShift = {}, bool splitInEdgeOnly = false) {
    std::vector<Command> commands;
    if (!ParseStream(stream, commands))
        return false;
    int32_t paper = start, x = 0;
    bool inEdge = false;
    for (const Command& c : commands) {
        const int split = !splitInEdgeOnly || inEdge ? rows : 1;
        if (c.kind == 'K')
            inEdge = c.value == 1;
        else if (c.kind == 'v')
            paper += c.value;
        else if (c.kind == '$')
            x = c.value;
        else if (c.kind == 'i') {
            int row = c.colour >= 64 ? 1 : 0, colour = c.colour & 63;
            int shift = rowShift.count(colour) ? rowShift.at(colour) : 0;
            for (size_t i = 0; i < c.rows.size(); ++i) {
                int32_t line = paper + shift + row + int32_t(i) * split;
                for (size_t b = 0; b < c.rows[i].size(); ++b)
                    for (int d = 0; d < 4; ++d) {
                        int v = c.rows[i][b] >> (6 - 2 * d) & 3;
                        if (!v)
                            continue;
                        int32_t dot = x + int32_t(b * 4 + size_t(d)) * interleave;
                        ++out.hits[{colour, line, dot}];
                        out.value[{colour, line, dot}] |= v;
                    }
            }
            x = 0;
        }
    }
    return true;
}

// Every non-zero dot of the kept input lines printed exactly once with its value, and nothing else.
// Input line `trim + k` is kept line k; caller colours 1, 2, 0, 3 print as 2, 1, 0, 4.
inline void ExpectEveryDotOnce(Printed& printed, const Bytes& data, int32_t lineBytes, int32_t lines,
                               int32_t trim, int32_t x0, const std::string& what) {
    const uint8_t printer[4] = {2, 1, 0, 4};
    size_t expected = 0;
    for (int p = 0; p < 4; ++p)
        for (int32_t line = trim; line < lines - trim; ++line)
            for (int32_t b = 0; b < lineBytes; ++b) {
                uint8_t v = data[size_t(p) * lineBytes * lines + size_t(line) * lineBytes + size_t(b)];
                for (int d = 0; d < 4; ++d) {
                    int dot = v >> (6 - 2 * d) & 3;
                    if (!dot)
                        continue;
                    ++expected;
                    auto at = std::make_tuple(int(printer[p]), line - trim, x0 + b * 4 + d);
                    ASSERT_EQ(printed.hits[at], 1)
                        << what << " plane " << p << " line " << line << " dot " << b * 4 + d;
                    ASSERT_EQ(printed.value[at], dot) << what;
                }
            }
    EXPECT_EQ(printed.hits.size(), expected) << what << ": dots printed that the page does not hold";
}

inline Bytes RandomPlanes(int32_t lineBytes, int32_t lines, int planes, uint32_t seed, int density) {
    Bytes data(size_t(lineBytes) * lines * planes);
    for (auto& b : data) {
        seed = seed * 1103515245u + 12345u;
        b = (seed >> 24) % 100 < uint32_t(density) ? uint8_t(seed >> 8) : 0;
    }
    return data;
}

struct PageRun {
    int32_t code = 0;
    Bytes stream;
    int32_t writerStart = 0;
};

inline PageRun PrintPage(FakeTable& fake, uint8_t key, int variant, int32_t lineBytes, int32_t lines,
                         const Bytes& data, int32_t x, int step = 2) {
    Page page(fake, key, variant, lineBytes, lines);
    PageRun r;
    r.code = page.start(x);
    if (r.code) {
        if (page.job)
            EndJob(page.job);
        r.stream = fake.stream();
        return r;
    }
    r.writerStart = page.job->schedule->writerStart;
    const int32_t planeStride = lineBytes * lines;
    for (int32_t line = 0; line < lines && !r.code; line += step) {
        const uint8_t* ptrs[2] = {data.data() + size_t(line) * lineBytes,
                                  data.data() + size_t(std::min(line + 1, lines - 1)) * lineBytes};
        IracLineRecord rec{ptrs, planeStride, int16_t(std::min(step, lines - line)), {}, line};
        r.code = DrawData(page.job, &rec);
    }
    int32_t end = EndPage(page.job);
    if (!r.code)
        r.code = end;
    EndJob(page.job);
    r.stream = fake.stream();
    return r;
}

// A weave table written field by field.
struct WeaveBytes {
    Bytes b;
    void i16(int v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    void i32(int32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    }
    // A one-step segment: kind, first and last position, feed, nozzles [first, end), mask entry or -1.
    void segment(int kind, int32_t first, int32_t last, int feed, int from, int to, int mask) {
        i16(kind);
        i32(first);
        i32(last);
        for (int v : {1, 1, 1, mask >= 0 ? 1 : 0, 0, 0, 0, feed, feed, from, to, 1, 1})
            i16(v);
        if (mask >= 0)
            i16(mask);
    }
    // Pitch 1, offset 0, the segment count, one-entry lists; then the page-phase length at the end.
    void header(int segments) {
        for (int v : {1, 0})
            i16(v);
        i32(segments);
        for (int v : {1, 0, 0, 1, 1})
            i16(v);
    }
    void lists(int pageLength) {
        i16(0);
        for (int v : {pageLength, 0, 0, 0, 0, 0, 0})
            i16(v);
    }
    // The shipped blocks with this table as the only weave of a pass-layout block.
    std::map<uint32_t, Bytes> into(uint32_t key) const {
        std::map<uint32_t, Bytes> blocks = ShippedBlocks();
        Bytes& block = blocks[key];
        block.resize(496 + 372 + 22);
        for (int i = 0; i < 4; ++i)
            block.push_back(uint8_t(uint32_t(b.size()) >> (8 * i)));
        block.insert(block.end(), b.begin(), b.end());
        return blocks;
    }
};

// A page-end weave for mode 32: the main passes stop 400 lines before the page end, the continuation
// (kind 5) runs on to it, and page-end passes 60 lines apart (kind 2) print its lines.
inline WeaveBytes PageEndWeave() {
    WeaveBytes w;
    w.header(3);
    w.segment(1, 0, -400, 359, 0, 359, -1);
    w.segment(5, 0, 0, 359, 0, 359, -1);
    w.segment(2, -400, 0, 60, 0, 359, -1);
    w.lists(359);
    return w;
}

} // namespace irac::testing
