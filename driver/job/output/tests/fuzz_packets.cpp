// The packet unwrapper over random streams, cut into random calls: never a read past the bytes given,
// and never more consumed than given.
#include "job_output.h"

#include <cstdlib>
#include <cstring>

namespace {
bool sink(void*, const uint8_t* data, uint32_t size, uint32_t* written) {
    volatile uint8_t x = 0;
    for (uint32_t i = 0; i < size; ++i)
        x = x ^ data[i];
    *written = size;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    bool drop = data[0] & 1;
    size_t cut = data[1] % 17 + 1;
    uint32_t left = 0;
    data += 2;
    size -= 2;
    while (size > 0) {
        size_t n = cut < size ? cut : size;
        uint8_t* copy = static_cast<uint8_t*>(std::malloc(n)); // exact size, so the sanitizer sees over-reads
        std::memcpy(copy, data, n);
        bool failed = false;
        size_t consumed = UnwrapPackets(&left, drop, copy, n, &sink, nullptr, &failed);
        std::free(copy);
        if (consumed > n || failed)
            std::abort();
        data += n;
        size -= n;
    }
    return 0;
}
