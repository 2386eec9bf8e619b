// The records the graphics module hands to Jobengine: the job record (copied into every job context and
// into the preview's job data file), its log settings, the printer-information and page-information
// records, the UI module's margin record and the fields of the print object that Jobengine touches.
// Every layout is fixed by the producers, so each field is pinned to its byte.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// Debug log and output dump settings (inside the job record; the print object points at its own copy).
struct LogSettings {
    uint8_t reserved0[4];
    uint32_t logOn;
    uint8_t reserved8[4];
    uint32_t largestLogSize;
    WCHAR logPath[260];
    WCHAR logName[260];
    uint32_t dumpOn;
    uint32_t largestDumpFiles;
    uint32_t largestDumpMegabytes;
    WCHAR dumpFolder[260];
    WCHAR dumpFileName[260];
    uint32_t dumpFilesFound;
    int64_t dumpTotalSize;
};
static_assert(sizeof(LogSettings) == 2120);
static_assert(offsetof(LogSettings, logOn) == 4 && offsetof(LogSettings, largestLogSize) == 12);
static_assert(offsetof(LogSettings, logPath) == 16 && offsetof(LogSettings, logName) == 536);
static_assert(offsetof(LogSettings, dumpOn) == 1056 && offsetof(LogSettings, largestDumpFiles) == 1060);
static_assert(offsetof(LogSettings, largestDumpMegabytes) == 1064 &&
              offsetof(LogSettings, dumpFolder) == 1068);
static_assert(offsetof(LogSettings, dumpFileName) == 1588 && offsetof(LogSettings, dumpFilesFound) == 2108);
static_assert(offsetof(LogSettings, dumpTotalSize) == 2112);

// One barcode font slot; its fields belong to the barcode objects.
struct BarcodeFontEntry {
    uint8_t bytes[136];
};

