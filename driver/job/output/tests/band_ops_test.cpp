// Band geometry, the band sink and the drawing operations over the render module stand-in.
#include "bridge_fixture.h"

#include "vkr/png.h"

#include <map>

using namespace jobtest;

namespace {

// Counts render calls by wrapping entries of a built table around the stand-in's own.
struct Counter {
    // The wrapped entries are plain function pointers and can capture nothing, so the counts and
    // the saved originals live in statics shared by all tests in the program. The keys are 1305
    // for a colour call and 1503 for a clip pop.
    static inline std::map<int, int> calls;
    static inline ImmdColorFn colour;
    static inline ImmdContextFn pop;
    static uint16_t countColour(uint8_t r, uint8_t g, uint8_t b, uint32_t which, void* c) {
        ++calls[1305];
        return colour(r, g, b, which, c);
    }
    static uint16_t countPop(void* c) {
        ++calls[1503];
        return pop(c);
    }
    // Saves both originals before replacing them. Wrapping the same table twice would save
    // countColour as its own target and the next colour call would recurse without end.
    static void wrap(OutputOpsTable* t) {
        calls.clear();
        colour = t->render.ImmdSetColor;
        t->render.ImmdSetColor = countColour;
        pop = t->render.ImmdPopClip;
        t->render.ImmdPopClip = countPop;
    }
};

template <size_t N> std::vector<uint8_t> bytes(const uint8_t (&b)[N]) {
    return std::vector<uint8_t>(b, b + N);
}

// Writes x at byte offset at in host byte order. A vector that is too short grows first, with any
// gap filled with zeros; memcpy is used because the offset need not be aligned.
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    if (v.size() < at + 4)
        v.resize(at + 4);
    std::memcpy(v.data() + at, &x, 4);
}

// Lays out a pen record: type byte 0x61, style at offset 2, width at 6, dash count at 16 and the
// 32-bit dashes from 20 on. Sixteen dashes thus make a record of 20 + 64 = 84 bytes.
std::vector<uint8_t> penRecord(uint16_t style, uint16_t width, const std::vector<int32_t>& dashes) {
    std::vector<uint8_t> r(20 + 4 * dashes.size());
    r[0] = 0x61;
    std::memcpy(r.data() + 2, &style, 2);
    std::memcpy(r.data() + 6, &width, 2);
    put32(r, 16, uint32_t(dashes.size()));
    for (size_t i = 0; i < dashes.size(); ++i)
        put32(r, 20 + 4 * i, uint32_t(dashes[i]));
    return r;
}

} // namespace

namespace {
// A built table with counted render calls and its first page open.
class CountedJob : public BridgeJob {
protected:
    // The wrappers go in before the page opens, so render calls made by OutStartPage are counted
    // too. A test that needs an exact count has to clear the map or allow for that.
    OutputOpsTable* countedPage() {
        OutputOpsTable* t = build();
        if (!t)
            return nullptr;
        Counter::wrap(t);
        uint32_t unit[2];
        return OutStartPage(job, unit) > 0 ? t : nullptr;
    }
};
} // namespace

// The first two widths sit on either side of the step from 128 to 64 lines. The last one shows
// that 64 is kept even for a far wider surface.
TEST(BandLines, FollowTheSurfaceWidth) {
    EXPECT_EQ(OutBandLines(10922), 128u);
    EXPECT_EQ(OutBandLines(10923), 64u);
    EXPECT_EQ(OutBandLines(5000), 256u);
    EXPECT_EQ(OutBandLines(100000), 64u);
}

TEST_F(BridgeJob, BandHeightIsWholeUnits) {
    record->sheetWidth = 100;
    record->sheetHeight = 192; // with the border 200 lines, one band
    ASSERT_NE(build(), nullptr);
    uint32_t unit[2] = {};
    EXPECT_EQ(OutStartPage(job, unit), 1);
    // The height comes back as a unit and a count: 64 x 4 = 256 lines, the first multiple of 64
    // that holds the 200.
    EXPECT_EQ(unit[0], 64u);
    EXPECT_EQ(unit[1], 4u);
}

