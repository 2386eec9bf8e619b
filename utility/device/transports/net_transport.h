// The network transport (port kind 3): print data and replies over TCP port 9100 through the worker
// threads, and the UDP device protocol on port 3289 for the ready query, reset, flow control and the
// device information.
#pragma once

#include "port_base.h"

#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace vkccc {

// The wired network interface board: the name prefix of its identity, its two board names, and the
// interface kind texts by the first version's high byte (1, 2, other) and by the board names.
inline constexpr char kNetBoardPrefix[] = "NIWB";
inline constexpr const char* kNetBoardNames[2] = {"NIB1", "NIB2"};
inline constexpr const char* kNetWiredKinds[3] = {"W10", "W20", "W99"};
inline constexpr const char* kNetBoardKinds[3] = {"E01", "E02", "E99"};

inline constexpr int32_t kUdpReplyPayload = 512;
inline constexpr DWORD kUdpRequestWaitMs = 3000;

// Reply slots 1-6: type letter, class, sub, code.
struct UdpReplySlot {
    char type;
    uint8_t cls;
    uint8_t sub;
    uint16_t code;
};
inline constexpr UdpReplySlot kUdpReplySlots[6] = {
    {'q', 3, 0, 0x0000}, {'q', 3, 0, 0x0001}, {'c', 3, 0, 0x0012},
    {'c', 3, 0, 0x0015}, {'q', 3, 0, 0x0020}, {'q', 0, 0, 0x0000},
};
inline constexpr int32_t kProbeEvent = 6; // the seventh event

// What GetDeviceInfo fills on the network transport (handed in as the info record).
struct NetDeviceInfo {
    char name[64];
    char hardwareAddress[32];
    char version1[16];
    char version2[16];
    int32_t version1Number;
    int32_t version2Number;
    int32_t busy;
    int32_t board;
    char interfaceKind[16];
};
static_assert(sizeof(NetDeviceInfo) <= sizeof(UsbDeviceInfo));

class UdpDeviceChannel {
public:
    UdpDeviceChannel();
    ~UdpDeviceChannel();
    UdpDeviceChannel(const UdpDeviceChannel&) = delete;
    UdpDeviceChannel& operator=(const UdpDeviceChannel&) = delete;

    bool ok() const { return socket_ != INVALID_SOCKET && thread_ != nullptr; }
    void SetAddress(const char* address);
    // Sends the packet to the printer's port 3289 and waits for the slot (1-6): 1 with the reply in
    // the fields below, 0 without an answer, -1 when the reply record holds another slot's answer.
    int32_t Request(const uint8_t* packet, int32_t size, int32_t slot);
    // The probe broadcast, then the wait on the probe event.
    void Probe();
    // One byte of a datagram from the printer.
    void Feed(uint8_t byte);
    void Deliver(int32_t slot, int32_t status, int32_t length, const uint8_t* payload);

    // The last delivered reply; the payload only when its length was 512 or less.
    int32_t replySlot = 0, replyStatus = 0, replyLength = 0;
    uint8_t replyPayload[kUdpReplyPayload] = {};

    // The parser's payload bytes past the 512th, counted and dropped; replies delivered to a slot.
    uint32_t dropped = 0;
    std::atomic<uint32_t> deliveries{0};

private:
    static DWORD WINAPI ReceiveThread(LPVOID self);
    void Dispatch();

    SOCKET socket_ = INVALID_SOCKET;
    char address_[16] = {};
    HANDLE thread_ = nullptr;
    std::atomic<int32_t> stop_{0};
    HANDLE events_[7] = {};
    std::atomic<int32_t> probing_{0};
    std::mutex replyLock_;
    // The parser's record.
    int32_t state_ = 0, type_ = 0, class_ = 0, sub_ = 0, code_ = 0, status_ = 0, length_ = 0, remaining_ = 0;
    uint8_t payload_[kUdpReplyPayload] = {};
};

class TVKNET : public TPortBase {
public:
    explicit TVKNET(int32_t slot);
    ~TVKNET() override;

    int32_t Open() override;
    int32_t Write(int32_t channel, const void* data, int32_t length, int32_t* written) override;
    int32_t Read(void* buffer, int32_t length, int32_t* read) override;
    int32_t Close() override;
    int32_t ResetDevice() override;
    // `info` is a NetDeviceInfo; none: the probe broadcast only.
    int32_t GetDeviceInfo(UsbDeviceInfo* info) override;
    int32_t IsOpen() override { return connected_; }
    int32_t IsReady() override;
    int64_t GetHandle() override { return static_cast<int64_t>(socket_); }
    int32_t SetParameters(const PortDescriptor* descriptor) override;
    int32_t GetReceiveQueueLength() override { return QueueLength(receive_, false); }
    void PurgeReceive() override;
    int32_t GetReceiveBlockSize() override;
    int32_t SetReceiveBlockSize(int32_t size) override { return SetQueuedReceiveBlockSize(receive_, size); }
    int32_t SetFlowControlOff(int32_t off) override;

    const char* address() const { return address_; }
    UdpDeviceChannel* udp() const { return udp_; }
    int32_t GetDeviceInfo(NetDeviceInfo* info);

private:
    // The request's reply in the UDP channel: 1 answered in its slot, 0 none or another slot's.
    int32_t Ask(const uint8_t* packet, int32_t size, int32_t slot);
    void CloseSocket();

    SOCKET socket_ = INVALID_SOCKET;
    char address_[16] = {};
    int32_t connected_ = 0;
    bool winsock_ = false;
    UdpDeviceChannel* udp_ = nullptr;
};

} // namespace vkccc
