// The colour transform: two links fold the stages into one grid, and one grid step converts the lines.
#include "qc_xform.h"

#include "qc_memory.h"

namespace {

// Builds a transform by folding three colour stages into one grid and wrapping that grid in a
// single step that converts lines. QCXform_Create checks the geometry and stages, links stages 0
// and 1 into a temporary grid, links that with stage 2 into the final grid, and builds the step
// from the result. The transform keeps the final grid because the step only points into it, and
// QCXform_Release frees grid, nodes and step together.
bool geometryOk(const QCGeometry* g) {
    return g->pixels > 0 && g->lines > 0 && g->inputBytes >= 0 && g->outputBytes >= 0 &&
           g->inputFormat >= 0 && g->outputFormat >= 0 && (g->inputBits == 8 || g->inputBits == 16) &&
           (g->outputBits == 8 || g->outputBits == 16);
}

bool inRange(QCRational r, double lo, double hi) {
    double v = QCRational_Value(r);
    return v >= lo && v <= hi;
}

// The exponent bounds, 0.6 to 4.2 inclusive, apply only to the sets the curve kind uses: kind 0
// tests the first set, kind 1 both and kind 2 neither. Matrix entries have to lie within -2 to 2
// for all three kinds.
int checkMatrixCurves(const QCMatrixCurves& mc) {
    if (mc.direction != 0 && mc.direction != 1)
        return QCE_ARGUMENT;
    bool first = false, second = false;
    switch (mc.curveKind) {
    case 0:
        first = true;
        break;
    case 1:
        first = second = true;
        break;
    case 2:
        break;
    default:
        return QCE_RANGE;
    }
    for (int c = 0; c < 3; ++c)
        if ((first && !inRange(mc.firstExponents[c], 0.6, 4.2)) ||
            (second && !inRange(mc.secondExponents[c], 0.6, 4.2)))
            return QCE_RANGE;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (!inRange(mc.matrix[i][j], -2.0, 2.0))
                return QCE_RANGE;
    return 0;
}

int checkGrid(const QCGridFields& g) {
    if (!g.gridData || !g.nodeCounts || g.inputChannels != 3 || g.outputChannels != 3 || g.valueType < 0 ||
        g.valueType > 2 || g.bits != 8)
        return QCE_UNSUPPORTED;
    return 0;
}

// Goes from the link's codes back to stage codes, since a linked grid is fed in again as a stage:
// QCLS_YCC, 5, becomes QCSS_YCC, 6.
int32_t stageSpace(int32_t linkSpace) {
    switch (linkSpace) {
    case QCLS_RGB:
        return QCSS_RGB;
    case QCLS_XYZ:
        return QCSS_XYZ;
    case QCLS_YCC:
        return QCSS_YCC;
    default:
        return -1;
    }
}

// Borrows the descriptor's pointers, so the stage is usable only until QCXform_FreeLink runs on
// that descriptor.
QCColorStage gridStageOf(const QCGridDesc* g) {
    QCColorStage s{};
    s.present = 1;
    s.srcSpace = stageSpace(g->inSpace);
    s.dstSpace = stageSpace(g->outSpace);
    s.kind = 1;
    s.grid.valueType = g->valueType;
    s.grid.inputChannels = 3;
    s.grid.nodeCounts = g->nodeCounts;
    s.grid.bits = g->bits;
    s.grid.outputChannels = g->outputChannels;
    s.grid.gridData = g->gridData;
    s.grid.nodePositions = g->nodePositions;
    return s;
}

} // namespace

int QCXform_CheckStages(const QCColorStage stages[3]) {
    int rc = QCE_ARGUMENT;
    for (int i = 0; i < 3; ++i) {
        const QCColorStage& s = stages[i];
        bool usable = s.present == 1 && s.srcSpace >= 0 && s.dstSpace >= 0 && (s.kind == 0 || s.kind == 1);
        // kind tells which union member is live, so it decides which check may read it.
        if (usable)
            rc = s.kind == 0 ? checkMatrixCurves(s.mc) : checkGrid(s.grid);
        if (rc != 0)
            return rc;
    }
    return rc;
}

