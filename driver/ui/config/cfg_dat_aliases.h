// The names under which the driver's pages, dialogs and job side call the model data, the user data
// and the watermark data, each forwarded to the accessor that holds the field. One row a name: the shape
// of its arguments, the name, the accessor. The classes expand their table into inline forwarders.
//   HGET (out)  HTEST (mask)  HCOPY (out, size)  CALL ()          whole-model values
//   GET (index, out)  TEST (index, mask)  COPY (index, out, size)  record fields
//   TEXT (index, buffer, size)  COUNT (out)                        user and watermark lists
#pragma once

// The barcode dialog's lists: 16 display filter {value, text offset from 9300, flags}; 17 symbology
// {type, text offset from 9310, flags, kind 0 linear / 1 2D at +6, flags at +8 (2: offered)}; 19 HRI
// position {placement kind 0-3, text offset from 9360, flags}; 20 HRI font {value, text offset from 9370,
// flags}; 21 PDF417 levels, 22 QR models, 23 QR levels, 25 Aztec types (only their counts are read); 24
// MaxiCode modes {mode, text offset from 9410, flags}; 26 DataMatrix squares {cells, position, flags}; 30
// rectangle rows {rows, text offset from 9480, flags}; 31 rectangle columns (16 bytes) {columns, text
// offset from 9490, the rows they belong to, flags}; 12 DataBar segments {segments, position, flags}.
// IsSymbologyKind and IsDmRectHorizontalFor compare a word with their second argument.
#define VKR_CFG_ALIASES(HGET, HTEST, HCOPY, CALL, GET, TEST, COPY)                                           \
    HTEST(TestModelFlags, TestHeaderFlagsA)                                                                  \
    HTEST(TestModelFlags2, TestHeaderFlagsB)                                                                 \
    HTEST(TestModelFlagsB, TestHeaderFlagsC)                                                                 \
    HTEST(TestModelFlags3, TestHeaderFlagsD)                                                                 \
    HTEST(TestModelCapabilities, TestInkCountField)                                                          \
    HTEST(TestModelCapabilities2, TestOptionBits)                                                            \
    HTEST(TestModelOptionFlags, TestHeaderFlagsB)                                                            \
    HTEST(TestPrinterIdFlags, TestInkCountField)                                                             \
    HTEST(TestOptionInfoFlags, TestInkFlags)                                                                 \
    CALL(GetPrinterIdCount, GetInkCountByte)                                                                 \
    HGET(GetOptionInfoCount1, GetDataHeaderByte129)                                                          \
    HGET(GetOptionInfoCount2, GetDataHeaderByte130)                                                          \
    CALL(GetInkCount, GetInkPositionCount)                                                                   \
    HCOPY(GetInkSlotCodes, CopyDataHeaderBytes156)                                                           \
    HGET(GetMaxFavorites, GetFavoriteCapacity)                                                               \
    HGET(GetMaxUserMedia, GetUserMediaCapacity)                                                              \
    HGET(GetBarcodeFontMax, GetBarcodeCapacity)                                                              \
    HGET(GetAutoCutModeCount, GetAutoCutListCount)                                                           \
    HGET(GetNoCutModeCount, GetNoAutoCutListCount)                                                           \
    HGET(GetNotificationCount, GetNotificationListCount)                                                     \
    HGET(GetMediaSavingCount, GetMediaSavingListCount)                                                       \
    HGET(GetRecordTable2Count, GetPaperSourceCount)                                                          \
    GET(GetPaperSizeId, GetPaperSizeAt0)                                                                     \
    GET(GetPaperSizeKind, GetPaperSizeAt0)                                                                   \
    GET(GetPaperSizeFeedKind, GetPaperSizeAt6)                                                               \
    GET(GetPaperSizeHandlingCode, GetPaperSizeAt46)                                                          \
    TEST(TestPaperSizeFlags2, TestPaperSizeAt20)                                                             \
    COPY(GetPrintableArea, CopyPrintableAreaRecord)                                                          \
    TEST(TestPaperSourceOptionFlags, TestPaperSourceAt8)                                                     \
    TEST(TestPaperSourceFlags, TestPaperSourceAt12)                                                          \
    TEST(TestRecordTable2Flags, TestPaperSourceAt12)                                                         \
    GET(GetPaperSourceFlags, GetPaperSourceAt8)                                                              \
    GET(GetPaperSourceNameOffset, GetPaperSourceAt2)                                                         \
    GET(GetPaperSourceId, GetPaperSourceAt0)                                                                 \
    GET(GetPaperSourceWidth, GetPaperSourceAt56)                                                             \
    GET(GetPaperSourcePrintWidth, GetPaperSourceAt48)                                                        \
    GET(GetMediaTypeNameIndex, GetMediaTypeAt16)                                                             \
    TEST(TestMediaTypeFlags, TestMediaTypeAt8)                                                               \
    TEST(TestPrintModeFlags2, TestPrintModeAt20)                                                             \
    GET(GetPrintModeQualityIndex, GetPrintModeAt4)                                                           \
    GET(GetPrintModeBidirColor, GetPrintModeAt64)                                                            \
    GET(GetPrintModeBidirOther, GetPrintModeAt152)                                                           \
    GET(GetPrintModeColorModeMask, GetPrintModeAt84)                                                         \
    GET(GetPrintModeColorDefaults, GetPrintModeAt78)                                                         \
    GET(GetPrintModeWord68, GetPrintModeAt68)                                                                \
    GET(GetPrintModeWord156, GetPrintModeAt156)                                                              \
    GET(GetPrintModeWord244, GetPrintModeAt244)                                                              \
    GET(GetQualityNameIndex, GetQualityAt2)                                                                  \
    GET(GetAutoCutModeLabel, GetAutoCutListAt2)                                                              \
    GET(GetNoCutModeLabel, GetNoAutoCutListAt2)                                                              \
    GET(GetNotificationCode, GetNotificationListAt0)                                                         \
    GET(GetNotificationLabel, GetNotificationListAt2)                                                        \
    GET(GetMediaSavingLabel, GetMediaSavingListAt2)                                                          \
    GET(GetMediaFormCode, GetMediaFormAt0)                                                                   \
    GET(GetMediaFormEntry, GetMediaFormAt0)                                                                  \
    GET(GetMediaFormLabel, GetMediaFormAt2)                                                                  \
    GET(GetLogSizeMin, GetDefaultsAt36)                                                                      \
    GET(GetLogSizeMax, GetDefaultsAt40)                                                                      \
    HGET(GetBarcodeDisplayCount, GetBarcodeList16Count)                                                      \
    GET(GetBarcodeDisplayName, GetBarcodeList16At2)                                                          \
    HGET(GetSymbologyCount, GetBarcodeList17Count)                                                           \
    GET(GetSymbologyType, GetBarcodeList17At0)                                                               \
    GET(GetSymbologyName, GetBarcodeList17At2)                                                               \
    TEST(IsSymbologyKind, IsBarcodeList17At6Equal)                                                           \
    TEST(TestSymbologyFlags, TestBarcodeList17At8)                                                           \
    HGET(GetHriPositionCount, GetBarcodeList19Count)                                                         \
    GET(GetHriPositionKind, GetBarcodeList19At0)                                                             \
    GET(GetHriPositionName, GetBarcodeList19At2)                                                             \
    HGET(GetHriFontCount, GetBarcodeList20Count)                                                             \
    GET(GetHriFontName, GetBarcodeList20At2)                                                                 \
    HGET(GetPdf417LevelCount, GetBarcodeList21Count)                                                         \
    HGET(GetQrModelCount, GetBarcodeList22Count)                                                             \
    HGET(GetQrLevelCount, GetBarcodeList23Count)                                                             \
    HGET(GetMaxiModeCount, GetBarcodeList24Count)                                                            \
    GET(GetMaxiModeValue, GetBarcodeList24At0)                                                               \
    GET(GetMaxiModeName, GetBarcodeList24At2)                                                                \
    TEST(TestMaxiModeFlags, TestBarcodeList24At4)                                                            \
    HGET(GetAztecTypeCount, GetBarcodeList25Count)                                                           \
    HGET(GetDmSquareCount, GetBarcodeList26Count)                                                            \
    GET(GetDmSquareValue, GetBarcodeList26At0)                                                               \
    HGET(GetDmRectVerticalCount, GetBarcodeList30Count)                                                      \
    GET(GetDmRectVerticalValue, GetBarcodeList30At0)                                                         \
    GET(GetDmRectVerticalName, GetBarcodeList30At2)                                                          \
    HGET(GetDmRectHorizontalCount, GetBarcodeList31Count)                                                    \
    GET(GetDmRectHorizontalValue, GetBarcodeList31At0)                                                       \
    GET(GetDmRectHorizontalName, GetBarcodeList31At2)                                                        \
    TEST(IsDmRectHorizontalFor, IsBarcodeList31At4Equal)                                                     \
    TEST(TestDmRectHorizontalFlags, TestBarcodeList31At6)                                                    \
    HGET(GetDataBarSegmentCount, GetOptionList12Count)                                                       \
    GET(GetDataBarSegmentValue, GetOptionList12At0)

