// Fuzz entry: a datagram of any bytes through the BER reader, as a tree and as an SNMP response.
#include "ber_reader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ber::Node node;
    ber::ParseNode(data, size, node);
    ber::Response response;
    if (ber::ParseResponse(data, size, response))
        for (const ber::Binding& b : response.bindings)
            (void)b.value.size();
    return 0;
}
