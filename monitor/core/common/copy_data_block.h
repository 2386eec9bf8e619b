// A private copy of the binary parameter block that the monitor programs hand to the status exports.
// Its header is six little-endian 32-bit fields: total, header, index and slot sizes, entry count and
// flag-area size.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

class CopyDataBlock {
public:
    static constexpr size_t kHeaderBytes = 24;

    CopyDataBlock() = default;
    CopyDataBlock(const CopyDataBlock&) = delete;
    CopyDataBlock& operator=(const CopyDataBlock&) = delete;
    ~CopyDataBlock();

    // block holds size bytes. 0 for a header that does not describe a block inside them, or no memory.
    int Copy(const void* block, size_t size);
    void Free();

    uint32_t totalSize = 0;
    uint32_t headerSize = 0;
    uint32_t indexSize = 0;
    uint32_t slotSize = 0;
    uint32_t flagAreaSize = 0;
    uint32_t entryCount = 0;
    BYTE* data = nullptr;
};
