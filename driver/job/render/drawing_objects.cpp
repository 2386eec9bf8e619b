/*
 * Turns a page's drawing records (paths, figures, pens, brushes, colours, images and bit blocks)
 * into page objects and plays them through the job's output table. BuildDrawingObject chooses the
 * class by record kind, make runs its Construct, Prepare then works out bounds and in-place colour
 * matching, and Play hands the record to an output slot. The objects share state through the job:
 * the open-path count, the current path, the group rectangle and the half pen width, so Construct
 * and Prepare have to run in record order. Play may alter a record for the length of a call and
 * puts the bytes back, because the same data is played again for further bands.
 */
#include "drawing_objects.h"

#include "correction_set.h"

#include "bitmap_blocks.h"
#include "bitmap_holders.h"
#include "correction_set.h"
#include "image_placement.h"
#include "job_context.h"
#include "object_cache.h"
#include "output_bridge.h"
#include "page_renderer.h"
#include "record_readers.h"
#include "spool_store.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Set in byte 1 of pen, brush and image records once their stored colours have been converted, so
// that an object built later over the same bytes does not convert them twice. Path-begin and
// figure records use the same bit for 32-bit coordinates, so it must not be tested without knowing
// the record kind.
constexpr uint8_t kMatched = 0x80;
constexpr uint32_t kPathClipMark = 0x1;
// Set by the path begin's Prepare and cleared by the path end's, so it covers just the figures
// prepared in between.
constexpr uint32_t kLargePath = 0x2;
// A pattern enlarged past this is not made; the record plays as it was.
constexpr uint64_t kLargestPattern = uint64_t{1} << 30;

// Copies the bytes instead of casting the pointer, since record fields need not be aligned for T.
// The caller must know that the field lies inside the record.
template <typename T> T rd(const uint8_t* p, size_t at) {
    T v;
    std::memcpy(&v, p + at, sizeof v);
    return v;
}
template <typename T> void wr(uint8_t* p, size_t at, T v) {
    std::memcpy(p + at, &v, sizeof v);
}

// Null when the slot number is outside the four renderers or the slot is empty; callers have to
// handle both.
PageRenderer* currentRenderer(JobContext* job) {
    return job->currentSlot < 4 ? job->renderers[job->currentSlot] : nullptr;
}

// The slots of the job's current output table; a missing table fails the page.
const OutputSlots* slots(JobContext* job) {
    OutputOpsTable* t = OutTable(job);
    if (!t) {
        SetPageError(job, kPageErrorSheet);
        return nullptr;
    }
    return &t->slots;
}

bool keepsListOf(JobContext* job) {
    PageRenderer* r = currentRenderer(job);
    return r && r->objectList;
}

// The cell origin a label-sheet page is drawn relative to; (0, 0) outside label-sheet mode.
void cellShift(JobContext* job, int32_t& dx, int32_t& dy) {
    dx = dy = 0;
    PageRenderer* r = currentRenderer(job);
    if (r && (job->jobFlags & kJobLabelSheet))
        dx = r->cellOrigin[0], dy = r->cellOrigin[1];
}

void grow(int32_t b[4], int32_t by) {
    b[0] -= by, b[1] -= by, b[2] += by, b[3] += by;
}

// Matches the colour stored at byte at of a record; 1 when it was matched and written back.
bool matchStored(uint8_t* rec, size_t at, HTRANSFORM transform) {
    // The store writes four bytes, so the byte after the three channels becomes 0. On failure the
    // record is left untouched.
    uint16_t f[3] = {rec[at], rec[at + 1], rec[at + 2]};
    if (MatchColour(f, transform) != TRUE)
        return false;
    wr<uint32_t>(rec, at, uint32_t(f[0] & 0xFF) | uint32_t(f[1] & 0xFF) << 8 | uint32_t(f[2] & 0xFF) << 16);
    return true;
}

// Adjusts three channel bytes in place, so callers pass a copy rather than spool data.
void toneColour(uint8_t* p, const JobContext* job) {
    for (int c = 0; c < 3; ++c)
        ToneCurveByte(p + c, job->record.toneContrast, job->record.toneBrightness);
}

// Plays a state record through op, with the job's tone adjustment on a copy when it is on.
template <typename Op>
int32_t playToned(PageObject* o, const uint8_t* rec, std::initializer_list<size_t> colours, Op op) {
    // Without an adjustment the record itself goes to op and nothing is allocated.
    if (!ToneAdjustmentOn(o->job) || (o->objectFlags & kObjKeepColours))
        return op(rec);
    // The copy is o->length bytes long, so rec must be the buffer that length describes. Toning
    // the record in place would add the adjustment again at each further play. When memory runs
    // out the record is not played and the result is 0.
    auto* copy = static_cast<uint8_t*>(std::malloc(o->length));
    if (!copy)
        return 0;
    std::memcpy(copy, rec, o->length);
    for (size_t at : colours)
        toneColour(copy + at, o->job);
    int32_t r = op(copy);
    std::free(copy);
    return r;
}

// Path begin and end: the call, then the open-path count of a page that keeps its objects (an end
// counts down even when its call failed, never below 0).
int32_t playPathRecord(PageObject* o, int32_t (*OutputSlots::*op)(JobContext*, const uint8_t*, uint32_t),
                       int32_t step) {
    JobContext* job = o->job;
    const uint8_t* rec = o->Record();
    const OutputSlots* s = slots(job);
    if (!rec || !s)
        return 0;
    int32_t r = (s->*op)(job, rec, o->length);
    // A begin counts up only when its call returned non-zero. The Construct methods of the begin
    // and end objects move this same counter while the objects are being built.
    if (keepsListOf(job) && (step > 0 ? r != 0 : job->openPaths != 0))
        job->openPaths += step;
    return r;
}