// The job record: a fixed part of 1224 bytes, then a second part whose size (counted from byte 1224)
// stands at byte 1224; at most 16720 bytes in all.
struct JobRecord {
    uint16_t recordFlags; // 0x4000: printed through the render module
    uint16_t turnFlag;
    uint32_t logicalWidth;
    uint32_t logicalHeight;
    uint32_t sheetWidth;
    uint32_t sheetHeight;
    uint8_t reserved20[8];
    uint32_t bitmapTableCapacity;
    uint8_t reserved32[4];
    int16_t orientation; // 1 portrait, 2 landscape
    uint8_t reserved38[6];
    int16_t outputSelector;
    uint8_t reserved46[2];
    int16_t correctionValue48;
    uint8_t cacheResetBits; // bit 0: reset the object caches before every sheet
    uint8_t reserved51[5];
    WCHAR driverDataFile[260];
    uint8_t reserved576[128];
    WCHAR printerName[260];
    // Second part.
    uint16_t secondPartSize;
    uint8_t reserved1226[4];
    int16_t paperMode; // 3: label mode
    uint8_t reserved1232[4];
    uint16_t resolutionX;
    uint16_t resolutionY;
    uint8_t reserved1240[2];
    uint16_t layoutFlags;
    uint8_t reserved1244[22];
    uint16_t imposition;
    int16_t pageOrder;
    int16_t twoUpSplit;
    int16_t gapDirection;
    int16_t labelGap;
    uint8_t reserved1276[2];
    int16_t positionV;
    int16_t positionH;
    uint8_t reserved1282[2];
    uint8_t outputBits; // bit 1: render kind 2; bit 3: black-only detection
    uint8_t reserved1285;
    int16_t pageOrderMode;
    uint8_t reserved1288[22];
    int16_t correctionPreset; // byte 1310
    uint8_t reserved1312[48];
    int16_t correctionOn; // 2: image correction
    uint8_t reserved1362[2];
    int16_t renderKind2;
    uint16_t correctionMode; // byte 1366
    uint16_t correctionValue1368;
    uint8_t reserved1370[2];
    uint16_t correctionFlags; // byte 1372, low 15 bits
    uint16_t correctionValue1374;
    int32_t correctionValue1376;
    int32_t correctionLevel; // byte 1380
    uint8_t reserved1384[2];
    int16_t forceRenderKind3;
    uint8_t jobFlagBits1388; // bit 0: with layout flag 0x100 sets job flag 0x400
    uint8_t reserved1389[537];
    uint16_t stampWord; // byte 1926
    uint8_t reserved1928[48];
    WCHAR bandModeKey[32]; // byte 1976, key name under SOFTWARE\Orvex\PRINTER
    uint32_t jobOptions;   // byte 2040
    int16_t cellCode;
    uint8_t reserved2046[6];
    uint32_t decorationBits; // byte 2052
    uint8_t reserved2056[32];
    uint32_t labelWidth360;
    uint32_t labelHeight360;
    uint8_t reserved2096[44];
    uint32_t featureBits; // byte 2140
    uint8_t reserved2144[16];
    int32_t correctionValue2160;
    WCHAR sourceProfile[3][16];      // transforms 1, 3, 2
    WCHAR destinationProfile[3][16]; // transforms 1, 3, 2
    uint32_t intentCode[3];          // transforms 1, 3, 2
    uint8_t transformBits;           // bits 3, 4, 5: build transform 1, 3, 2
    uint8_t reserved2369[3];
    uint64_t iccNameValue;
    uint8_t reserved2380[32];
    LogSettings log; // byte 2412
    uint8_t reserved4532[28];
    uint32_t barcodeFontCount; // byte 4560
    BarcodeFontEntry barcodeFonts[60];
    uint32_t barcodeWord; // byte 12724
    // The job's tone adjustment of colours and images: on when toneOn is non-zero and both values are
    // in range (contrast -50..50, brightness 0..50).
    uint32_t toneOn;        // byte 12728
    int32_t toneContrast;   // byte 12732
    int32_t toneBrightness; // byte 12736
    uint8_t reserved12740[3952];
    uint32_t barcodeResolutionX; // byte 16692
    uint32_t barcodeResolutionY;
    uint8_t reserved16700[4];
    uint32_t twoPassBits; // byte 16704: bit 5 or bit 10
    uint8_t reserved16708[12];
};

inline constexpr size_t kJobRecordFixedPart = 1224;
inline constexpr size_t kJobRecordLargest = 16720;

static_assert(sizeof(JobRecord) == kJobRecordLargest);
static_assert(offsetof(JobRecord, logicalWidth) == 4 && offsetof(JobRecord, sheetWidth) == 12);
static_assert(offsetof(JobRecord, sheetHeight) == 16 && offsetof(JobRecord, bitmapTableCapacity) == 28);
static_assert(offsetof(JobRecord, orientation) == 36 && offsetof(JobRecord, outputSelector) == 44);
static_assert(offsetof(JobRecord, correctionValue48) == 48 && offsetof(JobRecord, cacheResetBits) == 50);
static_assert(offsetof(JobRecord, driverDataFile) == 56 && offsetof(JobRecord, printerName) == 704);
static_assert(offsetof(JobRecord, secondPartSize) == 1224 && offsetof(JobRecord, paperMode) == 1230);
static_assert(offsetof(JobRecord, resolutionX) == 1236 && offsetof(JobRecord, resolutionY) == 1238);
static_assert(offsetof(JobRecord, layoutFlags) == 1242 && offsetof(JobRecord, imposition) == 1266);
static_assert(offsetof(JobRecord, pageOrder) == 1268 && offsetof(JobRecord, twoUpSplit) == 1270);
static_assert(offsetof(JobRecord, gapDirection) == 1272 && offsetof(JobRecord, labelGap) == 1274);
static_assert(offsetof(JobRecord, positionV) == 1278 && offsetof(JobRecord, positionH) == 1280);
static_assert(offsetof(JobRecord, outputBits) == 1284 && offsetof(JobRecord, pageOrderMode) == 1286);
static_assert(offsetof(JobRecord, correctionPreset) == 1310 && offsetof(JobRecord, correctionOn) == 1360);
static_assert(offsetof(JobRecord, renderKind2) == 1364 && offsetof(JobRecord, correctionMode) == 1366);
static_assert(offsetof(JobRecord, correctionValue1368) == 1368 &&
              offsetof(JobRecord, correctionFlags) == 1372);
