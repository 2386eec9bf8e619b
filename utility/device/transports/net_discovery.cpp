/*
 * Finds printers by broadcasting one UDP probe and collecting the answers for a set time. The
 * query function and its receive thread share one NetworkSearch on the query function's stack: the
 * thread turns datagrams into replies and adds the accepted ones to the caller's records while the
 * query function sleeps. The records are read only after the stop flag is set and the done event
 * has come, so they need no lock. A second pass then contacts the found addresses one by one for
 * further values.
 */
#include "net_discovery.h"

#include "upi_onpc.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace vkccc {

// The payload must be zeroed because AddDevice tests fixed offsets up to 61 even when a reply is
// shorter; old bytes there would decide about the new reply. The dropped count is kept across
// replies.
void UdpDiscoveryParser::Clear() {
    state_ = type_ = class_ = sub_ = code_ = status_ = length_ = remaining_ = 0;
    std::memset(payload_, 0, sizeof payload_);
}

// The state's tens name the field and its ones the byte within it. The states add up to a 14-byte
// header: five signature bytes, type, class, sub, then code, status and length with the high byte
// first.
void UdpDiscoveryParser::Feed(uint8_t b, ULONG sender, NetworkSearch& search) {
    // A reply is read from one sender only; another's bytes cannot complete it.
    if (state_ != 0 && sender != sender_)
        state_ = 0;
    switch (state_) {
    case 0:
        Clear();
        if (b == 'O') {
            sender_ = sender;
            state_ = 1;
        }
        return;
    case 1:
    case 2:
    case 3:
    case 4:
        // State 1 expects 'R' and state 4 expects 'X', which leads on to 10. A byte that does not
        // fit is used up and the search for 'O' begins with the next one.
        state_ = b == "RVEX"[state_ - 1] ? (state_ == 4 ? 10 : state_ + 1) : 0;
        return;
    case 10:
        // strchr also finds the string's closing zero, so a zero byte has to be ruled out
        // separately.
        if (std::strchr("cinpqs", b) && b) {
            type_ = b;
            state_ = 20;
        } else {
            state_ = 0;
        }
        return;
    case 20:
        if (b <= 3) {
            class_ = b;
            state_ = 30;
        } else {
            state_ = 0;
        }
        return;
    case 30:
        sub_ = b;
        state_ = 40;
        return;
    case 40:
        code_ = b << 8;
        state_ = 41;
        return;
    case 41:
        code_ |= b;
        state_ = 50;
        return;
    case 50:
        status_ = b << 8;
        state_ = 51;
        return;
    case 51:
        status_ |= b;
        state_ = 60;
        return;
    case 60:
        length_ = b << 8;
        state_ = 61;
        return;
    case 61:
        length_ |= b;
        // A reply without payload is complete here. In state 70 the countdown would go from 0 to
        // -1 and miss the end.
        if (length_ == 0) {
            AddDevice(sender, search);
            state_ = 0;
        } else {
            remaining_ = length_;
            state_ = 70;
        }
        return;
    case 70: {
        // The offset counts up from 0 as remaining_ counts down. With a length of 600, bytes 512
        // to 599 are counted as dropped but still consumed, so the next reply starts at the right
        // byte.
        const int32_t at = length_ - remaining_;
        if (at < static_cast<int32_t>(sizeof payload_))
            payload_[at] = b;
        else
            ++dropped;
        if (--remaining_ == 0) {
            AddDevice(sender, search);
            state_ = 0;
        }
        return;
    }
    default:
        state_ = 0;
    }
}

void UdpDiscoveryParser::AddDevice(ULONG sender, NetworkSearch& search) {
    if (type_ != 'p' || class_ != 0 || code_ != 0)
        return;
    // Status 0 is accepted unless the payload starts with the four letters. Status 0xE000 needs
    // bit 0 or 1 in byte 61, or zeros in bytes 61, 38 and 39: a value of 4 in byte 61 is refused,
    // an empty payload is accepted.
    bool accepted = false;
    if (status_ == 0)
        accepted = std::memcmp(payload_, "RZ-N", 4) != 0;
    else if (status_ == 0xE000)
        accepted = (payload_[61] & 3) != 0 || (payload_[61] == 0 && payload_[38] == 0 && payload_[39] == 0);
    if (!accepted || !search.found || *search.found >= search.capacity)
        return;
    in_addr a{};
    a.s_addr = sender;
    // inet_ntoa returns a buffer that its next call on this thread overwrites, so the text is used
    // up before then.
    const char* text = inet_ntoa(a);
    // One record per printer: a second answer of the same address adds nothing.
    for (int32_t i = 0; i < *search.found; ++i)
        if (std::strcmp(search.records[i].port.name, text) == 0)
            return;
    DeviceRecord& r = search.records[(*search.found)++];
    // Only these fields are written; the rest of the record keeps what the caller's array held.
    r.port.kind = search.kind;
    r.port.addressKind = 2;
    std::snprintf(r.port.name, sizeof r.port.name, "%s", text);
    std::snprintf(r.displayName, sizeof r.displayName, "%s", text);
}

