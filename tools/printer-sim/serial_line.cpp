#include "serial_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace sim {

namespace {

constexpr speed_t kSpeeds[] = {B300, B600, B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200};
constexpr long kBauds[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

LineSettings fromTermios(const termios& t) {
    LineSettings s;
    s.speed = cfgetospeed(&t);
    tcflag_t size = t.c_cflag & CSIZE;
    s.dataBits = size == CS8 ? 8 : size == CS7 ? 7 : size == CS6 ? 6 : 5;
    s.parity = !(t.c_cflag & PARENB) ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
    s.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    return s;
}

// One more on an eventfd's count.
void bump(int fd) {
    const uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

} // namespace

bool settingsFromSr(const std::string& sr, LineSettings& out) {
    if (sr.size() != 4 || sr[0] < '0' || sr[0] > '9')
        return false;
    LineSettings s;
    // "6" and "8" are the descriptor's "any other" index pair of the host: 19200 and 57600.
    s.speed = kSpeeds[sr[0] - '0'];
    s.dataBits = sr[1] == '1' ? 8 : 7;
    if (sr[2] == '0')
        s.parity = 'N';
    else if (sr[2] == '1')
        s.parity = 'O';
    else if (sr[2] == '2')
        s.parity = 'E';
    else
        return false;
    if (sr[3] != '0' && sr[3] != '1' && sr[3] != '2')
        return false;
    s.stopBits = sr[3] == '0' ? 1 : 2; // one and a half stop bits are two on a terminal
    out = s;
    return true;
}

std::string settingsText(const LineSettings& s) {
    long baud = 0;
    for (size_t i = 0; i < std::size(kSpeeds); ++i)
        if (kSpeeds[i] == s.speed)
            baud = kBauds[i];
    return std::to_string(baud) + " " + std::to_string(s.dataBits) + s.parity + std::to_string(s.stopBits);
}

SerialLine::~SerialLine() {
    if (taker_.joinable()) {
        bump(stop_);
        taker_.join();
    }
    for (int fd : {arrived_, stop_})
        if (fd >= 0)
            ::close(fd);
    if (!link_.empty()) {
        std::error_code ec;
        std::filesystem::remove(link_, ec);
    }
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
}

bool SerialLine::open(const std::filesystem::path& link, const LineSettings& initial, std::string& error) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char name[128] = {};
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
        error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    // Held open so that the line stays up between the host's opens and its settings can be read.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios t{};
    if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0) {
        error = std::string("cannot open ") + name + ": " + std::strerror(errno);
        return false;
    }
    cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= (initial.dataBits == 7 ? CS7 : CS8) | (initial.parity != 'N' ? PARENB : 0) |
                 (initial.parity == 'O' ? PARODD : 0) | (initial.stopBits == 2 ? CSTOPB : 0) | CLOCAL | CREAD;
    cfsetispeed(&t, initial.speed);
    cfsetospeed(&t, initial.speed);
    ::tcsetattr(slave_, TCSANOW, &t);
    mine_ = fromTermios(t);
    std::error_code ec;
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(name, link, ec);
    if (ec) {
        error = "cannot link " + link.string() + ": " + ec.message();
        return false;
    }
    link_ = link;
    arrived_ = ::eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
    stop_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (arrived_ < 0 || stop_ < 0) {
        error = std::string("cannot make the serial line's events: ") + std::strerror(errno);
        return false;
    }
    taker_ = std::thread([this] { takeArrivals(); });
    return true;
}

void SerialLine::takeArrivals() {
    uint8_t buf[4096];
    for (;;) {
        pollfd p[2] = {{master_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR)
            return;
        if (p[1].revents)
            return;
        if (!p[0].revents)
            continue;
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            // While no host holds the line open the master reads nothing: looked at every 20 ms, not in a spin.
            pollfd stop{stop_, POLLIN, 0};
            if (::poll(&stop, 1, 20) > 0)
                return;
            continue;
        }
        {
            std::lock_guard<std::mutex> l(arrivalsLock_);
            arrivals_.push_back({Bytes(buf, buf + n), host()});
        }
        bump(arrived_);
    }
}

LineSettings SerialLine::host() const {
    termios t{};
    if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0)
        return mine_;
    return fromTermios(t);
}

bool SerialLine::read(Bytes& bytes, bool& garbled) {
    uint64_t count = 0;
    if (arrived_ < 0 || ::read(arrived_, &count, sizeof count) != sizeof count)
        return false;
    Arrival a;
    {
        std::lock_guard<std::mutex> l(arrivalsLock_);
        if (arrivals_.empty())
            return false;
        a = std::move(arrivals_.front());
        arrivals_.pop_front();
    }
    bytes = std::move(a.bytes);
    // A pseudo-terminal keeps speed and stop bits but forces eight data bits without parity, so
    // those two are what the ends can disagree on.
    garbled = a.host.speed != mine_.speed || a.host.stopBits != mine_.stopBits;
    if (garbled)
        noise_ += long(bytes.size());
    return true;
}

void SerialLine::write(const Bytes& bytes, bool xonNoise) {
    Bytes b;
    for (uint8_t c : bytes) {
        if (xonNoise && b.size() % 7 == 0) {
            b.push_back(0x13);
            b.push_back(0x11);
        }
        b.push_back(c);
    }
    size_t at = 0;
    while (at < b.size()) {
        ssize_t n = ::write(master_, b.data() + at, b.size() - at);
        if (n <= 0) {
            if (n < 0 && errno == EAGAIN) {
                ::usleep(1000);
                continue;
            }
            return;
        }
        at += static_cast<size_t>(n);
    }
}

} // namespace sim
