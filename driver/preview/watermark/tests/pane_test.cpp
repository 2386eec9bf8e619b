// The preview pane's geometry on a WatermarkEditState, and the picture it loads for bitmap watermarks.
#include "watermark/watermark_dib.h"
#include "watermark/watermark_files.h"
#include "watermark/watermark_pane.h"
#include "wm_fixture.h"

#include <vkr/robot.h>
#include <vkr/unicode.h>

#include <cmath>
#include <numbers>

using namespace watermark;
using namespace wmtest;

namespace {

constexpr double kPi = std::numbers::pi;

// A bitmap information header with a two-entry colour table, as the pane reads a preview DIB.
struct SmallDib {
    // The three members lie back to back with no padding (40 + 8 + 64 bytes), so a pointer to the
    // whole struct reads as header, colour table and pixels in one block. Changing their order
    // would break the reads through previewDib.
    BITMAPINFOHEADER h{};
    RGBQUAD table[2]{};
    uint8_t bits[64]{};
};
SmallDib dibOf(LONG w, LONG h, WORD bpp) {
    SmallDib d;
    // Only the header carries w and h; the pixel array stays at 64 zero bytes whatever they say.
    // The colour count is 2 for one bit per pixel, matching the table, and 0 for the other depths.
    d.h = {sizeof(BITMAPINFOHEADER), w, h, 1, bpp, BI_RGB, 0, 0, 0, bpp == 1 ? 2u : 0u, 0};
    return d;
}

// A 160 x 120 printable area: diagonal 200.
WatermarkEditState stateOn(RECT printable = {0, 0, 160, 120}) {
    // Page and printable area are the same rectangle here, so margins play no part in the tests
    // built on this state. The centre is the integer midpoint: the default area puts it at (80,
    // 60).
    WatermarkEditState s;
    s.printRect = printable;
    s.pageRect = printable;
    s.outline.centre = {(printable.left + printable.right) / 2, (printable.top + printable.bottom) / 2};
    return s;
}

WatermarkEditState textState() {
    WatermarkEditState s = stateOn();
    // Twelve bytes are six UTF-16 units: the five letters and the terminator.
    std::memcpy(s.text, u"DRAFT", 12);
    s.textSurfaceSide = 400;
    s.level = {100, 800, 200};
    s.size = 50;
    // The outline is derived from the text, surface side, level and size, so it is built only
    // after all four are set. downOutline then starts as an exact copy, which the OutlinesEqual
    // check further down relies on.
    MakeTextOutline(s);
    s.downOutline = s.outline;
    return s;
}

} // namespace

TEST(Pane, BitmapOutlineKeepsTheAspectOnTheDiagonal) {
    // The size is a percentage of the 200 pixel diagonal and sets the longer side; the shorter one
    // follows the picture. 200 x 100 at 50 gives 100 x 50, and 300 x 300 at 25 gives 50 x 50. A
    // picture with a zero side gives an empty outline rather than a division by zero.
    struct Case {
        LONG w, h;
        double size;
        int width, height;
    } cases[] = {{200, 100, 50, 100, 50}, {100, 200, 50, 50, 100}, {300, 300, 25, 50, 50}, {0, 10, 50, 0, 0}};
    for (const Case& c : cases) {
        WatermarkEditState s = stateOn();
        SmallDib d = dibOf(c.w, c.h, 24);
        // The state only points at the DIB, so d has to live as long as s uses it; both end with
        // the same loop pass.
        s.previewDib = &d;
        s.size = c.size;
        MakeBitmapOutline(s);
        EXPECT_EQ(s.outlineWidth, c.width) << c.w << "x" << c.h;
        EXPECT_EQ(s.outlineHeight, c.height) << c.w << "x" << c.h;
        // The corners lie half an extent either side of the centre, and the half is an integer. An
        // odd extent would therefore lose one pixel here, which is why the expected value is
        // halved and doubled again.
        EXPECT_EQ(s.outline.topRight.x - s.outline.topLeft.x, c.width / 2 * 2);
        EXPECT_EQ(s.outline.bottomLeft.y - s.outline.topLeft.y, c.height / 2 * 2);
    }
}

