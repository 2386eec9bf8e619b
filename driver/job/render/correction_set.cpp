/*
 * Gathers neighbouring images of a page into groups so that each group passes through one
 * correction pipeline as a single picture. PageCorrection_Create builds the set and its session
 * from the job record, images are then registered, and the analysis pass forms the groups, begins
 * their pipelines and feeds them. ImageGroup_RenderTile afterwards draws one image out of its
 * group's pipeline. The order matters, because analysis sets the owner that drawing checks. Where
 * a group cannot be processed, its images lose their owner and no tile is returned for them.
 */
#include "correction_set.h"

#include "job_context.h"
#include "job_log.h"
#include "module_keys.h"
#include "page_renderer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// One pipeline and the images that share it, chained from first through nextInGroup. rect is the
// union of their destination rectangles, sourceSize that area in source pixels, placed its
// destination size and output the size the pipeline settles on. newGroup sets only some of the
// fields and relies on zeroed memory for the rest, such as pipe, state and analysis.
struct ImageGroup {
    QCSession* session;
    QCPipeline* pipe;
    uint32_t members;
    int32_t rect[4];
    CorrectionImage* first;
    int32_t bitsPerPixel;
    uint16_t kind, masks;
    uint32_t resolution;
    uint32_t flags;
    int32_t number;
    uint32_t state;
    int32_t sourceSize[2];
    int32_t placed[2];
    int32_t output[2];
    int32_t firstPos[2];
    uint32_t arrangement;
    int64_t minScale[2];
    bool uniform;
    bool analysis;
    bool enlarge;
    QCCorrRequest request;
};

namespace {

enum GroupFlag : uint32_t {
    kGroupRgb = 0x1,
    kGroupPreview = 0x2,
    kGroupSingle = 0x4,
    kGroupPassThrough = 0x8,
    kGroupRop = 0x10,
    kGroupSameSource = 0x20,
    kGroupScalesDiffer = 0x40,
};
// These start out all set and are struck off as members join. The first two ask only that a new
// image abuts an edge of the group; the last two also ask for equal sizes, aligned starts and
// ascending order.
enum Arrangement : uint32_t { kStacked = 0x1, kSideBySide = 0x2, kColumn = 0x4, kRow = 0x8 };
constexpr uint32_t kNoCorrection = 0x1;
constexpr int64_t kScaleUnit = 50000;

// Zeroed memory is part of the contract of the alloc operation: new groups and drawn tiles leave
// fields unset and count on them being 0.
void* zeroAlloc(size_t n) {
    return std::calloc(1, n);
}

const CorrectionBridgeOps kDefaultOps = {QCPipe_Create,     QCPipe_Begin,   QCPipe_FeedAnalysisLines,
                                         QCTileList_AddBand, QCStageChain_Draw, QCStageChain_CopyLines,
                                         QCPipe_Destroy,    zeroAlloc,      std::free};
// Shared by all sets. Memory taken through alloc goes back through free of whatever table is
// current at that time.
const CorrectionBridgeOps* g_ops = &kDefaultOps;

int32_t width(const int32_t* r) {
    return r[2] - r[0];
}
int32_t height(const int32_t* r) {
    return r[3] - r[1];
}
// Destination size over source size as a whole number in units of 1/50000: 300 source pixels drawn
// 600 wide give 600 * 50000 / 300 = 100000, which stands for a factor of 2.
int64_t scaleOf(const CorrectionImage* m, int axis) {
    return int64_t(axis ? height(m->dest) : width(m->dest)) * kScaleUnit / m->src[2 + axis];
}
bool sameScale(const CorrectionImage* a, const CorrectionImage* b) {
    const bool h = scaleOf(a, 0) == scaleOf(b, 0), v = scaleOf(a, 1) == scaleOf(b, 1);
    if (h && v)
        return true;
    // One-row strips of a single picture may land on heights that differ by a pixel through
    // rounding. One row drawn 4 high has scale 200000 and one drawn 5 high has 250000, yet they
    // count as equal if the horizontal scales agree.
    if (h && a->src[3] == 1 && b->src[3] == 1 && std::llabs(int64_t(height(a->dest)) - height(b->dest)) == 1)
        return true;
    return v && a->src[2] == 1 && b->src[2] == 1 && std::llabs(int64_t(width(a->dest)) - width(b->dest)) == 1;
}
// Rounds to nearest with halves away from zero, for a positive divisor: 7 / 2 gives 4 and -7 / 2
// gives -4. A zero divisor gives 0.
int64_t roundDiv(int64_t a, int64_t b) {
    return b ? (a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b)) : 0;
}

