#include "vkr/testing/fake_usb_device.h"
#include "vkr/machine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vkr::testing {

namespace {

constexpr uint32_t kInvalidFunction = 1;

uint32_t u32(const std::vector<uint8_t>& p) {
    uint32_t v = 0;
    if (p.size() >= 4)
        std::memcpy(&v, p.data(), 4);
    return v;
}

} // namespace

FakeNode::FakeNode(std::string name) : name_(std::move(name)) {
    path_ = machine::root() / "dev" / name_;
    fs::create_directories(path_.parent_path());
    fs::remove(path_);
    listen_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path_.native().size() >= sizeof addr.sun_path)
        throw std::runtime_error("node path too long: " + path_.string());
    std::strcpy(addr.sun_path, path_.c_str());
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(path_.c_str(), 0600) != 0 || ::listen(listen_, 16) != 0)
        throw std::runtime_error("cannot serve " + path_.string());
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { serve(); });
}

FakeNode::~FakeNode() {
    die();
    std::error_code ec;
    fs::remove(path_, ec);
    ::close(wake_);
}

void FakeNode::die() {
    {
        std::lock_guard g(lock_);
        if (stop_)
            return;
        stop_ = true;
    }
    wake();
    if (thread_.joinable())
        thread_.join();
    ::close(listen_);
    for (auto& c : connections_)
        ::close(c.fd);
    connections_.clear();
}

