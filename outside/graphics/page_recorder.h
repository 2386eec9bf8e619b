// One page of drawing as the job engine's spool records: the calls of the printer DC become state
// records (pen, brush, colour, mix), path brackets, images, glyph blits and barcode text runs, each
// state sent only when it changed, and the page attribute record last.
#pragma once

#include "spool_page_writer.h"
#include "vkr/ddi.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A face of the queue's barcode fonts and the font id its entry carries.
struct BarcodeFace {
    std::u16string face;
    int16_t fontId;
};

class PageRecorder {
public:
    PageRecorder(LONG pageWidth, LONG pageHeight, std::vector<BarcodeFace> barcodeFaces);

    // Each answers false with the thread's last error set when the call cannot be recorded.
    bool Blt(const RECT& dst, const VkrBitmap* src, const RECT* srcRect, const VkrBitmap* mask,
             const POINT* maskOrigin, const VkrBrush* brush, DWORD rop4);
    bool Path(const VkrPathPoint* points, DWORD count, DWORD flags, const VkrPen* pen, const VkrBrush* brush,
              int fillMode, int rop2);
    bool Text(const VkrFontInfo& font, COLORREF textColor, const VkrGlyph* glyphs, DWORD count);
    bool Clip(const RECT* rects, DWORD count);

    // Ends the page with its attribute record; the writer holds the whole page afterwards.
    SpoolPageWriter& Finish();
    size_t PayloadSize() const { return writer_.Payload().size(); }
    // Offsets of the record starts, so that a page can be cut into files between records.
    const std::vector<size_t>& RecordStarts() const { return starts_; }

private:
    void add(const std::vector<uint8_t>& record);
    void sendPen(const VkrPen* pen);
    void sendBrush(const VkrBrush* brush);
    void sendColour(COLORREF c);
    void sendMix(int foreground, int background);
    void noteColour(COLORREF c);
    void noteBitmapColours(const VkrBitmap& b);
    bool fits16(std::initializer_list<LONG> values) const;
    int16_t barcodeFontOf(const VkrFontInfo& font) const;

    LONG width_, height_;
    std::vector<BarcodeFace> barcodeFaces_;
    SpoolPageWriter writer_;
    std::vector<size_t> starts_;
    std::vector<uint8_t> pen_, brush_;
    std::optional<COLORREF> colour_;
    std::optional<uint16_t> mix_;
    // Glyph bitmaps already on this page: their bytes to their cache id.
    std::map<std::string, uint16_t> glyphs_;
    uint16_t nextGlyphId_ = 1;
    bool black_ = false, colourful_ = false;
    size_t records_ = 0;
};

// Largest number of glyph bitmaps a page keeps by id; the job's bitmap table has room for them.
inline constexpr uint16_t kGlyphCacheIds = 1023;

// The bitmap block of an image record for a source bitmap, rows top-down: indexed bitmaps keep their
// palette, deeper ones become three bytes a pixel (blue, green, red), rows padded to four bytes. Rows outside
// [top, bottom) are left out; empty when the bitmap cannot be read.
std::vector<uint8_t> BitmapBlockOf(const VkrBitmap& b, LONG top, LONG bottom);