// The rows of an image's source rectangle as the pipeline reads them: bottom-up, as the block stores them.
QCBitmapGeometry pieceOf(const CorrectionImage* m, uint32_t layout, const uint8_t** data) {
    const BitmapBlock* b = m->block;
    const uint8_t* pixels = reinterpret_cast<const uint8_t*>(b) + sizeof(BitmapBlock) + b->tableBytes;
    // src[1] counts rows from the top while the block starts with its bottom row. With 100 rows, a
    // rectangle of 20 rows from row 10 ends at row 29, which is stored as row 100 - 30 = 70.
    const int64_t bottomRow = int64_t(b->height) - (int64_t(m->src[1]) + m->src[3]);
    *data = pixels + bottomRow * b->rowBytes + int64_t(m->src[0]) * 3;
    QCBitmapGeometry g{};
    g.width = m->src[2], g.height = m->src[3], g.bitsPerPixel = 24, g.layout = layout, g.stride = int32_t(b->rowBytes);
    return g;
}
uint32_t layoutOf(const ImageGroup* g) {
    return ((g->flags & kGroupRgb) ? 1u : 2u) | QC_BOTTOM_UP;
}

// A negative number is still nonzero, so neither the page scan nor grow picks these images up
// again. Without an owner, ImageGroup_RenderTile returns null for them.
void markProcessed(ImageGroup* g) {
    for (CorrectionImage* m = g->first; m; m = m->nextInGroup)
        m->group = -g->number, m->owner = nullptr;
}

// Gives up on a group whose pipeline already exists. Tiles are released while the pipeline is
// still alive, and clearing pipe keeps CorrectionSet_Release from destroying it twice.
void dropPipeline(ImageGroup* g) {
    if (g->pipe) {
        QCPipe_ReleaseTilesTo(g->pipe, g->sourceSize[0], g->sourceSize[1]);
        g_ops->destroy(g->pipe);
    }
    g->pipe = nullptr;
    markProcessed(g);
}

// Sets the request to the values that QCPipe_PlanWork reads as nothing to do, so the analysis is
// skipped. The pipeline is still created, and the images are drawn through it one by one.
void noCorrection(ImageGroup* g) {
    g->state |= kNoCorrection;
    g->request.mode = -1, g->request.subMode = -1, g->request.noiseSetting = 0;
    g->enlarge = false;
}

// A strip of tiles sharing a source must walk its rows or columns in order.
bool stripLayoutHolds(const ImageGroup* g) {
    const CorrectionImage* first = g->first;
    if (!first || !first->nextInGroup)
        return true;
    // The first two tiles fix the walking direction on each axis; later steps against it need a
    // reason.
    const int dx = first->nextInGroup->dest[0] >= first->dest[0] ? 1 : -1;
    const int dy = first->nextInGroup->dest[1] >= first->dest[1] ? 1 : -1;
    const CorrectionImage* prev = first;
    for (const CorrectionImage* m = first->nextInGroup; m; prev = m, m = m->nextInGroup) {
        const bool backX = (m->dest[0] - prev->dest[0]) * dx < 0, backY = (m->dest[1] - prev->dest[1]) * dy < 0;
        const CorrectionImage* next = m->nextInGroup;
        // The source changes exactly at this tile, and the following tile, if there is one, stays
        // with the new source.
        auto sourcesStep = [&] { return m->block->kept != prev->block->kept && (!next || next->block->kept == m->block->kept); };
        // A step back in x is accepted only as the start of the next strip: it returns to the
        // first tile's left edge with the same source width, moves to another source, and the
        // group is stacked. The test below is the same rule for y and side-by-side groups.
        if (backX && !(m->dest[0] == first->dest[0] && m->src[2] == first->src[2] && sourcesStep() &&
                       (g->arrangement & kStacked)))
            return false;
        if (!backX && backY && !(m->dest[1] == first->dest[1] && m->src[3] == first->src[3] && sourcesStep() &&
                                 (g->arrangement & kSideBySide)))
            return false;
    }
    return true;
}

// Positions in the group's source space at its smallest scale; false when the group collapses.
bool placeMembers(ImageGroup* g) {
    for (CorrectionImage* m = g->first; m; m = m->nextInGroup) {
        // With a smallest scale of 100000, an image 200 pixels right of the group's edge is placed
        // at 200 * 50000 / 100000 = 100.
        m->place[0] = int32_t(roundDiv(int64_t(m->dest[0] - g->rect[0]) * kScaleUnit, g->minScale[0]));
        m->place[1] = int32_t(roundDiv(int64_t(m->dest[1] - g->rect[1]) * kScaleUnit, g->minScale[1]));
    }
    return g->sourceSize[0] > 1 && g->sourceSize[1] > 1;
}

// Returns nonzero on success, unlike the pipeline calls, where 0 is success. Of the plan's results
// only the analysis flag is kept.
int planAndCreate(PageCorrectionSet* set, ImageGroup* g) {
    uint32_t layoutWord;
    int32_t base, analysis, second, scaling;
    if (QCPipe_PlanWork(&layoutWord, &base, &analysis, &second, &scaling, (g->flags & kGroupPreview) != 0,
                        !(g->state & kNoCorrection), &g->request, (g->flags & kGroupRgb) ? 1 : 2))
        return 0;
    g->analysis = analysis != 0;
    return g_ops->create(set->session, &g->request, &g->pipe) == 0 && g->pipe;
}

