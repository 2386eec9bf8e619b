// Pages drawn through the recorder, read back with the job engine's own record readers; the device
// geometry a DEVMODE gives; the job record the engine receives.
#include "barcode_text_object.h"
#include "document_job.h"
#include "graph_device.h"
#include "job_context.h"
#include "page_recorder.h"
#include "record_readers.h"
#include "spool_records.h"
#include "spool_store.h"
#include "spool_walk.h"

#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

namespace {

using Bytes = std::vector<uint8_t>;

template <typename T> T at(const uint8_t* p, size_t offset) {
    T v;
    std::memcpy(&v, p + offset, sizeof v);
    return v;
}

// A page as the engine walks it: each record's type and where it starts.
struct Walked : SpoolWalk {
    Bytes block;
    const uint8_t* record(size_t i) const { return block.data() + kSpoolHeaderSize + offsets[i]; }
};

Walked walk(PageRecorder& page) {
    Walked w;
    w.block = page.Finish().BuildMemory();
    static_cast<SpoolWalk&>(w) = WalkSpool(
        [&](SpoolStore& s) { return s.SetMemoryPage(w.block.data(), int32_t(w.block.size())) == 1; });
    return w;
}

const RECT kBox{10, 20, 110, 70};
const VkrPathPoint kSquare[] = {{VKR_PT_MOVE, 10, 10},
                                {VKR_PT_LINE, 50, 10},
                                {VKR_PT_LINE, 50, 50},
                                {VKR_PT_LINE | VKR_PT_CLOSE, 10, 50}};
const VkrPathPoint kCurve[] = {{VKR_PT_MOVE, 0, 0},
                               {VKR_PT_BEZIER, 10, 40},
                               {VKR_PT_BEZIER, 30, 40},
                               {VKR_PT_BEZIER, 40, 0},
                               {VKR_PT_LINE, 80, 0}};

VkrPen pen(COLORREF c, LONG width = 3) {
    return {PS_SOLID, width, c, 0, nullptr};
}
VkrBrush brush(COLORREF c) {
    VkrBrush b{};
    b.style = BS_SOLID;
    b.color = c;
    b.backColor = RGB(255, 255, 255);
    return b;
}

// A 1-bpp glyph image, 10 x 12, its rows two bytes apart.
struct GlyphImage {
    std::vector<BYTE> bits = std::vector<BYTE>(24, 0xFF);
    VkrGlyph glyph(DWORD code, LONG x, LONG y) const {
        VkrGlyph g{};
        g.code = code;
        g.origin = {x, y + 10};
        g.imagePos = {x, y};
        g.image = {10, 12, 1, 2, TRUE, bits.data(), 0, nullptr};
        return g;
    }
};

struct DrawCase {
    const char* name;
    std::function<void(PageRecorder&)> draw;
    std::vector<uint8_t> types;
};

TEST(Recorder, DrawingTableGivesTheRecordsTheEngineReads) {
    static const VkrPen red = pen(RGB(255, 0, 0));
    static const VkrBrush blue = brush(RGB(0, 0, 255));
    static const GlyphImage image;
    const std::vector<DrawCase> cases = {
        {"filled square",
         [](PageRecorder& p) { p.Path(kSquare, 4, VKR_PATH_FILL, nullptr, &blue, ALTERNATE, R2_COPYPEN); },
         {0x62, 0x64, 0x31, 0x32, 0x33, 0x14}},
        {"stroked square twice: state once",
         [](PageRecorder& p) {
             p.Path(kSquare, 4, VKR_PATH_STROKE, &red, nullptr, ALTERNATE, R2_COPYPEN);
             p.Path(kSquare, 4, VKR_PATH_STROKE, &red, nullptr, ALTERNATE, R2_COPYPEN);
         },
         {0x61, 0x64, 0x31, 0x32, 0x33, 0x31, 0x32, 0x33, 0x14}},
        {"two figures stroke as two paths",
         [](PageRecorder& p) {
             const VkrPathPoint two[] = {
                 {VKR_PT_MOVE, 0, 0}, {VKR_PT_LINE, 9, 0}, {VKR_PT_MOVE, 0, 5}, {VKR_PT_LINE, 9, 5}};
             p.Path(two, 4, VKR_PATH_STROKE, &red, nullptr, ALTERNATE, R2_COPYPEN);
         },
         {0x61, 0x64, 0x31, 0x32, 0x33, 0x31, 0x32, 0x33, 0x14}},
        {"hollow brush and null pen draw nothing",
         [](PageRecorder& p) {
             VkrBrush hollow{};
             hollow.style = BS_NULL;
             VkrPen none{PS_NULL, 1, 0, 0, nullptr};
             p.Path(kSquare, 4, VKR_PATH_FILL | VKR_PATH_STROKE, &none, &hollow, ALTERNATE, R2_COPYPEN);
         },
         {0x14}},
        {"pattern fill blt",
         [](PageRecorder& p) { p.Blt(kBox, nullptr, nullptr, nullptr, nullptr, &blue, 0xF0F0); },
         {0x62, 0x41, 0x14}},
        {"glyphs: colour, bitmap, then the same bitmap by id",
         [](PageRecorder& p) {
             VkrGlyph g[] = {image.glyph('A', 5, 5), image.glyph('A', 20, 5)};
             VkrFontInfo f{u"Arial", 12, 400, 0, FALSE, FALSE, FALSE};
             p.Text(f, RGB(0, 0, 0), g, 2);
         },
         {0x63, 0x23, 0x23, 0x14}},
        {"clip: one rectangle, back to the page, several rectangles as a clip path",
         [](PageRecorder& p) {
             p.Clip(&kBox, 1);
             p.Clip(nullptr, 0);
             RECT two[] = {{0, 0, 10, 10}, {20, 0, 30, 10}};
             p.Clip(two, 2);
         },
         {0x51, 0x52, 0x31, 0x32, 0x33, 0x14}},
    };
    for (const DrawCase& c : cases) {
        PageRecorder page(2000, 3000, {});
        c.draw(page);
        Walked w = walk(page);
        EXPECT_TRUE(w.clean) << c.name;
        EXPECT_EQ(w.types, c.types) << c.name;
    }
}

TEST(Recorder, PathRecordsCarryKindsPointsAndFillRule) {
    const VkrPen red = pen(RGB(255, 0, 0), 5);
    const VkrBrush blue = brush(RGB(0, 0, 255));
    PageRecorder page(2000, 3000, {});
    page.Path(kSquare, 4, VKR_PATH_FILL, nullptr, &blue, WINDING, R2_COPYPEN);
    page.Path(kCurve, 5, VKR_PATH_STROKE, &red, nullptr, ALTERNATE, R2_COPYPEN);
    Walked w = walk(page);
    ASSERT_TRUE(w.clean);
    ASSERT_EQ(w.types,
              (std::vector<uint8_t>{0x62, 0x64, 0x31, 0x32, 0x33, 0x61, 0x64, 0x31, 0x32, 0x33, 0x14}));
    // Fill: one polygon of four points, non-zero winding (end flags 0x08 | 0x01); bounds from the engine.
    const uint8_t* fig = w.record(3);
    EXPECT_EQ(at<uint16_t>(fig, 2), 16406);
    EXPECT_EQ(at<uint32_t>(fig, 4), 1u);
    EXPECT_EQ(at<uint32_t>(fig, 8), 4u);
    FigureRect r{};
    ASSERT_TRUE(FigureBounds(16406, 1, fig + 8, 4 + 16, false, r));
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.bottom, 50);
    EXPECT_EQ(w.record(4)[1], 0x09);
    // Brush: solid blue, colour red | green << 8 | blue << 16.
    EXPECT_EQ(w.record(0)[2], BS_SOLID);
    EXPECT_EQ(at<uint32_t>(w.record(0), 4), 0xFF0000u);
    // Pen: width 5, red; the stroke is a Bezier run whose straight piece became a straight curve.
    EXPECT_EQ(at<uint16_t>(w.record(5), 6), 5);
    EXPECT_EQ(at<uint32_t>(w.record(5), 8), 0x0000FFu);
    const uint8_t* run = w.record(8);
    EXPECT_EQ(at<uint16_t>(run, 2), 1);
    EXPECT_EQ(at<uint32_t>(run, 4), 7u); // start, three controls and end, then a line as three more
    EXPECT_EQ(at<int16_t>(run, 8 + 4 * 6), 80);
    EXPECT_EQ(w.record(9)[1], 0x04);
    // Mixes: copy pen; the fill's gaps take the same mix (opaque), the stroke's leave the page.
    EXPECT_EQ(at<uint16_t>(w.record(1), 2), 0x0D0D);
    EXPECT_EQ(at<uint16_t>(w.record(6), 2), 0x0B0D);
}

