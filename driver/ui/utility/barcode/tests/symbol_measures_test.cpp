// Symbol measures: DataMatrix sizes, QR capacities judged by qrencode, point sizes and text tables.
#include "utility/barcode/barcode_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace barcode;

namespace {

TEST(DataMatrixCells, SizeIndicesMapToSquareSizes) {
    EXPECT_EQ(DataMatrixCellsFromIndex(1), 10);
    EXPECT_EQ(DataMatrixCellsFromIndex(10), 32);
    EXPECT_EQ(DataMatrixCellsFromIndex(16), 64);
    EXPECT_EQ(DataMatrixCellsFromIndex(24), 144);
    for (int index : {0, -1, 25, 1000})
        EXPECT_EQ(DataMatrixCellsFromIndex(index), 0) << index;
}

TEST(QrSymbolMetrics, MeasuresAndRefusals) {
    float width = 0, height = 0;
    int capacity = 0;
    ASSERT_EQ(QrSymbolMetrics(&width, &height, &capacity, 1, 2, 1, 1, 3), 1);
    EXPECT_EQ(capacity, 20);
    EXPECT_NEAR(width, 44.95f, 0.005f);
    EXPECT_NEAR(height, 59.77f, 0.005f); // the vertical module rounds up to 4 dots

    ASSERT_EQ(QrSymbolMetrics(&width, &height, &capacity, 1, 1, 15, 0, 3), 1);
    EXPECT_EQ(capacity, 0);
    EXPECT_FLOAT_EQ(width, 0.5f);
    EXPECT_FLOAT_EQ(height, 0.5f);

    ASSERT_EQ(QrSymbolMetrics(&width, &height, &capacity, 0, 1, 14, 3, 2), 1);
    EXPECT_EQ(capacity, 302);
    EXPECT_FLOAT_EQ(width, float(73 * 2 * 100 + 180) / 360.0f);

    struct Bad {
        int model, version, ecc, dots;
    } bad[] = {{0, 1, 0, 3}, {3, 1, 0, 3}, {2, 0, 0, 3}, {2, 41, 0, 3}, {2, 1, -1, 3}, {2, 1, 4, 3},
               {2, 1, 0, 1}, {2, 1, 0, 30}};
    for (const Bad& b : bad) {
        capacity = -7;
        EXPECT_EQ(QrSymbolMetrics(&width, &height, &capacity, 1, b.model, b.version, b.ecc, b.dots), 0);
        EXPECT_EQ(capacity, -7);
    }
    EXPECT_EQ(QrSymbolMetrics(nullptr, &height, &capacity, 1, 2, 1, 0, 3), 0);
    EXPECT_EQ(QrSymbolMetrics(&width, &height, nullptr, 1, 2, 1, 0, 3), 0);
}

// Modules a side of the smallest symbol qrencode makes for `count` alphanumeric characters; 0 when
// none holds them.
int QrencodeModules(int count, char level) {
    const std::string command = "qrencode -t ASCII -m 0 -l " + std::string(1, level) + " -o - " +
                                std::string(size_t(count), 'A') + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    int lines = 0;
    char buffer[8192];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        ++lines;
    return pclose(pipe) == 0 ? lines : 0;
}

TEST(QrSymbolMetrics, Model2CapacitiesAgreeWithQrencode) {
    if (std::system("command -v qrencode >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "qrencode is not installed";
    const char levels[] = {'L', 'M', 'Q', 'H'};
    for (int version = 1; version <= 40; ++version) {
        for (int ecc = 0; ecc < 4; ++ecc) {
            float width, height;
            int capacity = 0;
            ASSERT_EQ(QrSymbolMetrics(&width, &height, &capacity, 1, 2, version, ecc, 2), 1);
            EXPECT_EQ(QrencodeModules(capacity, levels[ecc]), 17 + 4 * version)
                << "version " << version << " level " << levels[ecc] << ": " << capacity;
            const int larger = QrencodeModules(capacity + 1, levels[ecc]);
            EXPECT_TRUE(larger == 0 || larger > 17 + 4 * version)
                << "version " << version << " level " << levels[ecc] << " holds more than " << capacity;
        }
    }
}

TEST(PointSize, HeightsAtTheResolutionPairs) {
    struct Case {
        int x, y, printMode, dots, scaling;
        int points;
        const char16_t* text;
    } cases[] = {
        {360, 360, 360, 57, 100, 11, u"11.5"}, {360, 360, 360, 59, 100, 12, u"12.0"},
        {360, 360, 360, 100, 100, 20, u"20.0"}, {720, 360, 360, 100, 100, 20, u"20.0"},
        {360, 180, 180, 100, 100, 20, u"20.0"}, {360, 360, 360, 100, 50, 10, u"10.0"},
        {360, 360, 360, 51, 100, 10, u"10.0"}, // q = 1020: tenths 2 round down
        {360, 360, 360, 2, 100, 0, u"0.5"}, {360, 360, 360, 0, 100, 0, u"0.0"},
    };
    for (const Case& c : cases) {
        WCHAR text[16] = {};
        EXPECT_EQ(FormatPointSize(text, 16, c.x, c.y, c.printMode, c.dots, c.scaling), c.points) << c.dots;
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text)), c.text) << c.dots;
    }
    for (auto [x, y] : {std::pair{720, 720}, std::pair{180, 180}, std::pair{0, 0}}) {
        WCHAR text[16] = {'k', 0};
        EXPECT_EQ(FormatPointSize(text, 16, x, y, 360, 57, 100), -1);
        EXPECT_EQ(text[0], WCHAR('k'));
    }
}

