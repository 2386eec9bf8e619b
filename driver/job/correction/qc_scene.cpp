/*
 * Runs a small fixed neural network on numbers read from the photo's tree and writes the verdict
 * back under .Scene. QCScene_Classify loads the byte tables into weight matrices, puts the
 * features in the first activation and calls QCNN_Forward, which builds each further activation
 * from the one before. The matrices hold zone blocks and must start zeroed, because
 * QCNNMatrix_Init first releases what a matrix already holds. They are released before the outputs
 * are judged.
 */
#include "qc_scene.h"

#include <cmath>

namespace {

// Hidden units, outputs, then the rows and columns of the two weight matrices.
constexpr int32_t kLayers[6] = {38, 2, 39, 3, 41, 39};
const int8_t* const kTables[2] = {kQCSceneLayer1, kQCSceneLayer2};

void drop(QCNNMatrix& m) {
    if (m.data)
        QCMem_Release(m.data);
    m.data = nullptr;
}

} // namespace

// Sizes that are not positive and a failed allocation give -1 with data null, so
// QCNNMatrix_Release may follow in either case.
int QCNNMatrix_Init(QCNNMatrix* m, int32_t rows, int32_t columns, double value, QCZone* zone) {
    drop(*m);
    m->rows = rows;
    m->columns = columns;
    m->zone = zone;
    if (rows <= 0 || columns <= 0)
        return -1;
    m->data =
        static_cast<double*>(QCMem_Calloc(zone, uint32_t(rows * columns) * uint32_t(sizeof(double)), 0));
    if (!m->data)
        return -1;
    for (int32_t i = 0; i < rows * columns; ++i)
        m->data[i] = value;
    return 0;
}

int QCNNMatrix_Release(QCNNMatrix* m) {
    drop(*m);
    m->rows = m->columns = 0;
    return 0;
}

// activations[0] must be filled, bias row included, before the call. Each value of the next layer
// is the logistic function of a weighted sum, so a sum of 0 gives 0.5. outputs may be null.
int QCNN_Forward(QCNNetwork* n, double* outputs) {
    for (int j = 1; j <= n->hiddenLayers + 1; ++j) {
        const QCNNMatrix& w = n->weights[j - 1];
        const QCNNMatrix& a = n->activations[j - 1];
        if (a.rows != w.columns) {
            QCDebugPrint("QCNNMatrix_MulMatrix() error !! matrix1(%d,%d),matrix2(%d,%d)\n", w.columns, w.rows,
                         a.columns, a.rows);
            return -1;
        }
        QCNNMatrix& out = n->activations[j];
        if (QCNNMatrix_Init(&out, w.rows, a.columns, 0.0, w.zone) != 0)
            return -1;
        for (int32_t k = 0; k < w.rows; ++k)
            for (int32_t l = 0; l < a.columns; ++l) {
                double sum = 0.0;
                for (int32_t i = 0; i < w.columns; ++i)
                    sum += w.data[k * w.columns + i] * a.data[i * a.columns + l];
                out.data[k * out.columns + l] = 1.0 / (std::exp(-sum) + 1.0);
            }
        // The last row is the bias input of the next layer, so its computed value is replaced by
        // 1. The output layer has this row too; outputCount, 2 of 3 rows, leaves it out.
        out.data[(out.rows - 1) * out.columns] = 1.0;
    }
    if (outputs)
        for (int32_t i = 0; i < n->outputCount; ++i)
            outputs[i] =
                n->activations[n->hiddenLayers + 1].data[i * n->activations[n->hiddenLayers + 1].columns];
    return 0;
}

int QCScene_Classify(const QCAnalysis* analysis, int32_t confidences[4]) {
    if (!analysis || !analysis->root || !confidences)
        return -1;
    QCTreeNode* root = analysis->root;
    QCZone* zone = QCMem_ZoneOf(root);
    double features[QCSCENE_FEATURES];
    if (QCScene_ReadFeatures(root, features) != 0)
        return -1;

    QCNNMatrix weights[2] = {};
    QCNNMatrix activations[3] = {};
    QCNNetwork net{weights, activations, QCSCENE_FEATURES, 1, QCSCENE_OUTPUTS};
    auto releaseAll = [&] {
        for (QCNNMatrix& m : weights)
            QCNNMatrix_Release(&m);
        for (QCNNMatrix& m : activations)
            QCNNMatrix_Release(&m);
    };
    int rc = 0;
    for (int l = 0; l < 2 && rc == 0; ++l) {
        rc = QCNNMatrix_Init(&weights[l], kLayers[2 + l], kLayers[4 + l], 0.0, zone);
        // The tables have no row for the bias, so the last row stays 0: of 39 rows, 38 come from
        // the first table. A byte of -9 becomes the weight -1.5.
        for (int32_t r = 0; r < weights[l].rows - 1 && rc == 0; ++r)
            for (int32_t c = 0; c < weights[l].columns; ++c)
                weights[l].data[r * weights[l].columns + c] = kTables[l][r * weights[l].columns + c] / 6.0;
    }
    if (rc == 0)
        rc = QCNNMatrix_Init(&activations[0], QCSCENE_FEATURES + 1, 1, 0.0, zone);
    // A failed network answers -1 rather than a verdict on zeros.
    if (rc == 0) {
        for (int i = 0; i < QCSCENE_FEATURES; ++i)
            activations[0].data[i] = features[i];
        activations[0].data[QCSCENE_FEATURES] = 1.0;
    }
    double out[QCSCENE_OUTPUTS] = {};
    if (rc == 0)
        rc = QCNN_Forward(&net, out);
    // Runs after success and failure alike; a matrix that was never filled has null data and
    // nothing to free.
    releaseAll();
    if (rc != 0)
        return -1;

    const double s = out[0], t = out[1];
    const char* verdict = "normal";
    int slot = 0;
    // Exactly one output must reach 0.5; 0.7 with 0.6 stays normal, as does 0.3 with 0.2.
    if (s >= 0.5 && t < 0.5)
        verdict = "scenery", slot = 2;
    else if (t >= 0.5 && s < 0.5)
        verdict = "night", slot = 3;
    const QCParamEntry set[] = {
        {".Scene", QCV_NONE, 0, {}},
        {".Scene.scenery", QCV_DOUBLE, 0, {.cptr = &s}},
        {".Scene.night", QCV_DOUBLE, 0, {.cptr = &t}},
        {".Scene.scene", QCV_STRING, 0, {.cptr = verdict}},
        {nullptr, 0, 0, {}},
    };
    if (QCTree_SetValues(zone, root, set) == nullptr)
        return -1;
    // Set only after the keys are stored, so a failure leaves confidences untouched.
    confidences[slot] = 100;
    return 0;
}
