// The socket layer over the simulated printer network: real peer processes on loopback (small echo
// peers, net-snmp's snmpd) stand behind simulated addresses named in hand-written endpoints files.
#include "net/simnet.h"
#include "vkr/clock.h"
#include "vkr/machine.h"
#include "vkr/simnet.h"
#include "vkr/testing/machine.h"
#include "vkr/win/modules.h"
#include <iphlpapi.h>
#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

// posix_spawn takes the environment as an argument; start() hands the test's own on through this.
extern char** environ;

namespace {

// A process started by the test, stopped by its pid.
struct Peer {
    // Above 0 only while a process is running that stop() has to end. The test in stop() matters
    // because kill() with 0 or -1 would signal a whole group of processes instead of one peer.
    pid_t pid = -1;
    std::string out; // what it printed
    ~Peer() { stop(); }
    // Asks the process to end, then waits until it has, so no zombie stays behind. Resetting pid
    // makes a second call, or the destructor after an explicit stop, do nothing.
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    // The port the peer printed after "<key> ".
    int port(const std::string& key) const {
        // For "udp 40001\ntcp 40002\n" and the key "tcp", the match is at 10; skipping the key and
        // its space leaves "40002\n", and stoi stops at the line end. A key that was not printed
        // gives 0.
        size_t at = out.find(key + " ");
        return at == std::string::npos ? 0 : std::stoi(out.substr(at + key.size() + 1));
    }
};

// Starts a program and reads its standard output until `until` appears (at most 10 seconds).
bool start(Peer& peer, const std::vector<std::string>& argv, const std::string& until) {
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A program that keeps talking (snmpd's log) writes elsewhere than into a pipe nobody reads.
    if (until.empty())
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    // The child has no use for the reading end. Were it left open there, a write after the parent
    // has closed its own copy would find a reader that never reads.
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // The argument vector must end with a null pointer. The other entries point into argv's
    // strings, which outlive the spawn call.
    args.push_back(nullptr);
    // No PATH search takes place here, so argv[0] has to be the path of the program.
    int rc = posix_spawn(&peer.pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copy of the writing end, or read() below would not see end of
    // file when the program dies early.
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        // After a failed spawn the pid has no defined value; -1 keeps ~Peer from signalling some
        // other process.
        peer.pid = -1;
        return false;
    }
    // Up to 100 rounds of at most 100 ms each. An empty `until` is found at position 0 of any
    // text, so the loop is skipped and the start counts as good at once, with no sign yet that the
    // program is ready.
    for (int i = 0; i < 100 && peer.out.find(until) == std::string::npos; ++i) {
        pollfd p{pipefd[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[256];
            ssize_t n = read(pipefd[0], buf, sizeof buf);
            // End of file or an error: the program will print nothing more, so waiting out the
            // remaining rounds is pointless.
            if (n <= 0)
                break;
            peer.out.append(buf, static_cast<size_t>(n));
        }
    }
    // From here on a write to the pipe has no reader. The echo peer can live with that because it
    // prints nothing after its two port lines.
    close(pipefd[0]);
    return peer.out.find(until) != std::string::npos;
}

bool startEcho(Peer& peer, const std::string& name) {
    // The peer sends both port lines with a single flush, "udp" first. Once "tcp " has been seen,
    // both numbers are therefore in peer.out and port() can read them.
    return start(peer, {NET_PEER, name}, "tcp ");
}

// Creates the directories on the way, and closes the stream before chmod, so the text is complete
// on disk when the function returns. chmod sets the mode exactly, whatever the umask took away at
// creation.
void writeFile(const fs::path& path, const std::string& text, mode_t mode = 0644) {
    fs::create_directories(path.parent_path());
    { std::ofstream(path) << text; }
    chmod(path.c_str(), mode);
}

// Builds a socket address from dotted text and a port in host order. inet_addr already answers in
// network order, so only the port is swapped.
sockaddr_in at(const char* address, u_short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr(address);
    return a;
}

// The "address:port" form the tests compare. The text of inet_ntoa lives in a buffer that the next
// call overwrites, so it is copied into a string at once.
std::string dotted(const sockaddr_in& a) {
    return std::string(inet_ntoa(a.sin_addr)) + ":" + std::to_string(ntohs(a.sin_port));
}

// A pid that surely runs no more: a child that has ended and been waited for.
long deadPid() {
    // The child leaves through _exit, so it runs none of the test program's exit handlers. The
    // wait is what frees the pid: a child that ended but was not waited for would still exist as a
    // zombie.
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// Gives each test its own machine directory, a started socket layer and a list of sockets to
// close. Tests write endpoints files with announce(), then use the Windows calls, which read those
// files.
class Net : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        // A failed assertion here keeps the test body from running, so the tests may take a
        // started layer for granted.
        ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    }
    void TearDown() override {
        // Sockets closed by a test itself must be taken off this list first, since their numbers
        // may belong to newer sockets by now.
        for (SOCKET s : sockets)
            closesocket(s);
        WSACleanup();
        // Puts real time back even when a test left early while the clock was virtual.
        vkr::clock::setVirtual(false);
    }
    SOCKET udp() {
        SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
        EXPECT_NE(s, INVALID_SOCKET);
        sockets.push_back(s);
        return s;
    }
    SOCKET tcp() {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        EXPECT_NE(s, INVALID_SOCKET);
        sockets.push_back(s);
        return s;
    }
    // A loopback datagram socket of our own, and its port.
    SOCKET boundUdp(u_short& port) {
        // Binding to port 0 lets the kernel pick a free port; getsockname then tells which one, so
        // that tests running side by side do not collide.
        SOCKET s = udp();
        sockaddr_in a = at("127.0.0.1", 0);
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        int l = sizeof a;
        EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &l), 0);
        port = ntohs(a.sin_port);
        return s;
    }
    void announce(const std::string& name, const std::string& lines) {
        // The default mode 0644 matters: a file that others may write is not accepted as an
        // announcement. announce("alpha", ...) writes run/sim-alpha.endpoints.
        writeFile(machine.root() / "run" / ("sim-" + name + ".endpoints"), lines);
    }
    void setRecvTimeout(SOCKET s, DWORD ms) {
        ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms), 0);
    }
    // One datagram back: its text and sender.
    std::string receive(SOCKET s, sockaddr_in& from) {
        // An error comes back as text, such as "error 10060", so a failed comparison shows its
        // number. Callers that retry look for this prefix.
        char buf[1500];
        int l = sizeof from;
        int n = recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &l);
        return n < 0 ? "error " + std::to_string(WSAGetLastError()) : std::string(buf, static_cast<size_t>(n));
    }
    vkr::testing::Machine machine;
    std::vector<SOCKET> sockets;
};

