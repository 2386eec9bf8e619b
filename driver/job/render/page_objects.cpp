/*
 * Turns spool records into page objects and plays the clip and raster-operation ones. Both
 * factories, one for records in the spool store and one for records in memory, check the record's
 * length, read its head and meet in buildKind, which builds an object here or hands barcode text
 * and drawing kinds to their own builders. Objects live on the job's heap and end through Destroy.
 * When played they fetch their record again, adjust it to the current renderer's clip, cell and
 * band, and send it through the process-wide output operations, which by default forward to the
 * job's output table.
 */
#include "page_objects.h"

#include "barcode_text_object.h"
#include "drawing_objects.h"
#include "job_context.h"
#include "output_bridge.h"
#include "page_renderer.h"
#include "spool_store.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Bit of the job's path marks that lets a clip record without a rectangle go out as it is.
constexpr uint32_t kPathClipMark = 0x1;

// Null for a slot outside 0 to 3 or an empty one; callers then go without the page clip and band.
PageRenderer* currentRenderer(JobContext* job) {
    return job->currentSlot < 4 ? job->renderers[job->currentSlot] : nullptr;
}

// Rectangles with inclusive right and bottom edges, as the page clip keeps them.
bool intersect(int64_t r[4], const int32_t c[4]) {
    // Trims r even when the answer is false, so the caller may be left with a crossed rectangle.
    // Since edges are inclusive, left 5 and right 5 is still one unit wide.
    r[0] = std::max<int64_t>(r[0], c[0]);
    r[1] = std::max<int64_t>(r[1], c[1]);
    r[2] = std::min<int64_t>(r[2], c[2]);
    r[3] = std::min<int64_t>(r[3], c[3]);
    return r[0] <= r[2] && r[1] <= r[3];
}

// The four edges follow the 4-byte head, as 32-bit values in a wide record and 16-bit ones
// otherwise; they are copied out bytewise because a record need not be aligned.
void readRect(const uint8_t* rec, bool wide, int64_t out[4]) {
    for (int i = 0; i < 4; ++i) {
        if (wide) {
            int32_t v;
            std::memcpy(&v, rec + 4 + 4 * i, 4);
            out[i] = v;
        } else {
            int16_t v;
            std::memcpy(&v, rec + 4 + 2 * i, 2);
            out[i] = v;
        }
    }
}

// Edges that do not fit are held at the limit instead of wrapping: 40000 in a narrow record
// becomes 32767.
void writeRect(uint8_t* rec, bool wide, const int64_t in[4]) {
    for (int i = 0; i < 4; ++i) {
        if (wide) {
            int32_t v = static_cast<int32_t>(std::clamp<int64_t>(in[i], INT32_MIN, INT32_MAX));
            std::memcpy(rec + 4 + 4 * i, &v, 4);
        } else {
            int16_t v = static_cast<int16_t>(std::clamp<int64_t>(in[i], INT16_MIN, INT16_MAX));
            std::memcpy(rec + 4 + 2 * i, &v, 2);
        }
    }
}

// Adds nothing to the base class, so a record of this kind still has an object in the page.
class SkipObject final : public PageObject {
public:
    using PageObject::PageObject;
};

