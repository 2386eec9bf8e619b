// The picture kernels' vector paths held to their plain loops.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "render_context.h"

namespace {

struct FastPathsOn {
    ~FastPathsOn() { immd::UseFastPaths(true); }
};

std::vector<uint32_t> pick(bool fast, const std::vector<uint8_t>& line, const std::vector<int32_t>& map) {
    // The line alone, so that a read past its last pixel is a fault the sanitizer build finds.
    std::vector<uint8_t> exact(line);
    FastPathsOn restore;
    immd::UseFastPaths(fast);
    // Guard pixels on both sides show a write outside the n asked for.
    std::vector<uint32_t> out(map.size() + 16, 0xA5A5A5A5u);
    immd::PickColumns(out.data() + 8, exact.data(), uint32_t(line.size() / 4), map.data(), int(map.size()));
    return out;
}

TEST(PickColumns, VectorPathMatchesThePlainLoopOnEveryWidthAndMap) {
    std::mt19937 rng(165);
    for (int width : {1, 3, 7, 8, 9, 15, 16, 17, 31, 33, 1200}) {
        std::vector<uint8_t> line(size_t(width) * 4);
        for (uint8_t& b : line)
            b = uint8_t(rng());
        for (int n : {0, 1, 5, 7, 8, 9, 16, 23, 24, 25, 63, 2880}) {
            // Enlarged (each column repeated, up to the line's last pixel), mirrored, and random maps.
            std::vector<int32_t> grown(static_cast<size_t>(n)), mirrored(grown), random(grown);
            for (int i = 0; i < n; ++i) {
                grown[size_t(i)] = int32_t(int64_t(i) * width / std::max(n, 1));
                mirrored[size_t(i)] = width - 1 - grown[size_t(i)];
                random[size_t(i)] = int32_t(rng() % uint32_t(width));
            }
            for (const auto* map : {&grown, &mirrored, &random}) {
                auto plain = pick(false, line, *map), fast = pick(true, line, *map);
                ASSERT_EQ(fast, plain) << "width " << width << ", " << n << " columns";
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(plain[size_t(i) + 8] >> 24, 0u);
            }
        }
    }
}

} // namespace
