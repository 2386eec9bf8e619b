// GS1 DataBar of every variant, GS1-128 and the fixed element strings, read back by the outside readers.
#include "barcode_fixture.h"
#include "gs1_128_row.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace barcode;
using namespace barcode::testing;

namespace {

std::string run(const std::string& command) {
    return runTrimmed(command);
}

std::filesystem::path scratch() {
    return scratchFolder("databar");
}

struct Case {
    int type;
    std::string data;
    std::string content; // what the reader reports, FNC1 as GS
    int rowWidth = 0;    // type 262, dots
};

// A symbol drawn at 203 dpi, two dots a module, written as a BMP file.
std::filesystem::path draw(const Case& c, int index, Outcome* outcome = nullptr) {
    Request r;
    r.type = c.type;
    r.data = c.data;
    r.moduleWidth = 2;
    r.quietZones = 0;
    r.width = 100;
    r.height = 150;
    r.linear.rowWidth = c.rowWidth;
    const Outcome o = make(r);
    if (outcome)
        *outcome = o;
    if (o.result != 0 && o.result != -10)
        return {};
    // Readers want a quiet zone: draw the BMP onto a wider white margin by padding each row.
    const auto path = scratch() / ("s" + std::to_string(index) + ".bmp");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(o.bmp.data()), o.bmp.size());
    const auto png = scratch() / ("s" + std::to_string(index) + ".png");
    run("convert " + path.string() + " -bordercolor white -border 30 " + png.string());
    return png;
}

// ZXingReader reports DataBar as the 14 digits and Expanded in the bracketed form; zbarimg reports the
// element string with FNC1 as GS. An empty expectation: that reader does not read the symbol (ZXingReader
// 1.4 misses Expanded symbols of an odd character count; zbarimg 0.23 reads no Expanded Stacked).
struct ReadCase {
    int type;
    std::string data;
    std::string zxing, zbar;
    int rowWidth = 0; // type 262, dots
};

const ReadCase kCases[] = {
    {BarcodeType::DataBarOmni, "0950110153000", "09501101530003", "0109501101530003"},
    {BarcodeType::DataBarOmni, "0000000000000", "00000000000000", "0100000000000000"},
    {BarcodeType::DataBarOmni, "9999999999999", "99999999999997", "0199999999999997"},
    {BarcodeType::DataBarTruncated, "2001234567890", "20012345678909", "0120012345678909"},
    {BarcodeType::DataBarStacked, "0950110153000", "09501101530003", "0109501101530003"},
    {BarcodeType::DataBarStackedOmni, "0950110153000", "09501101530003", "0109501101530003"},
    // Expanded, method 1 alone (5 characters) and with a general field
    {BarcodeType::DataBarExpanded, "(01)09501101530003", "", "0109501101530003"},
    {BarcodeType::DataBarExpanded, "(01)09501101530003(10)ABC123{1(21)xyz/7",
     "(01)09501101530003(10)ABC123(21)xyz/7", ""},
    // method 00: no GTIN
    {BarcodeType::DataBarExpanded, "(10)12345678901234567890", "(10)12345678901234567890",
     "1012345678901234567890"},
    // the ISO/IEC 646 characters, 20 symbol characters (more than ZXingReader 1.4 reads in one row)
    {BarcodeType::DataBarExpanded, "(21)abc!\"%&'{({){*+,-./:;<=>?_ 9876", "",
     "21abc!\"%&'()*+,-./:;<=>?_ 9876"},
    // 0100, 0111000 without a date, 0101, 0111001 without a date, 0111xxx with dates
    {BarcodeType::DataBarExpanded, "(01)99501101530006(3103)032767", "(01)99501101530006(3103)032767",
     "01995011015300063103032767"},
    {BarcodeType::DataBarExpanded, "(01)99501101530006(3103)032768", "(01)99501101530006(3103)032768",
     "01995011015300063103032768"},
    {BarcodeType::DataBarExpanded, "(01)99501101530006(3202)009999", "(01)99501101530006(3202)009999",
     "01995011015300063202009999"},
    {BarcodeType::DataBarExpanded, "(01)99501101530006(3203)022767", "(01)99501101530006(3203)022767",
     "01995011015300063203022767"},
    {BarcodeType::DataBarExpanded, "(01)99501101530006(3203)022768", "(01)99501101530006(3203)022768",
     "01995011015300063203022768"},
    {BarcodeType::DataBarExpanded, "(01)99501101530006(3105)012345(11)231231",
     "(01)99501101530006(3105)012345(11)231231", "0199501101530006310501234511231231"},
    {BarcodeType::DataBarExpanded, "(01)99501101530006(3201)012345(17)230100",
     "(01)99501101530006(3201)012345(17)230100", "0199501101530006320101234517230100"},
    // 01100 and 01101
    {BarcodeType::DataBarExpanded, "(01)99501101530006(3922)12345", "(01)99501101530006(3922)12345",
     "0199501101530006392212345"},
    {BarcodeType::DataBarExpanded, "(01)99501101530006(3932)97812345", "(01)99501101530006(3932)97812345",
     "0199501101530006393297812345"},
    // Expanded Stacked at 2, 4 and 6 segments a row
    {BarcodeType::DataBarExpandedStacked, "(01)09501101530003(10)ABC123{1(21)xyz",
     "(01)09501101530003(10)ABC123(21)xyz", "", 2 * (4 + 49)},
    {BarcodeType::DataBarExpandedStacked, "(01)09501101530003(10)ABC123{1(21)xyz",
     "(01)09501101530003(10)ABC123(21)xyz", "", 2 * (4 + 49 * 2)},
    {BarcodeType::DataBarExpandedStacked, "(01)09501101530003(10)ABC123{1(21)xyz",
     "(01)09501101530003(10)ABC123(21)xyz", "", 2 * (4 + 49 * 3)},
    {BarcodeType::DataBarExpandedStacked, "(10)1234ABCD5678efgh", "(10)1234ABCD5678efgh", "",
     2 * (4 + 49 * 4)},
    // the fixed element string as Expanded
    {BarcodeType::DataBarExpandedFixed, "(01)09501101530003(17)250101(30)8(10)ABC123",
     "(01)09501101530003(17)250101(30)8(10)ABC123", ""},
};

} // namespace

