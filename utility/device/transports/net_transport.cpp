/*
 * Carries print data over a TCP connection and control questions over a separate UDP socket. Two
 * worker threads serve the TCP directions, while a third receives UDP replies, parses them byte by
 * byte and stores the latest match in one shared reply record. A control method builds a packet,
 * sends it, waits on the event of its reply slot and reads the record before the next request
 * overwrites it. Opening begins with such a UDP query, and closing stops the worker threads before
 * the TCP socket is closed.
 */
#include "net_transport.h"

#include "udp_device_packet.h"

#include <cstdio>
#include <cstring>

namespace vkccc {

namespace {

using romwriter::kUdpDevicePort;
using romwriter::kUdpHeaderSize;
using romwriter::udpWriteHeader;

constexpr char kDefaultAddress[] = "192.168.192.168";

// The parser's type numbers of the reply letters, in the order "cinpqs".
constexpr char kReplyLetters[] = "cinpqs";
// Read in parallel with the letters: 'c' is 4, 'i' is 1, 'n' is 5, 'p' is 0, 'q' is 2 and 's' is
// 3.
constexpr int32_t kReplyTypes[] = {4, 1, 5, 0, 2, 3};

// Translates the letters used in the slot table and must agree with kReplyTypes. The parser's
// types run from 0 to 5, so a slot whose letter gives -1 would match no reply.
int32_t typeOfLetter(char letter) {
    switch (letter) {
    case 'c':
        return 4;
    case 'q':
        return 2;
    default:
        return -1;
    }
}

sockaddr_in printerAt(const char* address) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kUdpDevicePort);
    // inet_addr returns INADDR_NONE for text it cannot read, which is the same value as
    // 255.255.255.255. Probe relies on that value as its broadcast target.
    to.sin_addr.s_addr = inet_addr(address);
    return to;
}

// One byte longer than the header, so that a command's value fits; size says how much of it is
// sent.
struct Packet {
    uint8_t bytes[kUdpHeaderSize + 1] = {};
    int32_t size = kUdpHeaderSize;
};

Packet query(uint8_t cls, uint16_t code) {
    Packet p;
    udpWriteHeader(p.bytes, 'Q', cls, 0, code, 0);
    return p;
}

Packet command(uint16_t code, uint8_t value) {
    Packet p;
    udpWriteHeader(p.bytes, 'C', 3, 0, code, 1);
    p.bytes[kUdpHeaderSize] = value;
    p.size = kUdpHeaderSize + 1;
    return p;
}

} // namespace

// ---- the UDP channel ----

UdpDeviceChannel::UdpDeviceChannel() {
    // Manual-reset events: once set, one stays set until Request or Probe resets it. They are
    // created before the thread starts, since the thread sets them.
    for (HANDLE& e : events_)
        e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    socket_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    // The thread waits in select only; a receive never blocks, so stopping never waits on the network.
    u_long nonBlocking = 1;
    if (socket_ != INVALID_SOCKET)
        ioctlsocket(socket_, FIONBIO, &nonBlocking);
    if (socket_ != INVALID_SOCKET)
        thread_ = CreateThread(nullptr, 0, &UdpDeviceChannel::ReceiveThread, this, 0, nullptr);
}

// The order is fixed: stop flag, shutdown, wait for the thread, then close. The thread uses the
// socket and the events until it ends, so neither may be closed before the wait.
UdpDeviceChannel::~UdpDeviceChannel() {
    stop_ = 1;
    if (socket_ != INVALID_SOCKET)
        shutdown(socket_, SD_BOTH);
    if (thread_) {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    if (socket_ != INVALID_SOCKET)
        closesocket(socket_);
    for (HANDLE e : events_)
        if (e)
            CloseHandle(e);
}

void UdpDeviceChannel::SetAddress(const char* address) {
    // The receive thread reads the address for each datagram, so the lock keeps it from seeing
    // half a change. The 16 bytes hold the longest dotted address, 15 characters, and its closing
    // zero.
    std::lock_guard g(replyLock_);
    std::snprintf(address_, sizeof address_, "%s", address);
}

DWORD WINAPI UdpDeviceChannel::ReceiveThread(LPVOID p) {
    auto& self = *static_cast<UdpDeviceChannel*>(p);
    // Room for a whole datagram: a reply longer than 512 bytes is read in full and parsed to its end.
    uint8_t buffer[romwriter::kUdpPacketMax];
    while (!self.stop_) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(self.socket_, &readable);
        // The slice is 100 microseconds, so the stop flag is looked at often even when nothing
        // arrives.
        timeval slice{0, 100};
        if (select(0, &readable, nullptr, nullptr, &slice) <= 0)
            continue;
        sockaddr_in from{};
        int fromLength = sizeof from;
        int n = recvfrom(self.socket_, reinterpret_cast<char*>(buffer), sizeof buffer, 0,
                         reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0) {
            // An error that persists would otherwise turn the loop into a spin.
            Sleep(1);
            continue;
        }
        ULONG printer;
        {
            std::lock_guard g(self.replyLock_);
            printer = inet_addr(self.address_);
        }
        // Only the printer's own datagrams are parsed: another host cannot fill a reply slot.
        if (from.sin_addr.s_addr != printer)
            continue;
        for (int i = 0; i < n; ++i)
            self.Feed(buffer[i]);
    }
    return 0;
}

