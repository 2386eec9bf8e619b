// Images through OutImage into the stand-in, judged against ImageMagick's reading of the same bitmap
// written as a BMP file, cut and scaled with -crop and -sample.
#include "bridge_fixture.h"

#include "vkr/png.h"

#include <cstdio>

using namespace jobtest;

namespace {

// Thirteen columns leave the last byte of a one-bit row and of a four-bit row partly used, and
// give a 24-bit row 39 bytes, so the padding paths are exercised too.
constexpr uint32_t kW = 13, kH = 7;

// The kinds used here are 0 for one bit, 1 for four bits, 2 for eight bits with a palette, 3 for
// grey without one, 5 for blue first and 6 for red first. Compression 1 is the eight-bit
// run-length code and 2 the four-bit one.
struct Picture {
    uint16_t kind = 0, compression = 0;
    uint32_t bytesPerLine = 0;
    std::vector<uint32_t> palette; // blue, green, red, 0
    std::vector<uint8_t> bits;     // top line first, or the run-length code
};

// Low byte first. add32 builds on this with the low word first, which suits both the object header
// and the BMP file.
void add16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void add32(std::vector<uint8_t>& v, uint32_t x) {
    add16(v, uint16_t(x));
    add16(v, uint16_t(x >> 16));
}

// The header is 28 bytes: kind at 0, compression at 2, width at 4, height at 8, bytes per line at
// 12, palette size in bytes at 16, size of the bits at 20 and a zero at 24. Palette and bits
// follow. Tests below patch bytes 0, 2 and 12 and read pixels from 28, so a change of layout must
// be carried over to them.
std::vector<uint8_t> object(const Picture& p) {
    std::vector<uint8_t> o;
    add16(o, p.kind);
    add16(o, p.compression);
    add32(o, kW);
    add32(o, kH);
    add32(o, p.bytesPerLine);
    add32(o, uint32_t(p.palette.size() * 4));
    add32(o, uint32_t(p.bits.size()));
    add32(o, 0);
    for (uint32_t e : p.palette)
        add32(o, e);
    o.insert(o.end(), p.bits.begin(), p.bits.end());
    return o;
}

// The same picture as a BMP file: rows bottom-up, padded to four bytes.
void writeBmp(const std::filesystem::path& path, const Picture& p) {
    uint16_t bitCount = p.kind == 0 ? 1 : p.kind == 1 ? 4 : p.kind == 2 || p.kind == 3 ? 8 : 24;
    std::vector<uint32_t> palette = p.palette;
    // The grey object carries no palette, but an eight-bit BMP looks its colours up in one, so a
    // ramp is added: entry 5 becomes 0x050505.
    if (p.kind == 3)
        for (uint32_t i = 0; i < 256; ++i)
            palette.push_back(i | i << 8 | i << 16);
    std::vector<uint8_t> pixels;
    uint32_t compression = p.compression == 1 ? 1 : p.compression == 2 ? 2 : 0;
    if (compression) {
        // coded() already writes the bottom line first with BMP's own escapes, so the code goes
        // into the file unchanged.
        pixels = p.bits;
    } else {
        // Bits per row rounded up to whole 32-bit words: 13 pixels give 4 bytes at one bit, 8 at
        // four bits, 16 at eight bits and 40 at 24 bits.
        uint32_t stride = (kW * bitCount + 31) / 32 * 4;
        // The decrement sits in the condition because y is unsigned: the body sees 6 down to 0 and
        // the loop ends before the wrapped value is used.
        for (uint32_t y = kH; y-- > 0;) {
            // The smaller of the two line lengths keeps the copy inside the source row; the resize
            // then fills up to the stride with zeros.
            std::vector<uint8_t> row(p.bits.begin() + y * p.bytesPerLine,
                                     p.bits.begin() + y * p.bytesPerLine + std::min(stride, p.bytesPerLine));
            row.resize(stride, 0);
            if (p.kind == 6) // red, green, blue in the object; the file wants blue first
                for (uint32_t x = 0; x < kW; ++x)
                    std::swap(row[3 * x], row[3 * x + 2]);
            pixels.insert(pixels.end(), row.begin(), row.end());
        }
    }
    std::vector<uint8_t> f = {'B', 'M'};
    // A 14-byte file header, a 40-byte info header and four bytes per palette entry: a one-bit
    // picture has its pixels at 14 + 40 + 8 = 62.
    uint32_t offset = 14 + 40 + uint32_t(palette.size()) * 4;
    add32(f, offset + uint32_t(pixels.size()));
    add32(f, 0);
    add32(f, offset);
    add32(f, 40);
    add32(f, kW);
    // A positive height tells a BMP reader that the rows run bottom-up, which matches the loop
    // above.
    add32(f, kH);
    add16(f, 1);
    add16(f, bitCount);
    add32(f, compression);
    add32(f, uint32_t(pixels.size()));
    add32(f, 2835);
    add32(f, 2835);
    add32(f, uint32_t(palette.size()));
    add32(f, 0);
    for (uint32_t e : palette)
        add32(f, e);
    f.insert(f.end(), pixels.begin(), pixels.end());
    FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(f.data(), 1, f.size(), out);
    std::fclose(out);
}

// The x * y term makes rows differ by more than a shift, so a wrong line or column shows as a
// wrong colour. At x 3, y 1 the sum is 21 + 13 + 3 = 37, which gives 1 for range 2 and 5 for range
// 16.
uint8_t sample(uint32_t x, uint32_t y, uint32_t range) {
    return uint8_t((x * 7 + y * 13 + x * y) % range);
}

// The factors are odd, so no value of a channel repeats within 256 entries and a wrong index gives
// a wrong colour. Entry 1 has blue 37, green 91 and red 255 - 53 = 202.
std::vector<uint32_t> paletteOf(uint32_t n) {
    std::vector<uint32_t> p;
    for (uint32_t i = 0; i < n; ++i)
        p.push_back((i * 37 % 256) | (i * 91 % 256) << 8 | (255 - i * 53 % 256) << 16);
    return p;
}

Picture plain(uint16_t kind) {
    Picture p;
    p.kind = kind;
    // These are the strides writeBmp computes for the same depths; for 24 bits (39 + 3) / 4 * 4 =
    // 40.
    p.bytesPerLine = kind == 0 ? 4 : kind == 1 ? 8 : kind <= 3 ? 16 : (kW * 3 + 3) / 4 * 4;
    p.bits.assign(size_t(p.bytesPerLine) * kH, 0);
    p.palette = kind == 0   ? paletteOf(2)
                : kind == 1 ? paletteOf(16)
                : kind == 2 ? paletteOf(256)
                            : std::vector<uint32_t>{};
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            uint8_t* row = p.bits.data() + y * p.bytesPerLine;
            switch (kind) {
            case 0:
                // The leftmost pixel is the highest bit: x 9 lands in byte 1, shifted left by 6.
                // OR-ing works because the bits were zeroed above.
                row[x / 8] |= uint8_t(sample(x, y, 2) << (7 - x % 8));
                break;
            case 1:
                // Even columns take the high half of the byte and odd ones the low half, so x 5 is
                // the low half of byte 2.
                row[x / 2] |= uint8_t(sample(x, y, 16) << ((x & 1) ? 0 : 4));
                break;
            case 2:
            case 3:
                row[x] = uint8_t(sample(x, y, 256) * 5);
                break;
            default:
                // Byte 0 follows the column, byte 1 the row and byte 2 their product, cut to eight
                // bits, so swapped channels or axes do not go unnoticed.
                row[3 * x] = uint8_t(x * 19), row[3 * x + 1] = uint8_t(y * 31),
                        row[3 * x + 2] = uint8_t(x * y * 7);
                break;
            }
        }
    return p;
}

