// Stand-in for the status library of the driver: each export records its call with the arguments in
// <machine>/log/wlnstatus.log (one UTF-8 line a call) and answers what the machine's settings script:
// wlnstatus_set_defaults_result (PrSetRegDefaultValue, 0 when unset).
#include <windows.h>
#include <vkr/machine.h>
#include <vkr/unicode.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string argument(const WCHAR* text) {
    return text ? "\"" + vkr::toUtf8(text) + "\"" : std::string("null");
}

void record(const std::string& line) {
    std::ofstream log(vkr::machine::root() / "log" / "wlnstatus.log", std::ios::app | std::ios::binary);
    log << line << "\n";
}

LONG settingNumber(const char* key, LONG fallback) {
    const std::string text = vkr::machine::setting(key);
    return text.empty() ? fallback : LONG(std::strtol(text.c_str(), nullptr, 10));
}

} // namespace

extern "C" {

VKR_API LONG PrSetRegDefaultValue(const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                                  const WCHAR* modelId, const WCHAR* dataFile) {
    std::string line("PrSetRegDefaultValue ");
    line.append(argument(printer)).append(" ").append(argument(driver)).append(" ").append(argument(port));
    line.append(" ").append(argument(modelId)).append(" ").append(argument(dataFile));
    record(line);
    return settingNumber("wlnstatus_set_defaults_result", 0);
}
}
