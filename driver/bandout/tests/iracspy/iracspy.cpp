// A raster library for the tests: forwards 501 to 508 to Iracstage and records every plane line that
// IRAC_DrawData receives, with its line number, and the colour codes of each page.
//
// A test that cannot call into the printing process (vkctl print) installs the spy under the raster
// stage's own name and names two things in the environment: VKR_IRAC_SPY_TARGET, the real raster stage
// to forward to, and VKR_IRAC_SPY_RECORDS, a file the records are appended to as they come:
//   "J" modeKey(u8) planes(i32) lineBytes(i32)  at each job
//   "P" xStart(i32) codes(16 bytes)               at each page
//   "L" line(i32) planes x lineBytes bytes        for each drawn line
#include "irac_records.h"
#include "vkr/win/modules.h"
#include "vkr/win/types.h"

#include <cstdio>
#include <cstdlib>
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
    if (FILE* f = records()) {
        std::fputc('J', f);
        std::fputc(mode ? mode->modeKey : 0, f);
        put32(f, spy.planes);
        put32(f, spy.lineBytes);
    }
    using F = int32_t (*)(IracJob**, const IracModeRecord*, const IracSizeRecord*, const IracOffsetRecord*,
                          int16_t*, const IracAllocatorTable*);
    return entry<F>(501)(handle, mode, size, offsets, pair, table);
}
VKR_API void IRAC_EndJob(IracJob* job) {
    entry<void (*)(IracJob*)>(502)(job);
    if (spy.records)
        std::fflush(spy.records);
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
    if (spy.records)
        std::fflush(spy.records);
    return entry<int32_t (*)(IracJob*)>(504)(job);
}
VKR_API int32_t IRAC_DrawData(IracJob* job, const IracLineRecord* record) {
    if (record && record->lines)
        for (int i = 0; i < record->count && i < 2; ++i) {
            if (!record->lines[i])
                continue;
            Line line{record->firstLine + i, std::vector<uint8_t>(size_t(spy.planes) * spy.lineBytes)};
            for (int p = 0; p < spy.planes; ++p)
                std::memcpy(&line.planes[size_t(p) * spy.lineBytes],
                            record->lines[i] + size_t(p) * record->planeStride, spy.lineBytes);
            if (FILE* f = records()) {
                std::fputc('L', f);
                put32(f, line.number);
                std::fwrite(line.planes.data(), 1, line.planes.size(), f);
            }
            spy.lines.push_back(std::move(line));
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
    if (spy.records)
        std::fflush(spy.records);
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
