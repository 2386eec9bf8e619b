// Stands for the driver's smart ink-order module: FY07QuillaCloseExW appends its printer as a line
// "FY07QuillaCloseExW|<printer>" to <machine>/log/quilla.log and answers 1.
#include "vkr/log.h"
#include "vkr/unicode.h"

#include <windows.h>

#include <string>

extern "C" VKR_API int FY07QuillaCloseExW(const WCHAR* printer) {
    vkr::machineLog("quilla.log", "quilla",
                    "FY07QuillaCloseExW|" + (printer ? vkr::toUtf8(std::u16string(printer)) : std::string("(null)")));
    return 1;
}
