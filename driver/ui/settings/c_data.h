// CData: the settings object of one request. The DEVMODE accessor comes first, the model data (user data
// and watermark files over the one model configuration) second; the object answers every question about
// the current settings and keeps dependent settings consistent.
#pragma once

#include "c_dev_mode.h"
#include "config/c_model_data.h"
#include "config/c_status_reader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// One entry of an offset table of the picture resources: media type id, resolution x and y, level,
// wildcard flag, value count n, entry value, then two lists of up to 10 values.
struct OffsetEntry {
    // Seven single words and two lists of ten make 27: the value count is word 5, the entry value
    // word 6, the first list starts at word 7 and the second at word 17.
    int16_t words[27];
};
struct OffsetTable {
    // Fixed capacity, so a table needs no allocation of its own. One entry takes 54 bytes, the
    // entries of a table 5400.
    static constexpr int kCapacity = 100;
    OffsetEntry entries[kCapacity];
    // Number of entries in use; the ones behind it hold no data, so a search must stop here and
    // not at kCapacity.
    WORD count;
};
// A paper source's size limits: in 0.1 mm with metric units, else in 0.01 inch.
struct SourceSize {
    // The record does not say which unit it is in. Whoever passes it on must know the unit setting
    // it was filled under, or 2100 may be read as 21 inches instead of 210 mm.
    int minWidth, maxWidth, minLength, maxLength;
};

// Declared only by name, because SettingsImportContext holds nothing more than a pointer to it.
class COXRes;

struct ModelIdentity {
    // With their terminators the three texts have room for 4, 7 and 8 characters.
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

// The parts of a watermark's copy into a favourite: (operation, watermark read, favourite store, type)
// for a value, (operation, watermark read, favourite store, bytes) for a block.
#define VKR_DATA_WATERMARK_COPIES(VALUE, BLOCK)                                                              \
    VALUE(CopyWatermarkPositionToFavorite, GetWatermarkPosition, SetFavoriteWatermark974, int16_t)           \
    BLOCK(CopyWatermarkRectToFavorite, GetWatermarkPlacement, SetFavoriteWatermark980, 16)                   \
    VALUE(CopyWatermarkSizeToFavorite, GetWatermarkSize, SetFavoriteWatermark1000, int16_t)                  \
    VALUE(CopyWatermarkFlagsToFavorite, GetWatermarkMode, SetFavoriteWatermarkFlags, uint32_t)               \
    BLOCK(CopyWatermark996ToFavorite, GetWatermarkColor, SetFavoriteWatermark996, 4)                         \
    VALUE(CopyWatermark1002ToFavorite, GetWatermarkValue440, SetFavoriteWatermark1002, int16_t)              \
    VALUE(CopyWatermarkAspectToFavorite, GetWatermarkRatio, SetFavoriteWatermark1004, int16_t)

// The registry accessor's operations the settings object passes on unchanged:
// (result, operation, accessor operation, parameters, arguments).
#define VKR_DATA_REG_FORWARDERS(X)                                                                           \
    X(LONG, RegGetById, GetById, (int id, void* data, DWORD* size, DWORD view), (id, data, size, view))      \
    X(LONG, RegSetById, SetById, (int id, const void* data, DWORD size, DWORD view), (id, data, size, view)) \
    X(LONG, RegGet, Get,                                                                                     \
      (const WCHAR* key, const WCHAR* value, int id, void* data, DWORD* size, DWORD view),                   \
      (key, value, id, data, size, view))                                                                    \
    X(LONG, RegSet, Set,                                                                                     \
      (const WCHAR* key, const WCHAR* value, int id, DWORD type, const void* data, DWORD size, DWORD view),  \
      (key, value, id, type, data, size, view))                                                              \
    X(LONG, RegDeleteValue, DeleteValue, (const WCHAR* key, const WCHAR* value, int id, DWORD view),         \
      (key, value, id, view))                                                                                \
    X(LONG, RegGetByTable, GetByTable,                                                                       \
      (const WCHAR* suffix, const WCHAR* value, int id, void* data, DWORD* size, DWORD view),                \
      (suffix, value, id, data, size, view))                                                                 \
    X(LONG, RegSetByTable, SetByTable,                                                                       \
      (const WCHAR* suffix, const WCHAR* value, int id, DWORD type, const void* data, DWORD size,            \
       DWORD view),                                                                                          \
      (suffix, value, id, type, data, size, view))                                                           \
    X(LONG, RegGetNative, GetNative,                                                                         \
      (const WCHAR* suffix, const WCHAR* value, int id, void* data, DWORD* size, DWORD view),                \
      (suffix, value, id, data, size, view))                                                                 \
    X(LONG, RegSetNative, SetNative,                                                                         \
      (const WCHAR* suffix, const WCHAR* value, int id, DWORD type, const void* data, DWORD size,            \
       DWORD view),                                                                                          \
      (suffix, value, id, type, data, size, view))                                                           \
    X(LONG, RegCreateKey, CreateKey,                                                                         \
      (const WCHAR* key, int kind, DWORD options, REGSAM access, const SECURITY_ATTRIBUTES* sa,              \
       DWORD* disposition),                                                                                  \
      (key, kind, options, access, sa, disposition))                                                         \
    X(DWORD, GetCcmFlag, GetCcmFlag, (const WCHAR* name, int* out), (name, out))                             \
    X(DWORD, GetCcmFilePath, GetCcmFilePath, (const WCHAR* name, WCHAR* out, DWORD* size),                   \
      (name, out, size))                                                                                     \
    X(DWORD, GetPreInstallDefaultPrinter, GetPreInstallDefaultPrinter, (int* out), (out))                    \
    X(DWORD, SetPreInstallDefaultPrinter, SetPreInstallDefaultPrinter, (int value), (value))                 \
    X(DWORD, GetCalibrationFlag, GetCalibrationFlag, (const WCHAR* first, const WCHAR* second, int* out),    \
      (first, second, out))                                                                                  \
    X(DWORD, GetCalibrationFileName, GetCalibrationFileName,                                                 \
      (const WCHAR* first, const WCHAR* second, WCHAR* out, DWORD* size), (first, second, out, size))        \
    X(DWORD, GetRemoteConsoleValue, GetRemoteConsoleValue, (DWORD id, WCHAR * out, DWORD * size),            \
      (id, out, size))

// Paths and names the module map answers, forwarded under the same names: (out, size).
#define VKR_DATA_MODULE_MAP_PATHS(X)                                                                         \
    X(GetUiResourceModuleName)                                                                               \
    X(GetDataFilePath)                                                                                       \
    X(GetHelpFileName)                                                                                       \
    X(HasHelpFile)                                                                                           \
    X(GetStatusInfoModuleName)                                                                               \
    X(GetModelName)

// The paper-source flag tests by source id: (operation, flag word offset in the source record, bit).
#define VKR_DATA_SOURCE_ID_FLAGS(X)                                                                          \
    X(IsSourceIdFlaggedB16, 12, 16)                                                                          \
    X(IsSourceIdFlaggedB4, 12, 4)                                                                            \
    X(IsSourceIdFlaggedB2, 12, 2)                                                                            \
    X(IsSourceIdFlaggedB1, 12, 1)                                                                            \
    X(IsSourceIdFlaggedB64, 12, 64)                                                                          \
    X(IsSourceIdFlaggedB8, 12, 8)                                                                            \
    X(IsSourceIdFlaggedA4000, 8, 0x4000)                                                                     \
    X(IsSourceIdFlaggedA40000, 8, 0x40000)                                                                   \
    X(IsSourceIdFlaggedA400000, 8, 0x400000)

// A proposed selection to check against the paper source; the flags say which fields the caller gave.
struct SelectionRecord {
    // Names the paper by list position, with a separate field for a user medium, while
    // SelectionPaperRecord below gives 32-bit paper ids. A field counts only as far as `flags`
    // declares it given.
    WORD flags, printSetting, favorite, paperPosition, userMedia, mediaType, printMode, paperSource;
};
struct SelectionPaperRecord {
    WORD flags, printSetting, favorite;
    // These need 4-byte alignment, so two padding bytes follow the three WORDs before them: the
    // ids sit at offsets 8 and 12, the last WORDs at 16 to 21, and two more bytes fill the record
    // to 24.
    int32_t paperSize, outputPaperSize;
    WORD mediaType, printMode, paperSource;
};
static_assert(sizeof(SelectionPaperRecord) == 24);

// Joins a request's DEVMODE with the model data, so a question about the settings and the rule
// that answers it meet in one object. Create and Release bound its life. Setters store a field,
// while the change routines also run the rules that depend on it. The order of the virtual
// declarations fixes their table slots: moving, adding or removing one shifts those behind it for
// callers already built against this header.
class CData : public CDevMode, public CModelData {
public:
    // Caller kinds: the document property sheet marks the objects it builds for its pages.
    static constexpr int16_t kCallerPropertySheet = 2;
    // Size of the block the constructor allocates for the barcode dialog. The block is handed out
    // as an untyped pointer, so both sides must agree on this number.
    static constexpr size_t kBarcodeRecordSize = 176;

