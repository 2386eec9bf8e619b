// One image object's pipeline: its plan, its analysis and the building of its stage chain.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "qc_stage.h"

// Plans how one image is enlarged, runs its analysis and links the stages that later deliver its
// lines. The normal order is create, begin, feed analysis lines up to a final call, destroy. Begin
// settles sizes, margins and which corrections remain; if no analysis is wanted it builds the
// chain at once, otherwise the final feeding call does. analysisState ties the two together: 0 not
// started, 1 running, 2 finished, 3 chain built. The engine's operations are reached through a
// table of function pointers, some of which may be null.
int QCPixel_LayoutChannels(uint32_t code, int32_t p[3]) {
    switch (code) {
    case 1:
        p[0] = 0, p[1] = 1, p[2] = 2;
        return 3;
    case 4:
        p[0] = 1, p[1] = 2, p[2] = 3;
        return 4;
    case 8:
        p[0] = 2, p[1] = 1, p[2] = 0;
        return 4;
    default:
        p[0] = 2, p[1] = 1, p[2] = 0;
        return 3;
    }
}

// Codes other than 1, 4 and 8 give index 1, matching the default case above, which treats them as
// layout 2.
int QCLayout_FormatIndex(uint32_t code) {
    return code == 1 ? 0 : code == 4 ? 2 : code == 8 ? 3 : 1;
}

// Settings come from the request if there is one, otherwise from the session. The caller owns the
// result and ends it with QCPipe_Destroy; on failure *out is left untouched.
int QCPipe_Create(QCSession* session, const QCCorrRequest* request, QCPipeline** out) {
    if (!session || !out)
        return QCP_BAD_ARGUMENT;
    auto* p = static_cast<QCPipeline*>(QCPipe_Alloc(sizeof(QCPipeline)));
    if (!p)
        return QCP_NO_MEMORY;
    // The block arrives zero-filled, so begun, analysisState and chain start out as "nothing done
    // yet", which the later calls rely on.
    p->self = p;
    p->session = session;
    p->correction = session->correctionEnabled;
    p->sessionWord = session->copiedWord;
    if (request) {
        if (int rc = QCRequest_Validate(request)) {
            QCPipe_Free(p);
            return rc;
        }
        QCRequest_Translate(request, &p->settings);
        p->requestFlags = request->flags, p->subMode = request->subMode, p->level = request->level;
    } else {
        // The session keeps its request as plain words in the order of QCCorrRequest: word 1 is
        // flags, 3 subMode, 4 level.
        p->settings = session->settings;
        p->requestFlags = uint32_t(session->request[1]), p->subMode = session->request[3];
        p->level = session->request[4];
    }
    *out = p;
    return QCP_OK;
}

// f is the resolution the source has at the printed height, in 16.16. For 1000 lines, destHeight
// 3000 and a target of 360, f is just under 120; that is below the low mark of 180, so k rises to
// 2, which gives nearly 240 and stops. The scaled height is then 1999 and the effective resolution
// about 239.9.
int QCPipe_PlanFactor(uint32_t t, int32_t w, int32_t h, int32_t destHeight, int32_t* factor, int32_t* sw,
                      int32_t* sh, uint32_t* effective) {
    if (w < 1 || h < 1 || destHeight < 1)
        return QCP_BAD_ARGUMENT;
    // In 64 bits: h << 16 leaves 32 bits from 65536 lines on.
    uint64_t f = ((uint64_t(uint32_t(h)) << 16) / uint32_t(destHeight)) * (t >> 16);
    static constexpr uint32_t targets[5] = {0xF00000, 0x12C0000, 0x1680000, 0x2580000, 0x2D00000};
    static constexpr uint32_t lows[5] = {120u << 16, 150u << 16, 180u << 16, 200u << 16, 240u << 16};
    int k = 1;
    for (int i = 0; i < 5; ++i)
        if (t == targets[i]) {
            // k grows until k * f reaches the low mark for this target, or stops at 3. Targets not
            // in the list keep factor 1.
            k = 1;
            while (k < 3 && uint64_t(k) * f < lows[i])
                ++k;
            // Each low mark is at most half its target, so this can trigger only at k = 1, when
            // the source is already finer than the target. It gives 0, which the clamp below
            // brings back to 1.
            if (uint64_t(k) * f > t)
                --k;
        }
    k = std::clamp(k, 1, 3);
    *factor = k;
    // Factor 2 yields 2 * n - 1 pixels and factor 3 yields 3 * n: 100 becomes 199 or 300.
    if (k == 1) {
        *sw = w, *sh = h;
        *effective = uint32_t(f);
    } else {
        *sw = k == 2 ? 2 * w - 1 : 3 * w;
        *sh = k == 2 ? 2 * h - 1 : 3 * h;
        *effective = uint32_t(*sh) * (t / uint32_t(destHeight));
    }
    return QCP_OK;
}

