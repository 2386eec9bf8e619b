// Inside the platform: the simulated printer network. Printers live at addresses of 192.0.2.0/24 while
// an emulator (or a test) announces them in <machine>/run/sim-<name>.endpoints; each service of a
// printer is played by a loopback endpoint listed there. The socket layer, the spooler's network ports
// and vkctl read the network through these functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vkr::net {

// The address of the machine's one Ethernet interface (a documentation address).
inline constexpr uint8_t kEthernetAddress[6] = {0x00, 0x00, 0x5E, 0x00, 0x53, 0x01};

// Addresses and ports are in host order here.
struct Endpoint {
    uint32_t address = 0; // a loopback address
    uint16_t port = 0;
};

// The printer side port a service answers on, and its key in the endpoints file.
struct Service {
    const char* key;
    uint16_t port;
    bool stream;
};
inline constexpr Service kServices[] = {
    {"tcp", 9100, true},
    {"http", 80, true},
    {"snmp", 161, false},
    {"udp-device", 3289, false},
};

struct AltPort {
    Endpoint endpoint;
    uint16_t printerPort = 0;
};

struct Printer {
    std::string file; // the endpoints file's name
    uint32_t address = 0;
    std::string hostName;
    std::string mac;
    long pid = 0; // 0: none given
    std::optional<Endpoint> services[std::size(kServices)];
    std::vector<AltPort> alternates;
};

inline constexpr uint32_t kSimulatedNet = 0xC0000200; // 192.0.2.0
inline constexpr uint32_t kSimulatedMask = 0xFFFFFF00;
inline bool isSimulated(uint32_t a) {
    return (a & kSimulatedMask) == kSimulatedNet;
}
inline bool isLoopback(uint32_t a) {
    return (a >> 24) == 127;
}

// Parses one endpoints file; false when it announces no usable address. Lines other than the network's
// own keys are left to their readers.
bool parseEndpoints(std::string_view text, Printer& out);
// The printers announced now: files of <machine>/run/ owned by this user, not writable by others, whose
// pid (when given) still runs. The first file (in name order) wins an address taken twice.
std::vector<Printer> announced();

// The printer at an address, when announced.
std::optional<Printer> printerAt(uint32_t address);
// The loopback endpoint that plays a printer's port, when the printer has one.
std::optional<Endpoint> endpointFor(const Printer& p, uint16_t printerPort, bool stream);
// A loopback sender seen as the simulated address and service port it plays.
std::optional<Endpoint> simulatedSender(uint32_t loopbackAddress, uint16_t loopbackPort);

// Whether the machine lets programs reach the host's own network (NET_HOST=yes).
bool hostNetworkAllowed();
// Whether broadcasts may go out (NET_BROADCAST=refuse forbids them).
bool broadcastAllowed();

// Name to IPv4 address as gethostbyname answers: dotted text, "localhost", announced host names, and
// with NET_HOST=yes the host's resolver.
std::optional<uint32_t> resolve(std::string_view name, std::string* canonical = nullptr);

// Where a stream connect to address:port goes.
enum class Route {
    Direct,      // a loopback address (or the host network with NET_HOST=yes): as given
    Mapped,      // a simulated service: to the endpoint
    NoAnswer,    // an announced printer without that service: nothing answers until the time-out
    Refused,     // a simulated address nobody announces
    Unreachable, // outside the simulated and loopback networks
    NotAvailable // 0.0.0.0 or port 0
};
Route routeStream(uint32_t address, uint16_t port, Endpoint& target);

// A stream connect for the platform's own clients (the spooler's network ports): a connected,
// blocking descriptor, or -1 with an errno value (ETIMEDOUT after timeoutMs on the platform clock,
// ECONNREFUSED, ENETUNREACH, EHOSTUNREACH for a name that does not resolve).
int connectStream(std::string_view host, uint16_t port, uint64_t timeoutMs, int& err);

// Counts waits of the socket layer that are blocked with their deadline taken (for tests that move
// the virtual clock only once a wait is under way).
void enterWait();
void leaveWait();

} // namespace vkr::net