// Byte 1 of the record: bit 0 says that bounds are stored from byte 4, bit 6 is the answer of
// StartsNewPath, bit 7 makes the bounds 32-bit instead of 16-bit.
class PathBeginObject final : public PageObject {
public:
    using PageObject::PageObject;
    // Counted at construction so that figures and images built before the matching end can see
    // that they lie inside a path.
    void Construct() { job->openPaths += 1; }
    int32_t StartsNewPath() override {
        const uint8_t* rec = Record();
        return rec ? rec[1] & 0x40 : 0;
    }
    int32_t Prepare() override {
        const uint8_t* rec = Record();
        if (!rec)
            return 0;
        // Without stored bounds currentPath stays as it was, null after a prepared path end.
        // Figures then widen their own bounds by the pen instead of leaving that to the path end.
        if (!(rec[1] & 0x1))
            return 1;
        for (int i = 0; i < 4; ++i)
            bounds[i] = (rec[1] & 0x80) ? rd<int32_t>(rec, 4 + 4 * i) : rd<int16_t>(rec, 4 + 2 * i);
        job->currentPath = this;
        // Guards the divisions below, and the 1 stays in the job for later paths.
        if (job->largePathDivisor == 0)
            job->largePathDivisor = 1;
        // A path is large when its extent along the longer page side exceeds five times that side
        // divided by the divisor. For a page 4000 wide and 6000 high with divisor 2 the limit is 5
        // * 3000 = 15000, compared with the path's height; its width is not looked at. A square
        // page compares widths. The 64-bit type keeps the difference of two extreme coordinates
        // from overflowing.
        const int64_t W = job->record.logicalWidth, H = job->record.logicalHeight, d = job->largePathDivisor;
        int64_t limit, extent;
        if (H > W)
            limit = 5 * (H / d), extent = std::llabs(int64_t(bounds[3]) - bounds[1]);
        else
            limit = 5 * (W / d), extent = std::llabs(int64_t(bounds[0]) - bounds[2]);
        if (extent > limit)
            job->pathMarks |= kLargePath;
        return 1;
    }
    int32_t Play() override { return playPathRecord(this, &OutputSlots::pathBegin, +1); }
};

class FigureObject final : public PageObject {
public:
    using PageObject::PageObject;
    void Construct() {
        // Membership is fixed here, while the open-path count still matches this record's
        // position; by Prepare the count may have moved on.
        if (job->openPaths)
            objectFlags |= kObjPathMember;
    }
    int32_t Prepare() override {
        const uint8_t* rec = Record();
        if (!rec)
            return 0;
        FigureRect b{};
        if (!FigureBounds(rd<uint16_t>(rec, 2), rd<uint32_t>(rec, 4), rec + 8, length - 8, rec[1] & 0x80, b))
            return 0;
        bounds[0] = b.left, bounds[1] = b.top, bounds[2] = b.right, bounds[3] = b.bottom;
        uint16_t kind = rd<uint16_t>(rec, 2);
        // Figures of these kinds in a large path share one growing rectangle. Bit 0 of byte 1
        // starts it afresh and bit 1 closes the group and is counted in the job. If the first
        // figure covers (0, 0, 10, 10) and the next (20, 5, 30, 40), the second gets (0, 0, 30,
        // 40) as its bounds, while the first keeps its own until someone else changes them.
        if ((objectFlags & kObjPathMember) && (kind == 1 || kind == 18) && (job->pathMarks & kLargePath)) {
            objectFlags |= kObjBorrowsBounds;
            if (rec[1] & 0x2) {
                objectFlags |= kObjClosesGroup;
                job->groupClosers += 1;
            }
            int32_t* g = job->groupRect;
            if (rec[1] & 0x1) {
                std::copy(bounds, bounds + 4, g);
            } else {
                g[0] = std::min(g[0], bounds[0]), g[1] = std::min(g[1], bounds[1]);
                g[2] = std::max(g[2], bounds[2]), g[3] = std::max(g[3], bounds[3]);
            }
            std::copy(g, g + 4, bounds);
        }
        // Done after the union, so the pen width does not enter groupRect and add up from figure
        // to figure. With a current path the widening is left to PathEndObject::Prepare, which
        // grows the whole path once. The width comes from the pen prepared last.
        if ((rec[1] & 0x4) && !job->currentPath)
            grow(bounds, job->halfPenWidth);
        return 1;
    }
    int32_t Play() override {
        uint8_t* rec = Record();
        const OutputSlots* s = slots(job);
        if (!rec || !s)
            return 0;
        if (rec[1] & 0x2)
            job->pathMarks |= kPathClipMark;
        int32_t dx, dy;
        cellShift(job, dx, dy);
        const uint16_t kind = rd<uint16_t>(rec, 2);
        const uint32_t count = rd<uint32_t>(rec, 4);
        const bool wide = rec[1] & 0x80;
        // Outside label sheets, or in a cell at (0, 0), the points need no shift and the record is
        // passed on unwritten.
        if (!dx && !dy)
            return s->pathFigure(job, rec, rec + 8, length - 8);
        // The points move for the call and back, so the spool data keeps them as they were.
        FigureOffset(kind, count, rec + 8, length - 8, wide, -dx, -dy);
        int32_t r = s->pathFigure(job, rec, rec + 8, length - 8);
        FigureOffset(kind, count, rec + 8, length - 8, wide, dx, dy);
        return r;
    }
};

class PathEndObject final : public PageObject {
public:
    using PageObject::PageObject;
    void Construct() {
        // An end without a begin must not take the unsigned-style count below 0.
        if (job->openPaths)
            job->openPaths -= 1;
    }
    int32_t Prepare() override {
        const uint8_t* rec = Record();
        if (!rec)
            return 0;
        // Has to happen even for a path without bounds, or figures of the next path would join the
        // group rectangle.
        job->pathMarks &= ~kLargePath;
        // This changes the bounds of the begin object, not of this one, so the begin object must
        // still be alive when its end is prepared.
        if ((rec[1] & 0x4) && job->currentPath)
            grow(static_cast<PageObject*>(job->currentPath)->bounds, job->halfPenWidth);
        job->currentPath = nullptr;
        return 1;
    }
    int32_t Play() override { return playPathRecord(this, &OutputSlots::pathEnd, -1); }
};

