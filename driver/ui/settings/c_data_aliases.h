// The names under which the pages, dialogs and application interfaces call the DEVMODE accessor and the
// settings object, each forwarded to the operation that holds the field. One row a name: the shape of
// its arguments, the name, the operation.
//   GET ()             TEST (mask)          SET (value)          SETBITS (mask, on)   CALL (value)
#pragma once

// Generates nothing by itself: whoever expands the list passes four macros, and every row calls
// the one that matches its argument shape. Rows carry no separator, so those macros must produce
// complete definitions, braces included. Several names may share one operation: TestJobFlags and
// TestFlag both end in TestOptionFlagsBits, and SetDuplexOptionFlags and SetFeatureFlag both end
// in SetFlags964Bits, so a change to such an operation reaches all its names. A new last row needs
// a backslash added to the row before it. Line comments cannot go between rows, because lines are
// spliced before comments are removed and the remaining rows would vanish.
#define VKR_DEVMODE_ALIASES(GET, TEST, SET, SETBITS)                                                         \
    TEST(TestJobFlags, TestOptionFlagsBits)                                                                  \
    SETBITS(SetJobFlags, SetOptionFlagsBits)                                                                 \
    TEST(TestLayoutFlags, TestLayoutFlagsBits)                                                               \
    SETBITS(SetLayoutFlags, SetLayoutFlagsBits)                                                              \
    TEST(IsDuplexFlagSet, TestFlags964Bits)                                                                  \
    SETBITS(SetDuplexOptionFlags, SetFlags964Bits)                                                           \
    SETBITS(SetFeatureFlag, SetFlags964Bits)                                                                 \
    GET(GetDuplexFlags, GetFlags964)                                                                         \
    GET(GetSettingsOrigin, GetSettingSource)                                                                 \
    GET(IsAutoMode, GetSelectionState)                                                                       \
    GET(GetLayout, GetMultiPage)                                                                             \
    SET(SetLayoutValue, SetMultiPage)                                                                        \
    TEST(TestFlag, TestOptionFlagsBits)                                                                      \
    SETBITS(SetFlag, SetOptionFlagsBits)                                                                     \
    TEST(TestPaperHandlingFlags, TestFlags488Bits)                                                           \
    GET(IsMetric, GetMetricUnits)                                                                            \
    SET(SetMetric, SetMetricUnits)                                                                           \
    TEST(IsScalingFlagSet, TestPaperFlagsBits)                                                               \
    SETBITS(SetScalingFlag, SetPaperFlagsBits)                                                               \
    TEST(TestDisplayFlags, TestFlags292Bits)

// The log fields under the names of the log settings dialog: (name, operation), any arguments.
#define VKR_DEVMODE_LOG_ALIASES(FORWARD)                                                                     \
    FORWARD(GetLogPrintSettings, GetLogPrintSet)                                                             \
    FORWARD(SetLogPrintSettings, SetLogPrintSet)                                                             \
    FORWARD(GetLogUserFolder, GetLogUseDefaultPath)                                                          \
    FORWARD(SetLogUserFolder, SetLogUseDefaultPath)                                                          \
    FORWARD(GetLogFolder, GetLogFilePath)                                                                    \
    FORWARD(SetLogFolder, SetLogFilePath)

// The shape of a row is decided by its arguments, not by whether it reads or writes.
// MarkSettingsFromFavorite changes state yet stands as a GET row, because it takes no argument and
// the GET form can return a void call. CALL rows take one DWORD, where the SET rows of the
// accessor take a LONG, so moving a row between the two changes the conversion its callers get.
// The value travels unchanged: SetWatermarkOn(1) becomes SetWatermarkState(1). A name may appear
// once per shape in the class that expands the list, since a second row would define the same
// member twice.
#define VKR_DATA_ALIASES(GET, CALL)                                                                          \
    GET(IsWatermarkOn, TestWatermarkFlag1)                                                                   \
    GET(IsPosterLayout, IsPosterMode)                                                                        \
    GET(MarkSettingsFromFavorite, SetSettingSourceFavorite)                                                  \
    CALL(SetWatermarkOn, SetWatermarkState)                                                                  \
    CALL(SetRollMode, SetCutSheetMode)