TEST(Recorder, FarCoordinatesUseTheWideForms) {
    const VkrPen red = pen(RGB(255, 0, 0));
    const VkrPathPoint far[] = {{VKR_PT_MOVE, 0, 0}, {VKR_PT_LINE, 40000, 100}};
    std::vector<BYTE> px(4 * 2 * 2, 0x80);
    VkrBitmap src{2, 2, 32, 8, TRUE, px.data(), 0, nullptr};
    RECT dst{0, 0, 40000, 10}, srcRect{0, 0, 2, 2};
    GlyphImage image;
    VkrGlyph g = image.glyph('x', 50000, 10);
    VkrFontInfo f{u"Arial", 12, 400, 0, FALSE, FALSE, FALSE};
    RECT clip{0, 0, 70000, 10};
    PageRecorder page(80000, 3000, {});
    page.Path(far, 2, VKR_PATH_STROKE, &red, nullptr, ALTERNATE, R2_COPYPEN);
    page.Blt(dst, &src, &srcRect, nullptr, nullptr, nullptr, 0xCCCC);
    page.Text(f, 0, &g, 1);
    page.Clip(&clip, 1);
    Walked w = walk(page);
    ASSERT_TRUE(w.clean);
    ASSERT_EQ(w.types, (std::vector<uint8_t>{0x61, 0x64, 0x31, 0x32, 0x33, 0x42, 0x63, 0x24, 0x51, 0x14}));
    EXPECT_EQ(w.record(2)[1], 0x81);
    EXPECT_EQ(w.record(3)[1], 0x80);
    EXPECT_EQ(at<int32_t>(w.record(3), 8 + 8), 40000);
    EXPECT_EQ(w.record(8)[1], 0x81);
    // The long bitmap form: x, y at 8 and 12; width at 8, height at 12 of the bitmap.
    const uint8_t* blit = w.record(7);
    EXPECT_EQ(at<int32_t>(blit, 8), 50000);
    EXPECT_EQ(at<uint32_t>(blit + 16, 8), 10u);
    EXPECT_EQ(at<uint32_t>(blit + 16, 12), 12u);
    EXPECT_EQ(at<int32_t>(blit, 4), int32_t(BitmapDataLength(blit + 16, 1 << 20)));
}