class PenObject final : public PageObject {
public:
    using PageObject::PageObject;
    void Construct() {
        const uint8_t* rec = Record();
        // Matching is wanted only when the job has this transform and the record is not marked as
        // converted. A null record also turns it off.
        colourTransform = job->transforms[2];
        colourMatch = rec && colourTransform && !(rec[1] & kMatched) ? 1 : 0;
    }
    int32_t Prepare() override {
        uint8_t* rec = Record();
        if (!rec)
            return 0;
        // The furthest a line can reach from its path: half the width, times the miter value when
        // that is above 1. Width 10 gives 5 with miter 1 and 20 with miter 4. The largest product,
        // 65535 * 65535, still fits 32 unsigned bits, and its half fits int32_t.
        uint32_t miter = rd<uint16_t>(rec, 4), width = rd<uint16_t>(rec, 6);
        job->halfPenWidth = int32_t(miter <= 1 ? width / 2 : width * miter / 2);
        // The converted colours go into the spool data itself, which a copy-on-write job must
        // leave as it is.
        if (colourMatch && !(job->jobFlags & kJobCopyOnWrite)) {
            auto t = static_cast<HTRANSFORM>(colourTransform);
            // Both calls run before the test. Joined directly by || the second colour would be
            // skipped as soon as the first had matched.
            bool a = matchStored(rec, 8, t), b = matchStored(rec, 12, t);
            if (a || b)
                rec[1] |= kMatched;
        }
        return 1;
    }
    int32_t Play() override {
        const uint8_t* rec = Record();
        const OutputSlots* s = slots(job);
        if (!rec || !s)
            return 0;
        return playToned(this, rec, {8, 12}, [&](const uint8_t* r) { return s->setPen(job, r, length); });
    }
};

// Bits per pixel of a pattern's rows. Codes outside the listed ones count as 1, and enlargePattern
// copies pixels just for the codes it knows, so the default also serves to size the rest.
uint32_t patternBits(uint16_t code) {
    switch (code) {
    case 1:
        return 4;
    case 2:
    case 3:
        return 8;
    case 5:
    case 6:
        return 24;
    default:
        return 1;
    }
}

// Plays either its spool record or, for style 3, an enlarged private copy. Once the copy exists,
// length describes the copy and no longer the record.
class BrushObject final : public PageObject {
public:
    using PageObject::PageObject;
    ~BrushObject() override { std::free(copy_); }
    void Construct() {
        uint8_t* rec = Record();
        if (!rec)
            return;
        colourTransform = (rec[1] & 0x1) ? job->transforms[1] : job->transforms[2];
        colourMatch = colourTransform && !(rec[1] & kMatched) ? 1 : 0;
        const uint8_t style = rec[2];
        // Style 0 has one colour at byte 4 and style 2 a second one at byte 8. Style 3 is matched
        // on the enlarged copy instead, so the spool record stays unconverted.
        if (colourMatch && !(job->jobFlags & kJobCopyOnWrite) && (style == 0 || style == 2)) {
            auto t = static_cast<HTRANSFORM>(colourTransform);
            bool a = matchStored(rec, 4, t), b = style == 2 && matchStored(rec, 8, t);
            if (a || b)
                rec[1] |= kMatched;
        }
        if (style == 3)
            enlargePattern(rec);
    }
    int32_t Play() override {
        const uint8_t* rec = copy_ ? copy_ : Record();
        const OutputSlots* s = slots(job);
        if (!rec || !s)
            return 0;
        return playToned(this, rec, {4, 8}, [&](const uint8_t* r) { return s->setBrush(job, r, length); });
    }

private:
    // Repeats each pattern pixel f times across and down so that the pattern does not shrink with
    // rising resolution. An early return leaves copy_ null, and Play then uses the spool record.
    void enlargePattern(const uint8_t* rec) {
        if (length < 16 + sizeof(BitmapBlock))
            return;
        BitmapBlock b;
        std::memcpy(&b, rec + 16, sizeof b);
        const uint64_t available = length - 16 - sizeof b;
        // Tested before anything is subtracted: available is unsigned and would wrap below if the
        // table were longer than the rest of the record.
        if (b.tableBytes > available)
            return;
        const uint32_t res = job->record.resolutionX;
        // Twice the number of whole 300s in the resolution and at least 2: 300 gives 2, 600 gives
        // 4, 1200 gives 8, and 200 is raised from 0 to 2. For 540 the formula would give 2, so 3
        // is set by hand.
        const uint64_t f = res == 540 ? 3 : std::max<uint64_t>(2, 2 * (res / 300));
        const uint32_t bpp = patternBits(b.kind);
        const uint64_t w = b.width * f, h = b.height * f;
        // Rows are packed to whole bytes with no further padding. An 8 by 8 pattern of 1 bit at
        // factor 4 becomes 32 by 32, with 4 bytes a row and 128 bytes in all.
        const uint64_t line = (w * bpp + 7) / 8, image = h * line;
        const uint64_t size = 16 + sizeof b + uint64_t{b.tableBytes} + image;
        if (image > kLargestPattern || w > UINT32_MAX || h > UINT32_MAX)
            return;
        // The source rows: bytes per row from the head, never past the record.
        const uint64_t srcLine = b.rowBytes ? b.rowBytes : (uint64_t{b.width} * bpp + 7) / 8;
        // Also checks the last source row, so the copy loop below needs no test per pixel.
        const uint64_t pixelsAvailable = available - b.tableBytes;
        if (srcLine * b.height > pixelsAvailable)
            return;
        // The zero fill matters: the 1-bit and 4-bit branches only OR bits in, and a kind that is
        // not known keeps an all-zero image.
        auto* out = static_cast<uint8_t*>(std::calloc(1, size));
        if (!out)
            return;
        std::memcpy(out, rec, 16);
        BitmapBlock head = b;
        // Only the size fields change; the other fields of the head and the colour table carry
        // over unchanged.
        head.width = uint32_t(w), head.height = uint32_t(h);
        head.rowBytes = uint32_t(line);
        head.pixelBytes = uint32_t(image);
        std::memcpy(out + 16, &head, sizeof head);
        std::memcpy(out + 16 + sizeof head, rec + 16 + sizeof b, b.tableBytes);
        // The word at byte 12 holds the size of the block that follows the 16-byte head, so it has
        // to grow with the pixels.
        wr<uint32_t>(out, 12, uint32_t(image + b.tableBytes + sizeof b));
        const uint8_t* src = rec + 16 + sizeof b + b.tableBytes;
        uint8_t* dst = out + 16 + sizeof head + b.tableBytes;
        const bool known = b.kind <= 3 || b.kind == 5 || b.kind == 6;
        for (uint64_t y = 0; known && y < h; ++y) {
            // Integer division picks the source row: with factor 4, rows 0 to 3 come from row 0
            // and rows 4 to 7 from row 1. Columns work the same way.
            const uint8_t* in = src + (y / f) * srcLine;
            uint8_t* o = dst + y * line;
            for (uint64_t x = 0; x < w; ++x) {
                uint64_t sx = x / f;
                if (bpp == 1) {
                    // The leftmost pixel is the highest bit. Source column 10 is read from byte 1,
                    // shifted right by 5.
                    if ((in[sx / 8] >> (7 - sx % 8)) & 1)
                        o[x / 8] |= uint8_t(0x80 >> (x % 8));
                } else if (bpp == 4) {
                    // The left pixel of a pair sits in the high half of the byte, so column 3 is
                    // the low half of byte 1.
                    uint8_t n = (sx & 1) ? in[sx / 2] & 0x0F : in[sx / 2] >> 4;
                    o[x / 2] |= (x & 1) ? n : uint8_t(n << 4);
                } else if (bpp == 8) {
                    o[x] = in[sx];
                } else {
                    std::memcpy(o + 3 * x, in + 3 * sx, 3);
                }
            }
        }
        copy_ = out;
        length = uint32_t(size);
        objectFlags |= kObjOwnsCopy;
        // Matched after enlarging, and the mark goes into the copy; another object built over the
        // same spool record must still see it as unconverted.
        if (colourMatch && !(job->jobFlags & kJobCopyOnWrite)) {
            if (MatchBitmap(reinterpret_cast<BitmapBlock*>(out + 16),
                            static_cast<HTRANSFORM>(colourTransform)))
                out[1] |= kMatched;
        }
    }
    uint8_t* copy_ = nullptr;
};

