// The resource bundle: what the resource compiler writes and what a module carries in its section
// ".vkr_resources" (symbols vkr_resource_bundle and vkr_resource_bundle_size).
//
// Layout, all numbers little-endian, all offsets from the start of the bundle:
//
//   VkrResourceBundleHeader                      (24 bytes)
//   VkrResourceEntry[entryCount]                 (28 bytes each), sorted by type, name, language
//   names: NUL-terminated UTF-16 strings, each 2-byte aligned; names are stored in upper case
//   data: one block per entry, each 8-byte aligned
//
// A type or name is a 16-bit id when its name offset is 0, else the string at that offset. The data of
// each entry is the resource as Windows lays it out: dialog templates (DLGTEMPLATE/DLGTEMPLATEEX), menu
// templates (MENU/MENUEX), string blocks of 16 counted strings, accelerator tables, the VS_VERSIONINFO
// tree, bitmaps as DIBs without the file header, icons and cursors as group directories plus images.
#pragma once
#ifndef VKR_INCLUDE_VKR_RESOURCE_BUNDLE_H
#define VKR_INCLUDE_VKR_RESOURCE_BUNDLE_H

#include <cstddef>
#include <cstdint>

#define VKR_RESOURCE_MAGIC "VKRRES01"
#define VKR_RESOURCE_VERSION 1u

extern "C" {
struct VkrResourceBundleHeader {
    char magic[8];
    uint32_t version;
    uint32_t size; // total bytes of the bundle
    uint32_t entryCount;
    uint32_t entryOffset;
};

struct VkrResourceEntry {
    uint32_t typeId;
    uint32_t typeName; // offset of the type's name, 0 when the type is typeId
    uint32_t nameId;
    uint32_t nameName; // offset of the name, 0 when the name is nameId
    uint32_t language; // LANGID in the low 16 bits; the high 16 bits hold the memory flags
    uint32_t dataOffset;
    uint32_t dataSize;
};
}

static_assert(sizeof(VkrResourceBundleHeader) == 24);
static_assert(sizeof(VkrResourceEntry) == 28);
static_assert(offsetof(VkrResourceEntry, dataOffset) == 20);
#endif // VKR_INCLUDE_VKR_RESOURCE_BUNDLE_H