// Narrows the output's clip to the part of the record's rectangle that lies on the page and in the
// current band. When nothing is left it sends nothing, marks what follows as hidden and still
// reports success.
class ClipObject final : public PageObject {
public:
    using PageObject::PageObject;
    int32_t Prepare() override {
        int32_t b[4] = {0, 0, int32_t(job->record.logicalWidth), int32_t(job->record.logicalHeight)};
        if (PageRenderer* r = currentRenderer(job)) {
            b[0] = std::max(b[0], r->pageClip[0]), b[1] = std::max(b[1], r->pageClip[1]);
            b[2] = std::min(b[2], r->pageClip[2]), b[3] = std::min(b[3], r->pageClip[3]);
        }
        std::copy(b, b + 4, bounds);
        return 1;
    }
    int32_t Play() override {
        uint8_t* rec = Record();
        if (!rec) {
            SetPageError(job, kPageErrorBadRecord);
            return 0;
        }
        if (!(rec[1] & kRecordFlagRect)) {
            if (job->pathMarks & kPathClipMark)
                return CurrentOutputOps().SetClip(job, rec, length);
            // With no path marked, a small narrow record with the rectangle (-1, -1, 0, 0) is sent
            // instead: 4 bytes of head and four 16-bit edges make the 12.
            uint8_t none[12] = {0x51, kRecordFlagRect, 0, 0};
            const int16_t r[4] = {-1, -1, 0, 0};
            std::memcpy(none + 4, r, sizeof r);
            return CurrentOutputOps().SetClip(job, none, sizeof none);
        }
        bool wide = rec[1] & kRecordFlagWide;
        int64_t rect[4], original[4];
        readRect(rec, wide, rect);
        std::copy(rect, rect + 4, original);
        PageRenderer* r = currentRenderer(job);
        if (r && !intersect(rect, r->pageClip)) {
            objectFlags |= kObjHidesFollowing;
            return 1;
        }
        // Clears what an earlier play may have left, since the same object can miss one band and
        // meet the next.
        objectFlags &= ~uint32_t{kObjHidesFollowing};
        if (r && (job->jobFlags & kJobLabelSheet)) {
            // The page clip is tested before this move, because the record and the clip share page
            // coordinates while the output expects them relative to the cell.
            rect[0] -= r->cellOrigin[0], rect[2] -= r->cellOrigin[0];
            rect[1] -= r->cellOrigin[1], rect[3] -= r->cellOrigin[1];
        }
        if (r && (job->jobFlags & kJobBandMode)) {
            // Compared with the band on the sheet, sent on the page: the drawing origin carries the offset.
            PositionPair adjust = PositionAdjustment(job);
            int64_t dx = int64_t{r->pageOffset[0]} + adjust.x, dy = int64_t{r->pageOffset[1]} + adjust.y;
            rect[0] += dx, rect[2] += dx, rect[1] += dy, rect[3] += dy;
            // The last band goes on even when the rectangle misses it, so a crossed rectangle can
            // be sent there. In other bands a miss also marks the renderer as suppressed, which a
            // miss of the page clip does not.
            if (!intersect(rect, r->band) && !(job->jobFlags & kJobLastBand)) {
                objectFlags |= kObjHidesFollowing;
                r->flags |= kRendererSuppressed;
                return 1;
            }
            rect[0] -= dx, rect[2] -= dx, rect[1] -= dy, rect[3] -= dy;
        }
        // The record is played again for every band: the clipped rectangle goes out, the original stays.
        writeRect(rec, wide, rect);
        int32_t ok = CurrentOutputOps().SetClip(job, rec, length);
        // Put back before returning, whether or not the output succeeded; otherwise the next band
        // would start from an already trimmed rectangle.
        writeRect(rec, wide, original);
        return ok;
    }
};

// Sets the clip back to the whole page clip, less the cell origin on label sheets. The record's
// own content is not read: a wide one of 20 bytes, 4 of head and four 32-bit edges, is made up
// here.
class ClipResetObject final : public PageObject {
public:
    using PageObject::PageObject;
    int32_t Play() override {
        uint8_t clip[20] = {0x51, kRecordFlagRect | kRecordFlagWide, 0, 0};
        int64_t rect[4] = {};
        if (PageRenderer* r = currentRenderer(job)) {
            std::copy(r->pageClip, r->pageClip + 4, rect);
            if (job->jobFlags & kJobLabelSheet) {
                rect[0] -= r->cellOrigin[0], rect[2] -= r->cellOrigin[0];
                rect[1] -= r->cellOrigin[1], rect[3] -= r->cellOrigin[1];
            }
        }
        writeRect(clip, true, rect);
        return CurrentOutputOps().SetClip(job, clip, sizeof clip);
    }
};

// Passes the record on unchanged; a record that cannot be reached fails the play.
class RopObject final : public PageObject {
public:
    using PageObject::PageObject;
    int32_t Play() override {
        uint8_t* rec = Record();
        return rec ? CurrentOutputOps().SetRop(job, rec, length) : 0;
    }
};

// A kind whose object comes with a later part of the engine: the page can be walked, but playing it
// fails visibly rather than dropping the drawing.
class PendingObject final : public PageObject {
public:
    using PageObject::PageObject;
    int32_t Play() override {
        SetPageError(job, kPageErrorSheet);
        return 0;
    }
};

// The job's current output table; without one the page fails visibly.
class TableOutputOps final : public OutputOps {
public:
    int32_t SetClip(JobContext* job, const uint8_t* rec, uint32_t size) override {
        OutputOpsTable* t = table(job);
        return t ? t->slots.setClip(job, rec, size) : 0;
    }
    int32_t SetRop(JobContext* job, const uint8_t* rec, uint32_t size) override {
        OutputOpsTable* t = table(job);
        return t ? t->slots.setRop(job, rec, size) : 0;
    }

private:
    // Looked up for each call and not kept, so a change of the job's table takes effect with the
    // next record.
    static OutputOpsTable* table(JobContext* job) {
        OutputOpsTable* t = OutTable(job);
        if (!t)
            SetPageError(job, kPageErrorSheet);
        return t;
    }
};

TableOutputOps g_tableOps;
// Shared by all jobs in the process and never null, as SetOutputOps replaces null with the table
// version.
OutputOps* g_ops = &g_tableOps;

// The location arguments choose the constructor: offset and store slot for a spooled record, one
// pointer for a record in memory. The object is constructed in raw job-heap memory, so it must end
// through Destroy and not through delete.
template <typename T, typename... Where>
PageObject* build(JobContext* job, uint32_t flags, uint32_t length, Where... where) {
    void* mem = JobObjectAlloc(sizeof(T), job);
    if (!mem) {
        SetPageError(job, kPageErrorMemory);
        return nullptr;
    }
    return new (mem) T(where..., job, length, flags);
}

} // namespace

