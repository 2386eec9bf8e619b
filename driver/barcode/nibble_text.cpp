#include "nibble_text.h"

#include "vkr/win/memory.h"

#include <new>
#include <vector>

namespace barcode {

BSTR EncodeNibbleText(const unsigned char* data, size_t length) {
    if (length > 0x3FFFFFFF)
        return nullptr;
    std::vector<char> text;
    try {
        text.resize(2 * length);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    for (size_t i = 0; i < length; ++i) {
        text[2 * i] = static_cast<char>(0x30 + (data[i] >> 4));
        text[2 * i + 1] = static_cast<char>(0x30 + (data[i] & 0x0F));
    }
    return SysAllocStringByteLen(text.data(), static_cast<UINT>(text.size()));
}

} // namespace barcode
