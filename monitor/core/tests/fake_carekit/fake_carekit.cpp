// A maintenance library stand-in for the status library's tests: the five entry points the trouble
// choice looks up. Which exist is chosen by the export list it is built with; which kinds
// UtIsSupportTypeW supports by the bits of FAKE_CAREKIT_SUPPORT (default all).
#include <windows.h>

#include <cstdlib>

extern "C" {

VKR_API int UtIsSupportTypeW(const WCHAR*, const WCHAR*, int kind) {
    const char* bits = std::getenv("FAKE_CAREKIT_SUPPORT");
    unsigned mask = bits ? static_cast<unsigned>(std::strtoul(bits, nullptr, 0)) : ~0u;
    return kind >= 0 && kind < 32 && ((mask >> kind) & 1) ? 1 : 0;
}
VKR_API WORD UtSetupfromWlnW(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*) { return 0; }
VKR_API WORD UtInkReplacementW(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*) { return 0; }
VKR_API WORD WndInkReplacementW(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*, WORD) { return 0; }
VKR_API WORD WndMethodPaperJamW(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*) { return 0; }
}
