#include "shared.h"

#include "vkr/log.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"

#include <fcntl.h>
#include <pthread.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vkr::kernel {

namespace {

constexpr uint32_t kMagic = 0x4b524b56; // "VKRK"
constexpr uint32_t kVersion = 1;

struct Registry {
    std::mutex lock;
    std::vector<Segment*> segments;
    std::string lastEnv;
    bool haveLast = false;
    Segment* last = nullptr;
};

Registry& registry() {
    static Registry* r = new Registry; // never destroyed: objects outlive static destructors
    return *r;
}

uint64_t fnv1a(std::string_view text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

void initHeader(Header* h) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&h->lock, &attr);
    pthread_mutexattr_destroy(&attr);
    h->nextSerial = 1;
    h->version = kVersion;
    __atomic_store_n(&h->magic, kMagic, __ATOMIC_RELEASE);
}

bool isLive(const Holder& holder) {
    return holder.pid && processAlive(holder.pid, holder.start);
}

} // namespace

// At exit the last process of a machine removes the segment and the mappings left in it, so that
// /dev/shm does not fill with the segments of test machines.
void detachAll() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    for (Segment* s : r.segments) {
        int fd = shm_open(s->shmName.c_str(), O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0)
            continue;
        struct stat st {};
        bool same = fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(sizeof(Header));
        flock(fd, LOCK_EX);
        s->lock();
        bool others = false;
        for (ProcessRecord& p : s->h->processes) {
            if (p.pid == selfPid()) {
                p.flags &= ~kAttached;
            } else if (p.pid && (p.flags & kAttached) && processAlive(p.pid, p.start)) {
                others = true;
            }
        }
        if (!others && same && !s->h->unlinked) {
            s->h->unlinked = 1;
            for (uint32_t i = 0; i < s->h->slotsUsed; ++i) {
                Slot& slot = s->h->slots[i];
                if (slot.kind == kMapping && !slot.fileBacked)
                    shm_unlink(s->mappingName(slot.serial).c_str());
            }
            shm_unlink(s->shmName.c_str());
        }
        s->unlock();
        flock(fd, LOCK_UN);
        close(fd);
    }
}

namespace {

std::atomic<int> gSelfPid{0};

} // namespace

