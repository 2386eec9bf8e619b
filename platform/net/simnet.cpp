#include "net/simnet.h"
#include "vkr/clock.h"
#include "vkr/machine.h"
#include "vkr/simnet.h"
#include "vkr/unicode.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vkr::net {

namespace {

constexpr size_t kMaxFileSize = 64 * 1024;

std::atomic<int> gBlockedWaits{0};

std::optional<uint32_t> dotted(std::string_view text) {
    if (text.empty() || text.size() > 15)
        return std::nullopt;
    std::string s(text);
    in_addr a{};
    if (inet_pton(AF_INET, s.c_str(), &a) != 1)
        return std::nullopt;
    return ntohl(a.s_addr);
}

std::optional<uint16_t> portNumber(std::string_view digits) {
    if (digits.empty() || digits.size() > 5)
        return std::nullopt;
    unsigned long port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    if (port == 0 || port > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(port);
}

// "127.0.0.1:P": a loopback endpoint; anything else would let the file send traffic off the machine.
std::optional<Endpoint> loopbackEndpoint(std::string_view text) {
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    auto address = dotted(text.substr(0, colon));
    auto port = portNumber(text.substr(colon + 1));
    if (!address || !isLoopback(*address) || !port)
        return std::nullopt;
    return Endpoint{*address, *port};
}

bool validHostName(std::string_view name) {
    if (name.empty() || name.size() > 63)
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.' || c == '_'))
            return false;
    return true;
}

bool equalsNoCaseAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// A pid that runs (a zombie has ended: only its parent has not looked yet).
bool running(long pid) {
    if (pid <= 0)
        return false;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

// The file's text when it may speak for this user's machine: a regular file of ours that nobody else
// may write, not reached through a link.
std::optional<std::string> trustedText(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & S_IWOTH) ||
        st.st_size > static_cast<off_t>(kMaxFileSize)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    return text;
}

void waitWritable(int fd, uint64_t deadline, bool& ready) {
    enterWait();
    ready = false;
    for (;;) {
        uint64_t now = clock::nowMs();
        if (now >= deadline)
            break;
        int slice = clock::isVirtual() ? 20 : static_cast<int>(std::min<uint64_t>(deadline - now, 100));
        pollfd p{fd, POLLOUT, 0};
        int rc = ::poll(&p, 1, slice);
        if (rc > 0) {
            ready = true;
            break;
        }
        if (rc < 0 && errno != EINTR)
            break;
    }
    leaveWait();
}

} // namespace

bool parseEndpoints(std::string_view text, Printer& out) {
    out = Printer{};
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty() || line.front() == '#')
            continue;
        size_t gap = line.find_first_of(" \t");
        if (gap == std::string_view::npos)
            continue;
        std::string_view key = line.substr(0, gap);
        std::string_view value = line.substr(gap);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        if (key == "net-address") {
            if (auto a = dotted(value); a && isSimulated(*a) && (*a & 0xFF) != 0 && (*a & 0xFF) != 0xFF)
                out.address = *a;
        } else if (key == "host-name") {
            if (validHostName(value))
                out.hostName = std::string(value);
        } else if (key == "mac") {
            if (value.size() <= 17)
                out.mac = std::string(value);
        } else if (key == "pid") {
            long pid = 0;
            bool ok = !value.empty() && value.size() <= 9;
            for (char c : value) {
                if (c < '0' || c > '9')
                    ok = false;
                else
                    pid = pid * 10 + (c - '0');
            }
            out.pid = ok && pid > 0 ? pid : -1;
        } else if (key == "udp-alt") {
            size_t sep = value.find_first_of(" \t");
            if (sep == std::string_view::npos)
                continue;
            std::string_view rest = value.substr(sep);
            while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
                rest.remove_prefix(1);
            auto e = loopbackEndpoint(value.substr(0, sep));
            auto q = portNumber(rest);
            if (e && q)
                out.alternates.push_back({*e, *q});
        } else {
            for (size_t i = 0; i < std::size(kServices); ++i)
                if (key == kServices[i].key)
                    out.services[i] = loopbackEndpoint(value);
        }
    }
    return out.address != 0;
}

std::vector<Printer> announced() {
    std::vector<Printer> out;
    std::string run = (machine::root() / "run").string();
    DIR* dir = opendir(run.c_str());
    if (!dir)
        return out;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        std::string_view n = e->d_name;
        if (n.size() > 14 && n.substr(0, 4) == "sim-" && n.substr(n.size() - 10) == ".endpoints")
            names.emplace_back(n);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        auto text = trustedText(run + "/" + name);
        Printer p;
        if (!text || !parseEndpoints(*text, p))
            continue;
        // A pid line that does not name a running process (or names none at all) leaves the printer off.
        if (p.pid != 0 && !running(p.pid))
            continue;
        if (std::any_of(out.begin(), out.end(), [&](const Printer& q) { return q.address == p.address; }))
            continue;
        p.file = name;
        out.push_back(std::move(p));
    }
    return out;
}

std::optional<Printer> printerAt(uint32_t address) {
    for (auto& p : announced())
        if (p.address == address)
            return p;
    return std::nullopt;
}

