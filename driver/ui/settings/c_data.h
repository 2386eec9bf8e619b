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

    // ---- Page geometry and the setting rules ----
    // The page geometry in dots: output paper, its margins, frame extra, extension rectangle, logical
    // paper, its margins, page extent, its margins, effective resolution and scaled printable size.
    struct PageGeometry {
        int32_t outSize[2], outMargins[4], extra, extension[4], logSize[2], logMargins[4], extent[2],
            extentMargins[4], resolution[2], printable[2];
    };
    // The option record of a print mode's colour-kind block.
    struct PrintModeOptions {
        int16_t option1Kind, option2Kind, option4Kind, allowed342, presetFlags, option8Kind, value46, value26,
            value48, value50, value16;
    };
    // Geometry.
    virtual int RecalcAndRefreshExtent(int a);
    virtual int RefreshOutputExtent();
    virtual void SelectCutSheetMode();
    virtual void ComputePageGeometry(PageGeometry* g);
    virtual void ScaleForLayout(const int32_t P[2], const int32_t Q[2], int32_t resolution[2],
                                int32_t printable[2]);
    virtual void GetPageFrame(int32_t size[2], int32_t margins[4], int32_t extension[4], int32_t* extra,
                              int kind);
    virtual void GetPaperFrameInDots(int32_t size[2], int32_t margins[4], int32_t extension[4],
                                     int32_t* extra, int kind);
    virtual int GetPaperExtentForLayout(int paperId, int32_t size[2], int kind);
    virtual int GetBindingMargin360();
    virtual int ComputePaperMargins(int32_t margins[4], int paperId, int kind);
    virtual void AddBindingMargin(const int32_t size[2], int32_t margins[4], int32_t extension[4]);
    virtual int GetPaperMarginRecord(int32_t margins[4], int paperId, int kind);
    virtual void GetPrintableAreaForMedia(const uint8_t* paperRecord, int32_t margins[4]);
    virtual void CenterPrintableArea(int32_t margins[4], int width, uint32_t mask);
    // Setters and the change routers.
    virtual void ChangeOrientation(int v);
    virtual void ChangeSelectionState(int v);
    virtual void ChangeColorKind(int v);
    virtual void ChangePaperSize(int v);
    virtual void ChangePaperIndex(int v);
    virtual void ChangeOutputPaperSize(int v);
    virtual void ChangeDefaultSource(int v, int apply);
    virtual void ChangePaperSourceIndex(int v, int apply);
    virtual void SetFlags952Bit1(int v);
    virtual void SetPosterOptions(DWORD v);
    virtual void ChangeFlags488(DWORD v);
    virtual void TogglePosterOptions(DWORD mask);
    virtual void SetPosterOptionBits(DWORD mask, int on);
    virtual void SetNupOrder(int v);
    virtual void DispatchSettingChange(int kind, int value = 0);
    virtual void ApplySettingChange(int kind, int value);
    virtual void EnsurePrintModeIndexValid();
    virtual void ApplyPrintSettingRecord(const void* record);
    // Orientation, multi-page and watermark layout.
    virtual int IsPageUpright();
    virtual void OnOrientationChanged();
    virtual void OnMultiPageChanged(int old);
    virtual void ApplyNupOrderForOrientation(int old);
    virtual void CheckMultiPageAllowed();
    virtual void LayoutWatermark();
    virtual void PlaceWatermarkRect(int W, int H);
    virtual int MeasureWatermarkBitmap();
    virtual int GetPosterSizeCode();
    virtual int ClassifyPosterPaper();
    // Print mode, colour and options.
    virtual void OnColorKindChanged(int kind, int value);
    virtual void SelectPresetByKind(int value, int kind);
    virtual void SelectPresetInFirstGroup(int colorKind, int mediaIndex);
    virtual void SelectPresetInSecondGroup(int value, int kind);
    virtual void SelectPresetInThirdGroup(int value, int kind);
    virtual void SelectColorKind(int kind, int value);
    virtual int FindPrintModeWithColor(int colorKind);
    virtual void SelectMediaForColorKind(int value);
    virtual void RestoreColorKind();
    virtual void ApplyColorPreset(int preset);
    virtual void ApplyColorPresetOne();
    virtual void ApplyColorPresetFromMode();
    virtual int GetDefaultColorMode();
    virtual void ApplyColorAdjustPreset();
    virtual void ApplyColorPresetIcm();
    virtual int IsColorModeIndirect();
    virtual void ApplyPrintModeResolution();
    virtual void OnMediaTypeChanged(int kind, int value);
    virtual void SelectColorKindForMedia(int mediaIndex);
    virtual int FindBestPrintMode(int mask, int bits, int mediaIndex, int group, int modeWord, int fallback);
    virtual int GetPrintModeOptions(PrintModeOptions* record);
    virtual void ApplyOptionRecord();
    virtual void ApplyOptionRecordKind(const PrintModeOptions& record);
    virtual void ApplyOptionRecordFlags(const PrintModeOptions& record);
    virtual void ApplyPrintModeOptionDefaults();
    virtual void ApplyModeOptionFlags();
    virtual void ApplyPrintModeOptionFlags(int kind);
    virtual void ApplyPrintModeOption4(int keep);
    virtual void ApplyOptionRecordToFlags();
    virtual void ApplyOptionFlag8(const PrintModeOptions& record);
    virtual void ApplyOption14(int value);
    virtual void ApplyOption15(int value);
    virtual void ApplyOption16(int value);
    virtual void ApplyOption17(int value);
    virtual void ClearFlags368();
    // The gap settings file.
    virtual int ReadLabelSideGap();
    virtual int ReadLabelGap();
    // Paper size, media form and label geometry.
    virtual void OnPaperSizeChanged(int kind);
    virtual void SetPaperFitMode(int kind);
    virtual void ApplyPaperSizeDimensions(int paperId);
    virtual void ApplyMediaDefinition();
    virtual void ApplyMediaFormKind();
    virtual void ApplyMediaGeometry();
    virtual void ApplyPositionAdjustment();
    virtual void ApplyPaperDimensions();
    virtual void SelectPaperIndexForSize();
    virtual void SelectPaperIndexForSource(uint32_t mask);
    virtual void CheckPaperAllowedForSource();
    virtual void SelectLocalePaper();
    virtual void SelectLocalePaperPlain();
    virtual int FindAllowedPaperForLocale(uint32_t mask);
    virtual void GetPaperSizeTenthMm(int32_t size[2]);
    virtual int GetCurrentPaperSizeKind();
    virtual int GetOutputPaperSizeKind();
    virtual void ApplyOutputPaperFlags();
    virtual void ReselectOutputPaper();
    virtual void ApplyPaperDirectionFlags();
    virtual int GetMediaEntryForm(int entry, int* form);
    virtual int IsMediaFormDifferent(int entry);
    virtual int GetMediaListIndex(int paperId, int* index);
    virtual int GetMediaWidthDots(int entry, int* width);
    virtual int ClassifyLabelWidth(int dots);
    virtual int IsMediaWidthClassDifferent(int entry);
    virtual int GetMediaLengthLimit(int entry, int* length);
    virtual int GetMediaEntryKind(int entry);
    virtual void ApplyMediaFormFlags();
    virtual void SwapNotifyKind();
    virtual void ApplyMediaColorTables();
    virtual void ResetColorTableValues();
    // Paper source, duplex and finishing.
    virtual void OnPaperSourceChanged(int kind, int old, int apply);
    virtual void ChangeDuplex(int kind);
    virtual void ApplySourceMediaFlags();
    virtual void ApplySourceBorderless(int compatible);
    virtual void CheckCustomSizeForSource();
    virtual void ApplySourceFinishing(int apply);
    virtual void ApplySourceMultiPageLimit(int apply);
    virtual void ApplySourceRollOptions(int apply);
    virtual void ApplySourceOptionFlag();
    virtual void ResolveSourceOption(int apply);
    virtual int IsSourceCompatible(int index);
    virtual uint32_t GetSourceDirectionMask(int index);
    virtual int GetSourceSizeRangeById(int id, SourceSize* out);
    virtual int GetSourceSizeLimitsById(int id, SourceSize* out);
    virtual int GetSourceSizeLimitsByIndex(int first, SourceSize* out);
    virtual int GetSourceCommonRange(SourceSize* out);
    virtual int GetSourceCommonRangeById(int id, SourceSize* out);
    virtual int GetSourceCommonRangeByIndex(int first, SourceSize* out);
    virtual int CanSelectSource(int sourceId);
    virtual void ApplyPaperSizeRestrictions(int paperId);
    virtual int CanUseDuplex(int kind);

    VKR_DATA_RULE_ALIASES(VKR_DM_ALIAS_FORWARD)

    // pending: paper, source and media lookups, print-mode selection (their own group builds them)
    virtual int FindPaperSize(int kind, int paperId, WORD* index);
    virtual int FindUserPaper(int kind, int paperId, WORD* index);
    virtual int GetPaperListPosition(int paperId);
    virtual int IsOutputPaperAspectUnderTwo();
    virtual void SetCustomSizeUnit(int unit);
    virtual int GetPrintableAreaIndex(int* out, WORD index, int isModel);
    virtual int FindPrintModeIndex(int mediaTypeId, int modeId);
    virtual int TestCurrentSourceOptionFlags();
    virtual int TestCurrentSourceFlags();
    virtual void ResetMultiPageIfForbidden();
    virtual void GetBindingMarginRange(int16_t out[2]);
    virtual int IsPaperSquare(int paperId);
    virtual int IsSourceIdFlaggedFeed(int sourceId);
    virtual int IsSourceIdFlag4000And40000(int sourceId);
    virtual int IsSourceIdFlag4000Any(int sourceId);
    virtual int IsSourceIdFlaggedA40000(int sourceId);
    virtual int GetMediaRequiredSource();
    virtual int GetDefaultGamma(int* fixed, int from, int favorite);
    virtual int GetDuplexKind();
    virtual int IsDuplexKindSupported(int kind);
    virtual int ResolveMediaSelection(int mediaId, int qualityLevel, int qualityValue, int colorKind,
                                      int selectionState, int modeDetail, int* outputMode = nullptr);
    virtual int IsPaperSourceAllowedForSourceKind(int sourceIndex, int kind);
    virtual int IsSelectionAllowedForSourceKind(int kind);
    virtual int IsMediaAllowedForSource(int mediaIndex, int sourceId);
    virtual void CancelDuplex();
    virtual int GetPaperClass();
    virtual int GetPrintSettingMediaIndex(int record);
    virtual void ApplyPrintSettingKeepingOptions(int record);
    // pending: per-printer values, source list and colour profiles (their own group builds them)
    virtual int FindSourceIndexById(int sourceId);
    virtual int IsDuplexInfoOne();
    virtual void ResetIcm();
    virtual int LoadProfiles(int withDescriptions);
    virtual void SelectMediaProfiles(int loaded);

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
