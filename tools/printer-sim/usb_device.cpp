#include "usb_device.h"
#include "drive_control_codes.h"
#include "hid_device.h"
#include "serial_line.h"
#include "vkr/devnode_protocol.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace sim {

namespace devnode = vkr::devnode;

// ---- the node server ----

struct NodeServer::Node {
    fs::path path;
    int listen = -1;
    std::shared_ptr<NodeHandler> handler;
    int connections = 0;
    bool gone = false;
};

NodeServer::NodeServer() {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_[0] = wake_[1] = -1;
}

NodeServer::~NodeServer() {
    stop();
    for (auto& c : connections_)
        ::close(c.fd);
    for (auto& n : nodes_) {
        if (n->listen >= 0)
            ::close(n->listen);
        if (!n->gone)
            ::unlink(n->path.c_str());
    }
    for (int fd : wake_)
        if (fd >= 0)
            ::close(fd);
}

bool NodeServer::add(const fs::path& path, std::shared_ptr<NodeHandler> handler, std::string& error) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof a.sun_path) {
        error = "node path too long: " + path.string();
        return false;
    }
    std::memcpy(a.sun_path, path.c_str(), path.native().size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::unlink(path.c_str());
    // The node is made 0600 from the start: no moment in which another user could connect.
    mode_t old = ::umask(0177);
    bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 16) == 0;
    ::umask(old);
    if (!ok) {
        error = "cannot serve " + path.string() + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    auto n = std::make_unique<Node>();
    n->path = path;
    n->listen = fd;
    n->handler = std::move(handler);
    nodes_.push_back(std::move(n));
    return true;
}

void NodeServer::remove(const fs::path& path) {
    for (auto& n : nodes_)
        if (n->path == path && !n->gone) {
            n->gone = true;
            ::close(n->listen);
            n->listen = -1;
            ::unlink(path.c_str());
            for (auto& c : connections_)
                if (c.node == n.get()) {
                    ::close(c.fd);
                    c.fd = -1;
                }
        }
}

void NodeServer::watch(int fd, std::function<void()> readable) {
    watched_.emplace_back(fd, std::move(readable));
}

void NodeServer::post(std::function<void()> f) {
    posted_.push_back(std::move(f));
}

void NodeServer::start() {
    thread_ = std::thread([this] { run(); });
}

void NodeServer::stop() {
    if (!thread_.joinable())
        return;
    stop_ = true;
    if (wake_[1] >= 0) {
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
    }
    thread_.join();
}

void NodeServer::answer(int fd, uint16_t type, const NodeHandler::Reply& r) {
    Bytes packet(devnode::kHeaderSize + r.bytes.size());
    devnode::FrameHeader h{static_cast<uint32_t>(r.bytes.size()), static_cast<uint16_t>(type | devnode::kAnswer), 0,
                           r.error};
    std::memcpy(packet.data(), &h, sizeof h);
    if (!r.bytes.empty())
        std::memcpy(packet.data() + devnode::kHeaderSize, r.bytes.data(), r.bytes.size());
    ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
}

// One request: answered now, or held until its handler has something (reads, reports not ready).
bool NodeServer::tryHeld(Connection& c) {
    const Bytes& p = *c.held;
    devnode::FrameHeader h;
    std::memcpy(&h, p.data(), sizeof h);
    Bytes payload(p.begin() + devnode::kHeaderSize, p.end());
    NodeHandler& handler = *c.node->handler;
    auto counted = [&](uint32_t& count, Bytes& rest) {
        if (payload.size() < 4)
            return false;
        std::memcpy(&count, payload.data(), 4);
        rest.assign(payload.begin() + 4, payload.end());
        return true;
    };
    uint32_t count = 0;
    Bytes rest;
    std::optional<NodeHandler::Reply> r;
    switch (h.type) {
    case devnode::kWrite:
        // The answer to a write is the u32 count taken.
        r = handler.write(payload);
        if (r->bytes.size() != 4)
            r->bytes.assign(4, 0);
        break;
    case devnode::kRead:
        if (!counted(count, rest))
            r = NodeHandler::Reply{kErrInvalidParameter, {}};
        else if ((r = handler.read(count)) && r->bytes.size() > count)
            r->bytes.resize(count);
        break;
    case devnode::kControl:
        if (!counted(count, rest))
            r = NodeHandler::Reply{kErrInvalidParameter, {}};
        else if ((r = handler.control(h.code, count, rest)) && r->bytes.size() > count)
            r->bytes.resize(count);
        break;
    case devnode::kGetFeature:
    case devnode::kGetInput:
        if (!counted(count, rest) || h.code > 0xFF)
            r = NodeHandler::Reply{kErrInvalidParameter, {}};
        else if ((r = handler.report(h.type, static_cast<uint8_t>(h.code), count, {})) && r->bytes.size() > count)
            r->bytes.resize(count);
        break;
    case devnode::kSetFeature:
    case devnode::kSetOutput:
        r = h.code > 0xFF || payload.empty() ? NodeHandler::Reply{kErrInvalidParameter, {}}
                                              : handler.report(h.type, static_cast<uint8_t>(h.code), 0, payload);
        if (r)
            r->bytes.clear();
        break;
    default:
        r = NodeHandler::Reply{kErrInvalidFunction, {}};
    }
    if (!r)
        return false;
    answer(c.fd, h.type, *r);
    c.held.reset();
    return true;
}

