/*
 * Keeps one module handle for the process; the release store pairs with the acquire load across
 * threads.
 */
#include "library.h"

#include <atomic>

namespace {

std::atomic<HINSTANCE> libraryInstance{nullptr};

} // namespace

HINSTANCE GetLibraryInstance() {
    return libraryInstance.load(std::memory_order_acquire);
}

void SetLibraryInstance(HINSTANCE module) {
    libraryInstance.store(module, std::memory_order_release);
}
