// The chain's writers and the filtering and enlargement stages between the source and the writer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "qc_denoise.h"
#include "qc_enlarge.h"
#include "qc_stage.h"
#include "qc_xform.h"

namespace {

// The size before enlargement. The stages clip their upstream regions to it, also when the output
// picture is larger.
int32_t imageWidth(QCPipeline* p) {
    return p->sourceGeometry.width;
}
int32_t imageHeight(QCPipeline* p) {
    return p->sourceGeometry.height;
}

// Slot 4: the upstream region an output region needs, widened by the stage's margins and clipped.
int SourceRegionOf(void* stage, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
    // With factor 2, margins 1 before and 2 after, output columns 20 to 39 become source columns
    // 10 to 19 and, widened, 9 to 21.
    auto* h = static_cast<QCStageHead*>(stage);
    int32_t W = imageWidth(h->pipe), H = imageHeight(h->pipe), k = h->factor;
    *x0 = std::max(0, *x0 / k - h->marginBefore), *y0 = std::max(0, *y0 / k - h->marginBefore);
    *x1 = std::min(W - 1, *x1 / k + h->marginAfter), *y1 = std::min(H - 1, *y1 / k + h->marginAfter);
    // Each stage widens the region first and then asks its upstream, so the margins of the whole
    // chain add up.
    return h->up.SourceRegionOf(h->upstream, x0, y0, x1, y1);
}

// Slot 5: the output region an upstream region fully determines; the image's own border does not narrow it.
int OutputRegionOf(void* stage, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
    auto* h = static_cast<QCStageHead*>(stage);
    // The other way round from SourceRegionOf: upstream narrows first, then this stage takes its
    // own margins off.
    if (h->up.OutputRegionOf(h->upstream, x0, y0, x1, y1))
        return -1;
    int32_t W = imageWidth(h->pipe), H = imageHeight(h->pipe), k = h->factor;
    int32_t a = *x0 == 0 ? 0 : *x0 + h->marginBefore, b = *y0 == 0 ? 0 : *y0 + h->marginBefore;
    int32_t c = *x1 == W - 1 ? W - 1 : *x1 - h->marginAfter, d = *y1 == H - 1 ? H - 1 : *y1 - h->marginAfter;
    // Nothing can be drawn yet when the margins use up the whole region.
    if (a > c || b > d || a < 0 || b < 0 || c > W - 1 || d > H - 1)
        return -1;
    *x0 = a * k, *y0 = b * k, *x1 = c * k + k - 1, *y1 = d * k + k - 1;
    return 0;
}

// ---- colour correction ----
struct QCCorrStage {
    QCStageHead head;
    QCColorControl desc;
    int32_t offset;
    int32_t index;
    int32_t failed;
    uint8_t** buffers;
    int32_t column, row; // the clipped region's first column and line
};

int corrSetRegion(void* stage, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    auto* s = static_cast<QCCorrStage*>(stage);
    QCPipeline* p = s->head.pipe;
    int32_t W = imageWidth(p), H = imageHeight(p);
    int32_t cx0 = std::max(0, x0), cy0 = std::max(0, y0), cx1 = std::min(W - 1, x1),
            cy1 = std::min(H - 1, y1);
    s->offset = (x0 - cx0) * 3;
    // At the right edge the two repeated pixels behind the line are corrected along with it,
    // because a stage below may read them.
    s->desc.sourceWidth = cx1 - cx0 + 1 + (cx1 == W - 1 ? 2 : 0);
    s->desc.sourceHeight = cy1 - cy0 + 1;
    s->desc.stride = s->desc.sourceWidth * 3;
    s->column = cx0, s->row = cy0;
    return s->head.up.SetRegion(s->head.upstream, cx0, cy0, cx1, cy1);
}

void corrLine(QCCorrStage* s, uint8_t* out) {
    uint8_t* in = nullptr;
    // index counts the lines since corrFirst. It selects the upstream call, the dither position
    // and, in corrNext, the buffer.
    if (s->index == 0)
        s->head.up.FirstLine(s->head.upstream, &in);
    else
        s->head.up.NextLine(s->head.upstream, &in);
    QCPipeline* p = s->head.pipe;
    auto apply = QCEngine_Ops().applyLine;
    // The transform's dither runs on from line to line. Each line starts where a whole-picture pass
    // (lines of W + 2 pixels from the top) would be at this pixel, so one region drawn twice, or a picture
    // drawn in pieces, gets the same pixels.
    const int64_t y = int64_t(s->row) + s->index;
    QCXform_SetDitherPhase(p->tables.transform,
                           uint64_t(y) * uint64_t(imageWidth(p) + 2) + uint64_t(s->column),
                           uint32_t(y + s->column));
    // A failed line passes unchanged rather than leaving a stale buffer behind.
    if (!apply || apply(&s->desc, &p->record, &p->tables, in, out)) {
        std::memcpy(out, in, size_t(s->desc.sourceWidth) * 3);
        s->failed = 1;
        // Drawing goes on after a failed line; QCStageChain_Draw reads this flag at the end and
        // returns QCP_CORRECTION_FAILED.
        p->lineFailed = 1;
    }
}

int corrFirst(void* stage, uint8_t** line) {
    auto* s = static_cast<QCCorrStage*>(stage);
    s->index = 0;
    s->failed = 0;
    corrLine(s, s->buffers[0]);
    s->index = 1;
    *line = s->buffers[0] + s->offset;
    return 0;
}

int corrNext(void* stage, uint8_t** line) {
    auto* s = static_cast<QCCorrStage*>(stage);
    int32_t n = s->head.linesBelow;
    uint8_t* buf;
    // The buffers are first filled in order. Once all are in use, the oldest one moves to the end
    // and is overwritten.
    if (s->index < n) {
        buf = s->buffers[s->index];
    } else {
        buf = s->buffers[0];
        std::memmove(s->buffers, s->buffers + 1, sizeof(uint8_t*) * size_t(n - 1));
        s->buffers[n - 1] = buf;
    }
    corrLine(s, buf);
    ++s->index;
    *line = buf + s->offset;
    return 0;
}

// Releases the stages above before itself, so one call on the last stage frees the chain. While a
// stage is still being created it has no upstream, and only its own memory goes.
int corrRelease(void* stage) {
    auto* s = static_cast<QCCorrStage*>(stage);
    int rc = s->head.upstream ? s->head.up.Release(s->head.upstream) : 0;
    int bad = 0;
    if (s->buffers)
        for (int32_t i = 0; i < s->head.linesBelow; ++i)
            bad |= QCPipe_Free(s->buffers[i]);
    bad |= QCPipe_Free(s->buffers);
    bad |= QCPipe_Free(s);
    return bad ? QCP_FREE_FAILED : rc;
}

// ---- sharpening ----
struct QCSharpenStage {
    QCStageHead head;
    QCColorControl desc;
    int32_t offset;
    int32_t x0, y0, x1, y1, ux0, ux1, uy0;
    int32_t width; // upstream pixels per line incl. the edge copies
    uint8_t* window[5];
    int32_t* luma[5];
    uint8_t* out;
    int32_t gaussFor; // the strength the weights below were made for
    int32_t gauss[25];
    int32_t gaussSum;
};

// A negative strength blurs: 5 x 5 weights exp(((i i + k k) x -50) / (a a)) x 256 on the luminance rows.
void makeGauss(QCSharpenStage* s, int32_t a) {
    s->gaussSum = 0;
    for (int i = -2; i <= 2; ++i)
        for (int k = -2; k <= 2; ++k) {
            int32_t w = int32_t(std::exp(double(((i * i + k * k) * -50) / (a * a))) * 256);
            s->gauss[(i + 2) * 5 + k + 2] = w;
            s->gaussSum += w;
        }
    s->gaussFor = a;
}

// Only a line that ends at the image's right edge gets the two copies; elsewhere real pixels
// follow in the picture.
void edgeCopies(QCSharpenStage* s, uint8_t* line) {
    if (s->ux1 == imageWidth(s->head.pipe) - 1) {
        uint8_t* last = line + size_t(s->ux1 - s->ux0) * 3;
        std::memcpy(last + 3, last, 3);
        std::memcpy(last + 6, last, 3);
    }
}

// The row has two extra entries on each side, so pixel x is at row[x + 2] and the 5 x 5 window can
// reach past both ends without a check.
void toLuma(QCSharpenStage* s, const uint8_t* line, int32_t* row) {
    int32_t n = s->ux1 - s->ux0 + 1;
    QCPixel_ToLuma(0, line, n, row + 2);
    row[0] = row[1] = row[2];
    row[n + 2] = row[n + 3] = row[n + 1];
}

// On entry luma[0] to luma[3] must match window[0] to window[3]; the fifth row is made here. The
// rows turn by one at the end, so they match again once sharpNext has turned the window.
void sharpenRun(QCSharpenStage* s) {
    QCCorrTables& t = s->head.pipe->tables;
    int32_t n = s->ux1 - s->ux0 + 1;
    uint8_t* centre = s->window[2];
    // Starts from an unchanged copy, so pixels below the threshold, and whole lines at strength 0,
    // need no further work.
    std::memcpy(s->out, centre, size_t(n) * 3 + 6);
    if (t.sharpAmount == 0)
        return;
    toLuma(s, s->window[4], s->luma[4]);
    int32_t a = t.sharpAmount, th = t.sharpThreshold;
    // The strength is in tenths, rescaled to 256ths: 10 gives 256, a factor of 1.
    int32_t k = a * 256 / 10;
    int32_t *L0 = s->luma[0] + 2, *L1 = s->luma[1] + 2, *L2 = s->luma[2] + 2, *L3 = s->luma[3] + 2,
            *L4 = s->luma[4] + 2;
    for (int32_t x = 0; x < n; ++x) {
        int32_t o = L2[x];
        int32_t gx = L2[x - 1] - L2[x + 1], gy = L1[x] - L3[x];
        // A quarter of the squared slope is compared with the squared threshold, which avoids a
        // root. With threshold 10 a step of 20 gives 100 and is sharpened; a step of 19 gives 90
        // and is left alone.
        int32_t g = (gx * gx + gy * gy) >> 2;
        if (g < th * th)
            continue;
        if (a < 0) {
            // The weights are rebuilt only when the strength changes. gaussFor starts at 0, which
            // no negative strength equals, so the first use builds them.
            if (s->gaussFor != a)
                makeGauss(s, a);
            int64_t sum = 0;
            int32_t* rows[5] = {L0, L1, L2, L3, L4};
            for (int i = 0; i < 5; ++i)
                for (int j = -2; j <= 2; ++j)
                    sum += int64_t(s->gauss[i * 5 + j + 2]) * rows[i][x + j];
            int32_t y = std::clamp(int32_t(sum / s->gaussSum), 0, 255);
            for (int c = 0; c < 3; ++c)
                s->out[x * 3 + c] = uint8_t(std::clamp(centre[x * 3 + c] + (y - o), 0, 255));
            continue;
        }
        // The weights 4, 4 x 2 and 4 x 1 add up to 16, hence the shift by 4.
        int32_t blur = (4 * o + 2 * (L1[x - 1] + L1[x + 1] + L3[x - 1] + L3[x + 1]) + L0[x] + L4[x] +
                        L2[x - 2] + L2[x + 2]) >>
                       4;
        // Pushes the luminance away from its blurred value. With strength 5 (k = 128), value 120
        // and blur 100 the result is 130.
        int32_t y = std::clamp(o + ((k * (o - blur)) >> 8), 0, 255);
        // The same difference is added to R, G and B, so the colour differences stay as they were
        // unless a channel is clamped.
        for (int c = 0; c < 3; ++c)
            s->out[x * 3 + c] = uint8_t(std::clamp(centre[x * 3 + c] + (y - o), 0, 255));
    }
    int32_t* old = s->luma[0];
    for (int i = 0; i < 4; ++i)
        s->luma[i] = s->luma[i + 1];
    s->luma[4] = old;
}

int sharpSetRegion(void* stage, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    auto* s = static_cast<QCSharpenStage*>(stage);
    int32_t W = imageWidth(s->head.pipe), H = imageHeight(s->head.pipe);
    s->x0 = x0, s->y0 = y0, s->x1 = x1, s->y1 = y1;
    // Two more columns and lines on each side, as far as the image has them. Offset leads from the
    // first delivered column back to the first requested one.
    s->ux0 = std::max(0, x0 - 2), s->uy0 = std::max(0, y0 - 2), s->ux1 = std::min(W - 1, x1 + 2);
    s->offset = (x0 - s->ux0) * 3;
    s->desc.sourceWidth = s->ux1 - s->ux0 + 1 + (s->ux1 == W - 1 ? 2 : 0);
    return s->head.up.SetRegion(s->head.upstream, s->ux0, s->uy0, s->ux1, std::min(H - 1, y1 + 2));
}

// Copies the upstream line, because the window needs it for five rows and upstream may reuse its
// buffer sooner.
void pull(QCSharpenStage* s, uint8_t* dst, bool first) {
    uint8_t* in = nullptr;
    if (first)
        s->head.up.FirstLine(s->head.upstream, &in);
    else
        s->head.up.NextLine(s->head.upstream, &in);
    std::memcpy(dst, in, size_t(s->ux1 - s->ux0 + 1) * 3);
    edgeCopies(s, dst);
}

int sharpFirst(void* stage, uint8_t** line) {
    auto* s = static_cast<QCSharpenStage*>(stage);
    pull(s, s->window[0], true);
    int32_t above = s->y0 - s->uy0;
    int i = 1;
    for (; i <= 2 - above; ++i)
        std::memcpy(s->window[i], s->window[0], size_t(s->ux1 - s->ux0 + 1) * 3 + 6);
    for (; i < 5; ++i)
        pull(s, s->window[i], false);
    // Four rows only: sharpenRun makes the fifth itself, here as for each later line.
    for (int r = 0; r < 4; ++r)
        toLuma(s, s->window[r], s->luma[r]);
    sharpenRun(s);
    *line = s->out + s->offset;
    return 0;
}

int sharpNext(void* stage, uint8_t** line) {
    auto* s = static_cast<QCSharpenStage*>(stage);
    // The pointers turn instead of the pixels, and the oldest buffer takes the new line.
    uint8_t* old = s->window[0];
    for (int i = 0; i < 4; ++i)
        s->window[i] = s->window[i + 1];
    s->window[4] = old;
    pull(s, s->window[4], false);
    sharpenRun(s);
    *line = s->out + s->offset;
    return 0;
}

int sharpRelease(void* stage) {
    auto* s = static_cast<QCSharpenStage*>(stage);
    int rc = s->head.upstream ? s->head.up.Release(s->head.upstream) : 0;
    int bad = 0;
    for (int i = 0; i < 5; ++i)
        bad |= QCPipe_Free(s->window[i]) | QCPipe_Free(s->luma[i]);
    bad |= QCPipe_Free(s->out) | QCPipe_Free(s);
    return bad ? QCP_FREE_FAILED : rc;
}

// ---- enlargement by 2 (separable kernels on a 4-line window) or 3 (pattern kernels on a 5-line window);
// a level without its kernel replicates pixels ----
struct QCEnlargeStage {
    QCStageHead head;
    int32_t k;
    int32_t bpp;
    int32_t positions[3];
    int32_t offset, phase, handed, sx0, sy0, sx1, sy1, ux0, ux1, uy0;
    int32_t* weights;
    QCEnlargeKernel kernel;
    uint8_t* lines[3];
    int32_t lineCount, before; // the kernel's window: 4 lines from y - 1 or 5 from y - 2
    uint8_t* window[5];        // each from column sx0 - before with the edge copies
};

// Copies an upstream line into a window line that starts at column sx0 - before and runs to sx1 + 3,
// the columns outside the delivered ones repeating its first or last pixel.
void enlargeFill(QCEnlargeStage* s, uint8_t* dst, const uint8_t* in) {
    int32_t n = s->ux1 - s->ux0 + 1;
    for (int32_t c = s->sx0 - s->before, i = 0; c <= s->sx1 + 3; ++c, ++i) {
        // Where the image ends before the window does, the nearest delivered column is repeated.
        int32_t at = std::clamp(c, s->ux0, s->ux1) - s->ux0;
        std::memcpy(dst + size_t(i) * 3, in + size_t(std::min(at, n - 1)) * 3, 3);
    }
}

void enlargeRow(QCEnlargeStage* s, const uint8_t* in) {
    // With a kernel the window is the input and the line passed in is not used; without one that
    // line is the only input.
    if (s->kernel) {
        static constexpr int32_t offsets[5] = {0, 3, 6, 9, 12};
        const uint8_t* win[5] = {s->window[0], s->window[1], s->window[2], s->window[3], s->window[4]};
        s->kernel(s->sx1 - s->sx0 + 3, s->sx0, s->sx1, win, offsets, s->sx0, s->sx1, s->lines, s->k,
                  s->k * s->bpp, s->bpp, s->positions[2], s->positions[1], s->positions[0], s->weights);
        return;
    }
    // Source columns sx0.. as delivered; output column ox maps to source ox / k.
    int32_t n = (s->sx1 - s->sx0 + 1) * s->k;
    in += size_t(s->sx0 - s->ux0) * 3;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t* px = in + size_t(i / s->k) * 3;
        uint8_t* o = s->lines[0] + size_t(i) * s->bpp;
        o[s->positions[0]] = px[0], o[s->positions[1]] = px[1], o[s->positions[2]] = px[2];
    }
    // The source row is spread sideways once, and the finished line is then copied for the other k
    // - 1 output lines.
    for (int32_t j = 1; j < s->k; ++j)
        std::memcpy(s->lines[j], s->lines[0], size_t(n) * s->bpp);
}

