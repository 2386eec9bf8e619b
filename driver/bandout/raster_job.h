// The job's line geometry and its raster-stage job: the records and allocator table handed to
// IRAC_StartJob and the calls that end the job.
#pragma once

#include "band_records.h"
#include "irac_records.h"
#include "module_binding.h"
#include "output_buffer.h"
#include "print_mode.h"

#include <cstdint>
#include <vector>

namespace bandout {

struct LineGeometry {
    int planes = 0;
    int bitsPerDot = 0;
    int leftOffset = 0;
    int sourceWidth = 0; // rounded up to the width step
    int ratioCode = 0;   // 2051 (8/3), 1027 (4/3), N - 1 enlarging, -(N - 1) reducing
    int ratioN = 1;
    int verticalRatio = 1;
    int widthStep = 4;
    int printWidth = 0;
    int lineBits = 0;
    int lineBytes = 0;
    int padBits = 0;
    int scaledLeft = 0;
    std::vector<uint8_t> work; // 2 lines a plane

    // A length in image dots in print dots; `roundUp` for reductions.
    int64_t Scale(int64_t length, bool roundUp = false) const;
};

// Throws TextException: kParameterException for resolutions below 1 or a width or plane count of
// zero, kMemoryException when the work block cannot be had.
LineGeometry BuildLineGeometry(const PrintModeSettings& mode);

// The page size pair in image dots, from the paper record or the printable area.
std::pair<int, int> PageSizePair(const BandJobRecord& job);

struct RasterRecords {
    IracModeRecord mode{};
    IracSizeRecord size{};
    IracOffsetRecord offset{};
    int8_t planeOffsets[16] = {};
    int xStart = 0; // the raster job's horizontal start
};

// Throws the code -400 for a raster option record of the wrong shape or a mode without raster key.
RasterRecords FillRasterRecords(const PrintModeSettings& mode, const LineGeometry& geometry);

// The allocator table over the job's output buffer and data modules.
IracAllocatorTable MakeAllocatorTable(OutputBuffer& out, const DataModuleSet& data);

typedef int32_t (*IracStartJobFn)(IracJob**, const IracModeRecord*, const IracSizeRecord*,
                                  const IracOffsetRecord*, int16_t*, const IracAllocatorTable*);
typedef void (*IracEndJobFn)(IracJob*);
typedef int32_t (*IracSetValueFn)(IracJob*, int32_t, const void*, void*);

class RasterJob {
public:
    RasterJob(const RasterEntries& entries, RasterRecords records, IracAllocatorTable table,
              const void* setValueArgument);
    ~RasterJob();
    RasterJob(const RasterJob&) = delete;
    RasterJob& operator=(const RasterJob&) = delete;

    // 0, or the raster stage's code c as -c - 2000 (negative codes as they are).
    int Start();
    // Ends the job when it is open; with `abort` it is aborted instead. The handle is cleared.
    void End(bool abort = false);

    IracJob* Handle() const { return handle_; }
    const int16_t* OutputPair() const { return pair_; }
    const RasterRecords& Records() const { return records_; }
    const IracAllocatorTable& Table() const { return table_; }
    int nextLine = 0;
    bool failed = false; // a call of the open page failed: the stage waits in its failed states

private:
    RasterEntries entries_;
    RasterRecords records_;
    IracAllocatorTable table_;
    const void* setValueArgument_;
    IracJob* handle_ = nullptr;
    int16_t pair_[2] = {};
};

// A raster-stage result as the band writer reports it.
constexpr int RasterCode(int32_t code) {
    return code > 0 ? -code - 2000 : code;
}

} // namespace bandout
