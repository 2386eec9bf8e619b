// Document and device properties: the spooler passes the caller's arguments to the twin export of the
// printer's configuration module.
#include "driver_modules.h"
#include "vkr/unicode.h"

using namespace vkr::spooler;

namespace {

// The printer handle to use (the caller's, or one opened by name for the call) and its module.
struct Session {
    HANDLE printer = nullptr;
    bool owned = false;
    DriverModule module;
    // Runs before the module member is destroyed, so the printer is closed while the driver is
    // still loaded. A handle that belongs to the caller is left open.
    ~Session() {
        if (owned)
            ClosePrinter(printer);
    }
};

// Fills the session step by step and may stop halfway with the last error set; the session's
// destructor then releases what was taken.
bool open(Session& s, HANDLE printer, LPCWSTR device) {
    s.printer = printer;
    if (!printer) {
        if (!device || !*device) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        std::u16string name(device);
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
        if (!OpenPrinterW(name.data(), &s.printer, &defaults))
            return false;
        // Set only after OpenPrinterW succeeds, so that a failed open is not followed by a close.
        s.owned = true;
    }
    auto record = driverOfPrinter(s.printer);
    if (!record)
        return false;
    if (record->configFile().empty()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    s.module = DriverModule::load(record->configFile(), "configuration");
    return bool(s.module);
}

// Setting the last error here lets each export return its failure value directly.
template <class F> F exported(const Session& s, const char* name) {
    F fn = s.module.proc<F>(name);
    if (!fn)
        SetLastError(ERROR_NOT_SUPPORTED);
    return fn;
}

} // namespace

VKR_API LONG DocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput,
                                 PDEVMODEW pDevModeInput, DWORD fMode) {
    Session s;
    if (!open(s, hPrinter, pDeviceName))
        return -1;
    auto fn = exported<PFN_DrvDocumentProperties>(s, "DrvDocumentProperties");
    // Passes s.printer, not hPrinter, since the caller may have given only a device name.
    return fn ? fn(hWnd, s.printer, pDeviceName, pDevModeOutput, pDevModeInput, fMode) : -1;
}

VKR_API LONG AdvancedDocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName,
                                         PDEVMODEW pDevModeOutput, PDEVMODEW pDevModeInput) {
    Session s;
    if (!open(s, hPrinter, pDeviceName))
        return -1;
    auto fn = exported<PFN_DrvAdvancedDocumentProperties>(s, "DrvAdvancedDocumentProperties");
    return fn ? fn(hWnd, s.printer, pDeviceName, pDevModeOutput, pDevModeInput) : -1;
}

VKR_API int DeviceCapabilitiesW(LPCWSTR pDevice, LPCWSTR pPort, WORD fwCapability, LPWSTR pOutput,
                                const DEVMODEW* pDevMode) {
    (void)pPort;
    // No handle comes with this call, so one is opened by name each time and closed on return. A
    // null or empty device fails in open, before the name is copied below.
    Session s;
    if (!open(s, nullptr, pDevice))
        return -1;
    auto fn = exported<PFN_DrvDeviceCapabilities>(s, "DrvDeviceCapabilities");
    if (!fn)
        return -1;
    std::u16string device(pDevice);
    return int(fn(s.printer, device.data(), fwCapability, pOutput, const_cast<PDEVMODEW>(pDevMode)));
}

VKR_API BOOL PrinterProperties(HWND hWnd, HANDLE hPrinter) {
    Session s;
    // Checked here because open would take a null handle as a request to open by name and report
    // ERROR_INVALID_PARAMETER.
    if (!hPrinter) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!open(s, hPrinter, nullptr))
        return FALSE;
    auto fn = exported<PFN_PrinterProperties>(s, "PrinterProperties");
    return fn ? fn(hWnd, hPrinter) : FALSE;
}
