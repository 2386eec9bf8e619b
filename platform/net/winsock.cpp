// Windows Sockets over BSD sockets. Every socket is non-blocking underneath: a blocking call waits on
// the platform clock, so SO_RCVTIMEO, SO_SNDTIMEO, a bounded connect and select end in virtual time as
// they would in real time. Addresses go through the simulated printer network (net/simnet.h).
#include "net/simnet.h"
#include "vkr/clock.h"
#include "vkr/machine.h"
#include "vkr/win/error.h"
#include "vkr/win/types.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// The Windows records as the public header lays them out (its names clash with the host's here).
namespace vkr::net::ws {

using SOCKET = uintptr_t;
// All bits set, because SOCKET is unsigned: a test for a negative handle would not find a failed
// call.
constexpr SOCKET kInvalid = ~SOCKET(0);
constexpr int kError = -1;

// Laid out like the caller's address record. readAddress() and writeAddress() copy it as raw
// bytes, so size and field order must not change.
struct SockaddrIn {
    int16_t family;
    uint16_t port; // network order
    uint32_t addr; // network order
    char zero[8];
};
static_assert(sizeof(SockaddrIn) == 16);

// A counted list of handles, not a bit mask as on the host. Handle values therefore have no upper
// limit here, but a set holds at most 64 of them, and loops over it check both bounds.
struct FdSet {
    unsigned count;
    SOCKET array[64];
};

struct Hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;
};

// Two 16-bit fields, where the host's linger record has two ints; the options code converts
// between them.
struct Linger {
    uint16_t onoff;
    uint16_t seconds;
};

struct WsaData {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[257];
    char szSystemStatus[129];
};

struct Timeval {
    long tv_sec;
    long tv_usec;
};

constexpr int kAfInet = 2;
constexpr int kSolSocket = 0xffff;
constexpr int kIpprotoTcp = 6;
constexpr long kFionread = 0x4004667FL;
constexpr long kFionbio = static_cast<long>(0x8004667EUL);

// The suffix keeps these apart from the host's macros of the same names. Many of the numbers
// differ from the host's, so they must be translated before they reach the kernel.
enum : int {
    SO_REUSEADDR_W = 0x0004,
    SO_KEEPALIVE_W = 0x0008,
    SO_BROADCAST_W = 0x0020,
    SO_LINGER_W = 0x0080,
    SO_SNDBUF_W = 0x1001,
    SO_RCVBUF_W = 0x1002,
    SO_SNDTIMEO_W = 0x1005,
    SO_RCVTIMEO_W = 0x1006,
    SO_ERROR_W = 0x1007,
    SO_TYPE_W = 0x1008,
    TCP_NODELAY_W = 0x0001,
};

enum : int {
    WSAEINTR = 10004,
    WSAEACCES = 10013,
    WSAEFAULT = 10014,
    WSAEINVAL = 10022,
    WSAEMFILE = 10024,
    WSAEWOULDBLOCK = 10035,
    WSAEINPROGRESS = 10036,
    WSAEALREADY = 10037,
    WSAENOTSOCK = 10038,
    WSAEDESTADDRREQ = 10039,
    WSAEMSGSIZE = 10040,
    WSAEPROTOTYPE = 10041,
    WSAENOPROTOOPT = 10042,
    WSAEPROTONOSUPPORT = 10043,
    WSAESOCKTNOSUPPORT = 10044,
    WSAEOPNOTSUPP = 10045,
    WSAEAFNOSUPPORT = 10047,
    WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049,
    WSAENETDOWN = 10050,
    WSAENETUNREACH = 10051,
    WSAENETRESET = 10052,
    WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054,
    WSAENOBUFS = 10055,
    WSAEISCONN = 10056,
    WSAENOTCONN = 10057,
    WSAESHUTDOWN = 10058,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSAEHOSTDOWN = 10064,
    WSAEHOSTUNREACH = 10065,
    WSAVERNOTSUPPORTED = 10092,
    WSANOTINITIALISED = 10093,
    WSAHOST_NOT_FOUND = 11001,
};

} // namespace vkr::net::ws

