// A raster library for the tests: forwards 501 to 508 to Iracstage and records every plane line that
// IRAC_DrawData receives, with its line number, and the colour codes of each page.
//
// A test that cannot call into the printing process (vkctl print) installs the spy under the raster
// stage's own name and names two things in the environment: VKR_IRAC_SPY_TARGET, the real raster stage
// to forward to, and VKR_IRAC_SPY_RECORDS, a file the records are appended to as they come:
//   "J" mode record (8 bytes), size record (12), head skew (i16), plane offsets given (u8) and the 16
//       offsets, options (u64)                          at each job
//   "B" block id (u32), size (u32), bytes               for each mode block the raster stage loads
//   "P" xStart (i32), colour codes (16 bytes)           at each page
//   "D" first line (i32), count (i16), then per line a given byte (u8) and planes x lineBytes bytes
//   "E" at each page end, "X" at each job end (or abort)
// Integers are little-endian; a benchmark replays the file through the real raster stage.
#include "irac_records.h"
#include "vkr/win/modules.h"
#include "vkr/win/types.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct Line {
    int32_t number;
    std::vector<uint8_t> planes; // planes x line bytes
};

struct Spy {
    HMODULE raster = nullptr;
    FARPROC entries[9] = {};
    int32_t lineBytes = 0, planes = 0;
    std::vector<Line> lines;
    uint8_t codes[16] = {};
    FILE* records = nullptr;
    // The band writer's table with its block loader wrapped, so that the blocks are recorded too.
    IracAllocatorTable table{};
    const void* (*loadBlock)(void*, uint32_t, uint32_t*) = nullptr;
    ~Spy() {
        if (records)
            std::fclose(records);
    }
    FARPROC bind(int n) {
        if (!raster) {
            const char* target = std::getenv("VKR_IRAC_SPY_TARGET");
            raster = LoadLibraryA(target && *target ? target : "Iracstage.dll");
        }
        if (raster && !entries[n - 500])
            entries[n - 500] = GetProcAddress(raster, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(n)));
        return entries[n - 500];
    }
};

Spy spy;

// The records file, opened at the first record; nullptr when the environment names none.
FILE* records() {
    if (!spy.records)
        if (const char* path = std::getenv("VKR_IRAC_SPY_RECORDS"); path && *path)
            spy.records = std::fopen(path, "ab");
    return spy.records;
}

void put32(FILE* f, int32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(uint32_t(v) >> 24)};
    std::fwrite(b, 1, 4, f);
}

void put(FILE* f, const void* bytes, size_t n) {
    std::fwrite(bytes, 1, n, f);
}

const void* recordedBlock(void* context, uint32_t id, uint32_t* bytes) {
    const void* block = spy.loadBlock(context, id, bytes);
    if (FILE* f = records(); f && block && bytes) {
        std::fputc('B', f);
        put32(f, int32_t(id));
        put32(f, int32_t(*bytes));
        put(f, block, *bytes);
    }
    return block;
}

template <typename F> F entry(int n) {
    return reinterpret_cast<F>(spy.bind(n));
}

} // namespace

