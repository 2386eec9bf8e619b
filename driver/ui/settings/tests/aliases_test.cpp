// The names the pages, dialogs and application interfaces call the DEVMODE accessor and the settings
// object by, as they use them; each must name one operation, whose address is taken here.
#include "c_data.h"
#include "c_data_aliases.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each row hands X a class and a member name, so the list can be expanded with any macro of two
// parameters. A name belongs here only if it is not overloaded, since an overloaded one has no
// address without a target type; SetLayoutFlags, which also has a plain setter, is therefore
// called in the test below instead. Row order has no effect, but every row except the last needs
// its trailing backslash.
#define VKR_SETTINGS_NAMES(X)                                                                                \
    X(CDevMode, TestJobFlags)                                                                                \
    X(CDevMode, SetJobFlags)                                                                                 \
    X(CDevMode, TestLayoutFlags)                                                                             \
    X(CDevMode, IsDuplexFlagSet)                                                                             \
    X(CDevMode, SetDuplexOptionFlags)                                                                        \
    X(CDevMode, GetDuplexFlags)                                                                              \
    X(CDevMode, GetSettingsOrigin)                                                                           \
    X(CDevMode, IsAutoMode)                                                                                  \
    X(CDevMode, GetLayout)                                                                                   \
    X(CDevMode, SetLayoutValue)                                                                              \
    X(CDevMode, GetPaperSourceIndex)                                                                         \
    X(CDevMode, GetOutputPaperSize)                                                                          \
    X(CDevMode, SetOutputPaperSize)                                                                          \
    X(CDevMode, GetColorKind)                                                                                \
    X(CDevMode, GetColorPreset)                                                                              \
    X(CData, IsWatermarkOn)                                                                                  \
    X(CData, SetWatermarkOn)                                                                                 \
    X(CData, IsPosterLayout)                                                                                 \
    X(CData, MarkSettingsFromFavorite)                                                                       \
    X(CData, MarkSettingsChanged)                                                                            \
    X(CData, SelectWatermark)                                                                                \
    X(CData, CreateStatusReader)                                                                             \
    X(CData, IsPosterMode)                                                                                   \
    X(CData, SetRollMode)                                                                                    \
    X(CDevMode, TestFlag)                                                                                    \
    X(CDevMode, SetFlag)                                                                                     \
    X(CDevMode, TestPaperHandlingFlags)                                                                      \
    X(CDevMode, IsMetric)                                                                                    \
    X(CDevMode, SetMetric)                                                                                   \
    X(CDevMode, IsScalingFlagSet)                                                                            \
    X(CDevMode, SetScalingFlag)                                                                              \
    X(CDevMode, TestDisplayFlags)                                                                            \
    X(CData, UpdateMediaJobFlag)                                                                             \
    X(CData, CheckFavoriteProfiles)                                                                          \
    X(CData, IsFavoriteOrigin)                                                                               \
    X(CData, IsDefaultSettingsOrigin)                                                                        \
    X(CData, IsSettingsChanged)                                                                              \
    X(CData, IsBookletOn)                                                                                    \
    X(CData, IsDuplexActive)                                                                                 \
    X(CData, IsDuplexActiveWithOptions)                                                                      \
    X(CData, IsDuplexOn)                                                                                     \
    X(CData, SetDuplexFlag)                                                                                  \
    X(CData, SetMediaSavingFlags)                                                                            \
    X(CData, RepointFavouriteWatermark)                                                                      \
    X(CData, GetUiResourceModulePath)                                                                        \
    X(CData, GetResourceModulePath)                                                                          \
    X(CData, GetDriverDataFilePath)                                                                          \
    X(CData, GetDriverVersionString)                                                                         \
    X(CData, GetStatusModulePath)                                                                            \
    X(CData, GetModulePath)                                                                                  \
    X(CData, WriteRegistryValue)                                                                             \
    X(CData, ValidateDevMode)                                                                                \
    X(CData, MergeDevMode)                                                                                   \
    X(CData, ApplyUserSetting)                                                                               \
    X(CData, GetPrinterHandle)                                                                               \
    X(CData, GetPrinterName)                                                                                 \
    X(CData, IsMetricLocale)                                                                                 \
    X(CData, IsMediaRefused)                                                                                 \
    X(CData, AdjustReductionLayout)                                                                          \
    X(CData, ApplyRollOutputRule)                                                                            \
    X(CData, ApplyMediaRules)                                                                                \
    X(CData, ResolveIndirectColorMode)                                                                       \
    X(CData, ApplyIndirectColorMode)                                                                         \
    X(CData, GetMediaOutputPaper)                                                                            \
    X(CData, GetDeviceName)                                                                                  \
    X(CData, IsPlatenOptionASupported)                                                                       \
    X(CData, IsPlatenOptionBSupported)                                                                       \
    X(CData, GetFallbackPaperSizeIndex)                                                                      \
    X(CData, IsPaperIndexOutOfRange)                                                                         \
    X(CData, ApplyDuplexMode)                                                                                \
    X(CDevMode, TestHideFlags)                                                                               \
    X(CDevMode, TestRestrictFlags)                                                                           \
    X(CDevMode, GetHelpFlags)                                                                                \
    X(CDevMode, SetHelpFlags)                                                                                \
    X(CDevMode, TestPageFlag)                                                                                \
    X(CDevMode, SetPageFlag)                                                                                 \
    X(CDevMode, GetFeatureFlags)