namespace {

bool onLadder(uint32_t r) {
    return std::find(std::begin(QC_RESOLUTIONS), std::end(QC_RESOLUTIONS), r) != std::end(QC_RESOLUTIONS);
}
bool knownLayout(uint32_t code) {
    return code == 1 || code == 2 || code == 4 || code == 8;
}

// Extra source pixels needed around a region. The first part matches the line windows set in
// QCPipe_BuildStages: 1 + 1 + 2 = 4 lines for factor 2, and 2 + 1 + 2 = 5 for factor 3 and for
// sharpening.
void computeMargins(QCPipeline* p) {
    int32_t lt = 0, rb = 0;
    if (p->factor == 1) {
        if (p->correction == 1 && p->settings.sharpness != 0)
            lt = rb = 2;
    } else if (p->factor == 2) {
        lt = 1, rb = 2;
    } else {
        lt = rb = 2;
    }
    if (p->correction == 1 && p->settings.noiseSetting != 0) {
        // The setting is read from the session's request, the level from this pipeline's decision,
        // so the level must be chosen before this runs. With factor 2, setting 1 and level 2,
        // margins of 1 and 2 grow to 4 and 5.
        int32_t setting = p->session->request[5], level = p->decision.noiseReduction;
        int32_t grow = setting == 2 || (setting == 1 && level >= 3) ? 10
                       : setting == 1 && level == 2                 ? 3
                       : setting == 1                               ? 2
                                                                    : 0;
        lt += grow, rb += grow;
    }
    p->margins[0] = p->margins[1] = lt;
    p->margins[2] = p->margins[3] = rb;
}

// State 3 is set only on success; QCPipe_Begin checks it so as not to build a second chain.
int buildNow(QCPipeline* p) {
    int rc = QCPipe_BuildStages(p, &p->chain, &p->source);
    if (rc == 0)
        p->analysisState = 3;
    return rc;
}

} // namespace