namespace vkr::net {

namespace {

using ws::SOCKET;

struct ErrnoPair {
    int host;
    int wsa;
};
// Searched from the top; each host number stands here once. EINPROGRESS becomes WSAEWOULDBLOCK
// because that is what Windows reports for a non-blocking connect under way, and EPIPE becomes
// WSAECONNRESET as there is no broken pipe error among the Windows numbers.
constexpr ErrnoPair kErrnoToWsa[] = {
    {EINTR, ws::WSAEINTR},
    {EACCES, ws::WSAEACCES},
    {EPERM, ws::WSAEACCES},
    {EFAULT, ws::WSAEFAULT},
    {EINVAL, ws::WSAEINVAL},
    {EMFILE, ws::WSAEMFILE},
    {ENFILE, ws::WSAEMFILE},
    {EAGAIN, ws::WSAEWOULDBLOCK},
    {EINPROGRESS, ws::WSAEWOULDBLOCK},
    {EALREADY, ws::WSAEALREADY},
    {EBADF, ws::WSAENOTSOCK},
    {ENOTSOCK, ws::WSAENOTSOCK},
    {EDESTADDRREQ, ws::WSAEDESTADDRREQ},
    {EMSGSIZE, ws::WSAEMSGSIZE},
    {EPROTOTYPE, ws::WSAEPROTOTYPE},
    {ENOPROTOOPT, ws::WSAENOPROTOOPT},
    {EPROTONOSUPPORT, ws::WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, ws::WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, ws::WSAEOPNOTSUPP},
    {EAFNOSUPPORT, ws::WSAEAFNOSUPPORT},
    {EADDRINUSE, ws::WSAEADDRINUSE},
    {EADDRNOTAVAIL, ws::WSAEADDRNOTAVAIL},
    {ENETDOWN, ws::WSAENETDOWN},
    {ENETUNREACH, ws::WSAENETUNREACH},
    {ENETRESET, ws::WSAENETRESET},
    {ECONNABORTED, ws::WSAECONNABORTED},
    {ECONNRESET, ws::WSAECONNRESET},
    {EPIPE, ws::WSAECONNRESET},
    {ENOBUFS, ws::WSAENOBUFS},
    {ENOMEM, ws::WSAENOBUFS},
    {EISCONN, ws::WSAEISCONN},
    {ENOTCONN, ws::WSAENOTCONN},
    {ESHUTDOWN, ws::WSAESHUTDOWN},
    {ETIMEDOUT, ws::WSAETIMEDOUT},
    {ECONNREFUSED, ws::WSAECONNREFUSED},
    {EHOSTDOWN, ws::WSAEHOSTDOWN},
    {EHOSTUNREACH, ws::WSAEHOSTUNREACH},
};

int wsaFromErrno(int e) {
    for (const auto& p : kErrnoToWsa)
        if (p.host == e)
            return p.wsa;
    // A host error without an entry in the table is reported as an invalid argument.
    return ws::WSAEINVAL;
}

// Records the error for WSAGetLastError and returns the common failure value, so callers can end
// with "return fail(...)". Functions that return a handle or a pointer call it for the record only
// and return their own failure value.
int fail(int wsa) {
    SetLastError(static_cast<DWORD>(wsa));
    return ws::kError;
}

int failErrno(int e) {
    return fail(wsaFromErrno(e));
}

constexpr uint64_t kConnectTimeoutMs = 21000; // what an unanswered connect takes without SO_SNDTIMEO

// Pending is a connect the kernel is working on; settle() moves it to Connected or back to None.
// Silent is a non-blocking connect to a printer that does not answer: the kernel knows nothing of
// it, and select ends it once silentDeadline has passed.
enum class Conn { None, Pending, Silent, Connected };

// The state of one socket. The table and each call in progress share it, and the descriptor is
// closed with the last reference, so a running call cannot find its descriptor number reused by
// another socket. Changes to bound, conn, pendingError, silentDeadline, the peer and directPeers
// are made under `lock`; it is not held while a call waits.
struct Sock {
    int fd = -1;
    int type = SOCK_STREAM;
    std::mutex lock;
    // Options may be set from one thread while another waits on the socket.
    std::atomic<bool> nonBlocking{false};
    // Kept here and not passed to the kernel: a broadcast is sent as one ordinary datagram to each
    // printer.
    std::atomic<bool> broadcast{false};
    // Set by an explicit bind, by the first datagram and by a stream connect. Receiving datagrams
    // and getsockname fail with WSAEINVAL until then.
    bool bound = false;
    // Set once by closesocket; waits in other threads look at it between two slices and end.
    std::atomic<bool> closed{false};
    std::atomic<uint32_t> recvTimeout{0}; // milliseconds, 0: none
    std::atomic<uint32_t> sendTimeout{0};
    bool lingerOn = false;
    uint16_t lingerSeconds = 0;
    Conn conn = Conn::None;
    // A host errno from a connect that failed in the background. It is handed out once, by
    // SO_ERROR or by the blocking connect, and then cleared.
    int pendingError = 0;
    uint64_t silentDeadline = 0;
    // A datagram socket's connected peer, as the program named it (host order).
    uint32_t peerAddress = 0;
    // 0 means that no peer has been set.
    uint16_t peerPort = 0;
    // Loopback peers this socket sent to itself: their replies show as they are.
    std::vector<std::pair<uint32_t, uint16_t>> directPeers;
    ~Sock() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Guards the table alone and is held just for a lookup, an insertion or a removal, so a slow call
// on one socket does not hold up the others.
std::mutex gTableLock;
std::map<SOCKET, std::shared_ptr<Sock>> gTable;
// The number of successful WSAStartup calls not yet matched by WSACleanup. Creating sockets,
// select and the host name calls need it above 0.
std::atomic<int> gStarted{0};

// Returns a reference of its own, which keeps the socket alive through the call even if another
// thread closes it meanwhile. An unknown or closed handle gives null.
std::shared_ptr<Sock> find(SOCKET s) {
    std::lock_guard g(gTableLock);
    auto it = gTable.find(s);
    return it == gTable.end() ? nullptr : it->second;
}

// Turns a time-out option into a point on the platform clock; 0 means to wait without end. Callers
// take it once per call, so that retries do not extend the time.
uint64_t deadlineFor(uint32_t ms) {
    return ms ? clock::deadlineAfter(ms) : clock::kForever;
}

// Waits until the socket shows one of the events or the deadline passes: 1 ready, 0 time-out, -1 the
// socket was closed under the wait.
int waitFor(Sock& s, short events, uint64_t deadline) {
    pollfd p{s.fd, events, 0};
    // Looks once without waiting, so a socket that is ready wins over a deadline that has already
    // passed and is not counted as a blocked wait.
    int rc = ::poll(&p, 1, 0);
    if (rc > 0)
        return 1;
    if (clock::nowMs() >= deadline)
        return 0;
    // Counted only now, with the deadline already taken: a test that sees the count may move the
    // virtual clock and be sure the wait will notice.
    enterWait();
    int result = 0;
    for (;;) {
        if (s.closed) {
            result = -1;
            break;
        }
        uint64_t now = clock::nowMs();
        if (now >= deadline)
            break;
        // The wait is cut into slices because neither a close nor a step of the virtual clock
        // wakes poll(). Under virtual time a slice is 20 ms of real time; otherwise it is the time
        // left, at most 100 ms: with 250 ms left the slices are about 100, 100 and 50.
        int slice = clock::isVirtual() ? 20 : static_cast<int>(std::min<uint64_t>(deadline - now, 100));
        p.revents = 0;
        rc = ::poll(&p, 1, slice);
        if (rc > 0) {
            result = 1;
            break;
        }
        if (rc < 0 && errno != EINTR) {
            result = 1; // let the call itself report the error
            break;
        }
    }
    leaveWait();
    return result;
}

// After a call found nothing to do at once: waits for the socket, or ends the call with its error
// (would block, timed out, closed under the wait). True: try the call again.
bool waitOrFail(Sock& s, short events, uint64_t deadline, int& result) {
    // A non-blocking socket does not wait at all; the caller gets WSAEWOULDBLOCK in `result`.
    if (s.nonBlocking) {
        result = fail(ws::WSAEWOULDBLOCK);
        return false;
    }
    int w = waitFor(s, events, deadline);
    if (w > 0)
        return true;
    // A close by another thread shows as an interrupted call, a passed deadline as a time-out.
    result = fail(w < 0 ? ws::WSAEINTR : ws::WSAETIMEDOUT);
    return false;
}

// Lets a connect without an answer take its full time. It sleeps in steps of at most 20 ms so that
// a close ends it early, and counts as a blocked wait like waitFor(). The caller checks `closed`
// to learn which of the two ended it.
void sleepUntil(Sock& s, uint64_t deadline) {
    enterWait();
    while (!s.closed && clock::nowMs() < deadline) {
        uint64_t left = deadline - clock::nowMs();
        clock::sleepMs(std::min<uint64_t>(left, 20));
    }
    leaveWait();
}

// Takes host order, as the simulated network uses it, and returns the kernel's network order.
sockaddr_in hostAddress(uint32_t address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    return sa;
}

// The address of a caller's record (host order); 0 or the error.
int readAddress(const void* name, int len, uint32_t& address, uint16_t& port) {
    if (!name || len < static_cast<int>(sizeof(ws::SockaddrIn)))
        return ws::WSAEFAULT;
    ws::SockaddrIn a;
    // Copied because the caller's pointer need not be aligned for the record.
    std::memcpy(&a, name, sizeof a);
    if (a.family != ws::kAfInet)
        return ws::WSAEAFNOSUPPORT;
    address = ntohl(a.addr);
    port = ntohs(a.port);
    return 0;
}

// Does nothing when the caller asked for no address. The room behind `name` is checked by the
// callers beforehand, since an address is written in full or not at all.
void writeAddress(void* name, int* len, uint32_t address, uint16_t port) {
    if (!name || !len)
        return;
    ws::SockaddrIn a{};
    a.family = ws::kAfInet;
    a.port = htons(port);
    a.addr = htonl(address);
    std::memcpy(name, &a, sizeof a);
    *len = sizeof a;
}

// A datagram socket gets its own loopback port before its first datagram, so that it never listens on
// the host's network unless the machine allows that.
int ensureBound(Sock& s) {
    // Held over the test and the bind, so two threads sending their first datagrams cannot both
    // bind.
    std::lock_guard g(s.lock);
    if (s.bound)
        return 0;
    // Port 0 lets the kernel choose. The loopback address would not do with the host network open,
    // because datagrams could then not leave the machine.
    sockaddr_in sa = hostAddress(hostNetworkAllowed() ? INADDR_ANY : INADDR_LOOPBACK, 0);
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return errno;
    s.bound = true;
    return 0;
}

// Sends to a real host address, after any mapping. Returns the number of bytes or a negative host
// errno and leaves the last error alone; the caller translates it.
int sendDatagram(Sock& s, const char* buf, int len, uint32_t address, uint16_t port) {
    uint64_t deadline = deadlineFor(s.sendTimeout);
    for (;;) {
        sockaddr_in sa = hostAddress(address, port);
        ssize_t n = ::sendto(s.fd, buf, static_cast<size_t>(len), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa),
                             sizeof sa);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        // A loopback peer that has gone is no error for a datagram.
        if (errno == ECONNREFUSED)
            return len;
        if (errno != EAGAIN || s.nonBlocking)
            return -errno;
        // The send buffer is full: wait for room under the one deadline taken above, then try
        // again.
        int w = waitFor(s, POLLOUT, deadline);
        if (w == 0)
            return -ETIMEDOUT;
        if (w < 0)
            return -EINTR;
    }
}

int sendToImpl(const std::shared_ptr<Sock>& s, const char* buf, int len, uint32_t address, uint16_t port) {
    // A null buffer is accepted for an empty datagram, which is a valid thing to send.
    if (len < 0 || (len > 0 && !buf))
        return fail(ws::WSAEFAULT);
    if (address == 0 || port == 0)
        return fail(ws::WSAEADDRNOTAVAIL);
    // Comes before the destination is judged, so the socket has its port even if the datagram gets
    // lost, and a receive afterwards waits instead of failing as unbound.
    if (int e = ensureBound(*s))
        return failErrno(e);
    const bool broadcast = address == INADDR_BROADCAST || address == (kSimulatedNet | 0xFF);
    if (broadcast) {
        // The program must have asked for broadcasts with SO_BROADCAST and the machine must allow
        // them; either one missing gives the same error.
        if (!s->broadcast || !broadcastAllowed())
            return fail(ws::WSAEACCES);
        // Each announced printer that plays this UDP port gets a copy. With none of them the call
        // still succeeds, as a broadcast nobody hears does. The first copy that fails ends the
        // round.
        for (const auto& p : announced())
            if (auto e = endpointFor(p, port, false)) {
                int n = sendDatagram(*s, buf, len, e->address, e->port);
                if (n < 0)
                    return failErrno(-n);
            }
        return len;
    }
    uint32_t toAddress = address;
    uint16_t toPort = port;
    if (isSimulated(address)) {
        auto p = printerAt(address);
        auto e = p ? endpointFor(*p, port, false) : std::nullopt;
        if (!e)
            return len; // nobody plays that port: the datagram is lost on the wire
        toAddress = e->address;
        toPort = e->port;
    } else if (isLoopback(address)) {
        // Remembered before the datagram leaves, so even an immediate reply finds its sender in
        // the list and is shown with its true address. Each peer is stored once.
        std::lock_guard g(s->lock);
        auto peer = std::make_pair(address, port);
        if (std::find(s->directPeers.begin(), s->directPeers.end(), peer) == s->directPeers.end())
            s->directPeers.push_back(peer);
    } else if (!hostNetworkAllowed()) {
        return fail(ws::WSAENETUNREACH);
    }
    int n = sendDatagram(*s, buf, len, toAddress, toPort);
    return n < 0 ? failErrno(-n) : n;
}

int recvFromImpl(const std::shared_ptr<Sock>& s, char* buf, int len, int flags, void* from, int* fromlen) {
    if (len < 0 || (len > 0 && !buf))
        return fail(ws::WSAEFAULT);
    if (from && (!fromlen || *fromlen < static_cast<int>(sizeof(ws::SockaddrIn))))
        return fail(ws::WSAEFAULT);
    // An unbound socket has no port at which anything could arrive, so waiting would be pointless.
    if (!s->bound)
        return fail(ws::WSAEINVAL);
    // Taken once before the loop: interrupted or empty tries do not restart the time-out.
    uint64_t deadline = deadlineFor(s->recvTimeout);
    for (;;) {
        sockaddr_in sa{};
        socklen_t salen = sizeof sa;
        // MSG_TRUNC makes the kernel return the datagram's full length, even when the buffer got
        // less; the length check below depends on it. Of the caller's flags only peek and
        // out-of-band pass.
        ssize_t n = ::recvfrom(s->fd, buf, static_cast<size_t>(len), MSG_TRUNC | (flags & (MSG_PEEK | MSG_OOB)),
                               reinterpret_cast<sockaddr*>(&sa), &salen);
        if (n >= 0) {
            uint32_t address = ntohl(sa.sin_addr.s_addr);
            uint16_t port = ntohs(sa.sin_port);
            if (isLoopback(address)) {
                if (auto seen = simulatedSender(address, port)) {
                    address = seen->address;
                    port = seen->port;
                } else {
                    std::lock_guard g(s->lock);
                    auto peer = std::make_pair(address, port);
                    if (std::find(s->directPeers.begin(), s->directPeers.end(), peer) == s->directPeers.end())
                        address = 0, port = 0;
                }
            }
            // Written before the length check, so the caller learns the sender of a datagram that
            // was cut as well.
            writeAddress(from, fromlen, address, port);
            // With a 10 byte datagram and a 4 byte buffer n is 10: the buffer holds the first 4
            // bytes, the rest is gone, and the call reports WSAEMSGSIZE.
            if (n > len)
                return fail(ws::WSAEMSGSIZE);
            return static_cast<int>(n);
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return failErrno(errno);
        int result = 0;
        if (!waitOrFail(*s, POLLIN, deadline, result))
            return result;
    }
}

// A connect still under way: settled once the kernel has an answer.
void settle(Sock& s) {
    // The caller must hold the socket's lock, as the state and the pending error change together
    // here.
    if (s.conn != Conn::Pending)
        return;
    pollfd p{s.fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0)
        return;
    int err = 0;
    socklen_t l = sizeof err;
    // Reading SO_ERROR also clears it in the kernel, so the value has to be kept in pendingError
    // for a later query by the program. 0 means that the connect succeeded.
    getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &l);
    s.conn = err ? Conn::None : Conn::Connected;
    s.pendingError = err;
}

// Holds everything the entry's pointers refer to, so the record stays valid after gethostbyname
// returns. `list` carries one address and the closing null, `aliases` just the null.
struct HostBuffer {
    std::string name;
    char* aliases[1] = {nullptr};
    uint32_t address = 0; // network order
    char* list[2] = {nullptr, nullptr};
    ws::Hostent entry{};
};

} // namespace

} // namespace vkr::net