// Keeps the address of the store slot, not the store itself, so Record sees whatever store the
// slot holds at that time.
PageObject::PageObject(uint64_t offset, SpoolStore** store, JobContext* job, uint32_t length, uint32_t flags)
    : offset(offset), memoryRecord(nullptr), job(job), store(store), length(length), objectFlags(flags) {}

// The record is not copied, so it must outlive the object. The null store is what tells Record to
// use this pointer.
PageObject::PageObject(const uint8_t* record, JobContext* job, uint32_t length, uint32_t flags)
    : offset(0), memoryRecord(record), job(job), store(nullptr), length(length), objectFlags(flags) {}

// The object gives back its own memory, so nothing may touch it after this call.
void PageObject::Destroy() {
    this->~PageObject();
    JobHeapFree(this);
}

// Null when the store is gone or the record does not lie whole in one contiguous run, so callers
// must test the result. Memory records lose their const here: playing a rectangular clip writes
// into the record for a while, so it must be in writable memory.
uint8_t* PageObject::Record() {
    if (!store)
        return const_cast<uint8_t*>(memoryRecord);
    SpoolStore* s = *store;
    uint64_t run = 0;
    uint8_t* p = s ? s->Span(offset, run) : nullptr;
    return p && run >= length ? p : nullptr;
}

OutputOps& CurrentOutputOps() {
    return *g_ops;
}

// Only the pointer is stored: the caller keeps ownership and must put the default back before
// destroying its object.
void SetOutputOps(OutputOps* ops) {
    g_ops = ops ? ops : &g_tableOps;
}

namespace {

// The two overloads fold either set of location arguments into the one form the outside builders
// take.
RecordPlace placeOf(uint64_t offset, SpoolStore** store) {
    return {offset, store, nullptr};
}
RecordPlace placeOf(const uint8_t* record) {
    return {0, nullptr, record};
}

template <typename... Where>
PageObject* buildKind(JobContext* job, const SpoolRecordHead& h, uint32_t length, Where... where) {
    const RecordType* t = FindRecordType(h.type);
    uint32_t flags = t->objectFlags;
    switch (t->kind) {
    case RecordKind::Skip:
        return build<SkipObject>(job, flags, length, where...);
    case RecordKind::Clip:
        // Only a clip with a rectangle is flagged as restoring visibility, as only that path in
        // Play can clear the hiding mark.
        return build<ClipObject>(job, (h.flags & kRecordFlagRect) ? flags | kObjRestoresVisibility : flags,
                                 length, where...);
    case RecordKind::ClipReset:
        return build<ClipResetObject>(job, flags, length, where...);
    case RecordKind::Rop:
        return build<RopObject>(job, flags, length, where...);
    case RecordKind::BarcodeText:
        return BuildBarcodeTextObject(job, placeOf(where...), length, flags);
    default:
        return BuildDrawingObject(t->kind, job, placeOf(where...), length, flags);
    }
}

} // namespace

// A missing store, a zero length and an unreadable head all end as a bad-record error and null.
PageObject* SpoolRecordFactory(PageRenderer* renderer, uint64_t offset) {
    JobContext* job = renderer->job;
    SpoolStore* store = renderer->storeSlot ? *renderer->storeSlot : nullptr;
    uint64_t length = store ? SpoolRecordLength(store, offset) : 0;
    SpoolRecordHead h = {};
    if (!length || !ReadPayload(store, offset, &h, sizeof h)) {
        SetPageError(job, kPageErrorBadRecord);
        return nullptr;
    }
    return buildKind(job, h, static_cast<uint32_t>(length), offset, renderer->storeSlot);
}

// The object keeps pointing at the caller's record, which must stay in place until the object is
// destroyed.
PageObject* BuildRecordObject(JobContext* job, const uint8_t* record, uint64_t size) {
    uint64_t length = SpoolRecordLengthInMemory(record, size);
    if (!length) {
        SetPageError(job, kPageErrorBadRecord);
        return nullptr;
    }
    SpoolRecordHead h;
    std::memcpy(&h, record, sizeof h);
    return buildKind(job, h, static_cast<uint32_t>(length), record);
}

void DestroyPageObject(PageObject* object) {
    if (object)
        object->Destroy();
}

// Turns the job's position shift into sheet axes. With h = 10 and v = 4, orientation 1 gives (10,
// 4) and others give (4, -10); the rotated option negates both parts, to (-10, -4) and (-4, 10).
PositionPair PositionAdjustment(const JobContext* job) {
    int32_t h = job->record.positionH, v = job->record.positionV;
    bool rotated = job->record.jobOptions & kOptionRotated;
    if (job->record.orientation == 1)
        return rotated ? PositionPair{-h, -v} : PositionPair{h, v};
    return rotated ? PositionPair{-v, h} : PositionPair{v, -h};
}