TEST(Recorder, GlyphBitmapsAreCachedByIdWithTheirHeight) {
    GlyphImage a, b;
    b.bits[0] = 0x0F;
    VkrGlyph g[] = {a.glyph('A', 5, 5), b.glyph('B', 20, 5), a.glyph('A', 35, 5)};
    VkrFontInfo f{u"Arial", 12, 400, 0, FALSE, FALSE, FALSE};
    PageRecorder page(2000, 3000, {});
    page.Text(f, RGB(0, 128, 0), g, 3);
    Walked w = walk(page);
    ASSERT_TRUE(w.clean);
    ASSERT_EQ(w.types, (std::vector<uint8_t>{0x63, 0x23, 0x23, 0x23, 0x14}));
    EXPECT_EQ(w.record(0)[2], 128); // the text colour, green
    const uint8_t* first = w.record(1);
    const uint8_t* bitmap = first + 8;
    EXPECT_EQ(at<int16_t>(first, 2), int16_t(BitmapDataLength(bitmap, 1 << 20)));
    EXPECT_EQ(at<uint16_t>(bitmap, 0), 1);   // cache id
    EXPECT_EQ(at<int16_t>(bitmap, 4), 10);   // width
    EXPECT_EQ(at<int16_t>(bitmap, 6), 12);   // height, not bytes per line
    EXPECT_EQ(at<uint16_t>(bitmap, 2), 48u); // 12 rows of four bytes
    // Bits past the width of a row are not ink.
    EXPECT_EQ(bitmap[8 + 1], 0xC0);
    EXPECT_EQ(at<uint16_t>(w.record(2) + 8, 0), 2);
    EXPECT_EQ(at<int16_t>(w.record(3), 2), -1); // the first bitmap again, by id
    EXPECT_EQ(at<int16_t>(w.record(3), 4), 35);
}

