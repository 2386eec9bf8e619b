// One row of a module's export table, generated from its export file by the build.
#pragma once

extern "C" {
struct VkrExportEntry {
    unsigned ordinal; // 0 when the export has none
    unsigned flags;   // bit 0: reachable by ordinal only
    const char* name; // the name GetProcAddress answers to
    const char* symbol;
};
}