// Takes a finished group from plan to a begun pipeline, then feeds the analysis and registers the
// bands. Failures are not reported to the caller: the group is marked processed and the page goes
// on without it.
void setUp(PageCorrectionSet* set, ImageGroup* g) {
    g->session = set->session;
    g->request = set->request;
    // The 0x8000 bit is taken out of the group's request and kept, inverted, as enlarge.
    g->request.flags &= ~0x8000u;
    g->enlarge = !(set->request.flags & 0x8000);
    g->resolution = set->resolution;
    const bool single = g->flags & kGroupSingle;
    if (g->bitsPerPixel != 24) {
        // The pipeline's lines are 24-bit; other depths are drawn as they stand.
        markProcessed(g);
        return;
    }
    const bool strip = g->arrangement & (kStacked | kSideBySide);
    if (!(g->flags & (kGroupRop | kGroupScalesDiffer)) && (g->flags & kGroupSameSource) && strip &&
        !stripLayoutHolds(g))
        noCorrection(g);
    for (int axis = 0; axis < 2; ++axis) {
        const int64_t extent = axis ? height(g->rect) : width(g->rect);
        g->placed[axis] = int32_t(extent);
        // Dividing by the smallest scale gives the largest source size: 600 destination pixels at
        // scale 100000 make 300. The lower bound of 1 keeps a very thin group from ending up with
        // no extent.
        g->sourceSize[axis] = int32_t(std::max<int64_t>(1, roundDiv(extent * kScaleUnit, g->minScale[axis])));
    }
    if (!(g->state & kNoCorrection) && !single && !placeMembers(g))
        noCorrection(g);
    if (single)
        g->first->place[0] = g->first->place[1] = 0;
    // A joined group must reach 240 source pixels on both axes to be corrected; single images are
    // exempt. This has to come before planAndCreate, which reads the request that noCorrection
    // changes.
    if (!single && !(g->state & kNoCorrection) && (g->sourceSize[0] < 240 || g->sourceSize[1] < 240))
        noCorrection(g);
    if (!planAndCreate(set, g)) {
        g->pipe = nullptr;
        markProcessed(g);
        return;
    }
    if (!(g->state & kNoCorrection) && !single)
        placeMembers(g);
    QCBitmapGeometry source{};
    source.width = g->sourceSize[0], source.height = g->sourceSize[1], source.bitsPerPixel = 24;
    source.layout = layoutOf(g);
    QCBitmapGeometry dest = source;
    dest.width = g->placed[0], dest.height = g->placed[1];
    uint32_t res = CorrectionResolution(g->resolution >> 16);
    int32_t margins[4], factor = 1;
    // Kind 1 is asked for only when the group is both enlarged and corrected.
    const int32_t kind = g->enlarge && !(g->state & kNoCorrection) ? 1 : 0;
    int rc = g_ops->begin(g->pipe, kind, &source, &dest, &res, &margins[0], &margins[1], &margins[2], &margins[3],
                          &factor, (g->flags & kGroupPreview) ? 1 : 0);
    // Pass-through is a usable outcome and not an error: the group keeps its pipeline but skips
    // the analysis feed, and its tiles are copied line by line.
    if (rc == QCP_PASS_THROUGH)
        g->flags |= kGroupPassThrough;
    else if (rc) {
        dropPipeline(g);
        return;
    }
    // begin received dest by pointer, so the size is read back here. Tile positions are later
    // computed against this output size, not against placed.
    g->output[0] = dest.width, g->output[1] = dest.height;
    g->firstPos[0] = g->first->dest[0], g->firstPos[1] = g->first->dest[1];
    // Ownership is given only once begin has succeeded; a later failure in dropPipeline takes it
    // away again.
    for (CorrectionImage* m = g->first; m; m = m->nextInGroup)
        m->owner = g;
    if (g->analysis && !(g->flags & kGroupPassThrough)) {
        for (CorrectionImage* m = g->first; m; m = m->nextInGroup) {
            // The mark stays on the image, so its lines are not fed a second time.
            if (m->marks & CorrectionImage::kFed)
                continue;
            const uint8_t* data;
            QCBitmapGeometry piece = pieceOf(m, layoutOf(g), &data);
            if (g_ops->feed(g->pipe, m->place[0], m->place[1], &piece, data, 0)) {
                dropPipeline(g);
                return;
            }
            m->marks |= CorrectionImage::kFed;
        }
        // A call without geometry or data, with the last argument 1, closes the feed after the
        // last member.
        if (g_ops->feed(g->pipe, 0, 0, nullptr, nullptr, 1)) {
            dropPipeline(g);
            return;
        }
    }
    // Uncorrected groups register nothing here: ImageGroup_RenderTile adds each image's band just
    // before drawing it. Corrected groups get all their bands now, before the first tile is drawn.
    if (g->state & kNoCorrection)
        return;
    for (CorrectionImage* m = g->first; m; m = m->nextInGroup) {
        const uint8_t* data;
        QCBitmapGeometry piece = pieceOf(m, layoutOf(g), &data);
        if (!g->pipe->source || g_ops->addBand(g->pipe->source, m->place[0], m->place[1], &piece, data)) {
            dropPipeline(g);
            return;
        }
        m->marks |= CorrectionImage::kRegistered;
    }
}

