// Ports: FILE:<path>, TCP:<host>[:<port>] (raw, 9100), SIM:<name> (an emulator's socket under run/), and
// the device ports USBnnn, COMn, LPTn under dev/.
#include "spooler_internal.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "windows.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace vkr::spooler {

namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr int kPeerCloseWaitMs = 5000;

bool startsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

bool isDigits(std::u16string_view s, size_t min, size_t max) {
    if (s.size() < min || s.size() > max)
        return false;
    for (char16_t c : s)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

bool safeName(std::u16string_view s) {
    if (s.empty() || s.size() > 64 || s == u"." || s == u"..")
        return false;
    for (char16_t c : s)
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
              c == u'-' || c == u'_'))
            return false;
    return true;
}

// "USB001", "COM1", "LPT1:" -> the device name without its colon; empty when not a device port.
std::u16string deviceName(std::u16string_view port) {
    std::u16string_view name = port;
    if (!name.empty() && name.back() == u':')
        name.remove_suffix(1);
    if (startsWithNoCase(name, u"USB") && isDigits(name.substr(3), 3, 3))
        return upperCopy(name);
    if ((startsWithNoCase(name, u"COM") || startsWithNoCase(name, u"LPT")) && isDigits(name.substr(3), 1, 3))
        return upperCopy(name);
    return {};
}

struct TcpTarget {
    std::string host;
    std::string port;
};

bool parseTcp(std::u16string_view rest, TcpTarget& out) {
    std::u16string_view host = rest, port = u"9100";
    if (!rest.empty() && rest.front() == u'[') {
        size_t close = rest.find(u']');
        if (close == std::u16string_view::npos)
            return false;
        host = rest.substr(1, close - 1);
        std::u16string_view tail = rest.substr(close + 1);
        if (!tail.empty()) {
            if (tail.front() != u':')
                return false;
            port = tail.substr(1);
        }
    } else if (size_t colon = rest.rfind(u':'); colon != std::u16string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty() || host.size() > 253 || !isDigits(port, 1, 5))
        return false;
    for (char16_t c : host)
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
              c == u'-' || c == u':' || c == u'_'))
            return false;
    unsigned long n = std::stoul(toUtf8(port));
    if (n == 0 || n > 65535)
        return false;
    out.host = toUtf8(host);
    out.port = toUtf8(port);
    return true;
}

DWORD errnoToError(int e) {
    switch (e) {
    case ECONNREFUSED:
        return ERROR_CONNECTION_REFUSED;
    case ETIMEDOUT:
        return ERROR_SEM_TIMEOUT;
    case ENOENT:
        return ERROR_DEV_NOT_EXIST;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case EPIPE:
    case ECONNRESET:
        return ERROR_NETNAME_DELETED;
    case ENETUNREACH:
    case EHOSTUNREACH:
        return ERROR_BAD_NETPATH;
    default:
        return ERROR_WRITE_FAULT;
    }
}

std::u16string describe(std::u16string_view port, const std::string& what, int e) {
    return std::u16string(port) + u": " + toUtf16(what) + (e ? u": " + toUtf16(std::strerror(e)) : u"");
}

// Copies the spool file to a connected descriptor.
int pump(int out, const fs::path& spool, bool socket) {
    int in = ::open(spool.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    char buf[65536];
    int err = 0;
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0)
            break;
        const char* p = buf;
        while (n > 0) {
            ssize_t w = socket ? ::send(out, p, static_cast<size_t>(n), MSG_NOSIGNAL)
                               : ::write(out, p, static_cast<size_t>(n));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                err = w < 0 ? errno : EIO;
                break;
            }
            p += w;
            n -= w;
        }
        if (err)
            break;
    }
    ::close(in);
    return err;
}

int connectWithTimeout(int fd, const sockaddr* addr, socklen_t len) {
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, addr, len);
    if (rc != 0 && errno != EINPROGRESS)
        return errno;
    if (rc != 0) {
        pollfd p{fd, POLLOUT, 0};
        rc = ::poll(&p, 1, kConnectTimeoutMs);
        if (rc == 0)
            return ETIMEDOUT;
        int err = 0;
        socklen_t l = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l);
        if (err)
            return err;
    }
    fcntl(fd, F_SETFL, flags);
    timeval tv{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return 0;
}