int QCPipe_Begin(QCPipeline* p, int32_t kind, const QCBitmapGeometry* source, QCBitmapGeometry* dest,
                 uint32_t* resolution, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom,
                 int32_t* factorOut, int32_t fastMode) {
    if (!p || !source || !dest || !resolution)
        return QCP_BAD_ARGUMENT;
    if (p->begun)
        return QCP_AGAIN;
    p->analysisWanted = p->correction != 0;
    if (!onLadder(*resolution))
        return QCP_BAD_RESOLUTION;
    // Only the layout code is compared. The high bits hold flags such as QC_BOTTOM_UP, so source
    // and destination may differ in line order.
    uint32_t sc = source->layout & 0xFFFF, dc = dest->layout & 0xFFFF;
    if (!knownLayout(sc))
        return QCP_BAD_SOURCE_LAYOUT;
    if (!knownLayout(dc))
        return QCP_BAD_DEST_LAYOUT;
    if (sc != dc)
        return QCP_LAYOUTS_DIFFER;
    bool fast = fastMode == 1;
    p->fastMode = fastMode;
    // Kind 0 means no enlargement, whatever the caller asked for; the factor then stays 1.
    if (p->session->scalingAllowed == 0 || fast)
        kind = 0;
    // Work on copies: the caller's geometry and resolution are overwritten only once everything
    // has succeeded.
    QCBitmapGeometry d = *dest;
    uint32_t res = *resolution;
    int32_t factor = 1;
    if (kind == 0) {
        if (p->correction == 0)
            return QCP_NOTHING_TO_DO;
        d.width = source->width, d.height = source->height;
        p->outputGeometry = d, p->scaledGeometry = d;
        p->scaling = 0;
    } else if (kind == 1 || kind == 2) {
        int32_t sw = 0, sh = 0;
        if (QCPipe_PlanFactor(res, source->width, source->height, dest->height, &factor, &sw, &sh, &res))
            return QCP_BAD_ARGUMENT;
        QCBitmapGeometry scaled = d;
        scaled.width = sw, scaled.height = sh;
        p->scaledGeometry = scaled;
        // Kind 1 hands the scaled size back as the destination size; kind 2 keeps the caller's
        // destination and records the scaled size beside it.
        if (kind == 1) {
            if (factor == 1 && p->correction == 0)
                return QCP_NOTHING_TO_DO;
            p->outputGeometry = scaled;
            d.width = sw, d.height = sh;
            p->scaling = factor != 1;
        } else {
            p->outputGeometry = d;
            p->scaling = 1;
        }
    } else {
        return QCP_BAD_ARGUMENT;
    }
    if (source->width < 1 || source->height < 1)
        return QCP_BAD_ARGUMENT;
    p->sourceGeometry = *source;
    p->factor = factor;
    // Fast mode drops sharpening and noise reduction. This has to come before the tests below,
    // which use these settings to decide whether any correction is left.
    if (fast) {
        if (p->subMode == 0)
            p->subMode = -1;
        p->settings.sharpness = 0, p->settings.noiseSetting = 0;
    }
    if (p->settings.contrast == 0 && p->subMode == -1 && p->settings.noiseSetting == 0)
        p->analysisWanted = p->correction = 0;
    if (fast) {
        if (p->settings.contrast == 0 && (p->subMode == 0 || p->subMode == -1))
            p->analysisWanted = p->correction = 0;
        p->sessionWord = 0;
    }
    if (factor == 1 && fast && p->correction == 0)
        return QCP_NOTHING_TO_DO;
    p->passThrough = factor == 1 && p->subMode == -1 && p->settings.noiseSetting == 0;
    p->sourceBytesPerPixel = p->sourceGeometry.bitsPerPixel / 8;
    p->outputBytesPerPixel = p->outputGeometry.bitsPerPixel / 8;
    p->scaledBytesPerPixel = p->scaledGeometry.bitsPerPixel / 8;
    // The stride is replaced by three bytes per pixel without padding, as in desc below: 100
    // pixels give 300, whatever stride the caller passed.
    p->sourceGeometry.stride = source->width * 3;
    p->record = p->session->record;
    // The template is copied, so the sizes filled in next belong to this image and leave the
    // session's template as it was.
    p->desc = p->session->lineTemplate;
    p->desc.sourceWidth = p->desc.lineWidth = source->width;
    p->desc.sourceHeight = p->desc.lineCount = source->height;
    p->desc.stride = source->width * 3;
    p->desc.firstColumn = p->desc.firstRow = 0;
    p->formatIndex = p->desc.pixelKind = QCLayout_FormatIndex(sc);
    p->addLine = QCEngine_Ops().feedLine;
    p->finishAnalysis = QCEngine_Ops().finish;
    // Session setting 2 fixes the level at 5 without choosing one. Either way the level must be
    // known before computeMargins.
    if (p->session->request[5] == 2)
        p->decision.noiseReduction = 5;
    else
        QCPipe_ChooseDenoiseLevel(&p->desc, &p->record, &p->settings, &p->amounts, &p->decision);
    computeMargins(p);
    int rc = 0;
    // A finished analysis has left its amounts in the pipeline, so the chain can be built now.
    if (p->analysisState == 2)
        rc = buildNow(p);
    if (rc == 0) {
        p->begun = 1;
        QCPixel_LayoutChannels(sc, p->positions);
        // When analysis is wanted but not finished, no chain exists after this call; the final
        // call of QCPipe_FeedAnalysisLines builds it.
        if (!p->analysisWanted && p->analysisState != 3)
            rc = buildNow(p);
    }
    if (rc)
        return rc;
    *dest = d;
    *resolution = res;
    if (left)
        *left = p->margins[0];
    if (top)
        *top = p->margins[1];
    if (right)
        *right = p->margins[2];
    if (bottom)
        *bottom = p->margins[3];
    if (factorOut)
        *factorOut = factor;
    // QCP_PASS_THROUGH is not a failure although it is nonzero: the pipeline has begun and the
    // outputs are filled in.
    return p->passThrough ? QCP_PASS_THROUGH : QCP_OK;
}

