// Stand-in for the maker's bidirectional communication library ("BDAPI.DLL"), over the printer
// emulator: a port (or a queue's port) names an emulator through <machine>/run/*.endpoints, each
// channel handle is one connection to its channel socket, and the network channel's SNMP requests go
// to its agent as datagrams.
//
// Machine settings script it for tests, read at every call: bdapi_init and bdapi_release (the answers
// of BDInitialize and BDRelease), bdapi_throw (an entry point that throws), bdapi_answer_<entry> (a
// fixed answer), bdapi_buffer_answer_<entry> (a fixed answer of the second of the two calls, the one
// with a buffer), bdapi_delay_ms (a delay before every call), bdapi_community (the agent's community).
// Every call is appended to <machine>/log/outside/BDAPI.log.
#include "bd_protocol.h"
#include "recorder.h"

#include <windows.h>
#include <winspool.h>
#include <vkr/clock.h>
#include <vkr/machine.h>
#include <vkr/tcp_ports.h>
#include <vkr/unicode.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// The SNMP enterprise number of the printers' command arcs; a copy of data/network/snmp.ini.
constexpr uint32_t kSnmpEnterprise = 7737;

// The emulator's result codes double as the library's own answers, so an entry point can hand an
// emulator result to its caller unchanged.
constexpr int32_t kFailed = bdwire::kResultFailed, kNoBuffer = bdwire::kResultNoBuffer,
                  kNothing = bdwire::kResultNothing;
// The emulator answers a receive only when its time-out ran out; asked in slices, a cancel is seen
// within one.
constexpr int kSliceMs = 50;
constexpr int kPeerWaitMs = 10000; // the longest the emulator takes to answer a request

// The space goes before every byte but the first, so the bytes 1B and 40 give "1B 40" with nothing
// trailing. The four characters of t hold the space, two digits and the terminating zero.
std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char t[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(t, sizeof t, i ? " %02X" : "%02X", p[i]);
        s += t;
    }
    return s;
}

void record(const std::string& line) {
    bdagent::record("BDAPI", line);
}

// An empty value counts as unset and gives the fallback. Text that is no number reads as 0, not as
// the fallback.
long settingNumber(const std::string& key, long fallback) {
    std::string v = vkr::machine::setting(key);
    if (v.empty())
        return fallback;
    return std::strtol(v.c_str(), nullptr, 10);
}

// What every entry point does first: the scripted delay, throw and answer.
std::optional<int32_t> scripted(const char* entry) {
    // The delay is capped at one minute and comes before the throw and the fixed answer, so a slow
    // call can also be scripted to fail.
    if (long ms = settingNumber("bdapi_delay_ms", 0); ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 60000L)));
    // Recorded here because the throw leaves the entry point before it reaches its own log line.
    if (vkr::machine::setting("bdapi_throw") == entry) {
        record(std::string(entry) + " throws");
        throw std::runtime_error(std::string("BDAPI: scripted fault in ") + entry);
    }
    // The entry points ask for this before they check arguments or state, so a fixed answer also
    // works without BDInitialize and skips the call's usual effects.
    std::string fixed = vkr::machine::setting(std::string("bdapi_answer_") + entry);
    if (!fixed.empty())
        return static_cast<int32_t>(std::strtol(fixed.c_str(), nullptr, 10));
    return std::nullopt;
}

// The scripted answer of a call that brings its buffer, after a size call that went as usual.
std::optional<int32_t> scriptedWithBuffer(const char* entry, const BYTE* buffer) {
    // Without a buffer the setting is not even read, so the size call takes its normal course and
    // only the second call gets the scripted answer.
    std::string fixed = buffer ? vkr::machine::setting(std::string("bdapi_buffer_answer_") + entry) : std::string();
    if (fixed.empty())
        return std::nullopt;
    return static_cast<int32_t>(std::strtol(fixed.c_str(), nullptr, 10));
}

// ---- the printer behind a name ----

struct Endpoints {
    // All values are kept as the text of the file. An empty field means that the printer does not
    // offer that access, and the callers choose their path by testing bd, snmp and deviceId for
    // it.
    std::string bd, snmp, tcp, deviceId, channels, usbPort, netAddress, hostName;
};

std::optional<Endpoints> readEndpoints(const fs::path& file) {
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    Endpoints e;
    for (std::string line; std::getline(in, line);) {
        // Only the first space separates key and value, so a device ID may itself contain spaces.
        // Lines without a space and unknown keys are skipped, and a repeated key keeps its last
        // value.
        size_t sp = line.find(' ');
        if (sp == std::string::npos)
            continue;
        std::string key = line.substr(0, sp), value = line.substr(sp + 1);
        if (key == "bd")
            e.bd = value;
        else if (key == "snmp")
            e.snmp = value;
        else if (key == "tcp")
            e.tcp = value;
        else if (key == "device-id")
            e.deviceId = value;
        else if (key == "channels")
            e.channels = value;
        else if (key == "usb-port")
            e.usbPort = value;
        else if (key == "net-address")
            e.netAddress = value;
        else if (key == "host-name")
            e.hostName = value;
    }
    return e;
}

