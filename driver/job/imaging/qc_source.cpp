// The source stage: the caller's bands as a tile list, and the ring of RGB lines assembled from them.
#include <algorithm>
#include <cstring>

#include "qc_stage.h"

namespace {

// One band, clipped to the image. The pixels are not copied: data points into the caller's memory,
// which must stay valid until the tile is released. outside, started and finished describe the
// current pass and are reset by setRegion.
struct QCTile {
    uint8_t inUse, outside, finished, started;
    int32_t x0, y0, width, height, stride;
    int32_t columnOffset, columnCount;
    const uint8_t* data;
    // Two separate chains: regionNext links the tiles that meet the current region, poolNext links
    // all nodes, the used ones first and the free ones from nextFree to tail.
    QCTile* regionNext;
    QCTile* poolNext;
};

constexpr int NODES_PER_BLOCK = 256;

// Nodes are allocated in blocks and are only relinked afterwards, so a block is freed as a whole
// in release and never earlier.
struct QCTileBlock {
    QCTileBlock* next;
    QCTile nodes[NODES_PER_BLOCK];
};

// A buffer starts at image column 0 whatever the region is; current points at the region's first
// column in it.
struct QCRingLine {
    int32_t x, y;
    int32_t size;
    uint8_t* buffer;
    uint8_t* current;
    QCRingLine* next;
};

} // namespace

struct QCSourceStage {
    QCSourceStage* self;
    QCPipeline* pipe;
    int32_t ringLength;
    int32_t width, height;
    uint32_t layout;
    int32_t bytesPerPixel;
    int32_t positions[3];
    int32_t x0, y0, x1, y1, curX, curY, step, lineCount;
    QCTileBlock* blocks;
    QCTile* head;
    QCTile* tail;
    QCTile* nextFree;
    QCTile* region;
    int32_t count;
    QCRingLine* ringNodes;
    QCRingLine* ring;
};

