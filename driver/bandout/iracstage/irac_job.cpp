/*
 * Turns page lines that arrive from top to bottom into print passes: lines go into a ring, and a
 * pass is sent once the ring has taken in the lines it needs. StartJob builds the job, then each
 * page runs StartPage, DrawData and EndPage, and EndJob or AbortJob frees it. The passes share
 * currentPass, currentPosition and needLine, which RunPassLoop keeps in step with the schedule and
 * compares with the ring's pushed count. job->state decides which call is accepted next: an error
 * in DrawData leaves a page that EndPage must still close, and the failed job is then freed by
 * EndJob.
 */
#include "irac_job.h"

#include "weave_features.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <new>

namespace irac {

namespace {

// The object is built in the job's own memory, and null means the allocation failed. FreeJob
// undoes it by calling destroy or releasePage first and then releasing the block.
template <class T> T* Construct(JobMemory& memory) {
    void* p = memory.allocate(sizeof(T));
    return p ? new (p) T{} : nullptr;
}

// Also takes a half-built job, since BuildJob may stop at any step: the objects it had not reached
// are still null and are skipped. An object's inner buffers go before the object itself, because
// the pointers to them are stored in it.
void FreeJob(IracJob* job) {
    JobMemory& memory = job->memory;
    if (job->writer) {
        job->writer->destroy(memory);
        memory.release(job->writer);
    }
    if (job->ring) {
        job->ring->destroy(memory);
        memory.release(job->ring);
    }
    if (job->schedule) {
        job->schedule->releasePage(memory);
        memory.release(job->schedule);
    }
    job->expansion.destroy(memory);
    FreeModeDescription(memory, job->mode);
    memory.release(job->expandBuffer);
    memory.release(job->blankLine);
    memory.release(job->extents);
    // The allocator table lies inside the block about to be freed, so the function pointer is
    // taken out first.
    auto free = memory.table.Free;
    free(job);
}

// Gives back the schedule's page storage only. Ring, writer and expansion tables belong to the job
// and serve the next page.
void ReleasePage(IracJob* job) {
    if (job->schedule)
        job->schedule->releasePage(job->memory);
    job->pageOpen = false;
}

bool SlotsPresent(const IracAllocatorTable& t) {
    return t.Allocate && t.Reallocate && t.Free && t.Copy && t.Move && t.Fill && t.CountLeadingZeroBytes &&
           t.CountTrailingZeroBytes && t.WriteOutput && t.LoadModeBlock && t.ReleaseModeBlock;
}

// Derives the job's sizes and builds its parts, stopping at the first error and leaving what
// exists for FreeJob. The mode description has to come first because the later steps read it, and
// the expansion second because its interleave enters the line sizes. The pair is written last, so
// an error leaves it alone.
int32_t BuildJob(IracJob* job, int16_t* pair) {
    JobMemory& memory = job->memory;
    if (int32_t code = ReadModeDescription(memory, job->modeRecord, &job->mode))
        return code;
    ModeDescription& mode = *job->mode;
    if (int32_t code = job->expansion.create(memory, mode))
        return code;
    // The merge functions gather no phases: merging is for single-interleave modes.
    if (mode.merge && job->expansion.interleave() != 1)
        return kPassLayoutKind;
    const int bits = mode.bitsPerDot;
    job->interleave = job->expansion.interleave();
    const int n = job->interleave;
    // The unit is in stored bytes; a plane's data starts at a multiple of it. With 2 bits per dot
    // and interleave 2 it is 2 * 2 * 2 = 8 bytes, which is 32 dots.
    job->positionUnit = bits * bits * n;
    // Leaves at least one position unit beyond the input line, because StartPage moves the line
    // right by less than a unit, and keeps a multiple of the interleave. For 100 input bytes,
    // interleave 2 and unit 8: (100 + 2 + 7) / 2 * 2 = 108.
    job->ringLineBytes = (job->size.lineBytes + n + job->positionUnit - 1) / n * n;
    // An even count with room for one byte more than an interleave share of the line, which
    // EmitPlaneRows needs for the carry byte and its padding. 108 / 2 = 54 gives 56, and 51 would
    // give 52.
    job->passLineBytes = (job->ringLineBytes / n + 2) / 2 * 2;
    job->expandBuffer = memory.allocateArray<uint8_t>(size_t(job->passLineBytes));
    if (!job->expandBuffer)
        return kExpandBuffer;
    job->schedule = Construct<FeedSchedule>(memory);
    if (!job->schedule)
        return kScheduleAlloc;

    job->ringDepth = mode.variant.ringDepth;
    bool changed = false;
    if ((job->options & IRAC_OPT_NO_PAGE_END_SWITCH) && mode.variant.pageEnd) {
        mode.variant.pageEnd = 0;
        changed = true;
    }
    // Dropping the edge weave drops the two-row split too. The ring depth is then worked out again
    // below.
    if (((job->options & IRAC_OPT_NO_EDGE) || job->modeRecord.variant == 2) && mode.edgeKind) {
        mode.edgeKind = 0;
        mode.twoRowSplit = 0;
        changed = true;
    }
    // With a feature switched off the depth given by the mode no longer applies, so it is computed
    // from the nozzle geometry. Pitch 2, one row of 64 nozzles and offsets 0 and 8 give 2 * 63 + 8
    // + 1 = 135 lines. The spread always includes offset 0, as both bounds start there.
    if (changed && mode.weaveCount > 0) {
        int16_t lo = 0, hi = 0;
        for (int c = 0; c < mode.colourCount; ++c) {
            lo = std::min(lo, mode.rowOffsets[c]);
            hi = std::max(hi, mode.rowOffsets[c]);
        }
        int32_t spread = hi - lo;
        int rows = mode.twoRowSplit ? mode.rowsPerColour : 1;
        job->ringDepth = mode.weaves[0].pitch * (rows * mode.nozzlesPerRow - 1) + spread + 1;
        // Blank skip needs the edge span in the ring as well, so the larger of the two depths
        // wins.
        if (mode.variant.blankSkip)
            job->ringDepth = std::max(job->ringDepth, mode.edgeSpan + spread + 1);
    }
    // A pass whose nozzles span more lines than the ring holds would print lines already overwritten.
    for (int32_t w = 0; w < mode.weaveCount; ++w)
        for (int32_t i = 0; i < mode.weaves[w].segmentCount; ++i) {
            // Tests every step of every segment, not just the first weave, because a running page
            // can change weave. Row offsets are left out here; StartPage repeats the test with
            // them once the page's planes are known.
            const FeedSegment& seg = mode.weaves[w].segments[i];
            for (int k = 0; k < seg.steps; ++k)
                if (int64_t(seg.ranges[2 * k + 1]) * mode.weaves[w].pitch > job->ringDepth)
                    return kPassLayoutKind;
        }
    job->ring = Construct<LineRing>(memory);
    if (!job->ring)
        return kRingAlloc;
    if (int32_t code = job->ring->create(memory, job->size.planes, job->ringDepth, job->ringLineBytes,
                                         job->size.lineBytes))
        return code;
    job->writer = Construct<RasterCommandWriter>(memory);
    if (!job->writer)
        return kWriterAlloc;
    if (int32_t code = job->writer->create(memory, mode, job->passLineBytes))
        return code;
    job->blankLine = memory.allocateArray<uint8_t>(size_t(n) * job->passLineBytes);
    if (!job->blankLine)
        return kBlankLine;
    if (mode.extentPresent) {
        job->extents = memory.allocateArray<PlaneExtent>(size_t(job->size.planes));
        if (!job->extents)
            return kExtentRecords;
    }

    // Scales both values from head resolution to feed units: 10 at a head resolution of 600
    // becomes 20 when v is 1200. With feed correction the numerator takes the place of the
    // vertical resolution, as in AddFeedCorrection.
    const int32_t v = mode.feedCorrection ? mode.correctionNumerator : mode.vRes;
    pair[0] = static_cast<int16_t>(mode.pairValue[0] * v / mode.headResolution);
    pair[1] = static_cast<int16_t>(mode.pairValue[1] * v / mode.headResolution);
    return kOk;
}

// ---- pass loop ----

// The plane whose row offset places a plane's lines: the edge weave prints by the largest offset.
int LinePlane(const IracJob* job, int plane) {
    return job->mode->edgeKind && job->edgeState >= 3 ? job->schedule->largestIndex : plane;
}

// Gives how many lines must have been pushed before the current pass may print: the end of a
// window of ringDepth lines that starts at the pass's position plus the smallest offset. Position
// 100, offset -8 and depth 135 give 227.
int32_t ComputeNeed(IracJob* job, bool capped) {
    int32_t need = job->schedule->smallestOffset + job->ringDepth + job->currentPosition;
    // Edge detection looks ahead from group boundaries of the normal and the edge weave.
    const int group = std::max(1, job->schedule->passesPerGroup);
    // With four passes per group this holds at counters 0, 4, 8 and so on. The need then leaves
    // out the smallest offset, and in state 1 it is lowered by the trail.
    if (job->mode->edgeKind && job->passCounter % group == 0 && (job->edgeState == 1 || job->edgeState == 3))
        need = job->ringDepth + job->currentPosition - (job->edgeState == 1 ? job->mode->edge.trail : 0);
    // Passes near the bottom would otherwise wait for lines beyond the page. Variant 3 stays
    // uncapped while data arrives, since its page may still grow, until EndPage asks for the cap.
    if (capped || job->modeRecord.variant != 3)
        need = std::min(need, job->keptLines);
    return need;
}

// Prints one plane's share of the current pass, for the nozzles from firstNozzle up to but not
// including endNozzle; -1 means up to the last nozzle. leftStart and byteCount count bytes of the
// stored, interleaved line, while the printed line has an interleave-th of them.
int32_t EmitPlaneRows(IracJob* job, int plane, int ringPlane, int32_t leftStart, int32_t byteCount, bool pack,
                      int32_t firstNozzle = 0, int32_t endNozzle = -1) {
    FeedSchedule& s = *job->schedule;
    const ModeDescription& mode = *job->mode;
    RasterCommandWriter& w = *job->writer;
    const PassDescriptor& d = s.desc;
    const int n = job->interleave;
    // Printed lines have an even length. With byteCount 40, interleave 2 and a carry this is 20 +
    // 1 = 21, made 22; expansion accounts for 21 bytes and the last one is cleared, or it would
    // keep data of an earlier line.
    int32_t bytesPerLine = byteCount / n + (job->expansion.carry() ? 1 : 0);
    if (bytesPerLine & 1)
        ++bytesPerLine;
    const int32_t expanded = byteCount / n + 1;
    int32_t offsets[2];
    job->expansion.phaseOffsets(d.passRef[0], plane, offsets);
    // Planes ranked beyond the table's columns share its last column.
    const int maskColumn = std::min(s.planeRank[plane], job->expansion.maskColumns() - 1);
    const int phaseValue = d.phaseValue == 0 ? 0 : 1;

    // Only the placing of lines changes in the edge weave; the data still comes from the plane's
    // own ring lines.
    const int placed = LinePlane(job, plane);
    // Returns null for a silent nozzle, a line outside the page limits or a line without data.
    // Otherwise the result is the shared expandBuffer, valid only until the next call, so a line
    // must be used before the next is expanded.
    auto expandNozzle = [&](int j) -> const uint8_t* {
        int32_t line = s.lineOf(j, placed);
        if (line < 0 || !job->ring->present(line, ringPlane))
            return nullptr;
        LineChoice c = job->expansion.choose(d.code[j], d.lineIndex[j], d.maskIndex[j], phaseValue, d.hPhase,
                                             d.mPhase, leftStart, maskColumn, offsets);
        job->expansion.expand(c, job->ring->line(line, ringPlane) + leftStart, byteCount, job->expandBuffer);
        for (int32_t k = expanded; k < bytesPerLine; ++k)
            job->expandBuffer[k] = 0;
        return job->expandBuffer;
    };

    // With one phase table packing may not pay: measured over the plane's nozzle lines first.
    if (pack && mode.phaseTables == 1 && mode.threshold) {
        // The limit is the size of the lines unpacked, for example 22 bytes * 64 nozzles = 1408.
        // The sum runs over all nozzles even when only a part is printed, so every part of a split
        // pass reaches the same decision. The loop ends as soon as packing has lost.
        int64_t sum = 0, limit = int64_t(bytesPerLine) * s.nozzles;
        int32_t blankSize = w.PackedSize(job->blankLine, bytesPerLine);
        for (int j = 0; j < s.nozzles && sum <= limit; ++j) {
            const uint8_t* line = expandNozzle(j);
            sum += line ? w.PackedSize(line, bytesPerLine) : blankSize;
        }
        pack = sum <= limit;
    }

    // The plane's raster commands: one for all its nozzles, one per nozzle row with the two-row split,
    // or, in an edge weave of kind 3 with edge colours, one per group of a row's nozzles.
    struct Part {
        // The nozzles first, first + step and so on below end, printed as one command under one
        // colour code.
        uint8_t colour;
        int32_t first, end, step;
    };
    Part parts[256];
    int partCount = 0;
    const int32_t end = endNozzle < 0 ? s.nozzles : endNozzle;
    if (mode.edgeKind == 3 && job->edgeState >= 3 && mode.edge.edgeColourCount >= 2) {
        // Group p covers nozzles p * group up to (p + 1) * group, clipped to the wanted range. A
        // group wholly outside ends up with first at or past end and is skipped below.
        const int32_t group = std::max<int32_t>(1, mode.nozzlesPerRow);
        for (int p = 0; p < mode.edge.edgeColourCount && p < 256; ++p)
            parts[partCount++] = {mode.edge.edgeColours[p], std::max(firstNozzle, p * group),
                                  std::min(end, (p + 1) * group), 1};
    } else if (SplitRows(job)) {
        const int rows = mode.rowsPerColour;
        for (int r = 0; r < rows && r < 256; ++r) {
            const uint8_t colour = mode.rowCodes[job->colourIndex[plane] * rows + r];
            // Code 255 leaves the row out for this plane. The start is the first nozzle at or
            // after firstNozzle that belongs to row r: from nozzle 5 with two rows, row 0 starts
            // at 6 and row 1 at 5.
            if (colour != 255)
                parts[partCount++] = {colour, firstNozzle + ((r - firstNozzle) % rows + rows) % rows, end, rows};
        }
    } else {
        parts[partCount++] = {job->colours[plane], firstNozzle, end, 1};
    }
    for (int k = 0; k < partCount; ++k) {
        const Part& part = parts[k];
        // hPhase counts from 1, so phase 1 adds nothing to the plain position: start 160,
        // leftStart 8 bytes at 2 bits per dot and phase 2 give 160 + 32 + 1 = 193. With the
        // position switch the phase and the cycle index pick a table entry instead, and the page
        // position is scaled to that table's resolution.
        int32_t x;
        if (mode.passPositionSwitch && mode.passPositionCount > 0)
            x = mode.passPositions[(d.hPhase - 1) * mode.passPositionCount + job->positionCycleIndex] +
                int32_t(int64_t(job->pageStartPosition + leftStart * 8 / mode.bitsPerDot) *
                        mode.passPositionNumerator / mode.hRes);
        else
            x = job->pageStartPosition + leftStart * 8 / mode.bitsPerDot + d.hPhase - 1;
        // Rounds up so that the last partial step counts: nozzles 5 to 63 in steps of 2 are (59 +
        // 1) / 2 = 30 lines. BeginRaster announces this number, so the loop below must write
        // exactly as many.
        const int32_t lines = part.first < part.end ? (part.end - part.first + part.step - 1) / part.step : 0;
        if (lines == 0)
            continue;
        if (int32_t code = w.setPosition(x))
            return code;
        if (int32_t code = w.BeginRaster(part.colour, bytesPerLine, lines, pack, job->blankLine))
            return code;
        // A nozzle without data still writes a line, the blank one, to keep the announced line
        // count and the place of the nozzles after it.
        for (int j = part.first; j < part.end; j += part.step) {
            const uint8_t* line = expandNozzle(j);
            if (int32_t code = w.writeLine(line ? line : job->blankLine, line == nullptr))
                return code;
        }
        if (int32_t code = w.EndRaster())
            return code;
    }
    return kOk;
}

// Extent limits: whether a marked plane puts so much ink on a run of columns in this pass that the pass
// is printed in several parts. Keeps the plane's smallest extents of the pass in its record.
bool HeavyPass(IracJob* job, int plane, int ringPlane, int32_t leftMin, int32_t rightMin) {
    FeedSchedule& s = *job->schedule;
    const ModeDescription& mode = *job->mode;
    const ExtentRecord& e = mode.extent;
    PlaneExtent& x = job->extents[plane];
    x.smallestLeft = leftMin;
    x.smallestRight = rightMin;
    const int rows = mode.rowsPerColour;
    const int bits = mode.bitsPerDot, perByte = 8 / bits;
    const int32_t width = job->ringLineBytes * perByte;
    // Adds up the ink that all nozzles of the plane put on one column. Each row reads the stored
    // line at its own distance from the column, given by its limit, and places outside the line
    // count as empty.
    auto weight = [&](int32_t column) {
        int64_t sum = 0;
        for (int r = 0; r < rows; ++r) {
            const int32_t at = column - e.limits[size_t(x.colourIndex) * rows + r];
            if (at < 0 || at >= width)
                continue;
            for (int j = r; j < s.nozzles; j += rows) {
                const int32_t line = s.lineOf(j, LinePlane(job, plane));
                if (line < 0 || !job->ring->present(line, ringPlane))
                    continue;
                const uint8_t byte = job->ring->line(line, ringPlane)[at / perByte];
                // The first dot sits in the highest bits. With 2 bits per dot, dot 1 of a byte is
                // shifted down by 8 - 2 - 2 = 4. Value 0 has no weight; values 1 to 3 pick weights
                // 0 to 2.
                const int v = byte >> (8 - bits - bits * (at % perByte)) & ((1 << bits) - 1);
                if (v >= 1 && v <= 3)
                    sum += e.weights[v - 1];
            }
        }
        return sum;
    };
    // The scan covers the printed extent, with each end moved by its column limit because the rows
    // reach a column at different offsets.
    const int32_t from = x.columnLimit[0] + leftMin * perByte;
    const int32_t to = width - rightMin * perByte + x.columnLimit[1];
    int32_t counter = 0, runStart = 0;
    // Stands for "no light column yet". It is 64 bits wide so that the distance from runStart
    // stays huge instead of overflowing.
    int64_t lastLight = INT32_MIN;
    // The counter rises on heavy columns, falls on light ones and stays put in between. With a run
    // limit of 2, the columns heavy, heavy, light, heavy, heavy count 1, 2, 1, 2, 3, and the fifth
    // goes over the limit.
    for (int32_t c = from; c < to; ++c) {
        const int64_t w = weight(c);
        if (w >= e.highThreshold) {
            if (counter++ == 0)
                runStart = c;
        } else if (w <= e.lowThreshold && counter > 0) {
            // This light column brings the counter back to zero, so it ends the run and marks the
            // gap before the next one.
            if (counter == 1)
                lastLight = c;
            --counter;
        }
        if (counter <= e.runLimit)
            continue;
        // A run over the limit makes the pass heavy unless it stands alone: the gap before it must
        // be wider than gapLimit, and the next gapLimit columns must all be light. A run that
        // stands alone is forgotten and the columns just examined are skipped.
        if (runStart - lastLight <= e.gapLimit)
            return true;
        for (int32_t g = 1; g <= e.gapLimit && c + g < to; ++g)
            if (weight(c + g) > e.lowThreshold)
                return true;
        counter = 0;
        c += e.gapLimit;
    }
    return false;
}

// Prints the current pass plane by plane. The first loop finds each plane's printed extent and
// whether the pass is heavy; the second sends the commands, since the split must be known before
// any plane is written.
int32_t EmitPass(IracJob* job) {
    FeedSchedule& s = *job->schedule;
    const ModeDescription& mode = *job->mode;
    struct PlanePart {
        int ringPlane;
        int32_t leftStart, byteCount;
    };
    PlanePart parts[16];
    bool present[16] = {};
    bool heavy = false;
    int ringPlane = -1;
    for (int p = 0; p < job->size.planes; ++p) {
        // Counted before the plane can be skipped, so it stays the plane's index in the ring.
        // Without merging, StartPage stores all planes and the two numbers agree.
        ++ringPlane;
        if (!WritesPlane(job, p))
            continue;
        int32_t leftMin = INT32_MAX, rightMin = INT32_MAX;
        for (int j = 0; j < s.nozzles; ++j) {
            int32_t line = s.lineOf(j, LinePlane(job, p));
            if (line < 0 || !job->ring->present(line, ringPlane))
                continue;
            leftMin = std::min(leftMin, job->ring->leftExtent(line, ringPlane));
            rightMin = std::min(rightMin, job->ring->rightExtent(line, ringPlane));
        }
        // None of the plane's nozzles has data, so it gets no command in this pass.
        if (leftMin == INT32_MAX)
            continue;
        // One heavy plane is enough to split the pass for all planes, so the search stops at the
        // first.
        if (job->extents && SplitRows(job) && job->extents[p].marked && !heavy)
            heavy = HeavyPass(job, p, ringPlane, leftMin, rightMin);
        const int n = job->interleave;
        // Rounded down to a whole unit to keep the print position on the unit grid, while the
        // length is rounded up to whole interleave groups. For unit 8, interleave 2, a 108-byte
        // line, leftMin 13 and rightMin 20: start 8, length 80.
        const int32_t leftStart = leftMin / job->positionUnit * job->positionUnit;
        parts[p] = {ringPlane, leftStart, n * ((job->ringLineBytes - leftStart - rightMin + n - 1) / n)};
        present[p] = true;
    }
    // A heavy pass goes out in parts of the nozzles, with a zero feed between them.
    if (mode.twoRowSplit || mode.edgeKind)
        job->lastWritten = s.desc.position;
    const int repeats = heavy && mode.extent.repeat > 1 ? mode.extent.repeat : 1;
    const int32_t share = s.nozzles / repeats;
    bool moved = false;
    for (int r = 0; r < repeats; ++r) {
        // The last part takes the remainder: 130 nozzles in four parts of 32 become 0-31, 32-63,
        // 64-95 and 96-129.
        const int32_t first = r * share, end = r == repeats - 1 ? s.nozzles : (r + 1) * share;
        if (r > 0)
            if (int32_t code = job->writer->RepeatFeed())
                return code;
        for (int p = 0; p < job->size.planes; ++p) {
            if (!present[p])
                continue;
            // The paper moves only when the first plane with data comes up. A pass with nothing to
            // print sends no move, and the next written pass moves straight to its own position.
            if (!moved) {
                if (int32_t code = job->writer->moveTo(s.desc.position))
                    return code;
                moved = true;
            }
            if (int32_t code = EmitPlaneRows(job, p, parts[p].ringPlane, parts[p].leftStart,
                                             parts[p].byteCount, true, first, end))
                return code;
        }
    }
    return kOk;
}


// Merged planes: each half of the nozzles under one code of its plane's pair, the lines ORed from
// the plane's page lines and those of the plane printed as code 0.
int32_t EmitMergedPass(IracJob* job) {
    // k is the plane printed as code 0 and h the half of its nozzles that it leaves out. If its
    // pair begins with 0, h is 1: it prints half 0 itself, and its half 1 lines are added to the
    // other planes. Without such a plane k stays -1 and nothing is added.
    FeedSchedule& s = *job->schedule;
    RasterCommandWriter& w = *job->writer;
    const ModeDescription& mode = *job->mode;
    int k = -1, h = -1;
    for (int i = 0; i < 4; ++i)
        if (job->colours[job->mergePlanes[i]] == 0) {
            k = job->mergePlanes[i];
            h = job->mergePairs[i][0] == 0 ? 1 : 0;
        }
    bool moved = false;
    for (int i = 0; i < 4; ++i) {
        const int plane = job->mergePlanes[i];
        const uint8_t* pair = job->mergePairs[i];
        const bool same = pair[0] == pair[1];
        for (int j = 0; j < 2; ++j) {
            if (plane == k && j == h)
                continue;
            // One command carries an equal pair; the other half is then left out.
            if (same && j == 1 && !(plane == k && h == 0))
                continue;
            auto sources = [&](int nozzle, const uint8_t** out) {
                // Collects the stored lines that one nozzle prints together. The limit is tested
                // again for each line because t + 1 may lie past the page end.
                int count = 0;
                auto add = [&](int p, int32_t line) {
                    if (p >= 0 && line >= 0 && line < s.bottomLimit &&
                        job->ring->present(line, RingPlane(job, p)))
                        out[count++] = job->ring->line(line, RingPlane(job, p));
                };
                int32_t t = s.lineOf(nozzle, plane);
                // A nozzle silent for its own plane prints blank, even if plane k would have a
                // line there.
                if (t < 0)
                    return 0;
                add(plane, t);
                // With an equal pair one command stands for both halves, so a nozzle takes its own
                // line and the following one, plus plane k's line of the half that k leaves out.
                if (same) {
                    add(plane, t + 1);
                    if (k >= 0 && k != plane && s.lineOf(nozzle, k) >= 0)
                        add(k, s.lineOf(nozzle, k) + h);
                } else if (j == h && k >= 0 && k != plane && s.lineOf(nozzle, k) >= 0) {
                    add(k, s.lineOf(nozzle, k));
                }
                return count;
            };
            int32_t leftMin = INT32_MAX, rightMin = INT32_MAX;
            for (int nozzle = j; nozzle < s.nozzles; nozzle += 2) {
                // Three is the most that sources can return: two lines of the plane itself and one
                // of plane k.
                const uint8_t* src[3];
                int count = sources(nozzle, src);
                for (int c = 0; c < count; ++c) {
                    // The extents of a stored line, found again from its ring address.
                    int32_t lead = job->memory.table.CountLeadingZeroBytes(src[c], job->ringLineBytes);
                    int32_t trail = job->memory.table.CountTrailingZeroBytes(src[c], job->ringLineBytes);
                    leftMin = std::min(leftMin, lead);
                    rightMin = std::min(rightMin, trail);
                }
            }
            // Skips the command both when no nozzle has a source and when the sources hold only
            // zero bytes.
            if (leftMin == INT32_MAX || leftMin >= job->ringLineBytes)
                continue;
            if (!moved) {
                if (int32_t code = w.moveTo(s.desc.position))
                    return code;
                moved = true;
            }
            const int32_t leftStart = leftMin / job->positionUnit * job->positionUnit;
            // No division by the interleave as in EmitPass: BuildJob accepts merging only with
            // interleave 1.
            const int32_t byteCount = job->ringLineBytes - leftStart - rightMin;
            int32_t bytesPerLine = byteCount + (job->expansion.carry() ? 1 : 0);
            if (bytesPerLine & 1)
                ++bytesPerLine;
            // Every second nozzle from j on: five nozzles make 3 lines for half 0 and 2 for half
            // 1.
            const int32_t lines = (s.nozzles - j + 1) / 2;
            if (int32_t code = w.setPosition(job->pageStartPosition + leftStart * 8 / mode.bitsPerDot))
                return code;
            if (int32_t code = w.BeginRaster(pair[same ? 0 : j], bytesPerLine, lines, true, job->blankLine))
                return code;
            for (int nozzle = j; nozzle < s.nozzles; nozzle += 2) {
                const uint8_t* src[3];
                int count = sources(nozzle, src);
                int32_t code;
                if (!count) {
                    code = w.writeLine(job->blankLine, true);
                } else {
                    for (int c = 0; c < count; ++c)
                        src[c] += leftStart;
                    // Returns the bytes it produced. The rest of the printed line is cleared so
                    // that no data of the previous line shows.
                    int32_t n = job->expansion.mergeExpand(src, count, byteCount, job->expandBuffer);
                    for (int32_t b = n; b < bytesPerLine; ++b)
                        job->expandBuffer[b] = 0;
                    code = w.writeLine(job->expandBuffer, false);
                }
                if (code)
                    return code;
            }
            if (int32_t code = w.EndRaster())
                return code;
        }
    }
    return kOk;
}

// The corrected feed of the pass just written: the move scaled by the correction numerator (rounded up
// the first time) plus the next entry of the correction list, sent with the next feed instead of the move.
void AddFeedCorrection(IracJob* job, int32_t before) {
    const ModeDescription& mode = *job->mode;
    if (mode.vRes <= 0)
        return;
    const int64_t move = int64_t(job->currentPosition - before) * mode.correctionNumerator;
    // With numerator 601 and resolution 600, a move of 100 gives 60100 / 600: 101 the first time
    // on a page, 100 afterwards. The list entry is added on top, and the list starts over at its
    // end.
    int64_t value = job->corrected ? move / mode.vRes : (move + mode.vRes - 1) / mode.vRes;
    job->corrected = true;
    if (mode.correctionCount > 0) {
        value += mode.corrections[job->correctionIndex];
        job->correctionIndex = (job->correctionIndex + 1) % mode.correctionCount;
    }
    job->writer->AddCorrection(static_cast<int32_t>(value));
}

// Prints passes as long as the ring has received enough lines for the next one. needLine has to be
// computed again after anything that changes the pass, the position or the schedule, because the
// loop condition rests on it.
int32_t RunPassLoop(IracJob* job, bool capped = false) {
    FeedSchedule& s = *job->schedule;
    const ModeDescription& mode = *job->mode;
    while (!job->ended && job->ring->pushed() >= job->needLine) {
        // The page became longer since the last pass. The schedule is rebuilt for the new length
        // with the pass numbers kept, and the current pass is described again because its nozzles
        // may now differ. A position above the current one is an error, as the paper has already
        // moved past it.
        if (job->grown && job->modeRecord.variant == 3) {
            job->grown = false;
            if (int32_t code = s.rebuild(job->keptLines))
                return code;
            int32_t position = s.positionOf(job->currentPass);
            if (position < job->currentPosition)
                return kPageEndBackwards;
            if (job->currentPass >= s.passCount()) {
                job->ended = true;
                break;
            }
            if (int32_t code = s.describe(job->currentPass))
                return code;
            job->currentPosition = s.desc.position;
            job->needLine = ComputeNeed(job, capped);
            continue;
        }
        bool restarted = false;
        if (int32_t code = BeforePass(job, &restarted))
            return code;
        // A restart changed the schedule before this pass was printed. The loop condition is
        // tested again, since the pass now due may need lines that are not in yet.
        if (restarted) {
            job->needLine = ComputeNeed(job, capped);
            continue;
        }
        if (int32_t code = mode.merge ? EmitMergedPass(job) : EmitPass(job))
            return code;
        // Each position stays for its own number of passes: durations 3 and 1 give index 0 for
        // three passes, index 1 for one, then index 0 again.
        if (mode.passPositionSwitch && mode.passPositionCount > 0 &&
            ++job->positionCycleCount >= mode.passDurations[job->positionCycleIndex]) {
            job->positionCycleCount = 0;
            job->positionCycleIndex = (job->positionCycleIndex + 1) % mode.passPositionCount;
        }
        if (int32_t code = StepPass(job))
            return code;
        if (int32_t code = AfterAdvance(job))
            return code;
        job->needLine = ComputeNeed(job, capped);
    }
    return kOk;
}

// Runs the pass loop after every single blank line. Pushing several at once could overwrite ring
// lines that a waiting pass still needs.
int32_t PushBlank(IracJob* job) {
    job->ring->pushBlank();
    return RunPassLoop(job);
}

} // namespace

// Goes on to the next pass and describes it. After the last pass the position stays where it is,
// so the correction below sees a move of zero.
int32_t StepPass(IracJob* job) {
    FeedSchedule& s = *job->schedule;
    const int32_t before = job->currentPosition;
    ++job->currentPass;
    ++job->passCounter;
    if (job->currentPass >= s.passCount()) {
        job->ended = true;
    } else {
        if (int32_t code = s.describe(job->currentPass))
            return code;
        job->currentPosition = s.desc.position;
    }
    if (job->mode->feedCorrection)
        AddFeedCorrection(job, before);
    return kOk;
}

// Ring planes are numbered without gaps over the stored planes, so the index is the count of
// stored planes below this one. With planes 0, 1 and 3 stored (binary 1011), plane 3 is ring plane
// 2.
int RingPlane(const IracJob* job, int plane) {
    return std::popcount(unsigned(job->storedPlanes & ((1u << plane) - 1)));
}

// Checks its arguments before allocating anything. The handle and the pair are written only on
// success, so after an error the caller has nothing to free.
int32_t StartJob(IracJob** handle, const IracModeRecord* mode, const IracSizeRecord* size,
                 const IracOffsetRecord* offsets, int16_t* pair, const IracAllocatorTable* table) {
    if (!table)
        return kNoTable;
    if (!SlotsPresent(*table))
        return kMissingSlot;
    if (!handle || !mode || !size || !offsets || !pair)
        return kNullRecord;
    if (mode->variant < 0 || mode->variant > 4 || size->lineBytes <= 0 || size->pageLines <= 0 ||
        size->planes < 1 || size->planes > 16 || offsets->headSkew < -128 || offsets->headSkew > 127)
        return kValueRange;
    if (!offsets->planeOffsets)
        return kNullRecord;
    for (int p = 0; p < size->planes; ++p)
        if (offsets->planeOffsets[p] < -16 || offsets->planeOffsets[p] > 16)
            return kPlaneOffsetRange;

    JobMemory memory;
    memory.table = *table;
    void* place = memory.allocate(sizeof(IracJob));
    if (!place)
        return kJobAlloc;
    auto* job = new (place) IracJob{};
    // Copied after the job block was allocated with it, so that allocation is part of the job's
    // memory record.
    job->memory = memory;
    job->modeRecord = *mode;
    job->skew = offsets->headSkew;
    // Keeps the caller's pointer, not the values, so the array must stay valid for as long as the
    // job uses it.
    job->planeOffsets = offsets->planeOffsets;
    job->options = offsets->options;
    job->size = *size;
    job->state = kIdle;
    int16_t values[2] = {};
    if (int32_t code = BuildJob(job, values)) {
        FreeJob(job);
        return code;
    }
    pair[0] = values[0];
    pair[1] = values[1];
    *handle = job;
    return kOk;
}

// Does nothing while a page is open or has failed: such a page has to go through EndPage first.
void EndJob(IracJob* job) {
    if (!job || job->state == kPageOpen || job->state == kFailedInPage)
        return;
    FreeJob(job);
}

// Sets up all state of one page. The job counts as open before the arguments are checked, so even
// a bad argument leaves it failed, and no further page can start. A null handle or a wrong state
// changes nothing.
int32_t StartPage(IracJob* job, int32_t xStart, const uint8_t* colourCodes) {
    if (!job)
        return kNullHandleStartPage;
    if (job->state != kIdle)
        return kStateStartPage;
    job->state = kPageOpen;
    auto fail = [&](int32_t code) {
        ReleasePage(job);
        job->state = kFailed;
        return code;
    };
    if (xStart < 0 || !colourCodes)
        return fail(kBadPageArgument);
    ModeDescription& mode = *job->mode;
    const int planes = job->size.planes;
    for (int p = 0; p < planes; ++p) {
        int at = -1;
        // The first matching entry wins; a colour without one fails the page.
        for (int i = 0; i < mode.mapCount && at < 0; ++i)
            if (mode.mapFrom[i] == colourCodes[p])
                at = i;
        if (at < 0)
            return fail(kUnknownColour);
        job->colours[p] = mode.mapTo[at];
    }
    job->nextExpected = 0;
    // The trims come from the mode block, which need not fit the page: computed wide.
    job->keptLines = int(std::clamp<int64_t>(int64_t(job->size.pageLines) - mode.topTrim - mode.bottomTrim, 0,
                                             INT32_MAX));
    job->passCounter = 0;
    job->currentPass = 0;
    job->ended = job->grown = false;
    job->startMarkerPending = mode.variant.startMarker;
    job->positionCycleIndex = job->positionCycleCount = 0;
    job->correctionIndex = 0;
    job->corrected = false;
    if (mode.merge)
        job->expansion.installMerge();
    job->storedPlanes = static_cast<uint16_t>((1u << planes) - 1);
    if (mode.merge) {
        // The planes' colours first, in plane order, with their pairs; exactly four take part.
        int found = 0;
        job->storedPlanes = 0;
        // A plane is taken once even if its colour is listed twice, and planes beyond the fourth
        // match are ignored. Only the planes taken are stored in the ring, which is why ring
        // indexes go through RingPlane.
        for (int p = 0; p < planes; ++p)
            for (int c = 0; c < std::min<int>(4, mode.colourCount); ++c)
                if (mode.colourList[c] == job->colours[p] && found < 4 && !(job->storedPlanes >> p & 1)) {
                    job->mergePlanes[found] = p;
                    job->mergePairs[found][0] = mode.mergePairs[c][0];
                    job->mergePairs[found][1] = mode.mergePairs[c][1];
                    job->storedPlanes |= uint16_t(1u << p);
                    ++found;
                }
        if (found != 4)
            return fail(kMergeColours);
    }
    if (mode.twoRowSplit && !mode.merge)
        for (int p = 0; p < planes; ++p) {
            job->colourIndex[p] = -1;
            for (int c = 0; c < mode.colourCount && job->colourIndex[p] < 0; ++c)
                if (mode.colourList[c] == job->colours[p])
                    job->colourIndex[p] = c;
            if (job->colourIndex[p] < 0)
                return fail(kColourNotListed);
        }

    if (job->extents && !mode.merge) {
        const ExtentRecord& e = mode.extent;
        const int rows = mode.rowsPerColour;
        // Clears the marks of the page before, whose planes may have had other colours.
        job->memory.table.Fill(job->extents, 0, sizeof(PlaneExtent) * size_t(planes));
        // The first k with k rows of nozzles reaching the high threshold picks the limits from either end.
        int32_t k = 1;
        // With a threshold of 25600 and 64 nozzles per row, k rises to 4, as 4 * 64 reaches 256.
        // Of six sorted limits the entries 3 and 1 are then taken; the clamps below keep the
        // indexes valid when k exceeds the number of rows.
        while (int64_t(k) * mode.nozzlesPerRow < e.highThreshold / 100)
            ++k;
        for (int p = 0; p < planes; ++p)
            for (int c = 0; c < e.count; ++c) {
                if (e.colours[c] != job->colours[p])
                    continue;
                auto* sorted = job->memory.allocateArray<int32_t>(size_t(rows));
                if (!sorted)
                    return fail(kExtentSort);
                job->memory.copy(sorted, e.limits + size_t(c) * rows, sizeof(int32_t) * size_t(rows));
                std::sort(sorted, sorted + rows);
                PlaneExtent& x = job->extents[p];
                x.marked = true;
                x.colourIndex = c;
                x.columnLimit[0] = sorted[std::clamp(k - 1, 0, rows - 1)];
                x.columnLimit[1] = sorted[std::clamp(rows - k - 1, 0, rows - 1)];
                job->memory.release(sorted);
                break;
            }
    }
    // The start position in whole units; the rest becomes the line's byte offset and dot shift.
    const int dpb = 8 / mode.bitsPerDot;
    // Splits the start position in three. With 2 bits per dot, interleave 2 and unit 8, a unit is
    // 32 dots: xStart 77 gives page position 64 and a rest of 13, which becomes a byte offset of 2
    // (one group of 8 dots) and a dot shift of 5.
    const int32_t unitDots = job->positionUnit * dpb;
    job->pageStartPosition = xStart - xStart % unitDots;
    const int32_t rest = xStart % unitDots, groupDots = job->interleave * dpb;
    job->expansion.setShift(rest % groupDots);
    job->pageOpen = true;

    FeedSchedule& s = *job->schedule;
    if (int32_t code = s.setupPage(job->memory, mode, mode.weaveNumbers[0], planes, job->colours,
                                   job->storedPlanes, job->skew, job->keptLines))
        return fail(code);
    // The ring must hold a pass's lines of every plane: its nozzles and the spread of the row offsets.
    if (int64_t(s.nozzles) * s.weave()->pitch - s.smallestOffset > job->ringDepth)
        return fail(kPassLayoutKind);
    job->ring->resetPage(rest / groupDots * job->interleave, job->storedPlanes);
    // A schedule without passes ends the page at once; later lines are still taken in but print
    // nothing.
    if (s.passCount() == 0) {
        job->ended = true;
    } else {
        if (int32_t code = s.describe(0))
            return fail(code);
        job->currentPosition = s.desc.position;
    }
    StartWeaveFeatures(job);
    // Reads the schedule, the current position and the edge state, so it comes after the steps
    // that prepare them.
    job->needLine = ComputeNeed(job, false);
    RasterCommandWriter& w = *job->writer;
    w.setPaperPosition(s.writerStart);
    // Other modes with a start marker leave it pending, and DrawData sends it at the first line
    // that has data.
    bool marker =
        job->modeRecord.variant == 2 && (job->options & IRAC_OPT_START_MARKER) && job->startMarkerPending;
    if (int32_t code = w.pageStart(job->currentPosition, marker))
        return fail(code);
    if (marker)
        job->startMarkerPending = false;
    return kOk;
}

// Takes one or two lines at a time in rising order. Lines left out since the last call are filled
// in as blank, and lines in the top or bottom trim are dropped. Any error here closes the page to
// further data until EndPage is called.
int32_t DrawData(IracJob* job, const IracLineRecord* record) {
    if (!job)
        return kNullHandleDrawData;
    if (job->state != kPageOpen)
        return kStateDrawData;
    auto fail = [&](int32_t code) {
        job->state = kFailedInPage;
        return code;
    };
    if (!record)
        return fail(kNullLineRecord);
    if (!record->lines || record->count < 1 || record->count > 2 || record->firstLine < job->nextExpected)
        return fail(kBadLines);
    const ModeDescription& mode = *job->mode;
    const int32_t first = record->firstLine, count = record->count;
    if (job->modeRecord.variant == 3) {
        const int32_t pageKept = job->size.pageLines - mode.topTrim - mode.bottomTrim;
        while (pageKept > 0 && int64_t(first) + count > int64_t(mode.topTrim) + job->keptLines) {
            job->keptLines += pageKept;
            job->grown = true;
        }
    } else if (job->nextExpected >= job->size.pageLines || first >= job->size.pageLines) {
        return fail(kBadLines);
    }
    const int32_t windowStart = mode.topTrim, windowEnd = mode.topTrim + job->keptLines;
    for (int32_t line = std::max(job->nextExpected, windowStart); line < std::min(first, windowEnd); ++line)
        if (int32_t code = PushBlank(job))
            return fail(code);
    for (int32_t i = 0; i < count; ++i) {
        int32_t line = first + i;
        if (line < windowStart || line >= windowEnd)
            continue;
        const uint8_t* data = record->lines[i];
        if (!data)
            return fail(kBadLines);
        job->ring->store(data, record->planeStride);
        int32_t slot = job->ring->pushed() - 1;
        bool hasData = false;
        for (int p = 0; p < std::popcount(unsigned(job->storedPlanes)) && !hasData; ++p)
            hasData = job->ring->present(slot, p);
        // Sent before the pass loop runs, so the marker precedes the passes that this line sets
        // off.
        if (job->startMarkerPending && hasData) {
            if (int32_t code = job->writer->moveTo(job->currentPosition))
                return fail(code);
            if (int32_t code = job->writer->startMarker())
                return fail(code);
            job->startMarkerPending = false;
        }
        // Run after each line rather than after both, for the same reason as in PushBlank.
        if (int32_t code = RunPassLoop(job))
            return fail(code);
    }
    // Moves on past trimmed lines too, so they are not treated as a gap by the next call.
    job->nextExpected = first + count;
    return kOk;
}

// Fills the page up with blank lines and prints the passes still waiting. After a failed DrawData
// it only releases the page and returns kOk, since the error was already reported; the job is then
// failed.
int32_t EndPage(IracJob* job) {
    if (!job)
        return kNullHandleEndPage;
    if (job->state == kFailedInPage) {
        ReleasePage(job);
        job->state = kFailed;
        return kOk;
    }
    if (job->state != kPageOpen)
        return kStateEndPage;
    job->state = kIdle;
    int32_t code = kOk;
    while (!code && job->ring->pushed() < job->keptLines)
        code = PushBlank(job);
    if (!code) {
        // Computed again with the cap, because a growing page had been waiting for lines beyond
        // its end. All kept lines are in the ring's count by now, so the remaining passes can run.
        job->needLine = ComputeNeed(job, true);
        code = RunPassLoop(job, true);
    }
    ReleasePage(job);
    if (code)
        job->state = kFailed;
    return code;
}

// Drops an open page without printing its waiting passes, then frees the job. A failed job is left
// alone here and has to be freed with EndJob.
void AbortJob(IracJob* job) {
    if (!job)
        return;
    if (job->state == kPageOpen) {
        ReleasePage(job);
        job->state = kIdle;
    }
    if (job->state == kIdle)
        FreeJob(job);
}

int32_t GetValue(IracJob* job, int32_t selector, IracValueRecord* out) {
    if (!job || !out || (selector != 0 && selector != 1))
        return kBadValueArgument;
    // Selector 0 describes the mode and works between pages as well; selector 1 reads the page's
    // schedule and so needs an open page.
    if (selector == 0 ? (job->state != kIdle && job->state != kPageOpen) : job->state != kPageOpen)
        return kStateGetValue;
    const ModeDescription& mode = *job->mode;
    // The values come from the mode's first weave, the one StartPage sets the page up with.
    const int16_t first = mode.weaveNumbers[0];
    if (first < 0 || !mode.weaves[first].valuesOffered)
        return kValueNotOffered;
    if (mode.variant.blankSkip)
        return kValueBlankSkip;
    const WeaveTable& w = mode.weaves[first];
    const bool fourth = mode.weaveNumbers[3] >= 0;
    if (selector == 0) {
        bool kind0 = false, kind2 = false;
        for (int32_t i = 0; i < w.segmentCount; ++i) {
            kind0 |= w.segments[i].kind == 0;
            kind2 |= w.segments[i].kind == 2;
        }
        out->hasKind0 = kind0;
        out->hasKind2 = kind2 || fourth;
        out->hasFourthWeave = fourth;
        out->topValue = job->modeRecord.variant == 2 ? mode.topTrim : 0;
        return kOk;
    }
    const FeedSchedule& s = *job->schedule;
    const int32_t mainEnd = s.kind0Count() + s.mainCount();
    out->endPosition = 0;
    out->lastFeed = 0;
    if (!(w.valueOptions & 1) && !fourth && s.kind2Count() > 0) {
        // With the end pass flag this is the pass right after the main ones, otherwise the last
        // main pass. The flag also takes one line off the position, and an odd result is raised to
        // the next even one: 6811 becomes 6812.
        const int32_t n = w.endPassFlag ? mainEnd : mainEnd - 1;
        if (n < 0 || n >= s.passCount())
            return 252;
        int32_t value = s.positionOf(n) - (w.endPassFlag ? 1 : 0);
        out->endPosition = value & 1 ? value + 1 : value;
    }
    if (!(w.valueOptions & 1) && w.endPassFlag && !fourth) {
        const FeedSegment* main = nullptr;
        for (int32_t i = 0; i < w.segmentCount && !main; ++i)
            if (w.segments[i].kind == 1)
                main = &w.segments[i];
        if (!main || mainEnd < 1 || mainEnd >= s.passCount())
            return 254;
        // The feed that would have followed the last main pass had the cycle gone on. Added to the
        // step into the next pass: position 6840 plus feed 24 minus 6800 gives 64.
        int32_t feed = main->feeds[(main->startIndex + s.mainCount()) % main->steps];
        int32_t value = s.positionOf(mainEnd) + feed - s.positionOf(mainEnd - 1);
        if (value < 0)
            return 253;
        out->lastFeed = value;
    }
    return kOk;
}

// Builds a real job with the given records and measures it, so it can return any error of StartJob
// and needs a working allocator. The job is freed again before the return.
int32_t GetMemorySize(const IracModeRecord* mode, const IracSizeRecord* size, const IracOffsetRecord* offsets,
                      IracMemorySizes* out, const IracAllocatorTable* table) {
    if (!out)
        return kNullSizes;
    IracJob* job = nullptr;
    int16_t pair[2];
    if (int32_t code = StartJob(&job, mode, size, offsets, pair, table))
        return code;
    const ModeDescription& m = *job->mode;
    uint64_t schedule = 0;
    int32_t nozzles = 0;
    for (int32_t w = 0; w < m.weaveCount; ++w) {
        // Takes the largest need over all weaves, because a running page can switch between them.
        schedule = std::max(schedule, FeedSchedule::PageBytes(m.weaves[w]));
        for (int32_t i = 0; i < m.weaves[w].segmentCount; ++i)
            for (int k = 0; k < m.weaves[w].segments[i].steps; ++k)
                nozzles = std::max<int32_t>(nozzles, m.weaves[w].segments[i].ranges[2 * k + 1]);
    }
    // A merged command carries only every second nozzle.
    if (m.merge)
        nozzles /= 2;
    const uint64_t planes = uint64_t(job->size.planes);
    const uint64_t p = uint64_t(job->passLineBytes);
    out->ringBytes =
        static_cast<uint32_t>(LineRing::PlaneBytes(job->size.planes, job->ringDepth, job->ringLineBytes));
    // Room for the worst case, in which packing adds one byte for every 128 bytes begun, rounded
    // up to whole 65536-byte blocks. Four planes, 64 nozzles and 56-byte lines need 4 * (64 * 57 +
    // 19) = 14668 bytes, which gives one block.
    out->outputBytes =
        static_cast<uint32_t>((planes * (nozzles * (p + (p + 127) / 128) + 19) + 65547) / 65536 * 65536);
    // Must be read before EndJob frees the job. No page was opened, so the schedule's page storage
    // is added separately.
    out->workBytes = static_cast<uint32_t>(job->memory.allocatedBytes + schedule + 512);
    EndJob(job);
    return kOk;
}

} // namespace irac