// The parser's fields have no lock; they belong to the receive thread, which calls this for each
// byte. Unlike the reply record, they hold a reply that may still be incomplete.
void UdpDeviceChannel::Feed(uint8_t b) {
    switch (state_) {
    case 0:
        if (b == 'O') {
            type_ = class_ = sub_ = code_ = status_ = length_ = remaining_ = 0;
            std::memset(payload_, 0, sizeof payload_);
            state_ = 1;
        }
        return;
    case 1:
    case 2:
    case 3:
    case 4:
        state_ = b == "RVEX"[state_ - 1] ? (state_ == 4 ? 10 : state_ + 1) : 0;
        return;
    case 10: {
        // The test for zero comes first because strchr would find the string's terminator and give
        // an offset of 6, past the end of kReplyTypes.
        const char* at = b ? std::strchr(kReplyLetters, b) : nullptr;
        if (at) {
            type_ = kReplyTypes[at - kReplyLetters];
            state_ = 20;
        } else {
            state_ = 0;
        }
        return;
    }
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
        if (length_ == 0) {
            Dispatch();
            state_ = 0;
        } else {
            remaining_ = length_;
            state_ = 70;
        }
        return;
    case 70: {
        const int32_t at = length_ - remaining_;
        // A payload longer than 512 bytes is still counted down to its end, so that its tail is
        // not taken for the start of another reply.
        if (at < kUdpReplyPayload)
            payload_[at] = b;
        else
            ++dropped;
        if (--remaining_ == 0) {
            Dispatch();
            state_ = 0;
        }
        return;
    }
    default:
        state_ = 0;
    }
}

// The slot entries all differ, so a reply matches one at most. A 'q' reply with class 3, sub 0 and
// code 0x0020 matches index 4 and goes to slot 5, whose event is events_[4]. A reply that matches
// nothing is dropped, except that type 0, the letter 'p', wakes a waiting Probe.
void UdpDeviceChannel::Dispatch() {
    for (int32_t i = 0; i < 6; ++i) {
        const UdpReplySlot& s = kUdpReplySlots[i];
        if (typeOfLetter(s.type) == type_ && s.cls == class_ && s.sub == sub_ && s.code == code_)
            Deliver(i + 1, status_, length_, payload_);
    }
    if (type_ == 0 && probing_)
        SetEvent(events_[kProbeEvent]);
}

// All slots share one record, so each delivery replaces the one before. With a length of 513 the
// status and length are kept but the payload reads as zeros; callers that need the bytes must
// check the length.
void UdpDeviceChannel::Deliver(int32_t slot, int32_t status, int32_t length, const uint8_t* payload) {
    {
        std::lock_guard g(replyLock_);
        replySlot = slot;
        replyStatus = status;
        replyLength = length;
        std::memset(replyPayload, 0, sizeof replyPayload);
        if (length <= kUdpReplyPayload)
            std::memcpy(replyPayload, payload, static_cast<size_t>(length));
    }
    ++deliveries;
    // Set only after the record is complete, because the waiting thread reads it as soon as it
    // wakes.
    SetEvent(events_[slot - 1]);
}

