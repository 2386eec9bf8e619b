// The printer description records and what the item layer keeps besides the records: the orders of
// its passes, the dynamic store and a view of one item wherever it lives.
#pragma once

#include <windows.h>

#include "pic_records.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#pragma pack(push, 1)
struct PicPrinterSpecW {
    int32_t kind;         // 3
    int32_t printerClass; // 1 or 2
    int32_t flagWordKind; // 2 with the header's flag bit 0x0001
    int32_t specialRecord;
    int32_t modelCode;
    int32_t one20;
    int32_t modelKind;
    int32_t reserved28;
    void* functionTable;
    int32_t headerFlag;
    int32_t one44;
    int32_t kindWord48; // always 0
    uint8_t reserved52[180];
    uint32_t effectiveFeatures;
    int32_t zero236;
    uint8_t reserved240[32];
};
struct PicPrinterSpecA {
    uint8_t head[56]; // bytes 0 to 55 of the wide record, with the narrow table at 32
    uint8_t zero56[64];
    uint32_t effectiveFeatures;
    int32_t zero124;
    uint8_t zero128[16];
};
#pragma pack(pop)
static_assert(sizeof(PicPrinterSpecW) == 272 && sizeof(PicPrinterSpecA) == 144);
static_assert(offsetof(PicPrinterSpecW, printerClass) == 4 && offsetof(PicPrinterSpecW, flagWordKind) == 8 &&
              offsetof(PicPrinterSpecW, specialRecord) == 12 && offsetof(PicPrinterSpecW, modelCode) == 16 &&
              offsetof(PicPrinterSpecW, one20) == 20 && offsetof(PicPrinterSpecW, modelKind) == 24 &&
              offsetof(PicPrinterSpecW, functionTable) == 32 && offsetof(PicPrinterSpecW, headerFlag) == 40 &&
              offsetof(PicPrinterSpecW, one44) == 44 && offsetof(PicPrinterSpecW, kindWord48) == 48 &&
              offsetof(PicPrinterSpecW, effectiveFeatures) == 232 &&
              offsetof(PicPrinterSpecW, zero236) == 236);
static_assert(offsetof(PicPrinterSpecA, effectiveFeatures) == 120);

enum PicEntryState : int32_t { kPicStateCurrent = 0, kPicStateChanged = 1, kPicStateUnavailable = 2 };

inline constexpr int32_t kPicHintEntryAt = 1020;
inline constexpr int32_t kPicSelectorAt = 1140;
inline constexpr int32_t kPicReservedAt = 1144;       // items 1000 to 1008, and the unnamed entry at 1684
inline constexpr int32_t kPicReservedSecondAt = 1744; // items 1009 to 1023
inline constexpr int32_t kPicReservedEntries = 25;
inline constexpr int32_t kPicQualityMatchedAt = 15936, kPicQualityMatchCountAt = 15940,
                         kPicLengthMinimumAt = 15944, kPicLengthMaximumAt = 15948;

// The refresh and apply orders.
inline constexpr int32_t kPicRefreshOrder[] = {1, 4, 5, 2, 6, 7, 8, 9, 10, 11, 3, 13, 14, 15, 16, 17, 12};
inline constexpr int32_t kPicDynamicItems[] = {22, 23, 24, 25, 26, 27};
inline constexpr int32_t kPicQualityLevelItem = 130;
// Item numbers, and 0 where the next item is asked only when it exists.
struct PicApplyStep {
    int32_t item;
    bool onlyWhenExists;
};
inline constexpr PicApplyStep kPicApplyOrder[] = {
    {1, false},  {4, false},  {2, false},  {14, false}, {5, false},  {7, false},  {6, false},
    {8, false},  {9, false},  {10, false}, {130, true}, {11, false}, {12, false}, {22, true},
    {23, true},  {24, true},  {13, false}, {3, false},  {15, false}, {25, true},  {26, true},
    {27, true},  {16, false}, {17, false},
};

// A dynamic item's range: its header and entries sized to its list.
struct PicDynamicRange {
    PicRangeHeader header{};
    std::vector<PicRangeEntry> entries;
};

// An item's entry and range wherever it lives; header null for an item without range group.
struct PicItemView {
    PicValueEntry* value = nullptr;
    PicRangeHeader* header = nullptr;
    PicRangeEntry* entries = nullptr;
    int32_t capacity = 0;
    bool dynamic = false;
};

// The part bits of the item lists.
inline constexpr uint32_t kPicPartItems = 1, kPicPartReserved = 2;