using namespace vkr::net;
namespace ws = vkr::net::ws;

extern "C" {

VKR_API int WSAStartup(WORD wVersionRequested, ws::WsaData* data) {
    if (!data)
        return ws::WSAEFAULT;
    // The low byte is the major version: 0x0101 is 1.1, and 0x0002 is 2.0.
    const int major = wVersionRequested & 0xFF, minor = (wVersionRequested >> 8) & 0xFF;
    // Filled in before the version is judged, so a refused program can still read the highest
    // version offered.
    std::memset(data, 0, sizeof *data);
    data->wHighVersion = 0x0202;
    std::strcpy(data->szDescription, "WinSock 2.0");
    std::strcpy(data->szSystemStatus, "Running");
    if (major == 0)
        return ws::WSAVERNOTSUPPORTED;
    // A version up to 2.2 is granted as asked; anything higher, such as 2.3 or 3.0, is answered
    // with 2.2.
    data->wVersion = (major > 2 || (major == 2 && minor > 2)) ? 0x0202 : wVersionRequested;
    if (major == 1) {
        data->iMaxSockets = 32767;
        data->iMaxUdpDg = 65467;
    }
    ++gStarted;
    return 0;
}

VKR_API int WSACleanup(void) {
    int n = gStarted.load();
    // Counts down without going below zero, even when several threads clean up at once: a failed
    // exchange reloads n, and the loop ends when n is 0. Open sockets are not touched by this;
    // they live until closesocket.
    while (n > 0 && !gStarted.compare_exchange_weak(n, n - 1)) {
    }
    if (n <= 0)
        return fail(ws::WSANOTINITIALISED);
    return 0;
}

VKR_API int WSAGetLastError(void) {
    // The socket layer has no error store of its own; it shares the one of GetLastError.
    return static_cast<int>(GetLastError());
}

VKR_API void WSASetLastError(int iError) {
    SetLastError(static_cast<DWORD>(iError));
}

VKR_API int __WSAFDIsSet(SOCKET s, ws::FdSet* set) {
    if (!set)
        return 0;
    // Stops at 64 as well as at the count, so a damaged count cannot lead past the array.
    for (unsigned i = 0; i < set->count && i < 64; ++i)
        if (set->array[i] == s)
            return 1;
    return 0;
}

VKR_API SOCKET vkr_ws_socket(int af, int type, int protocol) {
    if (gStarted.load() <= 0) {
        fail(ws::WSANOTINITIALISED);
        return ws::kInvalid;
    }
    if (af != ws::kAfInet) {
        fail(ws::WSAEAFNOSUPPORT);
        return ws::kInvalid;
    }
    if (type != SOCK_STREAM && type != SOCK_DGRAM) {
        fail(ws::WSAESOCKTNOSUPPORT);
        return ws::kInvalid;
    }
    // 0 leaves the choice to the type; otherwise the protocol must be the one that belongs to it.
    if (protocol != 0 && protocol != (type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP)) {
        fail(ws::WSAEPROTONOSUPPORT);
        return ws::kInvalid;
    }
    // Non-blocking from the start: the kernel must not hold a thread, since waits have to follow
    // the platform clock. The blocking behaviour a program expects is made by waitFor().
    int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        failErrno(errno);
        return ws::kInvalid;
    }
    auto s = std::make_shared<Sock>();
    s->fd = fd;
    s->type = type;
    std::lock_guard g(gTableLock);
    // The handle is the descriptor's number. It is unique as long as the descriptor is open, and
    // that outlasts the table entry.
    gTable[static_cast<SOCKET>(fd)] = s;
    return static_cast<SOCKET>(fd);
}