TEST(Pane, TopRightHandleWidensByTwiceTheDragWithHeightAndSizeInProportion) {
    WatermarkEditState s = textState();
    const int oldW = s.outlineWidth, oldH = s.outlineHeight;
    ASSERT_GT(oldW, 0);
    // Handle 0 is the top right corner. ResizeFromHandle works on whichever handle the state
    // names, so it has to be set before the call.
    s.handle = 0;
    ResizeFromHandle(s, 10, 0, true);
    // The centre stays put while the corner moves, so a drag of 10 adds 10 pixels on both sides.
    const int grown = oldW + 20;
    // The expected value repeats the integer arithmetic: size times 1000 over the old width is
    // truncated before it is multiplied. With an old width of 120 that is 50000 / 120 = 416, and
    // 140 * 416 / 1000 gives 58.24 instead of 58.33. Dividing in another order would miss the
    // exact comparison.
    EXPECT_DOUBLE_EQ(s.size, double(grown * (50000 / oldW)) / 1000);
    // The outline is rebuilt from the new size: within the rounding of the size and the frame pixels.
    EXPECT_NEAR(s.outlineWidth, grown, 2);
    EXPECT_NEAR(s.outlineHeight, double(oldH) * grown / oldW, 2);

    // Dragged far inward the size stops at 5; outward it stops at the slider's maximum.
    for (auto [dx, size] : {std::pair{-100, 5.0}, std::pair{100000, 100.0}}) {
        // Each drag needs a fresh state, because the resize overwrites the size and outline it
        // starts from.
        WatermarkEditState t = textState();
        t.handle = 0;
        ResizeFromHandle(t, dx, 0, true);
        EXPECT_DOUBLE_EQ(t.size, size) << dx;
    }
}

TEST(Pane, MoveHoldsTheCentreOnTheEdgeItWouldCross) {
    // The outline starts centred at (80, 60), and only its centre is held inside the 160 x 120
    // area, edges included. Half of the watermark may therefore hang over an edge. Each axis is
    // limited by itself: (200, 7) stops at x = 160 but still moves down to 67.
    struct Case {
        int dx, dy;
        POINT centre;
    } cases[] = {
        {10, 5, {90, 65}},    // inside: the whole offset
        {200, 7, {160, 67}},  // past the right edge: held there, the vertical part applies
        {-5, -300, {75, 0}},  // past the top
        {-500, 500, {0, 120}}, // past both
    };
    for (const Case& c : cases) {
        WatermarkEditState s = textState();
        const WatermarkOutline before = s.outline;
        MoveOutline(s, c.dx, c.dy);
        EXPECT_EQ(s.outline.centre.x, c.centre.x) << c.dx << "," << c.dy;
        EXPECT_EQ(s.outline.centre.y, c.centre.y) << c.dx << "," << c.dy;
        // The corners must shift by the limited offset, not by the one asked for. For dx = 200
        // that is 160 - 80 = 80; shifting them by 200 would tear them away from the centre.
        EXPECT_EQ(s.outline.topLeft.x - before.topLeft.x, c.centre.x - before.centre.x);
        EXPECT_EQ(s.outline.bottomRight.y - before.bottomRight.y, c.centre.y - before.centre.y);
    }
}

TEST(Pane, TopLeftOnAMirroredPageSitsTopRightAndStoresTheUnmirroredBounds) {
    int32_t plain[4], flipped[4];
    POINT flippedCentre{}, plainCentre{};
    // The same placement runs once plain and once mirrored, and the results are kept side by side
    // to be compared after the loop.
    for (int flags : {0, kPageMirrored}) {
        WatermarkEditState s = stateOn({10, 20, 170, 140});
        SmallDib d = dibOf(200, 100, 24);
        s.previewDib = &d;
        s.bitmap = true;
        s.size = 50;
        s.dialogFlags = flags;
        // The grid and the outline both come before the snap: the snap needs a cell to go to, and
        // the outline's extents decide how far the centre stays from the edges. Here the outline
        // is 100 x 50.
        BuildAnchorGrid(s);
        MakeBitmapOutline(s);
        SnapToPosition(s, 1);
        // The position keeps its logical number on the mirrored page too; only the place on screen
        // changes.
        EXPECT_EQ(s.position, 1);
        BoundsFromOutline(s, flags ? flipped : plain);
        (flags ? flippedCentre : plainCentre) = s.outline.centre;
    }
    // Half of the 100 pixel width is kept from the edge: 10 + 50 = 60 on the plain page and 170 -
    // 50 = 120 on the mirrored one.
    EXPECT_EQ(plainCentre.x, 10 + 50);
    EXPECT_EQ(flippedCentre.x, 170 - 50);
    EXPECT_EQ(flippedCentre.y, plainCentre.y);
    // Bounds are measured from the corner of the printable area, so an outline touching it gives 0
    // although the area itself begins at (10, 20).
    EXPECT_EQ(plain[0], 0);
    EXPECT_EQ(plain[1], 0);
    // Mirroring must be undone when the bounds are stored, or the same record would land on the
    // opposite side when shown with the other flag.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(flipped[i], plain[i]) << i;
}

