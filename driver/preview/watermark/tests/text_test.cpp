// Text watermarks: create-info parsing, the record a create-info makes, height fitting and the WBF
// written, judged by ImageMagick.
#include "watermark/text_watermark.h"
#include "watermark/watermark_dib.h"
#include "watermark/watermark_files.h"
#include "vkr/bmp.h"
#include "wm_fixture.h"

#include <cmath>
#include <numbers>

using namespace watermark;
using namespace wmtest;

namespace {

// The string is taken by value, so the parser works on a writable, terminated buffer that belongs
// to this call. The result's fields are arrays inside the struct, so it stays valid after that
// buffer is gone.
class Text : public Fixture {
protected:
    WatermarkCreateInfo parse(std::u16string s) {
        WatermarkCreateInfo info{};
        ParseWatermarkCreateInfo(s.data(), &info);
        return info;
    }
};

// Finds the face a record is expected to fall back to: the first TrueType family, in enumeration
// order, whose character set equals that of the font selected in the screen DC. The string is
// empty if no family qualifies, so the caller has to check it before comparing.
std::u16string firstScreenFamily() {
    HDC screen = GetDC(nullptr);
    TEXTMETRICW tm{};
    GetTextMetricsW(screen, &tm);
    struct Seen {
        BYTE charset;
        std::u16string face;
    } seen{tm.tmCharSet, {}};
    // A lambda converts to the plain callback pointer only if it captures nothing, so the search
    // state travels through the LPARAM.
    EnumFontFamiliesW(
        screen, nullptr,
        [](const LOGFONTW* lf, const TEXTMETRICW*, DWORD type, LPARAM lp) -> int {
            auto* s = reinterpret_cast<Seen*>(lp);
            // The empty check keeps the first match; without it each later match would overwrite
            // the face, as the callback returns 1 and the enumeration runs on to its end.
            if ((type & TRUETYPE_FONTTYPE) && s->face.empty() && lf->lfCharSet == s->charset)
                s->face = lf->lfFaceName;
            return 1;
        },
        reinterpret_cast<LPARAM>(&seen));
    ReleaseDC(nullptr, screen);
    return seen.face;
}

// The parsed angle stays as typed, while the record's escapement is brought within half a turn,
// negated and given in tenths of a degree. So 330 becomes -30 and then 300, 400 becomes 40 and
// then -400, and -200 becomes 160 and then -1600. Both 180 and -180 are kept apart, as -1800 and
// 1800. Missing or unreadable fields count as empty or 0, fields after the fourth are dropped, and
// an empty or unknown face gives way to the screen's family.
TEST_F(Text, CreateInfoFieldsAndTheRecordTheyMake) {
    const std::u16string screenFace = firstScreenFamily();
    ASSERT_FALSE(screenFace.empty());
    struct Case {
        std::u16string createInfo;
        std::u16string text, words, face;
        int32_t angle;
        LONG escapement, weight;
        BYTE italic;
        int circle;
        std::u16string recordFace;
    } cases[] = {
        {u"Top Secret,,330,", u"Top Secret", u"", u"", 330, 300, 400, 0, 0, screenFace},
        {u"Sample,BOLD|CIRCLE,0,DejaVu Sans Mono", u"Sample", u"BOLD|CIRCLE", u"DejaVu Sans Mono", 0, 0, 700,
         0, 1, u"DejaVu Sans Mono"},
        {u"X,BOLDITALIC,90,", u"X", u"BOLDITALIC", u"", 90, -900, 700, 1, 0, screenFace},
        {u"X,,180,", u"X", u"", u"", 180, -1800, 400, 0, 0, screenFace},
        {u"X,,-180,", u"X", u"", u"", -180, 1800, 400, 0, 0, screenFace},
        {u"X,,400,", u"X", u"", u"", 400, -400, 400, 0, 0, screenFace},
        {u"X,,-200,", u"X", u"", u"", -200, -1600, 400, 0, 0, screenFace},
        {u"X,,  -30,No Such Face,fifth,sixth", u"X", u"", u"No Such Face", -30, 300, 400, 0, 0, screenFace},
        {u"Only,two", u"Only", u"two", u"", 0, 0, 400, 0, 0, screenFace},
        {u"X,,junk,", u"X", u"", u"", 0, 0, 400, 0, 0, screenFace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.createInfo.begin(), c.createInfo.end()));
        const WatermarkCreateInfo info = parse(c.createInfo);
        EXPECT_EQ(std::u16string(info.text), c.text);
        EXPECT_EQ(std::u16string(info.styleWords), c.words);
        EXPECT_EQ(std::u16string(info.faceName), c.face);
        EXPECT_EQ(info.angle, c.angle);
        WatermarkRecord r{};
        BuildTextRecord(resources, &info, &r);
        // The unary plus hands the macro a promoted temporary instead of a reference to the
        // record's own field, and makes a BYTE print as a number.
        EXPECT_EQ(+r.font.lfEscapement, c.escapement);
        EXPECT_EQ(+r.font.lfOrientation, c.escapement);
        EXPECT_EQ(+r.font.lfWeight, c.weight);
        EXPECT_EQ(+r.font.lfItalic, c.italic);
        EXPECT_EQ(+r.circle, c.circle);
        EXPECT_EQ(std::u16string(r.font.lfFaceName), c.recordFace);
        // The record's angle is in radians, so half a turn either way is its limit, even for
        // inputs such as 400 or -200.
        EXPECT_LE(std::fabs(r.angle), std::numbers::pi);
    }
}

