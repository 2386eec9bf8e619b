// The watermark record shared by the driver's watermark file, the watermark dialogs and the preview,
// the parsed create-info of a text watermark, and the list tables the dialogs show. Both records cross
// deliverables and live in files, so their layouts are pinned byte for byte.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#pragma pack(push, 1)
struct WatermarkRecord {
    int16_t index;
    int32_t resourceId;
    int32_t kind;
    WCHAR name[32];
    int32_t previewCorners[10];
    double angle;
    int16_t position;
    int16_t reservedWord;
    int32_t bounds[4];
    LOGFONTW font;
    uint8_t reserved1[64];
    WCHAR text[64];
    int16_t sizePercent;
    int32_t circle;
    int32_t square;
    uint8_t color[4]; // blue, green, red, 0
    int16_t density;
    WCHAR bitmapPath[260];
    int32_t bitmapFileSize;
    uint16_t bitmapFileDate;
    uint16_t bitmapFileTime;
    WCHAR thumbnailPath[260];
    int16_t aspectPercent;
    uint8_t hintFlags;
    uint8_t reserved2[3];
};

struct WatermarkCreateInfo {
    WCHAR text[260];
    WCHAR styleWords[260];
    int32_t angle;
    WCHAR faceName[260];
};

// Head of a thumbnail file; the packed bitmap follows it.
struct SwbFileHeader {
    uint8_t type[2]; // "BM"
    uint32_t fileSize;
    uint16_t reserved1;
    uint16_t reserved2;
    uint32_t infoOffset; // 14: the information header, not the pixels
};
#pragma pack(pop)

static_assert(sizeof(LOGFONTW) == 92);
static_assert(offsetof(WatermarkRecord, index) == 0);
static_assert(offsetof(WatermarkRecord, resourceId) == 2);
static_assert(offsetof(WatermarkRecord, kind) == 6);
static_assert(offsetof(WatermarkRecord, name) == 10);
static_assert(offsetof(WatermarkRecord, previewCorners) == 74);
static_assert(offsetof(WatermarkRecord, angle) == 114);
static_assert(offsetof(WatermarkRecord, position) == 122);
static_assert(offsetof(WatermarkRecord, reservedWord) == 124);
static_assert(offsetof(WatermarkRecord, bounds) == 126);
static_assert(offsetof(WatermarkRecord, font) == 142);
static_assert(offsetof(WatermarkRecord, reserved1) == 234);
static_assert(offsetof(WatermarkRecord, text) == 298);
static_assert(offsetof(WatermarkRecord, sizePercent) == 426);
static_assert(offsetof(WatermarkRecord, circle) == 428);
static_assert(offsetof(WatermarkRecord, square) == 432);
static_assert(offsetof(WatermarkRecord, color) == 436);
static_assert(offsetof(WatermarkRecord, density) == 440);
static_assert(offsetof(WatermarkRecord, bitmapPath) == 442);
static_assert(offsetof(WatermarkRecord, bitmapFileSize) == 962);
static_assert(offsetof(WatermarkRecord, bitmapFileDate) == 966);
static_assert(offsetof(WatermarkRecord, bitmapFileTime) == 968);
static_assert(offsetof(WatermarkRecord, thumbnailPath) == 970);
static_assert(offsetof(WatermarkRecord, aspectPercent) == 1490);
static_assert(offsetof(WatermarkRecord, hintFlags) == 1492);
static_assert(offsetof(WatermarkRecord, reserved2) == 1493);
static_assert(sizeof(WatermarkRecord) == 1496);

static_assert(offsetof(WatermarkCreateInfo, styleWords) == 520);
static_assert(offsetof(WatermarkCreateInfo, angle) == 1040);
static_assert(offsetof(WatermarkCreateInfo, faceName) == 1044);
static_assert(sizeof(WatermarkCreateInfo) == 1564);
static_assert(sizeof(SwbFileHeader) == 14);

namespace watermark {

enum Kind : int32_t { kUserText = 0, kUserBitmap = 1, kPredefinedResource = 2, kPredefinedFile = 3 };

// Position list: the text string, the anchor cell of the 3 x 3 grid and the cell on a mirrored page
// (-1: free placement).
struct PositionEntry {
    int16_t position;
    UINT textId;
    int8_t cell;
    int8_t mirroredCell;
};
inline constexpr PositionEntry kPositions[] = {
    {0, 16050, 4, 4}, {1, 16051, 0, 2}, {2, 16052, 1, 1}, {3, 16053, 2, 0}, {4, 16054, 3, 5},
    {5, 16055, 5, 3}, {6, 16056, 6, 8}, {7, 16057, 7, 7}, {8, 16058, 8, 6}, {9, 16059, -1, -1},
};

// Colour list: the list index is blue + 2 x green + 4 x red, counting each 255 as 1.
struct ColourEntry {
    int index;
    UINT textId;
    uint8_t blue, green, red;
};
inline constexpr ColourEntry kColours[] = {
    {0, 16070, 0, 0, 0},   {1, 16071, 255, 0, 0},   {2, 16072, 0, 255, 0},   {3, 16073, 255, 255, 0},
    {4, 16074, 0, 0, 255}, {5, 16075, 255, 0, 255}, {6, 16076, 0, 255, 255},
};

inline constexpr int16_t kDensities[] = {5, 10, 20, 30, 50, 100};

enum class StyleEffect { Bold, Italic, Underline, Circle, Square };

// Style list of the dialogs and the style words of create-info texts (looked up in the caller's
// module, in this order).
struct StyleEntry {
    UINT textId;
    StyleEffect effect;
};
inline constexpr StyleEntry kStyleList[] = {
    {16080, StyleEffect::Bold},   {16081, StyleEffect::Italic}, {16082, StyleEffect::Underline},
    {16083, StyleEffect::Circle}, {16084, StyleEffect::Square},
};
inline constexpr StyleEntry kStyleWords[] = {
    {16040, StyleEffect::Circle}, {16041, StyleEffect::Square},    {16042, StyleEffect::Bold},
    {16043, StyleEffect::Italic}, {16044, StyleEffect::Underline},
};

// A position outside the list reads as the centre, a density outside it as full strength.
inline int16_t EffectivePosition(int16_t position) {
    return position >= 0 && position <= 9 ? position : 0;
}
inline int16_t EffectiveDensity(int16_t density) {
    for (int16_t d : kDensities)
        if (d == density)
            return d;
    return 100;
}
// The record is packed, so its font is not aligned for a LOGFONTW pointer: it is read and written whole.
inline LOGFONTW RecordFont(const WatermarkRecord& r) {
    LOGFONTW f;
    std::memcpy(&f, reinterpret_cast<const uint8_t*>(&r) + offsetof(WatermarkRecord, font), sizeof f);
    return f;
}
inline void SetRecordFont(WatermarkRecord& r, const LOGFONTW& f) {
    std::memcpy(reinterpret_cast<uint8_t*>(&r) + offsetof(WatermarkRecord, font), &f, sizeof f);
}

inline int ColourIndex(const uint8_t color[4]) {
    return (color[0] == 255 ? 1 : 0) + (color[1] == 255 ? 2 : 0) + (color[2] == 255 ? 4 : 0);
}

} // namespace watermark
