#include "nibble_text.h"

#include "vkr/win/memory.h"

#include <array>
#include <cstring>

namespace barcode {

namespace {

// The two characters of every byte value, high nibble first.
constexpr std::array<std::array<char, 2>, 256> kPairs = [] {
    std::array<std::array<char, 2>, 256> t{};
    for (int b = 0; b < 256; ++b)
        t[b] = {static_cast<char>(0x30 + (b >> 4)), static_cast<char>(0x30 + (b & 0x0F))};
    return t;
}();

char* encodeInto(char* out, const unsigned char* data, size_t length) {
    for (size_t i = 0; i < length; ++i, out += 2)
        std::memcpy(out, kPairs[data[i]].data(), 2);
    return out;
}

} // namespace

BSTR EncodeNibbleText(const unsigned char* head, size_t headLength, const unsigned char* body,
                      size_t bodyLength) {
    const size_t length = headLength + bodyLength;
    if (length > 0x3FFFFFFF || length < headLength)
        return nullptr;
    // Written in place: the string is the only copy of the text.
    BSTR text = SysAllocStringByteLen(nullptr, static_cast<UINT>(2 * length));
    if (!text)
        return nullptr;
    char* out = reinterpret_cast<char*>(text);
    out = encodeInto(out, head, headLength);
    encodeInto(out, body, bodyLength);
    return text;
}

} // namespace barcode
