// Linking: colour stages become a flat list of curves, matrices and grids, evaluated in fixed point to
// place the nodes and fill the linked grid.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "qc_math.h"
#include "qc_memory.h"
#include "qc_xform.h"

namespace {

constexpr double kOne28 = 268435456.0; // RGB and YCbCr 1.0
constexpr double kWhite[3] = {0.9642, 1.0, 0.82491};

struct FixedMatrix {
    int32_t rows[3][3];
    int32_t offsets[3];
};
// Over 1024, offsets over 256.
constexpr FixedMatrix kYccToRgb = {{{1024, 0, 1436}, {1024, -352, -731}, {1024, 1815, 0}}, {0, -128, -128}};
// The first row sums to 1024 and the other two to 0, so a grey keeps its value as luma and gets
// chroma of exactly 128/256.
constexpr FixedMatrix kRgbToYcc = {{{306, 601, 117}, {-173, -339, 512}, {512, -429, -83}}, {0, 128, 128}};

constexpr int32_t kLinkNodeCounts[3] = {QCLINK_NODES, QCLINK_NODES, QCLINK_NODES};

// NaN becomes 0 and values out of range saturate, because casting them directly is undefined.
int32_t toInt32(double v) {
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return int32_t(v);
}

bool stageUsable(const QCColorStage& s) {
    return s.present == 1 && s.srcSpace >= 0 && s.dstSpace >= 0 && (s.kind == 0 || s.kind == 1);
}

// Direction 0 makes QCLink_PrepareStages take the matrix as it stands, and with no XYZ side it is
// not fitted to the white either.
void addFixedMatrix(QCLinkStage* e, const FixedMatrix& m, int32_t in, int32_t out) {
    e->kind = QCLK_MATRIX;
    e->inSpace = in;
    e->outSpace = out;
    e->rows = e->columns = 3;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            e->matrix[i][j] = {m.rows[i][j], 1024};
        e->offsets[i] = {m.offsets[i], 256};
    }
    e->hasOffsets = true;
    e->direction = 0;
}

// Refuses a zero denominator, where QCRational_Value would count it as 0. QCLink_PrepareStages
// then goes on with the matrix it already had.
bool toDoubles(const QCRational in[3][3], double a[3][3]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            if (in[i][j].den == 0)
                return false;
            a[i][j] = double(in[i][j].num) / double(in[i][j].den);
        }
    return true;
}

// Runs the point through the stages in order, each reading the out of the one before. The contexts
// must exist, so QCLink_PrepareStages comes first. They are also scratch space, so one list cannot
// serve two threads at once.
void evalList(QCLinkList* list, const int32_t point[3], int32_t result[3], int linkFlags) {
    for (int e = 0; e < list->count; ++e) {
        QCLinkContext* ctx = &list->contexts[e];
        const int32_t* from = e == 0 ? point : list->contexts[e - 1].out;
        std::memcpy(ctx->in, from, sizeof(ctx->in));
        const QCLinkStage* s = &list->stages[e];
        if (s->kind == QCLK_MATRIX)
            QCLinkStage_EvalMatrix(s, ctx, linkFlags);
        else if (s->kind == QCLK_GRID)
            QCLinkStage_EvalGrid(s, ctx);
        else
            QCLinkStage_EvalCurves(s, ctx);
    }
    std::memcpy(result, list->count ? list->contexts[list->count - 1].out : point, 3 * sizeof(int32_t));
}

// The diagonal cell's corners are grouped in threes; a value out of 0..255 hands the overflow on.
void fitRange(int32_t v[8][3], const int group[3], int ch) {
    // The excess goes whole to the first partner that can take it, which keeps the sum of the
    // group. Values 250, 260, 100 become 255, 255, 100. If neither partner has room, the value is
    // just clipped and the sum changes.
    for (int g = 0; g < 3; ++g) {
        int32_t& x = v[group[g]][ch];
        int partners[2], n = 0;
        for (int p = 0; p < 3; ++p)
            if (p != g)
                partners[n++] = group[p];
        if (x < 0) {
            int32_t deficit = -x;
            for (int p : partners)
                if (v[p][ch] > deficit) {
                    v[p][ch] -= deficit;
                    break;
                }
            x = 0;
        } else if (x > 255) {
            int32_t excess = x - 255;
            for (int p : partners)
                if (v[p][ch] + excess <= 255) {
                    v[p][ch] += excess;
                    break;
                }
            x = 255;
        }
    }
}

// Shifts the three corners so that each channel has the same sum, which makes their average
// neutral. Sums of 300, 306 and 297 have the rounded mean 301, so the channels change by +1, -5
// and +4 in total.
void balanceGroup(int32_t v[8][3], const int group[3]) {
    int32_t sums[3];
    for (int ch = 0; ch < 3; ++ch)
        sums[ch] = v[group[0]][ch] + v[group[1]][ch] + v[group[2]][ch];
    int32_t mean = int32_t(std::trunc((sums[0] + sums[1] + sums[2]) / 3.0 + 0.5));
    for (int ch = 0; ch < 3; ++ch) {
        int32_t d = sums[ch] - mean;
        // The division cuts toward zero, so after the even share is taken off, the remainder is
        // between -2 and 2 and goes to one corner.
        int32_t q = d / 3;
        for (int g = 0; g < 3; ++g)
            v[group[g]][ch] -= q;
        d -= 3 * q;
        int32_t diff[3];
        for (int g = 0; g < 3; ++g) {
            int c = group[g];
            // Bit ch of the corner number says whether the corner lies one step up on that axis.
            // It is then compared with the upper grey, corner 7, and otherwise with the lower
            // grey, corner 0.
            int32_t ref = (c >> ch) & 1 ? v[7][ch] : v[0][ch];
            diff[g] = ref - v[c][ch];
        }
        int32_t x = diff[0], y = diff[1], z = diff[2];
        if (d < 0) {
            // A missing amount raises the corner that lies furthest below its grey; a surplus, in
            // the other branch, lowers the one furthest above it.
            int pick = x >= y && x >= z ? 0 : y >= z ? 1 : 2;
            v[group[pick]][ch] += -d;
        } else {
            int pick = x <= y && x <= z ? 0 : z < y ? 2 : 1;
            v[group[pick]][ch] -= d;
        }
        fitRange(v, group, ch);
    }
}

