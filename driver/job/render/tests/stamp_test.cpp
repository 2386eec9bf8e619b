// Stamps and page decorations: stamps from bitmap files drawn over a patterned page and judged against
// ImageMagick's decoding of the same file, stamps from the stamp resource module and its language
// copies, and the records of each decoration against the tables.
#include "sheet_fixture.h"

#include "page_decorations.h"
#include "spool_format.h"

#include "vkr/bmp.h"
#include "vkr/unicode.h"

#include <cstdlib>
#include <fstream>
#include <span>

using namespace jobtest;

namespace {

// Checks the placing rule alone, without a job. Size is a percentage of the page width, the height
// keeps the bitmap's proportions, and the position code picks the corner, side or centre.
TEST(StampPlace, SizeAndPositionCodes) {
    // Page size, bitmap size, position code, size and offsets go in; x, y, w and h are the place
    // expected.
    struct Case {
        uint32_t W, H, bw, bh;
        uint16_t pos;
        int16_t size, dx, dy;
        bool label;
        int64_t x, y, w, h;
    };
    // Size 50 makes the 100 x 50 bitmap 500 x 250. Code 4 puts it at 1000 - 500 and 1000 - 250,
    // code 0 in the middle at 250 and 375. An offset of 10 moves it 100, or only 1 on a label. In
    // the last row, 500 less 100 gives y = 400.
    const Case cases[] = {
        {1000, 1000, 100, 50, 4, 50, 0, 0, false, 500, 750, 500, 250},
        {1000, 1000, 100, 50, 1, 50, 0, 0, false, 0, 0, 500, 250},
        {1000, 1000, 100, 50, 9, 50, 0, 0, false, 0, 0, 500, 250},
        {1000, 1000, 100, 50, 0, 50, 0, 0, false, 250, 375, 500, 250},
        {1000, 1000, 100, 50, 1, 50, 10, 0, false, 100, 0, 500, 250},
        {1000, 1000, 100, 50, 1, 50, 10, 0, true, 1, 0, 500, 250},
        {1000, 1000, 100, 50, 8, 100, 0, -10, false, 0, 400, 1000, 500},
    };
    for (const Case& c : cases) {
        StampPlace p{};
        ASSERT_TRUE(PlaceStamp(c.W, c.H, c.bw, c.bh, c.pos, c.size, c.dx, c.dy, c.label, p));
        EXPECT_EQ(p.x, c.x) << c.pos;
        EXPECT_EQ(p.y, c.y) << c.pos;
        EXPECT_EQ(p.w, c.w);
        EXPECT_EQ(p.h, c.h);
    }
    // Size 0 gives no place at all: the function returns false.
    StampPlace p{};
    EXPECT_FALSE(PlaceStamp(1000, 1000, 100, 50, 0, 0, 0, 0, false, p));
}

// A 30 x 20 stamp of a given depth: a pattern of black, white and (for colour depths) grey and colour.
vkr::bmp::Image stampImage(uint16_t bpp, bool topDown) {
    vkr::bmp::Image img;
    img.allocate(30, 20, bpp, topDown);
    if (bpp <= 8) {
        const size_t n = size_t(1) << bpp;
        // Starts with an all-white palette, so unused entries are white and a one-bit stamp has
        // just black 0 and white 1. Deeper ones also get grey and a colour in entries 2 and 3.
        img.palette.assign(n, 0xFFFFFF);
        img.palette[0] = 0x000000;
        if (n > 2)
            img.palette[2] = 0x808080, img.palette[3] = 0xFF00FF;
    }
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 30; ++x) {
            // Fields of 3 x 2 pixels that shift by two with each pair of lines: (0, 0) is black,
            // (3, 0) white and (0, 2) grey. At one bit only k & 1 counts, the shift drops out and
            // upright stripes three pixels wide remain.
            const int k = ((x / 3) + (y / 2) * 2) % 4;
            if (bpp <= 8)
                img.setRaw(x, y, bpp == 1 ? uint32_t(k & 1) : uint32_t(k));
            else
                img.setRaw(x, y, k == 0 ? 0 : k == 1 ? 0xFFFFFF : k == 2 ? 0x808080 : 0xFF00FF);
        }
    return img;
}

