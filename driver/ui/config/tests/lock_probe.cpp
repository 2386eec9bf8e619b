// The second process of the lock tests.
//   lock_probe mutex PRINTER LOGFILE HOLD_MS TAG: takes the printer's UI-core lock, notes when it held
//     it and lets go after HOLD_MS.
//   lock_probe file PATH READYFILE HOLD_MS: holds PATH open without sharing for HOLD_MS, after creating
//     READYFILE.
#include "config/c_flnx.h"

#include "vkr/clock.h"
#include "vkr/unicode.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

long long monotonicUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int holdMutex(char** argv) {
    std::u16string printer = vkr::toUtf16(argv[2]);
    UiCoreMutex record = {};
    DWORD wait = WaitUiCoreMutex(&record, printer.c_str());
    long long start = monotonicUs();
    vkr::clock::sleepMs(std::strtoul(argv[4], nullptr, 10));
    long long end = monotonicUs();
    ReleaseUiCoreMutex(&record);
    std::ofstream(argv[3], std::ios::app) << argv[5] << ' ' << wait << ' ' << start << ' ' << end << '\n';
    return wait == 0 ? 0 : 1;
}

int holdFile(char** argv) {
    std::u16string path = vkr::toUtf16(argv[2]);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    std::ofstream(argv[3]) << "ready\n";
    vkr::clock::sleepMs(std::strtoul(argv[4], nullptr, 10));
    CloseHandle(file);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "mutex") == 0)
        return holdMutex(argv);
    if (argc == 5 && std::strcmp(argv[1], "file") == 0)
        return holdFile(argv);
    return 2;
}
