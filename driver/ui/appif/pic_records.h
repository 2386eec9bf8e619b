// The records that cross the application printing interface, byte for byte: the data and range records
// in both forms, their entries and where each item lives in them.
#pragma once

#include <cstddef>
#include <cstdint>

struct PicPrinterSpecA;  // 144 bytes
struct PicPrinterSpecW;  // 272
struct PicPrintingInfoA; // 960
struct PicPrintingInfoW; // 1848
struct PicPresetSelect;  // 152
struct PicPresetA;       // 1304
struct PicPresetW;       // 2604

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

// The narrow forms keep the first 40 bytes of a value entry and the first 28 of a range header or entry.
struct PicValueEntryA {
    int32_t value, changeRequest, hold, sourceBits, state, auxiliary;
    int32_t pair[2];
    int32_t reserved[2];
};
struct PicRangeHeaderA {
    int32_t changed;
    int32_t count;
    int16_t auxiliary;
    uint8_t reserved[18];
};
struct PicRangeEntryA {
    int32_t value;
    int32_t enabled;
    int32_t limits[4];
    int32_t reserved;
};

inline constexpr int kPicDataEntries = 18, kPicReservedFirst = 9, kPicReservedSecond = 15;

struct PicDataW {
    PicValueEntry entries[kPicDataEntries]; // items 1, 4, 5, 2, 6, 7, 8, 9, 10, 11, 3, 13, 14, 15, 16, 17, 12, hint
    uint8_t reserved1080[60];
    uint32_t selector;
    PicValueEntry reservedFirst[kPicReservedFirst]; // items 1000 to 1008
    PicValueEntry unnamed;
    PicValueEntry reservedSecond[kPicReservedSecond]; // items 1009 to 1023
    uint8_t reserved2644[724];
};
struct PicDataA {
    PicValueEntryA entries[kPicDataEntries];
    uint8_t zero720[40];
    uint32_t selector;
    PicValueEntryA reservedFirst[kPicReservedFirst];
    PicValueEntryA reservedSecond[kPicReservedSecond];
    uint8_t zero1724[312];
};
struct PicRangeW {
    uint8_t bytes[18000];
};
struct PicRangeA {
    uint8_t bytes[10336];
};

static_assert(sizeof(PicValueEntry) == 60 && sizeof(PicRangeHeader) == 48 && sizeof(PicRangeEntry) == 48);
static_assert(sizeof(PicValueEntryA) == 40 && sizeof(PicRangeHeaderA) == 28 && sizeof(PicRangeEntryA) == 28);
static_assert(offsetof(PicValueEntry, changeRequest) == 4 && offsetof(PicValueEntry, hold) == 8 &&
              offsetof(PicValueEntry, sourceBits) == 12 && offsetof(PicValueEntry, state) == 16 &&
              offsetof(PicValueEntry, auxiliary) == 20 && offsetof(PicValueEntry, pair) == 24);
static_assert(offsetof(PicRangeHeader, count) == 4 && offsetof(PicRangeHeader, auxiliary) == 8 &&
              offsetof(PicRangeEntry, enabled) == 4 && offsetof(PicRangeEntry, limits) == 8);
static_assert(sizeof(PicDataW) == 3368 && offsetof(PicDataW, reserved1080) == 1080 &&
              offsetof(PicDataW, selector) == 1140 && offsetof(PicDataW, reservedFirst) == 1144 &&
              offsetof(PicDataW, unnamed) == 1684 && offsetof(PicDataW, reservedSecond) == 1744 &&
              offsetof(PicDataW, reserved2644) == 2644);
static_assert(sizeof(PicDataA) == 2036 && offsetof(PicDataA, zero720) == 720 && offsetof(PicDataA, selector) == 760 &&
              offsetof(PicDataA, reservedFirst) == 764 && offsetof(PicDataA, reservedSecond) == 1124 &&
              offsetof(PicDataA, zero1724) == 1724);
static_assert(sizeof(PicRangeW) == 18000 && sizeof(PicRangeA) == 10336);

// Where an item lives: its value entry in the wide data record, and its range group (header, first
// entry, room) in both range records; a header of -1 means the item has no range group.
struct PicItemPlace {
    int32_t item;
    int32_t valueAt;
    int32_t headerAt;
    int32_t entriesAt;
    int32_t capacity;
    int32_t narrowHeaderAt;
    int32_t narrowEntriesAt;
};
inline constexpr PicItemPlace kPicItemPlaces[] = {
    {1, 0, 0, 48, 60, 0, 28},
    {4, 60, 2928, 2976, 2, 1708, 1736},
    {5, 120, 3072, 3120, 2, 1792, 1820},
    {2, 180, 3216, 3264, 200, 1876, 1904},
    {6, 240, -1, -1, 0, -1, -1},
    {7, 300, -1, -1, 0, -1, -1},
    {8, 360, 12864, 12912, 3, 7504, 7532},
    {9, 420, 13056, 13104, 30, 7616, 7644},
    {10, 480, 14544, 14592, 10, 8484, 8512},
    {11, 540, 15072, 15120, 5, 8792, 8820},
    {3, 600, -1, -1, 0, -1, -1},
    {13, 660, 15360, 15408, 5, 8960, 8988},
    {14, 720, 15648, 15696, 5, 9128, 9156},
    {15, 780, -1, -1, 0, -1, -1},
    {16, 840, 15952, 16000, 6, 9312, 9340},
    {17, 900, 16288, 16336, 3, 9508, 9536},
    {12, 960, 16480, 16528, 16, 9620, 9648},
};
// The four words between item 14's and item 16's groups, wide and narrow.
inline constexpr int32_t kPicRangeWordsAt = 15936, kPicRangeWordsNarrowAt = 9296, kPicRangeWords = 4;