class ColourObject final : public PageObject {
public:
    using PageObject::PageObject;
    void Construct() {
        colourTransform = job->transforms[1];
        // There is no test for kMatched because byte 1 of this record is a colour channel. The
        // result is not written back either, so the matching is done anew in each Play.
        colourMatch = colourTransform ? 1 : 0;
    }
    int32_t Play() override {
        const uint8_t* rec = Record();
        const OutputSlots* s = slots(job);
        if (!rec || !s)
            return 0;
        uint8_t copy[4];
        std::memcpy(copy, rec, 4);
        const uint8_t* play = rec;
        if (colourMatch && !(job->jobFlags & kJobCopyOnWrite)) {
            uint16_t f[3] = {rec[1], rec[2], rec[3]};
            if (MatchColour(f, static_cast<HTRANSFORM>(colourTransform)) == TRUE) {
                copy[1] = uint8_t(f[0]), copy[2] = uint8_t(f[1]), copy[3] = uint8_t(f[2]);
                play = copy;
            }
        }
        // Works on the copy after matching, so the tone curve sees the converted colour when there
        // was one.
        if (ToneAdjustmentOn(job) && !(objectFlags & kObjKeepColours)) {
            toneColour(copy + 1, job);
            play = copy;
        }
        return s->setColor(job, play, 4);
    }
};

// The bitmap behind a bit-block record: its width and height from the short or long head.
bool bitmapSize(const uint8_t* p, uint32_t& w, uint32_t& h) {
    if (!p)
        return false;
    // A non-zero word at byte 2 means the short head with signed 16-bit sizes, where a negative
    // size counts as 0. Zero there means the long head with 32-bit sizes at bytes 8 and 12.
    if (rd<uint16_t>(p, 2)) {
        int16_t sw = rd<int16_t>(p, 4), sh = rd<int16_t>(p, 6);
        w = sw > 0 ? uint32_t(sw) : 0, h = sh > 0 ? uint32_t(sh) : 0;
    } else {
        w = rd<uint32_t>(p, 8), h = rd<uint32_t>(p, 12);
    }
    return true;
}

ObjectCache* cacheOf(JobContext* job) {
    // Null simply means no cache, and no page error is raised here, unlike in slots().
    OutputOpsTable* t = OutTable(job);
    return t ? static_cast<ObjectCache*>(t->objectCache) : nullptr;
}

} // namespace

BlitObject::~BlitObject() {
    // A holder taken over by the bitmap table, or found there, belongs to the table and must not
    // be destroyed here.
    if (ownsHolder && holder)
        holder->Destroy();
}

