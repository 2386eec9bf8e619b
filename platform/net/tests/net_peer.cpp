// A stand-in for a printer's network side in the socket tests: one UDP port that answers every datagram
// with "<name>:" and the datagram, and one TCP port that answers a connection's bytes with "<name>:"
// and their count, then closes. Prints "udp P" and "tcp Q" once it listens; runs until it is killed.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int bound(int type, uint16_t& port) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l) != 0)
        return -1;
    port = ntohs(a.sin_port);
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    const std::string name = argc > 1 ? argv[1] : "peer";
    uint16_t udpPort = 0, tcpPort = 0;
    int udp = bound(SOCK_DGRAM, udpPort);
    int tcp = bound(SOCK_STREAM, tcpPort);
    if (udp < 0 || tcp < 0 || listen(tcp, 8) != 0)
        return 1;
    std::printf("udp %u\ntcp %u\n", udpPort, tcpPort);
    std::fflush(stdout);
    for (;;) {
        pollfd fds[2] = {{udp, POLLIN, 0}, {tcp, POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            char buf[2048];
            sockaddr_in from{};
            socklen_t l = sizeof from;
            ssize_t n = recvfrom(udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &l);
            if (n >= 0) {
                std::string reply = name + ":" + std::string(buf, static_cast<size_t>(n));
                sendto(udp, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), l);
            }
        }
        if (fds[1].revents & POLLIN) {
            int c = accept(tcp, nullptr, nullptr);
            if (c < 0)
                continue;
            size_t total = 0;
            char buf[4096];
            ssize_t n;
            while ((n = read(c, buf, sizeof buf)) > 0)
                total += static_cast<size_t>(n);
            std::string reply = name + ":" + std::to_string(total);
            (void)!write(c, reply.data(), reply.size());
            close(c);
        }
    }
}
