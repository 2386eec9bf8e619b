// Stand-in for the restore-application companion (VKRESTOREAPP: holds the running mutex of its own path,
// and its second-state mutex with the machine setting restoreapp_state=1, until told to stop) and its
// stop program (VKRESTOREAPPSTOP: tells it, waits for its end and exits with 0 or the setting
// restoreapp_stop_exit). Both log their starts.
#include "recorder.h"

#include <windows.h>
#include <vkr/machine.h>
#include <vkr/unicode.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr char kProgram[] = "VKRESTOREAPP.exe";
constexpr char kStopEvent[] = "Global\\VKRESTOREAPP.stop";
constexpr DWORD kStopWaitMs = 30000;

// "Global\MUTEX:<number>:<path>": the short path upper-cased outside double-byte characters, "/" for "\".
std::string mutexName(const std::string& path, int number) {
    char shortPath[MAX_PATH] = {};
    DWORD n = GetShortPathNameA(path.c_str(), shortPath, MAX_PATH);
    std::string text = n > 0 && n < MAX_PATH ? shortPath : path;
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEE))
            ++i;
        else if (c == '\\')
            text[i] = '/';
        else if (c >= 'a' && c <= 'z')
            text[i] = static_cast<char>(c - 32);
    }
    return "Global\\MUTEX:" + std::to_string(number) + ":" + text;
}

std::string ownFolder() {
    WCHAR wide[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, wide, MAX_PATH);
    char path[2 * MAX_PATH] = {};
    int length =
        WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(n), path, sizeof path, nullptr, nullptr);
    std::string p(path, length > 0 ? static_cast<size_t>(length) : 0);
    size_t slash = p.find_last_of('\\');
    return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

int runApp() {
    const std::string path = ownFolder() + kProgram;
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, kStopEvent);
    HANDLE running = CreateMutexA(nullptr, TRUE, mutexName(path, 0).c_str());
    HANDLE second = vkr::machine::setting("restoreapp_state") == "1"
                        ? CreateMutexA(nullptr, FALSE, mutexName(path, 1).c_str())
                        : nullptr;
    if (!stop || !running)
        return 1;
    ResetEvent(stop);
    WaitForSingleObject(stop, INFINITE);
    if (second)
        CloseHandle(second);
    ReleaseMutex(running);
    CloseHandle(running);
    CloseHandle(stop);
    bdagent::record("VKRESTOREAPP", "stopped");
    return 0;
}

int runStop() {
    const std::string path = ownFolder() + kProgram;
    HANDLE running = CreateMutexA(nullptr, FALSE, mutexName(path, 0).c_str());
    const bool wasRunning = running && GetLastError() == ERROR_ALREADY_EXISTS;
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, kStopEvent);
    if (wasRunning && stop) {
        SetEvent(stop);
        // The companion lets go of its mutex as it ends.
        DWORD w = WaitForSingleObject(running, kStopWaitMs);
        if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED)
            ReleaseMutex(running);
    }
    if (stop)
        CloseHandle(stop);
    if (running)
        CloseHandle(running);
    const std::string code = vkr::machine::setting("restoreapp_stop_exit", "0");
    return std::atoi(code.c_str());
}

} // namespace

int main() {
    bdagent::record(VKR_RESTOREAPP_STOP ? "VKRESTOREAPPSTOP" : "VKRESTOREAPP",
                    "start " + vkr::toUtf8(GetCommandLineW()));
    return VKR_RESTOREAPP_STOP ? runStop() : runApp();
}
