// A maintenance library stand-in for the status library's tests: the five entry points the trouble
// choice looks up. Which exist is chosen by the export list it is built with; which kinds
// UtIsSupportTypeW supports by the bits of FAKE_CAREKIT_SUPPORT (default all). The four windows write
// their arguments as a line of <machine>/log/fake_carekit.log.
#include "vkr/log.h"
#include "vkr/unicode.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

WORD record(const char* name, const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* model,
            const std::string& extra = {}) {
    auto text = [](const WCHAR* s) { return s ? vkr::toUtf8(std::u16string(s)) : std::string("(null)"); };
    vkr::machineLog("fake_carekit.log", "fake_carekit",
                    std::string(name) + " " + text(printer) + "|" + text(driver) + "|" + text(port) + "|" +
                        text(model) + extra);
    return 0;
}

} // namespace

extern "C" {

VKR_API int UtIsSupportTypeW(const WCHAR*, const WCHAR*, int kind) {
    const char* bits = std::getenv("FAKE_CAREKIT_SUPPORT");
    unsigned mask = bits ? static_cast<unsigned>(std::strtoul(bits, nullptr, 0)) : ~0u;
    return kind >= 0 && kind < 32 && ((mask >> kind) & 1) ? 1 : 0;
}
VKR_API WORD UtSetupfromWlnW(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* model) {
    return record("UtSetupfromWlnW", printer, driver, port, model);
}
VKR_API WORD UtInkReplacementW(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* model) {
    return record("UtInkReplacementW", printer, driver, port, model);
}
VKR_API WORD WndInkReplacementW(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* model,
                                WORD value) {
    return record("WndInkReplacementW", printer, driver, port, model, "|" + std::to_string(value));
}
VKR_API WORD WndMethodPaperJamW(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* model) {
    return record("WndMethodPaperJamW", printer, driver, port, model);
}
}
