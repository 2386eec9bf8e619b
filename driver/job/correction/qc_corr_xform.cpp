/*
 * Turns a correction into a ready colour transform and runs photo lines through it.
 * QCCorr_BuildTransform has the correction grid built, describes the path from source RGB over XYZ
 * to output RGB and then through the grid, and leaves the transform in the tables.
 * QCCorr_ApplyLine needs that transform and reads no curves. The same tables must pass through
 * QCCorr_Release before they can be built again.
 */
#include <cstring>

#include "qc_corr.h"
#include "qc_memory.h"

namespace {

// RGB to CIEXYZ (D50), ten-thousandths.
constexpr int32_t kSrgbD50[9] = {4361, 3851, 1431, 2224, 7169, 606, 139, 971, 7141};
// Rows are X, Y, Z and columns red, green, blue; the rows add up to the D50 white, 9643, 10000,
// 8251.
constexpr int32_t kAdobeD50[9] = {6098, 2053, 1492, 3111, 6257, 632, 194, 609, 7448};

// A descriptor made of zero bytes alone counts as not given, just like null.
bool unset(const QCColorSpaceDef* s) {
    if (!s)
        return true;
    static const QCColorSpaceDef zero{};
    return std::memcmp(s, &zero, sizeof zero) == 0;
}

// Exponents and matrix entries are fractions: 22 over 10 is 2.2. The matrix is passed on as stored
// for both directions; nothing is inverted here, and only direction and the two space fields mark
// the output side.
void spaceStage(const QCColorSpaceDef* space, const int32_t* fallback, bool output, QCColorStage* out) {
    *out = QCColorStage{};
    out->present = 1;
    out->srcSpace = output ? QCSS_XYZ : QCSS_RGB;
    out->dstSpace = output ? QCSS_RGB : QCSS_XYZ;
    out->kind = 0;
    QCMatrixCurves& mc = out->mc;
    mc.direction = output ? 1 : 0;
    const int32_t* matrix = fallback;
    if (unset(space)) {
        mc.curveKind = 1;
        for (int c = 0; c < 3; ++c)
            mc.firstExponents[c] = mc.secondExponents[c] = {22, 10};
    } else {
        matrix = space->matrix;
        mc.curveKind = space->twoExponents ? 1 : 0;
        for (int c = 0; c < 3; ++c) {
            mc.firstExponents[c] = {space->exponentA, 10};
            mc.secondExponents[c] = {space->twoExponents ? space->exponentB : space->exponentA, 10};
        }
    }
    for (int i = 0; i < 9; ++i)
        mc.matrix[i / 3][i % 3] = {matrix[i], 10000};
}

} // namespace

int QCXform_GetInputFormat(const QCColorControl* control, QCGeometry* out) {
    if (!control || !out)
        return QCCORR_ERR_ARG;
    int inBpp = 0, outBpp = 0;
    int32_t pos[4];
    QCPixel_GetChannelOrder(control->pixelKind, &inBpp, pos);
    QCPixel_GetChannelOrder(control->outputPixelKind, &outBpp, pos);
    if (!inBpp || !outBpp || (control->sampleBits != 8 && control->sampleBits != 16) ||
        control->lineWidth < 0)
        return QCCORR_ERR_XFORM;
    // The channel count is in samples, so the depth multiplies it: 6000 pixels of three 16-bit
    // samples take 36000 bytes. Working in 64 bits lets an overlong line be refused before it is
    // narrowed to int32_t.
    const int64_t sampleBytes = control->sampleBits / 8;
    const int64_t inBytes = int64_t(control->lineWidth) * inBpp * sampleBytes;
    const int64_t outBytes = int64_t(control->lineWidth) * outBpp * sampleBytes;
    if (inBytes > 0x7FFFFFFF || outBytes > 0x7FFFFFFF)
        return QCCORR_ERR_XFORM;
    *out = QCGeometry{control->lineWidth, control->lineCount,  control->sampleBits, int32_t(inBytes),
                      control->pixelKind, control->sampleBits, int32_t(outBytes),   control->outputPixelKind};
    return 0;
}

int QCXform_GetInputMatrix(const QCColorControl* control, QCColorStage* out) {
    spaceStage(control ? control->sourceSpace : nullptr, kSrgbD50, false, out);
    return 0;
}

int QCXform_GetOutputMatrix(const QCColorControl* control, QCColorStage* out) {
    spaceStage(control ? control->outputSpace : nullptr, kAdobeD50, true, out);
    return 0;
}