TEST_F(Text, FieldsFilledToTheEndStayTerminated) {
    // Both fields are 260 wide and both inputs overrun them. Of the 300 letters 259 are kept and
    // 41 dropped, yet the comma after them must still start the next field, where 259 of 260
    // letters survive.
    std::u16string s(300, u'A');
    s += u",";
    s += std::u16string(260, u'B');
    const WatermarkCreateInfo info = parse(s);
    EXPECT_EQ(FieldLength(info.text, 260), 259u);
    EXPECT_EQ(FieldLength(info.styleWords, 260), 259u);
    // A caller's unterminated fields are read within their width.
    WatermarkCreateInfo raw{};
    std::fill(std::begin(raw.text), std::end(raw.text), u'T');
    std::fill(std::begin(raw.styleWords), std::end(raw.styleWords), u'B');
    std::fill(std::begin(raw.faceName), std::end(raw.faceName), u'F');
    WatermarkRecord r{};
    BuildTextRecord(resources, &raw, &r);
    // The record's text is only 64 wide, so the 260 letters are cut to 63 and a terminator.
    EXPECT_EQ(FieldLength(r.text, 64), 63u);
}

// FitTextHeight looks for the font height at which the diagonal of the padded text box comes to
// 1500 pixels. The test recomputes the size of the remaining error and accepts a miss only where
// the font's own size steps explain it.
TEST_F(Text, FittedDiagonalMeetsTheTarget) {
    HDC ic = CreateICW(u"DISPLAY", nullptr, nullptr, nullptr);
    HDC dc = CreateCompatibleDC(ic);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    // Tenths of a degree: level, 30 degrees, upright, upside down and a barely tilted 0.1 degree.
    // Upright text takes the sine branch of k below, the others the cosine branch.
    for (LONG escapement : {0, 300, 900, -1800, 1}) {
        for (const WCHAR* text : {u"Top Secret", u"W", u"Replacement Document"}) {
            LOGFONTW font{};
            DefaultWatermarkFont(&font, 0);
            font.lfEscapement = escapement;
            double bw = 0, bh = 0, tw = 0, th = 0;
            const int height = FitTextHeight(dc, &font, 0, 1500, &bw, &bh, &tw, &th, text);
            EXPECT_EQ(font.lfHeight, -200); // the caller's height comes back
            ASSERT_GT(height, 0);
            const double r = escapement * std::numbers::pi / 1800;
            const double C = std::fabs(std::cos(r)), S = std::fabs(std::sin(r)), k = C <= 0.5 ? S : C;
            // P is the diagonal divided by the text height, so dividing the missing diagonal by P
            // gives the missing height, and 72 / dpi turns pixels into points. With tw 800 and th
            // 600 the diagonal is 1000 and P is 5/3; the missing 500 is 300 pixels of height, or
            // 225 points at 96 dpi with k = 1.
            const double P = std::sqrt(tw * tw / (th * th) + 1);
            const double diagonal = std::sqrt(tw * tw + th * th);
            const double correction = k / dpi * (1500 - diagonal) / P * 72;
            // The platform's glyph metrics move in steps: where no height reaches the target within a
            // pixel, the fit ends on a height whose step to the next
            // different measure crosses the target.
            auto diagonalAt = [&](int h) {
                LOGFONTW f = font;
                f.lfHeight = h;
                HFONT hf = CreateFontIndirectW(&f);
                HGDIOBJ old = SelectObject(dc, hf);
                SIZE e{};
                // The extent is measured as if the text were level, whatever the escapement, so
                // heights can be compared without undoing the rotation.
                GetTextExtentPoint32W(dc, text, int(std::char_traits<char16_t>::length(text)), &e);
                TEXTMETRICW tm{};
                GetTextMetricsW(dc, &tm);
                // The font has to be out of the DC before it is deleted.
                SelectObject(dc, old);
                DeleteObject(hf);
                // The box is the text's width plus two average character widths, by its height.
                return std::hypot(e.cx + 2.0 * tm.tmAveCharWidth, double(e.cy));
            };
            // Shows that diagonalAt measures just as the fit did; otherwise comparing its
            // neighbours with this diagonal would mean nothing.
            EXPECT_NEAR(diagonalAt(height), diagonal, 1e-9);
            // Steps past heights that give the same measure until one differs, staying above 0 and
            // at most 16 away. If none differs, the starting diagonal comes back.
            auto neighbour = [&](int step) {
                double d = diagonal;
                for (int h = height + step; d == diagonal && h > 0 && std::abs(h - height) <= 16; h += step)
                    d = diagonalAt(h);
                return d;
            };
            const double below = neighbour(-1), above = neighbour(1);
            // A diagonal of 1496 is accepted if the next larger measure is 1503, since no height
            // lies closer in between without being a neighbour itself; with 1498 above it the fit
            // stopped too early.
            const bool bracketed = (below <= 1500 && 1500 <= diagonal) || (diagonal <= 1500 && 1500 <= above);
            EXPECT_TRUE(std::fabs(diagonal - 1500) <= 1 || std::fabs(correction) < 1 || bracketed)
                << escapement << " " << diagonal << " " << below << " " << above;
            EXPECT_GT(bw, 0);
            EXPECT_GT(bh, 0);
        }
    }
    LOGFONTW font{};
    DefaultWatermarkFont(&font, 0);
    // The outputs start at 1, so values left untouched would add up to 4 and fail the check; an
    // empty text has to clear them as well as return 0.
    double bw = 1, bh = 1, tw = 1, th = 1;
    EXPECT_EQ(FitTextHeight(dc, &font, 0, 1500, &bw, &bh, &tw, &th, u""), 0);
    EXPECT_EQ(bw + bh + tw + th, 0);
    DeleteDC(dc);
    DeleteDC(ic);
}

