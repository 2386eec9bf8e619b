// Ports: FILE:<path>, TCP:<host>[:<port>] (raw, 9100), SIM:<name> (an emulator's socket under run/), and
// the device ports USBnnn, COMn, LPTn under dev/.
#include "net/simnet.h"
#include "spooler_internal.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/registry.h"
#include "windows.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace vkr::spooler {

namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr int kDefaultPortTimeoutMs = 30000;
constexpr int kStalePartSeconds = 60;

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

// Copies the spool file to a file or device node.
int pump(int out, const fs::path& spool) {
    int in = ::open(spool.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    int err = 0;
    // File to file inside the kernel: the spool file's pages are copied once, not out and back in. Where
    // the two do not allow it (another kind of file system, a pipe), from where it stopped by the buffer.
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n > 0)
            continue;
        if (n == 0) {
            ::close(in);
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF) {
            err = errno;
            ::close(in);
            return err;
        }
        break;
    }
    char buf[65536];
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
            ssize_t w = ::write(out, p, static_cast<size_t>(n));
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
    return 0;
}

// How long a port may take nothing before its job fails: the Windows key's "TransmissionRetryTimeout",
// in seconds, as Windows keeps it for its local ports.
int portTimeoutMs() {
    WCHAR buf[16];
    DWORD size = sizeof buf;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows",
                     u"TransmissionRetryTimeout", RRF_RT_REG_SZ, nullptr, buf, &size) == ERROR_SUCCESS) {
        std::u16string_view v(buf);
        if (isDigits(v, 1, 4)) {
            int secs = std::stoi(toUtf8(v));
            if (secs > 0)
                return secs * 1000;
        }
    }
    return kDefaultPortTimeoutMs;
}

int64_t nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Bytes written but not yet taken: for TCP not yet acknowledged, for a local socket not yet read.
int64_t unsent(int fd) {
    int queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0 ? queued : 0;
}

struct StreamFailure {
    int err = 0;           // errno of a failed call, else 0
    std::string what;      // what the printer did
    bool refused = false;  // the printer took the job and said it would not print it
};

// A printer that refuses a job it took says so in a line beginning with this before it closes, or (on a
// network port, where it may not be heard) resets the connection.
constexpr std::string_view kRefusal = "refused: ";

// Sends the spool file and then waits until the printer has taken all of it. A socket's send completes
// as soon as the bytes are in buffers, so the queue of unsent bytes is watched until it drains; a port
// that takes nothing for the time-out fails. After the orderly close the printer's own close is awaited
// within one bounded linger that bytes from the printer do not extend: a printer stopped or gone past
// its buffers never confirms the job.
StreamFailure streamJob(int fd, const fs::path& spool) {
    const int timeout = portTimeoutMs();
    int in = ::open(spool.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return {errno, "cannot read the spool file"};
    struct stat st {};
    ::fstat(in, &st);
    const int64_t total = st.st_size;
    int64_t sent = 0;
    auto took = [&] {
        return "the printer took " + std::to_string(std::max<int64_t>(0, sent - unsent(fd))) + " of " +
               std::to_string(total) + " bytes";
    };
    // Once the printer has gone, the bytes it left unread leave the queue as if taken: only what was
    // sent is known.
    auto lost = [&] {
        return "the printer ended the connection after " + std::to_string(sent) + " of " +
               std::to_string(total) + " bytes were sent";
    };
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    std::vector<char> buf(65536);
    StreamFailure failure;
    for (bool done = false; !done && !failure.err && failure.what.empty();) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failure = {errno, "cannot read the spool file"};
            break;
        }
        done = n == 0;
        for (const char* p = buf.data(); n > 0;) {
            ssize_t w = ::send(fd, p, static_cast<size_t>(n), MSG_NOSIGNAL);
            if (w > 0) {
                p += w;
                n -= w;
                sent += w;
                continue;
            }
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                failure = {errno, errno == EPIPE || errno == ECONNRESET ? lost() : took()};
                break;
            }
            pollfd pf{fd, POLLOUT, 0};
            int rc = ::poll(&pf, 1, timeout);
            if (rc == 0) {
                failure = {0, took() + " and nothing more in " + std::to_string(timeout / 1000) + " s"};
                break;
            }
        }
    }
    ::close(in);
    if (failure.err || !failure.what.empty())
        return failure;
    // All written: wait for it to be taken, as long as the printer keeps taking.
    int64_t left = unsent(fd), stalledSince = nowMs();
    while (left > 0) {
        pollfd pf{fd, 0, 0};
        if (::poll(&pf, 1, 20) > 0 && (pf.revents & (POLLERR | POLLHUP))) {
            int err = 0;
            socklen_t l = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l);
            return {err ? err : ECONNRESET, lost()};
        }
        int64_t now = unsent(fd);
        if (now < left)
            stalledSince = nowMs();
        else if (nowMs() - stalledSince >= timeout)
            return {0, took() + " and nothing more in " + std::to_string(timeout / 1000) + " s"};
        left = now;
    }
    // A printer that went leaving bytes unread empties the queue as one that read them all: the reset
    // it left tells them apart.
    int err = 0;
    socklen_t errSize = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errSize) == 0 && err)
        return {err, lost()};
    if (::shutdown(fd, SHUT_WR) != 0)
        return {errno, took()};
    const int64_t deadline = nowMs() + timeout;
    char b[4096];
    std::string answer; // the first of what the printer sent back
    for (;;) {
        int64_t wait = deadline - nowMs();
        if (wait <= 0)
            return {0, "the printer did not end the connection within " + std::to_string(timeout / 1000) +
                           " s of the job's " + std::to_string(total) + " bytes"};
        pollfd pf{fd, POLLIN, 0};
        int rc = ::poll(&pf, 1, static_cast<int>(wait));
        if (rc < 0 && errno != EINTR)
            return {errno, took()};
        if (rc <= 0)
            continue;
        ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n > 0 && answer.size() < 512)
            answer.append(b, std::min<size_t>(size_t(n), 512 - answer.size()));
        if (n == 0 && answer.rfind(kRefusal, 0) == 0) {
            std::string why = answer.substr(kRefusal.size());
            why = why.substr(0, why.find_first_of("\r\n"));
            return {0, "the printer refused the job: " + (why.empty() ? std::string("it gave no reason") : why), true};
        }
        if (n == 0)
            return {};
        if (n < 0 && errno == ECONNRESET)
            return {0, "the printer refused the job: it reset the connection after taking all " +
                           std::to_string(total) + " bytes", true};
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return {errno, took()};
    }
}

