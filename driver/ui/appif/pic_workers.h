// One worker per export: the checks in their order, the narrow-to-wide conversion of texts, the call of
// the instance operation and the one catch sequence that turns whatever is thrown into a PicResult.
#pragma once

#include <windows.h>

#include "pic_records.h"

#include <cstdint>

// The workers take the instance by reference, so this declaration is enough here; the source file
// includes the definition it needs.
struct PicInstance;

// These four ask only for a valid version and are the ones to call first: the workers after them
// refuse an unbound instance. The true or false that separates the ordinary from the preset
// description is supplied by the worker, not by the caller.
int32_t WorkDescribePrinter(PicInstance& in, PicPrinterSpecA* desc, const char* printerName);
int32_t WorkDescribePrinterW(PicInstance& in, PicPrinterSpecW* desc, const WCHAR* printerName);
int32_t WorkPresetDescribePrinter(PicInstance& in, PicPrinterSpecA* desc, const char* printerName);
int32_t WorkPresetDescribePrinterW(PicInstance& in, PicPrinterSpecW* desc, const WCHAR* printerName);
// From here on the instance has to be bound, or the answer is kPicNotReady. A bad version is
// reported before a missing binding.
int32_t WorkGetData(PicInstance& in, char* message, PicDataA* data);
int32_t WorkGetDataW(PicInstance& in, WCHAR* message, PicDataW* data);
int32_t WorkSetData(PicInstance& in, char* message, const PicDataA* data);
int32_t WorkSetDataW(PicInstance& in, WCHAR* message, const PicDataW* data);
int32_t WorkGetRange(PicInstance& in, PicRangeA* range);
int32_t WorkGetRangeW(PicInstance& in, PicRangeW* range);
int32_t WorkGetString(PicInstance& in, char* text, int32_t kind, int32_t value);
int32_t WorkGetStringW(PicInstance& in, WCHAR* text, int32_t kind, int32_t value);
int32_t WorkGetDevMode(PicInstance& in, DEVMODEA* devMode, int32_t* size);
int32_t WorkGetDevModeW(PicInstance& in, DEVMODEW* devMode, int32_t* size);
int32_t WorkSetDevMode(PicInstance& in, const DEVMODEA* devMode);
int32_t WorkSetDevModeW(PicInstance& in, const DEVMODEW* devMode);
int32_t WorkSetToDriver(PicInstance& in);
int32_t WorkPrintDialog(PicInstance& in, int32_t* outcome);
int32_t WorkGetPrintingInfo(PicInstance& in, PicPrintingInfoA* info);
int32_t WorkGetPrintingInfoW(PicInstance& in, PicPrintingInfoW* info);
// Accepts the commands 0 to 4; another number gives kPicBadArgument whatever state the instance is
// in.
int32_t WorkExtendedCommand(PicInstance& in, int32_t command, int32_t size, void* record, int32_t passed,
                            void* passedPointer);
// The preset workers need preset state as well as the binding. A null narrow path counts as the
// empty one.
int32_t WorkSelectPreset(PicInstance& in, int32_t* count, const char* path, const PicPresetSelect* select);
int32_t WorkSelectPresetW(PicInstance& in, int32_t* count, const WCHAR* path, const PicPresetSelect* select);
int32_t WorkGetPresetOfIndex(PicInstance& in, PicPresetA* preset, int32_t index);
int32_t WorkGetPresetOfIndexW(PicInstance& in, PicPresetW* preset, int32_t index);
int32_t WorkSetPresetOfIndex(PicInstance& in, int32_t index, int32_t value);
int32_t WorkGetPresetOfPresetID(PicInstance& in, PicPresetA* preset, int32_t id);
int32_t WorkGetPresetOfPresetIDW(PicInstance& in, PicPresetW* preset, int32_t id);
int32_t WorkSetPresetOfPresetID(PicInstance& in, int32_t id, int32_t value);