uint8_t* enlargePull(QCEnlargeStage* s, bool first) {
    uint8_t* in = nullptr;
    if (first)
        s->head.up.FirstLine(s->head.upstream, &in);
    else
        s->head.up.NextLine(s->head.upstream, &in);
    return in;
}

// The window moves down one source row; the newest line comes from upstream.
void enlargeAdvance(QCEnlargeStage* s) {
    int32_t last = s->lineCount - 1;
    uint8_t* old = s->window[0];
    std::memmove(s->window, s->window + 1, sizeof(uint8_t*) * size_t(last));
    s->window[last] = old;
    enlargeFill(s, old, enlargePull(s, false));
}

int enlSetRegion(void* stage, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    auto* s = static_cast<QCEnlargeStage*>(stage);
    int32_t W = imageWidth(s->head.pipe), H = imageHeight(s->head.pipe), k = s->k;
    s->sx0 = std::clamp(x0 / k, 0, W - 1), s->sy0 = std::clamp(y0 / k, 0, H - 1);
    s->sx1 = std::clamp(x1 / k, s->sx0, W - 1), s->sy1 = std::clamp(y1 / k, s->sy0, H - 1);
    // The region may start inside an enlarged pixel. With k = 3, y0 = 7 lies in source row 2 and
    // phase 1 skips the first of its three lines; offset does the same for the columns, in bytes.
    s->phase = y0 % k;
    s->offset = (x0 % k) * s->bpp;
    bool window = s->kernel != nullptr;
    // Without a kernel no neighbours are read, so exactly the source pixels themselves are
    // requested.
    s->ux0 = window ? std::max(0, s->sx0 - s->before) : s->sx0;
    s->ux1 = window ? std::min(W - 1, s->sx1 + 2) : s->sx1;
    s->uy0 = window ? std::max(0, s->sy0 - s->before) : s->sy0;
    int32_t uy1 = window ? std::min(H - 1, s->sy1 + 2) : s->sy1;
    return s->head.up.SetRegion(s->head.upstream, s->ux0, s->uy0, s->ux1, uy1);
}

