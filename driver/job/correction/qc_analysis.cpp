/*
 * Turns the analysis tree of a photo into plain records and judges whether the photo is fit for
 * correction. QCStats_Load allocates four zeroed records, reads the colour space first because the
 * summary needs it to turn Lab into RGB, fills the rest and keeps a reference on the tree.
 * QCStats_Free gives all of it back, and QCStats_Check looks only at the summary. Sections absent
 * from the tree are mostly not errors: their fields keep the zeros or defaults they had.
 */
#include "qc_analysis.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "qc_areas.h"
#include "qc_color.h"

namespace {

// Closes each request list; the null key is the end mark.
constexpr QCParamEntry kEnd{nullptr, 0, 0, {}};

// The weights add up to 128, so the shift by 7 restores the scale: white stays 255, and pure red
// gives 9690 >> 7 = 75.
uint8_t luma(int r, int g, int b) {
    return uint8_t((38 * r + 76 * g + 14 * b) >> 7);
}

// The result borrows the matrix pointer, so the colour space must outlive it. Callers pass the
// result on only when that matrix is not null.
QCMatrixDesc descOf(const QCColorSpaceInfo* space) {
    // rowSize, colSize and matrix are handed over in that order.
    return QCMatrixDesc{space->rowSize, space->colSize, space->matrix};
}

// The first area's value of a result array, 0 when missing.
uint32_t firstValue(QCTreeNode* node, const std::string& key) {
    uint32_t v = 0;
    const QCParamEntry get[] = {{key.c_str(), QCV_COPY_UINTS, 1, {.ptr = &v}}, kEnd};
    QCTree_GetValues(node, get);
    return v;
}

// Large values stop at 255; a bare cast would turn 300 into 44.
uint8_t atMost255(uint32_t v) {
    return uint8_t(std::min<uint32_t>(v, 255));
}

// A whole percentage, rounded down, so 1 of 3 gives 33. The product is made in 64 bits because 32
// would overflow from about 43 million pixels on. The total must not be 0; the caller checks that.
uint8_t share(uint32_t count, uint32_t total) {
    return uint8_t(uint64_t(count) * 100 / total);
}

// The result is black unless the conversion writes something, so callers may pass uninitialised
// bytes. A colour space without a matrix is handed on as null.
void labToRgb(const uint32_t lab[3], const QCColorSpaceInfo* space, uint8_t* r, uint8_t* g, uint8_t* b) {
    QCMatrixDesc desc = descOf(space);
    *r = *g = *b = 0;
    QCColor_LabToRgbOnce(int(lab[0]), int(lab[1]), int(lab[2]), r, g, b, space->matrix ? &desc : nullptr,
                         space->gamma);
}

} // namespace

// A tree without this section is a success and leaves info as the caller prepared it. QCStats_Free
// releases the record but none of the fields filled here.
int QCStats_LoadImageInfo(QCTreeNode* root, QCImageInfo* info) {
    if (!info)
        return QCSTATS_ERR_ARG;
    QCTreeNode* basic = QCTree_Find(root, ".BasicInfo");
    if (!basic)
        return 0;
    const QCParamEntry get[] = {
        {".OrgImageWidth", QCV_UINT, 0, {.ptr = &info->orgImageWidth}},
        {".OrgImageHeight", QCV_UINT, 0, {.ptr = &info->orgImageHeight}},
        {".ImageWidth", QCV_UINT, 0, {.ptr = &info->imageWidth}},
        {".ImageHeight", QCV_UINT, 0, {.ptr = &info->imageHeight}},
        {".PixelFormat", QCV_STRING, 0, {.ptr = &info->pixelFormat}},
        {".ColorSpace.Matrix.colSize", QCV_UINT, 0, {.ptr = &info->colSize}},
        {".ColorSpace.Matrix.rowSize", QCV_UINT, 0, {.ptr = &info->rowSize}},
        {".ColorSpace.Matrix.value", QCV_DOUBLES, 0, {.ptr = &info->matrix}},
        {".ColorSpace.Gamma", QCV_DOUBLE, 0, {.ptr = &info->gamma}},
        kEnd,
    };
    QCTree_GetValues(basic, get);
    return 0;
}

