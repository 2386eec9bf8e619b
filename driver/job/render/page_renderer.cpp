/*
 * Plays one page of a print job from its spool store, as a whole or band by band. PlayPage opens
 * the store, takes stamp and cut-line switches from the first file header, sets the page clip,
 * plays the records and ends with stamps and decorations. Records are played from a prepared
 * object list when one is needed or present, and otherwise built, played and destroyed one at a
 * time. Steps share state through the renderer's pageClip, objectList and flags and through the
 * job's jobFlags, so temporary changes to these are put back before a step returns.
 */
#include "page_renderer.h"

#include "drawing_objects.h"
#include "job_context.h"
#include "page_hooks.h"
#include "page_layout.h"
#include "record_readers.h"
#include "page_objects.h"
#include "spool_store.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace {

constexpr uint32_t kPathClipMark = 0x1;
// First bytes of the records that the pre-pass hands to the BarcodeText hook.
constexpr uint8_t kBarcodeFirst = 0x21, kBarcodeSecond = 0x22;

PageHooks g_builtInHooks;
// Never null: SetPageHooks puts the built-in hooks back when it is given null, so callers use the
// reference without a test.
PageHooks* g_hooks = &g_builtInHooks;

ChainedBlockList* listOf(PageRenderer* r) {
    return static_cast<ChainedBlockList*>(r->objectList);
}

// Leaves the renderer without a list in both cases, but destroys objects and blocks only when the
// page built them. A list handed in by the caller is merely forgotten.
void destroyList(PageRenderer* r) {
    ChainedBlockList* list = listOf(r);
    if (!list)
        return;
    if (!(r->flags & kRendererCallerList)) {
        // The objects go first because the list's blocks hold the only pointers to them.
        for (uint32_t i = 0; i < list->count; ++i)
            DestroyPageObject(static_cast<PageObject*>(BlockListAt(list, i)));
        BlockListDestroy(list);
    }
    r->objectList = nullptr;
    r->flags &= ~uint32_t{kRendererListReady};
}

bool hasSource(const PageRenderer* r) {
    return r->memoryPage || r->spoolPath[0];
}

// The last four payload bytes when they are a page attribute record.
const uint8_t* attributes(PageRenderer* r) {
    // Opens the store on demand, so the page queries work before the page has been built or
    // played.
    if (!hasSource(r) || !PageRenderer_OpenStore(r))
        return nullptr;
    SpoolStore* s = *r->storeSlot;
    // A shorter payload cannot hold a four-byte attribute record after other content, so the tail
    // is not read.
    if (s->PayloadSize() < 5)
        return nullptr;
    const uint8_t* tail = s->GetPageTail();
    return tail && tail[0] == 0x14 ? tail : nullptr;
}

// Tells whether an object's bounds touch the band. The bounds are moved by the page offset and
// position adjustment, the band by the cell origin, and the sums are 64-bit so that extreme
// coordinates cannot overflow.
bool meetsBand(const PageRenderer* r, const PageObject* o) {
    PositionPair a = PositionAdjustment(r->job);
    const int64_t dx = int64_t{r->pageOffset[0]} + a.x, dy = int64_t{r->pageOffset[1]} + a.y;
    const int64_t l = o->bounds[0] + dx, t = o->bounds[1] + dy, rt = o->bounds[2] + dx, b = o->bounds[3] + dy;
    const int64_t bl = int64_t{r->band[0]} + r->cellOrigin[0], bt = int64_t{r->band[1]} + r->cellOrigin[1];
    const int64_t br = int64_t{r->band[2]} + r->cellOrigin[0], bb = int64_t{r->band[3]} + r->cellOrigin[1];
    // Edges that only touch count as meeting: with a band from 0 to 99, an object from 99 to 120
    // is played and one from 100 to 120 is not.
    if (l < rt && t < b)
        return l <= br && bl <= rt && t <= bb && bt <= b;
    // Zero-height bounds are judged by their vertical position alone, so a horizontal line outside
    // the band's left and right edges still counts.
    if (t == b)
        return bt <= t && b <= bb;
    return b >= bt && t <= bb;
}