int QCPipe_FeedAnalysisLines(QCPipeline* p, int32_t x, int32_t y, const QCBitmapGeometry* piece,
                             const uint8_t* data, int32_t final) {
    if (!p)
        return QCP_NO_PIPELINE;
    if (final != 0 && final != 1)
        return QCP_BAD_ARGUMENT;
    // Callers may feed lines without asking first; if no analysis is wanted the call succeeds and
    // does nothing.
    if (!p->analysisWanted)
        return QCP_OK;
    const QCEngineOps& ops = QCEngine_Ops();
    if (p->analysisState >= 2)
        return QCP_AGAIN;
    if (p->analysisState == 0) {
        // The analysis starts with the first call that gets here. If that fails the state stays 0,
        // so a later call tries again.
        int rc = ops.analysisBegin ? ops.analysisBegin(&p->desc, &p->record, &p->analysis) : 1008;
        if (rc)
            return rc == 1002 ? QCP_FORMAT_REFUSED : QCP_NO_MEMORY;
        p->analysisState = 1;
    }
    int rc = 0;
    if (piece && data && p->addLine) {
        // The band's width, stride and position go into a copy, because p->desc must keep
        // describing the whole image for the finish and calculate steps.
        QCColorControl copy = p->desc;
        copy.sourceWidth = piece->width;
        copy.stride = piece->stride;
        copy.firstColumn = x, copy.firstRow = y;
        copy.pixelKind = QCLayout_FormatIndex(piece->layout & 0xFFFF);
        bool up = piece->layout & QC_BOTTOM_UP;
        for (int32_t i = 0; i < piece->height; ++i) {
            // Lines are fed from the top of the picture. In a bottom-up band of 4 lines, index 0
            // is therefore memory row 3.
            int32_t row = up ? piece->height - 1 - i : i;
            rc = p->addLine(&copy, &p->record, p->analysis, data + int64_t(row) * piece->stride, i);
        }
    }
    if (!final)
        return rc;
    // If a finish function runs and returns 0, correction keeps its earlier value; otherwise it is
    // set again from colorInfo and word 2 of the session's request, where -1 turns it off.
    if (p->finishAnalysis && p->finishAnalysis(&p->desc, &p->record, p->analysis, &p->amounts))
        p->correction = p->settings.colorInfo != 0 && p->session->request[2] != -1 ? 1 : 0;
    else if (!p->finishAnalysis)
        p->correction = p->settings.colorInfo != 0 && p->session->request[2] != -1 ? 1 : 0;
    int freed = QCPipe_Free(p->scratch);
    // Cleared so that QCPipe_Destroy does not free the same block again.
    p->scratch = nullptr;
    int released = ops.releaseBuffers ? ops.releaseBuffers(&p->desc, p->analysis) : 0;
    // Set before the failure check, so that even after a failed release no more lines are
    // accepted.
    p->analysisState = 2;
    if (freed || released)
        return QCP_FREE_FAILED;
    if (!p->begun)
        return rc;
    return buildNow(p);
}

