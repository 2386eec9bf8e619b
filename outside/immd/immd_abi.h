// The contract between the job engine and the render module: the 65 entry points it binds by ordinal,
// what each takes and answers, and the records that cross. Both sides include this header only.
//
// Conventions every entry but 1000 keeps: the render context comes last, the result is 16 bits and 0
// means success (ImmdResult lists the others). Nothing is kept by pointer past the call: the module
// copies what it needs (brush bitmaps, palettes, dash lists).
//
// Coordinates are page pixels. The page transform and the origin map a page pixel (x, y) to the device
// pixel s * (m11 x + m21 y, m12 x + m22 y) + (dx, dy) + origin, s the preview scale. A filled shape covers
// the pixels whose centres lie inside its outline, the outline running along pixel corners (so the
// rectangle x, y, w, h covers columns x..x+w-1 and rows y..y+h-1); a stroke runs through pixel centres.
// Pixels are four bytes, red, green, blue, 0; rows top line first.
//
// Painting composes every covered pixel under the current ternary raster operation (1308) with P the
// brush (a solid brush is the current colour), S the picture of 1700 (for shapes and 1602 S is P) and D
// the surface. 1600 strokes with a pattern brush when one is set, else with the current colour; 1601 with
// a hollow brush paints nothing; 1602 and 1701 paint in the current colour. Stroke, fill and clip consume
// the path unless 1218 came just before.
//
// Pages: 1100 starts a white surface with no path, no clip and the origin cleared; attributes carry over
// from page to page. Painting (1500, 1600-1602, 1700, 1701) outside a page is refused. In page mode 2 a
// clip belongs to its band: 1103 drops the clip and every pushed level.
#pragma once

#include <cstdint>