VKR_API int closesocket(SOCKET s) {
    std::shared_ptr<Sock> sock;
    {
        std::lock_guard g(gTableLock);
        auto it = gTable.find(s);
        if (it == gTable.end())
            return fail(ws::WSAENOTSOCK);
        sock = it->second;
        // Gone from the table first: new calls fail with WSAENOTSOCK from here on, while calls
        // already under way go on with their own reference.
        gTable.erase(it);
    }
    // Ends waits of other threads at their next slice.
    sock->closed = true;
    // A graceful linger waits, on the platform clock, for what is still queued to leave.
    if (sock->lingerOn && sock->lingerSeconds > 0 && sock->conn == Conn::Connected) {
        uint64_t deadline = vkr::clock::deadlineAfter(uint64_t(sock->lingerSeconds) * 1000);
        for (;;) {
            int queued = 0;
            // SIOCOUTQ tells how many bytes are still in the send queue. The loop ends when there
            // are none, when the time is up, or when the query fails.
            if (ioctl(sock->fd, SIOCOUTQ, &queued) != 0 || queued == 0 || vkr::clock::nowMs() >= deadline)
                break;
            vkr::clock::sleepMs(10);
        }
    }
    // The descriptor is closed when `sock` and the references of calls still running are gone,
    // which may be a little after this return.
    return 0;
}