// Favourites, defaults, lists, per-printer values, logs and monitor commands, each with its target's
// arguments: (name, operation).
#define VKR_DATA_VALUE_ALIASES(FORWARD)                                                                      \
    FORWARD(GetBinList, GetPaperSourceIds)                                                                   \
    FORWARD(GetBinNames, GetPaperSourceNames)                                                                \
    FORWARD(GetPaperList, GetAllowedPaperIds)                                                                \
    FORWARD(GetPaperNames, GetAllowedPaperNames)                                                             \
    FORWARD(GetPaperSizes, GetAllowedPaperSizes)                                                             \
    FORWARD(GetMediaTypeList, GetMediaTypeIds)                                                               \
    FORWARD(GetPaperId, GetPaperIdAtPosition)                                                                \
    FORWARD(SetLanguageFromResources, SetUiLanguageWord)                                                     \
    FORWARD(LoadBarcodeFontSelections, ApplyModelTripleRecords)                                              \
    FORWARD(GetMessageDialogFlags, GetMessageDialogFlag)                                                     \
    FORWARD(SetMessageDialogFlags, SetMessageDialogFlag)                                                     \
    FORWARD(RunMonitorLauncher, BuildMonitorCommand)                                                         \
    FORWARD(RunMonitorLauncherEx, BuildMonitorCommandEx)                                                     \
    FORWARD(ResetColorDefaults, ResetWatermarkDefaults)                                                      \
    FORWARD(GetSettingsUtilityPath, GetCommonPrinterUtilityPath)                                             \
    FORWARD(DeleteUserMedia, DeleteUserMediaById)                                                            \
    FORWARD(IsSourceListUnfiltered, IsHeadIdOptionSet)                                                       \
    FORWARD(GetOptionInfo1, GetIwfInfo)                                                                      \
    FORWARD(SetOptionInfo1, SetIwfInfo)                                                                      \
    FORWARD(GetOptionInfo2, GetHtInfo)                                                                       \
    FORWARD(SetOptionInfo2, SetHtInfo)                                                                       \
    FORWARD(GetOptionInfo3, GetRtInfo)                                                                       \
    FORWARD(SetOptionInfo3, SetRtInfo)                                                                       \
    FORWARD(BuildMonitorCommandLine, BuildMonitorCommand)                                                    \
    FORWARD(GetSilentMode, GetSilentFlagB)                                                                   \
    FORWARD(SetSilentMode, SetSilentFlag)                                                                    \
    FORWARD(GetMessageFlags, GetMessageDialogFlag)                                                           \
    FORWARD(SetMessageFlags, SetMessageDialogFlag)

// One template serves targets of differing arity, which is why its rows need no parameter list.
// The cast does the work of std::forward without needing <utility>: for an lvalue, Args deduces to
// T& and the cast collapses to T&, so an output argument taken by reference still refers to the
// caller's variable; a literal 5 deduces int and arrives as an rvalue. Default arguments and
// overloads of the target keep working, as just the caller's arguments are passed. Deduction has
// limits: a literal 0 becomes an int and no longer converts to a pointer, so pass nullptr, and a
// braced list or a bit-field is rejected.
#define VKR_DM_ALIAS_FORWARD(Name, Target)                                                                   \
    template <typename... Args> auto Name(Args&&... args) {                                                  \
        return Target(static_cast<Args&&>(args)...);                                                         \
    }

// The return type is deduced from the target, so a row need not state it, and a void target
// compiles too. Plain auto returns by value: a target that returns a reference hands the caller a
// copy, and writes to that copy do not reach the field. Deduction also makes order matter inside a
// class. An inline member body that calls the alias has to stand after the expansion, otherwise
// the compiler meets a return type it has not yet deduced. The method is not const, so a const
// object cannot call it, unlike the aliases made by the TEST form.
#define VKR_DM_ALIAS_GET(Name, Target)                                                                       \
    auto Name() {                                                                                            \
        return Target();                                                                                     \
    }
// Const, so that flags can be queried through a const object; the target must therefore be const
// or static itself, or the expansion fails to compile. The mask goes through untouched, for
// example TestFlag(0x8) becomes TestOptionFlagsBits(0x8), and the target alone decides whether a
// mask of several bits asks for one of them or for all. The result is converted to int. Should a
// target return the masked bits as a DWORD, bit 31 would come out negative, so callers do better
// to compare with zero than to test for a value above it.
#define VKR_DM_ALIAS_TEST(Name, Target)                                                                      \
    int Name(DWORD mask) const {                                                                             \
        return Target(mask);                                                                                 \
    }
