// The graphics-module interface: how a printer DC hands its drawing to the driver's graphics module.
// The module exports VkrDdiGetInterface. Coordinates are device pixels of the printable area (origin at
// its top left, y down), after the DC's mapping mode and viewport. Transfers arrive cut to the page and
// to the clip; shapes wholly outside are not sent; paths reaching far beyond the page arrive cut to a
// band around it (one page side wide). The clip call says what the DC's clip region leaves of the page;
// each page starts unclipped. Each call answers TRUE or FALSE; on FALSE the module has set the thread's
// last error.
#pragma once
#ifndef VKR_INCLUDE_VKR_DDI_H
#define VKR_INCLUDE_VKR_DDI_H

#include "vkr/win/gdi.h"
#include "vkr/win/types.h"

#include <cstddef>

#define VKR_DDI_VERSION 1

// The device as the module describes it from the DEVMODE.
typedef struct VkrDeviceInfo {
    DWORD cbSize;
    LONG dpiX, dpiY;
    LONG paperWidth, paperHeight; // whole sheet, device pixels
    RECT printable;               // printable area within the sheet, device pixels
    LONG bitsPixel;               // colour depth the module reports (GetDeviceCaps BITSPIXEL)
} VkrDeviceInfo;

// A bitmap in DIB layout: rows of `stride` bytes, 1/4/8 bpp with a palette, or 16/24/32 bpp.
typedef struct VkrBitmap {
    LONG width, height, bpp, stride;
    BOOL topDown;
    const BYTE* bits;
    DWORD paletteCount;
    const RGBQUAD* palette;
} VkrBitmap;

typedef struct VkrPen {
    DWORD style; // PS_ kind, end cap and join bits; PS_NULL for none
    LONG width;  // device pixels; 0 or 1 is a cosmetic pen
    COLORREF color;
    DWORD dashCount; // on/off lengths in device pixels for styled pens, else 0
    const DWORD* dashes;
} VkrPen;

typedef struct VkrBrush {
    DWORD style;                   // BS_SOLID, BS_HATCHED, BS_PATTERN or BS_NULL
    COLORREF color;                // solid and hatch colour
    DWORD hatch;                   // HS_ index for BS_HATCHED
    const VkrBitmap* pattern;      // BS_PATTERN
    POINT origin;                  // brush origin, device pixels
    COLORREF foreColor, backColor; // for 1-bpp patterns and the gaps of hatches: text and background colours
    BOOL transparentBack;          // background mode TRANSPARENT: gaps are not painted
} VkrBrush;

// Path point kinds; a point may carry VKR_PT_CLOSE to close its figure.
#define VKR_PT_MOVE 1
#define VKR_PT_LINE 2
#define VKR_PT_BEZIER 3 // three points in a row: two controls and the end
#define VKR_PT_CLOSE 0x80

typedef struct VkrPathPoint {
    BYTE type;
    LONG x, y;
} VkrPathPoint;

#define VKR_PATH_STROKE 1
#define VKR_PATH_FILL 2

typedef struct VkrGlyph {
    DWORD code;      // the character (its UTF-16 unit, or the code point of a surrogate pair)
    POINT origin;    // the glyph's origin on the baseline
    POINT imagePos;  // top left of its image
    VkrBitmap image; // 1 bpp, set bits are ink; empty for blanks
} VkrGlyph;

typedef struct VkrFontInfo {
    LPCWSTR face;
    LONG height; // em height, device pixels
    LONG weight;
    LONG escapement; // tenths of a degree, counter-clockwise
    BOOL italic, underline, strikeOut;
} VkrFontInfo;

typedef struct VkrDevice* VKRDEV;

typedef struct VkrDdiInterface {
    DWORD cbSize;
    DWORD version;
    BOOL (*enable)(const DEVMODEW* devmode, HANDLE printer, LPCWSTR device, VKRDEV* out, VkrDeviceInfo* info);
    BOOL (*reset)(VKRDEV dev, const DEVMODEW* devmode, VkrDeviceInfo* info);
    BOOL (*disable)(VKRDEV dev);
    BOOL (*startDoc)(VKRDEV dev, HANDLE printer, DWORD jobId, LPCWSTR docName);
    BOOL (*startPage)(VKRDEV dev);
    BOOL (*endPage)(VKRDEV dev);
    BOOL (*endDoc)(VKRDEV dev);
    BOOL (*abortDoc)(VKRDEV dev);
    // Destination rectangle; an optional source with its rectangle (a different size stretches); an
    // optional 1-bpp mask at the mask origin; the brush; rop4: low byte the ROP3 where the mask is set
    // (or everywhere without a mask), next byte the ROP3 where it is clear.
    BOOL(*blt)
    (VKRDEV dev, const RECT* dst, const VkrBitmap* src, const RECT* srcRect, const VkrBitmap* mask,
     const POINT* maskOrigin, const VkrBrush* brush, DWORD rop4);
    BOOL(*path)
    (VKRDEV dev, const VkrPathPoint* points, DWORD count, DWORD flags, const VkrPen* pen,
     const VkrBrush* brush, int fillMode, int rop2);
    BOOL(*text)
    (VKRDEV dev, const VkrFontInfo* font, COLORREF textColor, COLORREF backColor, int bkMode,
     const VkrGlyph* glyphs, DWORD count);
    // Rectangles that drawing is limited to (their union), or none (count 0): the whole page.
    BOOL (*clip)(VKRDEV dev, const RECT* rects, DWORD count);
    BOOL (*escape)(VKRDEV dev, int code, DWORD cbIn, LPCVOID in, DWORD cbOut, LPVOID out, int* result);
} VkrDdiInterface;

typedef const VkrDdiInterface* (*PFN_VkrDdiGetInterface)(DWORD version);

static_assert(sizeof(VkrDeviceInfo) == 40 && offsetof(VkrDeviceInfo, printable) == 20);
static_assert(offsetof(VkrDdiInterface, enable) == 8);
#endif // VKR_INCLUDE_VKR_DDI_H
