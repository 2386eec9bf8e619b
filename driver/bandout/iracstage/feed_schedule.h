// The schedule of a page's passes: which nozzle prints which kept line, in which pass and phase.
#pragma once

#include <cstdint>

#include "irac_memory.h"
#include "mode_description.h"

namespace irac {

enum ScheduleCode : int32_t {
    kScheduleAlloc = 201,
    kScheduleCopy = 202,
    kScheduleArrays = 203,
    kPassBeyondKind0 = 221,
    kPassBeyondMain = 222,
    kPassNotDescribed = 223,
    kNoWeave = 242,
    kColourMissing = 243,
    kNoKind5Passes = 244,
    kPageEndPassBeyond = 240,
    kPageEndNoSegment = 241,
    kPageEndBeforeSegment = 245,
};

// Schedule flags: bits 0 and 1 are set by blank skip (bottom edges print whole, top edges yield to
// them), bit 2 for edge kind 3 (edge-weave restarts place the first segment themselves).
enum ScheduleFlag : uint32_t { kWholeBottomEdges = 1, kSilentTopEdges = 2, kEdgeKind3 = 4 };

enum NozzleCode : uint8_t { kSilent = 0, kFull = 1, kTopShare = 2, kBottomShare = 3 };

struct PassDescriptor {
    int32_t position; // page line of nozzle 0 before the plane's row offset
    int16_t hPhase, mPhase;
    uint8_t* code;
    int32_t* lineIndex;
    int16_t* maskIndex;
    int phaseValue;
    int32_t passRef[2];
};

class FeedSchedule {
public:
    // Plane offsets and ranks from the colour rows (and the head skew), then the page's schedule.
    int32_t setupPage(JobMemory& memory, const ModeDescription& mode, int weaveNumber, int planes,
                      const uint8_t* planeColours, uint16_t planeMask, int16_t skew, int32_t pageLines);
    // The same weave for another page length, keeping the pass numbers (page growth).
    int32_t rebuild(int32_t pageLines);
    // A rebuild of a running page by type: -1 the same weave (the page length as it stands); 0, 1 and 2
    // the mode's weave of that number, every non-negative segment start moved down by `line` when it
    // is positive, counted from the first pass again; 3 the page-end weave, moved by the line of the
    // last type 0-2 restart, with `pageEndLength` as the page length and the pass numbers kept.
    int32_t restart(int type, int32_t line, int32_t pageEndLength = 0);
    // The bottom-edge position of the page-end switch: the last kind-1, -3 or -6 segment's first nozzle
    // line at its first position (`firstNozzle`), or the position of its first pass reaching `reach`.
    int32_t pageEndEdge(int32_t reach, bool firstNozzle, int32_t* edge) const;
    // Largest start minus smallest last position of a weave's kind-2 segments, as the table gives them.
    static int32_t PageEndSpan(const WeaveTable& weave);
    int32_t mainFirst() const { return main_ >= 0 ? segments_[main_].first : 0; }
    // The largest feed of the first main segment's cycle.
    int32_t largestMainFeed() const;
    void releasePage(JobMemory& memory);

    // Fills the descriptor for pass n: codes, line indexes and mask indexes of every nozzle.
    int32_t describe(int32_t n);
    int32_t passCount() const { return kind0Count_ + mainCount_ + kind2Count_; }
    int32_t positionOf(int32_t n) const;

    // The line a nozzle of the current descriptor prints for a plane, or -1 when it is silent.
    int32_t lineOf(int nozzle, int plane) const {
        if (!desc.code[nozzle])
            return -1;
        int32_t line = desc.position + planeOffset[plane] + nozzle * pitch_;
        return line >= topLimit && line < bottomLimit ? line : -1;
    }

    int16_t planeOffset[16] = {};
    int planeRank[16] = {};
    int16_t smallestOffset = 0;
    int largestIndex = 0;
    int32_t nozzles = 0; // N: the largest nozzle range end
    int32_t topLimit = 0, bottomLimit = 0;
    int32_t pageLength = 0;
    int32_t writerStart = 0; // the writer's paper position at page start
    uint32_t flags = 0;      // ScheduleFlag bits
    int passesPerGroup = 1;  // of the weave in use: the mode's, or the edge section's in the edge weave
    PassDescriptor desc{};
    int32_t kind0Count() const { return kind0Count_; }
    int32_t kind2Count() const { return kind2Count_; }
    int32_t mainCount() const { return mainCount_; }
    const WeaveTable* weave() const { return weave_; }
    // Bytes a page's schedule allocates for a weave, for the memory-size query.
    static uint64_t PageBytes(const WeaveTable& weave);

private:
    struct Segment {
        FeedSegment s;
        int32_t first, last, passes;
    };
    int32_t segmentPosition(const Segment& g, int32_t m) const;
    int step(const Segment& g, int32_t m) const { return int((m + g.s.startIndex) % g.s.steps); }
    int16_t hPhaseOf(const Segment& g, int32_t m) const { return g.s.hPhases[(m + g.s.hStart) % g.s.hCount]; }
    int16_t mPhaseOf(const Segment& g, int32_t m) const { return g.s.mPhases[(m + g.s.mStart) % g.s.mCount]; }
    int32_t countPasses(const Segment& g) const;
    void mark(const Segment& g, int32_t m, uint8_t code, bool setsPosition);
    struct Cover {
        int code = kSilent;
        int32_t lineIndex = 0;
        int16_t maskIndex = 255;
        int32_t pass = -1;
    };
    Cover mainCodeAt(int32_t line, int hPhase) const;

    const ModeDescription* mode_ = nullptr;
    JobMemory* memory_ = nullptr;
    const WeaveTable* weave_ = nullptr;
    Arena page_;
    Segment* segments_ = nullptr;
    int32_t segmentCount_ = 0;
    int pitch_ = 1;
    int32_t kind0Count_ = 0, mainCount_ = 0, kind2Count_ = 0;
    int main_ = -1, kind0_ = -1, kind2_ = -1, kind5_ = -1;
    // Page-end passes: each takes over lines of the weave's continuation (kind 5) past the main passes.
    struct EndPass {
        int32_t position;
        int16_t hPhase, mPhase;
        int32_t first, end; // nozzles
    };
    EndPass* endPasses_ = nullptr;
    int32_t buildEndPasses(int32_t L);
    int32_t useWeave(int weaveNumber, int32_t shift);
    int32_t segmentCapacity_ = 0, nozzleCapacity_ = 0;
    int32_t shiftLine_ = 0;
    bool placedFirst_ = false; // an edge kind 3 restart at line 0 placed the first segment this page
};

} // namespace irac