// The printing information: paper and printable area in device units, the device name and model id.
struct PicPrintingInfoA {
    int32_t item7;
    int32_t paperSize[2];
    int32_t printableSize[2];
    int32_t deviceResolution[2];
    int32_t physicalSize[2];
    int32_t outputResolution[2];
    int16_t originElement1;
    int16_t originElement0;
    int16_t cutOffset;
    int16_t cutCompanion;
    int32_t item12IsThree;
    int32_t takesRollLength;
    char deviceName[512];
    char modelId[256];
    int32_t item9;
    int32_t optionalArea[2];
    int32_t item50;
    int32_t item12IsSeven;
    int32_t sourceStatus;
    uint8_t zero852[108];
};
// The wide record copies the narrow one's first 60 bytes and its bytes 828 to 851.
struct PicPrintingInfoW {
    uint8_t head[60];
    char16_t deviceName[512];
    char16_t modelId[256];
    uint8_t tail[24];
    uint8_t zero1620[228];
};
inline constexpr size_t kPicInfoHeadBytes = 60, kPicInfoTailAt = 828, kPicInfoTailBytes = 24;
static_assert(sizeof(PicPrintingInfoA) == 960 && offsetof(PicPrintingInfoA, paperSize) == 4 &&
              offsetof(PicPrintingInfoA, outputResolution) == 36 && offsetof(PicPrintingInfoA, originElement1) == 44 &&
              offsetof(PicPrintingInfoA, cutCompanion) == 50 && offsetof(PicPrintingInfoA, item12IsThree) == 52 &&
              offsetof(PicPrintingInfoA, takesRollLength) == 56 && offsetof(PicPrintingInfoA, deviceName) == 60 &&
              offsetof(PicPrintingInfoA, modelId) == 572 && offsetof(PicPrintingInfoA, item9) == 828 &&
              offsetof(PicPrintingInfoA, optionalArea) == 832 && offsetof(PicPrintingInfoA, item50) == 840 &&
              offsetof(PicPrintingInfoA, item12IsSeven) == 844 && offsetof(PicPrintingInfoA, sourceStatus) == 848 &&
              offsetof(PicPrintingInfoA, zero852) == 852);
static_assert(sizeof(PicPrintingInfoW) == 1848 && offsetof(PicPrintingInfoW, deviceName) == 60 &&
              offsetof(PicPrintingInfoW, modelId) == 1084 && offsetof(PicPrintingInfoW, tail) == 1596 &&
              offsetof(PicPrintingInfoW, zero1620) == 1620);

// What the page dialog of the function table is given and answers.
struct PicPropertiesRequest {
    void* window;
    int32_t startPageKind;
    int32_t outcome; // 2 on entry, 1 when the dialog ended with OK and the settings were taken
};

// The extended commands' records; the size argument is the header's size, the DEVMODE follows it.
inline constexpr int32_t kPicDevModeRecordA = 1040, kPicDevModeRecordW = 2064, kPicStartPageRecord = 1032;
struct PicDevModeRecordHead {
    int64_t refresh; // 1: refresh as after a confirmed dialog
    int64_t length;  // dmSize + dmDriverExtra of the DEVMODE that follows
};

// The caller's filters of a preset selection; -1 in a filter takes any value.
struct PicPresetSelect {
    int32_t source;
    int32_t sourceOption;
    int32_t paperId;
    int32_t presetType; // 10000: any type, only the best preset
    int32_t colorSetting;
    int32_t userOnly; // non-zero: only ids above 9999, and a list file must be named
    uint8_t reserved[128];
};
// One selectable preset as the get operations give it; the whole record is zeroed first.
struct PicPresetA {
    int32_t presetId;
    char name[256];
    char message[1024];
    uint8_t zero1284[20];
};
struct PicPresetW {
    int32_t presetId;
    char16_t name[256];
    char16_t message[1024];
    uint8_t zero2564[40];
};
static_assert(sizeof(PicPresetSelect) == 152 && offsetof(PicPresetSelect, sourceOption) == 4 &&
              offsetof(PicPresetSelect, paperId) == 8 && offsetof(PicPresetSelect, presetType) == 12 &&
              offsetof(PicPresetSelect, colorSetting) == 16 && offsetof(PicPresetSelect, userOnly) == 20 &&
              offsetof(PicPresetSelect, reserved) == 24);
static_assert(sizeof(PicPresetA) == 1304 && offsetof(PicPresetA, name) == 4 && offsetof(PicPresetA, message) == 260 &&
              offsetof(PicPresetA, zero1284) == 1284);
static_assert(sizeof(PicPresetW) == 2604 && offsetof(PicPresetW, name) == 4 && offsetof(PicPresetW, message) == 516 &&
              offsetof(PicPresetW, zero2564) == 2564);

// Every field lies at its natural alignment, so the layouts need no packing; the asserts hold them.

// Record conversions: the target is cleared and every field not listed stays zero.
void ConvertPicDataAToW(PicDataW* out, const PicDataA* in);
void ConvertPicDataWToA(PicDataA* out, const PicDataW* in);
void ConvertPicRangeWToA(PicRangeA* out, const PicRangeW* in);
// The wide printing information from the narrow one (the target is cleared first); 10 when a text does not convert.
int32_t ConvertPrintingInfoAToW(PicPrintingInfoW* out, const PicPrintingInfoA* in);