VKR_API int vkr_ws_bind(SOCKET s, const void* name, int namelen) {
    auto sock = find(s);
    if (!sock)
        return fail(ws::WSAENOTSOCK);
    uint32_t address = 0;
    uint16_t port = 0;
    if (int error = readAddress(name, namelen, address, port))
        return fail(error);
    // Held to the end so that the test for an earlier bind and the bind itself are one step.
    std::lock_guard g(sock->lock);
    if (sock->bound)
        return fail(ws::WSAEINVAL);
    if (address == INADDR_ANY) {
        // A bind to "any address" is narrowed to loopback while the host network is closed, so the
        // socket cannot be reached from outside.
        address = hostNetworkAllowed() ? INADDR_ANY : INADDR_LOOPBACK;
    } else if (!isLoopback(address) && (!hostNetworkAllowed() || isSimulated(address))) {
        // A simulated address belongs to a printer and is not one of this machine's, so it is
        // refused even with the host network open.
        return fail(ws::WSAEADDRNOTAVAIL);
    }
    sockaddr_in sa = hostAddress(address, port);
    if (::bind(sock->fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return failErrno(errno);
    sock->bound = true;
    return 0;
}

VKR_API int vkr_ws_connect(SOCKET s, const void* name, int namelen) {
    auto sock = find(s);
    if (!sock)
        return fail(ws::WSAENOTSOCK);
    uint32_t address = 0;
    uint16_t port = 0;
    if (int error = readAddress(name, namelen, address, port))
        return fail(error);
    // Nothing goes to the kernel for a datagram socket: the peer is kept under the name the
    // program used, and each send finds the endpoint anew. A printer that restarts on another
    // loopback port is thus still reached.
    if (sock->type == SOCK_DGRAM) {
        if (address == 0 || port == 0)
            return fail(ws::WSAEADDRNOTAVAIL);
        if (!isLoopback(address) && !isSimulated(address) && !hostNetworkAllowed())
            return fail(ws::WSAENETUNREACH);
        std::lock_guard g(sock->lock);
        sock->peerAddress = address;
        sock->peerPort = port;
        return 0;
    }
    {
        std::lock_guard g(sock->lock);
        // A background connect may have finished since the last call; settling it first makes the
        // answer "already connected" instead of "still under way".
        settle(*sock);
        if (sock->conn == Conn::Connected)
            return fail(ws::WSAEISCONN);
        if (sock->conn != Conn::None)
            return fail(ws::WSAEALREADY);
    }
    Endpoint target;
    // A send time-out of 3000 ms bounds the connect to 3000 ms; without one it is 21000 ms.
    const uint64_t timeout = sock->sendTimeout ? uint64_t(sock->sendTimeout) : kConnectTimeoutMs;
    switch (routeStream(address, port, target)) {
    case Route::NotAvailable:
        return fail(ws::WSAEADDRNOTAVAIL);
    case Route::Unreachable:
        return fail(ws::WSAENETUNREACH);
    case Route::Refused:
        return fail(ws::WSAECONNREFUSED);
    case Route::NoAnswer: {
        // Nothing will ever answer: the connect ends when its time-out has passed.
        uint64_t deadline = vkr::clock::deadlineAfter(timeout);
        if (sock->nonBlocking) {
            // No connect is started in the kernel. The deadline is stored, and select reports the
            // failure when it has passed.
            std::lock_guard g(sock->lock);
            sock->conn = Conn::Silent;
            sock->silentDeadline = deadline;
            return fail(ws::WSAEWOULDBLOCK);
        }
        // No lock is held during the sleep, so another thread can close the socket and end it.
        sleepUntil(*sock, deadline);
        return fail(sock->closed ? ws::WSAEINTR : ws::WSAECONNREFUSED);
    }
    case Route::Direct:
    case Route::Mapped:
        break;
    }
    sockaddr_in sa = hostAddress(target.address, target.port);
    // The kernel may finish a loopback connect at once, even on a non-blocking descriptor.
    if (::connect(sock->fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        std::lock_guard g(sock->lock);
        sock->conn = Conn::Connected;
        sock->bound = true;
        return 0;
    }
    // EINPROGRESS is the normal answer of a non-blocking descriptor; anything else is a failure.
    if (errno != EINPROGRESS)
        return failErrno(errno);
    {
        std::lock_guard g(sock->lock);
        sock->conn = Conn::Pending;
        // The kernel has given the socket its local port with the connect, so getsockname can
        // answer.
        sock->bound = true;
    }
    if (sock->nonBlocking)
        return fail(ws::WSAEWOULDBLOCK);
    int w = waitFor(*sock, POLLOUT, vkr::clock::deadlineAfter(timeout));
    // Taken after the wait, so that other calls on the socket were not held up for its whole
    // length.
    std::lock_guard g(sock->lock);
    if (w <= 0) {
        sock->conn = Conn::None;
        return fail(w < 0 ? ws::WSAEINTR : ws::WSAETIMEDOUT);
    }
    // The socket becomes writable on success and on failure alike; settle() asks the kernel which
    // it was.
    settle(*sock);
    if (sock->conn != Conn::Connected) {
        int e = sock->pendingError ? sock->pendingError : ECONNREFUSED;
        // The error is reported right here, so it must not show up again in a later SO_ERROR.
        sock->pendingError = 0;
        return failErrno(e);
    }
    return 0;
}

VKR_API int vkr_ws_send(SOCKET s, const char* buf, int len, int flags) {
    auto sock = find(s);
    if (!sock)
        return fail(ws::WSAENOTSOCK);
    if (sock->type == SOCK_DGRAM) {
        if (!sock->peerPort)
            return fail(ws::WSAENOTCONN);
        return sendToImpl(sock, buf, len, sock->peerAddress, sock->peerPort);
    }
    if (len < 0 || (len > 0 && !buf))
        return fail(ws::WSAEFAULT);
    {
        std::lock_guard g(sock->lock);
        // Lets a program that connected without blocking send as soon as the connect is done, even
        // if it did not call select in between.
        settle(*sock);
        if (sock->conn != Conn::Connected)
            return fail(ws::WSAENOTCONN);
    }
    // One deadline for the whole buffer, not for each piece.
    const uint64_t deadline = deadlineFor(sock->sendTimeout);
    int sent = 0;
    while (sent < len) {
        // MSG_NOSIGNAL keeps a closed connection from killing the process with SIGPIPE; the call
        // returns EPIPE, which becomes WSAECONNRESET.
        ssize_t n = ::send(sock->fd, buf + sent, static_cast<size_t>(len - sent), MSG_NOSIGNAL | (flags & MSG_OOB));
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return failErrno(errno);
        // A non-blocking send reports the part that was taken. With nothing taken yet it falls
        // through and ends with WSAEWOULDBLOCK.
        if (sock->nonBlocking && sent)
            return sent;
        int result = 0;
        if (!waitOrFail(*sock, POLLOUT, deadline, result))
            return result;
    }
    return sent;
}

VKR_API int vkr_ws_recv(SOCKET s, char* buf, int len, int flags) {
    auto sock = find(s);
    if (!sock)
        return fail(ws::WSAENOTSOCK);
    if (sock->type == SOCK_DGRAM)
        return recvFromImpl(sock, buf, len, flags, nullptr, nullptr);
    if (len < 0 || (len > 0 && !buf))
        return fail(ws::WSAEFAULT);
    {
        std::lock_guard g(sock->lock);
        settle(*sock);
        if (sock->conn != Conn::Connected)
            return fail(ws::WSAENOTCONN);
    }
    const uint64_t deadline = deadlineFor(sock->recvTimeout);
    for (;;) {
        // Returns what is there, which may be less than `len`; 0 means that the other side has
        // closed. Only peek and out-of-band are taken from the caller's flags.
        ssize_t n = ::recv(sock->fd, buf, static_cast<size_t>(len), flags & (MSG_PEEK | MSG_OOB));
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return failErrno(errno);
        int result = 0;
        if (!waitOrFail(*sock, POLLIN, deadline, result))
            return result;
    }
}

VKR_API int vkr_ws_sendto(SOCKET s, const char* buf, int len, int flags, const void* to, int tolen) {
    auto sock = find(s);
    if (!sock)
        return fail(ws::WSAENOTSOCK);
    if (sock->type == SOCK_STREAM)
        return vkr_ws_send(s, buf, len, flags); // the address of a stream socket is ignored
    // The connected peer is the default; an address given with the call replaces it for this one
    // datagram.
    uint32_t address = sock->peerAddress;
    uint16_t port = sock->peerPort;
    if (to) {
        if (int error = readAddress(to, tolen, address, port))
            return fail(error);
    } else if (!port) {
        return fail(ws::WSAEDESTADDRREQ);
    }
    return sendToImpl(sock, buf, len, address, port);
}

VKR_API int vkr_ws_recvfrom(SOCKET s, char* buf, int len, int flags, void* from, int* fromlen) {
    auto sock = find(s);
    if (!sock)
        return fail(ws::WSAENOTSOCK);
    if (sock->type == SOCK_STREAM)
        return vkr_ws_recv(s, buf, len, flags);
    return recvFromImpl(sock, buf, len, flags, from, fromlen);
}

VKR_API int vkr_ws_shutdown(SOCKET s, int how) {
    auto sock = find(s);
    if (!sock)
        return fail(ws::WSAENOTSOCK);
    if (how < 0 || how > 2)
        return fail(ws::WSAEINVAL);
    bool connected;
    {
        std::lock_guard g(sock->lock);
        // Shutting down a connect that has just finished must not fail because its state is out of
        // date.
        settle(*sock);
        connected = sock->conn == Conn::Connected;
    }
    // A datagram socket is woken from its waits as well, then reports that it has no peer.
    if (::shutdown(sock->fd, how) != 0 || (sock->type == SOCK_STREAM && !connected) ||
        (sock->type == SOCK_DGRAM && !sock->peerPort))
        return fail(ws::WSAENOTCONN);
    return 0;
}

VKR_API int ioctlsocket(SOCKET s, long cmd, unsigned long* argp) {
    auto sock = find(s);
    if (!sock)
        return fail(ws::WSAENOTSOCK);
    if (!argp)
        return fail(ws::WSAEFAULT);
    if (cmd == ws::kFionbio) {
        // Only this layer's flag changes, as the descriptor is non-blocking anyway. It counts for
        // calls that have yet to decide whether to wait.
        sock->nonBlocking = *argp != 0;
        return 0;
    }
    if (cmd == ws::kFionread) {
        int n = 0;
        if (ioctl(sock->fd, FIONREAD, &n) != 0)
            return failErrno(errno);
        *argp = static_cast<unsigned long>(n);
        return 0;
    }
    return fail(ws::WSAEINVAL);
}

VKR_API int vkr_ws_setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    auto sock = find(s);
    if (!sock)
        return fail(ws::WSAENOTSOCK);
    if (!optval)
        return fail(ws::WSAEFAULT);
    // Reads a 4 byte option value, whatever the alignment of the caller's pointer. False when the
    // caller gave fewer bytes; the option then stays as it was.
    auto dword = [&](uint32_t& out) {
        if (optlen < 4)
            return false;
        std::memcpy(&out, optval, 4);
        return true;
    };
    // For options the kernel carries out: the number is translated, the value goes on as an int.
    auto hostOption = [&](int hlevel, int hname) {
        uint32_t v = 0;
        if (!dword(v))
            return fail(ws::WSAEFAULT);
        int iv = static_cast<int>(v);
        return ::setsockopt(sock->fd, hlevel, hname, &iv, sizeof iv) == 0 ? 0 : failErrno(errno);
    };
    if (level == ws::kIpprotoTcp) {
        if (optname == ws::TCP_NODELAY_W && sock->type == SOCK_STREAM)
            return hostOption(IPPROTO_TCP, TCP_NODELAY);
        return fail(ws::WSAENOPROTOOPT);
    }
    if (level != ws::kSolSocket)
        return fail(ws::WSAEINVAL);
    uint32_t v = 0;
    switch (optname) {
    case ws::SO_RCVTIMEO_W:
        if (!dword(v))
            return fail(ws::WSAEFAULT);
        // Kept here in milliseconds and not given to the kernel, whose own time-outs would run in
        // real time and have no effect on a non-blocking descriptor.
        sock->recvTimeout = v;
        return 0;
    case ws::SO_SNDTIMEO_W:
        if (!dword(v))
            return fail(ws::WSAEFAULT);
        sock->sendTimeout = v;
        return 0;
    case ws::SO_BROADCAST_W:
        if (!dword(v))
            return fail(ws::WSAEFAULT);
        sock->broadcast = v != 0;
        return 0;
    case ws::SO_LINGER_W: {
        if (optlen < static_cast<int>(sizeof(ws::Linger)))
            return fail(ws::WSAEFAULT);
        ws::Linger l;
        std::memcpy(&l, optval, sizeof l);
        sock->lingerOn = l.onoff != 0;
        sock->lingerSeconds = l.seconds;
        // Only the abortive form goes to the kernel; a graceful linger is waited out on the clock.
        linger hl{sock->lingerOn && l.seconds == 0 ? 1 : 0, 0};
        ::setsockopt(sock->fd, SOL_SOCKET, SO_LINGER, &hl, sizeof hl);
        return 0;
    }
    case ws::SO_REUSEADDR_W:
        return hostOption(SOL_SOCKET, SO_REUSEADDR);
    case ws::SO_KEEPALIVE_W:
        return hostOption(SOL_SOCKET, SO_KEEPALIVE);
    case ws::SO_SNDBUF_W:
        return hostOption(SOL_SOCKET, SO_SNDBUF);
    case ws::SO_RCVBUF_W:
        return hostOption(SOL_SOCKET, SO_RCVBUF);
    default:
        return fail(ws::WSAENOPROTOOPT);
    }
}

VKR_API int vkr_ws_getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
    auto sock = find(s);
    if (!sock)
        return fail(ws::WSAENOTSOCK);
    if (!optval || !optlen)
        return fail(ws::WSAEFAULT);
    // Writes a 4 byte result and its length, or fails without writing when the caller's room is
    // too small.
    auto put = [&](uint32_t v) {
        if (*optlen < 4)
            return fail(ws::WSAEFAULT);
        std::memcpy(optval, &v, 4);
        *optlen = 4;
        return 0;
    };
    auto hostOption = [&](int hlevel, int hname) {
        int v = 0;
        socklen_t l = sizeof v;
        if (::getsockopt(sock->fd, hlevel, hname, &v, &l) != 0)
            return failErrno(errno);
        return put(static_cast<uint32_t>(v));
    };
    if (level == ws::kIpprotoTcp)
        return optname == ws::TCP_NODELAY_W ? hostOption(IPPROTO_TCP, TCP_NODELAY) : fail(ws::WSAENOPROTOOPT);
    if (level != ws::kSolSocket)
        return fail(ws::WSAEINVAL);
    switch (optname) {
    case ws::SO_RCVTIMEO_W:
        return put(sock->recvTimeout);
    case ws::SO_SNDTIMEO_W:
        return put(sock->sendTimeout);
    case ws::SO_BROADCAST_W:
        return put(sock->broadcast ? 1 : 0);
    case ws::SO_TYPE_W:
        return put(static_cast<uint32_t>(sock->type));
    case ws::SO_ERROR_W: {
        std::lock_guard g(sock->lock);
        // A program may ask for the error without calling select first, so the connect is settled
        // before the answer is made.
        settle(*sock);
        uint32_t e = sock->pendingError ? static_cast<uint32_t>(wsaFromErrno(sock->pendingError)) : 0;
        // Reading the error clears it: a second query gives 0 until another connect fails.
        sock->pendingError = 0;
        return put(e);
    }
    case ws::SO_LINGER_W: {
        if (*optlen < static_cast<int>(sizeof(ws::Linger)))
            return fail(ws::WSAEFAULT);
        ws::Linger l{static_cast<uint16_t>(sock->lingerOn ? 1 : 0), sock->lingerSeconds};
        std::memcpy(optval, &l, sizeof l);
        *optlen = sizeof l;
        return 0;
    }
    case ws::SO_REUSEADDR_W:
        return hostOption(SOL_SOCKET, SO_REUSEADDR);
    case ws::SO_KEEPALIVE_W:
        return hostOption(SOL_SOCKET, SO_KEEPALIVE);
    case ws::SO_SNDBUF_W:
        return hostOption(SOL_SOCKET, SO_SNDBUF);
    case ws::SO_RCVBUF_W:
        return hostOption(SOL_SOCKET, SO_RCVBUF);
    default:
        return fail(ws::WSAENOPROTOOPT);
    }
}

VKR_API int vkr_ws_getsockname(SOCKET s, void* name, int* namelen) {
    auto sock = find(s);
    if (!sock)
        return fail(ws::WSAENOTSOCK);
    if (!name || !namelen || *namelen < static_cast<int>(sizeof(ws::SockaddrIn)))
        return fail(ws::WSAEFAULT);
    // An unbound socket has no address to report; Windows gives this error instead of zeros.
    if (!sock->bound)
        return fail(ws::WSAEINVAL);
    sockaddr_in sa{};
    socklen_t l = sizeof sa;
    if (::getsockname(sock->fd, reinterpret_cast<sockaddr*>(&sa), &l) != 0)
        return failErrno(errno);
    writeAddress(name, namelen, ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port));
    return 0;
}