TEST(Pane, BoundsAndOutlineConvertBothWays) {
    for (int flags : {0, kPageMirrored}) {
        WatermarkEditState s = stateOn({0, 0, 400, 300});
        SmallDib d = dibOf(100, 100, 24);
        s.previewDib = &d;
        s.bitmap = true;
        s.dialogFlags = flags;
        WatermarkRecord r{};
        // Bounds are ten-thousandths of the printable area in the order left, top, right, bottom.
        // On 400 x 300 the horizontal pair becomes 40 and 200, the vertical pair 60 and 180, which
        // gives an outline of 160 x 120 centred at (120, 120). The picture is square, so the
        // extents clearly come from the bounds and not from its aspect.
        const int32_t b[4] = {1000, 2000, 5000, 6000};
        std::memcpy(r.bounds, b, sizeof b);
        OutlineFromBounds(s, r);
        EXPECT_EQ(s.outlineWidth, 160);
        EXPECT_EQ(s.outlineHeight, 120);
        // On a mirrored page the centre is reflected across the printable width: 400 - 120 = 280.
        // The vertical position is the same either way.
        EXPECT_EQ(s.outline.centre.x, flags ? 400 - 120 : 120);
        EXPECT_EQ(s.outline.centre.y, 120);
    }
}

TEST(Pane, TurnDragAngleFollowsTheDirectionAndTheMirror) {
    WatermarkEditState s = stateOn();
    s.outline.centre = {50, 50};
    // The button went down straight to the right of the centre, so that direction counts as angle
    // zero.
    s.downPoint = {100, 50};
    EXPECT_NEAR(AngleFromDrag(s, 50, 100), kPi / 2, 1e-9); // clockwise on screen
    EXPECT_NEAR(AngleFromDrag(s, 50, 0), -kPi / 2, 1e-9);
    // With the pointer exactly on the centre there is no direction to measure; the result is a
    // plain 0.
    EXPECT_EQ(AngleFromDrag(s, 50, 50), 0);
    // Only the direction counts: three times the distance on the same ray still gives no turn.
    EXPECT_NEAR(AngleFromDrag(s, 200, 50), 0, 1e-9);
    s.dialogFlags = kPageMirrored;
    // Mirroring reverses the sense of rotation, so the same drag yields the opposite sign.
    EXPECT_NEAR(AngleFromDrag(s, 50, 100), -kPi / 2, 1e-9);
}

