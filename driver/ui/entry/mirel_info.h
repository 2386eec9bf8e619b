// The context the job engine opens for a set of CreateStruct calls: the handle, the job block and the
// build state of the records. Opaque to the job engine; the layout is ours.
#pragma once

#include "mirel_request.h"

#include <windows.h>

#include <cstdint>

class CData;

// One per handle, zeroed with it. Once `error` is set every further allocation through it fails.
struct StructBuildState {
    int32_t error;
    uint16_t jobVersion;  // data header byte 140
    uint16_t pageVersion; // 141
    uint16_t jobBlock1;   // 143
    uint16_t jobBlock2;   // 144
    uint16_t jobBlock3;   // 145
    uint16_t jobBlock4;   // 146
    uint16_t jobBlock5;   // 147
    uint32_t pageBlock3;  // 148
    uint32_t brsBlock;    // 149
    int32_t brsFlags;
    int32_t brsRead;        // 1 once "BRSInfo" was read: only then is it written back
    WCHAR* brsResponsePath; // 520-byte buffers, or null
    WCHAR* brsExtractedPath;
};

enum : int32_t { kBuildOk = 0, kBuildBadRequest = 1, kBuildOutOfMemory = 2 };

// MirelBlock flags.
enum : uint32_t {
    kMirelAlways = 0x1,
    kMirelManualDuplexBack = 0x2,
    kMirelManualDuplex = 0x4,
    kMirelDuplexMarker = 0x8,
    kMirelFlag10 = 0x10,
    kMirelForceColor = 0x80,
    kMirelFlag100 = 0x100,
    kMirelFlag200 = 0x200,
    kMirelFlag400 = 0x400,
    kMirelIccProfile = 0x800,
};

struct MirelBlock {
    uint32_t zero0;
    CData* settings;
    uint32_t flags;
    uint32_t zero1;
    char* statusText;
    uint32_t statusLength;
    WCHAR* jobText1;
    uint32_t jobText1Length;
    WCHAR* jobText2;
    uint32_t jobText2Length;
    void* writeCallback;
    void* callbackUserData;
    int32_t colorAtCreation;
    int32_t iccClass;
    uint32_t zero2[2];
};

struct MirelInfo {
    StructBuildState* build;
    MirelBlock* block;
    HANDLE printer;
    void* reserved[2];
};

// Zeroed movable global blocks, locked while handed out, freed through the pointer. Their own namespace
// keeps them apart from the job engine's blocks of the same name where one program links both.
namespace mirel {
void* AllocLockedBlock(SIZE_T bytes);
void FreeLockedBlock(void* block);
} // namespace mirel
using mirel::AllocLockedBlock;
using mirel::FreeLockedBlock;
// Allocation through a build state: fails once the state holds an error, sets 2 when memory runs out.
void* BuildAlloc(StructBuildState* state, SIZE_T bytes);

// The colour a job forces: the selection state cleared, the settings marked changed, the colour set, each
// with its rule.
void ForceColorMode(CData& settings, short color);
// The class stored for a colour profile file, -1 when no profile applies (then `applies` stays false).
int ClassifyColorProfile(CData& settings, const WCHAR* path, bool* applies);

// Bound by ordinal by the job engine.
VKR_API MirelInfo* CreateMirelInfo(const MirelRequest* request);
VKR_API int DestroyMirelInfo(MirelInfo* info);