// Turns X(CDevMode, GetLayout) into the complete statement (void)&CDevMode::GetLayout; which
// compiles only if the name exists, is accessible and is unambiguous. The cast discards the
// pointer, so nothing is called and no unused-value warning arises. The semicolon is part of the
// macro because the rows of the list follow one another with no separator.
#define VKR_TAKE_ADDRESS(Class, Name) (void)&Class::Name;

// The forwarding names take their operation's arguments.
static_assert(requires(CData & c, WORD* ids, WCHAR* text, int32_t* sizes, DWORD* value, BYTE* bytes) {
    // The body of a requires expression is never evaluated: the compiler only checks that each
    // call resolves with arguments of these types, so the parameters need no values and no CData
    // is made. A call that does not fit stops the build, because outside a template an invalid
    // requirement is an error and not merely false.
    c.GetBinList(ids);
    c.GetBinNames(text, HMODULE{});
    c.GetPaperList(ids);
    c.GetPaperNames(text, HMODULE{});
    c.GetPaperSizes(sizes);
    c.GetMediaTypeList(value);
    c.GetPaperId(0);
    c.SetLanguageFromResources();
    c.LoadBarcodeFontSelections();
    c.GetMessageDialogFlags(value);
    c.SetMessageDialogFlags(DWORD{});
    c.GetMessageFlags(value);
    c.SetMessageFlags(DWORD{});
    // The three calls from here on share one argument list: text, a DWORD, a WORD and a DWORD
    // pointer. The braces give each constant its exact type, where a bare 260 would be an int and
    // could hide a conversion.
    c.RunMonitorLauncher(text, DWORD{260}, WORD{3}, value);
    c.RunMonitorLauncherEx(text, DWORD{260}, WORD{3}, value);
    c.BuildMonitorCommandLine(text, DWORD{260}, WORD{3}, value);
    c.ResetColorDefaults();
    c.GetSettingsUtilityPath(text, DWORD{260});
    c.DeleteUserMedia(3000);
    c.IsSourceListUnfiltered();
    c.IsSourceModeActive();
    c.GetColorCorrectionKind();
    // This name and GetDriverDataFilePath stand in the list above as well: there the address shows
    // that a single operation bears the name, here the call shows that it accepts a text pointer
    // and a DWORD.
    c.GetUiResourceModulePath(text, DWORD{260});
    c.GetDriverDataFilePath(text, DWORD{260});
    c.GetOptionInfo1(bytes);
    c.SetOptionInfo1(bytes);
    c.GetOptionInfo2(bytes);
    c.SetOptionInfo2(bytes);
    // Unlike the first two pairs, which are called with a byte pointer both ways, this pair reads
    // with no argument and writes with a DWORD.
    c.GetOptionInfo3();
    c.SetOptionInfo3(DWORD{});
    c.GetSilentMode();
    c.SetSilentMode(DWORD{});
    c.FindMediaTypeIndex(2001);
    // The cast gives the null pointer a type: a bare nullptr converts to any pointer parameter, so
    // it would not show that the call accepts a SourceSize pointer.
    c.GetUserSizeLimits(static_cast<SourceSize*>(nullptr));
    c.GetContinuousSizeLimits(static_cast<SourceSize*>(nullptr));
});

} // namespace

