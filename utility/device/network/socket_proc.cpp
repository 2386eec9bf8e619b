#include "socket_proc.h"

#include <cstring>
#include <ctime>
#include <random>

namespace romwriter {

namespace {

const ServiceEntry* findService(int32_t service) {
    for (const auto& e : ServiceTable)
        if (e.service == service)
            return &e;
    return nullptr;
}

} // namespace

CSocketProc::CSocketProc() {
    InitializeCriticalSection(&lock_);
}

CSocketProc::~CSocketProc() {
    Close();
    DeleteLock();
}

void CSocketProc::DeleteLock() {
    if (lockAlive_) {
        DeleteCriticalSection(&lock_);
        lockAlive_ = false;
    }
}

int32_t CSocketProc::Fail(const char* text, int32_t error) {
    lastError_ = error;
    std::strncpy(errorText_, text, sizeof errorText_ - 1);
    return 0xFFFF;
}

void CSocketProc::GetErrorText(char* text, size_t size) {
    if (!text || size == 0)
        return;
    std::strncpy(text, errorText_, size - 1);
    text[size - 1] = 0;
}

void CSocketProc::DeleteConnects() {
    for (auto& c : connects_) {
        delete c;
        c = nullptr;
    }
}

int32_t CSocketProc::Open(const ConnectionRecordHead* record, int32_t service) {
    EnterCriticalSection(&lock_);
    lastError_ = 0;
    errorText_[0] = 0;
    socket_ = INVALID_SOCKET;
    DeleteConnects();
    record_ = record ? *record : ConnectionRecordHead{};
    record_.address[sizeof record_.address - 1] = 0;
    const ServiceEntry* entry = findService(service);
    int32_t result = 0xFFFF;
    if (entry) {
        address_ = inet_addr(record_.address);
        if (address_ == INADDR_NONE) {
            hostent* h = gethostbyname(record_.address);
            address_ = h && h->h_addr_list && h->h_addr_list[0] ? *reinterpret_cast<ULONG*>(h->h_addr_list[0]) : 0;
        }
        socketType_ = entry->socketType;
        port_ = entry->port;
        destination_ = {};
        destination_.sin_family = AF_INET;
        destination_.sin_port = htons(port_);
        destination_.sin_addr.s_addr = address_;
        if (socketType_ == 1) {
            result = keepConnect_ ? ConnectWithThread() : ConnectPlain();
            if (result == 0 && (SetSendTimeout(18) != 0 || SetReceiveTimeout(18) != 0))
                result = 0xFFFF;
        } else {
            socket_ = socket(AF_INET, SOCK_DGRAM, 0);
            if (socket_ == INVALID_SOCKET) {
                result = Fail("socket():", WSAGetLastError());
            } else {
                result = 0;
                if (service == 32) {
                    std::mt19937 gen(static_cast<unsigned>(std::time(nullptr)));
                    sockaddr_in local{};
                    local.sin_family = AF_INET;
                    local.sin_port = htons(static_cast<u_short>(1024 + gen() % 64000));
                    if (bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
                        result = Fail("bind():", WSAGetLastError());
                }
                if (result == 0 && (SetSendTimeout(3) != 0 || SetReceiveTimeout(3) != 0))
                    result = 0xFFFF;
            }
        }
    }
    LeaveCriticalSection(&lock_);
    return result;
}

int32_t CSocketProc::ConnectPlain() {
    for (int attempt = 0; attempt < 4; ++attempt) {
        socket_ = socket(AF_INET, socketType_ == 1 ? SOCK_STREAM : SOCK_DGRAM, 0);
        if (socket_ == INVALID_SOCKET)
            return Fail("socket():", WSAGetLastError());
        sockaddr_in any{};
        any.sin_family = AF_INET;
        if (bind(socket_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
            Fail("bind():", WSAGetLastError());
            closesocket(socket_);
            socket_ = INVALID_SOCKET;
            return 0xFFFF;
        }
        int r = connect(socket_, reinterpret_cast<sockaddr*>(&destination_), sizeof destination_);
        int error = WSAGetLastError();
        Sleep(connectPauseMs);
        if (r == 0)
            return 0;
        Fail("connect():", error);
        closesocket(socket_);
        socket_ = INVALID_SOCKET;
        Sleep(connectPauseMs);
    }
    return 0xFFFF;
}

int32_t CSocketProc::ConnectWithThread() {
    int32_t result = 0xFFFF;
    bool done = false;
    for (int attempt = 0; attempt < 5 && !done; ++attempt) {
        connects_[attempt] = new CConnect(socketType_, &lastError_, errorText_, port_, address_, 3000);
        switch (connects_[attempt]->StartConnectThread()) {
        case 1:
            socket_ = connects_[attempt]->TakeSocket();
            result = 0;
            done = true;
            break;
        case -1:
            done = true;
            break;
        default:
            break;
        }
        if (!done && attempt == 4)
            std::strncpy(errorText_, "connect():", sizeof errorText_ - 1);
    }
    DeleteConnects();
    return result;
}

int32_t CSocketProc::Close() {
    EnterCriticalSection(&lock_);
    if (socket_ != INVALID_SOCKET) {
        shutdown(socket_, SD_BOTH);
        closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }
    DeleteConnects();
    LeaveCriticalSection(&lock_);
    return 0;
}

int32_t CSocketProc::SetTimeout(int option, int32_t seconds) {
    if (socket_ == INVALID_SOCKET)
        return 0xFFFF;
    DWORD ms = static_cast<DWORD>(seconds) * 1000;
    if (setsockopt(socket_, SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms) != 0)
        return Fail("setsockopt():", WSAGetLastError());
    return 0;
}

int32_t CSocketProc::SetSendTimeout(int32_t seconds) {
    return SetTimeout(SO_SNDTIMEO, seconds);
}

int32_t CSocketProc::SetReceiveTimeout(int32_t seconds) {
    int32_t r = SetTimeout(SO_RCVTIMEO, seconds);
    if (r == 0)
        receiveTimeoutMs_ = seconds * 1000;
    return r;
}

int32_t CSocketProc::ReceiveOne(void* buffer, int32_t size, int32_t* length, bool& foreign) {
    foreign = false;
    int n;
    if (socketType_ == 1) {
        n = recv(socket_, static_cast<char*>(buffer), size, 0);
    } else {
        sockaddr_in from{};
        int fromLength = sizeof from;
        n = recvfrom(socket_, static_cast<char*>(buffer), size, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        // Only the printer itself may answer: a datagram from anyone else neither counts as the reply
        // nor moves the destination.
        if (n >= 0 && (address_ == 0 || from.sin_addr.s_addr != address_)) {
            foreign = true;
            return 0;
        }
        if (n >= 0) {
            sender_ = from;
            destination_.sin_port = sender_.sin_port;
            port_ = ntohs(sender_.sin_port);
        }
    }
    if (n < 0) {
        int error = WSAGetLastError();
        Fail("recv():", error);
        return error == WSAETIMEDOUT ? kSocketTimeoutCode : 0xFFFF;
    }
    if (length)
        *length = n;
    return 0;
}

int32_t CSocketProc::Receive(void* buffer, int32_t size, int32_t* length) {
    if (socket_ == INVALID_SOCKET)
        return 0xFFFF;
    const DWORD start = GetTickCount();
    for (;;) {
        bool foreign = false;
        int32_t r = ReceiveOne(buffer, size, length, foreign);
        if (!foreign)
            return r;
        if (receiveTimeoutMs_ > 0 && GetTickCount() - start >= static_cast<DWORD>(receiveTimeoutMs_)) {
            Fail("recv():", WSAETIMEDOUT);
            return kSocketTimeoutCode;
        }
    }
}

int32_t CSocketProc::ReceiveWait(void* buffer, int32_t size, int32_t* length, int32_t wait) {
    if (socket_ == INVALID_SOCKET)
        return 0xFFFF;
    const DWORD start = GetTickCount();
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket_, &readable);
        timeval none{0, 0};
        int ready = select(0, &readable, nullptr, nullptr, &none);
        if (ready < 0)
        {
            lastError_ = WSAGetLastError();
            return 0xFFFF;
        }
        if (ready > 0) {
            bool foreign = false;
            int32_t r = ReceiveOne(buffer, size, length, foreign);
            if (!foreign)
                return r;
            continue;
        }
        if (!wait || receiveTimeoutMs_ <= 0 || GetTickCount() - start >= static_cast<DWORD>(receiveTimeoutMs_)) {
            Fail("recv():", WSAETIMEDOUT);
            return kSocketTimeoutCode;
        }
        Sleep(10);
    }
}

int32_t CSocketProc::ReceiveBefore(void* buffer, int32_t size, int32_t* length, DWORD endTick) {
    if (socket_ == INVALID_SOCKET)
        return 0xFFFF;
    const DWORD start = GetTickCount();
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket_, &readable);
        timeval none{0, 0};
        const int ready = select(0, &readable, nullptr, nullptr, &none);
        if (ready < 0) {
            lastError_ = WSAGetLastError();
            return 0xFFFF;
        }
        if (ready > 0) {
            bool foreign = false;
            const int32_t r = ReceiveOne(buffer, size, length, foreign);
            if (!foreign)
                return r;
            continue;
        }
        const DWORD now = GetTickCount();
        if (static_cast<int32_t>(now - endTick) >= 0 ||
            (receiveTimeoutMs_ > 0 && now - start >= static_cast<DWORD>(receiveTimeoutMs_))) {
            Fail("recv():", WSAETIMEDOUT);
            return kSocketTimeoutCode;
        }
        Sleep(10);
    }
}

int32_t CSocketProc::Send(const void* data, int32_t length, int32_t* sent) {
    if (sent)
        *sent = 0;
    if (length == 0)
        return 0;
    if (socket_ == INVALID_SOCKET || !data || length < 0)
        return 0xFFFF;
    int n = socketType_ == 1 ? send(socket_, static_cast<const char*>(data), length, 0)
                             : sendto(socket_, static_cast<const char*>(data), length, 0,
                                      reinterpret_cast<const sockaddr*>(&destination_), sizeof destination_);
    if (n < 0)
        return Fail("send():", WSAGetLastError());
    if (sent)
        *sent = n;
    return 0;
}

int32_t CSocketProc::IoCtl(long command, u_long* argument) {
    return ioctlsocket(socket_, command, argument) == 0 ? 0 : 0xFFFF;
}

void CSocketProc::SetPort(uint16_t port) {
    port_ = port;
    destination_.sin_port = htons(port);
}

} // namespace romwriter
