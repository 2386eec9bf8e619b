/*
 * Answers the printer's UDP device protocol on the loopback address. udpDeviceReply turns one
 * datagram, a state snapshot and the printer's identity into the datagrams to send back, or into
 * none and a reason in `why`. It does no socket work itself; UdpDevice owns two sockets and a
 * thread that polls both, calls it for each datagram received while the firmware is not offline,
 * and reports the outcome to the printer object. Test faults are split the same way: those that
 * change the reply's bytes are applied while it is built, those about sending in the thread's
 * loop.
 */
#include "udp_device.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace {

// The 14 header bytes are the five-letter magic, the packet letter, a 4-byte code, a 2-byte status
// and a 2-byte payload length, numbers high byte first.
constexpr size_t kHeader = 14, kStatusBlock = 512, kLongReply = 600;

// High byte first, unlike the little-endian print data. The buffer must already reach at + 2, as
// nothing here grows it.
void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

void put32(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, v >> 16);
    put16(b, at + 2, v & 0xFFFF);
}

// The cast drops the bits shifted past 16, which the right shift brings back at the bottom: 0x8001
// by 1 gives 0x0003.
uint16_t rotl(uint16_t w, unsigned r) {
    return static_cast<uint16_t>(w << r | w >> (16 - r));
}

// The network status byte the transport reads as busy (4) or not.
uint8_t busyByte(const State& st) {
    return st.status == 1 || st.status == 3 ? 4 : 0;
}

} // namespace

// 0x12 and 0x34 at the start of the address give 0x1234, whose low three bits then pick rotation
// entry 4 in scramble().
uint16_t scrambleKey(const uint8_t mac[6]) {
    return static_cast<uint16_t>(mac[0] << 8 | mac[1]);
}

// Works on 16-bit words, high byte first, so an odd payload grows by a zero byte; callers that
// need the real length must take it before the call. Forward does the XOR and then rotates left by
// r. The way back rotates by the remaining 16 - r first and does the XOR last, which restores each
// word under the same key.
void scramble(Bytes& payload, uint16_t key, bool forward) {
    if (payload.size() % 2)
        payload.push_back(0);
    unsigned r = kScrambleRotations[key & 7];
    for (size_t i = 0; i < payload.size(); i += 2) {
        uint16_t w = static_cast<uint16_t>(payload[i] << 8 | payload[i + 1]);
        w = forward ? rotl(static_cast<uint16_t>(w ^ key), r) : static_cast<uint16_t>(rotl(w, 16 - r) ^ key);
        payload[i] = static_cast<uint8_t>(w >> 8);
        payload[i + 1] = static_cast<uint8_t>(w);
    }
}

