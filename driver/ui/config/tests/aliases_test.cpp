// The names the driver's pages, dialogs and print ticket provider call the configuration store by, as
// they use them; each must name one operation of the store, whose address is taken here.
#include "config/c_model_data.h"

#include <gtest/gtest.h>

namespace {

// Model data, user data and watermark data as the property pages and option dialogs use them.
#define VKR_PAGE_NAMES(X)                                                                                    \
    X(CCfgDat, TestModelFlags)                                                                               \
    X(CCfgDat, TestModelFlags2)                                                                              \
    X(CCfgDat, TestModelFlagsB)                                                                              \
    X(CCfgDat, TestModelFlags3)                                                                              \
    X(CCfgDat, TestModelCapabilities)                                                                        \
    X(CCfgDat, TestModelCapabilities2)                                                                       \
    X(CCfgDat, GetInkCount)                                                                                  \
    X(CCfgDat, GetPaperSizeCount)                                                                            \
    X(CCfgDat, TestPaperSourceOptionFlags)                                                                   \
    X(CCfgDat, GetPaperSourceCount)                                                                          \
    X(CCfgDat, GetMediaTypeNameIndex)                                                                        \
    X(CCfgDat, GetInkSlotCodes)                                                                              \
    X(CCfgDat, GetStatusQueryOptions)                                                                        \
    X(CCfgDat, GetPaperSizeKind)                                                                             \
    X(CCfgDat, TestPaperSourceFlags)                                                                         \
    X(CCfgDat, GetPaperSourceFlags)                                                                          \
    X(CCfgDat, GetPaperSourceNameOffset)                                                                     \
    X(CCfgDat, GetMediaTypeSource)                                                                           \
    X(CCfgDat, TestPrintModeFlags2)                                                                          \
    X(CCfgDat, GetDataHeaderByte138)                                                                         \
    X(CCfgDat, GetPrintModeWord116)                                                                          \
    X(CCfgDat, GetPrintModeWord204)                                                                          \
    X(CCfgDat, GetPrintModeWord292)                                                                          \
    X(CCfgDat, GetAutoCutModeCount)                                                                          \
    X(CCfgDat, GetAutoCutModeLabel)                                                                          \
    X(CCfgDat, GetNoCutModeCount)                                                                            \
    X(CCfgDat, GetNoCutModeLabel)                                                                            \
    X(CCfgDat, GetNotificationCount)                                                                         \
    X(CCfgDat, GetNotificationCode)                                                                          \
    X(CCfgDat, GetNotificationLabel)                                                                         \
    X(CCfgDat, GetMediaSavingCount)                                                                          \
    X(CCfgDat, GetMediaSavingLabel)                                                                          \
    X(CCfgDat, GetMediaFormCount)                                                                            \
    X(CCfgDat, GetMediaFormCode)                                                                             \
    X(CCfgDat, GetMediaFormLabel)                                                                            \
    X(CCfgDat, GetPrintModeBidirColor)                                                                       \
    X(CCfgDat, GetPrintModeWord68)                                                                           \
    X(CCfgDat, GetPrintModeWord156)                                                                          \
    X(CCfgDat, GetPrintModeWord244)                                                                          \
    X(CCfgDat, GetPrintModeColorModeMask)                                                                    \
    X(CCfgDat, GetPrintModeBidirOther)                                                                       \
    X(CCfgDat, GetPrintModeColorDefaults)                                                                    \
    X(CCfgDat, TestPaperSizeFlags2)                                                                          \
    X(CCfgDat, GetPaperSizeHandlingCode)                                                                     \
    X(CCfgDat, TestPrintModeSubFlag)                                                                         \
    X(CCfgDat, GetPrintModeQualityIndex)                                                                     \
    X(CCfgDat, GetQualityNameIndex)                                                                          \
    X(CCfgDat, GetPaperSourceId)                                                                             \
    X(CCfgDat, GetPaperSourceWidth)                                                                          \
    X(CCfgDat, GetPaperSourcePrintWidth)                                                                     \
    X(CCfgDat, GetPaperSizeFeedKind)                                                                         \
    X(CCfgDat, GetPrintableArea)                                                                             \
    X(CCfgDat, TestMediaTypeFlags)                                                                           \
    X(CCfgDat, EnsureLoaded)                                                                                 \
    X(CCfgDat, GetPaperSizeId)                                                                               \
    X(CCfgDat, GetMediaFormEntry)                                                                            \
    X(CCfgDat, GetMaxUserMedia)                                                                              \
    X(CCfgDat, GetMaxFavorites)                                                                              \
    X(CCfgDat, GetBarcodeFontMax)                                                                            \
    X(CCfgDat, GetLogSizeMin)                                                                                \
    X(CCfgDat, GetLogSizeMax)                                                                                \
    X(CCfgDat, GetInkVariantKey)                                                                             \
    X(CCfgDat, TestDataHeaderFlags)                                                                          \
    X(CCfgDat, TestPaperSizeFlags)                                                                           \
    X(CUcf, TestUserPaperFlags)                                                                              \
    X(CUcf, TestUserPaperFlags2)                                                                             \
    X(CUcf, GetUserMediaCount)                                                                               \
    X(CUcf, GetUserMediaId)                                                                                  \
    X(CUcf, GetUserMediaName)                                                                                \
    X(CUcf, GetUserMediaPaperFlags)                                                                          \
    X(CUcf, GetFavoriteCount)                                                                                \
    X(CUcf, GetFavoriteName)                                                                                 \
    X(CUcf, GetFavoriteId)                                                                                   \
    X(CUcf, GetFavoriteMediaTypeId)                                                                          \
    X(CUcf, EnsureLoaded)                                                                                    \
    X(CUcf, GetUserMediaSize)                                                                                \
    X(CUcf, AddUserMedia)                                                                                    \
    X(CUcf, AddUserMediaFromFields)                                                                          \
    X(CUcf, DeleteUserMediaById)                                                                             \
    X(CUcf, GetSystemFavoriteCount)                                                                          \
    X(CUcf, GetFavoriteComment)                                                                              \
    X(CUcf, GetFavoriteStamp)                                                                                \
    X(CUcf, GetFavoriteKind)                                                                                 \
    X(CUcf, AddFavorite)                                                                                     \
    X(CUcf, DeleteFavorite)                                                                                  \
    X(CUcf, CanMoveFavorite)                                                                                 \
    X(CUcf, MoveFavorite)                                                                                    \
    X(CUcf, GetUserMediaForm)                                                                                \
    X(CUcf, GetUserPaperQword8)                                                                              \
    X(CUcf, GetUserMediaFeedKind)                                                                            \
    X(CUcf, GetKind7FavoriteCount)                                                                           \
    X(CUcf, GetFavoriteRecord)                                                                               \
    X(CUcf, GetBarcodeFontTotal)                                                                             \
    X(CUcf, GetBarcodeFontCount)                                                                             \
    X(CUcf, GetBarcode2DCount)                                                                               \
    X(CUcf, GetBarcodeFont)                                                                                  \
    X(CUcf, GetFontReplacement)                                                                              \
    X(CUcf, GetFontReplacementTarget)                                                                        \
    X(CUcf, GetFontReplacementSource)                                                                        \
    X(CUcf, GetFontReplacementTargetId)                                                                      \
    X(CUcf, GetFontReplacementId)                                                                            \
    X(CUcf, GetFontReplacementCount)                                                                         \
    X(CUcf, GetBarcodeFontId)                                                                                \
    X(CUcf, GetBarcodeFontName)                                                                              \
    X(CUcf, GetBarcodeFontList)                                                                              \
    X(CUcf, GetLastBarcodeFontName)                                                                          \
    X(CUcf, AddBarcodeFont)                                                                                  \
    X(CUcf, AddFontReplacement)                                                                              \
    X(CUcf, EnumTrueTypeFonts)                                                                               \
    X(CUcf, FindFavoriteById)                                                                                \
    X(CUcf, Save)                                                                                            \
    X(CWat, GetWatermarkCount)                                                                               \
    X(CWat, GetPredefinedWatermarkCount)                                                                     \
    X(CWat, GetWatermarkFilePath)                                                                            \
    X(CWat, GetWatermarkCachePath)                                                                           \
    X(CWat, GetWatermarkKind)                                                                                \
    X(CWat, GetWatermarkType)                                                                                \
    X(CWat, GetWatermarkColor)                                                                               \
    X(CWat, GetWatermarkDensity)                                                                             \
    X(CWat, GetWatermarkRecord)                                                                              \
    X(CWat, SetWatermarkRecord)                                                                              \
    X(CWat, CreateWatermarkBitmap)                                                                           \
    X(CWat, GetWatermarkName)                                                                                \
    X(CWat, EnsureWatermarkFile)

#define VKR_TAKE_ADDRESS(Class, Name) (void)&Class::Name;

} // namespace

TEST(StoreNames, EveryNameTheOtherSubsystemsUseNamesAnOperation) {
    VKR_PAGE_NAMES(VKR_TAKE_ADDRESS)
    // A forwarder reaches the field its accessor reads.
    CModelData data;
    int v = -1;
    EXPECT_FALSE(data.GetPaperSizeId(0, &v)); // no model file: both answer alike
    EXPECT_EQ(data.GetPaperSizeId(0, &v), data.GetPaperSizeAt0(0, &v));
}
