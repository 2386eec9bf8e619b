/*
 * Measures a picture's brightness and colour, and corrects a picture by driving the engine through
 * a full session. The correction samples every line first, since the tables are calculated from
 * statistics of the whole picture, and only then applies them line by line. The return codes of
 * the steps are kept in the result, so a caller can see where a run stopped.
 */
#include "photo_fix.h"

#include <cmath>
#include <cstring>

PhotoStats Stats(const RgbPicture& p) {
    PhotoStats s;
    const size_t n = size_t(p.w) * size_t(p.h);
    double sq = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* q = &p.rgb[3 * i];
        const double y = 0.299 * q[0] + 0.587 * q[1] + 0.114 * q[2];
        s.luma += y, sq += y * y;
        for (int c = 0; c < 3; ++c)
            s.mean[c] += q[c];
    }
    // An empty picture leaves before the divisions by n.
    if (n == 0)
        return s;
    s.luma /= double(n);
    for (double& m : s.mean)
        m /= double(n);
    // Rounding can make the variance of a flat picture slightly negative, which the square root
    // must not see.
    s.sd = std::sqrt(std::max(0.0, sq / double(n) - s.luma * s.luma));
    return s;
}

PhotoFix FixPhoto(const RgbPicture& in, int mode, int noise, const QCSessionParams* params) {
    PhotoFix f;
    // Starting from a copy means that a run which stops early or corrects nothing returns the
    // input unchanged.
    f.out = in;
    const QCCorrRequest request{56, 0, mode, -1, 0, noise, {0, 0, 0, 1, 0, 0}};
    QCSession* session = nullptr;
    if ((f.session = QCSession_Create(1, &request, params, &session)) != 0)
        return f;
    const QCEngineOps& ops = QCEngine_Ops();
    QCColorControl desc = session->lineTemplate;
    desc.sourceWidth = desc.lineWidth = in.w;
    desc.sourceHeight = desc.lineCount = in.h;
    desc.stride = in.w * 3;
    QCCorrObject record = session->record;
    QCCorrSettings settings = session->settings;
    QCAnalysisResult result{};
    QCSampling* sampling = nullptr;
    if ((f.begin = ops.analysisBegin(&desc, &record, &sampling)) == 0) {
        for (int y = 0; y < in.h; ++y)
            ops.feedLine(&desc, &record, sampling, &in.rgb[size_t(y) * size_t(in.w) * 3], y);
        f.finish = ops.finish(&desc, &record, sampling, &result);
    }
    ops.releaseBuffers(&desc, sampling);
    // As the pipeline decides: without usable statistics only colour information still corrects.
    const bool wanted = f.finish == 0 || settings.colorInfo != 0;
    QCCorrTables tables{};
    // A noise setting alone still has the amounts calculated, but the lines are then left
    // uncorrected.
    if (wanted || settings.noiseSetting != 0)
        f.calculate = ops.calculate(session, &desc, &settings, &result, &record, &f.amounts, &tables,
                                    session->presetArea, request.noiseSetting);
    if (wanted && f.calculate == 0) {
        f.corrected = true;
        for (int y = 0; y < in.h; ++y) {
            const size_t at = size_t(y) * size_t(in.w) * 3;
            if (ops.applyLine(&desc, &record, &tables, &in.rgb[at], &f.out.rgb[at]) != 0) {
                ++f.failedLines;
                // Puts the source line back, so a failed line can't keep partly written pixels.
                std::memcpy(&f.out.rgb[at], &in.rgb[at], size_t(in.w) * 3);
            }
        }
    }
    // The tables are needed until the last line has been applied.
    ops.release(&tables);
    QCSession_Destroy(session);
    return f;
}
