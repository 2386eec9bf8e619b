// CData: the settings object of one request. The DEVMODE accessor comes first, the model data (user data
// and watermark files over the one model configuration) second; the object answers every question about
// the current settings and keeps dependent settings consistent.
#pragma once

#include "c_dev_mode.h"
#include "config/c_model_data.h"
#include "config/c_status_reader.h"

#include <cstddef>
#include <cstdint>

// One entry of an offset table of the picture resources: media type id, resolution x and y, level,
// wildcard flag, value count n, entry value, then two lists of up to 10 values.
struct OffsetEntry {
    int16_t words[27];
};
struct OffsetTable {
    static constexpr int kCapacity = 100;
    OffsetEntry entries[kCapacity];
    WORD count;
};
// A paper source's size limits: in 0.1 mm with metric units, else in 0.01 inch.
struct SourceSize {
    int minWidth, maxWidth, minLength, maxLength;
};

struct ModelIdentity {
    WCHAR tag[5], name[8], date[9];
    WORD values[4];
};

// Flag bits of the DEVMODE set or tested one at a time: (operation, field, bit).
#define VKR_DATA_FLAG_OPERATIONS(SETBIT, TESTBIT)                                                            \
    SETBIT(SetFlags488Bit1, pvFlags488, 1)                                                                   \
    SETBIT(SetFlags488Bit2, pvFlags488, 2)                                                                   \
    SETBIT(SetFlags488Bit8, pvFlags488, 8)                                                                   \
    SETBIT(SetMediaFlagsBit2, pvMediaFlags, 2)                                                               \
    SETBIT(SetMediaFlagsBit4, pvMediaFlags, 4)                                                               \
    SETBIT(SetMediaFlagsBit64, pvMediaFlags, 64)                                                             \
    SETBIT(SetSaveRollPaper, pvMediaFlags, 32)                                                               \
    SETBIT(SetLayoutFlagsBit64, pvLayoutFlags, 64)                                                           \
    SETBIT(SetFlags964Bit4, pvFlags964, 4)                                                                   \
    TESTBIT(TestLayoutFlagsBit64, pvLayoutFlags, 64)                                                         \
    TESTBIT(TestWatermarkFlag1, pvWatermarkFlags, 1)                                                         \
    TESTBIT(IsMarginUnitMm, pvFlags964, 16)

// Where the current settings came from: (operation, value) to store, (operation, value, value) to test.
#define VKR_DATA_SOURCE_OPERATIONS(SET, IS)                                                                  \
    SET(MarkSettingsChanged, 5)                                                                              \
    SET(SetSettingSourceFavorite, 2)                                                                         \
    SET(SetSettingSource0, 0)                                                                                \
    SET(SetSettingSource1, 1)                                                                                \
    SET(SetSettingSource3, 3)                                                                                \
    SET(SetSettingSource4, 4)                                                                                \
    IS(IsSettingSource0, 0, 0)                                                                               \
    IS(IsSettingSource1Or4, 1, 4)                                                                            \
    IS(IsSettingSourceFavorite, 2, 2)                                                                        \
    IS(IsSettingsChanged, 5, 5)

// Yes/no questions on the model flag words and the DEVMODE: (operation, model test, mask) and
// (operation, expression over the DEVMODE d).
#define VKR_DATA_FLAG_TESTS(MODEL, FIELD)                                                                    \
    MODEL(TestModelFlagB4000, TestHeaderFlagsB, 0x4000)                                                      \
    MODEL(IsCutterDefaultOn, TestHeaderFlagsC, 32)                                                           \
    MODEL(TestModelFlagD1, TestHeaderFlagsD, 1)                                                              \
    FIELD(TestModelFlagsB8Or16, TestHeaderFlagsB(8) || TestHeaderFlagsB(16))                                 \
    FIELD(TestModelFlagsB32Or64, TestHeaderFlagsB(32) || TestHeaderFlagsB(64))                               \
    FIELD(IsDefaultSettingsFavorite, d.pvSettingSource == 7)                                                 \
    FIELD(IsCollateOn, d.dmPublic.dmCollate == 1)                                                            \
    FIELD(TestLayoutFlag16, d.pvLayoutFlags & 16)                                                            \
    FIELD(TestLayoutFlag32, d.pvLayoutFlags & 32)                                                            \
    FIELD(TestLayoutFlag128, d.pvLayoutFlags & 128)                                                          \
    FIELD(TestLayoutFlags2048Xor256, ((d.pvLayoutFlags & 2048) != 0) != ((d.pvLayoutFlags & 256) != 0))      \
    FIELD(TestOptionMarker256, TestOptionFlagsBits(256))