// Starts a group from one image. The caller must have checked that the groups array has a free
// slot, because none is checked here.
ImageGroup* newGroup(PageCorrectionSet* set, CorrectionImage* seed) {
    auto* g = static_cast<ImageGroup*>(g_ops->alloc(sizeof(ImageGroup)));
    if (!g)
        return nullptr;
    // The group enters the array at once, so CorrectionSet_Release frees it whatever happens
    // later. Its number is its index plus one, which leaves 0 to mean an image without a group.
    set->groups[set->groupCount++] = g;
    g->number = int32_t(set->groupCount);
    g->first = seed;
    g->members = 1;
    seed->group = g->number;
    seed->nextInGroup = nullptr;
    std::memcpy(g->rect, seed->dest, sizeof g->rect);
    g->kind = seed->block->kind, g->masks = seed->block->masks;
    g->bitsPerPixel = g->kind == 4 ? 16 : g->kind == 7 ? 32 : 24;
    g->flags = (set->flags & kSetPreview) ? uint32_t{kGroupPreview} : 0u;
    if (g->kind == 6)
        g->flags |= kGroupRgb;
    // 0xCC is the raster operation code of a plain source copy; anything else also depends on what
    // lies beneath.
    if (seed->backRop != 0xCC)
        g->flags |= kGroupRop;
    g->arrangement = 0xF;
    g->uniform = true;
    g->minScale[0] = scaleOf(seed, 0), g->minScale[1] = scaleOf(seed, 1);
    return g;
}

// Comparisons are inclusive, so rectangles that share just an edge meet.
bool meets(const int32_t* grown, const int32_t* rect) {
    return grown[0] <= rect[2] && rect[0] <= grown[2] && grown[1] <= rect[3] && rect[1] <= grown[3];
}

// Collects the images that touch the group, directly or through other members, and judges whether
// together they form one evenly scaled picture. The list is scanned again as long as the rectangle
// has grown, because a later image can bring an earlier one within reach.
void grow(PageCorrectionSet* set, ImageGroup* g) {
    CorrectionImage* seed = g->first;
    CorrectionImage* prev = seed;
    int64_t maxScale[2] = {g->minScale[0], g->minScale[1]};
    int64_t maxDest[2] = {width(seed->dest), height(seed->dest)};
    bool grew = true;
    while (grew) {
        grew = false;
        for (CorrectionImage* m = set->first; m; m = m->next) {
            if (m->group != 0 || m->block->kind != g->kind || m->block->masks != g->masks ||
                m->backRop != seed->backRop)
                continue;
            // One pixel of margin bridges rounding gaps: with the group ending at x = 100, an
            // image starting at 101 still joins and one starting at 102 does not.
            const int32_t grown[4] = {m->dest[0] - 1, m->dest[1] - 1, m->dest[2] + 1, m->dest[3] + 1};
            if (!meets(grown, g->rect))
                continue;
            m->group = g->number;
            m->nextInGroup = nullptr;
            prev->nextInGroup = m;
            g->members += 1;
            // The comparison is with the member that joined last, not with the seed, and a kept
            // value of 0 never counts as a match.
            const bool sameSource = m->block->kept && m->block->kept == prev->block->kept;
            if (sameSource)
                g->flags |= kGroupSameSource;
            if (m->backRop != 0xCC)
                g->flags |= kGroupRop;
            // An image from another source must begin at the group's right edge or end at its left
            // edge. These tests need the rectangle as it was before this image, so it is enlarged
            // only further down.
            if (!sameSource && m->dest[0] != g->rect[2] && m->dest[2] != g->rect[0])
                g->arrangement &= ~kSideBySide;
            if ((g->arrangement & kSideBySide) && m->src[3] != seed->src[3])
                g->uniform = false;
            if (!sameSource && m->dest[1] != g->rect[3] && m->dest[3] != g->rect[1])
                g->arrangement &= ~kStacked;
            if ((g->arrangement & kStacked) && m->src[2] != seed->src[2])
                g->uniform = false;
            if (!sameScale(m, seed) && !(g->arrangement & (kStacked | kSideBySide)))
                g->uniform = false;
            // A row needs the full height of the group, the seed's source height and top edge, and
            // a left edge no further left than the previous member's. The column test mirrors
            // this.
            if (height(m->dest) != height(g->rect) || m->src[3] != seed->src[3] || m->dest[0] < prev->dest[0] ||
                m->dest[1] != seed->dest[1])
                g->arrangement &= ~kRow;
            if (width(m->dest) != width(g->rect) || m->src[2] != seed->src[2] || m->dest[1] < prev->dest[1] ||
                m->dest[0] != seed->dest[0])
                g->arrangement &= ~kColumn;
            for (int a = 0; a < 2; ++a) {
                const int64_t s = scaleOf(m, a);
                g->minScale[a] = std::min(g->minScale[a], s), maxScale[a] = std::max(maxScale[a], s);
                maxDest[a] = std::max<int64_t>(maxDest[a], a ? height(m->dest) : width(m->dest));
            }
            const int32_t before[4] = {g->rect[0], g->rect[1], g->rect[2], g->rect[3]};
            g->rect[0] = std::min(g->rect[0], m->dest[0]), g->rect[1] = std::min(g->rect[1], m->dest[1]);
            g->rect[2] = std::max(g->rect[2], m->dest[2]), g->rect[3] = std::max(g->rect[3], m->dest[3]);
            if (std::memcmp(before, g->rect, sizeof before))
                grew = true;
            prev = m;
        }
    }
    // The order of these two tests matters: a clean row or column overrides earlier doubts about
    // uniformity, but losing both strip arrangements overrules that in turn.
    if (g->arrangement & (kColumn | kRow))
        g->uniform = true;
    if (!(g->arrangement & (kStacked | kSideBySide)))
        g->uniform = false;
    // Scales differ when the spread reaches 4 percent of the largest: 100000 against 96000 counts,
    // 100000 against 96001 does not. If the largest width or height is below 30 the test is
    // skipped, as one pixel of rounding weighs too much there.
    if (maxDest[0] >= 30 && maxDest[1] >= 30)
        for (int a = 0; a < 2; ++a)
            if ((maxScale[a] - g->minScale[a]) * 100 >= maxScale[a] * 4)
                g->flags |= kGroupScalesDiffer;
    if (g->members == 1)
        g->uniform = true; // one record keeps its own scale
    if ((g->flags & (kGroupRop | kGroupScalesDiffer)) || !g->uniform)
        g->state |= kNoCorrection;
}

} // namespace

