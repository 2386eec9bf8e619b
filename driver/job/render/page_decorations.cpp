/*
 * Draws page extras such as frames, crop marks, cell borders and cut lines by composing spool
 * records in memory and playing them through the same objects as page content. Small builders make
 * one record each, a Batch collects them, and play builds, plays and destroys an object per record
 * in order. Pens therefore have to be added before the figures they draw, and white fills before
 * marks that lie on them. The cut lines are placed on the whole sheet, so they swap the renderer's
 * page offset and clip for the time of the batch. DrawPageDecoration picks the routine.
 */
#include "page_decorations.h"

#include "page_hooks.h"
#include "job_context.h"
#include "output_bridge.h"
#include "page_renderer.h"
#include "page_objects.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

using Rec = std::vector<uint8_t>;

// Grows the record to fit the value, filling any gap with zeros, so builders may write past the
// size they started with. The copy by bytes allows offsets that are not aligned for T.
template <typename T> void put(Rec& r, size_t at, T v) {
    if (r.size() < at + sizeof v)
        r.resize(at + sizeof v);
    std::memcpy(r.data() + at, &v, sizeof v);
}

Rec ropReset() {
    Rec r(4);
    r[0] = 0x64;
    put<uint16_t>(r, 2, 0x0D0D);
    return r;
}

Rec solidPen(uint16_t width, uint32_t colour, uint32_t background) {
    Rec r(16);
    r[0] = 0x61;
    put<uint16_t>(r, 2, 0x2000);
    put<uint16_t>(r, 6, width);
    put(r, 8, colour);
    put(r, 12, background);
    return r;
}

// The record grows from 16 to 28 bytes: after the colours come a 2 and the dash length twice, so
// marks and gaps are equally long.
Rec dashedPen(uint16_t style, uint32_t colour, uint32_t background, int32_t dash) {
    Rec r(16);
    r[0] = 0x61;
    put(r, 2, style);
    put<uint16_t>(r, 6, 1);
    put(r, 8, colour);
    put(r, 12, background);
    put<uint32_t>(r, 16, 2);
    put(r, 20, dash);
    put(r, 24, dash);
    return r;
}

// A two-point figure: kind 18 a line, 6 a rectangle; 16-bit points unless flags has 0x80.
Rec figure(uint16_t kind, uint8_t flags, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    Rec r(8);
    r[0] = 0x32, r[1] = flags;
    put(r, 2, kind);
    put<uint32_t>(r, 4, 2);
    // The points are appended behind the 8-byte head, giving 16 bytes with 16-bit points and 24
    // with 32-bit ones. Values out of range stick at the limit instead of wrapping to the other
    // side of the page.
    for (int64_t v : {x0, y0, x1, y1}) {
        if (flags & 0x80)
            put(r, r.size(), int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)));
        else
            put(r, r.size(), int16_t(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)));
    }
    return r;
}

Rec pathBegin() {
    return {0x31, 0x80, 0, 0};
}
Rec pathEnd() {
    return {0x33, 0x04, 0, 0};
}

// One white pixel stretched over (l, t, r, b).
Rec whiteFill(int64_t l, int64_t t, int64_t r, int64_t b) {
    Rec rec(20);
    rec[0] = 0x42, rec[1] = 0x01;
    put<uint16_t>(rec, 2, 0xCCCC);
    int32_t at = 4;
    for (int64_t v : {l, t, r, b})
        put(rec, size_t(at), int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX))), at += 4;
    // The source rectangle 0, 0, 1, 1 follows the target; the pixel itself is the last four bytes,
    // at offset 68 of 72.
    put<int32_t>(rec, 20, 0), put<int32_t>(rec, 24, 0), put<int32_t>(rec, 28, 1), put<int32_t>(rec, 32, 1);
    put<uint32_t>(rec, 36, 32);
    put<uint16_t>(rec, 40, 5);
    put<uint32_t>(rec, 44, 1), put<uint32_t>(rec, 48, 1), put<uint32_t>(rec, 52, 4);
    put<uint32_t>(rec, 56, 0), put<uint32_t>(rec, 60, 4);
    put<uint32_t>(rec, 68, 0xFFFFFFFF);
    return rec;
}

