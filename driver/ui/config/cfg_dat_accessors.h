// The declarative table of the model-data accessors of CCfgDat, in the order of its virtual interface.
// Each row names the operation, where its field lies and how wide it is; c_cfg_dat.h turns the rows into
// declarations and c_cfg_dat.cpp into definitions. X_SPECIAL rows are written by hand.
//   X_HGET/X_HTEST/X_HCOPY  data header field: get (out), test (mask), copy (out, size)
//   X_MGET                  loaded count or sum kept as a member: get (out)
//   X_LGET/X_LTEST          LFP block field: get (out), test (mask)
//   X_GET/X_TEST/X_EQ/X_SET record field of a table (1..32, print settings, LFP records): (index, ...)
//   X_COPY                  bytes of a record: (index, out, size); the size must equal the width
#pragma once

// Lists the accessors as rows that a caller expands by passing one macro per row kind, so a single
// list can yield both declarations and definitions. Record rows give the name, table, byte offset
// and width: GetPaperSizeAt62 reads a signed 16-bit value at offset 62 of a table 1 record. Header
// rows need no table, and X_COPY rows end in a byte count. Offsets and widths must match the data
// layout, as nothing here checks them. The second list takes four row kinds and stays outside the
// virtual interface, so adding there leaves the virtual order alone.
#define VKR_CFG_ACCESSORS(X_HGET, X_HTEST, X_HCOPY, X_MGET, X_LGET, X_LTEST, X_GET, X_TEST, X_EQ, X_SET,     \
                          X_COPY, X_SPECIAL)                                                                 \
    X_SPECIAL(GetPrintSettingPointer)                                                                        \
    X_HTEST(TestHeaderFlagsA, 20, U32)                                                                       \
    X_HTEST(TestHeaderFlagsB, 24, U32)                                                                       \
    X_HTEST(TestOptionBits, 124, U32)                                                                        \
    X_TEST(TestPaperSizeAt4, 1, 4, U16)                                                                      \
    X_TEST(TestPaperSizeFlags, 1, 16, U32)                                                                   \
    X_TEST(TestPaperSizeAt20, 1, 20, U32)                                                                    \
    X_TEST(TestPaperSizeAt24, 1, 24, U32)                                                                    \
    X_TEST(TestPaperSourceAt8, 3, 8, U32)                                                                    \
    X_TEST(TestPaperSourceAt12, 3, 12, U32)                                                                  \
    X_TEST(TestAuxTable4At4, 4, 4, U32)                                                                      \
    X_TEST(TestMediaTypeAt8, 6, 8, U32)                                                                      \
    X_TEST(TestMediaTypeAt12, 6, 12, U32)                                                                    \
    X_TEST(TestPrintModeAt20, 8, 20, U32)                                                                    \
    X_TEST(TestPrintModeAt24, 8, 24, U32)                                                                    \
    X_TEST(TestPrintModeAt74, 8, 74, U16)                                                                    \
    X_TEST(TestPrintModeAt162, 8, 162, U16)                                                                  \
    X_TEST(TestPrintModeAt78, 8, 78, U16)                                                                    \
    X_TEST(TestPrintModeAt166, 8, 166, U16)                                                                  \
    X_TEST(TestPrintModeAt84, 8, 84, S16)                                                                    \
    X_TEST(TestPrintModeAt172, 8, 172, S16)                                                                  \
    X_TEST(TestPrintModeAt108, 8, 108, U32)                                                                  \
    X_TEST(TestPrintModeAt196, 8, 196, U32)                                                                  \
    X_TEST(TestPrintModeAt102, 8, 102, U16)                                                                  \
    X_TEST(TestPrintModeAt190, 8, 190, U16)                                                                  \
    X_TEST(TestPrintModeAt250, 8, 250, U16)                                                                  \
    X_TEST(TestPrintModeAt254, 8, 254, U16)                                                                  \
    X_TEST(TestPrintModeAt260, 8, 260, S16)                                                                  \
    X_TEST(TestPrintModeAt284, 8, 284, U32)                                                                  \
    X_TEST(TestPrintModeAt278, 8, 278, U16)                                                                  \
    X_LTEST(TestLfpFlags, 4, U32)                                                                            \
    X_TEST(TestPrintSettingAt116, kPrintSettings, 116, U32)                                                  \
    X_TEST(TestPrintSettingAt120, kPrintSettings, 120, U32)                                                  \
    X_TEST(TestPrintSettingAt124, kPrintSettings, 124, U32)                                                  \
    X_TEST(TestPrintSettingAt40, kPrintSettings, 40, U16)                                                    \
    X_TEST(TestPrintSettingAt42, kPrintSettings, 42, U16)                                                    \
    X_TEST(TestPrintModeAt48, 8, 48, U16)                                                                    \
    X_SPECIAL(ShowError)                                                                                     \
    X_SPECIAL(GetInkPositionCount)                                                                           \
    X_SPECIAL(GetInkCountByte)                                                                               \
    X_HTEST(TestInkCountField, 36, U32)                                                                      \
    X_HTEST(TestInkFlags, 40, U32)                                                                           \
    X_SPECIAL(PrepareInkVariants)                                                                            \
    X_SPECIAL(GetStatusQueryOptions)                                                                         \
    X_MGET(GetCfgVersion, cfgVersion_, U16)                                                                  \
    X_MGET(GetPrintSettingCountA, countA_, U16)                                                              \
    X_MGET(GetPrintSettingCountB, countB_, U16)                                                              \
    X_MGET(GetPrintSettingCountC, countC_, U16)                                                              \
    X_MGET(GetFavoriteCapacity, countD_, U16)                                                                \
    X_MGET(GetUserMediaCapacity, countE_, U16)                                                               \
    X_MGET(GetPrintSettingSlots, sumABCD_, U16)                                                              \
    X_MGET(GetPrintSettingCount, sumABC_, U16)                                                               \
    X_MGET(GetPrintSettingCountAB, sumAB_, U16)                                                              \
    X_MGET(SumPrintSettingCountAB, sumAB_, U16)                                                              \
    X_MGET(SumPrintSettingCountABC, sumABC_, U16)                                                            \
    X_HGET(GetPaperSizeCount, 46, U16)                                                                       \
    X_HGET(GetPaperSourceCount, 50, U16)                                                                     \
    X_HGET(GetQualityCount, 54, U16)                                                                         \
    X_HGET(GetMediaTypeCount, 56, U16)                                                                       \
    X_HGET(GetAuxTable7Count, 58, U16)                                                                       \
    X_HGET(GetPrintModeCount, 60, U16)                                                                       \
    X_HGET(GetAuxTable4Count, 52, U16)                                                                       \
    X_LGET(GetLfpRecordCount, 8, U16)                                                                        \
    X_MGET(GetReservedValue, reserved_, U32)                                                                 \
    X_HGET(GetOptionBits, 124, U32)                                                                          \
    X_HGET(GetDataHeaderByte128, 128, U8)                                                                    \
    X_HGET(GetDataHeaderByte129, 129, U8)                                                                    \
    X_HGET(GetDataHeaderByte130, 130, U8)                                                                    \
    X_HGET(GetDataHeaderWord112, 112, U16)                                                                   \
    X_HGET(GetDataHeaderWord116, 116, S16)                                                                   \
    X_HGET(GetDataHeaderWord118, 118, S16)                                                                   \
    X_LGET(GetLfpRecordOffset, 0, U16)                                                                       \
    X_LGET(GetLfpWord2, 2, U16)                                                                              \
    X_LGET(GetLfpFlags, 4, U32)                                                                              \
    X_MGET(GetBarcodeCapacity, countF_, U16)                                                                 \
    X_MGET(GetExtRecordCount, extRecordCount_, U16)                                                          \
    X_HGET(GetAutoCutListCount, 62, U16)                                                                     \
    X_HGET(GetNoAutoCutListCount, 64, U16)                                                                   \
    X_HGET(GetNotificationListCount, 66, U16)                                                                \
    X_HGET(GetOptionList12Count, 68, U16)                                                                    \
    X_HGET(GetMediaSavingListCount, 70, U16)                                                                 \
    X_HGET(GetMediaFormCount, 72, U16)                                                                       \
    X_HGET(GetDefaultsCount, 74, U16)                                                                        \
    X_HGET(GetBarcodeList16Count, 76, U16)                                                                   \
    X_HGET(GetBarcodeList17Count, 78, U16)                                                                   \
    X_HGET(GetBarcodeList18Count, 80, U16)                                                                   \
    X_HGET(GetBarcodeList19Count, 82, U16)                                                                   \
    X_HGET(GetBarcodeList20Count, 84, U16)                                                                   \
    X_HGET(GetBarcodeList21Count, 86, U16)                                                                   \
    X_HGET(GetBarcodeList22Count, 88, U16)                                                                   \
    X_HGET(GetBarcodeList23Count, 90, U16)                                                                   \
    X_HGET(GetBarcodeList24Count, 92, U16)                                                                   \
    X_HGET(GetBarcodeList25Count, 94, U16)                                                                   \
    X_HGET(GetBarcodeList26Count, 96, U16)                                                                   \
    X_HGET(GetBarcodeList27Count, 98, U16)                                                                   \
    X_HGET(GetBarcodeList28Count, 100, U16)                                                                  \
    X_HGET(GetBarcodeList29Count, 102, U16)                                                                  \
    X_HGET(GetBarcodeList30Count, 104, U16)                                                                  \
    X_HGET(GetBarcodeList31Count, 106, U16)                                                                  \
    X_HGET(GetBarcodeList32Count, 108, U16)                                                                  \
    X_GET(GetPaperSourceAt56, 3, 56, U32)                                                                    \
    X_GET(GetPaperSourceAt60, 3, 60, U32)                                                                    \
    X_GET(GetPaperSourceAt64, 3, 64, U32)                                                                    \
    X_GET(GetPaperSourceAt68, 3, 68, U32)                                                                    \
    X_GET(GetPaperSourceAt72, 3, 72, U32)                                                                    \
    X_GET(GetPaperSourceAt76, 3, 76, U32)                                                                    \
    X_GET(GetPaperSourceAt80, 3, 80, U32)                                                                    \
    X_GET(GetPaperSourceAt84, 3, 84, U32)                                                                    \
    X_GET(GetPrintSettingAt2, kPrintSettings, 2, S16)                                                        \
    X_GET(GetPrintSettingAt4, kPrintSettings, 4, S16)                                                        \
    X_GET(GetPrintSettingAt6, kPrintSettings, 6, S16)                                                        \
    X_GET(GetPrintSettingAt116, kPrintSettings, 116, U32)                                                    \
    X_GET(GetPrintSettingAt12, kPrintSettings, 12, S16)                                                      \
    X_GET(GetPrintSettingAt140, kPrintSettings, 140, S16)                                                    \
    X_GET(GetPrintSettingAt36, kPrintSettings, 36, U32)                                                      \
    X_GET(GetPrintSettingAt16, kPrintSettings, 16, U16)                                                      \
    X_COPY(CopyPrintSettingRecord, kPrintSettings, 0, 144)                                                   \
    X_SPECIAL(ComparePrintSettingRecord)                                                                     \
    X_GET(GetPrintSettingAt0, kPrintSettings, 0, S16)                                                        \
    X_GET(GetPrintSettingAt124, kPrintSettings, 124, U32)                                                    \
    X_GET(GetPrintSettingAt18, kPrintSettings, 18, U16)                                                      \
    X_GET(GetPrintSettingAt8, kPrintSettings, 8, U32)                                                        \
    X_GET(GetPrintSettingAt24, kPrintSettings, 24, U32)                                                      \
    X_SET(SetPrintSettingAt36, kPrintSettings, 36, U32)                                                      \
    X_SET(SetPrintSettingAt124, kPrintSettings, 124, U32)                                                    \
    X_SET(SetPrintSettingAt18, kPrintSettings, 18, U16)                                                      \
    X_GET(GetPaperSizeAt0, 1, 0, S16)                                                                        \
    X_SPECIAL(GetPaperWidthWithSideGaps)                                                                     \
    X_GET(GetPaperSizeAt12, 1, 12, U32)                                                                      \
    X_SPECIAL(GetLabelGap)                                                                                   \
    X_GET(GetPaperSizeAt62, 1, 62, S16)                                                                      \
    X_GET(GetPaperSizeAt64, 1, 64, S16)                                                                      \
    X_GET(GetPaperSizeAt4, 1, 4, S16)                                                                        \
    X_GET(GetPaperSizeAt20, 1, 20, U32)                                                                      \
    X_COPY(GetPaperSizeQword8, 1, 8, 8)                                                                      \
    X_GET(GetPaperSizeAt28, 1, 28, S16)                                                                      \
    X_GET(GetPaperSizeAt30, 1, 30, S16)                                                                      \
    X_GET(GetPaperSizeAt16, 1, 16, U32)                                                                      \
    X_GET(GetPaperSizeAt6, 1, 6, U16)                                                                        \
    X_COPY(GetPaperSizeRecord, 1, 0, 68)                                                                     \
    X_GET(GetPaperSizeAt32, 1, 32, S16)                                                                      \
    X_GET(GetPaperSizeAt24, 1, 24, U32)                                                                      \
    X_GET(GetPaperSizeAt34, 1, 34, S16)                                                                      \
    X_GET(GetPaperSizeAt36, 1, 36, S16)                                                                      \
    X_GET(GetPaperSizeAt42, 1, 42, S16)                                                                      \
    X_GET(GetPaperSizeAt38, 1, 38, S16)                                                                      \
    X_GET(GetPaperSizeAt40, 1, 40, S16)                                                                      \
    X_GET(GetPaperSizeAt44, 1, 44, S16)                                                                      \
    X_GET(GetPaperSizeAt46, 1, 46, U8)                                                                       \
    X_COPY(CopyPrintableAreaRecord, 2, 0, 16)                                                                \
    X_SPECIAL(SetPaperSizeAt8)                                                                               \
    X_GET(GetPaperSourceAt0, 3, 0, S16)                                                                      \
    X_GET(GetPaperSourceAt2, 3, 2, S16)                                                                      \
    X_COPY(CopyPaperSourceAt32, 3, 32, 8)                                                                    \
    X_COPY(CopyPaperSourceAt40, 3, 40, 8)                                                                    \
    X_GET(GetPaperSourceAt48, 3, 48, U32)                                                                    \
    X_GET(GetPaperSourceAt8, 3, 8, U32)                                                                      \
    X_GET(GetPaperSourceAt12, 3, 12, U32)                                                                    \
    X_GET(GetAuxTable4At0, 4, 0, S16)                                                                        \
    X_GET(GetAuxTable4At4, 4, 4, U32)                                                                        \
    X_GET(GetAuxTable4At2, 4, 2, S16)                                                                        \
    X_GET(GetQualityAt0, 5, 0, S16)                                                                          \
    X_GET(GetQualityAt2, 5, 2, S16)                                                                          \
    X_GET(GetMediaTypeAt0, 6, 0, U32)                                                                        \
    X_GET(GetMediaTypeAt16, 6, 16, S16)                                                                      \
    X_GET(GetMediaTypeAt8, 6, 8, U32)                                                                        \
    X_GET(GetMediaTypeAt18, 6, 18, U8)                                                                       \
    X_GET(GetMediaTypeAt19, 6, 19, U8)                                                                       \
    X_GET(GetMediaTypeAt20, 6, 20, U8)                                                                       \
    X_GET(GetMediaTypeAt21, 6, 21, U8)                                                                       \
    X_GET(GetMediaTypeAt22, 6, 22, U8)                                                                       \
    X_GET(GetAuxTable7At0, 7, 0, S16)                                                                        \
    X_GET(GetAuxTable7At2, 7, 2, S16)                                                                        \
    X_GET(GetAuxTable7At4, 7, 4, S16)                                                                        \
    X_GET(GetPrintModeAt4, 8, 4, S16)                                                                        \
    X_GET(GetPrintModeAt6, 8, 6, S16)                                                                        \
    X_GET(GetPrintModeAt50, 8, 50, S16)                                                                      \
    X_GET(GetPrintModeAt52, 8, 52, S16)                                                                      \
    X_COPY(CopyPrintModeAt40, 8, 40, 4)                                                                      \
    X_GET(GetPrintModeAt20, 8, 20, U32)                                                                      \
    X_GET(GetPrintModeAt0, 8, 0, S16)                                                                        \
    X_GET(GetPrintModeAt12, 8, 12, U32)                                                                      \
    X_GET(GetPrintModeAt48, 8, 48, U16)                                                                      \
    X_GET(GetPrintModeAt64, 8, 64, S16)                                                                      \
    X_GET(GetPrintModeAt152, 8, 152, S16)                                                                    \
    X_GET(GetPrintModeAt66, 8, 66, S16)                                                                      \
    X_GET(GetPrintModeAt154, 8, 154, S16)                                                                    \
    X_GET(GetPrintModeAt68, 8, 68, S16)                                                                      \
    X_GET(GetPrintModeAt156, 8, 156, S16)                                                                    \
    X_GET(GetPrintModeAt70, 8, 70, S16)                                                                      \
    X_GET(GetPrintModeAt158, 8, 158, S16)                                                                    \
    X_GET(GetPrintModeAt82, 8, 82, S16)                                                                      \
    X_GET(GetPrintModeAt170, 8, 170, S16)                                                                    \
    X_GET(GetPrintModeAt84, 8, 84, S16)                                                                      \
    X_GET(GetPrintModeAt172, 8, 172, S16)                                                                    \
    X_GET(GetPrintModeAt74, 8, 74, U16)                                                                      \
    X_GET(GetPrintModeAt162, 8, 162, U16)                                                                    \
    X_GET(GetPrintModeAt78, 8, 78, U16)                                                                      \
    X_GET(GetPrintModeAt166, 8, 166, U16)                                                                    \
    X_GET(GetPrintModeAt24, 8, 24, U32)                                                                      \
    X_GET(GetPrintModeAt108, 8, 108, U32)                                                                    \
    X_GET(GetPrintModeAt196, 8, 196, U32)                                                                    \
    X_GET(GetPrintModeAt102, 8, 102, U16)                                                                    \
    X_GET(GetPrintModeAt190, 8, 190, U16)                                                                    \
    X_GET(GetPrintModeAt104, 8, 104, U16)                                                                    \
    X_GET(GetPrintModeAt192, 8, 192, U16)                                                                    \
    X_SET(SetPrintModeAt6, 8, 6, U16)                                                                        \
    X_GET(GetLfpRecordAt0, kLfpRecords, 0, U16)                                                              \
    X_GET(GetLfpRecordAt2, kLfpRecords, 2, U16)                                                              \
    X_GET(GetLfpRecordAt4, kLfpRecords, 4, U32)                                                              \
    X_HGET(GetModelFields, 12, U32)                                                                          \
    X_HTEST(TestModelFields, 12, U32)                                                                        \
    X_HTEST(TestHeaderFlagsC, 28, U32)                                                                       \
    X_HTEST(TestHeaderFlagsD, 32, U32)                                                                       \
    X_HCOPY(CopyDataHeaderBytes140, 140, 16)                                                                 \
    X_HGET(GetDataHeaderByte140, 140, U8)                                                                    \
    X_HGET(GetDataHeaderByte141, 141, U8)                                                                    \
    X_HGET(GetDataHeaderByte142, 142, U8)                                                                    \
    X_HGET(GetDataHeaderByte143, 143, U8)                                                                    \
    X_HGET(GetDataHeaderByte144, 144, U8)                                                                    \
    X_HGET(GetDataHeaderByte145, 145, U8)                                                                    \
    X_HGET(GetDataHeaderByte146, 146, U8)                                                                    \
    X_HGET(GetDataHeaderByte147, 147, U8)                                                                    \
    X_HGET(GetDataHeaderByte148, 148, U8)                                                                    \
    X_HGET(GetDataHeaderByte149, 149, U8)                                                                    \
    X_HGET(GetCurrentInkVariant, 172, U16)                                                                   \
    X_HGET(GetDefaultInkVariant, 174, U16)                                                                   \
    X_HCOPY(CopyDataHeaderBytes156, 156, 16)                                                                 \
    X_HGET(GetInkCodeMask, 176, U32)                                                                         \
    X_GET(GetPaperSizeAt2, 1, 2, S16)                                                                        \
    X_GET(GetPrintSettingAt112, kPrintSettings, 112, U32)                                                    \
    X_TEST(TestPrintSettingAt112, kPrintSettings, 112, U32)                                                  \
    X_GET(GetPaperSourceAt4, 3, 4, U16)                                                                      \
    X_GET(GetPaperSourceAt6, 3, 6, U16)                                                                      \
    X_GET(GetMediaTypeAt4, 6, 4, U32)                                                                        \
    X_TEST(TestMediaTypeAt4, 6, 4, U32)                                                                      \
    X_GET(GetMediaTypeAt12, 6, 12, U32)                                                                      \
    X_GET(GetPrintModeAt2, 8, 2, S16)                                                                        \
    X_GET(GetPrintModeAt16, 8, 16, U32)                                                                      \
    X_TEST(TestPrintModeAt16, 8, 16, U32)                                                                    \
    X_COPY(CopyPrintModeAt44, 8, 44, 4)                                                                      \
    X_GET(GetPrintModeAt56, 8, 56, U32)                                                                      \
    X_GET(GetPrintModeAt144, 8, 144, U32)                                                                    \
    X_GET(GetPrintModeAt72, 8, 72, S16)                                                                      \
    X_GET(GetPrintModeAt160, 8, 160, S16)                                                                    \
    X_GET(GetPrintModeAt76, 8, 76, U16)                                                                      \
    X_GET(GetPrintModeAt164, 8, 164, U16)                                                                    \
    X_GET(GetPrintModeAt80, 8, 80, U16)                                                                      \
    X_GET(GetPrintModeAt168, 8, 168, U16)                                                                    \
    X_GET(GetPrintModeAt86, 8, 86, S16)                                                                      \
    X_GET(GetPrintModeAt174, 8, 174, S16)                                                                    \
    X_GET(GetPrintModeAt88, 8, 88, S16)                                                                      \
    X_GET(GetPrintModeAt176, 8, 176, S16)                                                                    \
    X_GET(GetPrintModeAt90, 8, 90, S16)                                                                      \
    X_GET(GetPrintModeAt178, 8, 178, S16)                                                                    \
    X_GET(GetPrintModeAt92, 8, 92, S16)                                                                      \
    X_GET(GetPrintModeAt180, 8, 180, S16)                                                                    \
    X_GET(GetPrintModeAt94, 8, 94, S16)                                                                      \
    X_GET(GetPrintModeAt182, 8, 182, S16)                                                                    \
    X_GET(GetPrintModeAt98, 8, 98, S16)                                                                      \
    X_GET(GetPrintModeAt186, 8, 186, S16)                                                                    \
    X_GET(GetPrintModeAt100, 8, 100, S16)                                                                    \
    X_GET(GetPrintModeAt188, 8, 188, S16)                                                                    \
    X_GET(GetMediaTypeAt24, 6, 24, S16)                                                                      \
    X_GET(GetMediaTypeAt26, 6, 26, S16)                                                                      \
    X_GET(GetMediaTypeAt30, 6, 30, S16)                                                                      \
    X_GET(GetMediaTypeAt32, 6, 32, S16)                                                                      \
    X_GET(GetMediaTypeAt34, 6, 34, S16)                                                                      \
    X_GET(GetMediaTypeAt36, 6, 36, S16)                                                                      \
    X_GET(GetPrintModeAt60, 8, 60, U32)                                                                      \
    X_GET(GetPrintModeAt148, 8, 148, U32)                                                                    \
    X_GET(GetPrintSettingAt56, kPrintSettings, 56, S16)                                                      \
    X_SET(SetPrintSettingAt56, kPrintSettings, 56, U16)                                                      \
    X_GET(GetPrintSettingAt58, kPrintSettings, 58, S16)                                                      \
    X_SET(SetPrintSettingAt58, kPrintSettings, 58, U16)                                                      \
    X_GET(GetPrintSettingAt60, kPrintSettings, 60, S16)                                                      \
    X_SET(SetPrintSettingAt60, kPrintSettings, 60, U16)                                                      \
    X_GET(GetPrintSettingAt62, kPrintSettings, 62, S16)                                                      \
    X_SET(SetPrintSettingAt62, kPrintSettings, 62, U16)                                                      \
    X_GET(GetPrintSettingAt64, kPrintSettings, 64, S16)                                                      \
    X_SET(SetPrintSettingAt64, kPrintSettings, 64, U16)                                                      \
    X_GET(GetPrintSettingAt66, kPrintSettings, 66, S16)                                                      \
    X_SET(SetPrintSettingAt66, kPrintSettings, 66, U16)                                                      \
    X_GET(GetPrintSettingAt68, kPrintSettings, 68, S16)                                                      \
    X_SET(SetPrintSettingAt68, kPrintSettings, 68, U16)                                                      \
    X_GET(GetPrintModeAt240, 8, 240, S16)                                                                    \
    X_GET(GetPrintModeAt242, 8, 242, S16)                                                                    \
    X_GET(GetPrintModeAt244, 8, 244, S16)                                                                    \
    X_GET(GetPrintModeAt246, 8, 246, S16)                                                                    \
    X_GET(GetPrintModeAt258, 8, 258, S16)                                                                    \
    X_GET(GetPrintModeAt260, 8, 260, S16)                                                                    \
    X_GET(GetPrintModeAt250, 8, 250, U16)                                                                    \
    X_GET(GetPrintModeAt254, 8, 254, U16)                                                                    \
    X_GET(GetPrintModeAt284, 8, 284, U32)                                                                    \
    X_GET(GetPrintModeAt278, 8, 278, U16)                                                                    \
    X_GET(GetPrintModeAt280, 8, 280, U16)                                                                    \
    X_GET(GetPrintModeAt232, 8, 232, U32)                                                                    \
    X_GET(GetPrintModeAt248, 8, 248, S16)                                                                    \
    X_GET(GetPrintModeAt252, 8, 252, U16)                                                                    \
    X_GET(GetPrintModeAt256, 8, 256, U16)                                                                    \
    X_GET(GetPrintModeAt262, 8, 262, S16)                                                                    \
    X_GET(GetPrintModeAt264, 8, 264, S16)                                                                    \
    X_GET(GetPrintModeAt266, 8, 266, S16)                                                                    \
    X_GET(GetPrintModeAt268, 8, 268, S16)                                                                    \
    X_GET(GetPrintModeAt270, 8, 270, S16)                                                                    \
    X_GET(GetPrintModeAt96, 8, 96, S16)                                                                      \
    X_GET(GetPrintModeAt184, 8, 184, S16)                                                                    \
    X_GET(GetPrintModeAt272, 8, 272, S16)                                                                    \
    X_GET(GetPrintModeAt274, 8, 274, S16)                                                                    \
    X_GET(GetPrintModeAt276, 8, 276, S16)                                                                    \
    X_GET(GetPrintModeAt236, 8, 236, U32)                                                                    \
    X_GET(GetPrintModeAt112, 8, 112, U32)                                                                    \
    X_GET(GetPrintModeAt200, 8, 200, U32)                                                                    \
    X_GET(GetPrintModeAt288, 8, 288, U32)                                                                    \
    X_GET(GetPrintModeAt54, 8, 54, S16)                                                                      \
    X_GET(GetAutoCutListAt0, 9, 0, U16)                                                                      \
    X_GET(GetAutoCutListAt2, 9, 2, U16)                                                                      \
    X_GET(GetNoAutoCutListAt0, 10, 0, U16)                                                                   \
    X_GET(GetNoAutoCutListAt2, 10, 2, U16)                                                                   \
    X_GET(GetNotificationListAt0, 11, 0, U16)                                                                \
    X_GET(GetNotificationListAt2, 11, 2, U16)                                                                \
    X_GET(GetOptionList12At0, 12, 0, U16)                                                                    \
    X_GET(GetOptionList12At2, 12, 2, U16)                                                                    \
    X_GET(GetMediaSavingListAt0, 13, 0, U16)                                                                 \
    X_GET(GetMediaSavingListAt2, 13, 2, U16)                                                                 \
    X_GET(GetMediaFormAt0, 14, 0, U16)                                                                       \
    X_GET(GetMediaFormAt2, 14, 2, U16)                                                                       \
    X_TEST(TestAutoCutListAt4, 9, 4, U16)                                                                    \
    X_TEST(TestNoAutoCutListAt4, 10, 4, U16)                                                                 \
    X_TEST(TestNotificationListAt4, 11, 4, U16)                                                              \
    X_TEST(TestOptionList12At4, 12, 4, U16)                                                                  \
    X_TEST(TestMediaSavingListAt4, 13, 4, U16)                                                               \
    X_TEST(TestMediaFormAt4, 14, 4, U16)                                                                     \
    X_GET(GetMediaFormAt6, 14, 6, U16)                                                                       \
    X_GET(GetMediaFormAt8, 14, 8, U16)                                                                       \
    X_GET(GetMediaFormAt10, 14, 10, U16)                                                                     \
    X_GET(GetBarcodeList16At0, 16, 0, U16)                                                                   \
    X_GET(GetBarcodeList16At2, 16, 2, U16)                                                                   \
    X_GET(GetBarcodeList17At0, 17, 0, U16)                                                                   \
    X_GET(GetBarcodeList17At2, 17, 2, U16)                                                                   \
    X_GET(GetBarcodeList18At0, 18, 0, U16)                                                                   \
    X_GET(GetBarcodeList18At2, 18, 2, U16)                                                                   \
    X_GET(GetBarcodeList19At0, 19, 0, U16)                                                                   \
    X_GET(GetBarcodeList19At2, 19, 2, U16)                                                                   \
    X_GET(GetBarcodeList20At0, 20, 0, U16)                                                                   \
    X_GET(GetBarcodeList20At2, 20, 2, U16)                                                                   \
    X_GET(GetBarcodeList21At0, 21, 0, U16)                                                                   \
    X_GET(GetBarcodeList21At2, 21, 2, U16)                                                                   \
    X_GET(GetBarcodeList22At0, 22, 0, U16)                                                                   \
    X_GET(GetBarcodeList22At2, 22, 2, U16)                                                                   \
    X_GET(GetBarcodeList23At0, 23, 0, U16)                                                                   \
    X_GET(GetBarcodeList23At2, 23, 2, U16)                                                                   \
    X_GET(GetBarcodeList24At0, 24, 0, U16)                                                                   \
    X_GET(GetBarcodeList24At2, 24, 2, U16)                                                                   \
    X_GET(GetBarcodeList25At0, 25, 0, U16)                                                                   \
    X_GET(GetBarcodeList25At2, 25, 2, U16)                                                                   \
    X_GET(GetBarcodeList26At0, 26, 0, U16)                                                                   \
    X_GET(GetBarcodeList26At2, 26, 2, U16)                                                                   \
    X_GET(GetBarcodeList30At0, 30, 0, U16)                                                                   \
    X_GET(GetBarcodeList30At2, 30, 2, U16)                                                                   \
    X_GET(GetBarcodeList31At0, 31, 0, U16)                                                                   \
    X_GET(GetBarcodeList31At2, 31, 2, U16)                                                                   \
    X_GET(GetBarcodeList32At0, 32, 0, U16)                                                                   \
    X_GET(GetBarcodeList32At2, 32, 2, U16)                                                                   \
    X_TEST(TestDefaultsAt0, 15, 0, U32)                                                                      \
    X_TEST(TestBarcodeList16At4, 16, 4, U16)                                                                 \
    X_TEST(TestBarcodeList17At4, 17, 4, U16)                                                                 \
    X_EQ(IsBarcodeList17At6Equal, 17, 6, U16)                                                                \
    X_TEST(TestBarcodeList17At8, 17, 8, U16)                                                                 \
    X_TEST(TestBarcodeList18At4, 18, 4, U16)                                                                 \
    X_TEST(TestBarcodeList19At4, 19, 4, U16)                                                                 \
    X_TEST(TestBarcodeList20At4, 20, 4, U16)                                                                 \
    X_TEST(TestBarcodeList21At4, 21, 4, U16)                                                                 \
    X_TEST(TestBarcodeList22At4, 22, 4, U16)                                                                 \
    X_TEST(TestBarcodeList23At4, 23, 4, U16)                                                                 \
    X_TEST(TestBarcodeList24At4, 24, 4, U16)                                                                 \
    X_TEST(TestBarcodeList25At4, 25, 4, U16)                                                                 \
    X_TEST(TestBarcodeList26At4, 26, 4, U16)                                                                 \
    X_TEST(TestBarcodeList30At4, 30, 4, U16)                                                                 \
    X_EQ(IsBarcodeList31At4Equal, 31, 4, U16)                                                                \
    X_TEST(TestBarcodeList31At6, 31, 6, U16)                                                                 \
    X_TEST(TestBarcodeList32At4, 32, 4, U16)                                                                 \
    X_TEST(TestDefaultsAt28, 15, 28, U16)                                                                    \
    X_GET(GetDefaultsAt4, 15, 4, U16)                                                                        \
    X_GET(GetDefaultsAt6, 15, 6, U16)                                                                        \
    X_GET(GetDefaultsAt8, 15, 8, U16)                                                                        \
    X_GET(GetDefaultsAt10, 15, 10, U16)                                                                      \
    X_GET(GetDefaultsAt12, 15, 12, U16)                                                                      \
    X_GET(GetDefaultsAt14, 15, 14, U16)                                                                      \
    X_GET(GetDefaultsAt16, 15, 16, U16)                                                                      \
    X_GET(GetDefaultsAt18, 15, 18, U16)                                                                      \
    X_GET(GetDefaultsAt20, 15, 20, U16)                                                                      \
    X_GET(GetDefaultsAt22, 15, 22, U16)                                                                      \
    X_GET(GetDefaultsAt24, 15, 24, U16)                                                                      \
    X_GET(GetDefaultsAt26, 15, 26, U16)                                                                      \
    X_GET(GetDefaultsAt30, 15, 30, U16)                                                                      \
    X_GET(GetDefaultsAt32, 15, 32, U32)                                                                      \
    X_GET(GetDefaultsAt40, 15, 40, U32)                                                                      \
    X_GET(GetDefaultsAt36, 15, 36, U32)                                                                      \
    X_TEST(TestBarcodeList27At0, 27, 0, U32)                                                                 \
    X_GET(GetBarcodeList27At4, 27, 4, U16)                                                                   \
    X_GET(GetBarcodeList27At6, 27, 6, U16)                                                                   \
    X_GET(GetBarcodeList27At8, 27, 8, U16)                                                                   \
    X_GET(GetBarcodeList27At10, 27, 10, U16)                                                                 \
    X_GET(GetBarcodeList27At12, 27, 12, U16)                                                                 \
    X_GET(GetBarcodeList27At14, 27, 14, U16)                                                                 \
    X_GET(GetBarcodeList27At16, 27, 16, U16)                                                                 \
    X_GET(GetBarcodeList27At18, 27, 18, U16)                                                                 \
    X_GET(GetBarcodeList27At20, 27, 20, U16)                                                                 \
    X_GET(GetBarcodeList27At22, 27, 22, U16)                                                                 \
    X_GET(GetBarcodeList27At24, 27, 24, U16)                                                                 \
    X_GET(GetBarcodeList27At26, 27, 26, U16)                                                                 \
    X_GET(GetBarcodeList27At28, 27, 28, U16)                                                                 \
    X_GET(GetBarcodeList27At30, 27, 30, U16)                                                                 \
    X_GET(GetBarcodeList27At32, 27, 32, U16)                                                                 \
    X_GET(GetBarcodeList27At34, 27, 34, U16)                                                                 \
    X_GET(GetBarcodeList27At36, 27, 36, U16)                                                                 \
    X_GET(GetBarcodeList27At38, 27, 38, U16)                                                                 \
    X_GET(GetBarcodeList27At42, 27, 42, U16)                                                                 \
    X_GET(GetBarcodeList27At44, 27, 44, U16)                                                                 \
    X_GET(GetBarcodeList27At40, 27, 40, U16)                                                                 \
    X_GET(GetBarcodeList27At46, 27, 46, U16)                                                                 \
    X_GET(GetBarcodeList27At48, 27, 48, U16)                                                                 \
    X_GET(GetBarcodeList27At50, 27, 50, U16)                                                                 \
    X_GET(GetBarcodeList28At0, 28, 0, U8)                                                                    \
    X_GET(GetBarcodeList28At1, 28, 1, U8)                                                                    \
    X_GET(GetBarcodeList28At2, 28, 2, U8)                                                                    \
    X_GET(GetBarcodeList28At3, 28, 3, U8)                                                                    \
    X_GET(GetBarcodeList28At4, 28, 4, U8)                                                                    \
    X_GET(GetBarcodeList28At5, 28, 5, U8)                                                                    \
    X_GET(GetBarcodeList28At6, 28, 6, U8)                                                                    \
    X_GET(GetBarcodeList28At7, 28, 7, U8)                                                                    \
    X_GET(GetBarcodeList28At8, 28, 8, U8)                                                                    \
    X_GET(GetBarcodeList28At10, 28, 10, U16)                                                                 \
    X_GET(GetBarcodeList28At12, 28, 12, U16)                                                                 \
    X_GET(GetBarcodeList28At14, 28, 14, U16)                                                                 \
    X_GET(GetBarcodeList28At16, 28, 16, U16)                                                                 \
    X_GET(GetBarcodeList28At18, 28, 18, U16)                                                                 \
    X_GET(GetBarcodeList28At20, 28, 20, U16)                                                                 \
    X_GET(GetBarcodeList28At22, 28, 22, U16)                                                                 \
    X_GET(GetBarcodeList28At24, 28, 24, U16)                                                                 \
    X_GET(GetBarcodeList28At26, 28, 26, U16)                                                                 \
    X_GET(GetBarcodeList28At28, 28, 28, U16)                                                                 \
    X_GET(GetBarcodeList28At30, 28, 30, U16)                                                                 \
    X_GET(GetBarcodeList28At32, 28, 32, U16)                                                                 \
    X_GET(GetBarcodeList28At34, 28, 34, U16)                                                                 \
    X_GET(GetBarcodeList28At36, 28, 36, U32)                                                                 \
    X_GET(GetBarcodeList28At40, 28, 40, U32)                                                                 \
    X_GET(GetBarcodeList28At44, 28, 44, U32)                                                                 \
    X_GET(GetBarcodeList29At0, 29, 0, U16)                                                                   \
    X_GET(GetBarcodeList29At2, 29, 2, U16)                                                                   \
    X_SPECIAL(FindCodeListValue)                                                                             \
    X_MGET(GetFavoriteCapacity2, countG_, U16)                                                               \
    X_SPECIAL(GetBarcodeSizeRecord)

