// Holds Romwriter's library lock on another thread for the life of the object, as a routed update in
// progress elsewhere would.
#pragma once

#include "services.h"

#include <condition_variable>
#include <mutex>
#include <thread>

class HeldLibraryLock {
public:
    HeldLibraryLock()
        : holder_([this] {
              std::lock_guard hold(romwriter::LibraryLock());
              std::unique_lock l(m_);
              held_ = true;
              cv_.notify_all();
              cv_.wait(l, [this] { return done_; });
          }) {
        std::unique_lock l(m_);
        cv_.wait(l, [this] { return held_; });
    }
    ~HeldLibraryLock() {
        {
            std::lock_guard l(m_);
            done_ = true;
        }
        cv_.notify_all();
        holder_.join();
    }
    HeldLibraryLock(const HeldLibraryLock&) = delete;
    HeldLibraryLock& operator=(const HeldLibraryLock&) = delete;

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false, done_ = false;
    std::thread holder_;
};
