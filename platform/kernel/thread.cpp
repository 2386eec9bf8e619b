// Threads, thread-local storage and critical sections.
#include "objects.h"

#include "vkr/win/error.h"
#include "vkr/win/kernel.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <vector>

namespace vkr::kernel {

namespace {

struct ThreadState {
    std::mutex lock;
    std::condition_variable changed;
    int tid = 0;
    bool exited = false;
    DWORD exitCode = STILL_ACTIVE;
    DWORD suspendCount = 0;
    int priority = THREAD_PRIORITY_NORMAL;
    LPTHREAD_START_ROUTINE start = nullptr;
    LPVOID parameter = nullptr;
    bool codeSet = false;
};

// The state of the running thread; its end (return, ExitThread, or the end of a thread that the
// platform did not start) marks the thread signalled and wakes its waiters.
struct CurrentThread {
    std::shared_ptr<ThreadState> state;
    ~CurrentThread() {
        abandonMutexes();
        if (!state)
            return;
        {
            std::lock_guard guard(state->lock);
            state->exited = true;
            if (!state->codeSet)
                state->exitCode = 0;
        }
        state->changed.notify_all();
        wait::notify();
    }
};

thread_local CurrentThread currentThread;

std::shared_ptr<ThreadState>& current() {
    if (!currentThread.state) {
        currentThread.state = std::make_shared<ThreadState>();
        currentThread.state->tid = selfTid();
    }
    return currentThread.state;
}

class ThreadObject : public ThreadLike {
public:
    explicit ThreadObject(std::shared_ptr<ThreadState> state) : state_(std::move(state)) {}
    const char* kindName() const override { return "thread"; }

    State check(bool, uint64_t) override {
        std::lock_guard guard(state_->lock);
        return state_->exited ? State::ready : State::busy;
    }
    DWORD resume() override {
        std::lock_guard guard(state_->lock);
        DWORD previous = state_->suspendCount;
        if (previous && --state_->suspendCount == 0)
            state_->changed.notify_all();
        return previous;
    }
    // A running thread cannot be stopped safely at an arbitrary point here: the count is kept, and a
    // thread that has not started yet stays held until it is resumed as often.
    DWORD suspend() override {
        std::lock_guard guard(state_->lock);
        return state_->exited ? 0 : state_->suspendCount++;
    }
    DWORD exitCode() override {
        std::lock_guard guard(state_->lock);
        return state_->exited ? state_->exitCode : STILL_ACTIVE;
    }
    DWORD id() override { return static_cast<DWORD>(state_->tid); }
    bool setPriority(int priority) override {
        std::lock_guard guard(state_->lock);
        state_->priority = priority;
        return true;
    }
    int priority() override {
        std::lock_guard guard(state_->lock);
        return state_->priority;
    }

private:
    std::shared_ptr<ThreadState> state_;
};

void* threadMain(void* argument) {
    auto* holder = static_cast<std::shared_ptr<ThreadState>*>(argument);
    std::shared_ptr<ThreadState> state = *holder;
    delete holder;
    currentThread.state = state;
    {
        std::unique_lock guard(state->lock);
        state->tid = selfTid();
        state->changed.notify_all();
        state->changed.wait(guard, [&] { return state->suspendCount == 0; });
    }
    DWORD code = state->start(state->parameter);
    std::lock_guard guard(state->lock);
    state->exitCode = code;
    state->codeSet = true;
    return nullptr;
}

bool validPriority(int p) {
    return (p >= -2 && p <= 2) || p == THREAD_PRIORITY_IDLE || p == THREAD_PRIORITY_TIME_CRITICAL;
}

std::shared_ptr<ThreadLike> threadOf(HANDLE h) {
    auto t = handles::get<ThreadLike>(h);
    if (!t)
        SetLastError(ERROR_INVALID_HANDLE);
    return t;
}

} // namespace

void touchCurrentThread() {
    current();
}

std::shared_ptr<KernelObject> currentThreadObject() {
    return std::make_shared<ThreadObject>(current());
}

} // namespace vkr::kernel

using namespace vkr;
using namespace vkr::kernel;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId) {
    if (!lpStartAddress) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto state = std::make_shared<ThreadState>();
    state->start = lpStartAddress;
    state->parameter = lpParameter;
    state->suspendCount = (dwCreationFlags & CREATE_SUSPENDED) ? 1 : 0;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (dwStackSize)
        pthread_attr_setstacksize(&attr, std::max<SIZE_T>(dwStackSize, 256 * 1024));
    pthread_t thread;
    auto* holder = new std::shared_ptr<ThreadState>(state);
    int rc = pthread_create(&thread, &attr, threadMain, holder);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete holder;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    {
        // The id is known once the thread runs; callers read it at once.
        std::unique_lock guard(state->lock);
        state->changed.wait(guard, [&] { return state->tid != 0; });
    }
    if (lpThreadId)
        *lpThreadId = static_cast<DWORD>(state->tid);
    DWORD flags = lpThreadAttributes && lpThreadAttributes->bInheritHandle ? HANDLE_FLAG_INHERIT : 0;
    return handles::insert(std::make_shared<ThreadObject>(state), flags, 0x001FFFFF);
}

DWORD ResumeThread(HANDLE hThread) {
    auto t = threadOf(hThread);
    return t ? t->resume() : static_cast<DWORD>(-1);
}

