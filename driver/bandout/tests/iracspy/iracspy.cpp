// A raster library for the tests: forwards 501 to 508 to Iracstage and records every plane line that
// IRAC_DrawData receives, with its line number, and the colour codes of each page.
#include "irac_records.h"
#include "vkr/win/modules.h"
#include "vkr/win/types.h"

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
    FARPROC bind(int n) {
        if (!raster)
            raster = LoadLibraryA("Iracstage.dll");
        if (raster && !entries[n - 500])
            entries[n - 500] = GetProcAddress(raster, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(n)));
        return entries[n - 500];
    }
};

Spy spy;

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
    using F = int32_t (*)(IracJob**, const IracModeRecord*, const IracSizeRecord*, const IracOffsetRecord*,
                          int16_t*, const IracAllocatorTable*);
    return entry<F>(501)(handle, mode, size, offsets, pair, table);
}
VKR_API void IRAC_EndJob(IracJob* job) {
    entry<void (*)(IracJob*)>(502)(job);
}
VKR_API int32_t IRAC_StartPage(IracJob* job, int32_t xStart, const uint8_t* codes) {
    if (codes)
        std::memcpy(spy.codes, codes, spy.planes > 0 && spy.planes <= 16 ? spy.planes : 0);
    return entry<int32_t (*)(IracJob*, int32_t, const uint8_t*)>(503)(job, xStart, codes);
}
VKR_API int32_t IRAC_EndPage(IracJob* job) {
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
