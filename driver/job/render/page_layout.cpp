/*
 * Works out where one page slot lands on the job's sheet and stores the result in its renderer as
 * page clip, frame, margin pair and page offset. LayoutPage is a chain of numbered steps whose
 * order matters: the slot's origin and margins start a running x and y, and later steps add
 * centring, label-sheet, page-shift and decoration moves, measured against the clip and frame
 * settled before them. Pages with neither imposition nor label mode leave at step 4, and a page
 * shift that cannot be read ends the layout at step 2.
 */
#include "page_layout.h"

#include "job_context.h"
#include "page_renderer.h"
#include "spool_store.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// (column, row) of slots 0-3 by layout type.
constexpr uint8_t kFourUpCells[4][4][2] = {
    {{1, 0}, {0, 0}, {1, 1}, {0, 1}}, // type 1
    {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, // type 2
    {{1, 0}, {1, 1}, {0, 0}, {0, 1}}, // type 3
    {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, // any other type
};

// Converts 1/360 inch to device units, rounding toward zero: 42 at 600 dpi gives 70, 98 gives 163.
int64_t in360(int64_t v, uint32_t resolution) {
    return v * resolution / 360;
}

void setRect(int32_t r[4], int64_t l, int64_t t, int64_t rt, int64_t b) {
    r[0] = int32_t(l), r[1] = int32_t(t), r[2] = int32_t(rt), r[3] = int32_t(b);
}

// Trims the rectangle to 0..w by 0..h; an empty result is not reported, so right may end up below
// left.
void intersectWith(int32_t r[4], int64_t w, int64_t h) {
    r[0] = std::max(r[0], 0), r[1] = std::max(r[1], 0);
    r[2] = int32_t(std::min<int64_t>(r[2], w)), r[3] = int32_t(std::min<int64_t>(r[3], h));
}

} // namespace

// The floating-point root is only a first guess, and the two loops correct it to the exact floor:
// 8 gives 2, 9 gives 3, 0 gives 0. The products are 64-bit because 65536 squared does not fit in
// 32 bits.
uint32_t CellsPerRow(uint32_t n) {
    uint32_t k = static_cast<uint32_t>(std::sqrt(double(n)));
    while (uint64_t{k} * k > n)
        --k;
    while (uint64_t{k + 1} * (k + 1) <= n)
        ++k;
    return k;
}

// Kind 2 swaps the axes, so the x result comes from the y margin. Results are cut to whole units
// and then to 16 bits: a margin of 70 at 48 percent gives 33.
void ScaleByPercent(const int32_t m[2], uint16_t kind, uint16_t p, int32_t out[2]) {
    if (kind == 4) {
        out[0] = int16_t(int64_t(m[0]) * p / 100), out[1] = int16_t(int64_t(m[1]) * p / 100);
    } else if (kind == 2) {
        out[0] = int16_t(int64_t(m[1]) * p / 100), out[1] = int16_t(int64_t(m[0]) * p / 100);
    } else {
        out[0] = out[1] = 0;
    }
}

void LayoutPage(JobContext* job, uint32_t s, PageRenderer* r, uint16_t T) {
    const JobRecord& rec = job->record;
    const int64_t W = rec.sheetWidth, H = rec.sheetHeight, LW = rec.logicalWidth, LH = rec.logicalHeight;
    int64_t hw = rec.sheetWidth / 2, hh = rec.sheetHeight / 2;
    const int64_t g = rec.labelGap;
    const uint16_t lf = rec.layoutFlags, imp = rec.imposition;
    const uint32_t opt = rec.jobOptions;
    const bool label = job->jobFlags & kJobLabelMode;
    const uint32_t rx = rec.resolutionX, ry = rec.resolutionY;
    int64_t x = 0, y = 0;
    // Keeps the working x and y in step with the stored offset, so each later step builds on the
    // one before. The flag marks the offset as set.
    auto setOffset = [&](int64_t nx, int64_t ny) {
        x = nx, y = ny;
        r->pageOffset[0] = int32_t(x), r->pageOffset[1] = int32_t(y);
        r->flags |= kRendererOffsetSet;
    };

    // 1.
    setRect(r->pageClip, 0, 0, LW, LH);
    setRect(r->frame, 0, 0, LW, LH);
    // Page shift read in step 2 but held back until step 9, so that the centring steps do not see
    // it.
    int64_t sx = 0, sy = 0;
    // 2.
    const bool along = imp == 2 ? rec.twoUpSplit == 3 : rec.gapDirection == 1;
    if ((lf & kLayoutLabelGap) && (opt & kOptionPageShift) && (r->memoryPage || r->spoolPath[0])) {
        // Without a readable header the layout stops here: the clip and frame hold the full
        // logical page, while the offset, its flag and the margin pair stay untouched.
        SpoolFileHeader* head = PageRenderer_OpenStore(r) ? (*r->storeSlot)->GetFirstHeader() : nullptr;
        if (!head)
            return;
        (along ? sy : sx) = head->pageShift;
    }
    // 3.
    if (label && (lf & kLayoutLabelGap)) {
        // Two-up labels shrink the page to half the sheet less the whole gap, keeping its
        // proportions. With a logical page of 800 x 1000 and 600 left in height, the clip and
        // frame become 480 x 600. A zero logical size skips this, which also avoids dividing by
        // it.
        if (imp == 2) {
            int64_t lw = LW, lh = LH;
            if (rec.twoUpSplit == 3) {
                if (hh - g < LH && LH)
                    lh = hh - g, lw = LW * lh / LH;
            } else if (hw - g < LW && LW) {
                lw = hw - g, lh = LH * lw / LW;
            }
            setRect(r->pageClip, 0, 0, lw, lh);
            setRect(r->frame, 0, 0, lw, lh);
        } else {
            // Half the gap comes off the cell size, which step 4 uses as the distance between
            // slots: a half width of 2400 with a gap of 120 puts the second side-by-side slot at
            // 2340.
            if (imp == 1 || imp == 3) {
                if (rec.gapDirection == 1)
                    hh -= g / 2;
                else
                    hw -= g / 2;
            }
            if (!(lf & kLayoutImposition) && (lf & kLayoutClip)) {
                if (rec.gapDirection == 1)
                    setRect(r->pageClip, 0, 0, W, H - g);
                else
                    setRect(r->pageClip, 0, 0, W - g, H);
                intersectWith(r->pageClip, LW, LH);
            }
        }
    }
    // 4.
    if (lf & kLayoutImposition) {
        // Type 5 fills from the right, so slot 0 starts at hw and slot 1 at 0; type 6 stacks the
        // slots downwards; other types run from left to right.
        if (imp == 1 || imp == 2) {
            if (T == 5)
                x = (1 - int64_t(s)) * hw, y = 0;
            else if (T == 6)
                x = 0, y = int64_t(s) * hh;
            else
                x = int64_t(s) * hw, y = 0;
        } else if (imp == 3) {
            // Masking the slot with 3 and sending unlisted types to the last row keeps both table
            // indexes in range.
            const auto& cell = kFourUpCells[T >= 1 && T <= 3 ? T - 1 : 3][s & 3];
            x = cell[0] * hw, y = cell[1] * hh;
        }
    } else if (!label) {
        // Centres only along the axis with the larger difference: 100 across and 20 down gives an
        // offset of (50, 0).
        if ((lf & kLayoutFit) && (lf & kLayoutCentre)) {
            int64_t dx = std::llabs(W - LW), dy = std::llabs(H - LH);
            if (dy < dx)
                setOffset(dx / 2, 0);
            else
                setOffset(0, dy / 2);
        } else {
            setOffset(0, 0);
        }
        // Leaves before the margin pair is written and before the decoration move in step 10.
        return;
    }
    // 5.
    int32_t margin[2] = {0, 0};
    // Label pages other than two-up get a margin of 42/360 inch; for the rest it stays zero, and
    // so do ox and oy below.
    if (label && imp != 2)
        margin[0] = int32_t(in360(42, rx)), margin[1] = int32_t(in360(42, ry));
    uint16_t p, kind;
    if (lf & kLayoutImposition) {
        if (imp == 3)
            p = W ? uint16_t((hw - margin[0]) * 100 / W) : 0, kind = 4;
        else
            p = H ? uint16_t((hw - margin[0]) * 100 / H) : 0, kind = 2;
    } else {
        // Kind 1 makes ScaleByPercent answer (0, 0), so without imposition the percentage has no
        // effect.
        p = W ? uint16_t(LW * 100 / W) : 0, kind = 1;
    }
    int32_t o[2];
    ScaleByPercent(margin, kind, p, o);
    r->marginPair[0] = o[0], r->marginPair[1] = o[1];
    const int64_t ox = o[0], oy = o[1];
    setOffset(x + ox, y + oy);
    // 6.
    auto lessGap = [&](int64_t& w2, int64_t& h2) {
        w2 = W, h2 = H;
        if (rec.gapDirection == 1)
            h2 -= g;
        else
            w2 -= g;
    };
    // The cell is the slot's share of the sheet less the scaled margin on both sides. For
    // imposition 1 the longer side of the sheet is the one divided, so a tall sheet gives
    // full-width cells of half height.
    if ((lf & kLayoutImposition) && (lf & kLayoutFit) && imp != 2 && (imp == 1 || imp == 3)) {
        int64_t cw, ch;
        if (imp == 3) {
            cw = hw - 2 * ox, ch = hh - 2 * oy;
        } else {
            int64_t w2 = W, h2 = H;
            if ((lf & kLayoutLabelGap) && (lf & kLayoutClip))
                lessGap(w2, h2);
            if (h2 > w2)
                cw = w2 - 2 * ox, ch = hh - 2 * oy;
            else
                cw = hw - 2 * ox, ch = h2 - 2 * oy;
        }
        if (lf & kLayoutClip) {
            setRect(r->frame, 0, 0, cw, ch);
            setRect(r->pageClip, 0, 0, cw, ch);
            intersectWith(r->pageClip, LW, LH);
        } else {
            setRect(r->pageClip, 0, 0, LW, LH);
            setRect(r->frame, 0, 0, LW, LH);
        }
    }
    // 7.
    const int32_t* C = r->pageClip;
    const bool lengthMode = opt & (kOptionLabelLength | kOptionLabelLength2);
    if ((lf & kLayoutFit) && (lf & kLayoutCentre) && !(opt & kOptionLabelSheet)) {
        // b and c start as the room for the page across and down, and become the slack once the
        // clip's size is taken off.
        int64_t b = hw - 2 * ox, c = 0;
        if (lf & kLayoutImposition) {
            c = hh - 2 * oy;
            if (imp == 1) {
                int64_t w2 = W, h2 = H;
                if (lf & kLayoutLabelGap)
                    lessGap(w2, h2);
                if (w2 < h2)
                    b = w2 - 2 * ox;
                else
                    c = h2 - 2 * oy;
            } else if (imp == 2) {
                b = W, c = H;
                if (rec.twoUpSplit == 3)
                    c = H / 2 - g;
                else
                    b = W / 2 - g;
            }
        } else {
            b = W - 2 * ox, c = H - 2 * oy;
            if (label && (lf & kLayoutLabelGap)) {
                if (rec.gapDirection == 1)
                    c -= g;
                else
                    b -= g;
            }
        }
        c -= C[3];
        // Length mode keeps the sign, so a clip larger than its room moves the page back;
        // otherwise the size of the difference counts, whichever is larger.
        if (lengthMode) {
            b -= C[2];
        } else {
            b = std::llabs(b - C[2]);
            c = std::llabs(c);
        }
        c /= 2;
        const int64_t w = x - b / 2;
        if (label && job->devmode && (opt & kOptionMarginsB) && (lf & kLayoutUiMargins)) {
            // From here c is a finished y position, as w is a finished x position, and no longer
            // half the slack. One axis takes its position, and the other may give up the second UI
            // margin.
            c = y - c;
            const bool cow = job->jobFlags & kJobCopyOnWrite;
            const int64_t m1 = job->uiMargins[1];
            if (opt & kOptionMarginsA) {
                if (rec.orientation == 2)
                    y = c;
                else
                    x = w;
            } else if (rec.orientation == 2) {
                if (!cow)
                    x -= m1;
                y = c;
            } else {
                x = w;
                if (!cow)
                    y -= m1;
            }
        } else if (!(opt & kOptionCellsByLabel) || lengthMode) {
            x += b / 2, y += c;
        } else {
            x = w, y -= c;
        }
        setOffset(x, y);
    } else if (label && (lf & kLayoutImposition) && (imp == 1 || imp == 2)) {
        // Measures the frame rather than the clip, and moves only the axis with the larger half
        // slack: e = 300 and f = -100 adds 150 to x.
        const int32_t* F = r->frame;
        int64_t gb = 0, gc = 0;
        if (lf & kLayoutLabelGap)
            (along ? gc : gb) = g;
        const int64_t t = H / 2 - F[3];
        int64_t e, f;
        if (W == H) {
            if (rec.orientation == 2)
                e = std::llabs(W / 2 - 2 * ox - gb - F[2]), f = H - (2 * oy + F[3] + gc);
            else
                e = std::llabs(W - 2 * ox - gb - F[2]), f = t - 2 * oy - gc;
        } else if (H < W) {
            e = std::llabs(W / 2 - gb / 2 - 2 * ox - F[2]), f = H - (2 * oy + F[3] + gc);
        } else {
            e = std::llabs(W - 2 * ox - gb - F[2]), f = t - gc / 2 - 2 * oy;
        }
        if (std::llabs(f) / 2 < e / 2)
            x += e / 2;
        else
            y += std::llabs(f) / 2;
        setOffset(x, y);
    }
    // 8.
    if ((opt & kOptionLabelSheet) && !((lf & kLayoutFit) && (lf & kLayoutClip))) {
        // Spacing used up by marks in the sums below: a counts once between neighbouring cells, bm
        // once for each cell.
        int64_t a = 0, bm = 0;
        if (rec.decorationBits & 0x4) {
            if (job->optionFlags & kOptCropMarks)
                a = in360(142, rx), bm = in360(196, rx);
            else
                a = in360(100, rx);
        }
        int64_t P = W, Q = H, E = 0, Fo = 0;
        if (opt & kOptionCellsByLabel) {
            int64_t lw = in360(rec.labelWidth360, rx), lh = in360(rec.labelHeight360, ry);
            if (rec.orientation != 1)
                lw = in360(rec.labelHeight360, rx), lh = in360(rec.labelWidth360, ry);
            // Cells are label-sized here, and E and Fo carry the part of the sheet beyond one
            // label.
            E = W - lw, Fo = H - lh, P = lw, Q = lh;
        }
        int64_t U, V;
        bool known = true;
        // Codes -1, -2 and -3 stand for 2, 3 and 4 cells each way; -4 is two cells, set along the
        // shorter side. U and V are the total extent: with P = 1000 and no marks or E, code -1
        // gives U = 2000.
        switch (rec.cellCode) {
        case -1:
            U = E + 2 * P - 2 * bm - a, V = Fo + 2 * Q - 2 * bm - a;
            break;
        case -2:
            U = E + 3 * P - 3 * bm - 2 * a, V = Fo + 3 * Q - 3 * bm - 2 * a;
            break;
        case -3:
            U = E + 4 * (P - bm) - 3 * a, V = Fo + 4 * (Q - bm) - 3 * a;
            break;
        case -4:
            if (P > Q)
                U = E + P - bm, V = Fo + 2 * Q - 2 * bm - a;
            else
                U = E + 2 * P - 2 * bm - a, V = Fo + Q - bm;
            break;
        default:
            known = false; // the offset stays as it is
            U = V = 0;
            break;
        }
        if (known) {
            // Label-sized cells move back on both axes, others forward on the axis with the larger
            // difference: U = 2000 against a clip of 1800 adds 100 to x if the other axis differs
            // by less.
            const int64_t S = std::llabs(U - C[2]), Tt = std::llabs(V - C[3]);
            if (opt & kOptionCellsByLabel)
                x -= S / 2, y -= Tt / 2;
            else if (S > Tt)
                x += S / 2;
            else
                y += Tt / 2;
            setOffset(x, y);
        }
    }
    // 9.
    if (label && (lf & kLayoutLabelGap) && (!(job->jobFlags & kJobCopyOnWrite) || imp == 2))
        setOffset(x + sx, y + sy);
    // 10.
    if (rec.decorationBits & 0x4)
        setOffset(x + in360(98, rx), y + in360(98, ry));
}
