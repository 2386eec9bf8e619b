// A kernel or file handle closed when it goes out of scope.
#pragma once

#include <windows.h>

struct ScopedHandle {
    explicit ScopedHandle(HANDLE handle) : h(handle) {}
    HANDLE h;
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ~ScopedHandle() {
        if (h && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};