int enlFirst(void* stage, uint8_t** line) {
    auto* s = static_cast<QCEnlargeStage*>(stage);
    uint8_t* in = enlargePull(s, true);
    if (s->kernel) {
        // Rows above the image repeat its first line; below its bottom upstream repeats its last line.
        int32_t first = s->before - (s->sy0 - s->uy0);
        size_t bytes = size_t(s->sx1 - s->sx0 + 4 + s->before) * 3;
        enlargeFill(s, s->window[first], in);
        for (int32_t r = 0; r < first; ++r)
            std::memcpy(s->window[r], s->window[first], bytes);
        for (int32_t r = first + 1; r < s->lineCount; ++r)
            enlargeFill(s, s->window[r], enlargePull(s, false));
    }
    enlargeRow(s, in);
    // Starts at phase, not at 0, so lines of the first source row that lie above the region are
    // not handed out.
    s->handed = s->phase;
    *line = s->lines[s->handed++] + s->offset;
    return 0;
}

int enlNext(void* stage, uint8_t** line) {
    auto* s = static_cast<QCEnlargeStage*>(stage);
    // All k lines of the current source row have been handed out, so the next one is fetched and
    // enlarged.
    if (s->handed == s->k) {
        uint8_t* in = nullptr;
        if (s->kernel)
            enlargeAdvance(s);
        else
            in = enlargePull(s, false);
        enlargeRow(s, in);
        s->handed = 0;
    }
    *line = s->lines[s->handed++] + s->offset;
    return 0;
}