// Keeps the pointer without copying the table, so the table must outlive its use; null restores
// the defaults. Change it only while no set or drawn tile exists, or memory would be freed by a
// different table than the one that allocated it.
void CorrectionBridge_SetOps(const CorrectionBridgeOps* ops) {
    g_ops = ops ? ops : &kDefaultOps;
}

const CorrectionBridgeOps& CorrectionBridge_DefaultOps() {
    return kDefaultOps;
}

// Picks the first entry whose bound lies above the dpi. The bounds are exclusive: 300 dpi is not
// below 300 and takes index 3, 600 takes index 5, and 720 or more takes the last entry.
uint32_t CorrectionResolution(uint32_t dpi) {
    static constexpr uint32_t below[6] = {180, 240, 300, 360, 600, 720};
    for (int i = 0; i < 6; ++i)
        if (dpi < below[i])
            return QC_RESOLUTIONS[i];
    return QC_RESOLUTIONS[6];
}

QCCorrRequest CorrectionRequest(uint16_t modeWord, uint16_t colourCode, int32_t subMode, int32_t level,
                                uint16_t options, uint32_t setFlags, bool* refused) {
    QCCorrRequest q{};
    q.size = 56;
    q.flags = modeWord;
    // Codes 2 and 3 change places, the others up to 12 pass unchanged, and anything higher becomes
    // -1, before the check below could refuse it.
    q.mode = colourCode == 2 ? 3 : colourCode == 3 ? 2 : colourCode <= 12 ? colourCode : -1;
    q.subMode = subMode >= 0 && subMode <= 3 ? subMode : -1;
    q.level = level == 1 ? 0 : level == 3 ? 10 : 5;
    // Bit 0 switches the setting on and bit 0x40 only chooses its value: options 0x01 gives 1,
    // 0x41 gives 2 and 0x40 alone gives 0.
    q.noiseSetting = !(options & 0x1) ? 0 : (options & 0x40) ? 2 : 1;
    q.further[3] = 1;
    if (setFlags & kSetSingleImages)
        q.mode = q.subMode = -1, q.noiseSetting = 0, q.further[0] = 0;
    // A colour code or sub-mode the session refuses would fail the page: it asks for no correction.
    bool bad = false;
    // Mode and sub-mode are checked separately, each with the other set to -1, so that a refused
    // value does not cost the page the one that is accepted.
    QCCorrRequest probe = q;
    probe.subMode = -1;
    if (QCRequest_Validate(&probe))
        q.mode = -1, bad = true;
    probe = q;
    probe.mode = -1;
    if (QCRequest_Validate(&probe) && q.subMode != -1)
        q.subMode = -1, bad = true;
    if (refused)
        *refused = bad;
    return q;
}

// Builds the set in memory the caller provides, which must hold a whole PageCorrectionSet and
// stays the caller's, also when null is returned. Null means no memory or no session.
PageCorrectionSet* CorrectionSet_Create(void* memory, uint32_t verticalDpi, uint16_t modeWord, uint16_t colourCode,
                                        int32_t subMode, int32_t level, uint16_t options, uint32_t setFlags,
                                        const CorrectionTableFile* table) {
    if (!memory)
        return nullptr;
    auto* set = static_cast<PageCorrectionSet*>(memory);
    std::memset(set, 0, sizeof *set);
    set->resolution = CorrectionResolution(verticalDpi);
    set->flags = setFlags;
    set->request = CorrectionRequest(modeWord, colourCode, subMode, level, options, setFlags);
    // The session gets the request without bit 0x8000; that choice is passed inverted as the first
    // argument instead.
    QCCorrRequest creating = set->request;
    creating.flags &= 0x7FFF;
    QCSessionParams params{};
    if (table) {
        params.version = table->version;
        params.jobKey1 = table->key48;
        params.jobKey2 = table->key2160;
        std::memcpy(params.paramFilePath, table->path, sizeof params.paramFilePath);
        params.colorSpaceKind = table->selection;
        params.gammaTenths = table->gammaTenths;
    }
    if (QCSession_Create(!(modeWord & 0x8000), &creating, table ? &params : nullptr, &set->session))
        return nullptr;
    return set;
}