int32_t UdpDeviceChannel::Request(const uint8_t* packet, int32_t size, int32_t slot) {
    if (!ok() || slot < 1 || slot > 6)
        return 0;
    // The reset must come before the send. After it, a fast answer could be wiped out; without it,
    // an earlier answer's event would end the wait at once.
    ResetEvent(events_[slot - 1]);
    sockaddr_in to;
    {
        std::lock_guard g(replyLock_);
        to = printerAt(address_);
    }
    sendto(socket_, reinterpret_cast<const char*>(packet), size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // The result of sendto is not looked at, so a failed send shows up here as a timeout after
    // 3000 ms.
    if (WaitForSingleObject(events_[slot - 1], kUdpRequestWaitMs) != WAIT_OBJECT_0)
        return 0;
    std::lock_guard g(replyLock_);
    // Another slot's reply may arrive between the event and this lock and replace the record. The
    // mark -1 then keeps it from being taken for a valid answer.
    if (replySlot != slot) {
        replySlot = -1;
        return -1;
    }
    return 1;
}

// Returns nothing and does not tell whether an answer came. The receive thread parses only
// datagrams from the set address, so the wait ends early only when that printer answers; otherwise
// it lasts the full 3000 ms.
void UdpDeviceChannel::Probe() {
    if (!ok())
        return;
    probing_ = 1;
    ResetEvent(events_[kProbeEvent]);
    Packet p;
    udpWriteHeader(p.bytes, 'P', 0, 0, 0, 0);
    sockaddr_in to = printerAt("255.255.255.255");
    // Broadcasts are allowed for this send only.
    BOOL on = TRUE, off = FALSE;
    setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
    sendto(socket_, reinterpret_cast<const char*>(p.bytes), p.size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&off), sizeof off);
    WaitForSingleObject(events_[kProbeEvent], kUdpRequestWaitMs);
    probing_ = 0;
}

// ---- the TCP threads ----

namespace {

// The base class gets an invalid handle and no event, because the override works on the socket
// alone. The socket is borrowed: TVKNET closes it after this thread has stopped.
class TTcpSendThread : public TSendThread {
public:
    TTcpSendThread(TVKCCC* owner, SOCKET s, Direction* d) : TSendThread(owner, INVALID_HANDLE_VALUE, nullptr, d), s_(s) {}

protected:
    // A socket error counts as nothing sent; the pattern tries the same place again.
    int32_t WriteStep(const uint8_t* data, int32_t length) override {
        // send may take fewer bytes than offered, so the returned count and not length says how
        // far the data got. A full send buffer on the non-blocking socket gives 0.
        int n = send(s_, reinterpret_cast<const char*>(data), length, 0);
        return n > 0 ? n : 0;
    }

private:
    SOCKET s_;
};

class TTcpRecvThread : public TRecvThread {
public:
    TTcpRecvThread(TVKCCC* owner, SOCKET s, Direction* d) : TRecvThread(owner, INVALID_HANDLE_VALUE, nullptr, d), s_(s) {}

protected:
    int32_t ReadStep(uint8_t* buffer, int32_t length) override {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s_, &readable);
        timeval slice{0, 100};
        // The short wait returns control to the thread's loop often, so a stop request is noticed.
        // A result of 0 stands for no data yet, a closed connection and an error alike.
        if (select(0, &readable, nullptr, nullptr, &slice) <= 0)
            return 0;
        int n = recv(s_, reinterpret_cast<char*>(buffer), length, 0);
        return n > 0 ? n : 0;
    }

private:
    SOCKET s_;
};

} // namespace

// ---- the transport ----

TVKNET::TVKNET(int32_t slot) : TPortBase(slot, kPortNet) {
    std::snprintf(address_, sizeof address_, "%d.%d.%d.%d", 192, 168, 192, 168);
    send_.blockSize = 1024;
    receive_.blockSize = 1024;
    WSADATA data;
    // Winsock must start before the UDP channel is built, because its constructor creates a
    // socket. If the start fails, udp_ stays null, Ask returns 0 and Open cannot succeed.
    winsock_ = WSAStartup(MAKEWORD(1, 1), &data) == 0;
    if (winsock_) {
        udp_ = new UdpDeviceChannel;
        udp_->SetAddress(address_);
    }
}

// Both the UDP channel and the TCP side must be gone before WSACleanup, which is called only to
// balance a successful start.
TVKNET::~TVKNET() {
    delete udp_;
    udp_ = nullptr;
    Close();
    if (winsock_)
        WSACleanup();
}