// Adds stamp files and stamped pages to the sheet fixture, and describes the page's pattern a
// second time for judging: patternAt() and nearPatternEdge() have to agree with the boxes of
// stampedPage().
class StampJob : public SheetJob {
protected:
    // Writes the bytes to the machine's C:\stamps, replacing a file of that name, and returns the
    // path on the host so that other tools can read it too.
    std::filesystem::path writeStamp(const std::string& name, const std::vector<uint8_t>& bytes) {
        auto host = machine.path(u"C:\\stamps");
        std::filesystem::create_directories(host);
        // The stream is a temporary and is closed at the end of this statement, so the file is
        // complete when the path is returned.
        std::ofstream(host / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return host / name;
    }
    // A page of the render test's pattern with a stamp from C:\stamps\name over it.
    std::vector<uint8_t> stampedPage(const std::string& name, int16_t size = 100, uint16_t density = 100,
                                     uint16_t flags = 0, uint32_t colour = 0, bool blank = false,
                                     uint16_t resourceId = 0) {
        SpoolPageWriter w;
        // A blank page leaves out the pattern, so that the stamp's own colours can be read on
        // white.
        if (!blank) {
            w.Add(brushRecord(0x0000FF));
            addBox(w, 10, 10, 60, 40);
            w.Add(brushRecord(0x00FF00));
            addBox(w, 40, 50, 290, 140);
            w.Add(brushRecord(0x808000));
            addBox(w, 0, 63, 300, 65);
        }
        w.AddPageAttributes(0x4, 1);
        // The stamp is described in the page's header, not by a record. Header() gives a
        // reference, so the changes must be made before BuildMemory().
        SpoolFileHeader& h = w.Header();
        h.stampOn = 1;
        uint8_t* m = h.watermark;
        // Clears the whole stamp description, so whatever is not written below stays zero, among
        // it the position and the offsets.
        std::memset(m, 0, 548);
        std::memcpy(m + 4, &flags, 2);
        std::u16string path = u"C:\\stamps\\" + std::u16string(name.begin(), name.end());
        // Copies the path with its closing zero, at two bytes a character. The name is widened
        // byte by byte, which is right for plain ASCII names.
        std::memcpy(m + 8, path.c_str(), (path.size() + 1) * 2);
        // With flag 0x8 the stamp comes from a module: the resource number then takes the place of
        // the first character of the path.
        if (flags & 0x8)
            std::memcpy(m + 8, &resourceId, 2);
        std::memcpy(m + 532, &colour, 4);
        std::memcpy(m + 536, &density, 2);
        std::memcpy(m + 542, &size, 2);
        return w.BuildMemory();
    }
    // The page's colour without a stamp, as 0xRRGGBB. The thin box comes last because it is drawn
    // over the green one; its record colour 0x808000 reads 0x008080 here.
    static uint32_t patternAt(int32_t x, int32_t y) {
        uint32_t c = 0xFFFFFF;
        if (x >= 10 && x < 60 && y >= 10 && y < 40)
            c = 0xFF0000;
        if (x >= 40 && x < 290 && y >= 50 && y < 140)
            c = 0x00FF00;
        if (y >= 63 && y < 65)
            c = 0x008080;
        return c;
    }
    // Treats each edge as a line across the whole page, which is simpler than following the boxes
    // and skips a little more: columns 39 to 41 are left out on each line.
    static bool nearPatternEdge(int32_t x, int32_t y) {
        for (int32_t e : {10, 60, 40, 290, 0, 300})
            if (std::abs(x - e) <= 1)
                return true;
        for (int32_t e : {10, 40, 50, 140, 63, 65})
            if (std::abs(y - e) <= 1)
                return true;
        return false;
    }
};

// Prints one stamp in several depths, line orders and compressions, has ImageMagick scale the same
// file to the page, and expects each page pixel to be the pattern ANDed with the stamp.
TEST_F(StampJob, FileStampsEqualImageMagickAndedWithThePage) {
    struct Variant {
        const char* name;
        uint16_t bpp;
        bool topDown;
        vkr::bmp::Compression compression;
    };
    using C = vkr::bmp::Compression;
    // The names tell the kind: b for bottom-up, t for top-down, r for run-length. The compressed
    // ones are bottom-up because the bitmap format allows no compressed top-down files.
    const Variant variants[] = {
        {"b1.bmp", 1, false, C::None},   {"b4.bmp", 4, false, C::None}, {"b8.bmp", 8, false, C::None},
        {"b24.bmp", 24, false, C::None}, {"t8.bmp", 8, true, C::None},  {"t24.bmp", 24, true, C::None},
        {"t1.bmp", 1, true, C::None},    {"r8.bmp", 8, false, C::Rle8}, {"r4.bmp", 4, false, C::Rle4}};
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        TearDown();
        job = nullptr;
        SetUp();
        start();
        auto file = writeStamp(v.name, vkr::bmp::write(stampImage(v.bpp, v.topDown), v.compression));
        ASSERT_EQ(print(stampedPage(v.name)), 1);
        EXPECT_EQ(job->pageError & kPageErrorBadRecord, 0u);
        int w, h;
        auto px = image(1, w, h);
        ASSERT_FALSE(px.empty());
        auto png = machine.root() / "magick.png";
        // Sampling picks source pixels without blending, so the colours stay exact. The
        // exclamation mark forces 300 x 200 whatever the proportions, and png24 keeps a small
        // palette from being written as one.
        std::string cmd = "convert '" + file.string() + "' -sample '300x200!' 'png24:" + png.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        int mw, mh;
        std::vector<uint32_t> ref;
        ASSERT_TRUE(vkr::png::read(png, mw, mh, ref));
        ASSERT_EQ(mw, 300);
        ASSERT_EQ(mh, 200);
        int wrong = 0;
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t x = 0; x < 300; ++x) {
                if (nearPatternEdge(x, y))
                    continue;
                // ANDing makes white transparent and black opaque: grey 0x808080 over the red box
                // gives 0x800000. The mask removes the byte above the colour.
                const uint32_t want = patternAt(x, y) & ref[size_t(y) * 300 + x] & 0xFFFFFF;
                // Skips the 8-pixel border of the printed image; the ImageMagick picture has none.
                const uint32_t got = px[size_t(y + 8) * w + x + 8];
                if (got != want && ++wrong < 5)
                    ADD_FAILURE() << "at " << x << "," << y << std::hex << " got " << got << " want " << want;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(StampJob, DensityAndColouriseTintTheStamp) {
    // Density 50: black becomes 128 (colourised in red: red 255, green and blue 128); white stays.
    const std::pair<uint16_t, uint32_t> cases[] = {{0, 0x808080}, {0x2, 0xFF8080}, {0x4, 0xFF8080}};
    // Each pair is the stamp's flags and the colour its black should print in. Without flags the
    // tint is grey; with 0x2 or 0x4 it leans to the stamp colour, red.
    for (auto [flags, black] : cases) {
        SCOPED_TRACE(flags);
        TearDown();
        job = nullptr;
        SetUp();
        start();
        writeStamp("s.bmp", vkr::bmp::write(stampImage(1, false)));
        ASSERT_EQ(print(stampedPage("s.bmp", 100, 50, flags, 0x0000FF, true)), 1);
        int w, h;
        auto px = image(1, w, h);
        ASSERT_FALSE(px.empty());
        // The 30-pixel stamp is stretched tenfold, so page pixel 1 falls in its black first stripe
        // and pixel 31, source column 3, in the white second one.
        EXPECT_EQ(px[size_t(8 + 1) * w + 8 + 1], black) << "black entry";
        EXPECT_EQ(px[size_t(8 + 1) * w + 8 + 31], 0xFFFFFFu) << "white entry";
    }
}

// Damages one good file in several ways. Each must set the bad-record bit, yet the sheet still
// returns 1 and its boxes are drawn: a bad stamp costs the stamp, not the page.
TEST_F(StampJob, RefusedBitmapsLeaveThePagePrinting) {
    auto good = vkr::bmp::write(stampImage(8, false));
    auto truncated = good;
    // The headers still promise the full picture, but its last 100 bytes are gone.
    truncated.resize(good.size() - 100);
    auto noWidth = good;
    // Bytes 18 to 21 of a bitmap file are the width, which becomes 0 here.
    std::memset(noWidth.data() + 18, 0, 4);
    auto twoBits = good;
    // Byte 28 is the low byte of the bits per pixel: 8 becomes 2, a depth the stamp code refuses.
    twoBits[28] = 2;
    auto badOffset = good;
    // An offset to the pixels far past the end of the file, and so close to the 32-bit limit that
    // adding a length of 16 or more to it in 32 bits would wrap round.
    const uint32_t far = 0xFFFFFFF0;
    std::memcpy(badOffset.data() + 10, &far, 4);
    const std::pair<const char*, std::vector<uint8_t>> files[] = {{"truncated.bmp", truncated},
                                                                  {"nowidth.bmp", noWidth},
                                                                  {"twobits.bmp", twoBits},
                                                                  {"offset.bmp", badOffset},
                                                                  {"empty.bmp", {}}};
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        TearDown();
        job = nullptr;
        SetUp();
        start();
        writeStamp(name, bytes);
        ASSERT_EQ(print(stampedPage(name)), 1);
        EXPECT_EQ(job->pageError & kPageErrorBadRecord, uint32_t{kPageErrorBadRecord});
        int w, h;
        auto px = image(1, w, h);
        ASSERT_FALSE(px.empty());
        EXPECT_EQ(px[size_t(8 + 20) * w + 8 + 20], 0xFF0000u) << "the page printed";
    }
    TearDown();
    job = nullptr;
    SetUp();
    start();
    // A file that does not exist is reported in the same way as a damaged one.
    ASSERT_EQ(print(stampedPage("missing.bmp")), 1);
    EXPECT_EQ(job->pageError & kPageErrorBadRecord, uint32_t{kPageErrorBadRecord});
}

// With 0x200 in the layout flags, a stamp that has been drawn takes kJobStamp off the job. Size 0
// gives no place, so nothing is drawn and the flag has to stay, although DrawStamp() returns 1
// both times.
TEST_F(StampJob, SizeZeroLeavesTheFlagsAndAStampOnceClearsThem) {
    writeStamp("s.bmp", vkr::bmp::write(stampImage(1, false)));
    for (int16_t size : {int16_t(0), int16_t(100)}) {
        TearDown();
        job = nullptr;
        SetUp();
        record->layoutFlags |= 0x200;
        start(kJobStamp);
        // DrawStamp() is called directly here and not through print(), so the test provides the
        // object heap itself.
        job->objectHeap = HeapCreate(0, 0, 0);
        ASSERT_NE(smallBands(), nullptr);
        pages.push_back(stampedPage("s.bmp", size));
        PageRenderer* r = place(0, pages.back());
        EXPECT_EQ(DrawStamp(r), 1);
        EXPECT_EQ(job->jobFlags & kJobStamp, size ? 0u : uint32_t{kJobStamp}) << size;
    }
}

// What the decorations send to the output table: pens (style, width, colour, dashes) and figures.
struct Sent {
    struct Pen {
        uint16_t style, width;
        uint32_t colour;
        std::vector<int32_t> dashes;
    };
    // Points are stored as x, y pairs in 32 bits, whatever width they were sent in.
    struct Figure {
        uint16_t kind;
        std::vector<int32_t> points;
        size_t pen; // index of the pen it was drawn with
    };
    // Static, because the slots are plain function pointers with no place for an object; clear()
    // must separate one use from the next.
    static inline std::vector<Pen> pens;
    static inline std::vector<Figure> figures;
    static void clear() {
        pens.clear(), figures.clear(), fills.clear(), blocks.clear(), rops.clear(), clips.clear();
    }
    // Reads the pen record by offset. Only a style with 7 in its low four bits has dashes, as a
    // count at 16 and the values from 20 on.
    static int32_t pen(JobContext*, const uint8_t* rec, uint32_t size) {
        Pen p{};
        std::memcpy(&p.style, rec + 2, 2);
        std::memcpy(&p.width, rec + 6, 2);
        std::memcpy(&p.colour, rec + 8, 4);
        if ((p.style & 0xF) == 7 && size >= 20) {
            uint32_t n;
            std::memcpy(&n, rec + 16, 4);
            // Stops at the dash count or at the end of the record, whichever comes first, so that
            // a count too large does not read past it.
            for (uint32_t i = 0; i < n && 20 + 4 * i + 4 <= size; ++i) {
                int32_t d;
                std::memcpy(&d, rec + 20 + 4 * i, 4);
                p.dashes.push_back(d);
            }
        }
        pens.push_back(p);
        return 1;
    }
    static int32_t figure(JobContext*, const uint8_t* rec, const void* points, uint32_t bytes) {
        Figure f{};
        std::memcpy(&f.kind, rec + 2, 2);
        uint32_t count;
        std::memcpy(&count, rec + 4, 4);
        // Tells the two point formats apart by length: two points are 16 bytes with 32-bit
        // coordinates and 8 with 16-bit ones.
        const bool wide = count && bytes >= count * 8;
        for (uint32_t i = 0; i < count * 2; ++i) {
            if (wide) {
                int32_t v;
                std::memcpy(&v, static_cast<const uint8_t*>(points) + 4 * i, 4);
                f.points.push_back(v);
            } else {
                int16_t v;
                std::memcpy(&v, static_cast<const uint8_t*>(points) + 2 * i, 2);
                f.points.push_back(v);
            }
        }
        // The last pen sent is the one in force. A figure sent before any pen gets the largest
        // size_t instead of a valid index.
        f.pen = pens.size() - 1;
        figures.push_back(f);
        return 1;
    }
    static int32_t ok(JobContext*, const uint8_t*, uint32_t) { return 1; }
    static inline std::vector<uint16_t> rops;
    static int32_t rop(JobContext*, const uint8_t* rec, uint32_t) {
        uint16_t v;
        std::memcpy(&v, rec + 2, 2);
        rops.push_back(v);
        return 1;
    }
    static inline std::vector<std::vector<int32_t>> clips;
    // A clip record holds a rectangle only if 0x80 is set in its second byte and it is long
    // enough; otherwise four zeros are noted, so the count of clips stays right.
    static int32_t clip(JobContext*, const uint8_t* rec, uint32_t size) {
        std::vector<int32_t> c(4);
        if (size >= 20 && (rec[1] & 0x80))
            std::memcpy(c.data(), rec + 4, 16);
        clips.push_back(c);
        return 1;
    }
    // Destination rectangles of the image records (white fills, stamps) and their bitmap blocks.
    static inline std::vector<std::vector<int32_t>> fills;
    static inline std::vector<std::vector<uint8_t>> blocks;
    // Adds to fills and blocks together, so the same index in both belongs to the same record. The
    // block is copied because the pointer is the caller's.
    static int32_t image(JobContext*, const uint8_t* rec, const uint8_t* block, uint32_t size,
                         const int32_t*) {
        std::vector<int32_t> d(4);
        std::memcpy(d.data(), rec + 4, 16);
        fills.push_back(d);
        blocks.emplace_back(block, block + size);
        return 1;
    }
    // Puts the recorders into the table, so these calls are noted and no longer drawn. Slots not
    // named here keep their own functions. The lists are cleared so that recording starts empty.
    static void hook(OutputOpsTable* t) {
        t->slots.setPen = pen;
        t->slots.pathFigure = figure;
        t->slots.pathBegin = ok;
        t->slots.pathEnd = ok;
        t->slots.setRop = rop;
        t->slots.setClip = clip;
        t->slots.image = image;
        clear();
    }
};

class DecorationJob : public SheetJob {
protected:
    // Starts a job at the given resolution, hooks its table and returns a renderer without spool
    // data, ready for calling one decoration at a time. It returns null if there is no table,
    // which the tests check.
    PageRenderer* recording(uint16_t resolution, uint32_t jobFlags = 0) {
        // The resolution goes into the record before start(); cases that change it therefore set
        // the fixture up afresh.
        record->resolutionX = resolution;
        record->resolutionY = resolution;
        start(jobFlags);
        job->objectHeap = HeapCreate(0, 0, 0);
        OutputOpsTable* t = smallBands();
        if (!t)
            return nullptr;
        Sent::hook(t);
        pages.push_back({});
        auto* r = static_cast<PageRenderer*>(JobRendererAlloc(job));
        PageRenderer_Create(r, job, nullptr, 0, nullptr, 0, &job->spoolStores[0], nullptr);
        job->renderers[0] = r;
        return r;
    }
};

// The values stand on both sides of each limit: dashes of 20 up to 120 dpi, 15 up to 180 and 12
// above. Gap and dash are equally long.
TEST_F(DecorationJob, CutLineDashesFollowTheResolution) {
    const std::pair<uint16_t, int32_t> cases[] = {{120, 20}, {121, 15}, {180, 15}, {181, 12}, {360, 12}};
    for (auto [dpi, dash] : cases) {
        SCOPED_TRACE(dpi);
        TearDown();
        job = nullptr;
        SetUp();
        PageRenderer* r = recording(dpi);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(DrawCutLine(r), 1);
        // There are two lines, each drawn first in white and then in black, which makes four pens.
        // The white one underneath keeps the gaps between the black dashes visible on a dark page.
        ASSERT_EQ(Sent::pens.size(), 4u);
        for (const auto& p : Sent::pens)
            EXPECT_EQ(p.dashes, (std::vector<int32_t>{dash, dash}));
        EXPECT_EQ(Sent::pens[0].colour, 0xFFFFFFu);
        EXPECT_EQ(Sent::pens[1].colour, 0u);
    }
}

// An empty page still gets its cut line, at the margin of 30 and at the last line, 199. Stamp and
// frame are asked for as well but must send no figure, and their flags must still be set
// afterwards.
TEST_F(DecorationJob, PageWithoutSpoolDataDrawsOnlyTheCutLine) {
    record->orientation = 1;
    PageRenderer* r = recording(360, kJobOption8 | kJobStamp | kJobFrame);
    ASSERT_NE(r, nullptr);
    job->uiMargins[1] = 30;
    ASSERT_EQ(PageRenderer_PlayPage(r), 1);
    ASSERT_EQ(Sent::figures.size(), 4u);
    // Both ends are included, so a line across the 300-pixel sheet runs from 0 to 299. Each is
    // expected twice, once for each of its two pens.
    const std::vector<int32_t> lead = {0, 30, 299, 30}, trail = {0, 199, 299, 199};
    EXPECT_EQ(Sent::figures[0].points, lead);
    EXPECT_EQ(Sent::figures[1].points, lead);
    EXPECT_EQ(Sent::figures[2].points, trail);
    EXPECT_EQ(Sent::figures[3].points, trail);
    EXPECT_EQ(job->jobFlags & (kJobStamp | kJobFrame), uint32_t{kJobStamp | kJobFrame}) << "put back";
}

// With two cells side by side only the edge between them is drawn, each cell drawing its own side
// of it. The pen is 1 wide at 100 dpi and 3 at 360.
TEST_F(DecorationJob, CellBorderPenAndTwoUpDividers) {
    for (auto [dpi, width] : {std::pair<uint16_t, uint16_t>{100, 1}, {360, 3}}) {
        TearDown();
        job = nullptr;
        SetUp();
        record->sheetWidth = 100;
        record->sheetHeight = 200;
        PageRenderer* r = recording(dpi);
        ASSERT_NE(r, nullptr);
        job->cellCount = 2;
        // Half the pen width, rounded up: 1 for a pen of 1 and 2 for a pen of 3. Drawing this far
        // inside the cell keeps the thick line from crossing its edge, so at 360 dpi cell 0 has
        // its line at x = 98.
        const int32_t h = (width + 1) / 2;
        // Cell 0: only its right edge.
        r->cellIndex = 0;
        ASSERT_EQ(DrawCellBorders(r), 1);
        ASSERT_EQ(Sent::pens.size(), 1u);
        EXPECT_EQ(Sent::pens[0].width, width);
        ASSERT_EQ(Sent::figures.size(), 1u);
        EXPECT_EQ(Sent::figures[0].points, (std::vector<int32_t>{100 - h, h - 1, 100 - h, 200 - h}));
        // Cell 1, right of it: its left edge only.
        Sent::clear();
        r->cellIndex = 1;
        // The second cell starts at 100, so its left edge is expected at 100 + h - 1, which is 101
        // at 360 dpi.
        r->cellOrigin[0] = 100;
        ASSERT_EQ(DrawCellBorders(r), 1);
        ASSERT_EQ(Sent::figures.size(), 1u);
        EXPECT_EQ(Sent::figures[0].points, (std::vector<int32_t>{h + 99, h - 1, h + 99, 200 - h}));
    }
}

// Runs once with each output selector. The geometry must be the same; only the guides change, from
// red and blue to black, with selector 1.
TEST_F(DecorationJob, CropMarksWithRedAndBlueGuides) {
    for (int16_t selector : {0, 1}) {
        TearDown();
        job = nullptr;
        SetUp();
        record->outputSelector = selector;
        PageRenderer* r = recording(360);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(DrawCropMarks(r), 1);
        // White strips of o = 98 around the cell first.
        ASSERT_EQ(Sent::fills.size(), 4u);
        // The left strip ends at 97, just before o, and the right one starts at 300 - 98 + 1 =
        // 203.
        EXPECT_EQ(Sent::fills[0], (std::vector<int32_t>{0, 0, 97, 200}));
        EXPECT_EQ(Sent::fills[2], (std::vector<int32_t>{300 - 98 + 1, 0, 300, 200}));
        // Eight black marks of a rectangle and two crossing lines, then the guides.
        ASSERT_EQ(Sent::pens.size(), 10u);
        // Three figures for each of eight marks make 24, then come eight guides: the red ones
        // start at index 24 and the blue ones at 28.
        ASSERT_EQ(Sent::figures.size(), 24u + 8u);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(Sent::pens[i].colour, 0u);
        EXPECT_EQ(Sent::pens[8].colour, selector == 1 ? 0u : 0x0000FFu);
        EXPECT_EQ(Sent::pens[9].colour, selector == 1 ? 0u : 0xFF0000u);
        // m = 100 at 360 dpi: mark 1 at (W - 240, 0), its red guide at s = 58, its blue one at k = 100.
        EXPECT_EQ(Sent::figures[3].kind, 6);
        // Mark 0 takes figures 0 to 2, so index 3 is the rectangle of mark 1. Its left side is 300
        // - 240 = 60, the base of the guide positions below too.
        EXPECT_EQ(Sent::figures[3].points, (std::vector<int32_t>{60, 0, 60 + 141, 83}));
        EXPECT_EQ(Sent::figures[24].points, (std::vector<int32_t>{60 + 58, 0, 60 + 58, 84}));
        EXPECT_EQ(Sent::figures[28].points, (std::vector<int32_t>{60 + 100, 0, 60 + 100, 84}));
    }
}

// Sets a list of two cut lines and draws it, then sets an empty one. That must remove the
// renderer's copy, after which drawing returns 0 and sends nothing.
TEST_F(DecorationJob, EmptyCutLineListRemovesTheCopy) {
    PageRenderer* r = recording(360);
    ASSERT_NE(r, nullptr);
    // The first number is the count and the positions start at the third, so this list asks for
    // lines at 50 and 120.
    const int32_t list[4] = {2, 1, 50, 120};
    ASSERT_EQ(SetCutLineList(r, reinterpret_cast<const uint8_t*>(list), sizeof list), 1);
    ASSERT_EQ(DrawCutLineList(r), 1);
    ASSERT_EQ(Sent::figures.size(), 4u);
    // Each position is drawn twice, so figures 0 and 2 are the first of each pair. These lines end
    // at 300, where the plain cut line ends at 299.
    EXPECT_EQ(Sent::figures[0].points, (std::vector<int32_t>{0, 50, 300, 50}));
    EXPECT_EQ(Sent::figures[2].points, (std::vector<int32_t>{0, 120, 300, 120}));
    Sent::clear();
    const int32_t none[2] = {0, 1};
    EXPECT_EQ(SetCutLineList(r, reinterpret_cast<const uint8_t*>(none), sizeof none), 0);
    EXPECT_EQ(r->cutLines, nullptr);
    EXPECT_EQ(DrawCutLineList(r), 0);
    EXPECT_TRUE(Sent::figures.empty());
}

TEST_F(DecorationJob, FrameIsOneBlackRectangleOfTheFrameSize) {
    PageRenderer* r = recording(360, kJobFrame);
    ASSERT_NE(r, nullptr);
    // Only the size of the frame matters here: 105 - 5 and 57 - 7 give a rectangle from 0, 0 to
    // 100, 50, with the frame's own origin taken off.
    const int32_t frame[4] = {5, 7, 105, 57};
    std::copy(frame, frame + 4, r->frame);
    ASSERT_EQ(DrawFrame(r), 1);
    EXPECT_EQ(Sent::rops, (std::vector<uint16_t>{0x0D0D}));
    ASSERT_EQ(Sent::pens.size(), 1u);
    EXPECT_EQ(Sent::pens[0].style, 0x2000);
    EXPECT_EQ(Sent::pens[0].width, 1);
    EXPECT_EQ(Sent::pens[0].colour, 0u);
    ASSERT_EQ(Sent::figures.size(), 1u);
    EXPECT_EQ(Sent::figures[0].kind, 6);
    EXPECT_EQ(Sent::figures[0].points, (std::vector<int32_t>{0, 0, 100, 50}));
}

// Whitens the sheet beyond the page. Without the frame flag the page ends where its clip does;
// with it the size of the frame decides, even where the clip is smaller.
TEST_F(DecorationJob, WhiteMarginsFromTheClipOrTheFrame) {
    for (bool frame : {false, true}) {
        SCOPED_TRACE(frame);
        TearDown();
        job = nullptr;
        SetUp();
        PageRenderer* r = recording(360, frame ? uint32_t{kJobFrame} : 0u);
        ASSERT_NE(r, nullptr);
        const int32_t clip[4] = {0, 0, 250, 150}, box[4] = {10, 10, 230, 170};
        std::copy(clip, clip + 4, r->pageClip);
        std::copy(box, box + 4, r->frame);
        ASSERT_EQ(DrawWhiteMargins(r), 1);
        // Right of the page, then below it, each over the whole 300 x 200 sheet.
        const int32_t right = frame ? 220 : 250, bottom = frame ? 160 : 150;
        ASSERT_EQ(Sent::fills.size(), 2u);
        EXPECT_EQ(Sent::fills[0], (std::vector<int32_t>{right, 0, 300, 200}));
        EXPECT_EQ(Sent::fills[1], (std::vector<int32_t>{0, bottom, 300, 200}));
        // Each is one white 24-bit pixel stretched over its rectangle.
        for (const auto& b : Sent::blocks) {
            // A 28-byte header and one row: the three bytes of the pixel are padded to four. The
            // pixel itself therefore starts at byte 28.
            ASSERT_EQ(b.size(), 32u);
            BitmapBlock head;
            std::memcpy(&head, b.data(), sizeof head);
            EXPECT_EQ(head.kind, 5);
            EXPECT_EQ(head.width, 1u);
            EXPECT_EQ(head.height, 1u);
            EXPECT_EQ(b[28], 0xFF);
            EXPECT_EQ(b[29], 0xFF);
            EXPECT_EQ(b[30], 0xFF);
        }
    }
}

TEST_F(DecorationJob, PageBoundaryClipsToTheLogicalPage) {
    PageRenderer* r = recording(360);
    ASSERT_NE(r, nullptr);
    // A page clip far larger than the sheet, so that the boundary found is the logical page's own
    // and not this clip.
    const int32_t wide[4] = {-1000, -1000, 1000, 1000};
    std::copy(wide, wide + 4, r->pageClip);
    for (auto [ox, oy] : {std::pair{0, 0}, std::pair{10, 20}}) {
        Sent::clear();
        // The offset moves the origin, so the boundary moves the other way: 10 and 20 turn {0, 0,
        // 300, 200} into {-10, -20, 290, 180}. Both values of the second argument must give this
        // same clip.
        r->pageOffset[0] = ox, r->pageOffset[1] = oy;
        DrawPageBoundary(r, 0);
        DrawPageBoundary(r, 1);
        ASSERT_EQ(Sent::clips.size(), 2u);
        for (const auto& c : Sent::clips)
            EXPECT_EQ(c, (std::vector<int32_t>{-ox, -oy, 300 - ox, 200 - oy}));
    }
}

// Stamps from the stamp resource module: beside the job's data file, in the page printer's driver
// folder, and that folder's language copy.
class ModuleStampJob : public StampJob {
protected:
    // Names the stamp module in the job's data file and places it. pageInfo is cleared too, so a
    // test must write the printer's name after each SetUp().
    void SetUp() override {
        StampJob::SetUp();
        writeDataFile(machine, "IMMDModule64=immd.dll\r\nUIModuleI64=pf.dll\r\nOutputModuleI=bw.dll\r\n"
                               "StampResourceModule64=Stampres.dll\r\n");
        placeModule(machine, "Stampres.so", "Stampres.so");
        std::memset(&pageInfo, 0, sizeof pageInfo);
    }
    // DrawStamp of resource id on a blank page; what reached the image slot is in Sent.
    int32_t drawResource(uint16_t id, uint32_t layoutFlags = 0) {
        record->layoutFlags |= layoutFlags;
        start(kJobStamp);
        job->pageInfo = &pageInfo;
        // The job reaches the registry through these function pointers; since DrawStamp() is
        // called directly, the test fills them in itself.
        job->helper = {reinterpret_cast<job::HelperRegOpen>(&RegOpenKeyExW),
                       reinterpret_cast<job::HelperRegQuery>(&RegQueryValueExW),
                       reinterpret_cast<job::HelperRegClose>(&RegCloseKey)};
        job->objectHeap = HeapCreate(0, 0, 0);
        OutputOpsTable* t = smallBands();
        // -1 says that the output table could not be had, and differs from the 0 and 1 that the
        // tests expect of DrawStamp().
        if (!t)
            return -1;
        Sent::hook(t);
        pages.push_back(stampedPage("", 100, 100, 0x8, 0, true, id));
        return DrawStamp(place(0, pages.back()));
    }
    // The block drawn equals the module's bitmap, top line first, placed as the size rule says.
    void expectStampOf(const char* built, uint16_t id) {
        const std::u16string path = vkr::toUtf16((vkr::testing::outDir() / built).string());
        // Opened as data only: the resources can be read and none of the module's code runs.
        HMODULE m = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(m, nullptr);
        HRSRC res = FindResourceW(m, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(16000));
        ASSERT_NE(res, nullptr);
        const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(m, res)));
        vkr::bmp::Image img;
        // Decodes the resource into an image of its own. This has to come before FreeLibrary(),
        // because the pointer is into the loaded module.
        ASSERT_TRUE(vkr::bmp::read(std::span<const uint8_t>(data, SizeofResource(m, res)), img));
        FreeLibrary(m);
        ASSERT_EQ(Sent::blocks.size(), 1u);
        const auto& b = Sent::blocks[0];
        BitmapBlock head;
        std::memcpy(&head, b.data(), sizeof head);
        ASSERT_EQ(head.kind, 0);
        ASSERT_EQ(head.width, uint32_t(img.width));
        ASSERT_EQ(head.height, uint32_t(img.height));
        ASSERT_EQ(b.size(), sizeof head + head.tableBytes + head.pixelBytes);
        // Compares line by line because the two layouts may differ: the drawn block moves on by
        // its rowBytes, while the image finds its own row, top line first.
        for (int32_t y = 0; y < img.height; ++y)
            ASSERT_EQ(std::memcmp(b.data() + sizeof head + head.tableBytes + size_t(y) * head.rowBytes,
                                  img.row(y), img.stride()),
                      0)
                << "line " << y;
        StampPlace p{};
        // Centred, at full size, on the 300 x 200 sheet, as drawResource() asks for it. The record
        // holds right and bottom edges, so width and height are added to the corner.
        ASSERT_TRUE(PlaceStamp(300, 200, uint32_t(img.width), uint32_t(img.height), 0, 100, 0, 0, false, p));
        EXPECT_EQ(Sent::fills[0],
                  (std::vector<int32_t>{int32_t(p.x), int32_t(p.y), int32_t(p.x + p.w), int32_t(p.y + p.h)}));
    }
    PageInfoRecord pageInfo;
};