// Links the caller's image without copying it, so the image must stay alive until it is unlinked
// or the set released. Kinds up to 3 and images already in this set are ignored. group is left
// alone, and analysis takes up only images where it is 0.
void CorrectionSet_Register(PageCorrectionSet* set, CorrectionImage* image) {
    if (!set || !image || !image->block || image->block->kind <= 3 || image->listedIn == set)
        return;
    image->listedIn = set;
    image->next = nullptr;
    image->nextInGroup = nullptr;
    if (set->last)
        set->last->next = image;
    else
        set->first = image;
    set->last = image;
    set->imageCount += 1;
}

// Mends the set's list, including last when the tail goes, and clears the owner so that no tile is
// drawn for this image any more. The chain through nextInGroup is left as it is.
void CorrectionSet_Unlink(CorrectionImage* image) {
    auto* set = static_cast<PageCorrectionSet*>(const_cast<void*>(image->listedIn));
    if (!set)
        return;
    CorrectionImage* prev = nullptr;
    for (CorrectionImage* m = set->first; m; prev = m, m = m->next) {
        if (m != image)
            continue;
        (prev ? prev->next : set->first) = m->next;
        if (set->last == m)
            set->last = prev;
        set->imageCount -= 1;
        break;
    }
    image->listedIn = nullptr;
    image->owner = nullptr;
}

// Returns 0 only when memory for the array or a group runs out. A null set, or groups whose
// pipelines failed, still give 1, and those images simply play uncorrected.
int32_t CorrectionSet_AnalysePage(PageCorrectionSet* set) {
    if (!set)
        return 1;
    if (!set->groups) {
        // The array is sized once, on the first call, and does not grow afterwards.
        set->groupCapacity = std::max<uint32_t>(1024, set->imageCount);
        set->groups = static_cast<ImageGroup**>(g_ops->alloc(sizeof(ImageGroup*) * set->groupCapacity));
        if (!set->groups)
            return 0;
    }
    for (CorrectionImage* m = set->first; m; m = m->next) {
        if (m->group != 0)
            continue;
        // A record whose sizes the scales would divide by is never processed.
        if (m->src[2] <= 0 || m->src[3] <= 0 || width(m->dest) <= 0 || height(m->dest) <= 0 ||
            int64_t(m->src[0]) + m->src[2] > m->block->width || int64_t(m->src[1]) + m->src[3] > m->block->height ||
            m->src[0] < 0 || m->src[1] < 0) {
            // Any nonzero value would do here; it marks the image as dealt with, so later scans
            // pass over it.
            m->group = -1;
            continue;
        }
        // Beyond the array the rest play unprocessed.
        if (set->groupCount >= set->groupCapacity)
            break;
        ImageGroup* g = newGroup(set, m);
        if (!g)
            return 0;
        // With single images the group stays at its seed, so the neighbour and scale tests in grow
        // are not run.
        if (set->flags & kSetSingleImages)
            g->flags |= kGroupSingle;
        else
            grow(set, g);
        setUp(set, g);
    }
    return 1;
}