TEST(Recorder, ImagesCarryTheDestinationFirstAndOnlyTheRowsUsed) {
    // A 3 x 4 bottom-up 24-bit picture; the transfer reads rows 1-2 into the destination.
    std::vector<BYTE> px(12 * 4, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x) {
            px[size_t(y) * 12 + size_t(x) * 3 + 2] = BYTE(10 * (3 - y)); // red by top-down row
            px[size_t(y) * 12 + size_t(x) * 3 + 0] = BYTE(x);
        }
    VkrBitmap src{3, 4, 24, 12, FALSE, px.data(), 0, nullptr};
    RECT srcRect{0, 1, 3, 3}, dst{100, 200, 130, 220};
    PageRecorder page(2000, 3000, {});
    page.Blt(dst, &src, &srcRect, nullptr, nullptr, nullptr, 0xCCCC);
    Walked w = walk(page);
    ASSERT_TRUE(w.clean);
    ASSERT_EQ(w.types, (std::vector<uint8_t>{0x41, 0x14}));
    const uint8_t* r = w.record(0);
    EXPECT_EQ(r[1], 0x1);
    EXPECT_EQ(r[2], 0xCC);
    EXPECT_EQ(ImageTargetOrigin(r).x, 100);
    EXPECT_EQ(ImageTargetOrigin(r).y, 200);
    EXPECT_EQ(ImageTargetSize(r).x, 30);
    EXPECT_EQ(at<int16_t>(r, 12 + 2), 0); // source rectangle, rows of the block
    EXPECT_EQ(at<int16_t>(r, 12 + 6), 2);
    const uint8_t* block = r + 12 + 8 + 4;
    EXPECT_EQ(at<uint32_t>(r, 12 + 8), 28u + 2 * 12);
    EXPECT_EQ(at<uint16_t>(block, 0), 5);    // three bytes a pixel: blue, green, red
    EXPECT_EQ(at<uint32_t>(block, 8), 2u);   // two rows
    EXPECT_EQ(at<uint32_t>(block, 12), 12u); // 9 bytes a row padded to 12
    EXPECT_EQ(block[28 + 2], 10);            // top-down row 1 of the picture
    EXPECT_EQ(block[28 + 12 + 2], 20);
    EXPECT_EQ(block[28 + 3], 1); // pixel 1's blue
    EXPECT_EQ(block[28 + 9], 0); // the row's padding
}

TEST(Recorder, BarcodeFacesBecomeTextRunsWithTheirFontId) {
    GlyphImage image;
    VkrGlyph g[] = {image.glyph('1', 100, 40), image.glyph('2', 112, 40), image.glyph(0x1F600, 124, 40)};
    VkrFontInfo f{u"my code128", 40, 400, 0, FALSE, FALSE, FALSE};
    PageRecorder page(2000, 3000, {{u"My Code128", 1025}});
    page.Text(f, 0, g, 3);
    Walked w = walk(page);
    ASSERT_TRUE(w.clean);
    ASSERT_EQ(w.types, (std::vector<uint8_t>{0x21, 0x14}));
    const uint8_t* r = w.record(0);
    EXPECT_EQ(r[1], 0x04);
    EXPECT_EQ(at<uint16_t>(r, 2), 1025);
    EXPECT_EQ(at<int16_t>(r, 8), 100);
    EXPECT_EQ(at<int16_t>(r, 10), 40);
    EXPECT_EQ(at<int32_t>(r, 20), 4); // a surrogate pair counts two code units
    EXPECT_EQ(at<uint16_t>(r, 28), u'1');
    EXPECT_EQ(r[28 + 2], 1);
    EXPECT_EQ(at<uint16_t>(r, 28 + 16), 0xD83D);
    // Page attributes: black content only.
    EXPECT_EQ(w.record(1)[1], 0x02);
}

TEST(Recorder, PageAttributesTellBlackFromColour) {
    const VkrBrush black = brush(RGB(0, 0, 0)), red = brush(RGB(200, 0, 0));
    for (auto [b, flags] : {std::pair{&black, 0x02}, std::pair{&red, 0x04}}) {
        PageRecorder page(2000, 3000, {});
        page.Path(kSquare, 4, VKR_PATH_FILL, nullptr, b, ALTERNATE, R2_COPYPEN);
        Walked w = walk(page);
        EXPECT_EQ(w.record(w.types.size() - 1)[1], flags);
    }
}