// Records, built first and then played in order through their objects.
struct Batch {
    std::vector<Rec> records;
    bool failed = false;
    // An allocation failure while records are being built is only noted here. play tests it before
    // anything else, so a half-built batch draws nothing.
    template <typename F> void with(F&& f) {
        try {
            f();
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    }
    void add(Rec r) { records.push_back(std::move(r)); }
    // 1 when every record played; noMatch plays without colour matching.
    int32_t play(JobContext* job, bool noMatch = false, size_t from = 0, size_t* stopped = nullptr) {
        if (failed) {
            SetPageError(job, kPageErrorMemory);
            return 0;
        }
        for (size_t i = from; i < records.size(); ++i) {
            // The object is built over the record's bytes, which stay in the batch until play
            // returns.
            PageObject* o = BuildRecordObject(job, records[i].data(), records[i].size());
            if (!o) {
                SetPageError(job, kPageErrorMemory);
                if (stopped)
                    *stopped = i;
                return 0;
            }
            if (noMatch)
                o->colourMatch = 0;
            int32_t ok = o->Play();
            // Destroyed before the result is tested, so a failed record does not leak its object.
            // That failure ends the batch without setting a page error here; what was already
            // played stays on the page.
            DestroyPageObject(o);
            if (!ok) {
                if (stopped)
                    *stopped = i;
                return 0;
            }
        }
        return 1;
    }
};

// Scales a length given for a resolution of 360, in 64 bits so that the product cannot overflow,
// and drops the fraction: 100 at 600 gives 166.
int32_t x360(const JobContext* job, int32_t v) {
    return int32_t(int64_t{job->record.resolutionX} * v / 360);
}

// Cell origin less the page offset.
void cellAt(const PageRenderer* r, int64_t& gx, int64_t& gy) {
    gx = int64_t{r->cellOrigin[0]} - r->pageOffset[0];
    gy = int64_t{r->cellOrigin[1]} - r->pageOffset[1];
}

struct SavedPlace {
    int32_t offset[2];
    int32_t clip[4];
};

// With a zero offset and the sheet as clip, record coordinates count from the sheet's corner. The
// returned values have to go back through putBack, or later drawing would stay on the whole sheet.
SavedPlace wholeSheet(PageRenderer* r) {
    SavedPlace s;
    std::copy(r->pageOffset, r->pageOffset + 2, s.offset);
    std::copy(r->pageClip, r->pageClip + 4, s.clip);
    r->pageOffset[0] = r->pageOffset[1] = 0;
    r->flags |= kRendererOffsetSet;
    r->pageClip[0] = r->pageClip[1] = 0;
    r->pageClip[2] = int32_t(r->job->record.sheetWidth), r->pageClip[3] = int32_t(r->job->record.sheetHeight);
    return s;
}

void putBack(PageRenderer* r, const SavedPlace& s) {
    std::copy(s.offset, s.offset + 2, r->pageOffset);
    r->flags |= kRendererOffsetSet;
    std::copy(s.clip, s.clip + 4, r->pageClip);
}

// One mark's corner: cx and cy choose the near or far edge of the sheet, and dx and dy move from
// there in hundredths of the mark unit.
struct CropMark {
    int32_t dx, dy, cx, cy;
};
// The first four lie along the top and bottom, the last four along the left and right. The far
// inset of 240 is the near inset of 98 plus the mark's length of 142, so both ends keep the same
// distance from the corner.
constexpr CropMark kCropMarks[8] = {{98, 0, 0, 0}, {-240, 0, 1, 0}, {98, -84, 0, 1}, {-240, -84, 1, 1},
                                    {0, 98, 0, 0}, {0, -240, 0, 1}, {-84, 98, 1, 0}, {-84, -240, 1, 1}};

} // namespace

int32_t CutLineDash(uint32_t resolutionX) {
    return resolutionX <= 120 ? 20 : resolutionX <= 180 ? 15 : 12;
}

// A width of 3 at a resolution of 360, but never below one pixel: 600 gives 5, and 90 would give 0
// and is raised to 1.
int32_t CellBorderPen(uint32_t resolutionX) {
    return std::max<int32_t>(1, int32_t(int64_t{resolutionX} * 3 / 360));
}

