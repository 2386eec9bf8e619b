/*
 * Decides before each pass whether the running weave goes on, jumps over blank lines, changes to
 * or from the edge weave, or gives way to the page-end weave. StartWeaveFeatures sets the
 * thresholds and the starting state, BeforePass runs the checks that apply to the coming pass, and
 * AfterAdvance carries out an edge switch found earlier once the paper position reaches it. The
 * checks read the ring of stored lines and share the job's position, pass counter and edge state
 * with the schedule they rebuild. A set `restarted` tells the caller that the current pass has
 * been replaced, and a non-zero code is handed up at once.
 */
#include "weave_features.h"

#include <algorithm>
#include <bit>
#include <climits>

namespace irac {

namespace {

// AfterAdvance tests for this value before it compares positions, so an idle slot causes no
// switch.
constexpr int32_t kNoLimit = INT32_MAX; // an idle slot

// The ring numbers the stored planes without gaps, so the mask is as many low bits as there are
// stored planes: 0b1011 has three and gives 0b0111.
uint16_t StoredRingPlanes(const IracJob* job) {
    return static_cast<uint16_t>((1u << std::popcount(unsigned(job->storedPlanes))) - 1);
}

// The current pass described again after the schedule's flags changed.
int32_t Redescribe(IracJob* job) {
    // Needed after each change to the flags or limits, as the description already made does not
    // follow them. A failure leaves currentPosition as it was.
    FeedSchedule& s = *job->schedule;
    if (job->ended)
        return kOk;
    if (int32_t code = s.describe(job->currentPass))
        return code;
    job->currentPosition = s.desc.position;
    return kOk;
}

// A rebuild of the running schedule; types 0-2 count from its first pass again.
int32_t Restart(IracJob* job, int type, int32_t line, int32_t pageEndLength = 0) {
    FeedSchedule& s = *job->schedule;
    // Kept for the correction below, which needs the distance between the old and the new
    // position.
    const int32_t before = job->currentPosition;
    if (int32_t code = s.restart(type, line, pageEndLength))
        return code;
    // Type 3, the page end, keeps its place in the pass count and goes on in the new weave from
    // there.
    if (type >= 0 && type <= 2) {
        job->currentPass = 0;
        job->passCounter = 0;
    }
    if (job->currentPass >= s.passCount()) {
        job->ended = true;
        return kOk;
    }
    if (int32_t code = Redescribe(job))
        return code;
    // The move onto the new weave is scaled as any other; the correction list steps only per pass.
    const ModeDescription& mode = *job->mode;
    // The product is taken in 64 bits before dividing. With vRes 360 and numerator 720, a move
    // from 718 to 3000 adds 2282 * 720 / 360 = 4564.
    if (mode.feedCorrection && mode.vRes > 0 && job->currentPosition != before)
        job->writer->AddCorrection(static_cast<int32_t>(int64_t(job->currentPosition - before) *
                                                        mode.correctionNumerator / mode.vRes));
    return kOk;
}

int RowsOfHead(const ModeDescription& mode) {
    return mode.twoRowSplit ? mode.rowsPerColour : 1;
}

// The distance from the first nozzle to the last, one gap fewer than there are nozzles: 180 in one
// row at pitch 2 span 2 * 179 = 358 lines.
int32_t HeadSpan(const IracJob* job) {
    const ModeDescription& mode = *job->mode;
    return job->schedule->weave()->pitch * (RowsOfHead(mode) * mode.nozzlesPerRow - 1);
}

// Lines of the index block's edge distance at the mode's vertical resolution.
int32_t EdgeDistanceLines(const ModeDescription& mode) {
    // In 64 bits: a block's distance is not bounded, and the product must not wrap.
    const int64_t lines = (int64_t(mode.vRes) * mode.edgeDistance - mode.headResolution + 1) / mode.headResolution;
    return int32_t(std::clamp<int64_t>(lines, INT32_MIN, INT32_MAX));
}

// ---- blank skip ----

int32_t BlankSkip(IracJob* job, bool* restarted) {
    // skipPosition carries the state between calls: negative just after a jump, 0 for a fresh
    // look, and positive for the line where an unfinished look resumes.
    FeedSchedule& s = *job->schedule;
    const ModeDescription& mode = *job->mode;
    const LineRing& ring = *job->ring;
    const int32_t P = job->currentPosition;
    if (P < s.mainFirst())
        return kOk;
    // The first call after a jump only clears the mark, so that the rebuilt weave's pass is not
    // examined at once.
    if (job->skipPosition < 0) {
        job->skipPosition = 0;
        return kOk;
    }
    const bool staged = mode.dotEntryCount > 0;
    int32_t a;
    if (job->skipPosition == 0) {
        // Saved before lookAheadEnd moves on: the second stage begins one line past the end of the
        // previous look.
        const int32_t previous = job->lookAheadEnd;
        a = P + mode.edgeOffset;
        job->lookAheadEnd = P + mode.edgeSpan;
        if (staged && job->stageDone) {
            a = previous + 1;
            if (!(s.flags & kSilentTopEdges)) {
                s.flags |= kSilentTopEdges;
                if (int32_t code = Redescribe(job))
                    return code;
            }
        }
    } else {
        a = job->skipPosition;
    }
    // So close to the end, skipping is turned off; in these functions only StartWeaveFeatures
    // turns it on again.
    if (job->lookAheadEnd >= job->skipStop || job->lookAheadEnd >= job->keptLines - 2) {
        job->blankSkipOn = false;
        return kOk;
    }
    const int32_t D = s.smallestOffset;
    // Lines not yet pushed cannot count as blank. With 1000 lines pushed and D at -8, the look
    // ends at 991 at the latest.
    const int32_t inspected = std::min(job->lookAheadEnd, ring.pushed() - 1 + D);
    const int planes = job->size.planes;
    auto planeHas = [&](int p, int32_t line) {
        return (job->storedPlanes >> p & 1) && ring.present(line, RingPlane(job, p));
    };
    // First stage: the bottom edges before a blank stretch print whole, as no later pass shares them.
    if (staged && !job->stageDone) {
        // One stored plane without data at either of two neighbouring lines, taken at its own
        // offset, is enough to begin the stage.
        bool inked = true;
        for (int p = 0; p < planes && inked; ++p)
            if (job->storedPlanes >> p & 1)
                inked = planeHas(p, inspected + s.planeOffset[p]) &&
                        planeHas(p, inspected + 1 + s.planeOffset[p]);
        if (inked)
            return kOk;
        // `restarted` stays unset: the current pass is described anew with whole bottom edges, not
        // passed over.
        job->stageDone = true;
        s.flags |= kWholeBottomEdges;
        return Redescribe(job);
    }
    // Planes printed above the others must be blank back to their offset before anything moves.
    if (D < 0 && job->skipPosition == 0)
        for (int p = 0; p < planes; ++p)
            for (int32_t line = std::max(a + s.planeOffset[p], 0); line < a; ++line)
                if (planeHas(p, line))
                    return kOk;
    const uint16_t all = StoredRingPlanes(job);
    int32_t e = -1;
    for (int32_t line = std::max(a, 0); line <= inspected && e < 0; ++line)
        if (ring.anyData(line, all))
            e = line;
    const int group = std::max(1, s.passesPerGroup);
    if (e < 0) {
        // Nothing inked up to the inspected end: the pass is passed over, to the group's end when
        // the whole look-ahead was blank.
        do {
            // With a group of 4 and the look-ahead fully inspected, passes are stepped until the
            // counter is a multiple of 4. If the ring ended the look early, one pass is stepped
            // and the look resumes at inspected + 1.
            if (int32_t code = StepPass(job))
                return code;
        } while (!job->ended && inspected == job->lookAheadEnd && job->passCounter % group);
        job->skipPosition = job->passCounter % group ? inspected + 1 : 0;
        if (staged)
            job->stageDone = true;
        *restarted = true;
        return kOk;
    }
    // Data starts right at the beginning of the look, so there is nothing to skip.
    if (e == a && job->skipPosition == 0)
        return kOk;
    // The jump: planes printed above the others may still have blank lines to go.
    if (D < 0 && e < job->lookAheadEnd) {
        // Example with D = -8, e = 3000 and c = 8: a plane at offset 0 that is blank for five
        // lines allows 5, one at -4 with data at 3000 allows 0 + 4, so f is 4 and the weave starts
        // at 3004. The clamp keeps a positive offset from pulling e back.
        const int32_t c = std::min(job->lookAheadEnd - e, int32_t(-D));
        int32_t f = c;
        for (int p = 0; p < planes; ++p) {
            const int32_t o = s.planeOffset[p];
            if (!(job->storedPlanes >> p & 1) || o == D)
                continue;
            const int32_t most = std::min(c, o - D);
            int32_t without = 0;
            while (without < most && !planeHas(p, e + without))
                ++without;
            f = std::min(f, without - o);
        }
        e += std::clamp(f, int32_t{0}, c);
    }
    if (int32_t code = Restart(job, 2, e))
        return code;
    // What the new weave's first passes reach above the skip start was printed before the jump.
    s.topLimit = std::max(s.topLimit, a);
    job->stageDone = false;
    job->skipPosition = staged ? 0 : -1;
    s.flags &= ~uint32_t(kWholeBottomEdges | kSilentTopEdges);
    *restarted = true;
    // Restart described the pass with the old limit and flags, so it is described once more.
    return Redescribe(job);
}

// ---- edge processing ----

int32_t ToEdgeWeave(IracJob* job, int32_t at);
int32_t BackToNormal(IracJob* job);

// Kind 1 enters the edge weave; kinds 0 and 2 both leave it and differ in the restart type.
int32_t Switch(IracJob* job) {
    IracJob::EdgeSlot& slot = job->slots[job->activeSlot];
    int32_t code = slot.kind == 1 ? ToEdgeWeave(job, slot.position) : BackToNormal(job);
    return code;
}

// A gap uses both slots, one to enter the edge weave and the other to leave it. Clearing the
// counter makes the next pass the start of a group.
void UseSlot(IracJob* job) {
    job->slots[job->activeSlot].limit = kNoLimit;
    job->activeSlot = 1 - job->activeSlot;
    job->passCounter = 0;
}

int32_t ToEdgeWeave(IracJob* job, int32_t at) {
    FeedSchedule& s = *job->schedule;
    const ModeDescription& mode = *job->mode;
    s.passesPerGroup = std::max<int>(1, mode.edge.passesPerGroup);
    if (int32_t code = Restart(job, 1, at))
        return code;
    // The normal weave printed every line above the edge.
    s.topLimit = std::max(s.topLimit, at);
    job->edgeState = 3;
    // The edge weave's lines lie weaveLineOffset away from the normal ones; BackToNormal adds the
    // same amount again.
    job->writer->setPaperPosition(job->writer->paperPosition() - job->weaveLineOffset);
    if (mode.edgeKind == 1)
        if (int32_t code = job->writer->EdgeCommand(1))
            return code;
    UseSlot(job);
    return kOk;
}

// Either returns now or first moves the edge weave nearer to the data. In the second case the slot
// stays active with its limit, so a later AfterAdvance comes back here.
int32_t BackToNormal(IracJob* job) {
    FeedSchedule& s = *job->schedule;
    const ModeDescription& mode = *job->mode;
    const EdgeSection& edge = mode.edge;
    IracJob::EdgeSlot& slot = job->slots[job->activeSlot];
    const int32_t P = job->currentPosition;
    const int32_t back = job->largestMainFeed + job->weaveLineOffset + job->lastWritten + mode.edgeOffset;
    int32_t top, bottom = job->keptLines;
    bool now;
    if (mode.edgeKind == 2) {
        top = edge.lead + job->lastWritten;
        now = job->returnUnderWay || slot.position - P > edge.topOffset;
        if (!now) {
            if (int32_t code = Restart(job, 1, slot.position + edge.topOffset - edge.lead))
                return code;
            // Makes the next call return without measuring the distance again.
            job->returnUnderWay = true;
        } else {
            slot.position = std::min(slot.position, mode.edgeOffset + job->weaveLineOffset + job->keptLines -
                                                        mode.edgeSpan - 1);
        }
    } else {
        top = P + edge.topOffset;
        const int32_t span = mode.edgeSpan - mode.edgeOffset + 1;
        // The data is near when less than one span lies before it. With span 401 and topOffset 0,
        // data 400 lines ahead divides to 0 and returns now, while 500 ahead divides to 1 and
        // moves first. Testing span first also keeps a zero out of the division.
        now = span <= 0 || (slot.position - edge.topOffset - P) / span <= 0;
        if (!now) {
            // Far from the data still: the edge weave first moves up to it, the return comes next.
            if (int32_t code = Restart(job, 1, slot.position + edge.topOffset - edge.lead - 1))
                return code;
            slot.kind = 0;
        }
        // Replaced only after the test and the move above, which still need the data's line.
        slot.position = back;
    }
    if (now) {
        s.passesPerGroup = std::max<int>(1, mode.passesPerGroup);
        if (int32_t code = Restart(job, slot.kind == 2 ? 2 : 0, slot.position))
            return code;
        job->edgeState = 1;
        job->returnUnderWay = false;
        job->writer->setPaperPosition(job->writer->paperPosition() + job->weaveLineOffset);
        if (mode.edgeKind == 1)
            if (int32_t code = job->writer->EdgeCommand(2))
                return code;
        // The gap just left is not found again: the next watch starts at its data.
        IracJob::EdgeSlot& next = job->slots[1 - job->activeSlot];
        // gapEnd still holds the data's line where slot.position has been overwritten. `next` is
        // taken before UseSlot flips activeSlot.
        next.nextStart = std::max(next.nextStart, job->gapEnd);
        UseSlot(job);
    }
    if (top >= 0)
        s.topLimit = std::max(s.topLimit, top);
    // Lifts the limit that FindEdge put at the start of the gap.
    s.bottomLimit = bottom;
    return Redescribe(job);
}

// State 1: a run of lines blank in the watched planes, long enough for the edge weave.
void FindEdge(IracJob* job) {
    const ModeDescription& mode = *job->mode;
    const EdgeSection& edge = mode.edge;
    const LineRing& ring = *job->ring;
    IracJob::EdgeSlot& slot = job->slots[job->activeSlot];
    IracJob::EdgeSlot& next = job->slots[1 - job->activeSlot];
    const int32_t from = std::max(job->currentPosition, slot.nextStart);
    int32_t run = 0;
    for (int32_t line = std::max(from, 0); line < ring.pushed(); ++line) {
        run = ring.anyData(line, job->watchedPlanes) ? 0 : run + 1;
        if (run < std::max<int32_t>(1, job->blankRun))
            continue;
        const int32_t c = line - run + 1;
        slot.kind = 1;
        slot.limit = c + mode.edgeOffset + edge.trail;
        slot.position = c;
        next.nextStart = c + edge.lead - edge.topOffset;
        // The normal weave is bounded at the gap, and state 2 stops further searching until
        // AfterAdvance makes the switch at slot.limit.
        job->schedule->bottomLimit = c;
        job->edgeState = 2;
        return;
    }
}

// State 3: the first line with data again in the watched planes.
int32_t FindEdgeEnd(IracJob* job, bool* restarted) {
    const ModeDescription& mode = *job->mode;
    const LineRing& ring = *job->ring;
    IracJob::EdgeSlot& slot = job->slots[job->activeSlot];
    for (int32_t line = std::max(job->currentPosition + mode.edge.topOffset, 0); line < ring.pushed();
         ++line) {
        if (!ring.anyData(line, job->watchedPlanes))
            continue;
        // Kind 2 makes the return restart as a blank-skip jump does, with type 2.
        slot.kind = mode.variant.blankSkip ? 2 : 0;
        slot.limit = line - mode.edge.lead;
        slot.position = line;
        job->gapEnd = line;
        job->edgeState = 4;
        // Data at 2400 with lead 400 gives limit 2000. If the paper is already there, waiting for
        // AfterAdvance would let another pass of the edge weave go first, so the switch happens
        // here.
        if (slot.limit <= job->currentPosition) {
            *restarted = true;
            return Switch(job);
        }
        return kOk;
    }
    return kOk;
}

// States 2 and 4 have a switch pending, so there is nothing to look for.
int32_t EdgeDetection(IracJob* job, bool* restarted) {
    if (job->edgeState == 1)
        FindEdge(job);
    else if (job->edgeState == 3)
        return FindEdgeEnd(job, restarted);
    return kOk;
}

// ---- page end ----

int32_t PageEndSwitch(IracJob* job, bool* restarted) {
    FeedSchedule& s = *job->schedule;
    const ModeDescription& mode = *job->mode;
    // Set before anything is tested, so the decision is made once whatever its outcome.
    job->pageEndDone = true;
    // The first nozzle's position when the last one stands at the bottom edge.
    const int32_t reach = job->keptLines + EdgeDistanceLines(mode) - HeadSpan(job);
    int32_t e = 0;
    if (int32_t code = s.pageEndEdge(reach, mode.segmentOptions & 2, &e))
        return code;
    const int32_t D = s.smallestOffset, G = job->pageEndG;
    const uint16_t all = StoredRingPlanes(job);
    bool before = false, after = false;
    for (int32_t line = std::max(e + D, 0); line < job->ring->pushed(); ++line)
        (line < G + D ? before : after) |= job->ring->anyData(line, all);
    // The switch needs data from e + D up to G + D and none from there on. With D 0, e 2400 and G
    // 2600, data at 2500 alone switches; data at 2700 keeps the weave.
    if (!before || after)
        return kOk;
    job->blankSkipOn = false;
    *restarted = true;
    return Restart(job, 3, 0, G);
}

} // namespace

// Needs the schedule, the stored planes and the colours already in place, since the thresholds are
// derived from them.
void StartWeaveFeatures(IracJob* job) {
    FeedSchedule& s = *job->schedule;
    const ModeDescription& mode = *job->mode;
    job->blankSkipOn = mode.variant.blankSkip;
    job->stageDone = false;
    job->skipPosition = job->lookAheadEnd = 0;
    job->edgeState = 1;
    job->activeSlot = 0;
    job->returnUnderWay = false;
    job->gapEnd = 0;
    job->pageEndDone = false;
    for (IracJob::EdgeSlot& slot : job->slots)
        slot = {0, kNoLimit, 0, 0};

    // Page end: the last line of data, G, and where its weave must have taken over.
    job->pageEndG = job->keptLines + EdgeDistanceLines(mode);
    if (mode.variant.topEdgeLimit)
        job->pageEndG += mode.variant.topEdgeLimit;
    else if (mode.weaveNumbers[3] >= 0 && mode.weaveNumbers[3] < mode.weaveCount)
        job->pageEndG += FeedSchedule::PageEndSpan(mode.weaves[mode.weaveNumbers[3]]);

    job->skipStop = INT32_MAX;
    // The pass with this index is the first after the kind 0 and main passes, so skipping ends
    // where the closing passes begin.
    if (s.kind2Count() > 0)
        job->skipStop = s.positionOf(s.kind0Count() + s.mainCount());
    if (mode.variant.pageEnd)
        job->skipStop = std::min(job->skipStop, job->pageEndG + s.smallestOffset - HeadSpan(job) - 2);

    if (!mode.edgeKind)
        return;
    const EdgeSection& edge = mode.edge;
    auto excluded = [&](uint8_t colour) {
        for (int i = 0; i < edge.excludedCount; ++i)
            if (edge.excluded[i] == colour)
                return true;
        return false;
    };
    // Watched planes are kept as ring bits for anyData, but the excluded plane by its page number,
    // which WritesPlane compares.
    job->watchedPlanes = 0;
    job->excludedPlane = -1;
    for (int p = 0; p < job->size.planes; ++p) {
        if (!(job->storedPlanes >> p & 1))
            continue;
        if (excluded(job->colours[p]))
            job->excludedPlane = p;
        else
            job->watchedPlanes |= uint16_t(1u << RingPlane(job, p));
    }
    // With topOffset 0, a lead of 400 means that 300 blank lines do not count as a gap.
    job->blankRun = edge.lead - edge.topOffset;
    job->largestMainFeed = s.largestMainFeed();
    if (mode.edgeKind == 3)
        s.flags |= kEdgeKind3;
    // The edge weave prints the excluded colour's rows: its lines lie that far from the normal weave's.
    job->weaveLineOffset = edge.trail;
    if (job->excludedPlane >= 0) {
        const int p = job->excludedPlane;
        if (mode.twoRowSplit && job->colourIndex[p] >= 0) {
            // The excluded colour's first row code, looked up in the colour list, gives the offset
            // of its row.
            const uint8_t code = mode.rowCodes[job->colourIndex[p] * mode.rowsPerColour];
            for (int c = 0; c < mode.colourCount; ++c)
                if (mode.colourList[c] == code) {
                    job->weaveLineOffset += mode.rowOffsets[c];
                    break;
                }
        } else {
            job->weaveLineOffset -= s.planeOffset[p];
        }
    }
}

// `restarted` must be false on entry, as it is only ever set here and a true value would end the
// checks early. The page end comes first, then the blank skip, then the edges, and a restart ends
// the round.
int32_t BeforePass(IracJob* job, bool* restarted) {
    const ModeDescription& mode = *job->mode;
    const int group = std::max(1, job->schedule->passesPerGroup);
    const bool boundary = job->passCounter % group == 0;
    if (mode.edgeKind != 2) {
        // Waits until the kept lines are all in the ring, as PageEndSwitch must see whether data
        // follows G.
        if (mode.variant.pageEnd && !job->pageEndDone && job->ring->pushed() >= job->keptLines)
            if (int32_t code = PageEndSwitch(job, restarted); code || *restarted)
                return code;
        // A skip under way goes on inside a group; a new one begins only at a boundary. In state 3
        // blank lines belong to the gap and are left to FindEdgeEnd.
        if (job->blankSkipOn && (job->skipPosition != 0 || boundary) && job->edgeState != 3)
            if (int32_t code = BlankSkip(job, restarted); code || *restarted)
                return code;
        if (mode.edgeKind && boundary)
            return EdgeDetection(job, restarted);
        return kOk;
    }
    if (!boundary)
        return kOk;
    if (job->edgeState == 1) {
        if (job->blankSkipOn)
            if (int32_t code = BlankSkip(job, restarted); code || *restarted)
                return code;
        return EdgeDetection(job, restarted);
    }
    if (job->edgeState == 3)
        return EdgeDetection(job, restarted);
    return kOk;
}

int32_t AfterAdvance(IracJob* job) {
    if (!job->mode->edgeKind || job->ended)
        return kOk;
    const IracJob::EdgeSlot& slot = job->slots[job->activeSlot];
    const int group = std::max(1, job->schedule->passesPerGroup);
    // The switch waits for the end of a group even when the limit has been passed.
    if (slot.limit == kNoLimit || job->currentPosition < slot.limit || job->passCounter % group)
        return kOk;
    return Switch(job);
}

bool SplitRows(const IracJob* job) {
    const ModeDescription& mode = *job->mode;
    if (!mode.twoRowSplit)
        return false;
    // With edge processing the rows are split only in the edge weave, states 3 and 4.
    return !mode.edgeKind || job->edgeState >= 3;
}

// In states 3 and 4 only the excluded plane is written; the watched ones pause until BackToNormal
// sets state 1.
bool WritesPlane(const IracJob* job, int plane) {
    return !job->mode->edgeKind || job->edgeState < 3 || plane == job->excludedPlane;
}

} // namespace irac
