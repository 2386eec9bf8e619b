// The window layer's tables that its files share: the lock, the windows and the top-level z-order,
// the calling thread's queue, and the class lookup.
#pragma once

#include "internal.h"

#include <mutex>
#include <unordered_map>

namespace vkr::user {

extern std::mutex& gLock; // lock() answers it
extern std::unordered_map<HWND, std::shared_ptr<Window>>& gWindows;
extern std::vector<HWND>& gTopLevel; // z-order of top-level windows, top first

// A thread's queue goes with the thread: its windows vanish and sends waiting on it fail.
struct QueueHolder {
    std::shared_ptr<Queue> queue;
    ~QueueHolder();
};
extern thread_local QueueHolder tQueue;

// Tells the process it has a user interface, the first time a queue or class appears.
void markGuiOnce();
std::shared_ptr<Class> findClassLocked(LPCWSTR name);

} // namespace vkr::user
