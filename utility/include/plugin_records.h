// The records a view plug-in and the host exchange: the plug-in's information and the header at the
// start of a plug-in's data block in the host's data store.
#pragma once

#include <cstddef>
#include <cstdint>

struct PluginInfo {
    uint32_t id;
    uint32_t secondValue; // stored with the block by the host, never interpreted
    uint32_t dataSize;    // 0: the plug-in asks for no data block
};

inline constexpr uint32_t kPluginDataMagic = 0x00444E50; // "PND" and a zero byte

struct PluginDataRecord {
    uint32_t magic;
    uint32_t id;
    uint32_t secondValue;
    uint32_t dataSize; // overwritten with the stored length by CPluginDataMgr::SetData
    uint8_t reserved[16];
};

static_assert(sizeof(PluginInfo) == 12);
static_assert(offsetof(PluginInfo, id) == 0);
static_assert(offsetof(PluginInfo, secondValue) == 4);
static_assert(offsetof(PluginInfo, dataSize) == 8);
static_assert(sizeof(PluginDataRecord) == 32);
static_assert(offsetof(PluginDataRecord, magic) == 0);
static_assert(offsetof(PluginDataRecord, id) == 4);
static_assert(offsetof(PluginDataRecord, secondValue) == 8);
static_assert(offsetof(PluginDataRecord, dataSize) == 12);
static_assert(offsetof(PluginDataRecord, reserved) == 16);