void NodeServer::serveRequest(Connection& c, const Bytes& packet) {
    devnode::FrameHeader h;
    if (packet.size() < devnode::kHeaderSize) {
        ::close(c.fd);
        c.fd = -1;
        return;
    }
    std::memcpy(&h, packet.data(), sizeof h);
    // A frame whose length is not the packet's is no request: the connection goes.
    if (h.length != packet.size() - devnode::kHeaderSize || h.length > devnode::kMaxPayload || (h.type & devnode::kAnswer)) {
        ::close(c.fd);
        c.fd = -1;
        return;
    }
    c.held = packet;
    tryHeld(c);
}

void NodeServer::run() {
    Bytes packet(devnode::kHeaderSize + devnode::kMaxPayload);
    auto lastTick = std::chrono::steady_clock::now();
    while (!stop_) {
        std::vector<pollfd> fds;
        fds.push_back({wake_[0], POLLIN, 0});
        for (auto& n : nodes_)
            fds.push_back({n->listen, static_cast<short>(n->listen >= 0 ? POLLIN : 0), 0});
        size_t firstConnection = fds.size();
        for (auto& c : connections_)
            fds.push_back({c.fd, static_cast<short>(c.held ? 0 : POLLIN), 0});
        size_t firstWatched = fds.size();
        for (auto& w : watched_)
            fds.push_back({w.first, POLLIN, 0});
        ::poll(fds.data(), fds.size(), 20);
        if (stop_)
            break;
        for (size_t i = 0; i < nodes_.size(); ++i) {
            if (!(fds[1 + i].revents & POLLIN))
                continue;
            int c = ::accept4(nodes_[i]->listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c >= 0) {
                connections_.push_back({c, nodes_[i].get(), std::nullopt});
                ++nodes_[i]->connections;
            }
        }
        for (size_t i = 0; i < firstWatched - firstConnection; ++i) {
            Connection& c = connections_[i];
            short ev = fds[firstConnection + i].revents;
            if (c.fd < 0)
                continue;
            if (ev & (POLLHUP | POLLERR)) {
                ::close(c.fd);
                c.fd = -1;
                continue;
            }
            if (!(ev & POLLIN))
                continue;
            ssize_t n = ::recv(c.fd, packet.data(), packet.size(), MSG_TRUNC);
            if (n <= 0 || static_cast<size_t>(n) > packet.size()) {
                ::close(c.fd);
                c.fd = -1;
                continue;
            }
            serveRequest(c, Bytes(packet.begin(), packet.begin() + n));
        }
        for (size_t i = 0; i < watched_.size(); ++i)
            if (fds[firstWatched + i].revents & (POLLIN | POLLHUP))
                watched_[i].second();
        auto now = std::chrono::steady_clock::now();
        if (now - lastTick >= std::chrono::milliseconds(50)) {
            lastTick = now;
            if (tick_)
                tick_();
        }
        // Held requests: a client that gave up hung up; the others are tried again.
        for (auto& c : connections_) {
            if (c.fd < 0 || !c.held)
                continue;
            pollfd p{c.fd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLIN))) {
                ::close(c.fd);
                c.fd = -1;
                continue;
            }
            tryHeld(c);
        }
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (it->fd >= 0) {
                ++it;
                continue;
            }
            Node* node = it->node;
            it = connections_.erase(it);
            if (--node->connections == 0 && !node->gone)
                node->handler->idle();
        }
        auto posted = std::exchange(posted_, {});
        for (auto& f : posted)
            f();
    }
}

// ---- the device ----

namespace {

Bytes count32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%04X", v & 0xFFFF);
    return b;
}

std::string numbered(const char* stem, int n) {
    char b[32];
    std::snprintf(b, sizeof b, "%s%03d", stem, n);
    return b;
}

std::string jsonText(const std::string& s) {
    std::string o = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            o += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
            continue;
        }
        o += c;
    }
    return o + "\"";
}

// A USB string descriptor: length, type 3, UTF-16LE.
void stringDescriptor(Bytes& b, const std::string& s) {
    size_t n = std::min<size_t>(s.size(), 126);
    b.push_back(static_cast<uint8_t>(2 + 2 * n));
    b.push_back(0x03);
    for (size_t i = 0; i < n; ++i) {
        b.push_back(static_cast<uint8_t>(s[i]));
        b.push_back(0);
    }
}