// A clip record of the page renderer's own, played through the clip object.
int32_t playClip(PageRenderer* r, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    // Four header bytes followed by four 32-bit edges make the 20 bytes. The record lives on the
    // stack, so the clip object built over it must be destroyed before returning.
    uint8_t rec[20] = {0x51, 0x81, 0, 0};
    const int32_t v[4] = {left, top, right, bottom};
    std::memcpy(rec + 4, v, sizeof v);
    PageObject* clip = BuildRecordObject(r->job, rec, sizeof rec);
    if (!clip)
        return 0;
    int32_t ok = clip->Play();
    DestroyPageObject(clip);
    return ok;
}

// Scales a length given in 360ths of the horizontal resolution to device units, rounding toward
// zero. At a resolution of 600, 42 becomes 600 * 42 / 360 = 70. The product is 64-bit so that it
// cannot overflow.
int32_t x360(const JobContext* job, int32_t v) {
    return int32_t(int64_t{job->record.resolutionX} * v / 360);
}
int32_t y360(const JobContext* job, int32_t v) {
    return int32_t(int64_t{job->record.resolutionY} * v / 360);
}

// Shared by start and finish so that both choose the cell-sized clip under the same condition.
bool cellDecorations(const JobContext* job) {
    return (job->jobFlags & kJobDecoration0) || (job->optionFlags & kOptCropMarks);
}

// Sets the clip the content is played under and, for a stamp behind the content, draws it at once.
// The clip cases are tried in order and the first match wins, so a frame overrides cell
// decorations, and those override the label options. A failed hook or clip fails the page.
int32_t pageStart(PageRenderer* r) {
    JobContext* job = r->job;
    const JobRecord& rec = job->record;
    if ((job->jobFlags & kJobPageCalls) && !CurrentPageHooks().PageBoundary(r, 0))
        return 0;
    // Cleared on each play, so a suppression left from an earlier play does not carry over;
    // PlayPage tests the flag before it plays the content.
    r->flags &= ~uint32_t{kRendererSuppressed};
    const int32_t ox = r->pageOffset[0], oy = r->pageOffset[1];
    const int32_t W = int32_t(rec.sheetWidth), H = int32_t(rec.sheetHeight);
    int32_t R[4];
    if (job->jobFlags & kJobFrame) {
        r->pageClip[0] = r->frame[0], r->pageClip[1] = r->frame[1];
        // The frame's right and bottom edges are inclusive and the clip's are exclusive, hence the
        // added one: a frame edge of 99 gives a clip edge of 100.
        r->pageClip[2] = r->frame[2] + 1, r->pageClip[3] = r->frame[3] + 1;
        R[0] = 0, R[1] = 0, R[2] = r->pageClip[2], R[3] = r->pageClip[3];
    } else if (cellDecorations(job)) {
        // Subtracting the page offset turns the cell's position into page coordinates. With a cell
        // origin of 1000, an offset of 1050 and a width of 500, the clip runs from -50 to 450.
        R[0] = r->cellOrigin[0] - ox, R[1] = r->cellOrigin[1] - oy;
        R[2] = r->cellOrigin[0] + W - ox, R[3] = r->cellOrigin[1] + H - oy;
    } else if (rec.jobOptions & kOptionLabelLength2) {
        R[0] = -ox, R[1] = -oy, R[2] = W - ox, R[3] = H - oy;
    } else if (rec.jobOptions & kOptionLabelLength) {
        // Along the label length the clip starts past the lead margin and ends one sheet on, less both.
        const bool rotated = rec.jobOptions & kOptionRotated, narrow = rec.featureBits & 0x1;
        // With a resolution of 600, an extent of 1000 and no offset, the plain case gives 70 to
        // 930. Narrow gives 70 to 670, and narrow with rotation 330 to 930. The start must be
        // moved first, because the end is computed from it.
        auto along = [&](int32_t& lo, int32_t& hi, int32_t extent,
                         int32_t (*in360)(const JobContext*, int32_t)) {
            lo += in360(job, narrow && rotated ? 198 : 42);
            hi = extent + lo - in360(job, narrow ? 240 : 84);
        };
        R[0] = -ox, R[1] = -oy;
        // Orientation 2 lays the label length along x; otherwise it runs along y. The other axis
        // keeps the full sheet.
        if (rec.orientation == 2) {
            R[3] = H - oy;
            along(R[0], R[2], W, x360);
        } else {
            R[2] = W - ox;
            along(R[1], R[3], H, y360);
        }
        // The finish and the band test for the stamp read pageClip later, so the computed clip is
        // stored as well as played.
        std::copy(R, R + 4, r->pageClip);
    } else if (rec.featureBits & 0x1) {
        const bool rotated = rec.jobOptions & kOptionRotated;
        if (!rotated) {
            // Without rotation the strip is taken off the far end of the label length: at a
            // resolution of 600, 156 becomes 260 device units.
            if (rec.orientation == 2)
                R[0] = -ox, R[1] = -oy, R[2] = W - x360(job, 156) - ox, R[3] = H - oy;
            else
                R[0] = -ox, R[1] = -oy, R[2] = W - ox, R[3] = H - y360(job, 156) - oy;
        } else if (rec.orientation == 2) {
            R[0] = x360(job, 156), R[1] = -oy, R[2] = W, R[3] = H - oy;
        } else {
            R[0] = -ox, R[1] = x360(job, 156), R[2] = W - ox, R[3] = H;
        }
        std::copy(R, R + 4, r->pageClip);
    } else {
        // Here pageClip holds inclusive edges, so one is added for the exclusive clip and pageClip
        // itself stays as it is.
        R[0] = 0, R[1] = 0, R[2] = r->pageClip[2] + 1, R[3] = r->pageClip[3] + 1;
    }
    if (!playClip(r, R[0], R[1], R[2], R[3]))
        return 0;
    // Drawn after the clip and before any record, so that the content lands on top of it.
    if ((job->jobFlags & kJobStamp) && (job->jobFlags & kJobStampBehind))
        return CurrentPageHooks().DrawStamp(r);
    return 1;
}