// A positive r is the length of a bitmap carried in this record; zero or less refers to a bitmap
// stored earlier, so -5 means table entry 4, the ids being counted from 1.
void BlitObject::AttachBitmap(int32_t r) {
    BitmapTable* table = job->bitmapTable;
    if (r <= 0) {
        // Widened before the sign change, because the lowest int32_t has no positive counterpart.
        bitmapId = uint32_t(-int64_t(r));
        if (r == 0)
            return;
        if (table && bitmapId <= table->capacity) {
            table->cursor = bitmapId;
            holder = table->entries[bitmapId - 1];
            // Several bitmaps may be chained under one id. The last link is taken, which is the
            // bitmap in force at this point of the page.
            while (holder && holder->link)
                holder = holder->link;
        }
        ownsHolder = false;
        return;
    }
    const uint64_t fixed = Record() && Record()[0] == 0x24 ? 16 : 8;
    holder = store ? BitmapHolder::Create(job, store, offset + fixed) : nullptr;
    if (!holder)
        return;
    // The bitmap's own head must not claim more than its record carries.
    if (holder->length > uint64_t(r)) {
        holder->Destroy();
        holder = nullptr;
        SetPageError(job, kPageErrorBadRecord);
        return;
    }
    ownsHolder = true;
    // The top bit is masked off because ReleaseBitmap uses it as a mark in the same word. Id 0
    // means the bitmap is not shared: it stays out of the table and this object goes on owning it.
    bitmapId = holder->id & 0x7FFF;
    if (!bitmapId)
        return;
    // Three outcomes: negative means the id was already in use and the bitmap was chained, zero
    // means the table did not take it and the object keeps ownership, and otherwise the table owns
    // it.
    int32_t stored = StoreBitmap(table, holder, bitmapId);
    if (stored < 0) {
        job->jobFlags |= kJobBitmapChained;
        objectFlags |= kObjBitmapChained;
    }
    if (stored == 0) {
        bitmapId = 0;
        return;
    }
    ownsHolder = false; // the table's now
    uint32_t w = 0, h = 0;
    // A bitmap beyond either limit can still be drawn by this object, but its id is cleared in the
    // data and in the holder, and it does not get the cacheable flag.
    if (bitmapSize(holder->Bitmap(), w, h) && (w > job->bitmapLimit[0] || h > job->bitmapLimit[1])) {
        if (uint8_t* p = holder->Bitmap())
            wr<uint16_t>(p, 0, 0);
        holder->id = 0;
        return;
    }
    holder->flags |= BitmapHolder::kCacheable;
}

int32_t BlitObject::Prepare() {
    uint32_t w = 0, h = 0;
    const uint8_t* rec = Record();
    if (!rec)
        return 0;
    // The record gives just the position; the size comes from the bitmap. Without a bitmap the
    // bounds are empty, yet Prepare still succeeds.
    if (holder && bitmapSize(holder->Bitmap(), w, h)) {
        int32_t x = rec[0] == 0x24 ? rd<int32_t>(rec, 8) : rd<int16_t>(rec, 4);
        int32_t y = rec[0] == 0x24 ? rd<int32_t>(rec, 12) : rd<int16_t>(rec, 6);
        bounds[0] = x, bounds[1] = y;
        bounds[2] = int32_t(int64_t(x) + w), bounds[3] = int32_t(int64_t(y) + h);
    } else {
        std::fill(bounds, bounds + 4, 0);
    }
    if (!(job->jobFlags & kJobPageBuild))
        objectFlags |= 0x48000;
    return 1;
}

int32_t BlitObject::Play() {
    if (!holder)
        return 0;
    uint8_t* rec = Record();
    const OutputSlots* s = slots(job);
    if (!rec || !s)
        return 0;
    // Has to come before the bits are fetched, since it may destroy an older bitmap and rearrange
    // the table.
    ReleaseBitmap(this);
    if (!holder)
        return 0;
    uint8_t* bits = holder->Bitmap();
    if (!bits)
        return 0;
    int32_t dx, dy;
    cellShift(job, dx, dy);
    const bool wide = rec[0] == 0x24;
    const size_t at = wide ? 8 : 4;
    // The position is shifted in the record itself and put back after the call. Otherwise the cell
    // origin would be subtracted again on the next play.
    uint8_t saved[8];
    std::memcpy(saved, rec + at, 8);
    if (wide) {
        wr<int32_t>(rec, at, rd<int32_t>(rec, at) - dx);
        wr<int32_t>(rec, at + 4, rd<int32_t>(rec, at + 4) - dy);
    } else {
        wr<int16_t>(rec, at, int16_t(rd<int16_t>(rec, at) - dx));
        wr<int16_t>(rec, at + 2, int16_t(rd<int16_t>(rec, at + 2) - dy));
    }
    const uint32_t size = uint32_t(holder->length);
    int32_t r = wide ? s->blit(job, rec, bits, size) : s->blit16(job, rec, bits, size);
    std::memcpy(rec + at, saved, 8);
    return r;
}

// Drops the bitmap this object's own one has replaced, if its time has come, and then reports the
// use of the current one to the cache. It does not release the object's own holder.
void ReleaseBitmap(BlitObject* o) {
    if (!o->bitmapId)
        return;
    JobContext* job = o->job;
    BitmapTable* table = job->bitmapTable;
    ObjectCache* cache = cacheOf(job);
    uint32_t a = 0;
    // Limited to the last band, because in earlier bands the replaced bitmap is needed again when
    // the objects before this one are played for the next band.
    if ((job->jobFlags & kJobLastBand) && (o->objectFlags & kObjBitmapChained) && table &&
        o->bitmapId <= table->capacity) {
        BitmapHolder* first = table->entries[o->bitmapId - 1];
        if (first && first != o->holder) {
            // Read before first is destroyed. With entry A linked to B and this object holding B,
            // A goes away and B is stored as the new head of the entry.
            BitmapHolder* link = first->link;
            if (first->flags & BitmapHolder::kCacheable) {
                if (uint8_t* p = first->Bitmap()) {
                    uint16_t word = rd<uint16_t>(p, 0);
                    // The mark is added to the old bitmap's word, while a keeps the plain id for
                    // the cache.
                    wr<uint16_t>(p, 0, uint16_t(word | 0x8000));
                    a = word & 0x7FFF;
                }
            }
            // Emptied first, so the table does not point at a destroyed holder and StoreBitmap
            // finds the entry free.
            table->entries[o->bitmapId - 1] = nullptr;
            if (cache && a && a <= cache->capacity) {
                // Cache ids are counted from 1 and entries from 0. The entry lets go of the holder
                // because the holder is destroyed just below.
                cache->entries[a - 1].holder = nullptr;
                CacheEvict(cache, int32_t(a) - 1);
            }
            first->Destroy();
            StoreBitmap(table, link, o->bitmapId);
        }
    }
    // a is the id of the bitmap just dropped, or 0 when none was.
    if (cache)
        CacheUse(cache, o->holder, a);
}

