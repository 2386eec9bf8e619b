// libFuzzer entry for the network search's reply parser: any bytes, cut into datagrams of two senders
// by the first byte, stay within the parser's buffer and the records it may fill.
#include "net_discovery.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    vkccc::DeviceRecord records[2];
    std::memset(records, 0, sizeof records);
    int32_t found = 0;
    vkccc::NetworkSearch search;
    search.records = records;
    search.capacity = 2;
    search.found = &found;
    vkccc::UdpDiscoveryParser parser;
    // The first byte's bits say after which bytes the sender changes.
    const uint8_t split = data[0];
    const ULONG senders[2] = {inet_addr("192.0.2.7"), inet_addr("192.0.2.8")};
    int who = 0;
    for (size_t i = 1; i < size; ++i) {
        if (split && i % (split | 1) == 0)
            who ^= 1;
        parser.Feed(data[i], senders[who], search);
    }
    if (found < 0 || found > 2)
        std::abort();
    for (int32_t i = 0; i < found; ++i)
        if (records[i].port.addressKind != 2 || !std::memchr(records[i].port.name, 0, sizeof records[i].port.name))
            std::abort();
    return 0;
}