// Ends the page in a fixed order: the page-end hook, the stamp in front, the white margins, then a
// last clip with at most one decoration. The hooks get the renderer, so pageClip is replaced
// around their calls and restored from the saved copy.
int32_t pageFinish(PageRenderer* r) {
    JobContext* job = r->job;
    const JobRecord& rec = job->record;
    PageHooks& hooks = CurrentPageHooks();
    const int32_t W = int32_t(rec.sheetWidth), H = int32_t(rec.sheetHeight);
    int32_t saved[4];
    std::copy(r->pageClip, r->pageClip + 4, saved);
    if ((job->jobFlags & kJobPageCalls) && !hooks.PageBoundary(r, 1))
        return 0;
    const bool frame = job->jobFlags & kJobFrame;
    if ((job->jobFlags & kJobStamp) && !(job->jobFlags & kJobStampBehind)) {
        int32_t rt = r->pageClip[2], b = r->pageClip[3];
        // With a frame the stamp is confined to whichever ends first, the page clip or the frame.
        if (frame)
            rt = std::min(rt, r->frame[2]), b = std::min(b, r->frame[3]);
        r->pageClip[0] = r->pageClip[1] = 0, r->pageClip[2] = rt + 1, r->pageClip[3] = b + 1;
        int32_t ok = playClip(r, 0, 0, rt + 1, b + 1) && hooks.DrawStamp(r);
        // Restored before the result is tested, so a failed stamp does not leave the widened clip
        // behind.
        std::copy(saved, saved + 4, r->pageClip);
        if (!ok)
            return 0;
    }
    if ((rec.layoutFlags & kLayoutFit) && (rec.layoutFlags & (kLayoutLabelGap | kLayoutImposition))) {
        // The margins lie outside the normal page clip, so the clip is opened to the whole sheet
        // while they are drawn.
        r->pageClip[0] = r->pageClip[1] = 0, r->pageClip[2] = W, r->pageClip[3] = H;
        int32_t ok = playClip(r, 0, 0, W, H);
        std::copy(saved, saved + 4, r->pageClip);
        if (!ok || !hooks.DrawDecoration(r, Decoration::WhiteMargins))
            return 0;
    }
    const bool cutLine = job->jobFlags & kJobOption8, cutList = job->jobFlags & kJobBitmapChained;
    int32_t R[4] = {0, 0, r->pageClip[2] + 1, r->pageClip[3] + 1};
    if (frame) {
        r->pageClip[0] = r->frame[0], r->pageClip[1] = r->frame[1];
        r->pageClip[2] = r->frame[2] + 1, r->pageClip[3] = r->frame[3] + 1;
        R[2] = r->pageClip[2], R[3] = r->pageClip[3];
    } else if (cellDecorations(job)) {
        const int32_t ox = r->pageOffset[0], oy = r->pageOffset[1];
        R[0] = r->cellOrigin[0] - ox, R[1] = r->cellOrigin[1] - oy;
        R[2] = r->cellOrigin[0] + W - ox, R[3] = r->cellOrigin[1] + H - oy;
        std::copy(R, R + 4, r->pageClip);
    } else if (cutLine) {
        R[2] = W, R[3] = H;
    }
    // Played even when no decoration follows, so the output may be left with a different clip from
    // the one the content used.
    if (!playClip(r, R[0], R[1], R[2], R[3]))
        return 0;
    int32_t ok = 1;
    bool restore = true;
    // The first match wins, in the same order as the clip choice above: a page with both a frame
    // and crop marks gets only the frame.
    if (frame) {
        ok = hooks.DrawDecoration(r, Decoration::Frame);
    } else if (job->optionFlags & kOptCropMarks) {
        ok = hooks.DrawDecoration(r, Decoration::CropMarks);
    } else if (job->jobFlags & kJobDecoration0) {
        ok = hooks.DrawDecoration(r, Decoration::CellBorders);
    } else if (cutLine) {
        ok = hooks.DrawDecoration(r, Decoration::CutLine);
        // On this path, as on the one without a decoration, pageClip was not replaced above, so
        // there is nothing to put back.
        restore = false;
    } else if (cutList && r->cutLines) {
        ok = hooks.DrawDecoration(r, Decoration::CutLineList);
    } else {
        restore = false;
    }
    if (restore)
        std::copy(saved, saved + 4, r->pageClip);
    return ok ? 1 : 0;
}

