// The printer commands of the raster stage and the two run-length packers of its nozzle lines.
#pragma once

#include <cstdint>

#include "irac_memory.h"
#include "mode_description.h"

namespace irac {

enum CommandCode : int32_t {
    kWriterAlloc = 301,
    kWriterBuffers = 302,
    kNegativePosition = 317,
    kRasterTooLarge = 318,
    kResolutionWrite = 331,
    kPrintMethodWrite = 332,
    kDotTableWrite = 333,
    kDotTableBytesWrite = 334,
    kFeedWrite = 335,
    kPositionWrite = 336,
    kRasterWrite = 337,
    kLineWrite = 338,
    kCarriageReturnWrite = 339,
    kDotSizeWrite = 341,
    kStartMarkerWrite = 342,
    kEdgeWrite = 343,
    kRepeatFeedWrite = 344,
};

// Packer A (threshold > 0) looks for runs from offset b of a literal on, packer B (threshold < 0)
// right after its first short run. out may be null to measure only; the result is the packed length.
int32_t PackA(const uint8_t* line, int32_t n, int32_t b, uint8_t* out);
int32_t PackB(const uint8_t* line, int32_t n, int32_t b, uint8_t* out);
// The packers' kernels, which must give the same bytes: byte by byte, and from bit masks of equal
// neighbours built 16 (SSE2) or 32 (AVX2, where the processor has it; else the narrow one) at a time.
// PackA and PackB take the widest.
enum class PackKernel { Plain, Narrow, Wide };
int32_t PackWith(PackKernel kernel, bool fromFirstRun, const uint8_t* line, int32_t n, int32_t b, uint8_t* out);
bool PackWideAvailable();

class RasterCommandWriter {
public:
    // Pack buffers of twice the pass-line bytes each.
    int32_t create(JobMemory& memory, const ModeDescription& mode, int32_t passLineBytes);
    void destroy(JobMemory& memory);

    int32_t pageStart(int32_t paperPosition, bool startMarker);
    int32_t moveTo(int32_t position);
    int32_t startMarker();
    int32_t setPosition(int32_t x);
    int32_t BeginRaster(uint8_t colour, int32_t bytesPerLine, int32_t lines, bool pack,
                        const uint8_t* blankLine);
    int32_t writeLine(const uint8_t* bytes, bool blank);
    int32_t EndRaster();
    int32_t EdgeCommand(uint8_t value);
    int32_t RepeatFeed();
    void AddCorrection(int32_t value) { pendingCorrection_ += value; }
    int32_t PackedSize(const uint8_t* bytes, int32_t length) const;

    void setPaperPosition(int32_t p) { position_ = p; }
    int32_t paperPosition() const { return position_; }

private:
    int32_t send(const uint8_t* bytes, int32_t count, int32_t end, int32_t code);
    int32_t pack(const uint8_t* line, int32_t n, uint8_t* out) const;

    const IracAllocatorTable* table_ = nullptr;
    const ModeDescription* mode_ = nullptr;
    int32_t position_ = 0;
    int32_t bytesPerLine_ = 0;
    bool packed_ = false;
    uint8_t* packBuffer_ = nullptr;
    uint8_t* blankBuffer_ = nullptr;
    int32_t blankLength_ = 0;
    int32_t pendingCorrection_ = 0;
};

} // namespace irac
