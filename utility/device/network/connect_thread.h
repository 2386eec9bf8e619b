// A TCP connect run on its own thread, so that a connect that hangs can be given up after its time-out.
#pragma once

#include <windows.h>
#include <winsock2.h>

#include <cstdint>

namespace romwriter {

class CConnect {
public:
    // The owner's error number and text (256 bytes) receive what failed.
    CConnect(int32_t socketType, int32_t* errorNumber, char* errorText, uint16_t port, ULONG address,
             int32_t timeoutMs = 3000);
    virtual ~CConnect();
    CConnect(const CConnect&) = delete;
    CConnect& operator=(const CConnect&) = delete;

    // 1 connected (take the socket), -1 the thread or socket could not be made, -2 the connect failed,
    // -3 given up after the time-out.
    int32_t StartConnectThread();
    int32_t WaitConnect();
    // Hands the connected socket over; the object no longer closes it.
    SOCKET TakeSocket();

private:
    static DWORD WINAPI ThreadEntry(LPVOID self);
    void ThreadMain();
    void Fail(const char* text);

    int32_t socketType_;
    int32_t* errorNumber_;
    char* errorText_;
    uint16_t port_;
    ULONG address_;
    int32_t timeoutMs_;
    SOCKET socket_ = INVALID_SOCKET;
    sockaddr_in destination_{};
    volatile LONG running_ = 0;
    volatile LONG connectRequested_ = 0;
    volatile LONG state_ = 0;
    volatile LONG abandon_ = 0;
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
    // Held by the thread while it runs; the destructor takes it to know the thread has left its loop.
    CRITICAL_SECTION running_lock_;
};

} // namespace romwriter