static_assert(offsetof(JobRecord, correctionValue1376) == 1376 &&
              offsetof(JobRecord, correctionLevel) == 1380);
static_assert(offsetof(JobRecord, forceRenderKind3) == 1386 && offsetof(JobRecord, jobFlagBits1388) == 1388);
static_assert(offsetof(JobRecord, stampWord) == 1926 && offsetof(JobRecord, bandModeKey) == 1976);
static_assert(offsetof(JobRecord, jobOptions) == 2040 && offsetof(JobRecord, cellCode) == 2044);
static_assert(offsetof(JobRecord, decorationBits) == 2052 && offsetof(JobRecord, labelWidth360) == 2088);
static_assert(offsetof(JobRecord, labelHeight360) == 2092 && offsetof(JobRecord, featureBits) == 2140);
static_assert(offsetof(JobRecord, correctionValue2160) == 2160 && offsetof(JobRecord, sourceProfile) == 2164);
static_assert(offsetof(JobRecord, destinationProfile) == 2260 && offsetof(JobRecord, intentCode) == 2356);
static_assert(offsetof(JobRecord, transformBits) == 2368 && offsetof(JobRecord, iccNameValue) == 2372);
static_assert(offsetof(JobRecord, log) == 2412 && offsetof(JobRecord, barcodeFontCount) == 4560);
static_assert(offsetof(JobRecord, barcodeFonts) == 4564 && offsetof(JobRecord, barcodeWord) == 12724);
static_assert(offsetof(JobRecord, toneOn) == 12728 && offsetof(JobRecord, toneContrast) == 12732 &&
              offsetof(JobRecord, toneBrightness) == 12736);
static_assert(offsetof(JobRecord, barcodeResolutionX) == 16692 && offsetof(JobRecord, twoPassBits) == 16704);

// Layout flags (record byte 1242).
enum JobLayoutFlag : uint16_t {
    kLayoutFit = 0x1,
    kLayoutClip = 0x2,
    kLayoutLabelGap = 0x4,
    kLayoutImposition = 0x8,
    kLayoutTurned = 0x10,
    kLayoutSwapOrientation = 0x40,
    kLayoutFrame = 0x80,
    kLayoutStamp = 0x100,
    kLayoutUiMargins = 0x400,
    kLayoutDescending = 0x800,
    kLayoutCentre = 0x1000,
};

// Job option bits (record byte 2040).
enum JobOptionBit : uint32_t {
    kOptionLabelSheet = 0x1,
    kOptionRotated = 0x4,
    kOptionJobFlag800000 = 0x8,
    kOptionPageShift = 0x40,
    kOptionCorrection = 0x200,
    kOptionCellsByLabel = 0x1000,
    kOptionMarginsA = 0x10000,
    kOptionMarginsB = 0x20000,
    kOptionOptionFlag2000 = 0x200000,
    kOptionLabelLength = 0x400000,
    kOptionLabelLength2 = 0x2000000,
};

// Printer-information record (owned by the graphics module); only these fields are Jobengine's.
struct PrinterInfoRecord {
    uint8_t reserved0[40];
    int32_t handOverWord; // 0: the output set-up's job record is handed over
    uint8_t flags;        // bit 0: option flag 0x100000
    uint8_t reserved45[3];
    void* firstHandedOver;
    void* lastHandedOver;
    uint8_t reserved64[8];
    int32_t (*release)(int32_t, int32_t, void*, int32_t);
    uint8_t reserved80[24];
    HANDLE previewMapping; // preview control block, or null without a preview host
    uint8_t reserved112[24];
    HANDLE previewMutex;
};
static_assert(offsetof(PrinterInfoRecord, handOverWord) == 40 && offsetof(PrinterInfoRecord, flags) == 44);
static_assert(offsetof(PrinterInfoRecord, firstHandedOver) == 48 &&
              offsetof(PrinterInfoRecord, lastHandedOver) == 56);
