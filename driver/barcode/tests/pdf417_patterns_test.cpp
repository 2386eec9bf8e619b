// PDF417 patterns and GF(929) error correction against the standard: the codeword table's structure and
// sample entries, start and stop, row indicators, the generator polynomials and the worked example.
#include "pdf417_patterns.h"
#include "reed_solomon929.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace barcode;
using namespace barcode::pdf417;

namespace {

std::string widthsOf(int cluster, int value) {
    uint8_t w[8];
    codewordWidths(cluster, value, w);
    std::string s;
    for (uint8_t x : w)
        s.push_back(static_cast<char>('0' + x));
    return s;
}

std::string bitsOf(uint32_t bits, int count) {
    std::string s;
    for (int i = count - 1; i >= 0; --i)
        s.push_back((bits >> i) & 1 ? '1' : '0');
    return s;
}

} // namespace

TEST(Pdf417Patterns, EveryCodewordIsSeventeenModulesOfItsCluster) {
    std::set<uint32_t> seen;
    for (int cluster : {0, 3, 6})
        for (int v = 0; v < kCodewordValues; ++v) {
            uint8_t w[8];
            codewordWidths(cluster, v, w);
            int sum = 0;
            for (uint8_t x : w) {
                EXPECT_GE(x, 1);
                EXPECT_LE(x, 6);
                sum += x;
            }
            EXPECT_EQ(sum, kCodewordModules) << cluster << "/" << v;
            EXPECT_EQ(clusterOf(w), cluster) << cluster << "/" << v;
            const uint32_t bits = codewordBits(cluster, v);
            EXPECT_EQ(bits >> 16, 1u) << "a codeword starts with a bar";
            EXPECT_EQ(bits & 1, 0u) << "and ends with a space";
            EXPECT_TRUE(seen.insert(bits).second) << "pattern used twice: " << cluster << "/" << v;
        }
    EXPECT_EQ(seen.size(), 3u * 929u);
}

TEST(Pdf417Patterns, SampleEntriesOfTheStandardsTable) {
    EXPECT_EQ(widthsOf(0, 0), "31111136");
    EXPECT_EQ(widthsOf(0, 1), "41111144");
    EXPECT_EQ(widthsOf(0, 2), "51111152");
    EXPECT_EQ(widthsOf(3, 0), "51111125");
    EXPECT_EQ(widthsOf(6, 0), "21111155");
    EXPECT_EQ(bitsOf(codewordBits(0, 0), 17), "11101010111000000");
    EXPECT_EQ(codewordValue(3, codewordBits(3, 900)), 900);
    EXPECT_EQ(codewordValue(0, codewordBits(3, 900)), -1);
}

TEST(Pdf417Patterns, StartAndStop) {
    EXPECT_EQ(bitsOf(kStartBits, kStartModules), "11111111010101000");
    EXPECT_EQ(bitsOf(kStopBits, kStopModules), "111111101000101001");
    std::string start, stop;
    for (int i = 0; i < 8; ++i)
        start += std::string(kStartWidths[i], i % 2 ? '0' : '1');
    for (int i = 0; i < 9; ++i)
        stop += std::string(kStopWidths[i], i % 2 ? '0' : '1');
    EXPECT_EQ(start, bitsOf(kStartBits, kStartModules));
    EXPECT_EQ(stop, bitsOf(kStopBits, kStopModules));
}

TEST(Pdf417Patterns, RowIndicators) {
    // 10 rows, 4 columns, level 2: (rows - 1) / 3 = 3, 3 x level + (rows - 1) mod 3 = 6, columns - 1 = 3.
    int l, r;
    rowIndicators(0, 10, 4, 2, l, r);
    EXPECT_EQ(l, 3);
    EXPECT_EQ(r, 3);
    rowIndicators(1, 10, 4, 2, l, r);
    EXPECT_EQ(l, 6);
    EXPECT_EQ(r, 3);
    rowIndicators(2, 10, 4, 2, l, r);
    EXPECT_EQ(l, 3);
    EXPECT_EQ(r, 6);
    rowIndicators(9, 10, 4, 2, l, r);
    EXPECT_EQ(l, 93);
    EXPECT_EQ(r, 93);
    rowIndicators(89, 90, 30, 8, l, r); // the largest: 30 x 29 + 3 x 8 + 2
    EXPECT_EQ(l, 870 + 29);
    EXPECT_EQ(r, 870 + 26);
}

