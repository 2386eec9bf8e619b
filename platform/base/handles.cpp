#include "base/handles.h"
#include "vkr/win/error.h"
#include "vkr/win/handle.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace vkr {

KernelObject::~KernelObject() = default;

namespace {

struct Entry {
    std::shared_ptr<KernelObject> object;
    DWORD flags;
    DWORD access;
};

struct Table {
    std::mutex lock;
    std::unordered_map<uintptr_t, Entry> entries;
    uintptr_t next = 0x40;
};

Table& table() {
    static Table* t = new Table; // never destroyed: handles may be closed from static destructors
    return *t;
}

std::atomic<handles::PseudoResolver> pseudoResolver{nullptr};

bool isPseudo(HANDLE h) {
    auto v = reinterpret_cast<intptr_t>(h);
    return v == -1 || v == -2;
}

} // namespace

namespace handles {

HANDLE insert(std::shared_ptr<KernelObject> object, DWORD flags, DWORD access) {
    Table& t = table();
    std::lock_guard guard(t.lock);
    uintptr_t value;
    do {
        value = t.next;
        t.next += 4;
        if (t.next >= 0x7ffffff0u)
            t.next = 0x40;
    } while (t.entries.count(value));
    t.entries.emplace(value, Entry{std::move(object), flags, access});
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> get(HANDLE handle) {
    if (isPseudo(handle)) {
        auto resolver = pseudoResolver.load();
        return resolver ? resolver(handle) : nullptr;
    }
    Table& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.entries.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.entries.end() ? nullptr : it->second.object;
}

bool remove(HANDLE handle) {
    std::shared_ptr<KernelObject> dying; // released outside the lock: destructors may use the table
    Table& t = table();
    {
        std::lock_guard guard(t.lock);
        auto it = t.entries.find(reinterpret_cast<uintptr_t>(handle));
        if (it == t.entries.end() || (it->second.flags & HANDLE_FLAG_PROTECT_FROM_CLOSE))
            return false;
        dying = std::move(it->second.object);
        t.entries.erase(it);
    }
    return true;
}

bool flags(HANDLE handle, DWORD* flags, DWORD* access) {
    Table& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.entries.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.entries.end())
        return false;
    if (flags)
        *flags = it->second.flags;
    if (access)
        *access = it->second.access;
    return true;
}

bool setFlags(HANDLE handle, DWORD mask, DWORD flags) {
    Table& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.entries.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.entries.end())
        return false;
    it->second.flags = (it->second.flags & ~mask) | (flags & mask);
    return true;
}

void setPseudoResolver(PseudoResolver resolver) { pseudoResolver.store(resolver); }

} // namespace handles
} // namespace vkr

using namespace vkr;

BOOL CloseHandle(HANDLE hObject) {
    if (isPseudo(hObject))
        return TRUE; // closing a pseudo-handle is a harmless no-op on Windows
    if (!handles::remove(hObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

HANDLE GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(intptr_t{-1}); }
HANDLE GetCurrentThread(void) { return reinterpret_cast<HANDLE>(intptr_t{-2}); }

BOOL GetHandleInformation(HANDLE hObject, LPDWORD lpdwFlags) {
    if (!lpdwFlags) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!handles::flags(hObject, lpdwFlags, nullptr)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL SetHandleInformation(HANDLE hObject, DWORD dwMask, DWORD dwFlags) {
    if (!handles::setFlags(hObject, dwMask, dwFlags)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                     LPHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions) {
    // Only duplication within this process is possible; another process has its own table.
    if (hSourceProcessHandle != GetCurrentProcess() || hTargetProcessHandle != GetCurrentProcess()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto object = handles::get(hSourceHandle);
    DWORD access = 0;
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    handles::flags(hSourceHandle, nullptr, &access);
    if (!(dwOptions & DUPLICATE_SAME_ACCESS))
        access = dwDesiredAccess;
    if (lpTargetHandle)
        *lpTargetHandle = handles::insert(object, bInheritHandle ? HANDLE_FLAG_INHERIT : 0, access);
    if (dwOptions & DUPLICATE_CLOSE_SOURCE)
        handles::remove(hSourceHandle);
    return TRUE;
}
