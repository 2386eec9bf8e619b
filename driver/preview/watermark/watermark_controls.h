// The rules behind the watermark dialogs' controls: the angle field and its sign, the sliders, the
// rotation snap, the size from a record's bounds, and the name and placement rules of new watermarks.
#pragma once

#include "watermark_record.h"

#include <string_view>

namespace watermark {

// What a change of the angle field means.
struct AngleEntry {
    bool restore = false; // more than three digits: the field returns to the previous degrees
    bool rewrite = false; // the value was limited: the field is written again
    bool negative = false;
    int degrees = 0;      // signed
    int absolute = 0;     // what the field shows
    double angle = 0;     // radians, -pi..pi
    int slider = 0;
};

// `text` is the field's content, `negative` the sign before the change.
AngleEntry ParseAngleField(std::u16string_view text, bool negative);
// Angle slider position (0..360) of signed whole degrees.
int AngleSliderPosition(int degrees);
double NormaliseAngle(double radians);
// A dragged angle less than a degree from 0, 90, -90 or 180 (or -180) lands on it.
double SnapDraggedAngle(double radians);
// Whole degrees shown for an angle: hundredths, rounded up from .50.
int WholeDegrees(double radians);
// "+" or "-" on the sign button.
const WCHAR* SignText(int degrees, bool negative);
int SizeSliderPosition(double size);
inline constexpr int16_t kDensityPositions[] = {5, 10, 20, 30, 50, 100};
int16_t DensityOfPosition(int position);

// Size (percent of the printable diagonal) of a record's placed bounds. `extent` is the text measured
// at height 200 with two average character widths added; bitmaps and circle frames take the box alone.
double SizeFromBounds(const int32_t bounds[4], const RECT& printRect, bool boxOnly, SIZE extent, double angle);

// A message box of the watermark dialogs: text and caption are strings of the resource module.
int WatermarkMessage(HWND owner, HINSTANCE module, UINT text, UINT caption,
                     UINT type = MB_OK | MB_ICONEXCLAMATION);

// A dialog without the caller's resource module tells the owner, when there is one; false then.
bool HaveResourceModule(HWND owner, HINSTANCE module);

// Cuts `text` to at most `n` units from the end, never splitting a surrogate pair.
void TruncateText(WCHAR* text, size_t n);
// Bounds of a new bitmap watermark: centred, half the printable area on its longer side.
void FitBitmapBounds(SIZE pageSize, const RECT& margins, const BITMAPINFOHEADER* header, int32_t bounds[4]);

} // namespace watermark