    // Preferred over the constructor, since it gives back either a valid object or null. A null
    // printer handle leads to null too. A DEVMODE passed in is used in place and must outlive the
    // object; with null the object allocates its own.
    static CData* Create(void* devmode, HANDLE printer, const WCHAR* printerName, const WCHAR* driverName,
                         int defaultsOption);
    // Counterpart of Create: the delete runs in the module that did the new. Null is allowed, as
    // delete ignores it.
    static void Release(CData* settings);

    // Does not report failure by itself. Code that constructs directly must ask IsValid before
    // anything else, because after an early return the accessors may not be attached.
    CData(void* devmode, HANDLE printer, const WCHAR* printerName, const WCHAR* driverName,
          int defaultsOption);
    // Frees the DEVMODE only if the object allocated it; a caller's DEVMODE is left alone and
    // keeps the settings made through this object.
    ~CData() override;

    // ---- Lifetime and state ----
    virtual int IsValid();
    // Stores a tag and has no other effect. It starts at 0, so an object nobody marked is told
    // apart from the property sheet's kind 2.
    virtual void SetCallerKind(int16_t kind);
    virtual int16_t GetCallerKind();
    // Keeps the device name and wipes everything else, the private part and the model name
    // included, before it builds the defaults for the given driver name. A null name counts as an
    // empty one.
    virtual int ResetDevModeToDefaults(const WCHAR* driverName, int defaultsOption);
    // The fallback of LoadPrinterDefaultDevMode when the printer has no stored DEVMODE, or one
    // whose version, sizes, model name or paper ids do not fit.
    virtual int ResetToDefaults(int defaultsOption);
    // Reads the printer's information block itself. The constructor calls it too, and there the
    // virtual call resolves to this class's own version, so an override in a derived class would
    // not take part in construction.
    virtual int LoadPrinterDefaultDevMode(int defaultsOption);
    // Accepts a DEVMODE of this driver's exact sizes only and answers 0 for null or a mismatch,
    // before the current settings are touched. MergeDevMode further down is the entry for other
    // sizes.
    virtual int ValidateDevMode(const void* incoming, HANDLE printer);
    // `out` must have room for a whole driver DEVMODE, whatever the size of `incoming`, because
    // the current settings are copied into it first. The object's own DEVMODE is not changed.
    int MergeDevModeBySize(const void* incoming, void* out);
    // Builds the reader from the model name, the printer name and the ink layout of this object,
    // with a new reader on each call.
    virtual CStatusReader* CreateStatusReader();
    // Static with the object as a parameter, so a caller holding a null pointer gets 0 instead of
    // a crash. The result is 1 for success, the reverse of the LONG codes that RegSet returns.
    static int SetRegistryValue(CData* settings, const WCHAR* name1, const WCHAR* name2, int valueId,
                                DWORD valueType, const void* data, DWORD byteCount, DWORD view);
    // `byteCount` goes in as the room in `data` and is handed to the registry accessor as it is.
    // The result follows SetRegistryValue: 1 when read, otherwise 0.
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

    // Points into the object, so the text must be copied if it has to outlive it.
    const WCHAR* GetPrinterName() const { return printerName_; }
    // Borrowed from the creator. The destructor does not close it, so it must stay open for as
    // long as the object is used.
    HANDLE GetPrinterHandle() const { return printer_; }
    // False for a DEVMODE supplied by the caller, and also after loading the defaults into an own
    // block failed.
    bool OwnsDevMode() const { return ownsDevMode_ != 0; }
    DWORD GetHiddenModeAllowance() const { return hiddenModes_; }
    // While non-zero, CurrentPrintModeIndex also matches modes that carry flag 128. With 0 such a
    // mode is passed over and the index falls back to 0.
    void SetHiddenModeAllowance(DWORD on) { hiddenModes_ = on; }

    // ---- Core operations ----
#define VKR_DATA_DECL_SETBIT(Name, field, bit) virtual void Name(int on);
// Uses only the name; field and bit are dropped here. The list still carries them, so an
// operation's declaration and the bit it works on are kept in one row.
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
    // Overrides the base accessor's setter, so a change made through a CDevMode pointer also
    // arrives here. SetDuplexMode is a separate operation with the same parameter.
    void SetDuplex(LONG value) override;
    virtual int IsMarginUnitInch();
    virtual int16_t SetMarginUnitInch(int value);
    virtual int16_t SetMarginUnitMm(int value);
    virtual int IsMetricLocale();
    virtual int IsPaperSizeForLocale(WORD index, DWORD kinds);
    virtual int IsUserPaperSelected();
    // Id first, index second, whereas IsPaperSizeAllowed takes the index first. Both convert
    // silently between int and WORD, so swapped arguments compile.
    virtual int IsPaperSizeIdAt(int id, WORD index);
    // Takes a media type id, while the next operation takes the position of a print mode. The
    // compiler accepts one for the other without complaint.
    virtual int GetMediaTypeIndexById(int id);
    virtual int GetMediaTypeIndexOfPrintMode(WORD mode);
    // Not virtual, so it takes no slot in the table and can be moved without shifting its
    // neighbours.
    void ApplyPrintModeAt(WORD index);
    virtual int IsPosterMode();
    virtual int IsDword364Set();
    virtual void SetAdjustByIndex(int index, LONG value);
    virtual void SetWatermarkState(DWORD value);
    virtual void SelectWatermark(WORD index);
    virtual void RevalidateWatermark();
    // The bounds in these parameters are for the reader; the function gets plain pointers. Callers
    // must supply two and four elements, since a shorter array would be written past its end.
    virtual void GetExtentAndMargins(int32_t extent[2], int32_t margins[4], int which);
    virtual void GetResolutionPair16(int16_t out[2], int which);
    virtual WORD GetColorHandlingFlags();
    virtual int IsHeadIdOptionSet();
    virtual void SetCutSheetMode(int on);
    virtual void SetRollPaperOptions(DWORD value);

    static constexpr int kPrintPreviewOffValueId = 266;

    // The names the other subsystems use.
    VKR_DATA_ALIASES(VKR_DM_ALIAS_GET, VKR_DM_ALIAS_CALL)
    VKR_DATA_CORE_ALIASES(VKR_DM_ALIAS_PASS)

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
// Gives the whole list one shape, a buffer and its capacity, and that includes HasHelpFile,
// although its name reads like a plain question.
#define VKR_DATA_DECL_PATH(Name) virtual int Name(WCHAR* out, DWORD size);
    VKR_DATA_MODULE_MAP_PATHS(VKR_DATA_DECL_PATH)
#undef VKR_DATA_DECL_PATH
#define VKR_DATA_DECL_REG(Result, Name, Target, Params, Args) virtual Result Name Params;
    VKR_DATA_REG_FORWARDERS(VKR_DATA_DECL_REG)
#undef VKR_DATA_DECL_REG
    virtual LONG RegDeleteEmptyKey(const WCHAR* path, int id, DWORD view);
    virtual LONG RegDeleteKeyTree(const WCHAR* path, int id, DWORD view);