VKR_API int32_t IRAC_StartJob(IracJob** handle, const IracModeRecord* mode, const IracSizeRecord* size,
                              const IracOffsetRecord* offsets, int16_t* pair,
                              const IracAllocatorTable* table) {
    if (size) {
        spy.lineBytes = size->lineBytes;
        spy.planes = size->planes;
    }
    FILE* f = records();
    if (f && mode && size && offsets) {
        std::fputc('J', f);
        put(f, mode, sizeof *mode);
        put(f, size, sizeof *size);
        put(f, &offsets->headSkew, 2);
        int8_t planeOffsets[16] = {};
        if (offsets->planeOffsets)
            std::memcpy(planeOffsets, offsets->planeOffsets, sizeof planeOffsets);
        std::fputc(offsets->planeOffsets ? 1 : 0, f);
        put(f, planeOffsets, sizeof planeOffsets);
        put(f, &offsets->options, 8);
    }
    if (f && table && table->LoadModeBlock) {
        spy.table = *table;
        spy.loadBlock = table->LoadModeBlock;
        spy.table.LoadModeBlock = &recordedBlock;
        table = &spy.table;
    }
    using F = int32_t (*)(IracJob**, const IracModeRecord*, const IracSizeRecord*, const IracOffsetRecord*,
                          int16_t*, const IracAllocatorTable*);
    return entry<F>(501)(handle, mode, size, offsets, pair, table);
}
VKR_API void IRAC_EndJob(IracJob* job) {
    entry<void (*)(IracJob*)>(502)(job);
    if (spy.records) {
        std::fputc('X', spy.records);
        std::fflush(spy.records);
    }
}
VKR_API int32_t IRAC_StartPage(IracJob* job, int32_t xStart, const uint8_t* codes) {
    if (codes)
        std::memcpy(spy.codes, codes, spy.planes > 0 && spy.planes <= 16 ? spy.planes : 0);
    if (FILE* f = records()) {
        std::fputc('P', f);
        put32(f, xStart);
        std::fwrite(spy.codes, 1, sizeof spy.codes, f);
    }
    return entry<int32_t (*)(IracJob*, int32_t, const uint8_t*)>(503)(job, xStart, codes);
}
VKR_API int32_t IRAC_EndPage(IracJob* job) {
    if (spy.records) {
        std::fputc('E', spy.records);
        std::fflush(spy.records);
    }
    return entry<int32_t (*)(IracJob*)>(504)(job);
}
VKR_API int32_t IRAC_DrawData(IracJob* job, const IracLineRecord* record) {
    FILE* f = records();
    if (record && record->lines) {
        if (f) {
            std::fputc('D', f);
            put32(f, record->firstLine);
            const int16_t count = std::min<int16_t>(record->count, 2);
            put(f, &count, 2);
        }
        for (int i = 0; i < record->count && i < 2; ++i) {
            if (f)
                std::fputc(record->lines[i] ? 1 : 0, f);
            if (!record->lines[i])
                continue;
            Line line{record->firstLine + i, std::vector<uint8_t>(size_t(spy.planes) * spy.lineBytes)};
            for (int p = 0; p < spy.planes; ++p)
                std::memcpy(&line.planes[size_t(p) * spy.lineBytes],
                            record->lines[i] + size_t(p) * record->planeStride, spy.lineBytes);
            if (f)
                put(f, line.planes.data(), line.planes.size());
            spy.lines.push_back(std::move(line));
        }
    }
    return entry<int32_t (*)(IracJob*, const IracLineRecord*)>(505)(job, record);
}
VKR_API int32_t IRAC_GetMemorySize(const IracModeRecord* mode, const IracSizeRecord* size,
                                   const IracOffsetRecord* offsets, IracMemorySizes* out,
                                   const IracAllocatorTable* table) {
    using F = int32_t (*)(const IracModeRecord*, const IracSizeRecord*, const IracOffsetRecord*,
                          IracMemorySizes*, const IracAllocatorTable*);
    return entry<F>(506)(mode, size, offsets, out, table);
}
VKR_API void IRAC_AbortJob(IracJob* job) {
    entry<void (*)(IracJob*)>(507)(job);
    if (spy.records) {
        std::fputc('X', spy.records);
        std::fflush(spy.records);
    }
}
VKR_API int32_t IRAC_GetValue(IracJob* job, int32_t selector, IracValueRecord* out) {
    return entry<int32_t (*)(IracJob*, int32_t, IracValueRecord*)>(508)(job, selector, out);
}

// What the tests read back.
VKR_API void SpyReset() {
    spy.lines.clear();
}
VKR_API int32_t SpyLineCount() {
    return static_cast<int32_t>(spy.lines.size());
}
// Copies line `index` (planes x line bytes) and answers its line number, -1 past the end.
VKR_API int32_t SpyLine(int32_t index, uint8_t* out, int32_t bytes) {
    if (index < 0 || index >= SpyLineCount())
        return -1;
    const Line& l = spy.lines[index];
    std::memcpy(out, l.planes.data(), std::min<size_t>(l.planes.size(), size_t(bytes)));
    return l.number;
}
// Planes and bytes of a plane line, and the page's colour codes (16 bytes).
VKR_API void SpyShape(int32_t* planes, int32_t* lineBytes, uint8_t* codes) {
    *planes = spy.planes;
    *lineBytes = spy.lineBytes;
    std::memcpy(codes, spy.codes, 16);
}