void DrawPageBoundary(PageRenderer* r, int32_t /*phase*/) {
    JobContext* job = r->job;
    Rec clip(20);
    clip[0] = 0x51, clip[1] = 0x81;
    const int64_t ox = r->pageOffset[0], oy = r->pageOffset[1];
    // The logical page as seen from the page offset: an offset of 50 and a width of 5000 give -50
    // to 4950.
    const int64_t v[4] = {-ox, -oy, int64_t{job->record.logicalWidth} - ox,
                          int64_t{job->record.logicalHeight} - oy};
    for (int i = 0; i < 4; ++i)
        put(clip, size_t(4 + 4 * i), int32_t(std::clamp<int64_t>(v[i], INT32_MIN, INT32_MAX)));
    if (PageObject* o = BuildRecordObject(job, clip.data(), clip.size())) {
        o->Play();
        DestroyPageObject(o);
    }
    // The page-boundary operation of the output table does nothing here.
}

int32_t DrawFrame(PageRenderer* r) {
    Batch b;
    b.with([&] {
        b.add(ropReset());
        b.add(solidPen(1, 0, 0));
        // The offset already places the page, so the frame starts at 0, 0 and only its extent is
        // taken from the stored edges.
        b.add(figure(6, 0x04, 0, 0, int64_t{r->frame[2]} - r->frame[0], int64_t{r->frame[3]} - r->frame[1]));
    });
    return b.play(r->job);
}

int32_t DrawWhiteMargins(PageRenderer* r) {
    JobContext* job = r->job;
    const bool frame = job->jobFlags & kJobFrame;
    const int64_t W = job->record.sheetWidth, H = job->record.sheetHeight;
    // The content ends at the frame's extent if the job has a frame, otherwise at the page clip.
    // The two fills to the right and below overlap in the corner.
    const int64_t right = frame ? int64_t{r->frame[2]} - r->frame[0] : r->pageClip[2];
    const int64_t bottom = frame ? int64_t{r->frame[3]} - r->frame[1] : r->pageClip[3];
    Batch b;
    b.with([&] {
        b.add(whiteFill(right, 0, W, H));
        b.add(whiteFill(0, bottom, W, H));
    });
    return b.play(job);
}

int32_t DrawCellBorders(PageRenderer* r) {
    JobContext* job = r->job;
    // h is half the pen width, rounded up, and keeps the lines inside the cell. With w = 5 it is
    // 3, so the left line runs at offset 2 and a pen centred there covers 0 to 4.
    const int32_t w = CellBorderPen(job->record.resolutionX), h = (w + 1) / 2;
    int64_t gx, gy;
    cellAt(r, gx, gy);
    const int64_t W = int16_t(job->record.sheetWidth), H = int16_t(job->record.sheetHeight);
    const uint32_t n = job->cellCount, i = r->cellIndex;
    bool lastColumn = true, lastRow = true;
    // Two cells lie side by side on an upright sheet and one above the other on a wide one, so the
    // first cell needs just the one line facing the second.
    if (n == 2) {
        lastColumn = !(i == 0 && W < H);
        lastRow = !(i == 0 && H < W);
    } else if (n > 2) {
        // k becomes the whole square root of n, the cells per row. With n = 4 and i = 1, the cell
        // is in the last column but not the last row, so its lower line is drawn.
        uint32_t k = 1;
        while ((k + 1) * (k + 1) <= n)
            ++k;
        lastColumn = i % k == k - 1;
        lastRow = i / k == k - 1;
    }
    Batch b;
    b.with([&] {
        b.add(ropReset());
        b.add(solidPen(uint16_t(w), 0, 0));
        // Left and upper lines depend on the cell's origin, right and lower ones on its place in
        // the grid, which leaves the outer edges of the sheet without a border.
        if (r->cellOrigin[0] != 0)
            b.add(figure(18, 0x04, h + gx - 1, h + gy - 1, h + gx - 1, H + gy - h));
        if (r->cellOrigin[1] != 0)
            b.add(figure(18, 0x04, h + gx - 1, h + gy - 1, W + gx - h, h + gy - 1));
        if (!lastColumn)
            b.add(figure(18, 0x04, W + gx - h, h + gy - 1, W + gx - h, H + gy - h));
        if (!lastRow)
            b.add(figure(18, 0x04, h + gx - 1, H + gy - h, W + gx - h, H + gy - h));
    });
    return b.play(job);
}

