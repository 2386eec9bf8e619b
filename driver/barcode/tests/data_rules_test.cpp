// Escape decoding and the length, character and structure rules.
#include "barcode_fixture.h"
#include "barcode_job.h"
#include "data_rules.h"

#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

using namespace barcode;
using namespace barcode::testing;

namespace {

// Decodes as the job does for a type without character rules.
std::string decoded(const std::string& input, int* result = nullptr) {
    // The type is fixed because the job's type selects the rules applied during decoding; the
    // input's own length is passed, so a zero byte inside it would not end it.
    BarcodeJob job(0);
    job.type = BarcodeType::QrCode;
    const int r = DecodeBarcodeInput(job, static_cast<int>(input.size()),
                                     reinterpret_cast<const unsigned char*>(input.data()));
    if (result)
        *result = r;
    // The decoded bytes are returned whatever the result, cut to dataLength and built from a
    // range, so that a decoded zero byte stays in the string.
    return std::string(job.data.begin(), job.data.begin() + job.dataLength);
}

// Escapes, length, characters and structure are all judged in this one call, so a row sees only
// the first rule that fails. maxiMode matters to the type 259 cases alone here.
int check(int type, const std::string& data, int maxiMode = 0) {
    BarcodeJob job(0);
    job.type = type;
    job.maxiMode = maxiMode;
    return DecodeBarcodeInput(job, static_cast<int>(data.size()),
                              reinterpret_cast<const unsigned char*>(data.data()));
}

} // namespace

// The literals are escaped once more for C++: the first input holds four backslashes and comes
// back with two, one for each pair. An incomplete or unknown escape keeps its backslash and every
// character after it.
TEST(DataRules, EscapesAreResolved) {
    EXPECT_EQ(decoded("A\\\\\\\\B"), "A\\\\B");
    EXPECT_EQ(decoded("\\x41\\x4a"), "AJ");
    EXPECT_EQ(decoded("\\x4"), "\\x4");
    EXPECT_EQ(decoded("\\xg1"), "\\xg1");
    EXPECT_EQ(decoded("\\q"), "\\q");
    EXPECT_EQ(decoded("ab\\"), "ab\\");
    // The expected string needs an explicit length, as a plain literal would end at its leading
    // zero byte.
    EXPECT_EQ(decoded("\\x00z"), std::string("\0z", 2));
    int r = 0;
    decoded("", &r);
    EXPECT_EQ(r, -4);
}

// The same bytes are decoded under two code pages, because only the code page tells whether 0x95
// takes the following backslash as its trail byte.
TEST(DataRules, DoubleByteCharactersAreNeverEscapes) {
    vkr::testing::Machine machine;
    machine.setSetting("acp", "932");
    // 0x95 0x5C is one character whose trail byte is a backslash.
    EXPECT_EQ(decoded("\x95\\x41"), "\x95\\x41");
    // A lead byte at the very end has no trail byte and is kept as it is.
    EXPECT_EQ(decoded("\\x41\x95"), "A\x95");
    machine.setSetting("acp", "1252");
    // The literal is split because "\x95A" would be read as one longer hex escape.
    EXPECT_EQ(decoded("\x95\\x41"), "\x95"
                                    "A");
}

// Only a length is handed over and the job is left without data, so these rows test the length
// rule apart from characters. Type 5 shows a parity rule too: 254 passes, 255 does not.
TEST(DataRules, LengthsByType) {
    struct Row {
        int type;
        int length;
        bool allowed;
    };
    const Row rows[] = {
        {0, 10, false},     {0, 11, true},   {0, 12, true},   {0, 13, false},  {1, 5, false},
        {1, 6, true},       {1, 8, true},    {1, 9, false},   {1, 10, false},  {1, 11, true},
        {1, 12, true},      {1, 13, false},  {2, 11, false},  {2, 12, true},   {2, 13, true},
        {2, 14, false},     {3, 6, false},   {3, 7, true},    {3, 8, true},    {3, 9, false},
        {4, 1, true},       {4, 255, true},  {4, 256, false}, {5, 2, true},    {5, 3, false},
        {5, 254, true},     {5, 255, false}, {6, 1, false},   {8, 1, false},   {8, 256, false},
        {7, 255, true},     {10, 12, false}, {10, 13, true},  {12, 14, false}, {257, 7089, true},
        {257, 7090, false},
    };
    for (const Row& row : rows) {
        BarcodeJob job(0);
        EXPECT_EQ(CheckBarcodeData(job, row.type, row.length), row.allowed ? 0 : -4)
            << row.type << " length " << row.length;
    }
}