// The parameter is a signed 32-bit LONG whatever the field's own type, and a second conversion may
// follow at the inner call. A target that takes a WORD, for instance, would receive 1 when the
// caller passes 0x10001, and no range check here stops that, so callers must keep to the range of
// the field. Whatever the target returns is dropped, because the alias is void; a caller that
// needs a success code has to call the operation directly. Since the argument is taken by value, a
// bit-field or an enumerator can be passed, which the template form handles differently.
#define VKR_DM_ALIAS_SET(Name, Target)                                                                       \
    void Name(LONG value) {                                                                                  \
        Target(value);                                                                                       \
    }
// The mask comes first and the switch second. Both are integers that convert to each other
// silently, so swapped arguments compile: SetFlag(1, 0x20) names bit 0 as the mask and passes 0x20
// as the switch. The switch is handed on as the int it was given, not reduced to 0 or 1, so how a
// value such as 2 is taken rests with the target. Any result of the target is discarded. The order
// has to stay in step with the target's parameters, since a mismatch there would not be reported
// by the compiler either.
#define VKR_DM_ALIAS_SETBITS(Name, Target)                                                                   \
    void Name(DWORD mask, int on) {                                                                          \
        Target(mask, on);                                                                                    \
    }
// Differs from the SET form in the parameter type alone: the value is an unsigned DWORD here. An
// argument of -1 therefore enters as 0xFFFFFFFF, and a target that takes an int gets it back as
// -1, while one that takes a wider signed type would see 4294967295. Use this form for rows whose
// callers pass flags or a state word, and keep the LONG form where the sign matters. As there, the
// target's result is lost, so a row whose callers check the outcome belongs in a form that returns
// it.
#define VKR_DM_ALIAS_CALL(Name, Target)                                                                      \
    void Name(DWORD value) {                                                                                 \
        Target(value);                                                                                       \
    }

// The settings object's core operations, pass-throughs and merges under the names their callers use:
// (result, name, operation, parameters, arguments).
#define VKR_DATA_CORE_ALIASES(X)                                                                             \
    X(int, IsFavoriteOrigin, IsSettingSourceFavorite, (), ())                                                \
    X(const WCHAR*, GetDeviceName, CDevMode::GetModelName, (), ())                                           \
    X(int, IsDefaultSettingsOrigin, IsDefaultSettingsFavorite, (), ())                                       \
    X(int, IsBookletOn, IsDuplexBit1On, (), ())                                                              \
    X(int, IsDuplexActive, IsDuplexOn, (), ())                                                               \
    X(int, IsDuplexActiveWithOptions, IsDuplexBit4Or32, (), ())                                              \
    X(void, SetDuplexFlag, SetFlags964Bit4, (int on), (on))                                                  \
    X(void, SetMediaSavingFlags, SetRollPaperOptions, (DWORD value), (value))                                \
    X(int, RepointFavouriteWatermark, CopyWatermarkToFavorite, (WORD favorite, WORD watermark),              \
      (favorite, watermark))                                                                                 \
    X(int, GetUiResourceModulePath, GetUiResourceModuleName, (WCHAR * out, DWORD size), (out, size))         \
    X(int, GetResourceModulePath, GetUiResourceModuleName, (WCHAR * out, DWORD size), (out, size))           \
    X(int, GetDriverDataFilePath, GetDataFilePath, (WCHAR * out, DWORD size), (out, size))                   \
    X(int, GetModulePath, GetModuleMapPath, (WORD key, WCHAR * out, DWORD size), (key, out, size))           \
    X(LONG, WriteRegistryValue, RegSetById, (int id, const void* data, DWORD size, DWORD view),              \
      (id, data, size, view))                                                                                \
    X(int, UpdateMediaJobFlag, UpdateOptionFlag8, (), ())                                                    \
    X(int, CheckFavoriteProfiles, IsFavoriteProfileSelectionBroken, (WORD favorite), (favorite))

// Params and Args bring their own parentheses, which keeps the commas inside them from splitting
// the macro's arguments. The GetModulePath row thus becomes int GetModulePath(WORD key, WCHAR *
// out, DWORD size) { return GetModuleMapPath(key, out, size); }. The names in Args must match
// those declared in Params. With the result type written out, the alias can be called from inline
// bodies placed before it. A void row requires a target that is void too, since returning a value
// from a void function is an error. The qualified CDevMode::GetModelName binds to that class's
// version, bypassing any override or hiding name.
#define VKR_DM_ALIAS_PASS(Result, Name, Target, Params, Args)                                                \
    Result Name Params {                                                                                     \
        return Target Args;                                                                                  \
    }

