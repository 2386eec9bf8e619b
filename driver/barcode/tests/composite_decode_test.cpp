// GS1 Composite symbols through MakeBarcode: sizes, the linear part read back by the outside readers, and the
// CC-C component read back as the PDF417 symbol it is.
#include "barcode_fixture.h"
#include "composite.h"

#include <gtest/gtest.h>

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
    return scratchFolder("composite");
}

struct Case {
    int type;
    std::string data, component;
    int kind = 1;
    int textPosition = 0;
};

// Drawn at two dots a module without quiet zones; the PNG has a white border for the readers.
Outcome draw(const Case& c, const std::string& name, std::filesystem::path* png = nullptr) {
    Request r;
    r.type = c.type;
    r.data = c.data;
    r.moduleWidth = 2;
    r.quietZones = 0;
    r.width = 100;
    r.height = 150;
    r.linear.compositeKind = c.kind;
    r.linear.compositeData = reinterpret_cast<const unsigned char*>(c.component.data());
    r.linear.compositeLength = static_cast<int32_t>(c.component.size());
    r.linear.rowWidth = 2 * (4 + 49 * 2);
    r.linear.textPosition = c.textPosition;
    r.linear.textSize = 8;
    const Outcome o = make(r);
    if (png && (o.result == 0 || o.result == Result::Enlarged)) {
        const auto bmp = scratch() / (name + ".bmp");
        std::ofstream(bmp, std::ios::binary).write(reinterpret_cast<const char*>(o.bmp.data()), o.bmp.size());
        *png = scratch() / (name + ".png");
        run("convert " + bmp.string() + " -bordercolor white -border 30 " + png->string());
    }
    return o;
}

} // namespace

TEST(CompositeDecode, LinearPartsReadBack) {
    // ZXingReader 1.4 reads EAN/UPC and GS1-128 under a component but keeps the DataBar linkage flag in the
    // number; zbarimg reads DataBar with the flag taken off. Neither reads Limited or the 2D components.
    struct ReadCase {
        Case c;
        int lines; // module lines: component, separator and linear rows
        std::string zxing, zbar;
    } const cases[] = {
        {{BarcodeType::Ean13, "331234567890", "99123abcd"}, 2 * 3 + 6 + 33, "3312345678903", "3312345678903"},
        {{BarcodeType::Ean8, "1234567", "99123abcd"}, 2 * 4 + 6 + 33, "12345670", "12345670"},
        {{BarcodeType::UpcA, "12345678901", "99123abcd"}, 2 * 3 + 6 + 33, "123456789012", ""},
        {{BarcodeType::UpcE, "0123456", "99123abcd"}, 2 * 5 + 6 + 33, "01234565", ""},
        {{BarcodeType::DataBarOmni, "0950110153000", "99123abcd"}, 2 * 3 + 1 + 33, "", "0109501101530003"},
        {{BarcodeType::DataBarTruncated, "0950110153000", "99123abcd"},
         2 * 3 + 1 + 13,
         "",
         "0109501101530003"},
        {{BarcodeType::DataBarStacked, "0950110153000", "99123abcd"}, 2 * 5 + 1 + 33, "", "0109501101530003"},
        {{BarcodeType::DataBarStackedOmni, "0950110153000", "99123abcd"},
         2 * 5 + 1 + 69,
         "",
         "0109501101530003"},
        {{BarcodeType::DataBarLimited, "0950110153000", "99123abcd"}, 2 * 4 + 1 + 10, "", ""},
        {{BarcodeType::DataBarExpanded, "(01)09501101530003", "99123abcd"},
         2 * 3 + 1 + 33,
         "",
         "0109501101530003"},
        {{BarcodeType::DataBarExpandedStacked, "(01)09501101530003(10)ABC", "99123abcd"},
         2 * 3 + 1 + 2 * 34 + 3, // four segments a row: 7 characters in 2 rows
         "",
         "010950110153000310ABC"},
        {{BarcodeType::Gs1128, "(01)09501101530003", "99123abcd"}, 2 * 3 + 1 + 33, "0109501101530003", ""},
        {{BarcodeType::Gs1128, "(01)09501101530003", "10ABCDEFGHIJKLMNOPQRST{121abcdefghijklmnopqrst"},
         0,
         "0109501101530003",
         ""},
    };
    int i = 0;
    for (const ReadCase& c : cases) {
        std::filesystem::path png;
        const Outcome o = draw(c.c, "l" + std::to_string(i++), &png);
        ASSERT_TRUE(o.result == 0 || o.result == Result::Enlarged) << c.c.data << ": " << o.result;
        if (c.lines) {
            EXPECT_EQ(o.height, 2 * c.lines) << c.c.type << " " << c.c.data;
        }
        EXPECT_EQ(o.bmpHeight(), o.height);
        if (!c.zxing.empty()) {
            EXPECT_EQ(run("ZXingReader -bytes -format EAN13,EAN8,UPCA,UPCE,Code128 " + png.string()), c.zxing)
                << c.c.data << " " << png;
        }
        if (!c.zbar.empty()) {
            EXPECT_EQ(run("zbarimg -q --raw -Sdisable -Sean13.enable -Sean8.enable -Sdatabar.enable "
                          "-Sdatabar-exp.enable " +
                          png.string()),
                      c.zbar)
                << c.c.data << " " << png;
        }
    }
    if (!HasFailure())
        std::filesystem::remove_all(scratch());
}