// Runs a blocking call on a thread under virtual time; moves the clock only once the call waits, by one
// millisecond less than asked (the call must still wait) and then by the rest.
template <class Call> void expectEndsAfter(uint64_t ms, Call call) {
    // Virtual time has to be on before the thread starts, or the call would take its deadline from
    // the real clock.
    vkr::clock::setVirtual(true);
    const uint64_t start = vkr::clock::nowMs();
    std::atomic<bool> done{false};
    std::atomic<uint64_t> ended{0};
    std::thread t([&] {
        call();
        // The time is stored before `done`, while the clock still stands where the call ended.
        ended = vkr::clock::nowMs();
        done = true;
    });
    // Gives the thread up to 5 seconds of real time to block. The socket layer takes its deadline
    // before it counts a wait, so once the count is 1 no clock movement can slip in ahead of the
    // deadline.
    for (int i = 0; i < 1000 && vkr::simnet::blockedWaits() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(vkr::simnet::blockedWaits(), 1);
    // For 3000 ms this moves the clock by 2999. The 30 ms of real sleep that follow are longer
    // than the 20 ms slices in which a wait checks a virtual clock, so a wait that ends too early
    // is caught here.
    vkr::clock::advance(ms - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done.load()) << "ended before " << ms << " ms";
    // The last millisecond reaches the deadline; the call must now return by itself, or join()
    // would block.
    vkr::clock::advance(1);
    t.join();
    // Virtual time moved by ms in all, so a call that ended on its deadline shows exactly that
    // difference.
    EXPECT_EQ(ended.load() - start, ms);
    vkr::clock::setVirtual(false);
}

} // namespace