// Plays the page's object list: the whole page, or in band mode what meets the current band.
int32_t playList(PageRenderer* r, bool band) {
    JobContext* job = r->job;
    ChainedBlockList* list = listOf(r);
    bool visible = true, inGroup = false, hidden = false;
    if (band)
        job->pathMarks &= ~kPathClipMark;
    job->objectsPlayed = 0;
    job->objectTotal = list->count;
    for (uint32_t i = 0; i < list->count; ++i) {
        // A cancelled page leaves the loop as a success, and PlayPage then goes on to the page
        // finish.
        if (job->jobFlags & kJobCancel)
            break;
        auto* o = static_cast<PageObject*>(BlockListAt(list, i));
        // Counts objects passed over as well as played, so progress reaches objectTotal even in a
        // band that shows little.
        job->objectsPlayed += 1;
        const uint32_t f = o->objectFlags;
        if (band && (f & kObjNeverPlayed))
            continue;
        // Applied before the play decision, so the object that restores visibility can itself be
        // played.
        if (f & kObjRestoresVisibility)
            visible = true;
        bool play;
        if (!band) {
            play = visible;
        } else if (f & kObjState) {
            // State objects are played in each band, whatever their bounds or visibility, because
            // later objects depend on the state they set.
            play = true;
        } else if (inGroup) {
            if (!(f & kObjPathMember)) {
                inGroup = false;
                continue;
            }
            if (f & kObjEndsPath)
                inGroup = false;
            // A hidden path is skipped through its ending member; the mark is then cleared so that
            // the next path is judged afresh.
            if (hidden) {
                if (f & kObjEndsPath)
                    hidden = false;
                continue;
            }
            play = true;
        } else if (f & kObjPathMember) {
            inGroup = true;
            // A path that starts afresh ends the path clip. Its own bounds decide only over the path:
            // what follows it is still judged by the clips and its own bounds, as in whole-page play.
            if (o->StartsNewPath())
                job->pathMarks &= ~kPathClipMark;
            hidden = !visible || !meetsBand(r, o);
            if (hidden && (f & kObjEndsPath))
                inGroup = false, hidden = false;
            play = !hidden;
        } else {
            // Objects flagged for the last band are played there even when they are hidden or lie
            // outside it.
            play =
                (visible && meetsBand(r, o)) || ((f & kObjLastBandAlways) && (job->jobFlags & kJobLastBand));
        }
        if (!play)
            continue;
        if (!o->Play()) {
            SetPageError(job, kPageErrorSheet);
            return 0;
        }
        if (band)
            job->jobFlags &= ~uint32_t{kJobBandPlayed};
        // Tested after Play, so the hiding object itself is still played. The flags are read again
        // instead of using f, so a change made by Play counts.
        if (o->objectFlags & kObjHidesFollowing)
            visible = false;
    }
    return 1;
}

