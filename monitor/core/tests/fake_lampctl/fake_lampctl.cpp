// A Lampctl stand-in for the lamp client's tests: PrPatliteControl writes its five arguments as a line
// of <machine>/log/fake_lampctl.log and answers the machine setting "fake_lampctl_result" (default 0)
// after "fake_lampctl_delay_ms" real milliseconds (default none); the line ends with "done" afterwards.
#include "vkr/log.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::string text(const WCHAR* s) {
    return s ? vkr::toUtf8(std::u16string(s)) : "(null)";
}

} // namespace

extern "C" VKR_API int PrPatliteControl(const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                                        const WCHAR* modelId, BYTE state) {
    const std::string call = text(printer) + "|" + text(driver) + "|" + text(port) + "|" + text(modelId) +
                             "|" + std::to_string(int(state));
    vkr::machineLog("fake_lampctl.log", "fake_lampctl", "call " + call);
    const int delay = std::atoi(vkr::machine::setting("fake_lampctl_delay_ms", "0").c_str());
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    vkr::machineLog("fake_lampctl.log", "fake_lampctl", "done " + call);
    return std::atoi(vkr::machine::setting("fake_lampctl_result", "0").c_str());
}
