// Mutexes, events and semaphores. Their state lives in the machine's kernel segment, named or not, so
// that one wait can take any mix of them atomically and a process that dies holding a mutex leaves it
// abandoned.
#include "objects.h"

#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/kernel.h"

#include <cstring>
#include <vector>

namespace vkr::kernel {

SharedObject::~SharedObject() {
    Locked l(segment);
    segment.releaseHolder(slot);
}

HANDLE insertShared(std::shared_ptr<SharedObject> object, LPSECURITY_ATTRIBUTES attributes, DWORD access) {
    DWORD flags = attributes && attributes->bInheritHandle ? HANDLE_FLAG_INHERIT : 0;
    return handles::insert(std::move(object), flags, access);
}

namespace {

class MutexObject : public SharedObject {
public:
    using SharedObject::SharedObject;
    const char* kindName() const override { return "mutex"; }

    State check(bool take, uint64_t) override {
        Slot& m = s();
        State state;
        if (!m.ownerPid) {
            state = m.abandoned ? State::abandoned : State::ready;
        } else if (m.ownerPid == selfPid() && m.ownerTid == selfTid()) {
            state = State::ready;
        } else if (m.ownerPid != selfPid() && !processAlive(m.ownerPid, m.ownerStart)) {
            state = State::abandoned;
        } else {
            return State::busy;
        }
        if (take) {
            if (m.ownerPid == selfPid() && m.ownerTid == selfTid()) {
                ++m.recursion;
            } else {
                m.ownerPid = selfPid();
                m.ownerTid = selfTid();
                m.ownerStart = selfStart();
                m.recursion = 1;
                m.abandoned = 0;
                noteMutexOwner();
            }
        }
        return state;
    }

    int watchPid() override {
        Slot& m = s();
        return m.ownerPid && m.ownerPid != selfPid() ? m.ownerPid : 0;
    }
};

class EventObject : public SharedObject {
public:
    using SharedObject::SharedObject;
    const char* kindName() const override { return "event"; }
    uint64_t waitMark() override { return s().pulses; }

    State check(bool take, uint64_t mark) override {
        Slot& e = s();
        if (e.signaled) {
            if (take && !e.manualReset)
                e.signaled = 0;
            return State::ready;
        }
        // A pulse releases the waiters that were waiting when it came: all of them, or one for an
        // auto-reset event.
        if (e.pulses > mark && (e.manualReset || e.pulseTaken < e.pulses)) {
            if (take && !e.manualReset)
                e.pulseTaken = e.pulses;
            return State::ready;
        }
        return State::busy;
    }
};

class SemaphoreObject : public SharedObject {
public:
    using SharedObject::SharedObject;
    const char* kindName() const override { return "semaphore"; }