// Keeps one object alive at a time and never calls Prepare, so it suits only pages whose records
// need no pre-pass. It applies visibility but no band test.
int32_t playStreaming(PageRenderer* r) {
    JobContext* job = r->job;
    SpoolStore* store = *r->storeSlot;
    const uint64_t end = store->PayloadSize();
    bool visible = true;
    job->openPaths = 0;
    for (uint64_t at = 0; at < end;) {
        if (job->jobFlags & kJobCancel)
            break;
        PageObject* o = SpoolRecordFactory(r, at);
        if (!o) {
            SetPageError(job, kPageErrorBadRecord);
            return 0;
        }
        // The length is taken before the object is destroyed, and it alone leads to the next
        // record.
        at += o->length;
        if (o->objectFlags & kObjRestoresVisibility)
            visible = true;
        int32_t ok = 1;
        if (visible) {
            ok = o->Play();
            if (o->objectFlags & kObjHidesFollowing)
                visible = false;
        }
        // Destroyed before the result is tested, so a failed Play does not leak the object.
        DestroyPageObject(o);
        if (!ok) {
            SetPageError(job, kPageErrorSheet);
            return 0;
        }
    }
    return 1;
}

// Finish without content: the flags the finish must not see are cleared for it and put back.
int32_t finishWithout(PageRenderer* r, uint32_t clear) {
    JobContext* job = r->job;
    // Only the bits that were set are remembered. If the stamp was on and the frame off, the stamp
    // alone comes back.
    const uint32_t kept = job->jobFlags & clear;
    job->jobFlags &= ~clear;
    int32_t ok = pageFinish(r);
    job->jobFlags |= kept;
    return ok;
}

} // namespace

PageHooks& CurrentPageHooks() {
    return *g_hooks;
}

// The hooks are borrowed and never deleted here, so they must stay alive until they are replaced.
void SetPageHooks(PageHooks* hooks) {
    g_hooks = hooks ? hooks : &g_builtInHooks;
}

// Overwrites the whole struct without releasing anything, so a renderer in use must go through
// PageRenderer_Release first. A memory block takes precedence over a path.
void PageRenderer_Create(PageRenderer* r, JobContext* job, uint8_t* block, int32_t size, LPCWSTR path,
                         int32_t lastCopy, SpoolStore** storeSlot, void* objectList) {
    std::memset(r, 0, sizeof *r);
    r->job = job;
    r->storeSlot = storeSlot;
    if (path && !block) {
        std::u16string_view p(path);
        // Leaves room for the terminator in the 260 characters. A longer path is not stored, and
        // the page then counts as having no source.
        if (p.size() < 260)
            std::memcpy(r->spoolPath, path, (p.size() + 1) * sizeof(WCHAR));
    }
    if (block) {
        r->memoryPage = 1;
        r->memoryBlock = block;
        r->memorySize = size;
    }
    if (lastCopy)
        r->flags |= kRendererLastCopy;
    if (objectList) {
        r->objectList = objectList;
        r->flags |= kRendererCallerList;
    }
    // Which page axis runs along the band.
    const JobRecord& rec = job->record;
    if (job->jobFlags & kJobCopyOnWrite) {
        r->bandDirection = 1;
    } else {
        // Gives a direction from 1 to 4. With turnFlag clear, portrait gives 1, or 2 when turned,
        // while landscape counts the other way and gives 4, or 3 when turned. With turnFlag set,
        // portrait gives 3 or 4 and landscape 1 or 2.
        uint32_t g = (rec.layoutFlags & kLayoutTurned) ? 1 : 0;
        bool portrait = rec.orientation != 2;
        if (rec.turnFlag)
            r->bandDirection = portrait ? 3 + g : 1 + g;
        else
            r->bandDirection = portrait ? 1 + g : 3 + (1 - g);
    }
}

void PageRenderer_SetLastCopy(PageRenderer* r, bool last) {
    r->flags = last ? (r->flags | kRendererLastCopy) : (r->flags & ~uint32_t{kRendererLastCopy});
}

// Frees what the renderer holds but not the renderer's own block. The objects go before the store
// because they carry its slot.
void PageRenderer_Release(PageRenderer* r) {
    if (!r)
        return;
    destroyList(r);
    if (r->correctionSet)
        CurrentPageHooks().ReleaseCorrectionSet(r);
    r->correctionSet = nullptr;
    if (r->storeSlot) {
        // The slot belongs to the caller and outlives the store. Nulling it lets a later open
        // start afresh and makes a repeated release harmless.
        delete *r->storeSlot;
        *r->storeSlot = nullptr;
    }
    std::free(r->cutLines);
    r->cutLines = nullptr;
}

