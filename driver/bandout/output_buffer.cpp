/*
 * Collects printer data in one block and passes it to a write callback, with a two-byte header
 * before each block when framed. Append holds data until the block is full and more arrives, Flush
 * sends what is left marked as last, and EndPacket puts a control frame behind a flush.
 * RasterWrite wraps Append and Flush for a caller that expects 1 or 0 instead of exceptions.
 */
#include "output_buffer.h"

#include "band_errors.h"

#include <cstring>
#include <new>

namespace bandout {

namespace {

// 32765, the payload of a full block after its two header bytes; it fits in 15 bits, which leaves
// the top bit for kLastFlag.
constexpr uint16_t kFullHeader = 0x7FFD;
constexpr uint16_t kLastFlag = 0x8000;

void put16(uint8_t* at, uint16_t v) {
    at[0] = v & 255;
    at[1] = v >> 8;
}

} // namespace

OutputBuffer::OutputBuffer(BandWriteCallback write, void* user, bool framed)
    : write_(write), user_(user), framed_(framed), header_(framed ? 2 : 0), capacity_(kBlockSize - header_) {
    try {
        block_.assign(kBlockSize, 0);
    } catch (const std::bad_alloc&) {
        throw TextException{kMemoryException};
    }
}

void OutputBuffer::write(const void* bytes, size_t length) {
    if (!write_ || !write_(user_, bytes, static_cast<int32_t>(length)))
        throw TextException{kSpoolerException};
}

void OutputBuffer::Append(const void* bytes, size_t length) {
    auto src = static_cast<const uint8_t*>(bytes);
    // An exact fit stays in the block, so that a later Flush still has data to send with the last
    // flag. When framed with 32000 bytes held, 1000 more bytes send a full block of 32765 and
    // leave 235.
    if (length <= capacity_ - fill_) {
        std::memcpy(block_.data() + header_ + fill_, src, length);
        fill_ += length;
        return;
    }
    const size_t head = capacity_ - fill_;
    std::memcpy(block_.data() + header_ + fill_, src, head);
    if (framed_)
        put16(block_.data(), kFullHeader);
    // Emptied before the write, so that a refused block is not sent again by a later Flush.
    fill_ = 0;
    write(block_.data(), kBlockSize);
    src += head;
    length -= head;
    // Full stretches go straight from the caller's memory; the strict comparison keeps at least
    // one byte back for the block.
    while (length > capacity_) {
        if (framed_) {
            uint8_t h[2];
            put16(h, kFullHeader);
            write(h, 2);
        }
        write(src, capacity_);
        src += capacity_;
        length -= capacity_;
    }
    std::memcpy(block_.data() + header_, src, length);
    fill_ = length;
}

void OutputBuffer::Flush() {
    if (fill_ == 0)
        return;
    if (framed_)
        put16(block_.data(), static_cast<uint16_t>(fill_ + kLastFlag));
    const size_t total = header_ + fill_;
    fill_ = 0;
    write(block_.data(), total);
}

void OutputBuffer::EndPacket(uint16_t code) {
    Flush();
    if (framed_) {
        // A length of 0 in the first two bytes tells this frame from a data block, as Flush sends
        // none that is empty.
        uint8_t frame[4] = {0, 0, 0, 0};
        put16(frame + 2, code);
        write(frame, 4);
    }
}

int OutputBuffer::RasterWrite(const void* bytes, int32_t length, int endFlag) {
    static constexpr uint8_t kEndCommand[6] = {0x1B, 0x28, 0x64, 0x01, 0x00, 0x00};
    try {
        if (length < 0 || (length > 0 && !bytes))
            return 0;
        Append(bytes, static_cast<size_t>(length));
        if (endFlag == 1) {
            // padded_ is set before the appends, so the padding is not started a second time even
            // when one of them fails.
            if (!padded_ && length == 6 && std::memcmp(bytes, kEndCommand, 6) == 0) {
                padded_ = true;
                // The printer's end of raster needs a run of empty data behind it.
                std::vector<uint8_t> pad(32772, 0);
                const uint8_t lead[5] = {0x1B, 0x28, 0x64, 0xFF, 0x7F};
                std::memcpy(pad.data(), lead, 5);
                Append(pad.data(), pad.size());
                Append(pad.data(), pad.size());
            }
            Flush();
        }
        return 1;
    } catch (const TextException&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

} // namespace bandout
