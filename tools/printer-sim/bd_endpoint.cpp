#include "bd_endpoint.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono;

namespace sim {

int listenUnixSocket(const fs::path& path, std::string& error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof addr.sun_path) {
        error = "socket path too long: " + path.string();
        return -1;
    }
    std::strcpy(addr.sun_path, path.c_str());
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path.string() + " exists and is no socket";
            return -1;
        }
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0)
            ::close(probe);
        if (live) {
            error = "another emulator serves " + path.string();
            return -1;
        }
        ::unlink(path.c_str());
    }
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    mode_t old = ::umask(0177);
    int rc = fd < 0 ? -1 : ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (rc != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
        error = "cannot listen on " + path.string() + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

FrameReader::Result FrameReader::next(uint8_t& type, Bytes& payload, std::string& why) {
    if (buffer_.size() < 4)
        return Incomplete;
    uint32_t n = buffer_[0] | buffer_[1] << 8 | buffer_[2] << 16 | static_cast<uint32_t>(buffer_[3]) << 24;
    if (n == 0 || n > bdwire::kMaxFrame) {
        why = "frame length " + std::to_string(n);
        return Bad;
    }
    if (buffer_.size() - 4 < n)
        return Incomplete;
    type = buffer_[4];
    payload.assign(buffer_.begin() + 5, buffer_.begin() + 4 + n);
    buffer_.erase(buffer_.begin(), buffer_.begin() + 4 + n);
    return Ready;
}

Bytes frame(uint8_t type, int32_t result, const Bytes& data) {
    uint32_t n = static_cast<uint32_t>(1 + 4 + data.size());
    Bytes b;
    for (int k = 0; k < 4; ++k)
        b.push_back(static_cast<uint8_t>(n >> (8 * k)));
    b.push_back(type);
    for (int k = 0; k < 4; ++k)
        b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(result) >> (8 * k)));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

namespace {

bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

std::string channelName(uint32_t ch) {
    char t[16];
    std::snprintf(t, sizeof t, "0x%08X", ch);
    return t;
}

uint32_t u32(const Bytes& b) {
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

} // namespace

BdEndpoint::~BdEndpoint() {
    stop();
}

bool BdEndpoint::start(const fs::path& path, std::string& error) {
    fd_ = listenUnixSocket(path, error);
    if (fd_ < 0)
        return false;
    path_ = path;
    acceptor_ = std::thread([this] { acceptLoop(); });
    return true;
}

void BdEndpoint::stop() {
    stopping_ = true;
    if (acceptor_.joinable())
        acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& c : connections_)
        if (c.thread.joinable())
            c.thread.join();
    connections_.clear();
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    fd_ = -1;
}

void BdEndpoint::acceptLoop() {
    while (!stopping_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        std::lock_guard lock(mutex_);
        // Threads of connections that ended are joined as new ones come.
        connections_.remove_if([](Connection& k) {
            if (!*k.done)
                return false;
            k.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        connections_.push_back({std::thread([this, c, done] {
                                    serve(c);
                                    *done = true;
                                }),
                                done});
    }
}

void BdEndpoint::serve(int fd) {
    FrameReader reader;
    Channel channel;
    std::vector<uint8_t> buf(16384);
    bool open = true;
    while (open && !stopping_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0)
            break;
        reader.feed(buf.data(), static_cast<size_t>(n));
        uint8_t type;
        Bytes payload;
        std::string why;
        for (;;) {
            auto r = reader.next(type, payload, why);
            if (r == FrameReader::Incomplete)
                break;
            if (r == FrameReader::Bad) {
                printer_.refused("frame", why + "; connection dropped");
                open = false;
                break;
            }
            if (!request(fd, channel, type, payload)) {
                open = false;
                break;
            }
        }
    }
    ::close(fd);
}

// Garbage, truncation: what the channel's faults make of a reply.
Bytes BdEndpoint::shape(Bytes reply, const State& st, uint32_t ch) {
    if (st.fault("garbage", ch)) {
        printer_.faultApplied("garbage");
        uint32_t x = 0x2545F491;
        reply.resize(std::max<size_t>(reply.size(), 16));
        for (auto& b : reply) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<uint8_t>(x);
        }
    }
    if (const Fault* f = st.fault("truncate", ch)) {
        size_t keep = f->value < 0 ? 0 : static_cast<size_t>(f->value);
        if (keep < reply.size()) {
            printer_.faultApplied("truncate");
            reply.resize(keep);
        }
    }
    return reply;
}