// The weight tables are not freed here: they belong to the session and other stages may use them.
int enlRelease(void* stage) {
    auto* s = static_cast<QCEnlargeStage*>(stage);
    int rc = s->head.upstream ? s->head.up.Release(s->head.upstream) : 0;
    int bad = 0;
    for (auto* l : s->lines)
        bad |= QCPipe_Free(l);
    for (auto* l : s->window)
        bad |= QCPipe_Free(l);
    bad |= QCPipe_Free(s);
    return bad ? QCP_FREE_FAILED : rc;
}

// ---- noise reduction: window, edge copies and output ring; level 0 passes the centre line ----
struct QCNoiseStage {
    QCStageHead head;
    QCColorControl desc;
    int32_t rows, margin, offset;
    int32_t ux0, ux1, uy0, y0;
    int32_t width;
    uint8_t** window;
    int32_t** triples; // the window's lines as (Y, B - Y, R - Y), turning with it
    uint8_t** outs;
    int32_t outIndex;
    QCDenoisePlan plan;
};

// The window's line i, just pulled, in triples.
void noiseTriples(QCNoiseStage* s, int32_t i) {
    if (s->triples)
        QCPixel_ToLumaDiff(0, s->window[i], s->ux1 - s->ux0 + 1 + 2 * s->margin, s->triples[i]);
}