// Orientation 2 and the turn flag each exchange width and height, so with both set the exchanges
// cancel. Once the flag is cleared a single exchange is left and 300 x 200 becomes 200 x 300.
TEST_F(BridgeJob, LandscapeWithTurnFlagKeepsTheSizes) {
    record->orientation = 2;
    record->turnFlag = 1;
    OutputOpsTable* t = build();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->surfaceWidth, 300u);
    EXPECT_EQ(t->surfaceHeight, 200u);
    record->turnFlag = 0;
    // The sizes are fixed while the table is built, so the changed record only shows after the
    // first job is ended and freed and a new one built.
    OutAbortJob(job);
    GlobalFree(job);
    t = build();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->surfaceWidth, 200u);
    EXPECT_EQ(t->surfaceHeight, 300u);
}

TEST_F(BridgeJob, DirectionsGiveTransformsAndBands) {
    record->sheetWidth = 300;
    record->sheetHeight = 300;
    OutputOpsTable* t = build();
    ASSERT_NE(t, nullptr);
    // m is the 8-line border around the page. It uses up part of the first 64-line band, which
    // leaves 56 page lines: direction 1 starts with {0, 0, 300, 56}, direction 2 at the far end
    // with {0, 244, 300, 300}.
    const int32_t W = 300, H = 300, m = 8;
    struct Case {
        uint32_t turn;
        uint16_t orientation, half;
        uint16_t direction;
        PageTransform transform;
        int32_t firstBand[4];
    };
    // 64-line bands (units = 1): b = 64.
    const Case cases[] = {
        {0, 1, 0, 1, {1, 0, 0, 1, m, m}, {0, 0, W, 64 - m}},
        {0, 1, 1, 2, {-1, 0, 0, -1, W + m - 1, H + m - 1}, {0, H + m - 64, W, H}},
        {0, 2, 1, 3, {0, 1, -1, 0, W + m - 1, m}, {0, 0, 64 - m, H}},
        {0, 2, 0, 4, {0, -1, 1, 0, m, H + m - 1}, {W + m - 64, 0, W, H}},
        {1, 1, 0, 3, {0, 1, -1, 0, W + m - 1, m}, {0, 0, 64 - m, H}},
        {1, 1, 1, 4, {0, -1, 1, 0, m, H + m - 1}, {W + m - 64, 0, W, H}},
        {1, 2, 0, 1, {1, 0, 0, 1, m, m}, {0, 0, W, 64 - m}},
        {1, 2, 1, 2, {-1, 0, 0, -1, W + m - 1, H + m - 1}, {0, H + m - 64, W, H}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        // The fields are changed directly in the built table, so one build serves all cases. This
        // has to happen before OutStartPage, which works out the direction and the transform from
        // them anew for each page.
        t->turnFlag = c.turn;
        t->orientation = c.orientation;
        t->halfTurn = c.half;
        uint32_t unit[2];
        ASSERT_GT(OutStartPage(job, unit), 0);
        EXPECT_EQ(t->bandDirection, c.direction);
        EXPECT_EQ(std::memcmp(&t->transform, &c.transform, sizeof c.transform), 0);
        int32_t rect[4];
        EXPECT_EQ(OutNextBand(job, rect, 1), 1);
        EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), std::vector<int32_t>(c.firstBand, c.firstBand + 4));
        // The bands move on until the last one, clamped to the page.
        int32_t r, bands = 1;
        while ((r = OutNextBand(job, rect, 1)) == 1)
            ++bands;
        // The last band returns 2 and is not counted, so a count of 4 stands for five bands: 5 x
        // 64 = 320 lines, enough for 300 lines and two borders of 8.
        EXPECT_EQ(r, 2);
        EXPECT_EQ(bands, 4);
        EXPECT_TRUE(rect[0] == 0 || rect[1] == 0);
        EXPECT_TRUE(rect[2] == W || rect[3] == H);
        EXPECT_EQ(OutNextBand(job, rect, 1), 1); // after the last band: empty
        EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), std::vector<int32_t>(4, 0));
        EXPECT_EQ(OutEndPage(job, 0), 1);
    }
}