// The grey response of the list at 256 steps; YCbCr inputs keep their chroma neutral.
void QCLink_EvalRamp(QCLinkList* list, int32_t response[3][256]) {
    bool ycc = list->stages[0].inSpace == QCLS_YCC;
    for (int i = 0; i < 256; ++i) {
        // The product needs 64 bits, as 255 * 2^28 overflows an int32_t. Step 255 gives exactly
        // 2^28, which is 1.0.
        int32_t v = int32_t(int64_t(i) * 0x10000000 / 255);
        int32_t point[3] = {v, ycc ? 0x8000000 : v, ycc ? 0x8000000 : v};
        int32_t out[3];
        // The ramp is taken with flags of 0, so the node placement does not depend on the flags
        // the grid is filled with.
        evalList(list, point, out, 0);
        // Brings 2^28 down to 65536 with rounding and caps it at 65535. Negative results pass
        // through, and the adaptive placement treats them as black.
        for (int k = 0; k < 3; ++k)
            response[k][i] = std::min<int32_t>(int32_t((int64_t(out[k]) + 0x800) >> 12), 65535);
    }
}

int QCLink_PlaceNodes(QCLinkList* list, QCNodeSet* nodes) {
    int rc = QCLink_PrepareStages(list);
    if (rc != 0)
        return rc;
    int32_t response[3][256];
    QCLink_EvalRamp(list, response);
    // The response is on the stack by now, so the contexts can go before the allocation below,
    // whose failure then needs no clean-up here.
    QCLink_FreeStages(list);

    auto* block =
        static_cast<uint8_t*>(QCBlockAlloc(1, 3 * sizeof(int32_t) + 3 * sizeof(uint8_t*) + 3 * QCLINK_NODES));
    if (!block)
        return QCLINK_MEMORY;
    // Pointers, counts and node bytes share this one block, so none of them may be freed by
    // itself.
    nodes->block = block;
    // The pointer array first, so that it stays aligned.
    nodes->positions = reinterpret_cast<uint8_t**>(block);
    nodes->nodeCounts = reinterpret_cast<int32_t*>(block + 3 * sizeof(uint8_t*));
    uint8_t* arrays = block + 3 * sizeof(int32_t) + 3 * sizeof(uint8_t*);
    nodes->valueType = 0;
    nodes->dimensions = 3;
    nodes->bits = 8;

    int32_t in = list->stages[0].inSpace, out = list->stages[list->count - 1].outSpace;
    int placed[3][QCLINK_NODES];
    if (in == QCLS_RGB && out == QCLS_RGB) {
        for (int d = 0; d < 3; ++d)
            QCNodes_PlaceAdaptive(QCLINK_NODES, response[d], placed[d]);
    } else if (in == QCLS_RGB && out == QCLS_YCC) {
        // Response 0 is the luma here; the chroma of a grey ramp says nothing about where nodes
        // are needed, so all three axes follow the luma.
        for (int d = 0; d < 3; ++d)
            QCNodes_PlaceAdaptive(QCLINK_NODES, response[0], placed[d]);
    } else if (in == QCLS_YCC && (out == QCLS_RGB || out == QCLS_YCC)) {
        // Only the first axis is placed by the response. The ramp holds both chroma inputs still,
        // so it has no shape to offer for them and they get even spacing.
        int32_t mean[256];
        for (int i = 0; i < 256; ++i)
            mean[i] =
                out == QCLS_RGB ? (response[0][i] + response[1][i] + response[2][i]) / 3 : response[0][i];
        QCNodes_PlaceAdaptive(QCLINK_NODES, mean, placed[0]);
        QCNodes_PlaceUniform(QCLINK_NODES, placed[1]);
        QCNodes_PlaceUniform(QCLINK_NODES, placed[2]);
    } else {
        for (int d = 0; d < 3; ++d)
            QCNodes_PlaceUniform(QCLINK_NODES, placed[d]);
    }
    for (int d = 0; d < 3; ++d) {
        nodes->nodeCounts[d] = QCLINK_NODES;
        nodes->positions[d] = arrays + d * QCLINK_NODES;
        for (int k = 0; k < QCLINK_NODES; ++k)
            nodes->positions[d][k] = uint8_t(placed[d][k]);
    }
    return 0;
}