// After the last byte the printer's side is awaited: a printer that went away before it read the whole
// job resets the connection, which a completed write alone does not show when the job fitted in the
// socket's buffers. A printer that keeps the connection open past the wait took the job.
int awaitPeerClose(int fd) {
    char b[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, kPeerCloseWaitMs);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return 0;
        ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n == 0)
            return 0;
        if (n < 0 && errno != EINTR)
            return errno == ECONNRESET || errno == EPIPE ? errno : 0;
    }
}

DWORD sendStream(int fd, std::u16string_view port, const fs::path& spool, std::u16string& error) {
    int err = pump(fd, spool, true);
    if (!err && ::shutdown(fd, SHUT_WR) != 0)
        err = errno;
    if (!err)
        err = awaitPeerClose(fd);
    ::close(fd);
    if (err) {
        error = describe(port, "sending failed", err);
        return errnoToError(err);
    }
    return ERROR_SUCCESS;
}

DWORD sendTcp(std::u16string_view port, const TcpTarget& t, const fs::path& spool, std::u16string& error) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int gai = getaddrinfo(t.host.c_str(), t.port.c_str(), &hints, &list);
    if (gai != 0) {
        error = std::u16string(port) + u": unknown host: " + toUtf16(gai_strerror(gai));
        return ERROR_BAD_NETPATH;
    }
    int lastErr = ECONNREFUSED;
    for (addrinfo* a = list; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastErr = errno;
            continue;
        }
        int err = connectWithTimeout(fd, a->ai_addr, a->ai_addrlen);
        if (err) {
            lastErr = err;
            ::close(fd);
            continue;
        }
        freeaddrinfo(list);
        return sendStream(fd, port, spool, error);
    }
    freeaddrinfo(list);
    error = describe(port, "cannot be reached", lastErr);
    return errnoToError(lastErr);
}

DWORD sendUnix(std::u16string_view port, const fs::path& socketPath, const fs::path& spool,
               std::u16string& error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.native().size() >= sizeof addr.sun_path) {
        error = std::u16string(port) + u": socket path too long";
        return ERROR_BAD_PATHNAME;
    }
    std::strcpy(addr.sun_path, socketPath.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = describe(port, "no socket", errno);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    int err = connectWithTimeout(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (err) {
        ::close(fd);
        error = describe(port, "cannot be reached", err);
        return errnoToError(err);
    }
    return sendStream(fd, port, spool, error);
}

// A whole file or nothing: written beside the target and renamed over it.
DWORD sendFile(std::u16string_view port, const fs::path& target, const fs::path& spool,
               std::u16string& error) {
    std::error_code ec;
    if (!target.parent_path().empty() && !fs::is_directory(target.parent_path(), ec)) {
        error =
            std::u16string(port) + u": folder " + toUtf16(target.parent_path().string()) + u" does not exist";
        return ERROR_PATH_NOT_FOUND;
    }
    fs::path tmp = target;
    tmp += ".part" + std::to_string(getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = describe(port, "cannot write " + target.string(), errno);
        return errnoToError(errno);
    }
    int err = pump(fd, spool, false);
    if (!err && ::fsync(fd) != 0)
        err = errno;
    ::close(fd);
    if (!err && ::rename(tmp.c_str(), target.c_str()) != 0)
        err = errno;
    if (err) {
        ::unlink(tmp.c_str());
        error = describe(port, "cannot write " + target.string(), err);
        return errnoToError(err);
    }
    return ERROR_SUCCESS;
}

DWORD sendThroughDevice(std::u16string_view port, const std::u16string& name, const fs::path& spool,
                        std::u16string& error) {
    std::u16string device = u"\\\\.\\" + name;
    HANDLE h = CreateFileW(device.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        error =
            std::u16string(port) + u": cannot open the device (error " + toUtf16(std::to_string(e)) + u")";
        return e;
    }
    std::ifstream in(spool, std::ios::binary);
    std::vector<char> chunk(16 * 1024);
    DWORD result = in ? ERROR_SUCCESS : static_cast<DWORD>(ERROR_READ_FAULT);
    while (result == ERROR_SUCCESS && in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        DWORD n = static_cast<DWORD>(in.gcount()), done = 0;
        for (DWORD off = 0; off < n && result == ERROR_SUCCESS; off += done) {
            if (!WriteFile(h, chunk.data() + off, n - off, &done, nullptr))
                result = GetLastError();
            else if (done == 0)
                result = ERROR_WRITE_FAULT;
        }
    }
    CloseHandle(h);
    if (result != ERROR_SUCCESS)
        error = std::u16string(port) + u": writing failed (error " + toUtf16(std::to_string(result)) + u")";
    return result;
}

DWORD sendDevice(std::u16string_view port, const std::u16string& name, const fs::path& spool,
                 std::u16string& error) {
    fs::path node = machine::root() / "dev" / toUtf8(name);
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0) {
        error = describe(port, "no device at " + node.string(), errno);
        return ERROR_DEV_NOT_EXIST;
    }
    // Nodes the emulator serves and serial lines go through the device layer, as \\.\NAME opens them.
    if (::lstat(node.c_str(), &st) == 0 && (S_ISSOCK(st.st_mode) || S_ISLNK(st.st_mode)))
        return sendThroughDevice(port, name, spool, error);
    // A file or pipe: written as a file, never created here.
    int fd = ::open(node.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = describe(port, "cannot open " + node.string(), errno);
        return errnoToError(errno);
    }
    int err = pump(fd, spool, false);
    ::close(fd);
    if (err) {
        error = describe(port, "writing failed", err);
        return errnoToError(err);
    }
    return ERROR_SUCCESS;
}

} // namespace