TEST(Winsock, StartsInBothVersionsAndCountsItsUsers) {
    // Relies on a start count of zero, which holds because the fixture pairs each start with a
    // cleanup.
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(socket(AF_INET, SOCK_DGRAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
    EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
    // MAKEWORD puts the major version in the low byte, so this asks for 0.9. The refusal is the
    // return value itself, and a refused start is not counted.
    EXPECT_EQ(WSAStartup(MAKEWORD(0, 9), &data), WSAVERNOTSUPPORTED);
    // Two starts were granted, so this cleanup leaves one and the layer stays usable.
    EXPECT_EQ(WSACleanup(), 0);
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_NE(s, INVALID_SOCKET) << "one start is still counted";
    EXPECT_EQ(closesocket(s), 0);
    // The first close took the handle out of the table, so the second finds no socket.
    EXPECT_EQ(closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
}

TEST(Winsock, BothLibraryNamesLeadToTheOneSocketLayer) {
    for (const char* name : {"WSOCK32.DLL", "ws2_32.dll"}) {
        HMODULE m = LoadLibraryA(name);
        ASSERT_NE(m, nullptr) << name;
        // Compares the address found by name with the one this program is linked to: both
        // libraries must lead to the same functions, or they would keep separate socket tables and
        // start counts.
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(m, "socket")), reinterpret_cast<void*>(&socket));
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(m, "select")), reinterpret_cast<void*>(&vkr_ws_select));
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(m, "WSAStartup")), reinterpret_cast<void*>(&WSAStartup));
        EXPECT_NE(GetProcAddress(m, "recvfrom"), nullptr);
        FreeLibrary(m);
    }
    EXPECT_EQ(htons(0x1234), 0x3412);
    EXPECT_EQ(ntohl(htonl(0x01020304u)), 0x01020304u);
    // The bytes C0 00 02 0A lie in memory in network order; read as a little-endian number they
    // are 0x0A0200C0.
    EXPECT_EQ(inet_addr("192.0.2.10"), 0x0A0200C0u);
    EXPECT_EQ(inet_addr("not an address"), INADDR_NONE);
}