// Samples the whole list at each crossing of the nodes, so QCLink_PlaceNodes must have filled
// them. The contexts are built again, since the placement released its own.
int QCLink_ComputeGrid(QCLinkList* list, const QCNodeSet* nodes, QCGridDesc* grid) {
    int rc = QCLink_PrepareStages(list);
    if (rc != 0)
        return rc;
    constexpr uint32_t kGridBytes = QCLINK_NODES * QCLINK_NODES * QCLINK_NODES * 3;
    auto* block = static_cast<uint8_t*>(QCBlockAlloc(1, 3 * sizeof(int32_t) + kGridBytes));
    if (!block) {
        QCLink_FreeStages(list);
        return QCLINK_MEMORY;
    }
    grid->block = block;
    grid->nodeCounts = reinterpret_cast<int32_t*>(block);
    std::memcpy(grid->nodeCounts, kLinkNodeCounts, sizeof(kLinkNodeCounts));
    grid->gridData = block + 3 * sizeof(int32_t);
    uint8_t* p = grid->gridData;
    // The last axis runs fastest with the channels inside it. The strides in QCLink_PrepareStages
    // and the indexing in QCGrid_BalanceGrey rely on this order.
    for (int i0 = 0; i0 < QCLINK_NODES; ++i0)
        for (int i1 = 0; i1 < QCLINK_NODES; ++i1)
            for (int i2 = 0; i2 < QCLINK_NODES; ++i2) {
                // Position 128 becomes 2^27, exactly the neutral chroma, whereas 255 ends a little
                // below 2^28.
                int32_t point[3] = {int32_t(nodes->positions[0][i0]) << 20,
                                    int32_t(nodes->positions[1][i1]) << 20,
                                    int32_t(nodes->positions[2][i2]) << 20};
                int32_t out[3];
                evalList(list, point, out, list->linkFlags);
                // Half a step is added in 64 bits before the shift, so that it cannot overflow. An
                // output of 2^28 gives 256 and is clamped to 255.
                for (int k = 0; k < 3; ++k)
                    *p++ = uint8_t(std::clamp<int64_t>((int64_t(out[k]) + (1 << 19)) >> 20, 0, 255));
            }
    grid->inSpace = list->stages[0].inSpace;
    grid->outSpace = list->stages[list->count - 1].outSpace;
    grid->valueType = 0;
    grid->dimensions = 3;
    grid->bits = 8;
    grid->outputChannels = 3;
    // Balancing needs the finished grid, as it changes the neighbours of the grey diagonal
    // together.
    if ((list->linkFlags & QCLINK_FLAG_BALANCE) && grid->inSpace == QCLS_RGB && grid->outSpace == QCLS_RGB)
        QCGrid_BalanceGrey(grid->gridData, QCLINK_NODES, 3);
    QCLink_FreeStages(list);
    return 0;
}

} // namespace

int QCMapError(int code) {
    switch (code) {
    case 0:
    case 1000:
        return 0;
    case -1000:
        return QCE_MEMORY;
    case -1200:
        return QCE_RESERVED;
    case -1400:
    case -1600:
    case -1601:
    case -2400:
        return QCE_UNSUPPORTED;
    case -1800:
    case -2000:
        return QCE_RANGE;
    case -2200:
        return QCE_GEOMETRY;
    default:
        return QCE_OTHER;
    }
}

// The same numbers mean other things here than in QCMapError: -1000 is a memory error there and
// unsupported here, while -1800 is a range error there and memory here. Codes of the linker must
// go through this one.
int QCLink_MapError(int code) {
    switch (code) {
    case 0:
    case 1000:
        return 0;
    case -1800:
        return QCE_MEMORY;
    case -2000:
        return QCE_RESERVED;
    case -1000:
    case -1600:
    case -2400:
        return QCE_UNSUPPORTED;
    case -1200:
    case -1400:
        return QCE_RANGE;
    case -2200:
        return QCE_GEOMETRY;
    default:
        return QCE_OTHER;
    }
}

// A space without a counterpart becomes QCLS_NONE. As the first or last space of a list it leads
// to evenly spaced nodes.
int32_t QCLink_MapSpace(int32_t space) {
    switch (space) {
    case QCSS_RGB:
        return QCLS_RGB;
    case QCSS_XYZ:
        return QCLS_XYZ;
    case QCSS_YCC:
        return QCLS_YCC;
    default:
        return QCLS_NONE;
    }
}

// Gives an upper bound for QCLink_BuildStages, which writes without a bounds check. Stages not in
// use are counted too. Two stages of kind 0 with input format 6 give 2 + 2 + 1 = 5.
int QCLink_ListCapacity(const QCColorStage* stages, int stageCount, int inputFormat, int outputFormat) {
    int n = (inputFormat == 6) + (outputFormat == 6);
    for (int i = 0; i < stageCount; ++i)
        n += stages[i].kind == 0 ? 2 : 1;
    return n;
}

