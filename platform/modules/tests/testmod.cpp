// A module for the loader tests: named, ordinal-only and unnumbered exports, a DllMain and resources.
#include "vkr/win/modules.h"

#include <cstdlib>

namespace {
int attachCount = 0;
int detachCount = 0;
} // namespace

// Runs only when the module is loaded as an image, never for a data-file load.
__attribute__((constructor)) static void markLoaded() {
    setenv("VKR_TESTMOD_RAN", "1", 1);
}

VKR_API BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        ++attachCount;
    else if (reason == DLL_PROCESS_DETACH)
        ++detachCount;
    return TRUE;
}
VKR_API int ModAdd(int a, int b) {
    return a + b;
}
VKR_API int ModMul(int a, int b) {
    return a * b;
}
VKR_API int ModHiddenImpl() {
    return 77;
}
VKR_API int ModNoOrdinal() {
    return 5;
}
VKR_API int ModAttachCount() {
    return attachCount;
}
// Visible to the compiler but not in the export file: the version script keeps it out of reach.
VKR_API int ModInternal() {
    return -1;
}
