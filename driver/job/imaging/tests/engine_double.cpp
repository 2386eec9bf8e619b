/*
 * Stands in for the correction engine with a table of functions that record their calls and answer
 * from the current EngineDouble. They reach it through one global pointer: constructing a double
 * points it there and installs the table, and destroying one clears both. The helpers at the end
 * build requests and geometries for the tests.
 */
#include "engine_double.h"

#include <algorithm>
#include <cstring>

namespace {

EngineDouble* g_double = nullptr;

int calculate(QCSession*, QCColorControl*, QCCorrSettings*, QCAnalysisResult*, QCCorrObject*,
              QCAmounts* decision, QCCorrTables* tables, QCParamRecord*, int32_t) {
    g_double->calls.push_back("calculate");
    // A failing build is still recorded but leaves the tables untouched.
    if (g_double->calculateCode)
        return g_double->calculateCode;
    *tables = g_double->tables;
    // Overrides whatever noise level the test put in its tables.
    tables->noiseLevel = decision->noiseReduction;
    return 0;
}

int applyLine(QCColorControl* desc, QCCorrObject*, QCCorrTables*, const uint8_t* in, uint8_t* out) {
    ++g_double->lines;
    g_double->widths.push_back(desc->sourceWidth);
    // A failing line is counted too, and out is not written.
    if (g_double->applyCode)
        return g_double->applyCode;
    int n = desc->sourceWidth;
    // Kinds 0 and 1 have three bytes, with red first or last; others are copied as four, and
    // redOnly does not affect them.
    if (desc->pixelKind == 0 || desc->pixelKind == 1) {
        std::memcpy(out, in, size_t(n) * 3);
        if (g_double->redOnly)
            for (int i = 0; i < n; ++i)
                out[i * 3 + (desc->pixelKind == 0 ? 0 : 2)] ^= 0xFF;
    } else {
        std::memcpy(out, in, size_t(n) * 4);
    }
    return 0;
}

int analysisBegin(QCColorControl*, QCCorrObject*, QCSampling** handle) {
    g_double->calls.push_back("begin");
    *handle = nullptr;
    return g_double->beginCode;
}

int feedLine(QCColorControl*, QCCorrObject*, QCSampling*, const uint8_t*, int32_t) {
    g_double->calls.push_back("feed");
    return 0;
}

int finish(QCColorControl*, QCCorrObject*, QCSampling*, QCAnalysisResult*) {
    g_double->calls.push_back("finish");
    return g_double->finishCode;
}

int releaseBuffers(QCColorControl*, QCSampling*) {
    g_double->calls.push_back("releaseBuffers");
    return 0;
}

int release(QCCorrTables* t) {
    g_double->calls.push_back("release");
    *t = {};
    return 0;
}

// Entries match by position, so they must follow the member order of QCEngineOps.
constexpr QCEngineOps OPS = {calculate,      applyLine, analysisBegin, feedLine, finish,
                             releaseBuffers, nullptr,   nullptr,       release};

} // namespace

EngineDouble::EngineDouble() {
    g_double = this;
    QCEngine_SetOps(&OPS);
}

EngineDouble::~EngineDouble() {
    QCEngine_SetOps(nullptr);
    g_double = nullptr;
}

int EngineDouble::count(const std::string& name) const {
    // Matches whole names, so "release" does not count "releaseBuffers".
    return int(std::count(calls.begin(), calls.end(), name));
}

QCCorrRequest MakeRequest(int mode, int subMode, int level, int noise) {
    QCCorrRequest r{};
    r.size = 56;
    r.mode = mode, r.subMode = subMode, r.level = level, r.noiseSetting = noise;
    return r;
}

QCBitmapGeometry Geometry(int w, int h, uint32_t layout, int stride) {
    // Only the low 16 bits choose the pixel size; at width 37, code 1 gives a stride of 111 and
    // code 8 gives 148.
    int bpp = (layout & 0xFFFF) == 4 || (layout & 0xFFFF) == 8 ? 4 : 3;
    return {w, h, bpp * 8, layout, stride ? stride : w * bpp, {0, 0, 0}};
}
