// Scene classification: a fixed 40-38-2 logistic network on the sampled brightness, hue and saturation
// of the area grid and the highest luma tells scenery and night shots from ordinary photos.
#pragma once

#include "qc_records.h"
#include "qc_tree.h"

enum { QCSCENE_FEATURES = 40, QCSCENE_HIDDEN = 38, QCSCENE_OUTPUTS = 2 };

struct QCNNMatrix {
    int32_t rows;
    int32_t columns;
    double* data; // rows x columns, row after row; a zone block
    QCZone* zone;
};

struct QCNNetwork {
    QCNNMatrix* weights;     // 2 layers
    QCNNMatrix* activations; // input, hidden and output vectors, each with its bias row last
    int32_t inputCount;
    int32_t hiddenLayers;
    int32_t outputCount;
};

int QCNNMatrix_Init(QCNNMatrix* m, int32_t rows, int32_t columns, double value, QCZone* zone);
int QCNNMatrix_Release(QCNNMatrix* m);
int QCNN_Forward(QCNNetwork* network, double* outputs);
// The 40 features of the photo sampled below root, each count / 255; -1 when memory runs out or a key
// is missing.
int QCScene_ReadFeatures(QCTreeNode* root, double features[QCSCENE_FEATURES]);
// confidences: standard, portrait, scenery, night, set to 0 by the caller; one of them becomes 100.
int QCScene_Classify(const QCAnalysis* analysis, int32_t confidences[4]);

// The built-in weights in bytes (weight = byte / 6), row after row.
extern const int8_t kQCSceneLayer1[QCSCENE_HIDDEN * (QCSCENE_FEATURES + 1)];
extern const int8_t kQCSceneLayer2[QCSCENE_OUTPUTS * (QCSCENE_HIDDEN + 1)];