#define VKR_UCF_ALIASES(GET, TEST, TEXT, COPY, COUNT)                                                        \
    TEST(TestUserPaperFlags, TestUserMediaSourceMask)                                                        \
    TEST(TestUserPaperFlags2, TestUserMediaFlags20)                                                          \
    GET(GetUserMediaPaperFlags, GetUserMediaFlags20)                                                         \
    GET(GetUserMediaFeedKind, GetUserMediaWide)                                                              \
    COPY(GetUserPaperQword8, GetUserMediaSize)                                                               \
    COUNT(GetSystemFavoriteCount, GetDefaultFavoriteCount)                                                   \
    COUNT(GetKind7FavoriteCount, GetDefaultFavoriteCount)                                                    \
    COUNT(GetBarcodeFontTotal, GetBarcodeFontCount)                                                          \
    COUNT(GetBarcode2DCount, GetBarcodeFontKind2Count)                                                       \
    COPY(GetBarcodeFont, GetBarcodeFontEntry)                                                                \
    COPY(GetFontReplacement, GetFontReplacementEntry)                                                        \
    TEXT(GetFontReplacementTarget, GetFontReplacementFontName)                                               \
    TEXT(GetFontReplacementSource, GetFontReplacementTrueTypeName)                                           \
    GET(GetFontReplacementTargetId, GetFontReplacementBarcodeId)