namespace {

// Appends a block of free nodes behind the tail. It may run only when no node is free, because
// nextFree is moved to the new block and free nodes before it would count as used.
int growPool(QCSourceStage* s) {
    auto* b = static_cast<QCTileBlock*>(QCPipe_Alloc(sizeof(QCTileBlock)));
    if (!b)
        return QCP_NO_MEMORY;
    b->next = s->blocks;
    s->blocks = b;
    // The last node is not linked here; its poolNext must read as null, so the block has to arrive
    // zeroed.
    for (int i = 0; i + 1 < NODES_PER_BLOCK; ++i)
        b->nodes[i].poolNext = &b->nodes[i + 1];
    if (s->tail)
        s->tail->poolNext = &b->nodes[0];
    else
        s->head = &b->nodes[0];
    s->tail = &b->nodes[NODES_PER_BLOCK - 1];
    s->nextFree = &b->nodes[0];
    return 0;
}

// Moves the ring on before writing, so s->ring is the newest line and the lines handed out before
// it stay intact until the ring comes round.
void fillLine(QCSourceStage* s) {
    s->ring = s->ring->next;
    QCRingLine* line = s->ring;
    line->y = s->curY;
    line->x = s->x0;
    uint8_t* end = line->buffer + line->size;
    uint8_t* base = line->buffer;
    bool up = s->layout & QC_BOTTOM_UP;
    // White where no tile lies; a line that one tile covers whole needs none.
    bool covered = false;
    for (QCTile* t = s->region; t && !covered; t = t->regionNext)
        covered = !t->outside && !t->finished && s->curY >= t->y0 && s->curY < t->y0 + t->height &&
                  t->x0 <= s->x0 && t->x0 + t->width - 1 >= s->x1;
    if (!covered) {
        // The region's n pixels and the two after them: (n - 1) * 3 + 9 is n * 3 + 6 bytes.
        size_t whiteBytes =
            std::min<size_t>(size_t(s->x1 - s->x0) * 3 + 9, size_t(end - (base + size_t(s->x0) * 3)));
        std::memset(base + size_t(s->x0) * 3, 255, whiteBytes);
    }
    // Tiles are copied in the order they were added, so a later band wins where two overlap.
    for (QCTile* t = s->region; t; t = t->regionNext) {
        if (t->outside || t->finished)
            continue;
        if (s->curY >= t->y0 && s->curY < t->y0 + t->height) {
            int32_t row = s->curY - t->y0;
            // In a bottom-up band the first row in memory is the lowest line of the picture.
            if (up)
                row = t->height - 1 - row;
            const uint8_t* src =
                t->data + int64_t(row) * t->stride + int64_t(t->columnOffset) * s->bytesPerPixel;
            uint8_t* dst = base + int64_t(t->x0 + t->columnOffset) * 3;
            int32_t n = std::min<int64_t>(t->columnCount, (end - dst) / 3);
            const int32_t* p = s->positions;
            if (s->bytesPerPixel == 3 && p[0] == 0 && p[1] == 1 && p[2] == 2)
                std::memcpy(dst, src, size_t(n) * 3);
            else
                for (int32_t i = 0; i < n; ++i, src += s->bytesPerPixel, dst += 3)
                    dst[0] = src[p[0]], dst[1] = src[p[1]], dst[2] = src[p[2]];
            t->started = 1;
        } else if (t->started) {
            // Lines only move downwards in a pass, so a tile that has been left is not needed
            // again.
            t->finished = 1;
        }
    }
    // Repeats the last pixel twice to the right of the region; later stages read these two columns
    // at the image's edge.
    uint8_t* last = base + size_t(s->x1) * 3;
    std::memcpy(last + 3, last, 3);
    std::memcpy(last + 6, last, 3);
    ++s->lineCount;
}

// Must run before firstLine: it links the tiles that meet the region and works out which of their
// columns are needed.
int setRegion(void* stage, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    auto* s = static_cast<QCSourceStage*>(stage);
    // The ring lines hold the image's width: a region beyond it is read as its edge.
    x0 = std::clamp(x0, 0, s->width - 1);
    x1 = std::clamp(x1, x0, s->width - 1);
    s->x0 = x0, s->y0 = y0, s->x1 = x1, s->y1 = y1;
    s->curX = x0, s->curY = y0, s->step = 1;
    s->region = nullptr;
    QCTile** link = &s->region;
    for (QCTile* t = s->head; t && t != s->nextFree; t = t->poolNext) {
        t->outside = t->finished = t->started = 0;
        t->regionNext = nullptr;
        if (!t->inUse)
            continue;
        int32_t right = t->x0 + t->width - 1, bottom = t->y0 + t->height - 1;
        if (x1 >= t->x0 && right >= x0 && bottom >= y0 && y1 >= t->y0) {
            // A tile over columns 0 to 49 and a region from 30 to 70 give offset 30 and count 20;
            // a tile over 0 to 99 gives offset 30 and count 41.
            t->columnOffset = std::max(0, x0 - t->x0);
            t->columnCount = x1 <= right ? x1 - t->columnOffset - t->x0 + 1 : t->width - t->columnOffset;
            *link = t;
            link = &t->regionNext;
        } else {
            t->outside = 1;
        }
    }
    return 0;
}

int firstLine(void* stage, uint8_t** out) {
    auto* s = static_cast<QCSourceStage*>(stage);
    QCRingLine* l = s->ring;
    for (int32_t i = 0; i < s->ringLength; ++i, l = l->next)
        l->current = l->buffer + size_t(s->x0) * 3;
    fillLine(s);
    *out = s->ring->current;
    return 0;
}

// Past the region's last line nothing is filled and the newest line is handed out again. The
// filter windows depend on this at the bottom edge of the image.
int nextLine(void* stage, uint8_t** out) {
    auto* s = static_cast<QCSourceStage*>(stage);
    s->curY += s->step;
    if (s->curY >= s->y0 && s->curY <= s->y1 && s->curY >= 0)
        fillLine(s);
    *out = s->ring->current;
    return 0;
}

// Also used for a half-built stage, so members that were not reached must read as null. The
// caller's band data is not touched.
int release(void* stage) {
    auto* s = static_cast<QCSourceStage*>(stage);
    int rc = 0;
    for (QCTileBlock* b = s->blocks; b;) {
        QCTileBlock* next = b->next;
        rc |= QCPipe_Free(b);
        b = next;
    }
    if (s->ringNodes)
        for (int32_t i = 0; i < s->ringLength; ++i)
            rc |= QCPipe_Free(s->ringNodes[i].buffer);
    rc |= QCPipe_Free(s->ringNodes);
    rc |= QCPipe_Free(s);
    return rc ? QCP_FREE_FAILED : 0;
}

// The source ends the recursion of the region slots: it needs no margin, so the rectangle stays as
// it is.
int noRegion(void*, int32_t*, int32_t*, int32_t*, int32_t*) {
    return 0;
}

} // namespace