int32_t DrawCropMarks(PageRenderer* r) {
    JobContext* job = r->job;
    const int64_t m = x360(job, 100);
    int64_t gx, gy;
    cellAt(r, gx, gy);
    const int64_t W = job->record.sheetWidth, H = job->record.sheetHeight;
    // Everything is in hundredths of m. At a resolution of 600, m is 166, o 162, u 235, v 139 and
    // s 96.
    const int64_t o = m * 98 / 100, u = m * 142 / 100, v = m * 84 / 100, s = m * 58 / 100, k = m;
    const bool black = job->record.outputSelector == 1;
    Batch b;
    b.with([&] {
        // Four strips of width o are whitened along the cell's edges first, because the marks are
        // drawn inside them.
        b.add(whiteFill(gx, gy, gx + o - 1, gy + H));
        b.add(whiteFill(gx, gy, gx + W, gy + o - 1));
        b.add(whiteFill(W - o + gx + 1, gy, gx + W, gy + H));
        b.add(whiteFill(gx, H - o + gy + 1, gx + W, gy + H));
        b.add(ropReset());
        int64_t B[8], C[8];
        for (int i = 0; i < 8; ++i) {
            B[i] = gx + kCropMarks[i].cx * W + m * kCropMarks[i].dx / 100;
            C[i] = gy + kCropMarks[i].cy * H + m * kCropMarks[i].dy / 100;
        }
        for (int i = 0; i < 8; ++i) {
            const int64_t x = B[i], y = C[i];
            b.add(solidPen(1, 0, 0xFFFFFF));
            // A mark is a box u long and v deep with a cross in its far part. The cross runs from
            // s to u, and 142 - 58 = 84 makes it as long as it is deep. The last four marks are
            // the same figure with the axes swapped.
            if (i < 4) {
                b.add(figure(6, 0x84, x, y, x + u - 1, y + v - 1));
                b.add(figure(18, 0x84, x + s, y, x + u, y + v));
                b.add(figure(18, 0x84, x + u, y, x + s, y + v));
            } else {
                b.add(figure(6, 0x84, x, y, x + v - 1, y + u - 1));
                b.add(figure(18, 0x84, x, y + s, x + v, y + u));
                b.add(figure(18, 0x84, x, y + u, x + v, y + s));
            }
        }
        // The guide lines: red at s, blue at k, both black on a black-only output.
        const std::pair<uint32_t, int64_t> guides[2] = {{0x0000FF, s}, {0xFF0000, k}};
        for (const auto& [colour, at] : guides) {
            b.add(solidPen(1, black ? 0 : colour, 0xFFFFFF));
            // Only the marks at the far end get guides: upright ones in the right marks of the top
            // and bottom edges, level ones in the lower marks of the left and right edges.
            for (int i : {1, 3})
                b.add(figure(18, 0x84, B[i] + at, C[i], B[i] + at, C[i] + v));
            for (int i : {5, 7})
                b.add(figure(18, 0x84, B[i], C[i] + at, B[i] + v, C[i] + at));
        }
    });
    return b.play(job);
}

