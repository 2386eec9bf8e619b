#include "command.h"
#include "printer_handle.h"

#include <cstdio>
#include <vector>

namespace vkr::vkctl {

namespace {

// A connection to a printer that another computer shares; this machine plays that computer, so the
// connection is given the port and driver its jobs go to.
int connect(const Args& args) {
    args.expect(0, 0);
    const std::string text = *args.option("connection");
    std::u16string name = wide(text);
    std::u16string driver = wide(args.option("driver").value_or("VK-R2200"));
    std::u16string port = wide(args.required("port"));
    if (!AddPrinterConnectionW(name.data()))
        failLast("connection '" + text + "'");
    PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, &admin))
        failLast("connection '" + text + "'");
    DWORD needed = 0;
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1);
    bool set = false;
    if (needed && GetPrinterW(h, 2, buffer.data(), needed, &needed)) {
        auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
        info->pPortName = port.data();
        info->pDriverName = driver.data();
        set = SetPrinterW(h, 2, buffer.data(), 0);
    }
    const DWORD error = GetLastError();
    ClosePrinter(h);
    if (!set) {
        DeletePrinterConnectionW(name.data());
        SetLastError(error);
        failLast("connection '" + text + "'");
    }
    std::printf("connected %s\n", text.c_str());
    return 0;
}

int run(const Args& args) {
    if (args.option("connection"))
        return connect(args);
    args.expect(1, 1);
    std::u16string name = wide(args.positional()[0]);
    std::u16string driver = wide(args.required("driver"));
    std::u16string port = wide(args.required("port"));
    PRINTER_INFO_2W info{};
    info.pPrinterName = name.data();
    info.pDriverName = driver.data();
    info.pPortName = port.data();
    info.pPrintProcessor = const_cast<LPWSTR>(u"winprint");
    info.pDatatype = const_cast<LPWSTR>(u"RAW");
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    if (!h)
        failLast("printer '" + args.positional()[0] + "'");
    ClosePrinter(h);
    // The full installation of the driver has the status monitor on.
    setUpStatusMonitor(args.positional()[0], statusMonitorOption(args));
    std::printf("added %s\n", args.positional()[0].c_str());
    return 0;
}

} // namespace

const Command addPrinterCommand{
    "add-printer",
    "add-printer NAME --driver DRIVER --port PORT [--status-monitor on|off] | add-printer --connection "
    "\\\\HOST\\SHARE --port PORT [--driver DRIVER]",
    "add a print queue, or a connection to a printer that another computer shares (its jobs go to PORT); "
    "PORT is FILE:<path>, TCP:<host>[:<port>], SIM:<name>, USB001, COM1, LPT1 or a port of add-port; its "
    "status monitor is on unless --status-monitor off",
    {"driver", "port", "connection", "status-monitor"},
    {},
    run};

} // namespace vkr::vkctl