#define VKR_WAT_ALIASES(GET, TEXT, COUNT)                                                                    \
    COUNT(GetPredefinedWatermarkCount, GetBuiltInWatermarkCount)                                             \
    TEXT(GetWatermarkFilePath, GetWatermarkBitmapPath)                                                       \
    TEXT(GetWatermarkCachePath, GetWatermarkPreviewPath)                                                     \
    GET(GetWatermarkType, GetWatermarkCreateInfoId)                                                          \
    GET(GetWatermarkDensity, GetWatermarkValue440)

// Inline forwarders, one per shape; the classes expand their table with these.
#define VKR_ALIAS_HGET(Name, Target)                                                                         \
    bool Name(int* out) {                                                                                    \
        return Target(out);                                                                                  \
    }
#define VKR_ALIAS_HTEST(Name, Target)                                                                        \
    bool Name(DWORD mask) {                                                                                  \
        return Target(mask);                                                                                 \
    }
#define VKR_ALIAS_HCOPY(Name, Target)                                                                        \
    bool Name(void* out, DWORD size) {                                                                       \
        return Target(out, size);                                                                            \
    }
#define VKR_ALIAS_CALL(Name, Target)                                                                         \
    int Name() {                                                                                             \
        return Target();                                                                                     \
    }
#define VKR_ALIAS_GET(Name, Target)                                                                          \
    auto Name(WORD index, int* out) {                                                                        \
        return Target(index, out);                                                                           \
    }
#define VKR_ALIAS_TEST(Name, Target)                                                                         \
    auto Name(WORD index, DWORD mask) {                                                                      \
        return Target(index, mask);                                                                          \
    }
#define VKR_ALIAS_COPY(Name, Target)                                                                         \
    auto Name(WORD index, void* out, DWORD size) {                                                           \
        return Target(index, out, size);                                                                     \
    }
#define VKR_ALIAS_TEXT(Name, Target)                                                                         \
    int Name(WORD index, WCHAR* buffer, DWORD size) {                                                        \
        return Target(index, buffer, size);                                                                  \
    }
#define VKR_ALIAS_COUNT(Name, Target)                                                                        \
    int Name(int* out) {                                                                                     \
        return Target(out);                                                                                  \
    }