DWORD sendStream(int fd, std::u16string_view port, const fs::path& spool, std::u16string& error) {
    StreamFailure f = streamJob(fd, spool);
    ::close(fd);
    if (!f.err && f.what.empty())
        return ERROR_SUCCESS;
    error = std::u16string(port) + u": " + toUtf16(f.what) + (f.err ? u": " + toUtf16(std::strerror(f.err)) : u"");
    if (f.refused)
        return ERROR_INVALID_DATA;
    return f.err ? errnoToError(f.err) : static_cast<DWORD>(ERROR_SEM_TIMEOUT);
}

// Network ports reach their printer as any program of the machine would: through the simulated
// network, loopback, and the host's network only where the machine allows it.
DWORD sendTcp(std::u16string_view port, const TcpTarget& t, const fs::path& spool, std::u16string& error) {
    int err = 0;
    int fd = net::connectStream(t.host, static_cast<uint16_t>(std::stoul(t.port)), kConnectTimeoutMs, err);
    if (fd < 0) {
        if (err == EHOSTUNREACH) {
            error = std::u16string(port) + u": unknown host " + toUtf16(t.host);
            return ERROR_BAD_NETPATH;
        }
        error = describe(port, "cannot be reached", err);
        return errnoToError(err);
    }
    return sendStream(fd, port, spool, error);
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

// A writer killed between writing and renaming leaves its part file: one that nobody holds locked and
// that has not changed for a while is removed before the target is written again.
void removeStaleParts(const fs::path& target) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const std::string prefix = target.filename().string() + ".part";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            !isDigits(toUtf16(name.substr(prefix.size())), 1, 10))
            continue;
        int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::time(nullptr) - st.st_mtime >= kStalePartSeconds &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(entry.path().c_str());
        ::close(fd);
    }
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
    removeStaleParts(target);
    fs::path tmp = target;
    tmp += ".part" + std::to_string(getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = describe(port, "cannot write " + target.string(), errno);
        return errnoToError(errno);
    }
    ::flock(fd, LOCK_EX | LOCK_NB);
    int err = pump(fd, spool);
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
    int err = pump(fd, spool);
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
    std::optional<StandardTcpPort> named;
    systemdb::transaction(false, [&](systemdb::Database& db) { named = findTcpPort(db, port); });
    if (named) {
        TcpTarget t{toUtf8(named->hostName.empty() ? named->ipAddress : named->hostName),
                    std::to_string(named->portNumber)};
        return sendTcp(port, t, spool, error);
    }
    error = std::u16string(port) + u": unknown port";
    return ERROR_UNKNOWN_PORT;
}

} // namespace vkr::spooler