bool processAlive(long pid) {
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// The ports of a hub that a running server's device already holds.
std::vector<long> takenPorts(const fs::path& dir, const std::string& hub) {
    std::vector<long> taken;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.rfind("dev-", 0) != 0)
            continue;
        std::ifstream in(it->path());
        std::string line, h;
        long pid = 0, port = 0;
        while (std::getline(in, line)) {
            auto value = [&](const char* key) -> std::optional<std::string> {
                size_t n = std::strlen(key);
                if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == '=')
                    return line.substr(n + 1);
                return std::nullopt;
            };
            if (auto v = value("Pid"))
                pid = std::atol(v->c_str());
            else if (auto v2 = value("Hub"))
                h = *v2;
            else if (auto v3 = value("Port"); v3 && port == 0)
                port = std::atol(v3->c_str());
        }
        if (h == hub && processAlive(pid))
            taken.push_back(port);
    }
    return taken;
}

long rootPorts(const fs::path& dir, const std::string& hub) {
    std::ifstream in(dir / "topology.ini");
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '[')
            section = line;
        else if (section == "[HCD" + hub + "]" && line.rfind("RootPorts=", 0) == 0)
            return std::atol(line.c_str() + 10);
    }
    return 0;
}

} // namespace

class Device {
public:
    Device(Printer& printer, const DeviceModel& model, std::string modelName, LocalOptions o, JobSink jobs)
        : printer_(printer), model_(model), modelName_(std::move(modelName)), o_(std::move(o)), jobs_(std::move(jobs)),
          d4_(model_.d4PacketSize, [this](uint8_t socket, const Bytes& p) { return channelRequest(socket, p); }),
          usbDialogue_(facts("usb")), lptDialogue_(facts("lpt", true)), comDialogue_(facts("com", true)) {
        if (o_.deviceType < 0)
            o_.deviceType = model_.deviceType;
        if (FirmwareStore* fw = printer_.firmware()) {
            size_t limit = std::max<size_t>(model_.flashSize, 4u << 20) + 65536;
            usbIntake_ = std::make_unique<StreamIntake>(*fw, "usb", limit);
            d4Intake_ = std::make_unique<StreamIntake>(*fw, "usb-d4", limit);
            lptIntake_ = std::make_unique<StreamIntake>(*fw, "lpt", limit);
            comIntake_ = std::make_unique<StreamIntake>(*fw, "com", limit, true);
            fw->onChange([this] { changed(); });
        }
        identity_ = printer_.state().device.identity;
        lastStateIdentity_ = identity_;
    }

    bool start(std::string& endpoints, std::string& error);
    void stop() {
        server_.stop();
        if (!busFile_.empty()) {
            std::error_code ec;
            fs::remove(busFile_, ec);
        }
    }

    // ---- shared by the nodes ----
    State state() {
        State st = printer_.state();
        if (st.device.identity != lastStateIdentity_)
            identity_ = lastStateIdentity_ = st.device.identity; // the script changed it: follow
        st.device.identity = identity_;
        return st;
    }
    std::string localDeviceId(const State& st) { return usbDeviceId(st, modelName_, model_); }
    void log(const std::string& where, const std::string& what, const Bytes& request, const Bytes& reply) {
        printer_.record(where, request, reply, what);
        changed();
    }
    void changed() { dirty_ = true; }

    // The printer-class stream: packet mode first, else the plain dialogue and print data.
    NodeHandler::Reply printerWrite(const Bytes& b) {
        State st = state();
        ++writes_;
        if (const Fault* f = st.fault("usbprn-stall"); f && stalled_ < f->value) {
            ++stalled_;
            taken_ = 0;
            changed();
            return {0, count32(0)};
        }
        Bytes out;
        Bytes passOn = b;
        if (usbIntake_ && !d4_.active() &&
            usbIntake_->feed(b.data(), b.size(), st, passOn) != StreamIntake::Step::NotMine) {
            taken_ += static_cast<uint32_t>(b.size());
            if (usbIntake_->cut())
                server_.post([this] { followFirmware(); });
            changed();
            return {0, count32(static_cast<uint32_t>(b.size()))};
        }
        if (!d4_.write(passOn.data(), passOn.size(), st, out))
            plain(usbDialogue_, "usb", passOn, st, out);
        if (usbDialogue_.cut())
            server_.post([this] { followFirmware(); });
        usbOut_.insert(usbOut_.end(), out.begin(), out.end());
        taken_ += static_cast<uint32_t>(b.size());
        if (const Fault* f = st.fault("unplug-after"); f && writes_ >= f->value)
            server_.post([this] { unplug(); });
        changed();
        return {0, count32(static_cast<uint32_t>(b.size()))};
    }
    void plain(PlainDialogue& d, const std::string& where, const Bytes& b, const State& st, Bytes& out, bool garbled = false) {
        Bytes data;
        d.setDeviceId(localDeviceId(st));
        d.feed(b.data(), b.size(), st, out, data, garbled);
        for (const auto& line : d.takeLog())
            printer_.record(where, {}, {}, line);
        if (!data.empty() && jobs_.data) {
            jobs_.data(data.data(), data.size());
            jobOpen_ = true;
        }
    }
    std::optional<NodeHandler::Reply> take(Bytes& queue, uint32_t max) {
        if (queue.empty())
            return std::nullopt;
        size_t n = std::min<size_t>(queue.size(), max);
        Bytes b(queue.begin(), queue.begin() + static_cast<long>(n));
        queue.erase(queue.begin(), queue.begin() + static_cast<long>(n));
        return NodeHandler::Reply{0, b};
    }
    void jobEnd(PlainDialogue& d, StreamIntake* intake, StreamIntake* intake2 = nullptr) {
        State st = state();
        for (StreamIntake* i : {intake, intake2})
            if (i)
                i->end(st);
        Bytes data;
        d.flush(data);
        if (!data.empty() && jobs_.data) {
            jobs_.data(data.data(), data.size());
            jobOpen_ = true;
        }
        if (jobOpen_ && jobs_.end)
            jobs_.end();
        jobOpen_ = false;
    }
    NodeHandler::Reply printerControl(uint32_t code, const Bytes& in) {
        State st = state();
        switch (code) {
        case ioctl::kGet1284Id: {
            // The id text alone, NUL-terminated: our printer-class device gives no length prefix.
            std::string id = localDeviceId(st);
            Bytes b(id.begin(), id.end());
            b.push_back(0);
            return {0, b};
        }
        case ioctl::kLptStatus:
            return {0, {static_cast<uint8_t>(st.device.ready ? 0x18 : 0x10)}};
        case ioctl::kSoftReset:
            reset("soft reset");
            return {0, {}};
        case ioctl::kVendorSet:
        case ioctl::kVendorGet: {
            if (in.empty())
                return {kErrInvalidParameter, {}};
            uint8_t request = in[0];
            ++vendor_[request];
            changed();
            if (code == ioctl::kVendorGet)
                return request == 0x12 ? NodeHandler::Reply{0, count32(taken_)} : NodeHandler::Reply{kErrInvalidParameter, {}};
            if (request == 0x11)
                taken_ = 0;
            else if (request == 0x7F)
                reset("vendor reset");
            else if (request != 0x20 && request != 0x21)
                return {kErrInvalidParameter, {}};
            return {0, {}};
        }
        }
        return {kErrInvalidFunction, {}};
    }
    void reset(const std::string& why) {
        d4_.reset();
        usbDialogue_ = PlainDialogue(facts("usb"));
        usbOut_.clear();
        ++resets_;
        printer_.record("usb", {}, {}, why);
        changed();
    }

