/*
 * Holds the calculations and small helpers shared by the watermark dialogs: conversions between
 * angles, typed text and slider positions, watermark sizes and bounds, and messages from the
 * resource module. The functions keep no state between calls. Angles are radians unless a name
 * says degrees, and bounds count ten-thousandths of the printable width and height.
 */
#include "watermark_controls.h"

#include "watermark_pane.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace watermark {

namespace {

constexpr double kControlsPi = std::numbers::pi;

bool isHighSurrogate(WCHAR c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(WCHAR c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

} // namespace

double NormaliseAngle(double a) {
    if (!std::isfinite(a))
        return 0;
    // remainder answers -pi to pi, and -pi is folded into pi so a half turn has one value: 270
    // degrees becomes -90.
    a = std::remainder(a, 2 * kControlsPi);
    return a == -kControlsPi ? kControlsPi : a;
}

// Position 180 stands for 0 degrees. Angles beyond a half turn wrap: 270 gives 90, the place of
// -90, and -270 gives 270, the place of 90.
int AngleSliderPosition(int d) {
    if (d < -180)
        return d + 540;
    if (d <= 180)
        return d + 180;
    return d - 180;
}

// Reads at most four units and skips other characters; without a typed sign `negative` applies.
// "-45" gives -45 and slider 135, "+400" becomes 360 with `rewrite` set, and "1234" only sets
// `restore`.
AngleEntry ParseAngleField(std::u16string_view text, bool negative) {
    AngleEntry e;
    e.negative = negative;
    int digits = 0, value = 0;
    for (char16_t c : text.substr(0, 4)) {
        if (c == u'+')
            e.negative = false;
        else if (c == u'-')
            e.negative = true;
        else if (c >= u'0' && c <= u'9') {
            ++digits;
            value = value * 10 + (c - u'0');
        }
    }
    if (digits > 3) {
        e.restore = true;
        e.negative = negative;
        return e;
    }
    if (value > 360) {
        value = 360;
        e.rewrite = true;
    }
    e.absolute = value;
    e.degrees = e.negative ? -value : value;
    e.angle = NormaliseAngle(e.degrees * kControlsPi / 180);
    e.slider = AngleSliderPosition(e.degrees);
    return e;
}

double SnapDraggedAngle(double a) {
    a = NormaliseAngle(a);
    const double degrees = a * 180 / kControlsPi;
    // Within one degree of a quarter turn the drag snaps: 89.4 becomes 90, and -179.5 becomes 180.
    for (int target : {0, 90, -90})
        if (std::fabs(degrees - target) < 1)
            return target * kControlsPi / 180;
    if (std::fabs(std::fabs(degrees) - 180) < 1)
        return kControlsPi;
    return a;
}

int WholeDegrees(double radians) {
    // Works on whole hundredths: 44.7 degrees leaves a rest of about 70 and gives 45, while 44.3
    // gives 44.
    const int hundredths = int(radians * 180 / kControlsPi * 100);
    return hundredths / 100 + (hundredths % 100 > 49 ? 1 : 0);
}

const WCHAR* SignText(int degrees, bool negative) {
    // Zero keeps a typed minus, which the number alone cannot show.
    return degrees < 0 || (degrees == 0 && negative) ? u"-" : u"+";
}

int SizeSliderPosition(double size) {
    return int(std::floor(size + 0.5));
}

int16_t DensityOfPosition(int position) {
    return kDensityPositions[std::clamp(position, 0, 5)];
}

double SizeFromBounds(const int32_t b[4], const RECT& P, bool boxOnly, SIZE extent, double angle) {
    const double W = P.right - P.left, H = P.bottom - P.top;
    const double diagonal = std::hypot(W, H);
    if (diagonal == 0)
        return 0;
    const double bw = (b[2] - b[0]) / 10000.0 * W, bh = (b[3] - b[1]) / 10000.0 * H;
    if (boxOnly)
        return std::max(bw, bh) / diagonal * 100;
    if (extent.cx <= 0)
        return 0;
    const double o = double(extent.cy) / extent.cx;
    const double s = std::fabs(std::sin(angle)), c = std::fabs(std::cos(angle));
    // Solves the box of a turned rectangle for its diagonal, using the longer box side. Unturned,
    // with a box of 200 x 150 in an area of 300 x 400, o is 0.75 and the diagonal 1.25 * 200 =
    // 250, which is 50 percent of 500.
    const double boxDiagonal =
        bw > bh ? std::sqrt(o * o + 1) * bw / (s * o + c) : std::sqrt(o * o + 1) * bh / (c * o + s);
    return boxDiagonal / diagonal * 100;
}

int WatermarkMessage(HWND owner, HINSTANCE module, UINT text, UINT caption, UINT type) {
    // Zeroed buffers make a string that cannot be loaded appear as empty text.
    WCHAR t[512] = {}, c[64] = {};
    LoadStringW(module, text, t, 512);
    LoadStringW(module, caption, c, 64);
    return MessageBoxW(owner, t, c, type);
}

bool HaveResourceModule(HWND owner, HINSTANCE module) {
    if (module != nullptr)
        return true;
    if (owner != nullptr)
        MessageBoxW(owner, u"Couldn't Open Resource", u"Error!", MB_OK);
    return false;
}

void TruncateText(WCHAR* text, size_t n) {
    if (text == nullptr)
        return;
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    while (length > n) {
        --length;
        // A surrogate pair is dropped whole, so the result can be one unit shorter than `n`: a
        // pair at units 29 and 30 with n = 30 leaves 29.
        if (length > 0 && isLowSurrogate(text[length]) && isHighSurrogate(text[length - 1]))
            --length;
        text[length] = 0;
    }
}

void FitBitmapBounds(SIZE page, const RECT& margins, const BITMAPINFOHEADER* header, int32_t bounds[4]) {
    const RECT P = PrintableRect({0, 0, page.cx, page.cy}, page, margins);
    const double pw = P.right - P.left, ph = P.bottom - P.top;
    std::fill(bounds, bounds + 4, 0);
    if (header == nullptr || header->biWidth <= 0 || pw <= 0 || ph <= 0)
        return;
    // A top-down DIB has a negative height, hence fabs.
    const double e = std::fabs(double(header->biHeight)) / header->biWidth, f = ph / pw;
    // Bounds are fractions of the printable width and height, so the box keeps the picture's aspect
    // only when both sides are scaled by the printable area's own aspect.
    double w, h;
    if (e > f) {
        h = 5000;
        w = 5000 * f / e;
    } else {
        w = 5000;
        h = 5000 * e / f;
    }
    // Centres the box. A 400 x 200 picture in a 1000 x 2000 area gets w = 5000 and h = 1250, so
    // the bounds are 2500, 4375, 7500, 5625.
    bounds[0] = int32_t(5000 - w / 2);
    bounds[1] = int32_t(5000 - h / 2);
    bounds[2] = bounds[0] + int32_t(w);
    bounds[3] = bounds[1] + int32_t(h);
}

} // namespace watermark
