// Record kind 1: the job-wide parameters of the band writer's job start, which reads it by its version.
#pragma once

#include <cstddef>
#include <cstdint>

// Lays out the job record as a fixed 200-byte block whose pointer members lead to separate
// sub-blocks, paths and texts. The static asserts pin sizes and offsets, so a change that shifts a
// pinned member stops the build instead of moving what the reader finds. The figures hold only
// with 8-byte pointers. BuildJobParameterRecord makes the record from the settings, and
// FreeJobParameterRecord releases it.
struct JobRecordBlock2 {
    uint16_t version;
    uint8_t reserved2[2];
    uint32_t flags;
    int32_t value8;
    int32_t value12;
    int32_t value16;
    // From here the number in a name is not its offset: byte409 sits at 20 and byte418 at 38,
    // while value8 to value16 do sit at 8, 12 and 16.
    int16_t byte409;
    uint16_t byte410;
    uint16_t byte411;
    uint16_t byte412;
    uint32_t byte413;
    uint16_t byte414;
    uint16_t platen;
    uint16_t rotation;
    uint16_t byte418;
};
static_assert(sizeof(JobRecordBlock2) == 40);
static_assert(offsetof(JobRecordBlock2, byte409) == 20);
static_assert(offsetof(JobRecordBlock2, byte413) == 28);
static_assert(offsetof(JobRecordBlock2, byte418) == 38);

struct JobRecordBlock3 {
    uint16_t version;
    uint8_t reserved2[6];
    char* inkCodes; // 260 bytes
    uint32_t inkCodeCount;
    // Spells out the gap at bytes 20 to 23, since the pointer after it must start at a multiple of
    // 8, here 24.
    uint8_t reserved20[4];
    char* jobText1; // 520 bytes, at most 62 used
    uint32_t jobText1Length;
    uint8_t reserved36[4];
    char* jobText2; // 520 bytes, at most 126 used
    uint32_t jobText2Length;
    uint32_t zero52;
    uint32_t zero56;
    uint8_t reserved60[4];
};
static_assert(sizeof(JobRecordBlock3) == 64);
static_assert(offsetof(JobRecordBlock3, inkCodes) == 8);
static_assert(offsetof(JobRecordBlock3, jobText1) == 24);
static_assert(offsetof(JobRecordBlock3, jobText2) == 40);
static_assert(offsetof(JobRecordBlock3, zero56) == 56);

// With no pointers inside, this block aligns to 4, so its 28 bytes need no padding at the end.
struct JobRecordBlock4 {
    uint16_t version;
    uint8_t reserved2[2];
    int32_t outerWidth;
    int32_t outerHeight;
    int32_t innerWidth;
    int32_t innerHeight;
    int32_t xOffset;
    int32_t yOffset;
};
static_assert(sizeof(JobRecordBlock4) == 28);

struct JobRecordBlock5 {
    uint16_t version;
    uint8_t reserved2[6];
    // The count takes the first byte, which leaves room for at most seven one-byte codes.
    uint8_t* codes; // 8 bytes: count, then the codes
};
static_assert(sizeof(JobRecordBlock5) == 16);

struct JobRecordBrsBlock {
    // The version is 32 bits wide here, not 16 as in the other blocks, and the pointers follow at
    // 8 and 16.
    uint32_t version;
    uint8_t reserved4[4];
    char* modulePath;    // 520 bytes
    char* extractedPath; // 520 bytes
};
static_assert(sizeof(JobRecordBrsBlock) == 24);

struct JobParameterRecord {
    uint16_t version;
    uint8_t reserved2[2];
    int32_t seven;
    // The 56 is no offset, as this member sits at 8 and variant60 at 104; zero80, zero96 and
    // zero176 do carry their offsets.
    int32_t variant56;
    int32_t xResolution;
    int32_t yResolution;
    int32_t mode44;
    int32_t mode46;
    int32_t printableWidth;
    int32_t printableHeight;
    int32_t bandWidth;
    int32_t bandHeight;
    int32_t pageWidth;
    int32_t pageHeight;
    uint32_t dword848;
    int32_t topOffset;
    uint32_t mediaId;
    int32_t passKind;
    int32_t copies;
    uint32_t flagsA;
    uint32_t flagsB;
    uint32_t zero80;
    int32_t sourceId;
    int32_t paperId;
    uint16_t allOnes;
    uint8_t reserved94[2];
    uint8_t zero96[8];
    int32_t variant60;
    uint8_t reserved108[4];
    void* block1;
    int32_t borderlessLeft;
    uint8_t reserved124[4];
    char* statusText; // 260 bytes
    JobRecordBlock2* block2;
    JobRecordBlock3* block3;
    JobRecordBlock4* block4;
    uint32_t word828;
    uint8_t reserved164[4];
    JobRecordBlock5* block5;
    uint32_t zero176;
    uint8_t reserved180[4];
    char* outputModulePath; // 520 bytes
    JobRecordBrsBlock* brs;
};
static_assert(sizeof(JobParameterRecord) == 200);
static_assert(offsetof(JobParameterRecord, variant56) == 8);
static_assert(offsetof(JobParameterRecord, printableWidth) == 28);
static_assert(offsetof(JobParameterRecord, pageHeight) == 48);
static_assert(offsetof(JobParameterRecord, topOffset) == 56);
static_assert(offsetof(JobParameterRecord, flagsA) == 72);
static_assert(offsetof(JobParameterRecord, sourceId) == 84);
static_assert(offsetof(JobParameterRecord, allOnes) == 92);
static_assert(offsetof(JobParameterRecord, variant60) == 104);
static_assert(offsetof(JobParameterRecord, block1) == 112);
static_assert(offsetof(JobParameterRecord, borderlessLeft) == 120);
static_assert(offsetof(JobParameterRecord, statusText) == 128);
static_assert(offsetof(JobParameterRecord, block2) == 136);
static_assert(offsetof(JobParameterRecord, block4) == 152);
static_assert(offsetof(JobParameterRecord, word828) == 160);
static_assert(offsetof(JobParameterRecord, block5) == 168);
static_assert(offsetof(JobParameterRecord, zero176) == 176);
static_assert(offsetof(JobParameterRecord, outputModulePath) == 184);
static_assert(offsetof(JobParameterRecord, brs) == 192);

// Job text limits of block 3 in bytes.
inline constexpr uint32_t kJobText1Limit = 62;
// Both limits count bytes, not characters: in a double-byte code page 62 bytes may hold only 31
// characters.
inline constexpr uint32_t kJobText2Limit = 126;

struct MirelInfo;
inline constexpr size_t kCodeListSize = 8;
// Built from the handle's settings and the model; null when an allocation fails (the build state says why).
JobParameterRecord* BuildJobParameterRecord(MirelInfo* info);
// Gets the record without its MirelInfo, so it can reach only what the record points to;
// DestroyStruct turns null away before calling it.
void FreeJobParameterRecord(JobParameterRecord* record);
// A job text in the system code page cut to `limit` bytes, a trailing lead byte dropped; its length.
uint32_t AnsiJobText(const char16_t* text, uint32_t length, char* out, uint32_t limit);