TEST(Recorder, BitmapBlocksOfEveryDepth) {
    struct Case {
        LONG bpp;
        uint16_t kind;
        uint32_t table, rowBytes;
    };
    for (const Case& c : {Case{1, 0, 8, 4}, Case{4, 1, 64, 4}, Case{8, 2, 1024, 8}, Case{16, 5, 0, 16},
                          Case{24, 5, 0, 16}, Case{32, 5, 0, 16}}) {
        std::vector<BYTE> bits(64 * 2, 0xFF);
        RGBQUAD pal[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        VkrBitmap b{5, 2, c.bpp, 32, TRUE, bits.data(), c.bpp <= 8 ? 2u : 0u, pal};
        Bytes block = BitmapBlockOf(b, 0, 2);
        ASSERT_FALSE(block.empty()) << c.bpp;
        EXPECT_EQ(at<uint16_t>(block.data(), 0), c.kind) << c.bpp;
        EXPECT_EQ(at<uint32_t>(block.data(), 12), c.rowBytes) << c.bpp;
        EXPECT_EQ(at<uint32_t>(block.data(), 16), c.table) << c.bpp;
        EXPECT_EQ(block.size(), 28 + c.table + 2 * c.rowBytes) << c.bpp;
    }
    VkrBitmap odd{5, 2, 12, 32, TRUE, nullptr, 0, nullptr};
    EXPECT_TRUE(BitmapBlockOf(odd, 0, 2).empty());
}

// A queue that knows two papers and answers fixed margins.
class FakeQueue final : public PaperLookup {
public:
    bool PaperSize(short id, POINT& size) override {
        if (id == 300)
            return size = {1000, 500}, true;
        return false;
    }
    bool Margins(const DEVMODEW* dm, LONG& top, LONG& bottom) override {
        if (!dm)
            return false;
        top = 36;
        bottom = 72;
        return true;
    }
    bool DefaultResolution(LONG& x, LONG& y) override {
        x = 720;
        y = 360;
        return true;
    }
};

TEST(Device, GeometryFromTheDevmode) {
    struct Case {
        const char* name;
        DWORD fields;
        short paper, width, length, quality, yres, orientation;
        DeviceGeometry want;
    };
    const Case cases[] = {
        {"A4 at 360 dpi",
         DM_PAPERSIZE | DM_PRINTQUALITY,
         DMPAPER_A4,
         0,
         0,
         360,
         0,
         1,
         {360, 360, 2976, 4209, {0, 36, 2976, 4209 - 72}, 1}},
        {"the queue's own paper",
         DM_PAPERSIZE | DM_PRINTQUALITY,
         300,
         0,
         0,
         254,
         0,
         1,
         {254, 254, 1000, 500, {0, 25, 1000, 500 - 50}, 1}},
        {"custom size wins, 720 x 360",
         DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH | DM_PRINTQUALITY | DM_YRESOLUTION,
         DMPAPER_A4,
         1000,
         1500,
         720,
         360,
         1,
         {720, 360, 2835, 2126, {0, 36, 2835, 2126 - 72}, 1}},
        {"landscape turns the sheet and the margins",
         DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH | DM_ORIENTATION,
         0,
         1000,
         1500,
         0,
         0,
         2,
         {360, 720, 2126, 2835, {36, 0, 2126 - 72, 2835}, 2}},
        {"nothing known: a 100 x 150 mm label at the model's resolution",
         0,
         0,
         0,
         0,
         0,
         0,
         1,
         {720, 360, 2835, 2126, {0, 36, 2835, 2126 - 72}, 1}},
    };
    for (const Case& c : cases) {
        DEVMODEW dm{};
        dm.dmSize = sizeof dm;
        dm.dmFields = c.fields;
        dm.dmPaperSize = c.paper;
        dm.dmPaperWidth = c.width;
        dm.dmPaperLength = c.length;
        dm.dmPrintQuality = c.quality;
        dm.dmYResolution = c.yres;
        dm.dmOrientation = c.orientation;
        FakeQueue q;
        DeviceGeometry g;
        ASSERT_TRUE(DescribeDevice(&dm, q, g)) << c.name;
        EXPECT_EQ(g.dpiX, c.want.dpiX) << c.name;
        EXPECT_EQ(g.dpiY, c.want.dpiY) << c.name;
        EXPECT_EQ(g.paperWidth, c.want.paperWidth) << c.name;
        EXPECT_EQ(g.paperHeight, c.want.paperHeight) << c.name;
        EXPECT_EQ(g.printable.left, c.want.printable.left) << c.name;
        EXPECT_EQ(g.printable.top, c.want.printable.top) << c.name;
        EXPECT_EQ(g.printable.right, c.want.printable.right) << c.name;
        EXPECT_EQ(g.printable.bottom, c.want.printable.bottom) << c.name;
        EXPECT_EQ(g.orientation, c.want.orientation) << c.name;
    }
}

TEST(Job, RecordHoldsWhatTheEngineReads) {
    DocumentSettings s;
    s.printerName = u"Lab";
    s.driverName = u"VK-R2200";
    s.dataFile = u"C:\\drivers\\VKR2200.VIF";
    s.geometry = {360, 720, 1417, 4252, {0, 36, 1417, 4180}, DMORIENT_LANDSCAPE};
    QueueBarcodeFont f;
    f.face = u"Code";
    f.entry[0] = 1;
    f.entry[128] = 0x01;
    f.entry[129] = 0x04;
    s.settings.barcodeFonts = {f, f};
    auto r = std::make_unique<JobRecord>();
    std::memset(r.get(), 0xFF, sizeof *r); // nothing of an earlier job may be left
    FillJobRecord(s, *r);
    const auto* b = reinterpret_cast<const uint8_t*>(r.get());
    EXPECT_EQ(at<uint16_t>(b, 0) & 0x4000, 0x4000);
    EXPECT_EQ(at<uint16_t>(b, 1224), 15496);
    EXPECT_EQ(at<int16_t>(b, 1230), 3);
    EXPECT_EQ(at<uint16_t>(b, 1236), 360);
    EXPECT_EQ(at<uint16_t>(b, 1238), 720);
    EXPECT_EQ(at<int16_t>(b, 36), 2);
    EXPECT_EQ(at<uint32_t>(b, 4), 1417u);
    EXPECT_EQ(at<uint32_t>(b, 8), 4144u);
    EXPECT_EQ(at<uint32_t>(b, 12), 1417u);
    EXPECT_EQ(at<uint32_t>(b, 16), 4144u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(b + 56)), u"C:\\drivers\\VKR2200.VIF");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(b + 704)), u"Lab");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(b + 1976)), u"VK-R2200");
    EXPECT_EQ(at<uint32_t>(b, 28), uint32_t(kGlyphCacheIds) + 1);
    EXPECT_EQ(at<uint32_t>(b, 4560), 2u);
    EXPECT_EQ(at<int16_t>(b, 4564 + 136 + 128), 1025);
    EXPECT_EQ(at<uint32_t>(b, 16692), 360u);
    EXPECT_EQ(at<uint32_t>(b, 2412 + 4), 0u); // log off
    EXPECT_EQ(at<uint32_t>(b, 12728), 0u);    // tone adjustment off
    EXPECT_EQ(at<int32_t>(b, 12732), 0);
    EXPECT_EQ(at<int32_t>(b, 12736), 0);
    EXPECT_EQ(at<uint16_t>(b, 1242), 0);

    // The driver's log settings and its image-log switches; the page turned by half a turn.
    s.settings.rotate180 = true;
    s.settings.log = {true, 65536, u"C:\\ProgramData\\Orvex\\VK-R2200\\", true, 5, 20};
    FillJobRecord(s, *r);
    EXPECT_EQ(at<uint16_t>(b, 1242), kLayoutTurned);
    const LogSettings& log = r->log;
    EXPECT_EQ(log.logOn, 1u);
    EXPECT_EQ(log.largestLogSize, 65536u);
    EXPECT_EQ(std::u16string(log.logPath), u"C:\\ProgramData\\Orvex\\VK-R2200\\VK-R2200.log");
    EXPECT_EQ(std::u16string(log.logName), u"VK-R2200");
    EXPECT_EQ(log.dumpOn, 1u);
    EXPECT_EQ(log.largestDumpFiles, 5u);
    EXPECT_EQ(log.largestDumpMegabytes, 20u);
    EXPECT_EQ(std::u16string(log.dumpFolder), u"C:\\ProgramData\\Orvex\\VK-R2200");
    // Dumps are known to the engine by the log name, eighteen characters and ".prn".
    const std::u16string dump(log.dumpFileName);
    EXPECT_EQ(dump.size(), 8u + 18 + 4) << vkr::toUtf8(dump);
    EXPECT_EQ(dump.rfind(u"VK-R2200_", 0), 0u);
    EXPECT_EQ(dump.substr(dump.size() - 4), u".prn");
    // Without dump limits there is no dump; a name no file takes is kept to letters the engine keeps.
    s.settings.log.dumpFiles = 0;
    s.driverName = u"VK R/2200";
    FillJobRecord(s, *r);
    EXPECT_EQ(log.dumpOn, 0u);
    EXPECT_EQ(std::u16string(log.logName), u"VK_R_2200");
}

