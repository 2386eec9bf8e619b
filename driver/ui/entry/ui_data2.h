// DRVUIGetUIData2, bound by name by the job engine: the printable-area values of the job's paper.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#pragma pack(push, 2)
struct UiData2 {
    int32_t zero0;
    int32_t areaTop; // 1/360 inch
    int32_t zero8;
    int32_t areaBottom;
    int16_t zero16;
    uint8_t untouched18[2]; // never written
    uint8_t zero20[20];
    int16_t zero40;
};
#pragma pack(pop)
static_assert(sizeof(UiData2) == 42);
static_assert(offsetof(UiData2, areaBottom) == 12);
static_assert(offsetof(UiData2, zero20) == 20);
static_assert(offsetof(UiData2, zero40) == 40);

struct RecordView;
class CData;
// The printable-area record the values come from (empty when the paper is not the model's).
RecordView UiDataArea(CData& settings);

// 1 when the record was filled; 0 when the printer or the settings could not be had and nothing was written.
VKR_API int DRVUIGetUIData2(void* devMode, UiData2* out, void* unused, const WCHAR* printerName);
