/*
 * Carries reads, writes, controls and HID reports to a node's server as one request and one answer
 * over a local socket, and plain host devices through their own descriptor. For a node, each call
 * builds a frame and exchange() sends it on a pooled or new connection, which returns to the pool
 * only after a well-formed answer. The pool is the state that calls share, guarded by poolLock_,
 * and a connection serves one exchange at a time. Reads, writes and controls run inside transfer()
 * and keep the caller's buffer by pointer, so it must live until the transfer ends.
 */
#include "devices/node.h"
#include "vkr/clock.h"
#include "vkr/win/error.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vkr::devices {

namespace {

// Limits the idle connections kept, not those in use: a fifth one handed back is closed.
constexpr size_t kMaxIdle = 4;

// Returns a connected descriptor that the caller owns, or -1. SOCK_SEQPACKET keeps message
// boundaries, so one send is one frame and one recv takes one frame.
int connectNode(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& p = path.native();
    // The comparison leaves room for the terminating zero, which the copy below includes.
    if (p.size() >= sizeof addr.sun_path)
        return -1;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

NodeObject::NodeObject(std::filesystem::path socket, DWORD access, bool overlapped,
                       std::optional<BusInterface> description)
    : DeviceObject(access, overlapped), socket_(std::move(socket)), description_(std::move(description)) {}

// The order matters: a transfer that ended later could still hand its connection to give() after
// the pool had been emptied, and nobody would close it.
NodeObject::~NodeObject() {
    // Closing a device ends what is still pending on it.
    stopTransfers();
    std::lock_guard g(poolLock_);
    for (int fd : idle_)
        ::close(fd);
}

DWORD NodeObject::probe() {
    int fd = connectNode(socket_);
    if (fd < 0)
        return ERROR_FILE_NOT_FOUND;
    // The connection goes into the pool, so the first request can use it instead of connecting
    // again.
    give(fd);
    return 0;
}

// Gives the caller a connection to own until it is closed or handed to give(). The lock is
// released before connecting, so a slow connect doesn't hold up other calls. pooled tells
// exchange() whether a failed send may only mean a stale connection.
int NodeObject::take(DWORD& error, bool& pooled) {
    {
        std::lock_guard g(poolLock_);
        if (!idle_.empty()) {
            int fd = idle_.back();
            idle_.pop_back();
            pooled = true;
            return fd;
        }
    }
    pooled = false;
    int fd = connectNode(socket_);
    if (fd < 0)
        error = errno;
    return fd;
}

void NodeObject::give(int fd) {
    std::lock_guard g(poolLock_);
    if (idle_.size() < kMaxIdle)
        idle_.push_back(fd);
    else
        ::close(fd);
}

// The result has three forms: timedOut with error 0 when the deadline passed, an error without
// bytes when the exchange itself failed, or the server's own error and bytes, which may come
// together.
Exchange NodeObject::exchange(Transfer& t, const std::vector<uint8_t>& request, uint16_t type,
                              size_t capacity, uint64_t deadlineMs, DWORD gone) {
    DWORD connectError = 0;
    bool pooled = false;
    int fd = -1;
    // A pooled connection may have outlived its server; one fresh connection tells for sure.
    for (int attempt = 0; attempt < 2; ++attempt) {
        fd = take(connectError, pooled);
        if (fd < 0)
            return {gone, {}, false};
        // MSG_NOSIGNAL makes a closed peer show up as an error here instead of a SIGPIPE that
        // could end the process.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
            break;
        // Saved before close(), which may change errno.
        int err = errno;
        ::close(fd);
        fd = -1;
        // A request too large for the socket would fail on any connection, so EMSGSIZE isn't
        // retried and is reported as a bad parameter.
        if (!pooled || err == EMSGSIZE)
            return {err == EMSGSIZE ? static_cast<DWORD>(ERROR_INVALID_PARAMETER) : gone, {}, false};
    }
    if (fd < 0)
        return {gone, {}, false};
    // 1 means an answer can be read, 0 that the deadline passed and -1 that the transfer was
    // aborted; other values are treated as a lost server.
    int ready = t.waitFd(fd, POLLIN, deadlineMs);
    if (ready != 1) {
        // The request is left unanswered on this connection: it goes, the server sees the hang-up.
        ::close(fd);
        if (ready == 0)
            return {0, {}, true};
        return {ready == -1 ? static_cast<DWORD>(ERROR_OPERATION_ABORTED) : gone, {}, false};
    }
    std::vector<uint8_t> packet(devnode::kHeaderSize + devnode::kMaxPayload);
    // MSG_TRUNC returns the packet's real length even if it didn't fit, which is how the size
    // check below notices an oversized answer.
    ssize_t n = ::recv(fd, packet.data(), packet.size(), MSG_TRUNC);
    if (n <= 0) {
        ::close(fd);
        return {gone, {}, false};
    }
    if (static_cast<size_t>(n) > packet.size()) {
        ::close(fd);
        return {ERROR_INVALID_DATA, {}, false};
    }
    Answer a;
    // A nonzero result means the frame itself was refused, so the connection is dropped. An error
    // the server reports in a valid frame is in a.error and leaves the connection usable.
    if (DWORD bad = parseAnswer(packet.data(), static_cast<size_t>(n), type, capacity, a)) {
        ::close(fd);
        return {bad, {}, false};
    }
    // Only a connection with no answer outstanding may be reused; otherwise a late answer would be
    // taken for the reply to the next request.
    give(fd);
    return {a.error, std::vector<uint8_t>(a.data, a.data + a.size), false};
}

bool NodeObject::read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) {
    if (!canRead())
        return fail(ERROR_ACCESS_DENIED);
    COMMTIMEOUTS t = timeouts();
    // A node cannot be asked for "what is there now" (interval MAXDWORD without totals): the server
    // answers with what it has.
    uint64_t deadline = readDeadline(t, size);
    auto request = buildCountedFrame(devnode::kRead, 0, size, nullptr, 0);
    return transfer(overlapped, done, [this, buffer, size, deadline, request](Transfer& tr) -> Outcome {
        // size is also the capacity given to parseAnswer(), and the copy into buffer relies on
        // that limit.
        Exchange e = exchange(tr, request, devnode::kRead, size, deadline, ERROR_DEVICE_NOT_CONNECTED);
        // A read that times out succeeds with zero bytes, whereas a write that times out fails.
        if (e.timedOut)
            return {0, 0};
        if (!e.bytes.empty())
            std::memcpy(buffer, e.bytes.data(), e.bytes.size());
        return {e.error, static_cast<DWORD>(e.bytes.size())};
    });
}

bool NodeObject::write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) {
    if (!canWrite())
        return fail(ERROR_ACCESS_DENIED);
    if (size > devnode::kMaxPayload)
        return fail(ERROR_INVALID_PARAMETER);
    uint64_t deadline = writeDeadline(timeouts(), size);
    // The frame is built here and captured by value, so the transfer doesn't need the caller's
    // buffer afterwards.
    auto request = buildFrame(devnode::kWrite, 0, buffer, size);
    return transfer(
        overlapped, done,
        [this, size, deadline, request](Transfer& tr) -> Outcome {
            Exchange e = exchange(tr, request, devnode::kWrite, 4, deadline, ERROR_GEN_FAILURE);
            if (e.timedOut)
                return {ERROR_SEM_TIMEOUT, 0};
            // An error without a count is passed on as it is. With a count, both are reported, so
            // a partly done write keeps its number.
            if (e.bytes.empty() && e.error)
                return {e.error, 0};
            uint32_t count = 0;
            // The count is copied only once the answer is known to be 4 bytes, then checked
            // against the request: for a write of 10, a count of 12 is invalid data.
            if (e.bytes.size() != 4 || (std::memcpy(&count, e.bytes.data(), 4), count > size))
                return {ERROR_INVALID_DATA, 0};
            return {e.error, count};
        },
        nullptr, kWriting);
}