int QCXform_Create(const QCColorStage stages[3], const QCGeometry* geometry, const uint32_t* flags,
                   QCXform** out) {
    if (!geometry || !flags || !stages || !out)
        return QCE_ARGUMENT;
    if (!geometryOk(geometry))
        return QCE_GEOMETRY;
    int rc = QCXform_CheckStages(stages);
    if (rc != 0)
        return rc;
    auto* xform = QCBlockNew<QCXform>();
    if (!xform)
        return QCE_MEMORY;

    int keep = (*flags & QCXF_KEEP_NEGATIVE) ? QCLINK_FLAG_KEEP_NEGATIVE : 0;
    QCGridDesc* firstGrid = nullptr;
    QCNodeSet* firstNodes = nullptr;
    QCGridDesc* grid = nullptr;
    QCNodeSet* nodes = nullptr;
    QCStep* step = nullptr;
    rc = QCXform_Link(&firstGrid, &firstNodes, stages, 2, geometry->inputFormat, 0, 0, keep);
    if (rc == 0) {
        QCColorStage second[2] = {gridStageOf(firstGrid), stages[2]};
        rc = QCXform_Link(&grid, &nodes, second, 2, 0, geometry->outputFormat, 0, QCLINK_FLAG_BALANCE | keep);
    }
    // The second link has finished reading the temporary grid by now, so it is freed on success
    // and failure alike. The pointers may still be null if the first link failed.
    QCXform_FreeLink(firstGrid, firstNodes);
    if (rc == 0) {
        QCColorStage last = gridStageOf(grid);
        QCStepDesc desc{};
        rc = QCXform_BuildStep(&step, geometry, &last, &desc);
    }
    if (rc != 0) {
        QCXform_FreeLink(grid, nodes);
        QCBlockFree(xform);
        return rc;
    }
    xform->steps[0] = step;
    xform->grid = grid;
    xform->nodes = nodes;
    xform->stepCount = 1;
    xform->layout = 0;
    *out = xform;
    return 0;
}

// Both checks come before the first write, so a rejected geometry leaves the steps unchanged. The
// byte orders keep the values set at creation.
int QCXform_SetGeometry(QCXform* xform, const QCGeometry* geometry) {
    if (!xform || !geometry)
        return QCE_ARGUMENT;
    if (!geometryOk(geometry))
        return QCE_GEOMETRY;
    for (int i = 0; i < xform->stepCount && i < 4; ++i) {
        QCStep* step = xform->steps[i];
        if (!step)
            continue;
        QCStepGeometry& g = step->geometry;
        g.pixels = geometry->pixels;
        g.lines = geometry->lines;
        g.inputBits = geometry->inputBits;
        g.inputBytes = geometry->inputBytes;
        g.inputFormat = geometry->inputFormat;
        g.outputBits = geometry->outputBits;
        g.outputBytes = geometry->outputBytes;
        g.outputFormat = geometry->outputFormat;
    }
    return 0;
}

// Either pointer may be null. Each block is freed before its descriptor, because the descriptor
// holds the pointer to the block.
int QCXform_FreeLink(QCGridDesc* grid, QCNodeSet* nodes) {
    if (nodes) {
        QCBlockFree(nodes->block);
        QCBlockFree(nodes);
    }
    if (grid) {
        QCBlockFree(grid->block);
        QCBlockFree(grid);
    }
    return 0;
}

int QCXform_Release(QCXform* xform) {
    if (!xform)
        return 0;
    QCXform_FreeLink(xform->grid, xform->nodes);
    // The grid is already gone here, which works because QCStep_Release frees only the step's own
    // blocks and does not read the grid.
    if (xform->steps[0])
        QCStep_Release(xform->steps[0], xform->steps[0]);
    return QCBlockFree(xform) == 0 ? 0 : -1;
}
