#include "snmp_agent.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace ber {

bool read(const uint8_t*& p, const uint8_t* end, uint8_t& tag, const uint8_t*& value, size_t& length) {
    if (end - p < 2)
        return false;
    tag = p[0];
    if ((tag & 0x1F) == 0x1F)
        return false;
    uint8_t first = p[1];
    const uint8_t* at = p + 2;
    if (first < 0x80)
        length = first;
    else {
        size_t bytes = first & 0x7F;
        if (bytes == 0 || bytes > 4 || static_cast<size_t>(end - at) < bytes)
            return false;
        length = 0;
        for (size_t i = 0; i < bytes; ++i)
            length = length << 8 | *at++;
    }
    if (static_cast<size_t>(end - at) < length)
        return false;
    value = at;
    p = at + length;
    return true;
}

bool oid(const uint8_t* p, size_t n, std::vector<uint32_t>& out) {
    out.clear();
    if (n == 0 || n > 512)
        return false;
    uint64_t v = 0;
    int bytes = 0;
    for (size_t i = 0; i < n; ++i) {
        if (bytes == 0 && p[i] == 0x80)
            return false; // a sub-identifier with a leading zero byte
        v = v << 7 | (p[i] & 0x7F);
        if (++bytes > 5 || v > 0xFFFFFFFFu)
            return false;
        if (!(p[i] & 0x80)) {
            if (out.empty()) {
                uint32_t a = v < 80 ? static_cast<uint32_t>(v / 40) : 2;
                out.push_back(a);
                out.push_back(static_cast<uint32_t>(v - 40 * a));
            } else
                out.push_back(static_cast<uint32_t>(v));
            v = 0;
            bytes = 0;
        }
    }
    return bytes == 0;
}

} // namespace ber

