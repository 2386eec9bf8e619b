/*
 * Keeps plug-in data blocks in memory files, found by a linear search for the id. AddEntry stores
 * the same zeroed block with a filled header twice; SetData and GetData then work on the working
 * copy, while the default copy keeps the first block. The entry's size says how many bytes of the
 * working copy are current.
 */
#include "c_plugin_data_mgr.h"

#include <cstring>
#include <new>

int32_t CPluginDataMgr::AddEntry(const PluginInfo& info) {
    if (info.dataSize <= sizeof(PluginDataRecord))
        return -5;
    try {
        PluginDataEntry entry;
        entry.id = info.id;
        entry.secondValue = info.secondValue;
        entry.size = info.dataSize;
        entry.working = std::make_unique<CMemFile>(kGrowBytes);
        entry.defaults = std::make_unique<CMemFile>(kGrowBytes);
        std::vector<BYTE> block(info.dataSize, 0);
        PluginDataRecord header{};
        header.magic = kPluginDataMagic;
        header.id = info.id;
        header.secondValue = info.secondValue;
        // Magic, id and second value only: the size field of a fresh block stays zero.
        memcpy(block.data(), &header, sizeof header);
        entry.working->Write(block.data(), info.dataSize);
        entry.defaults->Write(block.data(), info.dataSize);
        m_entries.push_back(std::move(entry));
        return 0;
    } catch (const std::bad_alloc&) {
        return -7;
    }
}

int32_t CPluginDataMgr::FindIndex(uint32_t id) const {
    // Ids may repeat, and the first entry added with an id wins.
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].id == id)
            return (int32_t)i;
    return -1;
}

int32_t CPluginDataMgr::SetData(uint32_t id, void* data, uint32_t length) {
    int32_t index = FindIndex(id);
    if (index < 0)
        return -1;
    PluginDataEntry& entry = m_entries[(size_t)index];
    if (!entry.working)
        return 0;
    // The size field lies inside the header: a shorter block has no room for it.
    if (!data || length < sizeof(PluginDataRecord))
        return -7;
    try {
        // Done before the write, so the caller's block and the stored copy both carry the length.
        memcpy(static_cast<BYTE*>(data) + offsetof(PluginDataRecord, dataSize), &length, sizeof length);
        entry.working->SeekToBegin();
        entry.working->Write(data, length);
        // A shorter write does not shrink the memory file: after 64 bytes and then 40, the file
        // still holds 64, and this size keeps GetData to 40.
        entry.size = length;
        return 0;
    } catch (const std::bad_alloc&) {
        return -7;
    }
}

int32_t CPluginDataMgr::GetData(uint32_t id, void* buffer, uint32_t length) const {
    int32_t index = FindIndex(id);
    if (index < 0)
        return -1;
    const PluginDataEntry& entry = m_entries[(size_t)index];
    if (!entry.working)
        return 0;
    // The last write or read left the position behind its data, so reading has to start over from
    // the beginning.
    entry.working->SeekToBegin();
    entry.working->Read(buffer, std::min(length, entry.size));
    return 0;
}

void CPluginDataMgr::RemoveAll() {
    m_entries.clear();
}
