// lamp-sim: plays a network signal lamp on the loopback. One request per connection: "W" + pattern
// stores the pattern, "R" answers "R" + the pattern; the modes make it misbehave as broken lamps do.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kExitClean = 0, kExitFailed = 1, kExitUsage = 2;
// How long a client may take to send its request before it is logged as it stands and dropped.
constexpr int kRequestWaitMs = 2000;

enum class Mode { Normal, Silent, Close, OneByte, Garbage };

struct ModeName {
    Mode mode;
    const char* name;
};
constexpr ModeName kModes[] = {{Mode::Normal, "normal"}, {Mode::Silent, "silent"}, {Mode::Close, "close"},
                               {Mode::OneByte, "one-byte"}, {Mode::Garbage, "garbage"}};
// What a garbage lamp answers to a write.
constexpr unsigned char kGarbage[4] = {0xDE, 0xAD, 0xBE, 0xEF};

volatile sig_atomic_t g_stop = 0;

void onStop(int) { g_stop = 1; }

int usage(const char* why) {
    if (why)
        std::fprintf(stderr, "lamp-sim: %s\n", why);
    std::fprintf(stderr, "usage: lamp-sim serve [--port N] [--pattern HEX] "
                         "[--mode normal|silent|close|one-byte|garbage] [--log FILE]\n"
                         "       lamp-sim state --port N\n");
    return kExitUsage;
}

bool parseNumber(const char* text, int base, long max, long& out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, base);
    if (!*text || *end || errno || v < 0 || v > max)
        return false;
    out = v;
    return true;
}

std::string hex(const unsigned char* b, size_t n) {
    std::string s;
    char t[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
        s += t;
    }
    return s.empty() ? "-" : s;
}

// The pattern as the lamp shows it: each lamp off, on its first or its second choice; the sound likewise.
std::string reading(unsigned char p) {
    auto choice = [](bool first, bool second) {
        return first && second ? "both" : first ? "first" : second ? "second" : "off";
    };
    char t[128];
    const char* sound = (p & 0x08) && (p & 0x10) ? "both" : (p & 0x08) ? "first" : (p & 0x10) ? "second" : "none";
    std::snprintf(t, sizeof t, "pattern %02X lamp1 %s lamp2 %s lamp3 %s sound %s", p, choice(p & 0x01, p & 0x20),
                  choice(p & 0x02, p & 0x40), choice(p & 0x04, p & 0x80), sound);
    return t;
}

class Lamp {
public:
    Mode mode = Mode::Normal;
    unsigned char pattern = 0;
    FILE* log = nullptr;

    void logLine(const sockaddr_in& peer, const unsigned char* in, size_t n, const char* what) {
        if (!log)
            return;
        char when[32];
        time_t now = time(nullptr);
        tm t{};
        gmtime_r(&now, &t);
        strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &t);
        char addr[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof addr);
        std::fprintf(log, "%s %s:%u in %s %s %s\n", when, addr, unsigned(ntohs(peer.sin_port)), hex(in, n).c_str(),
                     what, reading(pattern).c_str());
        std::fflush(log);
    }

    // One connection: read the request, answer by the mode, close (silent lamps keep it in `held`).
    void serve(int fd, const sockaddr_in& peer, std::vector<int>& held) {
        unsigned char in[8];
        size_t n = 0;
        if (mode == Mode::Close) {
            // The end of the stream goes out at once; the request is drained first so that the close
            // is a clean one and not a reset.
            shutdown(fd, SHUT_WR);
            for (pollfd p{fd, POLLIN, 0}; n < sizeof in && poll(&p, 1, kRequestWaitMs) > 0;) {
                ssize_t got = recv(fd, in + n, sizeof in - n, 0);
                if (got <= 0)
                    break;
                n += size_t(got);
            }
            logLine(peer, in, n, "closed");
            close(fd);
            return;
        }
        // A write needs two bytes, anything else one; wait no longer than the request time.
        for (size_t want = 1; n < want;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, kRequestWaitMs) <= 0)
                break;
            ssize_t got = recv(fd, in + n, sizeof in - n, 0);
            if (got <= 0)
                break;
            n += size_t(got);
            if (in[0] == 'W')
                want = 2;
        }
        if (mode == Mode::Silent) {
            logLine(peer, in, n, "silent");
            held.push_back(fd);
            return;
        }
        if (n >= 2 && in[0] == 'W') {
            pattern = in[1];
            logLine(peer, in, n, "write");
            if (mode == Mode::Garbage)
                send(fd, kGarbage, sizeof kGarbage, MSG_NOSIGNAL);
        } else if (n >= 1 && in[0] == 'R') {
            logLine(peer, in, n, "read");
            const unsigned char reply[2] = {'R', pattern};
            send(fd, reply, mode == Mode::OneByte ? 1 : 2, MSG_NOSIGNAL);
        } else {
            logLine(peer, in, n, "refused");
        }
        close(fd);
    }
};

