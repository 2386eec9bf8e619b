// The named exports answering single questions about a DEVMODE for callers outside the driver package
// and for the job engine's preview: job data, the ink set, the pre-print status and the numbered
// functions of DRVUIExFunc1.
#pragma once

#include <windows.h>

#include <cstdint>

struct JobParameterRecord;

// DRVUIExFunc1's answers.
inline constexpr int32_t kExFuncFailed = 999, kExFuncEqual = 3, kExFuncDifferent = 2;

// Function 3's context, freed by function 4.
struct ExFuncContext {
    class CData* settings;
    HANDLE printer;
};
// Argument of function 5.
struct ExFuncNameBuffer {
    int32_t capacity; // characters
    uint8_t unused4[4];
    WCHAR* buffer;
};

// 1 equal, 0 different, by the compared fields of the two records.
bool JobRecordsEqual(const JobParameterRecord& a, const JobParameterRecord& b);

extern "C" {
VKR_API int32_t DRVUIGetJobDataEx2(void* devMode, void* record, const WCHAR* printerName);
VKR_API int32_t DRVUIGetInkSet(void* devMode, void* out, const WCHAR* printerName);
VKR_API int32_t DRVUIGetPrePrintStatus(void* devMode, HANDLE printer);
VKR_API int32_t DRVUIExFunc1(int32_t function, int32_t flag, void* argument, void** result);
}
