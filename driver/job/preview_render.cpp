// Preview rendering: the correction check, the cancel flag and the progress the preview polls.
#include "imaging/qc_pipeline.h"
#include "preview.h"

#include <atomic>

namespace {

constexpr uint32_t kOptionNoCorrection = 0x200;
constexpr uint16_t kLayoutNoCorrection = 0x400;
constexpr uint32_t kFeatureCorrectionAnyway = 0x40;
constexpr uint32_t kProgressScale = 4096;

uint32_t relaxed(uint32_t& v) {
    return std::atomic_ref<uint32_t>(v).load(std::memory_order_relaxed);
}

} // namespace

// A refusal by the option bits leaves q untouched, but one that comes from the mode and sub-mode
// leaves it filled.
bool JcpWantsCorrection(const JobRecord& r, QCCorrRequest* q) {
    if ((r.jobOptions & kOptionNoCorrection) ||
        ((r.layoutFlags & kLayoutNoCorrection) && !(r.featureBits & kFeatureCorrectionAnyway)))
        return false;
    *q = QCCorrRequest{};
    q->size = sizeof(QCCorrRequest);
    q->flags = r.correctionFlags & 0x7FFF;
    int32_t mode = r.correctionMode;
    // Modes 2 and 3 change places, and a mode above 12 becomes -1.
    q->mode = mode > 12 ? -1 : mode == 2 ? 3 : mode == 3 ? 2 : mode;
    q->subMode = r.correctionValue1376 >= 0 && r.correctionValue1376 <= 3 ? r.correctionValue1376 : -1;
    q->level = r.correctionLevel == 1 ? 0 : r.correctionLevel == 3 ? 10 : 5;
    uint16_t noise = r.correctionValue1368;
    // Bit 0x1 is needed for a setting other than 0, and 0x40 then picks 2 over 1, so 0x40 alone
    // gives 0.
    q->noiseSetting = !(noise & 0x1) ? 0 : (noise & 0x40) ? 2 : 1;
    return !(q->mode == -1 && (q->subMode == 0 || q->subMode == -1));
}

void JcpCancelRender(JCPHandle* h) {
    // An atomic OR keeps the other flags when another thread changes them at the same time.
    std::atomic_ref<uint32_t>(h->job->jobFlags).fetch_or(kJobCancel, std::memory_order_relaxed);
}

uint64_t JcpRenderProgress(JCPHandle* h) {
    JobContext* job = h->job;
    // The page renderer's counters: pre-pass total and done, objects of the page and played.
    uint64_t a = relaxed(job->prePassTotal), d = relaxed(job->prePassDone);
    uint64_t b = relaxed(job->objectTotal), c = relaxed(job->objectsPlayed);
    uint64_t files = relaxed(h->progress.filesOfSheet), played = relaxed(h->progress.filesPlayed);
    if (a == 0 && b == 0 && files == 0)
        return 0;
    // While there are no objects yet the pre-pass fills the first half; once they are counted it
    // is taken as done and they fill the second. Without a pre-pass the objects are the whole.
    uint64_t num = 0, den = 1;
    if (a == 0 && b == 0) {
        num = 0, den = 1;
    } else if (b == 0) {
        num = d, den = 2 * a;
    } else if (a == 0) {
        num = c, den = b;
    } else {
        num = b + c, den = 2 * b;
    }
    while (den > kProgressScale)
        num /= 2, den /= 2;
    if (files == 0)
        files = 1;
    // den and files are at least 1, so m is never 0. Half of the second of two files gives 3/4.
    uint64_t n = num + played * den, m = den * files;
    JcpProgress& p = h->progress;
    uint64_t lastN = relaxed(p.lastNumerator), lastM = relaxed(p.lastDenominator);
    // Compared in whole 4096ths; a pair that falls short of the stored one is dropped and the
    // stored one returned.
    if (lastM == 0 || n * kProgressScale / m >= lastN * kProgressScale / lastM) {
        std::atomic_ref<uint32_t>(p.lastNumerator).store(static_cast<uint32_t>(n), std::memory_order_relaxed);
        std::atomic_ref<uint32_t>(p.lastDenominator)
            .store(static_cast<uint32_t>(m), std::memory_order_relaxed);
        lastN = n, lastM = m;
    }
    return lastN | (lastM << 32);
}
