// The recording Romwriter of the tests, for Carekit's void image and the settings manager alike. It is
// built twice from this one source: with the eight names Carekit binds (which lack the progress callback
// and the device query, so the manager finds that binding incomplete), and with every name the manager
// binds. A machine's settings script it:
// - romwriter_update_result: what RCCFirmwareUpdate answers, 0 unless set;
// - romwriter_record: a file each RCCFirmwareUpdate appends "<package> <count> <flags> <port kind> <port
//   name>" to;
// - romwriter_keep: where RCCFirmwareUpdate copies the package it was given;
// - romwriter_calls: a file the attach, the detach and the library's unload each append a line to.
#include <windows.h>
#include <vkr/machine.h>
#include <vkr/unicode.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The port descriptor at the start of the device record: its kind, then the port's name.
constexpr int kPrinterPortKind = 7;
constexpr size_t kPortNameOffset = 4, kPortNameSize = 260;

struct Session {
    std::string package;
};

void append(const std::string& file, const std::string& line) {
    if (file.empty())
        return;
    HANDLE f = CreateFileA(file.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return;
    DWORD put = 0;
    WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &put, nullptr);
    CloseHandle(f);
}

void note(const char* what) {
    append(vkr::machine::setting("romwriter_calls"), std::string(what) + "\n");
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

VKR_API int RCCPrinterNameToCommFile(const char* printerName, void* out) {
    if (!printerName || !out)
        return 0;
    auto* port = static_cast<BYTE*>(out);
    const int kind = kPrinterPortKind;
    std::memcpy(port, &kind, sizeof kind);
    std::strncpy(reinterpret_cast<char*>(port + kPortNameOffset), printerName, kPortNameSize - 1);
    return 1;
}

VKR_API int RCCInitialize(const char* packageFile, void** session) {
    if (!session)
        return 0;
    *session = new Session{packageFile ? packageFile : ""};
    return 0;
}

VKR_API int RCCTerminate(void* session) {
    delete static_cast<Session*>(session);
    return 0;
}

VKR_API int RCCSetProgressCallback(void*, void*) {
    return 0;
}

VKR_API int RCCFirmwareUpdate(void* session, void* list, int count, int flags) {
    if (!session)
        return -1;
    int kind = 0;
    char name[kPortNameSize] = {};
    if (list) {
        std::memcpy(&kind, list, sizeof kind);
        std::strncpy(name, static_cast<const char*>(list) + kPortNameOffset, kPortNameSize - 1);
    }
    append(vkr::machine::setting("romwriter_record"), static_cast<Session*>(session)->package + " " +
                                                          std::to_string(count) + " " + std::to_string(flags) +
                                                          " " + std::to_string(kind) + " " + name + "\n");
    const std::string keep = vkr::machine::setting("romwriter_keep");
    if (!keep.empty())
        CopyFileW(vkr::toUtf16(static_cast<Session*>(session)->package).c_str(), vkr::toUtf16(keep).c_str(), FALSE);
    return std::atoi(vkr::machine::setting("romwriter_update_result", "0").c_str());
}

VKR_API int RCCFirmwareUpdateCancel(void*) {
    return 0;
}

VKR_API int RCCGetDeviceFirmwareVersionAndName(void*, void*, void*) {
    return 0;
}

// Nothing here is a printer: no device is found.
VKR_API void RCCQueryDevice(int, int, void*, int* found, const int*, const int*, const char*) {
    if (found)
        *found = 0;
}

} // extern "C"
