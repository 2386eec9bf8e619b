/*
 * Cuts an image's pixel rectangle and the page rectangle it covers by matching amounts, so that
 * what remains keeps its scale. Both trims take their limits from the job's current renderer, one
 * from its cell and the sheet, the other from its band. ImageTrim carries edges from one band call
 * to the next, so successive bands of an image need the same one.
 */
#include "image_placement.h"

#include "job_context.h"
#include "page_layout.h"
#include "page_renderer.h"

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

PageRenderer* currentRenderer(JobContext* job) {
    return job->currentSlot < 4 ? job->renderers[job->currentSlot] : nullptr;
}

// Both bits have to be set; either one alone leaves the trims on.
bool bandTrimOff(const JobContext* job) {
    return (job->record.jobOptions & kOptionMarginsB) && (job->record.layoutFlags & kLayoutUiMargins);
}

} // namespace

int32_t ClipImageToPage(JobContext* job, const uint8_t* record, ImagePlacement& p, ScalePair s) {
    const JobRecord& rec = job->record;
    PageRenderer* r = currentRenderer(job);
    if (!record || !r)
        return 1;
    uint16_t rop;
    std::memcpy(&rop, record + 2, 2);
    if (rop == 5 || rop == 10 || rop == 11 || bandTrimOff(job) ||
        (rec.jobOptions & (kOptionLabelLength | kOptionLabelLength2)))
        return 1;
    const ImagePlacement kept = p;
    const bool labelSheet = job->jobFlags & kJobLabelSheet;
    // A label sheet takes the page offset out of the cell origin and keeps it in g and h for the
    // new positions.
    int64_t e = r->cellOrigin[0], f = r->cellOrigin[1], g = 0, h = 0;
    if (labelSheet) {
        g = r->pageOffset[0], h = r->pageOffset[1];
        e -= g, f -= h;
    }
    // Only what lies before the origin is cut: with e = 100, px = 40 and a scale of 25000, 60 page
    // pixels give m = 30.
    int64_t m = e - p.px >= 1 ? ToImagePixels(e - p.px, s.sx) : 0;
    int64_t t = f - p.py >= 1 ? ToImagePixels(f - p.py, s.sy) : 0;
    if (labelSheet) {
        if (p.w < 2)
            m = 0;
        if (p.h < 2)
            t = 0;
    }
    p.x += m, p.w -= m, p.y += t, p.h -= t;
    if (p.w < 0 || p.h < 0)
        return 0;
    int64_t restW = p.px + p.pw - e, restH = p.py + p.ph - f;
    if (restW < 0 || restH < 0)
        return 0;
    // restW is below pw just when the placement begins before the origin: px = 40, pw = 200 and e
    // = 100 leave 140.
    if (restW < p.pw)
        p.pw = restW, p.px = -g;
    if (restH < p.ph)
        p.ph = restH, p.py = -h;

    const int64_t W = rec.sheetWidth, H = rec.sheetHeight;
    const uint32_t n = job->cellCount, i = r->cellIndex;
    auto alongX = [&] { p.px = (e - p.px < 1) ? p.px - e - g : -g; };
    auto alongY = [&] { p.py = (f - p.py < 1) ? p.py - f - h : -h; };
    // Positions become relative to the cell on each axis where it is not the first. With k = 2,
    // cell 3 is in column 1 and row 1, so both axes shift.
    if (n == 2 && i != 0) {
        if (H < W)
            alongY();
        else
            alongX();
    } else if (n > 0 && n != 2) {
        int64_t k = CellsPerRow(n);
        if (k > 0 && i % k)
            alongX();
        if (k > 0 && i / k)
            alongY();
    }

    int64_t G = p.px + p.pw - W - g, Hh = p.py + p.ph - H - h;
    const int64_t LW = rec.logicalWidth, LH = rec.logicalHeight;
    // Adding W - LW makes the logical width the limit instead of the sheet width; the second
    // option does so only where the sheet is smaller.
    if (rec.featureBits & 0x10) {
        G += W - LW, Hh += H - LH;
    } else if (rec.jobOptions & kOptionCellsByLabel) {
        if (W < LW)
            G += W - LW;
        if (H < LH)
            Hh += H - LH;
    }
    // An overhang that uses up the page side zeroes both sizes, which the test after the two calls
    // looks for.
    auto overflow = [&](int64_t over, int64_t& page, int64_t& image, int64_t scale) {
        if (over <= 0)
            return;
        page -= over;
        if (page < 1) {
            page = image = 0;
            return;
        }
        image -= ToImagePixels(over, scale);
        if (labelSheet && image == 0)
            image = 1;
    };
    overflow(G, p.pw, p.w, s.sx);
    overflow(Hh, p.ph, p.h, s.sy);
    if (p.pw && p.ph && p.w && p.h)
        return 1;
    if (labelSheet)
        return 0;
    // Off label sheets, a placement cut to nothing goes back untrimmed and still counts as usable.
    p = kept;
    return 1;
}

