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

// The names of the setters, the change routers and the geometry steps, forwarded with their arguments.
#define VKR_DATA_RULE_ALIASES(FORWARD)                                                                       \
    FORWARD(SetLayout, ChangeMultiPage)                                                                      \
    FORWARD(ChangeFiveStepWord, ChangeMultiPage)                                                             \
    FORWARD(ChangeSetting, ApplySettingChange)                                                               \
    FORWARD(SetLayoutKind, SetPaperFitMode)                                                                  \
    FORWARD(ChangeScalingMode, SetPaperFitMode)                                                              \
    FORWARD(ChangePaperSource, ChangePaperSourceIndex)                                                       \
    FORWARD(ChangeOutputPaper, ChangeOutputPaperSize)                                                        \
    FORWARD(SetOutputPaper, ChangeOutputPaperSize)                                                           \
    FORWARD(SelectPaperSizeIndex, ChangePaperIndex)                                                          \
    FORWARD(SelectMediaIndex, ChangePaperIndex)                                                              \
    FORWARD(SetOrientationByUser, ChangeOrientation)                                                         \
    FORWARD(ChangeQualityMode, ChangeSelectionState)                                                         \
    FORWARD(ChangeModeWord, SetPosterOptions)                                                                \
    FORWARD(UpdatePrintPositionDots, ApplyPositionAdjustment)                                                \
    FORWARD(FitWatermarkToPage, LayoutWatermark)                                                             \
    FORWARD(RerunPrintModeRules, RecalcPrintGeometry)                                                        \
    FORWARD(ApplyPrintModeSettings, RecalcPrintGeometry)                                                     \
    FORWARD(RefreshDependentSettings, RecalcAndRefreshExtent)                                                \
    FORWARD(ClassifyPaperSize, ClassifyPosterPaper)                                                          \
    FORWARD(GetPaperHandlingLimit, GetMediaLengthLimit)

#define VKR_DM_ALIAS_FORWARD(Name, Target)                                                                   \
    template <typename... Args> auto Name(Args... args) {                                                    \
        return Target(args...);                                                                              \
    }
