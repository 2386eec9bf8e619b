// The request the job engine fills for CreateMirelInfo. Built by another module, so the layout is pinned.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// Only bytes 0..11 are read; the job engine's own view of this record may be longer.
struct MirelJobFlags {
    void* callbackUserData;
    uint32_t flags;
    uint32_t reserved;
};
static_assert(sizeof(MirelJobFlags) == 16);
static_assert(offsetof(MirelJobFlags, flags) == 8);

struct MirelRequest {
    const void* devMode;
    const MirelJobFlags* jobFlags;
    const WCHAR* jobText1;
    const WCHAR* jobText2;
    void* writeCallback;
    const WCHAR* printerName;
};
static_assert(sizeof(MirelRequest) == 48);
static_assert(offsetof(MirelRequest, jobFlags) == 8);
static_assert(offsetof(MirelRequest, jobText1) == 16);
static_assert(offsetof(MirelRequest, jobText2) == 24);
static_assert(offsetof(MirelRequest, writeCallback) == 32);
static_assert(offsetof(MirelRequest, printerName) == 40);

// Bits of the job flags J.
enum : uint32_t {
    kJobManualDuplexBack = 0x1,
    kJobDuplexMarker = 0x4,
    kJobForceMono = 0x10,
    kJobFlag20 = 0x20,
    kJobForceColor = 0x80,
    kJobFlag100 = 0x100,
    kJobFlag200 = 0x200,
    kJobFlag400 = 0x400,
};