namespace {

// The image's blocks as they lie in its record: the source (and the mask) with their offsets.
struct ImageLayout {
    // Offsets count from the start of the record. Those of the source or the mask mean something
    // only when hasSource or hasMask is set.
    bool wide;
    size_t fixed, sourceRect, sourceSize, maskPos, maskSize;
    bool hasSource, hasMask;
};

// Walks the record: head with destination, then source rectangle, size word and block, then mask
// position and size word. In a wide record the source rectangle is at 20 and its size word at 36;
// with a 100-byte source the mask position is at 36 + 4 + 100 = 140 and the mask's size word at
// 148.
ImageLayout layoutOf(const uint8_t* rec, uint32_t length) {
    ImageLayout l{};
    l.wide = rec[0] == 0x42;
    l.fixed = l.wide ? 20 : 12;
    size_t at = l.fixed;
    l.hasSource = rec[1] & 0x1;
    l.hasMask = rec[1] & 0x2;
    auto blockLength = [&](size_t sizeAt) -> size_t {
        uint32_t s = rd<uint32_t>(rec, sizeAt);
        // Size 1 stands for a file name instead of a block. The name with its end byte is padded
        // to a multiple of 4: five characters take 8 bytes, 12 with the size word. The search for
        // the end stops at the record's length.
        if (s != 1)
            return 4 + size_t(s);
        size_t n = 0;
        while (sizeAt + 4 + n < length && rec[sizeAt + 4 + n])
            ++n;
        return 4 + (n + 1 + 3) / 4 * 4;
    };
    if (l.hasSource) {
        l.sourceRect = at;
        l.sourceSize = at + (l.wide ? 16 : 8);
        at = l.sourceSize + blockLength(l.sourceSize);
    }
    if (l.hasMask) {
        l.maskPos = at;
        l.maskSize = at + (l.wide ? 8 : 4);
    }
    return l;
}

std::u16string spoolFolderOf(JobContext* job) {
    PageRenderer* r = currentRenderer(job);
    if (!r || !r->spoolPath[0])
        return {};
    std::u16string p(r->spoolPath);
    size_t cut = p.find_last_of(u"\\/");
    return cut == std::u16string::npos ? std::u16string() : p.substr(0, cut + 1);
}

// Origins and sizes instead of corners, in 64 bits so that the difference of two 32-bit
// coordinates cannot overflow.
struct ImageRects {
    int64_t sx, sy, dx, dy, sw, sh, dw, dh;
};

class ImageObject final : public PageObject {
public:
    using PageObject::PageObject;
    ~ImageObject() override {
        // The correction set's list points at corr_ inside this object, and corr_ points at the
        // source block, so the link has to go before either of them does.
        CorrectionSet_Unlink(&corr_);
        delete source_;
        delete mask_;
    }
    void Construct() {
        const uint8_t* rec = Record();
        if (!rec)
            return;
        colourTransform = job->transforms[0];
        colourMatch = colourTransform && !(rec[1] & kMatched) ? 1 : 0;
        layout_ = layoutOf(rec, length);
        PageRenderer* r = currentRenderer(job);
        // Handed on to FromFile. It is set only on the last copy, since an earlier copy's file is
        // still needed by the next.
        deleteFile_ = r && (r->flags & kRendererLastCopy);
        if (job->openPaths)
            return; // inside a path only the length counts
        if (layout_.hasSource)
            source_ = AttachImageBlock(rec, layout_.sourceSize, 0x48000000);
        if (layout_.hasMask)
            mask_ = AttachImageBlock(rec, layout_.maskSize, layout_.wide ? 0x50000000 : 0x48000000);
    }
    int32_t Prepare() override {
        uint8_t* rec = Record();
        if (!rec)
            return 0;
        for (int i = 0; i < 4; ++i)
            bounds[i] = layout_.wide ? rd<int32_t>(rec, 4 + 4 * i) : rd<int16_t>(rec, 4 + 2 * i);
        origin_[0] = bounds[0], origin_[1] = bounds[1];
        BitmapBlock* src = sourceBlock(rec);
        // Only images with operation 0xCC in one of the two operation bytes are converted, and not
        // in copy-on-write jobs, as the pixels may lie in the spool data.
        if (colourMatch && !(job->jobFlags & kJobCopyOnWrite) && src && (rec[2] == 0xCC || rec[3] == 0xCC)) {
            if (MatchBitmap(src, static_cast<HTRANSFORM>(colourTransform)))
                rec[1] |= kMatched;
            // A converted copy was matched, not the spool data: it is matched again next time.
            if (source_->flags & ImageHolder::kOwns)
                rec[1] &= ~kMatched;
        }
        // Images with a mask stay out of the page's correction set and are played from their own
        // bitmap.
        if (src && !layout_.hasMask) {
            const ImageRects r = rectsOf(rec);
            corr_.dest[0] = int32_t(r.dx), corr_.dest[1] = int32_t(r.dy);
            corr_.dest[2] = int32_t(r.dx + r.dw), corr_.dest[3] = int32_t(r.dy + r.dh);
            corr_.src[0] = int32_t(r.sx), corr_.src[1] = int32_t(r.sy);
            corr_.src[2] = int32_t(r.sw), corr_.src[3] = int32_t(r.sh);
            corr_.backRop = rec[3];
            corr_.block = src;
            PageCorrection_Register(job, &corr_);
        }
        if (job->jobFlags & kJobPageBuild)
            return 1;
        if (src) {
            // The flags depend on both the colour table and the raster operation. A masked image
            // uses two operations, so a second one that differs adds its own flags.
            objectFlags |= ClassifyColourTable(src, rec[2]) | (RopClassTable[rec[2]] & 0xFF0000);
            if (layout_.hasMask && rec[3] != rec[2])
                objectFlags |= ClassifyColourTable(src, rec[3]) | (RopClassTable[rec[3]] & 0xFF0000);
        }
        return 1;
    }
    void ResetCorrection() {
        // Taken out of the list first, because Prepare registers the same corr_ again.
        CorrectionSet_Unlink(&corr_);
        corr_.group = 0, corr_.marks = 0;
        Prepare();
    }
    int32_t Play() override {
        uint8_t* rec = Record();
        const OutputSlots* s = slots(job);
        if (!rec || !s)
            return 0;
        int32_t dx, dy;
        cellShift(job, dx, dy);
        // 36 is the wide case: 4 bytes of head plus two rectangles of 16. A 16-bit record needs
        // just 20, and the extra bytes are restored unchanged.
        uint8_t saved[36]; // head, destination and source rectangles
        const size_t keep = std::min<size_t>(length, sizeof saved);
        std::memcpy(saved, rec, keep);
        if (dx || dy)
            moveDestination(rec, -dx, -dy);
        int32_t result = play(rec, s);
        // The record is put back as it was: rectangles, cell shift.
        std::memcpy(rec, saved, keep);
        return result;
    }

private:
    // The holder of the block whose size word stands at sizeAt; options bit 30 expands indexed blocks.
    ImageHolder* AttachImageBlock(const uint8_t* rec, size_t sizeAt, uint32_t options) {
        uint32_t size = rd<uint32_t>(rec, sizeAt);
        // An empty block is allowed and raises no error, whereas a block that cannot be read fails
        // the page.
        if (size == 0)
            return nullptr;
        auto* h = new (std::nothrow) ImageHolder;
        if (!h)
            return nullptr;
        const uint32_t mode = ((job->jobFlags & kJobCopyOnWrite) ? 0x2 : 0) | ((options >> 30) & 0x1);
        bool ok;
        if (size == 1) {
            // The name search is limited to what is left of the record, so a name without an end
            // byte does not run past it.
            std::string path(reinterpret_cast<const char*>(rec + sizeAt + 4),
                             strnlen(reinterpret_cast<const char*>(rec + sizeAt + 4), length - sizeAt - 4));
            ok = h->FromFile(path.c_str(), spoolFolderOf(job), deleteFile_);
        } else {
            ok = h->FromRecord(const_cast<uint8_t*>(rec) + sizeAt + 4, size, mode);
        }
        if (!ok) {
            delete h;
            SetPageError(job, kPageErrorBadRecord);
            return nullptr;
        }
        if (h->flags & ImageHolder::kOwns)
            return h;
        // Kept for sourceBlock, which reads a block lying in the record again and must use the
        // same mode. A holder with its own copy is not read again.
        mode_ = mode;
        return h;
    }
    // The source block, found again in the record when it lies there (views move as the page is walked).
    BitmapBlock* sourceBlock(uint8_t* rec) {
        if (!source_)
            return nullptr;
        // An owned copy stays where it is. For the rest, a pointer from an earlier call may be
        // stale, so callers ask again for each use.
        if (!(source_->flags & ImageHolder::kOwns)) {
            uint32_t size = rd<uint32_t>(rec, layout_.sourceSize);
            if (!source_->FromRecord(rec + layout_.sourceSize + 4, size, mode_))
                return nullptr;
        }
        return source_->Block();
    }
    int64_t value(const uint8_t* rec, size_t at, int i) const {
        return layout_.wide ? rd<int32_t>(rec, at + 4 * i) : rd<int16_t>(rec, at + 2 * i);
    }
    // Limits the value to the field's range instead of letting it wrap: 40000 in a 16-bit record
    // is stored as 32767, not as -25536.
    void setValue(uint8_t* rec, size_t at, int i, int64_t v) const {
        if (layout_.wide)
            wr<int32_t>(rec, at + 4 * i, int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)));
        else
            wr<int16_t>(rec, at + 2 * i, int16_t(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)));
    }
    void moveDestination(uint8_t* rec, int64_t dx, int64_t dy) const {
        // Odd places hold y coordinates and even ones x, so the right and bottom edges move along
        // and the size is kept.
        for (int i = 0; i < 4; ++i)
            setValue(rec, 4, i, value(rec, 4, i) + ((i % 2) ? dy : dx));
    }
    ImageRects rectsOf(const uint8_t* rec) const {
        const size_t s = layout_.sourceRect;
        // Turns corner pairs into origin and size: a destination of (10, 20, 110, 70) becomes
        // origin (10, 20) with size 100 by 50. Sizes are absolute, so the order of the corners is
        // lost here.
        return {std::llabs(value(rec, s, 0)),
                std::llabs(value(rec, s, 1)),
                value(rec, 4, 0),
                value(rec, 4, 1),
                std::llabs(value(rec, s, 2) - value(rec, s, 0)),
                std::llabs(value(rec, s, 3) - value(rec, s, 1)),
                std::llabs(value(rec, 4, 2) - value(rec, 4, 0)),
                std::llabs(value(rec, 4, 3) - value(rec, 4, 1))};
    }
    void writeRects(uint8_t* rec, const ImageRects& was, const ImageRects& r) const {
        // Unchanged rectangles leave the record's own corners as they are, including an order that
        // rectsOf does not keep. Comparing bytes works because the struct is eight 64-bit values
        // without padding.
        if (std::memcmp(&was, &r, sizeof r) == 0)
            return;
        const size_t s = layout_.sourceRect;
        setValue(rec, 4, 0, r.dx), setValue(rec, 4, 1, r.dy);
        setValue(rec, 4, 2, r.dx + r.dw), setValue(rec, 4, 3, r.dy + r.dh);
        setValue(rec, s, 0, r.sx), setValue(rec, s, 1, r.sy);
        setValue(rec, s, 2, r.sx + r.sw), setValue(rec, s, 3, r.sy + r.sh);
    }
    int32_t call(const OutputSlots* s, const uint8_t* rec, const BitmapBlock* block, bool withSource) {
        const auto* bits = reinterpret_cast<const uint8_t*>(block);
        // Head, colour table and pixels lie in one piece, and the slot receives their total
        // length, or 0 without a block.
        uint32_t size = block ? uint32_t(sizeof(BitmapBlock) + block->tableBytes + block->pixelBytes) : 0;
        const uint8_t* src = withSource && block ? rec + layout_.sourceRect : nullptr;
        if (layout_.wide)
            return s->image(job, rec, bits, size, reinterpret_cast<const int32_t*>(src));
        // The 16-bit rectangle is copied into an aligned array that lives until the call returns.
        int16_t r16[4];
        if (src)
            std::memcpy(r16, src, sizeof r16);
        return s->image16(job, rec, bits, size, src ? r16 : nullptr);
    }
    int32_t playAdjusted(const OutputSlots* s, const uint8_t* rec, BitmapBlock* src) {
        if (src && !(objectFlags & kObjKeepColours) && ToneAdjustmentOn(job)) {
            std::vector<uint8_t> adjusted =
                AdjustedCopy(src, job->record.toneContrast, job->record.toneBrightness);
            // An empty result means no adjusted copy was made, and the unadjusted block plays
            // instead.
            if (!adjusted.empty())
                return call(s, rec, reinterpret_cast<BitmapBlock*>(adjusted.data()), true);
        }
        return call(s, rec, src, true);
    }
    int32_t play(uint8_t* rec, const OutputSlots* s) {
        BitmapBlock* src = sourceBlock(rec);
        // The owner is the image's group in the correction set; an image without one goes straight
        // to its own bitmap.
        if (src && corr_.owner) {
            // The picture's pipeline output for this tile; without it the own bitmap plays.
            corr_.block = src;
            bool keeps = false;
            if (BitmapBlock* tile = ImageGroup_RenderTile(corr_.owner, &corr_, &keeps)) {
                // A tile that does not keep the source size is used whole, so the source rectangle
                // becomes (0, 0, width, height) of the tile. Play restores the record's own
                // rectangle afterwards.
                if (!keeps) {
                    const size_t at = layout_.sourceRect;
                    setValue(rec, at, 0, 0), setValue(rec, at, 1, 0);
                    setValue(rec, at, 2, tile->width), setValue(rec, at, 3, tile->height);
                }
                int32_t result = playBlock(rec, s, tile);
                // Freed after playBlock, which still reads the tile's pixels.
                FreeRenderedTile(tile);
                return result;
            }
        }
        return playBlock(rec, s, src);
    }
    int32_t playBlock(uint8_t* rec, const OutputSlots* s, BitmapBlock* src) {
        // Without a source, or with a mask, the rectangles are passed on as recorded, with no
        // clipping to the page.
        if (!src || layout_.hasMask) {
            // The tone adjustment goes on a copy here too: the spool data is played again per band.
            if (src && !(job->jobFlags & kJobStamp))
                return playAdjusted(s, rec, src);
            return call(s, rec, src, src != nullptr);
        }
        const ImageRects was = rectsOf(rec);
        ImagePlacement p{was.sx, was.sy, was.sw, was.sh, was.dx, was.dy, was.dw, was.dh};
        ScalePair scale = ImageScaleOfPlacement(p);
        // Nothing of the image is left to draw, which counts as success rather than failure.
        if (!ClipImageToPage(job, rec, p, scale))
            return 1;
        // In band mode a destination still higher than 1000 after the page clip is cut further.
        // The source rectangle is part of the placement, so both are written back together.
        if ((job->jobFlags & kJobBandMode) && p.ph > 1000)
            ClipImagePlacement(job, trim_, p, src->width, src->height, 1000);
        writeRects(rec, was, ImageRects{p.x, p.y, p.px, p.py, p.w, p.h, p.pw, p.ph});
        return playAdjusted(s, rec, src);
    }

    ImageHolder* source_ = nullptr;
    ImageHolder* mask_ = nullptr;
    CorrectionImage corr_{};
    ImageLayout layout_{};
    ImageTrim trim_{};
    int32_t origin_[2] = {};
    uint32_t mode_ = 0;
    bool deleteFile_ = false;
};

