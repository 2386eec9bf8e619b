/*
 * Tests the two PackBits packers, A and B, on lines chosen around the limits of the format and of
 * the search for runs. Some tests compare with bytes written out or built by hand, one compares
 * the mask kernels with the plain kernel, and others decode the result again, with UnpackBits or
 * with libtiff's tiffcp. The generated lines come from a fixed seed, so a failure repeats on the
 * next run.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "irac_test_support.h"
#include "raster_command_writer.h"
#include "tiff_judge.h"

using namespace irac;
using namespace irac::testing;

namespace {

// Packs into a buffer of twice the line plus 4 bytes and cuts it to the length the packer returns.
// The round trip test holds the packed length to at most 2n + 1, which fits.
Bytes Packed(bool b, const Bytes& line, int threshold = 3) {
    Bytes out(2 * line.size() + 4);
    int32_t n = b ? PackB(line.data(), int32_t(line.size()), threshold, out.data())
                  : PackA(line.data(), int32_t(line.size()), threshold, out.data());
    out.resize(size_t(n));
    return out;
}

// A repeat packet covers at most 128 bytes, so 300 equal bytes become 128 + 128 + 44, with headers
// 0x81, 0x81 and 0xD5. The second case separates the packers: A keeps a run that starts within the
// first bytes in its literal, while B sends one literal byte and then four copies.
TEST(Packers, WorkedCases) {
    struct Case {
        const char* what;
        Bytes line;
        Bytes a, b;
    } cases[] = {
        {"300 equal bytes",
         Bytes(300, 0x5A),
         {0x81, 0x5A, 0x81, 0x5A, 0xD5, 0x5A},
         {0x81, 0x5A, 0x81, 0x5A, 0xD5, 0x5A}},
        {"run inside the first b bytes", {1, 2, 2, 2, 2}, {0x04, 1, 2, 2, 2, 2}, {0x00, 1, 0xFD, 2}},
        {"short tail after a repeat", {5, 5, 5, 1, 2}, {0xFE, 5, 0x01, 1, 2}, {0xFE, 5, 0x01, 1, 2}},
        {"ten zeros", Bytes(10, 0), {0xF7, 0}, {0xF7, 0}},
        {"shorter than b", {7, 8}, {0x01, 7, 8}, {0x01, 7, 8}},
        {"empty", {}, {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Packed(false, c.line), c.a) << c.what;
        EXPECT_EQ(Packed(true, c.line), c.b) << c.what;
        // With a null output the packers write nothing and return only the length, which must
        // match the real one.
        EXPECT_EQ(PackA(c.line.data(), int32_t(c.line.size()), 3, nullptr), int32_t(c.a.size())) << c.what;
        EXPECT_EQ(PackB(c.line.data(), int32_t(c.line.size()), 3, nullptr), int32_t(c.b.size())) << c.what;
    }
}

// Lines that stress literal cut-off at 127 bytes and runs at the edges of literals.
std::vector<Bytes> Lines() {
    std::vector<Bytes> lines;
    uint32_t seed = 12345;
    // Steps the generator and returns bits 16 to 23 of the new seed.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, uint8_t(seed >> 16); };
    for (int kind = 0; kind < 6; ++kind)
        for (int32_t n : {1, 2, 3, 127, 128, 129, 255, 256, 300, 1440}) {
            Bytes l(static_cast<size_t>(n));
            for (auto& b : l) {
                uint8_t r = next();
                switch (kind) {
                case 0:
                    b = r;
                    break; // noise
                case 1:
                    b = r < 20 ? r : 0;
                    break; // sparse
                case 2:
                    b = uint8_t(r & 1);
                    break; // two values: short runs
                case 3:
                    // The byte's index divided by three, so each value fills three neighbouring
                    // bytes; wrapping at 256 still leaves neighbouring runs different.
                    b = uint8_t((&b - l.data()) / 3);
                    break; // runs of exactly three
                case 4:
                    b = uint8_t((&b - l.data()) / 2);
                    break; // runs of two
                default:
                    b = 0;
                    break; // blank
                }
            }
            lines.push_back(std::move(l));
        }
    return lines;
}

// A run in a long literal line is found wherever it starts, also where the packers' wide search of 32
// positions at a time hands over to the next step or to the narrow search near the line's end.
TEST(Packers, RunInALongLiteralLineIsFoundWhereverItStarts) {
    constexpr int n = 120; // no literal reaches 128 bytes
    for (int b : {2, 3, 8})
        for (int start : {0, 8, 30, 31, 32, 33, 34, 60, 100, n - 16, n - b - 1, n - b})
            for (bool packerB : {false, true}) {
                Bytes line(n);
                for (int i = 0; i < n; ++i)
                    line[size_t(i)] = uint8_t(i % 200); // neighbours differ, none is 0xFF
                std::fill(line.begin() + start, line.begin() + start + b, uint8_t(0xFF));
                Bytes expected;
                // Adds one literal packet, or nothing for an empty range. With threshold 3 and a
                // run at 30, the output is header 29 with 30 bytes, then FE FF, then header 86
                // with the last 87 bytes.
                auto literal = [&](int from, int to) {
                    if (to <= from)
                        return;
                    expected.push_back(uint8_t(to - from - 1));
                    expected.insert(expected.end(), line.begin() + from, line.begin() + to);
                };
                literal(0, start);
                expected.insert(expected.end(), {uint8_t(1 - b), 0xFF});
                literal(start + b, n);
                EXPECT_EQ(Packed(packerB, line, b), expected)
                    << "threshold " << b << " run at " << start << (packerB ? " B" : " A");
            }
}

// Lines built of runs and literals whose lengths sit around the packers' limits (127 and 128 bytes, the
// threshold and one either side, the 16 and 32 bytes of the wide masks and the 64 of a mask word),
// starting and ending the line with either.
std::vector<Bytes> EdgeLines(int b) {
    std::vector<Bytes> lines;
    uint32_t seed = 99u + uint32_t(b);
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    const int lengths[] = {1, 2, b - 1, b, b + 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 126, 127, 128, 129, 130, 255, 256};
    for (int shape = 0; shape < 150; ++shape) {
        Bytes l;
        const int pieces = 1 + int(next() % 6);
        for (int k = 0; k < pieces; ++k) {
            // For a threshold of 1 the entry b - 1 is 0, which max turns into a piece of one byte.
            const int len = std::max(1, lengths[next() % std::size(lengths)]);
            // Runs and literals alternate; even shapes begin with a literal and odd ones with a
            // run.
            if ((shape + k) % 2) {
                const auto v = uint8_t(next() % 3 == 0 ? 0 : next());
                l.insert(l.end(), size_t(len), v);
            } else {
                // The step to the next byte is 1 to 200, which can never come back to the same
                // value modulo 256. Every fifth shape draws from 0 and 1 instead, so its literals
                // contain chance runs.
                for (int j = 0; j < len; ++j) // neighbours differ unless a small alphabet makes them equal
                    l.push_back(shape % 5 == 0 ? uint8_t(next() % 2) : uint8_t(l.empty() ? 1 : l.back() + 1 + next() % 200));
            }
        }
        lines.push_back(std::move(l));
    }
    // Lengths from empty to just past 32768, each once as a mix rich in zeros and once blank.
    for (int32_t n : {0, 1, 2, 3, 33, 34, 65, 4000, 32767, 32768, 32769}) {
        Bytes l(static_cast<size_t>(n));
        for (auto& v : l)
            v = uint8_t(next() % 7 < 4 ? 0 : next());
        lines.push_back(l);
        lines.push_back(Bytes(size_t(n), 0));
    }
    return lines;
}

// The plain kernel gives the reference bytes. The narrow kernel is always compared with it, the
// wide one only where PackWideAvailable says it can run.
TEST(Packers, MaskKernelsGiveThePlainKernelsBytes) {
    std::vector<PackKernel> kernels = {PackKernel::Narrow};
    if (PackWideAvailable())
        kernels.push_back(PackKernel::Wide);
    for (int b : {1, 2, 3, 4, 5, 7, 8, 9, 16, 31, 33, 63, 64, 65, 127, 128})
        for (const Bytes& line : EdgeLines(b))
            for (bool packerB : {false, true}) {
                const auto n = int32_t(line.size());
                Bytes want(2 * line.size() + 4), got(want.size());
                want.resize(size_t(PackWith(PackKernel::Plain, packerB, line.data(), n, b, want.data())));
                for (PackKernel k : kernels) {
                    // Restores the full buffer after the previous kernel's result was cut to
                    // length, and clears it so that old bytes cannot pass for new ones.
                    got.assign(2 * line.size() + 4, 0);
                    got.resize(size_t(PackWith(k, packerB, line.data(), n, b, got.data())));
                    ASSERT_EQ(got, want) << "threshold " << b << " length " << n << (packerB ? " B" : " A")
                                         << " kernel " << int(k);
                    ASSERT_EQ(PackWith(k, packerB, line.data(), n, b, nullptr), int32_t(want.size()));
                }
            }
}

TEST(Packers, RoundTripForEveryThreshold) {
    for (const Bytes& line : Lines())
        for (int b : {1, 2, 3, 5, 128})
            for (bool packerB : {false, true}) {
                Bytes packed = Packed(packerB, line, b);
                Bytes back;
                const uint8_t* p = packed.data();
                ASSERT_TRUE(UnpackBits(p, packed.data() + packed.size(), int32_t(line.size()), back));
                // The decoder stops once the line is full, so this shows that the packer left no
                // surplus bytes behind the last packet.
                EXPECT_EQ(p, packed.data() + packed.size());
                EXPECT_EQ(back, line) << "threshold " << b << (packerB ? " B" : " A");
                EXPECT_LE(packed.size(), 2 * line.size() + 1);
            }
}

TEST(Packers, LibtiffDecodesBothPackers) {
    // DecodeWithTiffcp takes a single width for all its rows, so lines of equal length are decoded
    // together.
    std::map<size_t, std::vector<std::pair<Bytes, Bytes>>> byWidth; // width: (line, packed)
    for (const Bytes& line : Lines())
        for (bool packerB : {false, true})
            byWidth[line.size()].push_back({line, Packed(packerB, line)});
    for (auto& [width, pairs] : byWidth) {
        std::vector<Bytes> packed;
        Bytes expected;
        for (auto& [line, p] : pairs) {
            packed.push_back(p);
            // Each line is in the group twice, packed by A and then by B, so it is expected twice
            // in the decoded output.
            expected.insert(expected.end(), line.begin(), line.end());
        }
        EXPECT_EQ(DecodeWithTiffcp(packed, uint32_t(width)), expected) << "width " << width;
    }
}

} // namespace
