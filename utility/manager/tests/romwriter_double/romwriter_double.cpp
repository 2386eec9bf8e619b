// A recording Romwriter for the manager's own life: the seven names the manager binds. The machine
// setting romwriter_calls names a file that the attach, the detach and the library's unload each append
// a line to; a package update always fails, for nothing here is a printer.
#include <windows.h>
#include <vkr/machine.h>

#include <string>

namespace {

void note(const char* what) {
    const std::string file = vkr::machine::setting("romwriter_calls");
    if (file.empty())
        return;
    HANDLE f = CreateFileA(file.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return;
    const std::string line = std::string(what) + "\n";
    DWORD put = 0;
    WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &put, nullptr);
    CloseHandle(f);
}

} // namespace

extern "C" {

VKR_API BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH)
        note("freed");
    return TRUE;
}

VKR_API void RCCVKCCCAPIAttach() {
    note("attach");
}

VKR_API int RCCVKCCCAPIDetach() {
    note("detach");
    return 0;
}

VKR_API int RCCInitialize(const char*, void** session) {
    if (session)
        *session = nullptr;
    return 1;
}

VKR_API int RCCTerminate(void*) {
    return 0;
}

VKR_API int RCCSetProgressCallback(void*, void*) {
    return 0;
}

VKR_API int RCCFirmwareUpdate(void*, void*, int, int) {
    return -1;
}

VKR_API void RCCQueryDevice(int, int, void*, int* found, const int*, const int*, const char*) {
    if (found)
        *found = 0;
}

} // extern "C"