DWORD WINAPI UdpDiscoveryReceiveThread(LPVOID p) {
    auto& search = *static_cast<NetworkSearch*>(p);
    // One parser per printer: a reply split over datagrams is still read whole when another printer's
    // datagram arrives between its parts.
    std::map<ULONG, UdpDiscoveryParser> parsers;
    // Room for a whole datagram: one that carries more than one reply is read in full.
    uint8_t buffer[romwriter::kUdpPacketMax];
    while (!search.stop) {
        // A short look first, so that the stop flag is seen while nothing arrives.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(search.socket, &readable);
        timeval slice{0, 100000};
        // Covers both the timeout and a select error; either way the stop flag is looked at again.
        if (select(0, &readable, nullptr, nullptr, &slice) <= 0)
            continue;
        sockaddr_in from{};
        int fromLength = sizeof from;
        int n = recvfrom(search.socket, reinterpret_cast<char*>(buffer), sizeof buffer, 0,
                         reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0)
            continue;
        UdpDiscoveryParser& parser = parsers[from.sin_addr.s_addr];
        for (int i = 0; i < n; ++i)
            parser.Feed(buffer[i], from.sin_addr.s_addr, search);
    }
    // This is the thread's last use of search. Once the event is set, the query function may
    // return and its stack frame is gone.
    SetEvent(search.done);
    return 0;
}

int32_t SendUdpBroadcast(SOCKET s, const uint8_t* bytes, int32_t length) {
    BOOL on = TRUE, off = FALSE;
    // Winsock refuses a send to the broadcast address unless this option is on.
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(romwriter::kUdpDevicePort);
    to.sin_addr.s_addr = INADDR_BROADCAST;
    int n = sendto(s, reinterpret_cast<const char*>(bytes), length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&off), sizeof off);
    return n > 0 ? n : 0;
}

// Winsock must already be started, or socket fails and the result is 0. The call lasts at least
// waitMs once the probe is sent, plus the time of the per-printer queries.
int32_t QueryNetworkDevices(int32_t capacity, DeviceRecord* records, int32_t* found, int32_t kind, DWORD waitMs) {
    int32_t none = 0;
    if (!found)
        found = &none;
    *found = 0;
    if (!records || capacity <= 0)
        return 0;
    NetworkSearch search;
    search.records = records;
    search.capacity = capacity;
    search.found = found;
    search.kind = kind;
    search.socket = socket(AF_INET, SOCK_DGRAM, 0);
    if (search.socket == INVALID_SOCKET)
        return 0;
    search.done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE thread = search.done ? CreateThread(nullptr, 0, UdpDiscoveryReceiveThread, &search, 0, nullptr) : nullptr;
    if (!thread) {
        if (search.done)
            CloseHandle(search.done);
        closesocket(search.socket);
        return 0;
    }
    // The bytes after the letter stay zero, which makes class, code and payload length 0;
    // AddDevice looks for the matching 'p' reply with class 0 and code 0.
    uint8_t probe[romwriter::kUdpHeaderSize] = {'O', 'R', 'V', 'E', 'X', 'P'};
    // A failed send skips the wait, but the thread must still be stopped below because it uses the
    // local search.
    if (SendUdpBroadcast(search.socket, probe, sizeof probe) > 0)
        Sleep(waitMs);
    InterlockedExchange(&search.stop, 1);
    // The socket is shut and closed once the thread has left it.
    WaitForSingleObject(search.done, INFINITE);
    shutdown(search.socket, SD_BOTH);
    closesocket(search.socket);
    CloseHandle(search.done);
    CloseHandle(thread);

    for (int32_t i = 0; i < *found; ++i) {
        DeviceRecord& r = records[i];
        romwriter::ConnectionRecordHead target;
        target.kind = 1;
        std::snprintf(target.address, sizeof target.address, "%s", r.port.name);
        std::snprintf(target.rawAddress, sizeof target.rawAddress, "%s", r.port.name);
        {
            romwriter::CUPIONPC client;
            uint8_t block[romwriter::kStatusBlockSize] = {};
            // The order of the tests matters: block[68] and block[70] come from the first query,
            // and the second is handed the same block. Offsets 10 and 14 match the places of the
            // status and the first payload byte in the layout Feed reads.
            if (client.Open(&target) == 0 && client.QueryCommand00(block, 1) == 0 &&
                romwriter::udpGet16(block + 10) == 0xE000 && block[68] >= '1' &&
                client.QueryCommand05(block, block[70]) == 0)
                r.serverValue = romwriter::udpGet32(block + 14);
        }
        const int32_t addressKind = r.port.addressKind == 1 || r.port.addressKind == 2 ? r.port.addressKind : 0;
        romwriter::GetDeviceMacAddress(addressKind, r.port.name, r.modelName);
    }
    return *found;
}

} // namespace vkccc
