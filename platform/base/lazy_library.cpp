#include "base/lazy_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vkr {

namespace {

[[noreturn]] void lazyFailure(const char* what) {
    const char* why = dlerror();
    std::fprintf(stderr, "%s: %s\n", what, why ? why : "unknown error");
    std::fflush(stderr);
    std::abort();
}

} // namespace

void* openLazyLibrary(const char* soname) {
    // RTLD_LOCAL: modules loaded later do not find its names through us; those that call it link it.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::string what = std::string("cannot load ") + soname;
        lazyFailure(what.c_str());
    }
    return handle;
}

void* lazySymbol(void* handle, const char* soname, const char* name) {
    dlerror();
    void* address = dlsym(handle, name);
    if (!address) {
        std::string what = std::string("cannot load ") + name + " from " + soname;
        lazyFailure(what.c_str());
    }
    return address;
}

void keepLazyLibrariesLoaded() {
    // Opening a loaded library with RTLD_NODELETE marks it for good; one not loaded stays so.
    for (const char* soname : kLazyLibraries)
        (void)dlopen(soname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

} // namespace vkr