    virtual void MergeCustomPaperGeometry(const DriverDevMode& incoming);
    // `name` is not const and comes with a capacity, so pass a writable buffer and do not rely on
    // its text afterwards.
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
    // ValidateDevMode hands this a block of full driver length that has already been laid over the
    // current settings, so missing fields are filled in before the merge rules see them.
    virtual int MergeIncomingDevMode(const void* incoming);
    virtual int SanitizePrivateSettings();
    // ResetDevModeToDefaults calls this on a DEVMODE that is zero except for the device name.
    // Version, sizes and model name are therefore not there to be read and have to come from the
    // arguments.
    virtual int BuildDefaultDevMode(const WCHAR* driverName, int defaultsOption);
    // RederiveFlags runs this as its first step, ahead of the source, paper and media flags.
    virtual int UpdateOptionFlag8();
    // RederiveFlags calls it with three zeros and stores the result in the 16-bit pvGamma, so the
    // value has to fit that width.
    virtual int ResolveGamma(int keep, int from, int favorite);
    // RederiveFlags starts both indexes at -1 and looks at the model index first; a user index
    // counts only when no model paper was found. The one-argument overload further down answers a
    // different question.
    virtual int LocateCurrentPaper(int* modelIndex, int* userIndex);
    // Asked only when a printer handle is at hand. A yes sets bit 32 of pvOptionFlags, and a no
    // leaves that bit as it was.
    virtual int IsPrinterWsd(HANDLE printer);
    // Runs with the next two operations after a stored printer default has been accepted. They
    // must follow the copy, because it replaces the whole DEVMODE. Their results are not looked
    // at.
    virtual int LoadLogSettings();
    virtual int LoadPrinterUtilityButtonEnable();
    virtual int LoadRearFanTypeEnable();
    // Called on a stored default only when defaultsOption is 0; other options skip it and go on to
    // the model's triple records.
    virtual int AddDefaultFavorite();
    virtual int ApplyModelTripleRecords();
    // Decides whether an id from 3000 up is still a user paper. LoadPrinterDefaultDevMode rejects
    // a stored default when the paper or the output paper fails this.
    virtual int IsUserPaperId(int paperId);
    // Differs from the protected loadOffsetTables by the case of one letter and by the module
    // argument. The same goes for LoadModelIdentity, so check which one a call means.
    virtual int LoadOffsetTables();
    virtual int LoadModelIdentity();
    virtual int GetCustomOffsetFromTable(int x, int y, int mediaTypeId);
    // Searches by media type and resolution and hands its finding back through `out`, so the
    // return value is free to say whether there was one.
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
    // Layout, paper and area questions of the job records.
    virtual int GetLayoutCode();
    // The printable-area index of a model paper (mode 1) or a user medium (any other mode) for the
    // margin setting pvWord492.
    virtual int GetAreaIndexForMargin(int* out, WORD paperIndex, int mode);
    virtual int IsPaperAllowedForSource(WORD paperIndex);
    virtual int IsDefaultMediaAndPaper();
    virtual int IsPaperOrMediaExcluded();
    // The colour questions of the page record.
    virtual int IsIccProfileSelected();
    virtual int GetSelectedProfileClass();
    virtual int IsIndirectColorMode();
    const ModelIdentity& GetModelIdentity() const {
        return identity_;
    }
    WORD GetOffsetTableCount(int which) const {
        // Any number other than 0 means table B, so there is no error answer for a wrong one.
        return which == 0 ? tableA_.count : tableB_.count;
    }

    // The paper-source record of the current source index, -1 when there is none.
    int CurrentSourceId();
    int CurrentMediaIndex();
    int CurrentPrintModeIndex();

    // ---- Merges, watermark copies into favourites and the remaining registry pass-throughs ----
    // The application interface's merge of a caller's DEVMODE of any size.
    virtual int MergeDevMode(void* incoming, HANDLE printer);
    // Declared here only so that merge can take it by reference. Its definition has to come before
    // the code that fills one in.
    struct MergeSwitches;
    virtual int ApplySourceOptionFlagAll();
    virtual int IsPaperSizeAllowedAt(WORD index, DWORD mask);
    int ApplyUserSetting(int n, int* out);
    virtual int CopyWatermarkToFavorite(WORD favorite, WORD watermark);
// One macro serves both kinds of row: a value copy and a block copy end up with the same
// signature, and the store names, types and sizes vanish into the dots.
#define VKR_DATA_DECL_WMCOPY(Name, ...) virtual int Name(WORD favorite, WORD watermark);
    VKR_DATA_WATERMARK_COPIES(VKR_DATA_DECL_WMCOPY, VKR_DATA_DECL_WMCOPY)
#undef VKR_DATA_DECL_WMCOPY
    virtual int BuildCcmKeyPath(WCHAR* out, DWORD capacity, const WCHAR* name);
    virtual LONG GetCcmKeyFlag(const WCHAR* name, void* data, DWORD* size, DWORD view);



    // ---- Paper, source and media lookups, print-mode selection and preset matching ----
    // Paper sizes: the model list, the user media after it, the custom size (id 256).
    virtual int FindPaperSize(int kind, int paperId, WORD* index);
    // The form with a source index lets a caller test a source other than the current one, without
    // changing the settings first.
    virtual int FindPaperSizeForDirection(int kind, int paperId, WORD* index, int sourceIndex);
    virtual int FindUserPaper(int kind, int paperId, WORD* index);
    virtual int FindUserPaperForDirection(int kind, int paperId, WORD* index, int sourceIndex);
    virtual int IsPaperSizeAllowed(WORD index, DWORD mask);
    // The source of the id takes the user-defined size: the model's paper 256 is allowed for it.
    virtual int IsUserSizeSource(int sourceId);
    virtual int IsUserPaperAllowed(WORD index, DWORD mask);
    // Takes the place of the base version, so user-media code in the base classes that tests a
    // source mask gets the answer of the combined object.
    int TestUserMediaSourceMask(WORD position, DWORD mask) override;
    // An overload of LocateCurrentPaper with two pointers above. The number of arguments alone
    // selects between them, and the result types differ: here a WORD index, there an int.
    virtual WORD LocateCurrentPaper(int* listKind);
    virtual int GetPaperListPosition(int paperId);
    virtual int TestOutputPaperFlags(DWORD mask);
    virtual int GetOutputPaperCategory(int* out);
    virtual int IsOutputPaperFlagged1024();
    virtual int GetOutputPaperIndex(WORD* index);
    virtual int GetOutputPaperPrintableArea(void* out, DWORD size);
    virtual int GetPaperSizeArea(WORD index, void* out);
    virtual int GetPaperExtent(int paperId, int32_t out[2]);
    virtual void ComputeFitToPageZoom();
    virtual int GetSourceLengthLimit(int sourceIndex);
    virtual void UpdateOutputPaperLengthFlag(int limit);
    virtual void SetCustomSizeUnit(int unit);
    virtual void ConvertCustomSizeUnit(int unit);
    virtual int IsOutputPaperAspectUnderTwo();
    virtual int IsOutputPaperAgainstOrientation();
    virtual void StoreCustomSizeInModel();
    virtual void ApplyPaperSizeFromModel();
    virtual int GetPaperSizeDimensions(WORD index, void* out, DWORD size);
    virtual int GetPaperSizeRecordCurrent(WORD index, void* out, DWORD size);
    virtual int GetUserPaperDimensions(WORD index, void* out, DWORD size);
    // Returns bool, unlike the int operations around it, because an override must repeat the base
    // class's signature. The same holds for GetPaperSizeRecord.
    bool GetPaperSizeQword8(WORD index, void* out, DWORD size) override;
    bool GetPaperSizeRecord(WORD index, void* out, DWORD size) override;
    int GetUserMediaSize(WORD position, void* out, DWORD size) override;

    // Media layouts as the device-data commands select, describe and delete them. Paper-size indexes
    // count the model's papers first and the user media after them.
    // Count and ids of the user media; `out` null asks for the count only, else it holds `*count` ids.
    int GetUserMediaIds(int16_t* out, int16_t* count);
    // This and the other one-line wrappers of the group only rename an operation. The call inside
    // is virtual, so a change to the target changes the wrapper too.
    int PaperEntryHasId(int paperId, WORD index) { return IsPaperSizeIdAt(paperId, index); }
    int IsPaperEntryAllowed(WORD index, DWORD filter) { return IsPaperSizeAllowed(index, filter); }
    // Non-zero when the entry cannot be selected with the current paper source.
    int CheckPaperIndex(int index, int bySource, int reserved);
    // Completes the request from the current settings where its flags leave fields open; true when the
    // paper fits them.
    int CheckLayoutRequest(SelectionPaperRecord* request);
    // The current model paper entry, whose handling code decides the margin mode.
    int GetHandlingEntry(int* index);
    // Paper-size index of a paper id among the model's papers, then the user media.
    int FindPaperIndex(int kind, int paperId, int* index, int* offset);
    int GetFallbackPaperSizeIndex();
    void SetCustomPaperWidth(int width, int sameWidth, int resolution);
    void SetCustomPaperLength(int length);
    // Runs the full recalculation with argument 0 and so may change stored settings; it is not a
    // plain query.
    void ReapplyRules() { RecalcAndRefreshExtent(0); }
    int GetCutInterval(int paperHandling);
    void SelectLocaleDefaultPaper() { SelectLocalePaper(); }
    int IsUserPaperIndex() { return IsUserPaperSelected(); }
    void ApplyDuplexMode(int mode) { ChangeDuplex(mode); }
    // Limits for user media in the current unit.
    int GetMediaSizeLimits(int* minWidth, int* maxWidth, int* minLength, int* maxLength);

