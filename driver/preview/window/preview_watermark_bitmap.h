// The job watermark's picture as the preview draws it: loaded from the stamp module or the record's file
// (a missing predefined text WBF is rebuilt), widened to 24 bits when it has 16 or 32, with a work copy
// recoloured for the watermark's density, colour and the page's grey mode. UI thread only.
#pragma once

#include "watermark/watermark_record.h"

#include <windows.h>

#include <cstdint>

class PreviewWatermarkBitmap {
public:
    // Loads the picture the record names; stampModule is the second resource library (may be null), the
    // user-interface library the other place of create-info strings. Every failure leaves an object
    // without a picture.
    PreviewWatermarkBitmap(const WatermarkRecord* record, HMODULE stampModule, HMODULE uiModule = nullptr);
    // A bitmap file image in memory, as a stamp module's resource holds one.
    PreviewWatermarkBitmap(const uint8_t* image, size_t size) { loadImage(image, size); }
    ~PreviewWatermarkBitmap() { Release(true); }
    PreviewWatermarkBitmap(const PreviewWatermarkBitmap&) = delete;
    PreviewWatermarkBitmap& operator=(const PreviewWatermarkBitmap&) = delete;

    // Frees work and source; the full form also the palette record.
    void Release(bool full);
    bool HasPicture() const { return source_ != nullptr; }
    // The work copy's header and colour table, and its bits; null without a picture.
    const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(work_); }
    uint8_t* Bits() const { return work_ ? work_ + 40 + colourBytes_ : nullptr; }
    int Width() const;
    int Height() const;
    int BitCount() const;
    // A palette of the work copy's colour table; null without one.
    LOGPALETTE* Palette();
    // Writes the work copy from the source: density 0-100, colour 0x00RRGGBB.
    void Tint(uint16_t density, uint32_t colour, int colourMode, int greyMode);

private:
    bool loadImage(const uint8_t* file, size_t size);
    bool ConvertTo24();

    uint32_t blockBytes_ = 0;
    uint8_t* source_ = nullptr;
    uint8_t* work_ = nullptr;
    uint32_t colourBytes_ = 0, colourCount_ = 0, rowBytes_ = 0, imageBytes_ = 0;
    LOGPALETTE* palette_ = nullptr;
    uint32_t paletteDirty_ = 1;
};
