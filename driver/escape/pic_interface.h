// What the bridge calls of Printface's application printing interface: the handle it keeps, the
// exports' shapes, the order they are bound in, and the printer description's function table.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace escape {

// Printface writes it when it creates an instance and clears it when it disposes of one.
struct PicHandle {
    int32_t state; // 0 none, 1 plain interface, 2 preset interface
    int32_t padding;
    void* instance;
};
static_assert(sizeof(PicHandle) == 16 && offsetof(PicHandle, instance) == 8);

using PicCreateFn = int32_t (*)(PicHandle*, int32_t version);
using PicDisposeFn = void (*)(PicHandle*);
using PicHandleFn = int32_t (*)(PicHandle*);
using PicDescAFn = int32_t (*)(PicHandle*, void* desc, const char* printer);
using PicDescWFn = int32_t (*)(PicHandle*, void* desc, const WCHAR* printer);
using PicGetDevModeAFn = int32_t (*)(PicHandle*, void* devmode, int32_t* size);
using PicGetDevModeWFn = int32_t (*)(PicHandle*, void* devmode, int32_t* size);
using PicSetDevModeFn = int32_t (*)(PicHandle*, const void* devmode);
using PicRecordFn = int32_t (*)(PicHandle*, void* record);
using PicPrintDialogFn = int32_t (*)(PicHandle*, int32_t* result);
using PicSetDataAFn = int32_t (*)(PicHandle*, char* message, const void* data);
using PicSetDataWFn = int32_t (*)(PicHandle*, WCHAR* message, const void* data);
using PicGetDataAFn = int32_t (*)(PicHandle*, char* message, void* data);
using PicGetDataWFn = int32_t (*)(PicHandle*, WCHAR* message, void* data);
using PicGetStringAFn = int32_t (*)(PicHandle*, char* text, int32_t kind, int32_t value);
using PicGetStringWFn = int32_t (*)(PicHandle*, WCHAR* text, int32_t kind, int32_t value);
using PicSelectPresetAFn = int32_t (*)(PicHandle*, int32_t* result, const char* path, const void* select);
using PicSelectPresetWFn = int32_t (*)(PicHandle*, int32_t* result, const WCHAR* path, const void* select);
using PicGetPresetFn = int32_t (*)(PicHandle*, void* preset, int32_t which);
using PicSetPresetFn = int32_t (*)(PicHandle*, int32_t which, int32_t flag);
using PicExtendedFn = int32_t (*)(PicHandle*, int32_t command, int32_t size, void* record, int32_t replySize,
                                  void* reply);

// The 32 exports in the order the binding keeps them, each with its binding stage: 1 the ANSI and
// preset names, 2 the wide names, 3 the extended command. Every name of every stage must be found.
#define VKR_PIC_ENTRY_POINTS(X)                                                                              \
    X(PIC_CreateInstance, PicCreateFn, 1)                                                                    \
    X(PIC_DisposeInstance, PicDisposeFn, 1)                                                                  \
    X(PIC_PrinterSpecifies, PicDescAFn, 1)                                                                   \
    X(PIC_SetToDriver, PicHandleFn, 1)                                                                       \
    X(PIC_GetDevMode, PicGetDevModeAFn, 1)                                                                   \
    X(PIC_SetDevMode, PicSetDevModeFn, 1)                                                                    \
    X(PIC_GetPrintingInfo, PicRecordFn, 1)                                                                   \
    X(PIC_PrintDialog, PicPrintDialogFn, 1)                                                                  \
    X(PIC_SetData, PicSetDataAFn, 1)                                                                         \
    X(PIC_GetData, PicGetDataAFn, 1)                                                                         \
    X(PIC_GetRange, PicRecordFn, 1)                                                                          \
    X(PIC_GetString, PicGetStringAFn, 1)                                                                     \
    X(PICPreset_CreateInstance, PicCreateFn, 1)                                                              \
    X(PICPreset_PrinterSpecifies, PicDescAFn, 1)                                                             \
    X(PICPreset_SelectPreset, PicSelectPresetAFn, 1)                                                         \
    X(PICPreset_GetPresetOfIndex, PicGetPresetFn, 1)                                                         \
    X(PICPreset_SetPresetOfIndex, PicSetPresetFn, 1)                                                         \
    X(PICPreset_GetPresetOfPresetID, PicGetPresetFn, 1)                                                      \
    X(PICPreset_SetPresetOfPresetID, PicSetPresetFn, 1)                                                      \
    X(PIC_PrinterSpecifiesW, PicDescWFn, 2)                                                                  \
    X(PIC_GetDevModeW, PicGetDevModeWFn, 2)                                                                  \
    X(PIC_SetDevModeW, PicSetDevModeFn, 2)                                                                   \
    X(PIC_GetPrintingInfoW, PicRecordFn, 2)                                                                  \
    X(PIC_SetDataW, PicSetDataWFn, 2)                                                                        \
    X(PIC_GetDataW, PicGetDataWFn, 2)                                                                        \
    X(PIC_GetRangeW, PicRecordFn, 2)                                                                         \
    X(PIC_GetStringW, PicGetStringWFn, 2)                                                                    \
    X(PICPreset_PrinterSpecifiesW, PicDescWFn, 2)                                                            \
    X(PICPreset_SelectPresetW, PicSelectPresetWFn, 2)                                                        \
    X(PICPreset_GetPresetOfIndexW, PicGetPresetFn, 2)                                                        \
    X(PICPreset_GetPresetOfPresetIDW, PicGetPresetFn, 2)                                                     \
    X(PIC_ExtendedCommand, PicExtendedFn, 3)

struct PicEntryPoints {
#define VKR_PIC_ENTRY_MEMBER(name, type, stage) type name;
    VKR_PIC_ENTRY_POINTS(VKR_PIC_ENTRY_MEMBER)
#undef VKR_PIC_ENTRY_MEMBER
};
static_assert(sizeof(PicEntryPoints) == 32 * sizeof(void*));

// The function table a printer description names: 1040 bytes of pointers, slots 0 to 28 used; slot 0
// is the context that Printface's table functions take back.
inline constexpr size_t kPicTableBytes = 1040;
inline constexpr size_t kPicTableSlots = 29;
struct PicFunctionTable {
    void* slots[kPicTableBytes / sizeof(void*)];
};
static_assert(sizeof(PicFunctionTable) == kPicTableBytes);

// Where a printer description keeps its table pointer (both forms).
inline constexpr size_t kSpecTableOffset = 32;

// Slots that the ANSI and the wide table fill with functions of their own form; the others hold the
// same value in both tables and are kept once.
inline constexpr bool kSlotHasTwoForms[kPicTableSlots] = {
    false, true, true, false, false, true, false, true,  false, true,  true, true,  true, true, true,
    true,  true, true, true,  false, true, true,  false, false, false, true, false, true, false};

} // namespace escape