// Paths and names the module map answers, forwarded under the same names: (out, size).
#define VKR_DATA_MODULE_MAP_PATHS(X)                                                                         \
    X(GetUiResourceModuleName)                                                                               \
    X(GetDataFilePath)                                                                                       \
    X(GetHelpFileName)                                                                                       \
    X(HasHelpFile)                                                                                           \
    X(GetStatusInfoModuleName)                                                                               \
    X(GetModelName)

class CData : public CDevMode, public CModelData {
public:
    // Caller kinds: the document property sheet marks the objects it builds for its pages.
    static constexpr int16_t kCallerPropertySheet = 2;
    static constexpr size_t kBarcodeRecordSize = 176;

    static CData* Create(void* devmode, HANDLE printer, const WCHAR* printerName, const WCHAR* driverName,
                         int defaultsOption);
    static void Release(CData* settings);

    CData(void* devmode, HANDLE printer, const WCHAR* printerName, const WCHAR* driverName,
          int defaultsOption);
    ~CData() override;

    // ---- Lifetime and state ----
    virtual int IsValid();
    virtual void SetCallerKind(int16_t kind);
    virtual int16_t GetCallerKind();
    virtual int ResetDevModeToDefaults(const WCHAR* driverName, int defaultsOption);
    virtual int ResetToDefaults(int defaultsOption);
    virtual int LoadPrinterDefaultDevMode(int defaultsOption);
    virtual int ValidateDevMode(const void* incoming, HANDLE printer);
    int MergeDevModeBySize(const void* incoming, void* out);
    virtual CStatusReader* CreateStatusReader();
    static int SetRegistryValue(CData* settings, const WCHAR* name1, const WCHAR* name2, int valueId,
                                DWORD valueType, const void* data, DWORD byteCount, DWORD view);
    static int GetRegistryValue(CData* settings, const WCHAR* name1, const WCHAR* name2, int valueId,
                                void* data, DWORD* byteCount, DWORD view);

    // Operations without effect, kept in the table for their callers.
    virtual void EmptyOperation1() {}
    virtual void EmptyOperation2() {}
    virtual void EmptyOperation3() {}
    virtual void EmptyOperation4() {}
    virtual void EmptyOperation5() {}

    // The private part of `incoming` belongs to this driver and model.
    bool IsSamePrivatePart(const DriverDevMode& incoming) const;
    // A paper id of the model, of the user media or the custom size.
    virtual int IsKnownPaperSize(int paperId);

    const WCHAR* GetPrinterName() const { return printerName_; }
    HANDLE GetPrinterHandle() const { return printer_; }
    bool OwnsDevMode() const { return ownsDevMode_ != 0; }
    DWORD GetHiddenModeAllowance() const { return hiddenModes_; }
    void SetHiddenModeAllowance(DWORD on) { hiddenModes_ = on; }

    // ---- Core operations ----
#define VKR_DATA_DECL_SETBIT(Name, field, bit) virtual void Name(int on);
#define VKR_DATA_DECL_TESTBIT(Name, field, bit) virtual int Name();
    VKR_DATA_FLAG_OPERATIONS(VKR_DATA_DECL_SETBIT, VKR_DATA_DECL_TESTBIT)
#undef VKR_DATA_DECL_SETBIT
#undef VKR_DATA_DECL_TESTBIT
#define VKR_DATA_DECL_SET(Name, value) virtual void Name();
#define VKR_DATA_DECL_IS(Name, a, b) virtual int Name();
    VKR_DATA_SOURCE_OPERATIONS(VKR_DATA_DECL_SET, VKR_DATA_DECL_IS)
#undef VKR_DATA_DECL_SET
#undef VKR_DATA_DECL_IS
    virtual int IsDuplexOn();
    virtual int IsDuplexBit1On();
    virtual int IsDuplexBit1Off();
    virtual int IsDuplexBit4Or32();
    virtual int IsDuplexBindLeft();
    virtual int IsDuplexBindRight();
    virtual int IsDuplexBindTop();
    virtual void BindLeft();
    virtual void BindRight();
    virtual void BindTop();
    virtual void EnableDuplexBit1();
    virtual void DisableDuplexBit1();
    virtual void SetDuplexMode(LONG value);
    void SetDuplex(LONG value) override;
    virtual int IsMarginUnitInch();
    virtual int16_t SetMarginUnitInch(int value);
    virtual int16_t SetMarginUnitMm(int value);
    virtual int IsMetricLocale();
    virtual int IsPaperSizeForLocale(WORD index, DWORD kinds);
    virtual int IsUserPaperSelected();
    virtual int IsPaperSizeIdAt(int id, WORD index);
    virtual int GetMediaTypeIndexById(int id);
    virtual int GetMediaTypeIndexOfPrintMode(WORD mode);
    void ApplyPrintModeAt(WORD index);
    virtual int IsPosterMode();
    virtual int IsDword364Set();
    virtual void SetAdjustByIndex(int index, LONG value);
    virtual void SetWatermarkState(DWORD value);
    virtual void SelectWatermark(WORD index);
    virtual void RevalidateWatermark();
    virtual void GetExtentAndMargins(int32_t extent[2], int32_t margins[4], int which);
    virtual void GetResolutionPair16(int16_t out[2], int which);
    virtual WORD GetColorHandlingFlags();
    virtual int IsHeadIdOptionSet();
    virtual void SetCutSheetMode(int on);
    virtual void SetRollPaperOptions(DWORD value);

