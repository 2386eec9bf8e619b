// Infobroker stand-in: the outside printer-information library. Every call is written to
// <machine>/log/outside/Infobroker.log. Initialize hands out a handle of its own, or null when the
// machine setting infobroker_null is 1; Finalize takes the handle's address and clears it; the other
// entries are there for the binding and answer 0.
#include <windows.h>

#include <vkr/machine.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

namespace {

std::mutex gLogLock;
int gHandle = 0; // what the handed-out handle points at

void record(const std::string& line) {
    std::lock_guard g(gLogLock);
    const std::filesystem::path folder = vkr::machine::root() / "log" / "outside";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::ofstream(folder / "Infobroker.log", std::ios::app) << line << '\n';
}

} // namespace

extern "C" {

VKR_API void* Initialize(void* context) {
    const bool refuse = vkr::machine::setting("infobroker_null") == "1";
    record(std::string("Initialize ") + (context ? "context" : "(null)") + (refuse ? " -> (null)" : ""));
    return refuse ? nullptr : &gHandle;
}

VKR_API int32_t Finalize(void** handle) {
    record(std::string("Finalize ") + (handle && *handle == &gHandle ? "handle" : "other"));
    if (handle)
        *handle = nullptr;
    return 0;
}

VKR_API int32_t RegisterCallback(void*, void*, void*) {
    record("RegisterCallback");
    return 0;
}

VKR_API int32_t UnregisterCallback(void*) {
    record("UnregisterCallback");
    return 0;
}

VKR_API int32_t GetPrinterInformation(void*, void*, int32_t) {
    record("GetPrinterInformation");
    return 0;
}

VKR_API int32_t GetPrinterName(void*, char*, int32_t) {
    record("GetPrinterName");
    return 0;
}

VKR_API int32_t GetDeviceID(void*, char*, int32_t) {
    record("GetDeviceID");
    return 0;
}
}