TEST(Pane, HandlesAreTenPixelSquaresOnTheCorners) {
    WatermarkEditState s = textState();
    MakeHandleRegions(s, s.outline, 0);
    // Each handle is stored as four points reaching 5 pixels either way from its corner. Point 0
    // is at the left and point 2 at the bottom while nothing is turned.
    EXPECT_EQ(s.handles[0][0].x, s.outline.topRight.x - 5);
    EXPECT_EQ(s.handles[0][2].y, s.outline.topRight.y + 5);
    // The point is 2 pixels off the corner on both axes, well within the 5. A hit returns 1 and
    // leaves the handle's number in the state; a miss returns 0 and resets it to -1, so an earlier
    // hit cannot linger.
    EXPECT_EQ(HitTestHandle(s, s.outline.bottomLeft.x + 2, s.outline.bottomLeft.y - 2), 1);
    EXPECT_EQ(s.handle, 2);
    EXPECT_EQ(HitTestHandle(s, s.outline.centre.x, s.outline.centre.y), 0);
    EXPECT_EQ(s.handle, -1);
    // Turned a quarter, a square stays a 10 x 10 square round its corner.
    MakeHandleRegions(s, s.outline, kPi / 2);
    // After a quarter turn point 0 is no longer the left one, so only the absolute distance is
    // compared.
    EXPECT_EQ(std::abs(s.handles[1][0].x - s.handles[1][2].x), 10);
    // Building the handles has to leave the outline itself untouched; a single pixel of difference
    // in the centre is enough to make the two unequal.
    EXPECT_EQ(OutlinesEqual(s.outline, s.downOutline), 1);
    s.outline.centre.x++;
    EXPECT_EQ(OutlinesEqual(s.outline, s.downOutline), 0);
}

TEST(Pane, TintLightensOnlyPalettePictures) {
    WatermarkEditState s;
    // The colour bytes are in blue, green, red order, as in an RGBQUAD.
    s.color[0] = 0;
    s.color[1] = 0;
    s.color[2] = 255; // red
    s.density = 50;
    SmallDib one = dibOf(8, 8, 1), tinted{};
    one.table[0] = {255, 255, 255, 0};
    one.table[1] = {10, 10, 10, 0};
    s.previewDib = &one;
    s.previewDibBytes = sizeof one;
    s.tintedDib = &tinted;
    TintPreviewBitmap(s);
    EXPECT_EQ(tinted.table[1].rgbRed, 255);
    // At density 50 a channel the colour lacks drops by 255 * 50 / 100 = 127 to 128, while red
    // stays full. White entries stay white, so the ground of the picture is not coloured.
    EXPECT_EQ(tinted.table[1].rgbBlue, 255 - 255 * 50 / 100);
    EXPECT_EQ(tinted.table[0].rgbGreen, 255);

    // A 24-bit picture has no palette to tint, so the whole block is copied as it is. The bytes 1,
    // 2, 3 make even a slight tint visible to the comparison, which also overwrites the earlier
    // result.
    SmallDib deep = dibOf(8, 8, 24);
    deep.table[0] = {1, 2, 3, 0};
    s.previewDib = &deep;
    TintPreviewBitmap(s);
    EXPECT_EQ(std::memcmp(&tinted, &deep, sizeof deep), 0);
}

TEST(Pane, PreviewRectanglesFitThePageAndScaleTheMargins) {
    RECT page, printable;
    // The paper fits at a tenth of its size: 2000 x 1000 becomes 200 x 100, leaving a border of 4
    // pixels on each side. Margins shrink by the same factor, so 200 becomes 20 and the printable
    // area starts at 4 + 20 = 24.
    PreviewRectangles({0, 0, 208, 108}, {2000, 1000}, {200, 100, 200, 100}, &page, &printable);
    EXPECT_EQ(page.bottom - page.top, 100);
    EXPECT_EQ(page.right - page.left, 200);
    EXPECT_EQ(page.left, 4);
    EXPECT_EQ(printable.left, 24);
    EXPECT_EQ(printable.top, page.top + 10);
    // A paper without a size has no scale to work out. The printable rectangle then reaches the
    // client edges and the margins are not applied.
    PreviewRectangles({0, 0, 100, 80}, {0, 0}, {5, 5, 5, 5}, &page, &printable);
    EXPECT_EQ(printable.right, 100);
    EXPECT_EQ(printable.bottom, 80);
}

class PanePicture : public Fixture {
protected:
    WatermarkEditState s;
    HINSTANCE module = nullptr;
    void SetUp() override {
        Fixture::SetUp();
        module = loadUiTexts();
        // The state holds the address of the handle, not the handle itself, so the member has to
        // outlive every call that shows a text.
        s.resourceModule = &module;
        vkr::robot::clearMessageBoxes();
    }
    void TearDown() override {
        // The picture is released while the state is still whole, then the text module, and the
        // base fixture goes last because it was set up first.
        FreePreviewBitmap(s);
        if (module)
            FreeLibrary(module);
        Fixture::TearDown();
    }
};

