/*
 * Turns a weave table into the numbered passes of one page and tells, pass by pass, where the pass
 * lies and what its nozzles print. setupPage aligns the planes and loads a weave through useWeave;
 * rebuild then fixes segment positions and pass counts for the page length, and restart repeats
 * both when the weave or length changes mid-page. Passes are numbered kind 0 first, then main,
 * then page-end passes. describe fills the one shared descriptor, so each call overwrites the
 * previous pass. The arrays come from the page's memory and end with releasePage.
 */
#include "feed_schedule.h"

#include <algorithm>
#include <climits>

namespace irac {

// Planes outside planeMask are skipped throughout. A masked plane whose colour is not in the
// mode's colour list ends the setup with kColourMissing, before any weave is loaded.
int32_t FeedSchedule::setupPage(JobMemory& memory, const ModeDescription& mode, int weaveNumber, int planes,
                                const uint8_t* planeColours, uint16_t planeMask, int16_t skew,
                                int32_t pageLines) {
    mode_ = &mode;
    memory_ = &memory;
    // Row offsets of the planes' colours, with the skew turned into lines per row position.
    int32_t rowSpan = 0;
    for (int i = 0; i < std::min<int>(mode.colourCount, mode.rowCount); ++i)
        rowSpan = std::max<int32_t>(rowSpan, mode.rowPositions[i]);
    int16_t smallestNegated = 0;
    for (int p = 0; p < planes; ++p) {
        if (!(planeMask >> p & 1))
            continue;
        int index = -1;
        for (int c = 0; c < mode.colourCount; ++c)
            if (mode.colourList[c] == planeColours[p]) {
                index = c;
                break;
            }
        if (index < 0)
            return kColourMissing;
        int32_t offset = -mode.rowOffsets[index];
        smallestNegated = static_cast<int16_t>(std::min<int32_t>(smallestNegated, offset));
        // The skew share is worked out in tenths of a line, then rounded half away from zero. With
        // skew 100, span 2000, position 500 and vRes 600: 100 * 1500 * 10 / 2000 = 750, times 600
        // / 25400 gives 17 tenths, and (17 + 5) / 10 adds 2 lines. A row at the full span gets no
        // correction.
        if (mode.skewCompensation && skew && rowSpan > 0) {
            int32_t position = index < mode.rowCount ? mode.rowPositions[index] : 0;
            int32_t x = skew * (rowSpan - position) * 10 / rowSpan * mode.vRes / 25400;
            offset += skew >= 1 ? (x + 5) / 10 : (x - 5) / 10;
        }
        planeOffset[p] = static_cast<int16_t>(offset);
    }
    int16_t largest = -32768;
    for (int p = 0; p < planes; ++p)
        if (planeMask >> p & 1 && planeOffset[p] > largest) {
            largest = planeOffset[p];
            largestIndex = p;
        }
    // Offsets become relative to the largest, so every masked plane ends at zero or below and
    // smallestOffset is never positive. The page-end arithmetic in rebuild depends on that sign.
    smallestOffset = 0;
    for (int p = 0; p < planes; ++p)
        if (planeMask >> p & 1) {
            planeOffset[p] = static_cast<int16_t>(planeOffset[p] - largest);
            smallestOffset = std::min(smallestOffset, planeOffset[p]);
        }
    // Equal offsets share a rank; ranks count distinct offsets from the largest down.
    for (int p = 0; p < planes; ++p) {
        // Offsets 0, -8, -8 and -20 give ranks 0, 1, 1 and 2: each step down from zero counts once
        // if some masked plane sits on it, however many do.
        int rank = 0;
        for (int16_t o = 0; o > planeOffset[p]; --o) {
            bool used = false;
            for (int q = 0; q < planes; ++q)
                used |= (planeMask >> q & 1) && planeOffset[q] == o;
            rank += used;
        }
        planeRank[p] = rank;
    }
    writerStart = mode.startPosition + std::min<int16_t>(0, smallestNegated) - smallestOffset;

    // Zero capacities make useWeave allocate afresh for this page instead of reusing arrays sized
    // for an earlier one.
    segmentCapacity_ = nozzleCapacity_ = 0;
    shiftLine_ = 0;
    flags = 0;
    placedFirst_ = false;
    passesPerGroup = std::max<int>(1, mode.passesPerGroup);
    if (int32_t code = useWeave(weaveNumber, 0))
        return code;
    return rebuild(pageLines);
}

// The weave's segments copied for the page, every non-negative segment start moved down by `shift`
// lines; the arrays grow only when a weave needs more than the page's earlier ones, so that repeated
// restarts within a page do not pile up.
int32_t FeedSchedule::useWeave(int weaveNumber, int32_t shift) {
    const ModeDescription& mode = *mode_;
    if (weaveNumber < 0 || weaveNumber >= mode.weaveCount)
        return kNoWeave;
    weave_ = &mode.weaves[weaveNumber];
    pitch_ = weave_->pitch;
    segmentCount_ = weave_->segmentCount;
    if (segmentCount_ > segmentCapacity_ || !segments_) {
        segments_ = page_.allocateArray<Segment>(*memory_, segmentCount_ ? segmentCount_ : 1);
        if (!segments_)
            return kScheduleCopy;
        segmentCapacity_ = std::max<int32_t>(segmentCount_, 1);
    }
    nozzles = 0;
    main_ = kind0_ = kind2_ = kind5_ = -1;
    // Segments are copied from the mode's table each time, so a shift or a moved start from an
    // earlier restart never accumulates. Negative starts are left alone because rebuild counts
    // them from the page end.
    for (int32_t i = 0; i < segmentCount_; ++i) {
        segments_[i].s = weave_->segments[i];
        FeedSegment& s = segments_[i].s;
        if (shift > 0 && s.first >= 0)
            s.first += shift;
        // Lead-in and fill weaves are not built by this engine.
        if (s.kind >= 6)
            return kPassNotDescribed;
        if (s.kind == 2 && kind2_ < 0)
            kind2_ = i;
        if (s.kind == 5 && kind5_ < 0)
            kind5_ = i;
        if (s.kind == 1 && main_ < 0)
            main_ = i;
        if (s.kind == 0 && kind0_ < 0)
            kind0_ = i;
        // Ranges are pairs of first nozzle and end nozzle, the end exclusive, so the largest end
        // is the nozzle count the descriptor arrays must hold.
        for (int k = 0; k < s.steps; ++k)
            nozzles = std::max<int32_t>(nozzles, s.ranges[2 * k + 1]);
    }
    if (main_ < 0)
        return kPassNotDescribed;
    // The page-end weave takes nozzle lines one to one: only a pitch of one.
    if (kind2_ >= 0 && pitch_ != 1)
        return kPassNotDescribed;
    if (nozzles > nozzleCapacity_ || !desc.code) {
        desc.code = page_.allocateArray<uint8_t>(*memory_, size_t(nozzles) + 1);
        desc.lineIndex = page_.allocateArray<int32_t>(*memory_, size_t(nozzles) + 1);
        desc.maskIndex = page_.allocateArray<int16_t>(*memory_, size_t(nozzles) + 1);
        if (!desc.code || !desc.lineIndex || !desc.maskIndex)
            return kScheduleArrays;
        nozzleCapacity_ = nozzles;
    }
    return kOk;
}

// Type -1 keeps the loaded weave and only rebuilds it; 0 to 2 load that weave moved down to the
// given line; 3 loads the page-end weave and takes pageEndLength as the new page length.
int32_t FeedSchedule::restart(int type, int32_t line, int32_t pageEndLength) {
    switch (type) {
    case -1:
        return rebuild(pageLength);
    case 1:
        // Edge kind 3: a negative line moves only the first segment's start, and the first line 0 of
        // a page puts that start at the smallest row offset.
        if (flags & kEdgeKind3 && (line < 0 || (line == 0 && !placedFirst_))) {
            if (int32_t code = useWeave(mode_->weaveNumbers[1], 0))
                return code;
            if (segmentCount_ > 0) {
                FeedSegment& first = segments_[0].s;
                first.first = line < 0 ? first.first + line : smallestOffset;
            }
            placedFirst_ |= line == 0;
            shiftLine_ = line;
            return rebuild(pageLength);
        }
        [[fallthrough]];
    case 0:
    case 2:
        if (int32_t code = useWeave(mode_->weaveNumbers[type], line))
            return code;
        shiftLine_ = line;
        return rebuild(pageLength);
    case 3:
        // The page-end weave reuses the line of the last restart, so its non-negative starts stay
        // in step with the weave it replaces. A negative stored line shifts nothing, as useWeave
        // applies positive shifts only.
        if (int32_t code = useWeave(mode_->weaveNumbers[3], shiftLine_))
            return code;
        return rebuild(pageEndLength);
    default:
        return kNoWeave;
    }
}

// Finds a line from the last suitable segment in table order. With firstNozzle it is the line of
// the first nozzle of that segment's first pass; otherwise it is the position of the first pass at
// or beyond reach. The edge is written only on kOk.
int32_t FeedSchedule::pageEndEdge(int32_t reach, bool firstNozzle, int32_t* edge) const {
    const Segment* g = nullptr;
    for (int32_t i = 0; i < segmentCount_; ++i)
        if (segments_[i].s.kind == 1 || segments_[i].s.kind == 3 || segments_[i].s.kind == 6)
            g = &segments_[i];
    if (!g)
        return kPageEndNoSegment;
    if (firstNozzle) {
        *edge = g->first + g->s.ranges[2 * step(*g, 0)] * pitch_;
        return kOk;
    }
    if (reach < g->first)
        return kPageEndBeforeSegment;
    int32_t m = 0;
    while (m < g->passes && segmentPosition(*g, m) < reach)
        ++m;
    if (m >= g->passes)
        return kPageEndPassBeyond;
    *edge = segmentPosition(*g, m);
    return kOk;
}

// Works on the raw table values, before rebuild turns them into page lines. A weave without kind 2
// segments yields 0.
int32_t FeedSchedule::PageEndSpan(const WeaveTable& weave) {
    int32_t largest = INT32_MIN, smallest = INT32_MAX;
    for (int32_t i = 0; i < weave.segmentCount; ++i)
        if (weave.segments[i].kind == 2) {
            largest = std::max(largest, weave.segments[i].first);
            smallest = std::min(smallest, weave.segments[i].last);
        }
    return largest == INT32_MIN ? 0 : largest - smallest;
}

int32_t FeedSchedule::largestMainFeed() const {
    if (main_ < 0)
        return 0;
    const FeedSegment& s = segments_[main_].s;
    int32_t feed = 0;
    for (int k = 0; k < s.steps; ++k)
        feed = std::max<int32_t>(feed, s.feeds[k]);
    return feed;
}

// The pointers are cleared together with the memory, because useWeave takes a null pointer as the
// sign to allocate again.
void FeedSchedule::releasePage(JobMemory& memory) {
    page_.releaseAll(memory);
    segments_ = nullptr;
    desc = PassDescriptor{};
}

// Seven bytes per nozzle are the three descriptor arrays: one for the code, four for the line
// index and two for the mask index. The nozzle count is found as in useWeave and must follow it if
// that changes.
uint64_t FeedSchedule::PageBytes(const WeaveTable& weave) {
    int32_t n = 0;
    for (int32_t i = 0; i < weave.segmentCount; ++i)
        for (int k = 0; k < weave.segments[i].steps; ++k)
            n = std::max<int32_t>(n, weave.segments[i].ranges[2 * k + 1]);
    return uint64_t(weave.segmentCount + 1) * (sizeof(Segment) + 16) + (uint64_t(n) + 1) * 7 + 3 * 16;
}

// Whole feed cycles are added by multiplication, the rest feed by feed from startIndex, wrapping
// round. With first 100, feeds 5, 7, 6 and startIndex 1, pass 4 is one cycle (118) plus feed 7, so
// 125. It relies on cycleFeed, which rebuild sums beforehand.
int32_t FeedSchedule::segmentPosition(const Segment& g, int32_t m) const {
    const FeedSegment& s = g.s;
    int64_t p = g.first + int64_t(m / s.steps) * s.cycleFeed;
    for (int i = 0; i < m % s.steps; ++i)
        p += s.feeds[(s.startIndex + i) % s.steps];
    return static_cast<int32_t>(p);
}

int32_t FeedSchedule::countPasses(const Segment& g) const {
    if (g.last < g.first)
        return 0;
    int32_t cycles = (g.last - g.first) / g.s.cycleFeed;
    int32_t m = cycles * g.s.steps;
    while (segmentPosition(g, m) <= g.last)
        ++m;
    return m;
}

int32_t FeedSchedule::rebuild(int32_t L) {
    pageLength = L;
    const WeaveTable& w = *weave_;
    // Page phase: where in the page-phase lengths the page's end falls.
    int32_t sum = 0;
    for (int k = 0; k < w.phaseCount; ++k)
        sum += w.pagePhase[k];
    // The double remainder keeps l within 0 to sum - 1 even when the start lies past the page
    // length. Phase lengths 10, 20, 15 and L + positionOffset - mainStart = 100 give l = 10, hence
    // z = 1 and before = 10.
    int32_t mainStart = std::max<int32_t>(0, segments_[main_].s.first);
    // Wide: the page length and the offsets come from the caller's blocks.
    int32_t l = int32_t(((int64_t(L) + w.positionOffset - mainStart) % sum + sum) % sum);
    int32_t before = 0;
    int z = 0;
    while (z + 1 < w.phaseCount && l >= before + w.pagePhase[z])
        before += w.pagePhase[z++];
    // Planes behind the largest offset print their lines later: the schedule runs on for them.
    const int32_t end = L - 1 - smallestOffset;
    for (int32_t i = 0; i < segmentCount_; ++i) {
        Segment& g = segments_[i];
        // The pagePhase table holds three rows of phaseCount entries: lengths, flags and
        // additions. A set flag makes a kind 2 segment follow the exact page end, since l cancels
        // out of L - l + w2; a clear one ties it to the start of phase z.
        const int32_t w2 = g.s.kind == 2 ? before + (w.pagePhase[w.phaseCount + z] ? l - before : 0) +
                                               w.pagePhase[2 * w.phaseCount + z]
                                         : 0;
        g.first = g.s.first >= 0 ? g.s.first - w.positionOffset : L - l + g.s.first + w2;
        // The sign of the table value picks the reference: zero runs to the end of the schedule,
        // positive counts from the page top, negative from the phase the page ends in.
        g.last = g.s.last == 0  ? end
                 : g.s.last > 0 ? g.s.last - w.positionOffset
                                : L - l + g.s.last + before + (g.s.kind == 2 ? w2 - before : 0);
        // The sum must be ready before countPasses, which divides by it.
        g.s.cycleFeed = 0;
        for (int k = 0; k < g.s.steps; ++k)
            g.s.cycleFeed += g.s.feeds[k];
        g.passes = countPasses(g);
    }
    kind0Count_ = kind0_ >= 0 ? segments_[kind0_].passes : 0;
    mainCount_ = segments_[main_].passes;
    // Drop trailing passes whose first printing line already lies past the page for every plane.
    while (mainCount_ > 0) {
        // A pass with no printing nozzle in kinds 1 and 3 keeps INT32_MAX and is dropped as well.
        // With L 1000 and smallestOffset -20, a first line of 1015 keeps the pass (995) while 1020
        // drops it.
        int32_t m = mainCount_ - 1, firstLine = INT32_MAX;
        for (int32_t i = 0; i < segmentCount_; ++i) {
            const Segment& g = segments_[i];
            if (g.s.kind != 1 && g.s.kind != 3)
                continue;
            int k = step(g, m);
            if (g.s.ranges[2 * k] < g.s.ranges[2 * k + 1])
                firstLine = std::min(firstLine, segmentPosition(g, m) + g.s.ranges[2 * k] * pitch_);
        }
        if (firstLine + smallestOffset < L)
            break;
        --mainCount_;
    }
    topLimit = 0;
    bottomLimit = L;
    kind2Count_ = 0;
    return kind2_ >= 0 ? buildEndPasses(L) : kOk;
}

// Kind 5 passes are numbered alongside the main ones, and those past mainCount_ describe the lines
// still to be printed. Their line ranges are handed out to the kind 2 passes, which differ in
// position but print with the same phases. Nozzle and line offsets are interchangeable here
// because useWeave insists on a pitch of one.
int32_t FeedSchedule::buildEndPasses(int32_t L) {
    if (kind5_ < 0)
        return kNoKind5Passes;
    const Segment& five = segments_[kind5_];
    const Segment& two = segments_[kind2_];
    const int32_t count5 = five.passes - mainCount_;
    if (count5 <= 0)
        return kNoKind5Passes;
    struct Entry {
        int32_t start, end;
        int16_t hPhase, mPhase;
    };
    auto* entries = page_.allocateArray<Entry>(*memory_, size_t(count5));
    endPasses_ = page_.allocateArray<EndPass>(*memory_, size_t(two.passes) + 1);
    if (!entries || !endPasses_)
        return kScheduleArrays;
    for (int32_t e = 0; e < count5; ++e) {
        const int32_t m = mainCount_ + e;
        const int k = step(five, m);
        const int32_t p = segmentPosition(five, m);
        entries[e] = {p + five.s.ranges[2 * k], p + five.s.ranges[2 * k + 1], hPhaseOf(five, m),
                      mPhaseOf(five, m)};
    }
    // Pass by pass: the first nozzle whose line a continuation pass still owns takes that pass's
    // phases and prints on through its lines, and on into the next pass's lines of the same phases.
    int32_t next = 0;
    for (int32_t q = 0; q < two.passes; ++q) {
        const int k = step(two, q);
        const int32_t p = segmentPosition(two, q);
        EndPass& pass = endPasses_[q];
        // The default has an empty nozzle range, so a pass that finds no line still has a position
        // but prints nothing.
        pass = {p, 1, 1, 0, 0};
        int32_t at = -1;
        for (int32_t j = two.s.ranges[2 * k]; j < two.s.ranges[2 * k + 1] && at < 0; ++j)
            for (int32_t e = next; e < count5 && at < 0; ++e)
                if (entries[e].start < entries[e].end && p + j >= entries[e].start && p + j < entries[e].end)
                    at = e, pass.first = j;
        if (at < 0)
            continue;
        pass.hPhase = entries[at].hPhase;
        pass.mPhase = entries[at].mPhase;
        int32_t j = pass.first;
        for (int32_t e = at;
             e < count5 && entries[e].hPhase == pass.hPhase && entries[e].mPhase == pass.mPhase; ++e) {
            // Nozzles print consecutive lines, so a gap before the next range ends the pass. At
            // position 500 with nozzles 0 to 99, ranges 500-560 and 560-640 of equal phases give
            // 60 and 40 lines; the second range then starts at 600 for a later pass.
            if (p + j != entries[e].start && e != at)
                break;
            while (j < two.s.ranges[2 * k + 1] && p + j < entries[e].end)
                ++j;
            entries[e].start = p + j;
            if (p + j < entries[e].end)
                break;
        }
        pass.end = j;
        while (next < count5 && entries[next].start >= entries[next].end)
            ++next;
        // The last pass starting before the page length sets the count, so earlier passes keep
        // their numbers even when they print nothing.
        if (p + pass.first < L)
            kind2Count_ = q + 1;
    }
    return kOk;
}

// An index at or past passCount() is carried on with the main segment's feeds, not refused as
// describe does.
int32_t FeedSchedule::positionOf(int32_t n) const {
    if (n < kind0Count_)
        return segmentPosition(segments_[kind0_], n);
    if (n >= kind0Count_ + mainCount_ && n < passCount())
        return endPasses_[n - kind0Count_ - mainCount_].position;
    return segmentPosition(segments_[main_], n - kind0Count_);
}

// The line index restarts at zero with the range, not with nozzle 0. Position and phases are taken
// only from the segment that setsPosition names, so edge segments can add nozzles without moving
// the pass.
void FeedSchedule::mark(const Segment& g, int32_t m, uint8_t code, bool setsPosition) {
    int k = step(g, m);
    int first = g.s.ranges[2 * k], end = g.s.ranges[2 * k + 1];
    int16_t mask = g.s.maskIndex ? g.s.maskIndex[k] : int16_t{255};
    for (int j = first; j < end; ++j) {
        desc.code[j] = code;
        desc.lineIndex[j] = j - first;
        desc.maskIndex[j] = code == kFull ? int16_t{255} : mask;
    }
    if (setsPosition) {
        desc.position = segmentPosition(g, m);
        desc.hPhase = hPhaseOf(g, m);
        desc.mPhase = mPhaseOf(g, m);
    }
}

// How the main passes print a line in a phase (code 0 when none does).
FeedSchedule::Cover FeedSchedule::mainCodeAt(int32_t line, int hPhase) const {
    const int group = passesPerGroup;
    for (int32_t m = 0; m < mainCount_; ++m) {
        int32_t first = segmentPosition(segments_[main_], m);
        if (first > line)
            break;
        int32_t offset = line - first;
        if (offset % pitch_)
            continue;
        int32_t j = offset / pitch_;
        for (int32_t i = 0; i < segmentCount_; ++i) {
            const Segment& g = segments_[i];
            if ((g.s.kind != 1 && g.s.kind != 3) || hPhaseOf(g, m) != hPhase)
                continue;
            int k = step(g, m);
            // The test for a full top edge must agree with the one in describe, or a kind 0 pass
            // would share lines that the main pass prints whole.
            if (j >= g.s.ranges[2 * k] && j < g.s.ranges[2 * k + 1])
                return {g.s.kind == 3 && m + kind0Count_ >= group ? kTopShare : kFull, j - g.s.ranges[2 * k],
                        g.s.maskIndex ? g.s.maskIndex[k] : int16_t{255}, m + kind0Count_};
        }
    }
    return {};
}

int32_t FeedSchedule::describe(int32_t n) {
    if (n < 0 || n >= passCount())
        return n < kind0Count_ ? kPassBeyondKind0 : kPassBeyondMain;
    const int group = passesPerGroup;
    // Everything is reset first, since the segments below write only their own nozzles and the
    // rest must read as unused.
    std::fill(desc.code, desc.code + nozzles, uint8_t{0});
    std::fill(desc.lineIndex, desc.lineIndex + nozzles, 0);
    std::fill(desc.maskIndex, desc.maskIndex + nozzles, int16_t{255});
    desc.passRef[0] = desc.passRef[1] = -1;
    desc.phaseValue = -1;
    if (n < kind0Count_) {
        mark(segments_[kind0_], n, kFull, true);
        // Lines that the weave proper prints are left to it; lines its top edges share become ours.
        for (int32_t j = 0; j < nozzles; ++j) {
            if (!desc.code[j])
                continue;
            Cover c = mainCodeAt(desc.position + j * pitch_, desc.hPhase);
            if (c.code == kFull) {
                desc.code[j] = kSilent;
            } else if (c.code == kTopShare) {
                desc.code[j] = kBottomShare;
                // Line and mask index come from the main pass, so both passes address the same
                // mask row for the shared line.
                desc.lineIndex[j] = c.lineIndex;
                desc.maskIndex[j] = c.maskIndex;
                desc.passRef[0] = c.pass;
            }
        }
        if (desc.passRef[0] >= 0) {
            int32_t r = desc.passRef[0] - kind0Count_;
            // The parity is the reverse of the one the main pass gets at the end of this method:
            // with group 4, main pass 5 has (1 + 1) % 2 = 0, so its partner gets 1.
            desc.phaseValue = (r / group + r % group) % 2 == 0 ? 1 : 0;
        }
        return kOk;
    }
    if (n >= kind0Count_ + mainCount_) {
        const EndPass& pass = endPasses_[n - kind0Count_ - mainCount_];
        desc.position = pass.position;
        desc.hPhase = pass.hPhase;
        desc.mPhase = pass.mPhase;
        for (int32_t j = pass.first; j < pass.end; ++j) {
            desc.code[j] = kFull;
            desc.lineIndex[j] = j - pass.first;
        }
        return kOk;
    }
    const int32_t m = n - kind0Count_;
    for (int32_t i = 0; i < segmentCount_; ++i) {
        const Segment& g = segments_[i];
        switch (g.s.kind) {
        case 1:
            mark(g, m, kFull, true);
            break;
        case 3: {
            // Yielding to a bottom edge that printed whole: the shared lines are not printed again.
            if (flags & kSilentTopEdges)
                break;
            // The first passes of the page print their top edge whole; later ones print a share
            // and leave position and phases to the kind 1 segment.
            bool full = n < group;
            mark(g, m, full ? kFull : kTopShare, full);
            break;
        }
        case 4:
            mark(g, m, flags & kWholeBottomEdges ? kFull : kBottomShare, false);
            break;
        default:
            break;
        }
    }
    // The value alternates within a group and flips from group to group: with group 4, passes 0 to
    // 3 give 0, 1, 0, 1 and passes 4 to 7 give 1, 0, 1, 0.
    desc.phaseValue = (m / group + m % group) % 2;
    return kOk;
}

} // namespace irac
