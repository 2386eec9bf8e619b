// LMW library stand-in. A session is opened for a driver and its data file and answers, per section
// and key, the path of the library to use. What it answers comes from the machine settings:
//   lmw_result       the answer of LMWGetLibraryPath (default 0: no path)
//   lmw_path         the path handed out with answer 1
//   lmw_needed_size  the size reported with any other answer (default 0)
#include "vkr/machine.h"
#include "vkr/unicode.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

struct Session {
    std::u16string driver;
    std::u16string dataFile;
};

// What the caller passes to LMWInitialize.
struct Names {
    const WCHAR* driver;
    const WCHAR* dataFile;
};

long settingNumber(const char* key, long fallback) {
    const std::string text = vkr::machine::setting(key);
    return text.empty() ? fallback : std::strtol(text.c_str(), nullptr, 0);
}

std::u16string orEmpty(const WCHAR* s) { return s ? std::u16string(s) : std::u16string(); }

} // namespace

extern "C" {

VKR_API int LMWInitialize(DWORD version, const Names* names, void** handle) {
    if (!handle)
        return 0;
    *handle = nullptr;
    if (version != 1 || !names)
        return 0;
    *handle = new Session{orEmpty(names->driver), orEmpty(names->dataFile)};
    return 1;
}

VKR_API int LMWUnInitialize(void* handle) {
    delete static_cast<Session*>(handle);
    return handle ? 1 : 0;
}

// *size holds the buffer's capacity in characters on entry and the path's length on return.
VKR_API int LMWGetLibraryPath(void* handle, const WCHAR* section, const WCHAR* key, WCHAR* buffer, DWORD* size) {
    if (!handle || !section || !key || !size)
        return 0;
    const int result = int(settingNumber("lmw_result", 0));
    if (result != 1) {
        *size = DWORD(settingNumber("lmw_needed_size", 0));
        return result;
    }
    const std::u16string path = vkr::toUtf16(vkr::machine::setting("lmw_path"));
    if (!buffer || path.size() >= *size) {
        *size = DWORD(path.size() + 1);
        return 0;
    }
    path.copy(buffer, path.size());
    buffer[path.size()] = 0;
    *size = DWORD(path.size());
    return 1;
}

// Nothing to tell beyond the version of the interface.
VKR_API int LMWGetInformation(void* handle, DWORD what, void* buffer, DWORD* size) {
    (void)what;
    (void)buffer;
    if (!handle || !size)
        return 0;
    *size = 0;
    return 1;
}

} // extern "C"