TEST_F(PanePicture, UnreadableThumbnailIsMadeAgainFromTheBitmap) {
    writeAll(host(u"C:\\WM\\pic.bmp"), makeBmp(64, 32, 24));
    writeAll(host(u"C:\\WM\\old.SWB"), {'x'});
    // The name buffer is both input and output: it goes in naming the damaged file and comes back
    // naming the new one, so it must be writable and of full path length.
    WCHAR thumb[260] = u"C:\\WM\\old.SWB";
    ASSERT_EQ(LoadPreviewBitmap(nullptr, s, u"C:\\WM\\pic.bmp", thumb, 0, u"C:\\WM\\"), 1);
    // The damaged one-byte file is deleted rather than overwritten, and its replacement gets
    // another name. The user sees no message, since the source bitmap is enough to recover.
    EXPECT_FALSE(fs::exists(host(u"C:\\WM\\old.SWB")));
    EXPECT_NE(std::u16string(thumb), u"C:\\WM\\old.SWB");
    EXPECT_TRUE(fs::exists(host(thumb)));
    const auto* h = static_cast<const BITMAPINFOHEADER*>(s.previewDib);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->biBitCount, 8); // a user picture's thumbnail
    EXPECT_TRUE(vkr::robot::messageBoxes().empty());
}

TEST_F(PanePicture, TooLargeOrNotABitmapKeepsThePreviousPicture) {
    writeAll(host(u"C:\\WM\\pic.bmp"), makeBmp(64, 32, 24));
    WCHAR thumb[260] = u"";
    ASSERT_EQ(LoadPreviewBitmap(nullptr, s, u"C:\\WM\\pic.bmp", thumb, 0, u"C:\\WM\\"), 1);
    void* kept = s.previewDib;

    std::vector<uint8_t> big = makeBmp(64, 32, 24);
    // One byte more than 15 * 1024 * 1024 = 0xF00000, the smallest size that is over the limit.
    big.resize(0xF00001);
    writeAll(host(u"C:\\WM\\big.bmp"), big);
    writeAll(host(u"C:\\WM\\junk.bmp"), {'n', 'o', 't', ' ', 'a', ' ', 'b', 'm', 'p'});
    struct Case {
        const char16_t* file;
        std::u16string text, caption;
    } cases[] = {{u"C:\\WM\\big.bmp", u"The bitmap must be less than 15MB.", u"Error"},
                 {u"C:\\WM\\junk.bmp", u"Not a bitmap file.", u"Save Watermark"}};
    for (const Case& c : cases) {
        vkr::robot::clearMessageBoxes();
        WCHAR none[260] = u"";
        EXPECT_EQ(LoadPreviewBitmap(nullptr, s, c.file, none, 0, u"C:\\WM\\"), 0);
        // The same pointer means the old picture was not released before the new file had been
        // accepted; dropping it earlier would leave the pane with nothing to draw.
        EXPECT_EQ(s.previewDib, kept);
        auto boxes = vkr::robot::messageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(boxes[0].caption, c.caption);
    }
}

TEST_F(PanePicture, OnlyTheSystemsFilesInTheWatermarkFolderAreDeleted) {
    fs::create_directories(host(u"C:\\Other"));
    struct Case {
        // A file is deleted only if it lies directly in the watermark folder, ends in SWB or WBF
        // in either case, and has a name before the dot. The bare ".SWB" fails the last condition.
        const char16_t* path;
        bool deleted;
    } cases[] = {{u"C:\\WM\\a.SWB", true},      {u"C:\\WM\\b.wbf", true},  {u"C:\\WM\\c.txt", false},
                 {u"C:\\Other\\d.SWB", false}, {u"C:\\WM\\.SWB", false}};
    for (const Case& c : cases) {
        // Writing the file first makes a refusal tell apart from a file that was never there.
        writeAll(host(c.path), {'x'});
        EXPECT_EQ(RemoveWatermarkFile(c.path, u"C:\\WM\\"), c.deleted ? 1 : 0) << vkr::toUtf8(c.path);
        EXPECT_EQ(fs::exists(host(c.path)), !c.deleted) << vkr::toUtf8(c.path);
    }
}
