// The settings command file: a 256-byte header and ready-made printer commands built from the pages'
// data blocks in the host's plug-in data store, optionally preceded by a logo command file, so that a
// later tool can send the data part to a printer unchanged.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class CPluginDataMgr;

inline constexpr size_t kCommandFileHeaderSize = 256;

// Where the header keeps its fields.
enum CommandFileOffset : size_t {
    kHeaderSizeAt = 0,
    kFormatVersionAt = 2,
    kModelNameAt = 4,
    kSecondLineAt = 36,
    kDateAt = 68,
    kLogoKindAt = 120,
    kSettingsFlagAt = 121,
    kLogoLengthAt = 124,
    kSettingsLengthAt = 128,
    kCrcAt = 136,
};

// 1 a graphics-store command file, 2 a bit-image-store one; -9 anything else (also under 3 bytes);
// -4 the first bytes could not be read.
int32_t ClassifyLogoFile(HANDLE file, DWORD size);

// The printer command records of the data blocks, in table order; 0, or -4 when a block is missing or
// cannot be read.
int32_t BuildSettingRecords(const CPluginDataMgr& store, std::vector<uint8_t>& out);

// The CRC-32/BZIP2 of the bytes.
uint32_t Crc32Bzip2(const uint8_t* data, size_t size);

// 0; -1 no output path, -2 the file could not be made, -3 the logo could not be opened, -4 a read
// failed, -5 a write failed, -9 the logo is no command file, -11 no memory; a failure that the system
// reports as file not found, invalid access or out of paper gives -1, -11 or -12. The file is written
// beside the target under a temporary name and renamed when whole, so a failure leaves no file.
int32_t WriteSettingsCommandFile(const CPluginDataMgr& store, LPCWSTR modelName, LPCWSTR outputPath,
                                 LPCWSTR logoPath, int32_t logoPresent);
