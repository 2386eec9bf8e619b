// The caller's handle and the instance behind it. Both kinds of handle carry the same instance; a preset
// handle adds a preset state once a printer is bound.
#pragma once

#include <windows.h>
#include <winspool.h>

#include "pic_item_layer.h"
#include "pic_preset.h"
#include "pic_records.h"
#include "pic_result.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <vector>

class CDataWrapperForPic;
class CWlnWrapper;
struct PicTableCaches;
struct PicInstance;

class CPicPresetTxt;

// A preset handle's state from its printer description on: the last selection's filters and list, and
// the presets it evaluated.
struct PicPresetState {
    PicPresetState() = default;
    ~PicPresetState();
    PicPresetState(const PicPresetState&) = delete;
    PicPresetState& operator=(const PicPresetState&) = delete;

    PicInstance* owner = nullptr;
    CPicPresetTxt* list = nullptr; // owned
    PicPresetSelect select{};
    int32_t capturedColour = 0; // item 8 at the last selection by the caller
    int32_t userOnly = 0;
    int32_t mode = 2; // 1 after a caller's selection, 2 after an automatic one
    std::vector<PicPresetListEntry> listNames;
    int32_t selectableCount = 0;
    std::vector<PicPresetEntry> entries;
    PicInstance* boundMarker = nullptr;
};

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
    int32_t DescribePrinter(PicPrinterSpecW* desc, const WCHAR* printerName, bool presetState);
    int32_t DescribePrinterA(PicPrinterSpecA* desc, const WCHAR* printerName, bool presetState);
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
    int32_t GetPresetOfIndex(PicPresetA* preset, int32_t index);
    int32_t SetPresetOfIndex(int32_t index, int32_t value);
    int32_t GetPresetOfPresetIDW(PicPresetW* preset, int32_t id);
    int32_t GetPresetOfPresetID(PicPresetA* preset, int32_t id);
    int32_t SetPresetOfPresetID(int32_t id, int32_t value);

    bool Bound() const { return boundMarker != nullptr && settingsAdapter != nullptr; }

    // DEVMODE exchange, the driver write and the properties dialogs.
    int32_t LoadDevMode(const DEVMODEA* devMode, bool refresh, bool check, bool reselect);
    int32_t LoadDevModeW(const DEVMODEW* devMode, bool refresh, bool check, bool reselect);
    int32_t WriteToDriver();
    int32_t SnapshotDevMode(std::vector<uint8_t>& slot);
    static void FreeDevModeSnapshot(std::vector<uint8_t>& slot);
    int32_t RunPropertiesDialog(bool* confirmed, bool* adjusted);
    int32_t ShowPropertiesAtPage(PicPropertiesRequest* request);
    int32_t RunPropertiesDialogAtPage(HWND window, int32_t kind, bool* confirmed, bool* adjusted);
    int32_t FillPrintingInfo(PicPrintingInfoA* info);
    // After a confirmed dialog: held values forced in, a refresh for reason A, held values again.
    int32_t RefreshAfterDialog();
    // The current value of an item in the images or the dynamic store; a missing item raises 5.
    int32_t CurrentValue(int32_t item);
    // Runs a body with one refresh-reason flag set, clearing it however the body ends.
    template <class F> int32_t WithReason(int32_t& reason, F body) {
        struct Clear {
            int32_t& r;
            ~Clear() { r = 0; }
        } clear{reason};
        reason = 1;
        return body();
    }

    // Printer binding.
    int32_t BindPrinter(const WCHAR* name, PicPrinterSpecW* out);
    int32_t NeedsRebind(const WCHAR* name);
    int32_t InitForPrinter(const WCHAR* name);
    std::u16string GetDefaultPrinterName();
    int32_t OpenPrinterWithRetry(const std::u16string& name, HANDLE* out);
    int32_t AttachSettingsAdapter(HANDLE printerHandle);
    void ReleaseSettingsAdapter();
    int32_t FillPrinterSpec();
    // The function tables: the slots filled at construction, at a binding and by the status link.
    void FillFixedSlots();
    int32_t InitFunctionTables();
    int32_t CreateStatusLink();
    void DropStatusLink();
    PicTableCaches& TableCaches();
    const PicPrinterSpecW& Desc() const { return *reinterpret_cast<const PicPrinterSpecW*>(printerDesc); }
    PicPrinterSpecW& Desc() { return *reinterpret_cast<PicPrinterSpecW*>(printerDesc); }
    bool Feature(uint32_t bit) const { return (featureWord & bit) != 0; }
    // Bit 0x20 resets the settings and renews every binding also under the basic bit.
    bool ResetsDefaults() const { return ((version / 100) & 0x20) != 0; }

    // The item layer. Failures are thrown as CPicException.
    std::vector<int32_t> ListItems(uint32_t parts, bool all) const;
    std::vector<int32_t> ListApplyOrder() const;
    PicItemView LocateItem(int32_t item);
    PicItemView LocateDynamicItem(int32_t item);
    bool HasDynamic(int32_t item) const;
    // The store reads and writes of an item go to: its alternate copy while the alternate flag is set.
    PicItemView ViewOf(int32_t item);
    bool Inactive(int32_t item) const; // the colour-management item the feature word leaves out
    int32_t ReadItemValue(int32_t item);
    int32_t RefreshAllRanges();
    int32_t RefreshItemRange(int32_t item);
    int32_t RefreshPaperSizes(bool reselect);
    int32_t RefreshEnabledFlags(int32_t item);
    int32_t RefreshData();
    bool IsValueValid(int32_t item, int32_t value, bool byPosition);
    bool IsPaperSizeValid(int32_t paper, const int32_t pair[2]);
    std::vector<int32_t> ListAllowedValues(int32_t item, bool byPosition);
    int32_t SetItem(int32_t item, const PicValueEntry& entry);
    int32_t SetItemDirect(int32_t item, const PicValueEntry& entry, bool alternate);
    int32_t ReapplyHeldValues(bool force);
    int32_t RevalidateAll();
    void ClearChangeRequests(uint8_t* record, bool ownImages);
    int32_t GetValueText(int32_t kind, int32_t value, std::u16string* text);
    int32_t GetValueTextW(int32_t kind, int32_t value, WCHAR* out);
    int32_t GetValueTextA(int32_t kind, int32_t value, char* out);
    int32_t GetMessageTextW(WCHAR* out);
    int32_t GetMessageTextA(char* out);
    // The settings records.
    int32_t ReadData(PicDataW* out);
    int32_t ApplyData(const PicDataW* in);
    int32_t ApplyItem(int32_t item, const PicValueEntry& entry);
    int32_t SetItemValue(int32_t item, const PicValueEntry& entry);
    int32_t ReadRange(PicRangeW* out);
    int32_t MapListPosition(int32_t item, int32_t number, bool towardsPosition);
    void NormaliseItem12();
    int32_t GetItemEntry(int32_t item, PicValueEntry* out);
    int32_t GetItemRange(int32_t item, PicRangeHeader* header, PicRangeEntry* entries);
    void RefreshForRead(uint16_t selector);
    void FillHintEntry(PicDataW* out);

    // Items 10 and 14: a settings id to its 1-based position in the range group and back.
    int32_t ToPosition(int32_t item, int32_t id);
    int32_t FromPosition(int32_t item, int32_t position);
    // The adapter's answers as the item layer takes them: a list (11 is an empty list, other failures
    // raise 10, 4 stays 4), a value (the adapter's code), flags of the current source and of a paper (0
    // when unreadable).
    std::vector<int32_t> AdapterList(int32_t item, bool full, int32_t* auxiliary = nullptr);
    int32_t AdapterValue(int32_t item, int32_t* value, int32_t* auxiliary, bool fromDefaults);
    uint32_t CurrentSourceFlags();
    uint32_t PaperFlags(int32_t paper);
    int32_t& RangeWord(int32_t at) { return *reinterpret_cast<int32_t*>(rangeImage + at); }

    uint32_t version;     // as given, without the bits no check looks at
    uint32_t featureWord; // PicVersionFlags
    PicInstance* boundMarker = nullptr;
    PicPresetState* presetState = nullptr; // owned
    CDataWrapperForPic* settingsAdapter = nullptr;
    HANDLE printer = nullptr;
    uint32_t modelId = 0;
    std::u16string requestedPrinterName;
    std::u16string boundPrinterName;
    alignas(8) uint8_t printerDesc[272] = {};
    alignas(8) uint8_t dataImage[3368] = {};
    alignas(8) uint8_t rangeImage[18000] = {};
    uint16_t reservedGroupSelector = 0;
    uint32_t operationFlags = 0;
    int32_t alternateFlag = 0;
    int32_t alternateSelection1 = 0;
    int32_t alternateSelection2 = 0;
    int32_t applyInProgress = 0;
    int32_t presetFlag = 0;
    int32_t fourAsEight = 0;
    int32_t sixAsNine = 0;
    int32_t item27Flag = 0;
    int32_t refreshA = 0;
    int32_t refreshB = 0;
    int32_t refreshC = 0;
    int32_t refreshD = 0;
    int32_t defaultsInUse = 0;
    // The dynamic store: an item exists when both maps hold it.
    std::map<int32_t, PicValueEntry> itemValues;
    std::map<int32_t, PicDynamicRange> itemRanges;
    void* wideFunctionTable[kPicFunctionTableSlots] = {};
    void* narrowFunctionTable[kPicFunctionTableSlots] = {};
    std::vector<int32_t> listCache;
    std::map<int32_t, int32_t> detailItems;
    int32_t functionTableStatus = 0;
    CWlnWrapper* statusLink = nullptr; // owned
    PicTableCaches* tableCaches = nullptr; // owned, made on first use