void FakeNode::wake() {
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

void FakeNode::answer(uint16_t type, uint32_t code, FakeAnswer a) {
    std::lock_guard g(lock_);
    script_[{type, code}] = std::move(a);
}

void FakeNode::feed(std::vector<uint8_t> bytes) {
    {
        std::lock_guard g(lock_);
        input_.insert(input_.end(), bytes.begin(), bytes.end());
    }
    wake();
}

void FakeNode::hold(uint16_t type) {
    std::lock_guard g(lock_);
    held_.push_back(type);
}

void FakeNode::release() {
    {
        std::lock_guard g(lock_);
        held_.clear();
    }
    wake();
}

std::vector<uint8_t> FakeNode::written() const {
    std::lock_guard g(lock_);
    return written_;
}

std::vector<FakeRequest> FakeNode::requests() const {
    std::lock_guard g(lock_);
    return requests_;
}

std::vector<uint8_t> FakeNode::feature(uint8_t id) const {
    std::lock_guard g(lock_);
    auto it = features_.find(id);
    return it == features_.end() ? std::vector<uint8_t>() : it->second;
}

bool FakeNode::waitForRequests(size_t count) const {
    std::unique_lock g(lock_);
    return changed_.wait_for(g, std::chrono::seconds(10), [&] { return requests_.size() >= count; });
}

void FakeNode::send(int fd, uint16_t type, const FakeAnswer& a) {
    std::vector<uint8_t> packet;
    if (a.raw) {
        packet = *a.raw;
    } else {
        devnode::FrameHeader h{static_cast<uint32_t>(a.bytes.size()),
                               static_cast<uint16_t>(type | devnode::kAnswer), 0, a.error};
        packet.resize(sizeof h + a.bytes.size());
        std::memcpy(packet.data(), &h, sizeof h);
        if (!a.bytes.empty())
            std::memcpy(packet.data() + sizeof h, a.bytes.data(), a.bytes.size());
    }
    (void)::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
}

bool FakeNode::tryAnswer(Connection& c) {
    const FakeRequest& r = *c.pending;
    if (std::find(held_.begin(), held_.end(), r.type) != held_.end())
        return false;
    // The poll that brought us here can predate the client's hang-up (a cancelled transfer): what it
    // would be given, bytes fed meanwhile among them, stays for the next request. The next poll drops it.
    pollfd gone{c.fd, 0, 0};
    if (::poll(&gone, 1, 0) > 0 && (gone.revents & (POLLHUP | POLLERR)))
        return false;
    auto scripted = script_.find({r.type, r.code});
    FakeAnswer a;
    if (scripted != script_.end()) {
        a = scripted->second;
        if (r.type == devnode::kWrite)
            written_.insert(written_.end(), r.payload.begin(), r.payload.end());
    } else {
        switch (r.type) {
        case devnode::kWrite: {
            written_.insert(written_.end(), r.payload.begin(), r.payload.end());
            uint32_t n = static_cast<uint32_t>(r.payload.size());
            a.bytes.resize(4);
            std::memcpy(a.bytes.data(), &n, 4);
            break;
        }
        case devnode::kRead:
        case devnode::kGetInput: {
            if (input_.empty())
                return false; // answered when bytes come
            size_t n = std::min<size_t>(u32(r.payload), input_.size());
            a.bytes.assign(input_.begin(), input_.begin() + static_cast<long>(n));
            input_.erase(input_.begin(), input_.begin() + static_cast<long>(n));
            break;
        }
        case devnode::kSetFeature:
            features_[static_cast<uint8_t>(r.code)] = r.payload;
            break;
        case devnode::kGetFeature: {
            auto f = features_.find(static_cast<uint8_t>(r.code));
            if (f == features_.end()) {
                a.error = kInvalidFunction;
                break;
            }
            a.bytes = f->second;
            a.bytes.resize(std::min<size_t>(a.bytes.size(), u32(r.payload)));
            break;
        }
        case devnode::kSetOutput:
            break;
        default:
            a.error = kInvalidFunction;
            break;
        }
    }
    send(c.fd, r.type, a);
    c.pending.reset();
    return true;
}

void FakeNode::serve() {
    std::vector<uint8_t> buffer(devnode::kHeaderSize + devnode::kMaxPayload);
    for (;;) {
        std::vector<pollfd> fds;
        {
            std::lock_guard g(lock_);
            if (stop_)
                return;
            fds.push_back({wake_, POLLIN, 0});
            fds.push_back({listen_, POLLIN, 0});
            for (auto& c : connections_)
                fds.push_back({c.fd, static_cast<short>(c.pending ? 0 : POLLIN), 0});
        }
        if (::poll(fds.data(), fds.size(), 1000) < 0)
            continue;
        std::lock_guard g(lock_);
        if (stop_)
            return;
        if (fds[0].revents & POLLIN) {
            uint64_t v;
            (void)!::read(wake_, &v, sizeof v);
        }
        if (fds[1].revents & POLLIN) {
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                connections_.push_back({fd, std::nullopt});
        }
        for (size_t k = 2; k < fds.size(); ++k) {
            auto it = std::find_if(connections_.begin(), connections_.end(),
                                   [&](const Connection& c) { return c.fd == fds[k].fd; });
            if (it == connections_.end())
                continue;
            if (fds[k].revents & (POLLHUP | POLLERR)) {
                ::close(it->fd);
                connections_.erase(it);
                continue;
            }
            if (!(fds[k].revents & POLLIN))
                continue;
            ssize_t n = ::recv(it->fd, buffer.data(), buffer.size(), 0);
            if (n < static_cast<ssize_t>(devnode::kHeaderSize)) {
                ::close(it->fd);
                connections_.erase(it);
                continue;
            }
            devnode::FrameHeader h;
            std::memcpy(&h, buffer.data(), sizeof h);
            FakeRequest r{h.type, h.code,
                          std::vector<uint8_t>(buffer.begin() + devnode::kHeaderSize, buffer.begin() + n)};
            requests_.push_back(r);
            it->pending = std::move(r);
            changed_.notify_all();
        }
        for (auto& c : connections_)
            if (c.pending)
                tryAnswer(c);
    }
}

namespace {

std::string hex(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%04X", v & 0xFFFF);
    return b;
}

} // namespace

FakeUsbDevice::FakeUsbDevice(FakeDeviceDescription d) {
    fs::path dir = machine::root() / "dev" / "usb";
    fs::create_directories(dir);
    std::string location = d.hub + "." + std::to_string(d.port);
    std::string text = "[Device]\nPid=" + std::to_string(::getpid()) + "\nHub=" + d.hub +
                       "\nPort=" + std::to_string(d.port) +
                       "\nInternalHubPorts=" + std::to_string(d.internalHubPorts) + "\n";
    int k = 0;
    for (const auto& f : d.functions) {
        std::string fs = "Function " + std::to_string(++k);
        text += "[" + fs + "]\nPort=" + std::to_string(f.port) + "\nVendorId=" + hex(f.vendorId) +
                "\nProductId=" + hex(f.productId) + "\nBcdDevice=" + hex(f.bcdDevice) +
                "\nSerial=" + f.serial + "\n";
        for (size_t s = 0; s < f.strings.size(); ++s)
            text += "String" + std::to_string(s + 1) + "=" + f.strings[s] + "\n";
        int m = 0;
        for (const auto& i : f.interfaces) {
            text += "[" + fs + " Interface " + std::to_string(++m) + "]\nClass=" + i.cls +
                    "\nNode=" + i.node + "\n";
            if (i.baseName)
                text += "BaseName=" + *i.baseName + "\n";
            if (i.cls == "printer")
                text += "PortNumber=" + std::to_string(i.portNumber) + "\n";
            if (i.cls == "hid") {
                text += "InputLength=" + std::to_string(i.inputLength) +
                        "\nOutputLength=" + std::to_string(i.outputLength) +
                        "\nFeatureLength=" + std::to_string(i.featureLength) + "\nFeatureCaps=";
                for (size_t c = 0; c < i.featureCaps.size(); ++c)
                    text += (c ? "," : "") + std::to_string(i.featureCaps[c].first) + ":" +
                            std::to_string(i.featureCaps[c].second);
                text += "\n";
            }
            if (i.cls == "vkusb") {
                nodes_.emplace_back(i.node + "/VK", std::make_unique<FakeNode>(i.node + "/VK"));
                nodes_.emplace_back(i.node + "/DM", std::make_unique<FakeNode>(i.node + "/DM"));
            } else {
                nodes_.emplace_back(i.node, std::make_unique<FakeNode>(i.node));
            }
        }
    }
    // Written whole under another name first, so that no enumeration sees half a device.
    file_ = dir / ("dev-" + location + ".ini");
    fs::path tmp = file_;
    tmp += ".tmp";
    std::ofstream(tmp, std::ios::binary) << text;
    fs::rename(tmp, file_);
}

FakeUsbDevice::~FakeUsbDevice() {
    unplug();
    for (auto& [name, node] : nodes_) {
        fs::path folder = node->path().parent_path();
        node.reset();
        if (name.find('/') != std::string::npos) {
            std::error_code ec;
            fs::remove(folder, ec);
        }
    }
}

FakeNode& FakeUsbDevice::node(const std::string& name) {
    for (auto& [n, node] : nodes_)
        if (n == name)
            return *node;
    throw std::runtime_error("no node " + name);
}

void FakeUsbDevice::unplug() {
    std::error_code ec;
    fs::remove(file_, ec);
}

void writeUsbTopology(std::string_view text) {
    fs::path dir = machine::root() / "dev" / "usb";
    fs::create_directories(dir);
    std::ofstream(dir / "topology.ini", std::ios::binary) << text;
}

} // namespace vkr::testing
