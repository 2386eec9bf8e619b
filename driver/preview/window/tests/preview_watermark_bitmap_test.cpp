// The job watermark's picture in the preview: loading, widening and recolouring.
#include "preview_app.h"
#include "preview_watermark_bitmap.h"
#include "view_tracker.h"
#include "watermark_file.h"
#include "watermark_overlay.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void put(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// A bottom-up BMP file of `bits` per pixel with the colour table (0x00RRGGBB) and rows of raw bytes.
std::vector<uint8_t> bmp(int width, int height, int bits, const std::vector<uint32_t>& table,
                         const std::vector<std::vector<uint8_t>>& rows) {
    std::vector<uint8_t> pixels;
    const size_t stride = (size_t(width) * bits / 8 + 3) / 4 * 4;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        std::vector<uint8_t> row = *it;
        row.resize(stride, 0);
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    std::vector<uint8_t> out{'B', 'M'};
    const uint32_t offset = 14 + 40 + uint32_t(table.size()) * 4;
    put(out, offset + uint32_t(pixels.size()), 4);
    put(out, 0, 4);
    put(out, offset, 4);
    put(out, 40, 4);
    put(out, uint32_t(width), 4);
    put(out, uint32_t(height), 4);
    put(out, 1, 2);
    put(out, uint32_t(bits), 2);
    put(out, 0, 4);
    put(out, uint32_t(pixels.size()), 4);
    put(out, 0, 4);
    put(out, 0, 4);
    put(out, uint32_t(table.size()), 4);
    put(out, 0, 4);
    for (uint32_t c : table)
        put(out, c, 4);
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// A white memory surface of w x h pixels.
struct Canvas {
    Canvas(int w, int h) {
        HDC screen = GetDC(nullptr);
        dc = CreateCompatibleDC(screen);
        bitmap = CreateCompatibleBitmap(screen, w, h);
        ReleaseDC(nullptr, screen);
        old = SelectObject(dc, bitmap);
        PatBlt(dc, 0, 0, w, h, WHITENESS);
    }
    ~Canvas() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
};

class WatermarkBitmap : public ::testing::Test {
protected:
    // The record of a user picture written to a file of this test's machine, so that the tests of this
    // fixture, run as processes side by side, never read each other's picture.
    WatermarkRecord picture(const std::vector<uint8_t>& file) {
        const std::string path = (machine.root() / "preview_watermark_test.bmp").string();
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
        WatermarkRecord r{};
        const std::u16string wide = vkr::toUtf16(path);
        std::memcpy(r.bitmapPath, wide.c_str(), (wide.size() + 1) * 2);
        r.kind = 1;
        return r;
    }
    static std::vector<uint8_t> pixel(const PreviewWatermarkBitmap& b, int x, int row) {
        const uint8_t* p = b.Bits() + size_t(row) * ((size_t(b.Width()) * 3 + 3) / 4 * 4) + size_t(x) * 3;
        return {p[0], p[1], p[2]};
    }
    vkr::testing::Machine machine;
};

// A 5-5-5 picture shows with its own colours, widened to 24 bits.
TEST_F(WatermarkBitmap, SixteenBitPictureIsWidenedTo24Bits) {
    // Red, green, blue, white as 5-5-5 words (little-endian).
    const WatermarkRecord r = picture(bmp(4, 1, 16, {}, {{0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0x7F}}));
    PreviewWatermarkBitmap b(&r, nullptr);
    ASSERT_TRUE(b.HasPicture());
    EXPECT_EQ(b.BitCount(), 24);
    EXPECT_EQ(b.Width(), 4);
    EXPECT_EQ(b.Height(), 1);
    EXPECT_EQ(pixel(b, 0, 0), (std::vector<uint8_t>{0, 0, 255}));
    EXPECT_EQ(pixel(b, 1, 0), (std::vector<uint8_t>{0, 255, 0}));
    EXPECT_EQ(pixel(b, 2, 0), (std::vector<uint8_t>{255, 0, 0}));
    EXPECT_EQ(pixel(b, 3, 0), (std::vector<uint8_t>{255, 255, 255}));
    EXPECT_EQ(b.Palette(), nullptr);
}

// Density, colour and grey mode recolour the work copy; the source stays for the next tint.
TEST_F(WatermarkBitmap, TintFollowsDensityColourAndGreyMode) {
    // A black text on white, as a text WBF holds it: index 0 black, 1 white.
    const WatermarkRecord text = picture(bmp(2, 1, 8, {0x000000, 0xFFFFFF}, {{0, 1}}));
    PreviewWatermarkBitmap b(&text, nullptr);
    ASSERT_TRUE(b.HasPicture());
    auto entry = [&](int i) {
        const RGBQUAD q = b.Info()->bmiColors[i];
        return std::vector<int>{q.rgbRed, q.rgbGreen, q.rgbBlue};
    };
    b.Tint(20, 0xFF0000, 1, 0); // red at density 20
    EXPECT_EQ(entry(0), (std::vector<int>{255, 204, 204}));
    EXPECT_EQ(entry(1), (std::vector<int>{255, 255, 255}));
    LOGPALETTE* palette = b.Palette();
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(palette->palNumEntries, 2);
    EXPECT_EQ(palette->palPalEntry[0].peGreen, 204);

    // Grey mode: red at full density is grey 76; white stays.
    const WatermarkRecord red = picture(bmp(2, 1, 24, {}, {{0, 0, 255, 255, 255, 255}}));
    PreviewWatermarkBitmap g(&red, nullptr);
    ASSERT_TRUE(g.HasPicture());
    g.Tint(100, 0, 0, 1);
    EXPECT_EQ(pixel(g, 0, 0), (std::vector<uint8_t>{76, 76, 76}));
    EXPECT_EQ(pixel(g, 1, 0), (std::vector<uint8_t>{255, 255, 255}));
    // Plain mode at full density leaves the work copy as it was; at half density toward white.
    g.Tint(100, 0, 0, 0);
    EXPECT_EQ(pixel(g, 0, 0), (std::vector<uint8_t>{76, 76, 76}));
    g.Tint(50, 0, 0, 0);
    EXPECT_EQ(pixel(g, 0, 0), (std::vector<uint8_t>{128, 128, 255}));
}

TEST_F(WatermarkBitmap, MissingOrBrokenPicturesLeaveNothingToDraw) {
    WatermarkRecord missing{};
    std::memcpy(missing.bitmapPath, u"/no/such/watermark.wbf", sizeof(u"/no/such/watermark.wbf"));
    std::vector<uint8_t> truncated = bmp(64, 64, 24, {}, std::vector<std::vector<uint8_t>>(64, std::vector<uint8_t>(192, 9)));
    truncated.resize(100);
    std::vector<uint8_t> notBitmap(200, 'x');
    std::vector<uint8_t> oddDepth = bmp(2, 2, 24, {}, {{1, 2, 3}, {4, 5, 6}});
    oddDepth[28] = 7; // 7 bits per pixel
    const struct {
        const char* name;
        WatermarkRecord record;
    } cases[] = {{"missing file", missing},
                 {"cut short", picture(truncated)},
                 {"not a bitmap", picture(notBitmap)},
                 {"odd depth", picture(oddDepth)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewWatermarkBitmap b(&c.record, nullptr);
        EXPECT_FALSE(b.HasPicture());
        EXPECT_EQ(b.Bits(), nullptr);
        EXPECT_EQ(b.Width(), 0);
        b.Tint(50, 0, 1, 1); // nothing to tint, nothing breaks
    }
    // The application answers whether the job's watermark has a picture, replacing the last one.
    const WatermarkRecord good = picture(bmp(2, 1, 24, {}, {{0, 0, 0, 255, 255, 255}}));
    EXPECT_TRUE(PreviewApp().LoadWatermarkBitmap(good));
    EXPECT_FALSE(PreviewApp().LoadWatermarkBitmap(missing));
    ASSERT_NE(PreviewApp().watermarkBitmap(), nullptr);
    EXPECT_FALSE(PreviewApp().watermarkBitmap()->HasPicture());
}

// Files whose offsets, sizes or depths do not fit leave the object empty; the colour table is read
// behind the header whatever its size.
TEST_F(WatermarkBitmap, LoaderRefusesOffsetsAndSizesThatDoNotFit) {
    const std::vector<uint8_t> good = bmp(2, 2, 8, {0x000000, 0xFF0000}, {{0, 1}, {1, 0}});
    auto with = [&](size_t at, uint32_t v, int bytes) {
        std::vector<uint8_t> f = good;
        for (int i = 0; i < bytes; ++i)
            f[at + size_t(i)] = uint8_t(v >> (8 * i));
        return f;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> file;
    } cases[] = {
        {"bits offset past the end", with(10, uint32_t(good.size() + 100), 4)},
        {"bits offset inside the header", with(10, 20, 4)},
        {"bits offset inside the colour table", with(10, 14 + 40 + 4, 4)},
        {"two bits per pixel", with(28, 2, 2)},
        {"header shorter than 40 bytes", with(14, 16, 4)},
        {"header larger than the file", with(14, 4000, 4)},
        {"rows beyond the bits", with(22, 40, 4)},
        {"huge width", with(18, 0x7FFFFFFF, 4)},
        {"more colours than the depth has", with(46, 300, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewWatermarkBitmap b(c.file.data(), c.file.size());
        EXPECT_FALSE(b.HasPicture());
    }
    std::vector<uint8_t> sixteen = bmp(2, 1, 16, {}, {{0, 0, 0, 0}});
    sixteen[30] = 2; // compressed other than 0 or 3
    EXPECT_FALSE(PreviewWatermarkBitmap(sixteen.data(), sixteen.size()).HasPicture());
    PreviewWatermarkBitmap plain(good.data(), good.size());
    EXPECT_TRUE(plain.HasPicture());

    // A 108-byte header: the colours follow it, not byte 54.
    std::vector<uint8_t> v4(good.begin(), good.begin() + 54);
    v4[14] = 108;
    v4.insert(v4.end(), 68, 0);
    const uint32_t table[2] = {0x00000000, 0x0000FF00};
    v4.insert(v4.end(), reinterpret_cast<const uint8_t*>(table), reinterpret_cast<const uint8_t*>(table) + 8);
    v4.insert(v4.end(), good.end() - 8, good.end());
    const uint32_t offset = 14 + 108 + 8;
    std::memcpy(v4.data() + 10, &offset, 4);
    PreviewWatermarkBitmap wide(v4.data(), v4.size());
    ASSERT_TRUE(wide.HasPicture());
    EXPECT_EQ(wide.Info()->bmiColors[1].rgbGreen, 255);
    EXPECT_EQ(wide.Info()->bmiColors[1].rgbRed, 0);
}

// The magnifier's overlay: the watermark's rectangle in every cell for each position.
TEST_F(WatermarkBitmap, OverlayRectanglesFollowPositionMirrorAndCells) {
    // 2:1: twice as wide as high.
    WatermarkRecord r = picture(bmp(4, 2, 24, {}, {std::vector<uint8_t>(12, 0), std::vector<uint8_t>(12, 0)}));
    r.sizePercent = 100;
    const RECT one[4] = {{0, 0, 200, 200}};
    const struct {
        int16_t position;
        int32_t mirrored, left;
        RECT expected;
    } cases[] = {
        {0, 0, 0, {0, 50, 200, 150}},   {1, 1, 0, {0, 0, 200, 100}},
        {9, 0, 5000, {100, 0, 300, 100}}, {8, 0, 0, {0, 100, 200, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        r.position = c.position;
        r.bounds[0] = c.left;
        WatermarkOverlay o(r, c.mirrored, 0, 1, RECT{0, 0, 200, 200}, one, 0);
        ASSERT_EQ(o.cellRects().size(), 1u);
        EXPECT_TRUE(EqualRect(&o.cellRects()[0], &c.expected));
    }
    // In a wide cell the height limits the picture, which keeps its aspect; position 1 mirrored lands top
    // right.
    r.position = 1;
    r.sizePercent = 50;
    const RECT tall[4] = {{0, 0, 400, 100}};
    WatermarkOverlay m(r, 1, 0, 1, RECT{0, 0, 400, 100}, tall, 0);
    EXPECT_EQ(m.cellRects()[0].right, 400);
    EXPECT_EQ(m.cellRects()[0].bottom - m.cellRects()[0].top, 50);
    // The custom position follows a drag.
    r.position = 9;
    r.sizePercent = 100;
    WatermarkOverlay d(r, 0, 0, 1, RECT{0, 0, 200, 200}, one, 0);
    d.SetCustomPosition(5000, 0);
    EXPECT_EQ(d.cellRects()[0].left, 100);
    // Four cells, relative to the page's origin; a cell of zero width gets an empty rectangle.
    const RECT four[4] = {{100, 100, 300, 300}, {300, 100, 500, 300}, {100, 300, 100, 500}, {300, 300, 500, 500}};
    r.position = 0;
    r.density = 100;
    WatermarkOverlay q(r, 0, 0, 4, RECT{100, 100, 500, 500}, four, 0);
    ASSERT_EQ(q.cellRects().size(), 4u);
    EXPECT_EQ(q.cellRects()[0].left, 0);
    EXPECT_EQ(q.cellRects()[0].top, 50);
    EXPECT_EQ(q.cellRects()[1].left, 200);
    EXPECT_EQ(q.cellRects()[3].top, 250);
    EXPECT_TRUE(IsRectEmpty(&q.cellRects()[2]));
    // Drawing: nothing where the clip meets no watermark, the picture ANDed where it does.
    Canvas canvas(200, 200);
    HDC dc = canvas.dc;
    q.PrepareTint();
    const RECT all{0, 0, 200, 200};
    EXPECT_FALSE(q.Draw(dc, all, RECT{0, 0, 10, 10}, 0));
    EXPECT_EQ(GetPixel(dc, 5, 5) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_TRUE(q.Draw(dc, all, RECT{0, 0, 200, 200}, 1));
    EXPECT_EQ(GetPixel(dc, 100, 100) & 0xFFFFFF, 0u);
    EXPECT_EQ(GetPixel(dc, 100, 10) & 0xFFFFFF, 0xFFFFFFu);
}

// The page view's rectangles: one pixel inside the cell's edges, mirrored pages swap left and right.
TEST(PageWatermarkPlace, PositionsInTheCellOfThePageView) {
    WatermarkRecord r{};
    r.sizePercent = 100;
    const RECT cell{10, 20, 210, 220};
    const POINT origin{31, 40};
    const struct {
        int16_t position;
        bool mirrored, boundsOnly;
        int32_t left;
        POINT at;
    } cases[] = {
        {0, false, false, 0, {10 + 31, 20 + 50 + 40}}, // centred: x = left + ox, y = top + 50 + oy
        {3, true, false, 0, {10 + 31 + 1, 20 + 40 + 1}}, // top right mirrored: the left edge
        {3, false, false, 0, {210 - 200 + 31 - 1, 20 + 40 + 1}},
        {9, false, false, 5000, {10 + 99 + 31 + 1, 20 + 40 + 1}},
        {0, false, true, 0, {10 + 31 + 1, 20 + 40 + 1}}, // bounds only: the custom place
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        r.position = c.position;
        r.bounds[0] = c.left;
        const RECT p = PlaceWatermarkInCell(cell, 4, 2, r, c.mirrored, c.boundsOnly, origin);
        EXPECT_EQ(p.left, c.at.x);
        EXPECT_EQ(p.top, c.at.y);
        EXPECT_EQ(p.right - p.left, 200);
        EXPECT_EQ(p.bottom - p.top, 100);
    }
}

// The tracker keeps its size and stays inside its bounds; its markers are XOR drawings.
TEST(ViewTracker, ClampsToTheBoundsAndDrawsInXor) {
    CWnd* none = nullptr;
    CViewTracker t(&none);
    t.SetBounds(RECT{0, 0, 300, 200});
    t.SetMargin(16);
    const struct {
        RECT proposed, expected;
    } cases[] = {
        {{10, 10, 60, 40}, {10, 10, 60, 40}},       // inside: kept
        {{-20, 10, 30, 40}, {0, 10, 50, 40}},       // pushed back from the left
        {{280, 190, 330, 220}, {250, 170, 300, 200}}, // and from the bottom right
        {{10, 10, 400, 40}, {0, 10, 300, 40}},      // wider than the bounds: cut to them
    };
    for (const auto& c : cases) {
        const RECT got = t.ClampRect(c.proposed);
        EXPECT_TRUE(EqualRect(&got, &c.expected)) << got.left << "," << got.top << "," << got.right << "," << got.bottom;
    }
    // Without bounds any place is taken.
    t.SetBounds(RECT{});
    const RECT far{-500, -500, -450, -470};
    const RECT kept = t.ClampRect(far);
    EXPECT_TRUE(EqualRect(&kept, &far));
    // The tracker rectangle is the tracked size plus the margin, at least 30 wide, around its centre.
    t.ClampRect(RECT{100, 100, 110, 150});
    EXPECT_EQ(t.m_rect, CRect(90, 92, 120, 158));
    // A click centres the tracked area on the point, within bounds.
    t.SetBounds(RECT{0, 0, 300, 200});
    t.ClampRect(RECT{10, 10, 60, 40});
    EXPECT_EQ(t.CentreOn(POINT{150, 100}).x, 150);
    EXPECT_EQ(t.CentreOn(POINT{5, 5}).x, 25);
    EXPECT_EQ(t.CentreOn(POINT{5, 5}).y, 15);
    EXPECT_EQ(t.tracked().left, 10); // nothing changed

    Canvas canvas(300, 200);
    HDC dc = canvas.dc;
    CDC wrap;
    wrap.Attach(dc);
    auto image = [&] {
        std::vector<COLORREF> px;
        for (int y = 0; y < 200; y += 1)
            for (int x = 0; x < 300; x += 1)
                px.push_back(GetPixel(dc, x, y));
        return px;
    };
    const auto blank = image();
    t.DrawMarkers(&wrap);
    const auto marked = image();
    EXPECT_NE(marked, blank);
    t.DrawMarkers(&wrap); // in the same place: nothing changes
    EXPECT_EQ(image(), marked);
    t.MoveCentreTo(&wrap, POINT{150, 100});
    EXPECT_NE(image(), marked);
    t.MoveCentreTo(&wrap, POINT{35, 25}); // back: the first drawing again
    EXPECT_EQ(image(), marked);
    t.ForgetMarkers();
    t.DrawMarkers(&wrap); // drawn once more where they are: taken back
    EXPECT_EQ(image(), blank);
    wrap.Detach();
}

// The driver's watermark file: its counts must fit it; a rewrite needs the same counts and keeps the
// header.
TEST_F(WatermarkBitmap, WatermarkFileIsReadWhenItsCountsFitAndReplacedWhole) {
    const std::string path = (machine.root() / "watermarks.dat").string();
    const std::u16string wide = vkr::toUtf16(path);
    auto write = [&](uint32_t predefined, uint32_t user, size_t records) {
        std::vector<uint8_t> f(18, 0);
        std::memcpy(f.data() + 6, &predefined, 4);
        std::memcpy(f.data() + 10, &user, 4);
        const uint32_t most = 20;
        std::memcpy(f.data() + 14, &most, 4);
        for (size_t i = 0; i < records; ++i) {
            WatermarkRecord r{};
            r.index = int16_t(i);
            r.sizePercent = int16_t(10 + i);
            f.insert(f.end(), reinterpret_cast<uint8_t*>(&r), reinterpret_cast<uint8_t*>(&r) + sizeof r);
        }
        FILE* out = std::fopen(path.c_str(), "wb");
        std::fwrite(f.data(), 1, f.size(), out);
        std::fclose(out);
    };
    std::vector<WatermarkRecord> list;
    int32_t most = 0;
    write(2, 1, 3);
    ASSERT_TRUE(ReadWatermarkFile(wide.c_str(), list, &most));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].sizePercent, 12);
    EXPECT_EQ(most, 20);
    // Counts the file cannot hold: nothing is read (no allocation from the header's words).
    for (auto counts : {std::pair<uint32_t, uint32_t>{2, 2}, {0xFFFFFFFFu, 2}, {40000, 0}}) {
        write(counts.first, counts.second, 3);
        EXPECT_FALSE(ReadWatermarkFile(wide.c_str(), list, &most));
        EXPECT_TRUE(list.empty());
    }
    // A rewrite: the records change, the header stays.
    write(2, 1, 3);
    ASSERT_TRUE(ReadWatermarkFile(wide.c_str(), list, &most));
    list[1].sizePercent = 77;
    EXPECT_TRUE(WriteWatermarkFile(wide.c_str(), list));
    std::vector<WatermarkRecord> again;
    ASSERT_TRUE(ReadWatermarkFile(wide.c_str(), again, &most));
    EXPECT_EQ(again[1].sizePercent, 77);
    EXPECT_EQ(most, 20);
    // The file changed meanwhile (a user record more): it is left as it is.
    write(2, 2, 4);
    EXPECT_FALSE(WriteWatermarkFile(wide.c_str(), list));
    ASSERT_TRUE(ReadWatermarkFile(wide.c_str(), again, &most));
    EXPECT_EQ(again.size(), 4u);
    EXPECT_EQ(again[1].sizePercent, 11);
}

// The stamp module's pictures: a type-16000 bitmap file image named by resourceId, bounded by its
// resource; a predefined text watermark whose file went is drawn again from the module's create-info
// string and shown at once, the file staying for later loads.
TEST_F(WatermarkBitmap, StampModulePicturesAndRebuiltTextWatermarks) {
    HMODULE stamp = LoadLibraryExW(vkr::toUtf16((vkr::testing::outDir() / "Wmtestres.so").string()).c_str(),
                                   nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(stamp, nullptr);
    WatermarkRecord r{};
    r.kind = watermark::kPredefinedResource;
    r.resourceId = 16022;
    PreviewWatermarkBitmap picture(&r, stamp);
    ASSERT_TRUE(picture.HasPicture());
    EXPECT_EQ(picture.Width(), 8);
    EXPECT_EQ(picture.Height(), 2);
    r.resourceId = 16023; // shorter than the picture its header announces
    EXPECT_FALSE(PreviewWatermarkBitmap(&r, stamp).HasPicture());

    const std::string file = (machine.root() / "top_secret.wbf").string();
    std::remove(file.c_str());
    WatermarkRecord text{};
    text.kind = watermark::kPredefinedFile;
    text.resourceId = 16020; // "Top Secret,,330,"
    const std::u16string wide = vkr::toUtf16(file);
    std::memcpy(text.bitmapPath, wide.c_str(), (wide.size() + 1) * 2);
    PreviewWatermarkBitmap rebuilt(&text, stamp);
    ASSERT_TRUE(rebuilt.HasPicture());
    EXPECT_GT(rebuilt.Width(), 0);
    // The run-length coded text draws: some of it darkens a white page.
    Canvas canvas(100, 100);
    HDC dc = canvas.dc;
    ASSERT_TRUE(StretchWatermark(dc, RECT{0, 0, 100, 100}, rebuilt, 0, 0, rebuilt.Width(), std::abs(rebuilt.Height()),
                                 false, 600));
    int dark = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            dark += (GetPixel(dc, x, y) & 0xFFFFFF) != 0xFFFFFF;
    EXPECT_GT(dark, 0);
    FILE* f = std::fopen(file.c_str(), "rb");
    EXPECT_NE(f, nullptr);
    if (f)
        std::fclose(f);
    // Without a create-info string under that number nothing is made.
    std::remove(file.c_str());
    text.resourceId = 16099;
    EXPECT_FALSE(PreviewWatermarkBitmap(&text, stamp).HasPicture());
    FreeLibrary(stamp);
}

} // namespace
