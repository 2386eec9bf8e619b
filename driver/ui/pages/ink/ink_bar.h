// The ink level bars: one owner-drawn control per bar, each drawn from its bar record as a glass box
// filled up to the ink level, with a warning mark for the low, empty and unknown states. The layout and
// the mark placement are pure functions of the sizes so that they can be checked without a window.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

inline constexpr int kInkLevelCount = 13;
inline constexpr COLORREF kInkBarBackground = RGB(0, 128, 128);

// Bar commands; each is kept as the record's state.
enum InkBarCommand : int32_t {
    kInkBarConfigure = 13,
    kInkBarLevels = 14,
    kInkBarLow = 15,
    kInkBarEmpty = 16,
    kInkBarMarked = 18,
};

// Mark pictures of the language modules: the low one at base 15000, the empty one at 15001, four sizes
// four ids apart, largest first; each picture's mask is at its id + 2.
inline constexpr int kInkMarkLow = 15000, kInkMarkEmpty = 15001, kInkMarkSizeStep = 4, kInkMarkSizes = 4,
                     kInkMarkMaskOffset = 2;

struct InkBarRecord {
    int32_t kind;
    int32_t levels[kInkLevelCount]; // levels 1 to 13; levels[n - 1] is level n
    uint8_t levelArea[256 - (1 + kInkLevelCount) * 4];
    int32_t state;
    HINSTANCE instance;
    int32_t slot; // the level that the bar shows, 1-based
    int32_t maximum;
    int32_t markId;
    int32_t markSize;
    int32_t captionTop;
    int32_t markTop;
    int32_t placement;
    int32_t levelLine;
    int32_t captionFlag;
    int32_t style;
    int32_t markFlag;
    int32_t markKind;
    int32_t markOn;
    HPALETTE palette;
    COLORREF background;
    RECT client;
};
inline constexpr size_t kInkBarRecordSize = 912;
static_assert(sizeof(InkBarRecord) <= kInkBarRecordSize);
static_assert(offsetof(InkBarRecord, state) == 256);

// The caller's record of a command: entry 0 is the kind (configure only), entries 1 to 13 the levels.
struct InkBarParams {
    int32_t levels[64];
    HINSTANCE instance;
    int32_t slot;
    int32_t maximum;
    int32_t mark;
    int32_t style;
};
static_assert(offsetof(InkBarParams, instance) == 256);

void InkBarInit(HWND control, InkBarRecord* record);
// The 64-grey palette of the record; the record's owner deletes it.
HPALETTE InkBarCreatePalette(InkBarRecord* record);
void InkBarRunCommand(InkBarRecord* record, int command, const InkBarParams* params);
void InkBarPaint(HWND control, HDC dc, InkBarRecord* record);

COLORREF InkBarColor(int kind);

struct InkBarLayout {
    int depth;    // b
    int lid;      // d = 3b / 2
    int usable;   // H
    int extent;   // e, the part of H the bar uses
    int levelLine;
    RECT box; // Q: the glass box with its lid
    int frontTop, frontBottom;
};
InkBarLayout ComputeInkBarLayout(const RECT& client, int maximum, int level, int state);

struct InkMarkSize {
    int width, height; // 0 when the picture is missing
};
struct InkMarkPlacement {
    bool drawn;
    int placement; // 0, 11 to 16, 31 to 34
    int pictureIndex; // 0 to 3: the size at base + 4 * index
    int size;
    int markTop, captionTop;
};
struct InkMarkInput {
    RECT box;    // Q
    RECT client; // C: the client rectangle with its bottom raised by 2
    int depth;
    int levelLine;
    int state;
    int captionFlag;
    int markOn;
    InkMarkSize sizes[kInkMarkSizes];
};
InkMarkPlacement PlaceInkMark(const InkMarkInput& input);
