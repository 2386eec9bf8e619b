// Printer replies of any bytes through the status parser and the "ex" and cartridge-origin answers:
// every walk stays inside the reply and ends.
#include "device_channel.h"
#include "status_reply.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CStatusReply reply; // one parser, so the kept text of field 0x08 is replaced again and again
    const int length = int(size > 65536 ? 65536 : size);
    reply.Parse(data, length);
    UtExAnswer(data, length);
    UtOriginAnswer(data, length);
    return 0;
}