// The list is settled by the compiler, so a missing or overloaded name fails the build and not the
// run. The calls after it write through one name and read through its partner on an all-zero
// block, so the values read back do not come from earlier content.
TEST(SettingsNames, EveryNameTheOtherSubsystemsUseNamesAnOperation) {
    VKR_SETTINGS_NAMES(VKR_TAKE_ADDRESS)
    std::vector<uint8_t> block(kDevModeSize, 0);
    // dm is built on the vector's storage, so block is declared first to outlive it and must not
    // be resized while dm is in use.
    CDevMode dm(block.data());
    dm.SetJobFlags(0x80, 1); // the preview bit answers from its marker
    // The answer is 1 and not the masked bit 0x80; the two flag checks below expect 1 for 0x100
    // and 0x20 in the same way.
    EXPECT_EQ(dm.TestJobFlags(0x80), 1);
    dm.SetLayoutValue(-2);
    // A negative value shows that the sign survives the round trip: read back as an unsigned
    // 16-bit number, -2 would be 65534.
    EXPECT_EQ(dm.GetLayout(), -2);
    // The two-argument form beside the plain setter of the same name.
    dm.SetLayoutFlags(0x100, 1);
    EXPECT_EQ(dm.TestLayoutFlags(0x100), 1);
    dm.SetDuplexOptionFlags(0x20, 1);
    // The setter and the test are worded differently, yet both must reach the same flag bit.
    EXPECT_EQ(dm.IsDuplexFlagSet(0x20), 1);
}

// The log settings dialog's names reach the log fields of the DEVMODE, each its own.
TEST(SettingsNames, TheLogNamesReachTheLogFields) {
    // Zero-filled, so each non-zero field checked below got its value from a setter.
    std::vector<uint8_t> block(kDevModeSize, 0);
    CDevMode dm(block.data());
    // d is bound before the setters run and read after them, so GetDevMode must refer to the very
    // block they write. Reading the fields through d checks the setters without relying on the
    // getters.
    const DriverDevMode& d = *dm.GetDevMode();
    dm.SetLogEnable(1);
    dm.SetLogPrintSettings(1);
    // 2097152 is 2 * 1024 * 1024, or 0x200000; its low 16 bits are zero, so a value cut to a WORD
    // would read back as 0.
    dm.SetLogMaxFileSize(2097152);
    dm.SetLogUserFolder(1);
    dm.SetLogFolder(u"C:\\logs");
    EXPECT_EQ(d.pvLogEnable, 1u);
    EXPECT_EQ(d.pvLogPrintSet, 1u);
    EXPECT_EQ(d.pvLogMaxFileSize, 2097152u);
    // The argument arrives as given, not inverted: SetLogUserFolder(1) leaves 1 in
    // pvLogUseDefaultPath.
    EXPECT_EQ(d.pvLogUseDefaultPath, 1u);
    EXPECT_EQ(std::u16string(d.pvLogFilePath), u"C:\\logs");
    // After the first round the three switches all hold 1, so a setter that reached the enable
    // field by mistake could go unnoticed. Clearing two of them while the enable switch, the size
    // and the folder must keep their values tells them apart, and this round reads through the
    // getters.
    dm.SetLogPrintSettings(0);
    dm.SetLogUserFolder(0);
    EXPECT_EQ(dm.GetLogEnable(), 1u);
    EXPECT_EQ(dm.GetLogPrintSettings(), 0u);
    EXPECT_EQ(dm.GetLogMaxFileSize(), 2097152u);
    EXPECT_EQ(dm.GetLogUserFolder(), 0u);
    EXPECT_EQ(std::u16string(dm.GetLogFolder()), u"C:\\logs");
}
