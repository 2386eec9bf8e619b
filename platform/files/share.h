// Share modes between every open of a file on this machine, in all processes.
//
// Each open holds read locks on a few bytes of one lock file (<root>/run/share.lock), at a region
// chosen from the file's device and inode: one byte per kind of access it has (read, write, delete)
// and one per kind it refuses to share. A new open checks, under a short exclusive lock on the
// region's guard byte, that nobody holds a "refuses" byte for an access it wants and nobody holds an
// "has" byte for an access it refuses; then it takes its own bytes. The locks are open-file-description
// locks: they belong to the open, not to the thread or process, and vanish when it closes or its
// process dies, so a crash never leaves a file locked.
#pragma once

#include "vkr/win/types.h"

#include <sys/types.h>

namespace vkr::files {

class ShareLock {
public:
    ShareLock() = default;
    ~ShareLock() { release(); }
    ShareLock(const ShareLock&) = delete;
    ShareLock& operator=(const ShareLock&) = delete;

    // 0, or ERROR_SHARING_VIOLATION when another open conflicts. Opens without read, write or delete
    // access take part in no check, as on Windows.
    DWORD acquire(dev_t device, ino_t inode, DWORD access, DWORD share);
    void release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The kinds of access that share modes govern, from a requested access mask.
bool wantsRead(DWORD access);
bool wantsWrite(DWORD access);
bool wantsDelete(DWORD access);

} // namespace vkr::files
