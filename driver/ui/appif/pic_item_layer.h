// The printer description records and the item layer's pieces of the data and range images: value
// entries, range groups and where each item's live in the fixed images.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#pragma pack(push, 1)
struct PicPrinterDescW {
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
struct PicPrinterDescA {
    uint8_t head[56]; // bytes 0 to 55 of the wide record, with the narrow table at 32
    uint8_t zero56[64];
    uint32_t effectiveFeatures;
    int32_t zero124;
    uint8_t zero128[16];
};
#pragma pack(pop)
static_assert(sizeof(PicPrinterDescW) == 272 && sizeof(PicPrinterDescA) == 144);
static_assert(offsetof(PicPrinterDescW, printerClass) == 4 && offsetof(PicPrinterDescW, flagWordKind) == 8 &&
              offsetof(PicPrinterDescW, specialRecord) == 12 && offsetof(PicPrinterDescW, modelCode) == 16 &&
              offsetof(PicPrinterDescW, one20) == 20 && offsetof(PicPrinterDescW, modelKind) == 24 &&
              offsetof(PicPrinterDescW, functionTable) == 32 && offsetof(PicPrinterDescW, headerFlag) == 40 &&
              offsetof(PicPrinterDescW, one44) == 44 && offsetof(PicPrinterDescW, kindWord48) == 48 &&
              offsetof(PicPrinterDescW, effectiveFeatures) == 232 && offsetof(PicPrinterDescW, zero236) == 236);
static_assert(offsetof(PicPrinterDescA, effectiveFeatures) == 120);

// One item's value in the data image (60 bytes; the narrow record keeps the first 40).
struct PicValueEntry {
    int32_t value;         // -1: none
    int32_t changeRequest; // non-zero: the application wants it applied
    int32_t hold;          // non-zero: kept as given, not corrected
    int32_t sourceBits;    // item 1: the low four bits of the source's flags
    int32_t state;         // 0 current, 1 changed by a correction, 2 not readable
    int32_t auxiliary;     // item 17: its option mask
    int32_t pair[2];       // item 2: the size of a variable-size paper
    int32_t reserved[7];
};
struct PicRangeHeader {
    int32_t changed;
    int32_t count;
    int16_t auxiliary; // item 17: the allowed option mask
    uint8_t reserved[38];
};
struct PicRangeEntry {
    int32_t value;
    int32_t enabled;
    int32_t limits[4]; // item 2: minimum first, minimum second, maximum first, maximum second
    int32_t reserved[6];
};
static_assert(sizeof(PicValueEntry) == 60 && sizeof(PicRangeHeader) == 48 && sizeof(PicRangeEntry) == 48);

enum PicEntryState : int32_t { kPicStateCurrent = 0, kPicStateChanged = 1, kPicStateUnavailable = 2 };

// Where an item lives in the fixed images; a header of -1 means the item has no range group.
struct PicItemPlace {
    int32_t item;
    int32_t valueAt;
    int32_t headerAt;
    int32_t entriesAt;
    int32_t capacity;
};
inline constexpr PicItemPlace kPicItemPlaces[] = {
    {1, 0, 0, 48, 60},           {4, 60, 2928, 2976, 2},       {5, 120, 3072, 3120, 2},
    {2, 180, 3216, 3264, 200},   {6, 240, -1, -1, 0},          {7, 300, -1, -1, 0},
    {8, 360, 12864, 12912, 3},   {9, 420, 13056, 13104, 30},   {10, 480, 14544, 14592, 10},
    {11, 540, 15072, 15120, 5},  {3, 600, -1, -1, 0},          {13, 660, 15360, 15408, 5},
    {14, 720, 15648, 15696, 5},  {15, 780, -1, -1, 0},         {16, 840, 15952, 16000, 6},
    {17, 900, 16288, 16336, 3},  {12, 960, 16480, 16528, 16},
};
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