void noisePull(QCNoiseStage* s, uint8_t* dst, bool first) {
    uint8_t* in = nullptr;
    if (first)
        s->head.up.FirstLine(s->head.upstream, &in);
    else
        s->head.up.NextLine(s->head.upstream, &in);
    int32_t n = s->ux1 - s->ux0 + 1;
    std::memcpy(dst + size_t(s->margin) * 3, in, size_t(n) * 3);
    // The margin on both sides repeats the first or last delivered pixel, so the filter needs no
    // check at the ends of a line.
    uint8_t* row = dst + size_t(s->margin) * 3;
    for (int32_t i = 1; i <= s->margin; ++i) {
        std::memcpy(row - size_t(i) * 3, row, 3);
        std::memcpy(row + size_t(n - 1 + i) * 3, row + size_t(n - 1) * 3, 3);
    }
}

uint8_t* noiseOutput(QCNoiseStage* s) {
    int32_t n = s->ux1 - s->ux0 + 1;
    uint8_t* out = s->outs[s->outIndex];
    // The outputs are used in turn, so a line handed out stays readable for linesBelow - 1 further
    // calls.
    s->outIndex = (s->outIndex + 1) % s->head.linesBelow;
    if (!s->triples) {
        std::memcpy(out, s->window[s->rows / 2] + size_t(s->margin) * 3, size_t(n) * 3 + 6);
        return out + s->offset;
    }
    QCDenoise_FilterLine(s->plan, s->triples, n, out);
    // The two columns after the line that the enlargement kernels read.
    std::memcpy(out + size_t(n) * 3, out + size_t(n - 1) * 3, 3);
    std::memcpy(out + size_t(n + 1) * 3, out + size_t(n - 1) * 3, 3);
    return out + s->offset;
}