TEST_F(Net, DatagramToAnAnnouncedPrinterIsAnsweredFromItsAddress) {
    Peer peer;
    ASSERT_TRUE(startEcho(peer, "alpha"));
    // The peer's pid keeps the entry valid while the peer runs, and the udp-device line puts its
    // loopback port behind port 3289. The unknown key at the end must not disturb the rest.
    announce("alpha", "net-address 192.0.2.10\nhost-name alpha\npid " + std::to_string(peer.pid) +
                          "\nudp-device 127.0.0.1:" + std::to_string(peer.port("udp")) + "\nother-key kept\n");
    SOCKET s = udp();
    setRecvTimeout(s, 10000);
    sockaddr_in to = at("192.0.2.10", 3289);
    ASSERT_EQ(sendto(s, "ORVEXP", 6, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 6);
    sockaddr_in from{};
    // The reply comes from a loopback port, but the sender shown must be the printer's address and
    // service port, as the next check demands.
    EXPECT_EQ(receive(s, from), "alpha:ORVEXP");
    EXPECT_EQ(dotted(from), "192.0.2.10:3289");
    // A port the printer does not play loses the datagram, as a wire would.
    sockaddr_in snmp = at("192.0.2.10", 161);
    EXPECT_EQ(sendto(s, "x", 1, 0, reinterpret_cast<sockaddr*>(&snmp), sizeof snmp), 1);
}

TEST_F(Net, SendersShowAsTheSimulatedServiceTheyPlayOrAsNobody) {
    u_short mine = 0, otherPort = 0, altPort = 0;
    SOCKET s = boundUdp(mine);
    SOCKET other = boundUdp(otherPort);
    SOCKET alt = boundUdp(altPort);
    // Makes one of the test's own sockets play port 40000 of the printer.
    announce("beta", "net-address 192.0.2.11\nudp-alt 127.0.0.1:" + std::to_string(altPort) + " 40000\n");
    setRecvTimeout(s, 10000);
    sockaddr_in me = at("127.0.0.1", mine);
    sockaddr_in from{};
    ASSERT_EQ(sendto(alt, "late", 4, 0, reinterpret_cast<sockaddr*>(&me), sizeof me), 4);
    EXPECT_EQ(receive(s, from), "late");
    EXPECT_EQ(dotted(from), "192.0.2.11:40000") << "a reply from another port of the printer";
    // This sender is neither announced nor one that `s` has written to, so its text arrives but
    // its address is blanked.
    ASSERT_EQ(sendto(other, "who", 3, 0, reinterpret_cast<sockaddr*>(&me), sizeof me), 3);
    EXPECT_EQ(receive(s, from), "who");
    EXPECT_EQ(dotted(from), "0.0.0.0:0") << "a loopback port the network does not know";
    // A loopback peer the socket wrote to itself answers as itself.
    sockaddr_in peer = at("127.0.0.1", otherPort);
    // Writing to the peer makes `s` remember it, which is why the same sender is shown as itself
    // from now on.
    ASSERT_EQ(sendto(s, "hi", 2, 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer), 2);
    EXPECT_EQ(receive(other, from), "hi");
    ASSERT_EQ(sendto(other, "back", 4, 0, reinterpret_cast<sockaddr*>(&me), sizeof me), 4);
    EXPECT_EQ(receive(s, from), "back");
    EXPECT_EQ(dotted(from), "127.0.0.1:" + std::to_string(otherPort));
    // And a datagram longer than the buffer is cut and reported.
    ASSERT_EQ(sendto(other, "0123456789", 10, 0, reinterpret_cast<sockaddr*>(&me), sizeof me), 10);
    char small[4];
    int l = sizeof from;
    EXPECT_EQ(recvfrom(s, small, sizeof small, 0, reinterpret_cast<sockaddr*>(&from), &l), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
    EXPECT_EQ(std::string(small, 4), "0123");
}

TEST_F(Net, StreamToAnAnnouncedPrinterReachesItsRawPort) {
    Peer peer;
    ASSERT_TRUE(startEcho(peer, "gamma"));
    announce("gamma", "net-address 192.0.2.12\nhost-name Gamma-Printer\ntcp 127.0.0.1:" +
                          std::to_string(peer.port("tcp")) + "\n");
    // The file says "Gamma-Printer": host names are matched without regard to case.
    hostent* h = gethostbyname("gamma-printer");
    ASSERT_NE(h, nullptr);
    in_addr a;
    std::memcpy(&a, h->h_addr, 4);
    EXPECT_STREQ(inet_ntoa(a), "192.0.2.12");
    SOCKET s = tcp();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9100);
    to.sin_addr = a;
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << WSAGetLastError();
    std::string job(100000, 'j');
    // A blocking send returns only when all 100000 bytes are handed over, even if the kernel takes
    // them in several pieces.
    ASSERT_EQ(send(s, job.data(), static_cast<int>(job.size()), 0), 100000);
    // The peer counts bytes until end of file, so without this half close it would go on reading
    // and not answer.
    ASSERT_EQ(shutdown(s, SD_SEND), 0);
    setRecvTimeout(s, 10000);
    char buf[64];
    int n = recv(s, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << WSAGetLastError();
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "gamma:100000");
    // Zero means the peer has closed its side in an orderly way after the reply.
    EXPECT_EQ(recv(s, buf, sizeof buf, 0), 0);
}

TEST_F(Net, FailedConnectsAndLookupsGiveTheWindowsNumbers) {
    u_short freePort = 0;
    closesocket(boundUdp(freePort)); // nothing listens on that TCP port either, as a rule
    // The socket is closed already; left in the list, TearDown would close whatever socket has
    // taken its number since.
    sockets.clear();
    announce("delta", "net-address 192.0.2.13\nhost-name delta\n");
    // The entry has a tcp endpoint, so only its dead pid can be the reason why the connect below
    // is refused.
    announce("gone", "net-address 192.0.2.14\npid " + std::to_string(deadPid()) + "\ntcp 127.0.0.1:9\n");
    struct Case {
        const char* address;
        u_short port;
        long error;
    } cases[] = {
        {"127.0.0.1", freePort, WSAECONNREFUSED},
        {"192.0.2.99", 9100, WSAECONNREFUSED}, // nobody announces it
        {"192.0.2.14", 9100, WSAECONNREFUSED}, // its emulator has ended
        {"203.0.113.5", 9100, WSAENETUNREACH}, // the host's network is closed
        {"0.0.0.0", 9100, WSAEADDRNOTAVAIL},
    };
    for (const auto& c : cases) {
        SOCKET s = tcp();
        sockaddr_in to = at(c.address, c.port);
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), SOCKET_ERROR) << c.address;
        EXPECT_EQ(WSAGetLastError(), c.error) << c.address;
    }
    EXPECT_EQ(gethostbyname("no-such-printer"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    ASSERT_NE(gethostbyname("LOCALHOST"), nullptr);
    EXPECT_EQ(*reinterpret_cast<ULONG*>(gethostbyname("localhost")->h_addr), inet_addr("127.0.0.1"));
    // Dotted text is converted without looking for a printer, so an address nobody announces
    // resolves as well.
    EXPECT_EQ(*reinterpret_cast<ULONG*>(gethostbyname("192.0.2.200")->h_addr), inet_addr("192.0.2.200"));
    // Sending to the closed host network fails as well.
    SOCKET u = udp();
    sockaddr_in far = at("198.51.100.7", 161);
    EXPECT_EQ(sendto(u, "x", 1, 0, reinterpret_cast<sockaddr*>(&far), sizeof far), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENETUNREACH);
}

TEST_F(Net, ConnectWithoutAnswerEndsAfterTheSendTimeoutOnTheVirtualClock) {
    // The printer is announced without a tcp line, so its port 9100 gives no answer rather than a
    // refusal.
    announce("delta", "net-address 192.0.2.13\n");
    SOCKET s = tcp();
    DWORD ms = 3000;
    // The send time-out bounds the connect too; without it the connect would take 21000 ms.
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms), 0);
    int result = 0, error = 0;
    expectEndsAfter(3000, [&] {
        sockaddr_in to = at("192.0.2.13", 9100);
        result = connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // Read on the calling thread, since Windows keeps the last error for each thread
        // separately.
        error = WSAGetLastError();
    });
    EXPECT_EQ(result, SOCKET_ERROR);
    // A connect that nothing answered ends with "refused" here, although it took the whole
    // time-out.
    EXPECT_EQ(error, WSAECONNREFUSED);
}