// Draws one image from its group's pipeline into a new block, which the caller returns through
// FreeRenderedTile. Null means there is no corrected tile. keepsSource tells whether the result is
// the whole source block, so that the source rectangle still applies, or just the image's own part
// at output size.
BitmapBlock* ImageGroup_RenderTile(ImageGroup* g, CorrectionImage* m, bool* keepsSource) {
    if (keepsSource)
        *keepsSource = false;
    if (!g || !g->pipe || !m || m->owner != g || !g->pipe->chain)
        return nullptr;
    QCStageChain* chain = g->pipe->chain;
    if (g->flags & kGroupPassThrough) {
        const BitmapBlock* b = m->block;
        const uint64_t bytes = uint64_t(b->rowBytes) * b->height;
        if (b->tableBytes || bytes > 0x7FFFFFFF)
            return nullptr;
        auto* out = static_cast<BitmapBlock*>(g_ops->alloc(sizeof(BitmapBlock) + bytes));
        if (!out)
            return nullptr;
        *out = *b;
        QCBitmapGeometry piece{};
        piece.width = int32_t(b->width), piece.height = int32_t(b->height), piece.bitsPerPixel = 24;
        piece.layout = layoutOf(g), piece.stride = int32_t(b->rowBytes);
        const uint8_t* in = reinterpret_cast<const uint8_t*>(b) + sizeof(BitmapBlock);
        if (g_ops->copyLines(chain, &piece, in, &piece, reinterpret_cast<uint8_t*>(out + 1))) {
            g_ops->free(out);
            return nullptr;
        }
        // The head was copied from the source, so its kept value must be cleared in the new block.
        out->kept = 0;
        if (keepsSource)
            *keepsSource = true;
        return out;
    }
    // Left, top, width and height in output pixels. With 600 placed pixels and an output of 1200,
    // an image at offset 200 and 100 wide gets left 400 and width 200.
    int64_t r[4];
    for (int a = 0; a < 2; ++a) {
        const int64_t offset = int64_t(m->dest[a]) - g->rect[a];
        const int64_t extent = a ? height(m->dest) : width(m->dest);
        r[a] = roundDiv(offset * g->output[a], g->placed[a]);
        // A tile is not made smaller than its source: if the scaled width is 200 and the source is
        // 300 wide, 300 is used, subject to the clipping below.
        r[2 + a] = std::max(roundDiv(extent * g->output[a], g->placed[a]), int64_t(m->src[2 + a]));
        // Clipped to the output before anything is allocated.
        r[a] = std::clamp<int64_t>(r[a], 0, g->output[a]);
        r[2 + a] = std::min<int64_t>(r[2 + a], g->output[a] - r[a]);
    }
    if (r[2] < 1 || r[3] < 1)
        return nullptr;
    // Rows are padded to 4 bytes: 10 pixels take 30 bytes and a stride of 32.
    const int64_t stride = (r[2] * 3 + 3) / 4 * 4;
    if (stride * r[3] > 0x7FFFFFFF)
        return nullptr;
    const bool plain = g->state & kNoCorrection;
    // The band is placed in the group's source space just for this draw, and its tiles are
    // released again after it.
    if (plain) {
        const uint8_t* data;
        QCBitmapGeometry piece = pieceOf(m, layoutOf(g), &data);
        const int32_t x = int32_t(roundDiv(int64_t(m->dest[0] - g->rect[0]) * g->sourceSize[0], g->placed[0]));
        const int32_t y = int32_t(roundDiv(int64_t(m->dest[1] - g->rect[1]) * g->sourceSize[1], g->placed[1]));
        if (g_ops->addBand(g->pipe->source, x, y, &piece, data))
            return nullptr;
    }
    auto* out = static_cast<BitmapBlock*>(g_ops->alloc(sizeof(BitmapBlock) + size_t(stride * r[3])));
    BitmapBlock* result = nullptr;
    // A failed allocation does not return early, because the band added above still has to be
    // released at the end.
    if (out) {
        QCBitmapGeometry geo{};
        geo.width = int32_t(r[2]), geo.height = int32_t(r[3]), geo.bitsPerPixel = 24;
        geo.layout = layoutOf(g), geo.stride = int32_t(stride);
        if (g_ops->draw(chain, &geo, reinterpret_cast<uint8_t*>(out + 1), int32_t(r[0]), int32_t(r[1])) == 0) {
            // Only these fields are filled in; the rest of the head stays 0 from the allocation.
            out->kind = g->kind == 6 ? 6 : 5;
            out->width = uint32_t(r[2]), out->height = uint32_t(r[3]);
            out->rowBytes = uint32_t(stride), out->pixelBytes = uint32_t(stride * r[3]);
            result = out;
        } else {
            g_ops->free(out);
        }
    }
    if (plain)
        QCPipe_ReleaseTilesTo(g->pipe, g->sourceSize[0], g->sourceSize[1]);
    return result;
}

void FreeRenderedTile(BitmapBlock* block) {
    if (block)
        g_ops->free(block);
}

// Tears down in order of dependence: each group's tiles, its pipeline and the group, then the
// array, and the session last. The set's own memory stays with the caller. Pointers and counts are
// reset, so a second call finds nothing left to release.
void CorrectionSet_Release(PageCorrectionSet* set) {
    if (!set)
        return;
    for (uint32_t i = 0; set->groups && i < set->groupCount; ++i) {
        ImageGroup* g = set->groups[i];
        if (!g)
            continue;
        if (g->pipe) {
            QCPipe_ReleaseTilesTo(g->pipe, g->sourceSize[0], g->sourceSize[1]);
            g_ops->destroy(g->pipe);
        }
        g_ops->free(g);
    }
    if (set->groups)
        g_ops->free(set->groups);
    set->groups = nullptr;
    set->groupCount = 0;
    // Images of a list the caller keeps outlive the set.
    for (CorrectionImage* m = set->first; m; m = m->next)
        m->listedIn = nullptr, m->owner = nullptr;
    set->first = set->last = nullptr;
    set->imageCount = 0;
    if (set->session)
        QCSession_Destroy(set->session);
    set->session = nullptr;
}

// Decides which stages a request needs. Scaling is dropped for previews and uncorrected groups,
// and the analysis when the request asks for nothing.
int QCPipe_PlanWork(uint32_t* layoutWord, int32_t* base, int32_t* analysis, int32_t* second, int32_t* scaling,
                    int32_t preview, int32_t correctionAllowed, const QCCorrRequest* q, uint32_t layout) {
    if (!layoutWord || !base || !analysis || !second || !scaling || !q)
        return QCP_NO_DATA;
    *layoutWord = (layout == 1 || layout == 2 || layout == 4 || layout == 8 ? layout : 0) | QC_BOTTOM_UP;
    *base = *analysis = *second = *scaling = 1;
    *scaling = correctionAllowed && !preview ? 1 : 0;
    const bool nothing = q->mode == -1 && q->subMode == -1 && q->noiseSetting == 0;
    // A preview disregards the noise setting: mode -1, sub-mode 0 and noise 2 need no analysis in
    // a preview but do need it otherwise.
    const bool previewNothing = preview && q->mode == -1 && (q->subMode == 0 || q->subMode == -1);
    if (nothing || previewNothing)
        *analysis = *second = 0;
    return 0;
}

