// The client of the printer's UDP device protocol on port 3289: status, version and model queries and
// the set request that checks the administrator password.
#pragma once

#include "socket_proc.h"
#include "udp_device_packet.h"

#include <cstdint>
#include <memory>

namespace romwriter {

inline constexpr size_t kStatusBlockSize = 512;

// The model name of a 0x2000000 or 0x4000000 reply (`code` says which form); 0 or 0xFFFF.
int32_t ExtractModelName(const uint8_t* reply, size_t length, uint32_t code, char* text, size_t size);

class CUPIONPC {
public:
    CUPIONPC();
    virtual ~CUPIONPC();
    CUPIONPC(const CUPIONPC&) = delete;
    CUPIONPC& operator=(const CUPIONPC&) = delete;

    int32_t Open(const ConnectionRecordHead* record, int32_t keepConnect = 0);
    // One request and its reply (header included) into `buffer` of `size` bytes; a longer reply is cut.
    int32_t SendQuery(uint32_t code, uint8_t* buffer, size_t size, int32_t retry, char letter = 'Q',
                      int32_t* length = nullptr);
    int32_t QueryCommand00(uint8_t* block, int32_t retry);
    int32_t QueryCommand05(uint8_t* buffer, int32_t scramble) { return Fixed(5, buffer, scramble); }
    int32_t QueryCommand10(uint8_t* buffer, int32_t scramble) { return Fixed(0x10, buffer, scramble); }
    int32_t QueryCommand100(uint8_t* buffer, int32_t scramble) { return Fixed(0x100, buffer, scramble); }
    int32_t QueryCommand101(uint8_t* buffer, int32_t scramble) { return Fixed(0x101, buffer, scramble); }
    int32_t QueryCommand102(uint8_t* buffer, int32_t scramble) { return Fixed(0x102, buffer, scramble); }
    int32_t QueryCommand2000001(uint8_t* buffer, int32_t scramble) { return Fixed(0x02000001, buffer, scramble); }
    int32_t QueryCommand4000000(uint8_t* buffer, int32_t scramble) { return Fixed(0x04000000, buffer, scramble); }
    int32_t QueryCommand2000000(uint8_t* buffer, int32_t scramble, int32_t retry);
    // The firmware version as "%02X%02X" (text of at least 5 bytes); 0 or 0xFFFF.
    int32_t PingVersion(char* text, int32_t retry);
    int32_t SendQueryQ(char* text, int32_t count);
    // The model name (text of `size` bytes).
    int32_t GetModelName(char* text, size_t size);
    // The password is used only in the packet; it is never logged nor kept.
    int32_t SendSetRequest(const char* password, int32_t* flag, int32_t longTimeouts);
    void SetUdpScrambleKey(const char* text);

    uint16_t ScrambleKey() const { return key_; }
    int32_t ScrambleFlag() const { return scramble_; }
    CSocketProc* Socket() const { return socket_.get(); }

private:
    int32_t Fixed(uint32_t code, uint8_t* buffer, int32_t scramble);
    // The plain query of PingVersion and SendQueryQ.
    int32_t PlainQuery(char* text, int32_t sends);
    // Sends `n` bytes of the packet buffer and waits for a reply into `reply`, resending on time-outs.
    int32_t Exchange(size_t n, uint8_t* reply, int32_t* got, int32_t sends);

    std::unique_ptr<CSocketProc> socket_;
    uint8_t packet_[kUdpPacketMax] = {};
    int32_t scramble_ = 0;
    uint16_t key_ = 0;
    ConnectionRecordHead record_;
    int32_t keepConnect_ = 0;
    std::unique_ptr<uint8_t[]> cached_;
};

} // namespace romwriter

namespace romwriter {

// The MAC address of the device an address kind and text name, as "%02X:%02X:%02X:%02X:%02X:%02X" into
// `text` (at least 18 bytes): 1 read (or kinds 16-31, which have none to read), 0 with an empty text.
int32_t GetDeviceMacAddress(int32_t addressKind, const char* address, char* text);

} // namespace romwriter
