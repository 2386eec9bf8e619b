// The correction parameter file: a tagged file of entries with match keys, its field table, its reader,
// and the record that holds the entries matching one job.
#pragma once

#include <cstdint>

#include "qc_records.h"

enum : int {
    QCPF_ERR_ARG = 256,
    QCPF_ERR_MEMORY = 272,
    QCPF_ERR_OPEN = 288,
    QCPF_ERR_SHORT = 290,
    QCPF_ERR_FORMAT = 512,
    QCPF_ERR_SELF = 513,
    QCPF_ERR_SIGNATURE = 514,
    QCPF_ERR_BYTE_ORDER = 515,
    QCPF_NO_MATCH = 516,
    QCPF_ERR_KEYS = 518,
};

enum { QCPF_TAGS = 107, QCPF_HEADER_BYTES = 98, QCPF_MAX_HSB = 8, QCPF_MAX_POINTS = 10 };

inline constexpr char QCPF_SIGNATURE[20] = "ORVEXCardelvintosRP";

struct QCParamFieldDesc {
    uint8_t size; // 1, 2 or 4 bytes in the newer layout
    uint8_t isSigned;
    int32_t minimum;
    int32_t maximum;
};

struct QCParamTagDesc {
    uint16_t tag;
    uint8_t isList; // 0x130F and 0x1310, read by their own readers
    uint8_t fieldCount;
    QCParamFieldDesc fields[9];
};

// The field table, one element per tag index.
const QCParamTagDesc& QCParamFile_TagDesc(int index);

// One sub-record of an HSB adjustment list, 20 bytes in the file.
struct QCHsbAdjustSub {
    uint16_t infH1Size, minH, maxH, infH2Size;
    uint8_t infS1Size, minS, maxS, infS2Size;
    uint8_t infB1Size, minB, maxB, infB2Size;
    int16_t hueShift;
    int8_t saturationShift;
    int8_t brightnessShift;
};
static_assert(sizeof(QCHsbAdjustSub) == 20, "a sub-record is 20 bytes as in the file");

struct QCHsbAdjustList {
    uint8_t count;
    uint8_t reserved;
    QCHsbAdjustSub subs[QCPF_MAX_HSB];
};

struct QCToneCurveList {
    uint8_t counts[3];
    uint8_t pairs[3][QCPF_MAX_POINTS][2]; // input, output
};

struct QCParamFileLists {
    uint16_t hsbCount;
    uint16_t curveCount;
    QCHsbAdjustList* hsb;
    QCToneCurveList* curves;
};

struct QCParamFileEntry {
    uint16_t inUse;
    uint16_t tag;
    uint16_t entryLength;
    uint16_t headerLength;
    uint16_t key1, key2, key3;
    uint8_t key4, key5;
    uint16_t key6, key7;
    uint8_t values[20];
    int16_t hsbListIndex;
    int16_t curveListIndex;
};

struct QCMatchKey {
    uint16_t set;
    int16_t value;
};

// The job's keys: first and second job key, colour-space kind, colour information, correction mode,
// file key.
struct QCMatchKeys {
    QCMatchKey jobKey1, jobKey2, colorSpaceKind, colorInfo, correctionMode, fileKey;
};

struct QCParamFileHeader {
    char signature[20];
    char version[4];
    uint16_t byteOrder;
    uint16_t reserved;
    uint32_t endOffset;
    uint8_t description1[32];
    uint8_t description2[20];
    uint16_t reservedWord;
    uint16_t entryCount;
};

struct QCParamFileReader {
    QCParamFileReader* self;
    QCMatchKeys matchKeys;
    QCParamFileHeader header;
    QCParamFileEntry* entries;
    uint32_t entryCount;
    QCParamFileLists lists;
    void* entryBlock;
    void* hsbBlock;
    void* curveBlock;
    void* block;
    uint8_t bigEndian; // the byte order of the read in progress
};

// Where the reader takes its bytes from: a file, or memory for the fuzz target.
struct QCParamSource {
    void* context;
    // Reads up to n bytes at the position; the count read.
    uint32_t (*read)(void* context, void* to, uint32_t n);
    // Moves to an absolute offset: 0, or non-zero when it fails.
    int (*seek)(void* context, uint32_t offset);
    uint64_t size;
};

int QCParamFile_TagIndex(uint16_t tag);
int QCParamFile_ValueSize(uint16_t tag);
int QCParamFile_InitReader(QCParamFileReader* reader);
int QCParamFile_ReleaseReader(QCParamFileReader* reader);
int QCParamFile_InitEntry(QCParamFileEntry* entry);
int QCParamFile_CheckKeys(QCParamFileEntry* entry);
int QCParamFile_Version(const char version[4]);
int QCParamFile_Read(QCParamFileReader* reader, const char* path);
int QCParamFile_ReadSource(QCParamFileReader* reader, const QCParamSource* source);
// Value i of an entry as its field descriptor gives it (signed or not), whatever the layout.
int32_t QCParamFile_EntryValue(const QCParamFileReader* reader, const QCParamFileEntry* entry, int i);

int QCParamRecord_Clear(QCParamRecord* record);
int QCParamFile_MatchKeys(const QCMatchKeys* keys, const QCParamFileEntry* entry);
int QCParamFile_ApplyEntries(QCParamFileReader* reader, QCParamRecord* record);
int QCParamRecord_ClearByVersion(const QCParamFileReader* reader, QCParamRecord* record);
int QCParamFile_LoadRecord(const QCSessionParams* params, const QCCorrSettings* settings,
                           QCParamRecord* record);
// LoadRecord over a reader that the caller fills from its own source (tests and the fuzz target).
int QCParamFile_LoadRecordFrom(const QCSessionParams* params, const QCCorrSettings* settings,
                               QCParamRecord* record, const QCParamSource* source);
