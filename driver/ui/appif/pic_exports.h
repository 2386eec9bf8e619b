// The application printing interface as applications bind it by name: 21 PIC_ and 11 PICPreset_
// exports, each returning a PicResult (PIC_DisposeInstance returns nothing).
#pragma once

#include <windows.h>

#include "pic_records.h"

#include <cstdint>

struct PicHandle;

extern "C" {
VKR_API int32_t PIC_CreateInstance(PicHandle* handle, int32_t version);
VKR_API int32_t PICPreset_CreateInstance(PicHandle* handle, int32_t version);
VKR_API void PIC_DisposeInstance(PicHandle* handle);
VKR_API int32_t PIC_DescribePrinter(PicHandle* handle, PicPrinterSpecA* desc, const char* printerName);
VKR_API int32_t PIC_DescribePrinterW(PicHandle* handle, PicPrinterSpecW* desc, const WCHAR* printerName);
VKR_API int32_t PICPreset_DescribePrinter(PicHandle* handle, PicPrinterSpecA* desc, const char* printerName);
VKR_API int32_t PICPreset_DescribePrinterW(PicHandle* handle, PicPrinterSpecW* desc,
                                           const WCHAR* printerName);
VKR_API int32_t PIC_GetData(PicHandle* handle, char* message, PicDataA* data);
VKR_API int32_t PIC_GetDataW(PicHandle* handle, WCHAR* message, PicDataW* data);
VKR_API int32_t PIC_SetData(PicHandle* handle, char* message, const PicDataA* data);
VKR_API int32_t PIC_SetDataW(PicHandle* handle, WCHAR* message, const PicDataW* data);
VKR_API int32_t PIC_GetRange(PicHandle* handle, PicRangeA* range);
VKR_API int32_t PIC_GetRangeW(PicHandle* handle, PicRangeW* range);
VKR_API int32_t PIC_GetString(PicHandle* handle, char* text, int32_t kind, int32_t value);
VKR_API int32_t PIC_GetStringW(PicHandle* handle, WCHAR* text, int32_t kind, int32_t value);
VKR_API int32_t PIC_GetDevMode(PicHandle* handle, DEVMODEA* devMode, int32_t* size);
VKR_API int32_t PIC_GetDevModeW(PicHandle* handle, DEVMODEW* devMode, int32_t* size);
VKR_API int32_t PIC_SetDevMode(PicHandle* handle, const DEVMODEA* devMode);
VKR_API int32_t PIC_SetDevModeW(PicHandle* handle, const DEVMODEW* devMode);
VKR_API int32_t PIC_SetToDriver(PicHandle* handle);
VKR_API int32_t PIC_PrintDialog(PicHandle* handle, int32_t* outcome);
VKR_API int32_t PIC_GetPrintingInfo(PicHandle* handle, PicPrintingInfoA* info);
VKR_API int32_t PIC_GetPrintingInfoW(PicHandle* handle, PicPrintingInfoW* info);
VKR_API int32_t PIC_ExtendedCommand(PicHandle* handle, int32_t command, int32_t size, void* record,
                                    int32_t passed, void* passedPointer);
VKR_API int32_t PICPreset_SelectPreset(PicHandle* handle, int32_t* count, const char* path,
                                       const PicPresetSelect* select);
VKR_API int32_t PICPreset_SelectPresetW(PicHandle* handle, int32_t* count, const WCHAR* path,
                                        const PicPresetSelect* select);
VKR_API int32_t PICPreset_GetPresetOfIndex(PicHandle* handle, PicPresetA* preset, int32_t index);
VKR_API int32_t PICPreset_GetPresetOfIndexW(PicHandle* handle, PicPresetW* preset, int32_t index);
VKR_API int32_t PICPreset_SetPresetOfIndex(PicHandle* handle, int32_t index, int32_t value);
VKR_API int32_t PICPreset_GetPresetOfPresetID(PicHandle* handle, PicPresetA* preset, int32_t id);
VKR_API int32_t PICPreset_GetPresetOfPresetIDW(PicHandle* handle, PicPresetW* preset, int32_t id);
VKR_API int32_t PICPreset_SetPresetOfPresetID(PicHandle* handle, int32_t id, int32_t value);
}