TEST_F(ModuleStampJob, BesideTheDataFile) {
    ASSERT_EQ(drawResource(16021), 1);
    expectStampOf("Stampres.so", 16021);
    EXPECT_EQ(job->pageError, 0u);
}

// Both cases return 0 and send no image: a number the module does not have, then a module whose
// file is gone. The file is removed after SetUp(), which would put it back.
TEST_F(ModuleStampJob, AMissingResourceOrModuleDrawsNothing) {
    ASSERT_EQ(drawResource(16040), 0);
    EXPECT_TRUE(Sent::blocks.empty());
    TearDown();
    job = nullptr;
    SetUp();
    std::filesystem::remove(machine.path(u"C:\\drv\\Stampres.so"));
    ASSERT_EQ(drawResource(16020), 0);
    EXPECT_TRUE(Sent::blocks.empty());
}

TEST_F(ModuleStampJob, ThePrintersDriverFolderAndItsLanguageCopy) {
    HANDLE added = addPrinter(u"Stamps");
    ASSERT_NE(added, nullptr);
    DWORD needed = 0;
    // The first call has no buffer and only tells the size; the second fills a buffer of that
    // size.
    GetPrinterDriverW(added, nullptr, 2, nullptr, 0, &needed);
    std::vector<BYTE> info(needed);
    ASSERT_TRUE(GetPrinterDriverW(added, nullptr, 2, info.data(), needed, &needed));
    ClosePrinter(added);
    // The printer's driver folder holds its own data file and the Simplified Chinese build.
    const std::u16string dataFile = reinterpret_cast<DRIVER_INFO_2W*>(info.data())->pDataFile;
    const auto driverFolder = machine.path(dataFile).parent_path();
    std::filesystem::create_directories(driverFolder);
    std::ofstream(machine.path(dataFile)) << "[User Mode Printer Driver Information]\r\n"
                                             "StampResourceModule64=Stampres.dll\r\n";
    // Copied under the name that the data file gives, so the lookup finds this build as
    // Stampres.dll.
    std::filesystem::copy_file(vkr::testing::outDir() / "StampresC.so", driverFolder / "Stampres.dll");
    const std::u16string printer = u"Stamps";
    std::memcpy(reinterpret_cast<uint8_t*>(&pageInfo) + 8, printer.c_str(), (printer.size() + 1) * 2);
    // SetUp() has also put a module beside the job's own data file. The stamp is compared with
    // StampresC.so, so the printer's driver folder has to win over that one.
    ASSERT_EQ(drawResource(16023), 1);
    expectStampOf("StampresC.so", 16023);

    // Japanese selected over the English default: the copy in the Japanese language folder.
    TearDown();
    job = nullptr;
    SetUp();
    // SetUp() has cleared pageInfo, so the printer's name is written again, with its closing zero.
    std::memcpy(reinterpret_cast<uint8_t*>(&pageInfo) + 8, printer.c_str(), (printer.size() + 1) * 2);
    const std::u16string programFiles = u"C:\\Program Files";
    setProgramFilesDir(programFiles);
    const std::u16string lang = u"SOFTWARE\\Orvex\\PRINTER\\VK-R2200\\Lang";
    setMachineDword(lang + u"ID", nullptr, 0);
    // 0x0411 is Japanese and 0x0409 US English. The selected language wins over the default, and
    // its four hex digits name the folder used below.
    setMachineDword(lang, u"SelectLang", 0x0411);
    setMachineDword(lang, u"DefaultLang", 0x0409);
    const auto japanese = machine.path(programFiles + u"\\Orvex\\VK-R2200\\Lang\\0411");
    std::filesystem::create_directories(japanese);
    // Under its Windows name, as setup installs it: the lookup tests that the file is there.
    std::filesystem::copy_file(vkr::testing::outDir() / "StampresJ.so", japanese / "Stampres.dll");
    ASSERT_EQ(drawResource(16032), 1) << "the thirteenth stamp is Japanese only";
    expectStampOf("StampresJ.so", 16032);
}

