// Any bytes as a datagram to the agent and as a stream of channel frames: refused or answered, and
// every answer is itself a message the reader takes.
#include "bd_endpoint.h"
#include "snmp_agent.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

sim::Printer& printer() {
    static sim::Printer p(sim::PrinterConfig{"VK-R2200", sim::Connection::Usb, 7737, "public", {}, true},
                          sim::StateSource());
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::SnmpAgent agent(printer());
    if (auto answer = agent.handle(data, size, "fuzz")) {
        const uint8_t* p = answer->data();
        uint8_t tag;
        const uint8_t* v;
        size_t n;
        if (!sim::ber::read(p, answer->data() + answer->size(), tag, v, n) || tag != 0x30)
            std::abort();
    }
    sim::FrameReader reader;
    size_t piece = size ? data[0] % 16 + 1 : 1;
    for (size_t i = 0; i < size; i += piece) {
        reader.feed(data + i, std::min(piece, size - i));
        uint8_t type;
        sim::Bytes payload;
        std::string why;
        while (reader.next(type, payload, why) == sim::FrameReader::Ready)
            if (payload.size() >= 2 && payload[0] == 0x30)
                agent.handle(payload.data(), payload.size(), "fuzz");
    }
    return 0;
}
