// The second process of the UI-core mutex test: takes the printer's lock, notes when it held it, and
// lets go after the given time.
#include "config/c_flnx.h"

#include "vkr/clock.h"
#include "vkr/unicode.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

long long wallUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// uicore_lock_probe PRINTER LOGFILE HOLD_MS TAG
int main(int argc, char** argv) {
    if (argc != 5)
        return 2;
    std::u16string printer = vkr::toUtf16(argv[1]);
    UiCoreMutex record = {};
    DWORD wait = WaitUiCoreMutex(&record, printer.c_str());
    long long start = wallUs();
    vkr::clock::sleepMs(std::strtoul(argv[3], nullptr, 10));
    long long end = wallUs();
    ReleaseUiCoreMutex(&record);
    std::ofstream(argv[2], std::ios::app) << argv[4] << ' ' << wait << ' ' << start << ' ' << end << '\n';
    return wait == 0 ? 0 : 1;
}
