// A running `lamp-sim serve` for tests, and a plain loopback client of the lamp protocol.
#pragma once

#include "process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace lamptest {

// `lamp-sim serve` on a free port, stopped by its pid; its log in the machine's root.
class LampSim {
public:
    LampSim(const vkr::testing::Machine& m, std::vector<std::string> args) : log_(m.root() / "lamp.log") {
        args.insert(args.begin(), {(vkr::testing::outDir() / "lamp-sim").string(), "serve"});
        args.insert(args.end(), {"--log", log_.string()});
        int fds[2];
        if (pipe(fds) != 0)
            return;
        int err = open((m.root() / "lamp.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_ = simtest::spawn(args, fds[1], err);
        close(err);
        close(fds[1]);
        // The first line names the port; ten seconds at most.
        std::string first;
        char c = 0;
        for (pollfd p{fds[0], POLLIN, 0}; poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n';)
            first += c;
        close(fds[0]);
        const std::string prefix = "listening on 127.0.0.1:";
        if (first.rfind(prefix, 0) == 0)
            port_ = std::stoi(first.substr(prefix.size()));
    }
    ~LampSim() { stop(); }
    int port() const { return port_; }
    std::string log() const { return simtest::slurp(log_); }
    // SIGTERM; the exit code.
    int stop() {
        if (pid_ <= 0)
            return -1;
        kill(pid_, SIGTERM);
        int code = simtest::waitExit(pid_);
        pid_ = -1;
        return code;
    }

private:
    std::filesystem::path log_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// One request: connect, send, read until the lamp closes (at most three seconds). The reply, or
// "timeout", "reset" or "refused".
inline std::string exchange(int port, const std::string& bytes) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        close(fd);
        return "refused";
    }
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string reply;
    char b[16];
    for (ssize_t n; (n = recv(fd, b, sizeof b, 0)) != 0;) {
        if (n < 0) {
            const bool reset = errno == ECONNRESET;
            close(fd);
            return reset ? "reset" : "timeout";
        }
        reply.append(b, size_t(n));
    }
    close(fd);
    return reply;
}

} // namespace lamptest