int32_t TVKNET::SetParameters(const PortDescriptor* d) {
    if (!d)
        return 0;
    // One byte longer than the field and zeroed, so a name that fills its field without a
    // terminator still ends.
    char name[sizeof d->name + 1] = {};
    std::memcpy(name, d->name, sizeof d->name);
    std::snprintf(address_, sizeof address_, "%.15s", name);
    // UDP requests go to the new address at once, but an open TCP connection stays with the old
    // printer until the next Open.
    if (udp_)
        udp_->SetAddress(address_);
    if (!connected_)
        SetSyncMode(d->syncMode);
    return 1;
}

// Folds a missing channel, a timeout and a replaced record into 0. A result of 1 therefore also
// tells the caller that udp_ is not null and its reply fields may be read.
int32_t TVKNET::Ask(const uint8_t* packet, int32_t size, int32_t slot) {
    return udp_ && udp_->Request(packet, size, slot) == 1 ? 1 : 0;
}

void TVKNET::CloseSocket() {
    if (socket_ != INVALID_SOCKET)
        closesocket(socket_);
    socket_ = INVALID_SOCKET;
}

int32_t TVKNET::Open() {
    if (connected_)
        return 1;
    // The printer must answer the ready query; a not-ready answer does not stop the open.
    const Packet ready = query(3, 0x0020);
    // Slot 5 belongs to code 0x0020. A printer that stays silent costs the full request wait
    // before the open fails.
    if (!Ask(ready.bytes, ready.size, 5))
        return 0;
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket_ == INVALID_SOCKET)
        return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9100);
    to.sin_addr.s_addr = inet_addr(address_);
    // The socket is still in blocking mode here, so the connection is settled before the threads
    // start; non-blocking mode follows only afterwards.
    if (connect(socket_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
        CloseSocket();
        return 0;
    }
    // The threads wait in select or retry a short send; no call blocks them past a stop request.
    u_long nonBlocking = 1;
    ioctlsocket(socket_, FIONBIO, &nonBlocking);
    send_.queue.SetLimit(4096);
    sendThread_ = new TTcpSendThread(this, socket_, &send_);
    sendThread_->Resume();
    receiveThread_ = new TTcpRecvThread(this, socket_, &receive_);
    receiveThread_->Resume();
    // Set after both threads exist, since Write and Read turn callers away until then, and before
    // the notification, so that a listener finds the port open.
    connected_ = 1;
    notifyOpened();
    Sleep(100);
    return 1;
}

int32_t TVKNET::Write(int32_t channel, const void* data, int32_t length, int32_t* written) {
    if (!connected_ || length <= 0) {
        if (written)
            *written = 0;
        return 0;
    }
    return QueuedWrite(send_, sendThread_, channel, data, length, written);
}

int32_t TVKNET::Read(void* buffer, int32_t length, int32_t* read) {
    if (!connected_ || length <= 0) {
        if (read)
            *read = 0;
        return 0;
    }
    return QueuedRead(receive_, buffer, length, read);
}

int32_t TVKNET::Close() {
    // The socket is closed here too, so the call may be repeated and also suits a port that was
    // never opened.
    if (!connected_) {
        CloseSocket();
        return 1;
    }
    Sleep(100);
    // Must run while connected_ is still 1, because PurgeReceive does nothing otherwise.
    PurgeReceive();
    CancelSend();
    // The shutdown ends traffic while the threads still hold the socket. It is closed only after
    // both have stopped, as they keep their own copy of its number.
    shutdown(socket_, SD_BOTH);
    StopThread(receiveThread_, true);
    StopThread(sendThread_, true);
    CloseSocket();
    connected_ = 0;
    notifyClosed();
    return 1;
}

void TVKNET::PurgeReceive() {
    if (connected_)
        ClearQueue(receive_);
}

int32_t TVKNET::GetReceiveBlockSize() {
    std::lock_guard guard(receive_.lock);
    return receive_.blockSize;
}

// Stricter than Open, which takes any answer: ready means status 0 and a single payload byte of 0.
// The question goes over UDP, so it works without a TCP connection and may block for the request
// wait.
int32_t TVKNET::IsReady() {
    const Packet p = query(3, 0x0020);
    return Ask(p.bytes, p.size, 5) && udp_->replyStatus == 0 && udp_->replyLength == 1 && udp_->replyPayload[0] == 0;
}

int32_t TVKNET::ResetDevice() {
    const Packet p = command(0x0012, 0);
    return Ask(p.bytes, p.size, 3) && udp_->replyStatus == 0 && udp_->replyLength == 1 && udp_->replyPayload[0] == 0;
}

