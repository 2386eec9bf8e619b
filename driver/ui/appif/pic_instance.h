// The caller's handle and the instance behind it. Both kinds of handle carry the same instance; a preset
// handle adds a preset state once a printer is bound.
#pragma once

#include <windows.h>

#include "pic_records.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CDataWrapperForPic;
class CWlnWrapper;
struct PicPresetState;
struct PicInstance;

enum PicHandleKind : int32_t { kPicNoInstance = 0, kPicPlainHandle = 1, kPicPresetHandle = 2 };

struct PicHandle {
    int32_t kind;
    uint8_t padding[4]; // never written by the interface
    PicInstance* instance;
};
static_assert(sizeof(PicHandle) == 16);
static_assert(offsetof(PicHandle, kind) == 0 && offsetof(PicHandle, instance) == 8);

inline constexpr size_t kPicFunctionTableSlots = 130;

struct PicInstance {
    explicit PicInstance(int32_t version);
    ~PicInstance();
    PicInstance(const PicInstance&) = delete;
    PicInstance& operator=(const PicInstance&) = delete;

    // Lets go of the printer and the settings adapter; the preset state stays.
    void Unbind();

    // The operations behind the workers. Each returns a PicResult or throws CPicException.
    int32_t DescribePrinter(PicPrinterDescW* desc, const WCHAR* printerName, bool presetState);
    int32_t DescribePrinterA(PicPrinterDescA* desc, const WCHAR* printerName, bool presetState);
    int32_t GetDataW(WCHAR* message, PicDataW* data);
    int32_t GetDataA(char* message, PicDataA* data);
    int32_t SetDataW(WCHAR* message, const PicDataW* data);
    int32_t SetDataA(char* message, const PicDataA* data);
    int32_t GetRangeW(PicRangeW* range);
    int32_t GetRangeA(PicRangeA* range);
    int32_t GetStringW(WCHAR* text, int32_t kind, int32_t value);
    int32_t GetStringA(char* text, int32_t kind, int32_t value);
    int32_t GetDevModeW(DEVMODEW* devMode, int32_t* size);
    int32_t GetDevModeA(DEVMODEA* devMode, int32_t* size);
    int32_t SetDevModeW(const DEVMODEW* devMode);
    int32_t SetDevModeA(const DEVMODEA* devMode);
    int32_t SetToDriver();
    int32_t PrintDialog(int32_t* outcome);
    int32_t GetPrintingInfoW(PicPrintingInfoW* info);
    int32_t GetPrintingInfoA(PicPrintingInfoA* info);
    int32_t ExtendedCommand(int32_t command, int32_t size, void* record, int32_t passed, void* passedPointer);
    int32_t SelectPreset(int32_t* count, const WCHAR* path, const PicPresetSelect* select);
    int32_t GetPresetOfIndexW(PicPresetW* preset, int32_t index);
    int32_t GetPresetOfIndexA(PicPresetA* preset, int32_t index);
    int32_t SetPresetOfIndex(int32_t index, int32_t value);
    int32_t GetPresetOfPresetIDW(PicPresetW* preset, int32_t id);
    int32_t GetPresetOfPresetIDA(PicPresetA* preset, int32_t id);
    int32_t SetPresetOfPresetID(int32_t id, int32_t value);

    bool Bound() const { return boundMarker != nullptr && settingsAdapter != nullptr; }

    uint32_t version;     // as given, without the bits no check looks at
    uint32_t featureWord; // PicVersionFlags
    PicInstance* boundMarker = nullptr;
    // Owned; made by the binding and preset operations, which are not part of this build yet.
    PicPresetState* presetState = nullptr;
    CDataWrapperForPic* settingsAdapter = nullptr;
    HANDLE printer = nullptr;
    uint32_t modelId = 0;
    std::u16string requestedPrinterName;
    std::u16string boundPrinterName;
    uint8_t printerSpec[272] = {};
    uint8_t dataImage[3368] = {};
    uint8_t rangeImage[18000] = {};
    uint16_t reservedGroupSelector = 0;
    int32_t alternateFlag = 0;
    int32_t alternateSelection1 = 0;
    int32_t alternateSelection2 = 0;
    int32_t fourAsEight = 0;
    int32_t sixAsNine = 0;
    int32_t item27Flag = 0;
    int32_t refreshA = 0;
    int32_t refreshB = 0;
    int32_t refreshC = 0;
    int32_t refreshD = 0;
    int32_t defaultsInUse = 0;
    std::map<int32_t, int32_t> itemValues;
    std::map<int32_t, std::vector<int32_t>> itemRanges;
    void* wideFunctionTable[kPicFunctionTableSlots] = {};
    void* narrowFunctionTable[kPicFunctionTableSlots] = {};
    std::vector<int32_t> listCache;
    std::map<int32_t, int32_t> detailItems;
    int32_t functionTableStatus = 0;
    CWlnWrapper* statusLink = nullptr; // owned
};
static_assert(sizeof(PicInstance::wideFunctionTable) == 1040);

// Create and dispose as the exports run them. Create answers 0, 4 or 100 and leaves the handle clear on
// failure; dispose destroys any instance and clears the handle.
int32_t PicCreateInstance(PicHandle* handle, int32_t version, PicHandleKind kind);
void PicDisposeInstance(PicHandle* handle);