TEST(RecommendedText, TypesAndControls) {
    struct Case {
        int type, control, text;
    } cases[] = {
        {0, 0, 9700},       {15, 7523, 9701},   {4, 7649, 9737},    {2, 7506, 9700},    {257, 7567, 9710},
        {257, 0, 9706},     {258, 7583, 9714},  {258, 7572, 9712},  {259, 7591, 9717},  {261, 7598, 9719},
        {262, 7594, 9727},  {263, 7610, 9730},  {263, 7616, 9731},  {263, 7606, 9728},  {265, 7644, 9735},
        {264, 7647, 9736},  {264, 7626, 9734},  {264, 0, 9732},     {16, 7523, 0},      {300, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecommendedTextId(c.type, c.control), c.text) << c.type << "/" << c.control;
}

TEST(SampleText, StringsByTypeHexAndComposite) {
    struct Case {
        int type, hex, composite, minimize;
        int compositeId, mainId;
    } cases[] = {
        {0, 0, 0, 0, 0, 9800},        {2, 1, 0, 0, 0, 9902},        {9, 0, 0, 0, 0, 9809},
        {14, 0, 0, 0, 0, 9810},       {12, 1, 0, 0, 0, 9915},       {13, 0, 1, 0, 9849, 9813},
        {1, 1, 1, 0, 9949, 9901},     {4, 0, 1, 0, 0, 9804},        {8, 0, 0, 0, 0, 9808},
        {8, 0, 0, 1, 0, 9816},        {8, 1, 0, 1, 0, 0},           {257, 0, 0, 0, 0, 9850},
        {260, 0, 1, 0, 9899, 9858},   {262, 1, 1, 0, 9999, 9960},   {265, 0, 0, 0, 0, 9863},
        {263, 1, 0, 0, 0, 9961},      {300, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        BarcodeWorkRecord work{};
        work.SymbolType = c.type;
        work.HexInput = c.hex;
        work.Composite = c.composite;
        work.MinimizeWidth = c.minimize;
        const SampleTextIds ids = SampleTextStringIds(work, 1, 0);
        EXPECT_EQ(ids.composite, c.compositeId) << c.type;
        EXPECT_EQ(ids.main, c.mainId) << c.type;
    }
    BarcodeWorkRecord qr{};
    qr.SymbolType = 258;
    EXPECT_EQ(SampleTextStringIds(qr, 1, 0).main, 9852);
    qr.HexInput = 1;
    EXPECT_EQ(SampleTextStringIds(qr, 0, 0).main, 9951);
    EXPECT_EQ(SampleTextStringIds(qr, -1, 0).main, 0);
    BarcodeWorkRecord maxi{};
    maxi.SymbolType = 259;
    maxi.HexInput = 1;
    EXPECT_EQ(SampleTextStringIds(maxi, 0, 2).main, 9955);
}

} // namespace