TEST(DataBarDecode, EveryVariantReadsBack) {
    int i = 0;
    for (const ReadCase& c : kCases) {
        Outcome o;
        const auto png = draw({c.type, c.data, "", c.rowWidth}, i++, &o);
        ASSERT_FALSE(png.empty()) << c.data << ": " << o.result;
        if (!c.zxing.empty()) {
            EXPECT_EQ(run("ZXingReader -ispure -bytes -format DataBar,DataBarExpanded " + png.string()),
                      c.zxing)
                << c.data << " " << png;
        }
        if (!c.zbar.empty()) {
            std::string z = run("zbarimg -q --raw " + png.string());
            EXPECT_EQ(z, c.zbar) << c.data << " " << png;
        }
    }
    if (!HasFailure())
        std::filesystem::remove_all(scratch());
}

TEST(DataBarDecode, StackedHeightsAndLimits) {
    Outcome o;
    // 15 + 1 + 17 lines, and 33 + 3 + 33, at two dots a module.
    ASSERT_FALSE(draw({BarcodeType::DataBarStacked, "0950110153000", "", 0}, 100, &o).empty());
    EXPECT_EQ(o.height, 66);
    EXPECT_EQ(o.width, 100);
    ASSERT_FALSE(draw({BarcodeType::DataBarStackedOmni, "0950110153000", "", 0}, 101, &o).empty());
    EXPECT_EQ(o.height, 138);
    // Expanded Stacked, 2 segments a row: 5 data characters and the check character in 3 rows.
    ASSERT_FALSE(
        draw({BarcodeType::DataBarExpandedStacked, "(01)09501101530003", "", 2 * (4 + 49)}, 102, &o).empty());
    EXPECT_EQ(o.height, 2 * (34 * 3 + 3 * 2));
    // A row too narrow for two segments.
    draw({BarcodeType::DataBarExpandedStacked, "(01)09501101530003", "", 2 * (4 + 49) - 1}, 103, &o);
    EXPECT_EQ(o.result, Result::Content);
}

TEST(DataBarDecode, TextBelowTheSymbol) {
    // The human-readable text drops the FNC1 markers and keeps the parentheses.
    for (int type :
         {BarcodeType::DataBarExpanded, BarcodeType::DataBarExpandedStacked, BarcodeType::DataBarStacked}) {
        Request r;
        r.type = type;
        r.data = type == BarcodeType::DataBarStacked ? "0950110153000" : "(01)09501101530003(10)AB{1(21)7";
        r.moduleWidth = 2;
        r.quietZones = 0;
        r.width = 100;
        r.height = 150;
        r.linear.rowWidth = 2 * (4 + 49 * 2);
        r.linear.textPosition = 2;
        r.linear.textSize = 8;
        const Outcome o = make(r);
        EXPECT_TRUE(o.result == 0 || o.result == -10) << type << ": " << o.result;
    }
}

