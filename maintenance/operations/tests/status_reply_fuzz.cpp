// Status replies of any bytes through the parser: every walk stays inside the reply and ends.
#include "status_reply.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CStatusReply reply; // one parser, so the kept text of field 0x08 is replaced again and again
    reply.Parse(data, int(size > 65536 ? 65536 : size));
    return 0;
}