// Paper, source and media lookups, print-mode selection: (name, operation), any arguments.
#define VKR_DATA_MEDIA_ALIASES(FORWARD)                                                                      \
    FORWARD(GetPrintModeIndex, GetCurrentPrintModeIndex)                                                     \
    FORWARD(GetColorPrintModeA, GetLinkedPrintMode50)                                                        \
    FORWARD(GetColorPrintModeB, GetLinkedPrintMode52)                                                        \
    FORWARD(GetColorPrintModeC, GetLinkedPrintMode54)                                                        \
    FORWARD(IsSameSourceKind, ArePaperSourcesCompatible)                                                     \
    FORWARD(TestModelFeature, IsDuplexKindSupported)                                                         \
    FORWARD(GetDuplexSubKind, GetDuplexKind3Variant)                                                         \
    FORWARD(IsMediaTypeAllowedForDuplex, IsMediaAllowedForSourceKind)                                        \
    FORWARD(IsMediaAllowedForDuplex, IsMediaAllowedForSourceKind)                                            \
    FORWARD(IsSourceAllowedWith, ArePaperSourcesCompatible)                                                  \
    FORWARD(GetDefaultCount, GetPaperClass)                                                                  \
    FORWARD(IsSourceModeActive, TestCurrentSourceOptionFlags)                                                \
    FORWARD(GetColorCorrectionKind, GetWord342)                                                              \
    FORWARD(GetCurrentPaperSizeId, GetCurrentPaperSizeKind)                                                  \
    FORWARD(GetCurrentMediaPaperId, GetOutputPaperSizeKind)                                                  \
    FORWARD(CheckSelection, ValidateSelectionPaper)                                                          \
    FORWARD(GetGamma, ResolveGamma)                                                                          \
    FORWARD(FindSelectedPaper, GetOutputPaperIndex)                                                          \
    FORWARD(SetPaperSizeUnit, SetCustomSizeUnit)                                                             \
    FORWARD(FindPrintMode, FindPrintModeIndex)                                                               \
    FORWARD(ResolvePrintModeIndex, GetCurrentPrintModeIndex)                                                 \
    FORWARD(GetMediaTypeIndex, GetCurrentMediaTypeIndex)                                                     \
    FORWARD(GetSourceBit, GetCurrentSourceBit)                                                               \
    FORWARD(GetSourceBits, GetSourceBitForIndex)                                                             \
    FORWARD(IsSourceFlag4000, IsSourceIdFlag4000)                                                            \
    FORWARD(IsSourceSheetVariant, IsSourceIdFlaggedFeed)                                                     \
    FORWARD(IsBorderlessSource, IsSourceIndexFlaggedFeed)                                                    \
    FORWARD(IsSquarePaper, IsPaperSquare)                                                                    \
    FORWARD(IsOutputPaperAspectBelowTwo, IsOutputPaperAspectUnderTwo)                                        \
    FORWARD(IsOutputPaperFor2x1, IsOutputPaperAspectUnderTwo)                                                \
    FORWARD(IsOutputPaperAcross, IsOutputPaperAgainstOrientation)                                            \
    FORWARD(IsPrintableAreaUpright, IsPrintableAreaOriented)                                                 \
    FORWARD(HasDuplexCapability, IsDuplexKindSupported)                                                      \
    FORWARD(IsDuplexStateThree, IsRollCutModeActive)                                                         \
    FORWARD(IsPaperAllowedForDuplex, IsPaperAllowedForSourceKind)                                            \
    FORWARD(PaperSizeAllowsDuplex, IsPaperAllowedForSourceKind)                                              \
    FORWARD(IsUserPaperAllowedForDuplex, IsUserPaperAllowedForSourceKind)                                    \
    FORWARD(UserPaperAllowsDuplex, IsUserPaperAllowedForSourceKind)                                          \
    FORWARD(IsSourceAllowedForDuplex, IsPaperSourceAllowedForSourceKind)                                     \
    FORWARD(IsPaperSourceAllowedForDuplex, IsPaperSourceAllowedForSourceKind)                                \
    FORWARD(FindMediaTypeIndex, GetMediaTypeIndexById)                                                       \
    FORWARD(GetUserSizeLimits, GetSourceSizeLimits)                                                          \
    FORWARD(GetContinuousSizeLimits, GetSourceSizeRange)