    // Paper sources.
    virtual int FindDefaultSourceIndex();
    virtual int FindAlternateSource();
    virtual int FindNextAllowedPaperSource(int start);
    virtual int IsSourceIdFlaggedFeed(int sourceId);
    virtual int IsSourceIdFlag4000(int sourceId);
    virtual int IsSourceIdFlag4000And40000(int sourceId);
    virtual int IsSourceIdFlag4000Only(int sourceId);
    virtual int IsSourceIdFlag4000Any(int sourceId);
    virtual int IsSourceIdKindBit1(int sourceId);
    virtual int IsSourceIndexFlaggedFeed(int sourceIndex);
    virtual int HasSourceId4();
    virtual int AnySourceLacksFlag800000();
    virtual int CurrentSourceLacksFlag800000();
    virtual int GetSourceHandlingModes(int sourceIndex);
    virtual int GetMediaRequiredSource();
    virtual void ApplyMediaSourceSetting();
    virtual int IsPrintModeOptionSet(WORD mode, int sourceId);
    virtual int IsPrintModeOptionSetForSource(WORD mode);
// Takes the name alone. Word offset and bit stay in the list, where a new flag test needs just one
// more row.
#define VKR_DATA_DECL_SOURCE_FLAG(Name, offset, bit) virtual int Name(int sourceId);
    VKR_DATA_SOURCE_ID_FLAGS(VKR_DATA_DECL_SOURCE_FLAG)
#undef VKR_DATA_DECL_SOURCE_FLAG
    virtual int IsPaperSourceIdFlagged(int sourceId);
    virtual int ArePaperSourcesCompatible(int a, int b);
    // Three separate answers come back through pointers, so a caller must tell the groups apart by
    // parameter position; they all have the same type.
    virtual int GetDefaultPaperSources(int* plain, int* groupA400000, int* groupA40000, int sourceIndex);
    virtual int FindPaperSourceIndex(int* index, int sourceId);
    virtual int HasAllowedPaperForSource(int sourceId);
    virtual int IsFavoriteFlaggedForCurrentSource(int favorite);
    virtual int IsPhotoCorrectionAvailable();
    virtual int IsPhotoCorrectionSceneMode();
    virtual int IsPaperSquare(int paperId);

    // The current paper, source and media.
    virtual DWORD GetCurrentSourceBit();
    virtual DWORD GetSourceBitForId(int sourceId);
    virtual DWORD GetSourceBitForIndex(int sourceIndex);
    virtual WORD GetCurrentMediaTypeIndex();
    virtual int GetCurrentMediaNameOffset();
    virtual int GetMediaNameOffsetForPrintMode(WORD mode);
    using CUcf::GetUserMediaPosition;
    // The using line above keeps the CUcf functions of this name callable. Without it this
    // declaration would hide them for users of CData.
    virtual int GetUserMediaPosition();
    virtual int GetSourceOptionValue();
    virtual int GetPrintableAreaIndex(int* out, WORD index, int isModel);
    virtual int GetModelPrintableAreaIndex(int column, WORD index, int* out);
    virtual int GetPaperClass();
    virtual void UpdatePaperClass();
    virtual int GetCurrentSourceSizePair(int useFirst, int32_t out[2]);
    virtual int IsPaperPortraitShaped();
    virtual int IsPrintableAreaOriented();
    virtual int GetPosterSheetCount();
    virtual int GetPosterSide();
    virtual int GetBindingMarginRange(int16_t out[2]);
    virtual int TestCurrentSourceOptionFlags();
    // Not virtual and without "Option" in its name; otherwise it reads like the operation just
    // above, so take care which of the two is meant.
    int TestCurrentSourceFlags();
    virtual int IsMultiPageForbidden();
    void ResetMultiPageIfForbidden();
    virtual void CancelDuplex();

    // Print-setting records and print modes.
    virtual WORD FindPrintModeIndex(int mediaId, int modeId);
    virtual WORD GetCurrentPrintModeIndex();
    virtual WORD GetLinkedPrintMode50(WORD mode);
    virtual WORD GetLinkedPrintMode52(WORD mode);
    virtual WORD GetLinkedPrintMode54(WORD mode);
    // The print mode of the same media with the variant of colour kind 1 (colour), 0 (grayscale) or 2.
    virtual WORD GetColorVariantMode(int colorKind, WORD mode);
    // A user media definition is current: the paper index lies past the model's paper sizes.
    virtual int IsPaperIndexOutOfRange();
    virtual int ChooseModeIdInPrintModes(int modeId);
    virtual int ChooseModeIdInGroupA(int modeId);
    virtual int ChooseModeIdInGroupC(int modeId);
    virtual WORD GetPrintSettingMediaIndex(WORD record);
    virtual WORD FindPrintSettingForSelection();
    virtual WORD FindPrintSettingForPreset(int preset);
    virtual int FindMatchingPrintSetting(int groupKind, WORD* index);
    virtual void ApplyPrintSettingKeepingOptions(WORD record);

    // Print-mode, media, colour and duplex selection.
    virtual int GetMediaSelection(int* modeIndex, int* colorKind, int* colorPreset, int* colorMode,
                                  int* gammaFixed, int from, int favorite);
    virtual int GetDefaultGamma(int* gammaFixed, int from, int favorite);
    virtual int GetGammaList(int* count, int* list, int* extended, int from, int favorite);
    // `pairs` points to rows of two ints, so entry i is pairs[i][0] and pairs[i][1]. No capacity
    // is passed; the caller must provide enough rows.
    virtual int GetGammaListStates(int* count, int (*pairs)[2]);
    // Checks a proposal without having to store it first. The record is const, so whatever the
    // check fills in for missing fields does not come back to the caller.
    virtual int ValidateSelection(const SelectionRecord* selection);
    virtual int ValidateSelectionPaper(const SelectionPaperRecord* selection);
    virtual int GetModeLevels(int request, int* level, int* mask);
    virtual int IsModeKindFlag200();
    using CCfgDat::GetPrintModeQualityIndex;
    // Declared beside the using line above, which keeps the CCfgDat functions of the same name
    // reachable through CData.
    virtual int GetPrintModeQualityIndex();
    virtual int GetColorModeGroup();
    virtual int CheckMediaAndModeForSource(WORD media, int sourceId);
    virtual int CheckPrintSettingForSource(int sourceId);
    virtual int IsSourceAllowedForPrintSetting(int sourceId, WORD record);
    // The target is untyped and carries no length, so nothing checks that it is the right
    // structure; the caller must pass the one this operation writes.
    virtual void FillSourceMasks(void* target);
    virtual void FillSourceMasksPlain(void* target);
    virtual int IsMediaFlagA128(WORD media);
    virtual int IsModeOptionWithLayout4();
    virtual int SyncMediaOptionByte(int mediaDriven, int store);
    virtual int MapPairedSettingId(int id);
    virtual int MapMediaCode(int value);
    // Takes the incoming settings as a CDevMode, not as raw bytes, so the caller wraps its DEVMODE
    // in an accessor before the call.
    virtual void ApplyIncomingIcmMethod(const CDevMode& incoming, DWORD fields, HANDLE printer);
    virtual int SetPrinterDefaultIcmToDriver(HANDLE printer);
    virtual void SetKind1Intent(DWORD intent);
    virtual void SetKind2Intent(DWORD intent);
    virtual void SetKind3Intent(DWORD intent);
    virtual int ColorKindToDmColor(int colorKind);
    virtual int IsValueTwo(int value);
    virtual int IsDuplexKindSupported(int kind);
    virtual int GetDuplexKind();
    virtual void SetDuplexKind(int kind);
    virtual int GetDuplexKind3Variant();
    virtual int SetDuplexKind3Variant(int variant);
    virtual int IsRotate180();
    virtual int ChangeRotate180(int on);
    virtual int QueryBindingEdge();
    virtual int TestFlags452Bit32();
    virtual void SetFlags452Bit32(int on);
    virtual void SetMessageFlag8(int value);