TEST_F(StampJob, ABlockThatCannotBeHadDrawsNothingAndThePagePrints) {
    writeStamp("s.bmp", vkr::bmp::write(stampImage(1, false)));
    // Makes each request for a stamp block fail for as long as the object lives. The destructor
    // puts the normal allocator back even if an assertion ends the test early.
    struct Refuse {
        Refuse() {
            SetStampBlockAllocator([](UINT, SIZE_T) -> HGLOBAL { return nullptr; });
        }
        ~Refuse() { SetStampBlockAllocator(nullptr); }
    } refuse;
    record->layoutFlags |= 0x200;
    start(kJobStamp);
    job->objectHeap = HeapCreate(0, 0, 0);
    ASSERT_NE(smallBands(), nullptr);
    pages.push_back(stampedPage("s.bmp"));
    // The failure is kept out of the result: DrawStamp() returns 1 and reports through pageError.
    EXPECT_EQ(DrawStamp(place(0, pages.back())), 1);
    // Both bits are masked but only the memory one is expected, so lack of memory is told apart
    // from a bad stamp file.
    EXPECT_EQ(job->pageError & (kPageErrorMemory | kPageErrorBadRecord), uint32_t{kPageErrorMemory});
    EXPECT_EQ(job->jobFlags & kJobStamp, 0u) << "the stamp counts as drawn";

    TearDown();
    job = nullptr;
    SetUp();
    start();
    // The same failure through the whole page driver, with the allocator still refusing: the sheet
    // must succeed and show its boxes without the stamp.
    ASSERT_EQ(print(stampedPage("s.bmp")), 1);
    EXPECT_EQ(job->pageError & (kPageErrorMemory | kPageErrorBadRecord), uint32_t{kPageErrorMemory});
    int w, h;
    auto px = image(1, w, h);
    ASSERT_FALSE(px.empty());
    // The stamp's black would have darkened the white page at (1, 1) and the red box at (20, 20).
    EXPECT_EQ(px[size_t(8 + 1) * w + 8 + 1], 0xFFFFFFu);
    EXPECT_EQ(px[size_t(8 + 20) * w + 8 + 20], 0xFF0000u);
}

} // namespace
