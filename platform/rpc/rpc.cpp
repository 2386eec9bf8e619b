// The RPC runtime over Unix sockets of the machine: binding handles, the wire form of calls (ours:
// both ends are), the client call and the server.
#include <rpc.h>
#include <vkr/machine.h>
#include <vkr/rpc.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <new>
#include <poll.h>
#include <random>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vkr::rpc {

namespace {

// call and RpcBindingFree compare this mark before they use a handle as a Binding.
constexpr uint32_t kBindingMagic = 0x42435052; // "RPCB"
// readFrame refuses a longer body before it makes room for it.
constexpr uint32_t kMaxFrame = 16u << 20;
// The wait is given to poll anew for each piece, so an answer that arrives in several pieces can
// take longer in total.
constexpr int kCallWaitMs = 30000; // the longest a call waits for its answer
// The first byte of each frame body. A request goes on with the interface, the procedure and the
// arguments, an answer with the results, a fault with a four-byte status.
constexpr uint8_t kRequest = 1, kAnswer = 2, kFault = 3;
// The tag written before each argument. Reader checks it, so two ends that disagree on the order
// of arguments get RPC_X_BAD_STUB_DATA instead of wrong values.
enum Kind : uint8_t { kU32 = 1, kText = 2, kBlock = 3, kOut = 4, kContext = 5 };

// Changes ASCII letters only and is independent of the locale, so client and server form the same
// path.
std::u16string lower(std::u16string s) {
    for (auto& c : s)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 32);
    return s;
}

// A name that can stand as one path component: no separators, nothing that climbs.
bool plainName(const std::u16string& n) {
    // Both dot names would pass the character test below, so they are refused here.
    if (n.empty() || n == u"." || n == u"..")
        return false;
    for (char16_t c : n)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-' ||
              c == u'_' || c == u'.' || c == u'$'))
            return false;
    return true;
}

std::string utf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out += static_cast<char>(c); // plainName admits ASCII only
    return out;
}

std::u16string uuidText(const GUID& g) {
    RPC_WSTR text = nullptr;
    // On failure the empty text is later refused by plainName, and the caller sees an invalid
    // endpoint.
    if (UuidToStringW(&g, &text) != RPC_S_OK)
        return {};
    std::u16string s(text);
    RpcStringFreeW(&text);
    return s;
}

fs::path rpcRoot() {
    return vkr::machine::root() / "run" / "rpc";
}

// The socket of an endpoint; empty when the names cannot form one.
std::string socketPath(const std::u16string& protseq, const std::u16string& address, const std::u16string& endpoint,
                       const GUID* iface, RPC_STATUS& status) {
    status = RPC_S_OK;
    if (protseq == u"ncalrpc") {
        // Without an endpoint the interface id names the socket, so client and server meet without
        // agreeing on a name. With neither, the name is empty and refused. The address plays no
        // part for ncalrpc.
        std::u16string name = endpoint.empty() && iface ? uuidText(*iface) : endpoint;
        if (!plainName(name)) {
            status = RPC_S_INVALID_ENDPOINT_FORMAT;
            return {};
        }
        return (rpcRoot() / "lrpc" / utf8(name)).string();
    }
    if (protseq == u"ncacn_np") {
        std::u16string server = address;
        while (!server.empty() && server[0] == u'\\')
            server.erase(0, 1);
        // An empty server name and "." both mean this computer, whose own name then picks the
        // directory.
        if (server.empty() || server == u".") {
            const std::string own = vkr::machine::computerName();
            server.assign(own.begin(), own.end());
        }
        // HOST2 and host2 must lead to the same directory. The pipe name below keeps its case.
        server = lower(server);
        static constexpr char16_t kPipe[] = u"\\pipe\\";
        const std::u16string prefix(kPipe);
        // The prefix test has to come first: once it holds, the endpoint is at least as long as
        // the prefix, and the second substr cannot throw.
        if (lower(endpoint.substr(0, prefix.size())) != prefix || !plainName(endpoint.substr(prefix.size()))) {
            status = RPC_S_INVALID_ENDPOINT_FORMAT;
            return {};
        }
        if (!plainName(server)) {
            status = RPC_S_INVALID_NET_ADDR;
            return {};
        }
        return (rpcRoot() / "np" / utf8(server) / utf8(endpoint.substr(prefix.size()))).string();
    }
    status = RPC_S_PROTSEQ_NOT_SUPPORTED;
    return {};
}

