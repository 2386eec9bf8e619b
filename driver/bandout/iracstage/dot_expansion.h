// Dot expansion: the dots of one horizontal phase of a ring line gathered into a nozzle line,
// shifted to the page's sub-byte start and, for edge shares, masked.
#pragma once

#include <cstdint>

#include "irac_memory.h"
#include "mode_description.h"

namespace irac {

enum ExpansionCode : int32_t {
    kShiftTables = 33,
    kDotCodes = 34,
    kMaskBuffers = 36,
    kMaskRows = 37,
    kMaskComplements = 38,
};

struct ExpandArgs {
    const uint16_t* tables; // n x 256 entries of the pass's horizontal phase
    const uint8_t* source;  // ring line + left byte start
    int32_t length;         // source bytes, a multiple of n
    uint8_t* out;
    const uint8_t* maskRow; // 64 bytes, masked functions only
    int32_t maskColumn;
    const uint8_t* sources[3]; // merge functions: further sources ORed into the first
};
using ExpandFunction = void (*)(const ExpandArgs&);

struct MaskSet {
    int32_t values, columns;
    uint32_t size; // bytes of one column: values x 64
    uint8_t* masks;
    uint8_t* complements;
};

// What one nozzle line is expanded with.
struct LineChoice {
    int slot; // 0 plain, 2 masked
    const uint16_t* tables;
    const uint8_t* maskRow;
    int32_t maskColumn;
};

class DotExpansion {
public:
    int32_t create(JobMemory& memory, const ModeDescription& mode);
    void destroy(JobMemory& memory);
    // Rebuilds the phase tables for a page whose start lies shift dots into its first byte group.
    void setShift(int32_t shift);
    void installMerge();

    // The per-line choice for a nozzle of a pass.
    LineChoice choose(int code, int32_t lineIndex, int16_t maskIndex, int phaseValue, int hPhase, int mPhase,
                      int32_t leftByteStart, int maskColumnOfPlane, const int32_t phaseOffsets[2]) const;
    // Phase offsets of a plane for a pass: from the mode's phase table and phase index list.
    void phaseOffsets(int32_t passNumber, int plane, int32_t out[2]) const;

    int32_t expand(const LineChoice& c, const uint8_t* source, int32_t length, uint8_t* out) const;
    int32_t mergeExpand(const uint8_t* const* sources, int count, int32_t length, uint8_t* out) const;

    int interleave() const { return n_; }
    bool carry() const { return carry_; }
    int maskColumns() const { return maskColumns_; }
    // The two-bit pick takes 32 bytes at a time where the processor has AVX2; tests turn that off to
    // hold the 16-byte step to the same bytes.
    bool widePick() const { return wide_; }
    void useNarrowPick() { wide_ = false; }

    ExpandFunction functions[10] = {};

private:
    const uint16_t* phaseTables(const uint16_t* base, int hPhase) const {
        return base + size_t(hPhase - 1) * n_ * 256;
    }

    const ModeDescription* mode_ = nullptr;
    int n_ = 1, g_ = 1, bits_ = 2;
    bool carry_ = false;
    bool wide_ = false;
    uint16_t* plain_ = nullptr;   // g x n x 256
    uint16_t* codes_ = nullptr;   // per dot code: g x n x 256 dot-code entries, then as many complements
    uint8_t* dotCodes_ = nullptr; // the codes, then their inverted copies
    int codeCount_ = 0;
    MaskSet* sets_ = nullptr;
    int setCount_ = 0;
    int maskColumns_ = 1;
};

} // namespace irac
