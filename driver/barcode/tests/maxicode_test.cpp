// MaxiCode: code set choice, the structured primary message, capacities, error correction, the module map,
// the drawing and the encoder's and the job's answers.
#include "barcode_fixture.h"
#include "maxicode_encoder.h"
#include "maxicode_tables.h"
#include "reed_solomon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace barcode;
using namespace barcode::maxicode;

namespace {

const std::string GS = "\x1d", RS = "\x1e";

std::vector<int> message(const std::string& s) {
    const std::vector<uint8_t> m =
        encodeMessage(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
    return {m.begin(), m.end()};
}

int build(const std::string& s, int mode, Codewords& c) {
    return buildCodewords(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()), mode, c);
}

int encode(const std::string& s, int mode, int resolution, SymbolBlock& block) {
    const SymbolData d{reinterpret_cast<const unsigned char*>(s.data()), static_cast<uint16_t>(s.size())};
    const MaxiCodeParams p{static_cast<uint8_t>(mode), 0, static_cast<uint16_t>(resolution)};
    return EncodeMaxiCode(&d, &p, &block);
}

bool blockDark(const SymbolBlock& b, int x, int y) {
    return (b.rows[y * ((b.width + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
}

// The value of a codeword polynomial (first codeword highest) at a^k: zero at every root of the generator.
uint8_t evaluate(const std::vector<uint8_t>& words, int k) {
    uint8_t v = 0;
    for (uint8_t w : words)
        v = static_cast<uint8_t>(kMaxiCodeField.multiply(v, kMaxiCodeField.power(k)) ^ w);
    return v;
}

} // namespace

TEST(MaxiCodeSets, ShiftsLatchesAndNumericShift) {
    struct Case {
        const char* what;
        std::string data;
        std::vector<int> codewords;
    };
    const Case cases[] = {
        {"capitals, space and A punctuation", "AZ 0:\"", {1, 26, 32, 48, 58, 34}},
        {"CR is A's value 0", "A\rB", {1, 0, 2}},
        {"eight digits stay in A", "12345678", {49, 50, 51, 52, 53, 54, 55, 56}},
        {"nine digits: numeric shift and five codewords", "123456789", {31, 7, 22, 60, 52, 21}},
        {"leading zeros kept in the value", "X000000000", {24, 31, 0, 0, 0, 0, 0}},
        {"one lower-case letter: shift B", "AbC", {1, 59, 2, 3}},
        {"two lower-case letters: latch B", "AbcD", {1, 63, 2, 3, 59, 4}},
        {"from B, two A characters: 2-shift-A", "abXYc", {63, 1, 2, 56, 24, 25, 3}},
        {"from B, three: 3-shift-A", "abXYZc", {63, 1, 2, 57, 24, 25, 26, 3}},
        {"from B, four: latch A", "abWXYZc", {63, 1, 2, 63, 23, 24, 25, 26, 59, 3}},
        {"characters of both A and B stay in B", "ab, c", {63, 1, 2, 48, 47, 3}},
        {"nine digits from B", "ab123456789c", {63, 1, 2, 31, 7, 22, 60, 52, 21, 3}},
        {"four C characters: lock C", "\xC0\xC1\xC2\xC3", {60, 60, 0, 1, 2, 3}},
        {"three C characters: three shifts",
         "\xC0\xC1\xC2"
         "A",
         {60, 0, 60, 1, 60, 2, 1}},
        {"D locked, space held by D", "\xE0 \xE1\xE2", {61, 61, 0, 59, 1, 2}},
        {"E for control characters",
         "A\x01"
         "B",
         {1, 62, 1, 2}},
        {"from C a digit latches A",
         "\xC0\xC1\xC2\xC3"
         "1",
         {60, 60, 0, 1, 2, 3, 58, 49}},
        {"from C a B character latches B",
         "\xC0\xC1\xC2\xC3"
         "a",
         {60, 60, 0, 1, 2, 3, 63, 1}},
        {"nine digits from C",
         "\xC0\xC1\xC2\xC3"
         "123456789",
         {60, 60, 0, 1, 2, 3, 31, 7, 22, 60, 52, 21}},
        {"from C to D", "\xC0\xC1\xC2\xC3\xE0\xE1\xE2\xE3", {60, 60, 0, 1, 2, 3, 61, 61, 0, 1, 2, 3}},
        {"GS held by E", "\x01\x02\x03\x04" + GS, {62, 62, 1, 2, 3, 4, 33}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(message(c.data), c.codewords) << c.what;
}

TEST(MaxiCodePrimary, StructuredCarrierMessage) {
    Codewords c{};
    // Mode 2: postal code as a number with its digit count, country and class as numbers.
    ASSERT_EQ(build("152382802" + GS + "840" + GS + "001" + GS + "Text", 2, c), 0);
    EXPECT_EQ(std::vector<int>(c.begin(), c.begin() + 10),
              (std::vector<int>{34, 20, 45, 20, 17, 18, 2, 18, 7, 0}));
    std::vector<int> secondary(c.begin() + 20, c.begin() + 104);
    std::vector<int> expected = message("Text");
    expected.push_back(63);
    expected.resize(84, 33);
    EXPECT_EQ(secondary, expected);

    // Mode 3: six code set A values, a shorter postal code padded with spaces.
    ASSERT_EQ(build("AB12" + GS + "056" + GS + "999" + GS, 3, c), 0);
    EXPECT_EQ(std::vector<int>(c.begin(), c.begin() + 10),
              (std::vector<int>{3, 8, 40, 28, 44, 16, 0, 14, 28, 62}));
    Codewords padded{};
    ASSERT_EQ(build("AB12  " + GS + "056" + GS + "999" + GS, 3, padded), 0);
    EXPECT_EQ(c, padded);

    // The header opens the secondary message; the fields after it form the primary message.
    Codewords plain{};
    ASSERT_EQ(build("[)>" + RS + "01" + GS + "96" + "152382802" + GS + "840" + GS + "001" + GS + "1Z", 2, c),
              0);
    ASSERT_EQ(build("152382802" + GS + "840" + GS + "001" + GS, 2, plain), 0);
    EXPECT_TRUE(std::equal(c.begin(), c.begin() + 10, plain.begin()));
    expected = message("[)>" + RS + "01" + GS + "961Z");
    expected.push_back(63);
    expected.resize(84, 33);
    EXPECT_EQ(std::vector<int>(c.begin() + 20, c.begin() + 104), expected);

    // Leading zeros of the postal code survive through its digit count.
    Codewords zeros{}, noZeros{};
    ASSERT_EQ(build("000123" + GS + "840" + GS + "001" + GS, 2, zeros), 0);
    ASSERT_EQ(build("123" + GS + "840" + GS + "001" + GS, 2, noZeros), 0);
    EXPECT_NE(zeros, noZeros);
}

TEST(MaxiCodePrimary, ModesFourToSixCarryTheMessage) {
    Codewords c{};
    // Shorter than nine codewords: completed in the primary message, the secondary all pads.
    ASSERT_EQ(build("ABC", 4, c), 0);
    EXPECT_EQ(std::vector<int>(c.begin(), c.begin() + 10),
              (std::vector<int>{4, 1, 2, 3, 63, 33, 33, 33, 33, 33}));
    EXPECT_TRUE(std::all_of(c.begin() + 20, c.begin() + 104, [](uint8_t v) { return v == 33; }));
    // Nine codewords or more: the first nine in the primary message, the rest then 63 in the secondary.
    ASSERT_EQ(build("ABCDEFGHIJK", 6, c), 0);
    EXPECT_EQ(std::vector<int>(c.begin(), c.begin() + 10), (std::vector<int>{6, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(std::vector<int>(c.begin() + 20, c.begin() + 24), (std::vector<int>{10, 11, 63, 33}));
    ASSERT_EQ(build("ABCDEFGHI", 5, c), 0);
    EXPECT_EQ(std::vector<int>(c.begin() + 20, c.begin() + 22), (std::vector<int>{63, 33}));
}

TEST(MaxiCodeCapacity, EachModeHoldsItsCodewords) {
    struct Case {
        int mode;
        std::string fields; // modes 2 and 3
        int capacity;
    };
    const std::string fields = "1" + GS + "2" + GS + "3" + GS;
    const Case cases[] = {
        {2, fields, 84}, {3, "A" + GS + "2" + GS + "3" + GS, 84}, {4, "", 93}, {5, "", 77}, {6, "", 93}};
    for (const Case& c : cases) {
        Codewords cw{};
        EXPECT_EQ(build(c.fields + std::string(c.capacity, 'A'), c.mode, cw), 0) << c.mode;
        EXPECT_EQ(cw[c.mode == 5 ? 20 + 67 : 20 + 83], 1)
            << "full to the last data codeword, mode " << c.mode;
        EXPECT_EQ(build(c.fields + std::string(c.capacity + 1, 'A'), c.mode, cw), 4) << c.mode;
    }
    // 138 digits fill mode 4 exactly: fifteen numeric shifts of six codewords and three digits.
    Codewords cw{};
    EXPECT_EQ(build(std::string(138, '7'), 4, cw), 0);
    EXPECT_EQ(cw[20 + 83], '7' - '0' + 48);
}

TEST(MaxiCodeErrorCorrection, CheckCodewordsVanishAtTheGeneratorRoots) {
    for (int mode : {2, 4, 5}) {
        Codewords c{};
        const std::string data = mode == 2 ? "12345" + GS + "276" + GS + "010" + GS + "Check words"
                                           : "Error correction test 0123456789";
        ASSERT_EQ(build(data, mode, c), 0);
        const std::vector<uint8_t> primary(c.begin(), c.begin() + 20);
        for (int k = 1; k <= 10; ++k)
            EXPECT_EQ(evaluate(primary, k), 0) << "primary, root " << k;
        // Each half of the secondary message: every other data codeword and every other check codeword.
        const int dataWords = mode == 5 ? 68 : 84, checkPerHalf = mode == 5 ? 28 : 20;
        for (int half = 0; half < 2; ++half) {
            std::vector<uint8_t> words;
            for (int k = half; k < 124; k += 2)
                words.push_back(c[20 + k]);
            ASSERT_EQ(static_cast<int>(words.size()), dataWords / 2 + checkPerHalf);
            for (int k = 1; k <= checkPerHalf; ++k)
                EXPECT_EQ(evaluate(words, k), 0) << "mode " << mode << " half " << half << " root " << k;
        }
    }
}

TEST(MaxiCodeModules, EveryBitHasOneModule) {
    std::set<int> bits;
    int dark = 0, light = 0;
    for (int row = 0; row < 33; ++row)
        for (int column = 0; column < 30; ++column) {
            const int v = kModuleMap[row][column];
            if (v >= 0) {
                EXPECT_TRUE(bits.insert(v).second) << v;
            }
            dark += v == D, light += v == L;
            if (row % 2 == 1 && column == 29) {
                EXPECT_EQ(v, N) << "shifted row " << row;
            }
        }
    EXPECT_EQ(static_cast<int>(bits.size()), 864);
    EXPECT_EQ(*bits.rbegin(), 863);
    EXPECT_EQ(dark, 13);
    EXPECT_EQ(light, 7);
    // The first codeword's most significant bit, at its place beside the finder.
    Codewords c{};
    c[0] = 0x20;
    EXPECT_TRUE(moduleDark(c, 15, 19));
    EXPECT_FALSE(moduleDark(c, 17, 19));
    EXPECT_TRUE(moduleDark(c, 0, 28)) << "orientation";
}

TEST(MaxiCodeDrawing, ImageSizesHexagonsAndFinder) {
    struct Case {
        int resolution, width, height;
        int cx, cy; // the first column and row right of and below the finder's centre
        std::vector<int> rings;
    };
    const Case cases[] = {
        {180, 180, 167, 87, 84, {4, 4, 5, 4, 5, 5}},
        {203, 210, 200, 101, 100, {4, 5, 6, 5, 6, 5}},
        {360, 360, 366, 174, 183, {7, 9, 10, 9, 10, 10}},
    };
    static SymbolBlock block;
    for (const Case& c : cases) {
        ASSERT_EQ(encode("MAXICODE", 4, c.resolution, block), 0);
        EXPECT_EQ(block.width, c.width);
        EXPECT_EQ(block.height, c.height);
        // Along each axis outward from the centre, over the finder's radius: light, dark, light, dark,
        // light, dark runs.
        const DrawingGrid& g = *drawingGrid(c.resolution);
        for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
            std::vector<int> runs;
            const int x0 = dx < 0 ? c.cx - 1 : c.cx, y0 = dy < 0 ? c.cy - 1 : c.cy;
            for (int k = 0; k < g.finderRadius; ++k) {
                const bool dark = blockDark(block, x0 + k * dx, y0 + k * dy);
                if (runs.size() % 2 == static_cast<size_t>(dark))
                    runs.push_back(0);
                ++runs.back();
            }
            EXPECT_EQ(runs, c.rings) << c.resolution << " dpi, direction " << dx << "," << dy;
        }
        // The dark orientation module in the top row: the hexagon of the resolution at column 28, down to
        // where the next row's hexagons reach.
        for (int y = 0; y < g.rowHeight - g.overlap; ++y)
            for (int x = 0; x < g.pitch; ++x)
                EXPECT_EQ(blockDark(block, 28 * g.pitch + x, y), g.hexagon[y][x] == 'X')
                    << c.resolution << " dpi, " << x << "," << y;
    }
}

TEST(MaxiCodeEncoder, Refusals) {
    struct Case {
        const char* what;
        std::string data;
        int mode, resolution, result;
    };
    const std::string fields = "123456789" + GS + "840" + GS + "001" + GS;
    const Case cases[] = {
        {"empty", "", 4, 203, 1},
        {"139 bytes", std::string(139, 'A'), 4, 203, 4},
        {"mode 1", "A", 1, 203, 2},
        {"mode 7", "A", 7, 203, 2},
        {"200 dpi", "A", 4, 200, 2},
        {"a byte 0 in the message", std::string("AB\0CD", 5), 4, 203, 1},
        {"a byte 0 after the fields", fields + std::string("x\0y", 3), 2, 203, 1},
        {"no separator after the class", "123456789" + GS + "840" + GS + "001", 2, 203, 3},
        {"field of 16 characters", std::string(16, '1') + GS + "840" + GS + "001" + GS, 2, 203, 3},
        {"empty postal code", GS + "840" + GS + "001" + GS, 2, 203, 3},
        {"postal code not digits in mode 2", "12A45" + GS + "840" + GS + "001" + GS, 2, 203, 3},
        {"lower case in mode 3", "ab12" + GS + "840" + GS + "001" + GS, 3, 203, 3},
        {"an escape in the mode 3 postal code", "A{1B" + GS + "840" + GS + "001" + GS, 3, 203, 3},
        {"carriage return in mode 3", "A\rB" + GS + "840" + GS + "001" + GS, 3, 203, 3},
        {"country not digits", "12345" + GS + "8X0" + GS + "001" + GS, 2, 203, 3},
        {"empty class", "12345" + GS + "840" + GS + GS, 2, 203, 3},
        {"more codewords than mode 5 holds", std::string(78, 'A'), 5, 203, 4},
    };
    static SymbolBlock block;
    for (const Case& c : cases) {
        std::memset(&block, 0xA5, sizeof block);
        EXPECT_EQ(encode(c.data, c.mode, c.resolution, block), c.result) << c.what;
        EXPECT_EQ(block.width, 0xA5A5) << c.what << ": the block is not written";
    }
    // Fields are cut to their lengths before they are checked.
    EXPECT_EQ(encode("1234567890" + GS + "8401" + GS + "0012" + GS, 2, 203, block), 0);
    EXPECT_EQ(encode("A1B2C3X" + GS + "124" + GS + "001" + GS, 3, 203, block), 0);
    const SymbolData none{nullptr, 4};
    const MaxiCodeParams p{4, 0, 203};
    EXPECT_EQ(EncodeMaxiCode(&none, &p, &block), 1);
    EXPECT_EQ(EncodeMaxiCode(nullptr, &p, &block), 1);
    const SymbolData one{reinterpret_cast<const unsigned char*>("A"), 1};
    EXPECT_EQ(EncodeMaxiCode(&one, nullptr, &block), 2);
}

TEST(MaxiCodeJob, SizesMarginsAndResults) {
    using namespace barcode::testing;
    Request r;
    r.type = BarcodeType::MaxiCode;
    r.twoD.maxiMode = 4;
    r.data = "VKR-R2200";
    r.width = r.height = 100; // smaller than the symbol: it grows
    Outcome o = make(r);
    EXPECT_EQ(o.result, -10);
    EXPECT_EQ(o.width, 210);
    EXPECT_EQ(o.height, 200);
    // Quiet zones: 1 + 0.88 mm across and 1 + 0.76 mm down, in device dots.
    EXPECT_EQ(o.margins[0], 1 + static_cast<int>(203 * 0.88 / 25.4));
    EXPECT_EQ(o.margins[1], 1 + static_cast<int>(203 * 0.76 / 25.4));
    EXPECT_EQ(o.bmpWidth(), 210 + 2 * o.margins[0]);
    EXPECT_EQ(o.bmpHeight(), 200 + 2 * o.margins[1]);
    r.width = r.height = 400;
    o = make(r);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.width, o.bmpWidth());

    // Another resolution is drawn at 180 dpi, scaled to the device.
    r.resolution = 250;
    r.moduleUnit = r.textUnit = r.deviceX = r.deviceY = 360;
    r.quietZones = 0;
    o = make(r);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.bmpWidth(), 360);
    EXPECT_EQ(o.bmpHeight(), 334);

    struct Case {
        const char* what;
        std::string data;
        int mode, result;
    };
    const Case cases[] = {
        {"a byte 0 in the data", "AB\\x00CD", 4, -5},
        {"a byte 0 after the fields", "12345" + GS + "840" + GS + "001" + GS + "a\\x00b", 2, -5},
        {"more codewords than mode 4 holds", std::string(94, 'A'), 4, -4},
        {"139 bytes", std::string(139, '1'), 6, -4},
        {"postal code of ten digits", "1234567890" + GS + "840" + GS + "001" + GS, 2, -5},
        {"mode 3 character the data rules pass", "A!B" + GS + "840" + GS + "001" + GS, 3, -3},
    };
    for (const Case& c : cases) {
        Request q;
        q.type = BarcodeType::MaxiCode;
        q.twoD.maxiMode = c.mode;
        q.data = c.data;
        q.width = q.height = 400;
        o = make(q);
        EXPECT_EQ(o.result, c.result) << c.what;
        EXPECT_TRUE(o.nibbles.empty()) << c.what;
    }
}
