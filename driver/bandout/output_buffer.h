// The job's output block: collects printer data and hands it to the caller's write callback, framed
// into headed blocks and control frames when the job asks for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bandout {

// Non-zero when the bytes were taken.
using BandWriteCallback = int (*)(void* user, const void* bytes, int32_t length);

class OutputBuffer {
public:
    static constexpr int kBlockSize = 0x7FFF;

    // Throws TextException(kMemoryException) when the block cannot be had.
    OutputBuffer(BandWriteCallback write, void* user, bool framed);

    // These throw TextException(kSpoolerException) when the callback refuses a write.
    void Append(const void* bytes, std::size_t length);
    void Flush();
    void EndPacket(uint16_t code);

    // The raster stage's write slot: 1 on success, 0 on a refused write.
    int RasterWrite(const void* bytes, int32_t length, int endFlag);

    bool Framed() const { return framed_; }
    std::size_t Pending() const { return fill_; }

private:
    void write(const void* bytes, std::size_t length);

    BandWriteCallback write_;
    void* user_;
    bool framed_;
    std::size_t header_;
    std::size_t capacity_;
    std::size_t fill_ = 0;
    bool padded_ = false;
    std::vector<uint8_t> block_;
};

} // namespace bandout