// Allocates the chain, has the engine calculate the correction tables where needed, then links the
// stages. The two results are stored only when everything has succeeded.
int QCPipe_BuildStages(QCPipeline* p, QCStageChain** chainOut, QCSourceStage** sourceOut) {
    if (!p || !chainOut || !sourceOut)
        return QCP_BAD_ARGUMENT;
    auto* c = static_cast<QCStageChain*>(QCPipe_Alloc(sizeof(QCStageChain)));
    if (!c)
        return QCP_NO_MEMORY;
    c->self = c;
    c->pipe = p;
    const QCEngineOps& ops = QCEngine_Ops();
    bool calculated = false;
    if (p->correction == 1 || p->settings.sharpness != 0 || p->settings.noiseSetting != 0) {
        int rc = ops.calculate
                     ? ops.calculate(p->session, &p->desc, &p->settings, &p->amounts, &p->record,
                                     &p->decision, &p->tables, p->session->presetArea, p->session->request[5])
                     : QCP_CORRECTION_FAILED;
        if (rc) {
            QCPipe_Free(c);
            return rc == 1 || rc == 1107 || rc == 1200 ? QCP_NO_MEMORY : QCP_CORRECTION_FAILED;
        }
        // Remembered so that the failure path below releases the tables only if they were made.
        calculated = true;
    }
    // Built from the output end: each builder fills the slots and the upstream address of the stage above.
    QCStageOps* slots = &c->ops;
    void** up = &c->first;
    int32_t window = 1;
    int rc = 0;
    // After a stage is created, slots and up move on to it, so the next one built becomes its
    // source. w is the number of lines the new stage works on at a time, and the next stage up
    // gets it as its count. With factor 3 and correction but no noise reduction, the correction
    // stage is told 5 and the source stage 1.
    auto added = [&](int built, int32_t w) {
        if (built)
            return built;
        slots = QCStage_Slots(*up);
        up = &static_cast<QCStageHead*>(*up)->upstream;
        window = w;
        return 0;
    };
    c->draw = QCStageChain_Draw;
    // Sharpening and enlargement exclude each other; whichever is built sits at the output end.
    // Lines thus run from the source through noise reduction and correction to this stage.
    if (p->factor == 1) {
        if (p->correction == 1 && p->settings.sharpness != 0)
            rc = added(QCSharpenStage_Create(p, up, slots, window), 5);
    } else {
        rc = added(QCEnlargeStage_Create(p, p->factor, up, slots, window), p->factor == 2 ? 4 : 5);
    }
    if (!rc && p->correction == 1 && p->settings.contrast != 0)
        rc = added(QCCorrStage_Create(p, up, slots, window), 1);
    if (!rc && p->correction == 1 && p->settings.noiseSetting != 0) {
        int32_t rows = QCPipe_DenoisePlan(p).rows;
        rc = added(QCDenoiseStage_Create(p, up, slots, window), rows);
    }
    QCSourceStage* src = nullptr;
    if (!rc)
        rc = QCSourceStage_Create(p, &src, slots, window);
    // Without other stages, up still points at c->first, and the source stage itself becomes the
    // head of the chain.
    if (!rc)
        *up = src;
    if (rc) {
        // A null first means no stage was linked, so there is nothing to release through the
        // chain's slots.
        if (c->first)
            c->ops.Release(c->first);
        if (calculated && ops.release)
            ops.release(&p->tables);
        QCPipe_Free(c);
        return rc;
    }
    c->outWidth = p->outputGeometry.width, c->outHeight = p->outputGeometry.height;
    c->outBytesPerPixel = p->outputBytesPerPixel, c->outLayout = p->outputGeometry.layout;
    // These are the dimensions after enlargement, not those of the raw source: a 100 x 50 image at
    // factor 3 gives 300 x 150.
    const QCBitmapGeometry& in = p->factor == 1 ? p->sourceGeometry : p->scaledGeometry;
    c->inWidth = in.width, c->inHeight = in.height;
    c->inBytesPerPixel = p->factor == 1 ? p->sourceBytesPerPixel : p->scaledBytesPerPixel;
    c->inLayout = in.layout;
    *chainOut = c;
    *sourceOut = src;
    return QCP_OK;
}

// Carries on after a failure so that the remaining blocks are still freed. A failed free decides
// the result; the stages' own release code is returned only if no free failed.
int QCPipe_Destroy(QCPipeline* p) {
    if (!p)
        return QCP_NO_PIPELINE;
    int rc = 0;
    if (QCPipe_Free(p->scratch))
        rc = QCP_FREE_FAILED;
    if (p->chain) {
        // Stages go first, because the function and the stage pointer used here are stored in the
        // chain block freed below.
        int r = p->chain->ops.Release(p->chain->first);
        if (rc == 0)
            rc = r;
        if (QCEngine_Ops().release)
            QCEngine_Ops().release(&p->tables);
        if (QCPipe_Free(p->chain))
            rc = QCP_FREE_FAILED;
    }
    if (QCPipe_Free(p))
        rc = QCP_FREE_FAILED;
    return rc;
}