std::optional<Endpoint> endpointFor(const Printer& p, uint16_t printerPort, bool stream) {
    for (size_t i = 0; i < std::size(kServices); ++i)
        if (kServices[i].port == printerPort && kServices[i].stream == stream)
            return p.services[i];
    if (!stream)
        for (const auto& alt : p.alternates)
            if (alt.printerPort == printerPort)
                return alt.endpoint;
    return std::nullopt;
}

std::optional<Endpoint> simulatedSender(uint32_t loopbackAddress, uint16_t loopbackPort) {
    for (const auto& p : announced()) {
        for (size_t i = 0; i < std::size(kServices); ++i)
            if (!kServices[i].stream && p.services[i] && p.services[i]->address == loopbackAddress &&
                p.services[i]->port == loopbackPort)
                return Endpoint{p.address, kServices[i].port};
        for (const auto& alt : p.alternates)
            if (alt.endpoint.address == loopbackAddress && alt.endpoint.port == loopbackPort)
                return Endpoint{p.address, alt.printerPort};
    }
    return std::nullopt;
}

bool hostNetworkAllowed() {
    return machine::setting("NET_HOST", "no") == "yes";
}

bool broadcastAllowed() {
    return machine::setting("NET_BROADCAST", "allow") != "refuse";
}

std::optional<uint32_t> resolve(std::string_view name, std::string* canonical) {
    if (canonical)
        *canonical = std::string(name);
    if (auto a = dotted(name))
        return a;
    if (equalsNoCaseAscii(name, "localhost"))
        return INADDR_LOOPBACK;
    if (name.empty() || name.size() > 255)
        return std::nullopt;
    for (const auto& p : announced())
        if (!p.hostName.empty() && equalsNoCaseAscii(p.hostName, name)) {
            if (canonical)
                *canonical = p.hostName;
            return p.address;
        }
    if (!hostNetworkAllowed())
        return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    std::string host(name);
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list)
        return std::nullopt;
    uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr);
    if (canonical && list->ai_canonname)
        *canonical = list->ai_canonname;
    freeaddrinfo(list);
    return a;
}

Route routeStream(uint32_t address, uint16_t port, Endpoint& target) {
    target = Endpoint{address, port};
    if (address == 0 || port == 0)
        return Route::NotAvailable;
    if (isLoopback(address))
        return Route::Direct;
    if (isSimulated(address)) {
        auto p = printerAt(address);
        if (!p)
            return Route::Refused;
        auto e = endpointFor(*p, port, true);
        if (!e)
            return Route::NoAnswer;
        target = *e;
        return Route::Mapped;
    }
    if (address == INADDR_BROADCAST || (address >> 28) >= 14)
        return Route::NotAvailable;
    return hostNetworkAllowed() ? Route::Direct : Route::Unreachable;
}

int connectStream(std::string_view host, uint16_t port, uint64_t timeoutMs, int& err) {
    err = 0;
    auto address = resolve(host);
    if (!address) {
        err = EHOSTUNREACH;
        return -1;
    }
    Endpoint target;
    uint64_t deadline = clock::deadlineAfter(timeoutMs);
    switch (routeStream(*address, port, target)) {
    case Route::Direct:
    case Route::Mapped:
        break;
    case Route::NoAnswer: {
        bool ready = false;
        waitWritable(-1, deadline, ready);
        err = ETIMEDOUT;
        return -1;
    }
    case Route::Refused:
        err = ECONNREFUSED;
        return -1;
    case Route::Unreachable:
        err = ENETUNREACH;
        return -1;
    case Route::NotAvailable:
        err = EADDRNOTAVAIL;
        return -1;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(target.port);
    sa.sin_addr.s_addr = htonl(target.address);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS) {
            err = errno;
            ::close(fd);
            return -1;
        }
        bool ready = false;
        waitWritable(fd, deadline, ready);
        int soError = 0;
        socklen_t len = sizeof soError;
        if (!ready)
            soError = ETIMEDOUT;
        else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
            soError = errno;
        if (soError) {
            err = soError;
            ::close(fd);
            return -1;
        }
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
    return fd;
}

void enterWait() {
    ++gBlockedWaits;
}

void leaveWait() {
    --gBlockedWaits;
}

} // namespace vkr::net

namespace vkr::simnet {

std::vector<AnnouncedPrinter> announcedPrinters() {
    std::vector<AnnouncedPrinter> out;
    auto text = [](uint32_t a) {
        in_addr in{};
        in.s_addr = htonl(a);
        char b[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &in, b, sizeof b);
        return std::string(b);
    };
    for (const auto& p : net::announced()) {
        AnnouncedPrinter a;
        a.file = p.file;
        a.address = text(p.address);
        a.hostName = p.hostName;
        a.mac = p.mac;
        a.pid = p.pid;
        for (size_t i = 0; i < std::size(net::kServices); ++i)
            if (p.services[i])
                a.services.emplace_back(net::kServices[i].key,
                                        text(p.services[i]->address) + ":" + std::to_string(p.services[i]->port));
        for (const auto& alt : p.alternates)
            a.services.emplace_back("udp-alt:" + std::to_string(alt.printerPort),
                                    text(alt.endpoint.address) + ":" + std::to_string(alt.endpoint.port));
        out.push_back(std::move(a));
    }
    return out;
}

int blockedWaits() {
    return net::gBlockedWaits.load();
}

} // namespace vkr::simnet