    // Media and print-mode resolution.
    virtual int ResolveMediaSelection(int mediaId, int level, int value, int colorKind, int state, int detail,
                                      WORD* modeIndex = nullptr);
    // The short form: media and colour kind are given, while level, value, state and detail of
    // ResolveMediaSelection are not up to the caller.
    virtual int SetMediaAndResolve(int mediaId, int colorKind);
    virtual int SetQualityByValue(int value, int keep);
    virtual int SetQualityByValueFromPrintSetting(int value, int keep);
    virtual int SetQualityByValueFromPrintMode(int value, int keep);
    virtual int GetQualityLevelForValue(int value);
    virtual int FindPrintModeForQuality(int mediaId, int colorKind, int value, int level, int detail,
                                        int* rank, WORD* modeIndex);
    // Print-mode index that the current media, colour kind and mode detail give for a quality value.
    virtual int SelectPrintModeForMediaType(int quality);
    virtual int GetColorKindModeMask(int mediaId, int colorKind);
    // Fills `out` without knowing its size. The buffer must hold the longest list the model can
    // give for a media type.
    virtual int ListQualityValuesForMedia(int mediaId, int colorKind, int32_t* out);
    virtual WORD FindMediaTypeWithFlag(int flag);
    virtual int GetDefaultMediaType();
    virtual int GetDefaultPaperSize();
    virtual WORD FindFirstMediaTypeWithFlag16();
    virtual WORD FindFirstPaperSizeWithFlag40000();
    virtual int IsDefaultMediaAndSize();
    virtual int IsBorderlessSelection();
    virtual void SyncMediaTypeAndColor();
    virtual int IsPaperAllowedForSourceKind(WORD paper, int kind);
    virtual int IsUserPaperAllowedForSourceKind(WORD paper, int kind);
    virtual int IsMediaAllowedForSourceKind(WORD media, int kind);
    virtual int IsPaperSourceAllowedForSourceKind(int sourceIndex, int kind);
    virtual int IsSelectionAllowedForSourceKind(int kind);
    virtual int IsPrintSettingAllowedForSource(WORD record, int sourceId);
    virtual int IsUserMediaAllowedForSource(WORD paper, int sourceId);
    virtual int IsMediaAllowedForSource(WORD media, int sourceId);
    virtual int IsPrintModeAllowedForSource(WORD mode, int sourceId);
    virtual int IsMediaAllowedForSourceIndex(WORD media, int sourceIndex);
    virtual int IsPrintModeAllowedForSourceIndex(WORD mode, int sourceIndex);
    virtual int IsRollCutModeActive();
    virtual int GetFirstMediaIdForSourceKind(int kind);
    virtual int GetQualityLevelBitOfMedia(int mediaId);

    // Model presets.
    virtual int FindMatchingPreset();
    virtual int IsPresetHidden(WORD record);
    virtual WORD FindFirstFlaggedPreset();
    virtual int FindAllowedPresetNear(int window, WORD* record, int sourceId);
    virtual int CountPresetRun(int* after, int* before, WORD record);
    virtual int StorePresetChoice(WORD record);
    virtual void ApplyPresetRecord(WORD record);
    virtual void AdjustPresetForSource(int sourceId);
    virtual void AdjustTargetPresetForSource(int sourceId);

    VKR_DATA_MEDIA_ALIASES(VKR_DM_ALIAS_FORWARD)


private:
    // LoadPrinterDefaultDevMode on a PRINTER_INFO_2 block already read.
    int loadPrinterDefaultDevMode(int defaultsOption, const std::vector<BYTE>& info);
    // Internal lookups of the paper, media and print-mode groups.
    bool findPrintMode(int mediaId, int modeId, WORD* index);
    bool isModeUsable(WORD mode);
    // A WORD cannot carry -1, so this is for ids known to exist. sourceIndexOrNone below is the
    // variant that can say that no source has the id.
    WORD sourceIndexOfId(int sourceId);
    uint32_t sourceFlags(int sourceIndex, bool flagsB);
    // Delivers both flag words of a source in one lookup, while sourceFlags picks one of them by
    // its bool and expects an index.
    bool sourceFlagsById(int sourceId, uint32_t* flagsA, uint32_t* flagsB);
    // Takes pointers to all six parts of a selection, so the caller's values can be read and also
    // replaced. Pass copies where the originals are still needed.
    int CompareSelection(int* mediaId, int* level, int* value, int* colorKind, int* state, int* detail);
    // Has the same parameters as ResolveByPrintMode and ResolveMediaSelection. A parameter added
    // to one has to be added to the others to keep them interchangeable.
    int ResolveByPrintSetting(int mediaId, int level, int value, int colorKind, int state, int detail,
                              WORD* modeIndex);
    int findCurrentModeForQuality(int value, int* rank, WORD* mode);
    int ResolveByPrintMode(int mediaId, int level, int value, int colorKind, int state, int detail,
                           WORD* modeIndex);
    int FindPrintSettingForQuality(int mediaId, int colorKind, int level, int value, bool byValue,
                                   WORD* record);
    int modeQualityValue(WORD mode, int colorKind);
    int modeQualityLevel(WORD mode);
    // `found` is needed next to the result because a WORD index has no spare value for "no such
    // variant".
    WORD variantOf(WORD mode, int colorKind, bool* found);
    int mediaDefaultQuality(int mediaId, int colorKind);
    int storedIndexBelow(int valueId, int count, int fallback);
    // Covers the six fields that both selection records share. Media type, print mode and source
    // are references, so the check can complete them; the flags and the other two are passed by
    // value and stay as the caller gave them.
    int validateCommon(WORD flags, WORD printSetting, WORD favorite, WORD& mediaType, WORD& printMode,
                       WORD& paperSource);

public:
    int sourceIndexOrNone(int sourceId); // -1 when no source has the id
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
    // The paper size is read only, while margins and extension are writable: the binding margin is
    // worked into the values already there. Calling it twice on the same arrays would therefore
    // add the margin twice.
    virtual void AddBindingMargin(const int32_t size[2], int32_t margins[4], int32_t extension[4]);
    virtual int GetPaperMarginRecord(int32_t margins[4], int paperId, int kind);
    // Reads the paper record as raw bytes, so nothing in the signature checks its length or
    // layout. It must be a complete record of the model data.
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
    // The default value of 0 is taken from the class the call is written against, not from the
    // object's real type, so an override should repeat the same default.
    virtual void DispatchSettingChange(int kind, int value = 0);
    virtual void ApplySettingChange(int kind, int value);
    virtual void EnsurePrintModeIndexValid();
    // Takes an untyped record, so the compiler accepts any pointer; the caller has to make sure
    // that it is a print-setting record.
    virtual void ApplyPrintSettingRecord(const void* record);
    // Orientation, multi-page and watermark layout.
    virtual int IsPageUpright();
    virtual void OnOrientationChanged();
    virtual void OnMultiPageChanged(int old);
    // Gets the previous value as an argument, because the setting itself holds the new one once a
    // change has been stored. OnMultiPageChanged works the same way.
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
    // Fills the record that ApplyOptionRecordKind, ApplyOptionRecordFlags and ApplyOptionFlag8
    // take by const reference, so one read of the model can serve them all.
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
    // With the user-defined size (256) selected: selects the first model paper of the same width and
    // length; 1 when one was found.
    virtual int MatchUserDefinedPaperSize();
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
    // The form comes back through the pointer, leaving the return value to say whether the entry
    // exists; entries are counted, not given by id.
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
    // The brightness level and its table value, gamma, ink profile and the other colour adjustments back
    // to the defaults of the current media type and resolution, the adjustment switched off.
    virtual void ResetColorAdjustments();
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
    // Takes the id of a source. The operations ending in ByIndex take a position in the source
    // list, and as both are int, a mix-up compiles.
    virtual int GetSourceSizeRangeById(int id, SourceSize* out);
    virtual int GetSourceSizeLimitsById(int id, SourceSize* out);
    virtual int GetSourceSizeLimitsByIndex(int first, SourceSize* out);
    virtual int GetSourceCommonRange(SourceSize* out);
    virtual int GetSourceCommonRangeById(int id, SourceSize* out);
    virtual int GetSourceCommonRangeByIndex(int first, SourceSize* out);
    virtual int CanSelectSource(int sourceId);
    virtual void ApplyPaperSizeRestrictions(int paperId);
    virtual int CanUseDuplex(int kind);

