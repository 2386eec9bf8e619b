/*
 * Builds the input vector of the scene network from sampling results already stored in the tree:
 * 13 values from each of three lists of averages and one luma maximum, all divided by 255. If a
 * key is missing, features stays untouched.
 */
#include <cstring>

#include "qc_scene.h"

int QCScene_ReadFeatures(QCTreeNode* root, double features[QCSCENE_FEATURES]) {
    QCZone* zone = QCMem_ZoneOf(root);
    auto* counts = static_cast<uint32_t*>(QCMem_Calloc(zone, 76 * sizeof(uint32_t), 0));
    if (!counts)
        return -1;
    // The order of the lists decides which network input each value feeds, so it must match the
    // weight tables.
    const QCParamEntry get[] = {
        {".Sampling.HSBHistogram.0.Ave.2", QCV_COPY_UINTS, 25, {.ptr = counts}},
        {".Sampling.HSBHistogram.0.Ave.0", QCV_COPY_UINTS, 25, {.ptr = counts + 25}},
        {".Sampling.HSBHistogram.0.Ave.1", QCV_COPY_UINTS, 25, {.ptr = counts + 50}},
        {".Sampling.YHistogram.0.Max.0.0", QCV_COPY_UINTS, 1, {.ptr = counts + 75}},
        {nullptr, 0, 0, {}},
    };
    // The copy codes leave a missing key's place alone; every key must stand.
    bool present = true;
    for (const QCParamEntry* e = get; e->key; ++e)
        present = present && QCTree_Find(root, e->key);
    if (present)
        QCTree_GetValues(root, get);
    if (present)
        for (int block = 0; block < 3; ++block)
            for (int i = 0; i < 13; ++i)
                features[13 * block + i] = counts[25 * block + 2 * i] / 255.0;
    if (present)
        features[39] = counts[75] / 255.0;
    QCMem_Free(counts);
    return present ? 0 : -1;
}