DWORD SuspendThread(HANDLE hThread) {
    auto t = threadOf(hThread);
    return t ? t->suspend() : static_cast<DWORD>(-1);
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    auto t = threadOf(hThread);
    if (!t)
        return FALSE;
    if (!lpExitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpExitCode = t->exitCode();
    return TRUE;
}

void ExitThread(DWORD dwExitCode) {
    auto& state = current();
    {
        std::lock_guard guard(state->lock);
        state->exitCode = dwExitCode;
        state->codeSet = true;
    }
    pthread_exit(nullptr);
}

DWORD GetCurrentThreadId(void) {
    return static_cast<DWORD>(selfTid());
}

DWORD GetThreadId(HANDLE Thread) {
    auto t = threadOf(Thread);
    return t ? t->id() : 0;
}

BOOL SetThreadPriority(HANDLE hThread, int nPriority) {
    auto t = threadOf(hThread);
    if (!t)
        return FALSE;
    if (!validPriority(nPriority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return t->setPriority(nPriority) ? TRUE : FALSE;
}

int GetThreadPriority(HANDLE hThread) {
    auto t = threadOf(hThread);
    return t ? t->priority() : THREAD_PRIORITY_ERROR_RETURN;
}

// Thread-local storage: an index handed out again reads as null in every thread, as on Windows, through
// a generation number per index.
namespace {
constexpr DWORD kTlsIndexes = 1088;
struct TlsTable {
    std::mutex lock;
    bool used[kTlsIndexes] = {};
    uint64_t generation[kTlsIndexes] = {};
};
TlsTable& tlsTable() {
    static TlsTable* t = new TlsTable;
    return *t;
}
struct TlsValue {
    uint64_t generation = 0;
    void* value = nullptr;
};
thread_local std::vector<TlsValue> tlsValues;

bool tlsValid(DWORD index, uint64_t* generation) {
    if (index >= kTlsIndexes)
        return false;
    TlsTable& t = tlsTable();
    std::lock_guard guard(t.lock);
    *generation = t.generation[index];
    return t.used[index];
}
} // namespace

DWORD TlsAlloc(void) {
    TlsTable& t = tlsTable();
    std::lock_guard guard(t.lock);
    for (DWORD i = 0; i < kTlsIndexes; ++i) {
        if (!t.used[i]) {
            t.used[i] = true;
            ++t.generation[i];
            return i;
        }
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD dwTlsIndex) {
    TlsTable& t = tlsTable();
    std::lock_guard guard(t.lock);
    if (dwTlsIndex >= kTlsIndexes || !t.used[dwTlsIndex]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t.used[dwTlsIndex] = false;
    ++t.generation[dwTlsIndex];
    return TRUE;
}

LPVOID TlsGetValue(DWORD dwTlsIndex) {
    uint64_t generation;
    if (!tlsValid(dwTlsIndex, &generation)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    if (dwTlsIndex >= tlsValues.size() || tlsValues[dwTlsIndex].generation != generation)
        return nullptr;
    return tlsValues[dwTlsIndex].value;
}

BOOL TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue) {
    uint64_t generation;
    if (!tlsValid(dwTlsIndex, &generation)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (dwTlsIndex >= tlsValues.size())
        tlsValues.resize(dwTlsIndex + 1);
    tlsValues[dwTlsIndex] = TlsValue{generation, lpTlsValue};
    return TRUE;
}

// Critical sections: LockCount is a futex word (0 free, 1 taken, 2 taken with sleepers).
namespace {
HANDLE ownerOf(LPCRITICAL_SECTION cs) {
    return __atomic_load_n(&cs->OwningThread, __ATOMIC_ACQUIRE);
}
HANDLE selfHandle() {
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(selfTid()));
}
void take(LPCRITICAL_SECTION cs) {
    __atomic_store_n(&cs->OwningThread, selfHandle(), __ATOMIC_RELEASE);
    cs->RecursionCount = 1;
}
long futex(LONG* word, int op, LONG value) {
    return syscall(SYS_futex, word, op | FUTEX_PRIVATE_FLAG, value, nullptr, nullptr, 0);
}
} // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    *lpCriticalSection = CRITICAL_SECTION{};
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount) {
    *lpCriticalSection = CRITICAL_SECTION{};
    lpCriticalSection->SpinCount = dwSpinCount;
    return TRUE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    *lpCriticalSection = CRITICAL_SECTION{};
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
    if (ownerOf(cs) == selfHandle()) {
        ++cs->RecursionCount;
        return;
    }
    LONG expected = 0;
    if (!__atomic_compare_exchange_n(&cs->LockCount, &expected, 1, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED)) {
        if (expected != 2)
            expected = __atomic_exchange_n(&cs->LockCount, 2, __ATOMIC_ACQUIRE);
        while (expected != 0) {
            futex(&cs->LockCount, FUTEX_WAIT, 2);
            expected = __atomic_exchange_n(&cs->LockCount, 2, __ATOMIC_ACQUIRE);
        }
    }
    take(cs);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    if (ownerOf(cs) == selfHandle()) {
        ++cs->RecursionCount;
        return TRUE;
    }
    LONG expected = 0;
    if (!__atomic_compare_exchange_n(&cs->LockCount, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        return FALSE;
    take(cs);
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    if (ownerOf(cs) != selfHandle() || cs->RecursionCount <= 0)
        return; // leaving a section one does not own is a caller's fault; it must not free another's
    if (--cs->RecursionCount > 0)
        return;
    __atomic_store_n(&cs->OwningThread, HANDLE{}, __ATOMIC_RELEASE);
    if (__atomic_exchange_n(&cs->LockCount, 0, __ATOMIC_RELEASE) == 2)
        futex(&cs->LockCount, FUTEX_WAKE, 1);
}