TEST_F(BridgeJob, BandShiftNeverSendsTheFirstLines) {
    for (uint16_t dpi : {360, 720}) {
        SCOPED_TRACE(dpi);
        // The fixture is cycled by hand because both resolutions run inside one test and each
        // needs a fresh job, record and call log.
        TearDown();
        job = nullptr;
        SetUp();
        record->resolutionX = record->resolutionY = dpi;
        record->jobOptions = kOptionLabelLength;
        record->sheetWidth = 64;
        record->sheetHeight = 300;
        setenv("VKR_DOUBLE_PNG", machine.root().c_str(), 1);
        OutputOpsTable* t = build();
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->bandShift, 1u);
        // The lines held back grow with the resolution: 42 at 360 dpi, 84 at 720 dpi.
        const int32_t shift = dpi * 42 / 360;
        uint32_t unit[2];
        ASSERT_GT(OutStartPage(job, unit), 0);
        int32_t rect[4];
        OutNextBand(job, rect, 0);
        // Red over the device lines that must stay behind, blue from there on.
        OutRect32 red{-8, -8, 72, shift - 8, 0x0000FF}; // colours are red | green << 8 | blue << 16
        OutRect32 blue{-8, shift - 8, 72, 308, 0xFF0000};
        ASSERT_EQ(OutFillRect(job, nullptr, nullptr, &red), 1);
        ASSERT_EQ(OutFillRect(job, nullptr, nullptr, &blue), 1);
        ASSERT_EQ(OutEndPage(job, 0), 1);
        int w, h;
        std::vector<uint32_t> px;
        ASSERT_TRUE(vkr::png::read(machine.root() / "page1.png", w, h, px));
        EXPECT_EQ(w, 80);
        // The surface has 300 + 2 x 8 = 316 lines, rounded up to five units of 64, which is 320.
        // Without the held-back lines, 278 remain at 360 dpi and 236 at 720 dpi.
        EXPECT_EQ(h, 320 - shift);
        // Pixels read from the PNG are 0xRRGGBB, the reverse of the drawing colours, so 0x0000FF
        // is blue here although the same number was red in the fill.
        EXPECT_EQ(px[0] & 0xFFFFFF, 0x0000FFu) << std::hex << px[0];    // blue: the first line sent
        EXPECT_EQ(px[size_t(w) * (315 - shift)] & 0xFFFFFF, 0x0000FFu); // the last surface line
        for (const auto& line : calls()) {
            if (line.rfind("BandOut", 0) == 0) {
                // A band that starts inside the held-back lines must be cut, not announced with a
                // negative first line.
                EXPECT_EQ(line.find("first=-"), std::string::npos) << line;
            }
        }
    }
}

TEST_F(CountedJob, ColourIsSentOncePerBand) {
    record->sheetWidth = 200;
    record->sheetHeight = 400;
    OutputOpsTable* t = countedPage();
    ASSERT_NE(t, nullptr);
    int32_t rect[4];
    int bands = 0;
    for (int r = 1; r == 1;) {
        r = OutNextBand(job, rect, 1);
        // After the last band OutNextBand returns 1 again with an empty rectangle, so the return
        // value alone cannot end this loop.
        if (rect[2] == 0 && rect[3] == 0)
            break;
        ++bands;
        Counter::calls.clear();
        for (int i = 0; i < 1000; ++i) {
            // The remainders keep every box on the 200 x 400 sheet: the furthest corner is 189 + 5
            // = 194 across and 389 + 5 = 394 down.
            OutRect32 box{i % 190, i % 390, i % 190 + 5, i % 390 + 5, 0x102030};
            ASSERT_EQ(OutFillRect(job, nullptr, nullptr, &box), 1);
        }
        // A colour equal to the current one is not sent again, so a thousand fills cost one render
        // call. The differing colour below then raises the count to 2.
        EXPECT_EQ(Counter::calls[1305], 1);
        OutRect32 other{0, 0, 5, 5, 0x405060};
        OutFillRect(job, nullptr, nullptr, &other);
        EXPECT_EQ(Counter::calls[1305], 2);
        if (r == 2)
            break;
    }
    EXPECT_GT(bands, 1);
    EXPECT_EQ(OutEndPage(job, 0), 1);
}

