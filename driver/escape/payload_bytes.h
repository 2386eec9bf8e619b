// The integers and addresses of escape payloads and records, read and written at any byte offset
// (little-endian, as the payloads travel).
#pragma once

#include <cstdint>
#include <cstring>

namespace escape {

template <typename T> T ValueAt(const uint8_t* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
template <typename T> void PutValue(uint8_t* at, T v) {
    std::memcpy(at, &v, sizeof v);
}

// Request integers are int64; the interface takes their low 32 bits.
inline int32_t Low32(const uint8_t* at) {
    return static_cast<int32_t>(ValueAt<int64_t>(at));
}
inline void PutInt64(uint8_t* at, int64_t v) {
    PutValue(at, v);
}
inline void* PointerAt(const uint8_t* at) {
    return ValueAt<void*>(at);
}
inline void PutPointer(uint8_t* at, const void* p) {
    PutValue(at, p);
}

// A record integer of 16, 32 or 64 bits as the int64 of its form, sign- or zero-extended.
inline int64_t RecordInt(const uint8_t* at, uint8_t width, bool isSigned) {
    if (width == 64)
        return ValueAt<int64_t>(at);
    if (width == 16)
        return isSigned ? int64_t(ValueAt<int16_t>(at)) : int64_t(ValueAt<uint16_t>(at));
    return isSigned ? int64_t(ValueAt<int32_t>(at)) : int64_t(ValueAt<uint32_t>(at));
}
// The low bits of the form's int64, unchecked.
inline void PutRecordInt(uint8_t* at, uint8_t width, int64_t value) {
    if (width == 64)
        PutValue(at, value);
    else if (width == 16)
        PutValue(at, uint16_t(value));
    else
        PutValue(at, uint32_t(value));
}

} // namespace escape