    VKR_DATA_RULE_ALIASES(VKR_DM_ALIAS_RULE_FORWARD)


    // ---- Favourites, defaults, lists, per-printer values, registry values, logs and driver files ----
    // The log settings exchanged with the log dialog.
    struct LogSettingsRecord {
        // Four 32-bit fields followed by 260 two-byte characters make 536 bytes without padding.
        // GetLogSettings and SetLogSettings exchange this same record, so a change of its layout
        // affects the dialog in both directions.
        int32_t enable;
        int32_t printSettings;
        int32_t maxFileSize;
        int32_t useFolder;
        WCHAR folder[260];
    };
    // Lengths in characters, the same that Windows uses for the bin and paper names of a printer.
    // In a list of such slots entry i starts at i * 24 or i * 64, so the third source name begins
    // at character 48.
    static constexpr DWORD kSourceNameSlot = 24, kPaperNameSlot = 64;

    // The record the settings-file import is handed; `status` is the import's own answer.
    struct SettingsImportContext {
        // The reserved members keep the others at their offsets. An import built separately reads
        // the record by layout, so none of them can be dropped or reordered.
        void* reserved0;
        CData* settings;
        COXRes* resources;
        void* reserved3;
        int32_t flag1, flag2;
        // Read after the import returns; it is separate from the function's own int result.
        int32_t status, reserved[3];
    };
    // The settings-file import of the utility dialogs; until they provide it, an import that reports why it
    // cannot read the file.
    using SettingsFileImport = int (*)(SettingsImportContext* context, const WCHAR* path);
    // Static, hence shared by all settings objects of the process. Replacing it changes the import
    // for each of them, so it belongs in the start-up code before the first import.
    static SettingsFileImport settingsFileImport;
    // Has exactly the signature of SettingsFileImport, so it can stand in the pointer and a call
    // needs no null test.
    static int ImportSettingsFileUnavailable(SettingsImportContext* context, const WCHAR* path);

    virtual int SelectFavorite(int position);
    // Reads the record and changes the settings, whereas SnapshotUserSetting goes the other way
    // and fills a record from them. A field added to one direction is lost unless the other knows
    // it too.
    virtual int ApplyFavoriteRecord(const FavoriteRecord* record, int* flag);
    virtual int SnapshotUserSetting(FavoriteRecord* record);
    virtual int CheckFavoriteStillMatches();
    virtual int CompareFavoritePrivateFields(const DriverDevMode& favorite);
    // Takes the id, while FixFavoritesForDeletedMedia takes the position in the list. Positions
    // behind a deleted entry shift, so get the position before deleting.
    int DeleteUserMediaById(int id) override;
    virtual int FixFavoritesForDeletedMedia(WORD position);
    virtual int ImportSettingsFileForNewQueue(const WCHAR* path);
    virtual int LoadBarcodeFontSettings();
    // The barcode dialog's work record (kBarcodeRecordSize bytes, zero-filled at construction); null when
    // it could not be allocated.
    void* GetBarcodeWorkRecord() { return barcodeRecordReady_ != 0 ? barcodeRecordData_ : nullptr; }
    virtual int LoadFontReplacementSettings();

    virtual void ResetToDefaultsKeepingOptions(int unused);
    virtual void ResetWatermarkDefaults();
    virtual int SetUiLanguageWord();

    // Like the list operations below, this takes no capacity. The caller has to provide room for
    // the whole list, because nothing stops the writing at the end of its buffer.
    virtual int GetPaperSourceIds(WORD* out);
    // Names need the module with the driver's string resources, which the id and size lists do
    // without. It must stay loaded during the call.
    virtual int GetPaperSourceNames(WCHAR* out, HMODULE resources);
    virtual int GetAllowedPaperIds(WORD* out);
    virtual int GetAllowedPaperNames(WCHAR* out, HMODULE resources);
    virtual int GetAllowedPaperSizes(int32_t* out);
    virtual int GetMediaTypeIds(DWORD* out);
    virtual int GetMediaTypeNames(WCHAR* out, HMODULE resources);
    virtual int GetCurrentPaperName(WCHAR* out, HMODULE resources);
    virtual int GetPapersForSourceIndex(WORD* out);
    virtual int GetPaperIdsForSourceIndex(WORD* out, int* count);
    virtual int FindSourceIndexById(int id);
    virtual int GetPaperIdAtPosition(int position);
    virtual int IsKnownMediaTypeId(int id);
    // In a source mask as CurrentSourceMask builds it, the source at index i owns bits 2i and 2i +
    // 1: index 3 uses bits 6 and 7, the mask 0xC0. A DWORD therefore has room for 16 sources.
    virtual int CountAllowedPapers(DWORD mask, int includeUser);
    // The mask of the current source: its bit 2i and, unless it feeds output paper only, bit 2i + 1.
    DWORD CurrentSourceMask();

    virtual int GetPrinterSerialNo(WCHAR* out);
    virtual int GetBrsInfo(DWORD* out);
    virtual int SetBrsInfo(DWORD value);
    virtual int GetBrsFileName(WCHAR* out);
    virtual int GetBrsExtractFileName(WCHAR* out);
    virtual int SetBrsExtractFileName(const WCHAR* name);
    // Returns the value itself, so a stored 0 and a failed read look alike. GetPrinterValue
    // reports the two separately.
    virtual DWORD GetDuplexInfo();
    virtual int SetDuplexInfo(DWORD value);
    // A value of the registry accessor's second family (kind 2, as "DUPLEXINFO"): 0 when read.
    LONG GetPrinterValue(int valueId, void* data, DWORD size, int kind);
    // Pass the same `kind` as for reading: it selects the family of values, and the id has a
    // meaning only within its family.
    LONG SetPrinterValue(int valueId, const void* data, DWORD size, int kind);
    virtual int GetPrinterDefaultDevMode(void* out, DWORD bytes);
    // Writes what the printer keeps as its default, so the effect outlives this object and reaches
    // settings objects created later for the same printer.
    virtual int SetPrinterDefaultDevMode(const void* devMode, DWORD bytes);
    // Cuts `text` so that its ANSI form with the terminator fits `budget` bytes.
    static void TruncateForAnsi(WCHAR* text, DWORD capacity, DWORD budget);

