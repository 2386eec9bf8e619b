/*
 * Wraps a critical section so that locking, unlocking and deleting do nothing before Init succeeds
 * or after Delete. Callers can therefore call them without testing the state, and a second Delete
 * has no effect.
 */
#include "critical_lock.h"

#include <cstring>
#include <new>

int CCriticalLock::Init() {
    m_initialized = 1;
    m_locked = 0;
    try {
        InitializeCriticalSection(&m_section);
    } catch (const std::bad_alloc&) {
        m_initialized = 0;
        std::memset(&m_section, 0, sizeof m_section);
    }
    return m_initialized;
}

void CCriticalLock::Lock() {
    if (!m_initialized)
        return;
    m_locked = 1;
    EnterCriticalSection(&m_section);
}

void CCriticalLock::Unlock() {
    if (!m_initialized)
        return;
    LeaveCriticalSection(&m_section);
    m_locked = 0;
}

void CCriticalLock::Delete() {
    if (!m_initialized)
        return;
    DeleteCriticalSection(&m_section);
    m_initialized = 0;
    m_locked = 0;
}