TEST_F(Net, ReceiveAndSelectTimeOutAfterExactlyTheVirtualTimeAsked) {
    u_short port = 0;
    SOCKET s = boundUdp(port);
    // The two minutes cost hardly any real time, because the test moves the clock itself.
    for (DWORD ms : {1000u, 3000u, 120000u}) {
        setRecvTimeout(s, ms);
        int result = 0, error = 0;
        expectEndsAfter(ms, [&] {
            char b[16];
            result = recv(s, b, sizeof b, 0);
            error = WSAGetLastError();
        });
        EXPECT_EQ(result, SOCKET_ERROR);
        EXPECT_EQ(error, WSAETIMEDOUT) << ms;

        int ready = -1;
        expectEndsAfter(ms, [&] {
            // Built anew for each call, because select overwrites the set with its result.
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(s, &readable);
            timeval tv{static_cast<time_t>(ms / 1000), 0};
            ready = select(0, &readable, nullptr, nullptr, &tv);
        });
        EXPECT_EQ(ready, 0) << ms;
    }
}

TEST_F(Net, SelectReportsTheReadySocketsOnly) {
    u_short a = 0, b = 0;
    SOCKET sa = boundUdp(a);
    SOCKET sb = boundUdp(b);
    sockaddr_in toB = at("127.0.0.1", b);
    ASSERT_EQ(sendto(sa, "x", 1, 0, reinterpret_cast<sockaddr*>(&toB), sizeof toB), 1);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sa, &readable);
    FD_SET(sb, &readable);
    timeval tv{5, 0};
    EXPECT_EQ(select(0, &readable, nullptr, nullptr, &tv), 1);
    // The set now holds the ready sockets alone: of the two that were put in, only the one with a
    // waiting datagram remains.
    EXPECT_FALSE(FD_ISSET(sa, &readable));
    EXPECT_TRUE(FD_ISSET(sb, &readable));
    u_long pending = 0;
    EXPECT_EQ(ioctlsocket(sb, FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 1u);
    u_long on = 1;
    EXPECT_EQ(ioctlsocket(sa, FIONBIO, &on), 0);
    char c;
    // Nothing is queued on this socket, so the non-blocking call must fail at once instead of
    // waiting.
    EXPECT_EQ(recv(sa, &c, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST_F(Net, BroadcastReachesEveryRunningPrinterAndNeedsPermission) {
    Peer one, two;
    ASSERT_TRUE(startEcho(one, "one"));
    ASSERT_TRUE(startEcho(two, "two"));
    announce("one", "net-address 192.0.2.21\npid " + std::to_string(one.pid) + "\nudp-device 127.0.0.1:" +
                        std::to_string(one.port("udp")) + "\n");
    announce("two", "net-address 192.0.2.22\npid " + std::to_string(two.pid) + "\nudp-device 127.0.0.1:" +
                        std::to_string(two.port("udp")) + "\n");
    // An entry whose emulator has ended is off the network, even though its endpoint still answers.
    Peer stale;
    ASSERT_TRUE(startEcho(stale, "stale"));
    announce("stale", "net-address 192.0.2.23\npid " + std::to_string(deadPid()) + "\nudp-device 127.0.0.1:" +
                          std::to_string(stale.port("udp")) + "\n");
    SOCKET s = udp();
    sockaddr_in all = at("255.255.255.255", 3289);
    // The socket has not asked for SO_BROADCAST yet, so the send is refused before any printer is
    // looked up.
    EXPECT_EQ(sendto(s, "P", 1, 0, reinterpret_cast<sockaddr*>(&all), sizeof all), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEACCES);
    BOOL yes = TRUE;
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&yes), sizeof yes), 0);
    // The result is the length of the datagram, not the sum over the printers that got a copy.
    ASSERT_EQ(sendto(s, "P", 1, 0, reinterpret_cast<sockaddr*>(&all), sizeof all), 1);
    setRecvTimeout(s, 10000);
    std::vector<std::string> heard;
    for (int i = 0; i < 2; ++i) {
        sockaddr_in from{};
        std::string text = receive(s, from);
        heard.push_back(text + "@" + dotted(from));
    }
    // The two peers answer in no fixed order, so the replies are sorted before they are compared.
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::string>{"one:P@192.0.2.21:3289", "two:P@192.0.2.22:3289"}));
    // Nothing more comes (the stale entry got nothing).
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    // 300000 microseconds, that is 300 ms of real time, in which a third reply would have arrived.
    timeval brief{0, 300000};
    EXPECT_EQ(select(0, &readable, nullptr, nullptr, &brief), 0);

    // The setting takes effect on a socket that already holds the permission: both conditions are
    // checked at each send.
    machine.setSetting("NET_BROADCAST", "refuse");
    EXPECT_EQ(sendto(s, "P", 1, 0, reinterpret_cast<sockaddr*>(&all), sizeof all), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEACCES);
}