TEST(CompositeDecode, CcCReadsBackAsPdf417) {
    // The component rows cut from the drawn symbol are a PDF417 symbol whose bytes are the bit field.
    for (const Case& c :
         {Case{BarcodeType::Gs1128, "(01)09501101530003", "99123abcd", 3},
          Case{BarcodeType::Gs1128, "(01)09501101530003(10)ABCDEFGHIJKL",
               "10ABCDEFGHIJKLMNOPQRST{121abcdefghijklmnopqrst{12400123456789" + std::string(300, 'x'), 1}}) {
        std::filesystem::path png;
        const Outcome o = draw(c, "c", &png);
        ASSERT_TRUE(o.result == 0 || o.result == Result::Enlarged) << o.result;
        CompositePieces pieces;
        std::string text;
        ASSERT_EQ(BuildCompositeSymbol(c.type, c.kind, reinterpret_cast<const uint8_t*>(c.data.data()),
                                       static_cast<int>(c.data.size()),
                                       reinterpret_cast<const uint8_t*>(c.component.data()),
                                       static_cast<int>(c.component.size()), 0, pieces, text),
                  0);
        ASSERT_EQ(pieces.ccKind, 3);
        std::vector<uint8_t> bits;
        ASSERT_EQ(EncodeCompositeBitField(c.component, 3, pieces.ccColumns, bits), 0);
        std::string bytes;
        for (size_t i = 0; i < bits.size(); i += 8) {
            int b = 0;
            for (size_t k = 0; k < 8; ++k)
                b = b << 1 | bits[i + k];
            bytes.push_back(static_cast<char>(b));
        }
        // Component lines: 3 a row, 2 dots a line, inside the 30-pixel border.
        const int height = 3 * pieces.ccRows * 2;
        const auto cut = scratch() / "cc.png";
        run("convert " + png.string() + " -crop " + std::to_string(o.bmpWidth() + 60) + "x" +
            std::to_string(height) + "+0+30 -bordercolor white -border 0x30 " + cut.string());
        EXPECT_EQ(run("ZXingReader -bytes -format PDF417 " + cut.string()), bytes) << c.component;
        EXPECT_EQ(run("ZXingReader -bytes -format Code128 " + png.string()),
                  "01" + c.data.substr(4, 14) + (c.data.size() > 18 ? "10ABCDEFGHIJKL" : ""));
    }
}

TEST(CompositeDecode, Refusals) {
    // Component data with a character outside the set, and CC-C asked over EAN-13: encoding failures.
    EXPECT_EQ(draw({BarcodeType::Ean13, "331234567890", "99#12"}, "r0").result, Result::Bitmap);
    EXPECT_EQ(draw({BarcodeType::Ean13, "331234567890", "99123", 3}, "r1").result, Result::Bitmap);
    // A GS1-128 text of 210 characters or more does not fit the request's text field.
    const std::string longText = "(10)" + std::string(212, 'A');
    const Outcome o = draw({BarcodeType::Gs1128, longText, "99123"}, "r2");
    EXPECT_EQ(o.result, Result::Length);
    EXPECT_TRUE(o.bmp.empty());
}

TEST(CompositeDecode, TextUnderTheSymbol) {
    // EAN-13 draws its digits from glyphs, the others with the text font.
    for (const Case& c : {Case{BarcodeType::Ean13, "331234567890", "99123abcd", 1, 2},
                          Case{BarcodeType::Gs1128, "(01)09501101530003", "99123abcd", 1, 2},
                          Case{BarcodeType::DataBarStacked, "0950110153000", "99123abcd", 1, 2}}) {
        const Outcome o = draw(c, "t");
        EXPECT_TRUE(o.result == 0 || o.result == Result::Enlarged) << c.type << ": " << o.result;
        EXPECT_FALSE(o.bmp.empty());
    }
}
