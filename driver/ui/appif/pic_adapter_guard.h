// How the adapter's operations end: a code raised inside becomes their result, memory exhaustion 4 and
// anything else 100.
#pragma once

#include "pic_result.h"

#include <cstdint>
#include <new>

struct PicAdapterError {
    int32_t code;
};

template <class F> int32_t picAdapterGuard(F body) {
    try {
        return body();
    } catch (const PicAdapterError& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return kPicOutOfMemory;
    } catch (...) {
        return kPicUnexpected;
    }
}