// The name becomes part of a file name, so a separator must not get in: "a/b" is refused, while
// "office-2" passes. The cast to unsigned char is needed because isalnum is undefined for negative
// values.
bool plainName(const std::string& n) {
    if (n.empty() || n == "." || n == "..")
        return false;
    for (char c : n)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

// At least one digit must follow the prefix, whose case does not matter: "usb001" passes, "USB"
// and "USB1a" do not.
bool usbPrintingPort(const std::string& port) {
    return port.size() > 3 && strncasecmp(port.c_str(), "USB", 3) == 0 &&
           port.find_first_not_of("0123456789", 3) == std::string::npos;
}

// A port name: "SIM:N" is the emulator N; "TCP:<host>:<port>" the emulator whose raw port it is; a USB
// printing port "USBnnn" the emulator that serves it; a standard TCP/IP port the emulator announced at
// the port's address or host name.
std::optional<Endpoints> endpointsOfPort(const std::string& port) {
    const fs::path run = vkr::machine::root() / "run";
    std::string upper;
    // Only the first four characters are folded, to compare the prefix in any case; what follows
    // is taken from port with its case intact. A name shorter than four characters is fine here
    // and simply matches no prefix.
    for (char c : port.substr(0, 4))
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "SIM:") {
        std::string n = port.substr(4);
        if (!plainName(n))
            return std::nullopt;
        return readEndpoints(run / ("sim-" + n + ".endpoints"));
    }
    if (usbPrintingPort(port)) {
        std::error_code ec;
        // With the error code a missing run folder ends the loop at once, as if it were empty,
        // instead of throwing out of the entry point.
        for (const auto& f : fs::directory_iterator(run, ec)) {
            if (f.path().extension() != ".endpoints")
                continue;
            auto e = readEndpoints(f.path());
            if (e && strcasecmp(e->usbPort.c_str(), port.c_str()) == 0)
                return e;
        }
        return std::nullopt;
    }
    if (upper == "TCP:") {
        std::string address = port.substr(4);
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(run, ec)) {
            if (f.path().extension() != ".endpoints")
                continue;
            auto e = readEndpoints(f.path());
            if (e && !e->tcp.empty() && (e->tcp == address || (address.rfind("localhost:", 0) == 0 &&
                                                                 e->tcp == "127.0.0.1:" + address.substr(10))))
                return e;
        }
        return std::nullopt;
    }
    // Reached only by names that have none of the forms above. The spooler's port supplies the
    // address and host name, and the first endpoints file agreeing with either one wins.
    for (const auto& tcp : vkr::spooler::standardTcpPorts()) {
        if (strcasecmp(vkr::toUtf8(tcp.name).c_str(), port.c_str()) != 0)
            continue;
        const std::string address = vkr::toUtf8(tcp.ipAddress), host = vkr::toUtf8(tcp.hostName);
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(run, ec)) {
            if (f.path().extension() != ".endpoints")
                continue;
            auto e = readEndpoints(f.path());
            // Empty values are excluded on the port's side; otherwise a port without a host name
            // would match the first endpoints file that has none either.
            if (e && ((!address.empty() && e->netAddress == address) ||
                      (!host.empty() && strcasecmp(e->hostName.c_str(), host.c_str()) == 0)))
                return e;
        }
    }
    return std::nullopt;
}

// Kind 1 names a queue, whose port the spooler knows; kind 0 names the port.
std::optional<Endpoints> endpointsOf(int kind, const char* name) {
    // Callers build their cache key from the name only after this has succeeded, and so rely on
    // null being refused here.
    if (!name || !*name || (kind != 0 && kind != 1))
        return std::nullopt;
    if (kind == 0)
        return endpointsOfPort(name);
    std::u16string queue = vkr::toUtf16(name);
    HANDLE printer = nullptr;
    if (!OpenPrinterW(reinterpret_cast<LPWSTR>(queue.data()), &printer, nullptr))
        return std::nullopt;
    DWORD needed = 0;
    // The first call only learns the size, and the second fills a buffer of that size. If either
    // yields nothing, port stays empty and the lookup fails after the handle is closed.
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1);
    std::string port;
    if (needed && GetPrinterW(printer, 2, buffer.data(), needed, &needed)) {
        auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
        // The name lies inside the buffer, so it is copied into port while the buffer still
        // exists.
        if (info->pPortName)
            port = vkr::toUtf8(std::u16string(reinterpret_cast<const char16_t*>(info->pPortName)));
    }
    ClosePrinter(printer);
    if (port.empty())
        return std::nullopt;
    return endpointsOfPort(port);
}

// ---- the emulator's channel socket ----

bool writeAll(int fd, const Bytes& b) {
    // A stream socket may accept only part of the bytes, so the loop goes on from where the last
    // send stopped. MSG_NOSIGNAL turns a closed connection into an error return; without it the
    // signal could end the whole process.
    size_t at = 0;
    while (at < b.size()) {
        ssize_t w = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        at += static_cast<size_t>(w);
    }
    return true;
}

