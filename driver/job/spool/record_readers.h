// Readers shared by the page objects: the chained block list of a page's objects, path-figure
// geometry, image record geometry and the length of a bitmap behind a bit-block record.
#pragma once

#include <cstdint>

// A page's object list: blocks of B pointers, slot 0 linking to the next block.
struct ChainedBlockList {
    uint32_t blockSize;
    uint32_t count;
    uint32_t cursor;
    void** first;
};

void** NewPointerArray(uint32_t count);
ChainedBlockList* BlockListCreate(uint32_t blockSize);
bool BlockListAppend(ChainedBlockList* list, void* entry);
void* BlockListAt(ChainedBlockList* list, uint32_t index);
void BlockListDestroy(ChainedBlockList* list);

// Figure kinds and their point data (16-bit or 32-bit coordinates); data holds size bytes.
struct FigureRect {
    int32_t left, top, right, bottom;
};
bool FigureBounds(uint16_t kind, uint32_t count, const uint8_t* data, uint64_t size, bool wide,
                  FigureRect& out);
bool FigureOffset(uint16_t kind, uint32_t count, uint8_t* data, uint64_t size, bool wide, int32_t dx,
                  int32_t dy);

// Image records 0x41 (16-bit) and 0x42 (32-bit): the rectangle at byte 4 is the destination, the one
// behind the fixed part (flags bit 0) the source.
struct SizePair {
    int64_t x, y;
};
SizePair ImageTargetSize(const uint8_t* record);
SizePair ImageTargetOrigin(const uint8_t* record);
SizePair ImageSourceSize(const uint8_t* record);
SizePair ImageScale(const uint8_t* record);
uint8_t ImageRotation(const uint8_t* record);

// Total length of a bitmap (short or long form) rounded up to 4; 0 when it does not fit available.
uint64_t BitmapDataLength(const uint8_t* bitmap, uint64_t available);
