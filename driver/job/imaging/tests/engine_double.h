// A scripted stand-in for the correction engine: counts calls, answers the codes it is given and fills
// the built tables as told.
#pragma once

#include <string>
#include <vector>

#include "qc_pipeline.h"

struct EngineDouble {
    int calculateCode = 0;
    int applyCode = 0;
    int beginCode = 0;
    int finishCode = 0;
    bool redOnly = false; // the correction inverts red
    QCCorrTables tables{};
    std::vector<std::string> calls;
    int lines = 0;
    std::vector<int> widths; // descriptor width of each corrected line

    EngineDouble();
    ~EngineDouble();
    EngineDouble(const EngineDouble&) = delete;
    EngineDouble& operator=(const EngineDouble&) = delete;
    int count(const std::string& name) const;
};

// A request of the given mode, sub-mode, level and noise setting.
QCCorrRequest MakeRequest(int mode, int subMode, int level, int noise);
QCBitmapGeometry Geometry(int w, int h, uint32_t layout, int stride = 0);
