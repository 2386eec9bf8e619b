// The host's store of plug-in data blocks by plug-in id. One object lives in the host; the plug-ins reach
// it through HostSharedBlock and call it with their own copy of this code, so host and plug-ins compile
// the same source.
#pragma once

#include "plugin_records.h"

#include <afxwin.h>

#include <cstdint>
#include <memory>
#include <vector>

struct PluginDataEntry {
    uint32_t id = 0;
    uint32_t secondValue = 0;
    uint32_t thirdValue = 0;
    uint32_t size = 0;
    std::unique_ptr<CMemFile> working;
    std::unique_ptr<CMemFile> defaults; // kept, never read again
};

class CPluginDataMgr {
public:
    static constexpr UINT kGrowBytes = 4096;

    CPluginDataMgr() = default;
    CPluginDataMgr(const CPluginDataMgr&) = delete;
    CPluginDataMgr& operator=(const CPluginDataMgr&) = delete;
    ~CPluginDataMgr() { RemoveAll(); }

    // 0; -5 a size of 32 or less (no room past the header); -7 out of memory. The caller looks the id up
    // first: ids are not checked for uniqueness here.
    int32_t AddEntry(const PluginInfo& info);
    int32_t FindIndex(uint32_t id) const;
    // Writes the length into the record's size field of the caller's data and stores the block; 0, -1 no
    // entry with the id, -7 a block shorter than its header (nothing written or stored).
    int32_t SetData(uint32_t id, void* data, uint32_t length);
    // Reads min(length, stored size) bytes; 0, -1 no entry with the id.
    int32_t GetData(uint32_t id, void* buffer, uint32_t length) const;
    void RemoveAll();

    const std::vector<PluginDataEntry>& Entries() const { return m_entries; }

private:
    std::vector<PluginDataEntry> m_entries;
};