// Accessors outside the virtual interface, called directly by the settings object, its rules and dialogs.
#define VKR_CFG_PLAIN_ACCESSORS(X_HGET, X_HTEST, X_GET, X_TEST)                                              \
    X_GET(GetQualityNameByte4, 5, 4, U8)                                                                     \
    X_TEST(TestMediaTypeSourceBit, 6, 38, U16)                                                               \
    X_GET(GetMediaTypeSource, 6, 40, S16)                                                                    \
    X_GET(GetMediaTypeByte44, 6, 44, U8)                                                                     \
    X_GET(GetMediaTypeByte45, 6, 45, U8)                                                                     \
    X_HTEST(TestDataHeaderFlags, 182, U16)                                                                   \
    X_HGET(GetDataHeaderByte132, 132, U8)                                                                    \
    X_HGET(GetDataHeaderByte138, 138, U8)                                                                    \
    X_GET(GetPrintModeWord116, 8, 116, U16)                                                                  \
    X_GET(GetPrintModeWord204, 8, 204, U16)                                                                  \
    X_GET(GetPrintModeWord292, 8, 292, U16)                                                                  \
    X_GET(GetExtRecordWord2, kExtRecords, 2, U16)                                                            \
    X_GET(GetExtRecordWord4, kExtRecords, 4, U16)                                                            \
    X_GET(GetExtRecordWord6, kExtRecords, 6, U16)