// The watermark of the job's settings in each page's header, in the record the engine stamps from: the
// list's places as the engine's place codes, the user's placement as offsets from the top left, a
// predefined watermark from the stamp module and a user's from its file; no watermark leaves it off.
TEST(Job, PageHeaderCarriesTheWatermarkAsTheEngineStampsIt) {
    struct Place {
        int16_t position;
        uint16_t code;
    };
    const Place places[] = {{0, 0}, {1, 1}, {2, 5}, {3, 2}, {4, 6}, {5, 7},
                            {6, 3}, {7, 8}, {8, 4}, {9, 1}, {12, 0}};
    QueueStamp stamp;
    stamp.on = true;
    stamp.fromModule = true;
    stamp.resourceId = 16023;
    stamp.number = 3;
    stamp.size = 40;
    stamp.density = 50;
    stamp.colour = 0x0000FF;
    stamp.placement[0] = 2500;
    stamp.placement[1] = 7000;
    auto h = std::make_unique<SpoolFileHeader>();
    const auto* w = h->watermark;
    for (const Place& p : places) {
        SCOPED_TRACE(p.position);
        std::memset(h.get(), 0xFF, sizeof *h);
        stamp.position = p.position;
        FillPageStamp(stamp, *h);
        EXPECT_EQ(h->stampOn, 1);
        EXPECT_EQ(at<int16_t>(w, 0), 3);
        EXPECT_EQ(at<int16_t>(w, 2), 0);
        EXPECT_EQ(at<uint16_t>(w, 4), 0x2 | 0x8);
        EXPECT_EQ(at<uint16_t>(w, 8), 16023);
        EXPECT_EQ(at<uint32_t>(w, 532), 0x0000FFu);
        EXPECT_EQ(at<uint16_t>(w, 536), 50);
        EXPECT_EQ(at<uint16_t>(w, 540), p.code);
        EXPECT_EQ(at<int16_t>(w, 542), 40);
        EXPECT_EQ(at<int16_t>(w, 544), p.position == 9 ? 2500 : 0);
        EXPECT_EQ(at<int16_t>(w, 546), p.position == 9 ? 7000 : 0);
    }
    stamp.fromModule = false;
    stamp.path = u"C:\\ProgramData\\Orvex\\VK-R2200\\OXISMJ00.WBF";
    FillPageStamp(stamp, *h);
    EXPECT_EQ(at<uint16_t>(w, 4), 0x2);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(w + 8)), stamp.path);

    // Off: nothing is stamped, whatever the header held.
    std::memset(h.get(), 0xFF, sizeof *h);
    FillPageStamp(QueueStamp{}, *h);
    EXPECT_EQ(h->stampOn, 0);
    EXPECT_EQ(at<int16_t>(w, 0), -1);
    EXPECT_EQ(at<int16_t>(w, 542), 0);

    // The job's stamp switch goes with it.
    DocumentSettings s;
    s.geometry = {360, 360, 1440, 1080, {0, 0, 1440, 1080}, DMORIENT_PORTRAIT};
    auto r = std::make_unique<JobRecord>();
    FillJobRecord(s, *r);
    EXPECT_EQ(r->layoutFlags & kLayoutStamp, 0);
    s.settings.stamp = stamp;
    FillJobRecord(s, *r);
    EXPECT_EQ(r->layoutFlags & kLayoutStamp, kLayoutStamp);
}