extern "C" {

// Answers a delivered 64-line unit of the surface: 1 taken, 0 failed (the rendering call then fails).
// kind is ImmdBandDrawn or ImmdBandWhite; index counts units from the top of the surface; bits point at
// the unit's first line (lines of RenderSurfaceSize's bytes per line, ImmdBytesPerLine); value is the
// number of the unit's lines inside the surface (64 except for the last); rect is the part of the unit
// to take, inclusive, in the unit's own lines and columns: {0, 0, width - 1, value - 1}. The band writer
// reads the lines of a band's rectangle within the band's image, so the unit's first line is line 0.
struct ImmdBandRect {
    int32_t left, top, right, bottom;
};
using ImmdBandCallback = int (*)(uint16_t kind, uint16_t index, const uint8_t* bits, uint32_t value,
                                 void* user, const ImmdBandRect* rect);

enum : uint16_t {
    ImmdBandDrawn = 0x2100, // the unit has at least one pixel that is not white
    ImmdBandWhite = 0x2200, // every pixel of the unit is white
};

// Argument of 1000, 80 bytes, zero-filled by the caller.
struct RenderContextRequest {
    ImmdBandCallback callback;
    void* user;
    uint32_t bytesPerPixel; // 4; anything else is refused
    uint32_t flags;         // render flags (bit 0x40000 set); kept, not interpreted
    uint16_t resolution;    // horizontal dots per inch; kept, not interpreted
    uint8_t reserved[50];
};
static_assert(sizeof(RenderContextRequest) == 80);

// Second argument of 1000: the surface in device pixels, borders included, and the unit height.
struct RenderSurfaceSize {
    uint32_t width, height;
    uint32_t unitLines; // 64; anything else is refused
};
static_assert(sizeof(RenderSurfaceSize) == 12);

// Argument of 1400. Only the eight axis-aligned turns and mirrors are accepted: each of m11, m12, m21,
// m22 is -1, 0 or 1 with exactly one non-zero entry in each row and column.
struct PageTransform {
    int32_t m11, m12, m21, m22, dx, dy;
};
static_assert(sizeof(PageTransform) == 24);

// A bitmap for 1700 and a brush pattern for 1306. bitCode: 1, 4 and 8 index the palette of the last
// 1702 (an index past its entries is black); 255 is one grey byte a pixel; 24 is four bytes a pixel, red,
// green, blue, unused. Bits of 1- and 4-bit pixels are read from the highest bit of each byte. Rows
// are bytesPerLine apart, top line first; bytesPerLine must hold width pixels.
// A one-bit brush ignores the palette: set bits take the colour, clear bits the background colour (in
// brush mode 1 only; in mode 0 they leave the surface as it is).
struct ImmdBitmap {
    const void* bits;
    uint32_t width, height;
    uint32_t bytesPerLine;
    uint32_t bitCode;
};
static_assert(sizeof(ImmdBitmap) == 24);

enum : uint32_t {
    ImmdBits1 = 1,
    ImmdBits4 = 4,
    ImmdBits8 = 8,
    ImmdBitsGrey = 255,
    ImmdBitsRgb = 24,
};

// The least bytesPerLine that holds width pixels of bitCode; 0 for an unknown code.
inline constexpr uint64_t ImmdLeastBytesPerLine(uint64_t width, uint32_t bitCode) {
    return bitCode == ImmdBits1                              ? (width + 7) / 8
           : bitCode == ImmdBits4                            ? (width + 1) / 2
           : bitCode == ImmdBits8 || bitCode == ImmdBitsGrey ? width
           : bitCode == ImmdBitsRgb                          ? width * 4
                                                             : 0;
}

// Argument of 1701: a one-bit block whose set bits are painted in the current colour; clear bits leave
// the surface as it is.
struct ImmdBitBlock {
    const void* bits;
    uint32_t width;
    uint32_t bytesPerLine;
    uint32_t lines;
    uint32_t bitCode; // 1
};
static_assert(sizeof(ImmdBitBlock) == 24);

// Lines of a unit: four bytes a pixel, padded to a multiple of eight bytes.
inline constexpr uint64_t ImmdBytesPerLine(uint32_t width) {
    return (4 * uint64_t(width) + 7) / 8 * 8;
}

enum ImmdResult : uint16_t {
    ImmdOk = 0,
    ImmdNotSupported = 1, // one of the 21 bound entries that do nothing
    ImmdBadContext = 2,   // a context 1000 did not create, or one 1001 ended
    ImmdBadArgument = 3,  // a value outside what the entry takes
    ImmdBadState = 4,     // no page open, a page already open, no current point, clip stack full
    ImmdNoMemory = 5,
    ImmdCallbackFailed = 6, // the band callback answered 0
};

// Entry point types. Page modes of 1100: 3 draws the whole page, 1101 delivers every unit; 2 keeps one
// band: 1103 n delivers the band before and starts the next n units, 1101 delivers the last band. Units
// no band asked for are never delivered.
using ImmdCreateContextFn = void* (*)(const RenderContextRequest*, const RenderSurfaceSize*); // null: failed
using ImmdContextFn = uint16_t (*)(void* context);
using ImmdValueFn = uint16_t (*)(uint32_t value, void* context);
using ImmdPointFn = uint16_t (*)(int32_t x, int32_t y, void* context);
using ImmdPoint16Fn = uint16_t (*)(int16_t x, int16_t y, void* context);
// count points as x, y pairs.
using ImmdPointsFn = uint16_t (*)(const int32_t* points, uint32_t count, void* context);
using ImmdPoints16Fn = uint16_t (*)(const int16_t* points, uint32_t count, void* context);
// Five int32 (1209, 1214, 1215: left, top, right, bottom of the ellipse's rectangle, one value unused)
// or two points (1213: opposite corners of a rectangle).
using ImmdShapeFn = uint16_t (*)(const int32_t* values, void* context);
using ImmdRectFn = uint16_t (*)(int32_t x, int32_t y, int32_t width, int32_t height, void* context);
// Corner width and height are the radii of the corner ellipse.
using ImmdRoundRectFn = uint16_t (*)(int32_t x, int32_t y, int32_t width, int32_t height, int32_t cornerWidth,
                                     int32_t cornerHeight, void* context);
// A new figure from the first point through the next `run` points (at most count - 1).
using ImmdLineRunFn = uint16_t (*)(const int32_t* points, uint32_t count, uint32_t run, void* context);
using ImmdLineRun16Fn = uint16_t (*)(const int16_t* points, uint32_t count, uint32_t run, void* context);
// Dash and gap lengths in page pixels, alternating from a dash; count 0 = solid.
using ImmdDashFn = uint16_t (*)(const int32_t* lengths, uint32_t count, uint32_t zero, void* context);
// Red, green, blue; which 0 = colour, 1 = background colour.
using ImmdColorFn = uint16_t (*)(uint8_t red, uint8_t green, uint8_t blue, uint32_t which, void* context);
// Null bitmap: mode 1 solid (the colour), mode 0 hollow (fills paint nothing).
using ImmdBrushFn = uint16_t (*)(const ImmdBitmap* pattern, uint32_t mode, void* context);
using ImmdTransformFn = uint16_t (*)(const PageTransform* transform, void* context);
using ImmdScaleFn = uint16_t (*)(float scale, void* context);
// Fill rule: 1 even-odd, 0 non-zero.
using ImmdClipPathFn = uint16_t (*)(uint32_t fillRule, uint32_t zero, void* context);
// Destination rectangle in page pixels; a negative width or height mirrors the picture.
using ImmdStretchFn = uint16_t (*)(const ImmdBitmap* bitmap, int32_t x, int32_t y, int32_t width,
                                   int32_t height, void* context);
using ImmdBitBlockFn = uint16_t (*)(const ImmdBitBlock* block, int32_t x, int32_t y, uint32_t zero,
                                    void* context);
// Entries in bitmap-block order: blue, green, red, 0; at most 256.
using ImmdPaletteFn = uint16_t (*)(const uint32_t* entries, uint32_t count, void* context);
// Bound and never called: answers ImmdNotSupported whatever it is given.
using ImmdUnsupportedFn = uint16_t (*)();

} // extern "C"