int QCLink_BuildStages(QCLinkStage* list, const QCColorStage* stages, int stageCount, int inputFormat,
                       int outputFormat) {
    int n = 0;
    if (inputFormat == 6)
        addFixedMatrix(&list[n++], kYccToRgb, QCLS_YCC, QCLS_RGB);
    for (int i = 0; i < stageCount; ++i) {
        const QCColorStage& s = stages[i];
        // A stage that is not in use adds nothing; the creation's check has passed it.
        if (!stageUsable(s))
            continue;
        int32_t in = QCLink_MapSpace(s.srcSpace), out = QCLink_MapSpace(s.dstSpace);
        if (s.kind == 1) {
            QCLinkStage& e = list[n++];
            e.kind = QCLK_GRID;
            e.inSpace = in;
            e.outSpace = out;
            // The fields are copied but the grid data they point to is still the caller's, so it
            // must stay alive until the link is done.
            e.grid = s.grid;
            continue;
        }
        QCLinkStage curves{};
        curves.kind = QCLK_CURVES;
        curves.inSpace = in;
        curves.outSpace = out;
        curves.channels = 3;
        for (int c = 0; c < 3; ++c) {
            QCCurveRecord& r = curves.curves[c];
            // Type 5 makes the curve use its second exponent for negative values; type 0 uses the
            // first for both signs.
            r.type = s.mc.curveKind == 1 ? 5 : 0;
            r.gamma = QCRational_Value(s.mc.firstExponents[c]);
            r.gamma2 = QCRational_Value(s.mc.secondExponents[c]);
            r.inverse = s.mc.direction;
        }
        QCLinkStage matrix{};
        matrix.kind = QCLK_MATRIX;
        matrix.inSpace = in;
        matrix.outSpace = out;
        matrix.rows = matrix.columns = 3;
        std::memcpy(matrix.matrix, s.mc.matrix, sizeof(matrix.matrix));
        matrix.direction = s.mc.direction;
        // The curves belong to the RGB side. Coming from XYZ the matrix must therefore run first,
        // and going to XYZ the curves make the values linear before it.
        bool matrixFirst = s.srcSpace == QCSS_XYZ;
        list[n++] = matrixFirst ? matrix : curves;
        list[n++] = matrixFirst ? curves : matrix;
    }
    if (outputFormat == 6)
        addFixedMatrix(&list[n++], kRgbToYcc, QCLS_RGB, QCLS_YCC);
    return n;
}

int QCMatrix_Invert(const QCRational in[3][3], QCRational out[3][3]) {
    double a[3][3];
    if (!toDoubles(in, a))
        return QCLINK_MATRIX;
    double det = QCMath_Det3(a);
    // A singular matrix is replaced by the diagonal of the white point, so the call still
    // succeeds. Its first entry is then 65536 / 0.9642, stored as 67969.
    if (det == 0.0) {
        std::memset(a, 0, sizeof(a));
        for (int i = 0; i < 3; ++i)
            a[i][i] = kWhite[i];
        det = kWhite[0] * kWhite[1] * kWhite[2];
    }
    double inv[3][3];
    QCMath_Inverse3(a, det, inv);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = {toInt32(std::trunc(inv[i][j] * 65536.0)), 65536};
    return 0;
}

int QCMatrix_FitToWhite(const QCRational in[3][3], QCRational out[3][3]) {
    double m[3][3];
    if (!toDoubles(in, m))
        return QCLINK_MATRIX;
    for (int pass = 0; pass < 2; ++pass) {
        double sums[3];
        for (int k = 0; k < 3; ++k)
            sums[k] = m[k][0] + m[k][1] + m[k][2];
        for (int k = 0; k < 3; ++k) {
            // The gap between a row's sum and the white is split evenly over its three entries, so
            // that RGB white gives kWhite. A row summing to 0.97 against 0.9642 loses 0.0058,
            // about 0.00193 an entry. The second pass has just the rounding left to take up.
            double delta = kWhite[k] <= sums[k] ? -(sums[k] - kWhite[k]) / 3 : (kWhite[k] - sums[k]) / 3;
            for (int j = 0; j < 3; ++j)
                m[k][j] += delta;
        }
    }
    // With 2^28 as denominator an entry of 8 or more no longer fits, and toInt32 saturates it.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = {toInt32(std::trunc(m[i][j] * kOne28 + 0.5)), 1 << 28};
    return 0;
}

