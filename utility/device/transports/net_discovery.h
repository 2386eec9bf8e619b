// Network printers found by the UDP device protocol's broadcast probe on port 3289: the replies a receive
// thread parses byte by byte, the printers they accept, and per printer a status block, one value and
// its MAC address.
#pragma once

#include "discovery.h"

#include <winsock2.h>

#include <cstdint>

namespace vkccc {

struct NetworkSearch;

class UdpDiscoveryParser {
public:
    // One byte of a datagram from `sender` (network order). Bytes of a reply must all come from one
    // sender: a byte from another starts the parser again.
    void Feed(uint8_t byte, ULONG sender, NetworkSearch& search);

    // Payload bytes past the buffer, counted and dropped.
    uint32_t dropped = 0;

private:
    void AddDevice(ULONG sender, NetworkSearch& search);
    void Clear();

    int32_t state_ = 0, type_ = 0, class_ = 0, sub_ = 0, code_ = 0, status_ = 0, length_ = 0, remaining_ = 0;
    ULONG sender_ = 0;
    uint8_t payload_[512] = {};
};

struct NetworkSearch {
    SOCKET socket = INVALID_SOCKET;
    HANDLE done = nullptr;
    volatile LONG stop = 0;
    DeviceRecord* records = nullptr;
    int32_t capacity = 0;
    int32_t* found = nullptr;
    int32_t kind = 3;
};

// Records of the printers that answered the broadcast within `waitMs`; returns the count.
int32_t QueryNetworkDevices(int32_t capacity, DeviceRecord* records, int32_t* found, int32_t kind, DWORD waitMs);
DWORD WINAPI UdpDiscoveryReceiveThread(LPVOID search);
// Bytes sent to 255.255.255.255:3289, or 0 when the send failed.
int32_t SendUdpBroadcast(SOCKET s, const uint8_t* bytes, int32_t length);

} // namespace vkccc
