// The angle field, sliders, snap and size rules of the settings dialog, and the name and placement
// rules of new watermarks.
#include "watermark/watermark_controls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

using namespace watermark;

namespace {
// The expected angles are written in degrees, and rad() turns them into the radians that the
// functions under test take and return.
constexpr double kControlsPi = std::numbers::pi;
double rad(double degrees) {
    return degrees * kControlsPi / 180;
}
} // namespace

// The slider stands at degrees + 180, moved by 360 when that leaves 0..360: -45 gives 135, and
// -200 gives -20, so 340. Both ends stay in use, as 180 gives 360. Text over the limit is held at
// 360 and asks for a rewrite, while -200 is kept as typed and only its angle wraps to 160.
TEST(AngleField, TypedTextGivesDegreesSliderAndAngle) {
    struct Case {
        std::u16string text;
        bool negativeBefore;
        bool restore, rewrite, negative;
        int degrees, slider;
        double angleDegrees;
    } cases[] = {
        {u"-45", false, false, false, true, -45, 135, -45},
        {u"400", false, false, true, false, 360, 180, 0},
        {u"1234", true, true, false, true, 0, 0, 0},
        {u"", true, false, false, true, 0, 180, 0},     // keeps showing "-"
        {u"000", false, false, false, false, 0, 180, 0},
        {u"+9x0", true, false, false, false, 90, 270, 90},
        {u"-200", false, false, false, true, -200, 340, 160},
        {u"180", false, false, false, false, 180, 360, 180},
    };
    for (const Case& c : cases) {
        const AngleEntry e = ParseAngleField(c.text, c.negativeBefore);
        const std::string label(c.text.begin(), c.text.end());
        EXPECT_EQ(e.restore, c.restore) << label;
        // A restore means that the typed text was refused, so the remaining columns of such a row
        // are only fillers and are not compared.
        if (c.restore)
            continue;
        EXPECT_EQ(e.rewrite, c.rewrite) << label;
        EXPECT_EQ(e.negative, c.negative) << label;
        EXPECT_EQ(e.degrees, c.degrees) << label;
        EXPECT_EQ(e.slider, c.slider) << label;
        EXPECT_NEAR(e.angle, rad(c.angleDegrees), 1e-12) << label;
    }
    // Read as narrow text, the two bytes of a UTF-16 minus are the sign and a zero, so this
    // comparison ends after the first character.
    EXPECT_STREQ(reinterpret_cast<const char*>(SignText(0, true)), reinterpret_cast<const char*>(u"-"));
    EXPECT_EQ(SignText(0, false)[0], u'+');
    EXPECT_EQ(SignText(-3, false)[0], u'-');
}

TEST(AngleField, DraggedAnglesSnapWithinOneDegree) {
    struct Case {
        double degrees, expected;
    } cases[] = {{89.4, 90}, {-90.6, -90}, {88.5, 88.5}, {0.6, 0}, {179.5, 180}, {-179.5, 180}, {-91.5, -91.5},
                 {450.4, 90}};
    for (const Case& c : cases)
        EXPECT_NEAR(SnapDraggedAngle(rad(c.degrees)), rad(c.expected), 1e-9) << c.degrees;
}

TEST(AngleField, WholeDegreesAndSliderPositions) {
    EXPECT_EQ(WholeDegrees(rad(44.5)), 45);
    EXPECT_EQ(WholeDegrees(rad(44.49)), 44);
    EXPECT_EQ(SizeSliderPosition(50.5), 51);
    EXPECT_EQ(SizeSliderPosition(50.4), 50);
    // -181 + 180 is -1, which wraps to 359; 181 + 180 is 361, which wraps to 1.
    for (auto [d, pos] : {std::pair{-181, 359}, std::pair{-180, 0}, std::pair{181, 1}, std::pair{360, 180}})
        EXPECT_EQ(AngleSliderPosition(d), pos) << d;
    EXPECT_EQ(DensityOfPosition(0), 5);
    EXPECT_EQ(DensityOfPosition(5), 100);
    // Positions past 5 stay at the full density of 100.
    EXPECT_EQ(DensityOfPosition(9), 100);
}

TEST(SizeFromBounds, BoxAloneOrTheTextsTurnedDiagonal) {
    // Bounds count in ten-thousandths of the page, so b is 150 by 100 on this page, and 150 of the
    // diagonal's 500 gives the expected 30.
    const RECT P{0, 0, 300, 400}; // diagonal 500
    const int32_t b[4] = {0, 0, 5000, 2500};
    EXPECT_DOUBLE_EQ(SizeFromBounds(b, P, true, {}, 0), 30);
    // Level text: the box is the text's own extent, so its diagonal is the box's.
    const double level = SizeFromBounds(b, P, false, {150, 100}, 0);
    EXPECT_NEAR(level, std::hypot(150.0, 100.0) / 500 * 100, 1e-9);
    // This box is 75 by 200, which is what a text of 200 by 75 fills after a quarter turn; the
    // size must come out as for the level text, about 42.7.
    const int32_t tall[4] = {0, 0, 2500, 5000};
    EXPECT_NEAR(SizeFromBounds(tall, P, false, {200, 75}, kControlsPi / 2),
                std::hypot(200.0, 75.0) / 500 * 100, 1e-9);
}

TEST(NewWatermark, NamesAreCutByWholeCharacters) {
    std::u16string name(31, u'a');
    name.resize(32);
    TruncateText(name.data(), 30);
    EXPECT_EQ(std::u16string(name.c_str()), std::u16string(30, u'a'));
    // The string has four units, and a cut at three would leave half of the surrogate pair, so the
    // whole character goes and two units remain.
    char16_t pair[] = u"ab\xD83D\xDE00";
    TruncateText(pair, 3);
    EXPECT_EQ(std::u16string(pair), u"ab");
    char16_t shortText[] = u"abc";
    TruncateText(shortText, 30);
    EXPECT_EQ(std::u16string(shortText), u"abc");
}

// The picture is centred and its limiting side takes half of the area inside the margins. For 100
// x 200 on a square page the height is 5000 and the width 2500, hence 3750 to 6250. On the 2000 x
// 1000 page half the height is 500, and 500 of 2000 across is again 2500. A picture without width,
// or margins that use up the page, gives all zeros.
TEST(NewWatermark, BitmapBoundsKeepThePicturesAspect) {
    struct Case {
        LONG w, h;
        SIZE page;
        RECT margins;
        int32_t bounds[4];
    } cases[] = {
        {100, 200, {1000, 1000}, {0, 0, 0, 0}, {3750, 2500, 6250, 7500}},
        {200, 100, {1200, 1200}, {100, 100, 100, 100}, {2500, 3750, 7500, 6250}},
        {100, -100, {2000, 1000}, {0, 0, 0, 0}, {3750, 2500, 6250, 7500}}, // square picture, wide page
        {0, 100, {1000, 1000}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {100, 100, {1000, 1000}, {500, 0, 500, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        BITMAPINFOHEADER h{sizeof h, c.w, c.h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
        int32_t b[4];
        FitBitmapBounds(c.page, c.margins, &h, b);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(b[i], c.bounds[i]) << c.w << "x" << c.h << " [" << i << "]";
    }
}