// The entries the barcode font settings store, read by the job engine's own request building.
TEST(Job, BarcodeEntriesGiveTheEngineTheirSymbolSettings) {
    auto job = std::make_unique<JobContext>();
    std::memset(static_cast<void*>(job.get()), 0, sizeof(JobContext));
    job->record.barcodeResolutionX = job->record.barcodeResolutionY = 360;
    const BarcodeModelDefaults model;
    BarcodeFontEntry e{};
    auto request = [&](int32_t type, const BarcodeSymbolOptions& o, BarcodeImageBuilder& b) {
        std::array<uint8_t, kBarcodeEntryBytes> bytes{};
        EXPECT_TRUE(BuildBarcodeEntry(model, type, o, bytes)) << type;
        std::memcpy(e.bytes, bytes.data(), sizeof e.bytes);
        return b.BuildRequest(job.get(), e);
    };
    BarcodeSymbolOptions code128;
    code128.module = 4;
    code128.barHeight = 160;
    code128.minimizeWidth = true;
    BarcodeImageBuilder linear(false);
    ASSERT_TRUE(request(8, code128, linear));
    EXPECT_EQ(linear.Request().ModW, 4);
    EXPECT_EQ(linear.Request().H, 160);
    EXPECT_EQ(linear.Request().QtZone, 1);
    EXPECT_EQ(linear.Linear().HRIPos, 2);
    EXPECT_EQ(BarcodeOptionsOf(e).code128, 1); // plain text converted to Code 128's sets

    BarcodeSymbolOptions qr;
    qr.eccLevel = 3;
    qr.module = 5;
    BarcodeImageBuilder twoD(false);
    ASSERT_TRUE(request(258, qr, twoD));
    EXPECT_EQ(twoD.TwoD().QRErrLvl, 3);
    EXPECT_EQ(twoD.TwoD().QRModel, 2);
    EXPECT_EQ(twoD.Request().ModW, 5);
    // A square DataMatrix sizes itself from the data; a rectangle takes the model's rows and sizes its
    // columns.
    BarcodeImageBuilder square(false), rectangle(false);
    ASSERT_TRUE(request(264, {}, square));
    EXPECT_EQ(square.Matrix().DMSmbType, 0);
    EXPECT_EQ(square.Matrix().DMSqSize, 0);
    EXPECT_EQ(e.bytes[2], 1); // the settings' version, which the user data file keeps as well
    e.bytes[88] = 0;          // the model's size once the data does not choose it
    ASSERT_TRUE(square.BuildRequest(job.get(), e));
    EXPECT_EQ(square.Matrix().DMSqSize, model.dmCells);
    ASSERT_TRUE(request(265, {}, rectangle));
    EXPECT_EQ(rectangle.Matrix().DMSmbType, 1);
    EXPECT_EQ(rectangle.Matrix().DMRecHSize, 0);
    EXPECT_EQ(rectangle.Matrix().DMRecVSize, 8);
    std::array<uint8_t, kBarcodeEntryBytes> none{};
    EXPECT_FALSE(BuildBarcodeEntry(model, 300, {}, none));
}

} // namespace