TEST(DataBarDecode, OversizeData) {
    // 22 data characters: the row encoder's 22101 is invalid data for type 13 and a failed encoding for 262.
    Outcome o;
    draw({BarcodeType::DataBarExpanded, "(10)" + std::string(60, 'a'), "", 0}, 200, &o);
    EXPECT_EQ(o.result, Result::Content);
    draw({BarcodeType::DataBarExpandedStacked, "(10)" + std::string(60, 'a'), "", 2 * (4 + 49 * 2)}, 201, &o);
    EXPECT_EQ(o.result, Result::Bitmap);
    // A wrong check digit in the GTIN.
    draw({BarcodeType::DataBarExpanded, "(01)09501101530004", "", 0}, 202, &o);
    EXPECT_EQ(o.result, Result::Content);
}

TEST(DataBarDecode, LimitedThroughMakeBarcode) {
    // Neither reader here reads Limited: the drawn row is checked module by module against the encoder's.
    Outcome o;
    ASSERT_FALSE(draw({BarcodeType::DataBarLimited, "1501234567890", "", 0}, 300, &o).empty()) << o.result;
    EXPECT_EQ(o.result, Result::Enlarged);
    EXPECT_EQ(o.width, 74 * 2);
    ASSERT_EQ(o.bmpWidth(), 74 * 2);
    const std::string row = "01000110011000110110101001110100101011010011010010010110001101110011001101";
    for (int y : {0, o.bmpHeight() - 1})
        for (int x = 0; x < o.bmpWidth(); ++x)
            ASSERT_EQ(o.dark(x, y), row[x / 2] == '1') << x << "," << y;
    // An indicator digit above 1 does not fit Limited.
    draw({BarcodeType::DataBarLimited, "2501234567890", "", 0}, 301, &o);
    EXPECT_EQ(o.result, Result::Content);
}

TEST(DataBarDecode, Code128ExtendedCharactersReadBack) {
    // Values straight from the code-set logic (the job refuses such bytes in GS1-128 data), drawn from their
    // widths at two pixels a module with a quiet zone.
    for (const std::string& data : {std::string("AB\xC1\xC2\xE9"), std::string("x\xC1\xC2\xC3\xC4"
                                                                               "12\xE9\xE8\xE7\xE6z")}) {
        Code128Request r;
        r.data = reinterpret_cast<const uint8_t*>(data.data());
        r.length = static_cast<uint16_t>(data.size());
        std::vector<uint16_t> w;
        ASSERT_EQ(BuildGs1128Row(r, w), 1);
        std::string line(40, '\xFF');
        for (size_t i = 1; i < w.size(); ++i)
            line.append(2 * w[i], i % 2 ? '\0' : '\xFF');
        line.append(40, '\xFF');
        const auto path = scratch() / "c128.pgm";
        std::ofstream f(path, std::ios::binary);
        f << "P5 " << line.size() << " 30 255\n";
        for (int y = 0; y < 30; ++y)
            f << line;
        f.close();
        EXPECT_EQ(run("ZXingReader -bytes -format Code128 " + path.string()), data);
    }
}

