// One client of the lamp's protocol: WinSock for the object's lifetime, one request per connection.
#pragma once

#include <windows.h>
#include <winsock2.h>

inline constexpr BYTE kLampWrite = 0x57; // "W" + pattern
inline constexpr BYTE kLampRead = 0x52;  // "R"; the reply's second byte is the pattern
inline constexpr DWORD kLampTimeoutMs = 3000;

class CPinger {
public:
    CPinger();
    CPinger(const CPinger&) = delete;
    CPinger& operator=(const CPinger&) = delete;
    ~CPinger();

    // One exchange with the lamp at address (network byte order) and port: 1 when connect, send and
    // receive report no error (a lamp that closes without a byte included), else 0.
    int DoPing(ULONG address, USHORT port, const BYTE* bytes, int length);

    BOOL m_started = FALSE;
    WORD m_version = 0x0101;
    BYTE m_reply[4] = {};
};