namespace {

using Oid = std::vector<uint32_t>;

void length(Bytes& b, size_t n) {
    if (n < 0x80)
        b.push_back(static_cast<uint8_t>(n));
    else if (n < 0x100)
        b.insert(b.end(), {0x81, static_cast<uint8_t>(n)});
    else if (n < 0x10000)
        b.insert(b.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    else
        b.insert(b.end(), {0x83, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
}

Bytes tlv(uint8_t tag, const Bytes& value) {
    Bytes b{tag};
    length(b, value.size());
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

Bytes integer(long long v) {
    Bytes d;
    for (int k = 7; k >= 0; --k)
        d.push_back(static_cast<uint8_t>(v >> (8 * k)));
    // Minimal two's complement: drop a leading byte that only repeats the sign of the next.
    while (d.size() > 1 && ((d[0] == 0 && !(d[1] & 0x80)) || (d[0] == 0xFF && (d[1] & 0x80))))
        d.erase(d.begin());
    return tlv(0x02, d);
}

Bytes encodeOid(const Oid& o) {
    Bytes d;
    for (size_t i = 1; i < o.size(); ++i) {
        uint32_t v = i == 1 ? o[0] * 40 + o[1] : o[i];
        Bytes part{static_cast<uint8_t>(v & 0x7F)};
        for (v >>= 7; v; v >>= 7)
            part.insert(part.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
        d.insert(d.end(), part.begin(), part.end());
    }
    return tlv(0x06, d);
}

bool readInteger(const uint8_t* p, size_t n, long long& v) {
    if (n == 0 || n > 4)
        return false;
    v = (p[0] & 0x80) ? -1 : 0;
    for (size_t i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return true;
}

bool startsWith(const Oid& o, const Oid& prefix) {
    return o.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), o.begin());
}

struct Binding {
    Oid oid;
    Bytes value; // encoded
};

// sysObjectID: the maker's print-server arc, then the print-server type's characters, so that the
// encoded value from its eleventh byte on reads as the type name.
Oid systemObjectId(const State& st, uint32_t e) {
    Oid o{1, 3, 6, 1, 4, 1, e, 1, 1, 1};
    for (char c : st.net.printServerType)
        o.push_back(static_cast<uint8_t>(c));
    return o;
}

// The component table, names in column 3 and versions in column 2, rows from 1, in walking order.
void addComponentTable(std::vector<Binding>& mib, const State& st, uint32_t e) {
    const bool loader = st.device.modeDigit == 0;
    for (uint32_t column : {2u, 3u})
        for (size_t row = 0; row < st.net.components.size(); ++row) {
            const auto& [name, version] = st.net.components[row];
            std::string v = column == 3 ? name : loader ? "00000000" : version;
            mib.push_back({{1, 3, 6, 1, 4, 1, e, 1, 2, 2, 2, 1, 1, column, static_cast<uint32_t>(row + 1)},
                           tlv(0x04, Bytes(v.begin(), v.end()))});
        }
    std::sort(mib.begin(), mib.end(), [](const Binding& a, const Binding& b) {
        return std::lexicographical_compare(a.oid.begin(), a.oid.end(), b.oid.begin(), b.oid.end());
    });
}

// A package check command the state scripts, answered as it says.
std::optional<Bytes> scriptedCommand(const State& st, const Bytes& command) {
    for (const auto& [c, reply] : st.net.snmpCommands)
        if (c == command)
            return reply;
    return std::nullopt;
}

} // namespace

bool SnmpAgent::busy(const State& st) {
    const Fault* f = st.fault("snmp-busy");
    std::lock_guard lock(busyMutex_);
    if (!f) {
        busySince_.reset();
        return false;
    }
    auto now = std::chrono::steady_clock::now();
    if (!busySince_)
        busySince_ = now;
    if (now - *busySince_ >= std::chrono::seconds(f->value))
        return false;
    printer_.faultApplied("snmp-busy");
    return true;
}

SnmpAgent::~SnmpAgent() {
    stop();
}

std::optional<Bytes> SnmpAgent::handle(const uint8_t* data, size_t n, const std::string& where) {
    auto refuse = [&](const char* why) -> std::optional<Bytes> {
        printer_.refused("snmp", why);
        return std::nullopt;
    };
    const uint8_t* p = data;
    const uint8_t* end = data + n;
    uint8_t tag;
    const uint8_t* v;
    size_t len;
    if (!ber::read(p, end, tag, v, len) || tag != 0x30 || p != end)
        return refuse("not one SNMP message");
    const uint8_t* q = v;
    const uint8_t* qend = v + len;
    long long version, requestId, ignored;
    if (!ber::read(q, qend, tag, v, len) || tag != 0x02 || !readInteger(v, len, version) || version != 0)
        return refuse("not SNMP version 1");
    if (!ber::read(q, qend, tag, v, len) || tag != 0x04)
        return refuse("no community");
    std::string community(reinterpret_cast<const char*>(v), len);
    uint8_t pdu;
    if (!ber::read(q, qend, pdu, v, len) || (pdu != 0xA0 && pdu != 0xA1) || q != qend)
        return refuse("not a GetRequest or GetNextRequest");
    const uint8_t* r = v;
    const uint8_t* rend = v + len;
    if (!ber::read(r, rend, tag, v, len) || tag != 0x02 || !readInteger(v, len, requestId))
        return refuse("bad request-id");
    for (int k = 0; k < 2; ++k)
        if (!ber::read(r, rend, tag, v, len) || tag != 0x02 || !readInteger(v, len, ignored))
            return refuse("bad error fields");
    if (!ber::read(r, rend, tag, v, len) || tag != 0x30 || r != rend)
        return refuse("bad variable-binding list");
    std::vector<Binding> bindings;
    for (const uint8_t* b = v; b != v + len;) {
        const uint8_t* bv;
        size_t blen;
        if (!ber::read(b, v + len, tag, bv, blen) || tag != 0x30)
            return refuse("bad variable binding");
        const uint8_t* c = bv;
        const uint8_t* cend = bv + blen;
        const uint8_t* ov;
        size_t olen;
        Binding one;
        if (!ber::read(c, cend, tag, ov, olen) || tag != 0x06 || !ber::oid(ov, olen, one.oid))
            return refuse("bad object identifier");
        const uint8_t* start = c;
        if (!ber::read(c, cend, tag, ov, olen) || c != cend)
            return refuse("bad value");
        one.value.assign(start, cend);
        bindings.push_back(one);
        if (bindings.size() > 64)
            return refuse("too many variable bindings");
    }
    if (bindings.empty())
        return refuse("no variable binding");
    State st = printer_.state();
    // A wrong community is not answered, as a real agent does.
    if (community != (st.net.community.empty() ? printer_.config().community : st.net.community))
        return refuse("wrong community");
    printer_.count(pdu == 0xA0 ? "snmp-get" : "snmp-getnext");

    if (st.fault("snmp-silent")) {
        printer_.faultApplied("snmp-silent");
        return std::nullopt;
    }
    const uint32_t e = printer_.config().enterprise;
    const Oid sysDescr{1, 3, 6, 1, 2, 1, 1, 1, 0}, sysObjectId{1, 3, 6, 1, 2, 1, 1, 2, 0};
    const Oid command{1, 3, 6, 1, 4, 1, e, 1, 2, 2, 44, 1, 1, 2, 1};
    const Oid networkRj{1, 3, 6, 1, 4, 1, e, 1, 2, 2, 40, 1, 1, 2};
    std::string descr = "Orvex " + printer_.config().model + " colour label printer";
    std::vector<Binding> mib = {{sysDescr, tlv(0x04, Bytes(descr.begin(), descr.end()))},
                                {sysObjectId, encodeOid(systemObjectId(st, e))}};
    addComponentTable(mib, st, e);

    int errorStatus = 0, errorIndex = 0;
    std::vector<Binding> answers;
    for (size_t i = 0; i < bindings.size() && !errorStatus; ++i) {
        const Oid& o = bindings[i].oid;
        std::optional<Binding> found;
        if (pdu == 0xA1) {
            for (const auto& m : mib)
                if (!found && std::lexicographical_compare(o.begin(), o.end(), m.oid.begin(), m.oid.end()))
                    found = m;
        } else {
            for (const auto& m : mib)
                if (m.oid == o)
                    found = m;
            Oid cmd;
            RjForm form = RjForm::D4;
            bool commandArc = startsWith(o, command) && o.size() >= command.size() + 2;
            if (commandArc)
                cmd.assign(o.begin() + static_cast<long>(command.size()), o.end());
            // …40.1.1.2.(n+13).8.0.(n+10) then the n+10 bytes of "rj"
            if (!commandArc && startsWith(o, networkRj) && o.size() >= networkRj.size() + 4 + 10) {
                size_t at = networkRj.size();
                size_t count = o.size() - at - 4;
                if (o[at + 1] == 8 && o[at + 2] == 0 && o[at + 3] == count && o[at] == count + 3) {
                    cmd.assign(o.begin() + static_cast<long>(at + 4), o.end());
                    commandArc = cmd[0] == 'r' && cmd[1] == 'j';
                    form = RjForm::Network;
                }
            }
            bool bytes = commandArc;
            for (uint32_t x : cmd)
                bytes = bytes && x < 256;
            if (bytes) {
                Bytes c(cmd.begin(), cmd.end());
                Bytes value{0x00};
                Bytes reply = scriptedCommand(st, c) ? *scriptedCommand(st, c) : printer_.command(c, where, st, form);
                value.insert(value.end(), reply.begin(), reply.end());
                found = Binding{o, tlv(0x04, value)};
            }
        }
        if (!found) {
            errorStatus = 2; // noSuchName
            errorIndex = static_cast<int>(i + 1);
        } else
            answers.push_back(*found);
    }
    if (busy(st)) {
        errorStatus = 3;
        errorIndex = 1;
    }
    if (const Fault* f = st.fault("snmp-error")) {
        printer_.faultApplied("snmp-error");
        errorStatus = static_cast<int>(f->value);
        errorIndex = 1;
    }
    if (st.fault("snmp-bad-id")) {
        printer_.faultApplied("snmp-bad-id");
        requestId = requestId == 0x7FFFFFFF ? 0 : requestId + 1;
    }
    // An error answers with the request's own bindings.
    const auto& out = errorStatus ? bindings : answers;
    Bytes list;
    for (const auto& b : out) {
        Bytes one = encodeOid(b.oid);
        one.insert(one.end(), b.value.begin(), b.value.end());
        Bytes seq = tlv(0x30, one);
        list.insert(list.end(), seq.begin(), seq.end());
    }
    Bytes body = integer(requestId);
    for (const Bytes& x : {integer(errorStatus), integer(errorIndex), tlv(0x30, list)})
        body.insert(body.end(), x.begin(), x.end());
    Bytes message = integer(0);
    for (const Bytes& x : {tlv(0x04, Bytes(community.begin(), community.end())), tlv(0xA2, body)})
        message.insert(message.end(), x.begin(), x.end());
    return tlv(0x30, message);
}

bool SnmpAgent::start(int port, int& bound, std::string& error) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &alen) != 0) {
        error = "cannot listen on udp 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        return false;
    }
    bound = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
    return true;
}

void SnmpAgent::stop() {
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void SnmpAgent::run() {
    std::vector<uint8_t> buf(65536);
    while (!stopping_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &flen);
        if (n < 0)
            continue;
        if (FirmwareStore* fw = printer_.firmware(); fw && fw->offline())
            continue; // restarting: the agent is silent
        auto answer = handle(buf.data(), static_cast<size_t>(n), "snmp");
        if (answer)
            ::sendto(fd_, answer->data(), answer->size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
    }
}

} // namespace sim
