#include "connect_thread.h"

#include <cstring>

namespace romwriter {

CConnect::CConnect(int32_t socketType, int32_t* errorNumber, char* errorText, uint16_t port, ULONG address,
                   int32_t timeoutMs)
    : socketType_(socketType), errorNumber_(errorNumber), errorText_(errorText), port_(port), address_(address),
      timeoutMs_(timeoutMs) {
    InitializeCriticalSection(&running_lock_);
}

CConnect::~CConnect() {
    InterlockedExchange(&running_, 0);
    if (thread_) {
        // The thread holds the lock until it has left its loop.
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    EnterCriticalSection(&running_lock_);
    LeaveCriticalSection(&running_lock_);
    DeleteCriticalSection(&running_lock_);
    if (socket_ != INVALID_SOCKET)
        closesocket(socket_);
}

void CConnect::Fail(const char* text) {
    if (errorNumber_)
        *errorNumber_ = WSAGetLastError();
    if (errorText_)
        std::strncpy(errorText_, text, 255);
}

int32_t CConnect::StartConnectThread() {
    InterlockedExchange(&running_, 1);
    thread_ = CreateThread(nullptr, 0, &CConnect::ThreadEntry, this, 0, &threadId_);
    if (!thread_) {
        InterlockedExchange(&running_, 0);
        if (errorText_)
            std::strncpy(errorText_, "CConnect::startConnectThread CreateThread():", 255);
        return -1;
    }
    socket_ = socket(AF_INET, socketType_ == 1 ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (socket_ == INVALID_SOCKET) {
        Fail("socket():");
        return -1;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (bind(socket_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        Fail("bind():");
        closesocket(socket_);
        socket_ = INVALID_SOCKET;
        return -1;
    }
    destination_.sin_family = AF_INET;
    destination_.sin_port = htons(port_);
    destination_.sin_addr.s_addr = address_;
    return WaitConnect();
}

int32_t CConnect::WaitConnect() {
    InterlockedExchange(&state_, 0);
    InterlockedExchange(&abandon_, 0);
    InterlockedExchange(&connectRequested_, 1);
    for (int32_t i = 0; i < timeoutMs_ / 100; ++i) {
        Sleep(100);
        if (state_ == 1)
            return 1;
    }
    if (state_ == -2)
        return -2;
    InterlockedExchange(&abandon_, 1);
    return -3;
}

SOCKET CConnect::TakeSocket() {
    SOCKET s = socket_;
    socket_ = INVALID_SOCKET;
    return s;
}

DWORD WINAPI CConnect::ThreadEntry(LPVOID self) {
    static_cast<CConnect*>(self)->ThreadMain();
    return 0;
}

void CConnect::ThreadMain() {
    EnterCriticalSection(&running_lock_);
    while (running_) {
        Sleep(100);
        if (!connectRequested_)
            continue;
        int r = connect(socket_, reinterpret_cast<sockaddr*>(&destination_), sizeof destination_);
        if (r != 0 || abandon_) {
            if (r != 0 && errorNumber_)
                *errorNumber_ = WSAGetLastError();
            shutdown(socket_, SD_BOTH);
            closesocket(socket_);
            socket_ = INVALID_SOCKET;
            InterlockedExchange(&state_, -2);
        } else {
            InterlockedExchange(&state_, 1);
        }
        InterlockedExchange(&connectRequested_, 0);
    }
    LeaveCriticalSection(&running_lock_);
}

} // namespace romwriter
