// Stand-in for the maker's status agent module (module key "SAInstI"): records the ANSI arguments of
// each install and removal call. The machine setting bdagent_load=0 makes the module refuse to load, as
// an agent that is not installed.
#include "recorder.h"

#include <windows.h>
#include <vkr/machine.h>

#include <string>

namespace {

std::string text(const char* s) {
    return s ? std::string(s) : std::string("(null)");
}

} // namespace

extern "C" {

VKR_API BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == 1 && vkr::machine::setting("bdagent_load", "1") == "0")
        return FALSE;
    return TRUE;
}

VKR_API BOOL PrInstallCorvelEx(const char* dataFile, const char* printerName) {
    bdagent::record("Bdagent", "PrInstallCorvelEx " + text(dataFile) + " " + text(printerName));
    return TRUE;
}

VKR_API BOOL PrInstallCorvel(const char* dataFile) {
    bdagent::record("Bdagent", "PrInstallCorvel " + text(dataFile));
    return TRUE;
}

VKR_API BOOL PrUnInstallCorvel(const char* driverName) {
    bdagent::record("Bdagent", "PrUnInstallCorvel " + text(driverName));
    return TRUE;
}

} // extern "C"