namespace {

TEST(Preview, ControlBlockAndItsMutexesCarryTheJobsName) {
    vkr::testing::Machine m;
    std::unique_ptr<PreviewBlock> b = PreviewBlock::Create(77);
    ASSERT_TRUE(b);
    HANDLE map = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\ORVEXPPEXESMNAME77");
    HANDLE control = OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\ORVEXPPEXESMNAME77_PRSM");
    HANDLE command = OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\ORVEXPPEXESMNAME77_PMSM");
    ASSERT_TRUE(map && control && command);
    // Another job of the same id finds the names taken and runs without preview.
    EXPECT_FALSE(PreviewBlock::Create(77));
    auto* p = static_cast<const uint8_t*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, 60));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(std::all_of(p, p + 60, [](uint8_t v) { return v == 0; }));
    // Each item is whole before its count covers it.
    PreviewPageHeader header{};
    header.size = sizeof header;
    header.pagesPerSheet = 1;
    ASSERT_TRUE(b->AddHeader(header));
    ASSERT_TRUE(b->AddPage(u"C:\\spool\\VKG1-0.spl", true));
    ASSERT_TRUE(b->AddPage(u"C:\\spool\\VKG2-0.spl", false));
    EXPECT_EQ(at<uint32_t>(p, 8), 1u);
    EXPECT_EQ(at<uint32_t>(p, 20), 2u);
    EXPECT_EQ(at<uint32_t>(p, 24), 0u);
    HANDLE item = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\ORVEXPPEXESMNAME77_PD2");
    ASSERT_TRUE(item);
    auto* page = static_cast<const PreviewPageItem*>(
        MapViewOfFile(item, FILE_MAP_READ, 0, 0, sizeof(PreviewPageItem)));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->size, sizeof(PreviewPageItem));
    EXPECT_EQ(page->newHeader, 0u);
    EXPECT_EQ(std::u16string(page->spoolPath), u"C:\\spool\\VKG2-0.spl");
    UnmapViewOfFile(page);
    CloseHandle(item);
    HANDLE first = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\ORVEXPPEXESMNAME77_DD1");
    EXPECT_TRUE(first);
    CloseHandle(first);
    b->Finish(2);
    EXPECT_EQ(at<int32_t>(p, 16), 2);   // the job has ended
    EXPECT_EQ(at<uint32_t>(p, 24), 1u); // no further page item will come
    EXPECT_EQ(at<uint32_t>(p, 12), 0u);
    UnmapViewOfFile(p);
    for (HANDLE h : {map, control, command})
        CloseHandle(h);
    b.reset();
    EXPECT_TRUE(PreviewBlock::Create(77));
}

} // namespace
