/*
 * Sends and receives raw bytes with blocking calls on a handle that SetHandle must supply first
 * and that is not closed here. An empty read is not an error by itself: Receive and DrainInput
 * both count them, by different rules.
 */
#include "port_io.h"
#include "write_log.h"

namespace vkccc {

int32_t CPortIO::SetHandle(HANDLE h) {
    if (h == INVALID_HANDLE_VALUE)
        return -5;
    handle_ = h;
    return 1;
}

int32_t CPortIO::SetRetry(int16_t retries, int16_t waitMs) {
    retries_ = retries;
    waitMs_ = waitMs;
    return 1;
}

int32_t CPortIO::Send(const void* bytes, int32_t length) {
    if (handle_ == INVALID_HANDLE_VALUE)
        return -5;
    DWORD done = 0;
    if (!WriteFile(handle_, bytes, static_cast<DWORD>(length), &done, nullptr))
        return -1;
    if (logging_) {
        CWriteLog::GetLog().Printf("<<< CPortIO::Send >>>\n");
        CWriteLog::GetLog().DumpHex(bytes, static_cast<int32_t>(done));
    }
    return done == static_cast<DWORD>(length) ? 1 : -1;
}

// With the defaults of 25 retries and 200 ms, the 26th empty read in a row returns -4, after 25
// waits or 5 s of sleep. On failure length is left as it was.
int32_t CPortIO::Receive(void* buffer, int32_t capacity, int32_t* length) {
    if (handle_ == INVALID_HANDLE_VALUE)
        return -5;
    if (logging_)
        CWriteLog::GetLog().Printf("<<< CPortIO::Receive >>>\n");
    int32_t empty = 0;
    for (;;) {
        DWORD done = 0;
        if (!ReadFile(handle_, buffer, static_cast<DWORD>(capacity), &done, nullptr))
            return -2;
        if (done > 0) {
            if (length)
                *length = static_cast<int32_t>(done);
            if (logging_)
                CWriteLog::GetLog().DumpHex(buffer, static_cast<int32_t>(done));
            return 1;
        }
        if (++empty > retries_)
            return -4;
        if (waitMs_ != 0)
            Sleep(static_cast<DWORD>(waitMs_));
    }
}

// Counts reads, not bytes: 27 non-empty ones are thrown away and the 28th returns -4. buffer is
// only scratch space, overwritten as reads come in.
int32_t CPortIO::DrainInput(void* buffer, int32_t capacity) {
    if (handle_ == INVALID_HANDLE_VALUE)
        return -5;
    int32_t thrown = 0;
    int32_t empty = 0;
    for (;;) {
        DWORD done = 0;
        if (!ReadFile(handle_, buffer, static_cast<DWORD>(capacity), &done, nullptr))
            return -2;
        if (done > 0) {
            if (thrown == 27)
                return -4;
            ++thrown;
            empty = 0;
        } else if (++empty == 2) {
            return 1;
        }
        if (waitMs_ != 0)
            Sleep(static_cast<DWORD>(waitMs_));
    }
}

} // namespace vkccc