// Scales each row so that the white point gives a device value near 1. The step is divided by the
// plain row sum and not by the white-weighted one, so one pass falls short: with w = 1.02 and s =
// 1.1 the first pass gives 1.00145 and the second about 1.0001.
int QCMatrix_FitToDevice(const QCRational in[3][3], QCRational out[3][3]) {
    double m[3][3];
    if (!toDoubles(in, m))
        return QCLINK_MATRIX;
    for (int pass = 0; pass < 2; ++pass) {
        double w[3];
        for (int k = 0; k < 3; ++k)
            w[k] = kWhite[0] * m[k][0] + m[k][1] + kWhite[2] * m[k][2];
        for (int k = 0; k < 3; ++k) {
            double s = m[k][0] + m[k][1] + m[k][2];
            // A row that sums to 0 has no factor to scale by and stays as it is.
            if (s == 0)
                continue;
            for (int j = 0; j < 3; ++j)
                m[k][j] += w[k] >= 1 ? -m[k][j] * (w[k] - 1) / s : m[k][j] * (1 - w[k]) / s;
        }
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = {toInt32(std::trunc(m[i][j] * kOne28)), 1 << 28};
    return 0;
}

// Works out per stage what the evaluation needs and hangs it on the list. After success the caller
// must call QCLink_FreeStages before preparing again, or the old contexts are lost; after an error
// there is nothing to release.
int QCLink_PrepareStages(QCLinkList* list) {
    if (list->count < 1)
        return QCLINK_UNSUPPORTED;
    auto* contexts = QCBlockNew<QCLinkContext>(uint32_t(list->count));
    if (!contexts)
        return QCLINK_MEMORY;
    list->contexts = contexts;
    for (int e = 0; e < list->count; ++e) {
        const QCLinkStage& s = list->stages[e];
        QCLinkContext& ctx = contexts[e];
        if (s.kind == QCLK_MATRIX) {
            QCRational m[3][3], t[3][3];
            std::memcpy(m, s.matrix, sizeof(m));
            // A failed inversion is not reported: the matrix is then used uninverted.
            if (s.direction == 1 && QCMatrix_Invert(m, t) == 0)
                std::memcpy(m, t, sizeof(m));
            // The fit has to follow the inversion, since it adjusts the matrix in the direction in
            // which it will be applied.
            if (s.inSpace == QCLS_RGB && s.outSpace == QCLS_XYZ && QCMatrix_FitToWhite(m, t) == 0)
                std::memcpy(m, t, sizeof(m));
            else if (s.inSpace == QCLS_XYZ && s.outSpace == QCLS_RGB && QCMatrix_FitToDevice(m, t) == 0)
                std::memcpy(m, t, sizeof(m));
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j)
                    ctx.matrix[i][j] = QCRational_Value(m[i][j]);
                ctx.offsets[i] = s.hasOffsets ? QCRational_Value(s.offsets[i]) : 0.0;
            }
        } else if (s.kind == QCLK_GRID) {
            const QCGridFields& g = s.grid;
            if (g.valueType < 0 || g.valueType > 2 || g.inputChannels != 3 || g.outputChannels < 1 ||
                g.outputChannels > 3 || !g.nodeCounts || !g.gridData) {
                QCLink_FreeStages(list);
                return QCLINK_UNSUPPORTED;
            }
            // Interpolation reads a node and its upper neighbour, so each axis needs two. Above
            // 256 the cell number would not fit the uint8_t table.
            for (int i = 0; i < 3; ++i)
                if (g.nodeCounts[i] < 2 || g.nodeCounts[i] > 256) {
                    QCLink_FreeStages(list);
                    return QCLINK_UNSUPPORTED;
                }
            // Strides count bytes of samples, last axis first: a grid of 17 nodes an axis with 3
            // channels has strides 3, 51 and 867.
            ctx.strides[2] = g.outputChannels;
            ctx.strides[1] = ctx.strides[2] * g.nodeCounts[2];
            ctx.strides[0] = ctx.strides[1] * g.nodeCounts[1];
            // Bit b of the corner number means one step on axis b, so corner 5 is strides[0] +
            // strides[2].
            for (int c = 0; c < 8; ++c) {
                ctx.corners[c] = 0;
                for (int b = 0; b < 3; ++b)
                    if (c & (1 << b))
                        ctx.corners[c] += ctx.strides[b];
            }
            // For each byte value the table holds the last node at or below it: with nodes 0, 20,
            // 40 the value 25 gives 1. The index only moves forward, so positions must ascend.
            if (g.nodePositions)
                for (int i = 0; i < 3; ++i) {
                    int k = 0;
                    for (int v = 0; v < 256; ++v) {
                        while (k + 1 < g.nodeCounts[i] && g.nodePositions[i][k + 1] <= v)
                            ++k;
                        ctx.cells[i][v] = uint8_t(k);
                    }
                }
        }
    }
    return 0;
}

// Releases the contexts alone; the stages stay valid and the list can be prepared again.
void QCLink_FreeStages(QCLinkList* list) {
    QCBlockFree(list->contexts);
    list->contexts = nullptr;
}

void QCLink_Eval(QCLinkList* list, const int32_t point[3], int32_t result[3]) {
    evalList(list, point, result, list->linkFlags);
}

void QCLinkStage_EvalMatrix(const QCLinkStage* s, QCLinkContext* ctx, int linkFlags) {
    // RGB 1.0 is 2^28 but XYZ 1.0 is 2^27, which leaves XYZ more headroom in an int32_t. The
    // factor converts between the two scales.
    double scale = 1.0;
    if (s->inSpace == QCLS_XYZ && s->outSpace == QCLS_RGB)
        scale = 2.0;
    else if (s->inSpace == QCLS_RGB && s->outSpace == QCLS_XYZ)
        scale = 0.5;
    bool yccIn = s->inSpace == QCLS_YCC;
    double in[3];
    // Offsets of a YCbCr input are added before the matrix, to centre the chroma on 0; for other
    // inputs they are added to the result below.
    for (int j = 0; j < 3; ++j)
        in[j] = ctx->in[j] + (yccIn && s->hasOffsets ? std::trunc(ctx->offsets[j] * kOne28) : 0.0);
    for (int i = 0; i < 3; ++i) {
        double sum = 0;
        for (int j = 0; j < 3; ++j)
            sum += in[j] * ctx->matrix[i][j] * scale;
        int32_t v = toInt32(std::trunc(sum));
        if (yccIn) {
            // Strong chroma can leave the RGB range: Y = 0 with the last input at 0 gives a red of
            // about -0.70. The flag lets such values travel on to the next stage.
            if (s->outSpace == QCLS_RGB && !(linkFlags & QCLINK_FLAG_KEEP_NEGATIVE) && v < 0)
                v = 0;
        } else if (s->hasOffsets) {
            v = toInt32(double(v) + std::trunc(ctx->offsets[i] * kOne28));
        }
        ctx->out[i] = v;
    }
}

