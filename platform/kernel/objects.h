// Kernel objects of this area as the waits, threads and processes see them.
#pragma once

#include "shared.h"

#include "kernel/waitable.h"

#include <functional>
#include <memory>
#include <mutex>

namespace vkr::kernel {

// An object whose state lives in a slot of the machine's kernel segment; its checks run with the
// segment locked. Each such local object counts once among its process's holders of the slot.
class SharedObject : public Waitable {
public:
    SharedObject(Segment& segment, int slot) : segment(segment), slot(slot) {}
    ~SharedObject() override;
    Slot& s() { return segment.h->slots[slot]; }

    Segment& segment;
    const int slot;
};

// Hands out a handle to a new local object of a slot (with the inheritance the attributes ask for).
HANDLE insertShared(std::shared_ptr<SharedObject> object, LPSECURITY_ATTRIBUTES attributes, DWORD access);

// Marks the current thread as owner of some mutex, so that its end abandons what it still owns.
void noteMutexOwner();
// Runs at the end of a thread that owned a mutex.
void abandonMutexes();
// Makes sure the current thread's end is seen (by its waiters and by its mutexes).
void touchCurrentThread();

// Threads of this process and the first thread of a child process.
class ThreadLike : public Waitable {
public:
    virtual DWORD resume() = 0;  // previous suspend count
    virtual DWORD suspend() = 0; // previous suspend count
    virtual DWORD exitCode() = 0;
    virtual DWORD id() = 0;
    virtual bool setPriority(int priority) = 0;
    virtual int priority() = 0;
};

struct ProcessState {
    int pid = 0;
    uint64_t start = 0;
    bool child = false;
    Segment* segment = nullptr; // the machine the process was started or opened on
    std::mutex lock;
    bool exited = false;
    DWORD exitCode = 259;
    // Collects a child that ended (or notices the end of another process); cheap when nothing changed.
    void refresh();
};

class ProcessObject : public Waitable {
public:
    explicit ProcessObject(std::shared_ptr<ProcessState> state) : state(std::move(state)) {}
    const char* kindName() const override { return "process"; }
    State check(bool take, uint64_t mark) override;
    int watchPid() override;
    std::shared_ptr<ProcessState> state;
};

// Wakes every waiter when the process ends (after running onExit). False when it has already ended.
bool watchPid(int pid, std::function<void()> onExit = {});

// Pseudo-handle objects of the current process and thread.
std::shared_ptr<KernelObject> currentProcessObject();
std::shared_ptr<KernelObject> currentThreadObject();

} // namespace vkr::kernel
