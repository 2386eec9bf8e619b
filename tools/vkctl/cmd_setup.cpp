#include "command.h"
#include "driver_package.h"
#include "printer_handle.h"
#include "vkr/machine.h"
#include "vkr/usb_bus.h"
#include "vkr/win/registry.h"

#include <shlobj.h>

#include <cstdio>

namespace vkr::vkctl {

namespace {

// The HTML Help control is a system module: its class names it, as the help callers look it up.
void registerHelpControl() {
    HKEY key = nullptr;
    LONG rc =
        RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}\\InprocServer32",
                        0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) {
        static const char16_t kFile[] = u"C:\\Windows\\System32\\hhctrl.ocx";
        rc = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kFile), sizeof kFile);
        RegCloseKey(key);
    }
    if (rc != ERROR_SUCCESS)
        throw Failure("HTML Help control: " + errorText(static_cast<DWORD>(rc)));
}

// The texts the band writer shows when a configured tone curve (E0101) or calibration (E0001) file
// cannot be read.
void registerErrorTexts() {
    static const struct {
        const char16_t* name;
        const char16_t* text;
    } kTexts[] = {
        {u"E0101",
         u"The tone curve file set for this printer cannot be read. Printing continues without it."},
        {u"E0001",
         u"The calibration file set for this printer cannot be read. Printing continues without it."},
    };
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SoftWare\\ORVEX\\Printer\\CCM\\ErrorCode", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr);
    for (const auto& t : kTexts) {
        if (rc != ERROR_SUCCESS)
            break;
        const std::u16string text(t.text);
        rc = RegSetValueExW(key, t.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    }
    if (key)
        RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        throw Failure("error texts: " + errorText(static_cast<DWORD>(rc)));
}

// Where the job engine looks for the language copies of its resource modules.
void registerProgramFiles() {
    static const char16_t kFolder[] = u"C:\\Program Files";
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, nullptr,
                              0, KEY_WRITE, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) {
        rc = RegSetValueExW(key, u"ProgramFilesDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(kFolder),
                            sizeof kFolder);
        RegCloseKey(key);
    }
    if (rc != ERROR_SUCCESS)
        throw Failure("Program Files folder: " + errorText(static_cast<DWORD>(rc)));
}

// The status monitor's logs go below the common application data; neither log makes its folder.
void createStatusMonitorFolders() {
    WCHAR common[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common)))
        throw Failure("common application data folder");
    std::u16string folder(common);
    for (const char16_t* part : {u"\\Orvex", u"\\WLN3"}) {
        folder += part;
        if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            failLast("status monitor folder");
    }
}

int run(const Args& args) {
    args.expect(0, 0);
    auto printer = args.option("printer");
    auto port = args.option("port");
    if (printer.has_value() != port.has_value())
        throw Failure("--printer and --port go together", 2);
    if (printer && (printer->empty() || port->empty()))
        throw Failure(printer->empty() ? "--printer needs a name" : "--port needs a port", 2);
    const std::filesystem::path root = machine::root();
    machine::createLayout(root);
    usb::writeDefaultTopology(root);
    // Any spooler call opens (and creates) the machine's database.
    DWORD needed = 0, returned = 0;
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &needed, &returned) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        failLast("machine database");
    registerHelpControl();
    registerErrorTexts();
    registerProgramFiles();
    registerTicketProvider();
    createStatusMonitorFolders();
    std::string error;
    if (installDriverPackage(root, error) != 0)
        throw Failure("driver package: " + (error.empty() ? std::string("installation failed") : error));
    if (printer) {
        std::u16string name = wide(*printer), portName = wide(*port);
        std::u16string driver = wide(args.option("driver").value_or("VK-R2200"));
        HANDLE existing = nullptr;
        if (OpenPrinterW(name.data(), &existing, nullptr)) {
            // Set up again: the queue stays as it is.
            ClosePrinter(existing);
        } else {
            PRINTER_INFO_2W info{};
            info.pPrinterName = name.data();
            info.pPortName = portName.data();
            info.pDriverName = driver.data();
            info.pPrintProcessor = const_cast<LPWSTR>(u"winprint");
            info.pDatatype = const_cast<LPWSTR>(u"RAW");
            HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
            if (!h)
                failLast("printer '" + *printer + "'");
            ClosePrinter(h);
        }
        WCHAR current[256];
        DWORD cch = 256;
        if (!GetDefaultPrinterW(current, &cch))
            SetDefaultPrinterW(name.c_str());
    }
    std::printf("machine ready at %s\n", root.c_str());
    return 0;
}

} // namespace

const Command setupCommand{
    "setup",
    "setup [--machine DIR] [--printer NAME --port PORT [--driver DRIVER]]",
    "create the machine root (again without harm), install the driver package, add a queue",
    {"printer", "port", "driver"},
    {},
    run};

} // namespace vkr::vkctl
