// Plays the maintenance module in the utility page tests: each export records its name and the four
// strings it was given in <machine>/log/carekit.log and answers the status named by the machine setting
// "carekit_status" (0 when unset).
#include <windows.h>
#include <vkr/machine.h>
#include <vkr/unicode.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string shown(const WCHAR* text) {
    return text ? vkr::toUtf8(text) : "(null)";
}

WORD note(const char* name, const WCHAR* printer, const WCHAR* driver, const WCHAR* reserved, const WCHAR* model) {
    const std::filesystem::path folder = vkr::machine::root() / "log";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "carekit.log", std::ios::app)
        << name << '|' << shown(printer) << '|' << shown(driver) << '|' << shown(reserved) << '|' << shown(model)
        << '\n';
    return static_cast<WORD>(std::atoi(vkr::machine::setting("carekit_status").c_str()));
}

} // namespace

extern "C" {
VKR_API WORD UtCleanHeadW(const WCHAR* printer, const WCHAR* driver, const WCHAR* reserved, const WCHAR* model) {
    return note("UtCleanHeadW", printer, driver, reserved, model);
}
VKR_API WORD UtPrintNozzleTestPatternW(const WCHAR* printer, const WCHAR* driver, const WCHAR* reserved,
                                       const WCHAR* model) {
    return note("UtPrintNozzleTestPatternW", printer, driver, reserved, model);
}
}
