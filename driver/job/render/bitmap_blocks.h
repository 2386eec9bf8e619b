// Bitmap blocks of image records, brush patterns and stamps: their checks, the conversions to 24 bits,
// tone and lightening, colour matching, and the image holder that loads a block from its record or from
// a temporary file beside the page's spool files.
#pragma once

#include "spool_format.h"

#include <icm.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Bits per pixel of a block kind; 0 for an unknown kind.
uint32_t BitmapKindBits(uint16_t kind);
// Row bytes a kind needs for a width, rows padded to 4 bytes.
uint64_t BitmapRowBytes(uint16_t kind, uint32_t width);
// The head is usable and the whole block (head, table, pixels) lies within available bytes.
bool CheckBitmapBlock(const uint8_t* block, uint64_t available);

// Owned block holding an image's bitmap, or one that lies in place in the page data.
class ImageHolder {
public:
    enum Flag : uint32_t { kOwns = 0x80000000, kTableExpanded = 0x20000000 };
    ImageHolder() = default;
    // Over a block in the page data; mode bit 0: 8-bit indexed becomes 24-bit, bit 1: kind 7 is copied.
    bool FromRecord(uint8_t* block, uint64_t available, uint32_t mode);
    // From a temporary file that must lie in the page's spool folder (Windows paths).
    bool FromFile(const char* ansiPath, const std::u16string& spoolFolder, bool deleteFile);

    BitmapBlock* Block() { return block_; }
    uint64_t Size() const { return size_; }
    uint32_t flags = 0;

private:
    bool own(std::vector<uint8_t> bytes);
    std::vector<uint8_t> owned_;
    BitmapBlock* block_ = nullptr;
    uint64_t size_ = 0;
};

// 16- and 32-bit blocks to 24 bits (blue, green, red); others are left as they are. The result is a new
// block; false when the block cannot be converted.
bool ExpandToRgb24(const BitmapBlock* block, std::vector<uint8_t>& out);
// 8-bit indexed to 24 bits through the colour table; the width stays the width.
bool ExpandPalette(const BitmapBlock* block, std::vector<uint8_t>& out);

uint32_t ClassifyColourTable(const BitmapBlock* block, uint32_t rop);
void LightenBlock(BitmapBlock* block, uint16_t percent, uint32_t colour, int32_t fill);
int32_t ToneCurveByte(uint8_t* v, int32_t contrast, int32_t brightness);
void AdjustBlock(BitmapBlock* block, int32_t contrast, int32_t brightness);
// The same into a new block of the same size; empty for a = b = 0.
std::vector<uint8_t> AdjustedCopy(const BitmapBlock* block, int32_t contrast, int32_t brightness);

// Colour fields: red, green and blue in 16-bit fields.
BOOL MatchColour(uint16_t fields[3], HTRANSFORM transform);
BOOL MatchColourTable(BitmapBlock* block, HTRANSFORM transform);
BOOL MatchBitmap(BitmapBlock* block, HTRANSFORM transform);
