// Little-endian record bytes for the tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace jobtest {

using Bytes = std::vector<uint8_t>;

template <typename T> void put(Bytes& b, size_t at, T v) {
    if (b.size() < at + sizeof v)
        b.resize(at + sizeof v);
    std::memcpy(b.data() + at, &v, sizeof v);
}

} // namespace jobtest