int QCStats_ReadColorSpace(QCTreeNode* root, QCColorSpaceInfo* info) {
    return QCColorSpace_Read(root, ".Control.ColorSpace", info); // its codes are the statistics' own
}

int QCStats_LoadControl(QCTreeNode* root, QCControlParams* c) {
    if (!c)
        return QCSTATS_ERR_ARG;
    if (QCTreeNode* calc = QCTree_Find(root, ".Control.Calculation")) {
        const QCParamEntry get[] = {
            {".CustomScene", QCV_INT, 0, {.ptr = &c->customScene}},
            {".Level", QCV_INT, 0, {.ptr = &c->level}},
            {".Contrast", QCV_INT, 0, {.ptr = &c->contrast}},
            {".Brightness", QCV_INT, 0, {.ptr = &c->brightness}},
            {".ColorBalance", QCV_INT, 0, {.ptr = &c->colorBalance}},
            {".Saturation", QCV_INT, 0, {.ptr = &c->saturation}},
            {".Sharpness", QCV_INT, 0, {.ptr = &c->sharpness}},
            {".MemGreen", QCV_INT, 0, {.ptr = &c->memGreen}},
            {".MemSky", QCV_INT, 0, {.ptr = &c->memSky}},
            {".MemSkin", QCV_INT, 0, {.ptr = &c->memSkin}},
            {".MemRed", QCV_INT, 0, {.ptr = &c->memRed}},
            {".ColorInfo", QCV_INT, 0, {.ptr = &c->colorInfo}},
            {".WhiteMode", QCV_INT, 0, {.ptr = &c->whiteMode}},
            {".Exposure", QCV_DOUBLE, 0, {.ptr = &c->exposure}},
            {".PortraitMode", QCV_INT, 0, {.ptr = &c->portraitMode}},
            kEnd,
        };
        QCTree_GetValues(calc, get);
    } else {
        // Defaults for a tree without calculation settings: 5 for the level, 3 for the graded
        // amounts, and the memory colours off at 0.
        c->customScene = 1;
        c->level = 5;
        c->contrast = c->brightness = c->colorBalance = c->saturation = c->sharpness = 3;
        c->memGreen = c->memSky = c->memSkin = c->memRed = c->colorInfo = c->whiteMode = 0;
        c->exposure = 0.0;
        c->portraitMode = 1;
    }
    // Derived after both branches so that the defaults get a mask too: scene setting 1 gives 15, 2
    // gives 3, 0 gives 0 and any other value gives 1.
    c->sceneMask = c->customScene == 0 ? 0 : c->customScene == 1 ? 15 : c->customScene == 2 ? 3 : 1;
    // A failure here does not fail the control settings. The matrix read now belongs to this
    // record and is freed in QCStats_Free, apart from the copy that QCStats_Load reads for the
    // summary.
    QCStats_ReadColorSpace(root, &c->colorSpace);
    return 0;
}

