// Plays the image pipeline's analysis start for the engine's tests: the ".BasicInfo" keys, the presets
// and definitions, the sampling set-up, every line of a synthetic photo, and the analysis.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fault_guard.h"
#include "qc_areas.h"
#include "qc_presets.h"
#include "qc_sampling.h"

struct AnalysisFixture {
    FaultGuard guard;
    QCZone* zone = QCMem_CreateZone();
    QCTreeNode* root = QCTree_CreateNode(zone, "Root");
    QCSampling* sampling = static_cast<QCSampling*>(QCMem_Calloc(zone, sizeof(QCSampling), 0));
    std::string format;

    ~AnalysisFixture() { close(); }
    // Ends the session as the pipeline does; afterwards nothing of it stays allocated.
    void close() {
        if (!zone)
            return;
        if (sampling) {
            QCSampling_ReleaseBuffers(sampling);
            QCMem_Free(sampling);
        }
        QCTree_Release(root);
        QCMem_FreeScratch(zone);
        QCMem_DestroyZone(zone);
        zone = nullptr;
    }

    // The keys of the analysis start; sampling sizes of 0 choose automatically.
    void basicInfo(uint32_t width, uint32_t height, const char* pixelFormat, uint32_t samplingWidth = 0,
                   uint32_t samplingHeight = 0) {
        format = pixelFormat;
        const QCParamEntry keys[] = {
            {".BasicInfo.ImageWidth", QCV_UINT_IMM, 0, {.u = width}},
            {".BasicInfo.ImageHeight", QCV_UINT_IMM, 0, {.u = height}},
            {".BasicInfo.SamplingWidth", QCV_UINT_IMM, 0, {.u = samplingWidth}},
            {".BasicInfo.SamplingHeight", QCV_UINT_IMM, 0, {.u = samplingHeight}},
            {".BasicInfo.PixelFormat", QCV_STRING, 0, {.cptr = format.c_str()}},
            {nullptr, 0, 0, {}},
        };
        QCTree_SetValues(zone, root, keys);
    }

    int setup(bool definitions = true) {
        if (definitions) {
            QCPreset_InitTables(root);
            QCPreset_InitAreas(root);
        }
        return QCSampling_Setup(root, sampling);
    }

    // Feeds every line, made by line(row) in the source format; returns how many were sampled.
    int feed(uint32_t height, const std::function<std::vector<uint8_t>(uint32_t)>& line, uint32_t width) {
        int stored = 0;
        for (uint32_t y = 0; y < height; ++y) {
            std::vector<uint8_t> pixels = line(y);
            stored += QCSampling_FeedLine(sampling, pixels.data(), int32_t(y), 0, int32_t(width)) == 1;
        }
        return stored;
    }

    const uint8_t* pixel(uint32_t x, uint32_t y) const {
        return sampling->buffer + size_t(y) * sampling->bytesPerLine + 3 * size_t(x);
    }
};
