// Reading the print-mode blocks. The blocks come from a data module on disk, so every count, section
// and weave size is checked against the size the caller reports before anything is read.
#include "mode_description.h"

#include <algorithm>
#include <bit>
#include <new>
#include <cstring>

// Reader::copy and ReadWeave move whole arrays without swapping bytes, so they depend on this.
// Cursor does not, since it assembles its numbers from single bytes.
static_assert(std::endian::native == std::endian::little, "blocks are copied as little-endian arrays");

namespace irac {

namespace {

// Bounds-checked reader over a block. The first read that does not fit clears ok_ for good, and
// from then on reads yield null or 0. Callers can therefore read a run of fields and test ok()
// once, but a 0 means nothing until that test has passed.
class Cursor {
public:
    Cursor(const uint8_t* data, size_t size, size_t at = 0) : data_(data), size_(size), at_(at) {
        if (at > size)
            ok_ = false;
    }
    bool ok() const { return ok_; }
    size_t at() const { return at_; }
    bool has(size_t n) {
        // Comparing with the remaining bytes cannot wrap, however large n is. The subtraction
        // itself is sound because ok_ is tested first and at_ stays within size_ as long as ok_
        // holds.
        if (!ok_ || n > size_ - at_)
            ok_ = false;
        return ok_;
    }
    const uint8_t* take(size_t n) {
        if (!has(n))
            return nullptr;
        const uint8_t* p = data_ + at_;
        at_ += n;
        return p;
    }
    uint8_t u8() {
        const uint8_t* p = take(1);
        return p ? p[0] : 0;
    }
    uint16_t u16() {
        const uint8_t* p = take(2);
        return p ? static_cast<uint16_t>(p[0] | p[1] << 8) : 0;
    }
    int16_t i16() { return static_cast<int16_t>(u16()); }
    int32_t i32() {
        const uint8_t* p = take(4);
        return p ? static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                                        uint32_t{p[3]} << 24)
                 : 0;
    }
    void fail() { ok_ = false; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_;
    bool ok_ = true;
};

// A loaded block, given back through slot 12 when it goes out of scope.
class LoadedBlock {
public:
    LoadedBlock(const IracAllocatorTable& t, uint32_t id) : table_(t) {
        data_ = static_cast<const uint8_t*>(t.LoadModeBlock(t.blockContext, id, &size_));
        if (!data_)
            size_ = 0;
    }
    // A block is given back after it was read; on a failure only when there is a block context.
    ~LoadedBlock() {
        if (data_ && (read_ || table_.blockContext))
            table_.ReleaseModeBlock(table_.blockContext, data_);
    }
    void markRead() { read_ = true; }
    LoadedBlock(const LoadedBlock&) = delete;
    LoadedBlock& operator=(const LoadedBlock&) = delete;
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    // Supplied, of kind 3 and version at most 2; else the code of its absence or of its kind.
    bool usable(int32_t missingCode, int32_t kindCode, uint16_t* version, int32_t* code) const {
        if (!data_) {
            *code = missingCode;
            return false;
        }
        Cursor c(data_, size_);
        int16_t kind = c.i16();
        *version = c.u16();
        // The four bytes already read and these twelve make up the 16-byte header, after which the
        // section readers start. A 15-byte block is refused here, and so is one whose loader left
        // the size at 0.
        if (c.has(12) && kind == 3 && *version <= 2)
            return true;
        *code = kindCode;
        return false;
    }

private:
    const IracAllocatorTable& table_;
    const uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
    bool read_ = false;
};

// Copies n elements of T from the block into the description; false on a short block or no memory.
struct Reader {
    JobMemory& memory;
    ModeDescription& d;
    Cursor& c;
    int32_t shortCode;
    int32_t failure = 0;

