// A job engine whose JCPAnalyzePage answers from VKR_JCP_SCRIPT, one digit a call (0 past its end).
#include "double_log.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace {
// Incremented before use in JCPInit, so the first handle is 1 and is not mistaken for null.
std::atomic<uintptr_t> g_handles{0};
std::atomic<size_t> g_calls{0};
} // namespace

extern "C" VKR_API void* JCPInit(const void* record) {
    const uintptr_t h = ++g_handles;
    DoubleLog("init " + std::to_string(h) + " " + DoubleText(static_cast<const char16_t*>(record)) + " " +
              DoubleText(static_cast<const char16_t*>(record) + 3 * 260));
    return reinterpret_cast<void*>(h);
}

extern "C" VKR_API void JCPFree(void* h) {
    DoubleLog("free " + std::to_string(reinterpret_cast<uintptr_t>(h)));
}

extern "C" VKR_API int32_t JCPAnalyzePage(void* h, const char16_t* spoolFile) {
    const char* script = std::getenv("VKR_JCP_SCRIPT");
    // The count runs over all handles and advances even without a script: with "012" the third
    // call answers 2 and the fourth 0, whichever handles they name.
    const size_t n = g_calls++;
    const int32_t answer = script && n < std::string(script).size() ? script[n] - '0' : 0;
    // DoubleText gives an empty string for null, so the word keeps a call without a file visible
    // in the log.
    DoubleLog("analyze " + std::to_string(reinterpret_cast<uintptr_t>(h)) + " " +
              (spoolFile ? DoubleText(spoolFile) : std::string("null")));
    return answer;
}
