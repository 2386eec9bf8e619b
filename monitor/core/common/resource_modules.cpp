#include "resource_modules.h"

#include <atomic>

namespace {

// Set by an entry point while other threads of the process may already be loading strings.
std::atomic<HMODULE> stringModule{nullptr};
std::atomic<HMODULE> resourceModule{nullptr};
std::atomic<HMODULE> bitmapModule{nullptr};

} // namespace

HMODULE GetCurrentStringModule() {
    return stringModule.load(std::memory_order_acquire);
}

void SetCurrentStringModule(HMODULE module) {
    stringModule.store(module, std::memory_order_release);
}

HMODULE GetCurrentResourceModule() {
    return resourceModule.load(std::memory_order_acquire);
}

void SetCurrentResourceModule(HMODULE module) {
    resourceModule.store(module, std::memory_order_release);
}

HMODULE GetBitmapModule() {
    return bitmapModule.load(std::memory_order_acquire);
}

void SetBitmapModule(HMODULE module) {
    bitmapModule.store(module, std::memory_order_release);
}