    // The elements are copied into the arena because the block is given back when its LoadedBlock
    // goes out of scope. A count of zero still allocates one element, so a successful copy leaves
    // a non-null pointer even for an empty list.
    template <class T> bool copy(size_t count, int32_t allocCode, const T** out) {
        *out = nullptr;
        const uint8_t* src = c.take(count * sizeof(T));
        if (!src)
            return fail(shortCode);
        T* dst = d.arena.allocateArray<T>(memory, count ? count : 1);
        if (!dst)
            return fail(allocCode);
        memory.copy(dst, src, count * sizeof(T));
        *out = dst;
        return true;
    }
    bool fail(int32_t code) {
        // Only the first failure is kept, so the code reported names the step that went wrong
        // first.
        if (!failure)
            failure = code;
        return false;
    }
};

// Reads the fixed fields, then the lists, then searches the mode entries for the key; the two ids
// it yields select the blocks that the next two readers load. When it returns false, the code is
// set and lists already copied stay in the arena until the description is freed.
bool ReadIndex(JobMemory& memory, ModeDescription& d, uint8_t key, uint32_t* passLayoutId, uint32_t* mapId,
               int32_t* code) {
    LoadedBlock block(memory.table, kIndexBlockId);
    uint16_t version;
    if (!block.usable(kIndexMissing, kIndexBlockKind, &version, code))
        return false;
    Cursor c(block.data(), block.size(), 16);
    Reader r{memory, d, c, kIndexBlockKind};
    d.headResolution = c.i16();
    d.edgeDistance = c.i32();
    d.rowCount = c.i16();
    d.nozzlesPerRow = c.i16();
    // This word and the byte after the pair are read and dropped. Without these reads, each later
    // field would be taken from the wrong place.
    c.i16();
    d.pairValue[0] = c.i16();
    d.pairValue[1] = c.i16();
    c.u8();
    uint16_t counts[8];
    for (uint16_t& n : counts)
        n = c.u16();
    uint16_t modeCount = c.u16();
    *mapId = static_cast<uint32_t>(c.i32());
    if (!c.ok() || d.rowCount < 0 || d.headResolution <= 0 || d.nozzlesPerRow <= 0) {
        *code = kIndexBlockKind;
        return false;
    }
    d.patternWords = counts[0];
    d.fixedWords[0] = counts[1];
    d.fixedWords[1] = counts[2];
    d.rotationCount[0] = counts[3];
    d.rotationCount[1] = counts[4];
    d.columnBaseCount = counts[5];
    d.phaseTableCount = counts[6];
    d.phaseIndexCount = counts[7];
    // The lists lie back to back with no stored offsets, so the order of these calls is the layout
    // of the block. The chain stops at the first failure, whose code is then in r.
    bool ok = r.copy(static_cast<size_t>(d.rowCount), kRowTable, &d.rowPositions) &&
              r.copy(d.patternWords, kIndexLists, &d.patterns) &&
              r.copy(d.fixedWords[0], kIndexLists, &d.fixedPatterns[0]) &&
              r.copy(d.fixedWords[1], kIndexLists, &d.fixedPatterns[1]) &&
              r.copy(d.rotationCount[0], kIndexLists, &d.rotations[0]) &&
              r.copy(d.rotationCount[1], kIndexLists, &d.rotations[1]) &&
              r.copy(d.columnBaseCount, kIndexLists, &d.columnBases) &&
              r.copy(d.phaseTableCount, kIndexLists, &d.phaseTable) &&
              r.copy(d.phaseIndexCount, kIndexLists, &d.phaseIndex);
    if (!ok) {
        *code = r.failure;
        return false;
    }
    // An entry takes 5 bytes: the key, a 16-bit number and two more id bytes. Checking the whole
    // table once means that the reads in the loop cannot run short.
    if (!c.has(size_t{modeCount} * 5)) {
        *code = kIndexBlockKind;
        return false;
    }
    for (uint16_t i = 0; i < modeCount; ++i) {
        uint8_t entryKey = c.u8();
        uint16_t number = c.u16();
        uint8_t b16 = c.u8(), b24 = c.u8();
        // The first entry with the key wins. A number of 0x0123 with the bytes 0x04 and 0x00 gives
        // the id 0x00040123.
        if (entryKey == key) {
            *passLayoutId = uint32_t{number} | uint32_t{b16} << 16 | uint32_t{b24} << 24;
            block.markRead();
            return true;
        }
    }
    *code = kUnknownModeKey;
    return false;
}

// The block holds a count, then all mapFrom values, then all mapTo values. The count is signed, so
// a negative one has to be refused before it is widened to size_t.
bool ReadColourMap(JobMemory& memory, ModeDescription& d, uint32_t id, int32_t* code) {
    LoadedBlock block(memory.table, id);
    uint16_t version;
    if (!block.usable(kColourMapMissing, kColourMapKind, &version, code))
        return false;
    Cursor c(block.data(), block.size(), 16);
    Reader r{memory, d, c, kColourMapKind};
    d.mapCount = c.i16();
    if (!c.ok() || d.mapCount < 0) {
        *code = kColourMapKind;
        return false;
    }
    if (!r.copy(static_cast<size_t>(d.mapCount), kColourMapLists, &d.mapFrom) ||
        !r.copy(static_cast<size_t>(d.mapCount), kColourMapLists, &d.mapTo)) {
        *code = r.failure;
        return false;
    }
    block.markRead();
    return true;
}

// One weave table of its recorded size: header, segments and lists must all lie inside it.
bool ReadWeave(Reader& r, const uint8_t* bytes, uint32_t size, WeaveTable& w) {
    JobMemory& memory = r.memory;
    Cursor c(bytes, size);
    w.bytes = size;
    w.pitch = c.i16();
    w.positionOffset = c.i16();
    w.segmentCount = c.i32();
    w.firstCount = c.i16();
    w.endPassFlag = c.u8();
    w.valuesOffered = c.u8();
    w.valueOptions = c.i16();
    w.phaseCount = c.i16();
    w.leadCount = c.i16();
    // The fixed part of a segment takes 26 bytes, so a larger count cannot fit and is refused
    // before it sizes an allocation. A table of 520 bytes admits at most 20 segments.
    if (!c.ok() || w.pitch < 1 || w.segmentCount < 0 || w.firstCount < 0 || w.phaseCount < 1 ||
        w.leadCount < 0 || static_cast<uint32_t>(w.segmentCount) > size / 26)
        return r.fail(kPassLayoutKind);
    auto* segments = r.d.arena.allocateArray<FeedSegment>(memory, w.segmentCount ? w.segmentCount : 1);
    if (!segments)
        return r.fail(kWeaveSegments);
    w.segments = segments;
    // The arrays are copied once as a whole; segments point into the copy.
    int16_t* words = r.d.arena.allocateArray<int16_t>(memory, size / 2 + 1);
    if (!words)
        return r.fail(kWeaveLists);
    // The extra word leaves room for an odd size: 7 bytes go into 4 words.
    memory.copy(words, bytes, size);
    // Turns a byte offset in the table into a pointer into the word copy. Halving loses nothing
    // because the offsets are even: the header takes 18 bytes, a segment's fixed part 26, and the
    // lists consist of whole words.
    auto wordsAt = [&](size_t at) { return words + at / 2; };
    for (int32_t i = 0; i < w.segmentCount; ++i) {
        FeedSegment& s = segments[i];
        s.kind = c.i16();
        s.first = c.i32();
        s.last = c.i32();
        s.steps = c.i16();
        s.hCount = c.u16();
        s.mCount = c.u16();
        s.hasMask = c.u16() != 0;
        s.startIndex = c.u16();
        s.hStart = c.u16();
        s.mStart = c.i16();
        s.cycleFeed = c.i16();
        if (!c.ok() || s.kind < 0 || s.kind > 8 || s.steps < 1 || s.hCount < 1 || s.mCount < 1 ||
            s.mStart < 0)
            return r.fail(kPassLayoutKind);
        size_t at = c.at();
        // The lists follow the fixed part directly: feeds, start and end pairs, H phases, M phases
        // and the optional mask indexes. With 4 steps, hCount 2 and mCount 1 they begin at byte 0,
        // 8, 24, 28 and 30, and the segment's lists end at 38.
        s.feeds = wordsAt(at);
        s.ranges = wordsAt(at + 2 * size_t(s.steps));
        s.hPhases = wordsAt(at + 6 * size_t(s.steps));
        s.mPhases = wordsAt(at + 6 * size_t(s.steps) + 2 * size_t(s.hCount));
        s.maskIndex =
            s.hasMask ? wordsAt(at + 6 * size_t(s.steps) + 2 * size_t(s.hCount + s.mCount)) : nullptr;
        // The pointers set above are not read before this check has shown that the lists lie
        // inside the table. It also moves the cursor to the next segment.
        if (!c.take(2 * (3 * size_t(s.steps) + s.hCount + s.mCount + (s.hasMask ? s.steps : 0))))
            return r.fail(kPassLayoutKind);
        // Single feeds may be zero, but a cycle whose feeds add up to zero would not advance and
        // is refused. The sum fits, as there are at most 32767 steps of at most 32767 each.
        int32_t cycle = 0;
        for (int k = 0; k < s.steps; ++k) {
            if (s.feeds[k] < 0)
                return r.fail(kPassLayoutKind);
            cycle += s.feeds[k];
        }
        if (cycle <= 0)
            return r.fail(kPassLayoutKind);
        // Each step has a start and an end here. Equal values, an empty range, are accepted; a
        // negative start or a reversed pair is not.
        for (int k = 0; k < s.steps; ++k)
            if (s.ranges[2 * k] < 0 || s.ranges[2 * k] > s.ranges[2 * k + 1])
                return r.fail(kPassLayoutKind);
        // H phases count from 1 to phaseTables, so ReadPassLayout must have read that field before
        // it reads a weave.
        for (int k = 0; k < s.hCount; ++k)
            if (s.hPhases[k] < 1 || s.hPhases[k] > r.d.phaseTables)
                return r.fail(kPassLayoutKind);
    }
    // The firstCount words are stepped over and no pointer to them is kept. After them pagePhase
    // takes four words per phase and leadIn three words per lead entry.
    c.take(2 * size_t(w.firstCount));
    w.pagePhase = wordsAt(c.at());
    c.take(8 * size_t(w.phaseCount));
    w.leadIn = wordsAt(c.at());
    c.take(6 * size_t(w.leadCount));
    if (!c.ok())
        return r.fail(kPassLayoutKind);
    int32_t phaseSum = 0;
    // Only the first phaseCount words of pagePhase are tested. As with the feeds, single zeros
    // pass but their sum must be positive.
    for (int k = 0; k < w.phaseCount; ++k) {
        if (w.pagePhase[k] < 0)
            return r.fail(kPassLayoutKind);
        phaseSum += w.pagePhase[k];
    }
    if (phaseSum <= 0)
        return r.fail(kPassLayoutKind);
    return true;
}

// Walks the block strictly from front to back: fixed fields, optional sections, lists and weave
// tables. Nothing in it records where a section starts, so data that is not kept must still be
// consumed in full, and a new field or a changed order here has to match the block exactly.
bool ReadPassLayout(JobMemory& memory, ModeDescription& d, uint32_t id, int variant, int32_t* code) {
    LoadedBlock block(memory.table, id);
    if (!block.usable(kPassLayoutMissing, kPassLayoutKind, &d.version, code))
        return false;
    Cursor c(block.data(), block.size(), 16);
    Reader r{memory, d, c, kPassLayoutKind};
    // Reads all five values whichever one is kept, so that the cursor ends up behind the group.
    // Variant 2 gets the third value; a variant outside 0 to 4 gets 0.
    auto perVariant32 = [&] {
        int32_t kept = 0;
        for (int v = 0; v < 5; ++v) {
            int32_t x = c.i32();
            if (v == variant)
                kept = x;
        }
        return kept;
    };
    d.hRes = c.i16();
    d.vRes = c.i16();
    d.bitsPerDot = c.u16();
    d.passesPerGroup = c.i16();
    d.topTrim = perVariant32();
    d.bottomTrim = perVariant32();
    for (int v = 0; v < 5; ++v) {
        VariantRecord rec{};
        rec.blankSkip = c.u8();
        c.u8();
        rec.pageEnd = c.u8();
        rec.startMarker = c.u8();
        rec.ringDepth = c.i32();
        rec.topEdgeLimit = c.i32();
        if (v == variant)
            d.variant = rec;
    }
    d.edgeOffset = c.i32();
    d.edgeSpan = c.i32();
    d.reserved132 = c.i32();
    d.segmentOptions = c.i32();
    d.skewCompensation = c.u8();
    d.merge = c.u8();
    for (auto& pair : d.mergePairs) {
        pair[0] = c.u8();
        pair[1] = c.u8();
    }
    d.dotEntryCount = c.i16();
    d.phaseTables = c.u16();
    d.headUnitResolution = c.u16();
    d.passPositionSwitch = c.u8();
    d.passPositionNumerator = c.i16();
    d.passPositionCount = c.i16();
    d.edgeKind = c.u8();
    d.twoRowSplit = c.u8();
    d.feedCorrection = c.u8();
    // Version 0 blocks lack this byte. Reading it regardless would shift every field after it.
    d.extentPresent = d.version >= 1 ? c.u8() : 0;
    d.dotSize = c.u8();
    d.printMethod = c.u8();
    d.threshold = static_cast<int8_t>(c.u8());
    d.dotTableLength = c.u16();
    // The table occupies 255 bytes in the block whatever dotTableLength says; the length is only
    // checked against that size below.
    if (const uint8_t* table = c.take(255))
        std::memcpy(d.dotTable, table, 255);
    d.resolutionBase = c.i16();
    d.resolutionH = c.i16();
    d.resolutionV = c.i16();
    d.substitutionPresent = c.u8();
    d.colourCount = c.u16();
    for (int v = 0; v < 5; ++v)
        for (int k = 0; k < 4; ++k) {
            int16_t n = c.i16();
            if (v == variant)
                d.weaveNumbers[k] = n;
        }
    d.weaveCountInBlock = c.i16();
    d.startPosition = perVariant32();
    // One test covers all the reads above, since the cursor remembers a failure. The limits
    // protect later steps: headUnitResolution is a divisor in Consistent, and the signed counts
    // are widened to size_t for copying, where a negative one would turn huge.
    if (!c.ok() || d.hRes <= 0 || d.vRes <= 0 || d.passesPerGroup < 1 || d.dotEntryCount < 0 ||
        d.dotTableLength > 255 || d.passPositionCount < 0 || d.weaveCountInBlock < 0 ||
        d.variant.ringDepth < 1 || d.phaseTables < 1 || d.headUnitResolution < 1 || d.resolutionH <= 0 ||
        d.resolutionV <= 0 ||
        (d.bitsPerDot != 1 && d.bitsPerDot != 2 && d.bitsPerDot != 4 && d.bitsPerDot != 8)) {
        *code = kPassLayoutKind;
        return false;
    }

    // 1. dot entries
    auto* entries = d.arena.allocateArray<DotEntry>(memory, d.dotEntryCount ? d.dotEntryCount : 1);
    if (!entries) {
        *code = kDotEntries;
        return false;
    }
    d.dotEntries = entries;
    for (int i = 0; i < d.dotEntryCount; ++i) {
        entries[i].flags = c.i16();
        entries[i].count = c.i16();
        if (!c.ok() || entries[i].count < 0) {
            *code = kPassLayoutKind;
            return false;
        }
        // An entry with flag 4 or 8 has no values in the block, so nothing is consumed and its
        // pointer stays null from the cleared memory. Its count still matters to Consistent.
        if (!(entries[i].flags & 12) &&
            !r.copy(static_cast<size_t>(entries[i].count), kDotEntries, &entries[i].values)) {
            *code = r.failure;
            return false;
        }
    }
    // 2. pass-position cycle
    if (d.passPositionSwitch &&
        (!r.copy(static_cast<size_t>(d.passPositionCount), kPassPositions, &d.passDurations) ||
         !r.copy(size_t{d.phaseTables} * d.passPositionCount, kPassPositions, &d.passPositions))) {
        *code = r.failure;
        return false;
    }
    // 3. edge section
    if (d.edgeKind) {
        d.edge.topOffset = c.i32();
        d.edge.lead = c.i32();
        d.edge.trail = c.i32();
        d.edge.passesPerGroup = c.i16();
        d.edge.excludedCount = c.i16();
        // A short block or a negative count fails before r.copy runs and leaves r.failure at 0, so
        // the code falls back to kPassLayoutKind. The later sections do the same.
        if (!c.ok() || d.edge.excludedCount < 0 ||
            !r.copy(static_cast<size_t>(d.edge.excludedCount), kEdgeLists, &d.edge.excluded)) {
            *code = r.failure ? r.failure : kPassLayoutKind;
            return false;
        }
        if (d.version >= 2) {
            uint16_t n2 = c.u16();
            // A zero count, or one with its top bit set, means that no edge colours follow, and
            // nothing more is consumed. Counts from 1 to 32767 are followed by their list.
            if (n2 != 0 && n2 < 32768) {
                d.edge.edgeColourCount = n2;
                if (!r.copy(n2, kEdgeLists, &d.edge.edgeColours)) {
                    *code = r.failure;
                    return false;
                }
            }
        }
    }
    // 4. two-row split
    d.rowsPerColour = 1;
    // Without a split rowsPerColour stays at 1. It must be settled before the extent section,
    // which uses it to size its limit list.
    if (d.twoRowSplit) {
        d.rowsPerColour = c.i16();
        if (!c.ok() || d.rowsPerColour < 1) {
            *code = kPassLayoutKind;
            return false;
        }
        if (!r.copy(size_t{d.colourCount} * d.rowsPerColour, kTwoRowTable, &d.rowCodes)) {
            *code = r.failure;
            return false;
        }
    }
    // 5. feed correction
    if (d.feedCorrection) {
        d.correctionNumerator = c.i16();
        d.correctionCount = c.i16();
        if (!c.ok() || d.correctionCount < 0 ||
            !r.copy(static_cast<size_t>(d.correctionCount), kCorrections, &d.corrections)) {
            *code = r.failure ? r.failure : kPassLayoutKind;
            return false;
        }
    }
    // 6. extent limits
    if (d.extentPresent) {
        // The fixed part takes 18 bytes: three weights, two 32-bit thresholds, three 16-bit values
        // and the colour count. Both thresholds are little-endian, although the first is put
        // together from two 16-bit halves.
        const uint8_t* rec = c.take(18);
        if (!rec) {
            *code = kPassLayoutKind;
            return false;
        }
        ExtentRecord& e = d.extent;
        e.weights[0] = rec[0];
        e.weights[1] = rec[1];
        e.weights[2] = rec[2];
        e.lowThreshold =
            static_cast<int32_t>(uint32_t(rec[3] | rec[4] << 8) | uint32_t(rec[5] | rec[6] << 8) << 16);
        e.highThreshold = static_cast<int32_t>(uint32_t{rec[7]} | uint32_t{rec[8]} << 8 |
                                               uint32_t{rec[9]} << 16 | uint32_t{rec[10]} << 24);
        e.runLimit = static_cast<uint16_t>(rec[11] | rec[12] << 8);
        e.gapLimit = static_cast<uint16_t>(rec[13] | rec[14] << 8);
        e.repeat = static_cast<uint16_t>(rec[15] | rec[16] << 8);
        e.count = rec[17];
        // There is one limit per colour and row: 4 colours with 2 rows each take 8 limits.
        if (!r.copy(e.count, kExtentRecord, &e.colours) ||
            !r.copy(size_t{e.count} * d.rowsPerColour, kExtentRecord, &e.limits)) {
            *code = r.failure;
            return false;
        }
    }
    // 7. colour substitution
    if (d.substitutionPresent) {
        d.substitutionCount = c.i16();
        if (!c.ok() || d.substitutionCount < 0 ||
            !r.copy(static_cast<size_t>(d.substitutionCount), kSubstitution, &d.substitutionFrom) ||
            !r.copy(static_cast<size_t>(d.substitutionCount), kSubstitution, &d.substitutionTo)) {
            *code = r.failure ? r.failure : kPassLayoutKind;
            return false;
        }
    }
    // 8-10. colour list, row offsets, weave sizes
    const int32_t* sizes = nullptr;
    if (!r.copy(d.colourCount, kColourList, &d.colourList) ||
        !r.copy(d.colourCount, kRowOffsets, &d.rowOffsets) ||
        !r.copy(static_cast<size_t>(d.weaveCountInBlock), kWeaveSizes, &sizes)) {
        *code = r.failure;
        return false;
    }
    // 11. weave tables: the variant's, in table order, without duplicates, renumbered.
    int16_t keptNumbers[4];
    int32_t keep = 0;
    // Builds a sorted list of the distinct weave numbers by insertion; -1 marks an unused place.
    // For 5, 2, 5, -1 the list grows from 5 to 2, 5, the second 5 is dropped as a duplicate, and
    // keep ends at 2.
    for (int16_t n : d.weaveNumbers) {
        if (n < -1 || n >= d.weaveCountInBlock) {
            *code = kPassLayoutKind;
            return false;
        }
        int at = 0;
        while (at < keep && keptNumbers[at] < n)
            ++at;
        if (n < 0 || (at < keep && keptNumbers[at] == n))
            continue;
        for (int k = keep; k > at; --k)
            keptNumbers[k] = keptNumbers[k - 1];
        keptNumbers[at] = n;
        ++keep;
    }
    // The caller's allocator answers null for zero bytes: a variant without a weave fails here.
    void* set = memory.table.Allocate(keep * sizeof(WeaveTable));
    if (!set) {
        *code = kWeaveSet;
        return false;
    }
    // This block was only a probe and goes straight back. The arena could not show the empty case
    // itself, because it adds a node header to each request and so asks for more than zero bytes.
    memory.table.Free(set);
    auto* weaves = d.arena.allocateArray<WeaveTable>(memory, keep ? keep : 1);
    if (!weaves) {
        *code = kWeaveSet;
        return false;
    }
    d.weaves = weaves;
    int32_t kept = 0;
    // Every table is stepped over by its recorded size, wanted or not, because that is the only
    // way to find the next one. A negative size or a missing table is refused even if the variant
    // does not use it.
    for (int16_t t = 0; t < d.weaveCountInBlock; ++t) {
        const uint8_t* bytes = sizes[t] >= 0 ? c.take(static_cast<size_t>(sizes[t])) : nullptr;
        if (!bytes) {
            *code = kPassLayoutKind;
            return false;
        }
        // As the kept numbers are sorted, one forward walk finds them all. With 2 and 5 kept,
        // table 2 goes to weaves[0] and table 5 to weaves[1]. Testing kept first avoids reading
        // past the list once all are found.
        if (kept >= keep || keptNumbers[kept] != t)
            continue;
        if (!ReadWeave(r, bytes, static_cast<uint32_t>(sizes[t]), weaves[kept])) {
            *code = r.failure;
            return false;
        }
        d.largestWeaveBytes = std::max<int32_t>(d.largestWeaveBytes, sizes[t]);
        ++kept;
    }
    // Replaces block numbers with indexes into weaves: 5, 2, 5, -1 becomes 1, 0, 1, -1. Negative
    // entries stay as they are.
    for (int16_t& n : d.weaveNumbers)
        for (int k = 0; n >= 0 && k < keep; ++k)
            if (keptNumbers[k] == n) {
                n = static_cast<int16_t>(k);
                break;
            }
    d.weaveCount = kept;
    block.markRead();
    return true;
}

// Checks that need the whole description: interleave, mask references and their line counts.
bool Consistent(const ModeDescription& d) {
    // An hRes of 1200 over a head unit resolution of 300 gives 4, and the block must then carry
    // exactly 4 phase tables. A division with a remainder is refused, as is a quotient other than
    // 1, 2, 4, 8 or 16.
    int interleave = d.hRes / d.headUnitResolution;
    if (d.hRes % d.headUnitResolution ||
        (interleave != 1 && interleave != 2 && interleave != 4 && interleave != 8 && interleave != 16))
        return false;
    if (d.phaseTables != interleave)
        return false;
    for (int32_t w = 0; w < d.weaveCount; ++w) {
        const WeaveTable& t = d.weaves[w];
        for (int32_t i = 0; i < t.segmentCount; ++i) {
            const FeedSegment& s = t.segments[i];
            if (!s.maskIndex)
                continue;
            // A negative index, 255 or an index past the dot entries is not an error here; the
            // step is passed over. For an entry with any of its low four flags set, the step's
            // range may not be longer than the entry's count: with a count of 180, a range from 0
            // to 180 passes and one from 0 to 181 does not.
            for (int k = 0; k < s.steps; ++k) {
                int m = s.maskIndex[k];
                if (m < 0 || m == 255 || m >= d.dotEntryCount)
                    continue;
                const DotEntry& e = d.dotEntries[m];
                if ((e.flags & 15) && s.ranges[2 * k + 1] - s.ranges[2 * k] > e.count)
                    return false;
            }
        }
    }
    return true;
}

} // namespace

// On success the caller owns the description and gives it back through FreeModeDescription. On
// failure everything is released here and out is left untouched.
int32_t ReadModeDescription(JobMemory& memory, const IracModeRecord& mode, ModeDescription** out) {
    void* holder = memory.allocate(sizeof(ModeDescription));
    if (!holder)
        return kDescriptionHolder;
    auto* d = new (holder) ModeDescription{};
    uint32_t passLayoutId = 0, mapId = 0;
    int32_t code = 0;
    // The order is fixed, since the index supplies the ids of the other two blocks. A reader that
    // fails has already set the code and ends the chain, so Consistent sees only a completely read
    // description.
    if (ReadIndex(memory, *d, mode.modeKey, &passLayoutId, &mapId, &code) &&
        ReadColourMap(memory, *d, mapId, &code) &&
        ReadPassLayout(memory, *d, passLayoutId, mode.variant, &code) && !Consistent(*d))
        code = kPassLayoutKind;
    if (code) {
        FreeModeDescription(memory, d);
        return code;
    }
    *out = d;
    return kOk;
}

void FreeModeDescription(JobMemory& memory, ModeDescription*& description) {
    if (!description)
        return;
    // The arena's list head lies inside the description, so its blocks must go before the
    // description itself. The release then sets the caller's pointer to null, which makes a second
    // call harmless.
    description->arena.releaseAll(memory);
    memory.release(description);
}

} // namespace irac
