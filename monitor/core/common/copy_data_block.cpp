#include "copy_data_block.h"

#include "system_helpers.h"

#include <cstring>

namespace {

uint32_t readLe32(const BYTE* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

CopyDataBlock::~CopyDataBlock() {
    Free();
}

int CopyDataBlock::Copy(const void* block, size_t size) {
    Free();
    if (!block || size < kHeaderBytes)
        return 0;
    const auto* bytes = static_cast<const BYTE*>(block);
    uint32_t total = readLe32(bytes);
    uint32_t header = readLe32(bytes + 4);
    uint32_t index = readLe32(bytes + 8);
    uint32_t flags = readLe32(bytes + 20);
    // The block's own first word is not trusted beyond the bytes the caller has.
    if (total < kHeaderBytes || total > size || uint64_t(header) + index + flags > total)
        return 0;
    data = static_cast<BYTE*>(HeapAllocZero(total));
    if (!data)
        return 0;
    std::memcpy(data, bytes, total);
    totalSize = total;
    headerSize = header;
    indexSize = index;
    slotSize = readLe32(bytes + 12);
    flagAreaSize = flags;
    entryCount = readLe32(bytes + 16);
    return 1;
}

void CopyDataBlock::Free() {
    HeapFreeBlock(data);
    data = nullptr;
}