    virtual int GetDriverIniString(const WCHAR* section, const WCHAR* key, WCHAR* out, DWORD size,
                                   const WCHAR* fallback, const WCHAR* file);
    virtual int GetDriverIniInt(const WCHAR* section, const WCHAR* key, int fallback, const WCHAR* file);
    virtual int GetUiModuleName(WCHAR* out, DWORD size, int full);
    virtual int GetOutputModuleName(WCHAR* out, DWORD size);
    virtual int GetUtilityModuleName(WCHAR* out, DWORD size);
    virtual void GetSystemFolder(WCHAR* out, DWORD size);
    virtual void GetWindowsFolder(WCHAR* out, DWORD size);
    virtual int GetCommandModuleName(WCHAR* out, DWORD size);
    virtual int GetMwModuleName(WCHAR* out, DWORD size);
    virtual int GetHalftoneModuleName(WCHAR* out, DWORD size);
    virtual int GetOutputResourceName(WCHAR* out, DWORD size);
    virtual int GetOutputResourceNumber(int* out);
    virtual int GetWatermarkDialogModule(WCHAR* out, DWORD size);
    virtual int GetInkDisplayModule(WCHAR* out, DWORD size);
    virtual int GetPreviewHostPath(WCHAR* out, DWORD size);
    virtual int GetUtilityExePath(WCHAR* out, DWORD size);
    virtual int GetPreviewModuleName(WCHAR* out, DWORD size);
    virtual int GetCommonPrinterUtilityPath(WCHAR* out, DWORD size);
    virtual int ReadModuleKeyPath(WORD key, WCHAR* out, DWORD size, int full);
    virtual int CreateCommonDataFolder(WCHAR* out, DWORD size);
    // The watermark file's bitmap of an entry, the file loaded first when needed.
    int16_t CreateWatermarkBitmap(WatermarkRecord* record, WORD position) {
        // The third argument asks for the file to be loaded when needed. Declaring this shorter
        // form would hide the CWat version, which the using line below makes visible again.
        return CWat::CreateWatermarkBitmap(record, position, 1);
    }
    using CWat::CreateWatermarkBitmap;
    virtual int GetSilentFlagA();
    virtual int GetSilentFlagB();
    virtual int SetSilentFlag(DWORD value);
    virtual int ResetSilentFlagA();
    virtual int ResetSilentFlagB();
    virtual int IsDuplexInfoOne();
    virtual int SavePrinterUtilityButtonEnable();
    virtual int SaveRearFanTypeEnable();
    virtual int IsHjfkOptionOne();
    virtual int SetHjfkOption(DWORD value);
    // The model's two platen options: model flag 8 or the second flag word's 16; flag 32 or 64.
    int IsPlatenOptionASupported() {
        // The || binds more tightly than the ?:, so this reads as (A || B) ? 1 : 0. Either flag
        // word alone is enough, and callers get a plain 0 or 1.
        return TestModelFlags(8) || TestModelFlags2(16) ? 1 : 0;
    }
    int IsPlatenOptionBSupported() {
        return TestModelFlags(32) || TestModelFlags2(64) ? 1 : 0;
    }
    virtual int GetPlatenInfo(WORD* out);
    virtual int SetPlatenInfo(WORD value);
    virtual int GetMessageDialogFlag(DWORD* out);
    virtual int SetMessageDialogFlag(DWORD value);
    // No length goes with the pointer, here or in SetDialogPosition. Both must use the same
    // structure, since what one stores the other hands back.
    virtual int GetDialogPosition(void* out16);
    virtual int SetDialogPosition(const void* in16);
    virtual DWORD GetRtInfo();
    virtual int SetRtInfo(DWORD value);
    virtual int GetIwfInfo(BYTE* out8);
    virtual int SetIwfInfo(const BYTE* in8);
    virtual int GetHtInfo(BYTE* out8);
    virtual int SetHtInfo(const BYTE* in8);
    virtual int GetUserTempFilePath(WCHAR* out, DWORD size);
    virtual int GetNativeValue(int id, void* data, DWORD* size, DWORD view);
    // Takes a full key path, while ReadMakerKeyValue takes a suffix below a key of its own. A full
    // path passed there would look in the wrong place.
    virtual int ReadRegistryString(const WCHAR* keyPath, const WCHAR* valueName, WCHAR* out, DWORD count,
                                   DWORD view);
    virtual int GetRegion();
    virtual int IsRegionGroupA();
    virtual int IsRegionGroupB();
    virtual int GetSupportKeyFile(WCHAR* out, DWORD count, DWORD view);
    virtual int ReadMakerKeyValue(const WCHAR* suffix, const WCHAR* valueName, WCHAR* out, DWORD count,
                                  DWORD view);
    virtual int ReadMakerKeyValueNative(const WCHAR* suffix, const WCHAR* valueName, WCHAR* out, DWORD count,
                                        DWORD view);
    virtual int CreatePrinterKey(const WCHAR* keyPath, DWORD viewSelector);
    virtual int EnsurePrinterKey(DWORD viewFlags);
    // Works on the handle it is given and not on the object's own, so it can ask about another
    // printer. `needed` is separate from `size`, which lets a caller retry with a larger buffer.
    virtual DWORD GetPrinterData(HANDLE printer, const WCHAR* valueName, DWORD* type, BYTE* data, DWORD size,
                                 DWORD* needed);
    virtual DWORD SetPrinterData(HANDLE printer, const WCHAR* valueName, DWORD type, const BYTE* data,
                                 DWORD size);
    // Each buffer has its own capacity parameter, in the order name, size, name, size; the pairs
    // must not be crossed, as the types are the same.
    virtual int GetPrinterAndDriverName(WCHAR* printerName, DWORD printerSize, WCHAR* driverName,
                                        DWORD driverSize);
    virtual int SaveUserData();
    virtual void ResetAllToDefaults();

    virtual int SaveLogSettings();
    virtual int GetLogSettings(LogSettingsRecord* out);
    virtual int SetLogSettings(const LogSettingsRecord* in);
    virtual int GetTempFolder(WCHAR* out);
    virtual int WriteDefaultDevModeFile();
    virtual int EnsureImageLogIni();
    // Status-monitor commands: -1 failure, 1 no monitor, 2 a monitor in its special state, 3 and 4 a monitor
    // of generation 1 and 2.
    virtual int16_t BuildMonitorCommand(WCHAR* out, DWORD size, WORD kind, const DWORD* jobId);
    virtual int16_t BuildMonitorCommandEx(WCHAR* out, DWORD size, WORD kind, const DWORD* jobId);
    virtual int GetStatusModulePath(WCHAR* out);
    virtual int RegisterElevationPolicy(int which);
    virtual int SelectInkVariant(WORD variant);
    virtual LONG WriteInkInfo(const InkInfoRecord* record);
    virtual int IsInkVariantChanged();
    virtual LONG ApplyInkInfoToPrinterDefault(const InkInfoRecord* record);
    // The names the other subsystems use for these operations.
    VKR_DATA_VALUE_ALIASES(VKR_DM_ALIAS_FORWARD)

    // Colour profiles: the ICM reset and the profile lists.
    struct ProfileEntry {
        // Two texts of 520 bytes, a stored name of 32 and 56 bytes of numbers give 1128 bytes an
        // entry, which is why the lists live in global memory and not inside the object.
        WCHAR fileName[260];
        WCHAR description[260];
        // Holds 15 characters and the terminator, far fewer than fileName, so a long file name
        // cannot simply be copied here; ProfileNameToStored makes the short form.
        WCHAR storedName[16];
        DWORD flags;
        // At most ten media types per profile, with no count beside them, so unused places must be
        // recognisable by their value.
        int32_t mediaIds[10];
        DWORD date[3];
    };
    virtual int LoadProfiles(int withDescriptions);
    virtual int ResetIcm();
    virtual int LoadProfileLists(int withDescriptions);
    virtual int ReadProfileInfo(const WCHAR* path, ProfileEntry* entry, int withDescriptions);
    virtual void MarkDefaultPrinterProfile();
    virtual int GetProfileCount(int load);
    virtual int GetPrinterProfileCount(int load);
    // Profiles and printer profiles are two separate lists with their own counts. An index from
    // one means something else in the other, so pair FindProfileIndex with this and
    // FindPrinterProfileIndex with the next.
    virtual int GetProfileName(int index, WCHAR* out, DWORD size);
    virtual int GetPrinterProfileName(int index, WCHAR* out, DWORD size);
    virtual int GetProfileDescription(int index, WCHAR* out, DWORD size);
    virtual int GetPrinterProfileDescription(int index, WCHAR* out, DWORD size);
    virtual int GetProfileDescriptionByName(const WCHAR* name, WCHAR* out, DWORD size);
    virtual int GetPrinterProfileDescriptionByName(const WCHAR* name, WCHAR* out, DWORD size);
    virtual int TestProfileFlags(int index, DWORD mask);
    virtual int TestPrinterProfileFlags(int index, DWORD mask);
    // Changes the flags of an entry in the loaded list, selected by mask: `on` decides whether the
    // bits are set or cleared, so other bits can stay as they are.
    virtual void SetProfileFlags(int index, DWORD mask, int on);
    virtual void SetPrinterProfileFlags(int index, DWORD mask, int on);
    virtual int FindProfileIndex(const WCHAR* name);
    virtual int FindPrinterProfileIndex(const WCHAR* name);
    virtual int FindSrgbProfile();
    virtual int FindAdobeRgbProfile();
    virtual int FindColorMatchRgbProfile();
    // Converts inside the caller's buffer and takes no capacity. The buffer must have room for the
    // longer of the two forms, or StoredToProfileName would write past its end.
    virtual int ProfileNameToStored(WCHAR* name);
    virtual int StoredToProfileName(WCHAR* name);
    // The number n selects one of six names. GetFavoriteProfileName uses the same count of six,
    // with 1 to 3 for the source side and 4 to 6 for the printer side.
    virtual int GetProfileNameN(int n, WCHAR* out);
    virtual void SetProfileNameN(int n, const WCHAR* name);
// Pastes the number into the function names: with 3 it yields GetProfileName3 and SetProfileName3,
// which call the virtual pair with n = 3. The generated functions are not virtual and add no slots
// to the table.
#define VKR_DATA_PROFILE_NAME(n)                                                                             \
    int GetProfileName##n(WCHAR* out) {                                                                      \
        return GetProfileNameN(n, out);                                                                      \
    }                                                                                                        \
    void SetProfileName##n(const WCHAR* name) {                                                              \
        SetProfileNameN(n, name);                                                                            \
    }
    VKR_DATA_PROFILE_NAME(1)
    VKR_DATA_PROFILE_NAME(2)
    VKR_DATA_PROFILE_NAME(3)
    VKR_DATA_PROFILE_NAME(4)
    VKR_DATA_PROFILE_NAME(5)
    VKR_DATA_PROFILE_NAME(6)
