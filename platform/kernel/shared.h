// The machine's kernel segment: one shared-memory block per machine root that holds the state of every
// mutex, event, semaphore and mapping (named or not) and a record per process, under one robust
// process-shared lock. Every change bumps one futex word on which all waiters of the machine sleep.
#pragma once

#include "vkr/win/types.h"

#include <pthread.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vkr::kernel {

constexpr int kNameChars = 264;
constexpr int kHolders = 48;
constexpr int kSlots = 2048;
constexpr int kProcesses = 512;
constexpr int kPathBytes = 512;

enum Kind : uint32_t { kFree = 0, kMutex = 1, kEvent = 2, kSemaphore = 3, kMapping = 4 };

// A process that holds handles to an object; count is the number of its local objects.
struct Holder {
    int32_t pid;
    uint32_t count;
    uint64_t start;
};

struct Slot {
    uint32_t kind;
    uint32_t nameLength; // 0: unnamed
    char16_t name[kNameChars];
    uint64_t serial;
    Holder holders[kHolders];
    // mutex
    int32_t ownerPid;
    int32_t ownerTid;
    uint64_t ownerStart;
    uint32_t recursion;
    uint32_t abandoned;
    // event
    uint32_t manualReset;
    uint32_t signaled;
    uint64_t pulses;
    uint64_t pulseTaken;
    // semaphore
    int32_t count;
    int32_t maximum;
    // mapping
    uint64_t size;
    uint32_t protect;
    uint32_t fileBacked;
    char path[kPathBytes];
};

enum ProcessFlags : uint32_t {
    kStarted = 1,   // reached its start (after a suspended start: resumed)
    kGui = 2,       // a window program
    kIdle = 4,      // waits in its first message loop
    kExitCode = 8,  // exitCode holds the code it ended with
    kResumed = 16,  // a suspended start may go on
    kAttached = 32, // has the segment mapped
};

struct ProcessRecord {
    int32_t pid;
    uint32_t flags;
    uint64_t start;
    uint32_t exitCode;
    uint32_t reserved;
};

struct Header {
    uint32_t magic;
    uint32_t version;
    uint32_t unlinked;
    uint32_t generation; // futex word
    pthread_mutex_t lock;
    uint64_t nextSerial;
    uint32_t slotsUsed;
    uint32_t servicesChanged; // bumped after each committed change of the machine's services
    ProcessRecord processes[kProcesses];
    Slot slots[kSlots];
};

class Segment {
public:
    // The segment of the current machine root (VKR_MACHINE may change between tests).
    static Segment& current();
    ~Segment() = delete;

    Header* h;
    std::string shmName; // of the kernel segment
    std::string prefix;  // shm name prefix of this machine's mapping segments

    void lock();
    void unlock();
    // Bumps the futex word and wakes every waiter of the machine; call with or without the lock.
    void bump();

    // Name lookup and slot management, under the lock. find prunes holders that died and answers -1 when
    // no live slot has the name.
    int find(std::u16string_view qualified);
    int allocate(Kind kind, std::u16string_view qualified); // -1 when full
    bool addHolder(int slot);
    void releaseHolder(int slot);
    void free(int slot);
    std::string mappingName(uint64_t serial) const;

    // The record of a process (created when missing, reset when its pid was reused); null when full.
    ProcessRecord* record(int pid, uint64_t start);
    ProcessRecord* findRecord(int pid, uint64_t start);

private:
    Segment() = default;
    static Segment* open(const std::string& base);
    static Segment* privateSegment(const std::string& base);
    void prune(int slot);
};

// Leaves every machine segment of this process; the last process of a machine removes it. Runs at exit
// and from ExitProcess.
void detachAll();

class Locked {
public:
    explicit Locked(Segment& s) : s_(s) { s_.lock(); }
    ~Locked() { s_.unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    Segment& s_;
};

// Shared-memory name stem of a machine root (canonical path): the user and a hash of the root, never the
// root or an object name itself.
std::string segmentBase(const std::string& root);

// Every segment this process has opened (normally one); notify() bumps them all.
void bumpAll();

int selfPid();
int selfTid();
uint64_t selfStart();
// Start time of a process (clock ticks since boot), 0 when it does not exist or has ended (zombie).
uint64_t processStart(int pid);
bool processAlive(int pid, uint64_t start);

// Object names: "Local\x" is the plain name, "Global\x" a namespace of its own. False for a name that
// Windows would refuse (another backslash, too long), with the last error set.
bool qualifyName(const WCHAR* name, std::u16string& qualified);

// Sleeps on the generation word until it differs from seen or the real-time timeout passes.
void futexWait(uint32_t* word, uint32_t seen, uint64_t timeoutMs);
void futexWake(uint32_t* word);

} // namespace vkr::kernel