static_assert(offsetof(PrinterInfoRecord, release) == 72 &&
              offsetof(PrinterInfoRecord, previewMapping) == 104);
static_assert(offsetof(PrinterInfoRecord, previewMutex) == 136);

// Page-information record of one JCSendPage; the output set-up reads its two strings.
struct PageInfoRecord {
    uint8_t reserved0[1048];
    WCHAR string1048[260];
    WCHAR string1568[260];
};
static_assert(offsetof(PageInfoRecord, string1048) == 1048 && offsetof(PageInfoRecord, string1568) == 1568);

// Margins of the UI module (DRVUIGetUIData2), in 1/360 inch.
struct UiData2 {
    int32_t m0, m1, m2, m3;
    uint16_t hasLabel; // non-zero: m4 and m5 are valid
    uint8_t reserved18[2];
    uint32_t m4;
    uint32_t m5; // label length
    uint8_t reserved28[228];
};
static_assert(offsetof(UiData2, hasLabel) == 16 && offsetof(UiData2, m4) == 20 &&
              offsetof(UiData2, m5) == 24);

// Output flags of the print object (byte 20).
enum PrintObjectFlag : uint32_t {
    kOutPending = 0x1,
    kOutPackets = 0x10,
    kOutDropMarked = 0x20,
    kOutPrinter = 0x40000000,
    kOutSpill = 0x80000000,
};

// Write callback of the print object: (user data, data, size, out written) -> non-zero on success.
typedef int32_t (*PrintObjectWrite)(void* userData, const void* data, uint32_t size, uint32_t* written);
// Band write callback (byte 56), used by the band writer's hand-over.
typedef int32_t (*PrintObjectBandWrite)(void* object, const void* data, uint32_t size);

// The graphics module's print object; only these fields are Jobengine's.
struct PrintObject {
    HANDLE printer;
    uint8_t reserved8[4];
    uint32_t pendingCount;
    uint8_t reserved16[4];
    uint32_t outputFlags;
    uint8_t* pendingBuffer;
    uint8_t reserved32[24];
    PrintObjectBandWrite bandWrite;
    uint8_t reserved64[2728];
    PrintObjectWrite writeCallback;
    void* callbackData;
    void* spillState;
    uint8_t reserved2816[16];
    uint32_t packetLeft;
    uint8_t reserved2836[4];
    CRITICAL_SECTION* printerLock;
    uint8_t reserved2848[8];
    HANDLE spillFile;
    uint32_t spillBytes;
    uint32_t spillNumber;
    WCHAR spillPath[260];
    LogSettings* log;
};
static_assert(offsetof(PrintObject, pendingCount) == 12 && offsetof(PrintObject, outputFlags) == 20);
static_assert(offsetof(PrintObject, pendingBuffer) == 24 && offsetof(PrintObject, bandWrite) == 56);
static_assert(offsetof(PrintObject, writeCallback) == 2792 && offsetof(PrintObject, callbackData) == 2800);
static_assert(offsetof(PrintObject, spillState) == 2808 && offsetof(PrintObject, packetLeft) == 2832);
static_assert(offsetof(PrintObject, printerLock) == 2840 && offsetof(PrintObject, spillFile) == 2856);
static_assert(offsetof(PrintObject, spillBytes) == 2864 && offsetof(PrintObject, spillNumber) == 2868);
static_assert(offsetof(PrintObject, spillPath) == 2872 && offsetof(PrintObject, log) == 3392);

// Spill file header: the next file's path at byte 36.
inline constexpr size_t kSpillHeaderSize = 556;
inline constexpr size_t kSpillNextPathOffset = 36;

#pragma pack(pop)