// What a client's binding handle points to: the parsed names and one connection, which is opened
// by the first call and kept for the next ones. Deleting it closes the connection.
struct Binding {
    uint32_t magic = kBindingMagic;
    std::u16string protseq, address, endpoint;
    // Held by call for a whole exchange, since the binding has a single connection.
    std::mutex lock;
    // -1 while there is no connection; call sets it back to -1 whenever it closes a broken one.
    int fd = -1;
    ~Binding() {
        if (fd >= 0)
            ::close(fd);
        magic = 0;
    }
};

// Low byte first, whatever the machine's own order: 0x01020304 is written as 04 03 02 01.
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int k = 0; k < 4; ++k)
        b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

uint32_t get32(const uint8_t* p) {
    // The top byte is made unsigned before the shift, as 0x80 or more shifted by 24 would reach
    // the sign bit of an int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Writes 16 bytes field by field. serve builds the same form of its own id and compares the bytes.
void putGuid(std::vector<uint8_t>& b, const GUID& g) {
    put32(b, g.Data1);
    b.insert(b.end(), {static_cast<uint8_t>(g.Data2), static_cast<uint8_t>(g.Data2 >> 8), static_cast<uint8_t>(g.Data3),
                       static_cast<uint8_t>(g.Data3 >> 8)});
    b.insert(b.end(), g.Data4, g.Data4 + 8);
}

bool writeAll(int fd, const std::vector<uint8_t>& b) {
    size_t at = 0;
    while (at < b.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE could end the
        // process. A short send moves at forward and the loop sends the rest.
        ssize_t w = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        at += static_cast<size_t>(w);
    }
    return true;
}

// Reads n bytes, waiting at most waitMs for each piece (-1: until the peer or the wake descriptor ends it).
bool readExactly(int fd, uint8_t* p, size_t n, int waitMs, int wake = -1) {
    while (n) {
        pollfd pf[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        int r = ::poll(pf, wake >= 0 ? 2 : 1, waitMs);
        if (r < 0 && errno == EINTR)
            continue;
        // Ends on a timeout or an error, and on a wake even when data is waiting as well.
        if (r <= 0 || (wake >= 0 && (pf[1].revents & POLLIN)))
            return false;
        ssize_t got = ::recv(fd, p, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means that the peer has closed its end; bytes read so far are then of no use to the
        // caller.
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool readFrame(int fd, std::vector<uint8_t>& body, int waitMs, int wake = -1) {
    uint8_t head[4];
    if (!readExactly(fd, head, 4, waitMs, wake))
        return false;
    const uint32_t n = get32(head);
    // An empty body is refused because each body starts with its kind byte. The length does not
    // count its own four bytes.
    if (n == 0 || n > kMaxFrame)
        return false;
    body.resize(n);
    return readExactly(fd, body.data(), n, waitMs, wake);
}

std::vector<uint8_t> frame(const std::vector<uint8_t>& body) {
    std::vector<uint8_t> f;
    put32(f, static_cast<uint32_t>(body.size()));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

int connectTo(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The path must leave room for its terminating null, which the copy below includes.
    if (path.empty() || path.size() >= sizeof a.sun_path)
        return -1;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    // The caller owns the descriptor returned; -1 covers a missing socket file as well as one that
    // nobody listens on.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

} // namespace

// A handle of zero bytes only is the null context, which ownContext refuses.
bool ContextHandle::null() const {
    for (uint8_t b : bytes)
        if (b)
            return false;
    return true;
}

bool ContextHandle::operator==(const ContextHandle& other) const {
    return std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
}

// Carries a status across the wire: what a handler raises is sent as a fault by serve and raised
// again by call on the client.
Raised::Raised(RPC_STATUS status) : std::runtime_error("RPC status " + std::to_string(status)), status_(status) {}

Writer& Writer::u32(uint32_t value) {
    bytes_.push_back(kU32);
    put32(bytes_, value);
    return *this;
}

Writer& Writer::text(const WCHAR* value) {
    bytes_.push_back(kText);
    if (!value) {
        // This length marks a null text, which Reader::text tells apart from an empty one. No
        // characters follow.
        put32(bytes_, 0xFFFFFFFFu);
        return *this;
    }
    const size_t n = std::char_traits<char16_t>::length(value);
    // The length counts characters, not bytes: "hi" becomes 02, then 02 00 00 00, then 68 00 69
    // 00.
    put32(bytes_, static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i)
        bytes_.insert(bytes_.end(), {static_cast<uint8_t>(value[i]), static_cast<uint8_t>(value[i] >> 8)});
    return *this;
}

Writer& Writer::block(const void* data, uint32_t size) {
    bytes_.push_back(kBlock);
    put32(bytes_, size);
    // With size 0 the data pointer is not touched, so it may be null.
    if (size)
        bytes_.insert(bytes_.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return *this;
}

// Only the size of the buffer travels; the contents come back in the answer.
Writer& Writer::outBuffer(uint32_t size) {
    bytes_.push_back(kOut);
    put32(bytes_, size);
    return *this;
}

Writer& Writer::context(const ContextHandle& handle) {
    bytes_.push_back(kContext);
    bytes_.insert(bytes_.end(), handle.bytes, handle.bytes + sizeof handle.bytes);
    return *this;
}

const uint8_t* Reader::take(size_t n) {
    // at_ moves only after this check, so it stays within the bytes and the subtraction does not
    // wrap.
    if (bytes_.size() - at_ < n)
        throw Raised(RPC_X_BAD_STUB_DATA);
    const uint8_t* p = bytes_.data() + at_;
    at_ += n;
    return p;
}

uint8_t Reader::kind() {
    return *take(1);
}

uint32_t Reader::u32() {
    if (kind() != kU32)
        throw Raised(RPC_X_BAD_STUB_DATA);
    return get32(take(4));
}

// Returns false for a null text and true for an empty one; out is empty in both cases.
bool Reader::text(std::u16string& out) {
    out.clear();
    if (kind() != kText)
        throw Raised(RPC_X_BAD_STUB_DATA);
    const uint32_t n = get32(take(4));
    if (n == 0xFFFFFFFFu)
        return false;
    // The remaining bytes are halved to compare in characters: with 9 bytes left, a length of 5 is
    // refused before out is resized.
    if (n > (bytes_.size() - at_) / 2)
        throw Raised(RPC_X_BAD_STUB_DATA);
    const uint8_t* p = take(size_t(n) * 2);
    out.resize(n);
    for (uint32_t i = 0; i < n; ++i)
        out[i] = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
    return true;
}

std::vector<uint8_t> Reader::block() {
    if (kind() != kBlock)
        throw Raised(RPC_X_BAD_STUB_DATA);
    const uint32_t n = get32(take(4));
    const uint8_t* p = take(n);
    return std::vector<uint8_t>(p, p + n);
}

uint32_t Reader::outBuffer() {
    if (kind() != kOut)
        throw Raised(RPC_X_BAD_STUB_DATA);
    return get32(take(4));
}

ContextHandle Reader::context() {
    if (kind() != kContext)
        throw Raised(RPC_X_BAD_STUB_DATA);
    ContextHandle h;
    // The bytes are copied out, so the handle does not depend on the reader's buffer.
    std::memcpy(h.bytes, take(sizeof h.bytes), sizeof h.bytes);
    return h;
}

std::vector<uint8_t> call(RPC_BINDING_HANDLE handle, const Interface& iface, uint32_t procedure,
                          const Writer& arguments) {
    auto* b = static_cast<Binding*>(handle);
    if (!b || b->magic != kBindingMagic)
        throw Raised(RPC_S_INVALID_BINDING);
    // Frames carry no call number, so an answer belongs to the request before it. Threads that
    // share a binding therefore take turns, from connecting to the end of the answer.
    std::lock_guard hold(b->lock);
    RPC_STATUS status = RPC_S_OK;
    const std::string path = socketPath(b->protseq, b->address, b->endpoint, &iface.id, status);
    if (path.empty())
        throw Raised(status);
    // The body has the kind at 0, the interface id at 1, the major version at 17, the minor at 19,
    // the procedure at 21 and the arguments from 25. serve reads by these offsets, so both must
    // change together.
    std::vector<uint8_t> body{kRequest};
    putGuid(body, iface.id);
    body.insert(body.end(), {static_cast<uint8_t>(iface.major), static_cast<uint8_t>(iface.major >> 8),
                             static_cast<uint8_t>(iface.minor), static_cast<uint8_t>(iface.minor >> 8)});
    put32(body, procedure);
    body.insert(body.end(), arguments.bytes().begin(), arguments.bytes().end());
    const std::vector<uint8_t> request = frame(body);
    // A connection that the server has since closed is made again once, before anything was delivered.
    for (int attempt = 0;; ++attempt) {
        // A new connection starts with no contexts on the server, so handles from an earlier
        // connection are refused on it.
        if (b->fd < 0)
            b->fd = connectTo(path);
        if (b->fd < 0)
            throw Raised(RPC_S_SERVER_UNAVAILABLE);
        if (writeAll(b->fd, request))
            break;
        ::close(b->fd);
        b->fd = -1;
        // The first failed write may come from a kept connection that has gone stale; a second
        // one, on a fresh connection, ends the call.
        if (attempt > 0)
            throw Raised(RPC_S_CALL_FAILED);
    }
    std::vector<uint8_t> answer;
    // Once the request is written it is not sent again, because the server may already have run
    // it. The connection is dropped, or a late answer would be read as that of the next call. A
    // fault needs five bytes: its kind and the status.
    if (!readFrame(b->fd, answer, kCallWaitMs) || answer.empty() || (answer[0] == kFault && answer.size() < 5)) {
        ::close(b->fd);
        b->fd = -1;
        throw Raised(RPC_S_CALL_FAILED);
    }
    // A fault is a complete exchange, so the connection stays open for further calls.
    if (answer[0] == kFault)
        throw Raised(static_cast<RPC_STATUS>(get32(answer.data() + 1)));
    if (answer[0] != kAnswer)
        throw Raised(RPC_X_BAD_STUB_DATA);
    return std::vector<uint8_t>(answer.begin() + 1, answer.end());
}

// The context handles given out on one connection. serve owns it, so the handles lose their
// validity when the connection ends.
struct Server::Call::Connection {
    std::set<std::array<uint8_t, 20>> contexts;
};

ContextHandle Server::Call::newContext() {
    // Worker threads of all servers in the process share the random source, so each draw is made
    // under this lock.
    static std::mutex randomLock;
    static std::random_device device;
    ContextHandle h;
    do {
        std::lock_guard hold(randomLock);
        // The first four bytes keep the value that ContextHandle gives them; the rest is filled
        // four bytes at a time.
        for (size_t i = 4; i < sizeof h.bytes; i += 4) {
            const uint32_t v = device();
            std::memcpy(h.bytes + i, &v, 4);
        }
    } while (h.null());
    std::array<uint8_t, 20> key;
    std::memcpy(key.data(), h.bytes, 20);
    connection->contexts.insert(key);
    return h;
}

ContextHandle Server::Call::ownContext() {
    // This takes the next argument from in, so a handler must call it at the place where the
    // client wrote the context.
    const ContextHandle h = in.context();
    std::array<uint8_t, 20> key;
    std::memcpy(key.data(), h.bytes, 20);
    // A handle counts only on the connection that received it; a copy sent over another one raises
    // the mismatch.
    if (h.null() || !connection || !connection->contexts.count(key))
        throw Raised(RPC_X_SS_CONTEXT_MISMATCH);
    return h;
}

void Server::Call::dropContext(const ContextHandle& handle) {
    std::array<uint8_t, 20> key;
    std::memcpy(key.data(), handle.bytes, 20);
    if (connection)
        connection->contexts.erase(key);
}

// Shared by the accepting thread, the workers and the Server. The threads keep a plain pointer to
// it, so stop must join them before it goes away.
struct Server::State {
    int listenFd = -1;
    // A pipe that ends the waits. stop writes one byte that is never read, so the read end stays
    // ready and wakes the acceptor and every waiting worker.
    int wake[2] = {-1, -1};
    std::string path;
    Interface iface{};
    Handler handler;
    std::thread acceptor;
    // Guards connections and workers, which the accepting thread extends.
    std::mutex lock;
    std::vector<int> connections;
    std::vector<std::thread> workers;

    // Runs on a thread of its own for each connection and answers one request at a time. At the
    // end it only shuts the socket down: the descriptor is still listed in connections, and stop
    // closes it.
    void serve(int fd) {
        Call::Connection connection;
        for (;;) {
            std::vector<uint8_t> body;
            // An idle client may stay connected without limit; the loop ends when the peer closes,
            // a frame is malformed or stop wakes it.
            if (!readFrame(fd, body, -1, wake[0]))
                break;
            std::vector<uint8_t> answer;
            try {
                // The fixed part of a request is 25 bytes, and the offsets below rely on it.
                if (body.size() < 1 + 16 + 4 + 4 || body[0] != kRequest)
                    throw Raised(RPC_X_BAD_STUB_DATA);
                std::vector<uint8_t> id;
                putGuid(id, iface.id);
                const uint16_t major = static_cast<uint16_t>(body[17] | body[18] << 8);
                const uint16_t minor = static_cast<uint16_t>(body[19] | body[20] << 8);
                // The major version must be equal and the client's minor no higher than the
                // server's: a server of 1.3 answers a client of 1.2 but not one of 1.4 or 2.0.
                if (std::memcmp(body.data() + 1, id.data(), 16) != 0 || major != iface.major || minor > iface.minor)
                    throw Raised(RPC_S_UNKNOWN_IF);
                Call c;
                c.procedure = get32(body.data() + 21);
                c.in = Reader(std::vector<uint8_t>(body.begin() + 25, body.end()));
                c.connection = &connection;
                handler(c);
                // Results are copied only after the handler has returned, so nothing it wrote
                // before raising reaches the client.
                answer.push_back(kAnswer);
                answer.insert(answer.end(), c.out.bytes().begin(), c.out.bytes().end());
            } catch (const Raised& r) {
                answer = {kFault};
                put32(answer, static_cast<uint32_t>(r.status()));
            } catch (...) {
                // An exception that left the thread would end the process. It becomes a general
                // fault instead, and the connection goes on.
                answer = {kFault};
                put32(answer, static_cast<uint32_t>(RPC_S_CALL_FAILED));
            }
            if (!writeAll(fd, frame(answer)))
                break;
        }
        ::shutdown(fd, SHUT_RDWR);
    }

    void accept() {
        for (;;) {
            pollfd pf[2] = {{listenFd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            int r = ::poll(pf, 2, -1);
            if (r < 0 && errno == EINTR)
                continue;
            // The wake comes before a waiting connection, so nothing new is accepted once stop has
            // begun.
            if (r <= 0 || (pf[1].revents & POLLIN))
                return;
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::lock_guard hold(lock);
            connections.push_back(fd);
            // The descriptor is listed first, so stop can shut down each connection that has a
            // worker.
            workers.emplace_back([this, fd] { serve(fd); });
        }
    }
};

Server::Server() : state_(std::make_unique<State>()) {}

Server::~Server() {
    stop();
}

RPC_STATUS Server::listen(const WCHAR* protseq, const WCHAR* endpoint, const Interface& iface, Handler handler,
                          const WCHAR* serverName) {
    // listenFd is set only when everything has succeeded, and stop resets it, so the object can
    // listen again afterwards.
    if (state_->listenFd >= 0)
        return RPC_S_ALREADY_LISTENING;
    if (!protseq || !handler)
        return RPC_S_INVALID_ARG;
    RPC_STATUS status = RPC_S_OK;
    const std::string path =
        socketPath(protseq, serverName ? serverName : u"", endpoint ? endpoint : u"", &iface.id, status);
    if (path.empty())
        return status;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path)
        return RPC_S_INVALID_ENDPOINT_FORMAT;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    std::error_code ec;
    // The result is not looked at here; without the directory bind fails below.
    fs::create_directories(fs::path(path).parent_path(), ec);
    fs::permissions(rpcRoot(), fs::perms::owner_all, ec);
    // A socket left by a server that died is taken over; a live one is not.
    if (int probe = connectTo(path); probe >= 0) {
        ::close(probe);
        return RPC_S_ALREADY_LISTENING;
    }
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return RPC_S_OUT_OF_MEMORY;
    // With this mask the socket file is created with 0600 at most, with no moment in which others
    // could open it. The mask belongs to the whole process, so it is put back right after bind.
    const mode_t old = ::umask(0177);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::umask(old);
    if (!bound || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0 ||
        ::pipe2(state_->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(fd);
        return RPC_S_INVALID_ENDPOINT_FORMAT;
    }
    // All fields are set before the thread starts, because the threads read them without the lock.
    state_->listenFd = fd;
    state_->path = path;
    state_->iface = iface;
    state_->handler = std::move(handler);
    state_->acceptor = std::thread([s = state_.get()] { s->accept(); });
    return RPC_S_OK;
}

// Waits for handlers that are still running. It must not be called from a handler, as it would
// then join its own thread.
void Server::stop() {
    State& s = *state_;
    if (s.listenFd < 0)
        return;
    char one = 1;
    [[maybe_unused]] ssize_t w = ::write(s.wake[1], &one, 1);
    // With the acceptor gone, no connection or worker can be added during the steps below.
    if (s.acceptor.joinable())
        s.acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard hold(s.lock);
        // The pipe ends only waits in poll; the shutdown also ends a worker blocked in sending an
        // answer.
        for (int fd : s.connections)
            ::shutdown(fd, SHUT_RDWR);
        workers.swap(s.workers);
    }
    // The descriptors are closed only after the workers are done, since a closed number could be
    // given to another file while a worker still uses it.
    for (auto& t : workers)
        t.join();
    for (int fd : s.connections)
        ::close(fd);
    s.connections.clear();
    ::close(s.listenFd);
    ::close(s.wake[0]);
    ::close(s.wake[1]);
    // A second stop, such as the one from the destructor, returns at once.
    s.listenFd = s.wake[0] = s.wake[1] = -1;
    ::unlink(s.path.c_str());
}

} // namespace vkr::rpc

// Builds uuid@protseq:address[endpoint,options], leaving out the parts that are null or empty. The
// caller releases the result with RpcStringFreeW.
VKR_API RPC_STATUS RpcStringBindingComposeW(RPC_WSTR ObjUuid, RPC_WSTR ProtSeq, RPC_WSTR NetworkAddr,
                                            RPC_WSTR Endpoint, RPC_WSTR Options, RPC_WSTR* StringBinding) {
    if (!StringBinding)
        return RPC_S_INVALID_ARG;
    *StringBinding = nullptr;
    std::u16string s;
    if (ObjUuid && *ObjUuid)
        s.append(ObjUuid).append(u"@");
    if (ProtSeq)
        s.append(ProtSeq);
    s.append(u":");
    if (NetworkAddr)
        s.append(NetworkAddr);
    // The brackets appear only when there is something to put in them, so ncalrpc without an
    // endpoint gives just "ncalrpc:".
    if ((Endpoint && *Endpoint) || (Options && *Options)) {
        s.append(u"[");
        if (Endpoint)
            s.append(Endpoint);
        if (Options && *Options)
            s.append(u",").append(Options);
        s.append(u"]");
    }
    auto* out = new (std::nothrow) WCHAR[s.size() + 1];
    if (!out)
        return RPC_S_OUT_OF_MEMORY;
    std::memcpy(out, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
    *StringBinding = out;
    return RPC_S_OK;
}

VKR_API RPC_STATUS RpcBindingFromStringBindingW(RPC_WSTR StringBinding, RPC_BINDING_HANDLE* Binding) {
    if (!Binding)
        return RPC_S_INVALID_ARG;
    *Binding = nullptr;
    if (!StringBinding)
        return RPC_S_INVALID_STRING_BINDING;
    std::u16string s(StringBinding);
    // An object id is dropped. The @ counts only before the first colon, so one in a later part
    // stays.
    if (size_t at = s.find(u'@'); at != std::u16string::npos && at < s.find(u':'))
        s.erase(0, at + 1);
    const size_t colon = s.find(u':');
    if (colon == std::u16string::npos || colon == 0)
        return RPC_S_INVALID_STRING_BINDING;
    auto b = std::make_unique<vkr::rpc::Binding>();
    b->protseq = s.substr(0, colon);
    std::u16string rest = s.substr(colon + 1);
    if (size_t open = rest.find(u'['); open != std::u16string::npos) {
        // This also refuses a lone open bracket at the end, so the length computed below does not
        // fall under zero.
        if (rest.back() != u']')
            return RPC_S_INVALID_STRING_BINDING;
        std::u16string inside = rest.substr(open + 1, rest.size() - open - 2);
        // Whatever follows the first comma is options, which are not kept.
        b->endpoint = inside.substr(0, inside.find(u','));
        rest.erase(open);
    }
    b->address = rest;
    if (b->protseq != u"ncalrpc" && b->protseq != u"ncacn_np")
        return RPC_S_PROTSEQ_NOT_SUPPORTED;
    // ncalrpc is not checked here: without an endpoint its name comes from the interface, which is
    // known only at the call.
    if (b->protseq == u"ncacn_np") {
        // The names are checked now; the socket itself is looked for at the first call.
        RPC_STATUS status = RPC_S_OK;
        if (vkr::rpc::socketPath(b->protseq, b->address, b->endpoint, nullptr, status).empty())
            return status;
    }
    *Binding = b.release();
    return RPC_S_OK;
}

VKR_API RPC_STATUS RpcBindingFree(RPC_BINDING_HANDLE* Binding) {
    if (!Binding)
        return RPC_S_INVALID_ARG;
    auto* b = static_cast<vkr::rpc::Binding*>(*Binding);
    if (!b || b->magic != vkr::rpc::kBindingMagic)
        return RPC_S_INVALID_BINDING;
    // This closes the connection, and with it the contexts that the server gave out on it. The
    // null left in the handle makes a second free return RPC_S_INVALID_BINDING.
    delete b;
    *Binding = nullptr;
    return RPC_S_OK;
}