int QCSourceStage_Create(QCPipeline* pipe, QCSourceStage** out, QCStageOps* slots, int32_t ringLength) {
    auto* s = static_cast<QCSourceStage*>(QCPipe_Alloc(sizeof(QCSourceStage)));
    if (!s)
        return QCP_NO_MEMORY;
    s->self = s;
    s->pipe = pipe;
    s->ringLength = std::max(1, ringLength);
    s->width = pipe->sourceGeometry.width, s->height = pipe->sourceGeometry.height;
    s->layout = pipe->sourceGeometry.layout;
    s->bytesPerPixel = pipe->sourceBytesPerPixel;
    QCPixel_LayoutChannels(s->layout & 0xFFFF, s->positions);
    int rc = growPool(s);
    if (!rc) {
        s->ringNodes =
            static_cast<QCRingLine*>(QCPipe_Alloc(uint32_t(sizeof(QCRingLine)) * uint32_t(s->ringLength)));
        rc = s->ringNodes ? 0 : QCP_NO_MEMORY;
    }
    for (int32_t i = 0; !rc && i < s->ringLength; ++i) {
        QCRingLine& l = s->ringNodes[i];
        l.size = s->width * 3 + 768;
        l.buffer = static_cast<uint8_t*>(QCPipe_Alloc(uint32_t(l.size)));
        l.current = l.buffer;
        // The last line links back to the first; a ring of one links to itself.
        l.next = &s->ringNodes[(i + 1) % s->ringLength];
        if (!l.buffer)
            rc = QCP_NO_MEMORY;
    }
    if (rc) {
        release(s);
        return rc;
    }
    s->ring = &s->ringNodes[0];
    *slots = {setRegion, firstLine, nextLine, release, noRegion, noRegion};
    *out = s;
    return 0;
}

// A band wholly outside the image is accepted and ignored. One that crosses the border is clipped,
// and data is moved to the first pixel that remains.
int QCTileList_AddBand(QCSourceStage* s, int32_t x, int32_t y, const QCBitmapGeometry* band,
                       const uint8_t* data) {
    if (!s || !band || !data)
        return QCP_BAD_ARGUMENT;
    int32_t w = band->width, h = band->height;
    if (w < 1 || h < 1 || int64_t(band->stride) < int64_t(w) * s->bytesPerPixel)
        return QCP_BAD_ARGUMENT;
    if (!s->nextFree && growPool(s))
        return QCP_NO_MEMORY;
    int64_t W = s->width, H = s->height, right = int64_t(x) + w - 1, bottom = int64_t(y) + h - 1;
    if (x > W - 1 || right < 0 || bottom < 0 || y > H - 1)
        return 0;
    QCTile* t = s->nextFree;
    s->nextFree = t->poolNext;
    t->x0 = std::max(x, 0);
    t->y0 = std::max(y, 0);
    t->width = int32_t(std::min(W - 1, right) - t->x0 + 1);
    t->height = int32_t(std::min(H - 1, bottom) - t->y0 + 1);
    t->stride = band->stride;
    int64_t skipRows =
        (s->layout & QC_BOTTOM_UP) ? std::max<int64_t>(0, bottom - (H - 1)) : (y < 0 ? -int64_t(y) : 0);
    t->data = data + (x < 0 ? -int64_t(x) : 0) * s->bytesPerPixel + skipRows * band->stride;
    t->inUse = 1;
    ++s->count;
    return 0;
}

int QCTileList_ReleaseDone(QCSourceStage* s, int32_t x, int32_t y) {
    if (!s)
        return QCP_BAD_ARGUMENT;
    QCTile** link = &s->head;
    QCTile* prev = nullptr;
    while (*link && *link != s->nextFree) {
        QCTile* t = *link;
        bool done =
            t->inUse && t->x0 >= 0 && t->y0 >= 0 && t->x0 + t->width - 1 <= x && t->y0 + t->height - 1 <= y;
        if (done && t == s->tail) {
            // Already last: it is cleared in place and becomes the first free node.
            std::memset(t, 0, sizeof *t);
            s->nextFree = t;
            --s->count;
            break;
        }
        // The cleared node moves behind the tail, which keeps the used nodes together before
        // nextFree and in the order they were added.
        if (done) {
            *link = t->poolNext;
            std::memset(t, 0, sizeof *t);
            s->tail->poolNext = t;
            s->tail = t;
            if (!s->nextFree)
                s->nextFree = t;
            --s->count;
            continue;
        }
        prev = t;
        link = &t->poolNext;
    }
    (void)prev;
    // The region's links may lead to nodes that were just cleared, so setRegion has to run again
    // before the next pass.
    s->region = nullptr;
    return 0;
}

int QCTileList_Count(const QCSourceStage* s) {
    return s ? s->count : 0;
}