TEST_F(BridgeJob, DashListsStayInlineUpToSixteen) {
    record->resolutionX = record->resolutionY = 720;
    OutputOpsTable* t = build();
    ASSERT_NE(t, nullptr);
    auto sixteen = penRecord(7, 1, std::vector<int32_t>(16, 3));
    ASSERT_EQ(OutSetPen(job, sixteen.data(), uint32_t(sixteen.size())), 1);
    // Up to sixteen dashes the pointer leads into the pen itself, so a plain copy of the pen would
    // still point at the original's array. From seventeen on it leads to a separate block.
    EXPECT_EQ(t->pen.dashes, t->pen.inlineDashes);
    EXPECT_EQ(t->pen.dashes[15], 30); // scaled by 720 / 72
    auto seventeen = penRecord(7 | 0x10, 1, std::vector<int32_t>(17, 3));
    ASSERT_EQ(OutSetPen(job, seventeen.data(), uint32_t(seventeen.size())), 1);
    EXPECT_EQ(t->pen.dashes, t->pen.dashBlock);
    EXPECT_EQ(t->pen.dashCount, 17u);
    EXPECT_EQ(t->pen.dashes[16], 3); // style bits 0x70: as given
    // A count past the record's end reads only what is there.
    auto shortRecord = penRecord(7, 1, {4, 4});
    // The record is 28 bytes long, which leaves room for (28 - 20) / 4 = 2 dashes whatever the
    // count field claims.
    put32(shortRecord, 16, 1000);
    ASSERT_EQ(OutSetPen(job, shortRecord.data(), uint32_t(shortRecord.size())), 1);
    EXPECT_EQ(t->pen.dashCount, 2u);
}

TEST(OutGetPattern, DashArrays) {
    // The figures follow from lengths of 45 and 15 at 360 dpi. At 540 dpi these become 67.5 and
    // 22.5, are cut to 67 and 22, and with the pen width give 68 and 23; 300 dpi keeps the 360 dpi
    // lengths.
    struct Case {
        uint32_t dpi, kind;
        std::vector<int32_t> dashes;
    };
    // Pen width 1 is added to every length.
    const Case cases[] = {
        {360, 1, {46, 16}},         {360, 2, {16, 16}},
        {360, 3, {46, 16, 16, 16}}, {360, 4, {46, 16, 16, 16, 16, 16}},
        {540, 1, {68, 23}},         {540, 3, {68, 23, 23, 23}},
        {720, 1, {91, 31}},         {720, 4, {91, 31, 31, 31, 31, 31}},
        {300, 2, {16, 16}},         {720, 5, {}},
    };
    for (const Case& c : cases) {
        int32_t out[8] = {};
        // The 2 before the kind asks for dashes, where the hatch requests pass 1. The longest list
        // has six entries, so eight slots are enough.
        PatternRequest q{{}, c.dpi, c.dpi, 1, 2, c.kind, out};
        // The return value is the number of dashes written; kind 5 has none and gives 0, which
        // makes the compared range empty.
        uint32_t n = OutGetPattern(&q);
        EXPECT_EQ(std::vector<int32_t>(out, out + n), c.dashes) << c.dpi << " " << c.kind;
    }
}

