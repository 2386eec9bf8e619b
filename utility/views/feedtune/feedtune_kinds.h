// The three paper feed adjustments: their button, setting, dialog range and how a dialog value is coded
// for the printer and read back from it.
#pragma once

#include "resource.h"

#include <cstdint>

enum FeedAdjustKind : int32_t { kCutPosition = 0, kVerticalStart = 1, kHorizontalStart = 2 };

struct FeedAdjustKindRow {
    int button;
    int32_t setting;
    int16_t minimum, maximum;
    int32_t step;     // printer units of one dialog step
    uint32_t mask;    // the printer value's width: 16 or 8 bits of two's complement
    int32_t highest;  // larger printer values are negative numbers in the low byte
};

inline constexpr FeedAdjustKindRow kFeedAdjustKinds[] = {
    {IDC_CUT_START, 526, -63, 63, 4, 0xFFFF, 254},
    {IDC_VERTICAL_START, 527, -63, 63, 4, 0xFFFF, 254},
    {IDC_HORIZONTAL_START, 528, -4, 4, 8, 0xFF, 127},
};

// The value a kind's dialog is given when the printer did not report one.
inline constexpr int32_t kFeedValueNotRead = 256;

// The printer value of a dialog value: c = -1 gives 0xFFFC for kinds 0 and 1, 0xF8 for kind 2.
inline int32_t FeedPrinterValue(int32_t kind, int32_t value) {
    const FeedAdjustKindRow& row = kFeedAdjustKinds[kind];
    return (int32_t)((uint32_t)(value * row.step) & row.mask);
}

// The dialog value of a printer value; the division rounds toward zero.
inline int32_t FeedDialogValue(int32_t kind, int32_t printer) {
    const FeedAdjustKindRow& row = kFeedAdjustKinds[kind];
    const int32_t signedValue = printer <= row.highest ? printer : (printer & 0xFF) - 256;
    return signedValue / row.step;
}
