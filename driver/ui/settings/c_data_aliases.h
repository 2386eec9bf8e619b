// The names under which the pages, dialogs and application interfaces call the DEVMODE accessor and the
// settings object, each forwarded to the operation that holds the field. One row a name: the shape of
// its arguments, the name, the operation.
//   GET ()             TEST (mask)          SET (value)          SETBITS (mask, on)   CALL (value)
#pragma once

#define VKR_DEVMODE_ALIASES(GET, TEST, SET, SETBITS)                                                         \
    TEST(TestJobFlags, TestOptionFlagsBits)                                                                  \
    SETBITS(SetJobFlags, SetOptionFlagsBits)                                                                 \
    TEST(TestLayoutFlags, TestLayoutFlagsBits)                                                               \
    SETBITS(SetLayoutFlags, SetLayoutFlagsBits)                                                              \
    TEST(IsDuplexFlagSet, TestFlags964Bits)                                                                  \
    SETBITS(SetDuplexOptionFlags, SetFlags964Bits)                                                           \
    GET(GetDuplexFlags, GetFlags964)                                                                         \
    GET(GetSettingsOrigin, GetSettingSource)                                                                 \
    GET(IsAutoMode, GetSelectionState)                                                                       \
    GET(GetLayout, GetMultiPage)                                                                             \
    SET(SetLayoutValue, SetMultiPage)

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
    FORWARD(GetUiResourceModulePath, GetUiResourceModuleName)                                                \
    FORWARD(GetDriverDataFilePath, GetDataFilePath)                                                          \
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

#define VKR_DM_ALIAS_FORWARD(Name, Target)                                                                   \
    template <typename... Args> auto Name(Args&&... args) {                                                  \
        return Target(static_cast<Args&&>(args)...);                                                         \
    }

#define VKR_DM_ALIAS_GET(Name, Target)                                                                       \
    auto Name() {                                                                                            \
        return Target();                                                                                     \
    }
#define VKR_DM_ALIAS_TEST(Name, Target)                                                                      \
    int Name(DWORD mask) const {                                                                             \
        return Target(mask);                                                                                 \
    }
#define VKR_DM_ALIAS_SET(Name, Target)                                                                       \
    void Name(LONG value) {                                                                                  \
        Target(value);                                                                                       \
    }
#define VKR_DM_ALIAS_SETBITS(Name, Target)                                                                   \
    void Name(DWORD mask, int on) {                                                                          \
        Target(mask, on);                                                                                    \
    }
#define VKR_DM_ALIAS_CALL(Name, Target)                                                                      \
    void Name(DWORD value) {                                                                                 \
        Target(value);                                                                                       \
    }