int QCPipe_ReleaseTilesTo(QCPipeline* p, int32_t w, int32_t h) {
    if (!p)
        return QCP_NO_PIPELINE;
    if (!p->begun)
        return QCP_NOT_BEGUN;
    // While an analysis is wanted and no chain exists yet, the tiles are still needed and nothing
    // is released.
    if (p->analysisWanted && !p->chain)
        return QCP_PENDING;
    return p->source ? QCTileList_ReleaseDone(p->source, w, h) : 0;
}

namespace {

const uint8_t* recordBytes(const JobContext* job) {
    return reinterpret_cast<const uint8_t*>(&job->record);
}
// Reads a record field by its byte offset. The copy through memcpy permits offsets that are not
// aligned for T; the caller must keep offset plus size within the record.
template <typename T> T at(const JobContext* job, size_t offset) {
    T v;
    std::memcpy(&v, recordBytes(job) + offset, sizeof v);
    return v;
}

} // namespace

// Returns 1 with the set stored in the renderer, or 0 with correctionSet untouched when memory or
// the session cannot be had.
int32_t PageCorrection_Create(PageRenderer* r) {
    JobContext* job = r->job;
    uint32_t flags = ((job->jobFlags & kJobCopyOnWrite) ? uint32_t{kSetPreview} : 0u) |
                     ((job->optionFlags & kOptPerImageCorrection) ? uint32_t{kSetSingleImages} : 0u);
    CorrectionTableFile table{};
    const bool withTable = !(job->jobFlags & kJobCopyOnWrite);
    if (withTable) {
        table.version = 1;
        table.key48 = at<int16_t>(job, 48);
        table.key2160 = at<int32_t>(job, 2160);
        WCHAR path[260] = {};
        // If the path cannot be found, the zeroed table keeps an empty one.
        if (job::GetDriverModulePath(110, path, job->record.driverDataFile))
            WideCharToMultiByte(CP_ACP, 0, path, -1, table.path, sizeof table.path, nullptr, nullptr);
        const int16_t preset = at<int16_t>(job, 1310);
        // The first match decides, so output selector 1 or single images give 1 whatever the
        // preset says.
        table.selection = job->record.outputSelector == 1 || (flags & kSetSingleImages) ? 1
                          : preset == 5 || preset == 10                                  ? 0
                          : preset == 8 || preset == 9                                   ? 2
                                                                                         : 1;
        // The stored value is ten times the one used, and the division truncates: 185 gives 18.
        // Values that come out as 0 are replaced by 22.
        const int16_t gamma = int16_t(at<int16_t>(job, 1374) / 10);
        table.gammaTenths = gamma ? gamma : 22;
    }
    const uint16_t colour = at<uint16_t>(job, 1366);
    const int32_t subMode = at<int32_t>(job, 1376);
    bool refused = false;
    // Run only to learn whether a value is refused, since CorrectionSet_Create builds the same
    // request without reporting it. A refusal is logged and the page goes on.
    CorrectionRequest(at<uint16_t>(job, 1372), colour, subMode, at<int32_t>(job, 1380), at<uint16_t>(job, 1368),
                      flags, &refused);
    if (refused)
        WriteLogLine(&job->record.log, u"JIC", u"QCRQ", u"Colour code %d, sub-mode %d refused: no automatic correction",
                     int(colour), int(subMode));
    void* memory = std::calloc(1, sizeof(PageCorrectionSet));
    if (!memory)
        return 0;
    PageCorrectionSet* set = CorrectionSet_Create(memory, job->record.resolutionY, at<uint16_t>(job, 1372), colour,
                                                  subMode, at<int32_t>(job, 1380), at<uint16_t>(job, 1368), flags,
                                                  withTable ? &table : nullptr);
    if (!set) {
        std::free(memory);
        return 0;
    }
    r->correctionSet = set;
    return 1;
}

int32_t PageCorrection_Analyse(PageRenderer* r) {
    return CorrectionSet_AnalysePage(static_cast<PageCorrectionSet*>(r->correctionSet));
}

// Works without a set too, as both the release and free accept null. Clearing the pointer makes
// later registrations do nothing.
void PageCorrection_Release(PageRenderer* r) {
    auto* set = static_cast<PageCorrectionSet*>(r->correctionSet);
    CorrectionSet_Release(set);
    std::free(set);
    r->correctionSet = nullptr;
}

void PageCorrection_Register(JobContext* job, CorrectionImage* image) {
    // The slot is checked before it indexes the renderers; an image without a renderer or set is
    // left unregistered.
    PageRenderer* r = job->currentSlot < 4 ? job->renderers[job->currentSlot] : nullptr;
    if (r && r->correctionSet)
        CorrectionSet_Register(static_cast<PageCorrectionSet*>(r->correctionSet), image);
}