TEST(OutGetPattern, HatchBitmaps) {
    // Rows are stored with the leftmost pixel in the top bit of the first byte, so the bytes are
    // joined high byte first, whatever the host's byte order.
    auto row16 = [](const std::vector<uint8_t>& bits, uint32_t bpl, uint32_t y) {
        return uint32_t(bits[y * bpl]) << 8 | bits[y * bpl + 1];
    };
    // 360 dpi: the 16 x 16 figures as given.
    const uint16_t diagonal[16] = {0xC000, 0x6000, 0x3000, 0x1800, 0x0C00, 0x0600, 0x0300, 0x0180,
                                   0x00C0, 0x0060, 0x0030, 0x0018, 0x000C, 0x0006, 0x0003, 0x8001};
    std::vector<uint8_t> bits(32);
    PatternRequest q{{}, 360, 360, 1, 1, 2, bits.data()};
    EXPECT_EQ(OutGetPattern(&q), (16u << 16) | 16u);
    for (uint32_t y = 0; y < 16; ++y)
        EXPECT_EQ(row16(bits, 2, y), diagonal[y]) << y;
    // 720 dpi: every bit and every row twice.
    bits.assign(128, 0);
    // Doubling gives 32 x 32 bits, which is 4 bytes a row and 128 in all.
    q = {{}, 720, 720, 1, 1, 4, bits.data()};
    EXPECT_EQ(OutGetPattern(&q), (32u << 16) | 32u);
    EXPECT_EQ(bits[0 * 4 + 1], 0x03); // 0x0180 widened: 0000 0000 0000 0011 1100 ...
    EXPECT_EQ(bits[0 * 4 + 2], 0xC0);
    // The horizontal bar fills source rows 7 and 8, which become rows 14 to 17 once each row is
    // doubled. Row 13 still comes from source row 6 and has only the vertical bar.
    EXPECT_EQ(std::vector<uint8_t>(bits.begin() + 14 * 4, bits.begin() + 18 * 4),
              std::vector<uint8_t>(16, 0xFF));
    EXPECT_EQ(bits[13 * 4 + 0], 0x00);
    // 540 dpi: the 24 x 24 figure, unscaled.
    bits.assign(72, 0);
    q = {{}, 540, 540, 1, 1, 5, bits.data()};
    EXPECT_EQ(OutGetPattern(&q), (24u << 16) | 24u);
    auto row24 = [&](uint32_t y) {
        return uint32_t(bits[y * 3]) << 16 | uint32_t(bits[y * 3 + 1]) << 8 | bits[y * 3 + 2];
    };
    EXPECT_EQ(row24(0), 0xE00003u);
    EXPECT_EQ(row24(10), 0x003E00u);
    EXPECT_EQ(row24(23), 0xE00003u);
    // The buffer still holds the previous figure. Exact matches on all 24 rows therefore also
    // prove that the bytes are overwritten and not merged.
    q = {{}, 540, 540, 1, 1, 1, bits.data()};
    OutGetPattern(&q);
    for (uint32_t y = 0; y < 24; ++y)
        EXPECT_EQ(row24(y), 0x003800u);
    // An unknown kind returns 0 without touching the output, which is why a null buffer can be
    // passed.
    q = {{}, 360, 360, 1, 1, 6, nullptr};
    EXPECT_EQ(OutGetPattern(&q), 0u);
}

// The source takes no part in these mixes, so each pair of bits of mix - 1 appears twice in the
// code. Mix 7 gives 6, binary 01 10, which becomes 0101 1010 = 0x5A.
TEST(MixToRop3, Table) {
    const uint8_t expected[] = {0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A, 0x5F,
                                0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA, 0xFF};
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(MixToRop3(i + 1), expected[i]);
    // Mixes outside 1 to 16 fall back to 0xF0, the plain pattern copy that mix 13 also gives.
    EXPECT_EQ(MixToRop3(0), 0xF0);
    EXPECT_EQ(MixToRop3(17), 0xF0);
}

TEST_F(CountedJob, ClipPathEndReplacesEveryLevelByOne) {
    OutputOpsTable* t = countedPage();
    ASSERT_NE(t, nullptr);
    int32_t rect[4];
    OutNextBand(job, rect, 0);
    const uint8_t begin[4] = {0x31, 0, 0, 0};
    const uint8_t end[4] = {0x33, 0, 0, 0};
    uint8_t figure[8] = {0x32, 0x80, 6, 0};
    // The point count of the figure: a kind 6 figure is a rectangle given by two opposite corners.
    uint32_t one = 2;
    std::memcpy(figure + 4, &one, 4);
    const int32_t corners[4] = {10, 10, 50, 40};
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(OutPathBegin(job, begin, 4), 1);
        ASSERT_EQ(OutPathFigure(job, figure, corners, sizeof corners), 1);
        ASSERT_EQ(OutPathEnd(job, end, 4), 1);
        EXPECT_EQ(t->clipLevels, 1);
        EXPECT_EQ(t->clipState, 2);
    }
    // The first round finds no clip level to remove, so three rounds pop only twice. A third pop
    // would unbalance the render module's clip stack, and fewer would let levels pile up.
    EXPECT_EQ(Counter::calls[1503], 2);
    EXPECT_EQ(OutEndPage(job, 0), 1);
}

