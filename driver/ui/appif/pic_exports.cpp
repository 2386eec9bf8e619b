#include "pic_exports.h"

#include "pic_instance.h"
#include "pic_result.h"
#include "pic_workers.h"

namespace {

enum Family { kPic, kPreset };

// A missing handle is a handle without instance; preset calls refuse a plain handle before anything else.
template <Family F, class W> int32_t run(PicHandle* handle, W worker) {
    if (!handle || !handle->instance)
        return kPicBadArgument;
    if (F == kPreset && handle->kind == kPicPlainHandle)
        return kPicWrongHandleKind;
    try {
        return worker(*handle->instance);
    } catch (...) {
        return kPicBadArgument;
    }
}

} // namespace

extern "C" {

int32_t PIC_CreateInstance(PicHandle* handle, int32_t version) {
    return PicCreateInstance(handle, version, kPicPlainHandle);
}

int32_t PICPreset_CreateInstance(PicHandle* handle, int32_t version) {
    return PicCreateInstance(handle, version, kPicPresetHandle);
}

void PIC_DisposeInstance(PicHandle* handle) {
    PicDisposeInstance(handle);
}

int32_t PIC_DescribePrinter(PicHandle* handle, PicPrinterSpecA* desc, const char* printerName) {
    return run<kPic>(handle, [&](PicInstance& in) { return WorkDescribePrinter(in, desc, printerName); });
}

int32_t PIC_DescribePrinterW(PicHandle* handle, PicPrinterSpecW* desc, const WCHAR* printerName) {
    return run<kPic>(handle, [&](PicInstance& in) { return WorkDescribePrinterW(in, desc, printerName); });
}

int32_t PICPreset_DescribePrinter(PicHandle* handle, PicPrinterSpecA* desc, const char* printerName) {
    return run<kPreset>(handle,
                        [&](PicInstance& in) { return WorkPresetDescribePrinter(in, desc, printerName); });
}

int32_t PICPreset_DescribePrinterW(PicHandle* handle, PicPrinterSpecW* desc, const WCHAR* printerName) {
    return run<kPreset>(handle,
                        [&](PicInstance& in) { return WorkPresetDescribePrinterW(in, desc, printerName); });
}

int32_t PIC_GetData(PicHandle* handle, char* message, PicDataA* data) {
    return run<kPic>(handle, [&](PicInstance& in) { return WorkGetData(in, message, data); });
}

int32_t PIC_GetDataW(PicHandle* handle, WCHAR* message, PicDataW* data) {
    return run<kPic>(handle, [&](PicInstance& in) { return WorkGetDataW(in, message, data); });
}

int32_t PIC_SetData(PicHandle* handle, char* message, const PicDataA* data) {
    return run<kPic>(handle, [&](PicInstance& in) { return WorkSetData(in, message, data); });
}

int32_t PIC_SetDataW(PicHandle* handle, WCHAR* message, const PicDataW* data) {
    return run<kPic>(handle, [&](PicInstance& in) { return WorkSetDataW(in, message, data); });
}

int32_t PIC_GetRange(PicHandle* handle, PicRangeA* range) {
    return run<kPic>(handle, [&](PicInstance& in) { return WorkGetRange(in, range); });
}

int32_t PIC_GetRangeW(PicHandle* handle, PicRangeW* range) {
    return run<kPic>(handle, [&](PicInstance& in) { return WorkGetRangeW(in, range); });
}

int32_t PIC_GetString(PicHandle* handle, char* text, int32_t kind, int32_t value) {
    return run<kPic>(handle, [&](PicInstance& in) { return WorkGetString(in, text, kind, value); });
}

int32_t PIC_GetStringW(PicHandle* handle, WCHAR* text, int32_t kind, int32_t value) {
    return run<kPic>(handle, [&](PicInstance& in) { return WorkGetStringW(in, text, kind, value); });
}

int32_t PIC_GetDevMode(PicHandle* handle, DEVMODEA* devMode, int32_t* size) {
    return run<kPic>(handle, [&](PicInstance& in) { return WorkGetDevMode(in, devMode, size); });
}

int32_t PIC_GetDevModeW(PicHandle* handle, DEVMODEW* devMode, int32_t* size) {
    return run<kPic>(handle, [&](PicInstance& in) { return WorkGetDevModeW(in, devMode, size); });
}

int32_t PIC_SetDevMode(PicHandle* handle, const DEVMODEA* devMode) {
    return run<kPic>(handle, [&](PicInstance& in) { return WorkSetDevMode(in, devMode); });
}

int32_t PIC_SetDevModeW(PicHandle* handle, const DEVMODEW* devMode) {
    return run<kPic>(handle, [&](PicInstance& in) { return WorkSetDevModeW(in, devMode); });
}

int32_t PIC_SetToDriver(PicHandle* handle) {
    return run<kPic>(handle, [&](PicInstance& in) { return WorkSetToDriver(in); });
}

int32_t PIC_PrintDialog(PicHandle* handle, int32_t* outcome) {
    return run<kPic>(handle, [&](PicInstance& in) { return WorkPrintDialog(in, outcome); });
}

int32_t PIC_GetPrintingInfo(PicHandle* handle, PicPrintingInfoA* info) {
    return run<kPic>(handle, [&](PicInstance& in) { return WorkGetPrintingInfo(in, info); });
}

int32_t PIC_GetPrintingInfoW(PicHandle* handle, PicPrintingInfoW* info) {
    return run<kPic>(handle, [&](PicInstance& in) { return WorkGetPrintingInfoW(in, info); });
}

int32_t PIC_ExtendedCommand(PicHandle* handle, int32_t command, int32_t size, void* record, int32_t passed,
                            void* passedPointer) {
    return run<kPic>(handle, [&](PicInstance& in) {
        return WorkExtendedCommand(in, command, size, record, passed, passedPointer);
    });
}

int32_t PICPreset_SelectPreset(PicHandle* handle, int32_t* count, const char* path,
                               const PicPresetSelect* select) {
    return run<kPreset>(handle, [&](PicInstance& in) { return WorkSelectPreset(in, count, path, select); });
}

int32_t PICPreset_SelectPresetW(PicHandle* handle, int32_t* count, const WCHAR* path,
                                const PicPresetSelect* select) {
    return run<kPreset>(handle, [&](PicInstance& in) { return WorkSelectPresetW(in, count, path, select); });
}

int32_t PICPreset_GetPresetOfIndex(PicHandle* handle, PicPresetA* preset, int32_t index) {
    return run<kPreset>(handle, [&](PicInstance& in) { return WorkGetPresetOfIndex(in, preset, index); });
}

int32_t PICPreset_GetPresetOfIndexW(PicHandle* handle, PicPresetW* preset, int32_t index) {
    return run<kPreset>(handle, [&](PicInstance& in) { return WorkGetPresetOfIndexW(in, preset, index); });
}

int32_t PICPreset_SetPresetOfIndex(PicHandle* handle, int32_t index, int32_t value) {
    return run<kPreset>(handle, [&](PicInstance& in) { return WorkSetPresetOfIndex(in, index, value); });
}

int32_t PICPreset_GetPresetOfPresetID(PicHandle* handle, PicPresetA* preset, int32_t id) {
    return run<kPreset>(handle, [&](PicInstance& in) { return WorkGetPresetOfPresetID(in, preset, id); });
}

int32_t PICPreset_GetPresetOfPresetIDW(PicHandle* handle, PicPresetW* preset, int32_t id) {
    return run<kPreset>(handle, [&](PicInstance& in) { return WorkGetPresetOfPresetIDW(in, preset, id); });
}

int32_t PICPreset_SetPresetOfPresetID(PicHandle* handle, int32_t id, int32_t value) {
    return run<kPreset>(handle, [&](PicInstance& in) { return WorkSetPresetOfPresetID(in, id, value); });
}

} // extern "C"
