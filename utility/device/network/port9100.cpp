#include "port9100.h"

#include "rcx_file.h"

#include <string>
#include <vector>

namespace romwriter {

namespace {

constexpr int kAttempts = 4;

// A TCP socket to address:9100 with linger on and both time-outs; INVALID_SOCKET with `created` false
// when no socket could be made, with it true when every connect failed.
SOCKET connect9100(const char* address, DWORD timeoutMs, bool& created) {
    created = true;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET) {
            created = false;
            return s;
        }
        linger l{1, 60};
        setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof timeoutMs);
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof timeoutMs);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9100);
        to.sin_addr.s_addr = inet_addr(address);
        if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
            return s;
        shutdown(s, SD_BOTH);
        closesocket(s);
        Sleep(500);
    }
    return INVALID_SOCKET;
}

bool readable(SOCKET s, long seconds) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval t{seconds, 0};
    return select(0, &set, nullptr, nullptr, &t) > 0;
}

} // namespace

int32_t CPORT9100::SendChunks(SOCKET s, const uint8_t* data, uint32_t length) {
    uint32_t sent = 0;
    auto sendAll = [&](uint32_t n) {
        while (n > 0) {
            int r = send(s, reinterpret_cast<const char*>(data + sent), static_cast<int>(n), 0);
            if (r <= 0)
                return false;
            sent += static_cast<uint32_t>(r);
            n -= static_cast<uint32_t>(r);
        }
        return true;
    };
    while (length - sent >= 1024) {
        if (!sendAll(1024))
            return 39;
        Report(2, static_cast<int32_t>(static_cast<uint64_t>(sent) * 1000 / length), 0);
    }
    if (sent < length) {
        if (!sendAll(length - sent))
            return 39;
        Report(2, 1000, 0);
    }
    return 0;
}

int32_t ReadPackageData(const char* packagePath, uint32_t offset, uint32_t size, std::vector<uint8_t>& data) {
    data.clear();
    if (!packagePath)
        return 0xFFFF;
    HANDLE file = CreateFileA(packagePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD high = 0;
    const DWORD fileSize = GetFileSize(file, &high);
    // IsRcxFile answers 0 for a package file.
    CNewRcxFile package(packagePath);
    if (package.IsRcxFile() != 0) {
        offset = 0;
        size = fileSize;
    }
    if (size == 0 || offset > fileSize || size > fileSize - offset) {
        CloseHandle(file);
        return 0xFFFF;
    }
    data.resize(size);
    DWORD got = 0;
    bool read = SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
                ReadFile(file, data.data(), size, &got, nullptr) && got == size;
    CloseHandle(file);
    if (!read) {
        data.clear();
        return 1;
    }
    return 0;
}

int32_t CPORT9100::SendPackageBlock(const char* address, const char* packagePath, uint32_t offset, uint32_t size) {
    if (!address || !packagePath)
        return 0xFFFF;
    std::vector<uint8_t> data;
    if (int32_t r = ReadPackageData(packagePath, offset, size, data); r != 0)
        return r;
    size = static_cast<uint32_t>(data.size());
    Report(1, 0, static_cast<int32_t>(size));

    bool created = false;
    SOCKET s = connect9100(address, 120000, created);
    if (s == INVALID_SOCKET)
        return 39;
    if (SendChunks(s, data.data(), size) != 0) {
        closesocket(s);
        return 39;
    }
    Report(3, 0, 0);
    shutdown(s, SD_SEND);
    // Whatever the printer says back is read until it closes, up to three minutes in all however its
    // bytes trickle. Its close is its word that it took the block; a reset before it (a printer that
    // lost power or dropped the stream) or a refusal ("ER:...;") is a failure, not a sent block.
    acknowledged_ = false;
    bool failed = false;
    std::string said;
    const DWORD start = GetTickCount();
    char piece[64];
    while (GetTickCount() - start < 180000) {
        if (!readable(s, 10))
            continue;
        const int n = recv(s, piece, sizeof piece, 0);
        if (n == 0) {
            acknowledged_ = true;
            break;
        }
        if (n < 0) {
            failed = true;
            break;
        }
        if (said.size() < 256)
            said.append(piece, static_cast<size_t>(n));
    }
    if (said.rfind("ER:", 0) == 0)
        failed = true;
    if (failed) {
        // A connection the printer reset has nothing left to deliver: no linger on what it dropped.
        linger off{0, 0};
        setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&off), sizeof off);
    }
    shutdown(s, SD_BOTH);
    closesocket(s);
    if (failed)
        acknowledged_ = false;
    return failed ? 39 : 0;
}

int32_t CPORT9100::SendCommand(const char* address, const void* data, int32_t length, void* reply,
                               int32_t* replyLength, int32_t timeoutMs) {
    if (!address || !data || !reply || !replyLength || length <= 0 || *replyLength <= 0)
        return 0xFFFF;
    bool created = false;
    SOCKET s = connect9100(address, static_cast<DWORD>(timeoutMs), created);
    if (s == INVALID_SOCKET)
        return 39;
    if (send(s, static_cast<const char*>(data), length, 0) != length) {
        closesocket(s);
        return 39;
    }
    shutdown(s, SD_SEND);
    const DWORD start = GetTickCount();
    for (;;) {
        if (readable(s, 0)) {
            int n = recv(s, static_cast<char*>(reply), *replyLength, 0);
            closesocket(s);
            // A connection closed without a word is no reply.
            if (n <= 0)
                return 0xFFFF;
            *replyLength = n;
            return 0;
        }
        if (GetTickCount() - start >= static_cast<DWORD>(timeoutMs))
            break;
        Sleep(10);
    }
    closesocket(s);
    return 0xFFFF;
}

} // namespace romwriter