    Bytes channelRequest(uint8_t socket, const Bytes& p) {
        State st = state();
        bool command = p.size() >= 4 && std::isalpha(p[0]) && std::isalpha(p[1]) &&
                       static_cast<size_t>(p[2] | p[3] << 8) == p.size() - 4;
        if (socket == kD4Control || command)
            return printer_.command(p, socket == kD4Control ? "usb-d4-control" : "usb-d4-data", st);
        // The check commands the state scripts are answered on the data channel as on the raw port.
        for (const auto& [check, answer] : st.net.netCommands)
            if (check == p)
                return answer;
        Bytes passOn = p;
        if (d4Intake_ && d4Intake_->feed(p.data(), p.size(), st, passOn) != StreamIntake::Step::NotMine) {
            if (d4Intake_->cut())
                server_.post([this] { followFirmware(); });
            return {};
        }
        if (jobs_.data && !passOn.empty()) {
            jobs_.data(passOn.data(), passOn.size());
            jobOpen_ = true;
        }
        return {};
    }

    // ---- the maker's driver device ----
    struct SubNode {
        std::string name;
        Bytes timeouts = Bytes(16, 0);
        bool flowOff = false;
        uint32_t lastWrite = 0;
    };
    NodeHandler::Reply vkusbControl(SubNode& s, uint32_t code, const Bytes& in) {
        State st = state();
        changed();
        switch (code) {
        case ioctl::kSetTimeouts:
            if (in.size() != 16)
                return {kErrInvalidParameter, {}};
            s.timeouts = in;
            return {0, {}};
        case ioctl::kGetTimeouts:
            return {0, s.timeouts};
        case ioctl::kWrittenCount:
            return {0, count32(s.lastWrite)};
        case ioctl::kStatusWord: {
            uint32_t w = (st.device.ready && !st.fault("status-busy") ? 0 : 1) | (s.flowOff ? 0 : 2);
            return {0, count32(w)};
        }
        case ioctl::kFlowControl:
            if (in.size() < 2)
                return {kErrInvalidParameter, {}};
            s.flowOff = in[0] == 2;
            return {0, {}};
        case ioctl::kReset:
            reset("driver reset");
            return {0, count32(0)};
        case ioctl::kDeviceDescriptor: {
            Bytes d{18, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 64,
                    static_cast<uint8_t>(model_.vendorId), static_cast<uint8_t>(model_.vendorId >> 8),
                    static_cast<uint8_t>(model_.productPrinter), static_cast<uint8_t>(model_.productPrinter >> 8),
                    static_cast<uint8_t>(model_.bcdDevice), static_cast<uint8_t>(model_.bcdDevice >> 8), 1, 2, 3, 1};
            return {0, d};
        }
        case ioctl::kDriverVersion:
            return {0, count32(0x0100)};
        case ioctl::kStrings: {
            Bytes b{4, 0x03, 0x09, 0x04}; // the language list first
            for (const auto& t : model_.strings)
                stringDescriptor(b, t);
            return {0, b};
        }
        case ioctl::kSerialString: {
            Bytes b;
            stringDescriptor(b, model_.serial);
            return {0, b};
        }
        case ioctl::kPortStatus:
            return {0, count32(0x04)}; // enabled and connected
        }
        return {kErrInvalidFunction, {}};
    }