// Takes a magnitude and returns 0 to 2^28 - 1; the sign is passed apart and serves to choose the
// exponent. At half scale, gamma 2.2 gives about 0.218, and with inverse set the exponent is 1 /
// 2.2.
int32_t QCCurve_Eval(const QCCurveRecord* curve, int32_t v, bool negative) {
    constexpr double kMax = 268435455.0;
    double x = std::clamp(v / kMax, 0.0, 1.0);
    double e = curve->type == 5 && negative ? curve->gamma2 : curve->gamma;
    if (curve->inverse == 1)
        e = 1.0 / e;
    double y = std::pow(x, e);
    // NaN has to go before the minimum, which would let it through to the integer cast. The
    // minimum also catches the infinity that 0 raised to a negative power gives.
    if (!(y == y))
        y = 0;
    y = std::min(y, 1.0);
    return int32_t(std::trunc(y * kMax + 0.5));
}

void QCLinkStage_EvalCurves(const QCLinkStage* s, QCLinkContext* ctx) {
    for (int i = 0; i < 3; ++i) {
        int32_t v = ctx->in[i];
        bool negative = v < 0;
        // The curve sees the magnitude and the sign is put back afterwards. INT32_MIN has no
        // positive counterpart, so it becomes INT32_MAX.
        if (negative)
            v = v == INT32_MIN ? INT32_MAX : -v;
        int32_t y = QCCurve_Eval(&s->curves[i], v, negative);
        ctx->out[i] = y <= 0 ? 0 : negative ? -y : y;
    }
}

void QCLinkStage_EvalGrid(const QCLinkStage* s, QCLinkContext* ctx) {
    const QCGridFields& g = s->grid;
    int64_t frac[3];
    int64_t base = 0;
    for (int i = 0; i < 3; ++i) {
        int64_t v = ctx->in[i];
        // Inputs drop to a scale where 65536 is 1.0, and negative ones count as 0.
        int64_t w = v < 0 ? 0 : (v + 2048) >> 12;
        int32_t count = g.nodeCounts[i];
        int64_t k, f;
        if (g.nodePositions) {
            k = ctx->cells[i][std::min<int64_t>((w + 128) >> 8, 255)];
            if (k < count - 1) {
                int64_t a = g.nodePositions[i][k], b = g.nodePositions[i][k + 1];
                f = b == a ? 0 : (w - 256 * a) * 255 / (b - a);
            } else {
                // On the last node there is no upper neighbour, so the cell below is used with the
                // full weight on its upper corner.
                k = count - 2;
                f = 65536;
            }
        } else {
            // With even spacing the product holds the cell in its upper bits and the fraction in
            // the lower 16: w = 32768 with 17 nodes gives 524288, cell 8 and fraction 0.
            int64_t t = w * (count - 1);
            k = t >> 16;
            f = t & 0xFFFF;
            if (k >= count - 1) {
                k = count - 2;
                f = 65536;
            }
        }
        frac[i] = f;
        base += k * ctx->strides[i];
    }
    const uint8_t* cell = g.gridData + base;
    auto entry = [&](int corner, int ch) { return int64_t(cell[ctx->corners[corner] + ch]) << 8; };
    int channels = g.outputChannels;
    // RGB is interpolated over four corners: from corner 0 to 7, stepping first along the axis
    // with the largest fraction. Fractions 40000, 20000, 10000 use corners 0, 1, 3, 7 with weights
    // 25536, 20000, 10000, 10000, which sum to 65536. Equal fractions leave just corners 0 and 7,
    // so greys depend on the diagonal alone.
    if (s->inSpace == QCLS_RGB) {
        int64_t f0 = frac[0], f1 = frac[1], f2 = frac[2];
        bool t01 = f0 < f1, t02 = f0 < f2, t12 = f1 < f2;
        int c1, c2;
        int64_t w[4];
        if (!t01 && !t12)
            c1 = 1, c2 = 3, w[0] = 65536 - f0, w[1] = f0 - f1, w[2] = f1 - f2, w[3] = f2;
        else if (!t01 && !t02)
            c1 = 1, c2 = 5, w[0] = 65536 - f0, w[1] = f0 - f2, w[2] = f2 - f1, w[3] = f1;
        else if (!t01)
            c1 = 4, c2 = 5, w[0] = 65536 - f2, w[1] = f2 - f0, w[2] = f0 - f1, w[3] = f1;
        else if (!t02)
            c1 = 2, c2 = 3, w[0] = 65536 - f1, w[1] = f1 - f0, w[2] = f0 - f2, w[3] = f2;
        else if (!t12)
            c1 = 2, c2 = 6, w[0] = 65536 - f1, w[1] = f1 - f2, w[2] = f2 - f0, w[3] = f0;
        else
            c1 = 4, c2 = 6, w[0] = 65536 - f2, w[1] = f2 - f1, w[2] = f1 - f0, w[3] = f0;
        for (int ch = 0; ch < channels; ++ch) {
            // The halved weights sum to about 32768, hence the shift by 15 with 0x4000 for
            // rounding. The shift by 12 returns to the 2^28 scale.
            int64_t sum = (w[0] >> 1) * entry(0, ch) + (w[1] >> 1) * entry(c1, ch) +
                          (w[2] >> 1) * entry(c2, ch) + (w[3] >> 1) * entry(7, ch);
            ctx->out[ch] = int32_t(((sum + 0x4000) >> 15) << 12);
        }
    } else {
        for (int ch = 0; ch < channels; ++ch) {
            int64_t v[8];
            for (int c = 0; c < 8; ++c)
                v[c] = entry(c, ch);
            // Each round merges neighbours that differ in the lowest corner bit, so axis 0 goes
            // first and 8 values shrink to 4, 2 and 1. It works in place because a result is
            // written at or below the pair it was read from.
            for (int j = 0, n = 8; j < 3; ++j, n /= 2)
                for (int c = 0; c < n / 2; ++c)
                    v[c] =
                        ((frac[j] >> 1) * v[2 * c + 1] + ((65536 - frac[j]) >> 1) * v[2 * c] + 0x4000) >> 15;
            ctx->out[ch] = int32_t(v[0] << 12);
        }
    }
    for (int ch = channels; ch < 3; ++ch)
        ctx->out[ch] = 0;
}