int32_t ClipImageToBands(JobContext* job, ImageTrim& trim, ImagePlacement& p, ScalePair s, int64_t limitW,
                         int64_t limitH, int64_t minimum) {
    PageRenderer* r = currentRenderer(job);
    if (!r || bandTrimOff(job))
        return 1;
    const uint32_t d = r->bandDirection;
    if ((d == 3 || d == 4) ? p.pw < 512 : p.ph < 512)
        return 1;
    const int64_t* B = nullptr;
    int64_t band[4] = {r->band[0], r->band[1], r->band[2], r->band[3]};
    B = band;
    const int64_t g = r->pageOffset[0], h = r->pageOffset[1];
    const int64_t x0 = p.x, y0 = p.y;
    int64_t l = B[0] - p.px > 0 ? ToImagePixels(B[0] - p.px, s.sx) : 0;
    int64_t t = B[1] - p.py > 0 ? ToImagePixels(B[1] - p.py, s.sy) : 0;
    // Directions 1 and 3 resume at the edge the previous call stored, not at one computed from the
    // scale, so rounding cannot repeat or skip image pixels between bands.
    if (d == 1) {
        p.x = x0 + l, p.y = y0 + trim.bottom, p.w -= l, p.h -= trim.bottom;
    } else if (d == 3) {
        p.x = x0 + trim.right, p.y = y0 + t, p.w -= trim.right, p.h -= t;
    } else {
        p.x = x0 + l, p.y = y0 + t, p.w -= l, p.h -= t;
    }
    p.pw = std::min(p.pw, p.px + p.pw + g - B[0]);
    p.ph = std::min(p.ph, p.py + p.ph + h - B[1]);
    if (p.px + g < B[0])
        p.px = B[0] - g;
    if (p.py + h < B[1])
        p.py = B[1] - h;
    int64_t G = p.px + p.pw + g - B[2];
    if (G > 0)
        p.pw -= G, p.w -= ToImagePixels(G, s.sx);
    int64_t Hh = p.py + p.ph + h - B[3];
    if (Hh > 0)
        p.ph -= Hh, p.h -= ToImagePixels(Hh, s.sy);
    trim.left = p.x - x0;
    trim.top = p.y - y0;
    trim.right = trim.left + p.w;
    trim.bottom = trim.top + p.h;
    if (trim.left < 0)
        p.x = x0;
    if (limitW < trim.right)
        p.w = limitW - p.x;
    if (trim.top < 0)
        p.y = y0;
    if (limitH < trim.bottom)
        p.h = limitH - p.y;
    // A zero scale has to leave here, before the divisions below.
    if (!s.sx || !s.sy)
        return 0;
    // The image size is scaled back and may differ from the page size by one pixel: w = 300 at
    // 25000 gives 600.
    bool fitsW = std::llabs(p.pw - (p.w * 50000 + s.sx / 2) / s.sx) <= 1;
    bool fitsH = std::llabs(p.ph - (p.h * 50000 + s.sy / 2) / s.sy) <= 1;
    return fitsW && fitsH && p.w >= minimum && p.h >= minimum && p.pw && p.ph ? 1 : 0;
}

void ClipImagePlacement(JobContext* job, ImageTrim& trim, ImagePlacement& p, int64_t limitW, int64_t limitH,
                        int64_t minimum) {
    if (minimum >= p.pw)
        return;
    const ImagePlacement kept = p;
    ScalePair s = ImageScaleOfPlacement(p);
    // On failure only p is restored; trim keeps the edges just computed.
    if (!ClipImageToBands(job, trim, p, s, limitW, limitH, minimum))
        p = kept;
}