bool validPortName(std::u16string_view port) {
    if (equalsNoCase(port, u"FILE:"))
        return true;
    if (startsWithNoCase(port, u"FILE:"))
        return port.size() > 5;
    if (startsWithNoCase(port, u"TCP:")) {
        TcpTarget t;
        return parseTcp(port.substr(4), t);
    }
    if (startsWithNoCase(port, u"SIM:"))
        return safeName(port.substr(4));
    return !deviceName(port).empty();
}

std::vector<std::u16string> splitPorts(std::u16string_view ports) {
    std::vector<std::u16string> out;
    size_t start = 0;
    while (start <= ports.size()) {
        size_t comma = ports.find(u',', start);
        std::u16string_view part = ports.substr(
            start, comma == std::u16string_view::npos ? std::u16string_view::npos : comma - start);
        while (!part.empty() && part.front() == u' ')
            part.remove_prefix(1);
        while (!part.empty() && part.back() == u' ')
            part.remove_suffix(1);
        if (!part.empty())
            out.emplace_back(part);
        if (comma == std::u16string_view::npos)
            break;
        start = comma + 1;
    }
    return out;
}

DWORD sendToPort(std::u16string_view port, std::u16string_view outputFile, const fs::path& spool,
                 std::u16string& error) {
    // A document that names an output file goes there, whatever the port.
    if (!outputFile.empty())
        return sendFile(port, machine::hostPath(outputFile), spool, error);
    if (equalsNoCase(port, u"FILE:")) {
        error = u"FILE: needs an output file for the document";
        return ERROR_INVALID_PARAMETER;
    }
    if (startsWithNoCase(port, u"FILE:"))
        return sendFile(port, machine::hostPath(port.substr(5)), spool, error);
    if (startsWithNoCase(port, u"TCP:")) {
        TcpTarget t;
        if (!parseTcp(port.substr(4), t)) {
            error = std::u16string(port) + u": not a port name";
            return ERROR_UNKNOWN_PORT;
        }
        return sendTcp(port, t, spool, error);
    }
    if (startsWithNoCase(port, u"SIM:")) {
        std::u16string_view name = port.substr(4);
        if (!safeName(name)) {
            error = std::u16string(port) + u": not a port name";
            return ERROR_UNKNOWN_PORT;
        }
        return sendUnix(port, machine::root() / "run" / ("sim-" + toUtf8(name) + ".sock"), spool, error);
    }
    std::u16string device = deviceName(port);
    if (!device.empty())
        return sendDevice(port, device, spool, error);
    error = std::u16string(port) + u": unknown port";
    return ERROR_UNKNOWN_PORT;
}

} // namespace vkr::spooler