int QCStats_LoadFaces(QCTreeNode* root, const QCColorSpaceInfo* space, QCSampleSummary* summary) {
    if (!root || !space || !summary)
        return QCSTATS_ERR_ARG;
    QCTreeNode* info = QCTree_Find(root, ".Sampling.FaceInfo");
    if (!info)
        return 0;
    // A count too large for a signed number turns negative and is dropped by the test below.
    int32_t count = int32_t(QCTree_GetUInt(info, ".Num", nullptr));
    summary->faceCount = 0;
    if (count <= 0)
        return 0;
    // The cap also bounds the size computed for the allocation.
    count = std::min(count, int32_t(QC_MAX_FACES));
    auto* faces = static_cast<QCFaceEntry*>(
        QCMem_Calloc(QCMem_ZoneOf(root), uint32_t(count) * uint32_t(sizeof(QCFaceEntry)), 0));
    // Faces are optional, so running out of memory here just leaves the count at 0.
    if (!faces)
        return 0;
    // Stored before the loop so that QCStats_Free finds the block even if no face is kept.
    summary->faces = faces;
    // Every face reads into cleared buffers; one without its colour is left out rather than given another's.
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
        char key[16];
        QCFormatKey(key, sizeof key, ".%d", int(i));
        QCTreeNode* face = QCTree_Find(info, key);
        if (!face || !QCTree_Find(face, ".Color"))
            continue;
        int32_t position[8] = {};
        int32_t lab[3] = {};
        // Entries are filled without gaps: if faces 0 and 2 have a colour and 1 has none, they
        // land in entries 0 and 1. A skipped face has not touched its entry, because the test
        // comes first.
        QCFaceEntry& e = faces[kept];
        const QCParamEntry get[] = {
            {".CalcPosition", QCV_COPY_INTS, 8, {.ptr = position}},
            {".Color", QCV_COPY_INTS, 3, {.ptr = lab}},
            {".CalcWidth", QCV_INT, 0, {.ptr = &e.calcWidth}},
            {".CalcHeight", QCV_INT, 0, {.ptr = &e.calcHeight}},
            {".CalcSize", QCV_INT, 0, {.ptr = &e.calcSize}},
            {".Direction", QCV_INT, 0, {.ptr = &e.direction}},
            {".Confidence", QCV_INT, 0, {.ptr = &e.confidence}},
            kEnd,
        };
        QCTree_GetValues(face, get);
        std::memcpy(e.position, position, sizeof position);
        // Only the low byte of each Lab value is used, so -1 would become 255.
        const uint32_t colour[3] = {uint32_t(lab[0]) & 0xFF, uint32_t(lab[1]) & 0xFF,
                                    uint32_t(lab[2]) & 0xFF};
        uint8_t r, g, b;
        labToRgb(colour, space, &r, &g, &b);
        e.r = r;
        e.g = g;
        e.b = b;
        e.y = luma(r, g, b);
        ++kept;
    }
    summary->faceCount = kept;
    return 0;
}

