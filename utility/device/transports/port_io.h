// Raw bytes over a borrowed OS handle, with the retry rule for empty reads.
#pragma once

#include <windows.h>

#include <cstdint>

namespace vkccc {

class CPortIO {
public:
    virtual ~CPortIO() = default;
    int32_t SetHandle(HANDLE h);
    int32_t SetRetry(int16_t retries, int16_t waitMs);
    // The layer above decides once per operation whether transfers are logged.
    void SetLogging(bool on) { logging_ = on; }
    // 1 all written; -1 failed or short; -5 without a handle.
    int32_t Send(const void* bytes, int32_t length);
    // 1 with one non-empty read; -2 read failed; -4 every try empty; -5 without a handle.
    int32_t Receive(void* buffer, int32_t capacity, int32_t* length);
    // 1 after two empty reads in a row; -2 read failed; -4 the printer keeps sending; -5 without a handle.
    int32_t DrainInput(void* buffer, int32_t capacity);

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    int16_t retries_ = 25;
    int16_t waitMs_ = 200;
    bool logging_ = true;
};

} // namespace vkccc