int noiseSetRegion(void* stage, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    auto* s = static_cast<QCNoiseStage*>(stage);
    int32_t W = imageWidth(s->head.pipe), H = imageHeight(s->head.pipe), m = s->margin;
    s->ux0 = std::max(0, x0 - m), s->uy0 = std::max(0, y0 - m), s->ux1 = std::min(W - 1, x1 + m);
    s->y0 = y0;
    s->offset = (x0 - s->ux0) * 3;
    s->desc.sourceWidth = s->ux1 - s->ux0 + 1;
    return s->head.up.SetRegion(s->head.upstream, s->ux0, s->uy0, s->ux1, std::min(H - 1, y1 + m));
}

int noiseFirst(void* stage, uint8_t** line) {
    auto* s = static_cast<QCNoiseStage*>(stage);
    int32_t half = s->rows / 2, above = s->y0 - s->uy0;
    size_t bytes = size_t(s->width) * 3;
    noisePull(s, s->window[0], true);
    noiseTriples(s, 0);
    int i = 1;
    for (; i <= half - above; ++i) {
        std::memcpy(s->window[i], s->window[0], bytes);
        noiseTriples(s, i);
    }
    for (; i < s->rows; ++i) {
        noisePull(s, s->window[i], false);
        noiseTriples(s, i);
    }
    s->outIndex = 0;
    *line = noiseOutput(s);
    return 0;
}

int noiseNext(void* stage, uint8_t** line) {
    auto* s = static_cast<QCNoiseStage*>(stage);
    uint8_t* old = s->window[0];
    std::memmove(s->window, s->window + 1, sizeof(uint8_t*) * size_t(s->rows - 1));
    s->window[s->rows - 1] = old;
    noisePull(s, old, false);
    // The triples turn in step with the window, so only the newest line has to be converted.
    if (s->triples) {
        int32_t* t = s->triples[0];
        std::memmove(s->triples, s->triples + 1, sizeof(int32_t*) * size_t(s->rows - 1));
        s->triples[s->rows - 1] = t;
        noiseTriples(s, s->rows - 1);
    }
    *line = noiseOutput(s);
    return 0;
}

// Also runs on a stage that ran out of memory half way, hence the checks before each set is
// walked.
int noiseRelease(void* stage) {
    auto* s = static_cast<QCNoiseStage*>(stage);
    int rc = s->head.upstream ? s->head.up.Release(s->head.upstream) : 0;
    int bad = 0;
    if (s->window)
        for (int32_t i = 0; i < s->rows; ++i)
            bad |= QCPipe_Free(s->window[i]);
    if (s->triples)
        for (int32_t i = 0; i < s->rows; ++i)
            bad |= QCPipe_Free(s->triples[i]);
    bad |= QCPipe_Free(s->triples);
    if (s->outs)
        for (int32_t i = 0; i < s->head.linesBelow; ++i)
            bad |= QCPipe_Free(s->outs[i]);
    bad |= QCPipe_Free(s->window) | QCPipe_Free(s->outs) | QCPipe_Free(s);
    return bad ? QCP_FREE_FAILED : rc;
}

// The stage structures must begin with their head and the block must arrive zeroed, since the
// release functions read members that were not set yet. The upstream pointer and its slots stay
// empty here and have to be filled in before the first SetRegion.
template <typename S> S* newStage(QCPipeline* p, int32_t window, int32_t below) {
    auto* s = static_cast<S*>(QCPipe_Alloc(sizeof(S)));
    if (s) {
        s->head.self = s;
        s->head.pipe = p;
        s->head.window = window;
        // At least one line, as the stages use this count to size their buffer sets and as a
        // divisor.
        s->head.linesBelow = std::max(1, below);
        s->head.factor = 1;
    }
    return s;
}

// A null result means that there is no set at all; a set may also come back with empty places, so
// callers test it with complete.
uint8_t** bufferSet(int32_t n, uint32_t bytes) {
    auto** set = static_cast<uint8_t**>(QCPipe_Alloc(uint32_t(sizeof(uint8_t*)) * uint32_t(n)));
    if (!set)
        return nullptr;
    for (int32_t i = 0; i < n; ++i)
        if (!(set[i] = static_cast<uint8_t*>(QCPipe_Alloc(bytes))))
            return set; // the caller's release frees the set and what it holds
    return set;
}

bool complete(uint8_t** set, int32_t n) {
    if (!set)
        return false;
    for (int32_t i = 0; i < n; ++i)
        if (!set[i])
            return false;
    return true;
}

} // namespace

int QCCorrStage_Create(QCPipeline* p, void** out, QCStageOps* slots, int32_t below) {
    auto* s = newStage<QCCorrStage>(p, 1, below);
    if (!s)
        return QCP_NO_MEMORY;
    s->desc = p->desc;
    s->desc.pixelKind = 0; // the source stage hands out R, G, B whatever the layout
    // Has to hold the full width and the two repeated pixels, 6 bytes more than the image line.
    s->buffers = bufferSet(s->head.linesBelow, uint32_t(imageWidth(p)) * 3 + 32);
    if (!complete(s->buffers, s->head.linesBelow)) {
        corrRelease(s);
        return QCP_NO_MEMORY;
    }
    *slots = {corrSetRegion, corrFirst, corrNext, corrRelease, SourceRegionOf, OutputRegionOf};
    *out = s;
    return 0;
}