    State check(bool take, uint64_t) override {
        Slot& m = s();
        if (m.count <= 0)
            return State::busy;
        if (take)
            --m.count;
        return State::ready;
    }
};

thread_local bool ownsMutexes = false;

template <class T> std::shared_ptr<T> objectOf(HANDLE h) {
    auto object = handles::get<T>(h);
    if (!object)
        SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

// Create-or-open under one lock, so that two processes racing for a name agree on one object.
template <class T>
HANDLE create(Kind kind, LPSECURITY_ATTRIBUTES attributes, const WCHAR* name, DWORD access,
              const std::function<void(Slot&)>& init) {
    std::u16string qualified;
    bool named = name && *name;
    if (named && !qualifyName(name, qualified))
        return nullptr;
    Segment& seg = Segment::current();
    Locked l(seg);
    int index = named ? seg.find(qualified) : -1;
    bool existed = index >= 0;
    if (existed && seg.h->slots[index].kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!existed) {
        index = seg.allocate(kind, qualified);
        if (index < 0) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        init(seg.h->slots[index]);
    }
    if (!seg.addHolder(index)) {
        if (!existed)
            seg.free(index);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HANDLE h = insertShared(std::make_shared<T>(seg, index), attributes, access);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

template <class T> HANDLE open(Kind kind, BOOL inherit, const WCHAR* name, DWORD access) {
    std::u16string qualified;
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!qualifyName(name, qualified))
        return nullptr;
    Segment& seg = Segment::current();
    Locked l(seg);
    int index = seg.find(qualified);
    if (index < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (seg.h->slots[index].kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!seg.addHolder(index)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return handles::insert(std::make_shared<T>(seg, index), inherit ? HANDLE_FLAG_INHERIT : 0, access);
}

std::u16string ansiName(LPCSTR name) {
    return name ? toUtf16(name) : std::u16string();
}

} // namespace

void noteMutexOwner() {
    if (!ownsMutexes) {
        ownsMutexes = true;
        touchCurrentThread();
    }
}

// Thread end: every mutex the thread still owns becomes abandoned for the next waiter.
void abandonMutexes() {
    if (!ownsMutexes)
        return;
    ownsMutexes = false;
    Segment& seg = Segment::current();
    {
        Locked l(seg);
        for (uint32_t i = 0; i < seg.h->slotsUsed; ++i) {
            Slot& m = seg.h->slots[i];
            if (m.kind == kMutex && m.ownerPid == selfPid() && m.ownerTid == selfTid()) {
                m.ownerPid = 0;
                m.ownerTid = 0;
                m.recursion = 0;
                m.abandoned = 1;
            }
        }
    }
    seg.bump();
}

} // namespace vkr::kernel

using namespace vkr;
using namespace vkr::kernel;

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName) {
    return create<MutexObject>(kMutex, lpMutexAttributes, lpName, MUTEX_ALL_ACCESS, [&](Slot& m) {
        if (bInitialOwner) {
            m.ownerPid = selfPid();
            m.ownerTid = selfTid();
            m.ownerStart = selfStart();
            m.recursion = 1;
            noteMutexOwner();
        }
    });
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName) {
    std::u16string name = ansiName(lpName);
    return CreateMutexW(lpMutexAttributes, bInitialOwner, lpName ? name.c_str() : nullptr);
}

HANDLE OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName) {
    return open<MutexObject>(kMutex, bInheritHandle, lpName, dwDesiredAccess);
}

BOOL ReleaseMutex(HANDLE hMutex) {
    auto m = objectOf<MutexObject>(hMutex);
    if (!m)
        return FALSE;
    {
        Locked l(m->segment);
        Slot& s = m->s();
        if (s.ownerPid != selfPid() || s.ownerTid != selfTid()) {
            SetLastError(ERROR_NOT_OWNER);
            return FALSE;
        }
        if (--s.recursion == 0) {
            s.ownerPid = 0;
            s.ownerTid = 0;
            s.ownerStart = 0;
        }
    }
    m->segment.bump();
    return TRUE;
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCWSTR lpName) {
    return create<EventObject>(kEvent, lpEventAttributes, lpName, EVENT_ALL_ACCESS, [&](Slot& e) {
        e.manualReset = bManualReset ? 1 : 0;
        e.signaled = bInitialState ? 1 : 0;
    });
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCSTR lpName) {
    std::u16string name = ansiName(lpName);
    return CreateEventW(lpEventAttributes, bManualReset, bInitialState, lpName ? name.c_str() : nullptr);
}

HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName) {
    return open<EventObject>(kEvent, bInheritHandle, lpName, dwDesiredAccess);
}

namespace {
BOOL changeEvent(HANDLE hEvent, int how) {
    auto e = objectOf<EventObject>(hEvent);
    if (!e)
        return FALSE;
    {
        Locked l(e->segment);
        Slot& s = e->s();
        if (how == 0) {
            s.signaled = 0;
        } else if (how == 1) {
            s.signaled = 1;
        } else {
            s.signaled = 0;
            ++s.pulses;
        }
    }
    if (how != 0)
        e->segment.bump();
    return TRUE;
}
} // namespace

BOOL SetEvent(HANDLE hEvent) {
    return changeEvent(hEvent, 1);
}
BOOL ResetEvent(HANDLE hEvent) {
    return changeEvent(hEvent, 0);
}
BOOL PulseEvent(HANDLE hEvent) {
    return changeEvent(hEvent, 2);
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount, LONG lMaximumCount,
                        LPCWSTR lpName) {
    if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return create<SemaphoreObject>(kSemaphore, lpSemaphoreAttributes, lpName, SEMAPHORE_ALL_ACCESS,
                                   [&](Slot& m) {
                                       m.count = lInitialCount;
                                       m.maximum = lMaximumCount;
                                   });
}

HANDLE OpenSemaphoreW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName) {
    return open<SemaphoreObject>(kSemaphore, bInheritHandle, lpName, dwDesiredAccess);
}

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
    auto m = objectOf<SemaphoreObject>(hSemaphore);
    if (!m)
        return FALSE;
    if (lReleaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        Locked l(m->segment);
        Slot& s = m->s();
        if (static_cast<int64_t>(s.count) + lReleaseCount > s.maximum) {
            SetLastError(ERROR_TOO_MANY_POSTS);
            return FALSE;
        }
        if (lpPreviousCount)
            *lpPreviousCount = s.count;
        s.count += lReleaseCount;
    }
    m->segment.bump();
    return TRUE;
}
