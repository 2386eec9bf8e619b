// libFuzzer entry for the SNMP client's reply reader: any datagram decodes within its bounds, and what
// it takes fits the reply record.
#include "upi_snmp.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    romwriter::CUPISNMP client;
    romwriter::SnmpVarBindReply reply;
    const int32_t n = size > 4096 ? 4096 : static_cast<int32_t>(size);
    if (client.ParseSnmpReply(data, n, &reply) == 0 &&
        (reply.oidLength < 0 || reply.oidLength > 256 || reply.valueLength < 0 || reply.valueLength > 256))
        std::abort();
    // The tree itself, whatever its shape.
    romwriter::FieldPack node;
    node.SetRaw(data, n);
    if (node.Decode() > n)
        std::abort();
    return 0;
}
