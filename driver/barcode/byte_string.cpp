#include "byte_string.h"

#include <cstdlib>
#include <cstring>

namespace barcode {

// Length prefix of four bytes, the bytes, and two terminating zero bytes, as SysAllocStringByteLen lays
// out a string.
BSTR allocByteString(const char* bytes, UINT length) {
    char* block = static_cast<char*>(std::malloc(sizeof(DWORD) + length + 2));
    if (!block)
        return nullptr;
    const DWORD n = length;
    std::memcpy(block, &n, sizeof n);
    if (bytes)
        std::memcpy(block + sizeof n, bytes, length);
    block[sizeof n + length] = 0;
    block[sizeof n + length + 1] = 0;
    return reinterpret_cast<BSTR>(block + sizeof n);
}

void freeByteString(BSTR s) {
    if (s)
        std::free(reinterpret_cast<char*>(s) - sizeof(DWORD));
}

UINT byteStringLength(BSTR s) {
    if (!s)
        return 0;
    DWORD n;
    std::memcpy(&n, reinterpret_cast<char*>(s) - sizeof n, sizeof n);
    return n;
}

} // namespace barcode
