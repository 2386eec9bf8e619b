#include "raster_job.h"

#include "band_errors.h"

#include "vkr/win/resources.h"

#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace bandout {

namespace {

constexpr bool bit(uint32_t word, int n) {
    return (word >> n) & 1u;
}

void* allocate(size_t bytes) {
    return bytes ? std::calloc(1, bytes) : nullptr;
}
void* reallocate(void* block, size_t bytes) {
    return bytes ? std::realloc(block, bytes) : nullptr;
}
void release(void* block) {
    std::free(block);
}
void copy(void* to, const void* from, size_t bytes) {
    std::memcpy(to, from, bytes);
}
void move(void* to, const void* from, size_t bytes) {
    std::memmove(to, from, bytes);
}
void fill(void* to, int byte, size_t bytes) {
    std::memset(to, byte, bytes);
}
// Blank lines are common: the zero bytes are counted eight at a time, the first non-zero word then
// giving the count by its lowest (or highest) set byte.
int32_t leadingZeros(const uint8_t* line, int32_t bytes) {
    int32_t n = 0;
    for (uint64_t w; n + 8 <= bytes; n += 8) {
        std::memcpy(&w, line + n, 8);
        if (w != 0)
            return n + int32_t(std::countr_zero(w) / 8);
    }
    while (n < bytes && line[n] == 0)
        ++n;
    return n;
}
int32_t trailingZeros(const uint8_t* line, int32_t bytes) {
    int32_t n = 0;
    for (uint64_t w; n + 8 <= bytes; n += 8) {
        std::memcpy(&w, line + bytes - n - 8, 8);
        if (w != 0)
            return n + int32_t(std::countl_zero(w) / 8);
    }
    while (n < bytes && line[bytes - 1 - n] == 0)
        ++n;
    return n;
}
int32_t writeOutput(void* context, const uint8_t* bytes, int32_t count, int32_t endFlag) {
    return static_cast<OutputBuffer*>(context)->RasterWrite(bytes, count, endFlag);
}
const void* loadBlock(void* context, uint32_t id, uint32_t* size) {
    const auto* data = static_cast<const DataModuleSet*>(context);
    const auto block = data->Find(id == 0 ? 16384 : static_cast<int>(id), 4000);
    if (size)
        *size = static_cast<uint32_t>(block.size());
    return block.empty() ? nullptr : block.data();
}
void releaseBlock(void*, const void*) {
    // Resources of a loaded module stay mapped with it.
}
void logMessage(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n >= 0 && static_cast<size_t>(n) < sizeof buffer)
        std::fputs(buffer, stdout);
}

} // namespace

int64_t LineGeometry::Scale(int64_t length, bool roundUp) const {
    if (ratioCode >= 256)
        return length * (ratioCode / 256) / (ratioCode % 256);
    if (ratioCode < 0)
        return (length + (roundUp ? 1 : 0)) / ratioN;
    return length * ratioN;
}

LineGeometry BuildLineGeometry(const PrintModeSettings& mode) {
    const BandJobRecord& job = mode.Job();
    if (job.imageXRes < 1 || job.imageYRes < 1 || job.printXRes < 1 || job.printYRes < 1)
        throw TextException{kParameterException};
    LineGeometry g;
    g.planes = mode.PlaneCount();
    g.bitsPerDot = job.bitsPerDot;
    g.leftOffset = job.leftOffset;
    const int h = job.imageXRes, p = job.printXRes;
    if (h == 270 && p == 720) {
        g.ratioCode = 2051;
    } else if (h == 540 && p == 720) {
        g.ratioCode = 1027;
    } else {
        g.ratioN = p >= h ? p / h : h / p;
        g.ratioCode = p >= h ? g.ratioN - 1 : -(g.ratioN - 1);
    }
    g.verticalRatio = job.printYRes / job.imageYRes;
    g.widthStep = g.ratioCode == 1027 || g.ratioCode == 2051 ? 3 : g.ratioCode == -1 ? 8 : 4;
    const int width = bit(job.flags2, 4) ? job.printableWidthAlt : job.printableWidth;
    if (width <= 0 || g.planes <= 0 || g.bitsPerDot <= 0)
        throw TextException{kParameterException};
    g.sourceWidth = (width + g.widthStep - 1) / g.widthStep * g.widthStep;
    g.printWidth = static_cast<int>(g.Scale(g.sourceWidth, true));
    g.lineBits = g.bitsPerDot * g.printWidth;
    g.lineBytes = (g.lineBits + 7) / 8;
    g.padBits = g.lineBytes * 8 - g.lineBits;
    if (g.printWidth <= 0)
        throw TextException{kParameterException};
    int left = g.leftOffset;
    if (job.paper && (bit(job.flags2, 16) || bit(job.flags2, 10)))
        left += job.paper->values[4]; // +20
    g.scaledLeft = static_cast<int>(g.Scale(left));
    try {
        g.work.assign(static_cast<size_t>(2) * g.planes * g.lineBytes, 0);
    } catch (const std::bad_alloc&) {
        throw TextException{kMemoryException};
    }
    return g;
}