namespace {

// The symbol as a PGM with a white border, written without ImageMagick to keep the sweeps quick.
std::filesystem::path writePgm(const Outcome& o, const std::string& name) {
    const int border = 30, w = o.bmpWidth() + 2 * border, h = o.bmpHeight() + 2 * border;
    std::string pixels(static_cast<size_t>(w) * h, '\xFF');
    for (int y = 0; y < o.bmpHeight(); ++y)
        for (int x = 0; x < o.bmpWidth(); ++x)
            if (o.dark(x, y))
                pixels[static_cast<size_t>(y + border) * w + x + border] = 0;
    const auto path = scratch() / (name + ".pgm");
    std::ofstream f(path, std::ios::binary);
    f << "P5 " << w << " " << h << " 255\n" << pixels;
    return path;
}

Request expanded(int type, const std::string& data, int rowWidth) {
    Request r;
    r.type = type;
    r.data = data;
    r.quietZones = 0;
    r.width = 100;
    r.height = 150;
    r.linear.rowWidth = rowWidth;
    return r;
}

// Expanded and Expanded Stacked symbols whose data end in numeric mode, with every length of the last
// element and so every way the field can end inside or at the edge of a symbol character. Whatever a reader
// reads must be the data; zbarimg must read every single row and ZXingReader every stacked symbol of valid
// AI lengths (zbarimg 0.23 reads no Expanded Stacked, ZXingReader 1.4 no single row of odd length).
void sweepNumericEndings(const std::string& head, const std::string& zxingHead, const std::string& zbarHead,
                         int maxDigits) {
    const std::string digits = "8372615049283746501928374650192837465019";
    struct Shape {
        int type, rowWidth;
    } const shapes[] = {{BarcodeType::DataBarExpanded, 0},
                        {BarcodeType::DataBarExpandedStacked, 2 * (4 + 49)},
                        {BarcodeType::DataBarExpandedStacked, 2 * (4 + 49 * 2)},
                        {BarcodeType::DataBarExpandedStacked, 2 * (4 + 49 * 3)}};
    for (const Shape& s : shapes) {
        for (int n = 1; n <= maxDigits; ++n) {
            const std::string tail = digits.substr(0, n);
            const Request r = expanded(s.type, head + tail, s.rowWidth);
            const Outcome o = make(r);
            if (o.result == Result::Content || o.result == Result::Bitmap)
                continue; // more than 21 data characters
            ASSERT_TRUE(o.result == 0 || o.result == Result::Enlarged) << r.data << ": " << o.result;
            const auto pgm = writePgm(o, "sweep");
            const std::string zx = run("ZXingReader -ispure -bytes -format DataBarExpanded " + pgm.string());
            const std::string zb = run("zbarimg -q --raw " + pgm.string());
            const std::string wantZx = zxingHead + tail, wantZb = zbarHead + tail;
            // ZXingReader checks the AI lengths: it reads no (10) of more than 20 characters.
            if (!zx.empty() || (s.type == BarcodeType::DataBarExpandedStacked && n <= 20)) {
                EXPECT_EQ(zx, wantZx) << r.data << " segments " << s.rowWidth;
            }
            if (!zb.empty() || s.type == BarcodeType::DataBarExpanded) {
                EXPECT_EQ(zb, wantZb) << r.data << " segments " << s.rowWidth;
            }
        }
    }
}

} // namespace

TEST(DataBarDecode, NumericEndingsReadExactly) {
    sweepNumericEndings("(10)", "(10)", "10", 40);
    sweepNumericEndings("(01)09501101530003(10)", "(01)09501101530003(10)", "010950110153000310", 24);
    if (!HasFailure())
        std::filesystem::remove_all(scratch());
}

TEST(DataBarDecode, RandomElementStringsReadExactly) {
    // Variable-length AIs of numeric, alphanumeric and ISO/IEC 646 values, FNC1 between them; drawn as
    // Expanded Stacked at 4 segments a row, which ZXingReader reads at every length.
    std::mt19937 random(24);
    const std::string sets[] = {"0123456789", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-./,",
                                "0123456789ABCXYZabcxyz!\"%&'+-./:;<=>?_ ,"};
    const char* ais[] = {"10", "21", "240", "91"};
    int read = 0;
    for (int k = 0; k < 60; ++k) {
        std::string data, want;
        const int elements = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < elements; ++e) {
            const std::string ai = ais[random() % 4];
            const std::string& set = sets[random() % 3];
            std::string value;
            const int length = 1 + static_cast<int>(random() % 12);
            for (int i = 0; i < length; ++i)
                value += set[random() % set.size()];
            data += (e ? "{1(" : "(") + ai + ")" + value;
            want += "(" + ai + ")" + value;
        }
        const Outcome o = make(expanded(BarcodeType::DataBarExpandedStacked, data, 2 * (4 + 49 * 2)));
        if (o.result == Result::Bitmap)
            continue; // more than 21 data characters
        ASSERT_TRUE(o.result == 0 || o.result == Result::Enlarged) << data << ": " << o.result;
        const auto pgm = writePgm(o, "random");
        EXPECT_EQ(run("ZXingReader -ispure -bytes -format DataBarExpanded " + pgm.string()), want) << data;
        ++read;
    }
    EXPECT_GT(read, 40);
    if (!HasFailure())
        std::filesystem::remove_all(scratch());
}