    // ---- the disc drive ----
    NodeHandler::Reply discControl(uint32_t code, const Bytes& in) {
        State st = state();
        if (code == drivecontrol::kPrepare || code == drivecontrol::kState || code == drivecontrol::kRelease) {
            const char* names[] = {"drive prepare", "drive state", "drive release"};
            const char* what = names[(code - drivecontrol::kPrepare) / 4];
            ++driveOps_[what];
            printer_.record("disc", in, {}, what);
            changed();
            if (code == drivecontrol::kState)
                return {0, count32(identity_ == Identity::Drive ? 0 : drivecontrol::kStateNeedsNothing)};
            if (code == drivecontrol::kRelease && in.size() != 4)
                return {kErrInvalidParameter, {}};
            return {0, {}};
        }
        if (st.device.filter == Filter::Unsupported)
            return {kErrNotSupported, {}};
        Filter& f = filter_ ? *filter_ : (filter_ = st.device.filter, *filter_);
        printer_.record("disc", count32(code), {}, "filter control");
        changed();
        if (code == ioctl::kFilterState)
            return {0, count32(f == Filter::On ? 1 : 0)};
        if (code == ioctl::kFilterOn || code == ioctl::kFilterOff) {
            f = code == ioctl::kFilterOn ? Filter::On : Filter::Off;
            return {0, {}};
        }
        return {kErrInvalidFunction, {}};
    }

    // ---- the bus ----
    void switchIdentity() {
        identity_ = Identity::Printer;
        ++switches_;
        server_.post([this] {
            std::string error;
            if (!attach(error))
                std::fprintf(stderr, "printer-sim: %s\n", error.c_str());
        });
        changed();
    }
    void unplug() {
        if (busFile_.empty())
            return;
        std::error_code ec;
        fs::remove(busFile_, ec);
        for (const auto& n : nodePaths_)
            server_.remove(n);
        nodePaths_.clear();
        unplugged_ = true;
        changed();
    }
    bool attach(std::string& error);

    void tick() {
        if (hid_)
            hid_->tick();
        followFirmware();
        State st = state();
        if (com_) {
            // A line switch takes effect once its answer (none) is out.
            if (auto sw = comDialogue_.takeLineSwitch()) {
                LineSettings s;
                if (settingsFromSr(*sw, s))
                    com_->use(s);
                changed();
            }
        }
        if (dirty_)
            writeDeviceJson(st);
    }
    void comReadable() {
        Bytes in, out;
        bool garbled = false;
        if (!com_->read(in, garbled))
            return;
        State st = state();
        FirmwareStore* fw = printer_.firmware();
        if (fw && fw->offline())
            return; // restarting: the line is mute and what came is lost
        Bytes passOn = in;
        if (comIntake_ && !garbled && comIntake_->feed(in.data(), in.size(), st, passOn) != StreamIntake::Step::NotMine) {
            // Silent while it takes blocks; a refused block gets its reason.
            com_->write(comIntake_->takeReply(), false);
            changed();
            return;
        }
        plain(comDialogue_, "com", passOn, st, out, garbled);
        if (auto sw = comDialogue_.takeLineSwitch()) {
            LineSettings s;
            if (settingsFromSr(*sw, s))
                com_->use(s);
        }
        com_->write(out, st.device.xonNoise);
        changed();
    }

    void writeDeviceJson(const State& st);

    DeviceFacts facts(const char* where, bool statusAfterSwitch = false) {
        return DeviceFacts{&model_, modelName_, {}, printer_.firmware(), where, statusAfterSwitch};
    }

    // A commit or a power cut takes the printer away for its restart: every side leaves the bus and
    // comes back when the restart is over.
    void followFirmware() {
        FirmwareStore* fw = printer_.firmware();
        if (!fw)
            return;
        bool away = fw->offline();
        // A restart starts the serial line again on the printer's own settings, whatever speed the host
        // had negotiated before.
        if (com_ && away && !comRestarting_) {
            LineSettings own;
            if (settingsFromSr(model_.lineSettings.empty() ? model_.serialSettings : model_.lineSettings,
                               own))
                com_->use(own);
        }
        comRestarting_ = away;
        if (busFile_.empty())
            return;
        if (away && !restarting_) {
            restarting_ = true;
            unplug();
            d4_.reset();
            usbDialogue_ = PlainDialogue(facts("usb"));
            usbOut_.clear();
            for (auto* i : {usbIntake_.get(), d4Intake_.get(), lptIntake_.get(), comIntake_.get()})
                if (i)
                    i->reset();
            printer_.record("usb", {}, {}, "restart");
        } else if (!away && restarting_) {
            restarting_ = false;
            unplugged_ = false;
            std::string error;
            if (!attach(error))
                std::fprintf(stderr, "printer-sim: %s\n", error.c_str());
        }
    }