// Each picture is checked in three ways: its header fields, the size and compression ImageMagick
// reports, and a pixel comparison between our decoding and ImageMagick's.
TEST_F(Text, WrittenWbfsReadInImageMagick) {
    using Create = int (*)(HINSTANCE, const WatermarkCreateInfo*, WCHAR*);
    auto create = entry<Create>("PreCreateTextWBF");
    ASSERT_NE(create, nullptr);
    // A circle fixes the picture at 1500 by 1500. The last case has no text at all and is still
    // drawable because of its circle.
    struct Case {
        std::u16string createInfo;
        int side; // 0: any size
    } cases[] = {{u"Top Secret,,330,", 0},
                 {u"Sample,BOLD|CIRCLE,0,DejaVu Sans", 1500},
                 {u"Draft,SQUARE,45,", 0},
                 {u",CIRCLE,0,", 1500}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.createInfo.begin(), c.createInfo.end()));
        const WatermarkCreateInfo info = parse(c.createInfo);
        const std::u16string name = u"C:\\WM\\T" + std::u16string(1, char16_t(u'0' + n++)) + u".WBF";
        WCHAR file[260] = {};
        // Two bytes per character, with one character more for the terminator.
        std::memcpy(file, name.c_str(), (name.size() + 1) * 2);
        ASSERT_EQ(create(resources, &info, file), 1);
        const auto bytes = readAll(host(name));
        // The pixel data starts after 14 bytes of file header, 40 of info header and 16 palette
        // entries of 4 bytes, 118 in all. Anything shorter could not be copied into the headers
        // below.
        ASSERT_GT(bytes.size(), 118u);
        BITMAPFILEHEADER fh;
        BITMAPINFOHEADER ih;
        std::memcpy(&fh, bytes.data(), 14);
        std::memcpy(&ih, bytes.data() + 14, 40);
        EXPECT_EQ(+fh.bfOffBits, 118u);
        // The stated size is that of unpacked 4-bit rows, each rounded up to 8 bytes. A width of
        // 1500 is 6000 bits, so 94 units or 752 bytes a row; 1500 rows and the 118 bytes make
        // 1128118.
        EXPECT_EQ(+fh.bfSize, (uint32_t(ih.biWidth) * 4 + 63) / 64 * uint32_t(ih.biHeight) * 8 + 118);
        EXPECT_EQ(ih.biBitCount, 4);
        EXPECT_EQ(ih.biCompression, DWORD{BI_RLE4});
        EXPECT_EQ(ih.biClrUsed, 16u);
        // The real length follows biSizeImage, which counts the packed bits, and so differs from
        // bfSize.
        EXPECT_EQ(bytes.size(), 118 + ih.biSizeImage);
        EXPECT_EQ(std::memcmp(bytes.data() + 54, kWbfPalette, 64), 0);
        if (c.side) {
            EXPECT_EQ(ih.biWidth, c.side);
            EXPECT_EQ(ih.biHeight, c.side);
        }
        // ImageMagick refuses a stated file size beyond the file, and a WBF states the size of its
        // picture unpacked: its copy states the true length.
        auto judged = bytes;
        // Offset 2 is bfSize, right after the two-byte type.
        put<uint32_t>(judged, 2, uint32_t(bytes.size()));
        const std::string path = host(name).string() + ".bmp";
        writeAll(path, judged);
        EXPECT_EQ(run("identify -format '%w %h %[compression]' '" + path + "'"),
                  std::to_string(ih.biWidth) + " " + std::to_string(ih.biHeight) + " RLE");
        // Our decoding of the run-length bits, written plain, against ImageMagick's decoding.
        vkr::bmp::Image image;
        ASSERT_TRUE(vkr::bmp::read(bytes, image));
        bool black = false;
        for (int32_t y = 0; y < image.height; ++y)
            for (int32_t x = 0; x < image.width; ++x) {
                const uint32_t v = image.raw(x, y);
                // Of the 16 palette entries only the first and the last may occur; index 0 must
                // turn up at least once, or the picture would be blank.
                ASSERT_TRUE(v == 0 || v == 15) << x << "," << y;
                black = black || v == 0;
            }
        EXPECT_TRUE(black);
        const std::string plain = path + ".plain.bmp";
        ASSERT_TRUE(vkr::bmp::writeFile(plain, image));
        // The AE metric counts differing pixels, so "0" means identical pictures. ImageMagick
        // prints it on the error stream, hence the redirection, and null: discards the difference
        // image.
        EXPECT_EQ(run("compare -metric AE '" + path + "' '" + plain + "' null: 2>&1"), "0");
    }
}