int32_t DrawCutLine(PageRenderer* r) {
    JobContext* job = r->job;
    const int64_t W = job->record.sheetWidth, H = job->record.sheetHeight, p = job->uiMargins[1];
    const int32_t dash = CutLineDash(job->record.resolutionX);
    const bool landscape = job->record.orientation == 2;
    // The first line lies at the margin p and the second on the last pixel of the sheet. Both
    // stand upright in landscape and run across otherwise.
    const int64_t lines[2][4] = {
        {landscape ? p : 0, landscape ? 0 : p, landscape ? p : W - 1, landscape ? H - 1 : p},
        {landscape ? W - 1 : 0, landscape ? 0 : H - 1, W - 1, H - 1}};
    Batch b;
    b.with([&] {
        b.add(ropReset());
        for (const auto& l : lines) {
            // Each line is drawn in white first and then in black over the same path.
            for (auto [style, colour] : {std::pair<uint16_t, uint32_t>{0x87, 0xFFFFFF}, {0x07, 0}}) {
                b.add(dashedPen(style, colour, 0, dash));
                b.add(pathBegin());
                b.add(figure(18, 0x87, l[0], l[1], l[2], l[3]));
                b.add(pathEnd());
            }
        }
    });
    // Tested before wholeSheet, so the renderer's offset and clip are not touched for a batch that
    // cannot play.
    if (b.failed) {
        SetPageError(job, kPageErrorMemory);
        return 0;
    }
    const SavedPlace saved = wholeSheet(r);
    int32_t ok = b.play(job);
    // Put back whether or not the batch played.
    putBack(r, saved);
    return ok;
}

int32_t SetCutLineList(PageRenderer* r, const uint8_t* list, uint32_t available) {
    // The old list goes first, so a refused or failed new one leaves the renderer with none. The
    // list passed in must therefore not be the renderer's own copy.
    std::free(r->cutLines);
    r->cutLines = nullptr;
    int32_t count = 0;
    // At most the header's block of 520 bytes.
    available = std::min<uint32_t>(available, 520);
    // At least 8 bytes, the count and the direction, must be there; otherwise the subtraction
    // below would wrap.
    if (!list || available < 8)
        return 0;
    std::memcpy(&count, list, 4);
    // The positions must all lie in what was given.
    if (count <= 0 || uint64_t(count) > (available - 8) / 4)
        return 0;
    const size_t bytes = 8 + size_t(count) * 4;
    r->cutLines = std::malloc(bytes);
    if (!r->cutLines) {
        SetPageError(r->job, kPageErrorMemory);
        return 0;
    }
    std::memcpy(r->cutLines, list, bytes);
    return 1;
}

int32_t DrawCutLineList(PageRenderer* r) {
    JobContext* job = r->job;
    if (!r->cutLines)
        return 0;
    const auto* list = static_cast<const uint8_t*>(r->cutLines);
    int32_t count, across;
    std::memcpy(&count, list, 4);
    std::memcpy(&across, list + 4, 4);
    if (count <= 0)
        return 0;
    // The renderer's copy is the header's whole block: never more positions than it holds.
    count = std::min<int32_t>(count, (520 - 8) / 4);
    const int64_t W = job->record.sheetWidth, H = job->record.sheetHeight;
    const int32_t dash = CutLineDash(job->record.resolutionX);
    Batch b;
    b.with([&] {
        b.add(ropReset());
        for (int32_t i = 0; i < count; ++i) {
            int32_t q;
            std::memcpy(&q, list + 8 + 4 * i, 4);
            for (int twice = 0; twice < 2; ++twice) {
                b.add(dashedPen(0x07, 0, 0xFFFFFF, dash));
                b.add(pathBegin());
                // A nonzero direction word makes q a height for a line over the full width; zero
                // makes it a distance from the left for a line over the full height.
                if (across)
                    b.add(figure(18, 0x87, 0, q, W, q));
                else
                    b.add(figure(18, 0x87, q, 0, q, H));
                b.add(pathEnd());
            }
        }
    });
    if (b.failed) {
        SetPageError(job, kPageErrorMemory);
        return 0;
    }
    const SavedPlace saved = wholeSheet(r);
    // These lines play with colour matching off, unlike the other decorations.
    int32_t ok = b.play(job, true);
    putBack(r, saved);
    return ok;
}

int32_t DrawPageDecoration(PageRenderer* r, Decoration d) {
    switch (d) {
    case Decoration::Frame:
        return DrawFrame(r);
    case Decoration::CropMarks:
        return DrawCropMarks(r);
    case Decoration::CellBorders:
        return DrawCellBorders(r);
    case Decoration::CutLine:
        return DrawCutLine(r);
    case Decoration::CutLineList:
        return DrawCutLineList(r);
    case Decoration::WhiteMargins:
        return DrawWhiteMargins(r);
    }
    // Reached only for a value outside the listed decorations, which counts as not drawn.
    return 0;
}