int32_t PageRenderer_OpenStore(PageRenderer* r) {
    if (!r->storeSlot)
        return 0;
    if (*r->storeSlot)
        return 1;
    auto* store = new (std::nothrow) SpoolStore(r->job);
    if (!store) {
        SetPageError(r->job, kPageErrorMemory);
        return 0;
    }
    int32_t ok = 0;
    if (r->memoryPage) {
        ok = store->SetMemoryPage(r->memoryBlock, r->memorySize);
    } else if (r->spoolPath[0]) {
        // OpenChain works on a copy, so the renderer's own path stays intact whatever happens to
        // the buffer.
        WCHAR path[260];
        std::memcpy(path, r->spoolPath, sizeof path);
        ok = store->OpenChain(path);
    }
    // A chain that failed part-way is still the page's store: its files are released with it.
    *r->storeSlot = store;
    r->payloadSize = static_cast<uint32_t>(store->PayloadSize());
    return ok && (r->memoryPage || store->FileCount() > 0) ? 1 : 0;
}

void PageRenderer_DropObjects(PageRenderer* r) {
    // A caller's list is left in place: destroyList would forget the pointer, and the page could
    // not find the list again.
    if (r && !(r->flags & kRendererCallerList))
        destroyList(r);
}

uint32_t PageRenderer_ListBlockSize(uint32_t complexityClass) {
    constexpr uint32_t kSizes[4] = {4096, 16384, 32768, 131072};
    // The mask keeps the index within the table, so class 5 is treated as class 1 and gives 16384.
    return kSizes[complexityClass & 3];
}

// Builds the list in stages: create the objects, combine barcodes, prepare, then lend out group
// bounds. Any failure or cancel destroys the partial list, so a later call starts from nothing.
int32_t PageRenderer_BuildObjects(PageRenderer* r) {
    if (!PageRenderer_OpenStore(r))
        return 0;
    // A list from an earlier band or from the caller is reused, so the pre-pass runs once for the
    // page rather than for each band.
    if (r->objectList)
        return 1;
    JobContext* job = r->job;
    ChainedBlockList* list = BlockListCreate(PageRenderer_ListBlockSize(job->complexityClass));
    if (!list) {
        SetPageError(job, kPageErrorMemory);
        return 0;
    }
    r->objectList = list;
    // Drops the low eight job flags left from earlier work and marks the build as running; the
    // higher flags are kept.
    job->jobFlags = (job->jobFlags & ~0xFFu) | kJobPageBuild;
    job->groupClosers = 0;
    job->currentPath = nullptr;
    job->pathMarks = 0;
    job->openPaths = 0;
    std::memset(job->groupRect, 0, sizeof job->groupRect);
    job->halfPenWidth = 5;
    SpoolStore* store = *r->storeSlot;
    const uint64_t end = store->PayloadSize();
    job->prePassDone = 0;
    job->prePassTotal = static_cast<uint32_t>(end);
    PageHooks& hooks = CurrentPageHooks();
    uint32_t flagUnion = 0;
    for (uint64_t at = 0; at < end;) {
        if (job->jobFlags & kJobCancel) {
            destroyList(r);
            return 0;
        }
        PageObject* o = SpoolRecordFactory(r, at);
        if (!o || !BlockListAppend(list, o)) {
            // The object is not in the list yet, so destroyList would miss it.
            DestroyPageObject(o);
            destroyList(r);
            return 0;
        }
        if (const uint8_t* rec = o->Record(); rec && (rec[0] == kBarcodeFirst || rec[0] == kBarcodeSecond))
            hooks.BarcodeText(r, o);
        at += o->length;
        job->prePassDone = static_cast<uint32_t>(at);
        flagUnion |= o->objectFlags;
    }
    hooks.CombineBarcodes(r);
    // Prepare waits until all records are read and the barcodes combined. The count is read on
    // each turn, so a list changed by the hook is still walked correctly.
    for (uint32_t i = 0; i < list->count; ++i) {
        if (!static_cast<PageObject*>(BlockListAt(list, i))->Prepare()) {
            SetPageError(job, kPageErrorBadRecord);
            destroyList(r);
            return 0;
        }
    }
    // Reached only when all objects are prepared, so kRendererListReady never marks a half-built
    // list.
    r->objectFlagUnion = flagUnion;
    r->flags |= kRendererListReady;
    if (job->groupClosers) {
        // Each borrowing object takes the bounds of the first closer at or after it.
        PageObject* closer = nullptr;
        // Walking backwards keeps the nearest later closer at hand. With closers at 1 and 3,
        // object 2 takes the bounds of 3 and object 0 those of 1; a borrower after the last closer
        // keeps its own.
        for (uint32_t i = list->count; i-- > 0;) {
            auto* o = static_cast<PageObject*>(BlockListAt(list, i));
            if (o->objectFlags & kObjClosesGroup)
                closer = o;
            if ((o->objectFlags & kObjBorrowsBounds) && closer && closer != o)
                std::copy(closer->bounds, closer->bounds + 4, o->bounds);
        }
    }
    return 1;
}