    bool comRestarting_ = false;
    Printer& printer_;
    const DeviceModel& model_;
    std::string modelName_;
    LocalOptions o_;
    JobSink jobs_;
    NodeServer server_;
    D4Peripheral d4_;
    PlainDialogue usbDialogue_, lptDialogue_, comDialogue_;
    Bytes usbOut_, lptOut_;
    std::shared_ptr<HidNode> hid_;
    std::unique_ptr<SerialLine> com_;
    SubNode vk_{"VK"}, dm_{"DM"};
    Identity identity_ = Identity::Printer, lastStateIdentity_ = Identity::Printer;
    std::optional<Filter> filter_;
    fs::path devDir_, busFile_;
    std::string hub_, location_;
    long port_ = 0;
    std::vector<fs::path> nodePaths_;
    std::atomic<bool> dirty_{true};
    bool jobOpen_ = false, unplugged_ = false, restarting_ = false;
    std::unique_ptr<StreamIntake> usbIntake_, d4Intake_, lptIntake_, comIntake_;
    uint32_t taken_ = 0;
    long writes_ = 0, stalled_ = 0, resets_ = 0, switches_ = 0;
    std::map<int, long> vendor_;
    std::map<std::string, long> driveOps_;
};

namespace {

class FnNode : public NodeHandler {
public:
    std::function<Reply(const Bytes&)> onWrite;
    std::function<std::optional<Reply>(uint32_t)> onRead;
    std::function<Reply(uint32_t, uint32_t, const Bytes&)> onControl;
    std::function<void()> onIdle;
    Reply write(const Bytes& b) override { return onWrite ? onWrite(b) : NodeHandler::write(b); }
    std::optional<Reply> read(uint32_t n) override { return onRead ? onRead(n) : NodeHandler::read(n); }
    Reply control(uint32_t code, uint32_t out, const Bytes& in) override {
        return onControl ? onControl(code, out, in) : NodeHandler::control(code, out, in);
    }
    void idle() override {
        if (onIdle)
            onIdle();
    }
};

} // namespace

