// The job watermark as the magnifier draws it over its part of the page: the preview's watermark
// picture with a private copy of the record and the watermark's rectangle in each page cell.
#pragma once

#include "preview_watermark_bitmap.h"

#include <vector>

class WatermarkOverlay : public PreviewWatermarkBitmap {
public:
    // pageRect is the page's printable rectangle, cells its second cell table (four entries); both
    // are copied. Cells beyond the table's four get no rectangle.
    WatermarkOverlay(const WatermarkRecord& record, int32_t mirrored, int32_t grey, int32_t cellCount,
                     const RECT& pageRect, const RECT* cells, int32_t shiftByFirstCell);

    // The watermark's rectangle in every cell, from the record's position, size and bounds.
    void Place();
    // A custom place (ten-thousandths of the cell) while the user drags the watermark.
    void SetCustomPosition(int32_t left, int32_t top);
    void PrepareTint();
    // Stretches the watermark onto destination, which shows the clip rectangle clip (in cell
    // coordinates); cell 0 takes the first cell whose watermark meets clip. False when nothing is drawn.
    bool Draw(HDC dc, const RECT& destination, const RECT& clip, int cell);

    const std::vector<RECT>& cellRects() const { return rects_; }
    const WatermarkRecord& record() const { return record_; }

private:
    std::vector<RECT> rects_;
    int32_t mirrored_, grey_, shift_, cellCount_;
    RECT page_;
    RECT cells_[4];
    WatermarkRecord record_;
};

// Stretches a watermark picture with AND onto dc (white leaves the page, the watermark darkens it):
// source columns sx..sx+sw and rows sy..sy+sh of the picture counted from its top, flipped left to right
// when mirrored. When the stretch fails, the picture is drawn at fallbackSide pixels on its longer side
// onto a white bitmap first and that is stretched. Palettes of screens of 8 bits or less are selected
// by the callers.
bool StretchWatermark(HDC dc, const RECT& destination, PreviewWatermarkBitmap& picture, int sx, int sy, int sw,
                      int sh, bool mirrored, int fallbackSide);

// The page view's watermark rectangle in the cell c (view pixels) at page origin o for a picture of
// bw x bh: the record's position (or, boundsOnly, its bounds) with the view's one-pixel inset.
RECT PlaceWatermarkInCell(const RECT& c, int bw, int bh, const WatermarkRecord& r, bool mirrored, bool boundsOnly,
                          POINT o);
