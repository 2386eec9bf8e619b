// Text watermarks: the create-info text of the predefined watermarks, style words, the font face, the
// fitting of the font height to the drawing size and the rendering into a WBF file.
#pragma once

#include "watermark_record.h"

namespace watermark {

int ParseWatermarkCreateInfo(WCHAR* text, WatermarkCreateInfo* out);
int ApplyStyleWords(HINSTANCE module, WatermarkRecord* record, WCHAR* words);
void SelectFontFace(LOGFONTW* font, const WCHAR* face);
void DefaultFontFace(LOGFONTW* font);
LOGFONTW* DefaultWatermarkFont(LOGFONTW* font, int zeroSize);
void CopyWatermarkFont(LOGFONTW* destination, const LOGFONTW* source);
// The record that CreateTextWbf renders.
void BuildTextRecord(HINSTANCE module, const WatermarkCreateInfo* info, WatermarkRecord* record);
int CreateTextWbf(HINSTANCE module, const WatermarkCreateInfo* info, WCHAR* fileName);
int CreateTextWatermarkFile(const WatermarkRecord* record, WCHAR* fileName);
int FitTextHeight(HDC dc, LOGFONTW* font, int fixedHeight, int target, double* boxWidth, double* boxHeight,
                  double* textWidth, double* textHeight, const WCHAR* text);
int RenderTextWbf(const LOGFONTW* font, const WCHAR* text, double angle, int circle, int square,
                  WCHAR* fileName, const WCHAR* folder);

// Corners of a width x height rectangle turned by `angle` (radians, clockwise) about (cx, cy), as
// top-left, top-right, bottom-left, bottom-right.
void RotateOutlineCorners(int width, int height, double angle, int cx, int cy, POINT corners[4]);

} // namespace watermark