    static constexpr int kPrintPreviewOffValueId = 266;

    // The names the other subsystems use.
    VKR_DATA_ALIASES(VKR_DM_ALIAS_GET, VKR_DM_ALIAS_CALL)

    // ---- Pass-through operations and flag tests ----
#define VKR_DATA_DECL_TEST(Name, ...) virtual int Name();
    VKR_DATA_FLAG_TESTS(VKR_DATA_DECL_TEST, VKR_DATA_DECL_TEST)
#undef VKR_DATA_DECL_TEST
    virtual int GetCutterInfo(DWORD* out);
    virtual LONG GetAdjustmentValue(int channel);
    virtual void SetPrinterName(const WCHAR* text);
    virtual int GetModuleMapPath(WORD key, WCHAR* out, DWORD capacity);
    virtual int GetDriverVersionString(WCHAR* out, DWORD capacity);
    virtual int IsLocaleInAvoidClipList(const WCHAR* text, DWORD capacity);
    virtual int GetWatermarkFilePath(WCHAR* out, DWORD size, int flag);
#define VKR_DATA_DECL_PATH(Name) virtual int Name(WCHAR* out, DWORD size);
    VKR_DATA_MODULE_MAP_PATHS(VKR_DATA_DECL_PATH)
#undef VKR_DATA_DECL_PATH
    virtual LONG RegGetById(int id, void* data, DWORD* size, DWORD view);
    virtual LONG RegSetById(int id, const void* data, DWORD size, DWORD view);
    virtual LONG RegGet(const WCHAR* keyPath, const WCHAR* valueName, int id, void* data, DWORD* size,
                        DWORD view);
    virtual LONG RegSet(const WCHAR* keyPath, const WCHAR* valueName, int id, DWORD type, const void* data,
                        DWORD size, DWORD view);
    virtual LONG RegDeleteValue(const WCHAR* keyPath, const WCHAR* valueName, int id, DWORD view);
    virtual LONG RegDeleteEmptyKey(const WCHAR* path, int id, DWORD view);
    virtual LONG RegDeleteKeyTree(const WCHAR* path, int id, DWORD view);

    virtual void MergeCustomPaperGeometry(const DriverDevMode& incoming);
    virtual int FindUserSettingIndex(WCHAR* name, DWORD capacity);