TEST_F(Text, FailuresWriteNothingAndKeepThePreviousPicture) {
    using Create = int (*)(HINSTANCE, const WatermarkCreateInfo*, WCHAR*);
    auto create = entry<Create>("PreCreateTextWBF");
    WatermarkCreateInfo info = parse(u"Top Secret,,330,");
    WCHAR empty[260] = {};
    // An empty path is turned down before anything reaches the folder.
    EXPECT_EQ(create(resources, &info, empty), 0);
    EXPECT_TRUE(folderFiles().empty());

    // The same path is written by a long text, then a short one, then a failing one, so each step
    // shows what happens to the file already there.
    WCHAR file[260] = u"C:\\WM\\K.WBF";
    info = parse(u"Replacement Document,,330,");
    ASSERT_EQ(create(resources, &info, file), 1);
    const auto longer = readAll(host(u"C:\\WM\\K.WBF"));
    info = parse(u"A,,0,");
    ASSERT_EQ(create(resources, &info, file), 1);
    const auto shorter = readAll(host(u"C:\\WM\\K.WBF"));
    BITMAPINFOHEADER ih;
    std::memcpy(&ih, shorter.data() + 14, 40);
    EXPECT_LT(shorter.size(), longer.size());
    EXPECT_EQ(shorter.size(), 118 + ih.biSizeImage); // no stale tail
    // An empty text without a circle cannot be drawn: the old picture stays, no temporary is left.
    info = parse(u",,0,");
    EXPECT_EQ(create(resources, &info, file), 0);
    EXPECT_EQ(readAll(host(u"C:\\WM\\K.WBF")), shorter);
    EXPECT_EQ(folderFiles().size(), 1u);
}

TEST_F(Text, RecordExportRendersAUserTextInAFreshFile) {
    WatermarkRecord r{};
    InitTextRecordDefaults(&r, 0);
    // Ten bytes are four letters and the terminator.
    std::memcpy(r.text, u"Mine", 10);
    r.square = 1;
    WCHAR name[260] = {};
    const LOGFONTW font = RecordFont(r);
    // Here the function picks the file name itself: it gets only the folder and hands the full
    // path back in name, WAT at the front and .WBF at the end.
    EXPECT_EQ(RenderTextWbf(&font, r.text, r.angle, 0, 1, name, u"C:\\WM\\"), 1);
    const std::u16string made(name);
    EXPECT_EQ(made.substr(0, 9), u"C:\\WM\\WAT");
    EXPECT_EQ(made.substr(made.size() - 4), u".WBF");
    using FromRecord = int (*)(const WatermarkRecord*, WCHAR*);
    WCHAR file[260] = u"C:\\WM\\R.WBF";
    EXPECT_EQ(entry<FromRecord>("PreCreateTextWatermarkBitmap")(&r, file), 1);
    void* dib = nullptr;
    DWORD size = 0;
    // A successful read answers 0, unlike the writers, which answer 1. The bits it hands out are
    // given back through FreeWatermarkDib.
    EXPECT_EQ(ReadWatermarkDib(file, &dib, &size, 0, nullptr, 0), 0);
    FreeWatermarkDib(dib);
}

} // namespace