// Run-length coded: encoded runs of equal pixels, one absolute run on the bottom line.
Picture coded(bool four) {
    Picture p;
    p.kind = four ? 1 : 2;
    p.compression = four ? 2 : 1;
    p.bytesPerLine = 16;
    p.palette = paletteOf(four ? 16 : 256);
    // Colours change every three columns in the four-bit picture and every two in the eight-bit
    // one, which gives the encoder below short runs to find.
    auto px = [&](uint32_t x, uint32_t y) {
        return uint8_t(four ? (x / 3 + y) % 16 : (x / 2 * 40 + y * 9) % 256);
    };
    for (uint32_t line = 0; line < kH; ++line) {
        uint32_t y = kH - 1 - line, x = 0;
        if (line == 0) {
            // A zero followed by a count of three or more opens an absolute run, whose pixels are
            // stored one by one; this one covers columns 0 to 4.
            p.bits.push_back(0);
            p.bits.push_back(5);
            if (four) {
                p.bits.push_back(uint8_t(px(0, y) << 4 | px(1, y)));
                p.bits.push_back(uint8_t(px(2, y) << 4 | px(3, y)));
                p.bits.push_back(uint8_t(px(4, y) << 4));
                p.bits.push_back(0); // to a word
            } else {
                for (uint32_t i = 0; i < 5; ++i)
                    p.bits.push_back(px(i, y));
                // Absolute runs are padded to an even number of bytes: five pixels and one zero
                // here, three bytes and one zero in the four-bit case.
                p.bits.push_back(0);
            }
            x = 5;
        }
        // Runs stop at the line end. On the bottom line of the four-bit picture they start at
        // column 5 and have lengths 1, 3, 3 and 1.
        while (x < kW) {
            uint32_t n = 1;
            while (x + n < kW && px(x + n, y) == px(x, y))
                ++n;
            p.bits.push_back(uint8_t(n));
            // A four-bit run alternates between the two halves of its byte, so both must hold the
            // same colour.
            p.bits.push_back(four ? uint8_t(px(x, y) << 4 | px(x, y)) : px(x, y));
            x += n;
        }
        p.bits.push_back(0);
        p.bits.push_back(line + 1 == kH ? 1 : 0);
    }
    return p;
}