bool NodeObject::deviceControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                               DWORD* returned, OVERLAPPED* overlapped) {
    if ((inSize && !in) || (outSize && !out))
        return fail(ERROR_INVALID_PARAMETER);
    // The input limit is four bytes below the payload limit because the frame carries outSize as
    // well.
    if (inSize > devnode::kMaxPayload - 4)
        return fail(ERROR_INVALID_PARAMETER);
    auto request = buildCountedFrame(devnode::kControl, code, outSize, in, inSize);
    return transfer(overlapped, returned, [this, out, outSize, request](Transfer& tr) -> Outcome {
        // There is no deadline, so the wait ends with an answer, an abort or the loss of the
        // server.
        Exchange e =
            exchange(tr, request, devnode::kControl, outSize, clock::kForever, ERROR_DEVICE_NOT_CONNECTED);
        if (!e.bytes.empty())
            std::memcpy(out, e.bytes.data(), e.bytes.size());
        return {e.error, static_cast<DWORD>(e.bytes.size())};
    });
}

bool NodeObject::getReport(uint16_t type, void* buffer, DWORD length) {
    if (!buffer || length == 0 || length > devnode::kMaxPayload)
        return fail(ERROR_INVALID_PARAMETER);
    // The id must be read before the buffer is cleared. Clearing waits for success, so a failed
    // call leaves the buffer unchanged, and a short answer is padded: 3 bytes into a length of 8
    // leave five zeros.
    uint8_t id = *static_cast<uint8_t*>(buffer);
    auto request = buildCountedFrame(type, id, length, nullptr, 0);
    Transfer t;
    Exchange e = exchange(t, request, type, length, clock::kForever, ERROR_DEVICE_NOT_CONNECTED);
    if (e.error)
        return fail(e.error);
    std::memset(buffer, 0, length);
    if (!e.bytes.empty())
        std::memcpy(buffer, e.bytes.data(), e.bytes.size());
    return true;
}

