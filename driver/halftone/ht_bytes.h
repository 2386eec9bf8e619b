// Bounds-checked little-endian reads from a resource or caller buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace halftone {

class ByteView {
public:
    ByteView() = default;
    ByteView(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool has(size_t offset, size_t count) const { return offset <= size_ && count <= size_ - offset; }

    // Each read answers false and leaves the value alone when it would leave the buffer.
    bool u8(size_t offset, uint32_t& v) const {
        if (!has(offset, 1))
            return false;
        v = data_[offset];
        return true;
    }
    bool i8(size_t offset, int32_t& v) const {
        if (!has(offset, 1))
            return false;
        v = static_cast<int8_t>(data_[offset]);
        return true;
    }
    bool u16(size_t offset, uint32_t& v) const {
        if (!has(offset, 2))
            return false;
        v = data_[offset] | (data_[offset + 1] << 8);
        return true;
    }
    bool u32(size_t offset, uint32_t& v) const {
        if (!has(offset, 4))
            return false;
        v = static_cast<uint32_t>(data_[offset]) | (static_cast<uint32_t>(data_[offset + 1]) << 8) |
            (static_cast<uint32_t>(data_[offset + 2]) << 16) |
            (static_cast<uint32_t>(data_[offset + 3]) << 24);
        return true;
    }
    bool equals(size_t offset, const void* bytes, size_t count) const {
        return has(offset, count) && std::memcmp(data_ + offset, bytes, count) == 0;
    }
    // The part from offset on (empty when offset lies beyond the end).
    ByteView from(size_t offset) const {
        return offset <= size_ ? ByteView(data_ + offset, size_ - offset) : ByteView(data_ + size_, 0);
    }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

} // namespace halftone