#undef VKR_DATA_PROFILE_NAME
    virtual int GetMediaProfileName(WCHAR* out, int driverOnly);
    virtual int GetDefaultProfileName(WCHAR* out);
    // The size is a pointer here, unlike in GetProfileName, so it can carry a length back to the
    // caller. It must be set again before each call that reuses it.
    virtual int GetIcmProfilePath(WCHAR* out, DWORD* size);
    virtual int CheckIcmProfileVersion();
    virtual int SetIcmMode1(int withDescriptions);
    virtual DWORD GetKind1Intent();
    virtual int GetKind1ProfileName(WCHAR* out);
    virtual int GetKind1PrinterProfileName(WCHAR* out);
    virtual int IsPrinterProfileForCurrentMedia(int index);
    virtual int IsPrinterProfileUsable(const WCHAR* name, int requireDriver);
    virtual int IsPrinterProfileSelectedByName(const WCHAR* name);
    virtual int IsPrinterProfileMediaIndependent(const WCHAR* name);
    virtual int HasMediaOrPlainPrinterProfile();
    virtual int IsProfileSelectionBroken();
    virtual int IsFavoriteProfileSelectionBroken(WORD favorite);
    // The six profile names of favourite `favorite` (1-3 source, 4-6 printer) in their file-name form.
    virtual int GetFavoriteProfileName(WORD favorite, int n, WCHAR* out);
    virtual int SetFavoriteProfileName(WORD favorite, int n, const WCHAR* name);
    virtual int SetFavoriteKindProfile(WORD favorite, int kind, const WCHAR* name);
    virtual int SetIcmMode2(int withDescriptions);
    virtual int SetIcmMode3(int withDescriptions);
    virtual int ValidateProfileNames();
    // With `driverOnly` set the choice is narrowed to the driver's own profiles;
    // GetMediaProfileName has the same switch, so use one value for both.
    virtual int SelectMediaProfiles(int driverOnly);
    virtual int SetKindProfiles(const WCHAR* name);
    virtual int SetKind2Profile(const WCHAR* name);
    virtual int SetKind3Profile(const WCHAR* name);
    virtual int IsPrinterProfileDriverOnly(const WCHAR* name);
    virtual int GetMediaProfilePath(int mediaId, WCHAR* out, DWORD* size);
    virtual int GetIcmProfilePathForMode(int mediaId, WCHAR* out, DWORD* size);

protected:
    // Takes the mode as a number, where the public SetIcmMode1 to SetIcmMode3 have it in their
    // names; their remaining argument is the same.
    int setIcmMode(int mode, int withDescriptions);
    void setProfileNameOnly(int n, const WCHAR* name);
    // Judges whichever DEVMODE it is given, so the one test can serve the current settings and
    // those kept in a favourite.
    int isSelectionBroken(const DriverDevMode& d);
    // Works on a profile that is already open, while the public ReadProfileInfo takes a path. The
    // two names differ only in the case of the first letter.
    void readProfileInfo(HANDLE profile, const WCHAR* name, ProfileEntry* entry, int withDescriptions);

protected:
    // The ways of merging differ through `rules`, not through separate copies of the code. A new
    // difference belongs in MergeSwitches, so that each caller has to state its choice.
    int merge(const void* incoming, HANDLE printer, const MergeSwitches& rules);
    // The steps of a merge read `in` through a const reference to a whole driver DEVMODE. A
    // shorter one has to be completed before it gets here, or the private fields would be read
    // beyond its end.
    void mergeDefaultSource(const DriverDevMode& in, const MergeSwitches& rules);
    void mergePaperSize(const DriverDevMode& in, const MergeSwitches& rules);
    void mergeOutputPaper(const DriverDevMode& in);
    void mergeDuplex(const DriverDevMode& in);
    void mergeColorAfterWatermark(const DriverDevMode& in);
    void closingColorRules();
    // Not virtual and without a result. It writes flag bits only as they follow from the settings
    // and the model, so it can run again after a further change, provided the merge is finished.
    void RederiveFlags(HANDLE printer);
    void bindEdge(int edge);
    void sanitizeOptionBytes();
    HMODULE loadCommonResources();
    int loadModelIdentity(HMODULE module);
    int loadOffsetTables(HMODULE module);
    // The constructor's last step before the object becomes valid. It returns nothing, so missing
    // picture resources do not make the creation fail.
    void loadPictureResources();
    int loadOffsetTable(HMODULE module, int id, OffsetTable& table, WORD cleared, bool maxima);
    // The three classes are those of maxLevel_ below; a resolution such as 720 x 720 belongs to
    // the last one.
    int levelMaximum(int x, int y) const;

private:
    int16_t callerKind_ = 0;
    // Filled by the constructor with at most 260 characters, terminator included, and empty until
    // then. The accessors and the status reader get the printer's name from here.
    WCHAR printerName_[260] = {};
    // Non-zero only while m_pDevMode is a block this object allocated. Code that frees or replaces
    // the block must keep the flag in step, because the destructor goes by it.
    DWORD ownsDevMode_ = 0;
    // Set after the DEVMODE is in place, so it is null in an object whose constructor stopped
    // before that. The handle is not closed here.
    HANDLE printer_ = nullptr;
    // The initialisers of these members run before the constructor's body. An early return
    // therefore leaves 0 and null behind, which is what lets the destructor clean up a half-built
    // object.
    DWORD valid_ = 0;
    int32_t savedColorKind_ = 0;
    // Starts at 0, so modes with flag 128 are left out until SetHiddenModeAllowance lets them in.
    DWORD hiddenModes_ = 0;
    DWORD profileCount_ = 0;
    // Released in the destructor by GlobalUnlock and GlobalFree. Whoever fills it must take the
    // memory from GlobalAlloc and free an earlier block before storing a new one, or that one is
    // lost.
    HGLOBAL profiles_ = nullptr;
    // Belongs to profiles2_ below, as profileCount_ belongs to profiles_. A count must drop to 0
    // whenever its block goes away.
    DWORD profileCount2_ = 0;
    HGLOBAL profiles2_ = nullptr;
    WCHAR printerDataPath_[260] = {};
    ModelIdentity identity_{};
    // Held by value at 5402 bytes each, so the two tables alone make the object larger than 10 KB.
    // Create puts it on the heap; a local variable of this type would take that from the stack.
    OffsetTable tableA_{}, tableB_{};
    // Table A's greatest level at 360 x 180, at 360 x 360 and at every other resolution.
    int16_t maxLevel_[3] = {};
    // The handle is kept beside the pointer because unlocking and freeing need the handle, while
    // reading and writing need the pointer.
    HGLOBAL barcodeRecord_ = nullptr;
    // Good only while the block stays locked, that is until the destructor runs. A dialog must not
    // keep it beyond the life of the settings object.
    void* barcodeRecordData_ = nullptr;
    // Set once both the allocation and the lock have succeeded, and it does not affect valid_: an
    // object without the record works in all other respects.
    DWORD barcodeRecordReady_ = 0;
    // Set while a duplex change runs the paper-fit rule of a source that cannot reduce.
    bool paperFitRunning_ = false;
};
