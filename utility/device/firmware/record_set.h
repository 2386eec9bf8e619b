// Items: addressed pieces of a record's firmware data, each with its checksum, as the part 1 file
// carries them and as a record set sends them; and the record sets, one per printer memory size.
#pragma once

#include "srecord.h"

#include <cstdint>
#include <string>
#include <vector>

namespace romwriter {

// How long runs of erased bytes (0xFF) are left out of the items.
enum class ItemDropping {
    None,   // every byte kept (records whose packing flag is 0, in a record set)
    Plain,  // runs of 10 or more (the part 1 file)
    Packed  // runs of 24 or more, pieces kept at even lengths and even distances
};

struct ItemDescriptor {
    uint8_t header[8] = {}; // 'S', 'C' or 'X', count (data + 5) and address, most significant first
    size_t dataOffset = 0;  // into the record's kept data
    int32_t dataLength = 0;
    uint8_t checksum = 0;
};

struct RecordItems {
    std::vector<ItemDescriptor> items; // the closing item last
    std::vector<uint8_t> kept;         // the data bytes the items point into
    int32_t totalLength = 0;           // n + 9 per item
    int32_t byteSum = 0;               // every byte of every item, a 32-bit sum
    int32_t dataBytes = 0;
    // Item i as it is sent: header, data, checksum.
    std::vector<uint8_t> Bytes(size_t i) const;
    std::vector<uint8_t> AllBytes() const;
};

// The indexed records of one body cut into items of at most `dataSize` data bytes; false when a
// record is not of the class or the data size is 0.
bool BuildItems(const RecordWork& work, size_t dataSize, ItemDropping dropping, RecordItems& out);

// The header command of a converted record: the first five bytes of the input header, "3;", the
// length, ";", the sum as a signed number, "}".
std::string ConvertedHeader(const std::string& firstFive, int32_t length, int32_t sum);

struct RecordSetEntry {
    RecordItems items;
    char headerCommand[64] = {};
    int32_t dataBytes = 0;
    int32_t itemCount = 0;
};

// One record set: what is sent to a printer of one memory size. Never changed once stored.
class CSCXFormatRecordInfoManager {
public:
    virtual ~CSCXFormatRecordInfoManager() = default;
    int32_t memorySize = 0;
    std::vector<RecordSetEntry> entries;
    int32_t entryCount = 0;
    int32_t totalDataBytes = 0;
};

} // namespace romwriter