bool Device::attach(std::string& error) {
    State st = state();
    // The nodes of the side that is attached now; the others leave.
    for (const auto& n : nodePaths_)
        server_.remove(n);
    nodePaths_.clear();
    bool hidSide = o_.hid || o_.deviceType == 130 || identity_ == Identity::Drive;
    bool printerSide = o_.deviceType != 130 && identity_ == Identity::Printer;
    bool discSide = o_.deviceType != 130 && identity_ == Identity::Drive;
    std::string printerNode = numbered("USB", o_.usbPort), hidNode = numbered("VKHID", o_.usbPort),
                discNode = numbered("VKDISC", o_.usbPort), vkusbNode = numbered("VKUSB", o_.vkusb);
    auto serve = [&](const fs::path& p, std::shared_ptr<NodeHandler> h) {
        if (!server_.add(p, std::move(h), error))
            return false;
        nodePaths_.push_back(p);
        return true;
    };
    if (printerSide) {
        auto n = std::make_shared<FnNode>();
        n->onWrite = [this](const Bytes& b) { return printerWrite(b); };
        n->onRead = [this](uint32_t max) { return take(usbOut_, max); };
        n->onControl = [this](uint32_t code, uint32_t, const Bytes& in) { return printerControl(code, in); };
        n->onIdle = [this] { jobEnd(usbDialogue_, usbIntake_.get(), d4Intake_.get()); };
        if (!serve(devDir_ / printerNode, n))
            return false;
        if (o_.vkusb > 0) {
            std::error_code ec;
            fs::create_directories(devDir_ / vkusbNode, ec);
            fs::permissions(devDir_ / vkusbNode, fs::perms::owner_all, ec);
            for (SubNode* s : {&vk_, &dm_}) {
                auto v = std::make_shared<FnNode>();
                v->onControl = [this, s](uint32_t code, uint32_t, const Bytes& in) { return vkusbControl(*s, code, in); };
                if (s == &vk_) {
                    v->onWrite = [this, s](const Bytes& b) {
                        auto r = printerWrite(b);
                        s->lastWrite = static_cast<uint32_t>(b.size());
                        return r;
                    };
                    v->onRead = [this](uint32_t max) { return take(usbOut_, max); };
                    v->onIdle = [this] { jobEnd(usbDialogue_, usbIntake_.get(), d4Intake_.get()); };
                } else {
                    v->onWrite = [s](const Bytes& b) {
                        s->lastWrite = static_cast<uint32_t>(b.size());
                        return NodeHandler::Reply{0, count32(static_cast<uint32_t>(b.size()))};
                    };
                }
                if (!serve(devDir_ / vkusbNode / s->name, v))
                    return false;
            }
        }
    }
    if (hidSide) {
        if (!hid_) {
            HidHost host;
            host.state = [this] { return state(); };
            host.deviceId = [this] { return localDeviceId(state()); };
            host.switchIdentity = [this] { switchIdentity(); };
            host.log = [this](const std::string& what, const Bytes& req, const Bytes& rep) { log("hid", what, req, rep); };
            host.firmware = printer_.firmware();
            host.cut = [this] { server_.post([this] { followFirmware(); }); };
            hid_ = std::make_shared<HidNode>(model_, modelName_, host);
        }
        if (!serve(devDir_ / hidNode, hid_))
            return false;
    }
    if (discSide) {
        auto n = std::make_shared<FnNode>();
        n->onControl = [this](uint32_t code, uint32_t, const Bytes& in) { return discControl(code, in); };
        if (!serve(devDir_ / discNode, n))
            return false;
    }
    // The description the platform's bus reads: the composite device's own 3-port hub at L.
    std::ostringstream d;
    d << "; written by printer-sim " << o_.name << " while it runs\n[Device]\nPid=" << ::getpid() << "\nHub=" << hub_
      << "\nPort=" << port_ << "\nInternalHubPorts=3\nVendorId=" << hex4(model_.vendorId)
      << "\nProductId=" << hex4(model_.productHid) << "\n";
    int k = 0;
    auto function = [&](int port, uint16_t product) {
        ++k;
        d << "[Function " << k << "]\nPort=" << port << "\nVendorId=" << hex4(model_.vendorId)
          << "\nProductId=" << hex4(product) << "\nBcdDevice=" << hex4(model_.bcdDevice) << "\nSerial=" << model_.serial
          << "\n";
        for (size_t i = 0; i < model_.strings.size(); ++i)
            d << "String" << i + 1 << "=" << model_.strings[i] << "\n";
    };
    if (hidSide) {
        function(1, model_.productHid);
        d << "[Function " << k << " Interface 1]\nClass=hid\nNode=" << hidNode << "\nInputLength=" << model_.hidCommandLength
          << "\nOutputLength=" << model_.hidCommandLength << "\nFeatureLength=" << model_.hidStatusLength
          << "\nFeatureCaps=1:" << model_.hidCommandLength - 1 << ",2:" << model_.hidDataLength - 1
          << ",3:" << model_.hidStatusLength - 1 << "\n";
    }
    if (printerSide) {
        function(2, model_.productPrinter);
        d << "[Function " << k << " Interface 1]\nClass=printer\nNode=" << printerNode << "\nBaseName=USB\nPortNumber="
          << o_.usbPort << "\n";
        if (o_.vkusb > 0)
            d << "[Function " << k << " Interface 2]\nClass=vkusb\nNode=" << vkusbNode << "\n";
    }
    if (discSide) {
        function(3, model_.productDrive);
        d << "[Function " << k << " Interface 1]\nClass=disc\nNode=" << discNode << "\n";
    }
    fs::path tmp = busFile_;
    tmp += ".tmp";
    {
        std::ofstream f(tmp, std::ios::trunc);
        f << d.str();
        if (!f.flush()) {
            error = "cannot write " + tmp.string();
            return false;
        }
    }
    std::error_code ec;
    fs::rename(tmp, busFile_, ec);
    if (ec) {
        error = "cannot write " + busFile_.string() + ": " + ec.message();
        return false;
    }
    changed();
    return true;
}

bool Device::start(std::string& endpoints, std::string& error) {
    devDir_ = o_.machine / "dev";
    std::error_code ec;
    fs::create_directories(devDir_ / "usb", ec);
    if (o_.usb) {
        fs::path usbDir = devDir_ / "usb";
        if (o_.usbHub && !o_.usbHub->empty()) {
            size_t colon = o_.usbHub->find(':');
            hub_ = o_.usbHub->substr(0, colon);
            port_ = colon == std::string::npos ? 0 : std::atol(o_.usbHub->c_str() + colon + 1);
            if (port_ < 1) {
                error = "--usb needs HUB:PORT";
                return false;
            }
        } else {
            hub_ = "0";
            long ports = rootPorts(usbDir, hub_);
            auto taken = takenPorts(usbDir, hub_);
            for (long p = 1; p <= ports && port_ == 0; ++p)
                if (std::find(taken.begin(), taken.end(), p) == taken.end())
                    port_ = p;
            if (port_ == 0) {
                error = "no free port on the root hub of " + (usbDir / "topology.ini").string();
                return false;
            }
        }
        location_ = hub_ + "." + std::to_string(port_);
        busFile_ = usbDir / ("dev-" + location_ + ".ini");
        if (!attach(error))
            return false;
        endpoints += "usb-location " + location_ + "\n";
        endpoints += "usb-port " + numbered("USB", o_.usbPort) + "\n";
    }
    if (o_.lpt > 0) {
        std::string name = "LPT" + std::to_string(o_.lpt);
        auto n = std::make_shared<FnNode>();
        n->onWrite = [this](const Bytes& b) {
            State st = state();
            Bytes out, passOn = b;
            if (lptIntake_ && lptIntake_->feed(b.data(), b.size(), st, passOn) != StreamIntake::Step::NotMine) {
                if (lptIntake_->cut())
                    server_.post([this] { followFirmware(); });
                changed();
                return NodeHandler::Reply{0, count32(static_cast<uint32_t>(b.size()))};
            }
            plain(lptDialogue_, "lpt", passOn, st, out);
            if (lptDialogue_.cut())
                server_.post([this] { followFirmware(); });
            lptOut_.insert(lptOut_.end(), out.begin(), out.end());
            changed();
            return NodeHandler::Reply{0, count32(static_cast<uint32_t>(b.size()))};
        };
        n->onRead = [this](uint32_t max) { return take(lptOut_, max); };
        n->onControl = [this](uint32_t code, uint32_t, const Bytes&) -> NodeHandler::Reply {
            if (code != ioctl::kParQueryDeviceId)
                return {kErrInvalidFunction, {}};
            std::string id = localDeviceId(state());
            Bytes b(id.begin(), id.end());
            b.push_back(0);
            return {0, b};
        };
        n->onIdle = [this] { jobEnd(lptDialogue_, lptIntake_.get()); };
        if (!server_.add(devDir_ / name, n, error))
            return false;
        endpoints += "lpt " + name + "\n";
    }
    if (o_.com > 0) {
        std::string name = "COM" + std::to_string(o_.com);
        com_ = std::make_unique<SerialLine>();
        LineSettings initial;
        settingsFromSr(model_.lineSettings.empty() ? model_.serialSettings : model_.lineSettings, initial);
        if (!com_->open(devDir_ / name, initial, error))
            return false;
        server_.watch(com_->fd(), [this] { comReadable(); });
        endpoints += "com " + name + "\n";
    }
    server_.onTick([this] { tick(); });
    server_.start();
    return true;
}

