// Synchronisation objects over the kernel's events, mutexes and critical sections.
#pragma once

#include "afxwin.h"

// Puts waitable kernel handles and a critical section behind one Lock/Unlock pair, which
// CSingleLock then holds for the length of a scope. The event and mutex classes create their
// handle in the constructor and this base closes it; CCriticalSection leaves m_hObject null and
// replaces both calls. CSingleLock only borrows the object, so the object must outlive it.
class CSyncObject : public CObject {
public:
    HANDLE m_hObject = nullptr;
    ~CSyncObject() override {
        if (m_hObject)
            CloseHandle(m_hObject);
    }
    virtual BOOL Lock(DWORD timeout = INFINITE) {
        return WaitForSingleObject(m_hObject, timeout) == WAIT_OBJECT_0;
    }
    virtual BOOL Unlock() = 0;
    operator HANDLE() const { return m_hObject; }
};

class CEvent : public CSyncObject {
public:
    explicit CEvent(BOOL initiallyOwn = FALSE, BOOL manualReset = FALSE, LPCWSTR name = nullptr,
                    void* = nullptr) {
        m_hObject = CreateEventW(nullptr, manualReset, initiallyOwn, name);
    }
    BOOL SetEvent() { return ::SetEvent(m_hObject); }
    BOOL ResetEvent() { return ::ResetEvent(m_hObject); }
    BOOL PulseEvent() { return ::PulseEvent(m_hObject); }
    // An event has nothing to give back after a wait, so a CSingleLock on one lets go without
    // signalling it.
    BOOL Unlock() override { return TRUE; }
};

class CMutex : public CSyncObject {
public:
    explicit CMutex(BOOL initiallyOwn = FALSE, LPCWSTR name = nullptr, void* = nullptr) {
        m_hObject = CreateMutexW(nullptr, initiallyOwn, name);
    }
    BOOL Lock(DWORD timeout = INFINITE) override {
        DWORD r = WaitForSingleObject(m_hObject, timeout);
        return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED; // an abandoned mutex is ours all the same
    }
    BOOL Unlock() override { return ReleaseMutex(m_hObject); }
};

class CCriticalSection : public CSyncObject {
public:
    CCriticalSection() { InitializeCriticalSection(&m_sect); }
    ~CCriticalSection() override { DeleteCriticalSection(&m_sect); }
    // The timeout is ignored: the call blocks until the section is free.
    BOOL Lock(DWORD = INFINITE) override {
        EnterCriticalSection(&m_sect);
        return TRUE;
    }
    BOOL Unlock() override {
        LeaveCriticalSection(&m_sect);
        return TRUE;
    }
    CRITICAL_SECTION m_sect;
};

class CSingleLock {
public:
    explicit CSingleLock(CSyncObject* object, BOOL initialLock = FALSE) : m_pObject(object) {
        if (initialLock)
            Lock();
    }
    ~CSingleLock() { Unlock(); }
    BOOL Lock(DWORD timeout = INFINITE) {
        // A second Lock on a held guard answers TRUE without locking again, so a single Unlock
        // balances it.
        if (!m_pObject || m_bAcquired)
            return m_bAcquired;
        m_bAcquired = m_pObject->Lock(timeout);
        return m_bAcquired;
    }
    BOOL Unlock() {
        // If the release fails, m_bAcquired stays TRUE and the result is FALSE; with nothing held
        // the result is TRUE.
        if (m_pObject && m_bAcquired)
            m_bAcquired = !m_pObject->Unlock();
        return !m_bAcquired;
    }
    BOOL IsLocked() const { return m_bAcquired; }

private:
    CSyncObject* m_pObject;
    BOOL m_bAcquired = FALSE;
};
