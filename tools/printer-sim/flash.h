// The printer's flash: one erasable range of the model, the version block and the board id block inside
// it, and the forms the emulator shows it in (S3 records of the programmed bytes, a CRC-32 digest).
#pragma once

#include "device_state.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

struct FlashLayout {
    uint32_t base = 0, size = 0x200000;
    uint32_t versionAddress = 0x10000, versionLength = 16;
    uint32_t boardIdAddress = 0x1FFF00, boardIdLength = 16;
    uint8_t erased = 0xFF;
};

// The model's layout; a model that names no flash gets the family's 2 MiB from address 0.
FlashLayout flashLayout(const DeviceModel& m);

uint32_t crc32(const uint8_t* p, size_t n, uint32_t crc = 0);
// A hexadecimal digit's value, either case; -1 for any other byte.
int hexDigit(uint8_t c);

class Flash {
public:
    explicit Flash(FlashLayout layout);
    const FlashLayout& layout() const { return layout_; }
    const Bytes& bytes() const { return image_; }
    // True when [address, address + n) lies inside the flash; computed without overflow.
    bool inside(uint64_t address, uint64_t n) const;
    void erase();
    // The caller has checked the range with inside().
    void write(uint32_t address, const uint8_t* p, size_t n);
    // The version block's text up to its first 00 or erased byte; "00000000" when the block is erased.
    std::string version() const;
    std::string boardId() const;
    std::string digest() const; // "crc32:xxxxxxxx" over the whole range
    // S3 records of 32 bytes of every run of programmed bytes, then S7.
    std::string srec() const;
    // Reads back what srec() wrote; false with `error` on anything else.
    bool loadSrec(const std::string& text, std::string& error);

private:
    std::string textAt(uint32_t address, uint32_t length) const;
    FlashLayout layout_;
    Bytes image_;
};

} // namespace sim