template <typename T>
PageObject* make(JobContext* job, const RecordPlace& w, uint32_t length, uint32_t flags) {
    // The object is built in place in memory from the job's allocator, so it must not be given to
    // a plain delete.
    void* mem = JobObjectAlloc(sizeof(T), job);
    if (!mem) {
        SetPageError(job, kPageErrorMemory);
        return nullptr;
    }
    T* o = w.store ? new (mem) T(w.offset, w.store, job, length, flags)
                   : new (mem) T(w.memory, job, length, flags);
    // Called after the constructor and before anyone else sees the object; a type without a
    // Construct method compiles to no call.
    if constexpr (requires { o->Construct(); })
        o->Construct();
    return o;
}

} // namespace

void ResetImageCorrection(PageObject* o) {
    // Objects other than images are ignored, so the caller may pass whatever is in its list.
    if (auto* image = dynamic_cast<ImageObject*>(o))
        image->ResetCorrection();
}

PageObject* BuildDrawingObject(RecordKind kind, JobContext* job, const RecordPlace& w, uint32_t length,
                               uint32_t flags) {
    // A kind without a drawing object gives null without a page error, whereas failed memory gives
    // null after make has set one.
    switch (kind) {
    case RecordKind::PathBegin:
        return make<PathBeginObject>(job, w, length, flags);
    case RecordKind::Figure:
        return make<FigureObject>(job, w, length, flags);
    case RecordKind::PathEnd:
        return make<PathEndObject>(job, w, length, flags);
    case RecordKind::Pen:
        return make<PenObject>(job, w, length, flags);
    case RecordKind::Brush:
        return make<BrushObject>(job, w, length, flags);
    case RecordKind::Colour:
        return make<ColourObject>(job, w, length, flags);
    case RecordKind::Image:
        return make<ImageObject>(job, w, length, flags);
    case RecordKind::Blit: {
        PageObject* o = make<BlitObject>(job, w, length, flags);
        // The value is a bitmap length or a negated table id, 32-bit at byte 4 in the 0x24 record
        // and 16-bit at byte 2 otherwise. It is read here because AttachBitmap needs it as an
        // argument.
        if (const uint8_t* rec = o ? o->Record() : nullptr)
            o->AttachBitmap(rec[0] == 0x24 ? rd<int32_t>(rec, 4) : rd<int16_t>(rec, 2));
        return o;
    }
    default:
        return nullptr;
    }
}
