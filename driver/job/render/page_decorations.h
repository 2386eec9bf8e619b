// The marks a job asks for around its pages (frame, white margins, cell borders, crop marks, cut lines)
// and the stamp drawn behind or over a page. Each is drawn from small records built in memory and played
// through the same objects and output table as the spooled ones.
#pragma once

#include <windows.h>

#include <cstdint>

struct JobContext;
struct PageRenderer;

// Phase 0 at page start, 1 at page finish.
void DrawPageBoundary(PageRenderer* r, int32_t phase);
int32_t DrawFrame(PageRenderer* r);
int32_t DrawWhiteMargins(PageRenderer* r);
int32_t DrawCellBorders(PageRenderer* r);
int32_t DrawCropMarks(PageRenderer* r);
int32_t DrawCutLine(PageRenderer* r);
// Replaces the renderer's copy of the header's cut-line list (count, switch, positions); 0 and no copy
// when the list is empty. available bounds what may be read of list.
int32_t SetCutLineList(PageRenderer* r, const uint8_t* list, uint32_t available);
int32_t DrawCutLineList(PageRenderer* r);

// Dash length of the cut-line pens at a horizontal resolution.
int32_t CutLineDash(uint32_t resolutionX);
// Width of the cell-border pen at a horizontal resolution.
int32_t CellBorderPen(uint32_t resolutionX);

struct StampPlace {
    int64_t x, y, w, h;
};
// Size and position of a stamp of bw x bh on a W x H page; false when it is not drawn (size not
// positive, empty bitmap).
bool PlaceStamp(uint32_t W, uint32_t H, uint32_t bw, uint32_t bh, uint16_t position, int16_t sizePercent,
                int16_t dx, int16_t dy, bool labelMode, StampPlace& out);
// The stamp image block (image record, bitmap block head, table, top line first) in one zero-filled
// movable block, locked for its life.
class StampBlock {
public:
    StampBlock() = default;
    StampBlock(const StampBlock&) = delete;
    StampBlock& operator=(const StampBlock&) = delete;
    ~StampBlock() { release(); }
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool allocate(size_t bytes);
    void release();

private:
    HGLOBAL handle_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};
enum class StampBlockResult { Built, Refused, NoMemory };
// Builds the block from a whole bitmap file; Refused for a file the reader refuses or that the stamp
// cannot use, NoMemory when the block cannot be had.
StampBlockResult BuildStampBlock(const uint8_t* file, uint64_t size, StampBlock& out);
// What allocates stamp blocks (GlobalAlloc when none is set); tests put a failing one in place.
using StampBlockAllocator = HGLOBAL (*)(UINT flags, SIZE_T bytes);
void SetStampBlockAllocator(StampBlockAllocator allocator);
int32_t DrawStamp(PageRenderer* r);