// Sends one reply as an answer frame; the drop fault closes the connection halfway through it.
bool BdEndpoint::deliver(int fd, uint8_t type, Bytes reply, const State& st, uint32_t ch) {
    Bytes f = frame(type | bdwire::kAnswer, static_cast<int32_t>(reply.size()), reply);
    if (st.fault("drop", ch)) {
        printer_.faultApplied("drop");
        writeAll(fd, f.data(), f.size() / 2);
        return false;
    }
    return writeAll(fd, f.data(), f.size());
}

bool BdEndpoint::request(int fd, Channel& c, uint8_t type, const Bytes& payload) {
    const uint8_t answer = type | bdwire::kAnswer;
    auto say = [&](int32_t result, const Bytes& data = {}) {
        Bytes f = frame(answer, result, data);
        return writeAll(fd, f.data(), f.size());
    };
    State st = printer_.state();
    auto sleepUntil = [&](steady_clock::time_point t) {
        while (!stopping_ && steady_clock::now() < t)
            std::this_thread::sleep_for(std::min<steady_clock::duration>(t - steady_clock::now(), milliseconds(50)));
    };
    auto slowed = [&](uint32_t ch) {
        if (const Fault* f = st.fault("slow", ch)) {
            printer_.faultApplied("slow");
            return steady_clock::now() + milliseconds(f->value);
        }
        return steady_clock::now();
    };
    switch (type) {
    case bdwire::kGetChannels: {
        printer_.count("channels");
        auto list = channelList(st, printer_.config().connection);
        return say(static_cast<int32_t>(list.size()), channelEntries(list));
    }
    case bdwire::kGetDeviceId: {
        printer_.count("device-id");
        std::string id = printer_.deviceId(st);
        if (st.fault("wrong-model"))
            printer_.faultApplied("wrong-model");
        return say(0, Bytes(id.begin(), id.end()));
    }
    case bdwire::kOpenChannel: {
        printer_.count("open");
        if (payload.size() != 4 || c.number)
            return say(bdwire::kResultFailed);
        uint32_t ch = u32(payload);
        bool offered = false;
        for (const auto& e : channelList(st, printer_.config().connection))
            offered = offered || e.channel == ch;
        if (!offered)
            return say(bdwire::kResultFailed);
        if (st.fault("refuse-open", ch)) {
            printer_.faultApplied("refuse-open");
            return say(bdwire::kResultFailed);
        }
        c.number = ch;
        c.replies.clear();
        return say(++handles_);
    }
    case bdwire::kGetStatus: {
        printer_.count("status");
        if (!c.number)
            return say(bdwire::kResultNotOpen);
        if (st.fault("status-busy", c.number)) {
            printer_.faultApplied("status-busy");
            return say(bdwire::kResultBusy);
        }
        if (st.fault("no-reply", c.number)) {
            printer_.faultApplied("no-reply");
            return say(0);
        }
        sleepUntil(slowed(c.number));
        ReplyForm form = c.number == bdwire::kChannelLegacy ? ReplyForm::Hbm : st.reply;
        return deliver(fd, type, shape(statusReply(st, form), st, c.number), st, c.number);
    }
    case bdwire::kSend: {
        printer_.count("send");
        if (!c.number)
            return say(bdwire::kResultNotOpen);
        std::string where = channelName(c.number);
        std::optional<Bytes> reply;
        // A D4 print server's client wraps its commands in SNMP requests, sent as they are.
        if (!payload.empty() && payload[0] == 0x30)
            reply = agent_.handle(payload.data(), payload.size(), where + "/snmp");
        else
            reply = printer_.command(payload, where, st);
        if (st.fault("no-reply", c.number)) {
            printer_.faultApplied("no-reply");
            reply.reset();
        }
        if (reply)
            c.replies.push_back({shape(*reply, st, c.number), slowed(c.number)});
        return say(static_cast<int32_t>(payload.size()));
    }
    case bdwire::kReceive: {
        printer_.count("receive");
        if (!c.number)
            return say(bdwire::kResultNotOpen);
        uint32_t timeout = payload.size() == 4 ? std::min<uint32_t>(u32(payload), 60000) : 0;
        auto deadline = steady_clock::now() + milliseconds(timeout);
        if (c.replies.empty() || c.replies.front().ready > deadline) {
            sleepUntil(deadline);
            return say(bdwire::kResultNothing);
        }
        sleepUntil(c.replies.front().ready);
        Bytes reply = std::move(c.replies.front().reply);
        c.replies.pop_front();
        return deliver(fd, type, std::move(reply), st, c.number);
    }
    case bdwire::kCloseChannel:
        printer_.count("close");
        c.number = 0;
        c.replies.clear();
        return say(0);
    default:
        printer_.count("unknown");
        return say(bdwire::kResultFailed);
    }
}

} // namespace sim