// Plays the page once, for the current band or as a whole, and can be called again for each band
// because the store and the object list are kept between calls.
int32_t PageRenderer_PlayPage(PageRenderer* r) {
    JobContext* job = r->job;
    constexpr uint32_t kNoContent = kJobStamp | kJobFrame | kJobDecoration0;
    if (!hasSource(r)) {
        // A page without a source has nothing to play, but with kJobOption8 it still gets its
        // finish, without stamp, frame or cell borders.
        if (!(job->jobFlags & kJobOption8))
            return 1;
        return finishWithout(r, kNoContent);
    }
    if (!PageRenderer_OpenStore(r))
        return 0;
    SpoolFileHeader* head = (*r->storeSlot)->GetFirstHeader();
    if (!head)
        return 0;
    // The header's switch overrides the job's stamp setting only for the values 1 and 0; other
    // values leave it alone.
    if (!(job->jobFlags & kJobCopyOnWrite)) {
        if (head->stampOn == 1)
            job->jobFlags |= kJobStamp;
        else if (head->stampOn == 0)
            job->jobFlags &= ~uint32_t{kJobStamp};
    }
    // Applies to copy-on-write jobs too, which the switch above leaves out.
    if (head->stampOn && head->forcedStamp)
        job->jobFlags |= kJobStamp;
    if (head->cutLineSwitch == 1)
        job->jobFlags |= kJobBitmapChained;
    if (job->jobFlags & kJobBitmapChained) {
        uint32_t count = 0;
        std::memcpy(&count, head->cutLines, 4);
        // The page may be played once per band, so the copy from the previous play is freed first.
        // A zero count or a failed allocation leaves null, and the finish then draws no cut-line
        // list.
        std::free(r->cutLines);
        r->cutLines = nullptr;
        if (count) {
            r->cutLines = std::malloc(sizeof head->cutLines);
            if (r->cutLines)
                std::memcpy(r->cutLines, head->cutLines, sizeof head->cutLines);
        }
    }
    if (!pageStart(r))
        return 0;
    head = (*r->storeSlot)->GetFirstHeader();
    if (!head)
        return 0;
    // These cases need the whole page known before anything is drawn, so the object list is built
    // and analysed first.
    if ((job->record.transformBits & 0x38) || (job->jobFlags & (kJobBandMode | kJobCorrection))) {
        uint8_t* block = head->correctionSelector ? head->correctionBlock730 : head->correctionBlock724;
        uint16_t word;
        std::memcpy(&word, block, 2);
        if (!(job->jobFlags & kJobCorrection)) {
            // Without kJobCorrection bit 0x2 is removed, so 3 becomes 1 and the test for exactly 2
            // below cannot succeed. The header's own word is changed too, except for copy-on-write
            // jobs.
            word &= ~uint16_t{0x2};
            if (!(job->jobFlags & kJobCopyOnWrite))
                std::memcpy(block, &word, 2);
        }
        bool created = false;
        if ((word == 2 || (job->optionFlags & kOptPerImageCorrection)) && !r->correctionSet) {
            if (!CurrentPageHooks().CreateCorrectionSet(r))
                return 0;
            created = r->correctionSet != nullptr;
        }
        if (!PageRenderer_BuildObjects(r))
            return 0;
        // A list built just now is already marked ready, so this concerns only one supplied by the
        // caller. Setting the flag keeps it from being repeated.
        if (created && !(r->flags & kRendererListReady)) {
            // A list handed in was prepared before the set existed: its images register now.
            if (ChainedBlockList* list = listOf(r))
                for (uint32_t i = 0; i < list->count; ++i)
                    ResetImageCorrection(static_cast<PageObject*>(BlockListAt(list, i)));
            r->flags |= kRendererListReady;
        }
        if (!CurrentPageHooks().AnalysePage(r))
            return 0;
    } else if (job->record.barcodeFontCount && !PageRenderer_BuildObjects(r)) {
        // Barcode text draws only once prepared, which streaming playback never does.
        return 0;
    }
    if (r->flags & kRendererSuppressed)
        return finishWithout(r, kJobStamp);
    int32_t ok;
    // A list is used whenever there is one, even outside band mode; streaming is the fallback.
    if (r->objectList)
        ok = playList(r, job->jobFlags & kJobBandMode);
    else
        ok = playStreaming(r);
    if (!ok)
        return 0;
    // The stamp is drawn only in the bands that meet the page.
    uint32_t stampKept = job->jobFlags & kJobStamp;
    if (job->jobFlags & kJobBandMode) {
        int64_t ox = r->pageOffset[0], oy = r->pageOffset[1];
        const uint32_t n = job->cellCount, i = r->cellIndex;
        // On a label sheet only the first column keeps the horizontal offset and only the first
        // row the vertical one. With three cells per row, cell 2 loses ox alone and cell 4 loses
        // both.
        if (job->jobFlags & kJobLabelSheet) {
            if (n == 2) {
                if (i & 1)
                    ox = 0;
                if (i > 1)
                    oy = 0;
            } else if (uint32_t k = CellsPerRow(n); k > 0) {
                if (i % k)
                    ox = 0;
                if (i / k)
                    oy = 0;
            }
        }
        const int64_t pl = r->pageClip[0] + ox, pt = r->pageClip[1] + oy;
        const int64_t pr = r->pageClip[2] + ox, pb = r->pageClip[3] + oy;
        // Touching edges count as meeting. Clearing the flag affects only the finish; a stamp
        // behind the content was already handled at the page start.
        if (!(pl <= r->band[2] && r->band[0] <= pr && pt <= r->band[3] && r->band[1] <= pb))
            job->jobFlags &= ~uint32_t{kJobStamp};
    }
    ok = pageFinish(r);
    // Puts the stamp back for the next band, whatever the finish returned.
    job->jobFlags |= stampKept;
    return ok;
}