class ImageJob : public BridgeJob {
protected:
    // PNG24 with TrueColor keeps ImageMagick from writing a palette or grey file, so the result
    // compares as plain colours. A failed command is reported with its full text.
    std::vector<uint32_t> magick(const std::filesystem::path& bmp, const std::string& args) {
        auto out = machine.root() / "magick.png";
        std::string cmd = "convert " + bmp.string() + " " + args +
                          " -depth 8 -type TrueColor PNG24:" + out.string() + " 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        int w = 0, h = 0;
        std::vector<uint32_t> px;
        EXPECT_TRUE(vkr::png::read(out, w, h, px));
        return px;
    }
    // Draws the picture on a page and answers the page as the band writer assembled it.
    std::vector<uint32_t> draw(const std::vector<uint8_t>& bitmap, const int32_t* source,
                               const int32_t dest[4], int& w) {
        // page1.png is read back from this folder after OutEndPage. The folder and the sheet size
        // are set before build().
        setenv("VKR_DOUBLE_PNG", machine.root().c_str(), 1);
        record->sheetWidth = 64;
        record->sheetHeight = 48;
        // An empty answer stands for a job that could not be built; the caller asserts on it
        // before indexing the page.
        if (!build())
            return {};
        uint32_t unit[2];
        int32_t rect[4];
        OutStartPage(job, unit);
        OutNextBand(job, rect, 0);
        uint8_t rec[20] = {0x42, 0, 0xCC, 0xAA};
        // The destination's left, top, right and bottom fill the record's last 16 bytes, after
        // four fixed ones.
        std::memcpy(rec + 4, dest, 16);
        EXPECT_EQ(OutImage(job, rec, bitmap.data(), uint32_t(bitmap.size()), source), 1);
        OutEndPage(job, 0);
        int h = 0;
        std::vector<uint32_t> px;
        EXPECT_TRUE(vkr::png::read(machine.root() / "page1.png", w, h, px));
        return px;
    }
};

} // namespace

