// The label file format: what a label says, and where a wrong one goes wrong.
#include "../label_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace vkr::vkctl;

namespace {

// Reads a sample label as raw bytes. Binary mode matters because text mode on Windows would turn
// CRLF into LF before the parser saw it, and crlf.label would then prove nothing. A file that
// can't be opened gives an empty string, which ParseLabel rejects with the error for a wrong first
// line.
std::string sample(const char* name) {
    std::ifstream in(std::string(VKR_TEST_DIR) + "/tests/labels/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(LabelFile, EveryItemWithItsOptions) {
    Label l;
    LabelError e;
    ASSERT_TRUE(ParseLabel(sample("ship.label"), l, e)) << e.line << ":" << e.column << " " << e.message;
    // The argument of dots() is dots per inch. At 254 a millimetre is exactly 10 dots, so 1000
    // dots is 100 mm with no rounding.
    EXPECT_EQ(l.width.dots(254), 1000);
    EXPECT_EQ(l.height.dots(254), 500);
    // Asserted, not expected, because the checks below index items 0 to 4.
    ASSERT_EQ(l.items.size(), 5u);
    const LabelItem& t = l.items[0];
    EXPECT_EQ(t.kind, LabelItem::Text);
    EXPECT_EQ(t.line, 4);
    // The parsed text holds bare quotes and a single backslash, as the file's escapes are already
    // resolved, and the last letter is two UTF-8 bytes.
    EXPECT_EQ(t.text, "Orvex \"VK\" \\ \xC3\xBC");
    EXPECT_EQ(t.font, "DejaVu Sans");
    // At 72 dots per inch a point is one dot, so 14 means 14pt.
    EXPECT_EQ(t.size.dots(72), 14);
    EXPECT_TRUE(t.bold && t.italic);
    EXPECT_EQ(t.angle, 90);
    EXPECT_EQ(t.colour, 0xCC0000u);
    EXPECT_EQ(t.align, LabelItem::Centre);
    EXPECT_EQ(l.items[1].kind, LabelItem::Barcode);
    EXPECT_EQ(l.items[1].face, "Ship Code");
    EXPECT_EQ(l.items[1].h.dots(254), 100);
    EXPECT_EQ(l.items[1].text, "ABC-123");
    EXPECT_EQ(l.items[2].text, "logo.png");
    EXPECT_EQ(l.items[2].fit, "fill");
    EXPECT_EQ(l.items[3].w.dots(100), 350);
    EXPECT_EQ(l.items[4].h.dots(600), 200); // dots stay dots
    EXPECT_EQ(*l.items[4].fill, 0x00AA00u);
    EXPECT_EQ(l.items[4].width.dots(72), 1);
    // The same label is parsed into again, so ParseLabel must replace the earlier result: the old
    // width of 100 mm would give about 394 dots here, not 200.
    ASSERT_TRUE(ParseLabel(sample("crlf.label"), l, e)) << e.message;
    EXPECT_EQ(l.width.dots(100), 200);
    // A byte-order mark before the first line is not part of it.
    ASSERT_TRUE(ParseLabel("\xEF\xBB\xBFvk-label 1\nsize 1in 2in\n", l, e)) << e.message;
    EXPECT_EQ(l.height.dots(100), 200);
}

TEST(LabelFile, ErrorsNameLineAndColumn) {
    struct Case {
        // A std::string, not a char pointer, so that the case with a NUL byte keeps what follows
        // it.
        std::string text;
        int line, column;
        std::string message;
    };
    const std::string head = "vk-label 1\nsize 50mm 30mm\n";
    // Columns count from 1. A bad option is placed at its name, not its value: in text 1mm 2mm "a"
    // size=-3pt that is 18. A missing part is placed just past the end, so the 12 characters of
    // text 1mm 2mm give 13. A fault inside quotes is placed at the offending byte.
    const Case cases[] = {
        {"", 1, 1, "the first line must be 'vk-label 1'"},
        {"vk-label 2\n", 1, 1, "the first line must be 'vk-label 1'"},
        {"vk-label 1\n# only a comment\n", 2, 1, "the label has no size line"},
        {"vk-label 1\ntext 1mm 1mm \"a\"\n", 2, 1, "size W H must come before the items"},
        {"vk-label 1\nsize 50mm\n", 2, 1, "size takes a width and a height"},
        {"vk-label 1\nsize 0mm 30mm\n", 2, 6, "a label size must be above 0"},
        {head + "size 1mm 1mm\n", 3, 1, "size given twice"},
        {head + "circle 1mm 1mm 2mm\n", 3, 1, "unknown item 'circle' (text, barcode, image, line or box)"},
        {head + "text 1 2mm \"a\"\n", 3, 6, "expected a length such as 12.5mm, 1in, 10pt or 300d, found '1'"},
        {head + "text 1cm 2mm \"a\"\n", 3, 6, "unknown unit in '1cm' (use mm, in, pt or d)"},
        {head + "text 1mm 2mm \"a\" size=-3pt\n", 3, 18, "a size cannot be negative"},
        {head + "text 1mm 2mm a\n", 3, 14, "the text must be quoted"},
        {head + "text 1mm 2mm\n", 3, 13, "'text' needs 2 lengths and a quoted text"},
        {head + "text 1mm 2mm \"a\" \"b\"\n", 3, 18, "unexpected 'b'"},
        {head + "text 1mm 2mm \"a\" colour=red\n", 3, 18, "expected a colour #rrggbb, found 'red'"},
        {head + "text 1mm 2mm \"a\" align=middle\n", 3, 18, "align= takes left, centre or right"},
        {head + "text 1mm 2mm \"a\" size=3pt size=4pt\n", 3, 27, "option size= given twice"},
        {head + "text 1mm 2mm \"a\" fill=#000000\n", 3, 18, "'text' takes no option fill="},
        {head + "text 1mm 2mm \"a\\n\"\n", 3, 16, "unknown escape in a quoted text (use \\\" or \\\\)"},
        {head + "text 1mm 2mm\"a\"\n", 3, 13, "a quoted text must stand apart from the word before it"},
        {head + "barcode 1mm 1mm 5mm \"12\"\n", 3, 1,
         "a barcode needs face= naming a barcode font of the printer"},
        {head + "barcode 1mm 1mm 0mm face=C \"12\"\n", 3, 17, "a barcode needs a height above 0"},
        {head + "image 1mm 1mm 5mm 5mm logo.png fit=squash\n", 3, 32, "fit= takes fit, fill or actual"},
        {head + "box 1mm 1mm -5mm 5mm\n", 3, 13, "a size cannot be negative"},
        {head + "line 1mm 1mm 20000mm 5mm\n", 3, 14, "length out of range: '20000mm'"},
        {head + "text 1mm 2mm \"\xC3\"\n", 3, 15, "not UTF-8 text"},
        {head + "text 1mm 2mm \"a\" angle=0x10\n", 3, 18, "angle= takes degrees from -360 to 360"},
        {head + "text 1mm 2mm \"a\" angle=inf\n", 3, 18, "angle= takes degrees from -360 to 360"},
        {head + std::string("text 1mm 2mm \"a\0b\"\n", 20), 3, 16, "a NUL byte in a quoted text"},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so a place or message left by the previous one can't pass for this
        // one's.
        Label l;
        LabelError e;
        EXPECT_FALSE(ParseLabel(c.text, l, e)) << c.text;
        EXPECT_EQ(e.line, c.line) << c.text;
        EXPECT_EQ(e.column, c.column) << c.text;
        // Compared in full, so rewording a parser message means changing the table too.
        EXPECT_EQ(e.message, c.message) << c.text;
    }
    Label l;
    LabelError e;
    // The head puts the input 26 bytes over the limit. The filler is one long comment, so size is
    // the only reason to refuse it.
    EXPECT_FALSE(ParseLabel(head + std::string(kLabelFileLimit, '#'), l, e));
    EXPECT_EQ(e.message, "label file larger than 1 MB");
}

} // namespace