bool NodeObject::setReport(uint16_t type, const void* buffer, DWORD length) {
    if (!buffer || length == 0 || length > devnode::kMaxPayload)
        return fail(ERROR_INVALID_PARAMETER);
    // The id travels twice, in the frame's code and as the first byte of the payload. The capacity
    // of 0 below means that no answer bytes are expected.
    uint8_t id = *static_cast<const uint8_t*>(buffer);
    auto request = buildFrame(type, id, buffer, length);
    Transfer t;
    Exchange e = exchange(t, request, type, 0, clock::kForever, ERROR_DEVICE_NOT_CONNECTED);
    if (e.error)
        return fail(e.error);
    return true;
}

// The object owns fd_. Transfers must end before it is closed, since the system may give the same
// number to another file.
HostStream::~HostStream() {
    // Closing a device ends what is still pending on it.
    stopTransfers();
    if (fd_ >= 0)
        ::close(fd_);
}

bool HostStream::read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) {
    if (!canRead())
        return fail(ERROR_ACCESS_DENIED);
    uint64_t deadline = readDeadline(timeouts(), size);
    return transfer(overlapped, done, [this, buffer, size, deadline](Transfer& t) -> Outcome {
        int r = t.waitFd(fd_, POLLIN, deadline);
        if (r == 0)
            return {0, 0};
        if (r == -1)
            return {ERROR_OPERATION_ABORTED, 0};
        ssize_t n = ::read(fd_, buffer, size);
        // EAGAIN means the data was gone by the time of the read, and counts as an empty read, not
        // as a lost device.
        if (n < 0)
            return {errno == EAGAIN ? 0u : static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED), 0};
        return {0, static_cast<DWORD>(n)};
    });
}

bool HostStream::write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) {
    if (!canWrite())
        return fail(ERROR_ACCESS_DENIED);
    uint64_t deadline = writeDeadline(timeouts(), size);
    return transfer(overlapped, done, [this, buffer, size, deadline](Transfer& t) -> Outcome {
        DWORD sent = 0;
        // One deadline covers the whole loop, however many partial writes it takes. If 60 of 100
        // bytes are out when it passes, the result is ERROR_SEM_TIMEOUT with a count of 60.
        while (sent < size) {
            int r = t.waitFd(fd_, POLLOUT, deadline);
            if (r == 0)
                return {ERROR_SEM_TIMEOUT, sent};
            if (r == -1)
                return {ERROR_OPERATION_ABORTED, sent};
            ssize_t n = ::write(fd_, static_cast<const uint8_t*>(buffer) + sent, size - sent);
            // On EAGAIN nothing was sent, so the loop goes back to waiting for room.
            if (n < 0 && errno != EAGAIN)
                return {ERROR_GEN_FAILURE, sent};
            if (n > 0)
                sent += static_cast<DWORD>(n);
        }
        return {0, sent};
    });
}

bool HostStream::deviceControl(DWORD, const void*, DWORD, void*, DWORD, DWORD* returned, OVERLAPPED*) {
    if (returned)
        *returned = 0;
    return fail(ERROR_NOT_SUPPORTED);
}

} // namespace vkr::devices
