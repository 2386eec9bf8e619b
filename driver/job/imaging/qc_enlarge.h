// The enlargement kernels: the contract the enlargement stages call them by, their selection, and the
// separable interpolation kernels of factors 2, 3 and 4.
#pragma once

#include <cstdint>

// One call writes the k x k output block of every source column x0..x1 (nothing when x0 > x1).
// lines: the window's 4 or 5 lines, top first; offsets: the byte offset of each window column in them.
// out: k output line addresses (a null one is a row nobody wants); advance = k x bytesPerPixel.
// tables: the factor's weight tables, 256 entries each, back to back. Always returns 0.
using QCEnlargeKernel = int (*)(int32_t columns, int32_t x0, int32_t x1, const uint8_t* const* lines,
                                const int32_t* offsets, int32_t x0Again, int32_t x1Again, uint8_t* const* out,
                                int32_t k, int32_t advance, int32_t bytesPerPixel, int32_t blue,
                                int32_t green, int32_t red, const int32_t* tables);

#define QC_ENLARGE_KERNEL(name)                                                                              \
    int name(int32_t columns, int32_t x0, int32_t x1, const uint8_t* const* lines, const int32_t* offsets,   \
             int32_t x0Again, int32_t x1Again, uint8_t* const* out, int32_t k, int32_t advance,              \
             int32_t bytesPerPixel, int32_t blue, int32_t green, int32_t red, const int32_t* tables)

QC_ENLARGE_KERNEL(QCEnlargeSep2_L0);
QC_ENLARGE_KERNEL(QCEnlargeSep2_L2);
QC_ENLARGE_KERNEL(QCEnlargeSep2_L3);
QC_ENLARGE_KERNEL(QCEnlargeSep2_L4);
QC_ENLARGE_KERNEL(QCEnlargeSep3_L0);
QC_ENLARGE_KERNEL(QCEnlargeSep3_L2);
QC_ENLARGE_KERNEL(QCEnlargeSep3_L3);
QC_ENLARGE_KERNEL(QCEnlargeSep3_L4);
QC_ENLARGE_KERNEL(QCEnlargeSep4_L0);
QC_ENLARGE_KERNEL(QCEnlargeSep4_L2);
QC_ENLARGE_KERNEL(QCEnlargeSep4_L3);
QC_ENLARGE_KERNEL(QCEnlargeSep4_L4);

// The two-times stage's kernel for factor k (2 to 4) at the pipeline's filter level; null outside its table.
QCEnlargeKernel QCEnlarge_SelectSeparable(int32_t k, int32_t filterLevel);
// Whether a separable kernel interpolates with the linear tables (its level-0 form).
bool QCEnlarge_UsesLinearTables(int32_t filterLevel);

// Pattern-adaptive enlargement by three: an edge class from the grey 5 x 5 window, a pattern block per
// channel, merged with a cubic block.
QC_ENLARGE_KERNEL(QCEnlargeAdapt3_L0);
QC_ENLARGE_KERNEL(QCEnlargeAdapt3_L3);
QC_ENLARGE_KERNEL(QCEnlargeAdapt3_L4);

using QCEdgeClass = int32_t;
// The class (-1 or 0..31) of a 25-value grey window.
QCEdgeClass QCEnlarge3_ClassOf(const uint8_t* grey);
// Classifies the grey window and renders the three channels' pattern blocks; rows[3 j + ch] is row j of
// channel ch's block.
QCEdgeClass QCEnlarge3_Classify(const uint8_t* grey, const uint8_t* red, const uint8_t* green,
                                const uint8_t* blue, int32_t* const* rows);
// One channel's 3 x 3 pattern block of an edge class.
void QCEnlarge3_RenderBlock(QCEdgeClass edgeClass, const uint8_t* window, int32_t* const* rows);
// Pattern-adaptive enlargement by two: a shape kind of the grey window's centre against a threshold, a
// 2 x 2 pattern block per channel, merged with the cubic block. The pipeline's two-times stage runs the
// separable kernels; these run in a three-times stage set up for factor 2.
QC_ENLARGE_KERNEL(QCEnlargeAdapt2_L0);
QC_ENLARGE_KERNEL(QCEnlargeAdapt2_L3);
QC_ENLARGE_KERNEL(QCEnlargeAdapt2_L4);
// Threshold, kind (0, 1, 3, 4, 9, 10 or 99), orientation 0..7 (left as it was without a match) and whether the
// window holds fewer than 6 grey values.
void QCEnlarge2_Classify(const uint8_t* grey, int32_t* threshold, int32_t* kind, int32_t* orientation,
                         int32_t* fewLevels);
// One channel's pattern block: top-left (the source pixel's place), top-right, bottom-left, bottom-right.
void QCEnlarge2_RenderBlock(int32_t kind, int32_t orientation, int32_t threshold, const uint8_t* grey,
                            const uint8_t* window, int32_t* block);
// One block position's three channels from the cubic and pattern values, clamped.
void QCEnlarge2_Merge(int32_t fewLevels, const int32_t cubic[3], const int32_t pattern[3], uint8_t out[3]);

// The three-times stage's kernel for factor k at the pipeline's filter level; null outside its table.
QCEnlargeKernel QCEnlarge_SelectAdaptive(int32_t k, int32_t filterLevel);