// Selection sort in which a repeat of the current minimum is overwritten with 255 and so moves to
// the end. Such entries still count in the result: 0, 40, 40, 255 becomes 0, 40, 255, 255 with a
// count of 4.
int QCNodes_SortUnique(int* list, int count) {
    for (int i = 0; i < count; ++i) {
        int min = i;
        for (int j = i + 1; j < count; ++j) {
            if (list[j] < list[min])
                min = j;
            else if (list[j] == list[min])
                list[j] = 255;
        }
        std::swap(list[i], list[min]);
    }
    int n = 0;
    while (n < count && list[n] <= 255)
        ++n;
    return n;
}

// Steps are parts of 256, so 17 nodes fall on 0, 16, 32 and so on. The last would be 256 and is
// set to 255. At least two nodes are needed, as the step divides by nodes - 1.
void QCNodes_PlaceUniform(int nodes, int out[]) {
    for (int i = 0; i < nodes; ++i)
        out[i] = int(std::trunc(i * (256.0 / (nodes - 1)) + 0.5));
    out[nodes - 1] = 255;
}

namespace {
// Ends are refused because the list already holds 0 and 255. A new value goes to the back, so the
// caller must sort again.
void QCNodes_Insert(int* list, int& count, int nodes, int value) {
    if (value < 1 || value > 254 || count >= nodes)
        return;
    for (int i = 0; i < count; ++i)
        if (list[i] == value)
            return;
    list[count++] = value;
}
} // namespace

// Collects places where the slope changes by more than 0.0001, given the scale of 10000000. Those
// within 2 steps of the last candidate compete with it: bends of 5000 at 40 and 8000 at 42 leave
// just 42.
int QCNodes_FindCandidates(int lo, int hi, const int64_t bend[256], int out[256]) {
    int n = 0;
    for (int m = lo; m < hi; ++m) {
        if (m <= lo + 2 || bend[m] <= 1000)
            continue;
        if (n == 0 || m > out[n - 1] + 2)
            out[n++] = m;
        else if (bend[m] > bend[out[n - 1]])
            out[n - 1] = m;
    }
    return n;
}

// Puts nodes where the response bends most, then fills the widest gaps until the count is reached.
// The result ascends from 0 to 255.
int QCNodes_PlaceAdaptive(int nodes, const int32_t r[256], int out[]) {
    double d[256], s[256];
    for (int i = 0; i < 255; ++i)
        d[i] = (r[i + 1] - r[i]) / 65535.0;
    d[255] = d[254];
    // lo is the last step still at or below black and hi the first one near white; the response
    // between them is what the nodes should follow.
    int lo = 0;
    for (int i = 0; i < 255; ++i)
        if (r[i] <= 0)
            lo = i;
    int hi = 255;
    for (int i = 1; i < 256; ++i)
        if (r[i] + 128 >= 0xFF00) {
            hi = i;
            break;
        }
    for (int i = 0; i < 256; ++i) {
        // Near lo and hi the raw slope is kept, so that the flat clipped parts are not smeared
        // into the rise. The same test keeps the seven-step window, whose weights sum to 1, inside
        // the array.
        if (i < lo + 3 || i > hi - 3)
            s[i] = d[i];
        else
            s[i] = 0.05 * d[i - 3] + 0.1 * d[i - 2] + 0.2 * d[i - 1] + 0.3 * d[i] + 0.2 * d[i + 1] +
                   0.1 * d[i + 2] + 0.05 * d[i + 3];
    }
    int64_t e[256];
    for (int i = 1; i < 256; ++i) {
        double diff = std::fabs(s[i] - s[i - 1]);
        e[i] = diff > 1 ? 10000000 : int64_t(std::trunc(diff * 10000000.0));
    }
    e[0] = e[1];

    int cand[256];
    int ncand = QCNodes_FindCandidates(lo, hi, e, cand);
    int64_t bend[256];
    for (int i = 0; i < ncand; ++i)
        bend[i] = e[cand[i]];

    std::vector<int> list;
    list.reserve(nodes + 8);
    list.push_back(0);
    // About half the nodes go to bends and the rest are left for the gaps: 17 nodes give 7.
    int wanted = (nodes + 1) / 2 - 2;
    for (int taken = 0; taken < wanted; ++taken) {
        int best = -1;
        for (int i = 0; i < ncand; ++i)
            if (bend[i] > 0 && (best < 0 || bend[i] > bend[best]))
                best = i;
        if (best < 0)
            break;
        list.push_back(cand[best]);
        // Zero marks a candidate as used, so the next round finds the next strongest.
        bend[best] = 0;
    }
    list.push_back(255);

    // The list grows to the wanted number of nodes in this buffer, so callers must not ask for
    // more than 64.
    int buf[64];
    int count = int(list.size());
    std::copy(list.begin(), list.end(), buf);
    count = QCNodes_SortUnique(buf, count);
    // Nodes at lo and hi keep the bend at each clipped end on a cell border.
    QCNodes_Insert(buf, count, nodes, lo);
    QCNodes_Insert(buf, count, nodes, hi);
    count = QCNodes_SortUnique(buf, count);

    // Of two nodes less than 3 apart the later one goes, which also takes out the repeated 255s.
    // That may remove the end itself: 0, 100, 253, 255 becomes 0, 100, 253, and the line after the
    // loop turns 253 back into 255.
    for (int k = 0; k < count - 1; ++k)
        if (buf[k + 1] - buf[k] < 3) {
            std::copy(buf + k + 2, buf + count, buf + k + 1);
            --count;
        }
    buf[count - 1] = 255;

    if (count > nodes) {
        QCNodes_PlaceUniform(nodes, out);
        return nodes;
    }
    // Each round halves the widest gap, the first one on a tie: 0, 100, 255 gets a node at (100 +
    // 255 + 1) >> 1 = 178.
    while (count < nodes) {
        int widest = 1;
        for (int k = 2; k < count; ++k)
            if (buf[k] - buf[k - 1] > buf[widest] - buf[widest - 1])
                widest = k;
        int mid = (buf[widest - 1] + buf[widest] + 1) >> 1;
        std::copy_backward(buf + widest, buf + count, buf + count + 1);
        buf[widest] = mid;
        ++count;
    }
    std::copy(buf, buf + nodes, out);
    return nodes;
}

