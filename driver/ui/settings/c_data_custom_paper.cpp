// The custom paper geometry of an incoming DEVMODE, limited to what the current paper source accepts.
#include "c_data.h"

#include <algorithm>

namespace {

// Merges the custom size, media form and label gaps of an incoming DEVMODE into the current one
// and bounds them by the current paper source. The form is settled first because it decides which
// limits apply; the gaps are bounded next, then the size. A result without a usable size clears
// the paper fields. Sizes are in 0.1 mm and gaps in dots, so the resolution links the two.
constexpr WORD kMediaForms =
    (1u << 0) | (1u << 1) | (1u << 3) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 8);

// Hundredths of an inch to 0.1 mm, rounded by the added 50: 850 gives 215950 / 100 = 2159.
int fromInch(int v) {
    return (v * 254 + 50) / 100;
}

} // namespace

void CData::MergeCustomPaperGeometry(const DriverDevMode& in) {
    DriverDevMode& d = *m_pDevMode;
    const int x = d.pvResolution[0], y = d.pvResolution[1];
    const int W = in.dmPublic.dmPaperWidth, L = in.dmPublic.dmPaperLength;
    if (L != d.dmPublic.dmPaperLength && (in.dmPublic.dmFields & DM_PAPERLENGTH))
        d.dmPublic.dmPaperLength = static_cast<short>(L);
    if (W != d.dmPublic.dmPaperWidth && (in.dmPublic.dmFields & DM_PAPERWIDTH))
        d.dmPublic.dmPaperWidth = static_cast<short>(W);
    SourceSize limits{}, range{};
    GetSourceSizeLimits(&limits);
    GetSourceSizeRange(&range);
    int gapLow = 0, gapHigh = 0;
    GetAllSourcesSizeRange(&gapLow, &gapHigh);
    if (d.pvMetricUnits == 0)
        for (SourceSize* s : {&limits, &range})
            for (int* v : {&s->minWidth, &s->maxWidth, &s->minLength, &s->maxLength})
                *v = fromInch(*v);
    // Half the width the range has beyond the source limits, say (1100 - 1000) / 2 = 50, is the
    // room on each side. It must be read before forms 5 and 6 widen the limits.
    int h = (range.maxWidth - limits.maxWidth) / 2;
    int form = in.pvMediaForm;
    // Testing against 8 first keeps the shift inside the mask. Forms 2 and 4 are not in the mask,
    // so they give way to the default paper's form, which is not tested again.
    if (form > 8 || !(kMediaForms & (1u << form))) {
        int paperForm = 0;
        GetPaperSizeAt64(static_cast<WORD>(GetDefaultMediaIndex()), &paperForm);
        form = paperForm;
    }
    d.pvMediaForm = static_cast<uint16_t>(form);
    if (form == 5 || form == 6) {
        limits.minWidth = range.minWidth;
        limits.maxWidth = range.maxWidth;
        h = 0;
    }
    if (form == 3 || form == 5 || form == 6 || form == 8) {
        gapLow = gapHigh = 0;
        limits.minLength = range.minLength;
        limits.maxLength = range.maxLength;
    }
    // The gap between labels is compared in 0.1 mm; a bound replaces it in dots, rounded.
    const int g = static_cast<int>(in.pvDword792);
    d.pvDword792 = in.pvDword792;
    if (x > 0) {
        // At 600 dpi a gap of 71 dots is (18034 + 300) / 600 = 30, and 30 goes back to 71 dots.
        const int tenths = (g * 254 + x / 2) / x;
        auto toDots = [x](int v) { return static_cast<uint32_t>((v * x + 127) / 254); };
        if (tenths > gapHigh)
            d.pvDword792 = toDots(gapHigh);
        if (tenths < gapLow)
            d.pvDword792 = toDots(gapLow);
    }
    // The printer is asked for a label and the gap after it as one page, which its largest paper bounds:
    // the longest label leaves room for the gap, the one it brings or the one its form is given.
    if (y > 0 && (form == 0 || form == 1 || form == 2 || form == 7)) {
        // Rounded up, unlike above, so that the reserve does not fall short of the gap: 71 dots at
        // 600 dpi take 31.
        const int brought = (static_cast<int>(d.pvDword792) * 254 + y - 1) / y;
        limits.maxLength -= std::max(brought, form == 0 || form == 1 ? ReadLabelGap() : 0);
    }
    d.pvLabelGapLeft = in.pvLabelGapLeft;
    d.pvLabelGapRight = in.pvLabelGapRight;
    if (x > 0 &&
        W + (in.pvLabelGapLeft * 254 + x / 2) / x + (in.pvLabelGapRight * 254 + x / 2) / x > range.maxWidth) {
        const auto side = static_cast<uint16_t>(h * y / 254);
        d.pvLabelGapLeft = d.pvLabelGapRight = side;
    }
    if (W > limits.maxWidth)
        d.dmPublic.dmPaperWidth = static_cast<short>(limits.maxWidth);
    if (W < limits.minWidth)
        d.dmPublic.dmPaperWidth = static_cast<short>(limits.minWidth);
    if (L > limits.maxLength)
        d.dmPublic.dmPaperLength = static_cast<short>(limits.maxLength);
    if (L < limits.minLength)
        d.dmPublic.dmPaperLength = static_cast<short>(limits.minLength);
    // A missing side discards both, even if a minimum was just filled in for it.
    if (L < 1 || W < 1) {
        d.dmPublic.dmPaperWidth = d.dmPublic.dmPaperLength = 0;
        d.dmPublic.dmFields &= ~static_cast<DWORD>(DM_PAPERLENGTH | DM_PAPERWIDTH);
    } else {
        d.dmPublic.dmFields |= DM_PAPERLENGTH | DM_PAPERWIDTH;
    }
    // Flag 2 makes the stored custom size win over the one just limited, and the totals in dots
    // stay as they are.
    if (d.pvFlags288 & 2) {
        d.dmPublic.dmPaperLength = static_cast<short>(d.pvCustomLength);
        d.dmPublic.dmPaperWidth = static_cast<short>(d.pvCustomWidth);
        return;
    }
    if (d.dmPublic.dmPaperLength < 1 || d.dmPublic.dmPaperWidth < 1)
        return;
    d.pvCustomWidth = d.dmPublic.dmPaperWidth;
    d.pvCustomLength = d.dmPublic.dmPaperLength;
    ApplyLabelGaps();
    d.pvDword784 =
        static_cast<uint32_t>(d.dmPublic.dmPaperWidth * x / 254 + d.pvLabelGapLeft + d.pvLabelGapRight);
    d.pvDword788 = d.pvDword816 = static_cast<uint32_t>(in.pvDword792 + d.dmPublic.dmPaperLength * y / 254);
}
