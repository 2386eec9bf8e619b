// Record kind 2: the modules the band writer loads and the output callback. Read by another module.
#pragma once

#include <cstddef>
#include <cstdint>

struct ModuleOutputRecord {
    char* halftoneModulePath; // 520-byte ANSI buffers
    char* rasterModulePath;
    char** dataModulePaths; // `count` pointers then `count` 520-byte strings, one block; null for 0
    int32_t count;
    void* writeCallback;
    void* callbackUserData;
};
static_assert(sizeof(ModuleOutputRecord) == 48);
static_assert(offsetof(ModuleOutputRecord, dataModulePaths) == 16);
static_assert(offsetof(ModuleOutputRecord, count) == 24);
static_assert(offsetof(ModuleOutputRecord, writeCallback) == 32);
static_assert(offsetof(ModuleOutputRecord, callbackUserData) == 40);

inline constexpr size_t kModulePathBytes = 520;
inline constexpr int32_t kMaxDataModules = 8;