// Evens out the corners around the grey diagonal. One diagonal node that is not neutral stops it
// before anything is changed. Neighbouring cells share just a diagonal node, which neither group
// touches, so the order of the cells does not matter.
void QCGrid_BalanceGrey(uint8_t* grid, int n, int channels) {
    auto at = [&](int i0, int i1, int i2) { return grid + ((size_t(i0) * n + i1) * n + i2) * channels; };
    for (int i = 0; i < n; ++i) {
        const uint8_t* p = at(i, i, i);
        if (p[0] != p[1] || p[1] != p[2])
            return;
    }
    // Corner numbers with one bit set are one axis step from the lower grey; those with two bits
    // set are one step short of the upper grey.
    static constexpr int kOneStep[3] = {1, 2, 4};
    static constexpr int kTwoStep[3] = {3, 5, 6};
    for (int i = 0; i + 1 < n; ++i) {
        uint8_t* corner[8];
        int32_t v[8][3];
        for (int c = 0; c < 8; ++c) {
            corner[c] = at(i + (c & 1), i + ((c >> 1) & 1), i + ((c >> 2) & 1));
            for (int ch = 0; ch < 3; ++ch)
                v[c][ch] = corner[c][ch];
        }
        balanceGroup(v, kOneStep);
        balanceGroup(v, kTwoStep);
        for (int c = 0; c < 8; ++c)
            for (int ch = 0; ch < 3; ++ch)
                corner[c][ch] = uint8_t(std::clamp(v[c][ch], 0, 255));
    }
}

// Balances a caller's grid in place and gives no sign when the grid does not qualify. All axes
// need the same node count, as the diagonal is walked with one index; channels past the third are
// stepped over.
void QCClut_BalanceGrey(QCColorStage* stage) {
    if (!stage || stage->kind != 1)
        return;
    const QCGridFields& g = stage->grid;
    if (g.valueType != 0 || g.bits != 8 || g.inputChannels != 3 || g.outputChannels < 3 || !g.nodeCounts ||
        !g.gridData)
        return;
    int n = g.nodeCounts[0];
    if (n < 2 || g.nodeCounts[1] != n || g.nodeCounts[2] != n)
        return;
    QCGrid_BalanceGrey(g.gridData, n, g.outputChannels);
}

// Places the nodes first and then fills the grid at them. The outputs can be set even when an
// error is returned, so the caller has to release what it finds there in that case too.
int QCXform_Link(QCGridDesc** outGrid, QCNodeSet** outNodes, const QCColorStage* stages, int stageCount,
                 int inputFormat, int outputFormat, int, int linkFlags) {
    if (!outGrid || !outNodes || !stages || stageCount < 1)
        return QCE_ARGUMENT;
    *outGrid = nullptr;
    *outNodes = nullptr;
    auto* nodes = QCBlockNew<QCNodeSet>();
    if (!nodes)
        return QCLink_MapError(QCLINK_MEMORY);
    *outNodes = nodes;
    int capacity = QCLink_ListCapacity(stages, stageCount, inputFormat, outputFormat);
    auto* elements = QCBlockNew<QCLinkStage>(uint32_t(std::max(capacity, 1)));
    if (!elements)
        return QCLink_MapError(QCLINK_MEMORY);
    // If no stage is in use the count is 0, and QCLink_PrepareStages refuses the list before its
    // first or last stage is read.
    QCLinkList list{QCLink_BuildStages(elements, stages, stageCount, inputFormat, outputFormat), linkFlags,
                    elements, nullptr};
    int rc = QCLink_PlaceNodes(&list, nodes);
    if (rc == 0) {
        auto* grid = QCBlockNew<QCGridDesc>();
        if (!grid) {
            rc = QCLINK_MEMORY;
        } else {
            *outGrid = grid;
            rc = QCLink_ComputeGrid(&list, nodes, grid);
            // The grid borrows the positions from the node set, so the node set must live as long
            // as the grid.
            grid->nodePositions = nodes->positions;
        }
    }
    // The contexts were already released by the two steps above on each of their paths, so the
    // stage array is all that is left to free.
    QCBlockFree(elements);
    return QCLink_MapError(rc);
}