int32_t PageRenderer_AttributeFlags(PageRenderer* r) {
    const uint8_t* a = attributes(r);
    return a ? a[1] : 0;
}

int32_t PageRenderer_IsBlackOnly(PageRenderer* r) {
    const uint8_t* a = attributes(r);
    // Bit 0x2 must be set and bit 0x4 clear; a page without an attribute record counts as not
    // black only.
    if (!a || !(a[1] & 0x2) || (a[1] & 0x4))
        return 0;
    JobContext* job = r->job;
    if (job->optionFlags & kOptCropMarks)
        return 0;
    if (job->jobFlags & kJobStamp) {
        const uint8_t* rec = reinterpret_cast<const uint8_t*>(&job->record);
        int16_t v1386;
        std::memcpy(&v1386, rec + 1386, 2);
        // With a non-zero stampWord, the stamp counts as coloured when the first test holds or
        // when the three bytes differ: 40, 40, 40 passes as black only, 40, 40, 41 does not.
        bool colourStamp = job->record.stampWord != 0 && ((v1386 == 0 && !(rec[1388] & 0x2)) ||
                                                          rec[1916] != rec[1917] || rec[1917] != rec[1918]);
        if (colourStamp)
            return 0;
    }
    return 1;
}

int32_t PageRenderer_Complexity(PageRenderer* r) {
    const uint8_t* a = attributes(r);
    return a ? a[2] : 0;
}

int32_t PageRenderer_WantsCorrection(PageRenderer* r) {
    const uint8_t* a = attributes(r);
    return a && (a[1] & 0x10) ? 1 : 0;
}

uint32_t PageRenderer_PayloadSize(PageRenderer* r) {
    if (!hasSource(r) || !PageRenderer_OpenStore(r))
        return 0;
    return r->payloadSize;
}