VKR_API int vkr_ws_select(int, ws::FdSet* readfds, ws::FdSet* writefds, ws::FdSet* exceptfds,
                          const ws::Timeval* timeout) {
    if (gStarted.load() <= 0)
        return fail(ws::WSANOTINITIALISED);
    // One entry for each socket, however many of the three sets name it. The reference keeps the
    // descriptor open during the wait, even if another thread closes the socket.
    struct Entry {
        SOCKET s;
        std::shared_ptr<Sock> sock;
        bool read = false, write = false, except = false;
    };
    std::vector<Entry> entries;
    // Merges one set into the entries; `flag` names the member that marks the set. A handle in
    // both the read and the write set gives one entry with two marks. False when a handle is
    // unknown, which fails the whole call before any set is changed.
    auto collect = [&](ws::FdSet* set, bool Entry::*flag) -> bool {
        if (!set)
            return true;
        for (unsigned i = 0; i < set->count && i < 64; ++i) {
            SOCKET s = set->array[i];
            auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.s == s; });
            if (it == entries.end()) {
                auto sock = find(s);
                if (!sock)
                    return false;
                entries.push_back({s, sock});
                it = entries.end() - 1;
            }
            (*it).*flag = true;
        }
        return true;
    };
    if (!collect(readfds, &Entry::read) || !collect(writefds, &Entry::write) ||
        !collect(exceptfds, &Entry::except))
        return fail(ws::WSAENOTSOCK);
    // With no socket at all there is nothing to wait for; Windows does not let select serve as a
    // sleep.
    if (entries.empty())
        return fail(ws::WSAEINVAL);
    uint64_t deadline = vkr::clock::kForever;
    if (timeout) {
        if (timeout->tv_sec < 0 || timeout->tv_usec < 0)
            return fail(ws::WSAEINVAL);
        // Microseconds are rounded up, so a short wait does not turn into none: 1 gives 1 ms,
        // 300000 gives 300 ms, and 0 stays 0.
        uint64_t ms = uint64_t(timeout->tv_sec) * 1000 + (uint64_t(timeout->tv_usec) + 999) / 1000;
        deadline = vkr::clock::deadlineAfter(ms);
    }
    std::vector<SOCKET> readable, writable, failed;
    // One round: asks the kernel for up to sliceMs and sorts the results into the three lists. It
    // is repeated until a list has an entry or the deadline has passed.
    auto look = [&](int sliceMs) {
        std::vector<pollfd> fds;
        for (const auto& e : entries) {
            short ev = 0;
            if (e.read)
                ev |= POLLIN;
            {
                std::lock_guard g(e.sock->lock);
                // A silent connect does not exist in the kernel, so the descriptor's write state
                // would say nothing about it.
                if ((e.write || e.except) && e.sock->conn != Conn::Silent)
                    ev |= POLLOUT;
            }
            fds.push_back({e.sock->fd, ev, 0});
        }
        // `fds` was filled in the order of `entries`; the loop below pairs the two by index.
        int rc = ::poll(fds.data(), fds.size(), sliceMs);
        // A connect that nothing answered fails once its time-out has passed.
        for (const auto& e : entries) {
            std::lock_guard g(e.sock->lock);
            // A socket closed under the wait shows as readable; its next call reports it.
            if (e.read && e.sock->closed)
                readable.push_back(e.s);
            if (e.sock->conn == Conn::Silent && vkr::clock::nowMs() >= e.sock->silentDeadline) {
                e.sock->conn = Conn::None;
                // Kept for SO_ERROR, which is where a program looks after select has reported the
                // failure.
                e.sock->pendingError = ECONNREFUSED;
                if (e.except)
                    failed.push_back(e.s);
            }
        }
        if (rc <= 0)
            return;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].sock->closed)
                continue;
            const Entry& e = entries[i];
            short r = fds[i].revents;
            std::lock_guard g(e.sock->lock);
            // Noted before settle() changes the state; the two together tell a connect that has
            // just failed from an ordinary socket.
            const bool pending = e.sock->conn == Conn::Pending;
            if (e.sock->conn == Conn::Silent)
                continue;
            // Hang-up and error count as readable because a receive would then return at once.
            // During a pending connect they mean that the connect failed, which belongs in the
            // exception set.
            if (e.read && (r & (POLLIN | POLLHUP | POLLERR)) && !pending)
                readable.push_back(e.s);
            if (r & (POLLOUT | POLLERR | POLLHUP)) {
                settle(*e.sock);
                // A connect that failed shows in the exception set, one that succeeded as writable.
                if (pending && e.sock->conn != Conn::Connected) {
                    if (e.except)
                        failed.push_back(e.s);
                } else if (e.write && (r & POLLOUT)) {
                    writable.push_back(e.s);
                }
            }
        }
    };
    // A first look without waiting: sockets that are ready are reported even with a zero time-out,
    // and such a call is not counted as a blocked wait.
    look(0);
    if (readable.empty() && writable.empty() && failed.empty() && vkr::clock::nowMs() < deadline) {
        enterWait();
        while (readable.empty() && writable.empty() && failed.empty()) {
            uint64_t now = vkr::clock::nowMs();
            if (now >= deadline)
                break;
            // Slices as in waitFor(), so that closes, silent deadlines and steps of the virtual
            // clock are noticed between them.
            look(vkr::clock::isVirtual() ? 20 : static_cast<int>(std::min<uint64_t>(deadline - now, 100)));
        }
        leaveWait();
    }
    // Shrinks a set in place to its ready handles and keeps their order. n never runs ahead of i,
    // so nothing is overwritten before it was read: from {5, 7} with 7 ready, 7 moves to the first
    // place and the count becomes 1.
    auto writeBack = [](ws::FdSet* set, const std::vector<SOCKET>& ready) {
        if (!set)
            return;
        unsigned n = 0;
        for (unsigned i = 0; i < set->count && i < 64; ++i)
            if (std::find(ready.begin(), ready.end(), set->array[i]) != ready.end())
                set->array[n++] = set->array[i];
        set->count = n;
    };
    writeBack(readfds, readable);
    writeBack(writefds, writable);
    writeBack(exceptfds, failed);
    // A socket that is ready in two sets counts twice. After a time-out the sum is 0 and the sets
    // given are empty.
    return static_cast<int>(readable.size() + writable.size() + failed.size());
}