int QCXform_BuildWithCopy(QCColorControl* control, const QCCorrObject* object, const QCAmounts* amounts,
                          QCCorrTables* tables) {
    if (tables->transform)
        return QCCORR_ERR_ARG;
    // The grid is always made from 8-bit samples; the second build serves the photo's own depth.
    QCCorrObject copy = *object;
    copy.optionFlags |= QCOPT_GRID;
    const int32_t bits = control->sampleBits;
    control->sampleBits = 8;
    int rc = QCCorr_Build(control, &copy, amounts, tables);
    // Restored before the result is tested, so the caller's depth survives a failed build too.
    control->sampleBits = bits;
    if (rc) {
        QCCorr_Clear(tables);
        return rc;
    }
    // Grid and positions are taken out of the tables so that neither QCCorr_Clear nor the second
    // build can reach them; the node counts are copied for the same reason.
    int32_t nodes[3] = {tables->gridNodes[0], tables->gridNodes[1], tables->gridNodes[2]};
    void* grid = tables->grid;
    void* positions = tables->nodePositions;
    tables->grid = tables->nodePositions = nullptr;
    QCCorr_Clear(tables);
    rc = QCCorr_Build(control, const_cast<QCCorrObject*>(object), amounts, tables);
    std::memcpy(tables->gridNodes, nodes, sizeof nodes);
    // Put back even if the second build failed, so that the QCCorr_Clear below finds them.
    tables->grid = grid;
    tables->nodePositions = positions;
    if (rc)
        QCCorr_Clear(tables);
    return rc;
}

int QCCorr_Release(QCCorrTables* tables) {
    if (!tables)
        return 0;
    // The transform goes first, since it was created from pointers to the grid these tables hold.
    if (tables->transform) {
        QCXform_Release(tables->transform);
        tables->transform = nullptr;
    }
    QCCorr_Clear(tables);
    return 0;
}

int QCCorr_BuildTransform(QCColorControl* control, QCCorrObject* object, const QCAmounts* amounts,
                          QCCorrTables* tables) {
    if (!control || !object || !amounts || !tables)
        return QCCORR_ERR_ARG;
    // Refused without touching the tables, so the existing transform stays usable.
    if (tables->transform)
        return QCCORR_ERR_BUILT;
    int rc = QCXform_BuildWithCopy(control, object, amounts, tables);
    QCGeometry geometry{};
    if (!rc)
        rc = QCXform_GetInputFormat(control, &geometry);
    if (!rc) {
        // The order of the stages matters: the grid comes last and so corrects colours already in
        // the output space.
        QCColorStage stages[3];
        QCXform_GetInputMatrix(control, &stages[0]);
        QCXform_GetOutputMatrix(control, &stages[1]);
        stages[2] = QCColorStage{};
        stages[2].present = 1;
        stages[2].kind = 1;
        QCGridFields& g = stages[2].grid;
        g.valueType = 0;
        g.inputChannels = 3;
        g.nodeCounts = tables->gridNodes;
        g.bits = 8;
        g.outputChannels = 3;
        g.gridData = static_cast<uint8_t*>(tables->grid);
        g.nodePositions = static_cast<uint8_t* const*>(tables->nodePositions);
        const uint32_t flags = !control->sourceSpace || control->sourceSpace->twoExponents == 1 ? 3 : 1;
        QCXform* xform = nullptr;
        if (!tables->grid || QCXform_Create(stages, &geometry, &flags, &xform) != 0 || !xform)
            rc = QCCORR_ERR_XFORM;
        else
            tables->transform = xform;
    }
    // Done on success and failure alike, as lines now go through the transform alone.
    // QCCorr_CorrectPixels reads the curves and must not be given these tables afterwards.
    QCCorr_FreeCurves(tables);
    QCCorr_FreeBuffers(tables);
    if (rc)
        QCCorr_Release(tables);
    return rc;
}

int QCCorr_ApplyLine(QCColorControl* control, const QCCorrObject* object, QCCorrTables* tables,
                     const uint8_t* source, uint8_t* destination) {
    if (!control || !object || !tables || !source || !destination)
        return QCCORR_ERR_ARG;
    QCXform* xform = tables->transform;
    if (!xform || !xform->steps[0])
        return QCCORR_ERR_XFORM;
    // Only the width is compared, so pixel kinds and depth must stay as they were when the
    // transform was built; a line of another width sets the geometry anew.
    if (control->lineWidth != xform->steps[0]->geometry.pixels) {
        QCGeometry geometry{};
        if (QCXform_GetInputFormat(control, &geometry) || QCXform_SetGeometry(xform, &geometry))
            return QCCORR_ERR_XFORM;
    }
    return QCMapError(QCXform_ApplyStep(xform->steps[0], 1, source, destination)) ? QCCORR_ERR_XFORM : 0;
}
