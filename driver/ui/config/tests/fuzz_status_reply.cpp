// Feeds arbitrary bytes to both reply walks: once as received, once behind each header line.
#include "config/status_reply.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void parse(const uint8_t* data, size_t size, const char* header) {
    std::vector<uint8_t> bytes(header, header + std::strlen(header));
    bytes.insert(bytes.end(), data, data + size);
    CStatusReply reply;
    const StatusLayout layout = {0, size ? DWORD(data[0] % 12) : 0, size > 1 ? DWORD(data[1] % 3) : 1, 0};
    reply.SetLayout(&layout);
    if (!reply.SetReply(bytes.data(), LONG(bytes.size())))
        return;
    reply.ParseReply();
    reply.ParseReply();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    parse(data, size, "");
    parse(data, size, "@BDC ST2\r\n");
    parse(data, size, "@BDC ST\r\n");
    return 0;
}