std::vector<Bytes> udpDeviceReply(const uint8_t* p, size_t n, const State& st, const NetIdentity& id,
                                  const std::optional<std::string>& password, std::string& why,
                                  std::string& what) {
    // The size test has to come first: it keeps the header reads below inside the datagram, and n
    // - kHeader from wrapping.
    if (n < kHeader || std::memcmp(p, "ORVEX", 5) != 0) {
        why = "not a device protocol packet";
        return {};
    }
    const char letter = static_cast<char>(p[5]);
    const size_t length = static_cast<size_t>(p[12] << 8 | p[13]);
    if (letter != 'Q' && letter != 'S' && letter != 'C' && letter != 'P') {
        why = "unknown packet type";
        return {};
    }
    // A set request's payload may be one byte longer than its length when it was scrambled.
    if (n - kHeader < length || n - kHeader > length + 1) {
        why = "payload length disagrees with the datagram";
        return {};
    }
    const NetState& net = st.net;
    std::array<uint8_t, 6> mac = id.mac;
    // Just the copy used in replies changes. Set requests are still matched against id.mac, and
    // the scramble key comes from there too.
    if (st.fault("udp-other-mac"))
        mac[5] ^= 0xFF;
    // The cast keeps a first byte of 0x80 or more from shifting into the sign of an int. Class 3
    // requests are told apart by the first byte and the low 16 bits, so p[7] plays no part in
    // them; other queries compare the whole code.
    const uint32_t code = static_cast<uint32_t>(p[6]) << 24 | p[7] << 16 | p[8] << 8 | p[9];
    const uint8_t cls = p[6];
    const uint16_t code16 = static_cast<uint16_t>(p[8] << 8 | p[9]);
    const uint16_t key = scrambleKey(id.mac.data());
    Bytes payload;
    uint16_t status = 0;
    // Starts from the printer's setting; the probe, commands, class 3 queries and the status block
    // turn it off and go out plain.
    bool scrambled = net.scramble;

    // The identity the status block, the identity query and the probe share.
    auto identityPayload = [&] {
        // 498 bytes, so that header and payload together make 512.
        Bytes b(kStatusBlock - kHeader, 0);
        std::string name = net.classWord == 0 ? std::string(kBoardPrefix) + "-" + id.modelName
                           : net.modelName.empty() ? id.modelName : net.modelName;
        // At most 35 bytes are copied, which leaves byte 35 as a zero terminator ahead of the
        // version at 36.
        std::memcpy(b.data(), name.data(), std::min<size_t>(name.size(), 35));
        put16(b, 36, net.firmwareVersion);
        put16(b, 38, net.firmwareVersion);
        std::copy(mac.begin(), mac.end(), b.begin() + 40);
        b[54] = static_cast<uint8_t>(net.level);
        b[56] = net.scramble ? 1 : 0;
        put32(b, 58, net.capabilities);
        return b;
    };

    if (letter == 'P') {
        what = "probe";
        payload = identityPayload();
        status = net.classWord;
        scrambled = false;
    } else if (letter == 'S') {
        if (code != 0x100) {
            why = "unknown set request";
            return {};
        }
        // Takes every byte that arrived, since the last word can be unscrambled just with both its
        // halves. The resize to the header's length then drops the padding byte, if there was one.
        Bytes in(p + kHeader, p + n);
        if (net.scramble)
            scramble(in, key, false);
        in.resize(length);
        if (in.size() < 11 || in[6] != 0xF0) {
            why = "bad set request";
            return {};
        }
        if (!std::equal(id.mac.begin(), id.mac.end(), in.begin())) {
            why = "set request for another printer";
            return {};
        }
        // The payload is the printer's address in bytes 0 to 5, 0xF0 at 6, the password length at
        // 9 and 10, and the password from 11. A 4-byte password makes 15 bytes, padded to 16 when
        // scrambled; 16 equals 12 + 4, so the trailing zero comes off.
        size_t given = static_cast<size_t>(in[9] << 8 | in[10]);
        // A scrambled payload of odd length is padded to an even one, the length field with it.
        if (net.scramble && in.size() == 12 + given && in.back() == 0)
            in.pop_back();
        if (in.size() != 11 + given) {
            why = "set request password length disagrees";
            return {};
        }
        // A typed password is refused with 0x2000 when it differs and also when the printer has
        // none set. With nothing typed, status 1 says that a password is set and 0 that there is
        // none.
        if (given) {
            std::string typed(in.begin() + 11, in.end());
            bool match = password && *password == typed;
            status = match ? 0 : 0x2000;
            what = match ? "set password-matched" : "set password-refused";
        } else {
            status = password ? 0x0001 : 0;
            what = "set no-password";
        }
        // The answer has the request's layout without a password: address, 0xF0 and a zero length.
        payload.assign(mac.begin(), mac.end());
        payload.resize(11, 0);
        payload[6] = 0xF0;
    } else if (letter == 'C') {
        if (cls != 3 || (code16 != 0x0012 && code16 != 0x0015) || length != 1) {
            why = "unknown command";
            return {};
        }
        // The answer echoes the one payload byte. The state is const here, so a reset changes
        // nothing in it; `what` merely names the request for the caller.
        what = code16 == 0x12 ? "reset" : "flow-control";
        payload.assign(p + kHeader, p + kHeader + 1);
        scrambled = false;
    } else if (cls == 3) {
        scrambled = false;
        if (code16 == 0x0020) {
            what = "ready";
            // Zero means ready. A ready device with status 1 or 3 has a busy byte of 4 and so
            // answers 1.
            payload = {static_cast<uint8_t>(st.device.ready && busyByte(st) == 0 ? 0 : 1)};
        } else if (code16 == 0x0000) {
            what = "status";
            payload = Bytes(8, 0);
            payload[1] = busyByte(st);
        } else if (code16 == 0x0001) {
            what = "extended-status";
            payload = Bytes(64, 0);
            std::memcpy(payload.data() + 6, kBoardNames[net.printServerKind == 2 ? 1 : 0], 4);
            payload[38] = busyByte(st);
        } else {
            why = "unknown class-3 query";
            return {};
        }
    } else {
        switch (code) {
        case 0:
            what = "status-block";
            payload = identityPayload();
            status = net.classWord;
            scrambled = false; // the host learns the scramble flag from this block
            break;
        case 5:
            what = "versions";
            payload = Bytes(14, 0);
            put32(payload, 0, net.series);
            put32(payload, 4, net.secondValue);
            put32(payload, 8, net.webLevel);
            put16(payload, 12, net.fourthValue);
            break;
        case 0x10:
            what = "mac-10";
            payload = Bytes(8, 0);
            // This query has the address from byte 1 on, while codes 0x100 to 0x102 below have it
            // from byte 0; both replies are 8 bytes.
            std::copy(mac.begin(), mac.end(), payload.begin() + 1);
            break;
        case 0x100:
        case 0x101:
        case 0x102:
            // Makes the label read like the hex code: 0x101 becomes "mac-101".
            what = "mac-" + std::to_string(code - 0x100 + 100);
            payload.assign(mac.begin(), mac.end());
            payload.resize(8, 0);
            break;
        case 0x2000000:
        case 0x4000000: {
            what = code == 0x2000000 ? "model-name" : "model-name-4";
            // The name starts L - 2 bytes into the data: L = 2 puts it at the data's start.
            size_t at = code == 0x2000000 ? 3 : 9;
            std::string name = net.modelName.empty() ? id.modelName : net.modelName;
            // Zeros fill the space before the length word. For the first code the word is in bytes
            // 3 and 4 and the name starts at 5; for the other it is in 9 and 10 and the name
            // starts at 11.
            payload = Bytes(at + 2, 0);
            put16(payload, at, 2);
            payload.insert(payload.end(), name.begin(), name.end());
            payload.push_back(0);
            break;
        }
        case 0x2000001:
            what = "query-2000001";
            payload = Bytes(4, 0);
            break;
        default:
            why = "unknown query";
            return {};
        }
    }
    // Done before the length is taken, so the header announces all 600 bytes and the reply is
    // still consistent in itself.
    if (st.fault("udp-long-reply"))
        payload.resize(kLongReply, 0);
    // Taken before scrambling, which may add a byte: an 11-byte set answer goes out as 12 bytes
    // with 11 in its length field.
    size_t plain = payload.size();
    if (scrambled)
        scramble(payload, key, true);
    Bytes reply(kHeader, 0);
    std::memcpy(reply.data(), "ORVEX", 5);
    // A reply has the request's letter in lower case, 'Q' giving 'q', and repeats its code.
    reply[5] = static_cast<uint8_t>(letter + ('a' - 'A'));
    std::memcpy(reply.data() + 6, p + 6, 4);
    put16(reply, 10, status);
    put16(reply, 12, static_cast<uint32_t>(plain));
    reply.insert(reply.end(), payload.begin(), payload.end());
    // One datagram holding the reply twice, not two datagrams. It returns first, so it wins over
    // the split fault.
    if (st.fault("udp-two-replies")) {
        Bytes twice = reply;
        twice.insert(twice.end(), reply.begin(), reply.end());
        return {twice};
    }
    // Two datagrams, the second without a header. A 22-byte reply is cut at 11, inside the header
    // itself.
    if (st.fault("udp-split")) {
        size_t half = reply.size() / 2;
        return {Bytes(reply.begin(), reply.begin() + static_cast<long>(half)),
                Bytes(reply.begin() + static_cast<long>(half), reply.end())};
    }
    return {reply};
}

