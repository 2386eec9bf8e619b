#include "pinger.h"

#include "program_log.h"

CPinger::CPinger() {
    WSADATA data{};
    const int error = WSAStartup(m_version, &data);
    if (error == 0)
        m_started = TRUE;
    else
        CProgramLog::DebugLogNumber(u"WSAStartup error", error);
}

CPinger::~CPinger() {
    if (m_started)
        WSACleanup();
}

int CPinger::DoPing(ULONG address, USHORT port, const BYTE* bytes, int length) {
    if (!m_started || !bytes || length <= 0)
        return 0;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return 0;
    auto fail = [&](const WCHAR* step) {
        CProgramLog::DebugLogNumber(step, WSAGetLastError());
        closesocket(s);
        return 0;
    };
    // The send time-out also bounds the connect, so that a lamp that is off costs at most these.
    const DWORD timeout = kLampTimeoutMs;
    if (setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout) != 0 ||
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout) != 0)
        return fail(u"setsockopt error");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == SOCKET_ERROR)
        return fail(u"connect error");
    if (send(s, reinterpret_cast<const char*>(bytes), length, 0) == SOCKET_ERROR)
        return fail(u"send error");
    ZeroMemory(m_reply, sizeof m_reply);
    // The reply to a write is not looked at; a lamp that just closes (0 bytes) has taken the pattern.
    if (recv(s, reinterpret_cast<char*>(m_reply), sizeof m_reply, 0) == SOCKET_ERROR)
        return fail(u"recv error");
    closesocket(s);
    return 1;
}
