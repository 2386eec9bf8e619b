// A raster job: the mode, the ring, the schedule and the writer of one band writer job, and the
// pass loop that turns pushed lines into passes.
#pragma once

#include <cstdint>

#include "dot_expansion.h"
#include "feed_schedule.h"
#include "irac_memory.h"
#include "irac_records.h"
#include "line_ring.h"
#include "mode_description.h"
#include "raster_command_writer.h"

namespace irac {

enum JobState : int32_t { kIdle = 1, kPageOpen = 2, kFailedInPage = 3, kFailed = 4 };

enum JobCode : int32_t {
    kJobAlloc = 31,
    kExpandBuffer = 32,
    kBlankLine = 35,
    kExtentRecords = 39,
    kExtentSort = 40,
};

// A plane's share of the mode's extent limits, set at page start.
struct PlaneExtent {
    bool marked;
    int colourIndex;
    int32_t columnLimit[2];
    int32_t smallestLeft, smallestRight;
};

int32_t StartJob(IracJob** handle, const IracModeRecord* mode, const IracSizeRecord* size,
                 const IracOffsetRecord* offsets, int16_t* pair, const IracAllocatorTable* table);
void EndJob(IracJob* job);
int32_t StartPage(IracJob* job, int32_t xStart, const uint8_t* colourCodes);
int32_t DrawData(IracJob* job, const IracLineRecord* lines);
int32_t EndPage(IracJob* job);
void AbortJob(IracJob* job);
int32_t GetValue(IracJob* job, int32_t selector, IracValueRecord* out);
// Pass-loop steps shared with the weave features: the schedule advanced one pass (with its feed
// correction), and the ring plane that stores a caller plane.
int32_t StepPass(IracJob* job);
int RingPlane(const IracJob* job, int plane);

int32_t GetMemorySize(const IracModeRecord* mode, const IracSizeRecord* size, const IracOffsetRecord* offsets,
                      IracMemorySizes* out, const IracAllocatorTable* table);

} // namespace irac

struct IracJob {
    irac::JobMemory memory;
    irac::ModeDescription* mode = nullptr;
    IracModeRecord modeRecord{};
    int16_t skew = 0;
    const int8_t* planeOffsets = nullptr;
    uint64_t options = 0;
    int32_t state = irac::kIdle;
    IracSizeRecord size{};
    int32_t positionUnit = 0, pageStartPosition = 0;
    int32_t passLineBytes = 0;
    uint8_t* expandBuffer = nullptr;
    uint8_t* blankLine = nullptr;
    int32_t interleave = 1, ringLineBytes = 0, ringDepth = 0;
    irac::DotExpansion expansion;

    // page
    uint8_t colours[16] = {};
    int colourIndex[16] = {};
    int32_t nextExpected = 0, keptLines = 0, passCounter = 0, currentPass = 0, currentPosition = 0,
            needLine = 0;
    bool ended = false, grown = false, startMarkerPending = false, pageOpen = false;
    int32_t positionCycleIndex = 0, positionCycleCount = 0;
    // feed correction: the next entry of the correction list, and whether a pass was corrected yet
    int32_t correctionIndex = 0;
    bool corrected = false;
    // merging: the four merged planes in the order of the colour list, their code pairs
    int mergePlanes[4] = {};
    uint8_t mergePairs[4][2] = {};
    uint16_t storedPlanes = 0xFFFF;

    // blank skip: switched on for the page, the stop line, the skip position (0 none, -1 just jumped),
    // the look-ahead end and whether the first stage is done
    bool blankSkipOn = false, stageDone = false;
    int32_t skipStop = 0, skipPosition = 0, lookAheadEnd = 0;
    // edge processing: state 1 normal, 2 edge found, 3 in the edge weave, 4 edge end found
    struct EdgeSlot {
        int kind;       // 0 return to the normal weave, 1 enter the edge weave, 2 return with blank skip
        int32_t limit;  // the position at which the switch happens; INT32_MAX when idle
        int32_t position, nextStart;
    };
    EdgeSlot slots[2] = {};
    int activeSlot = 0, edgeState = 1, excludedPlane = -1;
    uint16_t watchedPlanes = 0;
    int32_t blankRun = 0, weaveLineOffset = 0, largestMainFeed = 0, lastWritten = 0;
    int32_t gapEnd = 0; // the first line with data again after the gap of the edge weave
    bool returnUnderWay = false;
    // page-end switch: the edge position G, and whether the switch has been made
    int32_t pageEndG = 0;
    bool pageEndDone = false;

    irac::PlaneExtent* extents = nullptr;
    irac::FeedSchedule* schedule = nullptr;
    irac::RasterCommandWriter* writer = nullptr;
    irac::LineRing* ring = nullptr;
};
