// Small pieces the device tests share: opening names, overlapped records with their events, and a
// pseudo-terminal linked as a serial node.
#pragma once

#include "vkr/machine.h"
#include "windows.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace devtest {

inline HANDLE openDevice(const std::string& name, DWORD share = 0, DWORD flags = 0,
                         DWORD access = GENERIC_READ | GENERIC_WRITE) {
    return CreateFileA(name.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
}

struct Overlapped {
    OVERLAPPED ov{};
    Overlapped() { ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped() { CloseHandle(ov.hEvent); }
    // Bounded on the real clock, whatever the platform clock does.
    bool waitDone() {
        for (int i = 0; i < 1000; ++i) {
            if (HasOverlappedIoCompleted(&ov))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

class Pty {
public:
    explicit Pty(const std::string& node) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slave_ = ptsname(master_);
        link_ = vkr::machine::root() / "dev" / node;
        std::filesystem::create_directories(link_.parent_path());
        std::filesystem::create_symlink(slave_, link_);
    }
    ~Pty() {
        std::error_code ec;
        std::filesystem::remove(link_, ec);
        ::close(master_);
    }
    int master() const { return master_; }
    const std::string& slave() const { return slave_; }
    // What the master has received within a bounded wait, up to n bytes.
    std::string take(size_t n) {
        std::string out;
        for (int i = 0; i < 500 && out.size() < n; ++i) {
            char buf[256];
            fcntl(master_, F_SETFL, O_NONBLOCK);
            ssize_t k = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
            if (k > 0)
                out.append(buf, static_cast<size_t>(k));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return out;
    }
    void put(const std::string& s) { (void)!::write(master_, s.data(), s.size()); }

private:
    int master_ = -1;
    std::string slave_;
    std::filesystem::path link_;
};

} // namespace devtest