int32_t TVKNET::SetFlowControlOff(int32_t off) {
    // Any nonzero argument becomes 1, and the printer must echo the same value: for an argument of
    // 5, the reply has to hold one byte of 1.
    const uint8_t value = off ? 1 : 0;
    const Packet p = command(0x0015, value);
    return Ask(p.bytes, p.size, 4) && udp_->replyStatus == 0 && udp_->replyLength == 1 &&
           udp_->replyPayload[0] == value;
}

int32_t TVKNET::GetDeviceInfo(UsbDeviceInfo* info) {
    // The caller must really pass a NetDeviceInfo; the static_assert in the header makes sure it
    // fits in the space of a UsbDeviceInfo.
    return GetDeviceInfo(reinterpret_cast<NetDeviceInfo*>(info));
}

int32_t TVKNET::GetDeviceInfo(NetDeviceInfo* info) {
    if (!udp_ || !udp_->ok())
        return 0;
    // Without a record the result is 1 whether or not a printer answered the probe.
    if (!info) {
        udp_->Probe();
        return 1;
    }
    info->name[0] = info->hardwareAddress[0] = info->version1[0] = info->version2[0] = 0;
    info->version1Number = info->version2Number = info->busy = 0;
    info->board = 1;
    const Packet identity = query(0, 0x0000);
    if (!Ask(identity.bytes, identity.size, 6))
        return 0;
    // This points into the shared reply record and is no copy. The next Ask replaces the bytes
    // behind it, so the identity must be filled in first; after that the same pointer reads the
    // status reply.
    const uint8_t* p = udp_->replyPayload;
    auto fill = [&] {
        std::snprintf(info->name, sizeof info->name, "%.*s", static_cast<int>(sizeof info->name - 1),
                      reinterpret_cast<const char*>(p));
        // The minor byte is padded to two hex digits: bytes 1 and 10 give "1.0A" and the number 1
        // * 256 + 10 = 266.
        std::snprintf(info->version1, sizeof info->version1, "%X.%02X", p[36], p[37]);
        info->version1Number = p[36] * 256 + p[37];
        std::snprintf(info->version2, sizeof info->version2, "%X.%02X", p[38], p[39]);
        info->version2Number = p[38] * 256 + p[39];
        std::snprintf(info->hardwareAddress, sizeof info->hardwareAddress, "%02X:%02X:%02X:%02X:%02X:%02X", p[40],
                      p[41], p[42], p[43], p[44], p[45]);
    };
    // Copied for the same reason: the second request overwrites replyStatus.
    const int32_t status = udp_->replyStatus;
    if (status == 0xE000) {
        if (p[61] == 4) {
            info->board = 0;
            fill();
        }
    } else if (status == 0) {
        if (std::memcmp(p, kNetBoardPrefix, 4) == 0) {
            fill();
            // The shift gives back the first version byte: 266 >> 8 is 1 and selects "W10", 2
            // selects "W20" and any other value "W99".
            const int high = info->version1Number >> 8;
            std::snprintf(info->interfaceKind, sizeof info->interfaceKind, "%s",
                          kNetWiredKinds[high == 1 ? 0 : high == 2 ? 1 : 2]);
        }
    } else {
        return 0;
    }
    // The board value chooses the second question and where its answer lies: code 0 in slot 1 with
    // the state in byte 1, or code 1 in slot 2 with the state in byte 38. In both, 4 and 5 count
    // as busy.
    if (info->board == 1) {
        const Packet s = query(3, 0x0000);
        if (!Ask(s.bytes, s.size, 1) || udp_->replyStatus != 0)
            return 0;
        info->busy = p[1] == 4 || p[1] == 5 ? 1 : 0;
    } else {
        const Packet s = query(3, 0x0001);
        if (!Ask(s.bytes, s.size, 2) || udp_->replyStatus != 0)
            return 0;
        info->busy = p[38] == 4 || p[38] == 5 ? 1 : 0;
        // Bytes 6 to 9 of this second reply are compared: "NIB1" gives "E01", "NIB2" gives "E02"
        // and anything else "E99".
        const int kind = std::memcmp(p + 6, kNetBoardNames[0], 4) == 0   ? 0
                         : std::memcmp(p + 6, kNetBoardNames[1], 4) == 0 ? 1
                                                                         : 2;
        std::snprintf(info->interfaceKind, sizeof info->interfaceKind, "%s", kNetBoardKinds[kind]);
    }
    return 1;
}

} // namespace vkccc