// Waits for the emulator's answer at most waitMs, in real time and on the process's clock: a test that
// moves its virtual clock past the wait ends it without waiting it out, and a frozen clock leaves the
// real bound.
bool readExactly(int fd, uint8_t* p, size_t n, int waitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    const uint64_t clockDeadline = vkr::clock::deadlineAfter(static_cast<uint64_t>(std::max(waitMs, 0)));
    while (n) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        // Either limit ends the wait: the steady clock bounds the real time, and the process's
        // clock lets a test cut it short.
        if (left <= 0 || vkr::clock::nowMs() >= clockDeadline)
            return false;
        pollfd pf{fd, POLLIN, 0};
        // Waiting in short slices brings the loop back to the clock check above at least every 50
        // ms, even when nothing arrives.
        const int ready = ::poll(&pf, 1, std::min(left, kSliceMs));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        if (ready == 0)
            continue;
        ssize_t got = ::recv(fd, p, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means that the other side has closed the connection; an answer cut off in the
        // middle counts as a failure, even if some bytes were already stored.
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Gives an open descriptor that the caller must close, or -1.
int connectUnix(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // A path as long as the array is refused too, because the copy below also writes a terminating
    // zero.
    if (path.size() >= sizeof a.sun_path)
        return -1;
    std::strcpy(a.sun_path, path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// ok tells whether the exchange itself worked, and result is what the emulator said, which may be
// an error even when ok is true. That is why callers return result if ok and kFailed otherwise.
struct Answer {
    bool ok = false;
    int32_t result = kFailed;
    Bytes data;
};

// One request and its answer; a lost or malformed answer fails.
Answer ask(int fd, uint8_t type, const Bytes& payload, int waitMs = kPeerWaitMs) {
    Answer a;
    // A negative descriptor is accepted and fails here, so callers can pass on the outcome of a
    // connect without testing it. The added 1 is the type byte, which the frame length includes.
    if (fd < 0 || payload.size() + 1 > bdwire::kMaxFrame)
        return a;
    // The length is little-endian and counts the type byte but not itself. A payload of 4 bytes
    // gives n = 5, sent as 05 00 00 00, the type and the payload, 9 bytes in all.
    uint32_t n = static_cast<uint32_t>(payload.size() + 1);
    Bytes f{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
            static_cast<uint8_t>(n >> 24), type};
    f.insert(f.end(), payload.begin(), payload.end());
    uint8_t head[5];
    if (!writeAll(fd, f) || !readExactly(fd, head, 5, waitMs))
        return a;
    uint32_t len = head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24;
    // The type must be the request's own with the answer bit set. A length of at least 5 covers
    // the type byte and the four bytes of the result, so body has the four bytes that are read
    // below.
    if (head[4] != (type | bdwire::kAnswer) || len < 5 || len > bdwire::kMaxFrame)
        return a;
    Bytes body(len - 1);
    // The caller's wait covers only the head; once that has come, the rest of the frame gets the
    // standard wait.
    if (!readExactly(fd, body.data(), body.size(), kPeerWaitMs))
        return a;
    a.ok = true;
    a.result = static_cast<int32_t>(body[0] | body[1] << 8 | body[2] << 16 | static_cast<uint32_t>(body[3]) << 24);
    a.data.assign(body.begin() + 4, body.end());
    return a;
}

// Each cast keeps the low 8 bits, so 0x12345678 becomes 78 56 34 12.
Bytes u32le(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// "0x10000005:0x0007,..." of a hand-written endpoints file, as the library's 8-byte entries.
Bytes entriesOf(const std::string& text, int32_t& count) {
    Bytes b;
    count = 0;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        size_t colon = item.find(':');
        // An item without a colon is neither stored nor counted, which keeps count equal to the
        // number of 8-byte entries in the result.
        if (colon == std::string::npos)
            continue;
        // Base 0 accepts hexadecimal with its 0x as well as decimal. "0x10000005:0x0007" becomes
        // 05 00 00 10 07 00 00 00: the channel, the mode and two zero bytes of padding.
        uint32_t ch = static_cast<uint32_t>(std::strtoul(item.substr(0, colon).c_str(), nullptr, 0));
        uint16_t mode = static_cast<uint16_t>(std::strtoul(item.substr(colon + 1).c_str(), nullptr, 0));
        Bytes e = u32le(ch);
        e.insert(e.end(), {static_cast<uint8_t>(mode), static_cast<uint8_t>(mode >> 8), 0, 0});
        b.insert(b.end(), e.begin(), e.end());
        ++count;
    }
    return b;
}

// ---- SNMP, for the network channel's status ----

Bytes tlv(uint8_t tag, const Bytes& v) {
    // Encodes one BER element. Below 128 bytes the length takes a single byte; from there on it is
    // 82 and two bytes, so 200 bytes give 82 00 C8. Contents must stay below 65536 bytes, or the
    // length would be cut.
    Bytes b{tag};
    if (v.size() < 0x80)
        b.push_back(static_cast<uint8_t>(v.size()));
    else
        b.insert(b.end(), {0x82, static_cast<uint8_t>(v.size() >> 8), static_cast<uint8_t>(v.size())});
    b.insert(b.end(), v.begin(), v.end());
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const auto& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// A GetRequest for the "st" command on the command arc.
Bytes statusRequest(const std::string& community, uint32_t id) {
    // An arc above 127 is written in groups of seven bits, with the top bit set on all but the
    // last: 7737 is 60 * 128 + 57, which gives BC 39. The two bytes suffice for enterprise numbers
    // below 16384. The bytes 73 74 further on are "st".
    Bytes oid{0x2B, 0x06, 0x01, 0x04, 0x01, static_cast<uint8_t>(0x80 | (kSnmpEnterprise >> 7)),
              static_cast<uint8_t>(kSnmpEnterprise & 0x7F), 0x01, 0x02, 0x02, 0x2C, 0x01, 0x01, 0x02, 0x01,
              0x73, 0x74, 0x01, 0x00, 0x01};
    // A request carries NULL, encoded as 05 00, in the place of the value.
    Bytes binding = tlv(0x30, cat({tlv(0x06, oid), Bytes{0x05, 0x00}}));
    // The top bit is cleared because the number is a signed INTEGER and would otherwise read as
    // negative. BDGetStatus builds the same four bytes to recognise the response, so the two
    // places must change together.
    Bytes idBytes{static_cast<uint8_t>(id >> 24 & 0x7F), static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
                  static_cast<uint8_t>(id)};
    // The two zeros after the request number are the error status and error index, which a request
    // leaves at 0.
    Bytes pdu = tlv(0xA0, cat({tlv(0x02, idBytes), tlv(0x02, {0}), tlv(0x02, {0}), tlv(0x30, binding)}));
    // Version 0 on the wire stands for SNMPv1.
    return tlv(0x30, cat({tlv(0x02, {0}), tlv(0x04, Bytes(community.begin(), community.end())), pdu}));
}

// Takes one element off the front of p to end. On success v and n describe its contents, still
// inside the caller's buffer, and p moves behind it; on failure p stays where it was.
bool readTlv(const uint8_t*& p, const uint8_t* end, uint8_t& tag, const uint8_t*& v, size_t& n) {
    if (end - p < 2)
        return false;
    tag = p[0];
    const uint8_t* at = p + 2;
    if (p[1] < 0x80)
        n = p[1];
    else {
        // In the long form the low seven bits say how many length bytes follow: 82 01 2C means two
        // bytes and a length of 300. The indefinite form (k = 0) and lengths of more than four
        // bytes are refused.
        size_t k = p[1] & 0x7F;
        if (k == 0 || k > 4 || static_cast<size_t>(end - at) < k)
            return false;
        n = 0;
        while (k--)
            n = n << 8 | *at++;
    }
    // The length is compared with the bytes that are left before any pointer is formed from it, so
    // a length reaching beyond the datagram fails here.
    if (static_cast<size_t>(end - at) < n)
        return false;
    v = at;
    p = at + n;
    return true;
}

// The single value of a GetResponse without error, or none.
std::optional<Bytes> responseValue(const Bytes& b, const Bytes& requestId) {
    const uint8_t* p = b.data();
    const uint8_t* end = p + b.size();
    uint8_t tag;
    const uint8_t* v;
    size_t n;
    // Reads the next element and checks its tag. It works on p and end by reference, so setting
    // them to v and v + n, as done below, steps into the element just read.
    auto in = [&](uint8_t want) { return readTlv(p, end, tag, v, n) && tag == want; };
    if (!in(0x30))
        return std::nullopt;
    p = v, end = v + n;
    if (!in(0x02) || !in(0x04) || !in(0xA2))
        return std::nullopt;
    p = v, end = v + n;
    // The number is compared byte for byte as it was sent, so a response that encoded the same
    // number in another length would not match.
    if (!in(0x02) || Bytes(v, v + n) != requestId)
        return std::nullopt;
    // Error status and error index, in this order; each must be a single zero byte.
    for (int k = 0; k < 2; ++k)
        if (!in(0x02) || n != 1 || v[0] != 0)
            return std::nullopt;
    if (!in(0x30))
        return std::nullopt;
    p = v, end = v + n;
    // p has to stand at the end after one binding, so a response with several values is refused.
    if (!in(0x30) || p != end)
        return std::nullopt;
    p = v, end = v + n;
    // The value must be an OCTET STRING of at least one byte; its object name is checked for its
    // type only and not compared with the one asked for.
    if (!in(0x06) || !in(0x04) || n < 1)
        return std::nullopt;
    return Bytes(v, v + n);
}

// Takes "address:port" with a numeric IPv4 address. inet_pton resolves no names, so a host name
// gives -1.
int connectUdp(const std::string& address) {
    size_t colon = address.rfind(':');
    if (colon == std::string::npos)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::strtoul(address.substr(colon + 1).c_str(), nullptr, 10)));
    if (::inet_pton(AF_INET, address.substr(0, colon).c_str(), &a.sin_addr) != 1)
        return -1;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Connected: the kernel takes datagrams from the agent's address only.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// ---- handles ----

struct Channel {
    uint32_t number = 0;
    // -1 means not open. bd is the connection to the emulator and udp the socket to the SNMP
    // agent; a network channel may have both, and BDGetStatus and BDSend look at udp first.
    int bd = -1, udp = -1;
    // A pipe: BDReceiveCancel writes to the second end, and a waiting receive polls the first
    // beside its data.
    int cancel[2] = {-1, -1};
    // Set by BDSend, and tells BDReceive on which of the two sockets the answer will come.
    bool lastSentSnmp = false;
    std::optional<Bytes> status, reply; // measured by a size call, handed out by the next buffer call
    // Held by BDGetStatus, BDSend and BDReceive for their whole exchange. Answers on the
    // connection carry no request number, so two interleaved requests could take each other's
    // bytes.
    std::mutex lock;
    // Runs when the last reference goes. A call that is still using the channel therefore keeps
    // its sockets open after the handle has left the map.
    ~Channel() {
        for (int fd : {bd, udp, cancel[0], cancel[1]})
            if (fd >= 0)
                ::close(fd);
    }
};

// Guards the variables below. It is released before any exchange with the emulator, so a slow
// channel does not hold up calls on others.
std::mutex gLock;
bool gInitialized = false;
// Increased before use, so the first handle is 1 and 0 is not handed out. BDRelease does not reset
// it, which keeps handles from before a release from naming channels opened after it.
int32_t gNextHandle = 0;
std::map<int32_t, std::shared_ptr<Channel>> gChannels;
// Per name: what a size call measured, until the buffer call takes it.
std::map<std::string, Bytes> gPendingChannels, gPendingIds;

bool initialized() {
    std::lock_guard l(gLock);
    return gInitialized;
}

// Returns a shared reference, so the channel outlives the lock even if another thread closes the
// handle meanwhile.
std::shared_ptr<Channel> channel(int32_t handle) {
    std::lock_guard l(gLock);
    auto it = gChannels.find(handle);
    return it == gChannels.end() ? nullptr : it->second;
}

// The kind in front keeps a queue and a port of the same name apart, as in "0:SIM:1" and
// "1:SIM:1". The name must not be null.
std::string nameKey(int kind, const char* name) {
    return std::to_string(kind) + ":" + name;
}

// The log line of an entry point that takes only a handle.
int32_t recordHandleCall(const char* entry, int32_t handle, int32_t answer) {
    record(std::string(entry) + " handle=" + std::to_string(handle) + " answer=" + std::to_string(answer));
    return answer;
}

// The two-call protocol over data measured once: -4 and the size without a buffer or with one too
// small (the data stay for the next call), the answer and the data otherwise.
int32_t handOut(std::optional<Bytes>& pending, BYTE* buffer, int32_t* size, int32_t answer) {
    const Bytes& data = *pending;
    // pending must hold a value and size must not be null; the callers see to both. With 24 bytes
    // pending and a size of 10, the size becomes 24 and the answer -4; a second call with a buffer
    // of 24 gets the bytes.
    if (!buffer || *size < static_cast<int32_t>(data.size())) {
        *size = static_cast<int32_t>(data.size());
        return kNoBuffer;
    }
    std::memcpy(buffer, data.data(), data.size());
    *size = static_cast<int32_t>(data.size());
    // The emptied optional tells the caller that the data were taken and that its cache can forget
    // them.
    pending.reset();
    return answer;
}

std::string sizeText(const int32_t* size) {
    return size ? std::to_string(*size) : "null";
}

// The size as the caller gave it; the log shows it and, after the answer, the size handed back.
struct SizeLog {
    // The incoming size is turned into text at once because the call may overwrite it, while out()
    // reads through the pointer when the log line is written. The object must therefore be made
    // before anything changes the size.
    explicit SizeLog(const int32_t* size) : size_(size), in_(sizeText(size)) {}
    std::string in() const { return " size=" + in_; }
    std::string out() const { return size_ ? " size-out=" + std::to_string(*size_) : ""; }
    const int32_t* size_;
    std::string in_;
};

// A receive on the channel socket, in slices so that a cancel ends it; -10 when nothing came.
int32_t receiveBd(Channel& c, uint32_t timeoutMs, Bytes& out) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(timeoutMs);
    long long left = timeoutMs;
    // The body runs at least once, so a time-out of 0 still asks the emulator for data that are
    // already there. A time-out of 120 ms takes slices of about 50, 50 and 20 ms.
    do {
        uint32_t slice = static_cast<uint32_t>(std::clamp<long long>(left, 0, kSliceMs));
        // The emulator may rightly hold its answer back for the whole slice, so the slice is added
        // to the normal wait.
        Answer a = ask(c.bd, bdwire::kReceive, u32le(slice), kPeerWaitMs + static_cast<int>(slice));
        if (!a.ok)
            return kFailed;
        if (a.result != kNothing) {
            if (a.result >= 0)
                out = a.data;
            return a.result;
        }
        pollfd pf{c.cancel[0], POLLIN, 0};
        // Looked at only after a slice that brought nothing, so data that have arrived win over a
        // cancel. Reading the pipe empty keeps this cancel from ending the next receive as well.
        if (::poll(&pf, 1, 0) == 1) {
            char drain[16];
            [[maybe_unused]] ssize_t r = ::read(c.cancel[0], drain, sizeof drain);
            return kNothing;
        }
        // Rounded up, so that a remaining fraction of a millisecond gives one more slice instead
        // of ending the wait early.
        left = ceil<milliseconds>(deadline - steady_clock::now()).count();
    } while (left > 0);
    return kNothing;
}

// The next datagram from the agent, or -10.
int32_t receiveUdp(Channel& c, uint32_t timeoutMs, Bytes& out) {
    pollfd pf[2] = {{c.udp, POLLIN, 0}, {c.cancel[0], POLLIN, 0}};
    // The cap of ten minutes also keeps a huge unsigned time-out from turning into a negative int,
    // which poll would take as waiting without end.
    int ready = ::poll(pf, 2, static_cast<int>(std::min<uint32_t>(timeoutMs, 600000)));
    if (ready <= 0)
        return kNothing;
    // Here a cancel wins over a datagram that came at the same moment; the datagram stays in the
    // socket for a later receive.
    if (pf[1].revents & POLLIN) {
        char drain[16];
        [[maybe_unused]] ssize_t r = ::read(c.cancel[0], drain, sizeof drain);
        return kNothing;
    }
    // Larger than any UDP payload over IPv4, so no datagram is cut off.
    Bytes b(65536);
    ssize_t n = ::recv(c.udp, b.data(), b.size(), 0);
    if (n < 0)
        return kFailed;
    b.resize(static_cast<size_t>(n));
    out = b;
    return static_cast<int32_t>(n);
}

} // namespace

extern "C" {

VKR_API int32_t BDInitialize() {
    // A fixed answer leaves gInitialized as it was, whereas the bdapi_init setting below also
    // decides the state. To script a failed start that later calls notice, use the latter.
    if (auto s = scripted("BDInitialize")) {
        record("BDInitialize answer=" + std::to_string(*s));
        return *s;
    }
    int32_t answer = static_cast<int32_t>(settingNumber("bdapi_init", 0));
    {
        std::lock_guard l(gLock);
        // Only 0 counts as success; any other answer, even a positive one, also undoes an earlier
        // initialization.
        gInitialized = answer == 0;
    }
    record("BDInitialize answer=" + std::to_string(answer));
    return answer;
}

VKR_API int32_t BDRelease() {
    if (auto s = scripted("BDRelease")) {
        record("BDRelease answer=" + std::to_string(*s));
        return *s;
    }
    // Releasing without a successful BDInitialize before it fails, whatever bdapi_release says.
    int32_t answer = initialized() ? static_cast<int32_t>(settingNumber("bdapi_release", 0)) : kFailed;
    // A negative scripted answer leaves the channels and pending data in place, so a caller can go
    // on or try again. Otherwise dropping the map entries closes their sockets, except where a
    // running call still holds the channel.
    if (answer >= 0) {
        std::lock_guard l(gLock);
        gInitialized = false;
        gChannels.clear();
        gPendingChannels.clear();
        gPendingIds.clear();
    }
    record("BDRelease answer=" + std::to_string(answer));
    return answer;
}

VKR_API int32_t BDGetAvailableChannel(int32_t kind, const char* name, BYTE* buffer,
                                                                     int32_t* size) {
    const SizeLog sizes(size);
    // The exits below go through done, which gives one log line per call with the answer and the
    // size as it then stands.
    auto done = [&](int32_t answer, const Bytes* data = nullptr) {
        record("BDGetAvailableChannel kind=" + std::to_string(kind) + " name=" + (name ? name : "null") +
               sizes.in() + " answer=" + std::to_string(answer) + sizes.out() +
               (data ? " bytes=" + hex(data->data(), data->size()) : ""));
        return answer;
    };
    if (auto s = scripted("BDGetAvailableChannel"))
        return done(*s);
    if (auto s = scriptedWithBuffer("BDGetAvailableChannel", buffer))
        return done(*s);
    if (!initialized() || !size || *size < 0)
        return done(kFailed);
    auto e = endpointsOf(kind, name);
    if (!e)
        return done(kFailed);
    std::optional<Bytes> pending;
    const std::string key = nameKey(kind, name);
    {
        std::lock_guard l(gLock);
        // Copied, not removed: if the buffer turns out too small again, the entry must still be
        // there for the next call.
        if (auto it = gPendingChannels.find(key); it != gPendingChannels.end())
            pending = it->second;
    }
    // The printer is asked only when nothing is pending, so the buffer call gets exactly the list
    // whose size was reported.
    if (!pending) {
        int32_t count = 0;
        if (!e->bd.empty()) {
            // This connection serves the one request and is closed at once; no channel handle is
            // involved.
            int fd = connectUnix(e->bd);
            Answer a = ask(fd, bdwire::kGetChannels, {});
            if (fd >= 0)
                ::close(fd);
            // An empty list or an emulator error goes to the caller and is not cached, so the next
            // call asks anew.
            if (!a.ok || a.result <= 0)
                return done(a.ok ? a.result : kFailed);
            pending = a.data;
        } else {
            pending = entriesOf(e->channels, count);
            if (count <= 0)
                return done(kFailed);
        }
    }
    // Derived from the bytes because a list taken from the cache comes without a count: 24 bytes
    // of 8-byte entries make 3.
    int32_t count = static_cast<int32_t>(pending->size() / bdwire::kChannelEntrySize);
    // Kept for the log, as handOut empties pending when it succeeds.
    Bytes shown = *pending;
    int32_t answer = handOut(pending, buffer, size, count);
    {
        std::lock_guard l(gLock);
        // Data still present mean that this was a size call or the buffer was too small, so they
        // are stored for the next call; otherwise the entry is dropped.
        if (pending)
            gPendingChannels[key] = *pending;
        else
            gPendingChannels.erase(key);
    }
    return done(answer, answer > 0 ? &shown : nullptr);
}

VKR_API int32_t BDGetDeviceID(int32_t kind, const char* name, BYTE* buffer,
                                                             int32_t* size) {
    std::string text;
    const SizeLog sizes(size);
    auto done = [&](int32_t answer) {
        record("BDGetDeviceID kind=" + std::to_string(kind) + " name=" + (name ? name : "null") + sizes.in() +
               " answer=" + std::to_string(answer) + sizes.out() + (text.empty() ? "" : " text=" + text));
        return answer;
    };
    if (auto s = scripted("BDGetDeviceID"))
        return done(*s);
    if (auto s = scriptedWithBuffer("BDGetDeviceID", buffer))
        return done(*s);
    if (!initialized() || !size || *size < 0)
        return done(kFailed);
    auto e = endpointsOf(kind, name);
    if (!e)
        return done(kFailed);
    const std::string key = nameKey(kind, name);
    std::optional<Bytes> pending;
    {
        std::lock_guard l(gLock);
        if (auto it = gPendingIds.find(key); it != gPendingIds.end())
            pending = it->second;
    }
    if (!pending) {
        // The emulator's live answer takes precedence; the text of the endpoints file serves only
        // printers without a channel socket.
        if (!e->bd.empty()) {
            int fd = connectUnix(e->bd);
            Answer a = ask(fd, bdwire::kGetDeviceId, {});
            if (fd >= 0)
                ::close(fd);
            if (!a.ok || a.result < 0)
                return done(a.ok ? a.result : kFailed);
            pending = a.data;
        } else if (!e->deviceId.empty())
            pending = Bytes(e->deviceId.begin(), e->deviceId.end());
        else
            return done(kFailed);
    }
    // Handed out with its terminating zero, which the size counts.
    Bytes withZero = *pending;
    // The zero is added to a copy on each call, because the cache holds the ID without it. An ID
    // of 20 characters thus reports a size of 21.
    withZero.push_back(0);
    std::optional<Bytes> out = withZero;
    // Success is 0 here, not a length; the caller learns the length from size.
    int32_t answer = handOut(out, buffer, size, 0);
    {
        std::lock_guard l(gLock);
        // out only shows whether the data were taken. What is stored is pending, since storing out
        // would add a second zero on the next call.
        if (out)
            gPendingIds[key] = *pending;
        else
            gPendingIds.erase(key);
    }
    if (answer == 0)
        text.assign(pending->begin(), pending->end());
    return done(answer);
}

VKR_API int32_t BDOpenChannel(int32_t kind, const char* name, uint32_t number) {
    char ch[16];
    std::snprintf(ch, sizeof ch, "0x%08X", number);
    std::string extra;
    // extra is captured by reference, so the log line shows the socket details once they have been
    // filled in below.
    auto done = [&](int32_t answer) {
        record("BDOpenChannel kind=" + std::to_string(kind) + " name=" + (name ? name : "null") + " channel=" + ch +
               " answer=" + std::to_string(answer) + extra);
        return answer;
    };
    if (auto s = scripted("BDOpenChannel"))
        return done(*s);
    if (!initialized())
        return done(kFailed);
    auto e = endpointsOf(kind, name);
    if (!e || (e->bd.empty() && e->snmp.empty()))
        return done(kFailed);
    // Until the channel enters the map this is its only reference, so each early return below
    // closes whatever was opened so far.
    auto c = std::make_shared<Channel>();
    c->number = number;
    // The pipe must not block: BDReceive reads it until it is empty and would otherwise hang on
    // the last read.
    if (::pipe2(c->cancel, O_CLOEXEC | O_NONBLOCK) != 0)
        return done(kFailed);
    if (!e->bd.empty()) {
        // Unlike the connections of the two queries by name, this one stays open as long as the
        // channel.
        c->bd = connectUnix(e->bd);
        Answer a = ask(c->bd, bdwire::kOpenChannel, u32le(number));
        if (!a.ok || a.result <= 0)
            return done(a.ok ? a.result : kFailed);
    } else if (number != bdwire::kChannelNetwork)
        return done(kFailed); // an outside agent has only the network channel
    // With an emulator this socket comes in addition to the connection above; for an agent without
    // a channel socket it is the only one.
    if (number == bdwire::kChannelNetwork && !e->snmp.empty()) {
        c->udp = connectUdp(e->snmp);
        if (c->udp < 0)
            return done(kFailed);
        sockaddr_in local{};
        // Connecting the socket made the system choose a local port; it is read back so that the
        // log can be matched with the agent's side.
        socklen_t len = sizeof local;
        ::getsockname(c->udp, reinterpret_cast<sockaddr*>(&local), &len);
        extra = " udp=127.0.0.1:" + std::to_string(ntohs(local.sin_port)) + " agent=" + e->snmp;
    }
    std::lock_guard l(gLock);
    int32_t handle = ++gNextHandle;
    // Entered only when everything has been opened, so no other call can find a half-built
    // channel.
    gChannels[handle] = c;
    return done(handle);
}

VKR_API int32_t BDCloseChannel(int32_t handle) {
    auto done = [&](int32_t answer) { return recordHandleCall("BDCloseChannel", handle, answer); };
    if (auto s = scripted("BDCloseChannel"))
        return done(*s);
    std::shared_ptr<Channel> c;
    {
        std::lock_guard l(gLock);
        auto it = gChannels.find(handle);
        if (!gInitialized || it == gChannels.end())
            return done(kFailed);
        c = it->second;
        // Removed under the lock, so of two closes of one handle only the first succeeds. The
        // exchange with the emulator follows after the lock is released, and its outcome does not
        // change the answer.
        gChannels.erase(it);
    }
    if (c->bd >= 0)
        ask(c->bd, bdwire::kCloseChannel, {});
    return done(0);
}

VKR_API int32_t BDGetStatus(int32_t handle, BYTE* buffer, int32_t* size) {
    Bytes shown;
    const SizeLog sizes(size);
    auto done = [&](int32_t answer) {
        record("BDGetStatus handle=" + std::to_string(handle) + sizes.in() + " answer=" + std::to_string(answer) +
               sizes.out() + (shown.empty() ? "" : " bytes=" + hex(shown.data(), shown.size())));
        return answer;
    };
    if (auto s = scripted("BDGetStatus"))
        return done(*s);
    auto c = initialized() ? channel(handle) : nullptr;
    if (!c || !size || *size < 0)
        return done(kFailed);
    std::lock_guard l(c->lock);
    // A status left over from a size call is handed out as it is, so the printer is not asked
    // again and the size still fits.
    if (!c->status) {
        if (c->udp >= 0) {
            // The network channel asks the agent itself; the reply is the value without its first byte.
            // Four bytes with a top byte of 1 to 7F: the agent's minimal encoding gives them back as they are.
            static std::atomic<uint32_t> ids{1};
            uint32_t id = 0x01000000u | (ids++ & 0x00FFFFFFu);
            Bytes req = statusRequest(vkr::machine::setting("bdapi_community", "public"), id);
            if (::send(c->udp, req.data(), req.size(), 0) != static_cast<ssize_t>(req.size()))
                return done(kFailed);
            Bytes idBytes{static_cast<uint8_t>(id >> 24 & 0x7F), static_cast<uint8_t>(id >> 16),
                          static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
            // Answers to earlier requests of the caller's may still arrive: only this request's counts.
            std::optional<Bytes> value;
            // One limit of two seconds for all datagrams together; responses that do not match use
            // it up instead of starting it again.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
            while (!value) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
                Bytes answer;
                // No response in time, a cancel or a receive error all answer 0, meaning no
                // status, rather than a failure.
                if (left <= 0 || receiveUdp(*c, static_cast<uint32_t>(left), answer) <= 0)
                    return done(0);
                value = responseValue(answer, idBytes);
            }
            // Without its first byte a value of one byte would leave nothing, so it counts as no
            // status.
            if (value->size() < 2)
                return done(0);
            c->status = Bytes(value->begin() + 1, value->end());
        } else {
            Answer a = ask(c->bd, bdwire::kGetStatus, {});
            if (!a.ok)
                return done(kFailed);
            if (a.result <= 0)
                return done(a.result);
            c->status = a.data;
        }
    }
    // Copied before handOut, which may clear the cached status; the copy supplies the length for
    // the answer and the bytes for the log.
    Bytes data = *c->status;
    int32_t answer = handOut(c->status, buffer, size, static_cast<int32_t>(data.size()));
    if (answer > 0)
        shown = data;
    return done(answer);
}

VKR_API int32_t BDSend(int32_t handle, const BYTE* bytes, int32_t length) {
    auto done = [&](int32_t answer) {
        record("BDSend handle=" + std::to_string(handle) + " length=" + std::to_string(length) + " answer=" +
               std::to_string(answer) +
               (bytes && length > 0 ? " bytes=" + hex(bytes, static_cast<size_t>(length)) : ""));
        return answer;
    };
    if (auto s = scripted("BDSend"))
        return done(*s);
    auto c = initialized() ? channel(handle) : nullptr;
    // A length equal to kMaxFrame is refused too, since the type byte has to fit in the frame as
    // well.
    if (!c || !bytes || length <= 0 || static_cast<uint32_t>(length) >= bdwire::kMaxFrame)
        return done(kFailed);
    std::lock_guard l(c->lock);
    Bytes b(bytes, bytes + length);
    // A reply that was measured but not fetched belongs to an earlier request; keeping it would
    // make the next BDReceive return old data.
    c->reply.reset();
    // An SNMP message starts with 30, the tag of a SEQUENCE. On a channel with an agent socket
    // such bytes go out as a datagram, and all others go to the emulator.
    if (c->udp >= 0 && b[0] == 0x30) {
        c->lastSentSnmp = true;
        if (::send(c->udp, b.data(), b.size(), 0) != static_cast<ssize_t>(b.size()))
            return done(kFailed);
        return done(length);
    }
    c->lastSentSnmp = false;
    Answer a = ask(c->bd, bdwire::kSend, b);
    return done(a.ok ? a.result : kFailed);
}

VKR_API int32_t BDReceive(int32_t handle, BYTE* buffer, int32_t* size,
                                                         uint32_t timeout) {
    Bytes shown;
    const SizeLog sizes(size);
    auto done = [&](int32_t answer) {
        record("BDReceive handle=" + std::to_string(handle) + sizes.in() + " timeout=" + std::to_string(timeout) +
               " answer=" + std::to_string(answer) + sizes.out() +
               (shown.empty() ? "" : " bytes=" + hex(shown.data(), shown.size())));
        return answer;
    };
    if (auto s = scripted("BDReceive"))
        return done(*s);
    auto c = initialized() ? channel(handle) : nullptr;
    if (!c || !size || *size < 0)
        return done(kFailed);
    std::lock_guard l(c->lock);
    // The time-out matters only here: a call that finds a reply measured earlier returns at once.
    if (!c->reply) {
        // A cancel that found no receive waiting ends none later.
        char drain[16];
        while (::read(c->cancel[0], drain, sizeof drain) > 0) {
        }
        Bytes got;
        // The answer is awaited on the socket that took the last BDSend; before any send that is
        // the emulator's connection, and without one the receive fails.
        int32_t r = c->lastSentSnmp ? receiveUdp(*c, timeout, got) : c->bd >= 0 ? receiveBd(*c, timeout, got) : kFailed;
        // A time-out, a cancel or an error leaves nothing cached and passes through with size
        // unchanged.
        if (r < 0)
            return done(r);
        c->reply = got;
    }
    Bytes data = *c->reply;
    int32_t answer = handOut(c->reply, buffer, size, static_cast<int32_t>(data.size()));
    if (answer >= 0)
        shown = data;
    return done(answer);
}

VKR_API int32_t BDReceiveCancel(int32_t handle) {
    auto done = [&](int32_t answer) { return recordHandleCall("BDReceiveCancel", handle, answer); };
    if (auto s = scripted("BDReceiveCancel"))
        return done(*s);
    auto c = initialized() ? channel(handle) : nullptr;
    if (!c)
        return done(kFailed);
    // Not under the channel's lock: the receive that holds it is what this ends.
    char one = 1;
    // The byte ends the poll of a waiting datagram receive at once, while a receive from the
    // emulator sees it after its current slice. The answer is 0 whether or not a receive was
    // waiting.
    [[maybe_unused]] ssize_t w = ::write(c->cancel[1], &one, 1);
    return done(0);
}

// The arguments are ignored and nothing is stored; the answer is 0 unless one is scripted, with or
// without BDInitialize.
VKR_API int32_t BDSetOption(int32_t, void*, int32_t) {
    auto s = scripted("BDSetOption");
    record("BDSetOption answer=" + std::to_string(s.value_or(0)));
    return s.value_or(0);
}

// Also answers 0 by default, but writes nothing through either pointer, so the caller's buffer and
// size keep their contents.
VKR_API int32_t BDGetOption(int32_t, void*, int32_t*) {
    auto s = scripted("BDGetOption");
    record("BDGetOption answer=" + std::to_string(s.value_or(0)));
    return s.value_or(0);
}

// Exported by the fourth generation only; the version dialog tests for it.
VKR_API int32_t BDGetEnvInfo(void*, int32_t*) {
    // Needs no BDInitialize and leaves both arguments untouched; only the log line and the
    // scripted answer matter.
    auto s = scripted("BDGetEnvInfo");
    record("BDGetEnvInfo answer=" + std::to_string(s.value_or(0)));
    return s.value_or(0);
}

} // extern "C"