int serve(int argc, char** argv) {
    long port = 0, pattern = 0;
    Lamp lamp;
    const char* logPath = nullptr;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc)
            return usage(("missing value of " + a).c_str());
        const char* v = argv[++i];
        if (a == "--port") {
            if (!parseNumber(v, 10, 65535, port))
                return usage("bad port");
        } else if (a == "--pattern") {
            if (!parseNumber(v, 16, 255, pattern))
                return usage("bad pattern");
        } else if (a == "--mode") {
            bool known = false;
            for (const auto& m : kModes)
                if (std::strcmp(v, m.name) == 0) {
                    lamp.mode = m.mode;
                    known = true;
                }
            if (!known)
                return usage("unknown mode");
        } else if (a == "--log") {
            logPath = v;
        } else {
            return usage(("unknown option " + a).c_str());
        }
    }
    lamp.pattern = static_cast<unsigned char>(pattern);
    if (logPath && !(lamp.log = std::fopen(logPath, "a"))) {
        std::fprintf(stderr, "lamp-sim: cannot open %s: %s\n", logPath, std::strerror(errno));
        return kExitFailed;
    }
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof at;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener, 8) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
        std::fprintf(stderr, "lamp-sim: cannot listen on port %ld: %s\n", port, std::strerror(errno));
        return kExitFailed;
    }
    std::signal(SIGTERM, onStop);
    std::signal(SIGINT, onStop);
    std::printf("listening on 127.0.0.1:%u\n", unsigned(ntohs(at.sin_port)));
    std::fflush(stdout);
    std::vector<int> held;
    while (!g_stop) {
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        for (int fd : held)
            fds.push_back({fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 200) <= 0)
            continue;
        // A silent lamp lets go of a connection only when its client does.
        for (size_t i = fds.size(); i-- > 1;)
            if (fds[i].revents) {
                char b[64];
                if (recv(fds[i].fd, b, sizeof b, MSG_DONTWAIT) <= 0) {
                    close(fds[i].fd);
                    held.erase(held.begin() + long(i) - 1);
                }
            }
        if (fds[0].revents & POLLIN) {
            sockaddr_in peer{};
            socklen_t plen = sizeof peer;
            int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC);
            if (fd >= 0)
                lamp.serve(fd, peer, held);
        }
    }
    for (int fd : held)
        close(fd);
    close(listener);
    if (lamp.log)
        std::fclose(lamp.log);
    return kExitClean;
}

// Asks a running lamp for its pattern and prints it with its reading.
int state(int argc, char** argv) {
    long port = -1;
    if (argc != 4 || std::string(argv[2]) != "--port" || !parseNumber(argv[3], 10, 65535, port) || port == 0)
        return usage("state needs --port N");
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<uint16_t>(port));
    unsigned char reply[4] = {};
    ssize_t n = -1;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && send(fd, "R", 1, MSG_NOSIGNAL) == 1)
        n = recv(fd, reply, sizeof reply, 0);
    if (fd >= 0)
        close(fd);
    if (n < 2 || reply[0] != 'R') {
        std::fprintf(stderr, "lamp-sim: no pattern from port %ld (%s)\n", port, n < 0 ? std::strerror(errno) : "short reply");
        return kExitFailed;
    }
    std::printf("%s\n", reading(reply[1]).c_str());
    return kExitClean;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage(nullptr);
    std::string command = argv[1];
    if (command == "serve")
        return serve(argc, argv);
    if (command == "state")
        return state(argc, argv);
    return usage(("unknown command " + command).c_str());
}