std::pair<int, int> PageSizePair(const BandJobRecord& job) {
    if (job.paper && (bit(job.flags2, 16) || bit(job.flags2, 10)))
        return {job.paper->values[2], job.paper->values[3]}; // +12, +16
    if (bit(job.flags2, 4))
        return {job.printableWidthAlt, job.printableLengthAlt};
    return {job.printableWidth, job.printableLength};
}

RasterRecords FillRasterRecords(const PrintModeSettings& mode, const LineGeometry& g) {
    const BandJobRecord& job = mode.Job();
    RasterRecords r;
    int16_t skew = 0;
    if (job.rasterOption) {
        uint16_t version;
        std::memcpy(&version, job.rasterOption, 2);
        const uint8_t* bytes;
        std::memcpy(&bytes, static_cast<const uint8_t*>(job.rasterOption) + 8, sizeof bytes);
        if (version != 1 || !bytes || bytes[0] > 1)
            throw -400;
        if (bytes[0] == 1)
            skew = static_cast<int8_t>(bytes[1]);
    }
    if (mode.Item(11025) == -1)
        throw -400;
    r.mode.modeKey = static_cast<uint8_t>(mode.Item(11025) & 255);
    const uint32_t f2 = job.flags2;
    r.mode.variant = bit(f2, 16) ? 2 : bit(f2, 0) ? 3 : mode.Media279() ? 4 : bit(f2, 4) ? 1 : 0;
    r.size.lineBytes = g.lineBytes;
    r.size.pageLines = g.verticalRatio * PageSizePair(job).second;
    r.size.planes = static_cast<int16_t>(g.planes);
    r.offset.headSkew = skew;
    if (mode.Item(11018) == 1 && job.planeOffsets) {
        // "xxx" then two decimal digits a plane; a pair of anything else is refused rather than read as
        // some number.
        const size_t length = strnlen(job.planeOffsets, 260);
        for (size_t i = 0; i < 16 && length >= 3 && i < (length - 3) / 2; ++i) {
            const char a = job.planeOffsets[3 + 2 * i], b = job.planeOffsets[4 + 2 * i];
            if (a < '0' || a > '9' || b < '0' || b > '9')
                throw TextException{kParameterException};
            r.planeOffsets[i] = static_cast<int8_t>((a - '0') * 10 + (b - '0'));
        }
    }
    r.offset.planeOffsets = r.planeOffsets;
    r.offset.options = bit(f2, 9) ? 1 : 0;
    r.xStart = g.scaledLeft;
    return r;
}

IracAllocatorTable MakeAllocatorTable(OutputBuffer& out, const DataModuleSet& data) {
    IracAllocatorTable t{};
    t.Allocate = allocate;
    t.Reallocate = reallocate;
    t.Free = release;
    t.Copy = copy;
    t.Move = move;
    t.Fill = fill;
    t.CountLeadingZeroBytes = leadingZeros;
    t.CountTrailingZeroBytes = trailingZeros;
    t.WriteOutput = writeOutput;
    t.writeContext = &out;
    t.LoadModeBlock = loadBlock;
    t.blockContext = const_cast<DataModuleSet*>(&data);
    t.ReleaseModeBlock = releaseBlock;
    t.Log = logMessage;
    return t;
}

RasterJob::RasterJob(const RasterEntries& entries, RasterRecords records, IracAllocatorTable table,
                     const void* setValueArgument)
    : entries_(entries), records_(records), table_(table), setValueArgument_(setValueArgument) {
    records_.offset.planeOffsets = records_.planeOffsets;
}

RasterJob::~RasterJob() {
    End();
}

int RasterJob::Start() {
    auto start = reinterpret_cast<IracStartJobFn>(entries_.startJob);
    const int32_t code = start(&handle_, &records_.mode, &records_.size, &records_.offset, pair_, &table_);
    if (code != 0) {
        handle_ = nullptr;
        return RasterCode(code);
    }
    if (entries_.setValue && setValueArgument_) {
        uint8_t scratch[32] = {};
        reinterpret_cast<IracSetValueFn>(entries_.setValue)(handle_, 2, setValueArgument_, scratch);
    }
    return 0;
}

void RasterJob::End(bool abort) {
    if (!handle_)
        return;
    reinterpret_cast<IracEndJobFn>(abort ? entries_.abortJob : entries_.endJob)(handle_);
    handle_ = nullptr;
}

} // namespace bandout