// Fills the summary section by section, and a missing section leaves its fields alone. The shares
// further down depend on the pixel total from the first section, so that one has to be read before
// the condition histogram.
int QCStats_LoadSummary(QCTreeNode* root, const QCColorSpaceInfo* space, QCSampleSummary* s) {
    if (!space || !s)
        return QCSTATS_ERR_ARG;
    // Sets r, g and b only; y is computed afterwards from the converted values.
    auto colour = [&](const uint32_t lab[3], QCColor8* to) { labToRgb(lab, space, &to->r, &to->g, &to->b); };

    if (QCTreeNode* abs = QCTree_Find(root, ".Sampling.AbsoluteColorValue")) {
        uint32_t max[3], min[3];
        for (int ch = 0; ch < 3; ++ch) {
            max[ch] = firstValue(abs, ".0.Max.5/1000." + std::to_string(ch));
            min[ch] = firstValue(abs, ".0.Min.2/1000." + std::to_string(ch));
        }
        s->totalPixels = QCTree_GetUInt(abs, ".0.TotalPixelNum", nullptr);
        colour(min, &s->black);
        s->black.y = luma(s->black.r, s->black.g, s->black.b);
        colour(max, &s->white);
        s->white.y = luma(s->white.r, s->white.g, s->white.b);
    }
    if (QCTreeNode* hist = QCTree_Find(root, ".Sampling.Histogram"))
        for (int ch = 0; ch < 3; ++ch)
            s->rgbLevels[ch] = atMost255(firstValue(hist, ".0.BarCount." + std::to_string(ch)));

    if (QCTreeNode* cond = QCTree_Find(root, ".Sampling.ConditionHistogram")) {
        // Only a division into 5 by 5 areas is read. Any other leaves the area colours as they
        // were.
        if (QCTree_GetUInt(cond, ".10.AreaNumX", nullptr) == 5 &&
            QCTree_GetUInt(cond, ".10.AreaNumY", nullptr) == 5) {
            // The tree lists the values by channel, while a conversion needs all three channels of
            // one area, so the arrays are turned round in the loop below.
            uint32_t ave[3][QC_AREA_GRID] = {}, med[3][QC_AREA_GRID] = {};
            for (int ch = 0; ch < 3; ++ch) {
                // The keys are named variables because the request entries keep only their
                // character pointers, and a temporary string would be gone before the tree is
                // read.
                const std::string aveKey = ".10.LabAve." + std::to_string(ch);
                const std::string medKey = ".10.LabMed." + std::to_string(ch);
                const QCParamEntry get[] = {{aveKey.c_str(), QCV_COPY_UINTS, QC_AREA_GRID, {.ptr = ave[ch]}},
                                            {medKey.c_str(), QCV_COPY_UINTS, QC_AREA_GRID, {.ptr = med[ch]}},
                                            kEnd};
                QCTree_GetValues(cond, get);
            }
            for (int a = 0; a < QC_AREA_GRID; ++a) {
                const uint32_t la[3] = {ave[0][a], ave[1][a], ave[2][a]};
                const uint32_t lm[3] = {med[0][a], med[1][a], med[2][a]};
                colour(la, &s->areaAverage[a]);
                s->areaAverage[a].y = luma(s->areaAverage[a].r, s->areaAverage[a].g, s->areaAverage[a].b);
                colour(lm, &s->areaMedian[a]);
                s->areaMedian[a].y = luma(s->areaMedian[a].r, s->areaMedian[a].g, s->areaMedian[a].b);
            }
        }
        // Conditions 0 to 4 give the balance, green, sky, skin and red colours in that order, and
        // condition 5 the saturation level. The counts below go on to high saturation at 6, white
        // at 7, black at 8 and grey at 9.
        uint32_t lab[6][3];
        for (int d = 0; d < 6; ++d)
            for (int ch = 0; ch < 3; ++ch)
                lab[d][ch] = firstValue(cond, "." + std::to_string(d) + ".LabAve." + std::to_string(ch));
        uint32_t counts[10] = {};
        for (int d = 1; d <= 9; ++d)
            counts[d] = QCTree_GetUInt(cond, ("." + std::to_string(d) + ".TotalPixelNum").c_str(), nullptr);
        uint32_t satLevels = firstValue(cond, ".5.BarCount.1");

        // The two tables complement each other: each index has a target in exactly one of them,
        // because the memory colours have a type of their own with a share. Index 0 is the balance
        // colour.
        QCColor8* targets[5] = {&s->balanceColor, nullptr, nullptr, nullptr, nullptr};
        QCShareColor8* memories[5] = {nullptr, &s->green, &s->sky, &s->skin, &s->red};
        for (int d = 0; d < 5; ++d) {
            uint8_t r, g, b;
            labToRgb(lab[d], space, &r, &g, &b);
            if (targets[d])
                *targets[d] = {0, r, g, b};
            else
                memories[d]->y = 0, memories[d]->r = r, memories[d]->g = g, memories[d]->b = b;
        }
        QCMatrixDesc desc = descOf(space);
        // Just the saturation is kept from this conversion. If the converter cannot be opened, the
        // level stays as it was.
        if (QCColorConverter* hsb = QCColor_OpenLabToHsb(space->matrix ? &desc : nullptr, space->gamma)) {
            int32_t h = 0, sat = 0, v = 0;
            QCColor_ConvertTriple8To16(hsb, int(lab[5][0]), int(lab[5][1]), int(lab[5][2]), &h, &sat, &v);
            s->saturationLevel = uint8_t(std::clamp(sat, 0, 255));
            QCColor_Close(hsb);
        }
        // Without a pixel total there is nothing to divide by, and the shares stay unset.
        if (uint32_t total = s->totalPixels) {
            s->saturationShare = share(counts[5], total);
            s->skin.share = share(counts[3], total);
            s->sky.share = share(counts[2], total);
            s->green.share = share(counts[1], total);
            s->red.share = share(counts[4], total);
            s->whiteShare = share(counts[7], total);
            // Counted from the black pixels: 300 black of 1000 give a share of 70.
            s->nonBlackShare = share(total - counts[8], total);
            s->highSaturationShare = share(counts[6], total);
            s->grayShare = share(counts[9], total);
        }
        s->saturationLevels = atMost255(satLevels);
    }
    if (QCTreeNode* y = QCTree_Find(root, ".Sampling.YHistogram")) {
        s->yStd = atMost255(firstValue(y, ".0.Std.0"));
        s->yLevels = atMost255(firstValue(y, ".0.BarCount.0"));
    }
    // The return code is not passed on, so a problem with the faces does not spoil the rest of the
    // summary.
    QCStats_LoadFaces(root, space, s);
    return 0;
}