// The only buffer for results is out, so below is recorded in the head but does not add any lines.
int QCSharpenStage_Create(QCPipeline* p, void** out, QCStageOps* slots, int32_t below) {
    auto* s = newStage<QCSharpenStage>(p, 5, below);
    if (!s)
        return QCP_NO_MEMORY;
    s->desc = p->desc;
    s->desc.pixelKind = s->desc.outputPixelKind = 0;
    // These margins feed the region slots and must agree with the two pixels that sharpSetRegion
    // adds.
    s->head.marginBefore = s->head.marginAfter = 2;
    uint32_t bytes = uint32_t(imageWidth(p)) * 3 + 22;
    bool ok = true;
    for (int i = 0; i < 5; ++i) {
        s->window[i] = static_cast<uint8_t*>(QCPipe_Alloc(bytes));
        s->luma[i] = static_cast<int32_t*>(QCPipe_Alloc((uint32_t(imageWidth(p)) + 8) * 4));
        ok = ok && s->window[i] && s->luma[i];
    }
    s->out = static_cast<uint8_t*>(QCPipe_Alloc(bytes));
    if (!ok || !s->out) {
        sharpRelease(s);
        return QCP_NO_MEMORY;
    }
    *slots = {sharpSetRegion, sharpFirst, sharpNext, sharpRelease, SourceRegionOf, OutputRegionOf};
    *out = s;
    return 0;
}

// k must be 2 or 3: there is room for three output lines only. A factor of 2 needs one row before
// and two after, a factor of 3 two on each side.
int QCEnlargeStage_Create(QCPipeline* p, int k, void** out, QCStageOps* slots, int32_t below) {
    auto* s = newStage<QCEnlargeStage>(p, k == 2 ? 4 : 5, below);
    if (!s)
        return QCP_NO_MEMORY;
    s->k = k;
    s->head.factor = k;
    s->head.marginBefore = k == 2 ? 1 : 2;
    s->head.marginAfter = 2;
    s->bpp = p->scaledBytesPerPixel;
    QCPixel_LayoutChannels(p->scaledGeometry.layout & 0xFFFF, s->positions);
    int32_t level = p->settings.sharpness;
    // Null when the sharpness level has no kernel; then no window is allocated and the pixels are
    // repeated.
    s->kernel = k == 2 ? QCEnlarge_SelectSeparable(k, level) : QCEnlarge_SelectAdaptive(k, level);
    s->lineCount = k == 2 ? 4 : 5;
    s->before = k == 2 ? 1 : 2;
    // The plain separable kernels interpolate with the linear tables whatever the request's sub-mode:
    // with the cubic ones their two inner taps alone would lift a flat area.
    int rc = QCSession_GetWeights(p->session, k, k == 2 && QCEnlarge_UsesLinearTables(level), &s->weights);
    uint32_t bytes = uint32_t(imageWidth(p) * k + 20 + 3 * k) * uint32_t(s->bpp);
    for (int i = 0; !rc && i < k; ++i)
        if (!(s->lines[i] = static_cast<uint8_t*>(QCPipe_Alloc(bytes))))
            rc = QCP_NO_MEMORY;
    for (int i = 0; !rc && s->kernel && i < s->lineCount; ++i)
        if (!(s->window[i] = static_cast<uint8_t*>(QCPipe_Alloc(uint32_t(imageWidth(p) + 8) * 3))))
            rc = QCP_NO_MEMORY;
    if (rc) {
        enlRelease(s);
        // QCSession_GetWeights reports bad arguments as -1, which is turned into one of the QCP
        // codes here.
        return rc < 0 ? QCP_NO_MEMORY : rc;
    }
    *slots = {enlSetRegion, enlFirst, enlNext, enlRelease, SourceRegionOf, OutputRegionOf};
    *out = s;
    return 0;
}

int QCDenoiseStage_Create(QCPipeline* p, void** out, QCStageOps* slots, int32_t below) {
    // The plan is taken once, so the denoise level must be decided before this stage is created.
    QCDenoisePlan plan = QCPipe_DenoisePlan(p);
    int32_t rows = plan.rows;
    auto* s = newStage<QCNoiseStage>(p, rows, below);
    if (!s)
        return QCP_NO_MEMORY;
    s->rows = rows;
    s->plan = plan;
    s->margin = plan.margin;
    s->head.marginBefore = s->head.marginAfter = s->margin;
    s->desc = p->desc;
    s->desc.pixelKind = 0;
    // Room for the margin on both sides and for the two columns behind the line that the
    // enlargement reads.
    s->width = imageWidth(p) + 2 * s->margin + 2;
    s->window = bufferSet(rows, uint32_t(s->width) * 3);
    s->outs = bufferSet(s->head.linesBelow, uint32_t(s->width) * 3);
    // Outside levels 1 to 5 no triples are allocated, and noiseOutput passes the centre line on.
    bool filters = plan.level >= 1 && plan.level <= 5;
    if (filters)
        s->triples = reinterpret_cast<int32_t**>(bufferSet(rows, uint32_t(s->width) * 3 * 4));
    if (!complete(s->window, rows) || !complete(s->outs, s->head.linesBelow) ||
        (filters && !complete(reinterpret_cast<uint8_t**>(s->triples), rows))) {
        noiseRelease(s);
        return QCP_NO_MEMORY;
    }
    *slots = {noiseSetRegion, noiseFirst, noiseNext, noiseRelease, SourceRegionOf, OutputRegionOf};
    *out = s;
    return 0;
}

