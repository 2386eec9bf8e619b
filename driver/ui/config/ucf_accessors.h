// The declarative table of the field accessors of CUcf, in the order of its virtual interface. Lists:
// F favourite record, U user media record, B barcode font entry, R font replacement entry. Offsets are
// byte offsets in the record; widths as the record tables of the user data file give them.
//   GET(Name, list, offset, type)          position, int* out: widened to 32 bits
//   GET16 / GET8(Name, list, offset, type) position, output of the field's width
//   TEST(Name, list, offset, type)         position, mask
//   SET(Name, list, offset, type)          position, pointer to a value of the field's width
//   SET16(Name, list, offset)              position, pointer to a u16 stored zero-extended in a u32
//   TEXTGET / TEXTSET(Name, list, offset, chars)
//   COPYOUT / COPYIN(Name, list, offset, bytes)  position, block, size (must equal bytes)
//   COUNT(Name, member) int* out;  COUNTSET(Name, member) const WORD*
#pragma once

#define VKR_UCF_ACCESSORS(GET, GET16, GET8, TEST, SET, SET16, TEXTGET, TEXTSET, COPYOUT, COPYIN, COUNT,      \
                          COUNTSET)                                                                          \
    TEST(TestFavoriteFlags444, F, 444, uint32_t)                                                             \
    TEST(TestFavoriteFlags448, F, 448, uint32_t)                                                             \
    TEST(TestFavoriteFlags368, F, 368, uint16_t)                                                             \
    TEST(TestFavoriteFlags370, F, 370, uint16_t)                                                             \
    TEST(TestFavoriteFlags452, F, 452, uint32_t)                                                             \
    TEST(TestUserMediaUnit, U, 4, int16_t)                                                                   \
    TEST(TestUserMediaSourceMask, U, 16, uint32_t)                                                           \
    TEST(TestUserMediaFlags20, U, 20, uint32_t)                                                              \
    TEST(TestUserMediaFlags24, U, 24, uint32_t)                                                              \
    COUNT(GetFavoriteCount, favoriteCount_)                                                                  \
    COUNT(GetUserMediaCount, userMediaCount_)                                                                \
    GET(GetUserMediaId, U, 0, int16_t)                                                                       \
    GET(GetUserMediaUnit, U, 4, int16_t)                                                                     \
    COPYOUT(GetUserMediaSize, U, 8, 8)                                                                       \
    GET(GetUserMediaSourceMask, U, 16, uint32_t)                                                             \
    GET(GetUserMediaWide, U, 6, uint16_t)                                                                    \
    GET(GetUserMediaPosition, U, 68, int16_t)                                                                \
    GET(GetUserMediaState, U, 70, int16_t)                                                                   \
    TEXTGET(GetUserMediaName, U, 76, 64)                                                                     \
    COPYOUT(GetUserMediaRecord, U, 0, 284)                                                                   \
    GET(GetUserMediaFlags20, U, 20, uint32_t)                                                                \
    TEXTGET(GetFavoriteName, F, 18848, 256)                                                                  \
    GET(GetFavoriteModeId, F, 334, int16_t)                                                                  \
    GET(GetFavoriteColorKind, F, 340, int16_t)                                                               \
    COPYOUT(GetFavoriteDevMode, F, 0, 18848)                                                                 \
    GET(GetFavoriteColorPreset, F, 344, uint16_t)                                                            \
    GET(GetUserMediaValue32, U, 32, int16_t)                                                                 \
    GET(GetUserMediaFlags24, U, 24, uint32_t)                                                                \
    GET(GetFavoriteMediaTypeId, F, 336, uint32_t)                                                            \
    GET(GetUserMediaValue34, U, 34, int16_t)                                                                 \
    GET(GetUserMediaValue36, U, 36, int16_t)                                                                 \
    GET(GetUserMediaValue38, U, 38, int16_t)                                                                 \
    GET(GetUserMediaValue40, U, 40, int16_t)                                                                 \
    GET(GetUserMediaValue44, U, 44, int16_t)                                                                 \
    GET(GetUserMediaValue28, U, 28, int16_t)                                                                 \
    GET(GetUserMediaValue30, U, 30, int16_t)                                                                 \
    GET(GetUserMediaByte46, U, 46, uint8_t)                                                                  \
    GET(GetFavoriteOptionFlags, F, 476, uint32_t)                                                            \
    COPYIN(SetFavoriteDevMode, F, 0, 18848)                                                                  \
    TEXTSET(SetFavoriteName, F, 18848, 256)                                                                  \
    SET(SetFavoriteKind, F, 468, int16_t)                                                                    \
    COUNTSET(SetFavoriteCount, favoriteCount_)                                                               \
    SET(SetUserMediaSourceMask, U, 16, uint32_t)                                                             \
    COPYIN(SetUserMediaSize, U, 8, 8)                                                                        \
    SET(SetUserMediaUnit, U, 4, int16_t)                                                                     \
    SET(SetUserMediaPosition, U, 68, int16_t)                                                                \
    COUNTSET(SetUserMediaCount, userMediaCount_)                                                             \
    SET(SetUserMediaWide, U, 6, uint16_t)                                                                    \
    COPYIN(SetUserMediaRecord, U, 0, 284)                                                                    \
    SET(SetUserMediaState, U, 70, int16_t)                                                                   \
    TEXTSET(SetUserMediaName, U, 76, 64)                                                                     \
    SET(SetUserMediaId, U, 0, int16_t)                                                                       \
    SET(SetUserMediaFlags20, U, 20, uint32_t)                                                                \
    SET(SetUserMediaFlags24, U, 24, uint32_t)                                                                \
    SET(SetUserMediaValue28, U, 28, int16_t)                                                                 \
    SET(SetUserMediaValue30, U, 30, int16_t)                                                                 \
    SET(SetUserMediaValue32, U, 32, int16_t)                                                                 \
    SET(SetUserMediaValue34, U, 34, int16_t)                                                                 \
    SET(SetUserMediaValue36, U, 36, int16_t)                                                                 \
    COPYIN(SetFavoriteWatermark, F, 972, 40)                                                                 \
    SET(SetFavoriteWatermarkIndex, F, 972, int16_t)                                                          \
    SET(SetFavoriteWatermark974, F, 974, int16_t)                                                            \
    SET(SetFavoriteWatermarkFlags, F, 976, uint32_t)                                                         \
    SET(SetFavoriteWatermark1000, F, 1000, int16_t)                                                          \
    COPYIN(SetFavoriteWatermark980, F, 980, 16)                                                              \
    COPYIN(SetFavoriteWatermark996, F, 996, 4)                                                               \
    SET(SetFavoriteWatermark1002, F, 1002, int16_t)                                                          \
    SET(SetFavoriteWatermark1004, F, 1004, int16_t)                                                          \
    SET(SetUserMediaValue38, U, 38, int16_t)                                                                 \
    SET(SetUserMediaValue40, U, 40, int16_t)                                                                 \
    SET(SetUserMediaValue44, U, 44, int16_t)                                                                 \
    GET(GetUserMediaValue2, U, 2, int16_t)                                                                   \
    GET(GetFavoriteFlags440, F, 440, uint32_t)                                                               \
    TEST(TestFavoriteFlags440, F, 440, uint32_t)                                                             \
    SET(SetFavoriteFlags440, F, 440, uint32_t)                                                               \
    GET(GetFavoriteWord384, F, 384, int16_t)                                                                 \
    GET(GetFavoriteWord386, F, 386, int16_t)                                                                 \
    GET(GetFavoriteWord388, F, 388, int16_t)                                                                 \
    GET(GetFavoriteWord390, F, 390, int16_t)                                                                 \
    GET(GetFavoriteWord392, F, 392, int16_t)                                                                 \
    GET(GetFavoriteWord394, F, 394, int16_t)                                                                 \
    GET(GetFavoriteWord396, F, 396, int16_t)                                                                 \
    TEXTGET(GetFavoriteName560, F, 560, 16)                                                                  \
    TEXTSET(SetFavoriteName560, F, 560, 16)                                                                  \
    TEXTGET(GetFavoriteName592, F, 592, 16)                                                                  \
    TEXTSET(SetFavoriteName592, F, 592, 16)                                                                  \
    TEXTGET(GetFavoriteName624, F, 624, 16)                                                                  \
    TEXTSET(SetFavoriteName624, F, 624, 16)                                                                  \
    TEXTGET(GetFavoriteName656, F, 656, 16)                                                                  \
    TEXTSET(SetFavoriteName656, F, 656, 16)                                                                  \
    TEXTGET(GetFavoriteName688, F, 688, 16)                                                                  \
    TEXTSET(SetFavoriteName688, F, 688, 16)                                                                  \
    TEXTGET(GetFavoriteName720, F, 720, 16)                                                                  \
    TEXTSET(SetFavoriteName720, F, 720, 16)                                                                  \
    GET(GetFavoriteIntent752, F, 752, uint32_t)                                                              \
    SET(SetFavoriteIntent752, F, 752, uint32_t)                                                              \
    GET(GetFavoriteIntent756, F, 756, uint32_t)                                                              \
    SET(SetFavoriteIntent756, F, 756, uint32_t)                                                              \
    GET(GetFavoriteIntent760, F, 760, uint32_t)                                                              \
    SET(SetFavoriteIntent760, F, 760, uint32_t)                                                              \
    TEST(TestFavoriteIcmFlags, F, 764, uint32_t)                                                             \
    GET(GetFavoriteIcmMode, F, 768, uint32_t)                                                                \
    SET(SetFavoriteIcmMode, F, 768, uint32_t)                                                                \
    GET16(GetUserMediaForm, U, 204, uint16_t)                                                                \
    SET(SetUserMediaForm, U, 204, uint16_t)                                                                  \
    COPYIN(SetUserMediaStoredSize, U, 208, 8)                                                                \
    SET16(SetUserMediaStoredLabelGap, U, 216)                                                                \
    SET16(SetUserMediaStoredLabelLength, U, 220)                                                             \
    GET16(GetUserMediaValue226, U, 226, uint16_t)                                                            \
    GET(GetUserMediaValue228, U, 228, uint32_t)                                                              \
    GET(GetUserMediaValue232, U, 232, uint32_t)                                                              \
    GET(GetUserMediaValue236, U, 236, uint32_t)                                                              \
    GET(GetUserMediaValue240, U, 240, uint32_t)                                                              \
    GET16(GetUserMediaValue244, U, 244, uint16_t)                                                            \
    GET(GetUserMediaValue248, U, 248, uint32_t)                                                              \
    GET(GetUserMediaValue252, U, 252, uint32_t)                                                              \
    GET8(GetUserMediaValue256, U, 256, uint8_t)                                                              \
    GET(GetUserMediaValue260, U, 260, uint32_t)                                                              \
    GET(GetUserMediaValue264, U, 264, uint32_t)                                                              \
    GET(GetUserMediaValue268, U, 268, uint32_t)                                                              \
    GET(GetUserMediaValue272, U, 272, uint32_t)                                                              \
    GET(GetUserMediaValue276, U, 276, uint32_t)                                                              \
    GET(GetUserMediaValue280, U, 280, uint32_t)                                                              \
    GET16(GetUserMediaBasePaperId, U, 224, uint16_t)                                                         \
    SET(SetUserMediaBasePaperId, U, 224, uint16_t)                                                           \
    GET(GetFavoriteFlags488, F, 488, uint32_t)                                                               \
    GET(GetFavoriteWord1082, F, 1082, int16_t)                                                               \
    GET(GetFavoriteNotify, F, 1084, uint8_t)                                                                 \
    GET(GetFavoriteDword9816, F, 9816, uint32_t)                                                             \
    GET(GetFavoriteDword9820, F, 9820, uint32_t)                                                             \
    GET(GetFavoriteByte425, F, 425, int8_t)                                                                  \
    GET(GetFavoriteDword18824, F, 18824, uint32_t)                                                           \
    GET(GetFavoriteDword18828, F, 18828, uint32_t)                                                           \
    GET(GetFavoriteBrightness, F, 424, int8_t)                                                               \
    GET(GetFavoriteByte426, F, 426, uint8_t)                                                                 \
    GET(GetFavoriteByte427, F, 427, uint8_t)                                                                 \
    GET(GetFavoriteDword868, F, 868, uint32_t)                                                               \
    GET(GetFavoriteDword872, F, 872, uint32_t)                                                               \
    GET(GetFavoriteDword920, F, 920, uint32_t)                                                               \
    GET(GetFavoriteDword916, F, 916, uint32_t)                                                               \
    GET(GetFavoriteDword880, F, 880, uint32_t)                                                               \
    GET(GetFavoriteDword876, F, 876, uint32_t)                                                               \
    GET(GetFavoriteDword1092, F, 1092, uint32_t)                                                             \
    GET(GetFavoriteDword1088, F, 1088, uint32_t)                                                             \
    GET(GetFavoritePlatenVacuum, F, 1104, uint32_t)                                                          \
    GET(GetFavoritePlatenVacuum2, F, 1108, uint32_t)                                                         \
    GET(GetFavoriteCustomWidthMm, F, 17988, uint32_t)                                                        \
    GET(GetFavoriteCustomLengthMm, F, 17992, uint32_t)                                                       \
    COUNT(GetDefaultFavoriteCount, kind7Count_)                                                              \
    GET(GetFavoriteKind, F, 468, int16_t)                                                                    \
    GET(GetFavoriteCustomLength, F, 840, uint32_t)                                                           \
    GET(GetFavoriteCustomWidth, F, 836, uint32_t)                                                            \
    GET(GetFavoriteWord776, F, 776, uint16_t)                                                                \
    GET(GetBarcodeFontValue4, B, 4, uint32_t)                                                                \
    COUNT(GetBarcodeFontCount, barcodeCount_)                                                                \
    COUNT(GetBarcodeFontKind1Count, barcodeKind1_)                                                           \
    COUNT(GetBarcodeFontKind2Count, barcodeKind2_)                                                           \
    TEXTGET(GetBarcodeFontName, B, 8, 32)                                                                    \
    COPYOUT(GetBarcodeFontEntry, B, 0, 136)                                                                  \
    GET(GetBarcodeFontId, B, 128, int16_t)                                                                   \
    COUNT(GetFontReplacementCount, replacementCount_)                                                        \
    COUNT(GetFontReplacementKind1Count, replacementKind1_)                                                   \
    COUNT(GetFontReplacementKind2Count, replacementKind2_)                                                   \
    GET(GetFontReplacementKind, R, 0, int16_t)                                                               \
    TEXTGET(GetFontReplacementFontName, R, 2, 32)                                                            \
    TEXTGET(GetFontReplacementTrueTypeName, R, 66, 32)                                                       \
    GET(GetFontReplacementBarcodeId, R, 130, int16_t)                                                        \
    GET(GetFontReplacementId, R, 132, int16_t)                                                               \
    COPYOUT(GetFontReplacementEntry, R, 0, 136)

// Non-virtual favourite accessors with the same rules.
#define VKR_UCF_PLAIN_ACCESSORS(GET, TEST, TEXTGET, COPYOUT)                                                 \
    GET(GetFavoriteColorMode, F, 346, uint16_t)                                                              \
    GET(GetFavoritePaperSize, F, 78, int16_t)                                                                \
    GET(GetFavoriteDefaultSource, F, 88, int16_t)                                                            \
    GET(GetFavoriteDword956, F, 956, uint32_t)                                                               \
    GET(GetFavoriteWord972, F, 972, int16_t)                                                                 \
    TEST(TestFavoriteMediaFlags, F, 484, uint32_t)                                                           \
    TEST(TestFavoriteLayoutFlags, F, 472, uint32_t)                                                          \
    GET(GetFavoriteId, F, 19888, uint32_t)                                                                   \
    COPYOUT(GetFavoriteStamp, F, 19872, 16)                                                                  \
    TEXTGET(GetFavoriteComment, F, 19360, 256)                                                               \
    COPYOUT(GetFavoriteRecord, F, 0, 19896)
