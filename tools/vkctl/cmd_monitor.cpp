// vkctl monitor: the status monitor of a queue switched on or off, as the driver's preferences and the
// status library switch it; and the switch the installer sets for a new queue.
#include "command.h"
#include "printer_handle.h"
#include "vkr/command_line.h"
#include "vkr/log.h"
#include "vkr/win/registry.h"

#include <cstdio>
#include <vector>

namespace vkr::vkctl {

namespace {

constexpr char16_t kRunKey[] = u"software\\Microsoft\\Windows\\CurrentVersion\\Run";

// "WLNSetting" 1 is the monitor switched off, "WLNMode" goes with it, as the driver's preferences write
// them.
void writeMonitorSwitch(const std::string& printer, bool on) {
    Printer p(printer, PRINTER_ALL_ACCESS);
    DWORD value = on ? 0 : 1;
    for (const char16_t* name : {u"WLNSetting", u"WLNMode"}) {
        const DWORD rc = SetPrinterDataW(p.handle(), const_cast<LPWSTR>(name), REG_DWORD,
                                         reinterpret_cast<BYTE*>(&value), sizeof value);
        if (rc != ERROR_SUCCESS)
            throw Failure("printer '" + printer + "': cannot write " + narrow(name) + ": " + errorText(rc));
    }
}

struct DriverOf {
    std::u16string name, port, folder;
};

DriverOf driverOf(const std::string& printer) {
    Printer p(printer, PRINTER_ACCESS_USE);
    DriverOf d;
    DWORD needed = 0;
    GetPrinterW(p.handle(), 2, nullptr, 0, &needed);
    std::vector<BYTE> info(needed ? needed : 1);
    if (!GetPrinterW(p.handle(), 2, info.data(), needed, &needed))
        failLast("printer '" + printer + "'");
    const auto* p2 = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
    d.name = p2->pDriverName ? p2->pDriverName : u"";
    d.port = p2->pPortName ? p2->pPortName : u"";
    needed = 0;
    GetPrinterDriverW(p.handle(), nullptr, 2, nullptr, 0, &needed);
    std::vector<BYTE> driver(needed ? needed : 1);
    if (!GetPrinterDriverW(p.handle(), nullptr, 2, driver.data(), needed, &needed))
        failLast("cannot read the driver of '" + printer + "'");
    const WCHAR* path = reinterpret_cast<const DRIVER_INFO_2W*>(driver.data())->pDriverPath;
    const std::u16string graphics = path ? path : u"";
    d.folder = graphics.substr(0, graphics.rfind(u'\\') + 1);
    return d;
}

// The status library of the driver's monitor, in the driver's folder as the model profile names it.
class StatusLibrary {
public:
    explicit StatusLibrary(const DriverOf& d) {
        const std::u16string path = d.folder + u"Watchcore.dll";
        module_ = LoadLibraryW(path.c_str());
        if (!module_)
            failLast("the status library " + narrow(path));
    }
    ~StatusLibrary() { FreeLibrary(module_); }
    StatusLibrary(const StatusLibrary&) = delete;
    StatusLibrary& operator=(const StatusLibrary&) = delete;
    template <class Fn> Fn bind(const char* name) const {
        auto fn = reinterpret_cast<Fn>(GetProcAddress(module_, name));
        if (!fn)
            throw Failure(std::string("the status library has no ") + name);
        return fn;
    }

private:
    HMODULE module_ = nullptr;
};

// The tray's start-up entry, as the icon registration of the installer writes it: the tray program of
// the driver's folder with the printer, started by the user's logon.
void registerTrayLogon(const std::string& printer, const DriverOf& d) {
    const std::u16string name = wide(printer);
    if (name.find_first_of(u"\"\r\n") != std::u16string::npos) {
        std::fprintf(stderr,
                     "vkctl: printer '%s': its name cannot stand on a command line, no tray at logon\n",
                     printer.c_str());
        return;
    }
    const std::u16string line = kernel::quoteArgument(d.folder + u"Watchtray.EXE") + u" /P \"" + name + u"\"";
    HKEY run = nullptr;
    LONG rc =
        RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &run, nullptr);
    if (rc == ERROR_SUCCESS) {
        rc = RegSetValueExW(run, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(line.c_str()),
                            DWORD((line.size() + 1) * sizeof(char16_t)));
        RegCloseKey(run);
    }
    if (rc != ERROR_SUCCESS)
        throw Failure("printer '" + printer +
                      "': cannot write the tray's start-up entry: " + errorText(DWORD(rc)));
}

int run(const Args& args) {
    args.expect(2, 2);
    const std::string& printer = args.positional()[0];
    const std::string& how = args.positional()[1];
    if (how != "on" && how != "off")
        throw Failure("monitor takes on or off, not '" + how + "'", 2);
    const DriverOf d = driverOf(printer);
    StatusLibrary library(d);
    using StartTrayIcon = int (*)(const WCHAR*, UINT);
    auto startTray = library.bind<StartTrayIcon>("PrStartTrayIcon");
    const std::u16string name = wide(printer);
    if (how == "on") {
        std::printf("switching the status monitor of %s on\n", printer.c_str());
        writeMonitorSwitch(printer, true);
        if (!startTray(name.c_str(), 1))
            throw Failure("the status library did not start the tray of '" + printer + "'");
        std::printf("status monitor on; its tray started and registered for the logon\n");
    } else {
        std::printf("switching the status monitor of %s off\n", printer.c_str());
        // The library stops only the tray of a printer whose monitor is still on; one already off has
        // none.
        startTray(name.c_str(), 0);
        writeMonitorSwitch(printer, false);
        std::printf("status monitor off; its tray stopped\n");
    }
    return 0;
}

} // namespace

std::optional<bool> statusMonitorOption(const Args& args) {
    const auto v = args.option("status-monitor");
    if (!v)
        return std::nullopt;
    if (*v != "on" && *v != "off")
        throw Failure("--status-monitor takes on or off, not '" + *v + "'", 2);
    return *v == "on";
}

void setUpStatusMonitor(const std::string& printer, std::optional<bool> asked) {
    const bool on = asked.value_or(true);
    if (on) {
        // The model's defaults (tray icon, notices) in the printer's monitoring target, which the library
        // makes for it; a driver the status monitor does not know keeps its monitor off unless asked.
        try {
            const DriverOf d = driverOf(printer);
            StatusLibrary library(d);
            using SetDefaults = int (*)(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*);
            const std::u16string name = wide(printer);
            // The model ID of the family's drivers is the driver's name.
            if (library.bind<SetDefaults>("PrSetRegDefaultValue")(
                    name.c_str(), d.name.c_str(), d.port.c_str(), d.name.c_str(), nullptr) != 0)
                throw Failure("the status monitor does not know the driver '" + narrow(d.name) + "'");
            writeMonitorSwitch(printer, true);
            registerTrayLogon(printer, d);
            return;
        } catch (const Failure& f) {
            if (asked)
                throw Failure("printer '" + printer + "': status monitor: " + f.what());
            // Another maker's driver has no status monitor to switch on: nothing to say.
            vkr::logLine("vkctl", printer + ": status monitor left off: " + f.what());
            return;
        }
    }
    writeMonitorSwitch(printer, false);
}

const Command monitorCommand{
    "monitor",
    "monitor PRINTER on|off",
    "switch the status monitor of a queue on (its tray starts now and at each logon) "
    "or off",
    {},
    {},
    run};

} // namespace vkr::vkctl
