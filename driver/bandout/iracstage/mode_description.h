// The print mode as the raster stage keeps it, read from the mode index, colour map and pass-layout
// blocks that the caller serves through slots 10 and 12 of the allocator table.
#pragma once

#include <cstdint>

#include "irac_memory.h"

namespace irac {

enum ModeBlockCode : int32_t {
    kDescriptionHolder = 101,
    kIndexMissing = 111,
    kRowTable = 112,
    kUnknownModeKey = 114,
    kIndexLists = 115,
    kColourMapMissing = 121,
    kColourMapLists = 122,
    kPassLayoutMissing = 131,
    kPassPositions = 135,
    kColourList = 136,
    kRowOffsets = 137,
    kWeaveSizes = 138,
    kWeaveSet = 139,
    kWeaveTable = 141,
    kWeaveSegments = 142,
    kWeaveLists = 151,
    kDotEntries = 161,
    kSubstitution = 171,
    kTwoRowTable = 172,
    kEdgeLists = 173,
    kCorrections = 174,
    kExtentRecord = 175,
};

constexpr int kIndexBlockId = 256;

struct FeedSegment {
    int16_t kind;
    int32_t first, last;
    int16_t steps;
    uint16_t hCount, mCount;
    bool hasMask;
    uint16_t startIndex, hStart;
    int16_t mStart;
    int32_t cycleFeed;
    const int16_t* feeds;
    const int16_t* ranges; // first and end nozzle of each step
    const int16_t* hPhases;
    const int16_t* mPhases;
    const int16_t* maskIndex; // null without a mask index list
};

struct WeaveTable {
    int16_t pitch, positionOffset;
    int32_t segmentCount;
    int16_t firstCount;
    uint8_t endPassFlag, valuesOffered;
    int16_t valueOptions;
    int16_t phaseCount, leadCount;
    const FeedSegment* segments;
    const int16_t* pagePhase; // lengths, remainder flags, offsets, start indexes: phaseCount each
    const int16_t* leadIn;    // lengths, offsets, start indexes: leadCount each
    uint32_t bytes;
};

struct DotEntry {
    int16_t flags;
    int16_t count;
    const int16_t* values;
};

struct VariantRecord {
    uint8_t blankSkip, pageEnd, startMarker;
    int32_t ringDepth, topEdgeLimit;
};

struct EdgeSection {
    int32_t topOffset, lead, trail;
    int16_t passesPerGroup;
    int16_t excludedCount;
    const uint8_t* excluded;
    uint16_t edgeColourCount;
    const uint8_t* edgeColours;
};

struct ExtentRecord {
    uint8_t weights[3];
    int32_t lowThreshold, highThreshold;
    uint16_t runLimit, gapLimit, repeat;
    uint8_t count;
    const uint8_t* colours;
    const int32_t* limits; // count x rows per colour
};

struct ModeDescription {
    // mode index block
    int16_t headResolution;
    int32_t edgeDistance;
    int16_t rowCount, nozzlesPerRow;
    int16_t pairValue[2];
    const int16_t* rowPositions;
    uint16_t patternWords, fixedWords[2], rotationCount[2], columnBaseCount, phaseTableCount, phaseIndexCount;
    const uint32_t* patterns;
    const uint32_t* fixedPatterns[2];
    const uint8_t* rotations[2];
    const uint8_t* columnBases;
    const uint8_t* phaseTable;
    const uint8_t* phaseIndex;
    // colour map block
    int16_t mapCount;
    const uint8_t* mapFrom;
    const uint8_t* mapTo;
    // pass-layout block
    uint16_t version;
    int16_t hRes, vRes;
    uint16_t bitsPerDot;
    int16_t passesPerGroup;
    int32_t topTrim, bottomTrim;
    VariantRecord variant;
    int32_t edgeOffset, edgeSpan, reserved132, segmentOptions;
    uint8_t skewCompensation, merge;
    uint8_t mergePairs[4][2];
    int16_t dotEntryCount;
    uint16_t phaseTables, headUnitResolution;
    uint8_t passPositionSwitch;
    int16_t passPositionNumerator, passPositionCount;
    uint8_t edgeKind, twoRowSplit, feedCorrection, extentPresent;
    uint8_t dotSize, printMethod;
    int8_t threshold;
    uint16_t dotTableLength;
    uint8_t dotTable[255];
    int16_t resolutionBase, resolutionH, resolutionV;
    uint8_t substitutionPresent;
    uint16_t colourCount;
    int16_t weaveNumbers[4];
    int16_t weaveCountInBlock;
    int32_t startPosition;
    // sections
    const DotEntry* dotEntries;
    const int16_t* passDurations;
    const int16_t* passPositions;
    EdgeSection edge;
    int16_t rowsPerColour;
    const uint8_t* rowCodes;
    int16_t correctionNumerator, correctionCount;
    const int16_t* corrections;
    ExtentRecord extent;
    int16_t substitutionCount;
    const uint8_t* substitutionFrom;
    const uint8_t* substitutionTo;
    const uint8_t* colourList;
    const int16_t* rowOffsets;
    int32_t weaveCount; // kept tables
    const WeaveTable* weaves;
    int32_t largestWeaveBytes;

    Arena arena;
};

// Builds the description for the mode record's key and variant; on failure nothing stays allocated
// and every block that was loaded has been given back.
int32_t ReadModeDescription(JobMemory& memory, const IracModeRecord& mode, ModeDescription** out);
void FreeModeDescription(JobMemory& memory, ModeDescription*& description);

} // namespace irac
