// Stand-in for the maker's BRS converter. The response file ("BR1") is a 4-byte tag "BR1\0" and a
// 32-bit little-endian payload length, then the payload; the converted file ("BR2") is a 16-byte header
// ("BR2\0", the input length, 8 zero bytes) followed by the input bytes XOR 0x5A.
//
// The call protocol carries no input length, so the input describes its own; a payload length that does
// not fit 32 bits with its header is refused. Machine settings script the failures for tests:
// brsconv_size_zero = 1 answers a converted size of 0, brsconv_fail = 1 answers 1 to the conversion.
#include <windows.h>
#include <vkr/machine.h>

#include <cstdint>
#include <cstring>

namespace {

struct BrsRecord {
    const uint8_t* input;
    uint8_t* output;
    int32_t size;
};

constexpr uint32_t kInputHeader = 8, kOutputHeader = 16;
constexpr uint8_t kMask = 0x5A;

bool scripted(const char* key) {
    return vkr::machine::setting(key) == "1";
}

// The input's whole length, or 0 when it is not a response file.
uint32_t inputLength(const uint8_t* in) {
    if (std::memcmp(in, "BR1\0", 4) != 0)
        return 0;
    uint32_t payload = 0;
    for (int i = 0; i < 4; ++i)
        payload |= uint32_t(in[4 + i]) << (8 * i);
    if (payload > uint32_t(INT32_MAX) - kInputHeader - kOutputHeader)
        return 0;
    return kInputHeader + payload;
}

int convert(BrsRecord* r) {
    if (r == nullptr || r->input == nullptr)
        return 1;
    const uint32_t length = inputLength(r->input);
    if (length == 0)
        return 1;
    const int32_t needed = int32_t(kOutputHeader + length);
    if (r->output == nullptr) {
        r->size = scripted("brsconv_size_zero") ? 0 : needed;
        return 0;
    }
    if (scripted("brsconv_fail") || r->size < needed)
        return 1;
    std::memset(r->output, 0, kOutputHeader);
    std::memcpy(r->output, "BR2\0", 4);
    for (int i = 0; i < 4; ++i)
        r->output[4 + i] = uint8_t(length >> (8 * i));
    for (uint32_t i = 0; i < length; ++i)
        r->output[kOutputHeader + i] = r->input[i] ^ kMask;
    r->size = needed;
    return 0;
}

} // namespace

extern "C" VKR_API int BrsConvert(void* record, int reserved) {
    (void)reserved;
    return convert(static_cast<BrsRecord*>(record));
}
