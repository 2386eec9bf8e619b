// The sockets the network protocol clients talk through: one TCP or UDP socket for one of five fixed
// services, the text of the call that failed, plain and waiting receives.
#pragma once

#include "connect_thread.h"

#include <windows.h>
#include <winsock2.h>

#include <cstdint>

namespace romwriter {

// What a protocol client knows of its printer: kind (1 network), the address text, a second copy of
// it for the raw port, and the MAC text (twelve hex digits; empty until the status block was read).
struct ConnectionRecordHead {
    int32_t kind = 0;
    char address[260] = {};
    char rawAddress[260] = {};
    char macText[260] = {};
};

// One part of the printer as its component table lists it; a list ends with an empty name.
struct DeviceComponent {
    char name[260];
    char version[260];
    char text[260];
    int32_t value;
};
static_assert(sizeof(DeviceComponent) == 784);

// What the update routes know of one network printer; the component list is owned (new[]).
struct ConnectionRecord {
    ConnectionRecordHead head;
    char modelName[260] = {};
    DeviceComponent* components = nullptr;
    int32_t updateMode = 0; // the printer shows its firmware update page or runs its loader

    ConnectionRecord() = default;
    ConnectionRecord(const ConnectionRecord&) = delete;
    ConnectionRecord& operator=(const ConnectionRecord&) = delete;
    ~ConnectionRecord() { delete[] components; }
};

// Receives the progress of a long send: phase 1 (start, total), 2 (per mille), 3 (done).
class CProgressTarget {
public:
    virtual ~CProgressTarget() = default;
    virtual void ReportProgress(int32_t phase, int32_t value, int32_t total) = 0;
};

struct ServiceEntry {
    int32_t service;
    int32_t socketType; // 1 stream, 2 datagram
    uint16_t port;
};
inline constexpr ServiceEntry ServiceTable[] = {
    {11, 1, 80}, {12, 2, 3289}, {22, 2, 161}, {32, 2, 69}, {42, 2, 21},
};

inline constexpr int32_t kSocketTimeoutCode = static_cast<int32_t>(0x8000FFFF);

class CSocketProc {
public:
    CSocketProc();
    CSocketProc(const CSocketProc&) = delete;
    CSocketProc& operator=(const CSocketProc&) = delete;

    virtual int32_t Open(const ConnectionRecordHead* record, int32_t service);
    virtual int32_t Close();
    virtual void DeleteLock();
    virtual int32_t SetSendTimeout(int32_t seconds);
    virtual int32_t SetReceiveTimeout(int32_t seconds);
    virtual int32_t Reserved5() { return 0; }
    virtual void SetKeepConnect(int32_t flag) { keepConnect_ = flag; }
    virtual int32_t Reserved7() { return 0; }
    virtual int32_t GetLastError() { return lastError_; }
    // Copies the error text (at most size - 1 characters).
    virtual void GetErrorText(char* text, size_t size);
    virtual int32_t Receive(void* buffer, int32_t size, int32_t* length);
    virtual int32_t ReceiveWait(void* buffer, int32_t size, int32_t* length, int32_t wait);
    virtual int32_t Send(const void* data, int32_t length, int32_t* sent);
    virtual int32_t IoCtl(long command, u_long* argument);
    virtual void SetPort(uint16_t port);
    virtual uint16_t GetPort() { return port_; }
    virtual void Reserved16() {}
    virtual void SetSpare(int32_t value) { spare_ = value; }
    virtual ~CSocketProc();

    // As ReceiveWait with its wait, ending also at `endTick` (GetTickCount's), so that one exchange's
    // reply has one deadline that its trickling bytes do not move.
    int32_t ReceiveBefore(void* buffer, int32_t size, int32_t* length, DWORD endTick);

    ULONG GetAddress() const { return address_; }
    SOCKET GetSocket() const { return socket_; }

    // The pause after each plain connect attempt: the product's half second, shorter only in tests.
    static inline DWORD connectPauseMs = 500;

private:
    int32_t Fail(const char* text, int32_t error);
    int32_t SetTimeout(int option, int32_t seconds);
    int32_t ConnectPlain();
    int32_t ConnectWithThread();
    void DeleteConnects();
    // One recv/recvfrom; `foreign` is set for a datagram from another host than the destination.
    int32_t ReceiveOne(void* buffer, int32_t size, int32_t* length, bool& foreign);

    CConnect* connects_[5] = {};
    ConnectionRecordHead record_;
    sockaddr_in sender_{};
    SOCKET socket_ = INVALID_SOCKET;
    sockaddr_in destination_{};
    ULONG address_ = 0;
    uint16_t port_ = 0;
    int32_t socketType_ = 0;
    int32_t keepConnect_ = 0;
    int32_t lastError_ = 0;
    char errorText_[256] = {};
    int32_t receiveTimeoutMs_ = 0;
    CRITICAL_SECTION lock_;
    bool lockAlive_ = true;
    int32_t spare_ = 0;
};

} // namespace romwriter
