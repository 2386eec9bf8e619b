// Small helpers the status acquisition's tests share.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace statustest {

// How often `what` occurs in `text`.
inline size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A datagram socket bound to a free loopback port (kept open when `keep`, else closed so that another
// program can take the port); the port, or 0.
inline int loopbackUdp(int& port, bool keep) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    port = 0;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (s >= 0)
            close(s);
        return -1;
    }
    port = ntohs(a.sin_port);
    if (!keep) {
        close(s);
        return -1;
    }
    return s;
}

// A job block: the header, one 16-byte entry per (type, text), the texts, then the flag bytes.
inline std::vector<BYTE> JobBlock(const std::vector<std::pair<uint32_t, std::u16string>>& entries, std::vector<BYTE> flags) {
    const uint32_t header = 24, index = uint32_t(entries.size()) * 16;
    std::vector<BYTE> texts;
    std::vector<BYTE> table;
    auto put = [](std::vector<BYTE>& v, uint32_t x) {
        for (int i = 0; i < 4; ++i)
            v.push_back(BYTE(x >> (8 * i)));
    };
    const uint32_t flagAt = header + index;
    uint32_t textAt = flagAt + uint32_t(flags.size());
    for (const auto& [type, text] : entries) {
        uint32_t bytes = uint32_t(text.size() + 1) * 2;
        put(table, textAt + uint32_t(texts.size()));
        put(table, bytes);
        put(table, type);
        put(table, 0);
        for (char16_t c : text) {
            texts.push_back(BYTE(c));
            texts.push_back(BYTE(c >> 8));
        }
        texts.insert(texts.end(), {0, 0});
    }
    std::vector<BYTE> block;
    put(block, uint32_t(header + index + flags.size() + texts.size()));
    put(block, header);
    put(block, index);
    put(block, 16);
    put(block, uint32_t(entries.size()));
    put(block, uint32_t(flags.size()));
    block.insert(block.end(), table.begin(), table.end());
    block.insert(block.end(), flags.begin(), flags.end());
    block.insert(block.end(), texts.begin(), texts.end());
    return block;
}

} // namespace statustest
