// Layout of the model configuration file: the file header, the count block with the print-setting
// records, the data header with the ink variants and the 32 tables, the LFP block and the extension
// block. Shared by the reader and by the generator of the model files, so both agree on every offset.
#pragma once

#include <cstdint>

namespace cfgfmt {

inline constexpr uint16_t kVersion = 2064;

// File header; at most 32 bytes are taken.
inline constexpr uint32_t kFileHeaderMax = 32;
inline constexpr uint32_t kFileHeaderDataHeader = 8;
inline constexpr uint32_t kFileHeaderCountBlock = 12;
inline constexpr uint32_t kFileHeaderLfpBlock = 16;
inline constexpr uint32_t kFileHeaderExtension = 24;

inline constexpr uint32_t kCountBlockSize = 16;
inline constexpr uint32_t kPrintSettingSize = 144;
inline constexpr uint32_t kDataHeaderSize = 196;
inline constexpr uint32_t kInkVariantSize = 40;
inline constexpr uint32_t kLfpBlockSize = 16;
inline constexpr uint32_t kLfpRecordSize = 16;
inline constexpr uint32_t kExtDescriptorSize = 8;
inline constexpr uint32_t kExtRecordSize = 16;

// Data header fields.
inline constexpr uint32_t kDhVersion = 2;
inline constexpr uint32_t kDhModelFields = 12;
inline constexpr uint32_t kDhFlagsA = 20;
inline constexpr uint32_t kDhFlagsB = 24;
inline constexpr uint32_t kDhFlagsC = 28;
inline constexpr uint32_t kDhFlagsD = 32;
inline constexpr uint32_t kDhInkCount = 36;
inline constexpr uint32_t kDhInkFlags = 40;
inline constexpr uint32_t kDhInkVariantCount = 44;
inline constexpr uint32_t kDhTableCounts = 46; // 32 u16 counts, table 1 first
inline constexpr uint32_t kDhWatermarkCapacity = 112;
inline constexpr uint32_t kDhOptionBits = 124;
inline constexpr uint32_t kDhCurrentInkVariant = 172;
inline constexpr uint32_t kDhDefaultInkVariant = 174;
inline constexpr uint32_t kDhInkCodeMask = 176;

inline constexpr int kTableCount = 32;
// Record size of tables 1..32 (index 0 is table 1).
inline constexpr uint16_t kTableRecordSize[kTableCount] = {68, 16, 104, 16, 8,  56, 8, 320, 8,  8, 8,
                                                           8,  8,  16,  44, 8,  16, 8, 8,   8,  8, 8,
                                                           8,  8,  8,   8,  56, 48, 8, 8,   16, 8};
inline constexpr uint32_t tableCountOffset(int table) {
    return kDhTableCounts + 2u * (table - 1);
}

// Number of ink positions from the ink-count field.
inline constexpr uint32_t inkPositions(uint32_t field) {
    return (field & 0x8000) ? field >> 24 : field & 0xFF;
}

} // namespace cfgfmt
