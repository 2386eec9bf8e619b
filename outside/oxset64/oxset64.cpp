// Stand-in for the driver's settings library "oxset64.dll". Only closing and deleting a device context
// have a meaning: they answer 1 for a handle that this library's own open handed out, else 0. Every
// other entry point answers "not supported" and touches nothing. Each call appends a line to
// <machine>/log/oxset64.log.
#include <windows.h>
#include <vkr/machine.h>
#include <vkr/unicode.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

namespace {

constexpr int kNotSupported = -1;

std::mutex gLock;
std::set<uintptr_t> gHandles;
uintptr_t gNext = 0x5E70;

void record(const std::string& line) {
    const std::filesystem::path folder = vkr::machine::root() / "log";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::ofstream(folder / "oxset64.log", std::ios::app | std::ios::binary) << line << '\n';
}

bool known(uintptr_t handle) {
    std::lock_guard hold(gLock);
    return gHandles.count(handle) != 0;
}

int unsupported(const char* name) {
    record(std::string(name) + " answer=" + std::to_string(kNotSupported));
    return kNotSupported;
}

} // namespace

// (printer, reserved): a handle for the printer, 0 without a name.
VKR_API uintptr_t OXDM_OpenW(const WCHAR* printer, void*) {
    uintptr_t handle = 0;
    if (printer && *printer) {
        std::lock_guard hold(gLock);
        handle = ++gNext;
        gHandles.insert(handle);
    }
    record("OXDM_OpenW printer=" + (printer ? vkr::toUtf8(std::u16string(printer)) : std::string()) +
           " handle=" + std::to_string(handle));
    return handle;
}

VKR_API int OXDM_GetDriverInfo(uintptr_t, void*, DWORD) {
    return unsupported("OXDM_GetDriverInfo");
}
VKR_API int OXDM_GetCommandLevel(uintptr_t) {
    return unsupported("OXDM_GetCommandLevel");
}
VKR_API int OXDM_GetRange(uintptr_t, DWORD, void*, DWORD) {
    return unsupported("OXDM_GetRange");
}
VKR_API int OXDM_GetData(uintptr_t, DWORD, void*, DWORD) {
    return unsupported("OXDM_GetData");
}
VKR_API int OXDM_SetData(uintptr_t, DWORD, const void*, DWORD) {
    return unsupported("OXDM_SetData");
}
VKR_API HDC OXDM_CreateDC(uintptr_t, const void*) {
    unsupported("OXDM_CreateDC");
    return nullptr;
}
VKR_API HDC OXDM_ResetDC(uintptr_t, HDC, const void*) {
    unsupported("OXDM_ResetDC");
    return nullptr;
}
VKR_API int OXDM_GetDevMode(uintptr_t, void*, DWORD) {
    return unsupported("OXDM_GetDevMode");
}
VKR_API int OXDM_UpdateDevMode(uintptr_t, void*, DWORD) {
    return unsupported("OXDM_UpdateDevMode");
}

VKR_API int OXDM_DeleteDC(uintptr_t handle, HDC dc) {
    const int answer = known(handle) ? 1 : 0;
    record("OXDM_DeleteDC handle=" + std::to_string(handle) + " dc=" +
           std::to_string(reinterpret_cast<uintptr_t>(dc)) + " answer=" + std::to_string(answer));
    return answer;
}

VKR_API int OXDM_Close(uintptr_t handle) {
    int answer = 0;
    {
        std::lock_guard hold(gLock);
        answer = gHandles.erase(handle) ? 1 : 0;
    }
    record("OXDM_Close handle=" + std::to_string(handle) + " answer=" + std::to_string(answer));
    return answer;
}