// The thread must be joined before the members go: destroying a joinable std::thread ends the
// process.
UdpDevice::~UdpDevice() {
    stop();
}

namespace {

// Port 0 lets the system choose, so the real port is read back with getsockname into `bound`. On
// failure the message is built before close, which may change errno.
int bindUdp(int port, int& bound, std::string& error) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &alen) != 0) {
        error = "cannot listen on udp 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    bound = ntohs(a.sin_port);
    return fd;
}

} // namespace

// Opens both sockets or neither: if the second fails, the first is closed again. The second takes
// any free port. The thread starts last because run() reads both descriptors from its first pass.
bool UdpDevice::start(int port, int& bound, int& altBound, std::string& error) {
    fd_ = bindUdp(port, bound, error);
    if (fd_ < 0)
        return false;
    alt_ = bindUdp(0, altBound, error);
    if (alt_ < 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

// The join comes before the closes so that run() cannot use a closed descriptor, whose number may
// already belong to something else. A second call finds no thread to join and both descriptors at
// -1.
void UdpDevice::stop() {
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    for (int* fd : {&fd_, &alt_})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

void UdpDevice::run() {
    // A datagram longer than this is cut by recvfrom.
    std::vector<uint8_t> buf(4096);
    while (!stopping_) {
        pollfd ps[2] = {{fd_, POLLIN, 0}, {alt_, POLLIN, 0}};
        // The 200 ms limit is what lets the loop notice stopping_ on a quiet socket, so stop() may
        // wait about that long.
        if (::poll(ps, 2, 200) <= 0)
            continue;
        for (const auto& p : ps) {
            if (!(p.revents & POLLIN))
                continue;
            sockaddr_in from{};
            socklen_t flen = sizeof from;
            ssize_t n = ::recvfrom(p.fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &flen);
            if (n < 0)
                continue;
            // Checked after recvfrom, so the datagram has left the queue and is not answered late,
            // once the firmware is back.
            if (FirmwareStore* fw = printer_.firmware(); fw && fw->offline())
                continue; // restarting: the datagram is lost
            // One copy per datagram: the reply and the fault checks below see the same state even
            // if it changes meanwhile.
            State st = printer_.state();
            std::string why, what, perr;
            auto password = adminPassword(st.net, perr);
            if (!perr.empty())
                printer_.refused("udp", perr);
            auto replies = udpDeviceReply(buf.data(), static_cast<size_t>(n), st, id_, password, why, what);
            if (replies.empty()) {
                printer_.refused("udp", why.empty() ? "no answer" : why);
                continue;
            }
            // Counting and the login note come before the silent fault, so a request left
            // unanswered on purpose is still recorded.
            printer_.count("udp-" + what);
            // A prefix test: it takes the matched and refused outcomes and leaves out "set
            // no-password", where nothing was typed.
            if (view_ && what.rfind("set password-", 0) == 0)
                view_->login("udp", what == "set password-matched");
            if (st.fault("udp-silent")) {
                printer_.faultApplied("udp-silent");
                continue;
            }
            // udpDeviceReply applies these but has no printer to report to, so they are noted
            // here.
            for (const char* f : {"udp-other-mac", "udp-two-replies", "udp-split", "udp-long-reply"})
                if (st.fault(f))
                    printer_.faultApplied(f);
            // Normally the reply leaves from the socket that got the request, so the host sees it
            // come from the port it wrote to.
            int out = p.fd;
            if (st.fault("udp-reply-alt-port")) {
                printer_.faultApplied("udp-reply-alt-port");
                out = alt_;
            }
            for (const auto& r : replies)
                ::sendto(out, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
        }
    }
}

} // namespace sim
