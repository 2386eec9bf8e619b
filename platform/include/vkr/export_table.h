// One row of a module's export table, generated from its export file by the build.
#pragma once
#ifndef VKR_INCLUDE_VKR_EXPORT_TABLE_H
#define VKR_INCLUDE_VKR_EXPORT_TABLE_H

extern "C" {
struct VkrExportEntry {
    unsigned ordinal; // 0 when the export has none
    unsigned flags;   // bit 0: reachable by ordinal only
    const char* name; // the name GetProcAddress answers to
    const char* symbol;
};

// A module may export "vkr_export_withdrawn" (by ordinal only): GetProcAddress then hides every name for
// which it answers nonzero, so that a stand-in scripted by a test can lack some of its exports.
using VkrExportWithdrawnProc = int (*)(const char* name);
}
#endif // VKR_INCLUDE_VKR_EXPORT_TABLE_H