TEST_F(ImageJob, KindsAndCodingsMatchImageMagick) {
    struct Case {
        const char* name;
        Picture picture;
    };
    // Kind 4 is absent because the next test expects it to be refused.
    const Case cases[] = {{"one bit", plain(0)},  {"four bits", plain(1)},  {"eight bits", plain(2)},
                          {"grey", plain(3)},     {"blue first", plain(5)}, {"red first", plain(6)},
                          {"RLE8", coded(false)}, {"RLE4", coded(true)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The test framework runs these hooks once around the whole test, so the loop calls them
        // itself to give each picture a new machine and job.
        TearDown();
        job = nullptr;
        SetUp();
        auto bmp = machine.root() / "in.bmp";
        writeBmp(bmp, c.picture);
        // Source 3..11 x 1..6 (8 x 5) drawn twice its size at (10, 20).
        const int32_t source[4] = {3, 1, 11, 6};
        const int32_t dest[4] = {10, 20, 26, 30};
        // The crop is the source rectangle below, and 16x10 is the size of the destination.
        // -sample repeats pixels without blending, so the colours can be compared exactly; +repage
        // drops the crop's offset.
        auto expected = magick(bmp, "-crop 8x5+3+1 +repage -sample 16x10");
        int w = 0;
        auto page = draw(object(c.picture), source, dest, w);
        // 16 x 10 pixels. It is an ASSERT because the loop below indexes expected without further
        // checks.
        ASSERT_EQ(expected.size(), 160u);
        ASSERT_FALSE(page.empty());
        int wrong = 0;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 16; ++x) {
                // The page image lies 8 pixels off the drawing coordinates both ways, so
                // destination (10, 20) is found at (18, 28). The mask drops the top byte, which is
                // not colour.
                uint32_t got = page[size_t(y + 28) * w + (x + 18)] & 0xFFFFFF;
                uint32_t want = expected[y * 16 + x] & 0xFFFFFF;
                // Mismatches are all counted, but the first three alone are printed.
                if (got != want && ++wrong < 4)
                    ADD_FAILURE() << "at " << x << "," << y << std::hex << " got " << got << " want " << want;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(ImageJob, SourceBeyondTheBitmapIsClippedAndBadBitmapsRefused) {
    ASSERT_NE(build(), nullptr);
    uint32_t unit[2];
    int32_t rect[4];
    OutStartPage(job, unit);
    OutNextBand(job, rect, 0);
    uint8_t rec[20] = {0x42, 0, 0xCC, 0xAA};
    const int32_t dest[4] = {0, 0, 20, 20};
    std::memcpy(rec + 4, dest, 16);
    auto o = object(plain(5));
    // Far outside the 13 x 7 bitmap on all four sides; the call must still succeed.
    const int32_t wide[4] = {-100, -100, 1000, 1000};
    EXPECT_EQ(OutImage(job, rec, o.data(), uint32_t(o.size()), wide), 1);
    // A bitmap whose lines run past its bytes, an unknown kind, an unknown coding.
    EXPECT_EQ(OutImage(job, rec, o.data(), uint32_t(o.size() - 1), nullptr), 0);
    auto bad = o;
    // The low byte of the kind.
    bad[0] = 4;
    EXPECT_EQ(OutImage(job, rec, bad.data(), uint32_t(bad.size()), nullptr), 0);
    bad = object(plain(2));
    // The low byte of the compression.
    bad[2] = 3;
    EXPECT_EQ(OutImage(job, rec, bad.data(), uint32_t(bad.size()), nullptr), 0);
    // Runs past the line end and a code cut short expand within the buffer.
    Picture runs = coded(false);
    // 255 pixels on a line of 13, an end of line, 200 more pixels, and then the move escape 0, 2,
    // which needs two bytes but finds one.
    runs.bits = {255, 7, 0, 0, 200, 9, 0, 2, 250};
    auto ro = object(runs);
    EXPECT_EQ(OutImage(job, rec, ro.data(), uint32_t(ro.size()), nullptr), 1);
    Picture runs4 = coded(true);
    // An absolute run of 40 four-bit pixels needs 20 bytes, and two follow.
    runs4.bits = {0, 40, 0x12, 0x34};
    auto r4 = object(runs4);
    EXPECT_EQ(OutImage(job, rec, r4.data(), uint32_t(r4.size()), nullptr), 1);
    auto huge = object(coded(false));
    // Seven lines of 0x40000000 bytes come to 0x1C0000000, which does not fit in 32 bits and would
    // wrap to 0xC0000000. The object must be refused on its true size.
    const uint32_t line = 0x40000000;
    std::memcpy(huge.data() + 12, &line, 4);
    EXPECT_EQ(OutImage(job, rec, huge.data(), uint32_t(huge.size()), nullptr), 0);
    // The refused images must leave the page in a state that still ends well.
    EXPECT_EQ(OutEndPage(job, 0), 1);
}

// Lines of 24-bit pixels of every length up to 44 from an odd column, drawn one to one: each pixel
// keeps its colour in either byte order, however many of a line go eight or four at a time. The
// longest line ends where the bitmap's bytes end, so that a read past them shows in the sanitizer build.
TEST_F(ImageJob, TwentyFourBitLinesOfEveryLengthKeepTheirColours) {
    constexpr uint32_t kWidth = 45, kLines = 45;
    for (uint16_t kind : {uint16_t(5), uint16_t(6)}) {
        SCOPED_TRACE(kind);
        TearDown();
        job = nullptr;
        SetUp();
        setenv("VKR_DOUBLE_PNG", machine.root().c_str(), 1);
        record->sheetWidth = 64;
        record->sheetHeight = 48;
        ASSERT_NE(build(), nullptr);
        std::vector<uint8_t> o;
        add16(o, kind), add16(o, 0);
        // 135 bytes a line without padding, two lines and no palette: the pixels take 270 bytes
        // from offset 28.
        add32(o, kWidth), add32(o, 2), add32(o, kWidth * 3), add32(o, 0), add32(o, kWidth * 3 * 2),
            add32(o, 0);
        for (uint32_t i = 0; i < kWidth * 3 * 2; ++i)
            o.push_back(uint8_t(i * 37 + i / 3 * 11));
        uint32_t unit[2];
        int32_t rect[4];
        OutStartPage(job, unit);
        OutNextBand(job, rect, 0);
        for (uint32_t n = 1; n < kLines; ++n) {
            uint8_t rec[20] = {0x42, 0, 0xCC, 0xAA};
            // Length n is drawn on page line n, so no drawing covers another. The source starts at
            // column 1 and alternates between the two rows; n = 44 takes row 1 up to column 45,
            // the very end of the data.
            const int32_t dest[4] = {0, int32_t(n), int32_t(n), int32_t(n + 1)};
            const int32_t source[4] = {1, int32_t((n + 1) % 2), int32_t(n + 1), int32_t((n + 1) % 2 + 1)};
            std::memcpy(rec + 4, dest, 16);
            ASSERT_EQ(OutImage(job, rec, o.data(), uint32_t(o.size()), source), 1) << n;
        }
        ASSERT_EQ(OutEndPage(job, 0), 1);
        int w = 0, h = 0;
        std::vector<uint32_t> px;
        ASSERT_TRUE(vkr::png::read(machine.root() / "page1.png", w, h, px));
        int wrong = 0;
        for (uint32_t n = 1; n < kLines; ++n)
            for (uint32_t x = 0; x < n; ++x) {
                // Finds the same source pixel by hand: past the 28-byte header, then the row, then
                // one column in.
                const uint8_t* b = o.data() + 28 + ((n + 1) % 2) * kWidth * 3 + (x + 1) * 3;
                // Both orders are brought to red, green, blue from the high byte down, as the PNG
                // reader returns them.
                const uint32_t want = kind == 5 ? uint32_t(b[2]) << 16 | b[1] << 8 | b[0]
                                                : uint32_t(b[0]) << 16 | b[1] << 8 | b[2];
                const uint32_t got = px[size_t(n + 8) * w + x + 8] & 0xFFFFFF;
                if (got != want && ++wrong < 4)
                    ADD_FAILURE() << "line " << n << " at " << x << std::hex << " got " << got << " want "
                                  << want;
            }
        EXPECT_EQ(wrong, 0);
    }
}