    // ---- Operations of the rules, merges and defaults that these steps call ----
    virtual int GetSourceSizeLimits(SourceSize* out);
    virtual int GetSourceSizeRange(SourceSize* out);
    virtual int GetAllSourcesSizeRange(int* low, int* high);
    virtual int GetDefaultMediaIndex();
    virtual int ApplyLabelGaps();
    virtual int SetCollateBySourceKind(int kind);
    virtual int SetRotate180(int on);
    virtual int ChangeMultiPage(int value);
    virtual int ApplyOrientationBinding();
    virtual int WatermarkOffInBannerMode();
    virtual int WatermarkOffIfSaveRollPaper();
    virtual int ApplyDefaultColorMode();
    virtual int RecalcPrintGeometry(int kind);
    virtual int ApplyDuplexRules();
    virtual int ChangeBindingMargin(int value);
    virtual int MergeIncomingDevMode(const void* incoming);
    virtual int SanitizePrivateSettings();
    virtual int BuildDefaultDevMode(const WCHAR* driverName, int defaultsOption);
    virtual int UpdateOptionFlag8();
    virtual int ResolveGamma(int keep, int from, int favorite);
    virtual int BuildMonitorCommand(int kind, WCHAR* out, DWORD size);
    virtual int LocateCurrentPaper(int* modelIndex, int* userIndex);
    virtual int IsPrinterWsd(HANDLE printer);
    virtual int LoadLogSettings();
    virtual int LoadPrinterUtilityButtonEnable();
    virtual int LoadRearFanTypeEnable();
    virtual int AddDefaultFavorite();
    virtual int ApplyModelTripleRecords();
    virtual int IsUserPaperId(int paperId);
    virtual int LoadOffsetTables();
    virtual int LoadModelIdentity();
    virtual int GetCustomOffsetFromTable(int x, int y, int mediaTypeId);
    virtual int FindOffsetEntryA(int mediaTypeId, int x, int y, int* out);
    virtual int FindOffsetEntryB(int mediaTypeId, int x, int y, int* out);
    virtual int GetOffsetFromTableA(int code, int* mediaTypeId);
    virtual int LookupOffsetTableB(int mediaTypeId, int x, int y, int value, int* offset);
    virtual int GetTableBOffsetForValue(int value);
    // Print-mode selection, the colour and selection rules and the colour profile of the settings.
    virtual int SelectPrintModeForMedia();
    virtual int ApplyPrintModeRules();
    virtual int ApplySelectionStateRule();
    virtual int ApplyColorRule();
    virtual int GetIccProfileFileName(WCHAR* out, DWORD size);
    virtual int FindProfileClass(const WCHAR* path, int* profileClass);
    // Layout, paper and area questions of the job records; -1 for an area index leaves the paper's own.
    virtual int GetLayoutCode();
    virtual int GetAreaIndexForMargin(int margin);
    virtual int GetPaperSizeArea();
    virtual int IsPaperAllowedForSource(WORD paperIndex);
    virtual int IsDefaultMediaAndPaper();
    virtual int IsPaperOrMediaExcluded();
    // The colour questions of the page record.
    virtual int GetGamma(int keep, int from, int favorite);
    virtual int IsIccProfileSelected();
    virtual int GetSelectedProfileClass();
    virtual int IsIndirectColorMode();
    const ModelIdentity& GetModelIdentity() const {
        return identity_;
    }
    WORD GetOffsetTableCount(int which) const {
        return which == 0 ? tableA_.count : tableB_.count;
    }

    // The paper-source record of the current source index, -1 when there is none.
    int CurrentSourceId();
    int CurrentMediaIndex();
    int CurrentPrintModeIndex();

    // pending: paper, source and media lists
    virtual int GetPaperSourceIds(WORD* ids);
    virtual int GetPaperSourceNames(WCHAR* names, HMODULE module);
    virtual int GetAllowedPaperIds(WORD* ids);
    virtual int GetAllowedPaperNames(WCHAR* names, HMODULE module);
    virtual int GetAllowedPaperSizes(POINT* sizes);
    virtual int GetMediaTypeIds(DWORD* ids);
    virtual int GetMediaTypeNames(WCHAR* names, HMODULE module);
    virtual int GetCurrentPaperName(WCHAR* name, HMODULE module);
    // pending: printer defaults, favourites, colour profiles, driver files and program elevation
    virtual int SetUiLanguageWord();
    virtual int ImportSettingsFileForNewQueue(const WCHAR* path);
    virtual int GetIcmProfilePath(WCHAR* buffer, DWORD* size);
    virtual int WriteDefaultDevModeFile();
    virtual int EnsureImageLogIni();
    virtual int RegisterElevationPolicy(int which);

protected:
    void RederiveFlags(HANDLE printer);
    void bindEdge(int edge);
    void sanitizeOptionBytes();
    HMODULE loadCommonResources();
    int loadModelIdentity(HMODULE module);
    int loadOffsetTables(HMODULE module);
    void loadPictureResources();
    int loadOffsetTable(HMODULE module, int id, OffsetTable& table, WORD cleared, bool maxima);
    int levelMaximum(int x, int y) const;

private:
    int16_t callerKind_ = 0;
    WCHAR printerName_[260] = {};
    DWORD ownsDevMode_ = 0;
    HANDLE printer_ = nullptr;
    DWORD valid_ = 0;
    int32_t savedColorKind_ = 0;
    DWORD hiddenModes_ = 0;
    DWORD profileCount_ = 0;
    HGLOBAL profiles_ = nullptr;
    DWORD profileCount2_ = 0;
    HGLOBAL profiles2_ = nullptr;
    WCHAR printerDataPath_[260] = {};
    ModelIdentity identity_{};
    OffsetTable tableA_{}, tableB_{};
    // Table A's greatest level at 360 x 180, at 360 x 360 and at every other resolution.
    int16_t maxLevel_[3] = {};
    HGLOBAL barcodeRecord_ = nullptr;
    DWORD barcodeRecordReady_ = 0;
};
