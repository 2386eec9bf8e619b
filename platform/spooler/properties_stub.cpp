// Stand-in printer property sheets (see properties_stub.h): they show nothing and report it, so that
// the shell's printer commands can be built and tested before the driver's own sheets are reached.
#include "properties_stub.h"

#include "vkr/log.h"
#include "vkr/win/error.h"

#include <string>

BOOL PrinterProperties(HWND, HANDLE hPrinter) {
    if (!hPrinter) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    vkr::logLine("spooler", "PrinterProperties: no property sheet here");
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

LONG DocumentPropertiesW(HWND, HANDLE hPrinter, LPWSTR, PDEVMODEW, PDEVMODEW, DWORD fMode) {
    if (!hPrinter) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    vkr::logLine("spooler", "DocumentPropertiesW mode " + std::to_string(fMode) + ": no property sheet here");
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
}