TEST(Pdf417Patterns, PutModules) {
    uint8_t row[6] = {};
    int at = putModules(row, 0, kStartBits, kStartModules);
    EXPECT_EQ(at, 17);
    at = putModules(row, at, 1, 1);
    EXPECT_EQ(row[0], 0xFF);
    EXPECT_EQ(row[1], 0x54);
    EXPECT_EQ(row[2], 0x40);
    EXPECT_EQ(at, 18);
}

TEST(Gf929, GeneratorsAreTheStandardsTable) {
    uint16_t g[512];
    gf929::generator(2, g);
    EXPECT_EQ(g[0], 27);
    EXPECT_EQ(g[1], 917);
    gf929::generator(4, g);
    EXPECT_EQ((std::vector<int>{g[0], g[1], g[2], g[3]}), (std::vector<int>{522, 568, 723, 809}));
    gf929::generator(8, g);
    EXPECT_EQ((std::vector<int>(g, g + 8)), (std::vector<int>{237, 308, 436, 284, 646, 653, 428, 379}));
    // The first and last coefficients of the larger levels, and the whole table by its sums (the standard's
    // 1022 coefficients of levels 0 to 8 in turn: their sum, and the sum of each times its 1-based place
    // modulo 1000000007).
    struct Ends {
        int k, first, last;
    };
    for (const Ends& e : {Ends{16, 274, 65}, Ends{32, 361, 410}, Ends{64, 539, 543}, Ends{128, 521, 539},
                          Ends{256, 524, 10}, Ends{512, 352, 263}}) {
        gf929::generator(e.k, g);
        EXPECT_EQ(g[0], e.first) << e.k;
        EXPECT_EQ(g[e.k - 1], e.last) << e.k;
    }
    int64_t sum = 0, weighted = 0, place = 0;
    for (int level = 0; level <= 8; ++level) {
        gf929::generator(gf929::checkCount(level), g);
        for (int j = 0; j < gf929::checkCount(level); ++j) {
            sum += g[j];
            weighted = (weighted + (++place) * g[j]) % 1000000007;
        }
    }
    EXPECT_EQ(place, 1022);
    EXPECT_EQ(sum, 471142);
    EXPECT_EQ(weighted, 240527861);
}

TEST(Gf929, OtherCountsForMicroPdf417) {
    // ISO/IEC 24728 uses the same generators for its own counts: k = 7 in full, the ends of k = 50.
    uint16_t g[50];
    gf929::generator(7, g);
    EXPECT_EQ((std::vector<int>(g, g + 7)), (std::vector<int>{76, 925, 537, 597, 784, 691, 437}));
    gf929::generator(50, g);
    EXPECT_EQ(g[0], 923);
    EXPECT_EQ(g[49], 435);
}

TEST(Gf929, WorkedExampleOfTheStandard) {
    // Length descriptor 5 and the data codewords 453 178 121 239 at level 1.
    const uint16_t data[] = {5, 453, 178, 121, 239};
    uint16_t check[4];
    gf929::checkWords(data, 5, 4, check);
    EXPECT_EQ((std::vector<int>(check, check + 4)), (std::vector<int>{452, 327, 657, 619}));
}

TEST(Gf929, CheckWordsMakeACodeword) {
    // The data followed by its check codewords is a multiple of the generator: every 3^1 ... 3^k is a root.
    uint16_t data[40];
    for (int i = 0; i < 40; ++i)
        data[i] = static_cast<uint16_t>((i * 137 + 11) % 929);
    for (int k : {2, 7, 16, 50, 512}) {
        uint16_t check[512];
        gf929::checkWords(data, 40, k, check);
        for (int i = 1; i <= k; i += (k > 16 ? 17 : 1)) {
            const int x = gf929::power3(i);
            int value = 0; // Horner, highest degree (the first data codeword) first
            for (int j = 0; j < 40; ++j)
                value = (value * x + data[j]) % 929;
            for (int j = 0; j < k; ++j)
                value = (value * x + check[j]) % 929;
            EXPECT_EQ(value, 0) << "k " << k << " root 3^" << i;
        }
    }
}