TEST_F(Net, SnmpdBehindASimulatedAddressAnswersAGetRequest) {
    if (access("/usr/sbin/snmpd", X_OK) != 0)
        GTEST_SKIP() << "snmpd is not installed (scripts/bootstrap installs it)";
    u_short port = 0;
    // Borrows a port number: the kernel picks a free one, and closing the socket leaves it to
    // snmpd.
    closesocket(boundUdp(port));
    sockets.clear();
    fs::path conf = machine.root() / "snmpd.conf";
    writeFile(conf, "agentaddress udp:127.0.0.1:" + std::to_string(port) +
                        "\nrocommunity public 127.0.0.1\nsysDescr VK-R2200 test agent\n");
    Peer agent;
    ASSERT_TRUE(start(agent,
                      {"/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c", conf.string(), "-p",
                       (machine.root() / "snmpd.pid").string()},
                      "")); // snmpd says nothing on time; the requests below wait for it
    announce("snmp", "net-address 192.0.2.50\nsnmp 127.0.0.1:" + std::to_string(port) + "\n");
    // GetRequest, community "public", for sysDescr.0 (1.3.6.1.2.1.1.1.0).
    const unsigned char request[] = {0x30, 0x29, 0x02, 0x01, 0x00, 0x04, 0x06, 'p',  'u',  'b',  'l',
                                     'i',  'c',  0xA0, 0x1C, 0x02, 0x04, 0x12, 0x34, 0x56, 0x78, 0x02,
                                     0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x0E, 0x30, 0x0C, 0x06, 0x08,
                                     0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x05, 0x00};
    SOCKET s = udp();
    // A short time-out with up to 50 rounds gives the agent about 10 seconds to come up.
    setRecvTimeout(s, 200);
    sockaddr_in to = at("192.0.2.50", 161);
    std::string reply;
    sockaddr_in from{};
    for (int i = 0; i < 50 && reply.size() < 2; ++i) {
        // The sends succeed even before the agent listens, because a refused loopback datagram
        // counts as sent.
        ASSERT_EQ(sendto(s, reinterpret_cast<const char*>(request), sizeof request, 0,
                         reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<int>(sizeof request));
        std::string got = receive(s, from);
        // Prefix test for the text receive() gives on an error; a real answer starts with the byte
        // 0x30.
        if (got.rfind("error", 0) != 0)
            reply = got;
    }
    ASSERT_GE(reply.size(), 2u) << "snmpd did not answer";
    EXPECT_EQ(dotted(from), "192.0.2.50:161");
    EXPECT_EQ(static_cast<unsigned char>(reply[0]), 0x30);
    EXPECT_NE(reply.find(std::string("\xA2")), std::string::npos) << "a GetResponse";
    EXPECT_NE(reply.find("VK-R2200 test agent"), std::string::npos);
}

TEST_F(Net, EndpointsFilesAreTrustedOnlyWhenOwnedAndNotWritableByOthers) {
    fs::path run = machine.root() / "run";
    // Mode 0666 lets others write the file, which alone must keep this printer off the network.
    writeFile(run / "sim-open.endpoints", "net-address 192.0.2.31\nhost-name open\n", 0666);
    writeFile(machine.root() / "elsewhere.txt", "net-address 192.0.2.32\nhost-name linked\n");
    // The target of the link has proper owner and mode, so it is the link itself that has to be
    // turned down.
    fs::create_symlink(machine.root() / "elsewhere.txt", run / "sim-linked.endpoints");
    announce("fine", "net-address 192.0.2.33\nhost-name fine\nmac 00:00:5E:00:53:21\n");
    auto printers = vkr::simnet::announcedPrinters();
    ASSERT_EQ(printers.size(), 1u);
    EXPECT_EQ(printers[0].address, "192.0.2.33");
    EXPECT_EQ(printers[0].mac, "00:00:5E:00:53:21");
    EXPECT_EQ(gethostbyname("open"), nullptr);
    EXPECT_EQ(gethostbyname("linked"), nullptr);
}

TEST(Endpoints, LinesOfTheNetworkAreReadAndOthersLeftAlone) {
    // `host` is checked for unusable files too: a file without a usable address still yields the
    // name it gave. `services` counts the entries of the printer's service array that were filled;
    // endpoints off the loopback network or with a port outside 1 to 65535 are not.
    struct Case {
        const char* text;
        bool usable;
        const char* host;
        int services; // endpoints found
    } cases[] = {
        {"net-address 192.0.2.5\nhost-name p5\ntcp 127.0.0.1:4000\nsnmp 127.0.0.1:4001\n", true, "p5", 2},
        {"net-address 192.0.2.5\r\nchannels /run/x.sock\nserial /dev/pts/3\n", true, "", 0},
        {"  net-address\t192.0.2.6  \n# a comment\nhttp 127.0.0.1:80\n", true, "", 1},
        {"net-address 10.0.0.5\n", false, "", 0},       // outside the simulated network
        {"net-address 192.0.2.0\n", false, "", 0},      // the network itself
        {"net-address 192.0.2.255\n", false, "", 0},    // its broadcast address
        {"host-name only\n", false, "only", 0},
        {"net-address 192.0.2.7\ntcp 10.1.2.3:9100\nhttp 127.0.0.1:0\nsnmp 127.0.0.1:99999\n", true, "", 0},
        {"net-address 192.0.2.8\nhost-name bad name!\n", true, "", 0},
    };
    for (const auto& c : cases) {
        // A fresh record for each case, so nothing found in one text can show up in the next.
        vkr::net::Printer p;
        EXPECT_EQ(vkr::net::parseEndpoints(c.text, p), c.usable) << c.text;
        EXPECT_EQ(p.hostName, c.host) << c.text;
        int found = 0;
        for (const auto& s : p.services)
            found += s.has_value();
        EXPECT_EQ(found, c.services) << c.text;
    }
    vkr::net::Printer alt;
    ASSERT_TRUE(vkr::net::parseEndpoints("net-address 192.0.2.9\nudp-alt 127.0.0.1:5000 161\npid 12x\n", alt));
    ASSERT_EQ(alt.alternates.size(), 1u);
    EXPECT_EQ(alt.alternates[0].printerPort, 161);
    EXPECT_EQ(alt.pid, -1) << "a pid that is not a number counts as not running";
}

TEST(IpHelper, InterfaceTableFollowsTheMachinesEthernetSpeed) {
    vkr::testing::Machine machine;
    ULONG size = 0;
    // The usual first call: no table, size 0, and the answer is the number of bytes needed.
    EXPECT_EQ(GetIfTable(nullptr, &size, FALSE), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_GE(size, sizeof(DWORD) + 2 * sizeof(MIB_IFROW));
    std::vector<BYTE> buffer(size);
    auto* table = reinterpret_cast<PMIB_IFTABLE>(buffer.data());
    // One byte too few must fail as well and put the needed size back into the variable.
    ULONG tooSmall = size - 1;
    EXPECT_EQ(GetIfTable(table, &tooSmall, FALSE), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(tooSmall, size);
    // The empty entry stands for the machine without the setting, which gives 1000000000. It has
    // to come first, since the setting stays once it is made.
    for (const char* speed : {"", "10000000"}) {
        if (*speed)
            machine.setSetting("NET_IF_SPEED", speed);
        ASSERT_EQ(GetIfTable(table, &size, TRUE), static_cast<DWORD>(NO_ERROR));
        ASSERT_EQ(table->dwNumEntries, 2u);
        const MIB_IFROW* rows = table->table;
        EXPECT_EQ(rows[0].dwType, 24u);
        EXPECT_EQ(rows[1].dwType, 6u);
        EXPECT_EQ(rows[1].dwSpeed, *speed ? 10000000u : 1000000000u);
    }
    HMODULE m = LoadLibraryA("IPHlpApi.dll");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(m, "GetIfTable")), reinterpret_cast<void*>(&GetIfTable));
}