namespace {

// A page with one played record sequence, as the band writer double assembled it.
class DrawnPage : public BridgeJob {
protected:
    // Leaves the page open with its band current, ready for drawing. The page is ended later by
    // the first call of at().
    void SetUp() override {
        BridgeJob::SetUp();
        setenv("VKR_DOUBLE_PNG", machine.root().c_str(), 1);
        record->sheetWidth = 64;
        record->sheetHeight = 64;
        ASSERT_NE(build(), nullptr);
        uint32_t unit[2];
        int32_t rect[4];
        ASSERT_GT(OutStartPage(job, unit), 0);
        OutNextBand(job, rect, 0);
    }
    // Page pixel (x, y) as 0xRRGGBB.
    uint32_t at(int x, int y) {
        // The first call ends the page and loads the image, and later calls reuse it. All drawing
        // therefore has to be done before the first pixel is looked at.
        if (pixels.empty()) {
            EXPECT_EQ(OutEndPage(job, 0), 1);
            int h;
            EXPECT_TRUE(vkr::png::read(machine.root() / "page1.png", width, h, pixels));
        }
        // The image includes the 8-pixel border. With a width of 64 + 16 = 80, page pixel (0, 0)
        // is element 8 x 80 + 8 = 648.
        return pixels[size_t(y + 8) * width + (x + 8)] & 0xFFFFFF;
    }
    void figure(uint16_t kind, uint8_t flags, const std::vector<int32_t>& points) {
        uint8_t rec[8] = {0x32, uint8_t(flags | 0x80)};
        std::memcpy(rec + 2, &kind, 2);
        // points holds x and y in turn, so the record's count is half its size: {0, 0, 32, 32} is
        // two points.
        uint32_t n = uint32_t(points.size() / 2);
        std::memcpy(rec + 4, &n, 4);
        ASSERT_EQ(OutPathFigure(job, rec, points.data(), uint32_t(points.size() * 4)), 1);
    }
    // Record 0x62 has the style at byte 2, the hatch at byte 3, and the two colours at offsets 4
    // and 8 with red in the lowest byte.
    void brush(uint8_t style, uint8_t hatch, uint32_t colour, uint32_t background) {
        uint8_t rec[12] = {0x62, 0, style, hatch};
        std::memcpy(rec + 4, &colour, 4);
        std::memcpy(rec + 8, &background, 4);
        ASSERT_EQ(OutSetBrush(job, rec, sizeof rec), 1);
    }
    int width = 0;
    std::vector<uint32_t> pixels;
};

} // namespace

TEST_F(DrawnPage, HatchedFillPaintsTheFigureRows) {
    brush(2, 0, 0x0000FF, 0x00FF00); // red lines on green
    const uint8_t begin[4] = {0x31};
    // Flag 0x08 on the end record fills the collected path; with 0 there, as in the clip test, the
    // path becomes a clip instead.
    const uint8_t fill[4] = {0x33, 0x08};
    ASSERT_EQ(OutPathBegin(job, begin, 4), 1);
    figure(6, 0, {0, 0, 32, 32});
    ASSERT_EQ(OutPathEnd(job, fill, 4), 1);
    int red = 0, green = 0;
    for (int y = 0; y < 32; ++y) {
        red += at(10, y) == 0xFF0000;
        green += at(10, y) == 0x00FF00;
    }
    // One column is enough because the hatch lines run across. Four red rows in 32 leave 28 rows
    // of background.
    EXPECT_EQ(red, 4);
    EXPECT_EQ(green, 28);
    EXPECT_EQ(at(40, 40), 0xFFFFFFu);
}

TEST_F(DrawnPage, PolygonOutsideABracketIsFilledAtOnce) {
    brush(0, 0, 0xFF0000, 0); // blue
    // Without an OutPathBegin the figure's own flag 0x08 makes it fill at once. In this triangle x
    // + y stays below 40, so (5, 5) is inside and (35, 35) is not.
    figure(20, 0x08, {0, 0, 40, 0, 0, 40});
    EXPECT_EQ(at(5, 5), 0x0000FFu);
    EXPECT_EQ(at(35, 35), 0xFFFFFFu);
}