// Kept for the process (the C library asks the kernel each time), and forgotten in a child made by fork(),
// which must not act under its parent's name.
int selfPid() {
    int pid = gSelfPid.load(std::memory_order_relaxed);
    if (pid == 0) {
        static std::once_flag renewedAfterFork;
        std::call_once(renewedAfterFork, [] {
            pthread_atfork(nullptr, nullptr, [] { gSelfPid.store(0, std::memory_order_relaxed); });
        });
        pid = static_cast<int>(getpid());
        gSelfPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

// Kept for each thread with the process id it was read under: the thread that forks goes on in the child
// under another id, which the changed process id tells.
int selfTid() {
    thread_local int tid = 0, under = 0;
    const int pid = selfPid();
    if (tid == 0 || under != pid) {
        tid = static_cast<int>(syscall(SYS_gettid));
        under = pid;
    }
    return tid;
}

uint64_t selfStart() {
    static std::atomic<uint64_t> cached{0}; // the pid the start time belongs to
    static std::atomic<uint64_t> cachedStart{0};
    const uint64_t pid = static_cast<uint64_t>(selfPid());
    if (cached.load(std::memory_order_acquire) != pid) {
        cachedStart.store(processStart(static_cast<int>(pid)), std::memory_order_relaxed);
        cached.store(pid, std::memory_order_release);
    }
    return cachedStart.load(std::memory_order_relaxed);
}

uint64_t processStart(int pid) {
    if (pid <= 0)
        return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buffer[1024];
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    buffer[n] = 0;
    // The command name may hold blanks and parentheses: the fields start after the last ')'.
    char* p = std::strrchr(buffer, ')');
    if (!p)
        return 0;
    std::istringstream fields(p + 1);
    std::string state;
    fields >> state;
    if (state == "Z" || state == "X" || state == "x")
        return 0;
    std::string field;
    for (int i = 4; i <= 22 && fields >> field; ++i) {
        if (i == 22)
            return std::strtoull(field.c_str(), nullptr, 10) + 1; // never 0 for a live process
    }
    return 0;
}

bool processAlive(int pid, uint64_t start) {
    if (pid == selfPid())
        return true;
    uint64_t now = processStart(pid);
    return now && (start == 0 || now == start);
}

bool qualifyName(const WCHAR* name, std::u16string& qualified) {
    std::u16string_view rest = view(name);
    char16_t space = u'L';
    auto strip = [&](std::u16string_view prefix) {
        if (rest.size() >= prefix.size() && equalsNoCase(rest.substr(0, prefix.size()), prefix)) {
            rest.remove_prefix(prefix.size());
            return true;
        }
        return false;
    };
    if (strip(u"Global\\"))
        space = u'G';
    else
        strip(u"Local\\");
    if (rest.find(u'\\') != std::u16string_view::npos) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (rest.size() > MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    qualified.assign(1, space);
    qualified += u':';
    qualified += rest;
    return true;
}

void futexWait(uint32_t* word, uint32_t seen, uint64_t timeoutMs) {
    struct timespec ts {};
    struct timespec* pts = nullptr;
    if (timeoutMs != UINT64_MAX) {
        ts.tv_sec = static_cast<time_t>(timeoutMs / 1000);
        ts.tv_nsec = static_cast<long>((timeoutMs % 1000) * 1000000);
        pts = &ts;
    }
    syscall(SYS_futex, word, FUTEX_WAIT, seen, pts, nullptr, 0);
}

void futexWake(uint32_t* word) {
    syscall(SYS_futex, word, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

std::string segmentBase(const std::string& root) {
    char hash[24];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(root)));
    return "/vkr-" + std::to_string(geteuid()) + "-" + hash;
}

Segment& Segment::current() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    const char* env = std::getenv("VKR_MACHINE");
    if (r.last && r.haveLast == (env != nullptr) && (!env || r.lastEnv == env))
        return *r.last;
    std::error_code ec;
    auto root = std::filesystem::weakly_canonical(machine::root(), ec);
    if (ec)
        root = machine::root().lexically_normal();
    std::string key = root.string();
    Segment* found = nullptr;
    std::string base = segmentBase(key);
    for (Segment* s : r.segments)
        if (s->shmName == base + "-k")
            found = s;
    if (!found) {
        try {
            found = open(base);
        } catch (const std::exception& e) {
            // Objects still work inside this process; other processes cannot meet them.
            logLine("kernel", std::string(e.what()) + "; named objects stay in this process");
            found = privateSegment(base);
        }
        if (r.segments.empty())
            std::atexit(detachAll);
        r.segments.push_back(found);
    }
    r.last = found;
    r.haveLast = env != nullptr;
    r.lastEnv = env ? env : "";
    return *found;
}

Segment* Segment::privateSegment(const std::string& base) {
    void* p = mmap(nullptr, sizeof(Header), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        std::abort();
    auto* h = static_cast<Header*>(p);
    initHeader(h);
    auto* s = new Segment;
    s->h = h;
    s->shmName = base + "-private";
    s->prefix = base + "-p" + std::to_string(selfPid()) + "-m";
    return s;
}

Segment* Segment::open(const std::string& base) {
    std::string name = base + "-k";
    for (int attempt = 0; attempt < 20; ++attempt) {
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            throw std::runtime_error("cannot open the machine's kernel segment " + name);
        struct stat st {};
        // Someone else's segment under our name, or one others may write, is never used.
        if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077)) {
            close(fd);
            throw std::runtime_error("the machine's kernel segment " + name + " is not owned by this user");
        }
        flock(fd, LOCK_EX);
        fstat(fd, &st);
        bool fresh = st.st_size == 0;
        if (st.st_size != 0 && st.st_size != static_cast<off_t>(sizeof(Header))) {
            close(fd);
            throw std::runtime_error("the machine's kernel segment has another layout");
        }
        if (fresh && ftruncate(fd, sizeof(Header)) != 0) {
            close(fd);
            throw std::runtime_error("cannot size the machine's kernel segment");
        }
        void* p = mmap(nullptr, sizeof(Header), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            close(fd);
            throw std::runtime_error("cannot map the machine's kernel segment");
        }
        auto* h = static_cast<Header*>(p);
        // Its maker initialises it under the file lock; no magic while we hold that lock means the maker
        // died half-way, and the segment is ours to set up.
        if (fresh || h->magic == 0)
            initHeader(h);
        if (h->unlinked || h->magic != kMagic || h->version != kVersion) {
            bool stale = h->unlinked;
            munmap(p, sizeof(Header));
            flock(fd, LOCK_UN);
            close(fd);
            if (stale)
                continue; // its last user removed it just now: make a new one
            throw std::runtime_error("the machine's kernel segment has another layout");
        }
        auto* s = new Segment;
        s->h = h;
        s->shmName = name;
        s->prefix = base + "-m";
        {
            Locked l(*s);
            if (ProcessRecord* r = s->record(selfPid(), selfStart()))
                r->flags |= kAttached;
        }
        flock(fd, LOCK_UN);
        close(fd);
        return s;
    }
    throw std::runtime_error("cannot attach the machine's kernel segment");
}

void Segment::lock() {
    int rc = pthread_mutex_lock(&h->lock);
    if (rc == EOWNERDEAD)
        pthread_mutex_consistent(&h->lock); // a process died inside a short update; the state stands
}

void Segment::unlock() {
    pthread_mutex_unlock(&h->lock);
}

void Segment::bump() {
    __atomic_add_fetch(&h->generation, 1, __ATOMIC_SEQ_CST);
    futexWake(&h->generation);
}

void bumpAll() {
    Registry& r = registry();
    std::vector<Segment*> all;
    {
        std::lock_guard guard(r.lock);
        all = r.segments;
    }
    for (Segment* s : all)
        s->bump();
}

std::string Segment::mappingName(uint64_t serial) const {
    return prefix + std::to_string(serial);
}

int Segment::find(std::u16string_view qualified) {
    for (uint32_t i = 0; i < h->slotsUsed; ++i) {
        Slot& s = h->slots[i];
        if (s.kind == kFree || s.nameLength != qualified.size() ||
            std::memcmp(s.name, qualified.data(), qualified.size() * sizeof(char16_t)) != 0)
            continue;
        prune(static_cast<int>(i));
        return s.kind == kFree ? -1 : static_cast<int>(i);
    }
    return -1;
}

void Segment::prune(int index) {
    Slot& s = h->slots[index];
    bool any = false;
    for (Holder& holder : s.holders) {
        if (holder.pid && !isLive(holder))
            holder = Holder{};
        any = any || holder.pid;
    }
    if (!any)
        free(index);
}

int Segment::allocate(Kind kind, std::u16string_view qualified) {
    if (qualified.size() > kNameChars)
        return -1;
    int index = -1;
    for (int round = 0; round < 2 && index < 0; ++round) {
        for (uint32_t i = 0; i < h->slotsUsed; ++i)
            if (h->slots[i].kind == kFree) {
                index = static_cast<int>(i);
                break;
            }
        if (index < 0 && h->slotsUsed < kSlots)
            index = static_cast<int>(h->slotsUsed++);
        if (index < 0) // full: objects of processes that died go first
            for (uint32_t i = 0; i < h->slotsUsed; ++i)
                if (h->slots[i].kind != kFree)
                    prune(static_cast<int>(i));
    }
    if (index < 0)
        return -1;
    Slot& s = h->slots[index];
    std::memset(&s, 0, sizeof s);
    s.kind = kind;
    s.nameLength = static_cast<uint32_t>(qualified.size());
    std::memcpy(s.name, qualified.data(), qualified.size() * sizeof(char16_t));
    s.serial = h->nextSerial++;
    return index;
}

bool Segment::addHolder(int index) {
    Slot& s = h->slots[index];
    for (int round = 0; round < 2; ++round) {
        Holder* empty = nullptr;
        for (Holder& holder : s.holders) {
            if (holder.pid == selfPid()) {
                ++holder.count;
                return true;
            }
            if (!holder.pid && !empty)
                empty = &holder;
        }
        if (empty) {
            *empty = Holder{selfPid(), 1, selfStart()};
            return true;
        }
        for (Holder& holder : s.holders)
            if (holder.pid && !isLive(holder))
                holder = Holder{};
    }
    return false;
}

void Segment::releaseHolder(int index) {
    Slot& s = h->slots[index];
    bool any = false;
    for (Holder& holder : s.holders) {
        if (holder.pid == selfPid() && holder.count && --holder.count == 0)
            holder = Holder{};
        any = any || holder.pid;
    }
    if (!any)
        free(index);
}

void Segment::free(int index) {
    Slot& s = h->slots[index];
    if (s.kind == kMapping && !s.fileBacked)
        shm_unlink(mappingName(s.serial).c_str());
    s.kind = kFree;
    s.nameLength = 0;
    while (h->slotsUsed > 0 && h->slots[h->slotsUsed - 1].kind == kFree)
        --h->slotsUsed;
}

ProcessRecord* Segment::findRecord(int pid, uint64_t start) {
    for (ProcessRecord& r : h->processes)
        if (r.pid == pid && (start == 0 || r.start == 0 || r.start == start))
            return &r;
    return nullptr;
}

ProcessRecord* Segment::record(int pid, uint64_t start) {
    for (ProcessRecord& r : h->processes) {
        if (r.pid != pid)
            continue;
        if (start && r.start && r.start != start)
            r = ProcessRecord{pid, 0, start, 0, 0}; // the pid was reused
        if (!r.start)
            r.start = start;
        return &r;
    }
    for (int round = 0; round < 2; ++round) {
        for (ProcessRecord& r : h->processes)
            if (!r.pid) {
                r = ProcessRecord{pid, 0, start, 0, 0};
                return &r;
            }
        for (ProcessRecord& r : h->processes)
            if (r.pid && !processAlive(r.pid, r.start))
                r = ProcessRecord{};
    }
    return nullptr;
}

} // namespace vkr::kernel

namespace vkr::machine {

void endProcesses() {
    using namespace vkr::kernel;
    Segment& s = Segment::current();
    std::vector<ProcessRecord> others;
    {
        Locked held(s);
        for (const ProcessRecord& p : s.h->processes)
            if (p.pid && p.pid != selfPid() && processAlive(p.pid, p.start))
                others.push_back(p);
    }
    for (const ProcessRecord& p : others)
        if (processAlive(p.pid, p.start))
            ::kill(p.pid, SIGKILL);
}

} // namespace vkr::machine