// -4 is the length rule, -5 characters or structure, and -6 a further size limit: 255 characters
// of type 4 pass the length rule above, yet 150 letters give -6 here.
TEST(DataRules, CharactersAndStructure) {
    struct Row {
        int type;
        std::string data;
        int result;
    };
    // In the parenthesised rows the first AI may have two to four digits: (01), (240) and (3103)
    // pass, while (1) and (31034) give -5, as does a bracket left open.
    const Row rows[] = {
        {0, "0360002914A", -5},
        {1, "01234500006", 0},  // digits 6-9 zero, digit 10 five to nine
        {1, "01234560000", -5}, // not compressible
        {1, "01200000345", 0},
        {1, "01230000045", 0},
        {1, "1234567", -5}, // number system must be 0
        {1, "123456", 0},
        {5, "12345", -4}, // odd length, before the characters
        {5, "12A4", -5},
        {4, "*AB*", 0},
        {4, "AB*", 0},
        {4, "*AB*CD", -5}, // the characters after the stop would be lost
        {4, "*", -5},      // start and stop without data make no readable symbol
        {4, "**", -5},
        {4, "*A", 0},
        {4, "ab", -5},
        {4, std::string(150, 'A'), -6},
        {4, std::string(100, 'A') + "a", -5},
        {6, "A123", -5},
        {6, "a123a", -5},
        {6, "A12:3B", 0},
        {6, std::string("A") + std::string(200, '1') + "B", -6},
        {7, "ok\x01", 0},
        {7, "\x80", -5},
        {8, "{B12", 0},
        {8, "{Bx{Q", -5},
        {8, "{Bx\xC8", -5},
        {8, "{B" + std::string(220, 'x'), -6},
        {9, "\x81x", -5},
        {12, "1234567890123", 0},
        {12, "2234567890123", -5},
        {13, "(01)12345678901231", 0},
        {13, "(0A)12345678901231", -5},
        {13, "(240)3841", 0}, // a first AI of 3 or 4 digits, as the splitter reads it
        {13, "(3103)001750", 0},
        {262, "(3103)001750", 0},
        {13, "(1)2", -5},
        {13, "(31034)001750", -5},
        {13, "(310", -5},
        {13, "0112345678901231", 0},
        {13, "01\x7f", -5},
        {13, "A1", -5},
    };
    for (const Row& row : rows)
        EXPECT_EQ(check(row.type, row.data), row.result) << row.type << " " << row.data;
}

// Fields end with the 0x1d separator. Mode 2 takes nine digits in the first field but not ten;
// mode 3 takes six characters but not seven.
TEST(DataRules, MaxiCodeCarrierMessage) {
    const std::string gs = "\x1d";
    EXPECT_EQ(check(259, "123456789" + gs + "840" + gs + "001" + gs, 2), 0);
    EXPECT_EQ(check(259, "1234567890" + gs + "840" + gs + "001" + gs, 2), -5);
    EXPECT_EQ(check(259, "AB{1CD" + gs + "826" + gs + "1" + gs + "x", 3), 0);
    EXPECT_EQ(check(259, "ABCDEFG" + gs + "826" + gs + "1" + gs, 3), -5);
    // With this header, two digits precede the first field: 96, then the nine digits 123456789.
    // The literals are split so that the digits after \x1e and \x1d do not join the hex escapes.
    EXPECT_EQ(check(259,
                    "[)>\x1e"
                    "01\x1d"
                    "96123456789" +
                        gs + "840" + gs + "001" + gs,
                    2),
              0);
    EXPECT_EQ(check(259,
                    "[)>\x1e"
                    "01\x1d"
                    "9A123456789" +
                        gs + "840" + gs + "001" + gs,
                    2),
              -5);
    // Mode 4 has no such fields, so free text passes.
    EXPECT_EQ(check(259, "anything at all", 4), 0);
}

// This goes through the whole job rather than the decoder alone: outer stars must give the same
// bitmap as no stars, so they are not encoded a second time.
TEST(DataRules, Code39StarIsKeptOnlyAsStartAndStop) {
    Request r;
    r.type = 4;
    r.data = "*AB*CD";
    EXPECT_EQ(make(r).result, -5);
    r.data = "*AB*";
    const Outcome withStars = make(r);
    r.data = "AB";
    const Outcome plain = make(r);
    ASSERT_EQ(withStars.result, 0);
    EXPECT_EQ(withStars.bmp, plain.bmp);
}