VKR_API ULONG vkr_ws_inet_addr(const char* cp) {
    if (!cp)
        return INADDR_NONE;
    in_addr a{};
    // inet_aton reports a bad text apart from the value, and fills in the address in network
    // order, as the caller expects it.
    if (inet_aton(cp, &a) == 0)
        return INADDR_NONE;
    return a.s_addr;
}

VKR_API char* vkr_ws_inet_ntoa(uint32_t in) {
    thread_local char text[16];
    // The value is in network order, so its bytes in memory are already in the order they are
    // printed.
    const auto* b = reinterpret_cast<const unsigned char*>(&in);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

VKR_API uint16_t vkr_ws_htons(uint16_t v) {
    return htons(v);
}
VKR_API uint16_t vkr_ws_ntohs(uint16_t v) {
    return ntohs(v);
}
VKR_API ULONG vkr_ws_htonl(ULONG v) {
    return htonl(v);
}
VKR_API ULONG vkr_ws_ntohl(ULONG v) {
    return ntohl(v);
}

VKR_API ws::Hostent* vkr_ws_gethostbyname(const char* name) {
    if (gStarted.load() <= 0) {
        fail(ws::WSANOTINITIALISED);
        return nullptr;
    }
    if (!name) {
        fail(ws::WSAEFAULT);
        return nullptr;
    }
    std::string canonical;
    auto address = resolve(name, &canonical);
    if (!address) {
        fail(ws::WSAHOST_NOT_FOUND);
        return nullptr;
    }
    // The result belongs to this layer, not to the caller: it stays valid until the same thread
    // asks again, and other threads do not disturb it.
    thread_local HostBuffer b;
    b.name = canonical;
    b.address = htonl(*address);
    b.list[0] = reinterpret_cast<char*>(&b.address);
    b.list[1] = nullptr;
    // Set again on each call, because the string may have moved its text when the new name was
    // assigned.
    b.entry.h_name = b.name.data();
    b.entry.h_aliases = b.aliases;
    b.entry.h_addrtype = ws::kAfInet;
    b.entry.h_length = 4;
    b.entry.h_addr_list = b.list;
    return &b.entry;
}

VKR_API int vkr_ws_gethostname(char* name, int namelen) {
    if (gStarted.load() <= 0)
        return fail(ws::WSANOTINITIALISED);
    std::string own = vkr::machine::computerName();
    // The closing zero needs room too: a name of 6 letters takes a buffer of at least 7. A shorter
    // buffer gets nothing rather than a cut name.
    if (!name || namelen <= static_cast<int>(own.size()))
        return fail(ws::WSAEFAULT);
    std::memcpy(name, own.c_str(), own.size() + 1);
    return 0;
}

} // extern "C"