// Old contents of the record are overwritten, not freed, so a record in use must go through
// QCStats_Free first. On success the caller owns the result and one reference on root.
int QCStats_Load(QCTreeNode* root, QCAnalysis* analysis) {
    if (!analysis)
        return QCSTATS_ERR_ARG;
    QCZone* zone = QCMem_ZoneOf(root);
    *analysis = {};
    // The blocks have to be zeroed, since the readers skip missing sections and QCStats_Free tests
    // the pointers inside.
    analysis->imageInfo = static_cast<QCImageInfo*>(QCMem_Calloc(zone, sizeof(QCImageInfo), 0));
    analysis->summary = static_cast<QCSampleSummary*>(QCMem_Calloc(zone, sizeof(QCSampleSummary), 0));
    analysis->presets = static_cast<QCPresetParams*>(QCMem_Calloc(zone, sizeof(QCPresetParams), 0));
    analysis->control = static_cast<QCControlParams*>(QCMem_Calloc(zone, sizeof(QCControlParams), 0));
    // All four are requested before the test, so a failure may leave any mix of them, and those
    // obtained are freed one by one.
    if (!analysis->imageInfo || !analysis->summary || !analysis->presets || !analysis->control) {
        for (void* block : {static_cast<void*>(analysis->imageInfo), static_cast<void*>(analysis->summary),
                            static_cast<void*>(analysis->presets), static_cast<void*>(analysis->control)})
            if (block)
                QCMem_Free(block);
        *analysis = {};
        return QCSTATS_ERR_MEMORY;
    }
    QCStats_LoadImageInfo(root, analysis->imageInfo);
    QCColorSpaceInfo space{};
    // Without a colour space the summary stays all zero. Loading still succeeds, and QCStats_Check
    // then reports the photo as too dark because its pixel total is 0.
    if (QCStats_ReadColorSpace(root, &space) == 0)
        QCStats_LoadSummary(root, &space, analysis->summary);
    // Needed for the summary only. It is freed whether or not the read succeeded, as a failed read
    // might have left a matrix.
    if (space.matrix)
        QCMem_Free(space.matrix);
    // Nothing kept from the steps above may still point into the zone's scratch memory after this.
    QCMem_FreeScratch(zone);
    QCStats_LoadPresets(root, analysis->presets);
    QCStats_LoadControl(root, analysis->control);
    // Taken last, when no failure can follow, so the error path has no reference to give back.
    QCMem_Retain(root);
    analysis->root = root;
    return 0;
}

// Accepts null and partly filled records. The final reset clears the pointers, which makes a
// second call harmless.
void QCStats_Free(QCAnalysis* analysis) {
    if (!analysis)
        return;
    // The inner blocks go first, because the pointers to them are stored in the records freed
    // below.
    if (analysis->summary && analysis->summary->faces)
        QCMem_Free(analysis->summary->faces);
    if (analysis->control && analysis->control->colorSpace.matrix)
        QCMem_Free(analysis->control->colorSpace.matrix);
    for (void* block : {static_cast<void*>(analysis->imageInfo), static_cast<void*>(analysis->summary),
                        static_cast<void*>(analysis->presets), static_cast<void*>(analysis->control)})
        if (block)
            QCMem_Free(block);
    // Released after the blocks, as they came from the zone that belongs to this tree.
    if (analysis->root)
        QCTree_Release(analysis->root);
    *analysis = {};
}

// The first failing test gives the reason, so a photo that is both dark and grey is reported as
// dark. The limits themselves still pass: a share of 25 that is not black, 75 of high saturation,
// 64 levels, 16 saturation levels and 80 of grey.
int QCStats_Check(const QCAnalysis* analysis) {
    if (!analysis || !analysis->summary)
        return QCSTATS_ERR_ARG;
    const QCSampleSummary& s = *analysis->summary;
    // A total of 0 also covers a summary that was never filled. With 800 black pixels of 1000 the
    // share is 20, which is too dark.
    if (s.totalPixels == 0 || s.nonBlackShare < 25)
        return QCSTATS_UNFIT_DARK;
    if (s.highSaturationShare > 75)
        return QCSTATS_UNFIT_COLOURS;
    // One channel with fewer than 64 levels is enough to refuse, even when the luminance is well
    // spread.
    if (s.yLevels < 64 || s.rgbLevels[0] < 64 || s.rgbLevels[1] < 64 || s.rgbLevels[2] < 64)
        return QCSTATS_UNFIT_COLOURS;
    if (s.saturationLevels < 16 || s.grayShare > 80)
        return QCSTATS_UNFIT_GREY;
    return 0;
}
