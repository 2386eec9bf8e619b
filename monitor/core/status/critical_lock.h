// A critical section that knows whether it was set up, so that a lock that failed to initialize is
// never entered or deleted.
#pragma once

#include <windows.h>

class CCriticalLock {
public:
    int Init();
    void Lock();
    void Unlock();
    void Delete();
    int IsInitialized() const { return m_initialized; }

private:
    int m_initialized = 0;
    int m_locked = 0;
    CRITICAL_SECTION m_section{};
};

// Holds a lock for as long as it lives.
class CLockHolder {
public:
    explicit CLockHolder(CCriticalLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CLockHolder() { m_lock.Unlock(); }
    CLockHolder(const CLockHolder&) = delete;
    CLockHolder& operator=(const CLockHolder&) = delete;

private:
    CCriticalLock& m_lock;
};
