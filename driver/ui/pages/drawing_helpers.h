// GDI helpers of the pages and dialogs: transparent copies, rotation through a DIB, palettes from DIB
// headers, owner-drawn frames and items. They keep no state; every GDI object they make is deleted before
// they return, except the bitmaps and palettes they answer, which the caller owns.
#pragma once

#include <windows.h>

void DrawBitmapTransparent(HDC dc, HBITMAP bitmap, int x, int y, COLORREF transparent);
// Copies width x height (device units) of the source to (x, y) of the target, leaving the target as it
// was under the pixels of the transparent colour. The source context's picture is put back afterwards.
void DrawMaskedBlt(HDC target, int x, int y, HDC source, int width, int height, COLORREF transparent);
// Turn 1: a quarter turn (x, y) -> (y, width-1-x); 2: a half turn; 3: the other quarter turn; any other
// value copies. The given bitmap is deleted in every case; null when memory or the pixels fail.
HBITMAP RotateBitmap(HBITMAP bitmap, int turn);
void DrawDottedBottomLine(const DRAWITEMSTRUCT* item);
void MeasureDialogItemFont(HWND dialog, MEASUREITEMSTRUCT* item);
// Only for a 40-byte header: its colour table, or the 3-3-2 palette for 16 bits and more without one.
HPALETTE CreateDibPalette(const BITMAPINFOHEADER* header);
int GetDibColorCount(const BITMAPINFOHEADER* header);
const BYTE* GetDibBits(const BITMAPINFOHEADER* header);
BOOL ShowDlgItem(HWND dialog, int id, BOOL show);
int GetTextWidth(HDC dc, const WCHAR* text, int maximum);
void DrawBitmapOnColor(HDC dc, HBITMAP bitmap, int x, int y, int width, int height, COLORREF transparent,
                       COLORREF background);
void DrawPressedFrame(const DRAWITEMSTRUCT* item);
void DrawFocusedFrame(const DRAWITEMSTRUCT* item);
void DrawRaisedFrame(const DRAWITEMSTRUCT* item);
void DrawItemFocusRect(const DRAWITEMSTRUCT* item, BOOL pressed);
