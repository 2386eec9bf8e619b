#include "share.h"
#include "vkr/machine.h"
#include "vkr/win/error.h"
#include "vkr/win/files.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace vkr::files {

namespace {

enum Slot { HasRead, HasWrite, HasDelete, DenyRead, DenyWrite, DenyDelete, Guard, SlotCount };

// A region per file, 8 bytes wide, spread over 2^56 regions: a collision of two files is as unlikely
// as a hash collision of 56 bits.
off_t regionOf(dev_t device, ino_t inode) {
    uint64_t x = static_cast<uint64_t>(device) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(inode);
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return static_cast<off_t>((x & ((1ull << 56) - 1)) * 8);
}

int lockFd(int fd, short type, off_t at, bool wait) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    int r;
    do
        r = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    while (r != 0 && errno == EINTR);
    return r;
}

// True when another open holds the byte.
bool taken(int fd, off_t at) {
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0)
        return false;
    return fl.l_type != F_UNLCK;
}

} // namespace

bool wantsRead(DWORD access) {
    return access & (GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL | FILE_READ_DATA | FILE_EXECUTE);
}
bool wantsWrite(DWORD access) {
    return access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
}
bool wantsDelete(DWORD access) {
    return access & (DELETE | GENERIC_ALL);
}

DWORD ShareLock::acquire(dev_t device, ino_t inode, DWORD access, DWORD share) {
    release();
    const bool want[3] = {wantsRead(access), wantsWrite(access), wantsDelete(access)};
    if (!want[0] && !want[1] && !want[2])
        return 0;
    const bool deny[3] = {!(share & FILE_SHARE_READ), !(share & FILE_SHARE_WRITE),
                          !(share & FILE_SHARE_DELETE)};

    std::filesystem::path file = machine::root() / "run" / "share.lock";
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) {
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }
    if (fd < 0)
        return 0; // a machine without a writable run folder cannot keep share modes; the open goes on

    const off_t base = regionOf(device, inode);
    if (lockFd(fd, F_WRLCK, base + Guard, true) != 0) {
        close(fd);
        return 0;
    }
    bool conflict = false;
    for (int k = 0; k < 3 && !conflict; ++k)
        conflict = (want[k] && taken(fd, base + DenyRead + k)) || (deny[k] && taken(fd, base + HasRead + k));
    if (!conflict) {
        for (int k = 0; k < 3; ++k) {
            if (want[k])
                lockFd(fd, F_RDLCK, base + HasRead + k, false);
            if (deny[k])
                lockFd(fd, F_RDLCK, base + DenyRead + k, false);
        }
    }
    lockFd(fd, F_UNLCK, base + Guard, false);
    if (conflict) {
        close(fd);
        return ERROR_SHARING_VIOLATION;
    }
    fd_ = fd;
    return 0;
}

void ShareLock::release() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

} // namespace vkr::files
