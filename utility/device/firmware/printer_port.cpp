/*
 * Turns a printer queue's name into a port descriptor. The queue name is first exchanged for its
 * port name, which is tried as a USB print port and then, if no location id comes of that, as a
 * standard TCP/IP port.
 */
#include "printer_port.h"

#include "address_resolver.h"
#include "bdapi_access.h"
#include "discovery.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace romwriter {

int32_t PrinterNameToCommFile(const char* printerName, PortDescriptor* out) {
    if (!printerName || !out)
        return 0;
    std::string port = printerName;
    if (!GetPrinterPortName(port))
        return 0;
    // Cleared only after the port name is known, so an unknown queue leaves the caller's record
    // untouched, while a failed TCP/IP lookup leaves it zeroed.
    std::memset(out, 0, sizeof *out);
    char path[vkccc::kDevicePathSize] = {};
    char instance[vkccc::kDevicePathSize] = {};
    char location[vkccc::kLocationIdSize] = {};
    if (vkccc::FindUsbPrintPortPath(port.c_str(), path) && path[0] &&
        vkccc::DevicePathToInstanceId(path, instance, sizeof instance) && instance[0]) {
        vkccc::GetUsbLocationId(instance, location);
        if (location[0]) {
            if (vkccc::CCtrlPrinter::CheckBdApiLibrary(printerName)) {
                out->kind = kPortBdapi;
                std::snprintf(out->name, sizeof out->name, "%s", printerName);
            } else {
                out->kind = kPortPrn;
                std::snprintf(out->locationId, sizeof out->locationId, "%s", location);
            }
            return 1;
        }
    }
    if (!GetTcpIpPortAddress(port))
        return 0;
    out->kind = kPortNet;
    out->addressKind = 2;
    std::snprintf(out->name, sizeof out->name, "%s", port.c_str());
    return 1;
}

} // namespace romwriter
