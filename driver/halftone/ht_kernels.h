// Separation kernels (line pairs of pixels into 2 x 2 blocks of ink amounts) and screening kernels.
#pragma once

#include <cstdint>

#include "grid_build.h"
#include "ht_screen.h"

namespace halftone {

struct SourceLines {
    const uint8_t* lines[4];
};

struct ColumnPattern {
    int32_t mode;
    uint32_t readNibbles;
    uint32_t advanceNibbles;
    int32_t nibbleCount;
};

// One 32-bit word per plane per block of 2 lines x 2 columns, and one detail bit per block.
struct SeparatedBand {
    uint32_t* words;
    int32_t stride;
    uint32_t* detail;
    int32_t planes;
};

enum class SepKind { Grey, Colour, Ink };

struct SepKernel {
    SepKind kind;
    int32_t planes;
};

// The kernels pick their vector paths by what the processor has; off, every kernel takes its plain
// block-at-a-time path, which tests hold the vector paths to.
void HtKernels_UseFastPaths(bool on);

bool HtColumnPatternSet(int32_t columnPattern, ColumnPattern& out);
// The pattern of groups of mode + 1 columns (mode >= 1) that begin one column before the first block:
// each group's last block straddles it and the next group (two pixels read, one stepped over).
ColumnPattern HtColumnPatternOffByOne(const ColumnPattern& p);
// Runs the engine's line-pair kernel: the blocks of columns first, first + 2, .. below end.
void HtSep_RunPair(const SepKernel& k, SeparatedBand& band, uint32_t& seed, SourceLines& lines,
                   const ColumnPattern& pattern, const GridTable* grid, int32_t first, int32_t end);
// One block word per plane from the lines' current pixels; answers the bytes to advance the lines by.
int32_t HtSep_Column(const SepKernel& k, uint32_t* out, const SourceLines& lines, const GridTable* grid,
                     uint32_t seed);

// The line-pair kernels, by plane count, of colour pixels through the grid (grey: one plane on its
// diagonal); Pair4Mode0 is Pair4 with the eight-block path of the one-to-one column pattern.
void HtSep_PairGrey(SeparatedBand&, uint32_t&, SourceLines&, const ColumnPattern&, const GridTable&, int32_t,
                    int32_t);
void HtSep_Pair4(SeparatedBand&, uint32_t&, SourceLines&, const ColumnPattern&, const GridTable&, int32_t,
                 int32_t);
void HtSep_Pair4Mode0(SeparatedBand&, uint32_t&, SourceLines&, const ColumnPattern&, const GridTable&,
                      int32_t, int32_t);
void HtSep_Pair5(SeparatedBand&, uint32_t&, SourceLines&, const ColumnPattern&, const GridTable&, int32_t,
                 int32_t);
void HtSep_Pair6(SeparatedBand&, uint32_t&, SourceLines&, const ColumnPattern&, const GridTable&, int32_t,
                 int32_t);
void HtSep_Pair7(SeparatedBand&, uint32_t&, SourceLines&, const ColumnPattern&, const GridTable&, int32_t,
                 int32_t);
void HtSep_Pair8(SeparatedBand&, uint32_t&, SourceLines&, const ColumnPattern&, const GridTable&, int32_t,
                 int32_t);
void HtSep_Pair10(SeparatedBand&, uint32_t&, SourceLines&, const ColumnPattern&, const GridTable&, int32_t,
                  int32_t);
// Plane p's word of a detailed block (out[p x stride]) from the nodes of its four pixels at offset r.
void HtSep_LookupBlock(uint32_t* out, int32_t stride, int planes, const GridTable& grid, const uint8_t* U0,
                       const uint8_t* U1, const uint8_t* L0, const uint8_t* L1, uint32_t r);

// Ink pixels (a byte per plane, 8 bytes for 7 planes): every block detailed, the noise seed untouched.
void HtSep_PairInk(SeparatedBand& band, SourceLines& lines, const ColumnPattern& pattern, int32_t first,
                   int32_t end);
// Two neighbouring pixels of each line into one word per plane; the lines stay where they are.
void HtSep_ReadInkBlock(uint32_t* out, const SourceLines& lines, int planes);
// The single-column step: each line's current pixel in both columns; answers the pixel size.
int32_t HtSep_ColumnInk(uint32_t* out, const SourceLines& lines, int planes);
int32_t HtSep_ReadInkColumn(uint32_t* out, const SourceLines& lines, int planes);

// The levels of the amounts as four 16-bit lanes {level 0, level 1, level 2, 0} for the vector kernels:
// entries 0 to 255 for the dots of detailed blocks, from 256 on for flat blocks, whose amount 0 prints
// nothing (entry 256 all 0).
constexpr int kPackedLevels = 2 * 256;

// Levels of a line: per amount, three levels (two-bit codes) or one (one-bit dots).
struct DotLevels {
    int32_t mode;               // 3: three levels, 1: one level
    const int32_t (*levels)[3]; // 256 entries
    // The same levels packed by HtScreen_PackLevels, or null: the kernel packs them itself.
    const int16_t (*packed)[4] = nullptr;
};

// False (nothing to rely on in out) when a level lies outside 0..32767, which the lanes cannot hold.
bool HtScreen_PackLevels(int bits, int16_t (*out)[4], const int32_t (*levels)[3]);

struct ScreenCall {
    const ScreenTile* tile;
    ScreenOffset offset;
    const uint32_t* words;
    const uint32_t* detail;
    int32_t columns; // a multiple of 4
    int32_t startX;
    int32_t line;
};

// One plane's output lines of a pair: the upper line's and the lower line's.
struct OutputLinePair {
    uint8_t* upper;
    uint8_t* lower;
};

// The screening kernels: both lines of a pair or one line (half 0: the upper, 1: the lower), in dots of
// two bits (three levels an amount) or one; HtScreen_Pair and HtScreen_Line pick them by bits per dot.
void HtScreen_Pair2Bit(uint8_t* upper, uint8_t* lower, const ScreenCall& call, const DotLevels& up,
                       const DotLevels& low);
void HtScreen_Pair1Bit(uint8_t* upper, uint8_t* lower, const ScreenCall& call, const DotLevels& up,
                       const DotLevels& low);
void HtScreen_Line2Bit(uint8_t* out, const ScreenCall& call, const DotLevels& levels, int half);
void HtScreen_Line1Bit(uint8_t* out, const ScreenCall& call, const DotLevels& levels, int half);
void HtScreen_Pair(int bits, uint8_t* upper, uint8_t* lower, const ScreenCall& call, const DotLevels& up,
                   const DotLevels& low);
void HtScreen_Line(int bits, uint8_t* out, const ScreenCall& call, const DotLevels& levels, int half);

// The kernel pair of the engine's bits per dot.
struct ScreenKernelSet {
    void (*pair)(uint8_t* upper, uint8_t* lower, const ScreenCall&, const DotLevels& up,
                 const DotLevels& low);
    void (*line)(uint8_t* out, const ScreenCall&, const DotLevels&, int half);
};
// Prepares the set's matrices (HtScreen_Prepare) and picks the kernels; null with HT_MISSING (19) for
// bits other than 1 and 2, or the preparation's or the pool's code.
ScreenKernelSet* HtScreen_CreateKernels(int32_t bits, ScreenSet& set, HtPool* pool, int32_t* code);

// Screens count dots from x on with the lead dots before them in the first output byte; 0, or HT_MISSING
// (19) for a missing line, set or tile, a levels' mode other than 1 and 3 (or two modes) or a half other
// than 0 and 1, and then writes nothing.
int32_t HtScreen_RunPair(uint8_t* upper, uint8_t* lower, const ScreenKernelSet* set, const ScreenTile* tile,
                         ScreenOffset offset, const uint32_t* words, const uint32_t* detail,
                         const DotLevels& up, const DotLevels& low, int32_t lead, int32_t count, int32_t x,
                         int32_t line);
int32_t HtScreen_RunLine(uint8_t* out, const ScreenKernelSet* set, const ScreenTile* tile,
                         ScreenOffset offset, const uint32_t* words, const uint32_t* detail,
                         const DotLevels& levels, int32_t lead, int32_t count, int32_t x, int32_t line,
                         int half);

} // namespace halftone
