// Random records played through the output operations into the render module stand-in: every
// operation reads only what its record holds and the band sink hands over only lines of the surface.
#include "job_context.h"
#include "output_bridge.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

// The list gives each entry as a function pointer type. Removing the pointer leaves the function
// type, so this declares the function itself and its address can be put in the table later.
#define IMMD_DECLARE(n, name, type) extern "C" std::remove_pointer_t<type> name;
IMMD_ORDINALS(IMMD_DECLARE)
#undef IMMD_DECLARE

namespace {

// One static block serves as the kind-0 struct, the Mirel info and the band job, so the destroy
// functions have nothing to free. Other kinds get null.
uint8_t g_record[64];
void* createStruct(int32_t kind, void*) {
    return kind == 0 ? g_record : nullptr;
}
int32_t destroyStruct(int32_t, void*, void*) {
    return 1;
}
void* createInfo(const MirelRequest*) {
    return g_record;
}
int32_t destroyInfo(void*) {
    return 1;
}
int32_t initPage(void*, void*) {
    return 0;
}
int32_t endPage(void*) {
    return 0;
}
int32_t destroyJob(void*) {
    return 0;
}
// Reads the last byte of each line handed over, so a range that runs past the surface becomes an
// illegal read the sanitizer can catch. With a width of 80 that is byte 319 of the line. The
// volatile keeps the compiler from dropping the reads.
int32_t bandOut(void*, const BandRect* r, const BandBits* b, const BandBits*, const BandArea* a,
                const BandInfo*) {
    volatile uint8_t x = 0;
    if (a->endLine > a->firstLine && r->right > r->left)
        for (int32_t y = 0; y < a->endLine - a->firstLine; ++y)
            x = x ^ b->bits[size_t(y) * b->bytesPerLine + 4 * size_t(a->width) - 1];
    return 0;
}

// Fills the table by hand from four input bytes instead of building it, so no modules are loaded
// and each input runs fast.
JobContext* makeJob(const uint8_t* cfg) {
    auto* job = static_cast<JobContext*>(std::calloc(1, sizeof(JobContext)));
    job->currentOutput = -1;
    JobRecord& rec = job->record;
    rec.sheetWidth = 40 + cfg[0] % 200;
    rec.sheetHeight = 40 + cfg[1] % 200;
    static const uint16_t dpis[] = {300, 360, 540, 720};
    // Bits 0-1 choose the horizontal and bits 2-3 the vertical resolution, so they can differ:
    // 0x09 gives 360 by 540 dpi.
    rec.resolutionX = dpis[cfg[2] & 3];
    rec.resolutionY = dpis[(cfg[2] >> 2) & 3];
    rec.orientation = (cfg[2] & 0x10) ? 2 : 1;
    rec.turnFlag = (cfg[2] & 0x20) ? 1 : 0;
    rec.jobOptions = (cfg[2] & 0x40) ? uint32_t(kOptionLabelLength) : 0u;
    job->jobFlags = (cfg[2] & 0x80) ? uint32_t(kJobBandMode) : 0u;

    // GPTR zeroes the block, so band writer entries that are not set below stay null and bands go
    // out through the plain bandOut.
    auto* t = static_cast<OutputOpsTable*>(GlobalAlloc(GPTR, sizeof(OutputOpsTable)));
    job->outputTables[1] = t;
    t->turnFlag = rec.turnFlag;
    t->surfaceWidth = rec.orientation == 1 ? rec.sheetWidth : rec.sheetHeight;
    t->surfaceHeight = rec.orientation == 1 ? rec.sheetHeight : rec.sheetWidth;
    if (t->turnFlag)
        std::swap(t->surfaceWidth, t->surfaceHeight);
    t->resolutionX = rec.resolutionX;
    t->resolutionY = rec.resolutionY;
    t->orientation = uint16_t(rec.orientation);
    t->halfTurn = cfg[3] & 1;
    t->bandShift = rec.jobOptions ? 1 : 0;
    t->border = 8;
    t->renderFlags = 63;
    // This is one more than the whole bands that fit in the height: with 256 lines a height of 239
    // gives 495 / 256 = 1, never 0.
    t->bandCount =
        uint16_t((t->surfaceHeight + OutBandLines(t->surfaceWidth)) / OutBandLines(t->surfaceWidth));
    t->patternProvider = OutGetPattern;
// Uses the same list as the declarations above, so no render entry can be left null.
#define IMMD_BIND(n, name, type) t->render.name = &name;
    IMMD_ORDINALS(IMMD_BIND)
#undef IMMD_BIND
    t->pf = {createStruct, destroyStruct, createInfo, destroyInfo};
    t->bw.initPage = initPage;
    t->bw.terminatePage = endPage;
    t->bw.destroyJob = destroyJob;
    t->bw.bandOut = bandOut;
    t->bandJob = g_record;
    return job;
}

// One operation: its code, then a little-endian 16-bit length and that many bytes.
void play(JobContext* job, uint8_t op, const uint8_t* p, uint32_t n) {
    std::vector<uint8_t> b(p, p + n); // its own block, so that asan sees every overread
    const uint8_t* d = b.data();
    // Splits a record into a fixed head and the data after it. Shorter records are skipped, which
    // also keeps n - head from wrapping around.
    auto split = [&](uint32_t head, auto&& f) {
        if (n >= head)
            f(d, d + head, n - head);
    };
    int32_t rect[4];
    switch (op % 14) {
    case 0:
        OutSetPen(job, d, n);
        break;
    case 1:
        OutSetBrush(job, d, n);
        break;
    case 2:
        OutSetColor(job, d, n);
        break;
    case 3:
        OutSetRop(job, d, n);
        break;
    case 4:
        OutSetClip(job, d, n);
        break;
    case 5:
        OutPathBegin(job, d, n);
        break;
    case 6:
        OutPathEnd(job, d, n);
        break;
    case 7:
        split(8, [&](const uint8_t* r, const uint8_t* rest, uint32_t m) { OutPathFigure(job, r, rest, m); });
        break;
    case 8:
        split(36, [&](const uint8_t* r, const uint8_t* rest, uint32_t m) {
            int32_t src[4];
            // The source rectangle takes bytes 20 to 35 of the 36-byte head and is passed only if
            // bit 0 of byte 1 is set. Images without data get null, so both optional arguments are
            // exercised.
            std::memcpy(src, r + 20, 16);
            OutImage(job, r, m ? rest : nullptr, m, (r[1] & 1) ? src : nullptr);
        });
        break;
    case 9:
        split(16, [&](const uint8_t* r, const uint8_t* rest, uint32_t m) { OutBlit(job, r, rest, m); });
        break;
    case 10:
        split(8, [&](const uint8_t* r, const uint8_t* rest, uint32_t m) { OutBlit16(job, r, rest, m); });
        break;
    case 11:
        if (n >= sizeof(OutRect32)) {
            // Copied out because the input bytes need not be aligned for the struct.
            OutRect32 r;
            std::memcpy(&r, d, sizeof r);
            OutFillRect(job, nullptr, nullptr, &r);
        }
        break;
    case 12:
        if (n >= 8) {
            int32_t pt[2];
            std::memcpy(pt, d, 8);
            OutSetOrigin(job, pt);
        }
        break;
    default:
        // Asks for 0 to 3 units, where 0 takes the whole band. Moving on mid-stream mixes drawing
        // with band changes and also draws after the last band.
        OutNextBand(job, rect, n ? d[0] % 4 : 0);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first four bytes configure the job; operations start at offset 4.
    if (size < 4)
        return 0;
    JobContext* job = makeJob(data);
    uint32_t unit[2];
    if (OutStartPage(job, unit) > 0) {
        for (size_t i = 4; i + 3 <= size;) {
            uint8_t op = data[i];
            uint32_t n = uint32_t(data[i + 1] | data[i + 2] << 8);
            i += 3;
            // A length beyond the input is cut to what is left: 256 with 10 bytes remaining plays
            // 10. The final, truncated record is still used.
            n = uint32_t(std::min<size_t>(n, size - i));
            play(job, op, data + i, n);
            i += n;
        }
        OutEndPage(job, 0);
    }
    // Runs even if the page did not start, so nothing is carried into the next input. The job
    // itself came from calloc and is freed separately.
    OutEndJob(job);
    std::free(job);
    return 0;
}