void Device::writeDeviceJson(const State& st) {
    dirty_ = false;
    const fs::path& out = printer_.config().out;
    if (out.empty())
        return;
    std::ostringstream j;
    j << "{\n  \"identity\": \"" << (identity_ == Identity::Printer ? "printer" : "drive") << "\",\n"
      << "  \"mode-digit\": " << modeDigit(st) << ",\n"
      << "  \"device-type\": " << o_.deviceType << ",\n"
      << "  \"version\": " << jsonText(runningVersion(model_, st)) << ",\n"
      << "  \"usb-location\": " << jsonText(location_) << ",\n"
      << "  \"attached\": " << (!busFile_.empty() && !unplugged_ ? "true" : "false") << ",\n"
      << "  \"packet-mode\": " << d4_.json() << ",\n"
      << "  \"rcc\": " << (usbDialogue_.rcc() || comDialogue_.rcc() || lptDialogue_.rcc() ? "true" : "false") << ",\n";
    if (com_) {
        j << "  \"line\": {\"emulator\": " << jsonText(settingsText(com_->mine()))
          << ", \"host\": " << jsonText(settingsText(com_->host())) << ", \"noise\": " << com_->noise() << "},\n";
    }
    j << "  \"filter\": " << jsonText(!filter_ ? "state" : *filter_ == Filter::On ? "on" : "off") << ",\n"
      << "  \"counters\": {\"writes\": " << writes_ << ", \"stalled\": " << stalled_ << ", \"taken\": " << taken_
      << ", \"resets\": " << resets_ + usbDialogue_.resets() + comDialogue_.resets() + lptDialogue_.resets()
      << ", \"switches\": " << switches_ << ", \"rcc-frames\": "
      << usbDialogue_.frames() + comDialogue_.frames() + lptDialogue_.frames()
      << ", \"rcc-refused\": " << usbDialogue_.refused() + comDialogue_.refused() + lptDialogue_.refused()
      << ", \"hid-commands\": " << (hid_ ? hid_->commands() : 0) << ", \"drive\": {";
    bool firstOp = true;
    for (const auto& [op, n] : driveOps_) {
        j << (firstOp ? "" : ", ") << jsonText(op) << ": " << n;
        firstOp = false;
    }
    j << "}, \"vendor\": {";
    bool first = true;
    for (const auto& [request, n] : vendor_) {
        j << (first ? "" : ", ") << "\"" << hex4(static_cast<unsigned>(request)) << "\": " << n;
        first = false;
    }
    j << "}}";
    if (FirmwareStore* fw = printer_.firmware())
        j << ",\n  " << fw->json();
    j << "\n}\n";
    std::error_code ec;
    fs::create_directories(out, ec);
    fs::path tmp = out / "device.json.tmp";
    {
        std::ofstream f(tmp, std::ios::trunc);
        f << j.str();
    }
    fs::rename(tmp, out / "device.json", ec);
}

LocalEndpoints::LocalEndpoints(Printer& printer, const DeviceModel& model, std::string modelName,
                               LocalOptions options, JobSink jobs)
    : device_(std::make_unique<Device>(printer, model, std::move(modelName), std::move(options), std::move(jobs))) {}

LocalEndpoints::~LocalEndpoints() {
    stop();
}

bool LocalEndpoints::start(std::string& endpoints, std::string& error) {
    return device_->start(endpoints, error);
}

void LocalEndpoints::stop() {
    if (device_)
        device_->stop();
}

} // namespace sim