// The names of the setters, the change routers and the geometry steps: (name, operation, parameters,
// arguments).
#define VKR_DATA_RULE_ALIASES(FORWARD)                                                                       \
    FORWARD(SetLayout, ChangeMultiPage, (int v), (v))                                                        \
    FORWARD(ChangeFiveStepWord, ChangeMultiPage, (int v), (v))                                               \
    FORWARD(ChangeSetting, ApplySettingChange, (int kind, int value), (kind, value))                         \
    FORWARD(SetLayoutKind, SetPaperFitMode, (int kind), (kind))                                              \
    FORWARD(ChangeScalingMode, SetPaperFitMode, (int kind), (kind))                                          \
    FORWARD(ChangePaperSource, ChangePaperSourceIndex, (int v, int apply), (v, apply))                       \
    FORWARD(ChangeOutputPaper, ChangeOutputPaperSize, (int v), (v))                                          \
    FORWARD(SetOutputPaper, ChangeOutputPaperSize, (int v), (v))                                             \
    FORWARD(SelectPaperSizeIndex, ChangePaperIndex, (int v), (v))                                            \
    FORWARD(SelectMediaIndex, ChangePaperIndex, (int v), (v))                                                \
    FORWARD(SetOrientationByUser, ChangeOrientation, (int v), (v))                                           \
    FORWARD(ChangeQualityMode, ChangeSelectionState, (int v), (v))                                           \
    FORWARD(ChangeModeWord, SetPosterOptions, (DWORD v), (v))                                                \
    FORWARD(UpdatePrintPositionDots, ApplyPositionAdjustment, (), ())                                        \
    FORWARD(FitWatermarkToPage, LayoutWatermark, (), ())                                                     \
    FORWARD(RerunPrintModeRules, RecalcPrintGeometry, (int a), (a))                                          \
    FORWARD(ApplyPrintModeSettings, RecalcPrintGeometry, (int a), (a))                                       \
    FORWARD(RefreshDependentSettings, RecalcAndRefreshExtent, (int a), (a))                                  \
    FORWARD(ApplyPrintModeAndLayoutRules, RecalcAndRefreshExtent, (), (0))                                   \
    FORWARD(ClassifyPaperSize, ClassifyPosterPaper, (), ())                                                  \
    FORWARD(GetPaperHandlingLimit, GetMediaLengthLimit, (int entry, int* length), (entry, length))            \
    FORWARD(IsMediaRefused, GetMediaEntryKind, (int entry, int), (entry))                                    \
    FORWARD(AdjustReductionLayout, SetFlags952Bit1, (int mode), (mode))                                      \
    FORWARD(ChangeMarginMode, SetFlags952Bit1, (int mode), (mode))                                           \
    FORWARD(ApplyRollOutputRule, SwapNotifyKind, (), ())                                                     \
    FORWARD(ApplyMediaRules, ApplyMediaFormFlags, (), ())                                                    \
    FORWARD(ApplyIndirectColorMode, ApplyDefaultColorMode, (), ())                                           \
    FORWARD(ResolveIndirectColorMode, GetDefaultColorMode, (), ())                                           \
    FORWARD(GetMediaOutputPaper, GetPaperIdAtPosition, (), (GetPaperIndex()))

// Arguments are written separately from parameters, so a row can adapt the call as well as rename
// it. ApplyPrintModeAndLayoutRules() supplies a fixed 0 to RecalcAndRefreshExtent, where
// RefreshDependentSettings(a) passes the caller's value. IsMediaRefused accepts a second int, left
// unnamed because it is dropped, and passes just the entry. GetMediaOutputPaper() evaluates
// GetPaperIndex() on every call, so it follows the current index instead of a stored one. Unlike
// the template form, parameters have fixed types, so ordinary conversions apply at the alias. The
// return type is deduced, so inline bodies that use these names must come after the expansion.
#define VKR_DM_ALIAS_RULE_FORWARD(Name, Target, params, args)                                                \
    auto Name params {                                                                                       \
        return Target args;                                                                                  \
    }