// Pulls the rectangle through the chain line by line. A failed correction does not stop it: the
// picture is complete, with the affected lines uncorrected, and the result is
// QCP_CORRECTION_FAILED.
int QCStageChain_Draw(QCStageChain* c, const QCBitmapGeometry* g, uint8_t* data, int32_t x, int32_t y) {
    if (!c || !g || !data)
        return QCP_BAD_ARGUMENT;
    QCPipeline* p = c->pipe;
    int32_t w = g->width, h = g->height;
    // The stages' lines hold the output image's width: a rectangle beyond it would read past them.
    if (w < 1 || h < 1 || x < 0 || y < 0 || int64_t(x) + w > c->outWidth || int64_t(y) + h > c->outHeight)
        return QCP_BAD_ARGUMENT;
    // Cleared for each draw, so an earlier failure is not reported again.
    p->lineFailed = 0;
    c->ops.SetRegion(c->first, x, y, x + w - 1, y + h - 1);
    bool up = g->layout & QC_BOTTOM_UP;
    // Without enlargement the chain delivers R, G, B and the channels are put in place here. With
    // it the enlargement stage has already written the output layout and the line is copied as it
    // is.
    bool direct = p->factor == 1;
    int32_t bpp = direct ? p->sourceBytesPerPixel : c->inBytesPerPixel;
    for (int32_t i = 0; i < h; ++i) {
        uint8_t* line = nullptr;
        if (i == 0)
            c->ops.FirstLine(c->first, &line);
        else
            c->ops.NextLine(c->first, &line);
        // For a bottom-up target the first line goes to the last row in memory.
        uint8_t* out = data + int64_t(up ? h - 1 - i : i) * g->stride;
        if (direct) {
            const int32_t* pos = p->positions;
            if (bpp == 3 && pos[0] == 0 && pos[1] == 1 && pos[2] == 2)
                std::memcpy(out, line, size_t(w) * 3);
            else
                for (int32_t j = 0; j < w; ++j, out += bpp, line += 3)
                    out[pos[0]] = line[0], out[pos[1]] = line[1], out[pos[2]] = line[2];
        } else {
            std::memcpy(out, line, size_t(w) * size_t(bpp));
        }
    }
    return p->lineFailed ? QCP_CORRECTION_FAILED : 0;
}

// Works without the stages: each line is corrected, or just copied when correction is not 1,
// straight from the caller's source to the output. Input and output have the same size and bytes
// per pixel, so only the strides and the row order may differ.
int QCStageChain_CopyLines(QCStageChain* c, const QCBitmapGeometry* piece, const uint8_t* source,
                           const QCBitmapGeometry* outPiece, uint8_t* output) {
    if (!c || !piece || !source || !outPiece || !output)
        return QCP_BAD_ARGUMENT;
    QCPipeline* p = c->pipe;
    int32_t w = piece->width, n = piece->height, bpp = piece->bitsPerPixel / 8;
    if (w < 1 || n < 1 || bpp < 1 || int64_t(piece->stride) < int64_t(w) * bpp ||
        int64_t(outPiece->stride) < int64_t(w) * bpp)
        return QCP_BAD_ARGUMENT;
    bool srcUp = p->sourceGeometry.layout & QC_BOTTOM_UP, dstUp = c->outLayout & QC_BOTTOM_UP;
    // A local copy, so the piece's size does not disturb the descriptor that the pipeline shares.
    QCColorControl desc = p->desc;
    desc.sourceWidth = w, desc.sourceHeight = n;
    desc.outputPixelKind = desc.pixelKind; // the copy keeps the source layout
    auto apply = QCEngine_Ops().applyLine;
    int rc = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t* in = source + int64_t(srcUp ? n - 1 - i : i) * piece->stride;
        uint8_t* out = output + int64_t(dstUp ? n - 1 - i : i) * outPiece->stride;
        if (p->correction == 1 && (!apply || apply(&desc, &p->record, &p->tables, in, out))) {
            // A failed line is copied uncorrected and the loop goes on, so the output has no gaps
            // and the failure is still reported.
            rc = QCP_CORRECTION_FAILED;
            std::memcpy(out, in, size_t(w) * size_t(bpp));
        } else if (p->correction != 1) {
            std::memcpy(out, in, size_t(w) * size_t(bpp));
        }
    }
    return rc;
}