private:
    // Where a pass works on an item: the alternate copy first, then the fixed images unless the item
    // is the inactive colour-management one or lives in the dynamic store only.
    std::vector<PicItemView> storesOf(int32_t item);
    int32_t readOne(int32_t item, PicItemView v);
    void replaceItem12(std::vector<int32_t>& list, bool markFlags);
    std::vector<int32_t> fullList(int32_t item, int32_t* auxiliary);
    int32_t fillRange(int32_t item, PicItemView v, const std::vector<int32_t>& list, int32_t auxiliary);
    int32_t buildDynamic(int32_t item, const std::vector<int32_t>& list, int32_t auxiliary);
    int32_t enabledInto(int32_t item, PicItemView v);
    int32_t correctOne(int32_t item, PicItemView v);
    void followSettings(int32_t item, PicItemView v);
    int32_t settingsValue(int32_t item, int32_t* auxiliary = nullptr);
    bool stuck(int32_t item, const PicValueEntry& e);
    int32_t writeToSettings(int32_t item, const PicValueEntry& e);
};
static_assert(sizeof(PicInstance::wideFunctionTable) == 1040);

// What a failed write puts back: both images, the dynamic store, the item 12 flags and the DEVMODE.
class PicSnapshot {
public:
    explicit PicSnapshot(PicInstance& in);
    void Restore();
    // Runs an apply and puts everything back when it fails or throws; answers its PicResult.
    template <class F> int32_t Run(F apply) {
        int32_t code = kPicSuccess;
        try {
            code = apply();
        } catch (const CPicException& e) {
            code = e.code;
        } catch (const std::bad_alloc&) {
            code = kPicOutOfMemory;
        } catch (...) {
            code = kPicUnexpected;
        }
        if (code != kPicSuccess)
            Restore();
        return code;
    }

private:
    PicInstance& in_;
    std::vector<uint8_t> devMode_, data_, range_;
    std::map<int32_t, PicValueEntry> values_;
    std::map<int32_t, PicDynamicRange> ranges_;
    int32_t fourAsEight_, sixAsNine_;
};

// The instance's printer handle, or one opened for the call with the retry rule and closed when it ends.
struct PicPrinterHandle {
    explicit PicPrinterHandle(PicInstance& in) : handle(in.printer) {
        if (!handle) {
            code = in.OpenPrinterWithRetry(in.boundPrinterName, &handle);
            opened = code == kPicSuccess;
        }
    }
    ~PicPrinterHandle() {
        if (opened)
            ClosePrinter(handle);
    }
    PicPrinterHandle(const PicPrinterHandle&) = delete;
    PicPrinterHandle& operator=(const PicPrinterHandle&) = delete;
    HANDLE handle;
    int32_t code = kPicSuccess;
    bool opened = false;
};

// Create and dispose as the exports run them. Create answers 0, 4 or 100 and leaves the handle clear on
// failure; dispose destroys any instance and clears the handle.
int32_t PicCreateInstance(PicHandle* handle, int32_t version, PicHandleKind kind);
void PicDisposeInstance(PicHandle* handle);