// X(ordinal, export name, entry type): the binding order of the job engine's table.
#define IMMD_ORDINALS(X)                                                                                     \
    X(1000, ImmdCreateContext, ImmdCreateContextFn) /* request, size */                                      \
    X(1001, ImmdDestroyContext, ImmdContextFn)                                                               \
    X(1100, ImmdStartPage, ImmdValueFn)   /* page mode 2 or 3 */                                             \
    X(1101, ImmdEndPage, ImmdContextFn)   /* delivers the last band */                                       \
    X(1102, ImmdAbortPage, ImmdContextFn) /* drops the page */                                               \
    X(1103, ImmdNextBand, ImmdValueFn)    /* units of the next band */                                       \
    X(1104, ImmdPageOption, ImmdValueFn)  /* 0; does nothing */                                              \
    X(1105, ImmdUnused1105, ImmdUnsupportedFn)                                                               \
    X(1106, ImmdUnused1106, ImmdUnsupportedFn)                                                               \
    X(1107, ImmdUnused1107, ImmdUnsupportedFn)                                                               \
    X(1108, ImmdUnused1108, ImmdUnsupportedFn)                                                               \
    X(1200, ImmdBeginPath, ImmdContextFn)                                                                    \
    X(1201, ImmdMoveTo, ImmdPointFn)                                                                         \
    X(1202, ImmdMoveTo16, ImmdPoint16Fn)                                                                     \
    X(1203, ImmdLineTo, ImmdPointsFn) /* from the current point, or from the first point */                  \
    X(1204, ImmdLineTo16, ImmdPoints16Fn)                                                                    \
    X(1205, ImmdUnused1205, ImmdUnsupportedFn)                                                               \
    X(1206, ImmdUnused1206, ImmdUnsupportedFn)                                                               \
    X(1207, ImmdBezierTo, ImmdPointsFn) /* groups of three; needs a current point */                         \
    X(1208, ImmdBezierTo16, ImmdPoints16Fn)                                                                  \
    X(1209, ImmdFigure3, ImmdShapeFn) /* ellipse */                                                          \
    X(1210, ImmdCloseFigure, ImmdContextFn)                                                                  \
    X(1211, ImmdRectangle, ImmdRectFn)                                                                       \
    X(1212, ImmdRoundRect, ImmdRoundRectFn)                                                                  \
    X(1213, ImmdFigure7, ImmdShapeFn)  /* rectangle of two corners */                                        \
    X(1214, ImmdFigure23, ImmdShapeFn) /* ellipse */                                                         \
    X(1215, ImmdFigure39, ImmdShapeFn) /* ellipse */                                                         \
    X(1216, ImmdLineRun, ImmdLineRunFn)                                                                      \
    X(1217, ImmdLineRun16, ImmdLineRun16Fn)                                                                  \
    X(1218, ImmdKeepPath, ImmdContextFn)   /* the next stroke, fill or clip leaves the path */               \
    X(1300, ImmdSetLineWidth, ImmdValueFn) /* 0 = one pixel */                                               \
    X(1301, ImmdSetDash, ImmdDashFn)                                                                         \
    X(1302, ImmdSetEndCap, ImmdValueFn) /* 0 flat, 1 round, 2 square */                                      \
    X(1303, ImmdSetJoin, ImmdValueFn)   /* 0 round, 1 bevel, 2 miter */                                      \
    X(1304, ImmdSetMiterLimit, ImmdValueFn)                                                                  \
    X(1305, ImmdSetColor, ImmdColorFn)                                                                       \
    X(1306, ImmdSetBrush, ImmdBrushFn)                                                                       \
    X(1307, ImmdUnused1307, ImmdUnsupportedFn)                                                               \
    X(1308, ImmdSetRop, ImmdValueFn) /* ternary raster operation, 0xF0 at start */                           \
    X(1309, ImmdUnused1309, ImmdUnsupportedFn)                                                               \
    X(1310, ImmdUnused1310, ImmdUnsupportedFn)                                                               \
    X(1311, ImmdUnused1311, ImmdUnsupportedFn)                                                               \
    X(1312, ImmdUnused1312, ImmdUnsupportedFn)                                                               \
    X(1313, ImmdUnused1313, ImmdUnsupportedFn)                                                               \
    X(1400, ImmdSetTransform, ImmdTransformFn) /* also clears the origin */                                  \
    X(1401, ImmdMoveOrigin, ImmdPointFn)       /* device pixels added to the origin */                       \
    X(1402, ImmdSetScale, ImmdScaleFn)                                                                       \
    X(1500, ImmdClipPath, ImmdClipPathFn) /* path within the last pushed level */                            \
    X(1501, ImmdUnused1501, ImmdUnsupportedFn)                                                               \
    X(1502, ImmdPushClip, ImmdContextFn)                                                                     \
    X(1503, ImmdPopClip, ImmdContextFn) /* the level below, or the whole surface */                          \
    X(1504, ImmdUnused1504, ImmdUnsupportedFn)                                                               \
    X(1600, ImmdStrokePath, ImmdContextFn)                                                                   \
    X(1601, ImmdFillPath, ImmdValueFn) /* fill rule */                                                       \
    X(1602, ImmdSetPixel, ImmdPointFn)                                                                       \
    X(1700, ImmdStretchBitmap, ImmdStretchFn)                                                                \
    X(1701, ImmdBitBlockOut, ImmdBitBlockFn)                                                                 \
    X(1702, ImmdSetPalette, ImmdPaletteFn)                                                                   \
    X(1703, ImmdUnused1703, ImmdUnsupportedFn)                                                               \
    X(1704, ImmdUnused1704, ImmdUnsupportedFn)                                                               \
    X(1800, ImmdUnused1800, ImmdUnsupportedFn)                                                               \
    X(1801, ImmdUnused1801, ImmdUnsupportedFn)                                                               \
    X(1802, ImmdUnused1802, ImmdUnsupportedFn)                                                               \
    X(1803, ImmdUnused1803, ImmdUnsupportedFn)                                                               \
    X(1804, ImmdUnused1804, ImmdUnsupportedFn)

#define IMMD_ORDINAL_VALUE(n, name, type) n,
inline constexpr uint16_t ImmdOrdinalTable[] = {IMMD_ORDINALS(IMMD_ORDINAL_VALUE)};
#undef IMMD_ORDINAL_VALUE
static_assert(sizeof(ImmdOrdinalTable) / sizeof(ImmdOrdinalTable[0]) == 65);
